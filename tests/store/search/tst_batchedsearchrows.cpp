// Search rows held for the commit of a run of batches: written once each, from the notes as stored
// at the commit, never for what a savepoint or a transaction rolled back, and a failure writing
// them fails the commit.

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/search/searchrows.h"
#include "tests/store/clockedlibrary.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <stdexcept>

namespace tst_batchedsearchrows {

using namespace velm;
using store::BatchedSearchRows;
using store::Library;
using testing::ClockedLibrary;

namespace {

// Thrown by the tests themselves to roll a transaction back. The handlers that expect a rollback
// name this type alone, so a real store error passes through them and fails the test.
struct ItemFailed : std::runtime_error {
    ItemFailed() : std::runtime_error("item failed") {}
};

// The ids of the notes whose row holds the word.
QSet<QString> found(Library &library, const QString &word)
{
    // The word goes in double quotes, so FTS5 takes it as one string without a prefix star: word1
    // does not find word10. Quotes inside the word are not escaped, so callers pass plain words.
    // The join leaves out index rows whose note is gone, and the set hides duplicates; rowsOf and
    // the row counts further down check for those.
    QSet<QString> ids;
    for (const auto &row :
         store::queryRows(library.database(),
                          QStringLiteral("SELECT n.id FROM notes_fts f JOIN notes n ON n.seq = "
                                         "f.rowid WHERE notes_fts MATCH ?"),
                          {u'"' + word + u'"'}))
        ids.insert(row.at(0).toString());
    return ids;
}

// Counts the index rows at the note's seq. For an id that is not in notes the inner select gives
// NULL, which equals no rowid, so the result is 0.
int rowsOf(Library &library, const QString &noteId)
{
    return store::queryValue(
               library.database(),
               QStringLiteral("SELECT count(*) FROM notes_fts WHERE rowid = (SELECT seq FROM notes "
                              "WHERE id = ?)"),
               {noteId})
        .toInt();
}

// Every row of the index, in rowid order.
std::vector<QList<QVariant>> allRows(Library &library)
{
    // The fixed order lets two snapshots be compared with ==, whatever order the rows were written
    // in.
    return store::queryRows(
        library.database(),
        QStringLiteral("SELECT rowid, title, headings, tags, files, body, tasks FROM notes_fts "
                       "ORDER BY rowid"),
        {});
}

// How many times the index has written a segment: the third number of its structure record.
qint64 segmentWrites(Library &library)
{
    // An empty array does no harm here: the size check in varint then gives 0 for each number.
    const QByteArray structure =
        store::queryValue(library.database(),
                          QStringLiteral("SELECT block FROM notes_fts_data WHERE id = 10"))
            .toByteArray();
    int at = 4; // after the configuration cookie
    // Decodes one SQLite varint, high bits first: seven bits a byte while the top bit is set, and
    // all eight bits of a ninth byte. Bytes 0x81 0x00 give 1, then 1 << 7 | 0 = 128. It moves at
    // forward, so each call reads the number after the last one.
    const auto varint = [&] {
        qint64 value = 0;
        for (int i = 0; i < 9 && at < structure.size(); ++i) {
            const auto byte = quint8(structure.at(at++));
            if (i == 8)
                return (value << 8) | byte;
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80))
                break;
        }
        return value;
    };
    // The numbers before the wanted one have to be decoded to step over them, since only its bytes
    // tell how long a varint is.
    varint(); // levels
    varint(); // segments
    return varint();
}

QString newNote(Library &library, const QString &title, const QString &body)
{
    return library.createNote(QString(), title, ClockedLibrary::prepared(body)).id;
}

// The note as another device sends it, with this body: stored as a pull stores it.
void receive(Library &library, const QString &noteId, const QString &body)
{
    // One reading of the clock serves for both times of the payload, so they are equal.
    const QString time = library.now();
    // A refused note would leave the library as it was and the test would then check the wrong
    // text, so a false result ends the test here.
    if (!library.applyNote(noteId, ClockedLibrary::notePayload(noteId, QStringLiteral("Received"),
                                                               ClockedLibrary::documentOf(body), time, time)))
        throw std::runtime_error("note refused");
}

} // namespace

