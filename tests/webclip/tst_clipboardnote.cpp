/*
 * Puts text, HTML and pictures on a QMimeData and checks the note that fromClipboard makes of
 * each: its title and its blocks, or no note at all. The library and the resource library are
 * opened once and shared by the tests, so a picture stored by one stays there for the next. The
 * clipboard data is built afresh in each test, and the system clipboard is not touched.
 */
#include "webclip/clipboardnote.h"

#include "notes/resourcelibrary.h"
#include "store/core/library.h"
#include "tests/testmain.h"

#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

namespace tst_clipboardnote {

using namespace velm::app::clipnote;
using velm::blocks::BlockKind;
using velm::blocks::LevelKind;

class TestClipboardNote : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    // The order of these two matters: resources is built on a reference to the library, and
    // members are destroyed in reverse order, so it goes first even when cleanupTestCase has not
    // run.
    std::unique_ptr<velm::store::Library> library;
    std::unique_ptr<velm::app::ResourceLibrary> resources;

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        library = velm::store::Library::open(root.filePath(QStringLiteral("library.sqlite3")));
        resources = std::make_unique<velm::app::ResourceLibrary>(*library);
    }

    void cleanupTestCase()
    {
        resources.reset();
        library.reset();
    }

    void nothingToMake_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("white space") << QStringLiteral("  \n\t \n  ");
    }

    void nothingToMake()
    {
        QFETCH(QString, text);
        // A null pointer has to be accepted as well, giving no note instead of a crash.
        QVERIFY(!fromClipboard(nullptr, *resources));
        QMimeData data;
        data.setText(text);
        QVERIFY(!fromClipboard(&data, *resources));
    }

    // To-do lines stay text and Markdown is not converted: the note is the text as it stands.
    void plainText()
    {
        QMimeData data;
        // The title is expected from the first line that holds text, trimmed: the blank line is
        // skipped and "   Groceries  " becomes "Groceries".
        data.setText(QStringLiteral("\n   Groceries  \n- [ ] milk\n- [ ] eggs\n# Not a heading\n**not bold**"));
        const auto note = fromClipboard(&data, *resources);
        QVERIFY(note);
        QCOMPARE(note->title, QStringLiteral("Groceries"));
        QStringList texts;
        for (const velm::blocks::Block &block : note->blocks) {
            QCOMPARE(block.kind, BlockKind::paragraph);
            for (const velm::blocks::Level &level : block.levels)
                QVERIFY(level.kind != LevelKind::task);
            for (const velm::blocks::Run &run : block.runs)
                QVERIFY(run.marks.isEmpty());
            // Trimmed because the test leaves open whether a block keeps white space around its
            // line.
            texts << block.plainText().trimmed();
        }
        QVERIFY(texts.contains(QStringLiteral("- [ ] milk")));
        QVERIFY(texts.contains(QStringLiteral("# Not a heading")));
        QVERIFY(texts.contains(QStringLiteral("**not bold**")));
    }

    void longFirstLine()
    {
        QMimeData data;
        // The first line is cut to 80 characters for the title: 200 in, 80 out, with no ellipsis
        // added.
        data.setText(QString(200, u'w') + QStringLiteral("\nmore"));
        const auto note = fromClipboard(&data, *resources);
        QVERIFY(note);
        QCOMPARE(note->title, QString(80, u'w'));
    }

    void html()
    {
        QMimeData data;
        data.setHtml(QStringLiteral("<h2>Trip plan</h2><ul><li>Train</li><li><b>Hotel</b></li></ul>"));
        data.setText(QStringLiteral("Trip plan\nTrain\nHotel"));
        const auto note = fromClipboard(&data, *resources);
        QVERIFY(note);
        QCOMPARE(note->title, QStringLiteral("Trip plan"));
        // The heading shows that the HTML was used and not the text set beside it, which would
        // give paragraphs only. It also shows that the line used as the title stays in the body.
        QCOMPARE(note->blocks.first().kind, BlockKind::heading);
    }

    // A picture alone makes a note with no title.
    void imageOnly()
    {
        QImage image(16, 12, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QMimeData data;
        data.setImageData(image);
        const auto note = fromClipboard(&data, *resources);
        QVERIFY(note);
        QCOMPARE(note->title, QString());
        bool picture = false;
        // The picture may stand among other blocks, so one image node anywhere is enough.
        for (const velm::blocks::Block &block : note->blocks)
            picture = picture || (block.kind == BlockKind::node && block.objectType() == QLatin1String("image"));
        QVERIFY(picture);
    }
};

VELM_TEST_MAIN(TestClipboardNote)

#include "tst_clipboardnote.moc"

} // namespace tst_clipboardnote
