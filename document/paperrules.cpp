/*
 * Decides whether the attributes of a paper node keep the rules of its type, brings accepted
 * attributes to one canonical form, and tests the limits that span a whole paper. Each type has a
 * check function that runs small value predicates through a Checker, which holds the source of the
 * attributes and the state of the first failure. canonical runs the check and then normalises, so
 * a refused object is returned from before anything in it changes. changeKeepsRules runs the same
 * check functions over changed values laid on accepted ones and skips normalising. checkLimits and
 * plainText work on parsed nodes instead of attribute objects.
 */
#include "document/paperrules.h"
#include "document/paperrulechanges.h"

#include "document/hexcolor.h"
#include "document/ids.h"
#include "document/inkcodec.h"
#include "document/json.h"
#include "document/node.h"
#include "document/schema.h"

#include <QHash>
#include <QJsonArray>
#include <QVarLengthArray>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace velm::paper {

// A stroke's attributes without its id. The inkStroke row of the table is "id" followed by these,
// and a shape's sourceInk is cut down to them when it is normalised, so a key added here reaches
// both places.
const QStringList inkStrokeKeys = {
    QStringLiteral("brush"), QStringLiteral("color"), QStringLiteral("width"), QStringLiteral("opacity"),
    QStringLiteral("box"),   QStringLiteral("n"),     QStringLiteral("ch"),    QStringLiteral("pts"),
    QStringLiteral("ink"),   QStringLiteral("m"),     QStringLiteral("src"),   QStringLiteral("group")};

namespace {

using Table = QHash<QString, QStringList>;

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out.append(QString::fromLatin1(name));
    return out;
}

// The order within each list counts: canonical with AttributeValues pairs the value at index i
// with the name at index i of the type's list.
const Table &attributeTable()
{
    static const Table table = [] {
        Table t;
        t.insert(QStringLiteral("paper"), names({"id", "size", "template", "spacing", "tint"}));
        t.insert(QStringLiteral("paperPage"),
                 names({"id", "w", "h", "template", "spacing", "tint", "margin", "bookmark", "label"}));
        t.insert(QStringLiteral("inkStroke"), QStringList{QStringLiteral("id")} + inkStrokeKeys);
        t.insert(QStringLiteral("paperShape"), names({"id", "shape", "pts", "color", "width", "opacity",
                                                      "fill", "heads", "sourceInk", "group"}));
        t.insert(QStringLiteral("paperText"), names({"id", "x", "y", "w", "h", "m", "sticky", "group"}));
        t.insert(QStringLiteral("paperImage"),
                 names({"id", "resourceId", "x", "y", "w", "h", "m", "alt", "group"}));
        return t;
    }();
    return table;
}

// ---- Value kinds -------------------------------------------------------------------------

bool isFiniteIn(const QJsonValue &v, double least, double greatest)
{
    // Both bounds are included. A value that toFiniteDouble can't read gives nothing and so fails,
    // which lets an absent attribute fail a required range rule.
    const auto d = velm::json::toFiniteDouble(v);
    return d && *d >= least && *d <= greatest;
}

bool isLowercaseUuid(const QJsonValue &v)
{
    return v.isString() && velm::ids::isLowercaseUuid(v.toString());
}

bool isNameValue(const QJsonValue &v)
{
    return isName(v);
}

bool isHexColor(const QJsonValue &v)
{
    return v.isString() && velm::editor::parseHexColor(v.toString()).has_value();
}

bool isTint(const QJsonValue &v)
{
    return isName(v) || isHexColor(v);
}

bool isBoolean(const QJsonValue &v)
{
    return v.isBool();
}

bool isCoordinate(const QJsonValue &v)
{
    return isFiniteIn(v, -100000, 100000);
}

bool isPositiveLength(const QJsonValue &v)
{
    // Zero is refused here, so isFiniteIn with its included lower bound can't be used.
    const auto d = velm::json::toFiniteDouble(v);
    return d && *d > 0 && *d <= 100000;
}

bool isPageLength(const QJsonValue &v)
{
    return isFiniteIn(v, 36, 14400);
}

bool isSpacing(const QJsonValue &v)
{
    return isFiniteIn(v, 4, 100);
}

// Six numbers: the first four are the linear part, each within 1000 of zero, and the last two the
// offset, each within the coordinate range.
bool isTransform(const QJsonValue &v)
{
    if (!v.isArray())
        return false;
    const QJsonArray array = v.toArray();
    if (array.size() != 6)
        return false;
    double m[6];
    for (int i = 0; i < 6; ++i) {
        const auto d = velm::json::toFiniteDouble(array.at(i));
        if (!d)
            return false;
        m[i] = *d;
    }
    for (int i = 0; i < 4; ++i) {
        if (std::abs(m[i]) > 1000)
            return false;
    }
    if (std::abs(m[4]) > 100000 || std::abs(m[5]) > 100000)
        return false;
    // The determinant must stay clear of zero, or the transform can't be undone. [2, 0, 0, 3, 10,
    // 10] gives 6 and passes; [1, 2, 2, 4, 0, 0] gives 1*4 - 2*2 = 0, squeezing the plane onto a
    // line, and is refused.
    return std::abs(m[0] * m[3] - m[1] * m[2]) >= 0.000001;
}

