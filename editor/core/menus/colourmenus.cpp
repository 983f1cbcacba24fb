/*
 * Builds the colour menus, keeps the recently used colours in the settings, and steps the size of
 * text. colorMenu only hooks the menu's opening; the entries are made anew each time, so a colour
 * applied once is listed under Recent at the next opening. The editor is asked for when an entry
 * is chosen, not when the menu is filled, so the choice reaches whichever editor is current then.
 * Colours and sizes both end up as marks set or cleared through NoteEditor.
 */
#include "editor/core/menus/colourmenus.h"

#include "document/hexcolor.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QJsonObject>
#include <QMenu>
#include <QPixmap>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <memory>

namespace velm::editor {

namespace {

constexpr int recentLimit = 8;

bool isHighlight(const QString &markType)
{
    return markType == QLatin1String("highlight");
}

// These helpers belong to no QObject class, so the translation context is named by hand.
// Translations are looked up under exactly this name; changing it would leave the menu
// untranslated.
QString tr(const char *text)
{
    return QCoreApplication::translate("velm::editor::ColorMenu", text);
}

// Runs body with the given settings, or with the application's default settings object.
template <typename Body> auto withSettings(QSettings *settings, Body body)
{
    if (settings)
        return body(*settings);
    // This object lives only until body returns, so body must hand back a value and keep no
    // reference to the settings.
    QSettings defaults;
    return body(defaults);
}

QIcon swatch(const QString &color)
{
    QPixmap pixmap(14, 14);
    pixmap.fill(QColor(color));
    return QIcon(pixmap);
}

void applyColor(const std::function<NoteEditor *()> &editorOf, const QString &markType, const QString &color,
                QSettings *settings)
{
    // Both an empty function and a null editor end here, before the colour is remembered: a colour
    // that was applied nowhere doesn't enter the recent list.
    NoteEditor *editor = editorOf ? editorOf() : nullptr;
    if (!editor)
        return;
    velm::doc::Mark mark;
    mark.type = markType;
    mark.attrs = QJsonObject{{QStringLiteral("color"), color}};
    editor->setMark(mark);
    rememberRecentColor(color, markType, settings);
    editor->setFocus();
}

void fillColorMenu(QMenu *menu, const QString &markType, const std::function<NoteEditor *()> &editorOf,
                   QSettings *settings)
{
    // The menu is filled at every opening, so the entries of the last one have to go first.
    menu->clear();
    QAction *automatic = menu->addAction(isHighlight(markType) ? tr("No Highlight") : tr("Automatic"));
    QObject::connect(automatic, &QAction::triggered, menu, [editorOf, markType] {
        if (NoteEditor *editor = editorOf ? editorOf() : nullptr) {
            // Automatic removes the mark instead of setting a default colour, so the note stores
            // no colour for that text.
            editor->clearMark(markType);
            editor->setFocus();
        }
    });
    menu->addSeparator();
    for (const PaletteEntry &entry : colorPalette(markType)) {
        QAction *action = menu->addAction(swatch(entry.value), paletteColorName(entry));
        const QString color = entry.value;
        // The settings pointer is kept as it is in the handlers, so a settings object passed in
        // must outlive the menu.
        QObject::connect(action, &QAction::triggered, menu, [editorOf, markType, color, settings] {
            applyColor(editorOf, markType, color, settings);
        });
    }
    const QStringList recent = recentColors(markType, settings);
    if (!recent.isEmpty()) {
        menu->addSection(tr("Recent"));
        for (const QString &color : recent) {
            QAction *action = menu->addAction(swatch(color), colorLabel(color, markType));
            action->setObjectName(QStringLiteral("recentColor"));
            action->setData(color);
            QObject::connect(action, &QAction::triggered, menu, [editorOf, markType, color, settings] {
                applyColor(editorOf, markType, color, settings);
            });
        }
    }
    menu->addSeparator();
    QAction *custom = menu->addAction(tr("Custom…"));
    QObject::connect(custom, &QAction::triggered, menu, [menu, editorOf, markType, settings] {
        const QColor picked = QColorDialog::getColor(Qt::black, menu->parentWidget(), tr("Color"));
        // An invalid colour means the dialog was cancelled. HexRgb leaves out any transparency,
        // and upper case matches the form the recent list keeps.
        if (picked.isValid())
            applyColor(editorOf, markType, picked.name(QColor::HexRgb).toUpper(), settings);
    });
}

} // namespace

void colorMenu(QMenu *menu, const QString &markType, std::function<NoteEditor *()> editorOf,
               QSettings *settings)
{
    if (!menu)
        return;
    // The handler outlives this call, so it shares ownership of the function. Until the first
    // opening the menu has no entries from here.
    auto source = std::make_shared<std::function<NoteEditor *()>>(std::move(editorOf));
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, markType, source, settings] {
        fillColorMenu(menu, markType, *source, settings);
    });
}