// Each test builds its own ClockedLibrary, so no rows or open scopes pass from one test to
// another.
class TestBatchedSearchRows : public QObject {
    Q_OBJECT

private slots:
    // The row can be seen early unless both conditions hold: a scope is open and an outer
    // transaction is still running. In the third case the scope is open, but creating the note
    // commits by itself before the search runs.
    void rowsWaitForTheCommit_data()
    {
        QTest::addColumn<bool>("batched");
        QTest::addColumn<bool>("inTransaction");
        QTest::addColumn<bool>("seenBeforeCommit");
        QTest::newRow("held in a batch") << true << true << false;
        QTest::newRow("no batch: written at once") << false << true << true;
        QTest::newRow("batch, the operation's own transaction") << true << false << true;
    }

    void rowsWaitForTheCommit()
    {
        QFETCH(bool, batched);
        QFETCH(bool, inTransaction);
        QFETCH(bool, seenBeforeCommit);
        ClockedLibrary fixture;
        Library &library = fixture.library();
        // Optional, so that one case can run without a scope. It is declared after the fixture and
        // is therefore destroyed before the library it refers to.
        std::optional<BatchedSearchRows> scope;
        if (batched)
            scope.emplace(library);
        QString id;
        bool seen = false;
        if (inTransaction) {
            // The search runs inside the transaction, after the note is stored and before the
            // commit, which is the only moment when a held row differs from a written one.
            library.transaction([&] {
                id = newNote(library, QStringLiteral("Harbour"), QStringLiteral("ferry timetable"));
                seen = !found(library, QStringLiteral("ferry")).isEmpty();
            });
        } else {
            id = newNote(library, QStringLiteral("Harbour"), QStringLiteral("ferry timetable"));
            seen = !found(library, QStringLiteral("ferry")).isEmpty();
        }
        // From here the transaction is over in all the cases, so the results must be the same
        // whether the row was held or not.
        QCOMPARE(seen, seenBeforeCommit);
        QCOMPARE(found(library, QStringLiteral("ferry")), QSet<QString>{id});
        QCOMPARE(found(library, QStringLiteral("harbour")), QSet<QString>{id});
        QCOMPARE(rowsOf(library, id), 1);
    }

    // Each note in its own savepoint, as a pull's batch applies items: the index is written once,
    // at the commit, and every note of the batch is findable after it.
    void aBatchIsIndexedInOneWrite()
    {
        ClockedLibrary fixture;
        Library &library = fixture.library();
        BatchedSearchRows scope(library);
        // Taken just before the batch, so the difference leaves out whatever was written while the
        // library was set up.
        const qint64 before = segmentWrites(library);
        QStringList ids;
        // The outer transaction is the one that commits. Each inner call is a nested one, and its
        // end must not write the index.
        library.transaction([&] {
            for (int i = 0; i < 40; ++i)
                ids << library.transaction([&] {
                    return newNote(library, QStringLiteral("Note %1").arg(i),
                                   QStringLiteral("word%1 shared").arg(i));
                });
        });
        // Forty notes, one write. A row written at the end of each nested transaction would raise
        // the counter more than once.
        QCOMPARE(segmentWrites(library) - before, 1);
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(found(library, QStringLiteral("word%1").arg(i)), QSet<QString>{ids.at(i)});
        QCOMPARE(found(library, QStringLiteral("shared")).size(), 40);
    }

