// The Paper Notes pictures: ten files from the fixture (the dark pass only its pane), the note made
// from it with its ink chunks and board picture, nothing without a fixture or with one that isn't
// a paper, "textbox" without a sticky note, the scheme light afterwards and the user's tool
// settings untouched.
#include "harness/papershots.h"
#include "paper/model/paper.h"
#include "platform/colorscheme.h"
#include "store/core/library.h"
#include "tests/harness/shotfixture.h"
#include "tests/harness/shotimages.h"
#include "tests/testmain.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace tst_papershots {

using namespace velm;
namespace shots = velm::testing::shots;

// Kept sorted, because the comparison with the folder's pictures is by position.
// "paper-pane-dark.png" comes before "paper-pane.png", as "-" sorts before ".".
const QStringList allPictures{"paper-lasso.png", "paper-menu.png",     "paper-pane-dark.png", "paper-pane.png",
                              "paper-pen-menu.png", "paper-shapes.png", "paper-sidebar.png",  "paper-textbox.png",
                              "paper-toolbar.png",  "paper-zoom.png"};

// Gives an empty object both when the file can't be opened and when its content doesn't parse to
// an object.
QJsonObject readFixture()
{
    QFile file(app::paperFixturePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// write() gives -1 on an error, so only a file that took some bytes counts. The file is closed as
// the function returns, which flushes it before the caller has it read.
bool writeFixture(const QString &path, const QJsonObject &fixture)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(fixture).toJson()) > 0;
}

// The fixture with every text box's "sticky" attribute taken away.
QJsonObject withoutStickyNotes(QJsonObject fixture)
{
    // Qt's JSON values are copied out, not referred to. Each changed level must therefore be put
    // back into the one around it, from the innermost outwards: object, page, paper, document,
    // fixture. Leave one step out and the change is lost.
    QJsonObject document = fixture.value("document").toObject();
    QJsonArray blocks = document.value("content").toArray();
    // Only the first block is taken as the paper, and the document must have at least one.
    QJsonObject paperNode = blocks[0].toObject();
    QJsonArray pages = paperNode.value("content").toArray();
    for (qsizetype p = 0; p < pages.size(); ++p) {
        QJsonObject page = pages[p].toObject();
        QJsonArray objects = page.value("content").toArray();
        for (qsizetype o = 0; o < objects.size(); ++o) {
            QJsonObject object = objects[o].toObject();
            QJsonObject attrs = object.value("attrs").toObject();
            // Removing a key that isn't there does nothing, so strokes, shapes and images can go
            // through the same loop as text boxes.
            attrs.remove("sticky");
            object.insert("attrs", attrs);
            objects[o] = object;
        }
        page.insert("content", objects);
        pages[p] = page;
    }
    paperNode.insert("content", pages);
    blocks[0] = paperNode;
    document.insert("content", blocks);
    fixture.insert("document", document);
    return fixture;
}

