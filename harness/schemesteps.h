#pragma once

#include "platform/colorscheme.h"

namespace velm::app {

// Asks for the colour scheme and gives the application the palette that scheme stands for (the
// desktop's own when it matches, else the standard light or dark one), then lets one event pass
// run. Unknown follows the desktop again.
void useColorScheme(platform::ColorScheme scheme);

// The palette Qt's default stands for under the scheme in effect.
void useSchemePalette();

} // namespace velm::app