bool isOneLine(const QJsonValue &v)
{
    if (!v.isString())
        return false;
    const QString text = v.toString();
    // size() counts UTF-16 units, so a character outside the basic plane takes two of the 80.
    if (text.isEmpty() || text.size() > 80)
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar ch) {
        const char16_t u = ch.unicode();
        // Refuses the ASCII control characters, tab, LF and CR among them, and the two Unicode
        // separators U+2028 and U+2029.
        return u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029;
    });
}

bool isResourceIdValue(const QJsonValue &v)
{
    return v.isString() && velm::doc::isResourceId(v.toString());
}

bool isString(const QJsonValue &v)
{
    return v.isString();
}

bool isStrokeWidth(const QJsonValue &v)
{
    return isFiniteIn(v, 0.1, 200);
}

bool isOpacity(const QJsonValue &v)
{
    const auto d = velm::json::toFiniteDouble(v);
    return d && *d > 0 && *d <= 1;
}

bool isBox(const QJsonValue &v)
{
    if (!v.isArray())
        return false;
    const QJsonArray box = v.toArray();
    // Width and height may reach 200000 because the coordinates span -100000 to 100000. Zero is
    // accepted for both, as a stroke of a single point has no extent.
    return box.size() == 4 && isCoordinate(box.at(0)) && isCoordinate(box.at(1)) &&
           isFiniteIn(box.at(2), 0, 200000) && isFiniteIn(box.at(3), 0, 200000);
}

bool isPointCount(const QJsonValue &v)
{
    const auto n = velm::json::toInt64(v);
    return n && *n >= 1 && *n <= kMaxStrokePoints;
}

bool isInkReference(const QJsonValue &v)
{
    if (!v.isArray())
        return false;
    const QJsonArray ink = v.toArray();
    if (ink.size() != 2 || !isResourceIdValue(ink.at(0)))
        return false;
    const auto entry = velm::json::toInt64(ink.at(1));
    // The entry counts from zero, so the limit itself is already out of range. This tests the form
    // of the reference and doesn't look the resource up.
    return entry && *entry >= 0 && *entry < velm::ink::kMaxChunkEntries;
}

bool isFragmentSource(const QJsonValue &v)
{
    if (!v.isArray())
        return false;
    const QJsonArray src = v.toArray();
    if (src.size() != 3 || !isLowercaseUuid(src.at(0)))
        return false;
    const auto from = velm::json::toFiniteDouble(src.at(1));
    const auto to = velm::json::toFiniteDouble(src.at(2));
    // Positions run from 0 to the index of the last point of the longest allowed stroke. They may
    // be fractional, so a fragment can begin between two points: 2.5 to 7 passes, while 7 to 7 is
    // empty and refused.
    const double last = double(kMaxStrokePoints - 1);
    return from && to && *from >= 0 && *from <= last && *to >= 0 && *to <= last && *from < *to;
}

bool isHeads(const QJsonValue &v)
{
    return v == QJsonValue(QStringLiteral("start")) || v == QJsonValue(QStringLiteral("end")) ||
           v == QJsonValue(QStringLiteral("both"));
}

// The least and greatest number of points a shape of that name has.
std::pair<qint32, qint32> shapePointRange(const QString &shape)
{
    if (shape == u"line" || shape == u"arrow")
        return {2, 2};
    if (shape == u"rect" || shape == u"ellipse" || shape == u"diamond")
        return {4, 4};
    if (shape == u"triangle")
        return {3, 3};
    if (shape == u"polygon")
        return {3, 12};
    // A shape name not listed above is no error: it gets this wide range, as checkShape asks only
    // that the shape be a name.
    return {2, 64};
}

bool isShapePoints(const QJsonValue &v, const QString &shape)
{
    if (!v.isArray())
        return false;
    const QJsonArray points = v.toArray();
    // The count depends on the shape's name: four points pass for "rect" and "polygon" but fail
    // for "triangle", which takes exactly three.
    const auto [least, greatest] = shapePointRange(shape);
    if (points.size() < least || points.size() > greatest)
        return false;
    return std::all_of(points.begin(), points.end(), [](const QJsonValue &point) {
        if (!point.isArray())
            return false;
        const QJsonArray xy = point.toArray();
        return xy.size() == 2 && isCoordinate(xy.at(0)) && isCoordinate(xy.at(1));
    });
}

