/*
 * Puts chosen sets of formats on the system clipboard, pastes them into a NoteEditor and compares
 * the resulting document with what one particular reader would have produced. The order tests are
 * table driven: a row names format flags, dataOf turns them into clipboard data, and the text form
 * of the document shows which reader won. The remaining tests look closer at stored images, queued
 * web images and pasted fragments, reading blocks back from the text document. The clipboard is
 * shared by the whole process, so init empties it before every test and row.
 */
#include "editorfixture.h"
#include "pastefixture.h"

#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/clipboard/fragmentcopy.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace tst_pasteorder {

using pastefixture::doc;
using pastefixture::loadAtMarker;
using pastefixture::para;
using velm::editor::AppClipboard;
using velm::editor::NoteEditor;

namespace {

const QString noteId = QStringLiteral("0190a0b0-0000-7000-8000-000000000001");

// Which clipboard formats a row carries; each reader gives a result no other reader would.
enum Format {
    // The values are separate bits, so a row can combine formats with | and dataOf can test them
    // one at a time.
    fragment = 1,
    noteLink = 2,
    webAddress = 4,
    grid = 8,
    file = 16,
    missingFile = 32,
    image = 64,
    html = 128,
    rtf = 256,
    markdown = 512,
    text = 1024,
    unreadableRtf = 2048, // rich text data without the RTF signature
};

// Builds the clipboard content for a set of Format flags. The folder matters only for file and
// missingFile, so other callers may pass an empty string. The returned object has no parent;
// QClipboard::setMimeData takes ownership of it.
QMimeData *dataOf(int formats, const QString &folder)
{
    auto *data = new QMimeData;
    if (formats & fragment)
        data->setData(
            velm::editor::fragmentMimeType(),
            R"({"content":[{"type":"heading","attrs":{"level":3},"content":[{"type":"text","text":"from fragment"}]}],"schemaVersion":19})");
    // Five flags share the single plain text slot, and a later one overwrites an earlier one. A
    // row should therefore set at most one of noteLink, webAddress, grid, markdown and text.
    QString plain;
    if (formats & noteLink)
        plain = QStringLiteral("velmora://note/") + noteId;
    if (formats & webAddress)
        plain = QStringLiteral("https://example.com/page");
    if (formats & grid)
        plain = QStringLiteral("g1\tg2\ng3\tg4");
    if (formats & markdown)
        plain = QStringLiteral("# from markdown\n\n- item\n");
    if (formats & text)
        plain = QStringLiteral("from text");
    if (!plain.isEmpty())
        data->setText(plain);
    QList<QUrl> urls;
    // The URL alone doesn't create anything on disk. The test makes report.pdf itself before
    // pasting, while gone.pdf is never created, which is what separates file from missingFile.
    if (formats & file)
        urls.append(QUrl::fromLocalFile(folder + QStringLiteral("/report.pdf")));
    if (formats & missingFile)
        urls.append(QUrl::fromLocalFile(folder + QStringLiteral("/gone.pdf")));
    if (!urls.isEmpty())
        data->setUrls(urls);
    if (formats & image) {
        QImage picture(4, 4, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels, so it is filled to give the same picture on each
        // run.
        picture.fill(Qt::red);
        data->setImageData(picture);
    }
    if (formats & html)
        data->setHtml(QStringLiteral("<h2>from html</h2>"));
    if (formats & rtf)
        data->setData(QStringLiteral("text/rtf"), "{\\rtf1 {\\outlinelevel1 from rtf}\\par}");
    // Uses the same MIME type as the rtf flag and would replace its data, so the two flags don't
    // belong in one row.
    if (formats & unreadableRtf)
        data->setData(QStringLiteral("text/rtf"), "{\\pict from rtf}");
    return data;
}

} // namespace

class TestPasteOrder : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every data row, so nothing
    // copied by an earlier row can satisfy a later one.
    void init()
    {
        AppClipboard::setPolicy(0, false);
        QGuiApplication::clipboard()->clear();
    }

