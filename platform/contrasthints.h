#pragma once

#include <functional>

// Qt 6.4 reports no contrast preference; this shim stands in for the high-contrast setting
// that later Qt versions report through their accessibility hints.
namespace velm::platform {

// True when the desktop runs a high-contrast theme. Read from the GTK settings the desktop
// writes ("gtk-theme-name" naming a HighContrast theme); false when that is unknown.
bool prefersHighContrast();

// Tests replace what the desktop reports; an empty function restores the real one.
void setHighContrastSourceForTesting(std::function<bool()> source);

} // namespace velm::platform