// ---- Rule mechanics ----------------------------------------------------------------------

bool present(const QJsonValue &v)
{
    // QJsonObject gives undefined for an absent key, so this treats an absent attribute and a null
    // one alike.
    return !v.isUndefined() && !v.isNull();
}

// Shared by the rule steps of one node: once a step fails, every later one does nothing, so
// the error text keeps the first failure's message.
// With changed set, the attributes are attrs (which keep every rule) with those values set over
// them, and only the rules that read a changed attribute are tried.
// With values set, every attribute was read out of attrs once, the value of (*names)[i] at i and
// undefined where attrs has none, and a rule's attribute is found among the names by its length
// and first letter instead of being looked up in the object.
struct Checker {
    // Borrowed, as are the pointers below, so the object has to outlive the Checker. canonical
    // normalises the very object referred to here, so a read after a change sees the changed
    // value.
    const QJsonObject &attrs;
    QString &error;
    bool ok = true;
    const QJsonObject *changed = nullptr;
    // Has to be set together with changed: valueOf follows it without a test once it finds a
    // changed value that isn't null.
    const QJsonObject *defaults = nullptr;
    // changed's keys, read out once: every rule asks whether its key is among them, and asking
    // the object itself cost more than most rules.
    QVarLengthArray<QString, 4> changedKeys = {};
    // Set together with names. When set, valueOf answers from here alone and doesn't look at attrs
    // or changed.
    const std::optional<QJsonValue> *values = nullptr;
    const QStringList *names = nullptr;

    // Key is QLatin1String or QString.
    template <typename Key>
    QJsonValue valueOf(const Key &name) const
    {
        if (values) {
            for (qsizetype i = 0; i < names->size(); ++i) {
                const QString &known = names->at(i);
                // The lengths are compared first for a reason: the table's names aren't empty, so
                // at equal length the asked name isn't either and front() is valid on both.
                if (known.size() == name.size() && known.front() == name.front() && known == name)
                    return values[i] ? *values[i] : QJsonValue(QJsonValue::Undefined);
            }
            // A name the type doesn't have reads as absent. normalize depends on it, asking for
            // "fill" or "sourceInk" whatever the type is.
            return QJsonValue(QJsonValue::Undefined);
        }
        // changed is tested first because touchedName answers true for every name when there is
        // none.
        if (changed && touchedName(name)) {
            // As merging leaves them: a null removed, a value at its default left out.
            const auto found = changed->constFind(name);
            if (found != changed->constEnd()) {
                const QJsonValue v = found.value();
                if (v.isNull())
                    return QJsonValue(QJsonValue::Undefined);
                const auto byDefault = defaults->constFind(name);
                // On a stroke, a change of "ch" to its default "t" reads as absent, the same as
                // normalize would leave it.
                if (byDefault != defaults->constEnd() && velm::json::equal(v, *byDefault))
                    return QJsonValue(QJsonValue::Undefined);
                return v;
            }
        }
        return attrs.value(name);
    }
    QJsonValue value(const char *key) const { return valueOf(QLatin1String(key)); }

    template <typename Key>
    bool touchedName(const Key &name) const
    {
        // Without changed every name counts as touched, so the same check functions serve a full
        // check and a partial one.
        return !changed ||
               std::any_of(changedKeys.cbegin(), changedKeys.cend(), [&](const QString &k) { return k == name; });
    }
    bool touched(const char *key) const { return touchedName(QLatin1String(key)); }
    template <typename... Keys>
    bool touchedAny(Keys... keys) const
    {
        return (touched(keys) || ...);
    }

    void fail(const char *message)
    {
        if (!ok)
            return;
        // Written on a failure alone, so attributes that pass leave the caller's text as it was.
        error = QString::fromUtf8(message);
        ok = false;
    }

    template <typename Rule>
    void require(const char *key, Rule rule, const char *message)
    {
        // Absence needs no test of its own: the value is then undefined, which the predicates
        // passed here refuse. For a change, a null set on a required attribute fails the same way.
        // ok is asked first, so nothing is read after a failure.
        if (ok && touched(key) && !rule(value(key)))
            fail(message);
    }

    // A null or absent optional attribute passes; normalisation drops a null.
    template <typename Rule>
    void optional(const char *key, Rule rule, const char *message)
    {
        if (!ok || !touched(key))
            return;
        const QJsonValue v = value(key);
        if (present(v) && !rule(v))
            fail(message);
    }

