/*
 * Tests how paper notes are stored, against real library files on disk: loading, saving and
 * cutting the journal, saves on a worker, ink chunks, the drawing of stored material, and recovery
 * after the process is killed. Most tests drive a persistence object directly or through a
 * session, then read the result back from the library. The kill tests need a second process: the
 * main function looks at two environment variables first, and when one is set the program acts as
 * that child instead of running tests. Parent and child share the library's path and the note's id
 * through the variable's value, and the child reports its progress on standard output.
 */
#include "paper/ui/librarypersistence.h"
#include "paper/ui/materials.h"

#include "document/inkcodec.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paperedits.h"
#include "paperuifixture.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <iostream>

namespace tst_librarypersistence {

using namespace velm::paperui;
namespace paper = velm::paper;
namespace store = velm::store;

namespace {

// The child of the kill test: opens the note, makes one edit, says so and waits to be killed.
constexpr const char *childVariable = "VELM_PAPER_EDIT_CHILD";
// Fixed, so that the parent can look for the very rectangle its killed child added.
const QString childShapeId = QStringLiteral("3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b");

// Makes a fresh paper note and returns its id. The new document already has one page, which the
// tests rely on when they take the front page.
QString newPaperNote(store::Library &library)
{
    return library.createNote(QString(), QStringLiteral("Sketch"), store::prepareNote(paper::newDocument())).id;
}

// Reads the journal from the library itself, not through the persistence under test, and keeps the
// order the library gives.
std::vector<qint64> seqs(store::Library &library, const QString &noteId)
{
    std::vector<qint64> found;
    for (const store::PaperJournalEntry &entry : library.paperJournal(noteId))
        found.push_back(entry.seq);
    return found;
}

// Builds journal entries that differ only in their seq. The operation names a page that need not
// exist, which is fine because the tests using these entries open no session and so do not replay
// them.
std::vector<paper::JournalEntry> entries(std::initializer_list<qint64> numbers)
{
    std::vector<paper::JournalEntry> list;
    for (qint64 seq : numbers)
        list.push_back({seq, QStringLiteral("{\"op\":\"movePage\",\"id\":\"x\",\"index\":0}")});
    return list;
}

// Plays the program that dies with an edit not yet saved. The edit goes through a session with its
// default timing, so the journal entry is written just as in normal use.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The value is the library's path, then the note's id, so the path itself must hold no bar
    // character.
    const QStringList parts = qEnvironmentVariable(childVariable).split(u'|');
    auto library = store::Library::open(parts.at(0));
    LibraryPaperPersistence persistence(*library);
    LibraryInkChunks chunks(*library);
    paper::PaperSession::Options options;
    options.inkChunks = &chunks;
    const auto session = paper::openSession(parts.at(1), persistence, options);
    const QString pageId = session->document().paper().pages.front().id;
    session->document().addObjects({velm::testing::paperui::rectShape(childShapeId, {20, 20, 100, 60})}, pageId,
                                   QStringLiteral("Add Rectangle"));
    // The flush matters: the parent reads this through a pipe while the child is still running.
    std::cout << "edited" << std::endl;
    // Runs until the parent kills it; the event loop lets the session's timers fire meanwhile.
    return app.exec();
}

// The child of the save kill test: keeps drawing on a note large enough that each save takes a
// while, saves on the worker after every few strokes, and tells which strokes each finished save
// held. The strokes are numbered from 1, one id each, so the parent knows which must be there.
constexpr const char *saverVariable = "VELM_PAPER_SAVER_CHILD";

// Pads the number to twelve decimal digits, which keeps the id in UUID form: 100000 gives
// 00000000-0000-4000-8000-000000100000.
QString strokeId(int number)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

// A wavy line of 60 points, from x 20 to 256. The height depends on the number modulo 700, so
// stroke 100000 waves around y 620, and strokes 1 and 701 share their points and differ only by
// id.
paper::InkStroke numberedStroke(int number)
{
    std::vector<QPointF> points;
    for (int k = 0; k < 60; ++k)
        points.emplace_back(20 + k * 4, 20 + (number % 700) + 6 * std::sin(k * 0.5));
    return velm::testing::paperui::stroke(strokeId(number), points);
}

// Draws without pause and saves on the worker whenever a fifth stroke finds no save running, so
// that a kill is likely to land while one is under way.
int runSaver(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList parts = qEnvironmentVariable(saverVariable).split(u'|');
    auto library = store::Library::open(parts.at(0));
    LibraryPaperPersistence persistence(*library);
    LibraryInkChunks chunks(*library);
    paper::PaperSession::Options options;
    options.inkChunks = &chunks;
    // Only the test's own saves.
    options.timing.saveDelay = 3'600'000;
    options.timing.longestWait = 3'600'000;
    const auto session = paper::openSession(parts.at(1), persistence, options);
    paper::PaperAutosave &autosave = session->autosave();
    const QString pageId = session->document().paper().pages.front().id;
    int drawn = 0;
    // The last stroke drawn when the current save began. It stays put while that save runs, since
    // another is not started until then.
    int started = 0;
    // Reports the count from the start of the save, not the strokes drawn by now. If a save begins
    // at stroke 5 and ends at stroke 9, it prints 5, because strokes 6 to 9 are not promised by
    // that save.
    autosave.onSaved = [&] { std::cout << "saved " << started << std::endl; };
    QTimer draw;
    QObject::connect(&draw, &QTimer::timeout, [&] {
        session->document().addObjects({numberedStroke(++drawn)}, pageId, QStringLiteral("Draw"));
        if (drawn % 5 == 0 && !autosave.savingInBackground()) {
            // Set before the save starts, so the callback reads the number that belongs to this
            // save. If stroke 10 finds the worker busy, the next try comes at stroke 15.
            started = drawn;
            autosave.saveInBackground();
        }
    });
    draw.start(2);
    return app.exec();
}

} // namespace

