/*
 * Holds the drawing choices of the paper tools (tool, pen, widths, colours, opacity, eraser,
 * shape, sticky note) and keeps them in QSettings as one JSON text. Constant tables tie enumerator
 * values to the keys stored in that JSON and to the names shown to the user. Widths, colours and
 * opacity are looked up by a brush key, which brushKey() gives for the current tool, and the
 * getters fall back to built-in defaults when a key has nothing usable. Setters change a member
 * and finish in saveAndNotify(), which writes the whole state and then emits changed(). load()
 * goes the other way, replacing bad values one field at a time.
 */
#include "paper/ui/toolstate.h"

#include "paper/model/brushes.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <limits>

namespace velm::paperui {

namespace {

// One row of an enumerator table. The key is what settings store, so a renamed key no longer
// matches saved state and load() falls back to a default. The name is the untranslated source
// text, and the letter is the shortcut, 0 in the tables that have none.
struct Entry {
    const char *key;
    const char *name;
    char letter;
};

// Value order: the index is the enumerator.
constexpr Entry toolTable[] = {
    {"lasso", QT_TRANSLATE_NOOP("PaperTools", "Lasso"), 'l'},
    {"pen", QT_TRANSLATE_NOOP("PaperTools", "Pen"), 'p'},
    {"highlighter", QT_TRANSLATE_NOOP("PaperTools", "Highlighter"), 'h'},
    {"eraser", QT_TRANSLATE_NOOP("PaperTools", "Eraser"), 'e'},
    {"text", QT_TRANSLATE_NOOP("PaperTools", "Text Box"), 't'},
    {"sticky", QT_TRANSLATE_NOOP("PaperTools", "Sticky Note"), 'n'},
    {"shape", QT_TRANSLATE_NOOP("PaperTools", "Shapes"), 's'},
    {"image", QT_TRANSLATE_NOOP("PaperTools", "Picture"), 'i'},
};
// These keys also serve as brush keys: widths, colors, opacity and the default tables are looked
// up by them, so a pen added here needs rows in defaultWidths() and defaultColors() or it gets the
// generic fallbacks.
constexpr Entry penTable[] = {
    {"fountain", QT_TRANSLATE_NOOP("PaperTools", "Fountain Pen"), 0},
    {"ballpoint", QT_TRANSLATE_NOOP("PaperTools", "Ballpoint"), 0},
    {"pencil", QT_TRANSLATE_NOOP("PaperTools", "Pencil"), 0},
    {"marker", QT_TRANSLATE_NOOP("PaperTools", "Marker"), 0},
};
constexpr Entry eraserTable[] = {
    {"stroke", QT_TRANSLATE_NOOP("PaperTools", "Stroke Eraser"), 0},
    {"partial", QT_TRANSLATE_NOOP("PaperTools", "Precise Eraser"), 0},
    {"object", QT_TRANSLATE_NOOP("PaperTools", "Object Eraser"), 0},
};
constexpr Entry shapeTable[] = {
    {"line", QT_TRANSLATE_NOOP("PaperTools", "Line"), 0},
    {"arrow", QT_TRANSLATE_NOOP("PaperTools", "Arrow"), 0},
    {"rect", QT_TRANSLATE_NOOP("PaperTools", "Rectangle"), 0},
    {"ellipse", QT_TRANSLATE_NOOP("PaperTools", "Ellipse"), 0},
    {"triangle", QT_TRANSLATE_NOOP("PaperTools", "Triangle"), 0},
    {"diamond", QT_TRANSLATE_NOOP("PaperTools", "Diamond"), 0},
};

// Takes the table by reference so its length is known at compile time. A value outside 0..N-1
// gives null, which the callers turn into an empty string or a null QChar.
template <std::size_t N>
const Entry *entryAt(const Entry (&table)[N], int value)
{
    return value >= 0 && value < int(N) ? &table[value] : nullptr;
}

template <std::size_t N>
QString keyOf(const Entry (&table)[N], int value)
{
    const Entry *e = entryAt(table, value);
    return e ? QString::fromLatin1(e->key) : QString();
}

// Translates on every call, so the result follows the translator installed at that moment; the
// table itself only marks the text for extraction.
template <std::size_t N>
QString nameOf(const Entry (&table)[N], int value)
{
    const Entry *e = entryAt(table, value);
    return e ? QCoreApplication::translate("PaperTools", e->name) : QString();
}

// Exact, case-sensitive match. An empty or unknown key gives nullopt, and load() picks the default
// for it.
template <std::size_t N>
std::optional<int> fromKey(const Entry (&table)[N], const QString &key)
{
    for (int i = 0; i < int(N); ++i) {
        if (key == QLatin1String(table[i].key))
            return i;
    }
    return std::nullopt;
}

// The values are simply the row numbers, so a table of four rows gives 0, 1, 2, 3.
template <std::size_t N>
QList<int> valuesOf(const Entry (&)[N])
{
    QList<int> values;
    for (int i = 0; i < int(N); ++i)
        values.append(i);
    return values;
}

// Widths a stroke can be drawn with; a saved list holding anything else was not written by us.
constexpr double smallestWidth = 0.1;
// Both bounds are inclusive, and one width outside them makes load() reject the whole list of
// three.
constexpr double largestWidth = 200;

// Wants the # and six digits in either case; short forms such as #FFF and colour names fail.
bool isHexColor(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return hex.match(text).hasMatch();
}

// A key without a row gets 1, 2, 3, so there are three widths for whatever key is asked.
std::vector<double> defaultWidthsFor(const QString &key)
{
    const auto &table = defaultWidths();
    const auto it = table.constFind(key);
    return it != table.cend() ? *it : std::vector<double>{1, 2, 3};
}

// A key without a row gets the ink palette, which also has three entries, as colorsFor() and
// colorFor() rely on.
QStringList defaultColorsFor(const QString &key)
{
    const auto &table = defaultColors();
    const auto it = table.constFind(key);
    return it != table.cend() ? *it : paletteHexes(inkPalette());
}

// Anything but a whole number within int range reads as 0: 2.0 gives 2, while 2.5, "2" and 1e12
// give 0.
int readInt(const QJsonValue &value)
{
    // QJsonValue has no integer type of its own: a whole double is an integer.
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined behaviour.
    if (d != std::floor(d) || d < double(std::numeric_limits<int>::min()) || d > double(std::numeric_limits<int>::max()))
        return 0;
    return int(d);
}

// A missing member or one of another type becomes an empty object, so the loops in load() run zero
// times and leave the current entries alone.
QJsonObject objectMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

} // namespace

// The default tables are copied in first, so a saved state that names only some brushes overrides
// just those. A state that is not persistent neither reads nor writes QSettings. Loading emits no
// changed().
PaperToolState::PaperToolState(bool persistent_, QObject *parent)
    : QObject(parent), widths(defaultWidths()), colors(defaultColors()), persistent(persistent_)
{
    if (persistent)
        load(QSettings().value(QLatin1String(toolStateSettingsKey)).toByteArray());
}

PaperToolState::~PaperToolState() = default;

// The highlighter has its own key; for every other tool, even the eraser or lasso, the answer is
// the key of the current pen.
QString PaperToolState::brushKey() const
{
    if (tool == int(Tool::Highlighter))
        return QStringLiteral("highlighter");
    return penKey(pen);
}

// Returns three widths in every case: a stored list of another length is passed over for the
// defaults.
std::vector<double> PaperToolState::widthsFor(const QString &key) const
{
    const auto it = widths.constFind(key);
    if (it != widths.cend() && it->size() == 3)
        return *it;
    return defaultWidthsFor(key);
}

// With no index stored, the middle width is used: 1.6 for an untouched fountain pen.
double PaperToolState::currentWidth(const QString &key) const
{
    const std::vector<double> list = widthsFor(key);
    if (list.empty())
        return 1;
    // The clamp is needed on reading because load() stores the saved index without a range check;
    // a saved 7 picks the last width.
    const int index = std::clamp(widthIndex.value(key, 1), 0, int(list.size()) - 1);
    return list[std::size_t(index)];
}

QStringList PaperToolState::colorsFor(const QString &key) const
{
    const auto it = colors.constFind(key);
    if (it != colors.cend() && it->size() == 3)
        return *it;
    return defaultColorsFor(key);
}

// Indexes 0 to 2 point into the three colours and 3 means the custom one. If the index is 3 but no
// custom colour is stored, as when load() dropped an invalid one, the clamp lands on the third
// colour, #C62828 for the default ink.
QString PaperToolState::colorFor(const QString &key) const
{
    const int index = colorIndex.value(key, 0);
    if (index >= 3 && customColor.contains(key))
        return customColor.value(key);
    const QStringList list = colorsFor(key);
    return list.at(std::clamp(index, 0, int(list.size()) - 1));
}

// An opacity is stored only where one was chosen; otherwise the brush's own value applies.
double PaperToolState::opacityFor(const QString &key) const
{
    const auto it = opacity.constFind(key);
    if (it != opacity.cend())
        return *it;
    return velm::paper::brushNamed(key).opacity;
}

// Reports an opacity only if it really differs from the brush's own. For a brush at 0.5, a stored
// 0.503 counts as no override and 0.52 is returned.
std::optional<double> PaperToolState::opacityOverride(const QString &key) const
{
    const auto it = opacity.constFind(key);
    if (it == opacity.cend() || std::abs(*it - velm::paper::brushNamed(key).opacity) < 0.005)
        return std::nullopt;
    return *it;
}

// Stores the value without checking it. One outside the table is saved as an empty key, which
// load() reads back as the pen.
void PaperToolState::setTool(int value)
{
    tool = value;
    saveAndNotify();
}

// Looks for the colour among the brush's three first, ignoring case, so "#1f3a93" on a default
// fountain pen selects index 1 and leaves its custom colour untouched. Any other colour replaces
// the custom one, in upper case, and selects index 3.
void PaperToolState::setColor(const QString &color, const QString &key)
{
    const QStringList list = colorsFor(key);
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(color, Qt::CaseInsensitive) == 0) {
            colorIndex.insert(key, i);
            saveAndNotify();
            return;
        }
    }
    customColor.insert(key, color.toUpper());
    colorIndex.insert(key, 3);
    saveAndNotify();
}