    // The same two with the value already read as value(key) gives it, for attributes that
    // more than one rule reads: each lookup in the object costs more than the rule.
    template <typename Rule>
    void require(const char *key, const QJsonValue &v, Rule rule, const char *message)
    {
        if (ok && touched(key) && !rule(v))
            fail(message);
    }
    template <typename Rule>
    void optional(const char *key, const QJsonValue &v, Rule rule, const char *message)
    {
        if (ok && touched(key) && present(v) && !rule(v))
            fail(message);
    }
};

// The order of the calls picks the message: with both a bad id and a bad size, the id is reported.
// The other check functions work the same way.
void checkPaper(Checker &c)
{
    c.require("id", isLowercaseUuid, "paper id must be a lowercase UUID");
    c.optional("size", isNameValue, "paper size must be a name");
    c.optional("template", isNameValue, "paper template must be a name");
    c.optional("spacing", isSpacing, "paper spacing must be 4–100 points");
    c.optional("tint", isTint, "paper tint must be a name or a #RRGGBB color");
}

void checkPage(Checker &c)
{
    c.require("id", isLowercaseUuid, "paperPage id must be a lowercase UUID");
    c.require("w", isPageLength, "paperPage w must be 36–14400 points");
    c.require("h", isPageLength, "paperPage h must be 36–14400 points");
    c.optional("template", isNameValue, "paperPage template must be a name");
    c.optional("spacing", isSpacing, "paperPage spacing must be 4–100 points");
    c.optional("tint", isTint, "paperPage tint must be a name or a #RRGGBB color");
    c.optional("margin", isBoolean, "paperPage margin must be a boolean");
    c.optional("bookmark", isBoolean, "paperPage bookmark must be a boolean");
    c.optional("label", isOneLine, "paperPage label must be one line of 1–80 characters");
}

void checkTextBox(Checker &c)
{
    c.require("id", isLowercaseUuid, "paperText id must be a lowercase UUID");
    c.require("x", isCoordinate, "paperText x must be a coordinate");
    c.require("y", isCoordinate, "paperText y must be a coordinate");
    c.require("w", isPositiveLength, "paperText w must be a positive length");
    // A text box may leave its height out, while an image has to give both lengths.
    c.optional("h", isPositiveLength, "paperText h must be a positive length");
    c.optional("m", isTransform, "paperText m must be an invertible transform");
    c.optional("sticky", isNameValue, "paperText sticky must be a colour name");
    c.optional("group", isLowercaseUuid, "group must be a lowercase UUID");
}

void checkImage(Checker &c)
{
    c.require("id", isLowercaseUuid, "paperImage id must be a lowercase UUID");
    c.require("resourceId", isResourceIdValue, "paperImage resourceId must be a resource id");
    c.require("x", isCoordinate, "paperImage x must be a coordinate");
    c.require("y", isCoordinate, "paperImage y must be a coordinate");
    c.require("w", isPositiveLength, "paperImage w must be a positive length");
    c.require("h", isPositiveLength, "paperImage h must be a positive length");
    c.optional("m", isTransform, "paperImage m must be an invertible transform");
    c.optional("alt", isString, "paperImage alt must be a string");
    c.optional("group", isLowercaseUuid, "group must be a lowercase UUID");
}

// Inline points are decoded in full here, once, as the document is read.
bool inlinePointsValid(const std::optional<QString> &layout, const QJsonValue &n, const QJsonValue &pts)
{
    const auto count = velm::json::toInt64(n);
    // The order guards the dereferences: layout and count are known to hold a value before they
    // are used, and the decoding, the costly step, comes last.
    return layout && count && pts.isString() &&
           velm::ink::base64PointsValid(pts.toString(), *count, *layout, kMaxStrokeCoordinate);
}

