/*
 * Drives PaperAutosave against a fake store that records its calls and can be told to fail or to
 * answer with a merge. Edits to a PaperDocument give numbered journal entries that a short timer
 * appends, while a slower timer saves the whole note and clears the entries that save covers.
 * Tests of timing use short delays and the event loop; the others use delays too long to fire and
 * call flush(), flushJournal() or save() themselves. The store's entries and saves are then
 * compared with the document and the autosave's own counters.
 */
#include "paper/model/autosave.h"

#include "document/json.h"
#include "document/parse.h"
#include "paper/model/papers.h"
#include "paperfixture.h"
#include "paperops.h"
#include "paperstores.h"
#include "tests/testmain.h"

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

namespace tst_autosave {

namespace pf = velm::testing::paper;
namespace po = velm::testing::paperops;
using velm::doc::Node;
using velm::paper::PaperAutosave;
using velm::paper::PaperDocument;
using velm::testing::paperstores::FakePersistence;

namespace {

// qFail records the failure but does not leave this function, so a refused fixture still needs the
// empty Node as a return value.
Node documentOf(const QByteArrayList &pages)
{
    const auto result = velm::doc::parseBytes(pf::paperDocument(pages));
    if (!result.document)
        QTest::qFail(qPrintable(QStringLiteral("fixture refused: ") + result.error), __FILE__, __LINE__);
    return result.document.value_or(Node{});
}

// The number becomes the page's id, which is how a test can later draw on page 3 by passing
// po::id(3).
QByteArray pageNumbered(int n, const QByteArrayList &objects)
{
    return pf::page(objects, "{\"id\":\"" + pf::uuid(n) + "\"}");
}

// Page 2 holds pictures 20 and 21; page 3 is empty.
Node twoPages()
{
    return documentOf({pageNumbered(2, {pf::numberedImage(20), pf::numberedImage(21)}), pageNumbered(3, {})});
}

// The strokes share one set of attributes and differ only in id, so a test can tell from the id
// which edit a journal entry holds.
velm::paper::InkStroke strokeNumbered(int n)
{
    auto stroke = velm::paper::readStroke(pf::strokeAttrs());
    stroke->id = po::id(n);
    return *stroke;
}

// Lets time pass without running the event loop, so no timer can fire meanwhile.
void pass(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Where a running timer will fire, in milliseconds on the clock given.
qint64 deadline(const QTimer &timer, const QElapsedTimer &clock)
{
    // The timer must be running, since remainingTime() is -1 for a stopped one. An overdue timer
    // has 0 left and so gives the present time; 150 ms left at 50 ms on the clock gives 200.
    return clock.elapsed() + timer.remainingTime();
}

// The autosave works on the other two members, so it is declared last: members are destroyed in
// reverse order, and its destructor still writes to the store.
struct Note {
    explicit Note(PaperAutosave::Timing timing = {}, qint64 lastSeq = 0, const Node &document = twoPages())
        : document(document)
    {
        // The store starts with the same content as the document, so later differences come from
        // the test's edits. The parameter hides the member of the same name, hence this->document
        // below.
        persistence.document = document;
        autosave = std::make_unique<PaperAutosave>(QStringLiteral("note"), this->document, persistence,
                                                   persistence.revision, lastSeq, timing);
    }
    FakePersistence persistence;
    PaperDocument document;
    std::unique_ptr<PaperAutosave> autosave;
};

// Long enough that nothing fires while a test looks at the timers.
const PaperAutosave::Timing slow{60000, 60000, 120000};

} // namespace

// Each test builds its own Note, so no test depends on what another left in a store.
class TestAutosave : public QObject {
    Q_OBJECT

private slots:
    // With edits at about 0 and 50 ms, the journal is due at 200, counted from the first edit, and
    // the save at 850, counted from the second. One append must therefore carry both entries, and
    // one save must follow it.
    void aBurstIsOneJournalWrite()
    {
        Note note({200, 800, 4000});
        QElapsedTimer clock;
        clock.start();
        note.document.draw(strokeNumbered(50), po::id(3));
        const qint64 drawn = clock.elapsed();
        const qint64 first = deadline(note.autosave->journalTimer(), clock);
        // The timer started at some moment during draw(), so its deadline lies between 200 and
        // drawn + 200, with 2 ms allowed for rounding to whole milliseconds.
        QVERIFY2(first >= 200 - 2 && first <= drawn + 200 + 2, qPrintable(QString::number(first)));
        pass(50);
        note.document.draw(strokeNumbered(51), po::id(3));
        // The second edit leaves the journal timer alone but moves the save.
        QVERIFY(qAbs(deadline(note.autosave->journalTimer(), clock) - first) <= 2);
        QVERIFY(deadline(note.autosave->saveTimer(), clock) >= 50 + 800 - 2);
        QCOMPARE(note.persistence.appendCalls, 0);
        // This wait is the first thing here to run the event loop, so the journal timer cannot
        // have fired before it.
        QTRY_COMPARE(note.persistence.appendCalls, 1);
        QVERIFY(clock.elapsed() >= 200);
        QCOMPARE(note.persistence.entries.size(), std::size_t(2));
        QCOMPARE(note.persistence.entries.begin()->first, 1);
        QCOMPARE(note.persistence.saveCalls, 0);
        QTRY_COMPARE(note.persistence.saveCalls, 1);
        QVERIFY(clock.elapsed() >= 850);
        QCOMPARE(note.persistence.appendCalls, 1);
        // The save names 2 as the last journal entry it covers, and the store drops entries 1 and
        // 2 with it.
        QCOMPARE(note.persistence.saves.back().second, std::optional<qint64>(2));
        QVERIFY(note.persistence.entries.empty());
        QVERIFY(note.persistence.document == note.document.toNode());
    }

