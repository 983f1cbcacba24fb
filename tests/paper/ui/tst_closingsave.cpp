#include "paper/ui/librarypersistence.h"
#include "paper/ui/pane.h"

#include "paper/model/paper.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paper/ui/canvas.h"
#include "paper/ui/toolstate.h"
#include "paperuifixture.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

namespace tst_closingsave {

using namespace velm::paperui;
namespace paper = velm::paper;
namespace store = velm::store;

namespace {

// The child of the kill test: draws a stroke, closes the pane while its save waits, says so and
// waits to be killed.
constexpr const char *childVariable = "VELM_PAPER_CLOSING_CHILD";

// Only the journal timer runs: the one save is the close's.
const paper::PaperAutosave::Timing closeTiming{20, 3'600'000, 3'600'000};

// The library's clock, which a save reads inside its transaction: on any thread but the window's
// it waits while held, so a test decides when a worker's save may end.
struct SlowStorage {
    std::atomic<bool> held{false};
    std::atomic<int> waiting{0};

    std::function<qint64()> clock()
    {
        return [this] {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
                ++waiting;
                while (held)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                --waiting;
            }
            return QDateTime::currentMSecsSinceEpoch();
        };
    }
};

QString newPaperNote(store::Library &library)
{
    return library.createNote(QString(), QStringLiteral("Sketch"), store::prepareNote(paper::newDocument())).id;
}

// A wavy stroke drawn with the mouse on the first page, as a user draws it.
void drawWithMouse(PaperPaneWidget &pane)
{
    QWidget *viewport = pane.canvas()->viewport();
    for (int i = 0; i <= 20; ++i) {
        const QPointF at(120 + i * 6, 160 + 12 * std::sin(i * 0.5));
        QMouseEvent event(i == 0 ? QEvent::MouseButtonPress : QEvent::MouseMove, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    const QPointF end(245, 160);
    QMouseEvent release(QEvent::MouseButtonRelease, end, viewport->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
}

std::optional<paper::Paper> storedPaper(store::Library &library, const QString &noteId)
{
    const store::Note note = library.note(noteId);
    const velm::doc::Node *block = paper::paperBlock(note.document);
    return block ? paper::readPaper(*block) : std::nullopt;
}

QStringList objectIds(const paper::Paper &paper)
{
    QStringList ids;
    for (const paper::PaperObject &object : paper.pages.front().objects)
        ids.append(object.id());
    return ids;
}

// A window holding a pane of the note that closes as the program's panes do.
struct PaneWindow {
    PaneWindow(store::Library &library, const QString &noteId, PaperToolState &tools)
    {
        host.resize(1000, 700);
        auto *layout = new QVBoxLayout(&host);
        pane = new PaperPaneWidget(library, nullptr, library.note(noteId), true, &tools, closeTiming, &host);
        pane->setSavesInBackgroundOnClose(true);
        layout->addWidget(pane);
        host.show();
    }

    QWidget host;
    QPointer<PaperPaneWidget> pane;
};

int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList parts = qEnvironmentVariable(childVariable).split(u'|');
    SlowStorage storage;
    storage.held = true; // the close's save never ends before the kill
    auto library = store::Library::open(parts.at(0), storage.clock());
    PaperToolState tools(false);
    tools.setTool(int(Tool::Pen));
    PaneWindow window(*library, parts.at(1), tools);
    if (!QTest::qWaitForWindowExposed(&window.host))
        return 3;
    drawWithMouse(*window.pane);
    const QStringList ids = objectIds(window.pane->session().document().paper());
    delete window.pane.data();
    while (storage.waiting == 0)
        QTest::qWait(5);
    std::cout << "closed " << ids.join(u',').toStdString() << std::endl;
    return app.exec();
}

} // namespace

class TestClosingSave : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int opened = 0;
    QString libraryPath;
    SlowStorage storage;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<PaperToolState> tools;

private slots:
    void init()
    {
        storage.held = false;
        libraryPath = dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened));
        library = store::Library::open(libraryPath, storage.clock());
        tools = std::make_unique<PaperToolState>(false);
        tools->setTool(int(Tool::Pen));
    }

    void cleanup()
    {
        storage.held = false;
        if (library)
            awaitClosingSaves(*library);
        library.reset();
    }

    // The pane goes at once while its last save waits on the storage; the save stores what the
    // pane showed, its listener still hears of it, and the note opened again meanwhile waits for
    // it and shows the stroke.
    void theCloseLeavesItsSaveToAWorker()
    {
        const QString noteId = newPaperNote(*library);
        const std::optional<paper::Paper> before = storedPaper(*library, noteId);
        QVERIFY(before);
        PaneWindow window(*library, noteId, *tools);
        QVERIFY(QTest::qWaitForWindowExposed(&window.host));
        int told = 0;
        window.pane->setChangedCallback([&](const store::EditorSave &saved) {
            QCOMPARE(saved.summary.id, noteId);
            ++told;
        });
        paper::PaperDocument &document = window.pane->session().document();
        drawWithMouse(*window.pane);
        QCOMPARE(document.paper().pages.front().objects.size(), std::size_t(1));
        // What the pane shows up to its end, the ink the close moves into chunks included.
        paper::Paper shown = document.paper();
        document.subscribe([&](const paper::PaperDocument::Change &) { shown = document.paper(); });

        storage.held = true;
        delete window.pane.data();
        QVERIFY(!window.pane);
        QTRY_VERIFY(storage.waiting > 0);
        // The pane is gone and its save has not ended: the base is the old one, the journal has
        // the stroke.
        QVERIFY(*storedPaper(*library, noteId) == *before);
        QVERIFY(!library->paperJournal(noteId).empty());
        QCOMPARE(told, 0);

        std::thread release([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            storage.held = false;
        });
        QElapsedTimer reopening;
        reopening.start();
        PaneWindow again(*library, noteId, *tools);
        const qint64 waited = reopening.elapsed();
        release.join();
        QVERIFY2(waited >= 250, qPrintable(QString::number(waited)));
        QVERIFY(again.pane->session().document().paper() == shown);
        QVERIFY(*storedPaper(*library, noteId) == shown);
        QVERIFY(library->paperJournal(noteId).empty());
        QCOMPARE(again.pane->session().autosave().saveCount(), 0); // nothing replayed to save
        QTRY_COMPARE(told, 1);
    }

    // A save that fails after the close leaves the journal, and the next open replays it.
    void aFailedCloseSaveLeavesTheJournal()
    {
        const QString noteId = newPaperNote(*library);
        QStringList ids;
        {
            PaneWindow window(*library, noteId, *tools);
            QVERIFY(QTest::qWaitForWindowExposed(&window.host));
            drawWithMouse(*window.pane);
            ids = objectIds(window.pane->session().document().paper());
            QCOMPARE(ids.size(), 1);
            // Every write of the note is refused, as by a full disk, once the journal is written.
            QTRY_VERIFY(!library->paperJournal(noteId).empty());
            for (const char *event : {"INSERT", "UPDATE", "DELETE"})
                store::execute(library->database(),
                               QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON note_documents BEGIN SELECT "
                                              "RAISE(ABORT, 'disk full'); END")
                                   .arg(QLatin1String(event)),
                               {});
            delete window.pane.data();
        }
        awaitClosingSaves(*library);
        QVERIFY(objectIds(*storedPaper(*library, noteId)).isEmpty());
        QVERIFY(!library->paperJournal(noteId).empty());
        for (const char *event : {"INSERT", "UPDATE", "DELETE"})
            store::execute(library->database(), QStringLiteral("DROP TRIGGER refuse_%1").arg(QLatin1String(event)), {});
        PaneWindow again(*library, noteId, *tools);
        QCOMPARE(objectIds(again.pane->session().document().paper()), ids);
        QCOMPARE(objectIds(*storedPaper(*library, noteId)), ids);
    }

    // Killed while the close's save runs, the program leaves a library that opens intact with
    // the stroke in the note.
    void killedDuringTheCloseSave()
    {
        const QString noteId = newPaperNote(*library);
        const QByteArray storedBefore = store::prepareNote(library->note(noteId).document).documentJson;
        library.reset();
        QProcess child;
        velm::testing::paperui::startChildToKill(child, childVariable, libraryPath + u'|' + noteId);
        QVERIFY(child.waitForStarted());
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains('\n'),
                                  (said + child.readAllStandardError()).constData(), 120000);
        QVERIFY2(said.startsWith("closed "), said.constData());
        QTest::qWait(100);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QStringList ids = QString::fromUtf8(said.mid(7).trimmed()).split(u',');
        QCOMPARE(ids.size(), 1);

        library = store::Library::open(libraryPath); // a fresh connection after the crash
        QCOMPARE(store::queryValue(library->database(), QStringLiteral("PRAGMA integrity_check")).toString(),
                 QStringLiteral("ok"));
        QCOMPARE(store::prepareNote(library->note(noteId).document).documentJson, storedBefore); // never saved
        PaneWindow again(*library, noteId, *tools);
        QCOMPARE(objectIds(again.pane->session().document().paper()), ids);
    }
};

static int closingsaveMain(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestClosingSave test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(closingsaveMain)

#include "tst_closingsave.moc"

} // namespace tst_closingsave
