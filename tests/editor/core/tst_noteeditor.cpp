/*
 * Drives a NoteEditor with simulated keys and its public commands and checks what becomes of the
 * note: loading and saving, typed prefixes, structural keys, marks and large replacements. Input
 * is JSON put together by small helpers; loadAtMarker() and loadWithSelection() turn characters in
 * its text into a cursor or a selection and then clear the undo history. shape(), layout() and
 * runs() write the result back as short strings, read from the records kept in block and character
 * formats, for comparison with a row's expected string. The larger table tests end by calling
 * document(), since an edit can look right and still leave a structure that cannot be saved. A
 * test that needs an editor builds its own, so tests share no state.
 */
#include "editorfixture.h"
#include "editorshapes.h"

#include "document/json.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

namespace tst_noteeditor {

using editorshapes::code;
using editorshapes::doc;
using editorshapes::heading;
using editorshapes::list;
using editorshapes::para;
using editorshapes::quote;
using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::editor::NoteEditor;

namespace {

velm::doc::Node parsed(const QByteArray &json)
{
    return editorfixture::parsedDocument(json);
}

QByteArray canonical(const velm::doc::Node &node)
{
    return editorfixture::canonicalJson(node);
}

// A refusal becomes a "refused: " string that can never equal canonical JSON, so the comparison
// fails and shows the editor's error text.
QByteArray saved(const NoteEditor &editor)
{
    QString error;
    const std::optional<velm::doc::Node> node = editor.document(&error);
    return node ? canonical(*node) : "refused: " + error.toUtf8();
}

// Builds a table of one row and one cell holding one paragraph, which is what
// loadWithCursorAtEnd() looks for when it places the cursor.
QByteArray tableCell(const QByteArray &text)
{
    return R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[)" +
           para(text) + "]}]}]}";
}

// These names begin the strings written by shape(), so renaming one means changing the expected
// results in the data tables too. A value outside the switch gives an empty name.
QString kindName(BlockKind kind)
{
    switch (kind) {
    case BlockKind::paragraph:
        return QStringLiteral("p");
    case BlockKind::heading:
        return QStringLiteral("h");
    case BlockKind::codeBlock:
        return QStringLiteral("code");
    case BlockKind::caption:
        return QStringLiteral("caption");
    case BlockKind::node:
        return QStringLiteral("node");
    }
    return {};
}

// A paragraph written as "kind/containers:text", e.g. "h2:", "p/ordered3:x", "code(python):",
// "p/task[x]:", "node(horizontalRule)".
QString shape(const QTextBlock &block)
{
    // Indexed by the numeric value of LevelKind, so the order here has to follow the enumeration.
    // A kind added or moved there needs the same change here, or shapes carry the wrong container
    // name.
    static const char *levels[] = {"bullet", "ordered", "task", "quote", "callout", "toggle"};
    const Block record = velm::editor::readBlock(block.blockFormat());
    QString out = kindName(record.kind);
    if (record.kind == BlockKind::heading)
        out += QString::number(record.level);
    if (record.kind == BlockKind::codeBlock && record.language.isString())
        out += "(" + record.language.toString() + ")";
    // An atom ends here, so its shape has neither containers nor a colon. That is why
    // "node(horizontalRule)" looks the same inside a quote and outside, and why layout() treats
    // atoms apart from text.
    if (record.kind == BlockKind::node)
        return out + "(" + record.objectType() + ")";
    // Levels run from the outermost container inwards: an ordered item inside a bullet item reads
    // "p/bullet/ordered1:". Only ordered levels carry a number, the start of their list.
    for (const velm::blocks::Level &level : record.levels) {
        out += QStringLiteral("/") + levels[int(level.kind)];
        if (level.kind == velm::blocks::LevelKind::ordered)
            out += QString::number(level.start);
    }
    if (record.checked)
        out += "[x]";
    // "+" marks a paragraph that continues the item above instead of starting one, as in
    // "p/bullet:a ; p/bullet+:b" for one bullet item with two paragraphs.
    if (record.continuation)
        out += "+";
    // U+2028 is the line break inside a block, shown as "|" to be readable. It is swapped one
    // character for one, so positions in the block still match positions in the string, which
    // layout() needs for its cursor mark.
    return out + ":" + block.text().replace(QChar(0x2028), u'|');
}

// Types text; a line feed is the Enter key.
void type(QWidget &widget, const QString &text)
{
    // Enter is pressed before each piece but the first. "***\n" splits into "***" and an empty
    // piece, so it types three asterisks, presses Enter and then types nothing more.
    const QStringList pieces = text.split(u'\n');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i)
            QTest::keyClick(&widget, Qt::Key_Return);
        QTest::keyClicks(&widget, pieces.at(i));
    }
}

// The cursor goes to the end of the first table cell when there is a table, else to the end
// of the last paragraph.
void loadWithCursorAtEnd(NoteEditor &editor, const QByteArray &json)
{
    // The cursor first goes to the end of the document, and the search for a table then runs from
    // the top. The loop leaves an invalid block when there is no table, and in that case the end
    // position stands.
    editor.loadDocument(parsed(json));
    QTextCursor cursor(editor.QTextEdit::document());
    cursor.movePosition(QTextCursor::End);
    QTextBlock block = editor.QTextEdit::document()->firstBlock();
    for (; block.isValid(); block = block.next())
        if (QTextCursor(block).currentTable())
            break;
    // length() counts the block's closing separator, so one less is the position after the last
    // character. For an empty cell the length is 1 and the cursor lands on the block's start.
    if (block.isValid())
        cursor.setPosition(block.position() + block.length() - 1);
    editor.setTextCursor(cursor);
}

const QByteArray image = R"({"type":"image","attrs":{"resourceId":"r1"}})";