void PaperToolState::setWidthIndex(const QString &key, int index)
{
    widthIndex.insert(key, std::clamp(index, 0, 2));
    saveAndNotify();
}

// Nullopt, zero, negatives, values above 1 and NaN all remove the entry, which returns the brush
// to its own opacity.
void PaperToolState::setOpacity(const QString &key, std::optional<double> value)
{
    if (value && *value > 0 && *value <= 1)
        opacity.insert(key, *value);
    else
        opacity.remove(key);
    saveAndNotify();
}

void PaperToolState::setEraserSize(double size)
{
    // NaN would pass std::clamp untouched.
    eraserSize = std::isnan(size) ? 2.0 : std::clamp(size, 2.0, 40.0);
    saveAndNotify();
}

void PaperToolState::setAutoRecognize(bool on)
{
    autoRecognize = on;
    saveAndNotify();
}

// An unknown name becomes yellow, the same rule load() applies, so stickyColor stays one of
// stickyColors() on both paths.
void PaperToolState::setStickyColor(const QString &name)
{
    stickyColor = stickyColors().contains(name) ? name : QStringLiteral("yellow");
    saveAndNotify();
}

// Listeners are told as for any setter, but toJson() does not write the fill, so it is not
// restored with the rest.
void PaperToolState::setFill(const std::optional<QString> &color)
{
    fill = color;
    saveAndNotify();
}

