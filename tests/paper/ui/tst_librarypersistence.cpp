#include "paper/ui/librarypersistence.h"
#include "paper/ui/materials.h"

#include "document/inkcodec.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paperuifixture.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>

namespace tst_librarypersistence {

using namespace velm::paperui;
namespace paper = velm::paper;
namespace store = velm::store;

namespace {

// The child of the kill test: opens the note, makes one edit, says so and waits to be killed.
constexpr const char *childVariable = "VELM_PAPER_EDIT_CHILD";
const QString childShapeId = QStringLiteral("3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b");

QString newPaperNote(store::Library &library)
{
    return library.createNote(QString(), QStringLiteral("Sketch"), store::prepareNote(paper::newDocument())).id;
}

std::vector<qint64> seqs(store::Library &library, const QString &noteId)
{
    std::vector<qint64> found;
    for (const store::PaperJournalEntry &entry : library.paperJournal(noteId))
        found.push_back(entry.seq);
    return found;
}

std::vector<paper::JournalEntry> entries(std::initializer_list<qint64> numbers)
{
    std::vector<paper::JournalEntry> list;
    for (qint64 seq : numbers)
        list.push_back({seq, QStringLiteral("{\"op\":\"movePage\",\"id\":\"x\",\"index\":0}")});
    return list;
}

int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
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
    std::cout << "edited" << std::endl;
    return app.exec();
}

} // namespace

class TestLibraryPersistence : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int opened = 0;
    std::unique_ptr<store::Library> library;
    QString libraryPath;

private slots:
    void init()
    {
        libraryPath = dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened));
        library = store::Library::open(libraryPath);
    }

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

    void aBadDocumentIsRefused()
    {
        const QString noteId = newPaperNote(*library);
        LibraryPaperPersistence persistence(*library);
        int told = 0;
        persistence.listener = [&](const store::EditorSave &) { ++told; };
        persistence.appendJournal(noteId, entries({1, 2, 3}));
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

    void aSaveCutsTheJournalUpToItsSeq()
    {
        QFETCH(std::optional<qint64>, upTo);
        const QString noteId = newPaperNote(*library);
        const QString otherId = newPaperNote(*library);
        LibraryPaperPersistence persistence(*library);
        std::vector<store::EditorSave> told;
        persistence.listener = [&](const store::EditorSave &save) { told.push_back(save); };
        persistence.appendJournal(noteId, entries({2, 5, 9}));
        persistence.appendJournal(otherId, entries({1, 2}));
        persistence.appendJournal(noteId, {}); // writes nothing
        paper::PaperDocument document(library->note(noteId).document);
        document.addPage(QString(), {});
        const auto outcome = persistence.saveBase(noteId, document.toNode(), library->note(noteId).outsideVersion, upTo);
        QTEST(seqs(*library, noteId), "left");
        QCOMPARE(seqs(*library, otherId), (std::vector<qint64>{1, 2})); // another note's journal stays
        QCOMPARE(told.size(), std::size_t(1));
        QCOMPARE(outcome.revision, told.front().outsideVersion);
        QVERIFY(!outcome.conflictKept);
        QVERIFY(!outcome.merged);
        QCOMPARE(paper::readPaper(*paper::paperBlock(library->note(noteId).document))->pages.size(), std::size_t(2));
        std::vector<qint64> read;
        for (const paper::JournalEntry &entry : persistence.journal(noteId))
            read.push_back(entry.seq);
        QTEST(read, "left");
    }

    void chunksThatCannotBeHad()
    {
        LibraryInkChunks chunks(*library);
        QVERIFY(!chunks.put({})); // no ink to seal: nothing, not a throw
        QVERIFY(!chunks.get(QStringLiteral("0f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b")));

        const std::vector<QByteArray> ink = {QByteArray("first stroke"), QByteArray("second stroke")};
        const std::optional<QString> id = chunks.put(ink);
        QVERIFY(id);
        QCOMPARE(chunks.get(*id), std::optional(ink));

        // The file changed behind the library's back: a second connection, with no cache, reads it.
        const std::optional<store::Resource> record = library->resource(*id);
        QVERIFY(record);
        QFile file(library->resourceFiles()->pathOf(record->sha256));
        file.setPermissions(file.permissions() | QFile::WriteOwner);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not the chunk that was sealed");
        file.close();
        auto second = store::Library::open(libraryPath);
        LibraryInkChunks reread(*second);
        QVERIFY(!reread.get(*id));
    }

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

    void materialsDrawWithoutUnreadableInk()
    {
        paper::PaperPage page;
        page.id = QStringLiteral("5f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b");
        page.size = QSizeF(200, 200);
        paper::InkStroke lost = velm::testing::paperui::stroke(QStringLiteral("6f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"),
                                                               {{150, 150}, {190, 190}});
        lost.pts.clear();
        lost.inkResource = QStringLiteral("7f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"); // no such chunk
        page.objects = {velm::testing::paperui::rectShape(QStringLiteral("8f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"),
                                                          {20, 20, 60, 60}),
                        lost};
        Materials materials(*library);
        QImage drawn(200, 200, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        materials.drawPage(page, painter);
        painter.end();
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
        QElapsedTimer sinceEdit;
        sinceEdit.start();
        while (sinceEdit.elapsed() < 150)
            QTest::qWait(5);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        library = store::Library::open(libraryPath); // a fresh connection after the crash
        QCOMPARE(store::prepareNote(library->note(noteId).document).documentJson, storedBefore); // never saved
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

static int librarypersistenceMain(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestLibraryPersistence test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(librarypersistenceMain)

#include "tst_librarypersistence.moc"

} // namespace tst_librarypersistence