// The caption is pasted into the JSON as it stands, so it must need no escaping. Rows for an empty
// caption pass "^", which is gone once loadAtMarker() has run.
QByteArray figure(const QByteArray &caption)
{
    const QByteArray content =
        caption.isEmpty() ? QByteArray() : ",\"content\":[{\"type\":\"text\",\"text\":\"" + caption + "\"}]";
    return "{\"type\":\"figure\",\"content\":[" + image + ",{\"type\":\"figureCaption\"" + content + "}]}";
}

// Loads the document and puts the cursor where its "^" stood (moved by `move`), removing it.
void loadAtMarker(NoteEditor &editor, const QByteArray &json, int move)
{
    // The marker has to be loaded as text, because the caret's place is known only after the JSON
    // has become blocks. The "^" must not occur earlier in the text, as find() stops at the first
    // one.
    editor.loadDocument(parsed(json));
    QTextDocument *text = editor.QTextEdit::document();
    QTextCursor marker = text->find(QStringLiteral("^"));
    QVERIFY(!marker.isNull());
    marker.removeSelectedText();
    // Removing the marker is an edit of its own. With the history cleared, a later undo in a test
    // can only take back the keys under test.
    text->clearUndoRedoStacks();
    // A move of -1 reaches places that hold no text to mark. With an image before "^b", the atom
    // is at 0, its separator at 1 and the marker at 2, so the cursor ends at 1, right behind the
    // atom.
    marker.setPosition(marker.position() + move);
    editor.setTextCursor(marker);
}

// Every paragraph's shape, the cursor shown as "^" and a selected atom as "*"; heading anchors
// show as "#a1" for the fixture's and "#new" for any other.
QString layout(const NoteEditor &editor)
{
    const QTextCursor cursor = editor.textCursor();
    QStringList out;
    for (QTextBlock block = editor.QTextEdit::document()->firstBlock(); block.isValid();
         block = block.next()) {
        QString text = shape(block);
        const Block record = velm::editor::readBlock(block.blockFormat());
        const int colon = int(text.indexOf(u':'));
        // Anchors made by the editor differ from run to run, so they are shown as "#new". What
        // matters is whether a heading kept the fixture's id or was given another.
        if (record.kind == BlockKind::heading && !record.anchorId.isEmpty())
            text.insert(colon, record.anchorId == QLatin1String("a1") ? "#a1" : "#new");
        const bool here = cursor.block() == block;
        if (record.kind == BlockKind::node) {
            // The selection must cover exactly the atom's one character. selectionStart() and
            // selectionEnd() are ordered, so the direction of the selection plays no part.
            if (cursor.selectionStart() == block.position() && cursor.selectionEnd() == block.position() + 1)
                text += "*";
            else if (here && !cursor.hasSelection())
                text += "^";
        } else if (here && !cursor.hasSelection()) {
            // The colon is looked up again because the anchor text may have moved it. "h2:Title"
            // becomes "h2#a1:Title", the colon goes from 2 to 5, and a cursor at the start is
            // inserted at 6: "h2#a1:^Title". A selection within text is not drawn at all.
            text.insert(text.indexOf(u':') + 1 + cursor.positionInBlock(), u'^');
        }
        out.append(text);
    }
    return out.join(QStringLiteral(" ; "));
}

// marks is a list of JSON objects joined by commas, without the brackets. The text goes in
// unescaped.
QByteArray marked(const QByteArray &text, const QByteArray &marks)
{
    return "{\"type\":\"text\",\"text\":\"" + text + "\",\"marks\":[" + marks + "]}";
}

const QByteArray boldMark = "{\"type\":\"bold\"}";
const QByteArray linkMark = "{\"type\":\"link\",\"attrs\":{\"href\":\"https://example.org\"}}";

// Loads the document and selects from its "{" to its "}", removing both.
void loadWithSelection(NoteEditor &editor, const QByteArray &json)
{
    // The order matters: "{" is removed before "}" is searched for, so both positions refer to the
    // final text. "a{bc}d" first becomes "abc}d" with the start at 1, then "abcd" with the end at
    // 3, which selects "bc".
    editor.loadDocument(parsed(json));
    QTextDocument *text = editor.QTextEdit::document();
    QTextCursor open = text->find(QStringLiteral("{"));
    open.removeSelectedText();
    QTextCursor close = text->find(QStringLiteral("}"));
    close.removeSelectedText();
    // Clears the two removals from the history, so that toggleTwiceRestores() can take an
    // available undo step as proof that the command itself made one.
    text->clearUndoRedoStacks();
    QTextCursor selection(text);
    selection.setPosition(open.position());
    selection.setPosition(close.position(), QTextCursor::KeepAnchor);
    editor.setTextCursor(selection);
}

// Each paragraph's fragments with their mark types, e.g. "p:a[bold]b ; code:x".
QString runs(const NoteEditor &editor)
{
    QStringList out;
    for (QTextBlock block = editor.QTextEdit::document()->firstBlock(); block.isValid();
         block = block.next()) {
        // Keeps what stands before the first colon of the shape and drops the text, which is added
        // again below piece by piece. An atom's shape has no colon, so it is kept whole and reads
        // "node(image):".
        QString text = shape(block).section(u':', 0, 0) + ":";
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QStringList types;
            // A mark with attributes is shown with the value of its first attribute, which for a
            // link here is its target. Marks without attributes show their type alone.
            for (const velm::doc::Mark &mark : velm::editor::readMarks(it.fragment().charFormat()))
                types.append(mark.attrs.isEmpty() ? mark.type
                                                  : mark.type + "=" + mark.attrs.begin().value().toString());
            text += it.fragment().text() + (types.isEmpty() ? QString() : "[" + types.join(u',') + "]");
        }
        out.append(text);
    }
    return out.join(QStringLiteral(" ; "));
}

} // namespace