QString recentColorsKey(const QString &markType)
{
    return isHighlight(markType) ? QStringLiteral("settings/recentHighlightColors")
                                 : QStringLiteral("settings/recentTextColors");
}

QStringList recentColors(const QString &markType, QSettings *settings)
{
    const QStringList stored = withSettings(
        settings, [&](QSettings &s) { return s.value(recentColorsKey(markType)).toStringList(); });
    QStringList result;
    for (const QString &entry : stored) {
        // The limit counts colours kept, not entries read, so unreadable or repeated entries in
        // the settings don't use up places.
        if (result.size() >= recentLimit)
            break;
        const auto color = parseHexColor(entry);
        if (color && !result.contains(*color))
            result.append(*color);
    }
    return result;
}

void rememberRecentColor(const QString &color, const QString &markType, QSettings *settings)
{
    const auto parsed = parseHexColor(color);
    if (!parsed)
        return;
    QStringList list = recentColors(markType, settings);
    // Removing before prepending moves a known colour to the front: using B with A, B, C stored
    // gives B, A, C. A ninth colour pushes out the oldest.
    list.removeAll(*parsed);
    list.prepend(*parsed);
    while (list.size() > recentLimit)
        list.removeLast();
    withSettings(settings, [&](QSettings &s) {
        s.setValue(recentColorsKey(markType), list);
        return 0;
    });
}

const QList<PaletteEntry> &colorPalette(const QString &markType)
{
    return isHighlight(markType) ? highlightPalette() : textColorPalette();
}

QString colorLabel(const QString &color, const QString &markType)
{
    // Text that is no hex colour is its own label. Otherwise the parsed form is compared, so a
    // colour written in another case still finds its palette name.
    const auto parsed = parseHexColor(color);
    if (!parsed)
        return color;
    for (const PaletteEntry &entry : colorPalette(markType)) {
        if (entry.value == *parsed)
            return paletteColorName(entry);
    }
    return *parsed;
}

// A size between two steps goes to the nearest one in the direction asked: 13 gives 14 up and 12
// down. From 100, both directions give 72.
int nextFontSize(int size, bool bigger)
{
    if (bigger) {
        for (int step : fontSizeSteps) {
            if (step > size)
                return step;
        }
        // This 72 and the 8 below repeat the ends of fontSizeSteps and must change with them.
        return 72;
    }
    int result = 8;
    // The steps rise, so the last one below size is the largest that fits.
    for (int step : fontSizeSteps) {
        if (step < size)
            result = step;
    }
    return result;
}

void NoteEditor::stepFontSize(bool bigger)
{
    const QTextCursor cursor = textCursor();
    QTextCharFormat format = cursor.charFormat();
    // The first selected character decides for the whole selection: stepping up text that starts
    // at 12 and goes on at 24 sets all of it to 14.
    if (cursor.hasSelection()) {
        QTextCursor first(QTextEdit::document());
        first.setPosition(cursor.selectionStart() + 1);
        format = first.charFormat();
    }
    int size = defaultFontSize;
    for (const velm::doc::Mark &mark : readMarks(format)) {
        if (mark.type != QLatin1String("fontSize"))
            continue;
        const QJsonValue value = mark.attrs.value(QStringLiteral("size"));
        // A size that isn't a number becomes NaN here and counts as the default, as does a
        // fraction such as 12.5.
        const double number = value.toDouble(std::nan(""));
        // Sizes far outside the steps all behave like the nearest end, so the cast stays in range.
        size = value.isDouble() && std::isfinite(number) && number == std::floor(number)
                   ? int(std::clamp(number, -1000.0, 1000.0))
                   : defaultFontSize;
    }
    const int next = nextFontSize(size, bigger);
    // The default size is stored as no mark at all, so stepping up from 11 removes the mark
    // instead of writing 12.
    if (next == defaultFontSize) {
        clearMark(QStringLiteral("fontSize"));
        return;
    }
    velm::doc::Mark mark;
    mark.type = QStringLiteral("fontSize");
    mark.attrs = QJsonObject{{QStringLiteral("size"), next}};
    setMark(mark);
}

} // namespace velm::editor
