/*
 * Checks how the note editor folds sections and toggles, reveals hidden content and marks search
 * matches. Small builders put together document JSON, which a test loads into a fresh editor
 * before calling the operation and comparing the saved JSON, the visible paragraphs, the undo
 * state or the scroll position. Fold state is part of the saved document, so an expected result is
 * simply another document with its flags changed. Where a data table leaves the expected document
 * empty, the content must stay as it was loaded.
 */
#include "editorfixture.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_editorfolding {

using velm::editor::NoteEditor;

namespace {

// Fixed ids for the heading and the image that the reveal tests look for. The unknown id used
// there differs from these only in its last two digits, so a lookup has to compare the whole id.
const QByteArray kAnchor = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a01";
const QByteArray kImage = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a09";

QByteArray doc(const QByteArray &content)
{
    return editorfixture::docJson(content);
}

QByteArray para(const QByteArray &text)
{
    return editorfixture::paragraphJson(text);
}

// Without an anchor the id is made from the text: "A" is 41 in hex and is padded to 000000000041,
// "Head" gives 000048656164. The same text therefore gives the same id each time, and two headings
// with equal text in one document would share it. Texts of up to six bytes keep the last group at
// twelve digits.
QByteArray heading(int level, const QByteArray &text, bool collapsed = false, const QByteArray &anchor = {})
{
    QByteArray attrs = R"("level":)" + QByteArray::number(level);
    if (collapsed)
        attrs += R"(,"collapsed":true)";
    // Loading gives a heading without an anchor a new one; a fixed one keeps documents comparable.
    const QByteArray id =
        anchor.isEmpty() ? "0190a1b2-c3d4-7e5f-8a9b-" + text.toHex().rightJustified(12, '0') : anchor;
    attrs += R"(,"anchorId":")" + id + QByteArray("\"");
    return R"({"type":"heading","attrs":{)" + attrs + R"(},"content":[{"type":"text","text":")" + text +
           R"("}]})";
}

QByteArray toggle(bool open, const QByteArray &content)
{
    return R"({"type":"toggle","attrs":{"open":)" + QByteArray(open ? "true" : "false") + R"(},"content":[)" +
           content + "]}";
}

QByteArray quote(const QByteArray &content)
{
    return R"({"type":"blockquote","content":[)" + content + "]}";
}

// The items are JSON nodes already, not plain texts, so one item can hold several blocks joined
// with commas.
QByteArray bulletItems(const QList<QByteArray> &items)
{
    QByteArray out = R"({"type":"bulletList","content":[)";
    for (qsizetype i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + QByteArray(R"({"type":"listItem","content":[)") + items[i] + "]}";
    return out + "]}";
}

QByteArray table(const QByteArray &text)
{
    return R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[)" +
           para(text) + "]}]}]}";
}

// Each call names the same resource, so a document with two of these holds two copies of one
// image.
QByteArray image()
{
    return R"({"type":"image","attrs":{"resourceId":")" + kImage + R"("}})";
}

// Many plain paragraphs, so that the note scrolls.
QByteArray filler(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + para("line " + QByteArray::number(i));
    return out;
}

// Parsing and printing the expected JSON again brings it into the form saved() returns, so
// differences in how the text was written don't count. A text that does not parse ends the run.
QByteArray canonical(const QByteArray &json)
{
    return editorfixture::canonicalJson(editorfixture::parsedDocument(json));
}

// When the editor gives no document, the reason is returned in place of the JSON. It can't equal a
// canonical document, so the comparison fails and shows the reason in its message.
QByteArray saved(const NoteEditor &editor)
{
    QString error;
    const std::optional<velm::doc::Node> node = editor.document(&error);
    return node ? editorfixture::canonicalJson(*node) : "refused: " + error.toUtf8();
}

// The texts of the visible paragraphs (table cells included), atoms as "#".
QStringList visibleTexts(const NoteEditor &editor)
{
    QStringList out;
    for (QTextBlock block = editor.QTextEdit::document()->begin(); block.isValid(); block = block.next()) {
        if (block.isVisible())
            out.append(block.text().replace(QChar::ObjectReplacementCharacter, u'#'));
    }
    return out;
}

// Finds the first paragraph with exactly this text, hidden ones included, which lets tests reach
// into folded content. An invalid block comes back when there is none, so the texts in one
// document should differ.
QTextBlock blockWithText(const NoteEditor &editor, const QString &text)
{
    for (QTextBlock block = editor.QTextEdit::document()->begin(); block.isValid(); block = block.next()) {
        if (block.text() == text)
            return block;
    }
    return {};
}

void putCursor(NoteEditor &editor, int position)
{
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(position);
    editor.setTextCursor(cursor);
}

} // namespace