// Members are destroyed in reverse order, so the library goes before the temporary folder that is
// declared above it.
class TestPaperShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    int libraries = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
        // Checked once up front: readFixture() reports no error of its own, and
        // withoutStickyNotes() would index into an empty array.
        QVERIFY(!readFixture().isEmpty());
    }

    void init()
    {
        // A new library for each test and each data row, so that nothingWithoutAPaper() can expect
        // no notes at all.
        library = shots::freshLibrary(dir, libraries);
        QVERIFY(library);
    }

    void cleanup() { library.reset(); }

    void tenPicturesAndTheNote()
    {
        const QByteArray savedTools = R"({"tool":"eraser","pen":"pencil"})";
        QSettings().setValue("paper/tools.v1", savedTools);
        QSettings().sync();
        // Starts dark, so the light scheme found at the end is one the series has set and not
        // merely the one it began with.
        platform::ColorSchemeHints::instance().setColorScheme(platform::ColorScheme::Dark);

        QTemporaryDir out;
        QCOMPARE(app::paperScreenshots(*library, out.path()), 0);
        QCOMPARE(shots::readablePictures(out.path()), allPictures);
        // These six show the whole pane and so share one size; the sizes of the other four aren't
        // checked.
        for (const char *pane : {"paper-pane.png", "paper-pane-dark.png", "paper-zoom.png", "paper-shapes.png",
                                 "paper-lasso.png", "paper-textbox.png"})
            QCOMPARE(shots::pictureSize(out.filePath(pane)), QSize(1360, 900));
        // The dark mean must be lower by more than 40: 60 passes against 101 but not against 100.
        QVERIFY(testing::meanGrey(out.filePath("paper-pane-dark.png")) + 40 <
                testing::meanGrey(out.filePath("paper-pane.png")));
        // Each step shows something else of the pane.
        QVERIFY(QImage(out.filePath("paper-zoom.png")) != QImage(out.filePath("paper-pane.png")));
        QVERIFY(QImage(out.filePath("paper-shapes.png")) != QImage(out.filePath("paper-pane.png")));
        QVERIFY(QImage(out.filePath("paper-lasso.png")) != QImage(out.filePath("paper-pane.png")));
        // Compared with the lasso picture instead of the plain pane, so a text box step that
        // changed nothing after the lasso would be noticed.
        QVERIFY(QImage(out.filePath("paper-textbox.png")) != QImage(out.filePath("paper-lasso.png")));

        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Light);
        QCOMPARE(QSettings().value("paper/tools.v1").toByteArray(), savedTools);

        // The note as the fixture has it: the chunk keys and "pic-1" replaced by what the library holds.
        const std::optional<store::NoteSummary> summary = shots::noteTitled(*library, readFixture().value("title").toString());
        // QVERIFY leaves the test on failure, so the lines below never dereference an empty
        // optional.
        QVERIFY(summary);
        QCOMPARE(summary->notebookId, library->defaultNotebookId());
        const store::Note note = library->note(summary->id);
        const QByteArray text = QJsonDocument(note.document.toJson()).toJson(QJsonDocument::Compact);
        QVERIFY(!text.contains("INKCHUNK-"));
        // The quotes are part of the search, so only the whole value matches: "pic-10" would not.
        QVERIFY(!text.contains("\"pic-1\""));
        const std::optional<paper::Paper> paper = paper::readPaper(note.document.content.at(0));
        QVERIFY(paper);
        QCOMPARE(paper->pages.size(), size_t(2));
        int strokes = 0;
        int stickies = 0;
        int shapes = 0;
        QString boardId;
        for (const paper::PaperPage &page : paper->pages) {
            for (const paper::PaperObject &object : page.objects) {
                // An object holds one of several kinds, and the chain asks for each in turn; a
                // kind not named here is passed over.
                if (const auto *stroke = std::get_if<paper::InkStroke>(&object)) {
                    const auto entries = library->inkChunk(stroke->inkResource);
                    // The chunk must exist before its size is asked for, hence the order. The
                    // entry is an index into it: with 3 entries, 0 to 2 are valid and 3 fails. On
                    // failure the message names the chunk.
                    QVERIFY2(entries && stroke->inkEntry < qint64(entries->size()), qPrintable(stroke->inkResource));
                    ++strokes;
                } else if (const auto *box = std::get_if<paper::PaperTextBox>(&object)) {
                    stickies += box->sticky ? 1 : 0;
                } else if (std::holds_alternative<paper::PaperShape>(object)) {
                    ++shapes;
                } else if (const auto *image = std::get_if<paper::PaperImage>(&object)) {
                    // With more than one image the last one's id would be kept.
                    boardId = image->resourceId;
                }
            }
        }
        // The counts are totals over both pages.
        QCOMPARE(strokes, 6);
        QCOMPARE(stickies, 1);
        QCOMPARE(shapes, 6);
        const std::optional<store::Resource> board = library->resource(boardId);
        QVERIFY(board);
        QCOMPARE(board->filename, QStringLiteral("board.png"));
    }

    void nothingWithoutAPaper_data()
    {
        QTest::addColumn<QString>("fixture");
        // A null string, not an empty one, marks the row for which no file is written.
        QTest::newRow("no fixture") << QString();
        QTest::newRow("not JSON") << QStringLiteral("{ this is no fixture");
        // Valid JSON with a block of type "paper", so this row gets past parsing and fails on the
        // block itself.
        QTest::newRow("not a paper") << QStringLiteral(R"({"title":"Broken","document":{"type":"doc","content":[)"
                                                       R"({"type":"paper","attrs":{"id":"NOT-A-UUID"}}]},"inkEntries":{}})");
    }

    // A fixture that isn't there, isn't JSON or holds no paper: 1, no picture, no note.
    void nothingWithoutAPaper()
    {
        QFETCH(QString, fixture);
        QTemporaryDir out;
        const QString path = dir.filePath("fixture-" + QString::number(libraries) + ".json");
        // The inner block closes the file at its end, so the text is on disk before the call below
        // reads it.
        if (!fixture.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fixture.toUtf8());
        }
        QCOMPARE(app::paperScreenshotsFrom(*library, out.path(), path), 1);
        // Lists files of every kind, so a leftover that isn't a picture fails as well.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
        QVERIFY(library->scopeNotes(store::Scope{}).isEmpty());
    }

    // A first page without a sticky note still gives every picture, "textbox" among them.
    void noStickyNote()
    {
        const QString path = dir.filePath("no-sticky.json");
        QVERIFY(writeFixture(path, withoutStickyNotes(readFixture())));
        QTemporaryDir out;
        QCOMPARE(app::paperScreenshotsFrom(*library, out.path(), path), 0);
        QCOMPARE(shots::readablePictures(out.path()), allPictures);
        // Nothing is being edited: the picture is the lasso's without its selection.
        QVERIFY(QImage(out.filePath("paper-textbox.png")) != QImage(out.filePath("paper-lasso.png")));
    }
};

VELM_TEST_MAIN(TestPaperShots)

#include "tst_papershots.moc"

} // namespace tst_papershots