    void anItemsRollbackDropsItsRows()
    {
        ClockedLibrary fixture;
        Library &library = fixture.library();
        // Created before the scope opens, so this note already has a written row that the batch
        // has to replace.
        const QString kept = newNote(library, QStringLiteral("Kept"), QStringLiteral("original"));
        BatchedSearchRows scope(library);
        QString lost;
        library.transaction([&] {
            // This item succeeds and the next one changes the same note and fails. Undoing the
            // second must bring the note back to this text, and must not forget that its row still
            // has to be written.
            library.transaction([&] { receive(library, kept, QStringLiteral("second")); });
            // The exception is caught inside the outer transaction, so only the nested one rolls
            // back and the batch goes on to its commit.
            try {
                library.transaction([&] {
                    receive(library, kept, QStringLiteral("undone"));
                    lost = newNote(library, QStringLiteral("Lost"), QStringLiteral("vanished"));
                    throw ItemFailed();
                });
            } catch (const ItemFailed &) {
            }
        });
        QCOMPARE(found(library, QStringLiteral("second")), QSet<QString>{kept});
        QVERIFY(found(library, QStringLiteral("undone")).isEmpty());
        QVERIFY(found(library, QStringLiteral("original")).isEmpty());
        QVERIFY(found(library, QStringLiteral("vanished")).isEmpty());
        // The note itself has to be gone too. found joins with notes, so an empty result for its
        // word would not show an index row left behind alone.
        QVERIFY(!library.rowExists(QStringLiteral("notes"), lost));
        QCOMPARE(rowsOf(library, kept), 1);
    }

    // What a rolled-back transaction held is never written by a later commit.
    void aRolledBackBatchDropsAll()
    {
        ClockedLibrary fixture;
        Library &library = fixture.library();
        const QString note = newNote(library, QStringLiteral("Note"), QStringLiteral("before"));
        BatchedSearchRows scope(library);
        try {
            library.transaction([&] {
                // This nested transaction ends well, so its row is held for the outer commit when
                // the exception below undoes everything.
                library.transaction([&] { receive(library, note, QStringLiteral("during")); });
                throw ItemFailed();
            });
        } catch (const ItemFailed &) {
        }
        // A second transaction under the same scope. Its commit is where anything still held from
        // the failed one would be written.
        const QString other = library.transaction(
            [&] { return newNote(library, QStringLiteral("Other"), QStringLiteral("after")); });
        // The row written before the batch has to survive: the rollback drops the held change, not
        // the note's existing row.
        QCOMPARE(found(library, QStringLiteral("before")), QSet<QString>{note});
        QVERIFY(found(library, QStringLiteral("during")).isEmpty());
        QCOMPARE(found(library, QStringLiteral("after")), QSet<QString>{other});
    }

    // One row with the note's last text, its tags and its Trash as the batch left them.
    void aNoteChangedTwiceHasOneRowWithTheLastText()
    {
        ClockedLibrary fixture;
        Library &library = fixture.library();
        const QString tag = fixture.tag(QStringLiteral("Errands"));
        BatchedSearchRows scope(library);
        QString id;
        // Four nested transactions touch one note: its text twice, then its tags, then its Trash.
        // Writing a row for each change would show up as more than one row or as the first text
        // still being found.
        library.transaction([&] {
            id = library.transaction(
                [&] { return newNote(library, QStringLiteral("List"), QStringLiteral("apples")); });
            library.transaction([&] {
                library.saveNote(id, std::nullopt, ClockedLibrary::prepared(QStringLiteral("pears")));
            });
            library.transaction([&] { library.setNoteTags(id, {tag}); });
            library.transaction([&] { library.trashNote(id); });
        });
        // The note is in the Trash by now and still has its row. found does not filter on the
        // Trash, so the words below are found all the same.
        QCOMPARE(rowsOf(library, id), 1);
        QCOMPARE(found(library, QStringLiteral("pears")), QSet<QString>{id});
        QCOMPARE(found(library, QStringLiteral("errands")), QSet<QString>{id});
        QVERIFY(found(library, QStringLiteral("apples")).isEmpty());
    }