class EditorFoldingTest : public QObject {
    Q_OBJECT

private slots:
    void loadingHidesFoldedBlocks_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("nothing folded") << doc(heading(2, "A") + "," + para("a")) << QStringList{"A", "a"};
        QTest::newRow("section hides deeper headings, ends at its rank")
            << doc(heading(2, "A", true) + "," + para("a") + "," + heading(3, "B") + "," + para("b") + "," +
                   heading(2, "C") + "," + para("c"))
            << QStringList{"A", "C", "c"};
        // The quoted heading has the same level as "A" but does not end its section, because it
        // sits inside a container. That is why "after", which follows the quote, is hidden as
        // well.
        QTest::newRow("heading in a quote is deeper")
            << doc(heading(2, "A", true) + "," + quote(heading(2, "Q") + "," + para("q")) + "," +
                   para("after"))
            << QStringList{"A"};
        QTest::newRow("closed toggle keeps its first block")
            << doc(toggle(false, para("sum") + "," + para("body") + "," + bulletItems({para("deep")})) + "," +
                   para("out"))
            << QStringList{"sum", "out"};
        QTest::newRow("table in a folded section")
            << doc(heading(1, "A", true) + "," + table("cell") + "," + para("after") + "," + heading(1, "B"))
            << QStringList{"A", "B"};
    }

    void loadingHidesFoldedBlocks()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, visible);
        NoteEditor editor;
        // The spy is set up before loading, so that an edit signal sent by the load itself would
        // be counted. Opening a folded note must not mark it as changed or leave an undo step.
        QSignalSpy edited(&editor, &NoteEditor::edited);
        editor.loadDocument(editorfixture::parsedDocument(json));
        QCOMPARE(visibleTexts(editor), visible);
        QCOMPARE(edited.count(), 0);
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
        QCOMPARE(saved(editor), canonical(json));
    }

    // The entry is the index handed to toggleFold(). An empty expected document stands for a call
    // that must do nothing, as with a plain paragraph, a block that isn't the first of its toggle,
    // or an index outside the list.
    void toggleFold_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray section = para("a");
        QTest::newRow("heading folds")
            << doc(heading(2, "A") + "," + section) << 0 << doc(heading(2, "A", true) + "," + section);
        QTest::newRow("heading unfolds")
            << doc(heading(2, "A", true) + "," + section) << 0 << doc(heading(2, "A") + "," + section);
        // The toggle covers several paragraphs, one of them nested in a quote. Saving must still
        // give one closed toggle with all of its content inside.
        QTest::newRow("toggle closes in every block")
            << doc(toggle(true, para("s") + "," + quote(para("q")) + "," + para("b"))) << 0
            << doc(toggle(false, para("s") + "," + quote(para("q")) + "," + para("b")));
        QTest::newRow("toggle opens") << doc(toggle(false, para("s") + "," + para("b"))) << 0
                                      << doc(toggle(true, para("s") + "," + para("b")));
        // Entry 0 is both a heading and the first block of the toggle. The toggle's flag changes
        // and the heading's stays as it is.
        QTest::newRow("toggle led by a heading folds the toggle")
            << doc(toggle(true, heading(2, "T") + "," + para("b"))) << 0
            << doc(toggle(false, heading(2, "T") + "," + para("b")));
        QTest::newRow("toggle holding a table") << doc(toggle(true, para("s") + "," + table("t"))) << 0
                                                << doc(toggle(false, para("s") + "," + table("t")));
        QTest::newRow("plain paragraph") << doc(para("p") + "," + section) << 0 << QByteArray();
        QTest::newRow("second block of a toggle")
            << doc(toggle(true, para("s") + "," + para("b"))) << 1 << QByteArray();
        QTest::newRow("outside the entries") << doc(heading(2, "A")) << 3 << QByteArray();
        QTest::newRow("negative") << doc(heading(2, "A")) << -1 << QByteArray();
    }

    // One undoable edit that flips the flag, or nothing at all.
    void toggleFold()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, entry);
        QFETCH(QByteArray, expected);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(json));
        const QStringList visibleBefore = visibleTexts(editor);
        QSignalSpy edited(&editor, &NoteEditor::edited);
        editor.toggleFold(entry);
        if (expected.isEmpty()) {
            QCOMPARE(saved(editor), canonical(json));
            QCOMPARE(edited.count(), 0);
            QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
            return;
        }
        QCOMPARE(saved(editor), canonical(expected));
        // The number of signals is left open; only their absence would be wrong.
        QVERIFY(edited.count() > 0);
        editor.undo();
        QCOMPARE(saved(editor), canonical(json));
        // After a single undo nothing is left to take back, which shows that the fold was exactly
        // one step and that loading added none.
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
        QCOMPARE(visibleTexts(editor), visibleBefore);
    }

    void foldingMovesTheCursorOutOfHiddenText()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(heading(2, "Head") + "," + para("inside"))));
        // The cursor goes three characters into "inside", a paragraph that the fold is about to
        // hide.
        putCursor(editor, blockWithText(editor, "inside").position() + 3);
        editor.toggleFold(0);
        QCOMPARE(visibleTexts(editor), QStringList{"Head"});
        // "Head" starts at 0 and is four characters long, so position 4 is the end of the heading,
        // the nearest visible place before the hidden text.
        QCOMPARE(editor.textCursor().position(), 4);
        editor.toggleFold(0);
        QCOMPARE(visibleTexts(editor), (QStringList{"Head", "inside"}));
    }

    // The cursor is put at the start of the paragraph whose text is given in the second column. An
    // empty expected document means that the cursor is in no section, so nothing folds.
    void toggleSection_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("cursorIn");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("paragraph under a heading")
            << doc(heading(2, "A") + "," + para("a")) << "a" << doc(heading(2, "A", true) + "," + para("a"));
        QTest::newRow("on the heading")
            << doc(heading(2, "A") + "," + para("a")) << "A" << doc(heading(2, "A", true) + "," + para("a"));
        // With the cursor under both headings, only the innermost section folds: "B" closes and
        // "A" stays open.
        QTest::newRow("inner section")
            << doc(heading(2, "A") + "," + heading(3, "B") + "," + para("b")) << "b"
            << doc(heading(2, "A") + "," + heading(3, "B", true) + "," + para("b"));
        // The section of the quoted "Q" ends with its quote, although "A" has a higher rank and no
        // heading stands between. The cursor in "after" therefore belongs to "A", and that is the
        // one to fold.
        QTest::newRow("past a quoted heading's section")
            << doc(heading(2, "A") + "," + quote(heading(3, "Q") + "," + para("q")) + "," + para("after"))
            << "after"
            << doc(heading(2, "A", true) + "," + quote(heading(3, "Q") + "," + para("q")) + "," +
                   para("after"));
        QTest::newRow("before the first heading")
            << doc(para("x") + "," + heading(2, "A") + "," + para("a")) << "x" << QByteArray();
        QTest::newRow("toggle is not switched")
            << doc(toggle(true, para("s") + "," + para("b"))) << "b" << QByteArray();
    }

    void toggleSection()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, cursorIn);
        QFETCH(QByteArray, expected);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(json));
        putCursor(editor, blockWithText(editor, cursorIn).position());
        editor.toggleSection();
        QCOMPARE(saved(editor), canonical(expected.isEmpty() ? json : expected));
        // Undo must be available exactly when something was folded, so a call without effect may
        // not leave an empty step behind.
        QCOMPARE(editor.QTextEdit::document()->isUndoAvailable(), !expected.isEmpty());
    }

    void revealPosition_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("collapsed section in a closed toggle")
            << doc(toggle(false, para("sum") + "," + heading(2, "H", true) + "," + para("target")) + "," +
                   para("out"))
            << "target"
            << doc(toggle(true, para("sum") + "," + heading(2, "H") + "," + para("target")) + "," +
                   para("out"));
        // Only the folds that hide the target open. "A" and "B" both do, while "C" starts after
        // the target and keeps its fold.
        QTest::newRow("nested sections")
            << doc(heading(1, "A", true) + "," + heading(2, "B", true) + "," + para("target") + "," +
                   heading(2, "C", true) + "," + para("c"))
            << "target"
            << doc(heading(1, "A") + "," + heading(2, "B") + "," + para("target") + "," +
                   heading(2, "C", true) + "," + para("c"));
        QTest::newRow("a cell of a hidden table") << doc(heading(1, "A", true) + "," + table("target"))
                                                  << "target" << doc(heading(1, "A") + "," + table("target"));
        // The target is a heading of the same rank as "H", so it ends that folded section and is
        // visible already. The fold above it must stay closed.
        QTest::newRow("visible position")
            << doc(heading(2, "H", true) + "," + para("x") + "," + heading(2, "target")) << "target"
            << QByteArray();
    }

    void revealPosition()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, target);
        QFETCH(QByteArray, expected);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(json));
        // The cursor starts at 0 so that the check after the call can tell whether revealing moved
        // it; only folds may change.
        putCursor(editor, 0);
        QSignalSpy edited(&editor, &NoteEditor::edited);
        editor.revealPosition(blockWithText(editor, target).position());
        QCOMPARE(editor.textCursor().position(), 0);
        if (expected.isEmpty()) {
            QCOMPARE(saved(editor), canonical(json));
            QCOMPARE(edited.count(), 0);
            return;
        }
        QCOMPARE(saved(editor), canonical(expected));
        QVERIFY(blockWithText(editor, target).isVisible());
        // One undo has to close all the folds that were opened, also when there were two of them,
        // and hide the target again.
        editor.undo();
        QCOMPARE(saved(editor), canonical(json));
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
        QVERIFY(!blockWithText(editor, target).isVisible());
    }

    void revealAnchor()
    {
        // The wanted heading lies inside a folded section, with 30 paragraphs before it so that it
        // starts below the first screen, and 40 after it so that the view can scroll far enough to
        // bring it near the top.
        const QByteArray json = doc(heading(1, "A", true) + "," + filler(30) + "," +
                                    heading(2, "Wanted", false, kAnchor) + "," + filler(40));
        NoteEditor editor;
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.loadDocument(editorfixture::parsedDocument(json));
        QSignalSpy edited(&editor, &NoteEditor::edited);

        // An unknown id and an empty one are tried first, while the section is still folded, to
        // show that a failed search opens nothing and sends no signal.
        QVERIFY(!editor.revealAnchor(QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4aff")));
        QVERIFY(!editor.revealAnchor(QString()));
        QCOMPARE(edited.count(), 0);
        QCOMPARE(saved(editor), canonical(json));

        QVERIFY(editor.revealAnchor(QString::fromLatin1(kAnchor)));
        const QTextBlock wanted = blockWithText(editor, "Wanted");
        QVERIFY(wanted.isVisible());
        QCOMPARE(editor.textCursor().position(), wanted.position());
        QVERIFY(editor.verticalScrollBar()->value() > 0);
        // The heading ends up 12 pixels below the top edge of the viewport.
        QCOMPARE(editor.cursorRect().top(), 12);
    }

    void revealResource_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray folded =
            doc(heading(1, "A", true) + "," + filler(30) + "," + image() + "," + filler(40));
        QTest::newRow("hidden image")
            << folded << QString::fromLatin1(kImage) << true
            << doc(heading(1, "A") + "," + filler(30) + "," + image() + "," + filler(40));
        // The first copy is hidden under the folded "A" and the second is visible under "B". The
        // visible one is chosen, so the image is found and yet no fold opens.
        QTest::newRow("visible copy preferred")
            << doc(heading(1, "A", true) + "," + image() + "," + heading(1, "B") + "," + filler(30) + "," +
                   image() + "," + filler(30))
            << QString::fromLatin1(kImage) << true << QByteArray();
        QTest::newRow("unknown id") << folded << QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4aff")
                                    << false << QByteArray();
        QTest::newRow("empty id") << folded << QString() << false << QByteArray();
    }

    void revealResource()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, id);
        QFETCH(bool, found);
        QFETCH(QByteArray, expected);
        NoteEditor editor;
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.loadDocument(editorfixture::parsedDocument(json));
        QCOMPARE(editor.revealResource(id), found);
        QCOMPARE(saved(editor), canonical(expected.isEmpty() ? json : expected));
        if (!found)
            return;
        QTextBlock shown;
        // The loop would keep the last visible atom, but in the rows that get this far just one is
        // visible, so it is the one that was revealed.
        for (QTextBlock block = editor.QTextEdit::document()->begin(); block.isValid();
             block = block.next()) {
            if (block.isVisible() && block.text() == QString(QChar::ObjectReplacementCharacter))
                shown = block;
        }
        QVERIFY(shown.isValid());
        const QRectF rect = editor.QTextEdit::document()->documentLayout()->blockBoundingRect(shown);
        // The image's top lands a third of the way down the viewport. With a viewport 300 pixels
        // high and an image at 900, the scroll bar would stand at 900 - 100 = 800. The filler on
        // both sides keeps that value within the scroll range.
        QCOMPARE(editor.verticalScrollBar()->value(),
                 static_cast<int>(rect.top()) - editor.viewport()->height() / 3);
    }

    void highlightsWordStarts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QStringList>("highlighted");
        // Accents and case are ignored, but a match has to begin a word, so "décafé" is left out.
        // Only the matched letters are marked: "CAFÉS" gives "CAFÉ" without the S.
        QTest::newRow("folded accents at word starts")
            << doc(para("Café CAFÉS décafé")) << QStringList{"cafe"} << QStringList{"Café", "CAFÉ"};
        // Both terms match at the start of each of the three words. The shorter match lies within
        // the longer one, so three selections are expected and not six.
        QTest::newRow("two terms, overlapping merged")
            << doc(para("notes noted") + "," + para("note")) << QStringList{"note", "not"}
            << QStringList{"note", "note", "note"};
        QTest::newRow("nothing found") << doc(para("abc")) << QStringList{"xyz"} << QStringList{};
    }

    void highlightsWordStarts()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, terms);
        QFETCH(QStringList, highlighted);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(json));
        editor.highlightMatches(terms, false, QString());
        QStringList texts;
        for (const QTextEdit::ExtraSelection &selection : editor.extraSelections()) {
            texts.append(selection.cursor.selectedText());
            QColor expected(255, 204, 0);
            expected.setAlphaF(0.45f);
            QCOMPARE(selection.format.background().color(), expected);
        }
        QCOMPARE(texts, highlighted);
        // Highlights are extra selections of the view and must not show up in the saved document.
        QCOMPARE(saved(editor), canonical(json));

        // The next change of the content takes them away.
        putCursor(editor, 0);
        QTest::keyClicks(&editor, "x");
        QVERIFY(editor.extraSelections().isEmpty());
    }

    void highlightUnfoldsAHiddenFirstMatch()
    {
        const QByteArray json =
            doc(heading(1, "A", true) + "," + filler(30) + "," + para("needle") + "," + filler(40));
        NoteEditor editor;
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.loadDocument(editorfixture::parsedDocument(json));
        // The true flag asks for the first match to be brought into view, which here means opening
        // the section that hides it.
        editor.highlightMatches({QStringLiteral("needle")}, true, QString());
        QCOMPARE(saved(editor), canonical(doc(heading(1, "A") + "," + filler(30) + "," + para("needle") +
                                              "," + filler(40))));
        QCOMPARE(editor.extraSelections().size(), 1);
        QCOMPARE(editor.extraSelections().first().cursor.selectedText(), QStringLiteral("needle"));
        // A cursor of its own measures where the match is drawn, so the check does not depend on
        // where the editor's cursor went.
        QTextCursor at(editor.QTextEdit::document());
        at.setPosition(blockWithText(editor, "needle").position());
        QCOMPARE(editor.cursorRect(at).top(), editor.viewport()->height() / 3);
    }

    void highlightWithResourceRevealsIt()
    {
        const QByteArray json = doc(para("word") + "," + heading(1, "A", true) + "," + image());
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(json));
        // The match itself is visible already; the section has to open because of the image given
        // as the third argument. The word is still highlighted afterwards.
        editor.highlightMatches({QStringLiteral("word")}, true, QString::fromLatin1(kImage));
        QCOMPARE(saved(editor), canonical(doc(para("word") + "," + heading(1, "A") + "," + image())));
        QCOMPARE(editor.extraSelections().size(), 1);
    }
    void collapseAllSections_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QStringList>("visible");

        QTest::newRow("every heading with a section")
            << doc(heading(1, "A") + "," + para("a") + "," + heading(2, "B") + "," + para("b"))
            << doc(heading(1, "A", true) + "," + para("a") + "," + heading(2, "B", true) + "," + para("b"))
            << QStringList{"A"};
        // "A" and "C" both fold, although "C" is hidden inside "A" anyway. The last heading has
        // nothing after it and so no section to fold.
        QTest::newRow("a level-2 section ends at the next level-2 heading")
            << doc(heading(2, "A") + "," + heading(3, "C") + "," + para("c") + "," + heading(2, "B"))
            << doc(heading(2, "A", true) + "," + heading(3, "C", true) + "," + para("c") + "," +
                   heading(2, "B"))
            << QStringList{"A", "B"};
        QTest::newRow("a heading with nothing after it stays open")
            << doc(para("p") + "," + heading(2, "Last")) << doc(para("p") + "," + heading(2, "Last"))
            << QStringList{"p", "Last"};
        QTest::newRow("a folded heading stays folded")
            << doc(heading(2, "A", true) + "," + para("a")) << doc(heading(2, "A", true) + "," + para("a"))
            << QStringList{"A"};
    }

    void collapseAllSections()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, expected);
        QFETCH(QStringList, visible);

        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(json));
        const QStringList visibleBefore = visibleTexts(editor);
        editor.collapseAllSections();
        QCOMPARE(saved(editor), canonical(expected));
        QCOMPARE(visibleTexts(editor), visible);
        // One step: a single undo shows everything again.
        if (canonical(expected) != canonical(json)) {
            // Undo is tried only when something changed; the rows with equal documents leave no
            // step to take back.
            editor.undo();
            QCOMPARE(saved(editor), canonical(json));
            QCOMPARE(visibleTexts(editor), visibleBefore);
            QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
        }
    }

    // The last column tells whether the entry is a toggle's first block without being a heading,
    // since the width expected for the chevron depends on it. A heading that leads a toggle counts
    // as a heading here.
    void foldChevronsSitLeftOfTheText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("entry");
        QTest::addColumn<bool>("toggleHead");

        // Filler after each, so that the note scrolls.
        QTest::newRow("heading") << doc(heading(2, "Head") + "," + filler(80)) << 0 << false;
        QTest::newRow("toggle head") << doc(toggle(true, para("summary") + "," + para("body")) + "," +
                                            filler(80))
                                     << 0 << true;
        QTest::newRow("heading leading a toggle")
            << doc(toggle(true, heading(2, "T") + "," + para("b")) + "," + filler(80)) << 0 << false;
    }

    void foldChevronsSitLeftOfTheText()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, entry);
        QFETCH(bool, toggleHead);

        NoteEditor editor;
        editor.resize(500, 400);
        editor.show();
        editor.loadDocument(editorfixture::parsedDocument(json));
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.refreshFolding();
        const velm::editor::DocumentEntry &item = editor.entries().at(entry);
        const QRect rect = editor.foldToggleRect(item);
        QVERIFY(!rect.isEmpty());
        // The chevron ends 4 pixels before the first line's text and spans the line's height.
        const QRect line = editor.cursorRect(QTextCursor(item.block));
        // QRect::right() is the last pixel inside, one less than the edge, hence the + 1. With
        // text starting at 40 the last pixel is 35, and 35 + 1 = 40 - 4.
        QCOMPARE(rect.right() + 1, line.left() - 4);
        // For a toggle's head the chevron fills the level's indent except for the 4 pixel gap, so
        // an indent of 24 would give 20; for a heading it is 18 wide.
        QCOMPARE(rect.width(), toggleHead ? int(editor.style().levelIndent) - 4 : 18);
        QVERIFY(rect.top() <= line.top() && rect.bottom() >= line.bottom() - 1);

        // Scrolling moves it with the text.
        QScrollBar *bar = editor.verticalScrollBar();
        // A scroll bar clamps its value to its maximum, so with less room than 30 the move checked
        // below would come out shorter.
        QVERIFY(bar->maximum() >= 30);
        bar->setValue(30);
        QCOMPARE(editor.foldToggleRect(item), rect.translated(0, -30));
    }

    // A default entry has no valid block, and the answer has to be an empty rectangle.
    void aBlockWithoutLayoutHasNoChevron()
    {
        NoteEditor editor;
        QCOMPARE(editor.foldToggleRect(velm::editor::DocumentEntry()), QRect());
    }

    // A step is "fold" with an entry index, "type" with the text of the paragraph that gets an x
    // at its end, or "undo". Entry 0 is the heading "A", the first table takes entry 1, and entry
    // 2 is the heading "B".
    void tablesShowAsTheirFoldsSay_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("visible");
        const QStringList all{"A", "t1", "B", "t2", "p"};
        QTest::newRow("a heading folds its table") << QStringList{"fold 0"} << QStringList{"A", "B", "t2", "p"};
        QTest::newRow("and unfolds it") << QStringList{"fold 0", "fold 0"} << all;
        QTest::newRow("a key in the shown table leaves the hidden one hidden")
            << QStringList{"fold 0", "type t2"} << QStringList{"A", "B", "t2x", "p"};
        QTest::newRow("then the hidden one unfolds")
            << QStringList{"fold 0", "type t2", "fold 0"} << QStringList{"A", "t1", "B", "t2x", "p"};
        QTest::newRow("a key in a shown table, then its heading folds")
            << QStringList{"type t2", "fold 2"} << QStringList{"A", "t1", "B"};
        // "B" folds, then "A"; "B" opens again while "A" stays folded, and the key goes into "p".
        // When "A" opens last, both tables must show.
        QTest::newRow("both fold, and unfold after a key between")
            << QStringList{"fold 2", "fold 0", "fold 2", "type p", "fold 0"} << QStringList{"A", "t1", "B", "t2", "px"};
        // The first undo takes back the typed x and the second one the fold, so the note is back
        // as it was loaded.
        QTest::newRow("undone fold") << QStringList{"fold 0", "type t2", "undo", "undo"} << all;
    }

    // Which paragraphs of a table show follows the folds after every change, whether or not the
    // change touched the table or its fold, and the note opened again shows the same.
    void tablesShowAsTheirFoldsSay()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, visible);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(heading(1, "A") + "," + table("t1") + "," +
                                                              heading(1, "B") + "," + table("t2") + "," + para("p"))));
        QCOMPARE(visibleTexts(editor), (QStringList{"A", "t1", "B", "t2", "p"}));
        for (const QString &step : std::as_const(steps)) {
            if (step.startsWith(QLatin1String("fold "))) {
                editor.toggleFold(step.mid(5).toInt());
            } else if (step == QLatin1String("undo")) {
                editor.undo();
            } else {
                // Both "fold " and "type " are five characters long, so mid(5) leaves just the
                // argument. The text must be the current one: after a key in "t2" that paragraph
                // is found as "t2x".
                const QTextBlock block = blockWithText(editor, step.mid(5));
                QVERIFY(block.isValid());
                // The length of a block includes its paragraph separator, so "t2" has length 3 and
                // the end of its text is at position + 2.
                putCursor(editor, block.position() + block.length() - 1);
                QTest::keyClick(&editor, Qt::Key_X);
            }
            // Work that the step left in the event queue runs before the next step, as it would
            // between a user's key presses.
            QCoreApplication::processEvents();
        }
        QCOMPARE(visibleTexts(editor), visible);
        // A second editor loads the saved text, so what it shows can come only from the folds
        // stored in the document and not from the state of the first editor.
        NoteEditor reopened;
        reopened.loadDocument(editorfixture::parsedDocument(saved(editor)));
        QCOMPARE(visibleTexts(reopened), visible);
    }
};

VELM_TEST_MAIN(EditorFoldingTest)

#include "tst_editorfolding.moc"

} // namespace tst_editorfolding
