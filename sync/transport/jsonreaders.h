#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <optional>

// Readers for JSON that comes from outside (web-service answers, files other programs may have
// edited): a member is read without first proving that the value is an object, and a text only
// when it really is one.
namespace velm::storage {

// The member of an object value; undefined when the value is no object or lacks the member.
QJsonValue jsonMember(const QJsonValue &value, const QString &name);

// The text of a JSON string, an empty one included; nothing for every other type (numbers are
// not turned into text).
std::optional<QString> optionalStringFromJson(const QJsonValue &value);

// Neither undefined nor null.
bool jsonPresent(const QJsonValue &value);

} // namespace velm::storage

namespace velm::sync {

// The value's array; an empty one for any other value.
QJsonArray jsonArray(const QJsonValue &value);
// The value's text; an empty one for any other value.
QString jsonString(const QJsonValue &value);
// The member of a parsed answer: undefined when there is no answer or it is no object.
QJsonValue optionalMember(const std::optional<QJsonValue> &value, const QString &name);

} // namespace velm::sync
