/*
 * Checks the bookkeeping behind sync in a library with a clock the tests can set. One part writes
 * to tables by SQL or through the store and watches sync_changes, where an item holds a single row
 * that moves to the newest position. Readers then walk that queue by position with changesSince.
 * The other part follows what markSynced records for a target in sync_items and sync_bases, and
 * how values in sync_meta and whole targets are set, moved, cleared and reset. Expected values are
 * often read straight from the tables, so names of tables and kinds appear here as text.
 */
#include "clockedlibrary.h"

#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/json.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_changequeue {

using velm::store::SyncedItem;
using velm::store::SyncItem;
using velm::store::SyncItemRef;
using velm::sync::Kind;
using velm::testing::ClockedLibrary;

namespace {

// The item id for the rows that have no id of their own. The three ids below are also written out
// inside insertNote, insertTag and insertEvent, so an id and its statement must change together.
const QString itemId = QStringLiteral("01900000-0000-7000-8000-0000000000aa");
const QString noteId = QStringLiteral("01900000-0000-7000-8000-0000000000b1");
const QString tagId = QStringLiteral("01900000-0000-7000-8000-0000000000b2");
const QString eventId = QStringLiteral("01900000-0000-7000-8000-0000000000b3");
const QString hashA = QString(64, u'a');
// Beyond the first plane, so that its length in code points and in UTF-16 units differ.
const QString migrationTarget = QString::fromUtf8("migration-\xF0\x9F\x98\x80");
const QString hashB = QString(64, u'b');

// Takes the notebook from the default one, which a new library already has, so the statement needs
// no other row first.
const QString insertNote = QStringLiteral(
    "INSERT INTO notes (id, notebook_id, document_schema_version, created_at, updated_at) VALUES "
    "('01900000-0000-7000-8000-0000000000b1', (SELECT id FROM notebooks WHERE is_default = 1), 19, "
    "'2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')");
const QString insertTag =
    QStringLiteral("INSERT INTO tags (id, name, name_key, created_at, updated_at) VALUES "
                   "('01900000-0000-7000-8000-0000000000b2', 'T', 't', 't', 't')");
const QString insertEvent = QStringLiteral(
    "INSERT INTO local_events (id, title, all_day, start_date, end_date, sort_start, created_at, updated_at) "
    "VALUES ('01900000-0000-7000-8000-0000000000b3', 'E', 1, '2024-01-01', '2024-01-02', '2024-01-01', 't', "
    "'t')");

// The queue rows of one item: how many, and the position of the last.
struct Standing {
    int rows = 0;
    qint64 seq = 0;
};

// For an item that was never queued both fields are 0: max() over no rows is NULL, which
// toLongLong turns into 0.
Standing standing(ClockedLibrary &library, Kind kind, const QString &id)
{
    return {library.count(QStringLiteral("sync_changes"), QStringLiteral("kind = ? AND item_id = ?"),
                          {velm::sync::kindName(kind), id}),
            library
                .value(QStringLiteral("SELECT max(seq) FROM sync_changes WHERE kind = ? AND item_id = ?"),
                       {velm::sync::kindName(kind), id})
                .toLongLong()};
}

// Returns "key=value" lines rather than bare keys, so a comparison also catches a value that was
// changed or moved to the wrong key.
QStringList metaKeys(ClockedLibrary &library)
{
    QStringList keys;
    for (const auto &row : velm::store::queryRows(
             library->database(), QStringLiteral("SELECT key, value FROM sync_meta ORDER BY key")))
        keys.append(row.at(0).toString() + u'=' + row.at(1).toString());
    return keys;
}

// The table name is joined into the SQL because a name cannot be bound as a parameter; callers
// pass fixed names. Sorting by all three columns makes the list independent of insertion order.
QStringList exchanged(ClockedLibrary &library, const QString &table)
{
    QStringList rows;
    for (const auto &row :
         velm::store::queryRows(library->database(), QStringLiteral("SELECT target, kind, item_id FROM ") +
                                                         table + QStringLiteral(" ORDER BY 1, 2, 3")))
        rows.append(row.at(0).toString() + u' ' + row.at(1).toString() + u' ' + row.at(2).toString());
    return rows;
}

// The id is always noteId, whatever the payload says, so two payloads give two versions of the
// same note.
SyncItem noteItem(const QJsonObject &payload)
{
    SyncItem item;
    item.kind = Kind::note;
    item.id = noteId;
    item.payload = payload;
    return item;
}

} // namespace

