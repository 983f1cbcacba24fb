// Items that another device wrote, or that a library archive carries, written into the local
// tables kind by kind. Everything in them comes from outside: ids are checked before they reach a
// row, file names are cut to a plain name, and members are read one by one, never trusted whole.

#include "store/core/library.h"
#include "store/content/jobs.h"
#include "store/content/resourcefiles.h"
#include "store/core/statements.h"
#include "store/core/values.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/payloadevent.h"
#include "document/text.h"
#include "document/timecodec.h"

namespace velm::store {

namespace {

// Walks no further up a received tag's parents than this.
constexpr int parentWalkLimit = 10000;

// Absent text becomes an empty QVariant, the form in which the statements here are given NULL.
// Text that is present but empty stays a string, so the two remain distinct in the row.
QVariant bound(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// As for text: an absent number is passed as NULL, while a received 0 is written as 0.
QVariant bound(const std::optional<qint64> &number)
{
    return number ? QVariant(*number) : QVariant();
}

// A missing key reaches json::toInt64 as an undefined value. Callers test the optional itself, so
// a number that is absent is never mistaken for 0.
std::optional<qint64> wholeNumber(const QJsonObject &object, const QString &key)
{
    return json::toInt64(object.value(key));
}

// The stronger of two refusals. Content that can't be read, or that names another id than its
// item, throws from here; an item that merely lacks a required field or a row it depends on makes
// applyItem return false. Because this never returns, callers may dereference their optional right
// after the check.
[[noreturn]] void unreadable(const QString &word)
{
    throw StoreError(StoreError::invalidContent, word);
}

// The word a refused item of the kind is reported by.
QString kindWord(sync::Kind kind)
{
    return kind == sync::Kind::localEvent ? QStringLiteral("local event") : sync::kindName(kind);
}

} // namespace

// The file check comes first, so an item whose file is missing returns false without a transaction
// being opened. Everything applyItem does for one item, such as writing a tag and reindexing its
// notes, then runs inside a single transaction.
bool Library::applyRemoteItem(const SyncItem &item)
{
    if (fileMissing(item))
        return false;
    return transaction([&] { return applyItem(item); });
}

// Has three outcomes. An empty optional means the local item no longer matches expectedHash and
// nothing was written; false means the item could not be applied; true means it was dealt with.
// The caller must therefore test the optional before the bool inside it. A null prepared pointer
// lets applyItem prepare a note's document itself.
std::optional<bool> Library::applyRemoteItemIfUnchanged(const SyncItem &item, const QString &expectedHash,
                                                        const std::optional<PreparedNote> *prepared)
{
    // This is an optional that holds false, not an empty one: the file is missing, which says
    // nothing about whether the local item changed.
    if (fileMissing(item))
        return false;
    return transaction([&]() -> std::optional<bool> {
        // The local payload is hashed in the same transaction that writes the item, so the
        // comparison and the write belong to one unit. Hashing before the transaction would leave
        // room for a local edit in between, which the write would then cover.
        if (payloadHash(itemPayloadOf(item.kind, item.id)) != expectedHash)
            return std::nullopt;
        return applyItem(item, prepared);
    });
}

// Opens no transaction of its own, so callers wrap it in one. Returns true when the item was
// written or needs nothing here, and false when a required field or a row it refers to is lacking;
// it throws when the id or the content is unreadable.
bool Library::applyItem(const SyncItem &item, const std::optional<PreparedNote> *preparedAhead)
{
    // The kind is compared as a number because it may hold a value that this enum does not name.
    // Such an item is passed over with true, before its id is even looked at. The upper bound is
    // eventLink, so a kind numbered after it would be skipped silently until this bound moves too.
    const int kindValue = int(item.kind);
    if (kindValue < 0 || kindValue > int(sync::Kind::eventLink))
        return true;
    // Ids name rows and, through them, files and links: only the library's own form gets in.
    if (!ids::isLowercaseUuid(item.id))
        unreadable(kindWord(item.kind));
    // Only an undefined payload means a deletion. A JSON null is not undefined: it goes on below
    // as an empty object and is refused there for its missing fields.
    if (item.payload.isUndefined())
        return applyDeletion(item);

    // A payload that is not an object turns into an empty one here, so the checks for required
    // fields in each case also catch a wrong type.
    const QJsonObject payload = item.payload.toObject();
    const QString &id = item.id;
    const auto text = [&](const char *key) { return optionalString(payload, QString::fromLatin1(key)); };

    switch (item.kind) {
    case sync::Kind::stack: {
        const auto name = text("name");
        const auto createdAt = text("createdAt");
        const auto updatedAt = text("updatedAt");
        if (!name || !createdAt || !updatedAt)
            return false;
        // An upsert changes an existing row in place, so notebooks that point at this stack keep
        // their link while it is renamed.
        execute(m_connection,
                QStringLiteral(
                    "INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, ?, ?, ?) ON "
                    "CONFLICT (id) DO UPDATE SET name = excluded.name, created_at = excluded.created_at, "
                    "updated_at = excluded.updated_at"),
                {id, *name, *createdAt, *updatedAt});
        return true;
    }
    case sync::Kind::notebook: {
        const auto name = text("name");
        const auto createdAt = text("createdAt");
        const auto updatedAt = text("updatedAt");
        if (!name || !createdAt || !updatedAt)
            return false;
        // A stack that is not known here does not hold the notebook back: it is written without a
        // stack. This also clears the stack an existing notebook had.
        std::optional<QString> stackId = text("stackId");
        if (stackId && !rowExists(QStringLiteral("stacks"), *stackId))
            stackId.reset();
        // The column is_default is not named in either branch, so a received notebook neither
        // becomes the local default nor stops being it.
        execute(
            m_connection,
            QStringLiteral("INSERT INTO notebooks (id, name, stack_id, created_at, updated_at) VALUES (?, ?, "
                           "?, ?, ?) ON CONFLICT (id) DO UPDATE SET name = excluded.name, stack_id = "
                           "excluded.stack_id, created_at = excluded.created_at, updated_at = "
                           "excluded.updated_at"),
            {id, *name, bound(stackId), *createdAt, *updatedAt});
        return true;
    }
    case sync::Kind::tag:
        return applyTag(id, payload);
    case sync::Kind::resource: {
        const auto sha256 = text("sha256");
        const auto filename = text("filename");
        const auto mimeType = text("mimeType");
        const auto kind = text("kind");
        const auto byteSize = wholeNumber(payload, QStringLiteral("byteSize"));
        const auto createdAt = text("createdAt");
        // These fields are required; the type identifier, pixel sizes, page count and role may be
        // absent and are then passed as NULL.
        if (!sha256 || !filename || !mimeType || !kind || !byteSize || !createdAt)
            return false;
        // The hash says which stored file the row stands for, so a value that is not a content
        // address is refused before it is written.
        if (!isContentAddress(*sha256))
            unreadable(kindWord(item.kind));
        // Receiving an attachment again brings it back to life, as orphaned_at is cleared. The
        // role is the one column that an absent value does not overwrite: a local 'signature' with
        // no role in the payload stays 'signature', whereas an absent page count replaces the
        // local one with NULL.
        execute(
            m_connection,
            QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, type_identifier, "
                           "byte_size, kind, pixel_width, pixel_height, page_count, created_at, role) VALUES "
                           "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET sha256 = "
                           "excluded.sha256, filename = excluded.filename, mime_type = excluded.mime_type, "
                           "type_identifier = excluded.type_identifier, byte_size = excluded.byte_size, kind "
                           "= excluded.kind, pixel_width = excluded.pixel_width, pixel_height = "
                           "excluded.pixel_height, page_count = excluded.page_count, created_at = "
                           "excluded.created_at, orphaned_at = NULL, role = coalesce(excluded.role, "
                           "resources.role)"),
            {id, *sha256, fileBaseName(*filename), *mimeType, bound(text("typeIdentifier")), *byteSize, *kind,
             bound(wholeNumber(payload, QStringLiteral("pixelWidth"))),
             bound(wholeNumber(payload, QStringLiteral("pixelHeight"))),
             bound(wholeNumber(payload, QStringLiteral("pageCount"))), *createdAt, bound(text("role"))});
        // Signature pictures stay out of search.
        if (isSignatureFile(*this, *sha256))
            forgetFileText(*sha256);
        // The jobs are queued by id alone, so this has to follow the insert that makes the row.
        queueFileJobs(id);
        return true;
    }
    case sync::Kind::signature: {
        const auto resourceId = text("resourceId");
        const auto width = wholeNumber(payload, QStringLiteral("width"));
        const auto height = wholeNumber(payload, QStringLiteral("height"));
        const auto createdAt = text("createdAt");
        const auto updatedAt = text("updatedAt");
        if (!resourceId || !width || !height || !createdAt || !updatedAt || *width <= 0 || *height <= 0)
            return false;
        // The picture's resource row must be here first. Until it is, the signature is refused
        // with false and nothing is written. The hash read here is used again at the end, to drop
        // the picture's text.
        const QVariant sha256 = queryValue(
            m_connection, QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {*resourceId});
        if (!sha256.isValid())
            return false;
        // A name that is missing, or empty once trimmed, is replaced, so no signature is stored
        // with an empty name.
        QString name = text::trimSpaces(text("name").value_or(QString()), true);
        if (name.isEmpty())
            name = QStringLiteral("Signature");
        // The deletion time travels in the payload, so a received signature can set deleted_at or,
        // when the time is absent, clear it. applyDeletion relies on this column: it removes a
        // signature's row only if deleted_at is already set. A missing position counts as 0.
        execute(m_connection,
                QStringLiteral(
                    "INSERT INTO signatures (id, name, resource_id, width, height, position, created_at, "
                    "updated_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO "
                    "UPDATE SET name = excluded.name, resource_id = excluded.resource_id, width = "
                    "excluded.width, height = excluded.height, position = excluded.position, created_at "
                    "= excluded.created_at, updated_at = excluded.updated_at, deleted_at = "
                    "excluded.deleted_at"),
                {id, name, *resourceId, *width, *height,
                 wholeNumber(payload, QStringLiteral("position")).value_or(0), *createdAt, *updatedAt,
                 bound(text("deletedAt"))});
        // The picture is in use again, so it must not stay orphaned. A role it already has is
        // kept; only a missing one becomes 'signature'. The last condition leaves a row alone that
        // has a role and is not orphaned.
        execute(m_connection,
                QStringLiteral(
                    "UPDATE resources SET orphaned_at = NULL, role = coalesce(role, 'signature') WHERE id "
                    "= ? AND (orphaned_at IS NOT NULL OR role IS NULL)"),
                {*resourceId});
        // The resource may have arrived before this signature did and been queued as an ordinary
        // file, so any text kept for it is dropped now that it is known to be a signature picture.
        forgetFileText(sha256.toString());
        return true;
    }
    case sync::Kind::series: {
        const std::optional<payload::Series> series = payload::readSeries(payload);
        // Only item.id passed the check for a proper id. Requiring the payload's own id to equal
        // it keeps an unchecked one from reaching a row, since the series is written from the
        // payload.
        if (!series || series->id != id)
            unreadable(kindWord(item.kind));
        applyReceivedSeries(*series);
        return true;
    }
    case sync::Kind::task: {
        std::optional<payload::Task> task = payload::readTask(payload);
        if (task)
            task = payload::normalizeTask(*task);
        // The comparison comes after normalizing, so it is made on the very task that will be
        // written.
        if (!task || task->id != id)
            unreadable(kindWord(item.kind));
        applyReceivedTask(*task, text("deletedWith"));
        return true;
    }
    case sync::Kind::reminder: {
        const std::optional<payload::Reminder> reminder = payload::readReminder(payload);
        if (!reminder || reminder->id != id)
            unreadable(kindWord(item.kind));
        // A reminder belongs to a task. If that task has no row yet, false is returned and nothing
        // is written, so tasks have to be applied before their reminders.
        if (!rowExists(QStringLiteral("tasks"), reminder->taskId))
            return false;
        applyReceivedReminder(*reminder);
        return true;
    }
    case sync::Kind::localEvent: {
        const std::optional<payload::LocalEvent> read = payload::readLocalEvent(payload);
        if (!read || read->id != id)
            unreadable(kindWord(item.kind));
        // Validity is judged on the normalized event, the one that gets stored. An event that
        // fails it returns false, while an unreadable one or one with another id has already
        // thrown above.
        const payload::LocalEvent event = payload::normalizeLocalEvent(*read);
        if (!payload::isValidLocalEvent(event))
            return false;
        // The values are bound by position and must follow the column order of the insert below:
        // two here, seven from either branch, then six more, which makes fifteen. A column added
        // to one branch needs its counterpart in the other, or later values shift.
        QList<QVariant> values{event.id, event.title};
        // An all-day event keeps plain dates and no times or time zone. It still needs a
        // sort_start, so it gets midnight UTC of its start date, which places it among timed
        // events.
        if (event.allDay) {
            values += {1,
                       QVariant(),
                       QVariant(),
                       event.startDate,
                       event.endDate,
                       QVariant(),
                       event.startDate + QStringLiteral("T00:00:00.000Z")};
        } else {
            // A timed event leaves both date columns NULL and sorts by its own start.
            const QString startAt = time::isoUtc(event.startAt);
            values +=
                {0,      startAt, time::isoUtc(event.endAt), QVariant(), QVariant(), bound(event.timeZone),
                 startAt};
        }
        // The revision is at least 1: a received 0 or -3 is stored as 1, and 7 stays 7.
        values += {bound(event.location),
                   bound(event.details),
                   time::isoUtc(event.createdAt),
                   time::isoUtc(event.updatedAt),
                   event.deletedAt ? QVariant(time::isoUtc(*event.deletedAt)) : QVariant(),
                   std::max(event.revision, 1)};
        execute(m_connection,
                QStringLiteral(
                    "INSERT INTO local_events (id, title, all_day, start_at, end_at, start_date, "
                    "end_date, time_zone, sort_start, location, details, created_at, updated_at, "
                    "deleted_at, revision) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON "
                    "CONFLICT (id) DO UPDATE SET title = excluded.title, all_day = excluded.all_day, "
                    "start_at = excluded.start_at, end_at = excluded.end_at, start_date = "
                    "excluded.start_date, end_date = excluded.end_date, time_zone = excluded.time_zone, "
                    "sort_start = excluded.sort_start, location = excluded.location, details = "
                    "excluded.details, created_at = excluded.created_at, updated_at = "
                    "excluded.updated_at, deleted_at = excluded.deleted_at, revision = "
                    "excluded.revision"),
                values);
        return true;
    }
    case sync::Kind::note: {
        // A document the library could not open again is refused as unreadable; a later pass
        // that brings a readable version applies it.
        const std::optional<PreparedNote> madeHere =
            preparedAhead ? std::nullopt : receivedDocument(payload);
        // A null pointer means nobody has prepared the document, so it is done just above. A
        // pointer to an empty optional means preparing was tried and failed; it is not tried again
        // and the note is refused. The reference avoids copying the prepared note, and madeHere
        // lives long enough for it.
        const std::optional<PreparedNote> &prepared = preparedAhead ? *preparedAhead : madeHere;
        if (!prepared)
            unreadable(kindWord(item.kind));
        return writeReceivedNote(id, payload, *prepared);
    }
    case sync::Kind::eventLink: {
        const auto noteId = text("noteId");
        const auto eventId = text("eventId");
        const auto createdAt = text("createdAt");
        if (!noteId || !eventId || !createdAt)
            return false;
        // The link needs its event's row; without it, false is returned and nothing is written.
        if (!rowExists(QStringLiteral("local_events"), *eventId))
            return false;
        // For a link that already exists, the update covers the note, the creation time and the
        // deletion, but not local_event_id: it stays with the event it was made for.
        execute(m_connection,
                QStringLiteral(
                    "INSERT INTO calendar_links (id, note_id, local_event_id, created_at, deleted_at) "
                    "VALUES (?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET note_id = excluded.note_id, "
                    "created_at = excluded.created_at, deleted_at = excluded.deleted_at"),
                {id, *noteId, *eventId, *createdAt, bound(text("deletedAt"))});
        return true;
    }
    }
    return true;
}

// Settles the name and the parent before writing anything, so a return of false leaves the tags
// untouched. Notes that carry the tag are reindexed at the end.
bool Library::applyTag(const QString &id, const QJsonObject &payload)
{
    const auto receivedName = optionalString(payload, QStringLiteral("name"));
    const auto createdAt = optionalString(payload, QStringLiteral("createdAt"));
    const auto updatedAt = optionalString(payload, QStringLiteral("updatedAt"));
    if (!receivedName || !createdAt || !updatedAt)
        return false;

    // Two devices may each make a tag of one name; the later one to arrive is numbered.
    QString name = *receivedName;
    QString key = tagNameKey(name);
    // Names clash by their key, not by their spelling. If another tag holds the key of "Work",
    // this one tries "Work (2)", then "Work (3)", each built from the received name so that
    // numbers don't pile up. A key held by this same id ends the search, so receiving the tag
    // again does not number it against itself.
    for (qint64 n = 2;; ++n) {
        const QVariant holder =
            queryValue(m_connection, QStringLiteral("SELECT id FROM tags WHERE name_key = ?"), {key});
        if (!holder.isValid() || holder.toString() == id)
            break;
        name = *receivedName + QStringLiteral(" (%1)").arg(n);
        key = tagNameKey(name);
    }

    std::optional<QString> parentId = optionalString(payload, QStringLiteral("parentId"));
    if (parentId) {
        if (rowExists(QStringLiteral("tags"), *parentId)) {
            // Looks for this tag among the ancestors of its new parent. Say B lies under A here
            // and A arrives with B as its parent: the walk goes from B to A, meets the tag's own
            // id and drops the parent, which prevents a loop of A and B.
            QString current = *parentId;
            // The limit ends the walk even if stored parents already form a loop that does not
            // pass through this tag. The received parent is then kept.
            for (int steps = 0; steps < parentWalkLimit; ++steps) {
                if (current == id) {
                    // Its own descendant can't be its parent: the tag goes to the top level.
                    parentId.reset();
                    break;
                }
                const QVariant up = queryValue(
                    m_connection, QStringLiteral("SELECT parent_id FROM tags WHERE id = ?"), {current});
                if (!up.isValid() || up.isNull())
                    break;
                current = up.toString();
            }
        } else if (isOne(queryValue(
                       m_connection,
                       QStringLiteral(
                           "SELECT EXISTS (SELECT 1 FROM sync_items WHERE kind = 'tag' AND item_id = ?)"),
                       {*parentId}))) {
            // The parent has a sync entry but no row, so it is not waited for: the tag goes to the
            // top level.
            parentId.reset();
        } else {
            // With neither a row nor a sync entry, the parent may still be on its way. Refusing
            // the tag keeps its place in the tree from being lost.
            return false;
        }
    }

    QVariant color;
    if (const auto received = optionalString(payload, QStringLiteral("color"))) {
        // A color that can't be normalized does not refuse the tag; it is stored without one,
        // which also clears a color it had.
        const QString normalized = normalizeTagColor(*received);
        if (!normalized.isEmpty())
            color = normalized;
    }
    execute(m_connection,
            QStringLiteral(
                "INSERT INTO tags (id, name, name_key, parent_id, created_at, updated_at, color) VALUES "
                "(?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET name = excluded.name, name_key = "
                "excluded.name_key, parent_id = excluded.parent_id, created_at = excluded.created_at, "
                "updated_at = excluded.updated_at, color = excluded.color"),
            {id, name, key, bound(parentId), *createdAt, *updatedAt, color});
    // Has to follow the write, so that the notes are indexed with the tag's new name rather than
    // its old one.
    for (const auto &row :
         queryRows(m_connection, QStringLiteral("SELECT note_id FROM note_tags WHERE tag_id = ?"), {id}))
        reindexNote(row.at(0).toString());
    return true;
}

} // namespace velm::store
