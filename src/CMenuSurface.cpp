#include "CMenuSurface.h"