void checkInk(Checker &c, bool idRequired)
{
    // False for the stroke inside a shape's sourceInk, which is no node of its own and loses any
    // id when normalised.
    if (idRequired)
        c.require("id", isLowercaseUuid, "inkStroke id must be a lowercase UUID");
    c.require("brush", isNameValue, "inkStroke brush must be a name");
    c.require("color", isHexColor, "inkStroke color must be a #RRGGBB color");
    c.require("width", isStrokeWidth, "inkStroke width must be 0.1–200 points");
    c.optional("opacity", isOpacity, "inkStroke opacity must be more than 0 and at most 1");
    c.require("box", isBox, "inkStroke box must be [x, y, w, h] within the page limits");
    // The steps below read values before handing them to the Checker, so without this return a
    // stroke already refused would still have its point text read.
    if (!c.ok)
        return;
    // The point rules read only these four: a change of none of them (a moved stroke's "m")
    // leaves them as they passed, and reading the points alone would copy their text.
    if (c.touchedAny("n", "ch", "pts", "ink")) {
        // Read once: the point rules below read these again.
        const QJsonValue n = c.value("n");
        const QJsonValue ch = c.value("ch");
        // The layout the points are read with, read once for both rules: "t" where "ch" is absent
        // or null, and where it is not a string, which its own rule refuses.
        const auto layout = velm::ink::channelLayout(ch.isString() ? ch.toString() : QStringLiteral("t"));
        c.require("n", n, isPointCount, "inkStroke n must be 1–50000");
        c.optional("ch", ch, [&layout](const QJsonValue &v) { return v.isString() && layout.has_value(); },
                   "inkStroke ch must be the channels t, p, a in order");
        // Decoding needs a count and a channel layout that passed their rules, so it isn't tried
        // with a bad one.
        if (!c.ok)
            return;
        const QJsonValue pts = c.value("pts");
        const QJsonValue ink = c.value("ink");
        const bool inlinePoints = present(pts);
        // Equal means both or neither. A change that moves a stroke from inline points to a
        // reference must therefore set "ink" and null "pts" in one step: setting "ink" alone
        // leaves both present and fails.
        if (c.touchedAny("pts", "ink") && inlinePoints == present(ink)) {
            c.fail("inkStroke has exactly one of pts and ink");
            return;
        }
        // n and ch say how the points are decoded, so changing either one tries the points again
        // even though their text is the same.
        if (inlinePoints && c.touchedAny("pts", "ink", "n", "ch") && !inlinePointsValid(layout, n, pts)) {
            c.fail("inkStroke pts must be n points of its channels (VLP1, base64)");
            return;
        }
        c.optional("ink", ink, isInkReference, "inkStroke ink must be [resourceId, entry]");
    }
    c.optional("m", isTransform, "inkStroke m must be an invertible transform");
    c.optional("src", isFragmentSource, "inkStroke src must be [strokeId, from, to] with from < to");
    c.optional("group", isLowercaseUuid, "group must be a lowercase UUID");
}

void checkShape(Checker &c)
{
    c.require("id", isLowercaseUuid, "paperShape id must be a lowercase UUID");
    c.require("shape", isNameValue, "paperShape shape must be a name");
    // Read outside the Checker's rules because the rule for pts needs it. toString gives an empty
    // text for a value that is no string, and pts isn't tested at all once the rule above has
    // failed.
    const QString shape = c.value("shape").toString();
    // Changing the name alone tests the old points again: a "rect" of four points renamed
    // "triangle" fails. An absent pts is no array and fails too, so pts is required.
    if (c.ok && c.touchedAny("pts", "shape") && !isShapePoints(c.value("pts"), shape))
        c.fail("paperShape pts must be the shape's number of points [x, y]");
    c.require("color", isHexColor, "paperShape color must be a #RRGGBB color");
    c.require("width", isStrokeWidth, "paperShape width must be 0.1–200 points");
    c.optional("opacity", isOpacity, "paperShape opacity must be more than 0 and at most 1");
    c.optional("fill", isHexColor, "paperShape fill must be a #RRGGBB color");
    c.optional("heads", isHeads, "paperShape heads must be \"start\", \"end\" or \"both\"");
    // Keeps sourceInk, which may hold a long point text, from being read for a shape already
    // refused.
    if (!c.ok)
        return;
    const QJsonValue source = c.value("sourceInk");
    if (present(source) && c.touched("sourceInk")) {
        if (!source.isObject()) {
            c.fail("paperShape sourceInk must be an ink stroke");
            return;
        }
        const QJsonObject stroke = source.toObject();
        // The stroke is tested in full, even during a change, since sourceInk is replaced as a
        // whole. Sharing error lets the stroke rule's own message reach the caller.
        Checker inner{stroke, c.error};
        checkInk(inner, false);
        // The inner Checker has its own flag; without this line a bad stroke would write its
        // message and the shape would still pass.
        c.ok = inner.ok;
    }
    c.optional("group", isLowercaseUuid, "group must be a lowercase UUID");
}

// ---- Normalisation -----------------------------------------------------------------------

// Nothing when the value is not a #RRGGBB text in lower case somewhere; a stored paper's
// colours are upper case already, and this is asked of every stroke.
std::optional<QJsonValue> upperHex(const QJsonValue &v)
{
    if (!v.isString())
        return std::nullopt;
    const QString text = v.toString();
    // A quick filter and no proof of a colour: a tint name such as "cream" gets through and is
    // left to parseHexColor. "#12AB34" stops here, and "#12ab34" goes on to be rewritten.
    const bool lower = std::any_of(text.cbegin(), text.cend(), [](QChar ch) { return ch >= u'a' && ch <= u'f'; });
    if (!lower)
        return std::nullopt;
    const auto upper = velm::editor::parseHexColor(text);
    if (!upper)
        return std::nullopt;
    return QJsonValue(*upper);
}

