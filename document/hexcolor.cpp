// parseHexColor is defined inline in its header (see there); this unit keeps the header
// compiling on its own.
#include "document/hexcolor.h"
