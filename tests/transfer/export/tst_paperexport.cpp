// Export Note as HTML of a Paper Note: the pictures on its pages are copied beside the page and
// linked, strokes kept in ink chunks are drawn from the library, a damaged chunk leaves a
// placeholder instead of stopping the export, and the program's page drawing is put in last.

#include "transfer/export/noteexport.h"

#include "document/inkcodec.h"
#include "exporting/htmlpage.h"
#include "paperfixture.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace tst_paperexport {

using namespace velm;
namespace paperdoc = velm::testing::paper;

namespace {

struct PaperLibrary {
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    QString pictureId;
    QString chunkSha256;
    QString noteId;

    explicit PaperLibrary(const QString &title = QStringLiteral("Sketch"))
    {
        library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        image.save(&png, "PNG");
        png.close();
        pictureId =
            library->addResource(png, QStringLiteral("photo.png"), QString(), QString(), QString()).id;

        velm::paper::Points points;
        points.channels = {{0, 200, 400}, {0, 0, 200}};
        const store::SealedInkChunk chunk = library->sealInkChunk({*velm::ink::encodePoints(points)});
        chunkSha256 = chunk.sha256;
        const QByteArray chunked =
            "{\"pts\":\"<absent>\",\"ch\":\"\",\"n\":3,\"color\":\"#aa0000\",\"ink\":[\"" +
            chunk.id.toUtf8() + "\",0]}";
        const QByteArray document = paperdoc::onePage(
            {paperdoc::stroke(chunked), paperdoc::image("{\"resourceId\":\"" + pictureId.toUtf8() + "\"}")});
        QString error;
        const auto prepared = store::prepareNoteJson(QJsonDocument::fromJson(document).object(), &error);
        if (!prepared)
            qFatal("paper document refused: %s", qPrintable(error));
        noteId = library->createNote(library->defaultNotebookId(), title, *prepared).id;
    }
};

} // namespace

class PaperExportTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { app::transfer::paperPageDrawing() = {}; }

    void picturesAndChunks_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("chunk read") << false;
        QTest::newRow("chunk damaged") << true;
    }
    void picturesAndChunks()
    {
        QFETCH(bool, damaged);
        PaperLibrary f;
        if (damaged) {
            QFile file(f.library->resourceFiles()->pathOf(f.chunkSha256));
            file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a chunk");
            file.close();
            f.library = store::Library::open(f.dir.filePath(QStringLiteral("velmora.sqlite3")));
        }
        QTemporaryDir out;
        const QString folder = out.filePath(QStringLiteral("Sketch files"));
        const QString page =
            app::transfer::htmlOf(*f.library, f.noteId, folder, QStringLiteral("Sketch files"));
        QVERIFY(page.contains(QStringLiteral("<section class=\"paper-page\"")));
        QVERIFY(page.contains(QStringLiteral("<image href=\"Sketch files/photo.png\"")));
        QVERIFY(QFile::exists(QDir(folder).filePath(QStringLiteral("photo.png"))));
        QCOMPARE(page.contains(QStringLiteral("<path d=\"M0 0L10 0L20 10\"")), !damaged);
        QCOMPARE(page.contains(QStringLiteral("stroke-dasharray=\"2 2\"")), damaged);
    }

    // The program's drawing is put in after the lookups, so it draws from the same chunks and links.
    void programDrawing()
    {
        PaperLibrary f;
        bool sawLookups = false;
        app::transfer::paperPageDrawing() = [&sawLookups](html::PageOptions &options) {
            sawLookups = bool(options.inkChunks) && bool(options.resourceUrl);
            options.pageDrawing = [](const doc::Node &, int, const doc::Node &) -> std::optional<QString> {
                return QStringLiteral("<svg>drawn by the program</svg>");
            };
            options.drawingIncludesText = true;
        };
        QTemporaryDir out;
        const QString page = app::transfer::htmlOf(
            *f.library, f.noteId, out.filePath(QStringLiteral("x files")), QStringLiteral("x files"));
        QVERIFY(sawLookups);
        QVERIFY(page.contains(QStringLiteral("<svg>drawn by the program</svg></section>")));
    }

    // The bytes the export writes are the page's text in UTF-8, held whole or streamed, drawn by the writer itself or
    // by a program drawing that writes UTF-8 of its own; a title beyond Latin-1 included.
    void fileBytesAreThePagesText_data()
    {
        QTest::addColumn<bool>("programDrawing");
        QTest::newRow("writer's drawing") << false;
        QTest::newRow("program drawing") << true;
    }
    void fileBytesAreThePagesText()
    {
        QFETCH(bool, programDrawing);
        PaperLibrary f(QStringLiteral("Skizze “Zoë” 😀"));
        if (programDrawing) {
            app::transfer::paperPageDrawing() = [](html::PageOptions &options) {
                options.pageDrawing = [](const doc::Node &, int number, const doc::Node &) -> std::optional<QString> {
                    return QStringLiteral("<svg>Seite %1 ü</svg>").arg(number);
                };
                options.pageDrawingUtf8 = [](QByteArray &out, const doc::Node &, int number, const doc::Node &) {
                    out += QStringLiteral("<svg>Seite %1 ü</svg>").arg(number).toUtf8();
                    return true;
                };
            };
        }
        // Each export in a folder of its own, so that both copy the pictures under the same names.
        QTemporaryDir textOut;
        QTemporaryDir bytesOut;
        const QString name = QStringLiteral("Sketch files");
        const QString page = app::transfer::htmlOf(*f.library, f.noteId, textOut.filePath(name), name);
        const QByteArray bytes = app::transfer::htmlBytesOf(*f.library, f.noteId, bytesOut.filePath(name), name);
        QVERIFY(bytes.contains("<image href=\"Sketch files/photo.png\"") || programDrawing);
        QCOMPARE(bytes, page.toUtf8());
        QVERIFY(bytes.contains(QStringLiteral("<title>Skizze “Zoë” 😀</title>").toUtf8()));
        QCOMPARE(bytes.contains(QStringLiteral("<svg>Seite 1 ü</svg>").toUtf8()), programDrawing);
        // Written into a file as it is made, the way the export writes it.
        QTemporaryDir fileOut;
        QFile file(fileOut.filePath(QStringLiteral("Sketch.html")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(app::transfer::writeHtmlOf(file, *f.library, f.noteId, fileOut.filePath(name), name));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        QVERIFY(QFile::exists(QDir(fileOut.filePath(name)).filePath(QStringLiteral("photo.png"))));
    }
};

VELM_TEST_MAIN(PaperExportTest)

#include "tst_paperexport.moc"

} // namespace tst_paperexport