    // The save is due at the earlier of the last edit plus 300 ms and the first unsaved edit plus
    // 1000 ms. An edit at 600 moves it to 900, but one at 750 leaves it at 1000 instead of 1050.
    void steadyEditsAreSavedAtTheLongestWait()
    {
        const PaperAutosave::Timing timing{20, 300, 1000};
        Note note(timing);
        QElapsedTimer clock;
        clock.start();
        qint64 savedAt = -1;
        note.autosave->onSaved = [&] { savedAt = clock.elapsed(); };
        // An edit every 150 ms, more often than the save delay, for longer than the longest wait.
        // The first unsaved change happened somewhere within the first draw.
        qint64 firstBefore = 0, firstAfter = 0;
        for (int i = 0; i < 6; ++i) {
            if (i > 0)
                pass(150);
            const qint64 now = clock.elapsed();
            note.document.draw(strokeNumbered(50 + i), po::id(3));
            if (i == 0) {
                firstBefore = now;
                firstAfter = clock.elapsed();
            }
            // The clock is read before the draw and again after the deadline, so the branches
            // below hold however long the draw itself took.
            const qint64 due = deadline(note.autosave->saveTimer(), clock);
            const qint64 after = clock.elapsed();
            // Here even the latest possible start of the save delay ends before the longest wait,
            // so the edit must have pushed the save back in full. Times too close to the limit to
            // tell which rule applies match no branch and go unchecked.
            if (after + timing.saveDelay < firstBefore + timing.longestWait - 2) {
                QVERIFY2(due >= now + timing.saveDelay - 2, qPrintable(QString::number(due)));
            } else if (after >= firstAfter + timing.longestWait) {
                // A slow machine got past the longest wait: the save is due at once.
                QVERIFY2(due <= clock.elapsed() + 2, qPrintable(QString::number(due)));
            } else if (now + timing.saveDelay > firstAfter + timing.longestWait + 2) {
                QVERIFY2(due >= firstBefore + timing.longestWait - 2 && due <= firstAfter + timing.longestWait + 5,
                         qPrintable(QString::number(due)));
            }
        }
        // The pauses sleep without running events, so neither timer could fire during the loop,
        // although the 20 ms journal delay ran out long ago.
        QCOMPARE(note.persistence.saveCalls, 0);
        QTRY_COMPARE(note.persistence.saveCalls, 1);
        QVERIFY2(savedAt >= firstBefore + timing.longestWait - 2, qPrintable(QString::number(savedAt)));
        QVERIFY(!note.autosave->dirty());
    }

