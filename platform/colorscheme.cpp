/*
 * Works out whether a light or dark look is in effect and supplies the palette for it. A requested
 * scheme wins, and without one the lightness of the desktop's palette decides. A filter on the
 * application object sees theme events and queues a check, which compares the desktop's scheme
 * with the last one seen and signals when it has moved. The first use must come after the
 * application object is made, because the filter is installed in the constructor.
 */
#include "platform/colorscheme.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include <memory>

namespace velm::platform {

ColorScheme schemeOfPalette(const QPalette &palette)
{
    // Never gives Unknown: a white Base has lightness 1.0 and is Light, a Base of grey 28 has
    // about 0.11 and is Dark, and exactly 0.5 counts as Light.
    return palette.color(QPalette::Base).lightnessF() < 0.5 ? ColorScheme::Dark : ColorScheme::Light;
}

ColorSchemeHints &ColorSchemeHints::instance()
{
    // Never deleted, so no destructor runs during static teardown.
    static ColorSchemeHints *hints = new ColorSchemeHints;
    return *hints;
}

ColorSchemeHints::ColorSchemeHints()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    // Seeds the comparison in checkDesktop(); left at Unknown, the first theme event would report
    // a change even if the scheme had stayed the same.
    lastDesktop = desktopColorScheme();
}

void ColorSchemeHints::setColorScheme(ColorScheme scheme)
{
    // Only records the request: no signal is emitted and no palette is applied here.
    requested = scheme;
}

ColorScheme ColorSchemeHints::colorScheme() const
{
    return requested != ColorScheme::Unknown ? requested : desktopColorScheme();
}

ColorScheme ColorSchemeHints::desktopColorScheme() const
{
    return schemeOfPalette(desktopPalette());
}

QPalette ColorSchemeHints::desktopPalette() const
{
    if (desktopSource)
        return desktopSource();
    // While the program has set no palette of its own, the application palette is the
    // desktop's; once it has, the last one seen before stands for it.
    if (!QCoreApplication::testAttribute(Qt::AA_SetPalette)) {
        desktopSnapshot = QGuiApplication::palette();
        haveSnapshot = true;
    }
    // Without a snapshot, because the program's palette was set before the first read, the desktop
    // counts as light.
    return haveSnapshot ? desktopSnapshot : standardLightPalette();
}

QPalette ColorSchemeHints::schemePalette() const
{
    const ColorScheme desktop = desktopColorScheme();
    const ColorScheme wanted = colorScheme();
    // With a light desktop, a request for Light or none at all ends here, while a request for Dark
    // takes the standard dark palette below.
    if (wanted == desktop) {
        if (desktopSource)
            return desktopSource();
        QPalette reset; // no role resolved: QApplication::setPalette goes back to the desktop's
        reset.setResolveMask(0);
        return reset;
    }
    return wanted == ColorScheme::Dark ? standardDarkPalette() : standardLightPalette();
}

QPalette ColorSchemeHints::standardLightPalette()
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    if (fusion)
        return fusion->standardPalette();
    // Without the Fusion style, QPalette derives its other colours from this light button colour.
    return QPalette(QColor(240, 240, 240));
}

QPalette ColorSchemeHints::standardDarkPalette()
{
    const QColor window(32, 32, 32);
    // Must stay below half lightness, or schemeOfPalette() would take this palette for a light
    // one.
    const QColor base(28, 28, 28);
    const QColor text(255, 255, 255);
    const QColor disabledText(110, 110, 110);
    const QColor accent(0, 120, 212);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(43, 43, 43));
    p.setColor(QPalette::ToolTipBase, QColor(43, 43, 43));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(168, 168, 168));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(45, 45, 45));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 99, 71));
    p.setColor(QPalette::Light, QColor(70, 70, 70));
    p.setColor(QPalette::Midlight, QColor(58, 58, 58));
    p.setColor(QPalette::Mid, QColor(51, 51, 51));
    p.setColor(QPalette::Dark, QColor(20, 20, 20));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Link, QColor(96, 205, 255));
    p.setColor(QPalette::LinkVisited, QColor(180, 150, 255));
    // Calls without a group write every colour group, so the disabled colours have to be set after
    // them.
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(60, 60, 60));
    return p;
}

void ColorSchemeHints::setDesktopPaletteForTesting(std::function<QPalette()> source)
{
    desktopSource = std::move(source);
}

void ColorSchemeHints::checkDesktop()
{
    // Cleared before the work, so that a theme event arriving during the signal can queue another
    // check.
    checkQueued = false;
    const ColorScheme now = desktopColorScheme();
    if (now == lastDesktop)
        return;
    lastDesktop = now;
    // Carries the scheme in effect, not the desktop's: with Dark requested, a desktop going from
    // Dark to Light still reports Dark.
    emit colorSchemeChanged(colorScheme());
}

bool ColorSchemeHints::eventFilter(QObject *watched, QEvent *event)
{
    // Qt 6.4 sends ThemeChange to every window when the desktop's theme or colours
    // change; one check per burst is enough.
    if (event->type() == QEvent::ThemeChange && !checkQueued) {
        checkQueued = true;
        // Runs once control is back in the event loop, after the events already being delivered;
        // the flag keeps further ones from queuing more.
        QTimer::singleShot(0, this, &ColorSchemeHints::checkDesktop);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velm::platform
