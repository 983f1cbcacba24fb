#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace velm::platform {

// The program's icons are glyphs of the Windows icon fonts. Where neither font is
// installed, each glyph the program uses is drawn as a text symbol that the
// available fonts carry.
QStringList iconFontFamilies();
bool iconFontInstalled();

// The symbol that stands for an icon-font code point; empty when none is known.
QString iconGlyphFallback(char16_t codePoint);

// Draws one glyph centred in rect at the given pixel size, in the painter's pen colour.
void drawIconGlyph(QPainter &painter, const QRectF &rect, char16_t codePoint, int pixelSize);

} // namespace velm::platform