    // The journal delay and the longest wait are a minute each, which leaves the 500 ms save delay
    // as the one that sets the retry.
    void aFailedSaveIsRetried()
    {
        const PaperAutosave::Timing timing{60000, 500, 60000};
        Note note(timing);
        note.persistence.failSave = true;
        note.document.draw(strokeNumbered(50), po::id(3));
        QElapsedTimer clock;
        clock.start();
        // Saving directly also appends the waiting journal entry first, so the edit is in the
        // store even though the save fails.
        note.autosave->save();
        const qint64 failedAt = clock.elapsed();
        QCOMPARE(note.persistence.saveCalls, 1);
        QCOMPARE(note.autosave->lastError(), QStringLiteral("saveBase failed"));
        QVERIFY(note.autosave->dirty());
        QCOMPARE(note.autosave->saveCount(), 0);
        // The journal went out first and stays.
        QCOMPARE(note.persistence.entries.size(), std::size_t(1));
        // The retry counts from the failure.
        QVERIFY(note.autosave->saveTimer().isActive());
        // The failure happened between clock zero and failedAt, so the new deadline must lie
        // between 500 and failedAt + 500, give or take 2 ms.
        const qint64 due = deadline(note.autosave->saveTimer(), clock);
        QVERIFY2(due >= timing.saveDelay - 2 && due <= failedAt + timing.saveDelay + 2, qPrintable(QString::number(due)));
        // flush() reports the failed save through its result, and the entry written earlier is
        // still there as the one record of the edit.
        QVERIFY(!note.autosave->flush());
        QCOMPARE(note.autosave->lastError(), QStringLiteral("saveBase failed"));
        QCOMPARE(note.persistence.entries.size(), std::size_t(1));

        note.persistence.failSave = false;
        // One successful save clears the error, drops the covered entry and stops the retry timer.
        // saveCount() counts successes alone, so it is 1 after three attempts.
        QVERIFY(note.autosave->flush());
        QVERIFY(note.autosave->lastError().isEmpty());
        QVERIFY(note.persistence.entries.empty());
        QCOMPARE(note.autosave->saveCount(), 1);
        QVERIFY(!note.autosave->saveTimer().isActive());
    }

    // Entry 1 stays pending after the failed append, and the next write sends it together with
    // entry 2. The call count of 2 includes the failed call.
    void aFailedJournalWriteKeepsItsEntries()
    {
        Note note(slow);
        note.persistence.failAppend = true;
        note.document.draw(strokeNumbered(50), po::id(3));
        note.autosave->flushJournal();
        QCOMPARE(note.autosave->lastError(), QStringLiteral("appendJournal failed"));
        QCOMPARE(note.autosave->pending().size(), std::size_t(1));
        note.document.draw(strokeNumbered(51), po::id(3));
        note.persistence.failAppend = false;
        note.autosave->flushJournal();
        QVERIFY(note.autosave->pending().empty());
        QCOMPARE(note.persistence.appendCalls, 2);
        QCOMPARE(note.persistence.entries.size(), std::size_t(2));
        QVERIFY(note.persistence.entries.at(1).contains(po::id(50)));
        QVERIFY(note.persistence.entries.at(2).contains(po::id(51)));
    }

