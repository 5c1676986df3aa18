// Frm_InputString: the borderless text entry box (placeholder).
#pragma once