// The settings are written before the signal, so a slot already finds the new state there. Equal
// values are not filtered out: setting the same value again saves and emits again, and a slot that
// calls a setter re-enters this method.
void PaperToolState::saveAndNotify()
{
    if (loading)
        return;
    if (persistent)
        QSettings().setValue(QLatin1String(toolStateSettingsKey), toJson());
    emit changed();
}

// Enumerators are written as keys rather than numbers, so the saved text does not depend on their
// order. The keys here must match those load() looks up.
QByteArray PaperToolState::toJson() const
{
    QJsonObject widthsJson;
    for (auto it = widths.cbegin(); it != widths.cend(); ++it) {
        QJsonArray list;
        for (double w : *it)
            list.append(w);
        widthsJson.insert(it.key(), list);
    }
    QJsonObject widthIndexJson;
    for (auto it = widthIndex.cbegin(); it != widthIndex.cend(); ++it)
        widthIndexJson.insert(it.key(), *it);
    QJsonObject colorsJson;
    for (auto it = colors.cbegin(); it != colors.cend(); ++it)
        colorsJson.insert(it.key(), QJsonArray::fromStringList(*it));
    QJsonObject colorIndexJson;
    for (auto it = colorIndex.cbegin(); it != colorIndex.cend(); ++it)
        colorIndexJson.insert(it.key(), *it);
    QJsonObject customJson;
    for (auto it = customColor.cbegin(); it != customColor.cend(); ++it)
        customJson.insert(it.key(), *it);
    QJsonObject opacityJson;
    for (auto it = opacity.cbegin(); it != opacity.cend(); ++it)
        opacityJson.insert(it.key(), *it);

    QJsonObject root;
    root.insert(QStringLiteral("tool"), toolKey(tool));
    root.insert(QStringLiteral("pen"), penKey(pen));
    root.insert(QStringLiteral("widths"), widthsJson);
    root.insert(QStringLiteral("widthIndex"), widthIndexJson);
    root.insert(QStringLiteral("colors"), colorsJson);
    root.insert(QStringLiteral("colorIndex"), colorIndexJson);
    root.insert(QStringLiteral("customColor"), customJson);
    root.insert(QStringLiteral("opacity"), opacityJson);
    root.insert(QStringLiteral("eraserMode"), eraserModeKey(eraserMode));
    root.insert(QStringLiteral("eraserSize"), eraserSize);
    root.insert(QStringLiteral("shapeKind"), shapeKey(shapeKind));
    root.insert(QStringLiteral("autoRecognize"), autoRecognize);
    root.insert(QStringLiteral("stickyColor"), stickyColor);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Writes the members directly instead of calling setters, so nothing is saved or announced while
// it runs. Each field is checked on its own, and one bad value does not cost the others.
void PaperToolState::load(const QByteArray &bytes)
{
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    // Nothing saved yet, broken JSON and a root that is not an object all end up here, leaving the
    // state as it was.
    if (root.isEmpty())
        return;
    loading = true;

    const std::optional<int> savedTool = fromKey(toolTable, root.value(QLatin1String("tool")).toString());
    // The Picture tool opens a file dialog on its first press; a restart never lands in it.
    tool = savedTool && *savedTool != int(Tool::Picture) ? *savedTool : int(Tool::Pen);
    pen = penFromKey(root.value(QLatin1String("pen")).toString()).value_or(int(Pen::Fountain));

    const QJsonObject widthsJson = objectMember(root, QStringLiteral("widths"));
    for (auto it = widthsJson.begin(); it != widthsJson.end(); ++it) {
        const QJsonArray list = it.value().toArray();
        std::vector<double> read;
        bool inRange = true;
        for (const QJsonValue &entry : list) {
            const double w = entry.isDouble() ? entry.toDouble() : 0.0;
            inRange = inRange && w >= smallestWidth && w <= largestWidth;
            read.push_back(w);
        }
        // The two failures differ. A list of the wrong length, or a value that is no array,
        // becomes 1, 2, 3; a list of three with a bad entry becomes the brush's defaults. For the
        // highlighter, [8, 14] gives 1, 2, 3 and [8, 14, 500] gives 8, 14, 20.
        if (read.size() != 3)
            widths.insert(it.key(), {1, 2, 3});
        else
            widths.insert(it.key(), inRange ? read : defaultWidthsFor(it.key()));
    }

    const QJsonObject widthIndexJson = objectMember(root, QStringLiteral("widthIndex"));
    for (auto it = widthIndexJson.begin(); it != widthIndexJson.end(); ++it)
        widthIndex.insert(it.key(), readInt(it.value()));

    const QJsonObject colorsJson = objectMember(root, QStringLiteral("colors"));
    for (auto it = colorsJson.begin(); it != colorsJson.end(); ++it) {
        const QJsonArray list = it.value().toArray();
        QStringList read;
        bool allHex = true;
        for (const QJsonValue &entry : list) {
            const QString text = entry.isString() ? entry.toString() : QString();
            allHex = allHex && isHexColor(text);
            read.append(text);
        }
        // As with widths: a wrong length gives the ink palette for any brush, while three entries
        // with one that is no hex colour give that brush's own defaults.
        if (read.size() != 3)
            colors.insert(it.key(), paletteHexes(inkPalette()));
        else
            colors.insert(it.key(), allHex ? read : defaultColorsFor(it.key()));
    }

    const QJsonObject colorIndexJson = objectMember(root, QStringLiteral("colorIndex"));
    for (auto it = colorIndexJson.begin(); it != colorIndexJson.end(); ++it)
        colorIndex.insert(it.key(), readInt(it.value()));

    // A custom colour that is no colour has no default of its own: the palette serves instead.
    const QJsonObject customJson = objectMember(root, QStringLiteral("customColor"));
    for (auto it = customJson.begin(); it != customJson.end(); ++it) {
        const QString text = it.value().isString() ? it.value().toString() : QString();
        if (isHexColor(text))
            customColor.insert(it.key(), text);
        else
            customColor.remove(it.key());
    }

    const QJsonObject opacityJson = objectMember(root, QStringLiteral("opacity"));
    for (auto it = opacityJson.begin(); it != opacityJson.end(); ++it) {
        if (!it.value().isDouble())
            continue;
        const double value = it.value().toDouble();
        // Values out of range are skipped rather than clamped, so the brush's own opacity applies
        // unless an entry was already there.
        if (value > 0 && value <= 1)
            opacity.insert(it.key(), value);
    }

    eraserMode = eraserModeFromKey(root.value(QLatin1String("eraserMode")).toString()).value_or(int(EraserMode::Stroke));
    const QJsonValue size = root.value(QLatin1String("eraserSize"));
    // A missing or non-numeric size becomes 6, and a number is brought into 2..40, so a saved 100
    // gives 40.
    eraserSize = std::clamp(size.isDouble() ? size.toDouble() : 6.0, 2.0, 40.0);
    shapeKind = fromKey(shapeTable, root.value(QLatin1String("shapeKind")).toString()).value_or(int(ShapeKind::Rect));
    const QJsonValue recognize = root.value(QLatin1String("autoRecognize"));
    autoRecognize = recognize.isBool() && recognize.toBool();
    const QString sticky = root.value(QLatin1String("stickyColor")).toString();
    stickyColor = stickyColors().contains(sticky) ? sticky : QStringLiteral("yellow");

    loading = false;
}

QString toolKey(int tool) { return keyOf(toolTable, tool); }
QString toolName(int tool) { return nameOf(toolTable, tool); }

QChar toolShortcut(int tool)
{
    const Entry *e = entryAt(toolTable, tool);
    return e ? QChar::fromLatin1(e->letter) : QChar();
}

// Ignores case, so N and n both give 5, the sticky note. The letters in the table must stay
// distinct, since the first match wins.
std::optional<int> toolForShortcut(QChar letter)
{
    const QChar lower = letter.toLower();
    for (int i = 0; i < int(std::size(toolTable)); ++i) {
        if (lower == QChar::fromLatin1(toolTable[i].letter))
            return i;
    }
    return std::nullopt;
}

QString penKey(int pen) { return keyOf(penTable, pen); }
QString penName(int pen) { return nameOf(penTable, pen); }
std::optional<int> penFromKey(const QString &key) { return fromKey(penTable, key); }
QString eraserModeKey(int mode) { return keyOf(eraserTable, mode); }
QString eraserModeName(int mode) { return nameOf(eraserTable, mode); }
std::optional<int> eraserModeFromKey(const QString &key) { return fromKey(eraserTable, key); }
QString shapeKey(int kind) { return keyOf(shapeTable, kind); }
QString shapeName(int kind) { return nameOf(shapeTable, kind); }

// Built on first use and kept for the life of the program, so callers may hold the reference.
const QList<int> &allTools()
{
    static const QList<int> values = valuesOf(toolTable);
    return values;
}

const QList<int> &allPens()
{
    static const QList<int> values = valuesOf(penTable);
    return values;
}

const QList<int> &allEraserModes()
{
    static const QList<int> values = valuesOf(eraserTable);
    return values;
}

const QList<int> &allShapeKinds()
{
    static const QList<int> values = valuesOf(shapeTable);
    return values;
}

// The names are translated once, on the first call, and keep that language. Constructing a
// PaperToolState already triggers that call through defaultColors(), so the translator has to be
// installed before then.
const QList<NamedColor> &inkPalette()
{
    static const QList<NamedColor> palette = {
        {QCoreApplication::translate("PaperTools", "Black"), QStringLiteral("#202020")},
        {QCoreApplication::translate("PaperTools", "Blue"), QStringLiteral("#1F3A93")},
        {QCoreApplication::translate("PaperTools", "Red"), QStringLiteral("#C62828")},
    };
    return palette;
}

const QList<NamedColor> &highlighterPalette()
{
    static const QList<NamedColor> palette = {
        {QCoreApplication::translate("PaperTools", "Yellow"), QStringLiteral("#FFE14D")},
        {QCoreApplication::translate("PaperTools", "Green"), QStringLiteral("#9BE38C")},
        {QCoreApplication::translate("PaperTools", "Pink"), QStringLiteral("#FF9EC7")},
    };
    return palette;
}

QStringList paletteHexes(const QList<NamedColor> &palette)
{
    QStringList hexes;
    for (const NamedColor &c : palette)
        hexes.append(c.hex);
    return hexes;
}

// Tries the ink colours, the highlighter colours and then two extra ones, ignoring case. A colour
// with no name is returned as the text passed in.
QString colorName(const QString &hex)
{
    static const QList<NamedColor> others = {
        {QT_TRANSLATE_NOOP("PaperTools", "Gray"), QStringLiteral("#808080")},
        {QT_TRANSLATE_NOOP("PaperTools", "White"), QStringLiteral("#FFFFFF")},
    };
    for (const QList<NamedColor> *palette : {&inkPalette(), &highlighterPalette()}) {
        for (const NamedColor &c : *palette) {
            if (c.hex.compare(hex, Qt::CaseInsensitive) == 0)
                return c.name;
        }
    }
    for (const NamedColor &c : others) {
        // Unlike the palette names, which are translated when their list is built, these are kept
        // as source text and translated here at each call.
        if (c.hex.compare(hex, Qt::CaseInsensitive) == 0)
            return QCoreApplication::translate("PaperTools", c.name.toLatin1().constData());
    }
    return hex;
}

const QStringList &stickyColors()
{
    static const QStringList names = {
        QStringLiteral("yellow"), QStringLiteral("orange"), QStringLiteral("red"),    QStringLiteral("pink"),
        QStringLiteral("purple"), QStringLiteral("blue"),   QStringLiteral("teal"),   QStringLiteral("green"),
        QStringLiteral("gray"),   QStringLiteral("white"),
    };
    return names;
}

// Three rising widths per brush, matching the index range 0..2 that setWidthIndex() allows. The
// keys are those brushKey() returns.
const QHash<QString, std::vector<double>> &defaultWidths()
{
    static const QHash<QString, std::vector<double>> table = {
        {QStringLiteral("fountain"), {1.2, 1.6, 2.4}}, {QStringLiteral("ballpoint"), {0.8, 1.2, 1.8}},
        {QStringLiteral("pencil"), {0.7, 1.0, 1.6}},   {QStringLiteral("marker"), {3, 5, 8}},
        {QStringLiteral("highlighter"), {8, 14, 20}},
    };
    return table;
}

const QHash<QString, QStringList> &defaultColors()
{
    // The lambda lets the four pens share one ink list while the table is still built only once.
    static const QHash<QString, QStringList> table = [] {
        const QStringList ink = paletteHexes(inkPalette());
        return QHash<QString, QStringList>{
            {QStringLiteral("fountain"), ink},
            {QStringLiteral("ballpoint"), ink},
            {QStringLiteral("pencil"), ink},
            {QStringLiteral("marker"), ink},
            {QStringLiteral("highlighter"), paletteHexes(highlighterPalette())},
        };
    }();
    return table;
}

// Turns a drag into the points of a shape. Dragging from (10, 30) to (0, 10) gives the box x
// 0..10, y 10..30 with its centre at (5, 20), so a diamond is (5, 10), (10, 20), (5, 30), (0, 20).
// Outlines do not repeat their first point, and a drag without extent gives coinciding points, not
// an empty list.
std::vector<std::vector<double>> shapePoints(int kind, const QPointF &start, const QPointF &end)
{
    const double x0 = std::min(start.x(), end.x());
    const double x1 = std::max(start.x(), end.x());
    const double y0 = std::min(start.y(), end.y());
    const double y1 = std::max(start.y(), end.y());
    const double xm = (x0 + x1) / 2;
    const double ym = (y0 + y1) / 2;
    switch (ShapeKind(kind)) {
    case ShapeKind::Line:
    case ShapeKind::Arrow:
        // Uses the raw ends, not the sorted box, because the direction of the drag matters: an
        // arrow has to keep its start and end apart.
        return {{start.x(), start.y()}, {end.x(), end.y()}};
    case ShapeKind::Rect:
    case ShapeKind::Ellipse:
        // An ellipse is described by the four corners of its bounding box, just like a rectangle,
        // so the caller needs the kind to tell them apart.
        return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    case ShapeKind::Triangle:
        return {{xm, y0}, {x1, y1}, {x0, y1}};
    case ShapeKind::Diamond:
        return {{xm, y0}, {x1, ym}, {xm, y1}, {x0, ym}};
    }
    // Reached only for a kind that is none of the enumerators above; the caller then gets no
    // points.
    return {};
}

} // namespace velm::paperui