class ChangeQueueTest : public QObject {
    Q_OBJECT

private slots:
    // Every write to a synced table (insert, update, delete where the table has that trigger)
    // leaves its item on the queue exactly once, behind every earlier change.
    void writesReachTheQueueOnce_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("writes");

        const QString id = itemId;
        // Puts the item's id in place of each $ in the statement. Statements for rows that use
        // noteId carry a ? instead, which the test binds when it runs them.
        auto sql = [&](const QString &text) { return QString(text).replace(u'$', id); };
        QTest::newRow("stacks") << QStringList() << Kind::stack << id
                                << QStringList{
                                       sql("INSERT INTO stacks (id, name, created_at, updated_at) VALUES "
                                           "('$', 'S', 't', 't')"),
                                       sql("UPDATE stacks SET name = 'R' WHERE id = '$'"),
                                       sql("DELETE FROM stacks WHERE id = '$'")};
        QTest::newRow("notebooks") << QStringList() << Kind::notebook << id
                                   << QStringList{
                                          sql("INSERT INTO notebooks (id, name, created_at, updated_at) "
                                              "VALUES ('$', 'N', 't', 't')"),
                                          sql("UPDATE notebooks SET name = 'R' WHERE id = '$'"),
                                          sql("DELETE FROM notebooks WHERE id = '$'")};
        QTest::newRow("tags") << QStringList() << Kind::tag << id
                              << QStringList{
                                     sql("INSERT INTO tags (id, name, name_key, created_at, updated_at) "
                                         "VALUES ('$', 'T', 'k', 't', 't')"),
                                     sql("UPDATE tags SET color = '#00FF00' WHERE id = '$'"),
                                     sql("DELETE FROM tags WHERE id = '$'")};
        QTest::newRow("resources")
            << QStringList() << Kind::resource << id
            << QStringList{sql(QStringLiteral(
                                   "INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, "
                                   "created_at) VALUES ('$', '") +
                               QString(64, u'c') + "', 'f', 'text/plain', 1, 'file', 't')"),
                           sql("UPDATE resources SET orphaned_at = 't' WHERE id = '$'"),
                           sql("DELETE FROM resources WHERE id = '$'")};
        // The resource 'r' does not exist, just as the note 'n' further down does not. These rows
        // serve only to fire the triggers, and the inserts have to be accepted without their
        // parents.
        QTest::newRow("signatures")
            << QStringList() << Kind::signature << id
            << QStringList{sql("INSERT INTO signatures (id, name, resource_id, width, height, created_at, "
                               "updated_at) VALUES ('$', 'S', 'r', 10, 5, 't', 't')"),
                           sql("UPDATE signatures SET position = 2 WHERE id = '$'"),
                           sql("DELETE FROM signatures WHERE id = '$'")};
        QTest::newRow("task_series")
            << QStringList() << Kind::series << id
            << QStringList{
                   sql("INSERT INTO task_series (id, rule, anchor_kind, anchor_date, anchor_zone, "
                       "created_at, updated_at) VALUES ('$', '{}', 'date', '2024-01-01', 'UTC', 't', 't')"),
                   sql("UPDATE task_series SET active = 0 WHERE id = '$'"),
                   sql("DELETE FROM task_series WHERE id = '$'")};
        QTest::newRow("tasks") << QStringList() << Kind::task << id
                               << QStringList{
                                      sql("INSERT INTO tasks (id, note_id, block_id, title, created_at, "
                                          "updated_at) VALUES ('$', 'n', 'b', 'T', 't', 't')"),
                                      sql("UPDATE tasks SET flagged = 1 WHERE id = '$'"),
                                      sql("DELETE FROM tasks WHERE id = '$'")};
        QTest::newRow("reminders")
            << QStringList() << Kind::reminder << id
            << QStringList{
                   sql("INSERT INTO reminders (id, task_id, kind, created_at, updated_at) VALUES ('$', 't', "
                       "'next_check', 't', 't')"),
                   sql("UPDATE reminders SET generation = 2 WHERE id = '$'"),
                   sql("DELETE FROM reminders WHERE id = '$'")};
        QTest::newRow("local_events")
            << QStringList() << Kind::localEvent << id
            << QStringList{
                   sql("INSERT INTO local_events (id, title, all_day, start_date, end_date, sort_start, "
                       "created_at, updated_at) VALUES ('$', 'E', 1, '2024-01-01', '2024-01-02', "
                       "'2024-01-01', 't', 't')"),
                   sql("UPDATE local_events SET title = 'F' WHERE id = '$'"),
                   sql("DELETE FROM local_events WHERE id = '$'")};
        // The insert has the id written in and no ?, so it runs without bound values, while the
        // two statements after it get the id bound.
        QTest::newRow("notes") << QStringList() << Kind::note << noteId
                               << QStringList{insertNote,
                                              QStringLiteral("UPDATE notes SET title = 'x' WHERE id = ?"),
                                              QStringLiteral("DELETE FROM notes WHERE id = ?")};
        // The document has no kind of its own: a write to it must queue the note it belongs to.
        // The note is inserted beforehand, so it is already on the queue and has to move.
        QTest::newRow("note_documents")
            << QStringList{insertNote} << Kind::note << noteId
            << QStringList{
                   QStringLiteral("INSERT INTO note_documents (note_id, document_json, updated_at) VALUES "
                                  "(?, '{\"type\":\"doc\"}', 't')"),
                   QStringLiteral("UPDATE note_documents SET document_json = '{}' WHERE note_id = ?"),
                   QStringLiteral("UPDATE note_documents SET document_json = '[]' WHERE note_id = ?")};
        // Adding and removing a tag both count as changes to the note, so the item watched is the
        // note, not the tag.
        QTest::newRow("note_tags") << QStringList{insertNote, insertTag} << Kind::note << noteId
                                   << QStringList{
                                          QStringLiteral("INSERT INTO note_tags (note_id, tag_id) VALUES "
                                                         "(?, '01900000-0000-7000-8000-0000000000b2')"),
                                          QStringLiteral("DELETE FROM note_tags WHERE note_id = ?")};
        // The link points at a local event, which is inserted first. Marking it deleted and then
        // restoring it are both updates and must each move the link to the end of the queue.
        QTest::newRow("calendar_links")
            << QStringList{insertEvent} << Kind::eventLink << id
            << QStringList{
                   sql("INSERT INTO calendar_links (id, note_id, local_event_id, created_at) VALUES ('$', "
                       "'n', '01900000-0000-7000-8000-0000000000b3', 't')"),
                   sql("UPDATE calendar_links SET deleted_at = 't' WHERE id = '$'"),
                   sql("UPDATE calendar_links SET deleted_at = NULL WHERE id = '$'")};
    }
    void writesReachTheQueueOnce()
    {
        QFETCH(QStringList, before);
        QFETCH(Kind, kind);
        QFETCH(QString, id);
        QFETCH(QStringList, writes);
        ClockedLibrary library;
        // These statements are preparation. They run before the first position is taken, so their
        // own queue rows are not mistaken for the effect of a write.
        for (const QString &statement : before)
            library.run(statement);
        for (const QString &statement : writes) {
            const qint64 earlier = library->lastChangeSeq();
            // The ? in the text decides whether the id is bound, so a statement in the table may
            // contain one only as a placeholder.
            library.run(statement, statement.contains(u'?') ? QVariantList{id} : QVariantList{});
            const Standing now = standing(library, kind, id);
            // The three checks together say that the old row was replaced: still one row, at a
            // later position than anything before the write, and nothing queued behind it. This
            // holds for a delete as well, which leaves the item on the queue though its own row is
            // gone.
            QCOMPARE(now.rows, 1);
            QVERIFY2(now.seq > earlier, qPrintable(statement));
            QCOMPARE(now.seq, library->lastChangeSeq());
        }
    }

    // The store's own note operations go through the same triggers.
    void noteSavesStandOnceAtTheNewestPosition()
    {
        ClockedLibrary library;
        const QString id =
            library->createNote(QString(), QStringLiteral("Plan"), ClockedLibrary::prepared("a")).id;
        // Taken after createNote, so whatever positions the creation used up do not matter. Each
        // save then has to land beyond the one before it.
        qint64 earlier = library->lastChangeSeq();
        for (const char *body : {"b", "c", "d"}) {
            library->saveNote(id, std::nullopt, ClockedLibrary::prepared(QString::fromLatin1(body)));
            const Standing now = standing(library, Kind::note, id);
            QCOMPARE(now.rows, 1);
            QVERIFY(now.seq > earlier);
            QCOMPARE(now.seq, library->lastChangeSeq());
            earlier = now.seq;
        }
    }

    void deletingATaggedNoteQueuesItOnce()
    {
        ClockedLibrary library;
        library.run(insertNote);
        library.run(insertTag);
        library.run(QStringLiteral("INSERT INTO note_tags (note_id, tag_id) VALUES (?, ?)"), {noteId, tagId});
        // The delete also takes the note's tag rows with it, and removing a tag row queues the
        // note too. Both changes must end in one queue row.
        library.run(QStringLiteral("DELETE FROM notes WHERE id = ?"), {noteId});
        QCOMPARE(library.count(QStringLiteral("note_tags"), QStringLiteral("1")), 0);
        const Standing now = standing(library, Kind::note, noteId);
        QCOMPARE(now.rows, 1);
        QCOMPARE(now.seq, library->lastChangeSeq());
    }

    void linksToOutsideEventsStayOffTheQueue()
    {
        ClockedLibrary library;
        library.run(
            QStringLiteral("INSERT INTO calendar_links (id, note_id, external_key, created_at) VALUES (?, "
                           "'n', 'google/c/e', 't')"),
            {itemId});
        // The insert and the update are both tried, since either could put the link on the queue.
        library.run(QStringLiteral("UPDATE calendar_links SET deleted_at = 't' WHERE id = ?"), {itemId});
        // Counts by kind instead of by id, so a link queued under another id would be noticed too.
        QCOMPARE(library.count(QStringLiteral("sync_changes"), QStringLiteral("kind = 'eventLink'")), 0);
    }

    // A first push reads the queue in pages of 500 until a page yields nothing; every item
    // comes once, in queue order, and an unknown kind is passed over without stopping the
    // reader.
    void pagingThroughTheQueue_data()
    {
        QTest::addColumn<int>("tags");
        QTest::addColumn<int>("unknownAfter"); // -1: none
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("none") << 0 << -1 << QList<int>{};
        QTest::newRow("one short page") << 3 << -1 << QList<int>{3};
        QTest::newRow("exactly one page") << 500 << -1 << QList<int>{500};
        QTest::newRow("three pages") << 1234 << -1 << QList<int>{500, 500, 234};
        // The limit of 500 counts queue rows, not usable items. The first page holds 499 tags and
        // the unknown row, which leaves 201 of the 700 tags for the second.
        QTest::newRow("unknown kind inside a page") << 700 << 10 << QList<int>{499, 201};
        // The unknown row is the 500th and closes the first page. The reader must carry on to the
        // remaining 101 tags.
        QTest::newRow("unknown kind ends a page") << 600 << 499 << QList<int>{499, 101};
    }
    void pagingThroughTheQueue()
    {
        QFETCH(int, tags);
        QFETCH(int, unknownAfter);
        QFETCH(QList<int>, pages);
        ClockedLibrary library;
        // A new library already has its default notebook on the queue. Starting behind it leaves
        // only the rows written here, so the reader may expect tags alone.
        const qint64 start = library->lastChangeSeq();
        QStringList ids;
        // One transaction for all rows spares SQLite a commit per insert, which matters with more
        // than a thousand tags.
        library->transaction([&] {
            for (int i = 0; i < tags; ++i) {
                // Runs before tag number i is made, so exactly unknownAfter tags stand in front of
                // the unknown row. With -1 the condition is never true.
                if (i == unknownAfter)
                    library.run(
                        QStringLiteral("INSERT INTO sync_changes (kind, item_id) VALUES ('sketch', 'x')"));
                ids.append(library.tag(QStringLiteral("t%1").arg(i)));
            }
        });

        QList<int> sizes;
        QStringList read;
        qint64 position = start;
        for (;;) {
            const velm::store::SyncChanges page = library->changesSince(position, 500);
            if (page.items.empty()) {
                // An empty page must hand back the position it was asked for. A caller that stores
                // lastSeq would otherwise lose its place at the end of the queue.
                QCOMPARE(page.lastSeq, position);
                break;
            }
            // Without progress on a page that has items, this loop would read the same page
            // forever.
            QVERIFY(page.lastSeq > position);
            sizes.append(int(page.items.size()));
            for (const SyncItemRef &ref : page.items) {
                QCOMPARE(ref.kind, Kind::tag);
                read.append(ref.id);
            }
            position = page.lastSeq;
        }
        // The sizes show where the pages were cut, and the ids below show that no tag was lost,
        // repeated or put out of order at a cut.
        QCOMPARE(sizes, pages);
        QCOMPARE(read, ids);
        QCOMPARE(position, library->lastChangeSeq());
    }

    // A reader that has already reached some position would miss a change that was later given the
    // same or a lower number. Emptying the queue must therefore not start the numbering again.
    void sequenceNumbersAreNeverReused()
    {
        ClockedLibrary library;
        const qint64 handedOut = library->lastChangeSeq();
        QVERIFY(handedOut > 0); // the default notebook
        library.run(QStringLiteral("DELETE FROM sync_changes"));
        // lastChangeSeq reports the highest row present, so it falls to 0 with the queue empty,
        // while the counter behind the numbers keeps running.
        QCOMPARE(library->lastChangeSeq(), qint64(0));
        QCOMPARE(library->changesSince(0, 500).items.size(), size_t(0));
        QCOMPARE(library->changesSince(0, 500).lastSeq, qint64(0));
        library->markChanged(Kind::task, itemId);
        QVERIFY(library->lastChangeSeq() > handedOut);
        // The second call moves the same item instead of adding another. If the last number was 1,
        // the calls use 2 and 3, and the single row left stands at 3, which is handedOut + 2.
        library->markChanged(Kind::task, itemId);
        const velm::store::SyncChanges all = library->changesSince(0, 500);
        QCOMPARE(all.items.size(), size_t(1));
        QCOMPARE(all.items.front(), (SyncItemRef{Kind::task, itemId}));
        QCOMPARE(all.lastSeq, handedOut + 2);
    }

    void allSyncItemsInKindOrder()
    {
        ClockedLibrary library;
        const QString defaultNotebook = library->defaultNotebookId();
        // The larger id is inserted first in the statements below, so an order by insertion would
        // differ from the expected order by id.
        const QString later = QStringLiteral("01900000-0000-7000-8000-0000000000c2");
        const QString earlier = QStringLiteral("01900000-0000-7000-8000-0000000000c1");
        library->transaction([&] {
            library.run(
                QStringLiteral("INSERT INTO tags (id, name, name_key, created_at, updated_at) VALUES (?, "
                               "'b', 'b', 't', 't'), (?, 'a', 'a', 't', 't')"),
                {later, earlier});
            library.resource(later);
            library.resource(earlier);
            // The orphaned resource must be missing from the list, while the note marked deleted
            // below must still be in it.
            library.run(QStringLiteral("UPDATE resources SET orphaned_at = 't' WHERE id = ?"), {earlier});
            library.run(insertNote);
            library.run(QStringLiteral("UPDATE notes SET deleted_at = 't' WHERE id = ?"), {noteId});
            library.run(insertEvent);
            // Two links are made: one to a local event, which is listed, and one with an external
            // key, which is not.
            library.run(QStringLiteral(
                            "INSERT INTO calendar_links (id, note_id, local_event_id, external_key, "
                            "created_at) VALUES (?, 'n', ?, NULL, 't'), (?, 'n', NULL, 'google/c/e', 't')"),
                        {later, eventId, earlier});
        });
        // Kinds that others refer to come before those that refer to them: the notebook before the
        // note, and the event and the note before the link. Within a kind the ids ascend.
        const std::vector<SyncItemRef> expected = {
            {Kind::notebook, defaultNotebook}, {Kind::tag, earlier},        {Kind::tag, later},
            {Kind::resource, later},           {Kind::localEvent, eventId}, {Kind::note, noteId},
            {Kind::eventLink, later}};
        QCOMPARE(library->allSyncItems(), expected);
    }

    // What markSynced records per target, and when a note's merge base is kept, replaced or
    // dropped.
    // The exchanges run on statements kept compiled for the connection; compiled anew for each
    // run they must come out the same.
    void exchangesAndMergeBases_data()
    {
        QTest::addColumn<bool>("kept");
        QTest::newRow("statements kept") << true;
        QTest::newRow("compiled each time") << false;
    }
    void exchangesAndMergeBases()
    {
        QFETCH(bool, kept);
        ClockedLibrary library;
        // Set before the first exchange, so that all calls below run in the chosen mode.
        velm::store::setStatementsKept(library.library(), kept);
        const QJsonObject first{{"id", noteId}, {"title", "one"}};
        const QJsonObject second{{"id", noteId}, {"title", "two"}};
        // markSynced compares the recorded hash with that of the payload it is given, so the
        // hashes are computed the same way here.
        const QString firstHash = velm::store::payloadHash(noteItem(first));
        const QString secondHash = velm::store::payloadHash(noteItem(second));

        // The hash belongs to this payload, so the payload is stored as the merge base for this
        // target.
        library->markSynced("primary", Kind::note, noteId, {firstHash, QStringLiteral("r1")},
                            noteItem(first));
        QCOMPARE(library->syncedItem("primary", Kind::note, noteId),
                 (SyncedItem{firstHash, QStringLiteral("r1")}));
        QCOMPARE(library->syncBase("primary", Kind::note, noteId), std::optional<QJsonValue>(first));
        // The base is stored as compact JSON text, which the parsed comparison above could not
        // show.
        QCOMPARE(library.value("SELECT payload FROM sync_bases").toString(),
                 QString::fromUtf8(velm::json::compact(first)));
        QCOMPARE(library.value("SELECT synced_at FROM sync_items").toString(), library.nowText());
        // Bases belong to one target: what was exchanged with "primary" says nothing about
        // "secondary".
        QCOMPARE(library->syncBase("secondary", Kind::note, noteId), std::nullopt);

        // A payload that isn't the version recorded keeps no base; the old one no longer counts.
        library.setNow("2025-06-02T08:00:00.000Z");
        // The hash is that of the second version but the payload is the first. The item takes the
        // new hash and loses its revision, and the base goes, since merging against the wrong
        // version would give wrong results.
        library->markSynced("primary", Kind::note, noteId, {secondHash, std::nullopt}, noteItem(first));
        QCOMPARE(library->syncedItem("primary", Kind::note, noteId), (SyncedItem{secondHash, std::nullopt}));
        QCOMPARE(library.value("SELECT synced_at FROM sync_items").toString(), library.nowText());
        QCOMPARE(library->syncBase("primary", Kind::note, noteId), std::nullopt);
        // The row must be gone from the table, not merely passed over when read.
        QCOMPARE(library.count("sync_bases", "1"), 0);

        library->markSynced("primary", Kind::note, noteId, {secondHash, QStringLiteral("r2")},
                            noteItem(second));
        QCOMPARE(library->syncBase("primary", Kind::note, noteId), std::optional<QJsonValue>(second));
        // Recording the same hash without a payload leaves the matching base alone.
        library->markSynced("primary", Kind::note, noteId, {secondHash, QStringLiteral("r3")}, std::nullopt);
        QCOMPARE(library->syncBase("primary", Kind::note, noteId), std::optional<QJsonValue>(second));
        // "deleted" differs from the hash of the stored base and no payload comes with it, so the
        // base no longer fits and is dropped.
        library->markSynced("primary", Kind::note, noteId, {QStringLiteral("deleted"), std::nullopt},
                            std::nullopt);
        QCOMPARE(library->syncBase("primary", Kind::note, noteId), std::nullopt);

        // Other kinds never keep a base.
        SyncItem tag;
        tag.kind = Kind::tag;
        tag.id = tagId;
        tag.payload = QJsonObject{{"id", tagId}};
        // Hash and payload agree here, so the kind is the only reason that no base is kept.
        library->markSynced("primary", Kind::tag, tagId, {velm::store::payloadHash(tag), std::nullopt}, tag);
        QCOMPARE(library.count("sync_bases", "1"), 0);
        // The map is keyed by "kind/id". The note was recorded several times but has one entry,
        // and the tag makes two.
        QCOMPARE(library->syncedItems("primary").keys().size(), 2);
        QCOMPARE(library->syncedItems("primary").value("tag/" + tagId),
                 (SyncedItem{velm::store::payloadHash(tag), std::nullopt}));
        QCOMPARE(library->syncedItems("primary").value("note/" + noteId),
                 (SyncedItem{"deleted", std::nullopt}));
        QVERIFY(library->syncedItems("secondary").isEmpty());
    }

    void baseTooDeepToReadCountsAsNone()
    {
        ClockedLibrary library;
        // 193 arrays nested in one another, one level more than is accepted. The text is valid
        // JSON, so its depth is the only reason to refuse it.
        const QByteArray deep = QByteArray(193, '[') + QByteArray(193, ']');
        library.run(
            "INSERT INTO sync_items (target, kind, item_id, hash, synced_at) VALUES ('primary', 'note', ?, "
            "?, 't')",
            {noteId, hashA});
        // The hash equals that of the item above, so the base counts as current. It is not the
        // real hash of the payload, which shows that reading goes by the two stored hashes.
        library.run(
            "INSERT INTO sync_bases (target, kind, item_id, hash, payload) VALUES ('primary', 'note', ?, ?, "
            "?)",
            {noteId, hashA, QString::fromLatin1(deep)});
        QCOMPARE(library->syncBase("primary", Kind::note, noteId), std::nullopt);
        // Cuts one bracket off each end: of 386 characters the middle 384 stay, which is 192
        // levels. The base must be readable at that depth.
        library.run("UPDATE sync_bases SET payload = ?", {QString::fromLatin1(deep.mid(1, 384))});
        QVERIFY(library->syncBase("primary", Kind::note, noteId).has_value());
    }

    void syncMetaValues_data()
    {
        // Borrows the two rows that switch kept statements on and off, so a change to that table
        // also changes the runs of this test.
        exchangesAndMergeBases_data();
    }
    void syncMetaValues()
    {
        QFETCH(bool, kept);
        ClockedLibrary library;
        velm::store::setStatementsKept(library.library(), kept);
        QCOMPARE(library->syncMeta("primary.cursor"), std::nullopt);
        // A null QString is still a value: the key is then present with an empty text. Passing
        // nullopt, as at the end of the test, is what removes it.
        library->setSyncMeta("primary.cursor", QString());
        QCOMPARE(library->syncMeta("primary.cursor"), std::optional<QString>(QString("")));
        // Writing to an existing key replaces its value.
        library->setSyncMeta("primary.cursor", QStringLiteral("c2"));
        QCOMPARE(library->syncMeta("primary.cursor"), std::optional<QString>("c2"));
        library->setSyncMeta("primary.cursor", std::nullopt);
        QCOMPARE(library->syncMeta("primary.cursor"), std::nullopt);
    }

    // Clearing, moving and resetting a target touch its own rows and keys and nothing else.
    void targetOperations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("bases");
        QTest::addColumn<int>("revisions");

        const QString m = migrationTarget;
        // Everything under "primary." goes, along with the target's items and base.
        // "primaryx.cursor" and "seen.primary" stay: the first has no dot after the name, and the
        // second does not start with it. Two of the four revisions are left.
        QTest::newRow("clear primary")
            << "clear primary"
            << (QStringList{"device.id=D", "library.id=L", m + ".pushed=9", "primaryx.cursor=keep",
                            "secondary.pushed=5", "seen.primary=3"})
            << QStringList{m + " note " + noteId, "secondary note " + noteId}
            << QStringList{m + " note " + noteId, "secondary note " + noteId} << 2;
        // The moved rows replace what the target had: pushed becomes 9 instead of 4, and the old
        // cursor and the tag item vanish. The old name is 11 code points but 12 UTF-16 units long,
        // so taking the wrong count when cutting it off would damage the rest of the key.
        QTest::newRow("move migration to primary")
            << "move"
            << (QStringList{"device.id=D", "library.id=L", "primary.pushed=9", "primaryx.cursor=keep",
                            "secondary.pushed=5", "seen.primary=3"})
            << QStringList{"primary note " + noteId, "secondary note " + noteId}
            << QStringList{"primary note " + noteId, "secondary note " + noteId} << 2;
        // The target's keys go, but its items and bases stay. Both primary items lose their
        // revision, so two of four remain.
        QTest::newRow("forget primary revisions")
            << "forget primary"
            << (QStringList{"device.id=D", "library.id=L", m + ".pushed=9", "primaryx.cursor=keep",
                            "secondary.pushed=5", "seen.primary=3"})
            << QStringList{m + " note " + noteId, "primary note " + noteId, "primary tag " + tagId,
                           "secondary note " + noteId}
            << QStringList{m + " note " + noteId, "primary note " + noteId, "secondary note " + noteId} << 2;
    }
    void targetOperations()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, items);
        QFETCH(QStringList, bases);
        QFETCH(int, revisions);
        ClockedLibrary library;
        const QJsonObject payload{{"id", noteId}};
        // The hash is taken from the payload itself, so that all three targets start with a base.
        const QString hash = velm::store::payloadHash(noteItem(payload));
        const QString migration = migrationTarget;
        for (const QString &target : {QStringLiteral("primary"), QStringLiteral("secondary"), migration})
            library->markSynced(target, Kind::note, noteId, {hash, "rev-" + target}, noteItem(payload));
        // The extra tag gives "primary" an item that no other target has and that keeps no base.
        // The start is thus four items, three bases and four revisions.
        library->markSynced("primary", Kind::tag, tagId, {hashB, QStringLiteral("rev-tag")}, std::nullopt);
        // Besides keys that belong to a target, the list has general ones and two that merely
        // resemble "primary", to catch an operation that matches too widely.
        for (const auto &[key, value] :
             std::initializer_list<std::pair<QString, QString>>{{"device.id", "D"},
                                                                {"library.id", "L"},
                                                                {"seen.primary", "3"},
                                                                {"primary.pushed", "4"},
                                                                {"primary.cursor", "c"},
                                                                {"primaryx.cursor", "keep"},
                                                                {"secondary.pushed", "5"},
                                                                {migration + ".pushed", "9"}})
            library->setSyncMeta(key, value);

        // Any name other than the first two runs forgetRemoteRevisions, so a new row in the table
        // needs its own branch here.
        if (operation == "clear primary")
            library->clearSyncTarget("primary");
        else if (operation == "move")
            library->moveSyncTarget(migration, "primary");
        else
            library->forgetRemoteRevisions("primary");

        QCOMPARE(metaKeys(library), keys);
        QCOMPARE(exchanged(library, "sync_items"), items);
        QCOMPARE(exchanged(library, "sync_bases"), bases);
        QCOMPARE(library.count("sync_items", "remote_revision IS NOT NULL"), revisions);
        if (operation == "move") {
            // The revision shows where the record came from: it must be the one stored under the
            // migration target, not the one "primary" had before. The hash alone is the same for
            // both.
            QCOMPARE(library->syncedItem("primary", Kind::note, noteId),
                     (SyncedItem{hash, "rev-" + migration}));
            QCOMPARE(library->syncBase("primary", Kind::note, noteId), std::optional<QJsonValue>(payload));
        }
        if (operation == "forget primary") {
            // Only the revision is forgotten. The hash still tells which version was last
            // exchanged, and the base is still there to merge against.
            QCOMPARE(library->syncedItem("primary", Kind::tag, tagId), (SyncedItem{hashB, std::nullopt}));
            QCOMPARE(library->syncBase("primary", Kind::note, noteId), std::optional<QJsonValue>(payload));
        }
    }
};

VELM_TEST_GUILESS_MAIN(ChangeQueueTest)

#include "tst_changequeue.moc"

} // namespace tst_changequeue
