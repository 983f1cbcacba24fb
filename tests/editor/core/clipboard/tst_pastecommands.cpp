/*
 * Puts chosen formats on the clipboard, pastes them into a NoteEditor and compares the resulting
 * document with a short notation. Rows of the table-driven tests pair a starting note with a
 * payload, so they show which format wins, when a refused one falls back to plain text and how
 * pasted blocks join the text around them. Other tests cover undo, checkpoints, stored pictures,
 * held clipboard contents and grids pasted into tables. The clipboard, its policy and the two
 * flags for RTF pasting are shared by the whole process; init() resets the first two, and the
 * flags are set back right after the paste that changes them.
 */
#include "editorfixture.h"
#include "pastefixture.h"
#include "reloadcheck.h"

#include "document/ids.h"
#include "document/output.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/clipboard/pastecommands.h"
#include "editor/core/text/markformats.h"
#include "editor/core/text/tablebatch.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "importing/tabseparatedpaste.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace tst_pastecommands {

using velm::editor::AppClipboard;
using velm::editor::NoteEditor;

using pastefixture::doc;
using pastefixture::loadAtMarker;
using pastefixture::para;

namespace {

using Formats = QList<QPair<QString, QByteArray>>;

// The payload test gives the editor the first id as its own note, registers a title for the second
// and leaves the third without one, so the three cover a link to the open note, to a known note
// and to an unknown note.
const QString ownNote = QStringLiteral("0190a0b0-0000-7000-8000-000000000001");
const QString otherNote = QStringLiteral("0190a0b0-0000-7000-8000-000000000002");
const QString missingNote = QStringLiteral("0190a0b0-0000-7000-8000-000000000003");
const QString headingId = QStringLiteral("0190a0b0-0000-7000-8000-0000000000a1");
const QString blankHeadingId = QStringLiteral("0190a0b0-0000-7000-8000-0000000000a2");

// With no text the content key is left out altogether, so a blank heading has no text node instead
// of an empty one.
QByteArray heading(const QString &id, const QByteArray &text)
{
    const QByteArray content =
        text.isEmpty() ? QByteArray() : R"(,"content":[{"type":"text","text":")" + text + R"("}])";
    return R"({"type":"heading","attrs":{"level":2,"anchorId":")" + id.toUtf8() + R"("})" + content + "}";
}

// Takes the item's text, which may contain a caret, and makes a list of one item.
QByteArray bullet(const QByteArray &text)
{
    return R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + para(text) + "]}]}";
}

// The text is spliced into the JSON unescaped, which is enough for the short words and carets used
// here.
QByteArray code(const QByteArray &text)
{
    return R"({"type":"codeBlock","content":[{"type":"text","text":")" + text + R"("}]})";
}

// The caret before "a" puts the cursor in the first cell, which is what lets currentTable() find
// the table and makes a pasted grid start at row 0, column 0.
QByteArray table2x2()
{
    auto cell = [](const QByteArray &text) {
        return R"({"type":"tableCell","content":[)" + para(text) + "]}";
    };
    auto row = [&](const QByteArray &a, const QByteArray &b) {
        return R"({"type":"tableRow","content":[)" + cell(a) + "," + cell(b) + "]}";
    };
    return R"({"type":"table","content":[)" + row("^a", "b") + "," + row("c", "d") + "]}";
}

// The caller hands the object to the clipboard, which then owns it. Formats that a row leaves out
// are absent, not empty, and the fallback rows depend on that.
QMimeData *mimeOf(const Formats &formats)
{
    auto *data = new QMimeData;
    for (const auto &[type, bytes] : formats)
        data->setData(type, bytes);
    return data;
}

// Builds a fragment with the schema version that the paste accepts by default; a row passes 20 to
// stand for a newer program.
QByteArray fragment(const QByteArray &content, int schemaVersion = 19)
{
    return R"({"format":"velmora-fragment","version":1,"schemaVersion":)" +
           QByteArray::number(schemaVersion) + R"(,"content":[)" + content + "]}";
}

// Naming QTextEdit reaches the text document itself, because NoteEditor's document() returns the
// saved form.
QString describe(NoteEditor &editor)
{
    return pastefixture::describe(*editor.QTextEdit::document());
}

} // namespace