    // lastSeq is the number the journal had reached when the note was opened, and limit is the
    // last entry the save should say it covers.
    void sequenceNumbersGoOn_data()
    {
        QTest::addColumn<qint64>("lastSeq");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::newRow("after 41") << qint64(41) << true << std::optional<qint64>(42);
        // With no entry ever numbered the save must pass no limit at all, which is not the same as
        // passing 0.
        QTest::newRow("nothing journalled") << qint64(0) << false << std::optional<qint64>();
        QTest::newRow("an empty journal") << qint64(0) << true << std::optional<qint64>(1);
    }
    void sequenceNumbersGoOn()
    {
        QFETCH(qint64, lastSeq);
        QFETCH(bool, edit);
        QFETCH(std::optional<qint64>, limit);
        Note note(slow, lastSeq);
        if (edit)
            note.document.draw(strokeNumbered(50), po::id(3));
        else
            note.autosave->schedule();
        // In the row without an edit, schedule() alone has to make the note due for saving, or
        // flush() would record no save.
        QVERIFY(note.autosave->flush());
        QCOMPARE(note.persistence.saves.size(), std::size_t(1));
        QCOMPARE(note.persistence.saves[0].second, limit);
        QCOMPARE(note.autosave->seq(), limit.value_or(0));
        // The numbers are not reset by the save.
        note.document.draw(strokeNumbered(51), po::id(3));
        // The entry after the save takes the next number: 43 after 42, 2 after 1, and 1 where
        // nothing was journalled before.
        note.autosave->flushJournal();
        QCOMPARE(note.persistence.entries.begin()->first, limit.value_or(0) + 1);
    }

    // Undoing the draw adds a second entry that removes stroke 50 and leaves the first in place,
    // so the journal read in order ends at the undone state.
    void anUndoIsJournalledAsAnEdit()
    {
        Note note(slow);
        note.document.draw(strokeNumbered(50), po::id(3));
        note.document.undo();
        note.autosave->flushJournal();
        QCOMPARE(note.persistence.entries.size(), std::size_t(2));
        const auto second = velm::paper::ops::fromJson(velm::json::parse(note.persistence.entries.at(2).toUtf8(), 64).value());
        QVERIFY(second);
        QCOMPARE(second->kind, velm::paper::ops::Op::Kind::remove);
        QCOMPARE(second->ids, QStringList{po::id(50)});
    }

    // The store answers the first save with other content at revision 7. The autosave puts that
    // content into the document and saves once more on top of revision 7, all within one flush().
    void aMergedSaveIsRebasedAndSavedAgain()
    {
        Note note(slow);
        const Node merged = documentOf({pageNumbered(2, {pf::numberedImage(20), pf::numberedImage(21), pf::numberedImage(22)}),
                                        pageNumbered(3, {})});
        note.persistence.mergeOnSave = velm::paper::PaperPersistence::Base{merged, 7};
        note.document.draw(strokeNumbered(50), po::id(3));
        // One undo step exists before the flush, so the 0 afterwards shows that taking in the
        // merge emptied the stack.
        QCOMPARE(note.document.undoStack().count(), 1);
        QVERIFY(note.autosave->flush());
        QCOMPARE(note.persistence.saveCalls, 2);
        QCOMPARE(note.autosave->saveCount(), 2);
        QCOMPARE(note.document.undoStack().count(), 0);
        // The merge covered the local stroke's save; the document shows the merged content.
        QVERIFY(note.document.toNode() == merged);
        QCOMPARE(note.persistence.saves[1].first, 7);
        QVERIFY(note.persistence.document == merged);
        QVERIFY(!note.autosave->dirty());
    }

