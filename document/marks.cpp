/*
 * Turns a list of marks, given as JSON or as values in memory, into a checked and sorted list with
 * normalised attributes. Both readMarks overloads run the same template, checkedMarks, and differ
 * only in how an element is read into a MarkElement. A broken rule is thrown as Refused from any
 * depth, and the public functions catch it and hand its message to the caller. The first broken
 * rule ends the work, so the order of the checks decides which message is reported.
 */
#include "document/marks.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/schema.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace velm::doc {

namespace {

// Thrown inside this namespace only; each public function that can set it off catches it, so a new
// entry point needs the same try block.
struct Refused {
    QString message;
};

bool isHexColor(const QString &text)
{
    // The length test comes first because the loop below reads indices 1 to 6 unconditionally.
    if (text.size() != 7 || text.at(0) != QLatin1Char('#'))
        return false;
    for (qsizetype i = 1; i < 7; ++i) {
        const char16_t u = text.at(i).unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

QString duplicate(const QString &name)
{
    return QStringLiteral("Invalid collection of marks: duplicate %1").arg(name);
}

// One mark's name and attributes checked on their own, its value normalised.
Mark checkedMark(const QString &name, const QJsonObject &attrs)
{
    // checkedMarks has already tested the name, but readMark comes here directly and relies on
    // this test.
    if (!markNames().contains(name))
        throw Refused{QStringLiteral("Unknown mark")};
    Mark mark{name, {}};
    if (name == QLatin1String("link")) {
        const QJsonValue h = attrs.value(QLatin1String("href"));
        if (!h.isString() || !velm::ids::isAllowedHref(h.toString()))
            throw Refused{
                QStringLiteral("link href must be an http(s), mailto or tel URL of at most 2048 characters")};
        // Attributes that hold nothing else are kept as they are: a note has a link on every
        // other run, and a new object for each costs more than checking it.
        if (attrs.size() == 1)
            mark.attrs = attrs;
        else
            mark.attrs.insert(QStringLiteral("href"), h);
    } else if (name == QLatin1String("fontFamily")) {
        const QJsonValue f = attrs.value(QLatin1String("family"));
        if (!f.isString() || !fontFamilies().contains(f.toString()))
            throw Refused{QStringLiteral(
                "fontFamily family must be one of serif, slabSerif, monospace, script, handwritten")};
        if (attrs.size() == 1)
            mark.attrs = attrs;
        else
            mark.attrs.insert(QStringLiteral("family"), f);
    } else if (name == QLatin1String("fontSize")) {
        const auto size = velm::json::toInt64(attrs.value(QLatin1String("size")));
        if (!size || *size < kMinFontSize || *size > kMaxFontSize)
            throw Refused{QStringLiteral("fontSize size must be a whole number of points from 8 to 72")};
        // Rebuilt from the parsed number, so the stored attributes hold size alone, whatever else
        // was given.
        mark.attrs.insert(QStringLiteral("size"), double(*size));
    } else if (valueMarks().contains(name)) {
        const QJsonValue c = attrs.value(QLatin1String("color"));
        if (!c.isString() || !isHexColor(c.toString()))
            throw Refused{QStringLiteral("%1 color must be a #RRGGBB hex color").arg(name)};
        // Upper case gives one spelling per color: marks with #ff00aa and #FF00AA compare equal
        // once read.
        mark.attrs.insert(QStringLiteral("color"), c.toString().toUpper());
    }
    // A mark that matched no branch above leaves with empty attributes, whatever it was given.
    return mark;
}

// One element of a list of marks: its name, nothing when it is not an object with a string type,
// and its attributes.
struct MarkElement {
    std::optional<QString> name;
    // Stays empty when the attributes are missing or not an object; a link then fails on its href
    // instead of on the shape of its attributes.
    QJsonObject attrs;
};

// Works in three stages: each mark on its own in the given order, then the sort, then the rules on
// repeats and combinations. A bad attribute on a late mark is therefore reported before a
// forbidden combination of earlier ones.
template <typename Elements, typename Read>
QList<Mark> checkedMarks(const Elements &elements, const Read &read)
{
    QStringList names;
    QList<Mark> marks;
    bool linkSeen = false;
    bool valuesSeen = false;

    for (const auto &element : elements) {
        const MarkElement given = read(element);
        const QString name = given.name.value_or(QString());
        if (!given.name || !markNames().contains(name))
            throw Refused{QStringLiteral("Unknown mark")};
        // Comes before the attribute check, so a second link is reported as a duplicate even when
        // its href is bad too.
        if (name == QLatin1String("link") && linkSeen)
            throw Refused{QStringLiteral("Invalid collection of marks: duplicate link")};
        if (valueMarks().contains(name) && names.contains(name))
            throw Refused{duplicate(name)};
        marks.append(checkedMark(name, given.attrs));
        linkSeen = linkSeen || name == QLatin1String("link");
        valuesSeen = valuesSeen || valueMarks().contains(name);
        names.append(name);
    }

    // Stable, so marks of equal rank keep the order they were given in.
    std::stable_sort(marks.begin(), marks.end(),
                     [](const Mark &a, const Mark &b) { return markRank(a.type) < markRank(b.type); });
    names.clear();
    for (const Mark &mark : std::as_const(marks))
        names.append(mark.type);

    // Repeats of plain and script marks are looked for after the sort, so when several marks are
    // repeated the message names the one that comes first in rank order, not in the given order.
    QStringList met;
    for (const QString &name : std::as_const(names)) {
        if ((plainMarks().contains(name) || scriptMarks().contains(name)) && met.contains(name))
            throw Refused{duplicate(name)};
        met.append(name);
    }

    // These flags cover the whole list, so the position of code among the marks does not matter.
    // Code together with another plain mark and a link gets the first message below, because that
    // test runs first.
    const bool code = names.contains(QLatin1String("code"));
    const bool otherPlainOrScript = std::any_of(names.cbegin(), names.cend(), [](const QString &n) {
        return n != QLatin1String("code") && (plainMarks().contains(n) || scriptMarks().contains(n));
    });
    const bool bothScripts =
        names.contains(QLatin1String("superscript")) && names.contains(QLatin1String("subscript"));
    if ((code && otherPlainOrScript) || bothScripts)
        throw Refused{QStringLiteral(
            "Invalid collection of marks: code excludes other marks, superscript excludes subscript")};
    if (code && linkSeen)
        throw Refused{QStringLiteral("Invalid collection of marks: code excludes link")};
    if (code && valuesSeen)
        throw Refused{QStringLiteral("Invalid collection of marks: code excludes colors")};
    return marks;
}

QList<Mark> parseMarks(const QJsonValue &value)
{
    // Null, false, 0 and an empty string count as no marks, while an empty object goes on and is
    // refused as not being an array. An empty array passes through checkedMarks and gives an empty
    // list.
    if (value.isUndefined() || velm::json::isEmptyValue(value))
        return {};
    if (!value.isArray())
        throw Refused{QStringLiteral("Invalid marks")};
    return checkedMarks(value.toArray(), [](const QJsonValue &element) {
        MarkElement read;
        // toObject gives an empty object for any other kind of value, so the lookups below find
        // nothing, the name stays unset and the element is refused as an unknown mark.
        const QJsonObject object = element.toObject();
        const QJsonValue typeValue = element.isObject() ? object.value(QLatin1String("type")) : QJsonValue();
        if (element.isObject() && typeValue.isString())
            read.name = typeValue.toString();
        const QJsonValue attrsValue = object.value(QLatin1String("attrs"));
        if (attrsValue.isObject())
            read.attrs = attrsValue.toObject();
        return read;
    });
}

} // namespace

std::optional<Mark> readMark(const QString &type, const QJsonObject &attrs, QString &error)
{
    try {
        return checkedMark(type, attrs);
    } catch (const Refused &refused) {
        error = refused.message;
        return std::nullopt;
    }
}

std::optional<QList<Mark>> readMarks(const QJsonValue &value, QString &error)
{
    try {
        return parseMarks(value);
    } catch (const Refused &refused) {
        error = refused.message;
        return std::nullopt;
    }
}

std::optional<QList<Mark>> readMarks(const QList<Mark> &marks, QString &error)
{
    try {
        // Each mark is what its JSON form (Node::toJson) reads as: an object with its type, and
        // its attributes unless they are empty.
        return checkedMarks(marks, [](const Mark &mark) { return MarkElement{mark.type, mark.attrs}; });
    } catch (const Refused &refused) {
        error = refused.message;
        return std::nullopt;
    }
}

} // namespace velm::doc
