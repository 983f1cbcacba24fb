#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

// Colour helpers shared by the rich-text editor and HTML import. Colours in documents are
// "#RRGGBB" texts. All functions are pure; the tables are built once, thread-safely.
namespace velm::color {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// "#RRGGBB" in either letter case.
std::optional<Rgb> parseHex(const QString &text);

// "#RRGGBB" in upper case, each channel clamped to 0..255.
QString formatHex(int red, int green, int blue);

// WCAG 2 relative luminance, 0 to 1.
double luminance(int red, int green, int blue);

// The colour moved toward white (dark background) or black (light background) in steps of 5%
// until its contrast ratio against the background reaches the target; unchanged when either
// colour does not parse.
QString adjustForContrast(const QString &color, double targetRatio, const QString &background);

// A CSS colour value (hex forms, rgb()/rgba(), the known names, or the first colour in a
// shorthand) as "#RRGGBB"; nothing for unknown or visibly transparent colours.
std::optional<QString> parseCss(const QString &text);

// An rgb() channel: a number or a percentage, rounded half away from zero.
std::optional<int> parseChannel(const QString &text);

// formatHex of the channels when alpha is at least 0.999.
std::optional<QString> hexIfOpaque(int red, int green, int blue, double alpha);

// Imported colours that are near grey and too dark or too light for the note's theme are left
// out (nothing); others come back unchanged.
std::optional<QString> keepImportedTextColor(const QString &color);
std::optional<QString> keepImportedHighlight(const QString &color);

// Lower-case CSS colour name to "#RRGGBB".
const QHash<QString, QString> &cssNamedColors();

// Lower-case names of the elements HTML import treats as inline.
const QSet<QString> &inlineElementNames();

} // namespace velm::color
