#include "CKeyboard.h"