    void aMergeThatIsNoPaperIsLogged()
    {
        Note note(slow);
        Node pageless = documentOf({pageNumbered(2, {})});
        // Emptying the document's first child takes away its only page, which makes the merge one
        // the document cannot show.
        pageless.content.front().content.clear();
        note.persistence.mergeOnSave = velm::paper::PaperPersistence::Base{pageless, 9};
        note.document.draw(strokeNumbered(50), po::id(3));
        const Node shown = note.document.toNode();
        const int revision = note.autosave->revision();
        // The expected warning is registered before the flush that emits it, and the test fails if
        // it does not come.
        QTest::ignoreMessage(QtWarningMsg, "paper merge not shown: not a Paper Note");
        QVERIFY(note.autosave->flush());
        // The save itself counts as done, but the refused merge changes nothing else: the revision
        // does not become 9, and the content and the undo step stay.
        QCOMPARE(note.autosave->saveCount(), 1);
        QCOMPARE(note.autosave->revision(), revision);
        QVERIFY(note.document.toNode() == shown);
        QCOMPARE(note.document.undoStack().count(), 1);
    }

    void aSaveTakesTheAnsweredRevision()
    {
        Note note(slow);
        note.persistence.revision = 4;
        // The Note was built with the store's earlier revision, so both sides are moved to 4. The
        // first save is then based on 4, the answer is 5, and the second save is based on 5.
        note.autosave->setRevision(4);
        note.document.draw(strokeNumbered(50), po::id(3));
        QVERIFY(note.autosave->flush());
        QCOMPARE(note.persistence.saves[0].first, 4);
        QCOMPARE(note.autosave->revision(), 5);
        note.document.draw(strokeNumbered(51), po::id(3));
        QVERIFY(note.autosave->flush());
        QCOMPARE(note.persistence.saves[1].first, 5);
    }

    void destroyingWritesTheWaitingJournal_data()
    {
        QTest::addColumn<bool>("failing");
        QTest::newRow("written") << false;
        QTest::newRow("write fails") << true;
    }
    void destroyingWritesTheWaitingJournal()
    {
        QFETCH(bool, failing);
        Note note(slow);
        note.document.draw(strokeNumbered(50), po::id(3));
        note.document.draw(strokeNumbered(51), po::id(2));
        QCOMPARE(note.persistence.appendCalls, 0);
        // Set after the draws and just before destruction, so the destructor's own write is the
        // one that meets the failure.
        note.persistence.failAppend = failing;
        if (failing)
            QTest::ignoreMessage(QtWarningMsg, "paper journal not written: appendJournal failed");
        // Destruction makes one attempt to append what is waiting and starts no save. A destructor
        // has no result to return, so a failure shows up as the warning expected above.
        note.autosave.reset();
        QCOMPARE(note.persistence.appendCalls, 1);
        QCOMPARE(note.persistence.saveCalls, 0);
        QCOMPARE(note.persistence.entries.size(), failing ? std::size_t(0) : std::size_t(2));
        // No longer subscribed.
        note.document.draw(strokeNumbered(52), po::id(3));
        QCOMPARE(note.persistence.appendCalls, 1);
    }

    // Both kinds of change make the note dirty without adding a journal entry, so a save of the
    // whole note is what stores them.
    void relocatedInkAndReplaysAreSavedNotJournalled()
    {
        Note note(slow);
        note.document.replay({velm::paper::ops::insertItems(po::id(3), {{0, velm::paper::writeObject(strokeNumbered(50))}})});
        QVERIFY(note.autosave->dirty());
        QVERIFY(note.autosave->pending().empty());
        velm::testing::paperstores::FakeInkChunks chunks;
        // This flush clears the dirty state left by the replay, so the check after chunkPage() can
        // be true only because of chunkPage().
        QVERIFY(note.autosave->flush());
        QCOMPARE(velm::paper::chunkPage(po::id(3), note.document, chunks), 1);
        QVERIFY(note.autosave->dirty());
        QVERIFY(note.autosave->flush());
        QCOMPARE(note.persistence.appendCalls, 0);
        QCOMPARE(note.persistence.saveCalls, 2);
        QVERIFY(note.persistence.document == note.document.toNode());
    }
};

VELM_TEST_GUILESS_MAIN(TestAutosave)

#include "tst_autosave.moc"

} // namespace tst_autosave
