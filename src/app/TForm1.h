// TForm1: the main window (placeholder until the window lands).
#pragma once
