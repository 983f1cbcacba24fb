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
