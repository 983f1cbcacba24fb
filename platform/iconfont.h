#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

class QPainter;

namespace velm::platform {

// The program's icons are glyphs of the Windows icon fonts, and a few of its marks are symbols
// that only Windows' own fonts carry. Where those fonts are missing, each such code point is
// drawn as a stand-in symbol that the fonts here have.
QStringList iconFontFamilies();
bool iconFontInstalled();

// The symbol that stands for a code point; empty when none is known.
QString iconGlyphFallback(char16_t codePoint);
// Every code point that has a stand-in, in ascending order.
std::vector<char16_t> iconGlyphCodePoints();

// What to draw for a code point at a pixel size: the text and the font to draw it in.
struct IconGlyph {
    QString text;
    QFont font;
};
IconGlyph iconGlyph(char16_t codePoint, int pixelSize);

// The text to show for a symbol inside a widget's own text (drawn in the widget's font).
QString symbolText(char16_t codePoint);

// Whether font, with the fallbacks the font system adds to it, has a glyph for every character of
// text; what it lacks would show as an empty box.
bool fontDraws(const QFont &font, const QString &text);

// Draws one glyph centred in rect at the given pixel size, in the painter's pen colour.
void drawIconGlyph(QPainter &painter, const QRectF &rect, char16_t codePoint, int pixelSize);

} // namespace velm::platform
