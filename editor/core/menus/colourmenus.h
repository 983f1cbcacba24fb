#pragma once

#include "editor/companions/colorpalettes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QMenu;
class QSettings;

namespace velm::editor {

class NoteEditor;

// Colour menus for the "textColor" and "highlight" marks; any type other than "highlight" counts as
// text colour. Every settings argument may be null: the application's default settings are used then.

// Makes menu a colour menu, filled anew each time it opens. editorOf may return null (no editor shown).
void colorMenu(QMenu *menu, const QString &markType, std::function<NoteEditor *()> editorOf,
               QSettings *settings);

void rememberRecentColor(const QString &color, const QString &markType, QSettings *settings = nullptr);
// Most recent first, valid upper-case colours only, no repeats, at most eight.
QStringList recentColors(const QString &markType, QSettings *settings = nullptr);
QString recentColorsKey(const QString &markType);
const QList<PaletteEntry> &colorPalette(const QString &markType);
// The palette name of a known colour, else the colour text.
QString colorLabel(const QString &color, const QString &markType);

// The font sizes text can step through; text without a size mark counts as the default.
inline constexpr int fontSizeSteps[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 72};
inline constexpr int defaultFontSize = 12;
// The next step up or down from size, held at the ends of the range.
int nextFontSize(int size, bool bigger);

} // namespace velm::editor
