// The JSON payload of each synced item, read from the library's rows. The payload is what
// devices hash and compare, so every key, value form and omission here is part of the format.

#include "store/core/library.h"
#include "store/core/keptstatements.h"
#include "store/core/statements.h"
#include "store/tasks/taskrows.h"
#include "store/tasks/taskvalues.h"
#include "store/core/values.h"

#include "document/json.h"
#include "document/payloadlocation.h"

#include <QJsonArray>

namespace velm::store {

namespace {

void putText(QJsonObject &object, const QString &key, const QVariant &value)
{
    if (present(value))
        object.insert(key, value.toString());
}

void putInteger(QJsonObject &object, const QString &key, const QVariant &value)
{
    if (present(value))
        object.insert(key, value.toLongLong());
}

// A push reads every item through these few texts, so each stays compiled for the connection.
std::optional<QList<QVariant>> firstRow(const Library &db, const QString &sql, const QString &id)
{
    auto rows = kept(db, sql).rows({id});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// Stacks, notebooks and tags share their first keys.
QJsonObject named(const QString &id, const QVariant &name, const QVariant &createdAt,
                  const QVariant &updatedAt)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name.toString()},
                       {QStringLiteral("createdAt"), createdAt.toString()},
                       {QStringLiteral("updatedAt"), updatedAt.toString()}};
}

QJsonValue stackPayload(const Library &db, const QString &id)
{
    const auto row =
        firstRow(db, QStringLiteral("SELECT name, created_at, updated_at FROM stacks WHERE id = ?"), id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    return named(id, row->at(0), row->at(1), row->at(2));
}

QJsonValue notebookPayload(const Library &db, const QString &id)
{
    const auto row = firstRow(
        db, QStringLiteral("SELECT name, stack_id, created_at, updated_at FROM notebooks WHERE id = ?"), id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    QJsonObject object = named(id, row->at(0), row->at(2), row->at(3));
    putText(object, QStringLiteral("stackId"), row->at(1));
    return object;
}

QJsonValue tagPayload(const Library &db, const QString &id)
{
    const auto row = firstRow(
        db, QStringLiteral("SELECT name, parent_id, created_at, updated_at, color FROM tags WHERE id = ?"),
        id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    QJsonObject object = named(id, row->at(0), row->at(2), row->at(3));
    putText(object, QStringLiteral("parentId"), row->at(1));
    putText(object, QStringLiteral("color"), row->at(4));
    return object;
}

QJsonValue resourcePayload(const Library &db, const QString &id, QStringList &files)
{
    const auto row =
        firstRow(db,
                 QStringLiteral("SELECT sha256, filename, mime_type, type_identifier, byte_size, kind, "
                                "pixel_width, pixel_height, page_count, created_at, role FROM "
                                "resources WHERE id = ? AND orphaned_at IS NULL"),
                 id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("sha256"), row->at(0).toString()},
                       {QStringLiteral("filename"), row->at(1).toString()},
                       {QStringLiteral("mimeType"), row->at(2).toString()},
                       {QStringLiteral("byteSize"), row->at(4).toLongLong()},
                       {QStringLiteral("kind"), row->at(5).toString()},
                       {QStringLiteral("createdAt"), row->at(9).toString()}};
    putText(object, QStringLiteral("typeIdentifier"), row->at(3));
    putInteger(object, QStringLiteral("pixelWidth"), row->at(6));
    putInteger(object, QStringLiteral("pixelHeight"), row->at(7));
    putInteger(object, QStringLiteral("pageCount"), row->at(8));
    putText(object, QStringLiteral("role"), row->at(10));
    files.append(row->at(0).toString());
    return object;
}

QJsonValue signaturePayload(const Library &db, const QString &id)
{
    const auto row = firstRow(db,
                              QStringLiteral("SELECT name, resource_id, width, height, position, created_at, "
                                             "updated_at, deleted_at FROM signatures WHERE id = ?"),
                              id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), row->at(0).toString()},
                       {QStringLiteral("resourceId"), row->at(1).toString()},
                       {QStringLiteral("width"), row->at(2).toLongLong()},
                       {QStringLiteral("height"), row->at(3).toLongLong()},
                       {QStringLiteral("position"), row->at(4).toLongLong()},
                       {QStringLiteral("createdAt"), row->at(5).toString()},
                       {QStringLiteral("updatedAt"), row->at(6).toString()}};
    putText(object, QStringLiteral("deletedAt"), row->at(7));
    return object;
}