// QTest runs the private slots in turn, and a slot named with "_data" supplies the rows for the
// test of the same name. A new row needs its values in the order of the addColumn() calls.
class TestNoteEditor : public QObject {
    Q_OBJECT

private slots:
    // An editor nobody loaded anything into must already be a valid note, equal to a loaded
    // document with one empty paragraph. The frame's left margin of 32 is the 28 px strip plus the
    // document margin of 4.
    void startsWithOneEmptyParagraph()
    {
        NoteEditor editor;
        QCOMPARE(editor.QTextEdit::document()->blockCount(), 1);
        QVERIFY(editor.QTextEdit::document()->firstBlock().text().isEmpty());
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QRect area = editor.viewport()->geometry();
        QCOMPARE(QMargins(area.left(), area.top(), editor.width() - area.right() - 1,
                          editor.height() - area.bottom() - 1),
                 QMargins(0, 8, 28, 24));
        QCOMPARE(editor.QTextEdit::document()->documentMargin(), 4.0);
        // The 28 px left of the text are the root frame's, inside the viewport, for the fold arrows.
        QCOMPARE(editor.QTextEdit::document()->rootFrame()->frameFormat().leftMargin(), 32.0);
        QCOMPARE(editor.style().font.pixelSize(), 15);
        QCOMPARE(saved(editor), canonical(parsed(doc(para("")))));
    }

