/*
 * Writes rows into a fresh library with plain SQL, asks the store for the sync item of one kind
 * and id, and compares its payload byte for byte with canonical JSON written by hand. The table in
 * payloads_data feeds payloads(), which fills in the placeholders, checks files, payload and hash,
 * and then repeats the read along three other paths that have to agree. The other tests set up
 * their own notes, tasks and resources for what one row and one read can't show: exact document
 * matching, tables rebuilt under kept statements, changes of state and reads inside a transaction.
 * Direct reading is a switch that names no library, so the test that turns it off has to turn it
 * on again.
 */
#include "clockedlibrary.h"

#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/core/nativerows.h"

#include "document/json.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

namespace tst_payloads {

using velm::store::SyncItem;
using velm::sync::Kind;
using velm::testing::ClockedLibrary;

namespace {

// "$" in the statements and expected texts below stands for the item's id, "@" for a file's hash.
const QString itemId = QStringLiteral("01900000-0000-7000-8000-0000000000aa");
// As long as a SHA-256 in hex. No test here writes a file with this hash, so payloads and file
// lists have to come from the rows alone.
const QString sha = QString(64, u'e');

// Takes a copy because replace() edits in place. The id holds no "@", so the second replacement
// can't touch what the first put in. Every "$" and "@" is replaced, so neither character can be
// used literally in a statement or an expected text.
QString withId(QString text)
{
    return text.replace(u'$', itemId).replace(u'@', sha);
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot named with _data first to fill the
// table for its partner. The class has no fields: each test makes its own library, so none depends
// on what another left behind.
class PayloadsTest : public QObject {
    Q_OBJECT

private slots:
    // Each kind's payload as canonical JSON, written out by hand from the rows, and its hash
    // taken here with Qt's SHA-256 over that text. An empty expected text means the item is gone.
    void payloads_data()
    {
        // The values streamed into each row below have to follow this order of columns, and QFETCH
        // in payloads() finds them by these names and types.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("expected");
        // The file hashes the item is expected to name; only the live resources below have one.
        QTest::addColumn<QStringList>("files");

        // The times come back exactly as stored: "10:00:00Z" gains no milliseconds here, unlike
        // the times of tasks, series anchors and local events further down.
        QTest::newRow("stack")
            << Kind::stack
            << QStringList{"INSERT INTO stacks (id, name, created_at, updated_at) VALUES ('$', "
                           "'Work', '2024-03-01T10:00:00Z', '2024-03-02T11:00:00.500Z')"}
            << R"({"createdAt":"2024-03-01T10:00:00Z","id":"$","name":"Work",)"
               R"("updatedAt":"2024-03-02T11:00:00.500Z"})"
            << QStringList();
        // Times such as 'c' and 'u' show that this kind's time columns are copied without being
        // read as times. The stack id is passed on too, though no stack s1 is inserted.
        QTest::newRow("notebook in a stack")
            << Kind::notebook
            << QStringList{"INSERT INTO notebooks (id, name, stack_id, created_at, updated_at) VALUES ('$', "
                           "'Plans', "
                           "'s1', 'c', 'u')"}
            << R"({"createdAt":"c","id":"$","name":"Plans","stackId":"s1","updatedAt":"u"})" << QStringList();
        // The flag is first cleared on the notebooks already there, so the new row is the one
        // default. Being the default isn't part of the payload, and a NULL stack leaves its member
        // out rather than giving null.
        QTest::newRow("default notebook without a stack")
            << Kind::notebook
            << QStringList{"UPDATE notebooks SET is_default = 0",
                           "INSERT INTO notebooks (id, name, is_default, created_at, updated_at) VALUES "
                           "('$', 'Home', "
                           "1, 'c', 'u')"}
            << R"({"createdAt":"c","id":"$","name":"Home","updatedAt":"u"})" << QStringList();
        // The name_key column is filled in but has no member in the payload.
        QTest::newRow("tag with parent and colour")
            << Kind::tag
            << QStringList{"INSERT INTO tags (id, name, name_key, parent_id, created_at, updated_at, color) "
                           "VALUES "
                           "('$', 'Q1', 'q1', 'p', 'c', 'u', '#A0B1C2')"}
            << R"({"color":"#A0B1C2","createdAt":"c","id":"$","name":"Q1","parentId":"p","updatedAt":"u"})"
            << QStringList();
        // Whether parentId appears depends on NULL, not on emptiness: '' is written as "", while a
        // NULL parent, as in a tag made without one, would be another payload and another hash.
        QTest::newRow("tag with an empty-text parent")
            << Kind::tag
            << QStringList{"INSERT INTO tags (id, name, name_key, parent_id, created_at, updated_at) VALUES "
                           "('$', "
                           "'x', 'x', '', 'c', 'u')"}
            << R"({"createdAt":"c","id":"$","name":"x","parentId":"","updatedAt":"u"})" << QStringList();
        // processing_status and sync_state are set here and must not show up in the payload. The
        // hash appears twice, as a member and in the list of files.
        QTest::newRow("resource, every column")
            << Kind::resource
            << QStringList{"INSERT INTO resources (id, sha256, filename, mime_type, type_identifier, "
                           "byte_size, "
                           "kind, pixel_width, pixel_height, page_count, processing_status, sync_state, "
                           "created_at, "
                           "role) VALUES ('$', '@', 'a.png', 'image/png', 'public.png', 2048, 'image', 640, "
                           "480, 1, 'done', "
                           "'synced', 'c', 'ink')"}
            << R"({"byteSize":2048,"createdAt":"c","filename":"a.png","id":"$","kind":"image",)"
               R"("mimeType":"image/png","pageCount":1,"pixelHeight":480,"pixelWidth":640,"role":"ink",)"
               R"("sha256":"@","typeIdentifier":"public.png"})"
            << QStringList{"@"};
        // The columns left NULL drop out, but an empty filename and a size of 0 are values and
        // stay. The file is still listed for a resource of no bytes.
        QTest::newRow("resource without optional columns")
            << Kind::resource
            << QStringList{"INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, "
                           "created_at) "
                           "VALUES ('$', '@', '', 'application/pdf', 0, 'pdf', 'c')"}
            << R"({"byteSize":0,"createdAt":"c","filename":"","id":"$","kind":"pdf","mimeType":"application/pdf",)"
               R"("sha256":"@"})"
            << QStringList{"@"};
        // Once orphaned_at is set the whole item counts as gone, and its file list is empty too,
        // although the row still holds the hash.
        QTest::newRow("orphaned resource")
            << Kind::resource
            << QStringList{"INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, "
                           "created_at, "
                           "orphaned_at) VALUES ('$', '@', 'f', 'text/plain', 1, 'file', 'c', 'o')"}
            << QString() << QStringList();
        // Unlike an orphaned resource, a signature with deleted_at keeps its full payload and
        // gains deletedAt. It names its resource by id only, so the file list stays empty.
        QTest::newRow("signature in the Trash")
            << Kind::signature
            << QStringList{"INSERT INTO signatures (id, name, resource_id, width, height, position, "
                           "created_at, "
                           "updated_at, deleted_at) VALUES ('$', 'Me', 'r', 300, 120, 2, 'c', 'u', 'd')"}
            << R"({"createdAt":"c","deletedAt":"d","height":120,"id":"$","name":"Me","position":2,)"
               R"("resourceId":"r","updatedAt":"u","width":300})"
            << QStringList();
        // The rule is rebuilt rather than copied: days [5,1,5] become [1,5], sorted and without
        // the repeat, and the unknown member "extra" is dropped. The two times and the revision of
        // the row are left out, so changing them alone wouldn't change the hash.
        QTest::newRow("series on days")
            << Kind::series
            << QStringList{"INSERT INTO task_series (id, rule, anchor_kind, anchor_date, anchor_zone, "
                           "active, "
                           "created_at, updated_at, revision) VALUES ('$', "
                           "'{\"mode\":\"schedule\",\"frequency\":\"weekly\",\"days\":[5,1,5],\"interval\":2,"
                           "\"extra\":1}', 'date', '2024-05-01', 'Europe/Berlin', 0, 'c', 'u', 7)"}
            << R"({"active":false,"anchor":{"date":"2024-05-01","zone":"Europe/Berlin"},"id":"$",)"
               R"("rule":{"days":[1,5],"frequency":"weekly","interval":2,"mode":"schedule"}})"
            << QStringList();
        // An anchor of kind 'instant' gives "at" in place of "date", and its time is rewritten
        // with milliseconds, 07:30:00Z to 07:30:00.000Z. The active column isn't named, so its
        // default has to read as true.
        QTest::newRow("series at an instant")
            << Kind::series
            << QStringList{"INSERT INTO task_series (id, rule, anchor_kind, anchor_at, anchor_zone, "
                           "created_at, "
                           "updated_at) VALUES ('$', '{\"frequency\":\"daily\",\"interval\":1,\"mode\":"
                           "\"afterCompletion\",\"count\":3}', 'instant', '2024-05-01T07:30:00Z', 'UTC', "
                           "'c', 'u')"}
            << R"({"active":true,"anchor":{"at":"2024-05-01T07:30:00.000Z","zone":"UTC"},"id":"$",)"
               R"("rule":{"count":3,"frequency":"daily","interval":1,"mode":"afterCompletion"}})"
            << QStringList();
        // The frequency "hourly" isn't accepted, and then the item has no payload at all, rather
        // than a series that lacks its rule.
        QTest::newRow("series with a rule that isn't one")
            << Kind::series
            << QStringList{"INSERT INTO task_series (id, rule, anchor_kind, anchor_date, anchor_zone, "
                           "created_at, "
                           "updated_at) VALUES ('$', '{\"frequency\":\"hourly\",\"interval\":1,\"mode\":"
                           "\"schedule\"}', 'date', '2024-05-01', 'UTC', 'c', 'u')"}
            << QString() << QStringList();
        // Each time is read and written again with three decimals, so 00:00:00.25Z becomes
        // 00:00:00.250Z. The two kinds of moment appear side by side: due has an instant under
        // "at", nextCheck a day under "date". The stored details come back as a tree with sorted
        // keys, and note_position 4 and revision 9 don't appear.
        QTest::newRow("task with every field, in the Trash")
            << Kind::task
            << QStringList{"INSERT INTO tasks (id, note_id, block_id, title, details_json, status, due_kind, "
                           "due_at, due_zone, flagged, waiting_on, next_check_kind, next_check_date, "
                           "next_check_zone, follow_up_of, series_id, occurrence_key, completed_at, "
                           "deleted_at, "
                           "deleted_with, note_position, created_at, updated_at, revision, priority, "
                           "assignee) "
                           "VALUES ('$', 'n1', 'b1', 'Call Ann', "
                           "'{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\",\"content\":[{\"type\":"
                           "\"text\",\"text\":\"slides\"}]}]}', 'waiting', 'instant', "
                           "'2024-03-05T09:00:00Z', "
                           "'Europe/Berlin', 1, 'Bob', 'date', '2024-03-04', 'UTC', 'f1', 's1', "
                           "'2024-03-05', "
                           "'2024-03-06T00:00:00.25Z', '2024-03-07T00:00:00Z', 'user', 4, "
                           "'2024-03-01T10:00:00Z', '2024-03-02T10:00:00Z', 9, 'high', 'me')"}
            << R"({"assignee":"me","blockId":"b1","completedAt":"2024-03-06T00:00:00.250Z",)"
               R"("createdAt":"2024-03-01T10:00:00.000Z","deletedAt":"2024-03-07T00:00:00.000Z",)"
               R"("deletedWith":"user","details":{"content":[{"content":[{"text":"slides","type":"text"}],)"
               R"("type":"paragraph"}],"type":"doc"},"due":{"at":"2024-03-05T09:00:00.000Z",)"
               R"("zone":"Europe/Berlin"},"flagged":true,"followUpOf":"f1","id":"$",)"
               R"("nextCheck":{"date":"2024-03-04","zone":"UTC"},"noteId":"n1","occurrenceKey":"2024-03-05",)"
               R"("priority":"high","seriesId":"s1","status":"waiting","title":"Call Ann",)"
               R"("updatedAt":"2024-03-02T10:00:00.000Z","waitingOn":"Bob"})"
            << QStringList();
        // An updated_at that can't be read falls back to the start of 1970 instead of making the
        // task disappear. The empty title, the open status and flagged false are written even
        // though the row leaves them plain or unset; the optional members are left out.
        QTest::newRow("plain open task")
            << Kind::task
            << QStringList{"INSERT INTO tasks (id, note_id, block_id, title, created_at, updated_at) VALUES "
                           "('$', "
                           "'n1', 'b1', '', '2024-03-01T10:00:00.000Z', 'not a time')"}
            << R"({"blockId":"b1","createdAt":"2024-03-01T10:00:00.000Z","flagged":false,"id":"$",)"
               R"("noteId":"n1","status":"open","title":"","updatedAt":"1970-01-01T00:00:00.000Z"})"
            << QStringList();
        // The stored 'due_offset' is spelled dueOffset in the payload, and the offset keeps its
        // sign, -30 for half an hour before. The snooze time, the generation and the row's own
        // times are left out.
        QTest::newRow("reminder before the due time")
            << Kind::reminder
            << QStringList{"INSERT INTO reminders (id, task_id, kind, offset_minutes, date_only_hour, "
                           "date_only_minute, snoozed_until, generation, enabled, created_at, updated_at) "
                           "VALUES "
                           "('$', 't1', 'due_offset', -30, 8, 30, '2024-01-01T00:00:00Z', 5, 0, 'c', 'u')"}
            << R"({"dateOnlyHour":8,"dateOnlyMinute":30,"enabled":false,"id":"$","kind":"dueOffset",)"
               R"("minutes":-30,"taskId":"t1"})"
            << QStringList();
        // Hour 9, minute 0 and enabled come from the columns' defaults and are written out, even
        // for a reminder that has a fixed instant.
        QTest::newRow("reminder at an instant")
            << Kind::reminder
            << QStringList{"INSERT INTO reminders (id, task_id, kind, absolute_at, created_at, updated_at) "
                           "VALUES "
                           "('$', 't1', 'absolute', '2024-06-01T08:00:00Z', 'c', 'u')"}
            << R"({"at":"2024-06-01T08:00:00.000Z","dateOnlyHour":9,"dateOnlyMinute":0,"enabled":true,"id":"$",)"
               R"("kind":"absolute","taskId":"t1"})"
            << QStringList();
        // A reminder of this kind is nothing without its instant, so an unreadable one removes the
        // item, where a task's unreadable updated_at only fell back to 1970.
        QTest::newRow("reminder at a time that doesn't read")
            << Kind::reminder
            << QStringList{"INSERT INTO reminders (id, task_id, kind, absolute_at, created_at, updated_at) "
                           "VALUES "
                           "('$', 't1', 'absolute', 'soon', 'c', 'u')"}
            << QString() << QStringList();
        // The line break in the title becomes a space, while the one in details is kept; in the
        // raw expected text, \n is the two-character JSON escape. The created_at 'yesterday' can't
        // be read, so createdAt takes the value of updated_at. The revision is part of this kind's
        // payload, unlike that of a task or series.
        QTest::newRow("timed local event")
            << Kind::localEvent
            << QStringList{"INSERT INTO local_events (id, title, all_day, start_at, end_at, time_zone, "
                           "location, "
                           "details, sort_start, revision, created_at, updated_at) VALUES ('$', 'Stand\nup', "
                           "0, "
                           "'2024-04-02T09:00:00Z', '2024-04-02T09:15:00Z', 'Europe/Paris', 'Room 4', "
                           "'Line one\nLine two', 's', 3, 'yesterday', '2024-04-01T12:00:00Z')"}
            << R"({"allDay":false,"createdAt":"2024-04-01T12:00:00.000Z","details":"Line one\nLine two",)"
               R"("endAt":"2024-04-02T09:15:00.000Z","id":"$","location":"Room 4","revision":3,)"
               R"("startAt":"2024-04-02T09:00:00.000Z","timeZone":"Europe/Paris","title":"Stand up",)"
               R"("updatedAt":"2024-04-01T12:00:00.000Z"})"
            << QStringList();
        // Days are given as startDate and endDate and stay plain dates, with no time zone member.
        // The revision isn't set, so its default of 1 appears, and a deleted event keeps its
        // payload with deletedAt added.
        QTest::newRow("deleted all-day local event")
            << Kind::localEvent
            << QStringList{"INSERT INTO local_events (id, title, all_day, start_date, end_date, sort_start, "
                           "created_at, updated_at, deleted_at) VALUES ('$', 'Trip', 1, '2024-04-02', "
                           "'2024-04-05', "
                           "'s', '2024-03-01T00:00:00Z', '2024-03-02T00:00:00Z', '2024-03-03T00:00:00Z')"}
            << R"({"allDay":true,"createdAt":"2024-03-01T00:00:00.000Z","deletedAt":"2024-03-03T00:00:00.000Z",)"
               R"("endDate":"2024-04-05","id":"$","revision":1,"startDate":"2024-04-02","title":"Trip",)"
               R"("updatedAt":"2024-03-02T00:00:00.000Z"})"
            << QStringList();
        QTest::newRow("all-day local event without an end")
            << Kind::localEvent
            << QStringList{"INSERT INTO local_events (id, title, all_day, start_date, sort_start, "
                           "created_at, "
                           "updated_at) VALUES ('$', 'Trip', 1, '2024-04-02', 's', 'c', 'u')"}
            << QString() << QStringList();
        // Renames the notebook a new library comes with, so the note can refer to a known id. The
        // tags are attached as b, then a, yet tagIds lists a first, so the order of attaching
        // can't change the hash. The snippet, source address, body kind, schema version and
        // revision are stored but not in the payload.
        QTest::newRow("tagged, pinned note in the Trash with a place")
            << Kind::note
            << QStringList{"UPDATE notebooks SET id = 'nb'",
                           "INSERT INTO notes (id, notebook_id, title, snippet, document_schema_version, "
                           "created_at, "
                           "updated_at, deleted_at, source_url, is_pinned, revision, body_kind, location) "
                           "VALUES "
                           "('$', 'nb', 'Trip', 'snip', 19, 'c', 'u', 'd', 'http://x', 1, 5, "
                           "'text', '{\"latitude\":52.5,\"longitude\":13.25,\"accuracy\":100,\"capturedAt\":"
                           "\"2024-03-01T10:00:00.000Z\",\"source\":\"gps\",\"place\":\"Berlin\"}')",
                           "INSERT INTO note_documents (note_id, document_json, updated_at) VALUES ('$', "
                           "'{\"type\":\"doc\",\"content\":[]}', 'u')",
                           "INSERT INTO tags (id, name, name_key, created_at, updated_at) VALUES ('b', 'b', "
                           "'b', "
                           "'c', 'u'), ('a', 'a', 'a', 'c', 'u')",
                           "INSERT INTO note_tags (note_id, tag_id) VALUES ('$', 'b')",
                           "INSERT INTO note_tags (note_id, tag_id) VALUES ('$', 'a')"}
            << R"({"createdAt":"c","deletedAt":"d","document":{"content":[],"type":"doc"},"id":"$",)"
               R"("isPinned":true,"location":{"accuracy":100,"capturedAt":"2024-03-01T10:00:00.000Z",)"
               R"("latitude":52.5,"longitude":13.25,"place":"Berlin","source":"gps"},"notebookId":"nb",)"
               R"("tagIds":["a","b"],"title":"Trip","updatedAt":"u"})"
            << QStringList();
        // With no document row the member is null rather than missing, and tagIds is an empty
        // list. An is_pinned of 2 reads as false, so the flag isn't simply taken as nonzero, and a
        // location of '{}' is left out.
        QTest::newRow("bare note")
            << Kind::note
            << QStringList{"UPDATE notebooks SET id = 'nb'",
                           "INSERT INTO notes (id, notebook_id, document_schema_version, created_at, "
                           "updated_at, "
                           "is_pinned, location) VALUES ('$', 'nb', 19, 'c', 'u', 2, '{}')"}
            << R"({"createdAt":"c","document":null,"id":"$","isPinned":false,"notebookId":"nb","tagIds":[],)"
               R"("title":"","updatedAt":"u"})"
            << QStringList();
        // The stored text is well-formed JSON, 193 arrays one inside the other, so its depth alone
        // makes the document null. The rest of the note still comes through, exactly as for a note
        // with no document row.
        QTest::newRow("note whose document nests too deeply")
            << Kind::note
            << QStringList{"UPDATE notebooks SET id = 'nb'",
                           "INSERT INTO notes (id, notebook_id, document_schema_version, created_at, "
                           "updated_at) "
                           "VALUES ('$', 'nb', 19, 'c', 'u')",
                           "INSERT INTO note_documents (note_id, document_json, updated_at) VALUES ('$', '" +
                               QString(193, u'[') + QString(193, u']') + "', 'u')"}
            << R"({"createdAt":"c","document":null,"id":"$","isPinned":false,"notebookId":"nb","tagIds":[],)"
               R"("title":"","updatedAt":"u"})"
            << QStringList();
        // The event is inserted before the link that names it. The payload's eventId comes from
        // local_event_id, and a deleted link keeps its payload with deletedAt.
        QTest::newRow("link to a local event")
            << Kind::eventLink
            << QStringList{"INSERT INTO local_events (id, title, all_day, start_date, end_date, sort_start, "
                           "created_at, updated_at) VALUES ('e1', 'E', 1, '2024-01-01', '2024-01-02', 's', "
                           "'c', 'u')",
                           "INSERT INTO calendar_links (id, note_id, local_event_id, created_at, deleted_at) "
                           "VALUES "
                           "('$', 'n1', 'e1', 'c', 'd')"}
            << R"({"createdAt":"c","deletedAt":"d","eventId":"e1","id":"$","noteId":"n1"})" << QStringList();
        // This link has only an external_key and no local event, and such a link gives no payload.
        QTest::newRow("link to an outside event")
            << Kind::eventLink
            << QStringList{"INSERT INTO calendar_links (id, note_id, external_key, created_at) VALUES ('$', "
                           "'n1', "
                           "'google/c/e', 'c')"}
            << QString() << QStringList();
        // A value cast to the enum that names no known kind must give an item without a payload.
        // payloads() still expects that same kind and the id back.
        QTest::newRow("kind outside the table") << Kind(11) << QStringList() << QString() << QStringList();
        // No statement is run, so the id is looked up in a library that never had it; the outcome
        // is the same as for an item that is gone.
        QTest::newRow("no such row") << Kind::stack << QStringList() << QString() << QStringList();
    }
    // Runs once for each row of the table. An item expected to be gone ends after the check of its
    // hash; a present one is read three more times by other routes.
    void payloads()
    {
        QFETCH(Kind, kind);
        QFETCH(QStringList, rows);
        QFETCH(QString, expected);
        QFETCH(QStringList, files);
        // A new library for each row: the rows reuse one id, and some change all notebooks at
        // once.
        ClockedLibrary library;
        for (const QString &row : rows)
            library.run(withId(row));

        const SyncItem item = library->itemPayload(kind, itemId);
        // Kind and id have to come back as asked even when there is nothing to send, so that a
        // deletion still says what it is about.
        QCOMPARE(item.kind, kind);
        QCOMPARE(item.id, itemId);
        for (QString &file : files)
            file = withId(file);
        // Checked before the test splits, so an item that is gone is also held to naming no files.
        QCOMPARE(item.files, files);
        // Gone is an undefined payload, not a JSON null, and its hash is the fixed word "deleted"
        // instead of a digest.
        if (expected.isEmpty()) {
            QVERIFY(item.payload.isUndefined());
            QCOMPARE(velm::store::payloadHash(item), QStringLiteral("deleted"));
            return;
        }
        // The placeholders are filled in before the text is hashed, since the id and file hash are
        // part of the hashed bytes.
        const QByteArray canonical = withId(expected).toUtf8();
        // Comparing bytes rather than trees also pins the order of keys, the lack of spaces and
        // the way numbers are written, and the hash depends on all of them.
        QCOMPARE(velm::json::compact(item.payload), canonical);
        // The digest is taken over the handwritten text, not over the store's output, so the two
        // can't be wrong in the same way. For resources it also shows that the file list adds
        // nothing to the hash beyond the payload.
        QCOMPARE(
            velm::store::payloadHash(item),
            QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex()));
        // The builder the store's own operations use inside their transactions gives the same.
        QCOMPARE(velm::json::compact(library->itemPayloadOf(kind, itemId).payload), canonical);
        // So do statements compiled anew for each read instead of kept for the connection.
        velm::store::setStatementsKept(library.library(), false);
        QCOMPARE(velm::json::compact(library->itemPayload(kind, itemId).payload), canonical);
        // And rows read through QSqlQuery rather than straight from SQLite.
        velm::store::setStatementsKept(library.library(), true);
        // Keeping statements is on again by now, so this read differs from the first one only in
        // how the rows are fetched.
        velm::store::allowDirectReads(false);
        // A failing QCOMPARE returns at once, so the guard is what turns direct reads on again for
        // the rows and tests that follow.
        const auto directAgain = qScopeGuard([] { velm::store::allowDirectReads(true); });
        QCOMPARE(velm::json::compact(library->itemPayload(kind, itemId).payload), canonical);
    }

    // A received note is known as stored as received when its stored document is the very text
    // it was given: the other members then come as the payload has them, and any other text,
    // however close, gives nothing.
    void restOnlyForTheExactDocument_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<bool>("matches");
        // Three letters here take two bytes each in UTF-8, so the text has more bytes than
        // characters. A comparison that mixed the two counts would fail on the matching row.
        const QByteArray text = R"({"content":[{"text":"Crème brûlée","type":"text"}],"type":"doc"})";
        QTest::newRow("the same text") << text << text << true;
        // The last e becomes an s, which keeps the length the same, so only the content can tell
        // the two apart. The copy is needed because replace() works in place.
        QTest::newRow("one letter other") << text << QByteArray(text).replace("brûlée", "brûlés") << false;
        // A trailing space doesn't change what the JSON means, but it does change the text; the
        // stored text is a prefix of this one.
        QTest::newRow("a longer text") << text << text + ' ' << false;
        // The reverse case: the given text is a prefix of the stored one, lacking just the closing
        // brace.
        QTest::newRow("a shorter text") << text << text.chopped(1) << false;
        // Parses to an equal tree, so a comparison of parsed documents would wrongly match here.
        QTest::newRow("the same tree, spaced") << text << QByteArray(text).replace(",", ", ") << false;
        QTest::newRow("nothing given") << text << QByteArray() << false;
    }
    void restOnlyForTheExactDocument()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, given);
        QFETCH(bool, matches);
        ClockedLibrary library;
        const QString tag = library.tag(QStringLiteral("red"));
        const QString noteId = library->createNote(QString(), QStringLiteral("Plan")).id;
        library->setNoteTags(noteId, {tag});
        // There is no WHERE because the note made above is the only one this test creates. The
        // text goes between single quotes as it is, so a stored text must not contain one.
        library.run(
            QStringLiteral("UPDATE note_documents SET document_json = '%1'").arg(QString::fromUtf8(stored)));
        const std::optional<velm::store::NotePayloadParts> parts = library->notePayloadParts(noteId);
        // Shows that the update reached the note's document, without which the non-matching rows
        // would pass for no reason. A failure returns here, so parts has a value wherever it is
        // used below.
        QVERIFY(parts && parts->documentJson == QString::fromUtf8(stored));

