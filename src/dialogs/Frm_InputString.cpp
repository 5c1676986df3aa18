#include "dialogs/Frm_InputString.h"