    void loadsAndHandsBack_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("paragraphs") << doc(para("one") + "," + para("two"));
        QTest::newRow("heading and list") << doc(
            R"({"type":"heading","attrs":{"level":2,"anchorId":"a1"},"content":[{"type":"text","text":"Title"}]},)"
            R"({"type":"bulletList","content":[{"type":"listItem","content":[)" +
            para("item") + "]}]}");
        QTest::newRow("marks and code") << doc(
            R"({"type":"paragraph","content":[{"type":"text","text":"bold","marks":[{"type":"bold"}]}]},)"
            R"({"type":"codeBlock","attrs":{"language":"python"},"content":[{"type":"text","text":"x = 1"}]})");
    }

    // The expected side goes through the same parser and writer as the result, so differences in
    // how the JSON was written do not matter. The spy is attached before loading because loading
    // must not count as an edit.
    void loadsAndHandsBack()
    {
        QFETCH(QByteArray, json);
        NoteEditor editor;
        QSignalSpy edited(&editor, &NoteEditor::edited);
        editor.loadDocument(parsed(json));
        QCOMPARE(saved(editor), canonical(parsed(json)));
        QCOMPARE(edited.count(), 0);
    }

    // Two keys must give two signals: edited is sent for each change and not gathered up.
    void typingIsAnEdit()
    {
        NoteEditor editor;
        QSignalSpy edited(&editor, &NoteEditor::edited);
        QTest::keyClicks(&editor, "ab");
        QCOMPARE(edited.count(), 2);
        QCOMPARE(saved(editor), canonical(parsed(doc(para("ab")))));
    }

    void paletteChangeRestylesWithoutEdit()
    {
        NoteEditor editor;
        editor.loadDocument(parsed(doc(para("text"))));
        QSignalSpy edited(&editor, &NoteEditor::edited);
        editor.setPalette(editorfixture::darkPalette());
        QVERIFY(editor.style().dark);
        QCOMPARE(edited.count(), 0);
        editor.setTextSize(24);
        QCOMPARE(editor.style().font.pixelSize(), 24);
        // The size is read from the loaded text as well as from the style, because updating the
        // style alone would leave existing paragraphs as they were.
        QCOMPARE(editor.QTextEdit::document()->firstBlock().charFormat().font().pixelSize(), 24);
        QCOMPARE(edited.count(), 0);
    }

    void checkpointBeforeLargeReplacement_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("checkpoints");
        // These two rows fix the boundary: replacing 1999 selected characters asks for no
        // checkpoint, replacing 2000 does. The third row has the same 2000, but a read-only note
        // is not replaced and needs none.
        QTest::newRow("1999 characters") << 1999 << false << 0;
        QTest::newRow("2000 characters") << 2000 << false << 1;
        QTest::newRow("read-only") << 2000 << true << 0;
    }

    void checkpointBeforeLargeReplacement()
    {
        QFETCH(int, selected);
        QFETCH(bool, readOnly);
        QFETCH(int, checkpoints);
        NoteEditor editor;
        const QByteArray text(2100, 'a');
        editor.loadDocument(parsed(doc(para(text))));
        const QByteArray before = saved(editor);
        editor.setReadOnly(readOnly);
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(0);
        cursor.setPosition(selected, QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        QSignalSpy spy(&editor, &NoteEditor::checkpointRequested);
        QTest::keyClick(&editor, Qt::Key_X);
        QCOMPARE(spy.count(), checkpoints);
        if (checkpoints) {
            // The signal carries the note as it was before the key, so the snapshot has to be
            // taken before the selection is deleted. Taken later, it would lack the very text it
            // is meant to keep.
            QCOMPARE(canonical(spy.at(0).at(0).value<velm::doc::Node>()), before);
            QCOMPARE(spy.at(0).at(1).toBool(), false);
            // The key still does its work after the checkpoint: 2100 - 2000 + 1 leaves 101
            // characters.
            QCOMPARE(editor.QTextEdit::document()->firstBlock().text().size(), 2100 - selected + 1);
        }
    }

    // A hook that returns true swallows the key. "a" then neither reaches the text nor runs the
    // post-key hook, while "b" does both, so the counter ends at 1 and not 2.
    void keyHookConsumesKeys()
    {
        NoteEditor editor;
        int after = 0;
        editor.setKeyHook([](QKeyEvent *event) { return event->key() == Qt::Key_A; });
        editor.setPostKeyHook([&after] { ++after; });
        QTest::keyClicks(&editor, "ab");
        QCOMPARE(editor.QTextEdit::document()->firstBlock().text(), QStringLiteral("b"));
        QCOMPARE(after, 1);
    }

    // The document starts as `before` with the cursor at the end of its last paragraph.
    void inputRules_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        // -1 leaves the block above unchecked. 1 demands that the innermost container has the same
        // id as the one above, 0 that the ids differ, which is how two neighbouring lists are told
        // from one.
        QTest::addColumn<int>("joined");
        const QByteArray empty = doc(para(""));
        QTest::newRow("heading 1") << empty << "# "
                                   << "h1:" << -1;
        QTest::newRow("heading 4") << empty << "#### x"
                                   << "h4:x" << -1;
        // Four number signs are the most that make a heading. With five, the whole prefix
        // including the space stays as typed.
        QTest::newRow("five number signs stay text") << empty << "##### "
                                                     << "p:##### " << -1;
        QTest::newRow("bullet") << empty << "- "
                                << "p/bullet:" << -1;
        QTest::newRow("asterisk bullet") << empty << "* "
                                         << "p/bullet:" << -1;
        QTest::newRow("plus bullet") << empty << "+ "
                                     << "p/bullet:" << -1;
        QTest::newRow("ordered from 1") << empty << "1. "
                                        << "p/ordered1:" << -1;
        QTest::newRow("ordered from 3 with parenthesis") << empty << "3) "
                                                         << "p/ordered3:" << -1;
        // Nine digits or fewer are not probed here; ten are too many for a list number, and the
        // text stays a paragraph.
        QTest::newRow("ten digits stay text") << empty << "1234567890. "
                                              << "p:1234567890. " << -1;
        // A typed number counts only when a list begins. Here the item joins the ordered list
        // above, takes that list's start of 1 and drops the 3.
        QTest::newRow("ordered joins the list above")
            << doc(list("orderedList", "one") + "," + para("")) << "3. "
            << "p/ordered1:" << 1;
        // A list of another kind is not joined, so the new list keeps the typed 3 as its start and
        // gets an id of its own.
        QTest::newRow("ordered after a bullet list starts anew")
            << doc(list("bulletList", "one") + "," + para("")) << "3. "
            << "p/ordered3:" << 0;
        QTest::newRow("bullet joins the list above")
            << doc(list("bulletList", "one") + "," + para("")) << "- "
            << "p/bullet:" << 1;
        QTest::newRow("checked box") << empty << "[x] "
                                     << "p/task[x]:" << -1;
        QTest::newRow("checked box, capital X") << empty << "[X] "
                                                << "p/task[x]:" << -1;
        QTest::newRow("empty box") << empty << "[] "
                                   << "p/task:" << -1;
        // The hyphen and space already make a bullet item, so the box nests inside it.
        QTest::newRow("hyphen, space, box") << empty << "- [ ] "
                                            << "p/task:" << -1;
        // The hyphen and the box are loaded, not typed, so no bullet rule has run on them. The one
        // typed space must recognise the whole prefix at once.
        QTest::newRow("hyphen and box typed before the space") << doc(para("- [ ]")) << " "
                                                               << "p/task:" << -1;
        QTest::newRow("asterisk and checked box before the space") << doc(para("* [x]")) << " "
                                                                   << "p/task[x]:" << -1;
        QTest::newRow("plus and box with an X before the space") << doc(para("+ [X]")) << " "
                                                                 << "p/task[x]:" << -1;
        QTest::newRow("quote") << empty << "> "
                               << "p/quote:" << -1;
        // Unlike lists, neighbouring quotes stay separate: the shape is that of the quote above,
        // but the id must differ.
        QTest::newRow("a second quote never joins") << doc(quote("one") + "," + para("")) << "> "
                                                    << "p/quote:" << 0;
        // The rule adds a level inside the existing item instead of replacing it, so the bullet
        // remains as the outer container.
        QTest::newRow("prefix inside a list item nests") << doc(list("bulletList", "")) << "1. "
                                                         << "p/bullet/ordered1:" << -1;
        // Table cells take lists but no headings, as this row and the next show together.
        QTest::newRow("number sign in a table cell stays text") << doc(tableCell("")) << "# "
                                                                << "p:# " << -1;
        QTest::newRow("bullet in a table cell") << doc(tableCell("")) << "- "
                                                << "p/bullet:" << -1;
        // A fence is completed by Enter and not by a space. The language is stored in lower case,
        // so "PyThon" reads back as "python".
        QTest::newRow("fence with a language") << empty << "```PyThon\n"
                                               << "code(python):" << -1;
        QTest::newRow("fence alone") << empty << "```\n"
                                     << "code:" << -1;
        // A language is a single word. With two the line stays text, Enter splits as usual, and
        // the cursor's block is the new, empty paragraph.
        QTest::newRow("fence with two words") << empty << "```two words\n"
                                              << "p:" << -1;
        QTest::newRow("fence inside a list item") << doc(list("bulletList", "")) << "```c\n"
                                                  << "code(c)/bullet:" << -1;
        QTest::newRow("asterisk divider") << empty << "***\n"
                                          << "p:" << -1;
        // The paragraph that follows the divider stays in the quote, so typing goes on inside the
        // same container.
        QTest::newRow("hyphen divider in a quote") << doc(quote("")) << "---\n"
                                                   << "p/quote:" << -1;
        QTest::newRow("underscore divider") << empty << "___\n"
                                            << "p:" << -1;
        // Only the three-character forms above are dividers. This line stays text and Enter opens
        // an ordinary paragraph below it.
        QTest::newRow("four hyphens") << empty << "----\n"
                                      << "p:" << -1;
    }

    void inputRules()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QFETCH(int, joined);
        NoteEditor editor;
        loadWithCursorAtEnd(editor, before);
        const int blocksBefore = editor.QTextEdit::document()->blockCount();
        type(editor, typed);
        // The check starts from the cursor's block, so a rule that changes the right paragraph but
        // leaves the cursor elsewhere fails as well.
        const QTextBlock block = editor.textCursor().block();
        QCOMPARE(shape(block), result);
        const Block record = velm::editor::readBlock(block.blockFormat());
        // The loaded paragraphs have no anchor, so a heading made by typing must be given one by
        // the rule itself.
        if (record.kind == BlockKind::heading)
            QVERIFY(!record.anchorId.isEmpty());
        if (joined >= 0) {
            const Block above = velm::editor::readBlock(block.previous().blockFormat());
            // Compares the innermost levels only. For "3. " typed below a one-item ordered list,
            // equal ids mean one list of two items.
            QCOMPARE(above.levels.last().id == record.levels.last().id, joined == 1);
        }
        // A divider stands before the new paragraph; anything else added no paragraph
        // unless Enter was plain text.
        const bool divider = QStringList{"***\n", "---\n", "___\n"}.contains(typed);
        if (divider)
            QCOMPARE(shape(block.previous()), QStringLiteral("node(horizontalRule)"));
        else if (!typed.endsWith(u'\n') || result.startsWith(QLatin1String("code")))
            QCOMPARE(editor.QTextEdit::document()->blockCount(), blocksBefore);
        // A null pointer is accepted when the reason for a refusal is not wanted. What counts is
        // that the changed note can still be handed back.
        QVERIFY(editor.document(nullptr).has_value());
    }

    // One undo takes the rule back and leaves what was typed as text.
    void undoTakesTheRuleBack_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("undone");
        QTest::newRow("heading") << "## "
                                 << "p:## ";
        QTest::newRow("checklist") << "[x] "
                                   << "p:[x] ";
        QTest::newRow("ordered") << "7. "
                                 << "p:7. ";
        QTest::newRow("code fence") << "```js\n"
                                    << "p:```js";
        QTest::newRow("divider") << "***\n"
                                 << "p:***";
    }

    // Pressing Ctrl+Z once must bring back the literal text, so the rule has to be an undo step
    // apart from the typing. For "***" and Enter that includes the added paragraph, hence the
    // check for a single block.
    void undoTakesTheRuleBack()
    {
        QFETCH(QString, typed);
        QFETCH(QString, undone);
        NoteEditor editor;
        type(editor, typed);
        // Makes sure the rule did fire. Without this, an editor with no rules at all could pass
        // some rows.
        QVERIFY(shape(editor.QTextEdit::document()->firstBlock()) != undone);
        QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(editor.QTextEdit::document()->blockCount(), 1);
        QCOMPARE(shape(editor.QTextEdit::document()->firstBlock()), undone);
    }

    // A rule looks at the text before the cursor, not at the whole paragraph. "- " typed in front
    // of "text" is removed as a prefix, "text" stays, and the cursor returns to position 0.
    void prefixKeepsTheTextAfterTheCursor()
    {
        NoteEditor editor;
        editor.loadDocument(parsed(doc(para("text"))));
        QTest::keyClicks(&editor, "- ");
        QCOMPARE(shape(editor.QTextEdit::document()->firstBlock()), QStringLiteral("p/bullet:text"));
        QCOMPARE(editor.textCursor().position(), 0);
    }

    void rulesNeedThePlainKey_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("hooked");
        QTest::addColumn<bool>("shiftSpace");
        QTest::newRow("shift+space") << false << false << true;
        QTest::newRow("read-only") << true << false << false;
        QTest::newRow("key hook took the space") << false << true << false;
    }

    void rulesNeedThePlainKey()
    {
        QFETCH(bool, readOnly);
        QFETCH(bool, hooked);
        QFETCH(bool, shiftSpace);
        NoteEditor editor;
        // The number sign is typed before the hook or the read-only state is set, so it does
        // arrive. What is tested is the space alone, the key that would turn the paragraph into a
        // heading.
        QTest::keyClicks(&editor, "#");
        if (hooked)
            editor.setKeyHook([](QKeyEvent *event) { return event->key() == Qt::Key_Space; });
        editor.setReadOnly(readOnly);
        QTest::keyClick(&editor, Qt::Key_Space, shiftSpace ? Qt::ShiftModifier : Qt::NoModifier);
        const Block record =
            velm::editor::readBlock(editor.QTextEdit::document()->firstBlock().blockFormat());
        QCOMPARE(record.kind, BlockKind::paragraph);
    }

    void structuralKeys_data()
    {
        QTest::addColumn<QByteArray>("before");
        // The distance the cursor is moved from where "^" stood. It is -1 for rows that start
        // right behind an atom and 0 otherwise.
        QTest::addColumn<int>("move");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("after");
        // Opens a list item and leaves it unclosed, so that the strings below can add their own
        // children and close it with "]}".
        const QByteArray item = "{\"type\":\"listItem\",\"content\":[";
        const QByteArray checked = "{\"type\":\"taskList\",\"content\":[{\"type\":\"taskItem\",\"attrs\":"
                                   "{\"checked\":true},\"content\":[" +
                                   para("ab^cd") + "]}]}";
        const QByteArray nested = "{\"type\":\"bulletList\",\"content\":[" + item + para("a") + "," +
                                  list("bulletList", "^") + "]}]}";
        const QByteArray quoteInItem =
            "{\"type\":\"bulletList\",\"content\":[" + item + para("a") + "," + quote("^b") + "]}]}";

        QTest::newRow("enter, paragraph start") << doc(para("^ab")) << 0 << "enter"
                                                << "p: ; p:^ab";
        QTest::newRow("enter, paragraph middle") << doc(para("ab^cd")) << 0 << "enter"
                                                 << "p:ab ; p:^cd";
        QTest::newRow("enter, paragraph end") << doc(para("ab^")) << 0 << "enter"
                                              << "p:ab ; p:^";
        // The new item gets the text after the cursor but not the tick: only the first half stays
        // checked.
        QTest::newRow("enter, checked item middle") << doc(checked) << 0 << "enter"
                                                    << "p/task[x]:ab ; p/task:^cd";
        QTest::newRow("enter, bullet item end") << doc(list("bulletList", "ab^")) << 0 << "enter"
                                                << "p/bullet:ab ; p/bullet:^";
        // Enter in an empty item makes no new paragraph but takes the item out of its list. The
        // next row does the same one level down, where the item moves out to the outer bullet
        // list.
        QTest::newRow("enter, empty top-level item") << doc(list("bulletList", "^")) << 0 << "enter"
                                                     << "p:^";
        QTest::newRow("enter, empty nested item") << doc(nested) << 0 << "enter"
                                                  << "p/bullet:a ; p/bullet:^";
        QTest::newRow("enter, quote middle") << doc(quote("a^b")) << 0 << "enter"
                                             << "p/quote:a ; p/quote:^b";
        QTest::newRow("enter, code middle") << doc(code("a^b")) << 0 << "enter"
                                            << "code:a|^b";
        // The new line repeats the leading blanks of the current one character by character, here
        // a space and a tab, without turning either into the other.
        QTest::newRow("enter, code keeps indentation") << doc(code("x\\n \\ty^")) << 0 << "enter"
                                                       << "code:x| \ty| \t^";
        // The first Enter adds an empty line to the block. The second takes that line away again
        // and opens a paragraph below, so the code keeps no trailing blank line.
        QTest::newRow("enter twice, code end") << doc(code("x^")) << 0 << "enter enter"
                                               << "code:x ; p:^";
        // The line added by the first Enter is not empty here but holds the two carried spaces. It
        // still counts as blank for the second Enter and is removed whole.
        QTest::newRow("enter twice, code end indented") << doc(code("x\\n  y^")) << 0 << "enter enter"
                                                        << "code:x|  y ; p:^";
        QTest::newRow("enter twice, code end with tabs") << doc(code("\\tx^")) << 0 << "enter enter"
                                                         << "code:\tx ; p:^";
        // The last line is blank but has four spaces where Enter after "  x" would have carried
        // two, so it was indented on purpose. One more Enter therefore adds a line and does not
        // leave the block.
        QTest::newRow("enter, code line with more than the carried indent")
            << doc(code("  x\\n    ^")) << 0 << "enter" << "code:  x|    |    ^";
        // There is no line above from which the blanks could have been carried, so Enter keeps
        // writing code.
        QTest::newRow("enter, code first line only spaces") << doc(code("  ^")) << 0 << "enter"
                                                            << "code:  |  ^";
        QTest::newRow("enter, code start") << doc(code("^x")) << 0 << "enter"
                                           << "code:|^x";
        // An empty paragraph is put above, and the heading keeps its text together with its
        // anchor. Splitting it the ordinary way would leave "a1" on an empty heading.
        QTest::newRow("enter, heading start") << doc(heading(2, "^Title")) << 0 << "enter"
                                              << "p: ; h2#a1:^Title";
        // Two headings must not share an anchor: the first half keeps "a1" and the second is given
        // a new one.
        QTest::newRow("enter, heading middle") << doc(heading(2, "Ti^tle")) << 0 << "enter"
                                               << "h2#a1:Ti ; h2#new:^tle";
        QTest::newRow("enter, heading end") << doc(heading(2, "Title^")) << 0 << "enter"
                                            << "h2#a1:Title ; p:^";
        QTest::newRow("enter, after an image") << doc(image + "," + para("^b")) << -1 << "enter"
                                               << "node(image) ; p:^ ; p:b";
        // A caption is not split. Enter leaves it whole, wherever the cursor stands in it, and
        // opens a paragraph behind the figure.
        QTest::newRow("enter, caption middle") << doc(figure("ca^p") + "," + para("z")) << 0 << "enter"
                                               << "node(image) ; caption:cap ; p:^ ; p:z";
        QTest::newRow("shift+enter, paragraph") << doc(para("ab^cd")) << 0 << "shift+enter"
                                                << "p:ab|^cd";
        QTest::newRow("shift+enter, code") << doc(code("a^b")) << 0 << "shift+enter"
                                           << "code:a|^b";
        QTest::newRow("shift+enter, image") << doc(image + "," + para("^b")) << -1 << "shift+enter"
                                            << "node(image) ; p:^ ; p:b";

        // Right behind the atom, Backspace deletes it at once and the cursor goes to the end of
        // the paragraph above. In the next row nothing is above, so it goes to the start of the
        // one below.
        QTest::newRow("backspace, right after an image")
            << doc(para("a") + "," + image + "," + para("^b")) << -1 << "backspace"
            << "p:a^ ; p:b";
        QTest::newRow("backspace, image first") << doc(image + "," + para("^b")) << -1 << "backspace"
                                                << "p:^b";
        // From the paragraph below, Backspace merely selects the image. The image and both
        // paragraphs stay, so removing it takes a further key.
        QTest::newRow("backspace, paragraph after an image")
            << doc(para("a") + "," + image + "," + para("^b")) << 0 << "backspace"
            << "p:a ; node(image)* ; p:b";
        // An empty caption is removed and its image selected. The next row has text in the
        // caption, which stays, and only the selection moves to the image.
        QTest::newRow("backspace, empty caption") << doc(figure("^") + "," + para("z")) << 0 << "backspace"
                                                  << "node(image)* ; p:z";
        QTest::newRow("backspace, caption with text")
            << doc(figure("^cap") + "," + para("z")) << 0 << "backspace"
            << "node(image)* ; caption:cap ; p:z";
        QTest::newRow("backspace, bullet item start") << doc(list("bulletList", "^ab")) << 0 << "backspace"
                                                      << "p:^ab";
        // One Backspace takes off the innermost container only. The quote goes, the bullet item
        // remains, and "b" becomes a further paragraph of it, shown by the "+".
        QTest::newRow("backspace, quote in a bullet item") << doc(quoteInItem) << 0 << "backspace"
                                                           << "p/bullet:a ; p/bullet+:^b";
        QTest::newRow("backspace, quote start") << doc(quote("^a")) << 0 << "backspace"
                                                << "p:^a";
        // At the start of a heading or a code block, Backspace first turns it into a plain
        // paragraph; it does not join it to what is above.
        QTest::newRow("backspace, heading start") << doc(heading(1, "^T")) << 0 << "backspace"
                                                  << "p:^T";
        QTest::newRow("backspace, code start") << doc(code("^x")) << 0 << "backspace"
                                               << "p:^x";
        QTest::newRow("backspace, paragraph start joins")
            << doc(para("a") + "," + para("^b")) << 0 << "backspace"
            << "p:a^b";
        QTest::newRow("backspace, paragraph middle") << doc(para("a^b")) << 0 << "backspace"
                                                     << "p:^b";

        // Delete at a paragraph's end selects the atom that follows, just as Backspace does from
        // the other side, and removes nothing yet.
        QTest::newRow("delete, before an image") << doc(para("a^") + "," + image) << 0 << "delete"
                                                 << "p:a ; node(image)*";
        QTest::newRow("delete, paragraph end joins") << doc(para("a^") + "," + para("b")) << 0 << "delete"
                                                     << "p:a^b";
        // Behind an atom Delete has no effect. Joining the next paragraph to it would put text
        // into the atom's block.
        QTest::newRow("delete, after an atom") << doc(image + "," + para("^b")) << -1 << "delete"
                                               << "node(image)^ ; p:b";
        QTest::newRow("delete, paragraph middle") << doc(para("a^bc")) << 0 << "delete"
                                                  << "p:a^c";
    }

    void structuralKeys()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, move);
        QFETCH(QString, keys);
        QFETCH(QString, after);
        NoteEditor editor;
        loadAtMarker(editor, before, move);
        // Keys are separated by one space, and a name not listed below is pressed as Delete. A
        // misspelt name in a row therefore does not stop the test by itself.
        for (const QString &key : keys.split(u' ')) {
            if (key == QLatin1String("enter"))
                QTest::keyClick(&editor, Qt::Key_Return);
            else if (key == QLatin1String("shift+enter"))
                QTest::keyClick(&editor, Qt::Key_Return, Qt::ShiftModifier);
            else if (key == QLatin1String("backspace"))
                QTest::keyClick(&editor, Qt::Key_Backspace);
            else
                QTest::keyClick(&editor, Qt::Key_Delete);
        }
        QCOMPARE(layout(editor), after);
        QVERIFY(editor.document(nullptr).has_value());
    }

    // Enter is one undo step.
    void enterUndoesInOneStep()
    {
        NoteEditor editor;
        // The middle of a heading is the demanding case: Enter splits the text and also creates an
        // anchor, and one undo must take back both.
        loadAtMarker(editor, doc(heading(2, "Ti^tle")), 0);
        const QString before = layout(editor);
        QTest::keyClick(&editor, Qt::Key_Return);
        QVERIFY(layout(editor) != before);
        QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
        // The cursor mark is dropped on both sides, so the place undo leaves the cursor is not
        // tested. The "#a1" stays in the strings, so the anchor is.
        QCOMPARE(layout(editor).remove(u'^'), QString(before).remove(u'^'));
    }

    // Typing after Enter keeps bold but does not extend a link.
    void enterKeepsTypingMarksButNotLinks()
    {
        NoteEditor editor;
        editor.loadDocument(parsed(
            doc(R"({"type":"paragraph","content":[{"type":"text","text":"word","marks":[{"type":"bold"},)"
                "{\"type\":\"link\",\"attrs\":{\"href\":\"https://example.org\"}}]}]}")));
        editor.moveCursor(QTextCursor::End);
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClicks(&editor, "x");
        // The last block holds just the typed "x", so its first fragment shows the marks that
        // typing took over after Enter.
        const QList<velm::doc::Mark> marks = velm::editor::readMarks(
            editor.QTextEdit::document()->lastBlock().begin().fragment().charFormat());
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first().type, QStringLiteral("bold"));
    }

    void markCommands_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("after");
        // Wraps inline nodes, already joined by commas, into one paragraph, for rows that need
        // marks on only part of the text.
        const auto content = [](const QByteArray &inline_) {
            return "{\"type\":\"paragraph\",\"content\":[" + inline_ + "]}";
        };
        // A link is content and not formatting for this command: bold goes, the link with its
        // target stays.
        QTest::newRow("clear formatting keeps a link")
            << doc(content(marked("{bold link}", boldMark + "," + linkMark))) << "clear"
            << "p:bold link[link=https://example.org]";
        // The selection runs across both blocks, but the code is left without a mark. The
        // paragraph before it is still changed, so the command skips such blocks and does not give
        // up.
        QTest::newRow("bold skips code blocks") << doc(para("{ab") + "," + code("x}")) << "bold"
                                                << "p:ab[bold] ; code:x";
        QTest::newRow("clear formatting over a code block")
            << doc(content(marked("{ab", boldMark)) + "," + code("x}")) << "clear"
            << "p:ab ; code:x";
        QTest::newRow("partly bold becomes bold")
            << doc(content("{\"type\":\"text\",\"text\":\"{a\"}," + marked("b}", boldMark))) << "bold"
            << "p:ab[bold]";
        // Toggling removes the mark when the whole selection already has it.
        QTest::newRow("all bold loses bold") << doc(content(marked("{ab}", boldMark))) << "bold"
                                             << "p:ab";
        QTest::newRow("only part of a run") << doc(para("a{b}c")) << "bold"
                                            << "p:a b[bold] c";
        // The selection reaches over the image only and takes in no letters. The atom's
        // placeholder character U+FFFC must come out without a mark.
        QTest::newRow("an image atom alone") << doc(para("a{") + "," + image + "," + para("}b")) << "bold"
                                             << "p:a ; node(image):\uFFFC ; p:b";
        QTest::newRow("one mark type cleared")
            << doc(content(marked("{ab}", boldMark + ",{\"type\":\"italic\"}"))) << "clear:italic"
            << "p:ab[bold]";
        // The two exclude each other, so setting one removes the other. In the next row code goes
        // further and drops the bold that was there.
        QTest::newRow("superscript replaces subscript")
            << doc(content(marked("{ab}", "{\"type\":\"subscript\"}"))) << "superscript"
            << "p:ab[superscript]";
        QTest::newRow("code stands alone") << doc(content(marked("{ab}", boldMark))) << "code"
                                           << "p:ab[code]";
    }

    void markCommands()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, command);
        QFETCH(QString, after);
        NoteEditor editor;
        loadWithSelection(editor, before);
        // The exact "clear" is tested before the "clear:" prefix. mid(6) cuts that prefix off, so
        // "clear:italic" clears "italic"; any other command is taken as a mark to toggle.
        if (command == QLatin1String("clear"))
            editor.clearFormatting();
        else if (command.startsWith(QLatin1String("clear:")))
            editor.clearMark(command.mid(6));
        else
            editor.toggleMark(command);
        // Spaces are removed on both sides. In the expected strings they just separate the
        // fragments for the reader: "p:a b[bold] c" is compared as "p:ab[bold]c".
        QCOMPARE(runs(editor).replace(u' ', QString()), QString(after).replace(u' ', QString()));
        QVERIFY(editor.document(nullptr).has_value());
    }

    void toggleTwiceRestores()
    {
        NoteEditor editor;
        loadWithSelection(editor, doc(para("a{bc}d")));
        const QString before = runs(editor);
        editor.toggleMark(QStringLiteral("bold"));
        // Shows that the first toggle had an effect, since two calls that did nothing would also
        // end where they began.
        QVERIFY(runs(editor) != before);
        editor.toggleMark(QStringLiteral("bold"));
        QCOMPARE(runs(editor).remove(u' '), QString(before).remove(u' '));
        QVERIFY(editor.QTextEdit::document()->isUndoAvailable());
    }

    // Without a selection only the typing format changes.
    void markWithoutSelectionChangesTheTypingFormat()
    {
        NoteEditor editor;
        editor.loadDocument(parsed(doc(para("ab"))));
        editor.moveCursor(QTextCursor::End);
        const QString before = runs(editor);
        editor.toggleMark(QStringLiteral("bold"));
        QCOMPARE(runs(editor), before);
        // The stored text did not change, so there must be nothing to undo. The mark waits in the
        // cursor's format, where hasMark() finds it and the next typed letter picks it up.
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
        QVERIFY(editor.hasMark(QStringLiteral("bold")));
        QTest::keyClicks(&editor, "c");
        QCOMPARE(runs(editor), QStringLiteral("p:ab c[bold]").remove(u' '));
        editor.toggleMark(QStringLiteral("bold"));
        // With its last mark gone, the property must disappear from the format altogether and not
        // stay behind as an empty list.
        QVERIFY(!editor.textCursor().charFormat().hasProperty(velm::editor::TextProperty::Marks));
    }

    void nearlyEqual_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<bool>("equal");
        // Near zero a fixed tolerance has to apply, since any share of zero is zero: 1e-13 passes
        // and 2e-12 does not.
        QTest::newRow("zero and 1e-13") << 0.0 << 1e-13 << true;
        QTest::newRow("zero and 2e-12") << 0.0 << 2e-12 << false;
        // The difference of 1e-7 is far above what passes next to zero, but is only 1e-13 of the
        // value. The tolerance therefore has to grow with the size of the numbers.
        QTest::newRow("large, tiny difference") << 1e6 << 1e6 + 1e-7 << true;
        QTest::newRow("one and 1.000001") << 1.0 << 1.000001 << false;
        // NaN stays unequal to itself, as with the built-in comparison.
        QTest::newRow("NaN") << qQNaN() << qQNaN() << false;
    }

    void nearlyEqual()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(bool, equal);
        QCOMPARE(velm::editor::nearlyEqual(a, b), equal);
    }

    void currentBlockReadsTheCursorsRecord()
    {
        NoteEditor editor;
        editor.loadDocument(parsed(doc(
            para("a") +
            R"(,{"type":"heading","attrs":{"level":3,"anchorId":"a2"},"content":[{"type":"text","text":"H"}]})")));
        editor.moveCursor(QTextCursor::End);
        const Block record = velm::editor::currentBlock(&editor);
        QCOMPARE(record.kind, BlockKind::heading);
        QCOMPARE(record.level, 3);
        // The heading does contain text, yet the record has no runs: it describes the block's kind
        // and level, and the text has to be read from the document.
        QVERIFY(record.runs.isEmpty());
    }
};

VELM_TEST_MAIN(TestNoteEditor)

#include "tst_noteeditor.moc"

} // namespace tst_noteeditor