// The tests share one temporary directory but not a library. The directory is declared before the
// library, so on destruction the library closes before its files are removed.
class TestLibraryPersistence : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the library files, so that a test does not meet the notes of an earlier one.
    int opened = 0;
    std::unique_ptr<store::Library> library;
    QString libraryPath;

private slots:
    // Qt Test runs this before each test function and also before each row of a data-driven one,
    // so every row starts with an empty library.
    void init()
    {
        libraryPath = dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened));
        library = store::Library::open(libraryPath);
    }

    // The revision handed out with a note must be the library's outside version, since a later
    // save passes it back to say what it was based on. A missing note must throw rather than load
    // as an empty one.
    void loadsTheStoredNote()
    {
        const QString noteId = newPaperNote(*library);
        LibraryPaperPersistence persistence(*library);
        const auto base = persistence.loadBase(noteId);
        QCOMPARE(base.document, library->note(noteId).document);
        QCOMPARE(base.revision, library->note(noteId).outsideVersion);
        try {
            persistence.loadBase(QStringLiteral("0f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"));
            QFAIL("a missing note loaded");
        } catch (const store::StoreError &e) {
            QCOMPARE(e.code(), store::StoreError::notFound);
        }
    }

    // A refused save must leave no trace: the listener stays silent, the stored document keeps its
    // bytes, and the journal keeps all three entries even though the save asked to cut up to 3.
    void aBadDocumentIsRefused()
    {
        const QString noteId = newPaperNote(*library);
        LibraryPaperPersistence persistence(*library);
        int told = 0;
        persistence.listener = [&](const store::EditorSave &) { ++told; };
        persistence.appendJournal(noteId, entries({1, 2, 3}));
        // The bad width is written straight into a copy of the node tree, so that the refusal has
        // to come from the save itself.
        velm::doc::Node bad = library->note(noteId).document;
        paper::paperBlock(bad)->content.front().attrs->insert(QStringLiteral("w"), -5); // no page is that narrow
        const QByteArray before = store::prepareNote(library->note(noteId).document).documentJson;
        try {
            persistence.saveBase(noteId, bad, library->note(noteId).outsideVersion, 3);
            QFAIL("a bad document was saved");
        } catch (const store::StoreError &e) {
            QCOMPARE(e.code(), store::StoreError::invalidContent);
            QVERIFY(!e.message().isEmpty());
        }
        QCOMPARE(told, 0);
        QCOMPARE(seqs(*library, noteId), (std::vector<qint64>{1, 2, 3}));
        QCOMPARE(store::prepareNote(library->note(noteId).document).documentJson, before);
    }

    // The journal holds 2, 5 and 9, with gaps on purpose. A cut removes entries up to and
    // including its seq: 6 matches no entry and removes 2 and 5, while having no seq removes
    // nothing.
    void aSaveCutsTheJournalUpToItsSeq_data()
    {
        QTest::addColumn<std::optional<qint64>>("upTo");
        QTest::addColumn<std::vector<qint64>>("left");
        QTest::newRow("no seq") << std::optional<qint64>() << std::vector<qint64>{2, 5, 9};
        QTest::newRow("below all") << std::optional<qint64>(1) << std::vector<qint64>{2, 5, 9};
        QTest::newRow("exactly one") << std::optional<qint64>(2) << std::vector<qint64>{5, 9};
        QTest::newRow("between") << std::optional<qint64>(6) << std::vector<qint64>{9};
        QTest::newRow("all") << std::optional<qint64>(9) << std::vector<qint64>{};
    }

    // Each row saves a changed document once and checks what is left of the journal, both in the
    // library and through the persistence.
    void aSaveCutsTheJournalUpToItsSeq()
    {
        QFETCH(std::optional<qint64>, upTo);
        const QString noteId = newPaperNote(*library);
        const QString otherId = newPaperNote(*library);
        LibraryPaperPersistence persistence(*library);
        std::vector<store::EditorSave> told;
        persistence.listener = [&](const store::EditorSave &save) { told.push_back(save); };
        persistence.appendJournal(noteId, entries({2, 5, 9}));
        // The seq 2 occurs in both notes, so a cut that ignored the note's id would show here.
        persistence.appendJournal(otherId, entries({1, 2}));
        persistence.appendJournal(noteId, {}); // writes nothing
        // The added page makes the document differ from the stored one, and lets the page count
        // below prove that the new content arrived.
        paper::PaperDocument document(library->note(noteId).document);
        document.addPage(QString(), {});
        const auto outcome = persistence.saveBase(noteId, document.toNode(), library->note(noteId).outsideVersion, upTo);
        QTEST(seqs(*library, noteId), "left");
        QCOMPARE(seqs(*library, otherId), (std::vector<qint64>{1, 2})); // another note's journal stays
        QCOMPARE(told.size(), std::size_t(1));
        // The caller and the listener must learn the same version. The save was based on the
        // current one, so there is nothing to merge and no conflict to keep.
        QCOMPARE(outcome.revision, told.front().outsideVersion);
        QVERIFY(!outcome.conflictKept);
        QVERIFY(!outcome.merged);
        QCOMPARE(paper::readPaper(*paper::paperBlock(library->note(noteId).document))->pages.size(), std::size_t(2));
        std::vector<qint64> read;
        for (const paper::JournalEntry &entry : persistence.journal(noteId))
            read.push_back(entry.seq);
        QTEST(read, "left");
    }

    // The save on a worker stores, byte for byte, what the save on the window's thread stores:
    // two copies of one note take the same random edits, one saved each way, and their stored
    // documents and journals are compared after every save, with edits made while the worker
    // stores as well.
    void aWorkerSaveStoresWhatAWindowSaveStores_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void aWorkerSaveStoresWhatAWindowSaveStores()
    {
        // A failing row can be repeated, as both the starting document and the edits follow from
        // the seed.
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        velm::testing::paperedits::Ids documentIds(1);
        const store::PreparedNote first =
            store::prepareNote(velm::testing::paperedits::randomPaperDocument(random, documentIds));
        const QString windowNote = library->createNote(QString(), QStringLiteral("Window"), first).id;
        const QString workerNote = library->createNote(QString(), QStringLiteral("Worker"), first).id;
        LibraryPaperPersistence windowStore(*library);
        LibraryPaperPersistence workerStore(*library);
        int workerTold = 0;
        workerStore.listener = [&](const store::EditorSave &) { ++workerTold; };
        paper::PaperSession::Options options;
        options.timing.saveDelay = 3'600'000;
        options.timing.longestWait = 3'600'000;
        const auto window = paper::openSession(windowNote, windowStore, options);
        const auto worker = paper::openSession(workerNote, workerStore, options);
        // Each session has its own generator and id maker, started alike, so both draw the same
        // edits. With one shared generator the two notes would drift apart at the first edit.
        QRandomGenerator windowRandom(seed * 7919u);
        QRandomGenerator workerRandom(seed * 7919u);
        velm::testing::paperedits::Ids windowIds(1000);
        velm::testing::paperedits::Ids workerIds(1000);
        const auto edit = [&](int times) {
            for (int i = 0; i < times; ++i) {
                velm::testing::paperedits::randomEdit(window->document(), windowRandom, windowIds);
                velm::testing::paperedits::randomEdit(worker->document(), workerRandom, workerIds);
            }
        };
        // Reads the note anew from the library and puts it in its prepared JSON form, so that the
        // two notes can be compared byte for byte.
        const auto stored = [&](const QString &noteId) {
            return store::prepareNote(library->note(noteId).document).documentJson;
        };
        // Keeps the seq beside the operation, so the two journals must agree in numbering as well
        // as in content.
        const auto journalTexts = [&](const QString &noteId) {
            QStringList texts;
            for (const store::PaperJournalEntry &entry : library->paperJournal(noteId))
                texts.append(QString::number(entry.seq) + u' ' + entry.opJson);
            return texts;
        };
        int workerSaves = 0;
        for (int round = 0; round < 8; ++round) {
            edit(1 + int(random.bounded(5)));
            // Compared with each other rather than with true, so a round whose edits leave nothing
            // to save is allowed.
            QCOMPARE(worker->autosave().dirty(), window->autosave().dirty());
            window->autosave().save();
            worker->autosave().saveInBackground();
            // Asking for a save need not start one. Only those that started are counted, and the
            // count is held against the listener's calls at the end.
            if (worker->autosave().savingInBackground())
                ++workerSaves;
            // Edits while the worker stores: journalled once it has finished, saved next time.
            edit(int(random.bounded(3)));
            // The macro runs the event loop while it waits, which lets the session on this thread
            // take in the worker's result.
            QTRY_VERIFY(!worker->autosave().savingInBackground());
            QCOMPARE(worker->autosave().lastError(), QString());
            QCOMPARE(stored(workerNote), stored(windowNote));
            // The journal is otherwise written when a timer fires, and the two sessions' timers
            // need not agree. Flushing both first makes the comparison fair.
            window->autosave().flushJournal();
            worker->autosave().flushJournal();
            QCOMPARE(journalTexts(workerNote), journalTexts(windowNote));
            // The session must have taken over the version its worker stored; with an old one, the
            // next save would look like a conflict with someone else's change.
            QCOMPARE(worker->autosave().revision(), library->note(workerNote).outsideVersion);
        }
        QVERIFY(workerSaves > 0);
        // Checked before the flushes below, which may store again and add to the count.
        QCOMPARE(workerTold, workerSaves);
        QVERIFY(window->flush());
        QVERIFY(worker->flush());
        QCOMPARE(stored(workerNote), stored(windowNote));
        QVERIFY(library->paperJournal(workerNote).empty());
    }

    // A save the worker cannot make keeps the edits, says why, and is made again later.
    void aFailedWorkerSaveIsRetried()
    {
        // Makes one good save, takes the library file away for the second, then puts it back and
        // waits for the retry.
        const QString noteId = newPaperNote(*library);
        const QByteArray storedBefore = store::prepareNote(library->note(noteId).document).documentJson;
        LibraryPaperPersistence persistence(*library);
        paper::PaperSession::Options options;
        // Short delays, so that the retry by timer comes soon.
        options.timing.journalDelay = 5;
        options.timing.saveDelay = 50;
        options.timing.longestWait = 50;
        const auto session = paper::openSession(noteId, persistence, options);
        paper::PaperAutosave &autosave = session->autosave();
        const QString pageId = session->document().paper().pages.front().id;
        session->document().addObjects({velm::testing::paperui::rectShape(strokeId(1), {20, 100, 50, 50})}, pageId,
                                       QStringLiteral("Add Rectangle"));
        autosave.saveInBackground();
        QVERIFY(autosave.savingInBackground());
        QTRY_COMPARE(autosave.saveCount(), 1);
        const QByteArray storedFirst = store::prepareNote(library->note(noteId).document).documentJson;
        // Makes sure the first save changed the stored note; otherwise the later comparison with
        // it would prove little.
        QVERIFY(storedFirst != storedBefore);

        // The worker reaches the library by its path: with the file moved away, there is none.
        const QString away = libraryPath + QStringLiteral(".away");
        QVERIFY(QFile::rename(libraryPath, away));
        session->document().addObjects({velm::testing::paperui::rectShape(childShapeId, {20, 20, 100, 60})}, pageId,
                                       QStringLiteral("Add Rectangle"));
        autosave.saveInBackground();
        QVERIFY(autosave.savingInBackground());
        QTRY_VERIFY(!autosave.savingInBackground());
        // After the failure the session must still count as dirty, carry an error text, leave the
        // save count alone and have its timer running, for that timer is what brings the retry.
        QVERIFY(!autosave.lastError().isEmpty());
        QVERIFY(autosave.dirty());
        QCOMPARE(autosave.saveCount(), 1);
        QVERIFY(autosave.saveTimer().isActive());
        QVERIFY(!QFile::exists(libraryPath)); // no new, empty library made in its place
        // The connection opened before the rename still reads the moved file, so the stored note
        // can be checked while its path is empty.
        QCOMPARE(store::prepareNote(library->note(noteId).document).documentJson, storedFirst);
        // No events are handled between seeing the failure and this line, so the timer cannot
        // start a retry before the file is back.
        QVERIFY(QFile::rename(away, libraryPath));
        // The retry comes from the save timer, on the worker again.
        QTRY_COMPARE(autosave.saveCount(), 2);
        QCOMPARE(autosave.lastError(), QString());
        QVERIFY(!autosave.dirty());
        QVERIFY(paper::findObject(*paper::findPage(*paper::readPaper(*paper::paperBlock(library->note(noteId).document)),
                                                   session->document().paper().pages.front().id),
                                  childShapeId));
        // The retried save held both edits, so it must also have cut their journal entries.
        QVERIFY(library->paperJournal(noteId).empty());
    }

    // Killed while a save runs on the worker, the program loses no stroke a finished save held,
    // and the library opens with its integrity intact.
    // A dense page too: one of 4,900 strokes, whose ink the session moves into a chunk.
    void killedDuringAWorkerSave_data()
    {
        // Counted from the moment the parent sees the first finished save, so the rows kill the
        // child at different points in its later saves.
        QTest::addColumn<int>("killAfterMs");
        QTest::addColumn<int>("setupStrokes");
        QTest::newRow("early") << 400 << 3000;
        QTest::newRow("later") << 1300 << 3000;
        QTest::newRow("late") << 2600 << 3000;
        QTest::newRow("dense page, early") << 400 << 4900;
        QTest::newRow("dense page, later") << 1700 << 4900;
        QTest::newRow("dense page, late") << 2600 << 4900;
    }
    void killedDuringAWorkerSave()
    {
        QFETCH(int, killAfterMs);
        QFETCH(int, setupStrokes);
        const QString noteId = newPaperNote(*library);
        {
            // Enough ink that every save takes a while.
            paper::PaperDocument document(library->note(noteId).document);
            // Numbered from 100000, far above the child's own strokes from 1, so that the ids do
            // not collide.
            std::vector<paper::PaperObject> strokes;
            for (int i = 0; i < setupStrokes; ++i)
                strokes.emplace_back(numberedStroke(100000 + i));
            document.addObjects(strokes, document.paper().pages.front().id, QStringLiteral("Setup"));
            QString error;
            const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document.toNode().toJson(), &error);
            QVERIFY2(prepared, qPrintable(error));
            // Stored without a session, so the ink goes in as plain strokes. No seq is given, so
            // no journal is cut.
            library->savePaperNote(noteId, *prepared, library->note(noteId).outsideVersion, std::nullopt);
        }
        // Closes the parent's connection, leaving the library to the child alone.
        library.reset();
        QProcess child;
        velm::testing::paperui::startChildToKill(child, saverVariable, libraryPath + u'|' + noteId);
        QVERIFY(child.waitForStarted());
        QByteArray said;
        // Each read returns only new bytes and the condition is evaluated many times, so the
        // output is gathered in one buffer; the word could arrive split over two reads.
        QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("saved"),
                                  (said + child.readAllStandardError()).constData(), 120000);
        QTest::qWait(killAfterMs);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        // Shows that the child was still running when it was killed and had not ended by itself.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Picks up lines the child wrote between the last read and its death.
        said += child.readAllStandardOutput();
        int held = 0;
        // The highest number reported counts. A last line cut short by the kill does no harm:
        // "saved 15" broken off as "saved 1" only gives a smaller number, and one with no digits
        // gives 0.
        for (const QByteArray &line : said.split('\n'))
            if (line.startsWith("saved "))
                held = std::max(held, line.mid(6).toInt());
        QVERIFY(held > 0);

        library = store::Library::open(libraryPath); // a fresh connection after the crash
        QCOMPARE(store::queryValue(library->database(), QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
        LibraryPaperPersistence persistence(*library);
        LibraryInkChunks chunks(*library);
        paper::PaperSession::Options options;
        options.inkChunks = &chunks;
        const auto session = paper::openSession(noteId, persistence, options);
        // Only strokes up to the last reported save are required. Later ones may be there or not,
        // depending on when the kill came.
        for (int number = 1; number <= held; ++number)
            QVERIFY2(session->document().object(strokeId(number)), qPrintable(QString::number(number)));
        // The first and the last setup stroke stand for the rest, for instance 100000 and 102999
        // when there are 3000.
        QVERIFY(session->document().object(strokeId(100000)));
        QVERIFY(session->document().object(strokeId(100000 + setupStrokes - 1)));
    }

    // Ink that cannot be stored or found comes back as an empty optional, so callers have to check
    // the result before using it.
    void chunksThatCannotBeHad()
    {
        LibraryInkChunks chunks(*library);
        QVERIFY(!chunks.put({})); // no ink to seal: nothing, not a throw
        QVERIFY(!chunks.get(QStringLiteral("0f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b")));

        const std::vector<QByteArray> ink = {QByteArray("first stroke"), QByteArray("second stroke")};
        // The round trip must keep the strokes apart and in order, not just their joined bytes.
        const std::optional<QString> id = chunks.put(ink);
        QVERIFY(id);
        QCOMPARE(chunks.get(*id), std::optional(ink));

        // The file changed behind the library's back: a second connection, with no cache, reads it.
        const std::optional<store::Resource> record = library->resource(*id);
        QVERIFY(record);
        QFile file(library->resourceFiles()->pathOf(record->sha256));
        // Adds the owner's write permission first, in case the library keeps the file read-only.
        file.setPermissions(file.permissions() | QFile::WriteOwner);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not the chunk that was sealed");
        file.close();
        auto second = store::Library::open(libraryPath);
        LibraryInkChunks reread(*second);
        // The altered file must count as no chunk at all, rather than be returned as ink.
        QVERIFY(!reread.get(*id));
    }

    // The loader answers with a null image for whatever is not a readable picture, and keeps what
    // it has read in a cache.
    void materialsPictures()
    {
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&out, "PNG"));
        QBuffer in(&png);
        in.open(QIODevice::ReadOnly);
        const store::Resource picture = library->addResource(in, QStringLiteral("red.png"), QString(), QString(), QString());
        LibraryInkChunks chunks(*library);
        const QString chunkId = *chunks.put({QByteArray("a stroke")});

        Materials materials(*library);
        const auto copy = materials.pictureLoader; // copies share one cache
        // This first load fills the cache. The copy was made before it, so the copy's later hit
        // shows that the cache is shared and not duplicated.
        QCOMPARE(materials.pictureLoader(picture.id).size(), QSize(30, 20));
        QVERIFY(materials.pictureLoader(chunkId).isNull()); // an ink chunk is no picture
        QVERIFY(materials.pictureLoader(QStringLiteral("0f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b")).isNull());
        // Read once: with its file gone the picture still comes from the cache.
        QFile file(library->resourceFiles()->pathOf(picture.sha256));
        file.setPermissions(file.permissions() | QFile::WriteOwner);
        QVERIFY(file.remove());
        QCOMPARE(copy(picture.id).size(), QSize(30, 20));
        QVERIFY(libraryPictureLoader(*library)(picture.id).isNull()); // a new cache reads again
    }

    // A stroke whose ink cannot be found must not keep the rest of the page from being drawn.
    void materialsDrawWithoutUnreadableInk()
    {
        paper::PaperPage page;
        page.id = QStringLiteral("5f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b");
        page.size = QSizeF(200, 200);
        paper::InkStroke lost = velm::testing::paperui::stroke(QStringLiteral("6f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"),
                                                               {{150, 150}, {190, 190}});
        // With its own points gone, the stroke depends on the chunk alone.
        lost.pts.clear();
        lost.inkResource = QStringLiteral("7f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"); // no such chunk
        page.objects = {velm::testing::paperui::rectShape(QStringLiteral("8f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"),
                                                          {20, 20, 60, 60}),
                        lost};
        Materials materials(*library);
        QImage drawn(200, 200, QImage::Format_ARGB32_Premultiplied);
        // Starts transparent, so a white pixel can only come from the page being painted.
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        materials.drawPage(page, painter);
        painter.end();
        // Page and image are both 200 by 200, so page coordinates are pixels here. The rectangle
        // spans 20 to 80: (100, 100) lies outside it on bare paper, and (50, 20) on its top edge.
        QCOMPARE(drawn.pixelColor(100, 100), QColor(Qt::white)); // the paper
        QVERIFY(qGray(drawn.pixel(50, 20)) < 100);                 // the rectangle's edge
    }

    // An edit journalled but not yet saved when the program dies comes back when the note opens.
    void killedAfterAnEditReplaysIt()
    {
        const QString noteId = newPaperNote(*library);
        const QByteArray storedBefore = store::prepareNote(library->note(noteId).document).documentJson;
        QProcess child;
        velm::testing::paperui::startChildToKill(child, childVariable, libraryPath + u'|' + noteId);
        QVERIFY(child.waitForStarted());
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("edited"),
                                  (said + child.readAllStandardError()).constData(), 120000);
        // The child speaks right after the edit, before its event loop has run. The wait gives it
        // time to write the journal but is meant to end before a full save, and the checks below
        // confirm both.
        QElapsedTimer sinceEdit;
        sinceEdit.start();
        while (sinceEdit.elapsed() < 150)
            QTest::qWait(5);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        library = store::Library::open(libraryPath); // a fresh connection after the crash
        QCOMPARE(store::prepareNote(library->note(noteId).document).documentJson, storedBefore); // never saved
        // One edit makes one entry, and the stored document is still the old one, so the rectangle
        // can only come back by replay.
        QCOMPARE(library->paperJournal(noteId).size(), std::size_t(1));
        LibraryPaperPersistence persistence(*library);
        LibraryInkChunks chunks(*library);
        paper::PaperSession::Options options;
        options.inkChunks = &chunks;
        const auto session = paper::openSession(noteId, persistence, options);
        QVERIFY(session->document().object(childShapeId));
        // Opening saved the replayed edit and cut the journal.
        QVERIFY(paper::findObject(*paper::findPage(*paper::readPaper(*paper::paperBlock(library->note(noteId).document)),
                                                   session->document().paper().pages.front().id),
                                  childShapeId));
        QVERIFY(library->paperJournal(noteId).empty());
    }
};

// The child roles are checked before anything else, so a process started as a child runs no tests
// of its own and builds its own application object.
static int librarypersistenceMain(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    if (qEnvironmentVariableIsSet(saverVariable))
        return runSaver(argc, argv);
    QApplication app(argc, argv);
    TestLibraryPersistence test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(librarypersistenceMain)

#include "tst_librarypersistence.moc"

} // namespace tst_librarypersistence
