#pragma once

namespace velm::app {

// Switches the program to the colour scheme (1 light, 2 dark) with the scheme's palette, as the
// desktop switching would, and lets events run once.
void setShotColorScheme(int scheme);

} // namespace velm::app