    // The commit fails as a failed commit does: nothing of the transaction stays, nothing stays
    // held, and the same work succeeds once the index can be written again.
    void aFailureWritingTheRowsFailsTheCommit()
    {
        ClockedLibrary fixture;
        Library &library = fixture.library();
        BatchedSearchRows scope(library);
        // A nested transaction inside an outer one, as in the other batches. It returns the new
        // note's id through both levels.
        const auto batch = [&](const QString &word) {
            return library.transaction([&] {
                return library.transaction([&] { return newNote(library, QStringLiteral("Note"), word); });
            });
        };
        // With the table renamed, the note itself can be stored but its held row has nowhere to
        // go, so the error comes when the rows are written.
        store::execute(library.database(), QStringLiteral("ALTER TABLE notes_fts RENAME TO notes_fts_away"));
        QString failed;
        try {
            batch(QStringLiteral("first"));
            QFAIL("the commit succeeded without its index");
        } catch (const store::StoreError &error) {
            QCOMPARE(error.code(), store::StoreError::databaseFailure);
        }
        // The depth has to be back at zero, or the next batch would count as nested and never
        // reach a commit of its own.
        QCOMPARE(library.transactionDepth(), 0);
        QCOMPARE(fixture.count(QStringLiteral("notes"), QStringLiteral("title = 'Note'")), 0);
        store::execute(library.database(), QStringLiteral("ALTER TABLE notes_fts_away RENAME TO notes_fts"));
        // The same scope object is used again, which shows that the failed commit left it usable.
        // The word of the first batch must not come out with this one.
        const QString id = batch(QStringLiteral("second"));
        QCOMPARE(found(library, QStringLiteral("second")), QSet<QString>{id});
        QVERIFY(found(library, QStringLiteral("first")).isEmpty());
        QCOMPARE(fixture.count(QStringLiteral("notes"), QStringLiteral("title = 'Note'")), 1);
    }

