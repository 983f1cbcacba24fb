#include "document/version.h"
