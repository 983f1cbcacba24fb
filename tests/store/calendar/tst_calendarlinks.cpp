/*
 * Tests how calendar links, the calendar_blocks rows and the stored note documents agree with one
 * another after adds, saves, trashing, repair and a killed process. A document carries event cards
 * that name link ids, saving it sets the block rows for that note, and those rows then decide
 * which note owns a link and whether the link is marked deleted. Most tests drive a ClockedLibrary
 * whose clock they move by hand, so that timestamps can be compared exactly. The last test needs a
 * second process: the same program starts itself again with an environment variable set and then
 * saves notes until it is killed.
 */
#include "clockedlibrary.h"
#include "libraryfixtures.h"

#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/ids.h"
#include "document/timecodec.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QTimeZone>

namespace tst_calendarlinks {

using namespace velm;
using velm::testing::ClockedLibrary;

namespace {

// When this variable is set the program runs as the writing child instead of running tests, and
// its value is the path of the library to open.
const char childVariable[] = "VELMORA_CALENDAR_BLOCKS_CHILD";
// No test here stores an event under this key, yet links to it are accepted: only keys of local
// events are checked against existing events.
const QString fetchedKey = QStringLiteral("google/cal/event-1");

QString linkId(int n)
{
    // Pads n with zeros to twelve digits, so 1 gives aaaaaaaa-0000-4000-8000-000000000001. The
    // fixed width makes text order equal number order, and the letters in the first group give the
    // upper-case test something to change.
    return QStringLiteral("aaaaaaaa-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A document of one paragraph followed by an event card for each link id.
store::PreparedNote withCards(const QStringList &links)
{
    // The paragraph keeps the document non-empty when no links are given, which is how tests
    // remove all cards from a note.
    QJsonArray content{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                   {QStringLiteral("content"),
                                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                           {QStringLiteral("text"), QStringLiteral("Notes")}}}}}};
    // Repeated ids give repeated cards; nothing is merged here, so a test can check how a save
    // treats duplicates.
    for (const QString &link : links)
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("calendarEvent")},
                                   {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("linkId"), link}}}});
    // The store takes a prepared note rather than raw JSON; preparing also yields the
    // calendarLinkIds that the kill test compares with the block rows.
    return ClockedLibrary::prepared(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), content}});
}

// Returns the first column of the result as sorted text. Sorting lets tests compare sets of ids
// without depending on the row order of the query.
QStringList column(const store::Library &library, const QString &sql, const QList<QVariant> &values = {})
{
    QStringList out;
    for (const auto &row : store::queryRows(library.database(), sql, values))
        out.append(row.at(0).toString());
    out.sort();
    return out;
}

// Turns a thrown CalendarError into its code, and -1 means that f finished. Other exceptions pass
// through and fail the test instead of looking like an expected refusal.
template <typename F> int calendarCode(F &&f)
{
    try {
        f();
    } catch (const store::CalendarError &error) {
        return error.code();
    }
    return -1;
}

// Makes a one-hour local event and returns its key, which is known only after creation. With
// deleted set, the key belongs to an event that was created and then deleted, which is not the
// same as one that never existed.
QString localEvent(ClockedLibrary &lib, bool deleted)
{
    payload::LocalEvent draft;
    draft.title = QStringLiteral("Review");
    draft.startAt = *time::parseIsoUtc(QStringLiteral("2025-06-02T08:00:00Z"));
    // Times are in milliseconds, so 3600000 ends the event at 09:00 UTC.
    draft.endAt = draft.startAt + 3600000;
    draft.timeZone = QStringLiteral("UTC");
    const calendar::Event event = lib->createLocalEvent(draft, QString(), QString());
    if (deleted)
        lib->deleteLocalEvent(event.providerEventId, QString());
    return event.key;
}

