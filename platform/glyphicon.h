#pragma once

#include <QColor>
#include <QIcon>

namespace velm::app::look {

// An icon-font glyph as an icon with pixmaps for device-pixel ratios 1, 1.5 and 2; where the icon
// font is missing, the glyph's stand-in symbol is drawn.
QIcon glyphIcon(char16_t codePoint, const QColor &colour, int pixelSize);

} // namespace velm::app::look