    void theFirstReaderThatAppliesWins_data()
    {
        // Values in a row must follow the order and types of these columns. The int(...) casts are
        // needed for single flags, which would otherwise be streamed as Format and not match the
        // int column.
        QTest::addColumn<int>("formats");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<bool>("storesData");
        QTest::addColumn<QString>("expected");

        QTest::newRow("fragment before everything")
            << int(fragment | html | image | file | text) << false << true << "p:x ¶ h3:from fragment";
        // In the expected strings ¶ separates blocks and a prefix gives the block kind. Here there
        // is no ¶, because the link joins the paragraph that already holds x.
        QTest::newRow("note link") << int(noteLink) << false << true
                                   << "p:x[Linked note](velmora://note/" + noteId + ")";
        QTest::newRow("web address over a selection")
            << int(webAddress) << true << true << "p:[x](https://example.com/page)";
        // Same clipboard data as the row above; only the missing selection changes the outcome
        // from a link on x to inserted text.
        QTest::newRow("web address without a selection is text")
            << int(webAddress) << false << true << "p:xhttps://example.com/page";
        // Tabs separate cells and newlines separate rows, so "g1\tg2\ng3\tg4" is expected back as
        // table(g1|g2/g3|g4).
        QTest::newRow("spreadsheet text before files")
            << int(grid | file) << false << true << "p:x ¶ table(g1|g2/g3|g4)";
        QTest::newRow("files before an image")
            << int(file | image | html) << false << true << "p:x ¶ node(attachment)";
        QTest::newRow("a file that is not there falls through")
            << int(missingFile | text) << false << true << "p:xfrom text";
        QTest::newRow("an image before html") << int(image | html) << false << true << "p:x ¶ node(image)";
        // The only row with storesData false. The formats equal those of the previous row, so the
        // provider's refusal alone moves the result from the image to the HTML heading.
        QTest::newRow("an image that can't be stored falls through")
            << int(image | html) << false << false << "p:x ¶ h2:from html";
        QTest::newRow("html before rtf") << int(html | rtf | text) << false << true << "p:x ¶ h2:from html";
        QTest::newRow("rtf before markdown") << int(rtf | markdown) << false << true << "p:x ¶ h2:from rtf";
        QTest::newRow("rtf that can't be read falls to markdown")
            << int(unreadableRtf | markdown) << false << true << "p:x ¶ h1:from markdown ¶ p/bullet:item";
        // Markdown travels as ordinary plain text, with no MIME type of its own, so this row and
        // the next differ only in what the text contains.
        QTest::newRow("markdown before text")
            << int(markdown) << false << true << "p:x ¶ h1:from markdown ¶ p/bullet:item";
        QTest::newRow("plain text") << int(text) << false << true << "p:xfrom text";
    }

    void theFirstReaderThatAppliesWins()
    {
        QFETCH(int, formats);
        QFETCH(bool, selection);
        QFETCH(bool, storesData);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile report(dir.filePath(QStringLiteral("report.pdf")));
        QVERIFY(report.open(QIODevice::WriteOnly));
        report.close();

        // Declared before the editor so that it is destroyed after it; the editor is handed a
        // pointer to this local object.
        pastefixture::StoringResources resources;
        resources.storesData = storesData;
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        // Without a selection the caret sits after x, so inline results read "p:x..." and block
        // results start after "p:x ¶". With a selection, x itself is marked.
        loadAtMarker(editor, doc(para(selection ? "^x^" : "x^")));
        QGuiApplication::clipboard()->setMimeData(dataOf(formats, dir.path()));
        editor.paste();
        // The QTextEdit:: qualifier is needed because NoteEditor has its own document(), used
        // below, which hides the base class function.
        QCOMPARE(pastefixture::describe(*editor.QTextEdit::document()), expected);
        QString error;
        // A matching description isn't enough: the pasted result must also convert back to a note
        // document without an error.
        QVERIFY2(editor.document(&error).has_value(), qPrintable(error));
    }

    void pastedImagesAreStoredAsPastedImage()
    {
        pastefixture::StoringResources resources;
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        loadAtMarker(editor, doc(para("^")));
        QGuiApplication::clipboard()->setMimeData(dataOf(image, QString()));
        editor.paste();
        QCOMPARE(resources.dataNames, QStringList{QStringLiteral("Pasted Image")});
        // Node attributes are kept in the block format, so the resource id is read from there and
        // not from the block's text.
        const velm::blocks::Block atom =
            velm::editor::readBlock(editor.QTextEdit::document()->lastBlock().blockFormat());
        QCOMPARE(atom.node.value("attrs").toObject().value("resourceId").toString(), QStringLiteral("r1"));
    }