// The defaults of a type as key and value, read once: a key read out of a JSON object is a new
// string each time, and every stroke asks.
const std::vector<std::pair<QString, QJsonValue>> &defaultPairs(const QString &type)
{
    static const QHash<QString, std::vector<std::pair<QString, QJsonValue>>> pairs = [] {
        QHash<QString, std::vector<std::pair<QString, QJsonValue>>> out;
        // A type has to be named here for its defaults to be dropped by normalize. One without
        // defaults gets an empty list.
        for (const char *name : {"paper", "paperPage", "inkStroke", "paperShape", "paperText", "paperImage"}) {
            const QString type = QString::fromLatin1(name);
            const QJsonObject &defaults = defaultAttributes(type);
            auto &list = out[type];
            for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it)
                list.emplace_back(it.key(), it.value());
        }
        return out;
    }();
    // Static, so the reference returned for an unknown type stays valid after the call.
    static const std::vector<std::pair<QString, QJsonValue>> none;
    const auto it = pairs.constFind(type);
    return it == pairs.constEnd() ? none : *it;
}

// In place, so a node whose attributes are already canonical (nearly every stored one) keeps
// its object untouched instead of having every value, the long point texts too, copied anew.
// Only the few keys that can change are read, through the checker that has read them for the
// rules, and a key's text is made only for a null, since reading every key out of the object
// costs a new string each.
void normalize(const QString &type, const Checker &c, QJsonObject &attrs)
{
    const QJsonObject &defaults = defaultAttributes(type);
    // Changes are collected first and applied at the end. attrs is normally the object c reads
    // from, so an early change would alter later reads and break the iteration over it below.
    QStringList dropped;
    std::vector<std::pair<QString, QJsonValue>> replaced;
    if (c.values) {
        for (qsizetype i = 0; i < c.names->size(); ++i) {
            if (c.values[i] && c.values[i]->isNull())
                dropped.append(c.names->at(i));
        }
    } else {
        // Without the values read beforehand, the whole object is walked, so a null under a key
        // outside the type's list is dropped as well.
        for (auto it = attrs.constBegin(); it != attrs.constEnd(); ++it) {
            if (it.value().isNull())
                dropped.append(it.key());
        }
    }
    // Nulls are already in dropped, so they are passed over here and not listed twice or compared
    // with a default.
    const auto kept = [&c](const QString &key) -> std::optional<QJsonValue> {
        QJsonValue v = c.valueOf(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        return v;
    };
    for (const auto &[key, fallback] : defaultPairs(type)) {
        const auto v = kept(key);
        // A paperPage with margin false and tint "white" loses both, as each equals its default;
        // margin true stays.
        if (v && velm::json::equal(*v, fallback))
            dropped.append(key);
    }
    // Asked before anything goes into replaced. Insertions follow removals at the end, so a key in
    // both lists would come back after being dropped.
    const auto byDefault = [&defaults](const QString &key, const QJsonValue &v) {
        const auto found = defaults.constFind(key);
        return found != defaults.constEnd() && velm::json::equal(v, *found);
    };
    static const QString colourKeys[] = {QStringLiteral("color"), QStringLiteral("fill"), QStringLiteral("tint")};
    for (const QString &key : colourKeys) {
        const auto v = kept(key);
        if (!v || byDefault(key, *v))
            continue;
        if (auto upper = upperHex(*v))
            replaced.emplace_back(key, std::move(*upper));
    }
    const QString sourceKey = QStringLiteral("sourceInk");
    if (const auto v = kept(sourceKey); v && v->isObject() && !byDefault(sourceKey, *v)) {
        const QJsonObject stroke = v->toObject();
        QJsonObject strokeKept;
        // Copies the known stroke keys alone, which leaves an id or any unknown key in sourceInk
        // behind.
        for (const QString &strokeKey : inkStrokeKeys) {
            const auto found = stroke.constFind(strokeKey);
            if (found != stroke.constEnd())
                strokeKept.insert(strokeKey, *found);
        }
        // The Checker must refer to some text, but normalising reports no errors, so nothing is
        // written to it.
        QString unused;
        const Checker inner{strokeKept, unused};
        // The recursion ends after one level, since the stroke keys don't include sourceInk. It
        // applies the stroke's own defaults: a "ch" of "t" goes, and a lower-case colour is
        // raised.
        normalize(QStringLiteral("inkStroke"), inner, strokeKept);
        // Put back without comparing it to the old value, so a shape holding a stroke has its
        // object written to even if the stroke was canonical.
        replaced.emplace_back(sourceKey, strokeKept);
    }
    // Nothing to drop or replace means no write at all, so the object keeps sharing its data with
    // the caller's copy.
    for (const QString &key : dropped)
        attrs.remove(key);
    for (auto &[key, value] : replaced)
        attrs.insert(key, value);
}

QString stringAttr(const velm::doc::Node &node, const QString &key)
{
    if (!node.attrs)
        return {};
    const QJsonValue v = node.attrs->value(key);
    return v.isString() ? v.toString() : QString();
}

double numberAttr(const velm::doc::Node &node, const QString &key)
{
    if (!node.attrs)
        return 0;
    // A missing or unreadable number counts as 0, so a text box without a position sorts as if it
    // stood at the page's origin.
    return velm::json::toFiniteDouble(node.attrs->value(key)).value_or(0);
}

} // namespace

