#pragma once

#include <functional>

// Qt 6.4 has no motion hint in QStyleHints or QAccessibilityHints; this shim stands in for
// the reduced-motion preference that later Qt versions report.
namespace velm::platform {

// True when the desktop asks programs to cut down on animations: the settings portal's
// "reduced-motion", else GNOME's "enable-animations" switched off. False when neither can be read.
bool prefersReducedMotion();

// Tests replace what the desktop reports; an empty function restores the real one.
void setReducedMotionSourceForTesting(std::function<bool()> source);

} // namespace velm::platform