// One editor is made per test or row, so only the clipboard, its policy and the flags can carry
// anything over from one to the next.
class TestPasteCommands : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Policy 0 makes paste() read what these tests put on the system clipboard; tests of held
        // contents switch to 1.
        AppClipboard::setPolicy(0, false);
        QGuiApplication::clipboard()->clear();
    }

    // A row is a note with one caret for the cursor or two for a selection, the formats on the
    // clipboard, and the expected document. In that notation "¶" parts blocks, "p/bullet" is a
    // paragraph in a bullet list, "*" surrounds bold text and "[text](address)" is a link.
    void pastedPayloads_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<Formats>("payload");
        QTest::addColumn<QString>("expected");

        const QString text = QStringLiteral("text/plain");
        const QString html = QStringLiteral("text/html");
        const QString rtf = QStringLiteral("text/rtf");
        const QString fragmentType = QString::fromLatin1(velm::editor::kFragmentMimeType);
        const QByteArray empty = doc(para("^"));

        // A lone line feed and a carriage return with line feed each count as one break, so three
        // lines give three paragraphs.
        QTest::newRow("plain lines") << empty << Formats{{text, "one\ntwo\r\nthree"}}
                                     << "p:one ¶ p:two ¶ p:three";
        QTest::newRow("plain text mid paragraph")
            << doc(para("ab^cd")) << Formats{{text, "XY"}} << "p:abXYcd";
        // The first line joins the item that has the cursor, and the second becomes an item of its
        // own.
        QTest::newRow("plain lines in a list item")
            << doc(bullet("x^")) << Formats{{text, "a\nb"}} << "p/bullet:xa ¶ p/bullet:b";
        // In a code block the break stays inside the one block, shown as "|", where other text
        // would start a new paragraph.
        QTest::newRow("plain lines in a code block")
            << doc(code("x^")) << Formats{{text, "a\nb"}} << "code:xa|b";
        // The literal is split after \x01 because a following "b" would be read as part of the hex
        // escape. The control character goes and the tab stays. U+FFFC is dropped because
        // QTextDocument uses that character to stand for embedded objects.
        QTest::newRow("controls and object characters dropped") << empty
                                                                << Formats{{text, QString("a\x01"
                                                                                          "b\tc")
                                                                                      .append(QChar(0xFFFC))
                                                                                      .append('d')
                                                                                      .toUtf8()}}
                                                                << "p:ab\tcd";
        QTest::newRow("html keeps its blocks and marks")
            << empty << Formats{{html, "<h2>Plan</h2><p><b>Bold</b> words</p><ul><li>item</li></ul>"}}
            << "h2:Plan ¶ p:*Bold* words ¶ p/bullet:item";
        // The two formats differ on purpose: bold "markup" shows that the HTML was used and "own
        // text" would show that it was not.
        QTest::newRow("html before its own text")
            << empty << Formats{{html, "<b>markup</b>"}, {text, "own text"}} << "p:*markup*";
        // The web picture becomes a link named by its alt text, the one with a script address
        // leaves only its alt text, and the one without alt text leaves nothing.
        QTest::newRow("html images become their links or text")
            << empty
            << Formats{{html,
                        "<p>a <img src=\"https://example.org/c.png\" alt=\"chart\" width=\"40\"> b "
                        "<img src=\"javascript:x\" alt=\"bad\"> <img src=\"data:,x\" width=\"40\"></p>"}}
            << "p:a [chart](https://example.org/c.png) b bad";
        // Only the address is refused; the words of the link stay as plain text.
        QTest::newRow("html with a refused link scheme")
            << empty << Formats{{html, "<a href=\"javascript:alert(1)\">click</a>"}} << "p:click";
        // A script element yields no content, so the paste goes on to the next format instead of
        // ending with nothing.
        QTest::newRow("html with nothing usable falls back to the text")
            << empty << Formats{{html, "<script>x()</script>"}, {text, "plain"}} << "p:plain";
        QTest::newRow("rtf with its text")
            << empty << Formats{{rtf, "{\\rtf1 rich}"}, {text, "rich"}} << "p:rich";
        // The written list marker "1." is not kept as text but makes the paragraph an ordered
        // item. Character 9745 is a checked ballot box, and at the start of a paragraph it becomes
        // a checked task.
        QTest::newRow("rtf alone keeps its form")
            << empty
            << Formats{{rtf, "{\\rtf1 {\\b rich} text\\par{\\listtext 1.\\tab}\\ls1 one\\par"
                             "\\pard\\u9745?\\tab done\\par}"}}
            << "p:*rich* text ¶ p/ordered:one ¶ p/task[x]:done";
        // The signature is compared with its case, so capital letters make the data count as
        // something other than RTF.
        QTest::newRow("rtf without its signature falls to the text")
            << empty << Formats{{rtf, "{\\RTF1 rich}"}, {text, "plain"}} << "p:plain";
        // The filler alone is exactly 64 MiB, and the 8 bytes around it take the data just past
        // the limit.
        QTest::newRow("rtf over 64 MiB falls to the text")
            << empty << Formats{{rtf, "{\\rtf1 " + QByteArray(64 * 1024 * 1024, 'a') + "}"}, {text, "plain"}}
            << "p:plain";
        // No Markdown format is on the clipboard; the plain text is recognised by its own form.
        QTest::newRow("markdown") << empty << Formats{{text, "# Title\n\n- one\n- **two**\n"}}
                                  << "h1:Title ¶ p/bullet:one ¶ p/bullet:*two*";
        QTest::newRow("fragment blocks")
            << doc(para("^"))
            << Formats{{fragmentType, fragment(heading(headingId, "Head") + "," + bullet("item"))}}
            << "h2:Head ¶ p/bullet:item";
        // A fragment of one paragraph goes into the line as inline text, with its bold mark, and
        // does not split the paragraph. The plain text beside it is ignored.
        QTest::newRow("fragment inline piece")
            << doc(para("ab^cd"))
            << Formats{{fragmentType,
                        fragment(
                            R"({"type":"paragraph","content":[{"type":"text","text":"B","marks":[{"type":"bold"}]}]})")},
                       {text, "not used"}}
            << "p:ab*B*cd";
        // With two paragraphs the first joins the text before the cursor, the second stands alone,
        // and the rest of the split line, "cd", becomes a paragraph of its own.
        QTest::newRow("fragment splits a paragraph")
            << doc(para("ab^cd")) << Formats{{fragmentType, fragment(para("one") + "," + para("two"))}}
            << "p:abone ¶ p:two ¶ p:cd";
        // Version 20 is above the 19 used elsewhere, so the whole fragment is passed over even
        // though this one holds just a plain paragraph.
        QTest::newRow("fragment from a newer program falls back")
            << empty << Formats{{fragmentType, fragment(para("new"), 20)}, {text, "fallback"}}
            << "p:fallback";
        // One refused address rejects the whole fragment, so the text is used. The raw strings
        // need the delimiter j because the content contains a closing bracket followed by a quote,
        // which would end an undelimited one.
        QTest::newRow("fragment with a script link falls back")
            << empty
            << Formats{{fragmentType,
                        fragment(R"j({"type":"paragraph","content":[{"type":"text","text":"x","marks":[)j"
                                 R"j({"type":"link","attrs":{"href":"javascript:alert(1)"}}]}]})j")},
                       {text, "fallback"}}
            << "p:fallback";
        // Unlike a fragment, Markdown is not rejected as a whole: the link loses its address and
        // keeps its word, and the bold text beside it stays.
        QTest::newRow("markdown with a script link")
            << empty << Formats{{text, "# T\n\n[click](javascript:alert(1)) and **b**\n"}}
            << "h1:T ¶ p:click and *b*";
        QTest::newRow("broken fragment falls back")
            << empty << Formats{{fragmentType, "{not json"}, {text, "fallback"}} << "p:fallback";
        // The fragment has neither version nor schemaVersion and is still read, so missing numbers
        // do not count as too new.
        QTest::newRow("fragment of an old schema")
            << empty
            << Formats{{fragmentType, R"({"format":"velmora-fragment","content":[)" + para("old") + "]}"}}
            << "p:old";
        // The empty paragraph the cursor was in stays before the table. The line break at the end
        // does not add a third row.
        QTest::newRow("tab-separated grid")
            << empty << Formats{{text, "a\tb\nc\td\n"}} << "p: ¶ table(a|b/c|d)";
        // Outside a table one row with a tab is not enough for a grid, so the tab stays in the
        // text.
        QTest::newRow("single tab-separated row stays text") << empty << Formats{{text, "a\tb"}} << "p:a\tb";
        // With the cursor in a table the values overwrite its cells, starting from the cursor's
        // cell, and no table is nested.
        QTest::newRow("grid into a table")
            << doc(table2x2()) << Formats{{text, "1\t2\n3\t4"}} << "table(1|2/3|4)";
        // The selected word stays and gets the address as a link, where an ordinary paste would
        // replace it.
        QTest::newRow("web link over a selection")
            << doc(para("see ^word^ here")) << Formats{{text, "https://example.com/a"}}
            << "p:see [word](https://example.com/a) here";
        // There is no text to carry the link, so the address goes in as plain characters.
        QTest::newRow("web link without a selection is text")
            << doc(para("see ^")) << Formats{{text, "https://example.com/a"}}
            << "p:see https://example.com/a";
        // When the address may not become a link, the paste falls back to replacing the selection
        // with its text. The next row does the same for a file address.
        QTest::newRow("refused scheme over a selection is text")
            << doc(para("see ^word^")) << Formats{{text, "javascript:alert(1)"}}
            << "p:see javascript:alert(1)";
        QTest::newRow("file address over a selection is text")
            << doc(para("^word^")) << Formats{{text, "file:///etc/passwd"}} << "p:file:///etc/passwd";
        // A selection that spans two paragraphs is replaced by the address, and the two become
        // one.
        QTest::newRow("link across paragraphs is text")
            << doc(para("^one") + "," + para("two^")) << Formats{{text, "https://example.com"}}
            << "p:https://example.com";
        // The spaces and the line break around the address are ignored, and the link is named by
        // the title that the linking object knows.
        QTest::newRow("note link of another note")
            << empty << Formats{{text, "  velmora://note/" + otherNote.toUtf8() + "\n"}}
            << "p:[Other note](velmora://note/" + otherNote + ")";
        // No title is registered for this id, so the link gets a general name but still keeps its
        // full address.
        QTest::newRow("note link of a missing note")
            << empty << Formats{{text, "velmora://note/" + missingNote.toUtf8()}}
            << "p:[Linked note](velmora://note/" + missingNote + ")";
        // The part after "#" names a heading in the open note, so the link takes the heading's
        // text as its name.
        QTest::newRow("note link of an own heading")
            << doc(heading(headingId, "Plan") + "," + para("^"))
            << Formats{{text, ("velmora://note/" + ownNote + "#" + headingId).toUtf8()}}
            << "h2:Plan ¶ p:[Plan](velmora://note/" + ownNote + "#" + headingId + ")";
        QTest::newRow("note link of a gone heading")
            << empty << Formats{{text, ("velmora://note/" + ownNote + "#" + headingId).toUtf8()}}
            << "p:[Untitled heading](velmora://note/" + ownNote + "#" + headingId + ")";
        // A heading that exists but has no text gets the same name as one that is gone, so a link
        // is not left without words to show.
        QTest::newRow("note link of a blank heading")
            << doc(heading(blankHeadingId, "") + "," + para("^"))
            << Formats{{text, ("velmora://note/" + ownNote + "#" + blankHeadingId).toUtf8()}}
            << "h2: ¶ p:[Untitled heading](velmora://note/" + ownNote + "#" + blankHeadingId + ")";
        // Once HTML is on the clipboard as well, it decides the result, and the address in the
        // plain text is left unused.
        QTest::newRow("note link with html is not handled here")
            << empty << Formats{{text, "velmora://note/" + otherNote.toUtf8()}, {html, "<a>x</a>"}} << "p:x";
        QTest::newRow("note link into a code block")
            << doc(code("^")) << Formats{{text, "velmora://note/" + otherNote.toUtf8()}}
            << "code:velmora://note/" + otherNote;
    }

    void pastedPayloads()
    {
        QFETCH(QByteArray, document);
        // The alias is needed here, since the comma inside the full type would split the macro's
        // arguments.
        QFETCH(Formats, payload);
        QFETCH(QString, expected);

        NoteEditor editor;
        pastefixture::FakeLinking linking;
        linking.titles.insert(otherNote, QStringLiteral("Other note"));
        editor.noteLinking = &linking;
        // Links that name this id are looked up among the headings of the loaded document, which
        // the own-heading rows rely on.
        editor.setNoteId(ownNote);
        loadAtMarker(editor, document);
        QGuiApplication::clipboard()->setMimeData(mimeOf(payload));
        editor.paste();
        QCOMPARE(describe(editor), expected);
        QString error;
        // The notation shows only part of the document, so the note must also convert to its saved
        // form without an error.
        QVERIFY2(editor.document(&error).has_value(), qPrintable(error));
    }

    // Pictures of pasted RTF are stored through the provider and stand where the RTF had them;
    // one the provider does not take as an image gives nothing.
    void rtfPicturesAreStored()
    {
        // Keeps the bytes handed over for storing and registers each picture under a new id, so
        // that the inserted image refers to a known record.
        struct StoringResources : editorfixture::FakeResources {
            QList<QByteArray> stored;
            std::optional<velm::editor::ResourceInfo> importData(const QByteArray &bytes, const QString &,
                                                                 const QString &) override
            {
                stored.append(bytes);
                velm::editor::ResourceInfo info;
                // The bytes were appended first, so the count is already 1 for the first picture
                // and its id ends in 01. Padding to two digits keeps the id at its full length.
                info.id = QStringLiteral("0190a0b0-0000-7000-8000-0000000000%1").arg(stored.size(), 2, 10, QLatin1Char('0'));
                info.kind = QStringLiteral("image");
                records.insert(info.id, info);
                return info;
            }
        } resources;
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        loadAtMarker(editor, doc(para("^")));
        QGuiApplication::clipboard()->setMimeData(
            mimeOf({{QStringLiteral("text/rtf"),
                     "{\\rtf1 before\\par{\\pict\\pngblip 89504e470d0a}\\par after\\par}"}}));
        editor.paste();
        // The twelve hex digits 89504e470d0a are six bytes, so this checks that the picture data
        // was decoded before it was stored, and stored once.
        QCOMPARE(resources.stored, QList<QByteArray>{QByteArray("\x89PNG\r\n")});
        const QString shape = describe(editor);
        QVERIFY2(shape.contains(QLatin1String("node(image)")), qPrintable(shape));
        QVERIFY2(shape.indexOf(QLatin1String("before")) < shape.indexOf(QLatin1String("node(image)")) &&
                     shape.indexOf(QLatin1String("node(image)")) < shape.indexOf(QLatin1String("after")),
                 qPrintable(shape));
        QString error;
        QVERIFY2(editor.document(&error).has_value(), qPrintable(error));
    }

    // Rich text pasted with Ctrl+V, the clipboard holding only RTF: the note saves and reloads
    // as the editor showed it, one undo takes it all back and redo brings it again, and the
    // remembered formats and tables filled together leave what the plain forms leave.
    void rtfPasteSavesAsShown_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QByteArray>("document");
        // The colour table starts with an empty entry for the default colour, so \cf1 is the red
        // and \cf2 the blue. Font 1 is of the fixed-width family, which the code piece uses.
        const QByteArray head = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fmodern Courier New;}}"
                                "{\\colortbl ;\\red255\\green0\\blue0;\\red5\\green99\\blue193;}";
        // Each piece ends its own paragraph or table row, and the space after the last control
        // word ends that word, so the pieces can be joined in any order. Neighbouring row pieces
        // put rows next to each other, and pieces without \pard start with the settings left by
        // the one before.
        static const char *const pieces[] = {
            "\\pard\\outlinelevel1\\b Heading\\b0\\par ", "\\pard Plain {\\b bold} {\\i it} {\\cf1 red}\\par ",
            "{\\listtext 1.\\tab}\\pard\\ls1 first\\par ", "{\\listtext \\u8226?\\tab}\\pard\\ls1 dot\\par ",
            "\\pard\\brdrl quoted\\par ", "\\pard\\f1 int code = 1;\\f0\\par ",
            "\\trowd\\pard\\intbl a\\cell b\\cell\\row ", "\\pard\\intbl c\\cell d\\cell\\row ",
            "{\\field{\\*\\fldinst{HYPERLINK \"https://example.com/\"}}{\\fldrslt{\\ul\\cf2 link}}} after\\par ",
            "\\pard \\u9745?\\tab done\\par ", "\\pard bell\\'07 and \\u-4 x\\par ", "\\pard\\brdrb\\par ",
            "\\pard\\qc centred\\line next\\par ", "\\pard caf\\'e9 \\u8364?\\par ", "\\pard\\par "};
        QTest::newRow("every kind once") << head + QByteArray(pieces[0]) + pieces[1] + pieces[2] + pieces[4] +
                                                pieces[5] + pieces[6] + pieces[7] + pieces[8] + pieces[9] +
                                                pieces[10] + pieces[11] + pieces[12] + "}"
                                         << doc(para("ab^cd"));
        // The seeds are fixed, so a failing row can be repeated by its name. Each joins 2 to 29
        // pieces, repeats allowed. Seeds 3, 6, 9 and 12 paste at the end of a list item, the other
        // even ones into an empty paragraph and the rest into the middle of a line.
        for (quint32 seed = 1; seed <= 12; ++seed) {
            QRandomGenerator random(seed);
            QByteArray rtf = head;
            const int count = random.bounded(2, 30);
            for (int i = 0; i < count; ++i)
                rtf += pieces[random.bounded(int(std::size(pieces)))];
            const QByteArray where = seed % 3 == 0   ? doc(bullet("ab^"))
                                     : seed % 2 == 0 ? doc(para("^"))
                                                     : doc(para("ab^cd"));
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << rtf + "}" << where;
        }
    }

    void rtfPasteSavesAsShown()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QByteArray, document);
        // Runs the whole sequence in a new editor, with the two shortcuts on or off, and returns
        // five states: before, after the paste, the saved JSON, after undo and after redo. The
        // checks below use these positions.
        const auto pasted = [&](bool plain, QString *reloaded) {
            velm::editor::rememberMarkFormats = !plain;
            velm::editor::fillPastedTablesTogether = !plain;
            NoteEditor editor;
            loadAtMarker(editor, document);
            const QString before = describe(editor);
            QGuiApplication::clipboard()->setMimeData(mimeOf({{QStringLiteral("text/rtf"), rtf}}));
            QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
            // The flags are global, so they go back on straight after the paste, before anything
            // that could end the test early.
            velm::editor::rememberMarkFormats = true;
            velm::editor::fillPastedTablesTogether = true;
            const QString after = describe(editor);
            QString error;
            const std::optional<velm::doc::Node> saved = editor.document(&error);
            // If saving fails the error text takes the place of the JSON, so it shows up in the
            // comparison of the two runs.
            const QString json = saved ? QString::fromUtf8(velm::doc::compactText(*saved)) : error;
            *reloaded = reloadcheck::differences(editor);
            // The saved form and the reload check are taken before this, since undo changes the
            // document they describe.
            editor.undo();
            const QString undone = describe(editor);
            editor.redo();
            return QStringList{before, after, json, undone, describe(editor)};
        };
        QString reloaded;
        QString plainReloaded;
        const QStringList fast = pasted(false, &reloaded);
        const QStringList plain = pasted(true, &plainReloaded);
        // Without this check a paste that did nothing would pass the undo and redo comparisons,
        // because all the states would be equal.
        QVERIFY2(fast.at(1) != fast.at(0), qPrintable(fast.at(1)));
        QCOMPARE(reloaded, QString());
        QCOMPARE(fast.at(3), fast.at(0));
        QCOMPARE(fast.at(4), fast.at(1));
        // One piece holds the bell character as an RTF escape; like a control character in plain
        // text, it must not reach the note.
        QVERIFY2(!fast.at(1).contains(QChar(0x07)), qPrintable(fast.at(1)));
        // Container ids and anchors are made afresh at each paste.
        static const QRegularExpression ids(QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
        // The states are compared pair by pair, after the ids are replaced by one fixed word, so
        // the quick and the plain way must agree in the saved JSON and after undo and redo too.
        for (qsizetype i = 0; i < fast.size(); ++i)
            QCOMPARE(QString(fast.at(i)).replace(ids, QStringLiteral("id")), QString(plain.at(i)).replace(ids, QStringLiteral("id")));
    }

    void pasteIsOneUndoStep()
    {
        NoteEditor editor;
        loadAtMarker(editor, doc(para("ab^")));
        QGuiApplication::clipboard()->setMimeData(mimeOf(
            {{QString::fromLatin1(velm::editor::kFragmentMimeType), fragment(para("x") + "," + para("y"))}}));
        editor.paste();
        // The cursor was at the end of the paragraph, so nothing is left over to stand after "y"
        // and no empty paragraph follows it.
        QCOMPARE(describe(editor), QStringLiteral("p:abx ¶ p:y"));
        editor.undo();
        // One undo takes back both the joined text and the new paragraph.
        QCOMPARE(describe(editor), QStringLiteral("p:ab"));
    }

    void typingAfterAPastedNoteLinkIsNotLinked()
    {
        NoteEditor editor;
        pastefixture::FakeLinking linking;
        linking.titles.insert(otherNote, QStringLiteral("Other"));
        editor.noteLinking = &linking;
        loadAtMarker(
            editor,
            doc(R"({"type":"paragraph","content":[{"type":"text","text":"b^","marks":[{"type":"bold"}]}]})"));
        QGuiApplication::clipboard()->setText(QStringLiteral("velmora://note/") + otherNote);
        editor.paste();
        QTest::keyClicks(editor.viewport(), QStringLiteral("z"));
        // The link takes on the bold of the text at the cursor. The typed "z" is bold too but
        // stands outside the link, so the link's format must not stay on the cursor.
        QCOMPARE(describe(editor), "p:*b*[*Other*](velmora://note/" + otherNote + ")*z*");
    }

    // A checkpoint is asked for from 5000 pasted characters or from 2000 selected ones; 4999 and
    // 1999 stay below. The last column is the signal's flag: true only when the paste alone is the
    // reason, so a large selection makes it false even under a large paste.
    void largePasteAsksForACheckpoint_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("pasted");
        QTest::addColumn<bool>("checkpoint");
        QTest::addColumn<bool>("largePaste");

        QTest::newRow("small") << 0 << 4999 << false << false;
        QTest::newRow("large text") << 0 << 5000 << true << true;
        QTest::newRow("large selection replaced") << 2000 << 1 << true << false;
        QTest::newRow("large text over a large selection") << 2000 << 5000 << true << false;
        QTest::newRow("selection just under") << 1999 << 10 << false << false;
    }

    void largePasteAsksForACheckpoint()
    {
        QFETCH(int, selected);
        QFETCH(int, pasted);
        QFETCH(bool, checkpoint);
        QFETCH(bool, largePaste);

        NoteEditor editor;
        // With 0 selected characters the two carets stand side by side and the selection is empty.
        // The text "tail" stays unselected, to be looked for afterwards.
        loadAtMarker(editor, doc(para("^" + QByteArray(selected, 'a') + "^" + "tail")));
        QSignalSpy spy(&editor, &NoteEditor::checkpointRequested);
        QGuiApplication::clipboard()->setText(QString(pasted, u'p'));
        editor.paste();
        QCOMPARE(spy.size(), checkpoint ? 1 : 0);
        if (checkpoint) {
            QCOMPARE(spy.first().at(1).toBool(), largePaste);
            // The document sent with the signal must still hold the selected characters before
            // "tail", so it was taken before the paste replaced them.
            QVERIFY(editorfixture::canonicalJson(spy.first().at(0).value<velm::doc::Node>())
                        .contains(QByteArray(selected, 'a') + "tail"));
        }
    }

    void pasteAndMatchStyleTakesOnlyText()
    {
        NoteEditor editor;
        loadAtMarker(
            editor,
            doc(R"({"type":"paragraph","content":[{"type":"text","text":"b^","marks":[{"type":"bold"}]}]})"));
        auto *data = mimeOf(
            {{QStringLiteral("text/html"), "<h1>Big</h1><p><i>x</i></p>"},
             {QString::fromLatin1(velm::editor::kFragmentMimeType), fragment(heading(headingId, "Big"))}});
        // The plain text is the only one of the three formats with task markers, so the result
        // shows which was used.
        data->setText(QStringLiteral("Big\n- [ ] x\n- [ ] y"));
        QGuiApplication::clipboard()->setMimeData(data);
        editor.pasteAndMatchStyle();
        // The first line takes the bold of the text it joins, while the lines after it are plain.
        // The task markers stay as typed characters and are not turned into tasks.
        QCOMPARE(describe(editor), QStringLiteral("p:*bBig* ¶ p:- [ ] x ¶ p:- [ ] y"));
        QVERIFY(!editor.todoBar());
    }

    // The system clipboard and the held contents differ, so the pasted word tells which one was
    // read.
    void pasteCommandsUnderInProgramPolicy()
    {
        AppClipboard::setPolicy(1, false);
        QGuiApplication::clipboard()->setText(QStringLiteral("system"));
        NoteEditor editor;
        loadAtMarker(editor, doc(para("^")));
        AppClipboard::setText(QStringLiteral("held"));
        editor.paste();
        QCOMPARE(describe(editor), QStringLiteral("p:held"));
        // On a read-only note both paste commands must leave the document alone, although there is
        // something to paste.
        editor.setReadOnly(true);
        editor.paste();
        editor.pasteAndMatchStyle();
        QCOMPARE(describe(editor), QStringLiteral("p:held"));
        AppClipboard::setPolicy(0, false);
    }

    void cutUnderInProgramPolicy()
    {
        AppClipboard::setPolicy(1, false);
        QGuiApplication::clipboard()->setText(QStringLiteral("system"));
        NoteEditor editor;
        loadAtMarker(editor, doc(para("keep ^gone^")));
        editor.cut();
        // Only the selected word goes; the space before it stays.
        QCOMPARE(describe(editor), QStringLiteral("p:keep "));
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("gone"));
        // The cut text goes to the held contents alone, and what another program put on the system
        // clipboard is not replaced.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("system"));
        AppClipboard::setPolicy(0, false);
    }

    void gridGrowsTheTable_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("startRow");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<int>("columnsAfter");

        // The grid starts at row 1, column 1, so three rows and three columns need 1 + 3 = 4 of
        // each.
        QTest::newRow("3x3 at the last cell of 2x2") << 2 << 1 << "1\t2\t3\n4\t5\t6\n7\t8\t9" << 4 << 4;
        QTest::newRow("fits") << 2 << 0 << "1\t2\n3\t4" << 2 << 2;
        // The widest line decides the width: three values make three columns, although the first
        // line has one.
        QTest::newRow("ragged rows") << 2 << 0 << "1\n2\t3\t4" << 2 << 3;
        // Starting at row 999 of 1000, the second line would need row 1001. The table stays at
        // 1000 rows and that line is left out.
        QTest::newRow("at the row limit") << 1000 << 999 << "1\t2\n3\t4" << 1000 << 2;
    }

    void gridGrowsTheTable()
    {
        QFETCH(int, rows);
        QFETCH(int, startRow);
        QFETCH(QString, grid);
        QFETCH(int, rowsAfter);
        QFETCH(int, columnsAfter);

        NoteEditor editor;
        loadAtMarker(editor, doc(table2x2()));
        QTextTable *table = editor.textCursor().currentTable();
        QVERIFY(table);
        // The note is built with two rows and grown through the table itself, which avoids writing
        // a thousand rows of JSON.
        if (rows > 2)
            table->appendRows(rows - 2);
        // Only the first data row starts in the second column, which makes it outgrow the table in
        // both directions.
        const int startColumn = startRow == 1 ? 1 : 0;
        editor.setTextCursor(table->cellAt(startRow, startColumn).firstCursorPosition());
        QGuiApplication::clipboard()->setText(grid);
        editor.paste();
        QCOMPARE(table->rows(), rowsAfter);
        QCOMPARE(table->columns(), columnsAfter);
        const std::optional<velm::tsv::Rows> parsed = velm::tsv::parse(grid);
        // Going by the parsed lines, only cells that the grid has a value for are checked, so
        // short lines are no problem. Lines past the last row are skipped, which the row-limit
        // case needs.
        for (int i = 0; i < int(parsed->size()); ++i)
            for (int k = 0; k < int((*parsed)[std::size_t(i)].size()); ++k)
                if (startRow + i < table->rows())
                    QCOMPARE(velm::editor::textBlockToBlock(
                                 table->cellAt(startRow + i, startColumn + k).firstCursorPosition().block())
                                 .plainText(),
                             (*parsed)[std::size_t(i)][k]);
        // One undo removes the added rows, the added columns and the values together, but not the
        // rows that the test itself appended earlier.
        editor.undo();
        QCOMPARE(table->rows(), rows);
        QCOMPARE(table->columns(), 2);
    }

    void gridThatFitsUndoesAlone()
    {
        NoteEditor editor;
        editor.show();
        loadAtMarker(editor, doc(table2x2()));
        QGuiApplication::clipboard()->setText(QStringLiteral("typed "));
        editor.paste();
        // A single line with a tab counts as a grid here because the cursor is in a table; outside
        // one it would stay text.
        QGuiApplication::clipboard()->setText(QStringLiteral("1\t2"));
        editor.paste();
        QCOMPARE(describe(editor), QStringLiteral("table(1|2/c|d)"));
        editor.undo();
        // The text pasted just before must survive the undo, so the two pastes are not merged into
        // one step even though the grid added no rows or columns.
        QCOMPARE(describe(editor), QStringLiteral("table(typed a|b/c|d)"));
    }

    void gridValuesReplaceFormulasAndKeepLineBreaks()
    {
        NoteEditor editor;
        const QByteArray formulaTable =
            R"({"type":"table","content":[{"type":"tableRow","content":[)"
            R"({"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"^h"}]}]},)"
            R"({"type":"tableCell","attrs":{"formula":"=1+1"},"content":[{"type":"paragraph","content":[{"type":"text","text":"2"}]}]}]}]})";
        loadAtMarker(editor, doc(formulaTable));
        QTextTable *table = editor.textCursor().currentTable();
        QVERIFY(table);
        QVERIFY(table->cellAt(0, 1).format().hasProperty(velm::editor::CellFormula));
        // Called directly so that a value can hold a line break, which would end the row in
        // tab-separated text. The two zeros are the first row and column to fill.
        velm::editor::pasteTableGrid(editor, table, {{QStringLiteral("head"), QStringLiteral("line\nbreak")}},
                                     0, 0);
        // A plain value has taken the cell, so its old formula must go with the old result.
        QVERIFY(!table->cellAt(0, 1).format().hasProperty(velm::editor::CellFormula));
        // The break becomes a line separator, U+2028, which keeps the value in one block of the
        // cell.
        QCOMPARE(table->cellAt(0, 1).firstCursorPosition().block().text(), QStringLiteral("line\u2028break"));
        QTextCursor header = table->cellAt(0, 0).firstCursorPosition();
        // charFormat() describes the character before the cursor, so the cursor has to step past
        // the first letter to read its format.
        header.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(header.charFormat().fontWeight(), 700);
        // The second "|" is the break inside the cell, not a third cell. The header shows no "*",
        // so its weight comes from being a header and not from a bold mark.
        QCOMPARE(describe(editor), QStringLiteral("table(head|line|break)"));
    }
};

VELM_TEST_MAIN(TestPasteCommands)

#include "tst_pastecommands.moc"

} // namespace tst_pastecommands
