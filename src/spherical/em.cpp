// Placeholder: routines of this file are not built yet.
#include "zor.h"
