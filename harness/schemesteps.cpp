/*
 * Switches the application's colours at run time; setColorScheme has to come before schemePalette
 * is read, or the previous scheme's palette would be applied.
 */
#include "harness/schemesteps.h"

#include <QApplication>
#include <QCoreApplication>

namespace velm::app {

void useSchemePalette()
{
    QApplication::setPalette(platform::ColorSchemeHints::instance().schemePalette());
}

void useColorScheme(platform::ColorScheme scheme)
{
    platform::ColorSchemeHints::instance().setColorScheme(scheme);
    useSchemePalette();
    QCoreApplication::processEvents();
}

} // namespace velm::app
