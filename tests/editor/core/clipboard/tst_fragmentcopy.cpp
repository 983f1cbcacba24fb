/*
 * Loads small notes into a NoteEditor, copies from them and checks what reaches the clipboard: the
 * program's own fragment, the HTML and the plain text. Byte-string builders make the note JSON,
 * copy() or Ctrl+C fills the clipboard, and the result is pasted into a second editor, read back
 * with fragmentBlocks() or matched as text. The clipboard and the AppClipboard policy are shared
 * by the whole process, so init() resets both before a test runs, and a test that changes the
 * policy sets it back at its end. Code that replaces the clipboard after a copy works on its own
 * copy of the data, since the clipboard owns the object it hands out.
 */
#include "editorfixture.h"
#include "pastefixture.h"

#include "document/json.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/clipboard/fragmentcopy.h"
#include "editor/core/noteeditor.h"
#include "editor/core/clipboard/pastecommands.h"
#include "editor/core/cards/eventcardcontent.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QMimeData>
#include <QTest>
#include <QTextDocument>

namespace tst_fragmentcopy {

using pastefixture::doc;
using pastefixture::loadAtMarker;
using pastefixture::para;
using velm::editor::AppClipboard;
using velm::editor::NoteEditor;

namespace {

// The value is spliced in as it stands, so it must already be escaped for JSON. The marks are one
// or more objects joined by commas, without the brackets; when there are none the key is left out.
QByteArray text(const QByteArray &value, const QByteArray &marks = {})
{
    return R"({"type":"text","text":")" + value + R"(")" +
           (marks.isEmpty() ? "" : R"(,"marks":[)" + marks + "]") + "}";
}

// The content is a run of inline nodes joined by commas, while attrs is a whole object with its
// braces.
QByteArray paragraph(const QByteArray &content, const QByteArray &attrs = {})
{
    return R"({"type":"paragraph")" + (attrs.isEmpty() ? QByteArray() : R"(,"attrs":)" + attrs) +
           R"(,"content":[)" + content + "]}";
}

// Wraps the value in one paragraph, since the cell's content is a list of blocks. Passing
// tableHeader as the type makes a header cell, and attrs carries things such as colspan or a
// formula.
QByteArray cell(const QByteArray &value, const QByteArray &type = "tableCell", const QByteArray &attrs = {})
{
    return R"({"type":")" + type + R"(")" + (attrs.isEmpty() ? QByteArray() : R"(,"attrs":)" + attrs) +
           R"(,"content":[)" + para(value) + "]}";
}

// Takes finished cells from cell(), row by row. Widths are not checked, so a caller that uses a
// colspan has to make the rows agree: one header with colspan 2 stands over two plain cells.
QByteArray table(const QList<QList<QByteArray>> &rows)
{
    QByteArray out = R"({"type":"table","content":[)";
    for (qsizetype r = 0; r < rows.size(); ++r) {
        // One side of the addition must be a QByteArray, because two character pointers cannot be
        // added.
        out += (r ? "," : "") + QByteArray(R"({"type":"tableRow","content":[)");
        for (qsizetype c = 0; c < rows[r].size(); ++c)
            out += (c ? "," : "") + rows[r][c];
        out += "]}";
    }
    return out + "]}";
}

// Takes finished blocks, not text, so one item can hold several paragraphs, a nested list or a
// table.
QByteArray bullet(const QByteArray &content)
{
    return R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + content + "]}]}";
}

// Heading anchors are not pasted; everything else must survive.
QJsonValue withoutAnchors(const QJsonValue &value)
{
    // Walks the value recursively and rebuilds arrays and objects; strings, numbers, booleans and
    // null come back unchanged.
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(withoutAnchors(item));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject out;
    const QJsonObject object = value.toObject();
    // The key is dropped at whatever depth it occurs, so a heading inside a container is treated
    // like one at the top.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != QLatin1String("anchorId"))
            out.insert(it.key(), withoutAnchors(it.value()));
    return out;
}

// Both sides of a comparison must go through this, so that they differ only in content and not in
// anchors or in how the JSON is written out.
QByteArray comparable(const velm::doc::Node &document)
{
    return velm::json::compact(withoutAnchors(document.toJson()));
}

// Copies through the editor and returns a separate object with the same formats, which the caller
// must delete. The clipboard's own pointer cannot be kept, because the next setMimeData() or
// clear() replaces what it points to.
QMimeData *copyOf(NoteEditor &editor)
{
    editor.copy();
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    auto *copy = new QMimeData;
    for (const QString &format : data->formats())
        copy->setData(format, data->data(format));
    return copy;
}

// Puts the blocks into an empty document so that they can be compared in the same short notation
// as a whole editor: "¶" between blocks, "*" around bold text, "|" between cells.
QString describeBlocks(const velm::blocks::BlockList &blocks)
{
    QTextDocument document;
    editorfixture::putBlocks(document, blocks, velm::editor::Style());
    return pastefixture::describe(document);
}

// Documents with every block kind and mark.
QList<QPair<const char *, QByteArray>> roundTripDocuments()
{
    // The names are plain character pointers because QTest::newRow() takes them in that form.
    QList<QPair<const char *, QByteArray>> rows;
    // Each mark has a text run of its own, so a lost mark shows up alone. The run after the hard
    // break carries two marks at once, passed as two objects joined by a comma.
    rows.append(
        {"every mark",
         doc(paragraph(text("b", R"({"type":"bold"})") + "," + text("i", R"({"type":"italic"})") + "," +
                       text("u", R"({"type":"underline"})") + "," + text("s", R"({"type":"strike"})") + "," +
                       text("c", R"({"type":"code"})") + "," + text("sup", R"({"type":"superscript"})") +
                       "," + text("sub", R"({"type":"subscript"})") + "," +
                       text("col", R"({"type":"textColor","attrs":{"color":"#112233"}})") + "," +
                       text("hi", R"({"type":"highlight","attrs":{"color":"#FFEE00"}})") + "," +
                       text("fam", R"({"type":"fontFamily","attrs":{"family":"serif"}})") + "," +
                       text("size", R"({"type":"fontSize","attrs":{"size":20}})") + "," +
                       text("link", R"({"type":"link","attrs":{"href":"https://example.com/"}})") + "," +
                       R"({"type":"hardBreak"})" + "," +
                       text("after", R"({"type":"bold"},{"type":"italic"})")))});
    // The first heading has an anchor, which comparable() removes, while level, collapsed state
    // and alignment have to survive. The doubled backslash puts the JSON escape for a line break
    // into the code block, so its text is two lines in one block.
    rows.append(
        {"headings and alignment",
         doc(R"({"type":"heading","attrs":{"level":1,"anchorId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a01"},"content":[)" +
             text("One") + "]}," +
             R"({"type":"heading","attrs":{"level":4,"collapsed":true,"textAlign":"center"},"content":[)" +
             text("Four") + "]}," + paragraph(text("right"), R"({"textAlign":"right"})") + "," +
             R"({"type":"codeBlock","attrs":{"language":"cpp"},"content":[)" + text("int a;\\nint b;") +
             "]}")});
    // The first item goes on with "more of a" after its nested list, so that paragraph must return
    // to the outer item and not start a new one. The start number 3 and the checked state must
    // survive as well.
    rows.append(
        {"lists",
         doc(bullet(para("a") + "," + bullet(para("nested")) + "," + para("more of a")) + "," +
             R"({"type":"orderedList","attrs":{"start":3},"content":[{"type":"listItem","content":[)" +
             para("three") + "]}]}," +
             R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[)" +
             para("done") + R"(]},{"type":"taskItem","content":[)" + para("open") + "]}]}")});
    // A quote holds a callout, which holds a closed toggle, which holds a list with a rule inside
    // an item. Another callout with a different tone follows directly, so the two must not run
    // together.
    rows.append(
        {"containers",
         doc(R"({"type":"blockquote","content":[{"type":"callout","attrs":{"tone":"danger"},"content":[)"
             R"({"type":"toggle","attrs":{"open":false},"content":[)" +
             para("summary") + "," + bullet(para("body") + R"(,{"type":"horizontalRule"})") + "]}]}]}," +
             R"({"type":"callout","attrs":{"tone":"success"},"content":[)" + para("c") + "]}")});
    // The round trip sets no resource provider, so the attachment and the images have to be
    // carried by their ids and attributes alone. The figure adds a caption with marked text below
    // an image.
    rows.append(
        {"atoms",
         doc(R"({"type":"horizontalRule"},{"type":"tableOfContents"},)"
             R"({"type":"attachment","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a08","filename":"a.pdf"}},)"
             R"({"type":"image","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a09","alt":"x","displayWidth":120,"alignment":"right","wrap":"right"}},)"
             R"({"type":"figure","content":[{"type":"image","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a09"}},)"
             R"({"type":"figureCaption","content":[)" +
             text("cap", R"({"type":"italic"})") + "]}]}," + para("end"))});
    // Tables stand at both ends, where a QTextDocument has blocks of its own around them; a paste
    // that turned those into paragraphs would fail the comparison. The header spans two columns
    // and so lists two widths, 40 and 60, over the two cells below it.
    rows.append({"tables first, last and between",
                 doc(table({{cell("a"), cell("b")}}) + "," + para("mid") + "," +
                     table({{cell("h", "tableHeader", R"({"colspan":2,"colwidth":[40,60]})")},
                            {cell("e"), cell("f", "tableCell", R"({"formula":"=1"})")}}))});
    // The table belongs to the list item, so it has to come back inside the item and not as a
    // block after the list.
    rows.append({"table in a list", doc(bullet(para("item") + "," + table({{cell("x")}})))});
    return rows;
}

// One event known by its link id.
class OneEvent : public velm::editor::EventProvider {
public:
    // Filled in by the test and returned whatever id is asked for.
    velm::editor::EventLookup event;
    velm::editor::EventLookup lookup(const QString &) override { return event; }
    void insertEvent(QTextEdit *) override {}
    void openLink(const QString &) override {}
    void showMenu(const QString &, QWidget *) override {}
};

} // namespace

// Qt Test runs the private slots; one ending in _data supplies the rows for the slot with the same
// name, and init() runs again before each row.
class TestFragmentCopy : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Policy 0 is what the tests start from, also after a test that failed before it could set
        // the policy back. Clearing the clipboard keeps a test from passing on what an earlier one
        // copied.
        AppClipboard::setPolicy(0, false);
        QGuiApplication::clipboard()->clear();
    }

    void copyThenPasteGivesAnEqualDocument_data()
    {
        QTest::addColumn<QByteArray>("document");

        for (const auto &[name, document] : roundTripDocuments())
            QTest::newRow(name) << document;
    }

    void copyThenPasteGivesAnEqualDocument()
    {
        QFETCH(QByteArray, document);

        NoteEditor source;
        source.loadDocument(editorfixture::parsedDocument(document));
        // The expected value is read back from the loaded editor and not taken from the input
        // bytes, so whatever loading itself normalises does not count as a difference made by copy
        // and paste.
        const std::optional<velm::doc::Node> original = source.document(nullptr);
        QVERIFY(original);
        source.selectAll();
        std::unique_ptr<QMimeData> data(copyOf(source));
        QVERIFY(data->hasFormat(velm::editor::fragmentMimeType()));

        // Only the fragment, so that no other format could stand in for it.
        auto *fragmentOnly = new QMimeData;
        // The clipboard takes ownership of this object in setMimeData(), so it is not deleted
        // here.
        fragmentOnly->setData(velm::editor::fragmentMimeType(), data->data(velm::editor::fragmentMimeType()));
        QGuiApplication::clipboard()->setMimeData(fragmentOnly);
        NoteEditor target;
        // The target starts with one empty paragraph. The whole documents are compared, so the
        // paste has to take that paragraph's place and leave no blank one before or after.
        target.loadDocument(editorfixture::parsedDocument(doc(para(""))));
        target.paste();
        QString error;
        const std::optional<velm::doc::Node> pasted = target.document(&error);
        QVERIFY2(pasted, qPrintable(error));
        QCOMPARE(comparable(*pasted), comparable(*original));
    }

    // Ctrl+A, Ctrl+C of a note with a picture and an event card: other programs are given the
    // picture itself in the HTML, as an exported page shows it, and the card's name, day and time
    // in the HTML and the plain text.
    void otherProgramsGetThePictureAndTheCard()
    {
        QTemporaryDir folder;
        QImage picture(6, 4, QImage::Format_RGB32);
        picture.fill(QColor(10, 120, 200));
        const QString path = folder.filePath(QStringLiteral("boat.png"));
        QVERIFY(picture.save(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The stored bytes are kept for an exact comparison below: the picture has to reach the
        // HTML as it is on disk, and one encoded anew could differ.
        const QByteArray bytes = file.readAll();
        editorfixture::FakeResources resources;
        resources.records.insert(QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a09"),
                                 {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a09", "image", "boat.png", "image/png", path,
                                  bytes.size(), 6, 4, {}, {}});
        OneEvent calendar;
        calendar.event.state = velm::editor::EventLookup::found;
        calendar.event.event.title = QStringLiteral("Harbour board meeting");
        calendar.event.event.time = velm::calendar::EventTime::timed(1781000000000, 1781003600000);
        calendar.event.event.status = velm::calendar::EventStatus::cancelled;
        // The expected words come from the function that makes the card's texts, so the test does
        // not depend on their wording or on how the day and time are written.
        const velm::editor::EventCardTexts card = velm::editor::eventCardTexts(calendar.event);

        NoteEditor editor;
        editor.setResourceProvider(&resources);
        editor.setEventProvider(&calendar);
        editor.loadDocument(editorfixture::parsedDocument(doc(
            para("Before") +
            R"(,{"type":"image","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a09","alt":"A boat"}},)"
            R"({"type":"calendarEvent","attrs":{"linkId":"0b3c5e1a-6d2f-4f55-9a1e-2c7d8e9f0a1b","collapsed":false}},)" +
            para("After"))));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::keyClick(&editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);

        const QString html = data->html();
        // The pattern also fixes the alt text directly after the data, and its group catches the
        // base64 text for decoding.
        const QRegularExpressionMatch image =
            QRegularExpression(QStringLiteral("<img src=\"data:image/png;base64,([A-Za-z0-9+/=]+)\" alt=\"A boat\""))
                .match(html);
        QVERIFY2(image.hasMatch(), qPrintable(html.left(2000)));
        QCOMPARE(QByteArray::fromBase64(image.captured(1).toLatin1()), bytes);
        const QString plain = data->text();
        for (const QString &words : {card.title, card.subtitle, card.badge}) {
            // An empty string is contained in any string, so without this check a card text that
            // came out empty would pass both checks below.
            QVERIFY(!words.isEmpty());
            // The HTML holds the words escaped and the plain text holds them as they are, so only
            // the first search escapes them.
            QVERIFY2(html.contains(words.toHtmlEscaped()), qPrintable(words + QStringLiteral(" in ") + html.right(600)));
            QVERIFY2(plain.contains(words), qPrintable(words + QStringLiteral(" in ") + plain));
        }
        // The card's words must stand between the two paragraphs, where the card is in the note,
        // and not be gathered at one end.
        QVERIFY2(plain.indexOf(QStringLiteral("Before")) < plain.indexOf(card.title) &&
                     plain.indexOf(card.title) < plain.indexOf(QStringLiteral("After")),
                 qPrintable(plain));
        // The program's own fragment still holds the card itself.
        QVERIFY(data->data(velm::editor::fragmentMimeType()).contains("calendarEvent"));
        // The editor was given pointers to these local objects and is detached before they go. It
        // is also declared after them, so it is destroyed first when a failed check returns early.
        editor.setEventProvider(nullptr);
        editor.setResourceProvider(nullptr);
    }

    // The pictures of one copy carry at most 32 MiB together: those past it, and any picture over
    // 10 MiB, are their words in the HTML, in the note's order.
    void copiedPicturesCarryALimitTogether()
    {
        QTemporaryDir folder;
        editorfixture::FakeResources resources;
        // The length is given explicitly so that exactly these 8 bytes are taken. The test files
        // hold this PNG signature and zeros, with no real picture behind it.
        const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
        // The three 9 MiB pictures that fit make 27 MiB, and a fourth would make 36, past 32. The
        // small one still fits after that, so a refused picture does not end the search. The one
        // of 10 MiB and 1 byte must not count either: with it the total would be 28 MiB after
        // "second", and "third" would be refused.
        const QList<QPair<QString, qint64>> pictures{{QStringLiteral("first"), 9 << 20},
                                                     {QStringLiteral("too large"), (10 << 20) + 1},
                                                     {QStringLiteral("second"), 9 << 20},
                                                     {QStringLiteral("third"), 9 << 20},
                                                     {QStringLiteral("past the limit"), 9 << 20},
                                                     {QStringLiteral("small"), 100}};
        QByteArray content = para("Before");
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            // The index supplies the last digit of the id, which keeps its length only for up to
            // ten pictures.
            const QString id = QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a1%1").arg(i);
            const QString path = folder.filePath(QStringLiteral("%1.png").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The zeros bring the file to exactly the listed size. The smallest, 100 bytes, is
            // longer than the signature, so the count stays positive.
            file.write(signature + QByteArray(pictures.at(i).second - signature.size(), '\0'));
            // Closing writes out what is still buffered, so the file has its full size before the
            // editor reads it.
            file.close();
            resources.records.insert(id, {id, "image", "p.png", "image/png", path, pictures.at(i).second, 6, 4, {}, {}});
            content += ",{\"type\":\"image\",\"attrs\":{\"resourceId\":\"" + id.toUtf8() + "\",\"alt\":\"" +
                       pictures.at(i).first.toUtf8() + "\"}}";
        }
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        editor.loadDocument(editorfixture::parsedDocument(doc(content)));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::keyClick(&editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
        const QMimeData *data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        const QString html = data->html();
        QStringList shown;
        // One pattern finds both pictures and plain paragraphs, so the matches come in the order
        // they have in the HTML. That lets a single list check order and choice together.
        const QRegularExpression picture(QStringLiteral("<img src=\"data:image/png;base64,[A-Za-z0-9+/=]+\" alt=\"([^\"]*)\"|<p>([^<]*)</p>"));
        for (QRegularExpressionMatchIterator it = picture.globalMatch(html); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // An empty first group means that the paragraph half matched. This works because the
            // pictures here all have a non-empty alt text.
            shown.append(match.captured(1).isEmpty() ? QStringLiteral("words: ") + match.captured(2)
                                                     : QStringLiteral("picture: ") + match.captured(1));
        }
        QCOMPARE(shown, (QStringList{"words: Before", "picture: first", "words: too large", "picture: second", "picture: third",
                                     "words: past the limit", "picture: small"}));
        // Lets go of the large HTML at once: 27 MiB of pictures are about 36 MiB as base64.
        QGuiApplication::clipboard()->clear();
        editor.setResourceProvider(nullptr);
    }

    void theFragmentIsCanonical()
    {
        NoteEditor editor;
        loadAtMarker(editor, doc(para("^abc^")));
        std::unique_ptr<QMimeData> data(copyOf(editor));
        const QByteArray bytes = data->data(velm::editor::fragmentMimeType());
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(object.value("format").toString(), QStringLiteral("velmora-fragment"));
        QCOMPARE(object.value("version").toInt(), 1);
        QCOMPARE(object.value("schemaVersion").toInt(), 19);
        // Parsing and writing the object again must give the same bytes, so the fragment has no
        // stray spaces and its keys are in the order the compact writer uses.
        QCOMPARE(bytes, velm::json::compact(object));
        QCOMPARE(data->text(), QStringLiteral("abc"));
    }

    // The two carets mark the ends of the selection, and the second column is what must be copied,
    // in the notation of describeBlocks(). The flag says whether the selection stops at the very
    // start of a paragraph, that is, just after a break.
    void copiedRanges_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<bool>("endsAtParagraphStart");

        // The selection ends before "two", so the second block is copied without text but still
        // shows its bullet.
        QTest::newRow("a line with its break")
            << doc(para("^one") + "," + bullet(para("^two"))) << "p:one ¶ p/bullet:" << true;
        QTest::newRow("part of a list item") << doc(bullet(para("a^bc^d"))) << "p/bullet:bc" << false;
        // Bold "abc" is cut to "c" and plain "def" to "de"; each piece keeps only its own marks.
        QTest::newRow("marks cut to the selection")
            << doc(paragraph(text("ab^c", R"({"type":"bold"})") + "," + text("de^f"))) << "p:*c*de" << false;
        // A selection that ends in the first cell still copies the table whole, "d" included,
        // while text before the table is cut at the selection.
        QTest::newRow("from a paragraph into a table")
            << doc(para("a^b") + "," + table({{cell("c^"), cell("d")}})) << "p:b ¶ table(c|d)" << false;
        // With both ends in the same cell only the text is copied, without a table around it.
        QTest::newRow("inside one cell") << doc(table({{cell("x^yz^w"), cell("q")}})) << "p:yz" << false;
        // The selection runs from the end of "a" to the start of "b", so the rule comes with an
        // empty paragraph on each side.
        QTest::newRow("an atom whole") << doc(para("a^") + R"(,{"type":"horizontalRule"},)" + para("^b"))
                                       << "p: ¶ node(horizontalRule) ¶ p:" << true;
    }

    void copiedRanges()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, fragment);
        QFETCH(bool, endsAtParagraphStart);

        NoteEditor editor;
        loadAtMarker(editor, document);
        const QTextCursor cursor = editor.textCursor();
        // The base class must be named, because NoteEditor's own document() hides it and returns
        // the note as a node, not the QTextDocument.
        const velm::editor::CopiedBlocks copied = velm::editor::copiedBlocks(
            *editor.QTextEdit::document(), cursor.selectionStart(), cursor.selectionEnd());
        QCOMPARE(describeBlocks(copied.blocks), fragment);
        QCOMPARE(copied.endsAtParagraphStart, endsAtParagraphStart);

        // The fragment on the clipboard holds the same blocks.
        std::unique_ptr<QMimeData> data(copyOf(editor));
        const std::optional<velm::blocks::BlockList> read =
            velm::editor::fragmentBlocks(data->data(velm::editor::fragmentMimeType()));
        QVERIFY(read);
        QCOMPARE(describeBlocks(*read), fragment);
    }

    void aLineWithItsBreakEndsTheTextWithABreak()
    {
        NoteEditor editor;
        loadAtMarker(editor, doc(para("^one") + "," + para("^two")));
        std::unique_ptr<QMimeData> data(copyOf(editor));
        // The empty second block adds no text, but the break before it has to stay, or pasting the
        // line elsewhere would join it to what follows.
        QCOMPARE(data->text(), QStringLiteral("one\n"));
    }

    void heldCopiesFollowThePolicy()
    {
        // Under policy 1 the test reads copies from AppClipboard::mimeData() and not from the
        // system clipboard.
        AppClipboard::setPolicy(1, false);
        NoteEditor editor;
        loadAtMarker(editor, doc(para("keep ^this^")));
        editor.copy();
        QVERIFY(AppClipboard::mimeData()->hasFormat(velm::editor::fragmentMimeType()));
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("this"));

        // Copy without a selection keeps what is held; cut on a read-only note only copies.
        QTextCursor cursor = editor.textCursor();
        // textCursor() returns a copy, so clearing the selection has no effect on the editor until
        // the cursor is set back.
        cursor.clearSelection();
        editor.setTextCursor(cursor);
        editor.copy();
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("this"));
        loadAtMarker(editor, doc(para("^other^ text")));
        editor.setReadOnly(true);
        editor.cut();
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("other"));
        // The read-only note must still hold "other", although cut() has put that word on the
        // clipboard.
        QCOMPARE(editor.QTextEdit::document()->toPlainText(), QStringLiteral("other text"));
        AppClipboard::setPolicy(0, false);
    }
};

VELM_TEST_MAIN(TestFragmentCopy)

#include "tst_fragmentcopy.moc"

} // namespace tst_fragmentcopy