        const std::optional<QJsonObject> rest = library->notePayloadRestIfDocument(noteId, given);
        QCOMPARE(rest.has_value(), matches);
        // The members other than the document have to be the same by both ways of asking, tag
        // included.
        if (rest)
            QCOMPARE(velm::json::compact(*rest), velm::json::compact(parts->rest));
        // The right text under an id that no note has gives nothing, so the text alone never
        // decides.
        QVERIFY(!library->notePayloadRestIfDocument(QStringLiteral("01900000-0000-7000-8000-0000000000ff"),
                                                    stored));
        // Without a document row even the text that matched before gives nothing.
        library.run(QStringLiteral("DELETE FROM note_documents"));
        QVERIFY(!library->notePayloadRestIfDocument(noteId, stored));
    }

    // The statements that read payloads stay compiled for the connection; a table built anew with
    // its columns in another order (as a migration does) is read by name all the same, and a
    // second connection to the library reads as the first.
    void keptReadsFollowTheSchema()
    {
        ClockedLibrary library;
        const QString tag = library.tag(QStringLiteral("red"));
        const QString noteId =
            library->createNote(QString(), QStringLiteral("Plan"), ClockedLibrary::prepared("alpha")).id;
        library->setNoteTags(noteId, {tag});
        // This read has to come before the tables are rebuilt, so that statements compiled against
        // the old tables exist when the later read is made.
        const QByteArray before = velm::json::compact(library->itemPayload(Kind::note, noteId).payload);
        // Makes sure the text and the tag are really in the payload; otherwise the comparisons
        // below could hold between two payloads that both lack them.
        QVERIFY(before.contains("alpha"));
        QVERIFY(before.contains(tag.toUtf8()));

        // The extra column, left NULL by the copy, shifts the others, so a read that remembered
        // column positions would pick up the wrong values.
        library.run("CREATE TABLE moved_documents (updated_at TEXT, spare TEXT, document_json TEXT NOT NULL, "
                    "note_id TEXT PRIMARY KEY)");
        // Both sides name their columns, as the new order would mix up a plain SELECT *.
        library.run("INSERT INTO moved_documents (updated_at, document_json, note_id) SELECT updated_at, "
                    "document_json, note_id FROM note_documents");
        // The old table has to go first, because the rename needs its name to be free.
        library.run("DROP TABLE note_documents");
        library.run("ALTER TABLE moved_documents RENAME TO note_documents");
        // The same for the tags, with the unused column placed first so that every position moves.
        library.run("CREATE TABLE moved_tags (spare TEXT, tag_id TEXT NOT NULL, note_id TEXT NOT NULL)");
        library.run("INSERT INTO moved_tags (tag_id, note_id) SELECT tag_id, note_id FROM note_tags");
        library.run("DROP TABLE note_tags");
        library.run("ALTER TABLE moved_tags RENAME TO note_tags");
        QCOMPARE(velm::json::compact(library->itemPayload(Kind::note, noteId).payload), before);

        // Opened while the first library is still open; its statements are compiled only after the
        // rebuild, so it covers the new schema without any earlier read.
        const std::unique_ptr<velm::store::Library> again = velm::store::Library::open(library.path());
        QCOMPARE(velm::json::compact(again->itemPayload(Kind::note, noteId).payload), before);
    }

    // A task's place among its note's tasks stays on this device.
    void taskPositionIsNotPartOfThePayload()
    {
        ClockedLibrary library;
        library.run(
            withId("INSERT INTO tasks (id, note_id, block_id, title, created_at, updated_at, note_position) "
                   "VALUES ('$', 'n', 'b', 'T', 'c', 'u', 1)"));
        const QString before = velm::store::payloadHash(library->itemPayload(Kind::task, itemId));
        // Moves the task from place 1 to 7, which must leave the hash alone; otherwise reordering
        // tasks would look like a change to sync.
        library.run("UPDATE tasks SET note_position = 7");
        QCOMPARE(velm::store::payloadHash(library->itemPayload(Kind::task, itemId)), before);
        // The counterpart: a new title does change the hash, so the equality above isn't due to a
        // hash that never moves.
        library.run("UPDATE tasks SET title = 'U'");
        QVERIFY(velm::store::payloadHash(library->itemPayload(Kind::task, itemId)) != before);
    }

    // Changes that move an item between present and gone, and back, with the same payload.
    void comingAndGoing()
    {
        ClockedLibrary library;
        library.run(
            withId("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, created_at) "
                   "VALUES ('$', '@', 'f', 'text/plain', 1, 'file', 'c')"));
        // Kept for comparison, since the resource has to return with exactly this payload once it
        // is no longer orphaned.
        const SyncItem live = library->itemPayload(Kind::resource, itemId);
        library.run("UPDATE resources SET orphaned_at = 'o'");
        QCOMPARE(velm::store::payloadHash(library->itemPayload(Kind::resource, itemId)),
                 QStringLiteral("deleted"));
        library.run("UPDATE resources SET orphaned_at = NULL");
        QCOMPARE(library->itemPayload(Kind::resource, itemId).payload, live.payload);

        const QString noteId = library->createNote(QString(), QStringLiteral("Plan")).id;
        // A note in the Trash is still present and only gains deletedAt, whereas the orphaned
        // resource above had no payload left.
        library->trashNote(noteId);
        const SyncItem trashed = library->itemPayload(Kind::note, noteId);
        QVERIFY(trashed.payload.toObject().contains("deletedAt"));
        library->restoreNote(noteId);
        const SyncItem restored = library->itemPayload(Kind::note, noteId);
        QVERIFY(!restored.payload.toObject().contains("deletedAt"));
        // Presence of deletedAt is part of the hashed text, so moving a note out of the Trash
        // shows up as a change.
        QVERIFY(velm::store::payloadHash(restored) != velm::store::payloadHash(trashed));
    }

    // Inside a caller's transaction the payload shows that transaction's writes.
    void readsInsideTheCallersTransaction()
    {
        ClockedLibrary library;
        // QCOMPARE returns only from this lambda when it fails; the failure is recorded, but the
        // lines after the transaction still run.
        library->transaction([&] {
            library.run(
                withId("INSERT INTO stacks (id, name, created_at, updated_at) VALUES ('$', 'S', 'c', 'u')"));
            // Uses itemPayloadOf, the form meant for a transaction that is already open, while the
            // stack just inserted isn't committed yet.
            QCOMPARE(library->itemPayloadOf(Kind::stack, itemId).payload.toObject().value("name").toString(),
                     QStringLiteral("S"));
        });
        // Reading a payload must not count as a change, so the sequence number is the same before
        // and after; the result of the read itself isn't needed.
        const qint64 before = library->lastChangeSeq();
        library->itemPayload(Kind::stack, itemId);
        QCOMPARE(library->lastChangeSeq(), before);
    }
};

// The test class is declared in a .cpp file, so the code moc generates for it has to be included
// below, or the members Q_OBJECT declares would have no definitions when linking.
VELM_TEST_GUILESS_MAIN(PayloadsTest)

#include "tst_payloads.moc"

} // namespace tst_payloads