// Saves notes with random sets of cards until it is killed.
int saveNotesForever(const QString &path)
{
    // Opens its own library on the shared file, so its writes come from a different process than
    // the parent's checks.
    auto library = store::Library::open(path);
    const QStringList notes = column(*library, QStringLiteral("SELECT id FROM notes"));
    // The fixed seed makes every child try the same sequence of saves; what differs between rounds
    // is the moment of the kill.
    QRandomGenerator random(7);
    for (;;) {
        // Needs at least one note in the library. The parent creates three before it starts a
        // child, and the child itself never adds or removes any.
        const QString noteId = notes.at(int(random.bounded(qint32(notes.size()))));
        QStringList links;
        for (int n = 1; n <= 6; ++n) {
            // Each of the six links is in or out by a coin toss, so saves range from no cards to
            // all six, and links keep losing and regaining their last card.
            if (random.bounded(2) == 1)
                links.append(linkId(n));
        }
        library->saveNote(noteId, std::nullopt, withCards(links));
    }
}

} // namespace

// Every test builds a library of its own, so the tests can run in any order or alone.
class CalendarLinks : public QObject {
    Q_OBJECT

private slots:
    void addingAStoredLinkReturnsItUnchanged()
    {
        ClockedLibrary lib;
        const QString note = lib->createNote(QString(), QStringLiteral("A")).id;
        const store::CalendarLink link = lib->addCalendarLink(fetchedKey, note, linkId(1));
        QCOMPARE(link.eventKey, fetchedKey);
        QCOMPARE(link.createdAt, lib.now);
        QVERIFY(!link.deletedAt);
        const QString other = lib->createNote(QString(), QStringLiteral("B")).id;
        const QString before = lib.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {other}).toString();
        // Moves the clock so that a link written a second time would show a different creation
        // time.
        lib.setNow(QStringLiteral("2025-06-05T00:00:00Z"));
        // The id is already stored, so the different event key and note are ignored and the first
        // link comes back. The document write that came with the call is dropped too, which the
        // comparison with the earlier JSON proves.
        const store::CalendarLink again = lib->addCalendarLink(QStringLiteral("google/cal/other"), other, linkId(1),
                                                               store::NoteDocumentWrite{other, withCards({linkId(1)}), std::nullopt});
        QCOMPARE(again, link);
        QCOMPARE(lib.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {other}).toString(), before);
        // The id that was never stored is left out of the result; it gives neither an error nor an
        // empty entry.
        QCOMPARE(lib->calendarLinks({linkId(1), linkId(9)}), QList<store::CalendarLink>{link});
        // Links to fetched events stay on this device.
        QCOMPARE(lib.value(QStringLiteral("SELECT count(*) FROM sync_changes WHERE kind = 'eventLink'")).toInt(), 0);
    }

    // In the code column -1 means accepted, 5 is expected when a local key names no event, and 4
    // when the link id is malformed.
    void linkTargets_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("linkId");
        QTest::addColumn<int>("code");
        QTest::newRow("fetched") << fetchedKey << linkId(1) << -1;
        QTest::newRow("live local") << QStringLiteral("live") << linkId(1) << -1;
        QTest::newRow("deleted local") << QStringLiteral("deleted") << linkId(1) << -1;
        QTest::newRow("unknown local") << QStringLiteral("local/velmora/00000000-0000-4000-8000-000000000009") << linkId(1) << 5;
        QTest::newRow("local without uuid") << QStringLiteral("local/velmora/x") << linkId(1) << 5;
        // Link ids must be lower case: the same id starting with AAAAAAAA is refused, although it
        // is otherwise a well-formed UUID.
        QTest::newRow("upper-case link id") << fetchedKey << linkId(1).toUpper() << 4;
        QTest::newRow("link id not a uuid") << fetchedKey << QStringLiteral("link") << 4;
    }

    void linkTargets()
    {
        QFETCH(QString, key);
        QFETCH(QString, linkId);
        QFETCH(int, code);
        ClockedLibrary lib;
        if (key == u"live" || key == u"deleted")
            key = localEvent(lib, key == u"deleted");
        const QString note = lib->createNote(QString(), QStringLiteral("A")).id;
        QCOMPARE(calendarCode([&] { lib->addCalendarLink(key, note, linkId); }), code);
        // A refusal must leave no row behind, so the count is checked for failing cases as well.
        QCOMPARE(lib.count(QStringLiteral("calendar_links"), QStringLiteral("1")), code == -1 ? 1 : 0);
        if (code != -1)
            return;
        const store::CalendarLink link = lib->calendarLinks({linkId}).value(0);
        QCOMPARE(link.eventKey, key);
        // A link to a local event fills local_event_id and queues one sync change. A link to a
        // fetched event does neither.
        const bool local = calendar::isLocalEventKey(key);
        QCOMPARE(lib.value(QStringLiteral("SELECT local_event_id IS NOT NULL FROM calendar_links")).toBool(), local);
        QCOMPARE(lib.value(QStringLiteral("SELECT count(*) FROM sync_changes WHERE kind = 'eventLink'")).toInt(), local ? 1 : 0);
    }

    void externalKeysNeverNameLocalEvents()
    {
        ClockedLibrary lib;
        const QString key = localEvent(lib, false);
        bool refused = false;
        try {
            // Writes with plain SQL to get past the checks in addCalendarLink, so the database
            // itself has to refuse the row.
            lib.run(QStringLiteral("INSERT INTO calendar_links (id, note_id, external_key, created_at) VALUES (?, 'n', ?, 'x')"),
                    {linkId(1), key});
        } catch (const store::StoreError &error) {
            // The note id and date in this row are not real values either, so the message is
            // checked to show that the key caused the refusal.
            refused = error.code() == 12 && error.message().contains(QStringLiteral("external_key names a local event"));
        }
        QVERIFY(refused);
    }

    void linkWithADocumentWriteSettlesBlocksAtOnce()
    {
        ClockedLibrary lib;
        const QString note = lib->createNote(QString(), QStringLiteral("A")).id;
        // The note id passed for the link is not a real note. The document written in the same
        // call shows the card in the real one, and that note must end up as the owner.
        lib->addCalendarLink(fetchedKey, QStringLiteral("placeholder"), linkId(1),
                             store::NoteDocumentWrite{note, withCards({linkId(1)}), std::nullopt});
        QCOMPARE(column(lib.library(), QStringLiteral("SELECT link_id FROM calendar_blocks WHERE note_id = ?"), {note}),
                 QStringList{linkId(1)});
        QCOMPARE(lib->calendarLinks({linkId(1)}).at(0).noteId, note);
        QCOMPARE(lib->notesForEvent(fetchedKey), QStringList{note});
    }

    void blocksDecideTheLinksOwnerAndDeletedMark()
    {
        ClockedLibrary lib;
        // The card is saved before its link exists. Adding the link afterwards finds the block
        // already there.
        const QString first = lib->createNote(QString(), QStringLiteral("First"), withCards({linkId(1)})).id;
        lib->addCalendarLink(fetchedKey, first, linkId(1));
        lib.setNow(QStringLiteral("2025-06-02T00:00:00Z"));
        lib->saveNote(first, std::nullopt, withCards({}));
        // Removing the last card does not delete the link row; it only sets its deletion time.
        QCOMPARE(lib->calendarLinks({linkId(1)}).at(0).deletedAt, lib.now);
        lib.setNow(QStringLiteral("2025-06-03T00:00:00Z"));
        lib->saveNote(first, std::nullopt, withCards({})); // the first deletion time stays
        // The clock now says 3 June, and 86400000 ms earlier is 2 June, when the card first went
        // away.
        QCOMPARE(lib->calendarLinks({linkId(1)}).at(0).deletedAt, lib.now - 86400000);
        lib->saveNote(first, std::nullopt, withCards({linkId(1)}));
        // Showing the card again clears the deletion mark and keeps the same owner.
        QVERIFY(!lib->calendarLinks({linkId(1)}).at(0).deletedAt);
        QCOMPARE(lib->calendarLinks({linkId(1)}).at(0).noteId, first);

        // Copied into two more notes and removed from the first: the smaller id takes it.
        const QString second = lib->createNote(QString(), QStringLiteral("Second"), withCards({linkId(1)})).id;
        const QString third = lib->createNote(QString(), QStringLiteral("Third"), withCards({linkId(1)})).id;
        // Copies do not take a link from an owner that still shows it.
        QCOMPARE(lib->calendarLinks({linkId(1)}).at(0).noteId, first);
        lib->saveNote(first, std::nullopt, withCards({}));
        // Ids are compared as text. They need not follow the order of creation, so the test works
        // out the smaller one instead of assuming it is the second note.
        QCOMPARE(lib->calendarLinks({linkId(1)}).at(0).noteId, std::min(second, third));
        const QString larger = std::max(second, third);
        lib->saveNote(std::min(second, third), std::nullopt, withCards({}));
        QCOMPARE(lib->calendarLinks({linkId(1)}).at(0).noteId, larger);
        // The count is 1 because one note still shows the link; earlier owners do not add to it.
        // An event without linked notes has no entry in the hash, not a zero.
        QCOMPARE(lib->linkedNoteCounts({fetchedKey, QStringLiteral("google/cal/none")}),
                 (QHash<QString, int>{{fetchedKey, 1}}));
    }

    void unchangedLinkSetsWriteNothing()
    {
        ClockedLibrary lib;
        const QString note = lib->createNote(QString(), QStringLiteral("A"), withCards({linkId(1), linkId(2)})).id;
        lib->addCalendarLink(fetchedKey, note, linkId(1));
        // The counting table and triggers come after the first save and the link, so those writes
        // are not recorded. The values 1 to 3 tell which kind of write happened.
        lib.run(QStringLiteral("CREATE TEMP TABLE writes (n INTEGER)"));
        lib.run(QStringLiteral("CREATE TEMP TRIGGER l AFTER UPDATE ON main.calendar_links BEGIN INSERT INTO writes VALUES (1); END"));
        lib.run(QStringLiteral("CREATE TEMP TRIGGER bi AFTER INSERT ON main.calendar_blocks BEGIN INSERT INTO writes VALUES (2); END"));
        lib.run(QStringLiteral("CREATE TEMP TRIGGER bd AFTER DELETE ON main.calendar_blocks BEGIN INSERT INTO writes VALUES (3); END"));
        // The cards 2, 1, 1 form the same set as the stored 1, 2, so order and repeats must not
        // cause a write. The new title makes sure the save itself has something to change.
        lib->saveNote(note, QStringLiteral("Renamed"), withCards({linkId(2), linkId(1), linkId(1)}));
        QCOMPARE(lib.count(QStringLiteral("temp.writes"), QStringLiteral("1")), 0);
    }

    void trashedNotesStillShowTheirLinksButDontCount()
    {
        ClockedLibrary lib;
        const QString note = lib->createNote(QString(), QStringLiteral("A"), withCards({linkId(1)})).id;
        lib->addCalendarLink(fetchedKey, note, linkId(1));
        QCOMPARE(lib->linkedNoteCounts({fetchedKey}).value(fetchedKey), 1);
        lib->trashNote(note);
        // Trashing keeps the block row and leaves the link live; the note is merely left out of
        // counts and note lists.
        QVERIFY(!lib->calendarLinks({linkId(1)}).at(0).deletedAt);
        QCOMPARE(lib.count(QStringLiteral("calendar_blocks"), QStringLiteral("1")), 1);
        QVERIFY(lib->linkedNoteCounts({fetchedKey}).isEmpty());
        QVERIFY(lib->notesForEvent(fetchedKey).isEmpty());
        lib->deleteNoteForever(note);
        // Deleting the note for good takes its card away, so the link gets its deletion mark but
        // can still be read by id.
        QVERIFY(lib->calendarLinks({linkId(1)}).at(0).deletedAt);
        QVERIFY(lib->calendarLinks({}).isEmpty());
        QVERIFY(lib->linkedNoteCounts({}).isEmpty());
    }

    void notesForAnEventNewestFirst()
    {
        ClockedLibrary lib;
        const QString older = lib->createNote(QString(), QStringLiteral("Old"), withCards({linkId(1)})).id;
        lib.setNow(QStringLiteral("2025-06-02T00:00:00Z"));
        const QString newer = lib->createNote(QString(), QStringLiteral("New"), withCards({linkId(2)})).id;
        // The links are added in the order opposite to the expected result, so insertion order
        // cannot pass for newest first.
        lib->addCalendarLink(fetchedKey, older, linkId(1));
        lib->addCalendarLink(fetchedKey, newer, linkId(2));
        QCOMPARE(lib->notesForEvent(fetchedKey), (QStringList{newer, older}));
        QCOMPARE(lib->linkedNoteCounts({fetchedKey}).value(fetchedKey), 2);
    }

    void meetingNotesAreMadeOncePerCreationKey()
    {
        ClockedLibrary lib;
        calendar::Event event;
        event.key = fetchedKey;
        event.title = QStringLiteral("Planning");
        // The end day is not part of the event, so this covers 2 June only.
        event.time = calendar::EventTime::forDays({2025, 6, 2}, {2025, 6, 3});
        const QString creationKey = ids::newId();
        const store::NoteSummary note =
            lib->createMeetingNote(event, QString(), creationKey, QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates));
        // The title is the event title, a dash and a date. Only the year is checked, so the test
        // does not depend on the exact date format.
        QVERIFY(note.title.startsWith(QStringLiteral("Planning \u2014 ")));
        QVERIFY(note.title.contains(QStringLiteral("2025")));
        const store::NoteSummary again =
            lib->createMeetingNote(event, QString(), creationKey, QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates));
        // Repeating the call with the same creation key returns the first note and adds neither a
        // note nor a link.
        QCOMPARE(again.id, note.id);
        QCOMPARE(lib.count(QStringLiteral("notes"), QStringLiteral("1")), 1);
        QCOMPARE(lib.count(QStringLiteral("calendar_links"), QStringLiteral("1")), 1);
        QCOMPARE(lib->notesForEvent(fetchedKey), QStringList{note.id});
        // This query has no condition and relies on there being a single note, so it must stay
        // ahead of the second creation below.
        const QString document = lib.value(QStringLiteral("SELECT document_json FROM note_documents")).toString();
        for (const char *heading : {"Agenda", "Notes", "Decisions", "Action items"})
            QVERIFY(document.contains(QLatin1String(heading)));
        // A second request key makes a second note.
        lib->createMeetingNote(event, QString(), ids::newId(), QTimeZone::utc(), QLocale::c());
        QCOMPARE(lib->notesForEvent(fetchedKey).size(), 2);
        // A missing local event makes nothing.
        event.key = QStringLiteral("local/velmora/00000000-0000-4000-8000-000000000009");
        QCOMPARE(calendarCode([&] { lib->createMeetingNote(event, QString(), ids::newId(), QTimeZone::utc(), QLocale::c()); }), 5);
        // Still two notes: the failed call did not leave a note without its link.
        QCOMPARE(lib.count(QStringLiteral("notes"), QStringLiteral("1")), 2);
    }

    void repairRestoresMissingBlockRows()
    {
        ClockedLibrary lib;
        const QString lost = lib->createNote(QString(), QStringLiteral("Lost"), withCards({linkId(1), linkId(2)})).id;
        const QString partial = lib->createNote(QString(), QStringLiteral("Partial"), withCards({linkId(3), linkId(4)})).id;
        // Rows removed by another program: the notes get marked for the next open.
        lib.run(QStringLiteral("DELETE FROM calendar_blocks WHERE note_id = ?"), {lost});
        lib.run(QStringLiteral("DELETE FROM calendar_blocks WHERE note_id = ? AND link_id = ?"), {partial, linkId(4)});
        // Only marked notes without any block row are rebuilt. With the rows gone, the stored
        // document is what still names their links.
        lib->repairCalendarBlocks();
        QCOMPARE(column(lib.library(), QStringLiteral("SELECT link_id FROM calendar_blocks WHERE note_id = ?"), {lost}),
                 (QStringList{linkId(1), linkId(2)}));
        // A note with a block row left is not examined.
        QCOMPARE(column(lib.library(), QStringLiteral("SELECT link_id FROM calendar_blocks WHERE note_id = ?"), {partial}),
                 QStringList{linkId(3)});
        // The marks are used up by the repair, also for the partly damaged note that it leaves as
        // it is.
        QCOMPARE(lib.count(QStringLiteral("block_checks"), QStringLiteral("1")), 0);
    }

    void killedWhileSavingLeavesDocumentsAndBlocksInStep()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        {
            // This scope closes the parent's library before any child opens the same file.
            auto library = store::Library::open(path);
            QStringList all;
            for (int n = 1; n <= 6; ++n)
                all.append(linkId(n));
            // The links are made first with a note id that does not exist; the notes created next
            // show all six and so take them over. The child then needs nothing but saveNote.
            for (const QString &link : all)
                library->addCalendarLink(fetchedKey, QStringLiteral("nobody"), link);
            for (int n = 0; n < 3; ++n)
                library->createNote(QString(), QStringLiteral("Note %1").arg(n), withCards(all));
        }
        // Seeded differently on each run, so repeated runs hit different moments of a save.
        QRandomGenerator random(QRandomGenerator::global()->generate());
        for (int round = 0; round < 6; ++round) {
            QProcess child;
            velm::testing::startChildTest(child, childVariable, path);
            QVERIFY(child.waitForStarted());
            QTest::qWait(int(random.bounded(300, 1200)));
            // Shows that the kill strikes a child that is still saving. A child that had stopped
            // early would make the checks below pass without testing anything.
            QCOMPARE(child.state(), QProcess::Running);
            child.kill();
            // The child must be gone before the file is opened again, or its saves could change
            // rows between the checks.
            QVERIFY(child.waitForFinished());
            auto library = store::Library::open(path);
            for (const QString &noteId : column(*library, QStringLiteral("SELECT id FROM notes"))) {
                // Works out the link ids afresh from the stored document, which gives a value
                // independent of the block rows.
                const store::PreparedNote stored = store::prepareNote(library->note(noteId).document);
                QCOMPARE(column(*library, QStringLiteral("SELECT link_id FROM calendar_blocks WHERE note_id = ?"), {noteId}),
                         stored.calendarLinkIds);
            }
            for (const store::CalendarLink &link : library->calendarLinks({linkId(1), linkId(2), linkId(3), linkId(4), linkId(5), linkId(6)})) {
                const QStringList showing = column(*library, QStringLiteral("SELECT note_id FROM calendar_blocks WHERE link_id = ?"), {link.id});
                // Checked in both directions: a link is marked deleted exactly when no note shows
                // it, and otherwise its owner is one of the notes that do.
                QCOMPARE(link.deletedAt.has_value(), showing.isEmpty());
                if (!showing.isEmpty())
                    QVERIFY(showing.contains(link.noteId));
            }
        }
    }
};

static int calendarlinksMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child branch comes before the test object and QTest, so a child never runs the tests and
    // cannot start children of its own.
    if (qEnvironmentVariableIsSet(childVariable))
        return saveNotesForever(qEnvironmentVariable(childVariable));
    CalendarLinks test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(calendarlinksMain)

#include "tst_calendarlinks.moc"

} // namespace tst_calendarlinks
