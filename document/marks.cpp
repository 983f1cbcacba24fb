#include "document/marks.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/schema.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace velm::doc {

namespace {

struct Refused {
    QString message;
};

bool isHexColor(const QString &text)
{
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

QList<Mark> parseMarks(const QJsonValue &value)
{
    if (value.isUndefined() || velm::json::isEmptyValue(value))
        return {};
    if (!value.isArray())
        throw Refused{QStringLiteral("Invalid marks")};

    QStringList names;
    bool linkSeen = false;
    QString href;
    QHash<QString, QJsonValue> values;

    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        const QJsonValue typeValue =
            element.isObject() ? element.toObject().value(QLatin1String("type")) : QJsonValue();
        const QString name = typeValue.isString() ? typeValue.toString() : QString();
        if (!element.isObject() || !typeValue.isString() || !markNames().contains(name))
            throw Refused{QStringLiteral("Unknown mark")};
        const QJsonValue attrsValue = element.toObject().value(QLatin1String("attrs"));
        const QJsonObject attrs = attrsValue.isObject() ? attrsValue.toObject() : QJsonObject();

        if (name == QLatin1String("link")) {
            if (linkSeen)
                throw Refused{QStringLiteral("Invalid collection of marks: duplicate link")};
            const QJsonValue h = attrs.value(QLatin1String("href"));
            if (!h.isString() || !velm::ids::isAllowedHref(h.toString()))
                throw Refused{QStringLiteral(
                    "link href must be an http(s), mailto or tel URL of at most 2048 characters")};
            linkSeen = true;
            href = h.toString();
        } else if (valueMarks().contains(name)) {
            if (values.contains(name))
                throw Refused{duplicate(name)};
            if (name == QLatin1String("fontFamily")) {
                const QJsonValue f = attrs.value(QLatin1String("family"));
                if (!f.isString() || !fontFamilies().contains(f.toString()))
                    throw Refused{QStringLiteral(
                        "fontFamily family must be one of serif, slabSerif, monospace, script, handwritten")};
                values.insert(name, f.toString());
            } else if (name == QLatin1String("fontSize")) {
                const auto size = velm::json::toInt64(attrs.value(QLatin1String("size")));
                if (!size || *size < kMinFontSize || *size > kMaxFontSize)
                    throw Refused{
                        QStringLiteral("fontSize size must be a whole number of points from 8 to 72")};
                values.insert(name, double(*size));
            } else {
                const QJsonValue c = attrs.value(QLatin1String("color"));
                if (!c.isString() || !isHexColor(c.toString()))
                    throw Refused{QStringLiteral("%1 color must be a #RRGGBB hex color").arg(name)};
                values.insert(name, c.toString().toUpper());
            }
        }
        names.append(name);
    }

    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return markRank(a) < markRank(b); });

    QStringList met;
    for (const QString &name : std::as_const(names)) {
        if ((plainMarks().contains(name) || scriptMarks().contains(name)) && met.contains(name))
            throw Refused{duplicate(name)};
        met.append(name);
    }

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
    if (code && !values.isEmpty())
        throw Refused{QStringLiteral("Invalid collection of marks: code excludes colors")};

    QList<Mark> result;
    result.reserve(names.size());
    for (const QString &name : std::as_const(names)) {
        Mark mark{name, {}};
        if (name == QLatin1String("link"))
            mark.attrs.insert(QStringLiteral("href"), href);
        else if (name == QLatin1String("textColor") || name == QLatin1String("highlight"))
            mark.attrs.insert(QStringLiteral("color"), values.value(name));
        else if (name == QLatin1String("fontFamily"))
            mark.attrs.insert(QStringLiteral("family"), values.value(name));
        else if (name == QLatin1String("fontSize"))
            mark.attrs.insert(QStringLiteral("size"), values.value(name));
        result.append(mark);
    }
    return result;
}

} // namespace

std::optional<QList<Mark>> readMarks(const QJsonValue &value, QString &error)
{
    try {
        return parseMarks(value);
    } catch (const Refused &refused) {
        error = refused.message;
        return std::nullopt;
    }
}

} // namespace velm::doc
