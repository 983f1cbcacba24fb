#pragma once

#include <QList>
#include <QString>

namespace velm::editor {

// One named colour of a palette: the untranslated name and an upper-case "#RRGGBB" text.
struct PaletteEntry {
    const char *name;
    QString value;
};

// The colours offered for text and for highlighting, in the order the menus show them. Names are
// translated where they are shown (context "velm::editor::ColorPalette").
const QList<PaletteEntry> &textColorPalette();
const QList<PaletteEntry> &highlightPalette();

// The shown name of a palette colour.
QString paletteColorName(const PaletteEntry &entry);

} // namespace velm::editor