bool isPaperNodeType(const QString &type)
{
    return attributeTable().contains(type);
}

const QStringList &attributeNames(const QString &type)
{
    static const QStringList empty;
    const Table &t = attributeTable();
    // Returned by reference into the static table, which doesn't change after it is built, so
    // callers may keep the reference.
    const auto it = t.constFind(type);
    return it == t.constEnd() ? empty : *it;
}

bool isName(const QString &text)
{
    // Counts UTF-16 units, which here equals characters, because the loop below lets ASCII alone
    // through.
    if (text.isEmpty() || text.size() > 32)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        const bool lower = u >= 'a' && u <= 'z';
        // The first character must be a lower-case letter; later ones may also be capitals or
        // digits. "dotGrid2" passes, "2dots" and "dot-grid" don't.
        const bool ok = i == 0 ? lower : (lower || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'));
        if (!ok)
            return false;
    }
    return true;
}

bool isName(const QJsonValue &value)
{
    return value.isString() && isName(value.toString());
}

const QJsonObject &defaultAttributes(const QString &type)
{
    static const QHash<QString, QJsonObject> defaults = [] {
        const QJsonObject paper{{QStringLiteral("template"), QStringLiteral("blank")},
                                {QStringLiteral("tint"), QStringLiteral("white")}};
        // A copy of the paper's defaults, so a page shares template and tint with it; the two
        // insertions below don't reach the paper's own object.
        QJsonObject page = paper;
        page.insert(QStringLiteral("margin"), false);
        page.insert(QStringLiteral("bookmark"), false);
        QHash<QString, QJsonObject> d;
        d.insert(QStringLiteral("paper"), paper);
        d.insert(QStringLiteral("paperPage"), page);
        d.insert(QStringLiteral("inkStroke"), QJsonObject{{QStringLiteral("ch"), QStringLiteral("t")}});
        return d;
    }();
    // Shared by the types that have no defaults, such as paperText, so callers needn't test for a
    // missing entry.
    static const QJsonObject none;
    const auto it = defaults.constFind(type);
    return it == defaults.constEnd() ? none : *it;
}

// The rules of one paper node type; types without rules pass.
static void checkType(Checker &c, const QString &type)
{
    if (type == u"paper")
        checkPaper(c);
    else if (type == u"paperPage")
        checkPage(c);
    else if (type == u"paperText")
        checkTextBox(c);
    else if (type == u"paperImage")
        checkImage(c);
    else if (type == u"inkStroke")
        checkInk(c, true);
    else if (type == u"paperShape")
        checkShape(c);
}

std::optional<QJsonObject> canonical(const QString &type, const QJsonObject &given, QString &error)
{
    // Shares the caller's data until normalising changes something, which for a stored paper
    // is seldom.
    QJsonObject attrs = given;
    // Refers to the local copy, not to given, so rules and normalising see one object and the
    // caller's stays as it was.
    Checker c{attrs, error};
    checkType(c, type);
    if (!c.ok)
        return std::nullopt;
    normalize(type, c, attrs);
    return attrs;
}

std::optional<QJsonObject> canonical(const QString &type, QJsonObject &&attrs, const AttributeValues &values,
                                     QString &error)
{
    Checker c{attrs, error};
    // The values have to come from this same attrs, in the order of attributeNames(type). A value
    // at the wrong index would be tested under another attribute's name.
    c.values = values.data();
    c.names = &attributeNames(type);
    Q_ASSERT(c.names->size() <= kMostAttributes);
    checkType(c, type);
    // Nothing has been moved or changed up to here, so on failure the caller's object is still
    // whole.
    if (!c.ok)
        return std::nullopt;
    normalize(type, c, attrs);
    return std::move(attrs);
}

bool changeKeepsRules(const QString &type, const QJsonObject &attrs, const QJsonObject &changed, QString &error)
{
    Checker c{attrs, error};
    // attrs must already have passed canonical, since rules of untouched attributes are skipped.
    // For a stroke, {"m": null} tries the transform rule alone and passes as absent, while
    // {"color": null} fails because a stroke needs a colour.
    c.changed = &changed;
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
        c.changedKeys.append(it.key());
    // Needed beside changed, so that a value set to its default reads as absent.
    c.defaults = &defaultAttributes(type);
    checkType(c, type);
    return c.ok;
}