    void webImagesAreQueuedUpToALimit_data()
    {
        QTest::addColumn<int>("images");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("queued");

        QTest::newRow("a few") << 3 << true << 3;
        // With 60 images, 50 are queued and the other 10 must turn up as links; when fetching
        // isn't allowed, all 5 do.
        QTest::newRow("sixty") << 60 << true << 50;
        QTest::newRow("not allowed") << 5 << false << 0;
    }

    void webImagesAreQueuedUpToALimit()
    {
        QFETCH(int, images);
        QFETCH(bool, allowed);
        QFETCH(int, queued);

        pastefixture::StoringResources resources;
        resources.allowsWeb = allowed;
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        // Set before the paste because the queued downloads are checked against this note id
        // below.
        editor.setNoteId(noteId);
        loadAtMarker(editor, doc(para("^")));
        QString html;
        for (int i = 0; i < images; ++i)
            html += QStringLiteral("<p><img src=\"https://example.com/%1.png\" alt=\"pic %1\"></p>").arg(i);
        auto *data = new QMimeData;
        data->setHtml(html);
        QGuiApplication::clipboard()->setMimeData(data);
        editor.paste();

        QCOMPARE(int(resources.fetched.size()), queued);
        // With nothing queued there is no note id to compare.
        if (queued > 0)
            QCOMPARE(resources.fetchedFor, noteId);
        const velm::blocks::BlockList blocks =
            velm::editor::textDocumentBlocks(*editor.QTextEdit::document());
        QStringList nodeIds;
        int links = 0;
        for (const velm::blocks::Block &block : blocks) {
            if (block.objectType() == QLatin1String("image"))
                nodeIds.append(block.node.value("attrs").toObject().value("resourceId").toString());
            // Counts link marks over all runs, so a leftover image has to yield exactly one linked
            // run for the total to match.
            for (const velm::blocks::Run &run : block.runs)
                for (const velm::doc::Mark &mark : run.marks)
                    links += mark.type == QLatin1String("link") ? 1 : 0;
        }
        QStringList queuedIds;
        for (const auto &[id, image] : resources.fetched)
            queuedIds.append(id);
        // Every queued download has its node, under the same id; the rest became links.
        QCOMPARE(nodeIds, queuedIds);
        QCOMPARE(links, images - queued);
    }

    void pastedFragmentsJoinNoListAndTakeNoAnchor()
    {
        NoteEditor editor;
        const QByteArray list =
            R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"old"}]}]}]})";
        // The caret stands in an empty paragraph directly below an existing list, the position
        // where a pasted list could most easily merge with it.
        loadAtMarker(editor, doc(list + "," + para("^")));
        NoteEditor source;
        // The source holds an identical list followed by a heading with a fixed anchor id, so both
        // ids can be followed through copy and paste.
        source.loadDocument(editorfixture::parsedDocument(doc(
            list +
            R"(,{"type":"heading","attrs":{"level":2,"anchorId":"0190a0b0-0000-7000-8000-0000000000a1"},"content":[{"type":"text","text":"H"}]})")));
        source.selectAll();
        source.copy();
        editor.paste();

        QTextDocument *text = editor.QTextEdit::document();
        const velm::blocks::Block old = velm::editor::readBlock(text->firstBlock().blockFormat());
        const velm::blocks::Block pasted = velm::editor::readBlock(text->firstBlock().next().blockFormat());
        const velm::blocks::Block heading = velm::editor::readBlock(text->lastBlock().blockFormat());
        // The pasted list item took the place of the empty paragraph, making it the second block,
        // with the heading last.
        QCOMPARE(text->firstBlock().next().text(), QStringLiteral("old"));
        QCOMPARE(pasted.levels.size(), 1);
        // The items look the same and are adjacent, so only the level id tells whether they form
        // one list or two.
        QVERIFY(pasted.levels.first().id != old.levels.first().id);
        QCOMPARE(heading.kind, velm::blocks::BlockKind::heading);
        // The pasted heading must not repeat the anchor id of the copied one; any other value,
        // including an empty one, passes.
        QVERIFY(heading.anchorId != QLatin1String("0190a0b0-0000-7000-8000-0000000000a1"));
    }
};

VELM_TEST_MAIN(TestPasteOrder)

#include "tst_pasteorder.moc"

} // namespace tst_pasteorder
