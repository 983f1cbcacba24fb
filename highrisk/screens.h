#pragma once

// The High-Risk screens and guards the vault session drives.
#include "highrisk/credentialscreen.h"
#include "highrisk/lockwatch.h"
