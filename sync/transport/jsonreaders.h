#pragma once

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