bool checkLimits(const velm::doc::Node &paper, QString &error)
{
    // Comes before the loops over pages, so a paper with too many is refused without reading an
    // id.
    if (qsizetype(paper.content.size()) > kMaxPages) {
        error = QStringLiteral("A paper has at most 1000 pages");
        return false;
    }
    const QString idKey = QStringLiteral("id");
    QSet<QString> ids;
    // Counts the paper, its pages and their objects: two pages with 3 and 4 objects give 1 + (1 +
    // 3) + (1 + 4) = 10.
    qsizetype nodes = 1;
    for (const velm::doc::Node &page : paper.content)
        nodes += 1 + qsizetype(page.content.size());
    // Capped: the limits below refuse a larger paper before all of its ids are read.
    ids.reserve(std::min(nodes, kMaxPages + kMaxObjects + 1));
    QStringList sources;
    // One hash of each id: an insert that leaves the set as large as before met the id already.
    auto addId = [&](const velm::doc::Node &node) {
        // A node without a text id counts under the empty text, so two such nodes clash as
        // duplicates.
        const QString id = stringAttr(node, idKey);
        const qsizetype before = ids.size();
        ids.insert(id);
        if (ids.size() == before) {
            error = QStringLiteral("Paper id %1 is not unique in its note").arg(id);
            return false;
        }
        return true;
    };
    // The set is still empty, so this can't fail and its result isn't needed.
    addId(paper);
    qsizetype total = 0;
    for (const velm::doc::Node &page : paper.content) {
        if (!addId(page))
            return false;
        // Tested before the page's objects are visited, so an overfull page is refused without
        // reading their ids.
        if (qsizetype(page.content.size()) > kMaxObjectsOnPage) {
            error = QStringLiteral("A page has at most 5000 objects");
            return false;
        }
        total += qsizetype(page.content.size());
        for (const velm::doc::Node &object : page.content) {
            if (!addId(object))
                return false;
            const QJsonValue src = object.attrs ? object.attrs->value(QLatin1String("src")) : QJsonValue();
            // at(0) of an empty array gives undefined, which is no string, so an empty src is
            // passed over without a separate size test.
            if (src.isArray() && src.toArray().at(0).isString())
                sources.append(src.toArray().at(0).toString());
        }
    }
    if (total > kMaxObjects) {
        error = QStringLiteral("A paper has at most 100000 objects");
        return false;
    }
    // Waits until every id has been gathered, because a fragment may stand before the stroke it
    // names, on the same page or an earlier one.
    for (const QString &source : sources) {
        if (ids.contains(source)) {
            error = QStringLiteral("An erased stroke's fragment can't name a stroke in its note");
            return false;
        }
    }
    return true;
}

QString plainText(const velm::doc::Node &paper)
{
    QStringList lines;
    for (const velm::doc::Node &page : paper.content) {
        const QString label = stringAttr(page, QStringLiteral("label"));
        if (!label.isEmpty())
            lines.append(label);
        // position keeps the box's place among the page's objects for the sort below. node points
        // into the paper, which must stay unchanged while the boxes are in use.
        struct Box {
            double y;
            double x;
            qsizetype position;
            const velm::doc::Node *node;
        };
        std::vector<Box> boxes;
        for (qsizetype i = 0; i < qsizetype(page.content.size()); ++i) {
            const velm::doc::Node &object = page.content[size_t(i)];
            if (object.type == QLatin1String("paperText"))
                boxes.push_back({numberAttr(object, QStringLiteral("y")),
                                 numberAttr(object, QStringLiteral("x")), i, &object});
        }
        // Reading order is by y, then x, whatever the order in the page. The last comparison makes
        // the result the same on each run, as std::sort may swap boxes that compare equal.
        std::sort(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) {
            if (a.y != b.y)
                return a.y < b.y;
            if (a.x != b.x)
                return a.x < b.x;
            return a.position < b.position;
        });
        for (const Box &box : boxes) {
            for (const velm::doc::Node &block : box.node->content) {
                // Text runs of one block join without a separator, so a word split by formatting
                // stays whole; a hardBreak puts a line break inside the entry.
                QString line;
                for (const velm::doc::Node &child : block.content) {
                    if (child.type == QLatin1String("text"))
                        line += child.text.value_or(QString());
                    else if (child.type == QLatin1String("hardBreak"))
                        line += QLatin1Char('\n');
                }
                lines.append(line);
            }
        }
    }
    // Trims the two ends of the whole text alone: empty blocks between others remain as blank
    // lines, and a paper with neither labels nor text gives an empty text.
    return lines.join(QLatin1Char('\n')).trimmed();
}

} // namespace velm::paper
