#pragma once

#include <QObject>
#include <QPalette>

#include <functional>

namespace velm::platform {

// Qt 6.4 has no Qt::ColorScheme and no QStyleHints::setColorScheme / colorScheme /
// colorSchemeChanged. This shim stands in for them: a requested scheme is turned into
// a palette, and changes of the desktop's colours are reported as scheme changes.
enum class ColorScheme { Unknown, Light, Dark };

class ColorSchemeHints : public QObject {
    Q_OBJECT
public:
    static ColorSchemeHints &instance();

    // The scheme the program asks for; Unknown follows the desktop.
    void setColorScheme(ColorScheme scheme);
    ColorScheme requestedColorScheme() const { return requested; }

    // The scheme in effect: the requested one, or the desktop's when none is requested.
    ColorScheme colorScheme() const;
    ColorScheme desktopColorScheme() const;

    // The palette a default-constructed QPalette stands for where Qt switches schemes
    // itself: the desktop's own (a palette that resets the application palette) when
    // it matches the scheme in effect, otherwise a standard light or dark palette.
    QPalette schemePalette() const;

    static QPalette standardLightPalette();
    static QPalette standardDarkPalette();

    // Tests replace what the desktop reports; an empty function restores the real one.
    void setDesktopPaletteForTesting(std::function<QPalette()> source);
    // Re-reads the desktop's colours and emits colorSchemeChanged when its scheme moved.
    void checkDesktop();

signals:
    void colorSchemeChanged(velm::platform::ColorScheme scheme);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ColorSchemeHints();
    QPalette desktopPalette() const;

    ColorScheme requested = ColorScheme::Unknown;
    ColorScheme lastDesktop = ColorScheme::Unknown;
    mutable QPalette desktopSnapshot;
    mutable bool haveSnapshot = false;
    bool checkQueued = false;
    std::function<QPalette()> desktopSource;
};

// Light or dark by the lightness of the palette's Base colour.
ColorScheme schemeOfPalette(const QPalette &palette);

} // namespace velm::platform
