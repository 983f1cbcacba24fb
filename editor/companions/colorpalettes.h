#pragma once

#include <QList>
#include <QString>

namespace velm::editor {

// One named colour of a palette: the untranslated name and an upper-case "#RRGGBB" text.
struct PaletteColor {
    const char *name;
    QString color;
};

// The colours offered for text and for highlighting, in the order the menus show them. Names are
// translated where they are shown (context "velm::editor::ColorPalette").
const QList<PaletteColor> &textColorPalette();
const QList<PaletteColor> &highlightPalette();

// The shown name of a palette colour.
QString paletteColorName(const PaletteColor &entry);

} // namespace velm::editor
