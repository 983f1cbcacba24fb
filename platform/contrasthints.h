#pragma once

#include <functional>

// Qt 6.4 reports no contrast preference; this shim stands in for the high-contrast setting
// that later Qt versions report through their accessibility hints.
namespace velm::platform {

// True when the desktop asks for high contrast: the settings portal's "contrast", else GNOME's
// accessibility "high-contrast", else a GTK theme named HighContrast in the GTK settings the desktop
// writes; false when none of them can be read.
bool prefersHighContrast();

// Tests replace what the desktop reports; an empty function restores the real one.
void setHighContrastSourceForTesting(std::function<bool()> source);

} // namespace velm::platform
