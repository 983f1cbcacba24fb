/*
 * Tests a JSON value's type before reading it and answers a mismatch with undefined, nothing or an
 * empty value. Lookups can therefore be chained: a missing member gives undefined, which the next
 * jsonMember turns into undefined again.
 */
#include "sync/transport/jsonreaders.h"

#include <QJsonObject>

namespace velm::storage {

QJsonValue jsonMember(const QJsonValue &value, const QString &name)
{
    if (!value.isObject())
        return QJsonValue(QJsonValue::Undefined);
    return value.toObject().value(name);
}

std::optional<QString> optionalStringFromJson(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

bool jsonPresent(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull();
}

} // namespace velm::storage

namespace velm::sync {

QJsonArray jsonArray(const QJsonValue &value)
{
    return value.isArray() ? value.toArray() : QJsonArray();
}

// An empty result may be a real "" or another type; optionalStringFromJson tells them apart.
QString jsonString(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

QJsonValue optionalMember(const std::optional<QJsonValue> &value, const QString &name)
{
    return value ? storage::jsonMember(*value, name) : QJsonValue(QJsonValue::Undefined);
}

} // namespace velm::sync
