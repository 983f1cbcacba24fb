/*
 * Checks that setting, reading and clearing a note's location leaves the right traces: the edit
 * time, the revision, the sync queue and the search index. Tests that measure a change build a
 * fresh ClockedLibrary, create a note, move the clock, and compare the note's trace before and
 * after the call. Rows queued by the set-up are deleted first, so that the queue count reflects
 * that call alone.
 */
#include "clockedlibrary.h"

#include "store/core/storeerror.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_notelocations {

using namespace velm::store;
using velm::payload::NoteLocation;
using velm::testing::ClockedLibrary;

namespace {

// The result of makeLocation is dereferenced unchecked, so pass only coordinates it accepts. An
// empty name is turned into nullopt, so place(10, 20) has no name at all instead of an empty one.
NoteLocation place(double latitude, double longitude, const QString &name = {})
{
    return *velm::payload::makeLocation(latitude, longitude, 100, 1'700'000'000'000,
                                        name.isEmpty() ? std::nullopt : std::optional<QString>(name),
                                        QStringLiteral("windows"));
}

} // namespace

class TestNoteLocations : public QObject {
    Q_OBJECT

    // What a location change leaves behind: time, revision and whether the note queued for sync.
    struct Trace {
        QString updatedAt;
        int revision = 0;
        int queued = 0;
    };
    Trace trace(ClockedLibrary &fx, const QString &noteId)
    {
        return {fx.value("SELECT updated_at FROM notes WHERE id = ?", {noteId}).toString(),
                fx.value("SELECT revision FROM notes WHERE id = ?", {noteId}).toInt(),
                fx.count("sync_changes", "kind = 'note' AND item_id = ?", {noteId})};
    }

private slots:
    void setsReadsAndClears_data()
    {
        QTest::addColumn<bool>("trashed");
        QTest::newRow("live note") << false;
        QTest::newRow("note in the Trash") << true;
    }
    void setsReadsAndClears()
    {
        QFETCH(bool, trashed);
        ClockedLibrary fx;
        const QString id = fx->createNote(QString(), QStringLiteral("Trip")).id;
        // Trashing comes before the first trace, so whatever it does to the revision is not
        // mistaken for an effect of the location.
        if (trashed)
            fx->trashNote(id);
        QVERIFY(!fx->noteLocation(id));
        const Trace before = trace(fx, id);

        // The clock moves on before the write; at the old time, an updated_at that was never
        // touched would pass the check below.
        fx.setNow(QStringLiteral("2025-06-02T08:00:00.000Z"));
        fx.run("DELETE FROM sync_changes");
        const NoteLocation lisbon = place(38.7223, -9.1393, QStringLiteral("Lisbon"));
        const NoteSummary summary = fx->setNoteLocation(id, lisbon);
        QCOMPARE(summary.id, id);
        QCOMPARE(fx->noteLocation(id), std::optional<NoteLocation>(lisbon));
        const Trace set = trace(fx, id);
        QCOMPARE(set.updatedAt, fx.nowText());
        QCOMPARE(set.revision, before.revision + 1);
        QCOMPARE(set.queued, 1);
        // The place name is searchable once it is stored.
        QCOMPARE(fx.value("SELECT f.tags LIKE '%Lisbon%' FROM notes_fts f JOIN notes n ON n.seq = f.rowid "
                          "WHERE n.id = ?",
                          {id})
                     .toInt(),
                 1);

        // Clearing is a change of its own: with before.revision at 1, setting gives 2 and clearing
        // gives 3.
        fx->setNoteLocation(id, std::nullopt);
        QVERIFY(!fx->noteLocation(id));
        QCOMPARE(trace(fx, id).revision, before.revision + 2);
        QCOMPARE(fx.value("SELECT f.tags LIKE '%Lisbon%' FROM notes_fts f JOIN notes n ON n.seq = f.rowid "
                          "WHERE n.id = ?",
                          {id})
                     .toInt(),
                 0);
    }

    // Writing what is already stored changes nothing, neither for a place nor for no place.
    void unchangedValueWritesNothing_data()
    {
        QTest::addColumn<bool>("withPlace");
        QTest::newRow("same location") << true;
        QTest::newRow("no location removed") << false;
    }
    void unchangedValueWritesNothing()
    {
        QFETCH(bool, withPlace);
        ClockedLibrary fx;
        const QString id = fx->createNote(QString(), QStringLiteral("Trip")).id;
        // Without a place the note has never had one, so the call under test clears what is
        // already empty.
        const std::optional<NoteLocation> value =
            withPlace ? std::optional<NoteLocation>(place(10, 20)) : std::nullopt;
        if (value)
            fx->setNoteLocation(id, value);
        // The first write of a place may have queued the note; that row has to go before the
        // second, identical write can be shown to queue nothing.
        fx.run("DELETE FROM sync_changes");
        const Trace before = trace(fx, id);
        fx.setNow(QStringLiteral("2025-07-01T00:00:00.000Z"));
        fx->setNoteLocation(id, value);
        const Trace after = trace(fx, id);
        QCOMPARE(after.updatedAt, before.updatedAt);
        QCOMPARE(after.revision, before.revision);
        QCOMPARE(after.queued, 0);
    }

    void unknownNote()
    {
        ClockedLibrary fx;
        try {
            fx->setNoteLocation(QStringLiteral("no-such-note"), place(1, 2));
            QFAIL("a location was set on a note that doesn't exist");
        } catch (const StoreError &error) {
            QCOMPARE(error.code(), StoreError::notFound);
            QCOMPARE(error.message(), QStringLiteral("No such note."));
        }
        // Reading an unknown note is no error, unlike writing to one: it yields no location.
        QVERIFY(!fx->noteLocation(QStringLiteral("no-such-note")));
    }

    // Text that isn't a location reads as none, and a new location replaces it.
    void unreadableTextIsReplaced()
    {
        ClockedLibrary fx;
        const QString id = fx->createNote(QString(), QStringLiteral("Trip")).id;
        // Goes round setNoteLocation, which takes a NoteLocation and so couldn't store a latitude
        // that is text.
        fx.run("UPDATE notes SET location = '{\"lat\":\"north\"}' WHERE id = ?", {id});
        QVERIFY(!fx->noteLocation(id));
        const NoteLocation oslo = place(59.91, 10.75);
        fx->setNoteLocation(id, oslo);
        QCOMPARE(fx->noteLocation(id), std::optional<NoteLocation>(oslo));
    }
};

VELM_TEST_GUILESS_MAIN(TestNoteLocations)

#include "tst_notelocations.moc"

} // namespace tst_notelocations
