#include "CKeyboardSurface.h"