    // Random batches of random note changes, some items failing and some batches rolled back:
    // after each commit every stored note is found by its words and by nothing it no longer
    // holds, no row is left without its note, and each row is the one the note's stored form
    // makes.
    void randomBatchesKeepEveryNoteFindable_data()
    {
        QTest::addColumn<quint32>("seed");
        // Each seed is its own data row and gives the row its name, so a failure report shows
        // which seed to run again.
        for (const quint32 seed : {1u, 7u, 42u, 2026u, 90210u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }

    void randomBatchesKeepEveryNoteFindable()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        ClockedLibrary fixture;
        Library &library = fixture.library();
        const QStringList tags{fixture.tag(QStringLiteral("alpha")), fixture.tag(QStringLiteral("beta"))};
        // This and the two sets below are the test's model of what is committed. A batch works on
        // copies of it and an item on copies of those, so dropping a copy mirrors a rollback at
        // that level.
        QHash<QString, QString> words; // note id -> the one word its document holds
        QSet<QString> trashed;
        QSet<QString> gone; // words no stored note holds
        // Raised for each item, so no word is used twice and a search for one can match at most
        // one note. The x at the end of the word keeps w1x and w12x apart as whole tokens.
        int counter = 0;
        // Optional, because each round closes the scope for the comparison at its end and opens it
        // again.
        std::optional<BatchedSearchRows> scope(std::in_place, library);

        for (int round = 0; round < 14; ++round) {
            QHash<QString, QString> batchWords = words;
            QSet<QString> batchTrashed = trashed;
            QSet<QString> batchGone;   // words the batch's notes no longer hold
            QSet<QString> neverStored; // words of items that failed
            const bool batchFails = random.bounded(6) == 0;
            try {
                library.transaction([&] {
                    const int items = 1 + int(random.bounded(12));
                    for (int i = 0; i < items; ++i) {
                        QHash<QString, QString> itemWords = batchWords;
                        QSet<QString> itemTrashed = batchTrashed;
                        QSet<QString> itemGone;
                        const bool itemFails = random.bounded(4) == 0;
                        const QStringList stored = itemWords.keys();
                        const QString target = stored.isEmpty()
                                                   ? QString()
                                                   : stored.at(int(random.bounded(qsizetype(stored.size()))));
                        // With no note to work on, the only possible change is to create one.
                        // Otherwise the five cases are equally likely.
                        const int op = stored.isEmpty() ? 0 : int(random.bounded(5));
                        const QString word = QStringLiteral("w%1x").arg(++counter);
                        try {
                            library.transaction([&] {
                                switch (op) {
                                case 0: {
                                    const QString id =
                                        newNote(library, QStringLiteral("t%1").arg(counter), word);
                                    itemWords.insert(id, word);
                                    break;
                                }
                                case 1:
                                    // Saved here, or received from another device.
                                    if (random.bounded(2) == 0) {
                                        library.saveNote(target, std::nullopt,
                                                         ClockedLibrary::prepared(word));
                                    } else {
                                        receive(library, target, word); // in no Trash, untagged
                                        itemTrashed.remove(target);
                                    }
                                    // The old word has to be noted before the next line replaces
                                    // it in the map.
                                    itemGone.insert(itemWords.value(target));
                                    itemWords.insert(target, word);
                                    break;
                                case 2:
                                    // The model does not follow tags. The comparison of whole rows
                                    // at the end of the round covers them.
                                    library.setNoteTags(target, {tags.at(int(random.bounded(2)))});
                                    break;
                                case 3:
                                    if (itemTrashed.contains(target)) {
                                        library.restoreNote(target);
                                        itemTrashed.remove(target);
                                    } else {
                                        library.trashNote(target);
                                        itemTrashed.insert(target);
                                    }
                                    break;
                                default:
                                    // A note goes through the Trash before it is deleted for good,
                                    // so one that is not there yet is put there first.
                                    if (!itemTrashed.contains(target))
                                        library.trashNote(target);
                                    library.deleteNoteForever(target);
                                    itemTrashed.remove(target);
                                    itemGone.insert(itemWords.take(target));
                                    break;
                                }
                                // Thrown after the change was made, so that the nested transaction
                                // has something to undo.
                                if (itemFails)
                                    throw ItemFailed();
                            });
                            // Reached only when the nested transaction ended without an exception.
                            // A failed item skips these lines and its copies are thrown away.
                            batchWords = itemWords;
                            batchTrashed = itemTrashed;
                            batchGone += itemGone;
                        } catch (const ItemFailed &) {
                            // Not all changes use their word, but it is stored nowhere in either
                            // case, so searching for it must find nothing.
                            neverStored.insert(word);
                        }
                    }
                    if (batchFails)
                        throw ItemFailed();
                });
                // Reached only after the outer commit, so the model moves on together with the
                // library.
                words = batchWords;
                trashed = batchTrashed;
                gone += batchGone;
            } catch (const ItemFailed &) {
                // Nothing of the batch stays: its new words are found nowhere.
                for (auto it = batchWords.cbegin(); it != batchWords.cend(); ++it)
                    if (words.value(it.key()) != it.value())
                        gone.insert(it.value());
            }
            // Holds for both outcomes: a failed item's word is not stored whether the batch around
            // it committed or not.
            gone += neverStored;

            for (auto it = words.cbegin(); it != words.cend(); ++it) {
                QVERIFY2(found(library, it.value()) == QSet<QString>{it.key()}, qPrintable(it.value()));
                QCOMPARE(rowsOf(library, it.key()), 1);
            }
            // The set keeps growing over the rounds, so words dropped early are searched for again
            // after each later commit.
            for (const QString &word : std::as_const(gone))
                QVERIFY2(found(library, word).isEmpty(), qPrintable(word));
            // Together with the check below it, this finds rows that found cannot show, because
            // its join hides a row without a note.
            QCOMPARE(fixture.value(QStringLiteral("SELECT count(*) FROM notes_fts")).toInt(),
                     fixture.value(QStringLiteral("SELECT count(*) FROM notes")).toInt());
            QCOMPARE(
                fixture
                    .value(QStringLiteral("SELECT count(*) FROM notes_fts WHERE rowid NOT IN (SELECT seq "
                                          "FROM notes)"))
                    .toInt(),
                0);

            // The rows are those that the stored notes make when written one by one.
            const auto rows = allRows(library);
            // The scope is closed first, so that reindexNote writes without it. The rows that
            // result are compared with the snapshot taken while they still came from the batch.
            scope.reset();
            library.transaction([&] {
                for (const QString &id : words.keys())
                    library.reindexNote(id);
            });
            QVERIFY(allRows(library) == rows);
            scope.emplace(library);
        }
        // Were there no notes at the end, the checks over words in the last round would have
        // passed without testing anything.
        QVERIFY(!words.isEmpty());
    }
};

VELM_TEST_GUILESS_MAIN(TestBatchedSearchRows)

#include "tst_batchedsearchrows.moc"

} // namespace tst_batchedsearchrows
