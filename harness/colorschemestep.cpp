/*
 * Turns 2 into dark and any other number into light, and sets the scheme before asking for the
 * palette that belongs to it.
 */
#include "harness/colorschemestep.h"

#include "platform/colorscheme.h"

#include <QApplication>

namespace velm::app {

void setShotColorScheme(int scheme)
{
    platform::ColorSchemeHints &hints = platform::ColorSchemeHints::instance();
    hints.setColorScheme(scheme == 2 ? platform::ColorScheme::Dark : platform::ColorScheme::Light);
    QApplication::setPalette(hints.schemePalette());
    QApplication::processEvents();
}

} // namespace velm::app
