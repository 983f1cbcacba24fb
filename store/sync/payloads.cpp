// The JSON payload of each synced item, read from the library's rows. The payload is what
// devices hash and compare, so every key, value form and omission here is part of the format.

#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/core/statements.h"
#include "store/core/values.h"
#include "store/tasks/taskrows.h"
#include "store/tasks/taskvalues.h"

#include "document/json.h"
#include "document/payloadlocation.h"

#include <QJsonArray>

namespace velm::store {

namespace {

// An absent value leaves the key out instead of writing null. The two would hash differently, so
// changing this would make unchanged items look changed.
void putText(QJsonObject &object, const QString &key, const QVariant &value)
{
    if (present(value))
        object.insert(key, value.toString());
}

// Leaves out absent values as putText does, and writes the others as JSON numbers, not as text.
void putInteger(QJsonObject &object, const QString &key, const QVariant &value)
{
    if (present(value))
        object.insert(key, value.toLongLong());
}

// A push reads every item through these few texts, so each stays compiled for the connection.
std::optional<QList<QVariant>> firstRow(const Library &db, const QString &sql, const QString &id)
{
    // The id is the only value bound, so each text passed in must have exactly one placeholder.
    auto rows = kept(db, sql).rows({id});
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// Stacks, notebooks and tags share their first keys.
QJsonObject named(const QString &id, const QVariant &name, const QVariant &createdAt,
                  const QVariant &updatedAt)
{
    // These four keys are written in any case; a NULL column comes out as an empty text, unlike
    // the optional keys that putText adds.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name.toString()},
                       {QStringLiteral("createdAt"), createdAt.toString()},
                       {QStringLiteral("updatedAt"), updatedAt.toString()}};
}

// An undefined value stands for an item that has no payload, here and in the readers below. It is
// distinct from JSON null, and markSynced tests for it before keeping a base.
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
    // The indexes follow the SELECT list, where stack_id stands second, so the times are at 2 and
    // 3. Adding a column anywhere but at the end shifts them.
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
    // The colour is selected last and read at index 4, behind the times at 2 and 3.
    putText(object, QStringLiteral("color"), row->at(4));
    return object;
}

// An orphaned resource counts as absent, in step with the listing that allSyncItems reads. Besides
// the payload, this reports the hash of the resource's content through files.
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
    // The type, the pixel sizes, the page count and the role appear only when the row has them,
    // while byteSize is always written.
    putText(object, QStringLiteral("typeIdentifier"), row->at(3));
    putInteger(object, QStringLiteral("pixelWidth"), row->at(6));
    putInteger(object, QStringLiteral("pixelHeight"), row->at(7));
    putInteger(object, QStringLiteral("pageCount"), row->at(8));
    putText(object, QStringLiteral("role"), row->at(10));
    // Reached only when the row exists, so an absent resource adds nothing to files.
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
    // A signature marked as deleted still has a payload, with this key added, so the deletion
    // shows as a change of the item. Only a missing row gives undefined.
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
    // A row that can't be read as a series is treated like a missing one, and no partial payload
    // is made. The reader goes by position, so taskSeriesColumns and readSeriesPayloadRow must
    // change together.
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
    // deleted_with is selected straight after taskColumns, so 27 holds only while that list has 27
    // columns, at 0 to 26. When the list grows or shrinks, this index must follow: QList::value
    // gives an invalid QVariant past the end instead of failing, so a mistake would go unnoticed.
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
    // As with a series, a row that readReminderRow rejects gives undefined, and the column list
    // and the reader must agree on the order.
    const std::optional<payload::Reminder> reminder = readReminderRow(*row);
    if (!reminder)
        return QJsonValue(QJsonValue::Undefined);
    return payload::writeReminder(*reminder);
}