QJsonValue seriesPayload(const Library &db, const QString &id)
{
    const auto row = firstRow(
        db, QStringLiteral("SELECT ") + taskSeriesColumns + QStringLiteral(" FROM task_series WHERE id = ?"),
        id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    const std::optional<payload::Series> series = readSeriesPayloadRow(*row);
    if (!series)
        return QJsonValue(QJsonValue::Undefined);
    return payload::writeSeries(*series);
}

QJsonValue taskPayload(const Library &db, const QString &id)
{
    const auto row = firstRow(db,
                              QStringLiteral("SELECT ") + taskColumns +
                                  QStringLiteral(", deleted_with FROM tasks WHERE id = ?"),
                              id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    const payload::Task task = readTaskRow(*row);
    const QVariant deletedWith = row->value(27);
    return payload::writeTaskEntry(task, present(deletedWith) ? std::optional<QString>(deletedWith.toString())
                                                              : std::nullopt);
}

QJsonValue reminderPayload(const Library &db, const QString &id)
{
    const auto row = firstRow(
        db, QStringLiteral("SELECT ") + reminderColumns + QStringLiteral(" FROM reminders WHERE id = ?"), id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    const std::optional<payload::Reminder> reminder = readReminderRow(*row);
    if (!reminder)
        return QJsonValue(QJsonValue::Undefined);
    return payload::writeReminder(*reminder);
}

QJsonValue localEventPayload(const Library &db, const QString &id)
{
    const auto row =
        firstRow(db,
                 QStringLiteral("SELECT id, title, all_day, start_at, end_at, start_date, end_date, "
                                "time_zone, location, details, revision, updated_at, deleted_at, "
                                "created_at FROM local_events WHERE id = ?"),
                 id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    const std::optional<payload::LocalEvent> event = readLocalEventRow(*row);
    if (!event)
        return QJsonValue(QJsonValue::Undefined);
    return payload::writeLocalEvent(*event);
}

QJsonValue notePayload(const Library &db, const QString &id)
{
    std::optional<NotePayloadParts> parts = db.notePayloadParts(id);
    if (!parts)
        return QJsonValue(QJsonValue::Undefined);
    parts->rest.insert(QStringLiteral("document"), parts->documentJson ? storedDocumentValue(*parts->documentJson)
                                                                       : QJsonValue(QJsonValue::Null));
    return parts->rest;
}

QJsonValue eventLinkPayload(const Library &db, const QString &id)
{
    // Links to an outside calendar's events stay on this device.
    const auto row = firstRow(db,
                              QStringLiteral("SELECT note_id, local_event_id, created_at, deleted_at FROM "
                                             "calendar_links WHERE id = ? AND local_event_id IS NOT NULL"),
                              id);
    if (!row)
        return QJsonValue(QJsonValue::Undefined);
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("noteId"), row->at(0).toString()},
                       {QStringLiteral("eventId"), row->at(1).toString()},
                       {QStringLiteral("createdAt"), row->at(2).toString()}};
    putText(object, QStringLiteral("deletedAt"), row->at(3));
    return object;
}

} // namespace

QJsonValue storedDocumentValue(const QString &documentJson)
{
    // The document travels as stored; one that doesn't read goes as null.
    std::optional<QJsonValue> parsed = json::parse(documentJson.toUtf8(), jsonDepthLimit);
    return parsed ? *parsed : QJsonValue(QJsonValue::Null);
}

std::optional<NotePayloadParts> Library::notePayloadParts(const QString &noteId) const
{
    const Library &db = *this;
    const QString &id = noteId;
    const auto row = firstRow(db,
                              QStringLiteral("SELECT notebook_id, title, created_at, updated_at, deleted_at, "
                                             "is_pinned, location FROM notes WHERE id = ?"),
                              id);
    if (!row)
        return std::nullopt;
    NotePayloadParts parts;
    const QVariant text =
        kept(db, QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?")).value({id});
    if (present(text))
        parts.documentJson = text.toString();
    QJsonArray tagIds;
    for (const QList<QVariant> &tag :
         kept(db, QStringLiteral("SELECT tag_id FROM note_tags WHERE note_id = ? ORDER BY tag_id")).rows({id}))
        tagIds.append(tag.at(0).toString());

    QJsonObject &object = parts.rest;
    object = QJsonObject{{QStringLiteral("id"), id},
                         {QStringLiteral("notebookId"), row->at(0).toString()},
                         {QStringLiteral("title"), row->at(1).toString()},
                         {QStringLiteral("createdAt"), row->at(2).toString()},
                         {QStringLiteral("updatedAt"), row->at(3).toString()},
                         {QStringLiteral("isPinned"), present(row->at(5)) && row->at(5).toLongLong() == 1},
                         {QStringLiteral("tagIds"), tagIds}};
    putText(object, QStringLiteral("deletedAt"), row->at(4));
    if (present(row->at(6))) {
        if (const std::optional<payload::NoteLocation> location =
                payload::decodeLocation(row->at(6).toString()))
            object.insert(QStringLiteral("location"), payload::locationToJson(*location));
    }
    return parts;
}

SyncItem Library::itemPayload(sync::Kind kind, const QString &itemId) const
{
    return itemPayloadOf(kind, itemId);
}

SyncItem Library::itemPayloadOf(sync::Kind kind, const QString &itemId) const
{
    SyncItem item;
    item.kind = kind;
    item.id = itemId;
    const Library &db = *this;
    switch (kind) {
    case sync::Kind::stack:
        item.payload = stackPayload(db, itemId);
        break;
    case sync::Kind::notebook:
        item.payload = notebookPayload(db, itemId);
        break;
    case sync::Kind::tag:
        item.payload = tagPayload(db, itemId);
        break;
    case sync::Kind::resource:
        item.payload = resourcePayload(db, itemId, item.files);
        break;
    case sync::Kind::signature:
        item.payload = signaturePayload(db, itemId);
        break;
    case sync::Kind::series:
        item.payload = seriesPayload(db, itemId);
        break;
    case sync::Kind::task:
        item.payload = taskPayload(db, itemId);
        break;
    case sync::Kind::reminder:
        item.payload = reminderPayload(db, itemId);
        break;
    case sync::Kind::localEvent:
        item.payload = localEventPayload(db, itemId);
        break;
    case sync::Kind::note:
        item.payload = notePayload(db, itemId);
        break;
    case sync::Kind::eventLink:
        item.payload = eventLinkPayload(db, itemId);
        break;
    }
    return item;
}

} // namespace velm::store
