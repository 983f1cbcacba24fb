#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// The kinds of synced items, their names as repositories and the library's sync tables write
// them, and the hash by which two devices agree that an item is unchanged.
namespace velm::sync {

enum class Kind : int {
    stack = 0,
    notebook = 1,
    tag = 2,
    resource = 3,
    signature = 4,
    series = 5,
    task = 6,
    reminder = 7,
    localEvent = 8,
    note = 9,
    eventLink = 10,
};

// The eleven kinds in value order.
const QList<Kind> &allKinds();
// The kind's name; an empty text for a value outside the table.
QString kindName(Kind kind);
// The kind whose name equals the text exactly (letter case included).
std::optional<Kind> kindFromName(QStringView name);

// "deleted" for an undefined payload; otherwise the lowercase hexadecimal SHA-256 of the
// payload's canonical compact JSON (null included).
QString itemHash(const QJsonValue &payload);
// The same hash of a payload already made compact.
QString compactPayloadHash(const QByteArray &compactJson);

} // namespace velm::sync