QJsonValue localEventPayload(const Library &db, const QString &id)
{
    // The columns are spelled out here, in the order in which readLocalEventRow takes them by
    // position; changing one side means changing the other.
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

// A note's payload members but "document", from its row and its tags; nothing without the note.
// Read straight from SQLite: a pull reads every note it stores back this way, and a push every
// note it sends.
std::optional<QJsonObject> notePayloadRest(const Library &db, const QString &id)
{
    // Filled inside the inner block, which ends the read of the note's row before the read of its
    // tags begins.
    QJsonObject object;
    {
        KeptRows row(
            db,
            QStringLiteral("SELECT notebook_id, title, created_at, updated_at, deleted_at, is_pinned, "
                           "location FROM notes WHERE id = ?"),
            {id});
        if (!row.next())
            return std::nullopt;
        const NativeRows &note = row.row();
        // isPinned is always written, and only a stored 1 makes it true; NULL or another number
        // gives false.
        object = QJsonObject{{QStringLiteral("id"), id},
                             {QStringLiteral("notebookId"), note.text(0)},
                             {QStringLiteral("title"), note.text(1)},
                             {QStringLiteral("createdAt"), note.text(2)},
                             {QStringLiteral("updatedAt"), note.text(3)},
                             {QStringLiteral("isPinned"), !note.isNull(5) && note.integer(5) == 1}};
        if (!note.isNull(4))
            object.insert(QStringLiteral("deletedAt"), note.text(4));
        // A location that can't be decoded is left out, and the payload is then the same as that
        // of a note without one.
        if (!note.isNull(6)) {
            if (const std::optional<payload::NoteLocation> location = payload::decodeLocation(note.text(6)))
                object.insert(QStringLiteral("location"), payload::locationToJson(*location));
        }
    }
    QJsonArray tagIds;
    // The order matters: arrays are hashed in sequence, so the same set of tags must come out the
    // same way each time. A note without tags still gets an empty tagIds array.
    KeptRows tags(db, QStringLiteral("SELECT tag_id FROM note_tags WHERE note_id = ? ORDER BY tag_id"), {id});
    while (tags.next())
        tagIds.append(tags.row().text(0));
    object.insert(QStringLiteral("tagIds"), tagIds);
    return object;
}

QString noteDocumentSql()
{
    // All readers of the document share this one text, and so the same kept statement.
    return QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?");
}

// Undefined means that there is no note. A note with no document row, a NULL document or one that
// doesn't parse still has a payload, in which "document" is null.
QJsonValue notePayload(const Library &db, const QString &id)
{
    std::optional<QJsonObject> rest = notePayloadRest(db, id);
    if (!rest)
        return QJsonValue(QJsonValue::Undefined);
    KeptRows document(db, noteDocumentSql(), {id});
    QJsonValue value(QJsonValue::Null);
    if (document.next() && !document.row().isNull(0))
        value = storedDocumentValue(document.row().bytes(0));
    // QJsonObject keeps its keys sorted, so adding this one last doesn't affect the written form.
    rest->insert(QStringLiteral("document"), value);
    return *rest;
}

// A link marked as deleted is still sent, with deletedAt, like a signature. The condition on
// local_event_id matches the last entry of itemListings, so the listing and the payload agree on
// which links count.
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

// Parsing stops at jsonDepthLimit, the same limit that syncBase uses, so a document nested too
// deeply becomes null as well.
QJsonValue storedDocumentValue(QByteArrayView documentJson)
{
    // The document travels as stored; one that doesn't read goes as null.
    std::optional<QJsonValue> parsed = json::parse(documentJson.toByteArray(), jsonDepthLimit);
    return parsed ? *parsed : QJsonValue(QJsonValue::Null);
}

// Gives the document as its stored text, without parsing it, and the other members as an object
// that has no "document" key. When the document is absent or NULL, documentJson keeps its initial
// value. Nothing is returned only when the note itself is missing.
std::optional<NotePayloadParts> Library::notePayloadParts(const QString &noteId) const
{
    std::optional<QJsonObject> rest = notePayloadRest(*this, noteId);
    if (!rest)
        return std::nullopt;
    NotePayloadParts parts;
    parts.rest = std::move(*rest);
    KeptRows document(*this, noteDocumentSql(), {noteId});
    if (document.next() && !document.row().isNull(0))
        parts.documentJson = document.row().text(0);
    return parts;
}

// Lets a caller that already holds the document get the other members without the document being
// parsed. Nothing is returned if the stored document is absent or differs, or if there is no note;
// the caller can't tell which.
std::optional<QJsonObject> Library::notePayloadRestIfDocument(const QString &noteId,
                                                              QByteArrayView documentJson) const
{
    {
        KeptRows document(*this, noteDocumentSql(), {noteId});
        // The comparison is byte for byte, so the same JSON with other spacing or key order counts
        // as different.
        if (!document.next() || document.row().isNull(0) || document.row().bytes(0) != documentJson)
            return std::nullopt;
    }
    return notePayloadRest(*this, noteId);
}

SyncItem Library::itemPayload(sync::Kind kind, const QString &itemId) const
{
    return itemPayloadOf(kind, itemId);
}

// Fills in the kind and id even when the item doesn't exist; its absence shows only in the
// payload. Only a resource puts anything in files.
SyncItem Library::itemPayloadOf(sync::Kind kind, const QString &itemId) const
{
    SyncItem item;
    item.kind = kind;
    item.id = itemId;
    const Library &db = *this;
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // kind that has no reader here.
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
