// The Vim buffer over real note documents: the text view, offsets, edits that keep records and
// marks, rich registers, undo, opened lines, folds and display lines. Each edit is checked as
// the editor shows it and as the saved note reads back.
#include "vimeditorfixture.h"

#include "document/blockconversion.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>

namespace tst_vimeditorbuffer {

using namespace velm::editor;
using velm::vim::VimRange;
using vimfixture::VimSession;

namespace {

// In the text view this character stands for a table or a node block such as an image, which takes
// up one line whatever it holds.
const QChar kObject(QChar::ObjectReplacementCharacter);
// The Unicode line separator marks a soft break: a new line on the screen, but still the same
// block and the same line for Vim.
const QChar kBreak(0x2028);

QString anchorOfBlock(NoteEditor *editor, int blockNumber)
{
    // Block numbers start at 0. QTextEdit's document() is named in full because NoteEditor's own
    // document() hides it. The anchor is read from the block's format, where the record is kept.
    return readBlock(editor->QTextEdit::document()->findBlockByNumber(blockNumber).blockFormat()).anchorId;
}

} // namespace

// Notes are written in a short notation in which "^" marks the caret. describe() gives the
// editor's present state with the caret and reloaded() the saved note without it, so tests strip
// the "^" before they compare the two.
class TestVimEditorBuffer : public QObject {
    Q_OBJECT

private slots:
    void textView_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("text");
        // Even an empty note has one line with its line end, so the text is never empty for the
        // engine.
        QTest::addRow("empty note") << ":p:" << "\n";
        // The cell's text "x" doesn't appear in the view; the table is the object character on a
        // line of its own.
        QTest::addRow("table between paragraphs") << ":p:a | :table:x | :p:b" << QString("a\n") + kObject + "\nb\n";
        QTest::addRow("node block") << ":p:a | :image:pic | :p:b" << QString("a\n") + kObject + "\nb\n";
        QTest::addRow("heading and list") << ":h1:Title | b1:p:one | b1:p:two" << "Title\none\ntwo\n";
    }

    void textView()
    {
        QFETCH(QString, notation);
        QFETCH(QString, text);
        VimSession session;
        session.load(notation);
        QCOMPARE(session.buffer().text(), text);
        const auto &segments = session.buffer().segmentList();
        // One segment per line end. For "a", a table and "b" these start at 0, 2 and 4 with length
        // 1 each, and start + length has to hit the line end.
        QCOMPARE(int(segments.size()), int(text.count(u'\n')));
        for (const auto &segment : segments)
            QCOMPARE(text.at(segment.start + segment.length), QChar(u'\n'));
    }

    void softBreakStaysInsideOneLine()
    {
        VimSession session;
        velm::blocks::Block code;
        code.kind = velm::blocks::BlockKind::codeBlock;
        // The runs whose last member is true are the soft breaks; they carry no text, and the view
        // shows each as one separator character.
        code.runs = {{QStringLiteral("one"), {}, false}, {QString(), {}, true}, {QStringLiteral("two"), {}, false},
                     {QString(), {}, true}, {QStringLiteral("three"), {}, false}};
        session.editor->loadDocument(velm::blocks::toDocument({code}));
        QCOMPARE(session.buffer().text(), QString("one") + kBreak + "two" + kBreak + "three\n");
        // Three visible lines but one segment: a line command such as dd would therefore cover the
        // whole code block.
        QCOMPARE(int(session.buffer().segmentList().size()), 1);
    }

    void caretOnTableLineIsKept()
    {
        VimSession session;
        session.load(":p:a | :table:x^y | :p:b");
        // The user clicked into the cell; the engine puts its caret on the table line.
        session.buffer().setSelection({2, 0}, false);
        // The buffer reports the table line's offset although the document's caret is inside the
        // cell, so the two positions differ on purpose.
        QCOMPARE(session.buffer().selection(), (VimRange{2, 0}));
        // The caret stayed in the cell the user was in.
        QCOMPARE(session.editor->textCursor().block().text(), QStringLiteral("xy"));
    }

    void offsetsMapBothWays()
    {
        VimSession session;
        session.load(":p:ab | :table:x | :p:cd");
        VimEditorBuffer &buffer = session.buffer();
        // The text is "ab", a table and "cd": the table's character is at offset 3 and is skipped
        // in the loop, and its line end at 4 is left out of the list. The rest are ordinary
        // characters and line ends, which have to survive the round trip.
        for (int offset : {0, 1, 2, 3, 5, 6, 7}) {
            if (buffer.text().at(offset) == kObject)
                continue;
            QCOMPARE(buffer.offsetAt(buffer.documentPosition(offset, false), false), offset);
        }
        // A position inside the table maps to its line's start, or after it on the end side.
        const int inside = buffer.documentPosition(3, false);
        QCOMPARE(buffer.offsetAt(inside, false), 3);
        // With the end side asked for, a position within the table maps to 4, just past its
        // character, so a range that ends in the table covers it whole.
        QCOMPARE(buffer.offsetAt(inside + 1, true), 4);
    }

    void undoAndRedoReportTheirRanges()
    {
        VimSession session;
        session.loadText(QStringLiteral("hello world\n"));
        // Five steps right reach the blank at offset 5, and the "!" goes in before it.
        session.type(QStringLiteral("5li!<Esc>"));
        QCOMPARE(session.buffer().text(), QStringLiteral("hello! world\n"));
        // Undoing the insertion leaves nothing at offset 5, hence length 0; redoing it puts one
        // character back there, hence length 1.
        QCOMPARE(session.buffer().undo(), (std::optional<VimRange>{{5, 0}}));
        QCOMPARE(session.buffer().text(), QStringLiteral("hello world\n"));
        QCOMPARE(session.buffer().redo(), (std::optional<VimRange>{{5, 1}}));
        // With nothing left to redo the result is empty, not a range of length 0, so the engine
        // can tell the two cases apart.
        QCOMPARE(session.buffer().redo(), std::nullopt);
    }

    void openLine_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        // The new line is a plain paragraph, because a heading's format must not spread to the
        // text opened after it.
        QTest::addRow("o after a heading") << ":h1:Ti^tle | :p:body" << "o" << ":h1:Title | :p:^ | :p:body";
        QTest::addRow("O above a heading") << ":h2:Ti^tle" << "O" << ":p:^ | :h2:Title";
        // The new line is a task as well, but an unchecked one: the kind is carried over and the
        // state is not.
        QTest::addRow("o on a checked task") << "t1 x:p:do^ne" << "o" << "t1 x:p:done | t1:p:^";
        QTest::addRow("o on a list item") << "b1:p:on^e | b1:p:two" << "o" << "b1:p:one | b1:p:^ | b1:p:two";
        // The "j" first moves to the table line. The table has no text to split, so the new
        // paragraph has to be put in behind it as a whole.
        QTest::addRow("o below a table") << ":p:a | :table:x | :p:b" << "jo" << ":p:a | :table:x | :p:^ | :p:b";
        QTest::addRow("O above a table") << ":p:a | :table:^x" << "O" << ":p:a | :p:^ | :table:x";
        QTest::addRow("o after an image") << ":image:pic | :p:b" << "o" << ":image:pic | :p:^ | :p:b";
    }

    void openLine()
    {
        QFETCH(QString, notation);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        VimSession session;
        session.load(notation);
        session.type(keys);
        QCOMPARE(session.engine().mode, velm::vim::VimMode::insert);
        QCOMPARE(session.describe(), expected);
        session.type(QStringLiteral("<Esc>"));
        // A copy that can change, since QString::remove works in place. The saved note has no
        // caret, so the mark has to go before the comparison.
        QString shown = session.describe();
        // The empty opened line has to survive saving and loading too, not just show in the
        // editor.
        QCOMPARE(session.reloaded(), shown.remove(u'^'));
    }

    void openLineInCodeBlockKeepsIndent()
    {
        VimSession session;
        velm::blocks::Block code;
        code.kind = velm::blocks::BlockKind::codeBlock;
        // Four blanks of indent, which the line opened by "o" has to repeat.
        code.runs = {{QStringLiteral("    let x"), {}, false}};
        session.editor->loadDocument(velm::blocks::toDocument({code}));
        // The document went in through the editor directly, so the mode is reset by hand for the
        // new text.
        session.controller->resetMode();
        session.type(QStringLiteral("oy<Esc>"));
        // The new line starts with a soft break and the same indent, so the code stays one block
        // and one segment.
        QCOMPARE(session.buffer().text(), QString("    let x") + kBreak + "    y\n");
        QCOMPARE(int(session.buffer().segmentList().size()), 1);
    }

    void openLineOnCaptionGoesAfterIt()
    {
        VimSession session;
        session.load(":image:pic | :cap:A ca^ption | :p:b");
        // The image and its caption stay together: the new paragraph goes behind the caption and
        // is neither a second caption nor put between the two.
        session.type(QStringLiteral("onew<Esc>"));
        QCOMPARE(session.describe().remove(u'^'), QStringLiteral(":image:pic | :cap:A caption | :p:new | :p:b"));
    }

    void edits_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        // The heading moves up into the place of the deleted line and has to stay a heading.
        QTest::addRow("dd before a heading") << ":p:^gone | :h1:Kept" << "dd" << ":h1:^Kept";
        // The first line's kind wins, one blank goes between the parts, and the second line keeps
        // its bold text. The caret ends on that blank.
        QTest::addRow("J joins a heading and a paragraph") << ":h1:Ti^tle | :p:*bold* text" << "J"
                                                           << ":h1:Title^ *bold* text";
        QTest::addRow("dd on an image") << ":p:a | :image:^pic | :p:b" << "dd" << ":p:a | :p:^b";
        // The last remaining block can't go, so it is emptied and keeps its kind.
        QTest::addRow("dd on the only line") << ":h1:^Only" << "dd" << ":h1:^";
        // The deleted range starts in one paragraph, covers the table and ends in another
        // paragraph; what is left of the two becomes one line.
        QTest::addRow("delete across a table joins") << ":p:ab^cd | :table:x | :p:efgh" << "d/g<CR>"
                                                     << ":p:ab^gh";
        QTest::addRow("dd on a table") << ":p:a | :table:x | :p:b" << "jdd" << ":p:a | :p:^b";
    }

    void edits()
    {
        QFETCH(QString, notation);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        VimSession session;
        session.load(notation);
        // The slash picks out the single row whose motion is a search; the other rows are typed as
        // they stand.
        if (keys.contains(u'/')) {
            // The search line belongs to the command line, which this engine has not yet: the
            // range goes to the buffer as the operator would give it.
            const QString &text = session.buffer().text();
            const int from = session.cursor();
            const int to = int(text.indexOf(u'g', from));
            session.buffer().beginEdit();
            // In this row from is 2, the "c", and the "g" is at 9, so 7 characters go: "cd", the
            // table, two line ends and "ef". "ab" and "gh" then meet.
            session.buffer().replace({from, to - from}, QString());
            session.buffer().endEdit();
            // Puts the caret at the start of the deleted text, where the delete operator would
            // leave it.
            session.buffer().setSelection({from, 0}, false);
        } else {
            session.type(keys);
        }
        QCOMPARE(session.describe(), expected);
        QString shown = session.describe();
        QCOMPARE(session.reloaded(), shown.remove(u'^'));
    }

    void headingKeepsItsAnchorWhenTheLineAboveGoes()
    {
        VimSession session;
        session.load(":p:^gone | :h1:Kept");
        // Block 1 is the heading here; after the dd it is block 0, which is why the two reads use
        // different numbers.
        const QString anchor = anchorOfBlock(session.editor, 1);
        QVERIFY(!anchor.isEmpty());
        session.type(QStringLiteral("dd"));
        // Deleting a line merges it with the next one in the document, and the heading's record
        // has to win over that of the deleted paragraph, or links to the anchor would break.
        QCOMPARE(anchorOfBlock(session.editor, 0), anchor);
    }

    // A table at the note's start has an empty paragraph before it, which the editor keeps.
    void deletingFirstLineBeforeTable()
    {
        VimSession session;
        session.load(":p:^first | :table:x");
        const QString before = session.buffer().text();
        QVERIFY(before.startsWith(QStringLiteral("first\n")));
        // "first" and its line end are 6 characters, so the whole line is asked for.
        session.buffer().replace({0, 6}, QString());
        // The line itself stays, now empty, because the table needs a paragraph before it.
        QCOMPARE(session.buffer().text(), QStringLiteral("\n") + before.mid(6));
        const QTextBlock first = session.editor->QTextEdit::document()->firstBlock();
        // That paragraph carries no record of its own. So it isn't part of the note, and the saved
        // note holds the table alone.
        QVERIFY(!first.blockFormat().hasProperty(BlockKind));
        QCOMPARE(session.reloaded(), QStringLiteral(":table:x"));
    }

    void onlyHeadingDeletedGetsNewAnchor()
    {
        VimSession session;
        session.load(":h1:^Only");
        const QString anchor = anchorOfBlock(session.editor, 0);
        // The range covers "Only" and its line end, 5 characters, which is the whole note.
        session.buffer().replace({0, 5}, QString());
        QCOMPARE(session.describe(), QStringLiteral(":h1:^"));
        const QString now = anchorOfBlock(session.editor, 0);
        QVERIFY(!now.isEmpty());
        // The heading that remains counts as a new one. Compare the test above in which a heading
        // that merely moves up keeps its anchor.
        QVERIFY(now != anchor);
    }

    void replaceInsideBoldListItemSplitsIt()
    {
        VimSession session;
        session.load("b1:p:*abcdef*");
        VimEditorBuffer &buffer = session.buffer();
        buffer.beginEdit();
        // Takes out "cd" and writes three characters, the middle one a line end, which splits the
        // item in two.
        const VimRange written = buffer.replace({2, 2}, QStringLiteral("x\ny"));
        buffer.endEdit();
        // The returned range covers what was written, not what was replaced: length 3, where 2
        // characters went.
        QCOMPARE(written, (VimRange{2, 3}));
        // Both halves stay list items, and the new letters take on the bold of the text around
        // them.
        QCOMPARE(session.describe().remove(u'^'), QStringLiteral("b1:p:*abx* | b1:p:*yef*"));
    }

    void lineBreakForms_data()
    {
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<QString>("text");
        // Two characters, but one line break: treating them one by one would leave an empty line
        // between "ab" and "cd".
        QTest::addRow("CR LF") << QStringLiteral("\r\n") << "ab\ncd\n";
        QTest::addRow("CR") << QStringLiteral("\r") << "ab\ncd\n";
        QTest::addRow("paragraph separator") << QString(QChar(0x2029)) << "ab\ncd\n";
        // The object character stands for a table or a node in the view, so inserted text must not
        // bring one in; it is dropped.
        QTest::addRow("object character") << QString(kObject) << "abcd\n";
    }

    void lineBreakForms()
    {
        QFETCH(QString, inserted);
        QFETCH(QString, text);
        VimSession session;
        session.loadText(QStringLiteral("abcd\n"));
        session.buffer().replace({2, 0}, inserted);
        QCOMPARE(session.buffer().text(), text);
    }

    void lineAfterTableObject()
    {
        VimSession session;
        session.load(":p:a | :table:x | :p:b");
        // Offset 3 is the line end behind the table's character. The text can't be added to the
        // table's line, so the leading line end makes a paragraph after it.
        session.buffer().replace({3, 0}, QStringLiteral("\nnew"));
        QCOMPARE(session.describe().remove(u'^'), QStringLiteral(":p:a | :table:x | :p:new | :p:b"));
    }

    void richPutOfHeading()
    {
        VimSession session;
        session.load(":h2:^Head | :p:body");
        const QString anchor = anchorOfBlock(session.editor, 0);
        // Yanks the heading's line, moves to the body and puts the copy above it, which is right
        // below the original.
        session.type(QStringLiteral("yyjP"));
        QCOMPARE(session.describe().remove(u'^'), QStringLiteral(":h2:Head | :h2:Head | :p:body"));
        // The original keeps its anchor; two headings with the same one would make it ambiguous.
        QCOMPARE(anchorOfBlock(session.editor, 0), anchor);
        // The copy is expanded and gets no anchor of its own from the register.
        const velm::blocks::Block copy = readBlock(session.editor->QTextEdit::document()->findBlockByNumber(1).blockFormat());
        QVERIFY(copy.anchorId != anchor);
        QVERIFY(!copy.collapsed);
        QCOMPARE(session.reloaded(), QStringLiteral(":h2:Head | :h2:Head | :p:body"));
    }

    void richPutKeepsMarks()
    {
        VimSession session;
        session.load(":p:^*bold* plain | :p:x");
        // The whole line is yanked and put below the last one, so the bold part has to travel in
        // the register along with the text.
        session.type(QStringLiteral("yyjp"));
        QCOMPARE(session.describe().remove(u'^'), QStringLiteral(":p:*bold* plain | :p:x | :p:*bold* plain"));
    }

    // A table put from a register shows as a table at once, as the saved note reads back, and
    // the put is undone in one step.
    void putTableShowsAsTable_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        // The caret ends on the first pasted line, as in Vim: the table's own line, never a
        // paragraph that keeps two tables apart.
        QTest::addColumn<QChar>("atCaret");
        // Two tables end up next to each other, the case in which the editor needs a paragraph
        // between them that isn't part of the note.
        QTest::addRow("below the table") << ":p:a | :table:^x | :p:b" << "yyp" << ":p:a | :table:x | :table:x | :p:b"
                                         << kObject;
        // The put line goes between two paragraphs, so here the table has no other table beside
        // it.
        QTest::addRow("between paragraphs") << ":p:a | :table:^x | :p:b | :p:c" << "yyjp"
                                            << ":p:a | :table:x | :p:b | :table:x | :p:c" << kObject;
        // The table becomes the first line of the note, above the paragraph the caret started on.
        QTest::addRow("above the first line") << ":p:^a | :table:x | :p:b" << "jyyggP"
                                              << ":table:x | :p:a | :table:x | :p:b" << kObject;
        // "yj" takes two lines, a paragraph and the table, so the first pasted line is text and
        // the caret ends on its "a".
        QTest::addRow("with the paragraph before it") << ":p:^a | :table:x | :p:b" << "yjGp"
                                                      << ":p:a | :table:x | :p:b | :p:a | :table:x" << QChar(u'a');
    }

    void putTableShowsAsTable()
    {
        QFETCH(QString, notation);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        QFETCH(QChar, atCaret);
        VimSession session;
        session.load(notation);
        // Kept without the caret mark, because undo has to restore the note while the caret may
        // end elsewhere.
        const QString before = session.describe().remove(u'^');
        session.type(keys);
        QCOMPARE(session.describe().remove(u'^'), expected);
        QCOMPARE(session.reloaded(), expected);
        QCOMPARE(session.buffer().text().at(session.cursor()), atCaret);
        // Every table record the editor holds is drawn as a table, never as a block.
        for (const DocumentEntry &entry : session.editor->documentEntries()) {
            // The record says what the entry is, and entry.table whether the editor draws it as a
            // table; the check below ties the two together.
            const velm::blocks::Block record = NoteEditor::entryBlock(entry);
            if (record.kind == velm::blocks::BlockKind::node && record.objectType() == QLatin1String("table"))
                QVERIFY2(entry.table, qPrintable(session.describe()));
        }
        // The Vim view is the one a fresh Vim session over the saved note has.
        const QString view = session.buffer().text();
        // The second session gets the saved form of the note, so a difference in the views means
        // the put left something in the editor that saving would lose.
        VimSession fresh;
        fresh.editor->loadDocument(*session.editor->document(nullptr));
        fresh.controller->resetMode();
        QCOMPARE(view, fresh.buffer().text());
        // One "u" has to take back the whole put, and one redo has to bring it back; a put made of
        // several undo steps would fail here.
        session.type(QStringLiteral("u"));
        QCOMPARE(session.describe().remove(u'^'), before);
        session.type(QStringLiteral("<C-R>"));
        QCOMPARE(session.describe().remove(u'^'), expected);
    }

    // A command that leaves the note as it was does not cost an undo of its own: the next
    // undo leaves the caret where it stood, or undoes the change before it.
    void unchangedNoteAndUndo_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("cursor");
        // Replacing "a" by "a" changes nothing, so the "u" finds nothing to undo and the caret
        // stays at offset 1.
        QTest::addRow("a replaced by a") << ":p:x^a | :p:end" << "rau" << ":p:xa | :p:end" << 1;
        QTest::addRow("twice") << ":p:x^a | :p:end" << "rara2u" << ":p:xa | :p:end" << 1;
        // The dd changes nothing, so the undo takes back the put.
        QTest::addRow("deleting the paragraph between two tables") << ":p:a | :table:^x | :p:b" << "yypkddu"
                                                                  << ":p:a | :table:x | :p:b" << 4;
    }

    void unchangedNoteAndUndo()
    {
        QFETCH(QString, notation);
        QFETCH(QString, keys);
        QFETCH(QString, expected);
        QFETCH(int, cursor);
        VimSession session;
        session.load(notation);
        session.type(keys);
        // The note, the caret and the saved form are checked separately: an undo that took back
        // too much could leave one of them right by chance.
        QCOMPARE(session.describe().remove(u'^'), expected);
        QCOMPARE(session.cursor(), cursor);
        QCOMPARE(session.reloaded(), expected);
    }

    void changedRegisterIsPutPlain()
    {
        VimSession session;
        session.load(":h1:^Head | :p:body");
        // Copies "Head" and its line end as a whole line; the register then holds both the plain
        // text and the rich form.
        velm::vim::VimRegister reg = session.buffer().copyRich({0, 5}, true);
        // From here on the register's text no longer matches its rich form, so the rich form must
        // not be used for the put.
        reg.text = QStringLiteral("Other\n");
        session.buffer().beginEdit();
        // Offset 5 is the start of "body", behind the heading's line end.
        session.buffer().pasteRich(reg, 5);
        session.buffer().endEdit();
        // Plain text with the format found at the insertion point: a paragraph continuing the
        // heading's line ends up as the body's record, not a copied heading.
        QCOMPARE(session.buffer().text(), QStringLiteral("Head\nOther\nbody\n"));
        const velm::blocks::Block put = readBlock(session.editor->QTextEdit::document()->findBlockByNumber(1).blockFormat());
        QCOMPARE(put.kind, velm::blocks::BlockKind::paragraph);
    }

    void partialNodeLineCarriesNoRecord()
    {
        VimSession session;
        session.load(":p:ab | :image:pic");
        // "ab" and its line end are 3 characters, so the range stops right before the image at
        // offset 3.
        const velm::vim::VimRegister reg = session.buffer().copyRich({0, 3}, false);
        // The pointer form of any_cast gives null for another type, so a register without a rich
        // form fails the check below and is not dereferenced.
        const auto *payload = std::any_cast<VimFragment>(&reg.rich);
        QVERIFY(payload);
        // One block: the paragraph. The image's line starts where the range ends and must not come
        // along.
        QCOMPARE(int(payload->blocks.size()), 1);
        QCOMPARE(payload->fragment.value("format").toString(), QStringLiteral("velmora-fragment"));
        // The image's character and its line end are the full line, and so the node's record goes
        // into the register.
        const velm::vim::VimRegister whole = session.buffer().copyRich({3, 2}, true);
        QCOMPARE(int(std::any_cast<VimFragment>(&whole.rich)->blocks.size()), 1);
        QCOMPARE(std::any_cast<VimFragment>(&whole.rich)->blocks.front().kind, velm::blocks::BlockKind::node);
    }

    void undoRestoresRecords()
    {
        VimSession session;
        session.load(":h1:^Title | b1:p:item");
        const QString before = session.describe();
        // J makes one line of the heading and the list item, and x then deletes the blank between
        // them: two changes, hence two undos.
        session.type(QStringLiteral("Jx"));
        session.type(QStringLiteral("uu"));
        // The list item's record was lost in the join, so the undo has to restore the kind and the
        // list as well as the text. The copy is needed because remove changes the string it is
        // called on.
        QCOMPARE(session.describe().remove(u'^'), QString(before).remove(u'^'));
    }

    void folds()
    {
        VimSession session;
        // The view is "Head", "a", "b" and "Next", with lines starting at offsets 0, 5, 7 and 9.
        session.load(":h1:Head | :p:a | :p:b | :h1:Next");
        VimEditorBuffer &buffer = session.buffer();
        buffer.setSelection({0, 0}, false);
        // Folding the heading hides the lines up to the next heading of the same level, here "a"
        // and "b".
        QVERIFY(buffer.fold(0));
        QVERIFY(buffer.isSegmentHidden(1));
        // A hidden line reports the run of hidden lines; the heading itself is not folded.
        QCOMPARE(buffer.foldAt(6), (std::optional<VimRange>{{5, 4}}));
        QCOMPARE(buffer.foldAt(0), std::nullopt);
        // Moving down from the heading passes over the folded section.
        std::optional<double> x;
        QCOMPARE(buffer.moveDisplayLines(0, 1, x), std::optional<int>(9));
        // A second fold opens the section again, so the line is visible afterwards.
        QVERIFY(buffer.fold(1));
        QVERIFY(!buffer.isSegmentHidden(1));
    }

    void foldClosesEnclosingToggle()
    {
        VimSession session;
        session.load("g1:p:Toggle | g1:p:in^side | :p:after");
        // The caret is on the line that gets hidden, so folding has to move it.
        QVERIFY(session.buffer().fold(0));
        // The caret ends on the toggle's own line, which stays visible, and the line after the
        // group is untouched.
        QCOMPARE(session.describe(), QStringLiteral("g1-closed:p:Toggle^ | g1-closed:p:inside | :p:after"));
    }

    void foldWithNothingToFold()
    {
        VimSession session;
        session.load(":p:^plain | :p:more");
        // There is neither a heading above nor a toggle around the lines; false tells the engine
        // that nothing happened.
        QVERIFY(!session.buffer().fold(0));
    }

    void displayLines()
    {
        VimSession session;
        session.loadText(QStringLiteral("one\ntwo\n"));
        std::optional<double> x;
        // Offset 4 is the last line, and there is none below it. The empty result means no move,
        // which differs from staying at the same offset.
        QCOMPARE(session.buffer().moveDisplayLines(4, 1, x), std::nullopt);
        // A long paragraph wraps; with the preferred x infinite, gj lands on the end of the
        // next visual line.
        QString word = QStringLiteral("word ");
        // 80 times 5 characters make a paragraph of 400, too long for one line of the editor.
        session.loadText(QStringLiteral("short\n") + word.repeated(80) + QStringLiteral("\n"));
        VimEditorBuffer &buffer = session.buffer();
        // An infinite x stands for the line's end, as after "$", whatever the length of the line
        // reached.
        std::optional<double> infinite = std::numeric_limits<double>::infinity();
        const std::optional<int> down = buffer.moveDisplayLines(0, 1, infinite);
        QVERIFY(down);
        const VimRange line = buffer.displayLine(*down);
        // Shorter than the paragraph, which proves that it did wrap; without wrapping the checks
        // below would show nothing.
        QVERIFY(line.length < 400);
        // The caret rests on the last character of the display line, not behind it.
        QCOMPARE(*down, line.start + line.length - 1);
        // A fresh value, because the x is passed by reference and the first call may have changed
        // it.
        std::optional<double> again = std::numeric_limits<double>::infinity();
        const std::optional<int> second = buffer.moveDisplayLines(*down, 1, again);
        QVERIFY(second);
        QVERIFY(*second > *down);
    }

    void normalModeEditIsNotReportedButShown()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc\n"));
        int reports = 0;
        // Replaces the engine's hook with a counter, so any report of the edit below would be
        // seen.
        session.buffer().outsideEdit = [&reports](VimRange, int) { ++reports; };
        QTextCursor cursor(session.editor->QTextEdit::document());
        // The text goes in through the document, past the Vim buffer, while the engine is in
        // normal mode.
        cursor.insertText(QStringLiteral("x"));
        QCOMPARE(reports, 0);
        // Although nothing was reported, the view must not be stale, or later offsets would be one
        // short.
        QCOMPARE(session.buffer().text(), QStringLiteral("xabc\n"));
    }

    // The snapshot kept up to date key by key in insert mode equals one read afresh, and reports
    // what a comparison of the whole texts reports.
    void typingUpdatesMatchFullRebuild_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addRow("plain typing") << "jAhello<Esc>";
        // Letters typed before an equal letter are the hard case: comparing "aab" with "aaab"
        // doesn't show which "a" is the new one.
        QTest::addRow("repeated letters") << "jIaaa<Esc>";
        // The two backspaces take away text that was there before the insert, so the view has to
        // shrink first and then grow.
        QTest::addRow("backspace") << "jA<BS><BS>x<Esc>";
        // Enter adds a line in the middle, so the segments after it, the table's included, have to
        // move.
        QTest::addRow("enter splits") << "ja<CR>z<Esc>";
    }

    void typingUpdatesMatchFullRebuild()
    {
        QFETCH(QString, keys);
        VimSession session;
        session.load(":p:first | :p:aab | :table:x | :p:last");
        VimEditorBuffer &buffer = session.buffer();
        QList<std::pair<VimRange, int>> reported;
        // Kept and called from the new hook, because the engine still has to hear about the typing
        // while the test listens.
        const auto engineHook = buffer.outsideEdit;
        buffer.outsideEdit = [&](VimRange range, int delta) {
            reported.append({range, delta});
            engineHook(range, delta);
        };
        session.type(keys);
        // A new buffer reads the document from scratch and serves as the reference for the one
        // updated key by key.
        VimEditorBuffer fresh(session.editor);
        QCOMPARE(buffer.text(), fresh.text());
        for (std::size_t i = 0; i < buffer.segmentList().size(); ++i) {
            // start is the offset in the text and position the place in the document; around a
            // table they drift apart, so both are compared.
            QCOMPARE(buffer.segmentList()[i].start, fresh.segmentList()[i].start);
            QCOMPARE(buffer.segmentList()[i].position, fresh.segmentList()[i].position);
        }
        // Guards the test itself: without a report the typing would not have gone the way that is
        // tested here.
        QVERIFY(!reported.isEmpty());
    }

    // A substitution replaces from the last match to the first without reading the document
    // again in between; the note must come out as replacing each match on its own, with a
    // buffer that knows nothing of the replacements before it, leaves it, in either order.
    void replacementRunsMatchOneAtATime_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("forward");
        // The rows come in pairs, the same edit from the last match and from the first, since the
        // two orders put different demands on the buffer's view.
        QTest::addRow("from the last: growing, in marks") << ":p:a *bab* a | :h1:aa | :p:x a" << "a" << "XYZ" << false;
        QTest::addRow("from the first: growing, in marks") << ":p:a *bab* a | :h1:aa | :p:x a" << "a" << "XYZ" << true;
        // Every match is deleted, so the second paragraph becomes empty and its line has to stay
        // in place.
        QTest::addRow("from the last: shrinking") << ":p:aaa b aaa | :p:aa | :p:baab" << "aa" << "" << false;
        QTest::addRow("from the first: shrinking") << ":p:aaa b aaa | :p:aa | :p:baab" << "aa" << "" << true;
        QTest::addRow("from the last: around a table") << ":p:a | :table:x | :p:a a" << "a" << "bb" << false;
        QTest::addRow("from the first: around a table") << ":p:a | :table:x | :p:a a" << "a" << "bb" << true;
        // Each replacement splits a line, so the number of segments changes in the middle of the
        // run.
        QTest::addRow("from the last: line breaks among them") << ":p:a,b,c | :p:d,e" << "," << "\n" << false;
        QTest::addRow("from the first: line breaks among them") << ":p:a,b,c | :p:d,e" << "," << "\n" << true;
        QTest::addRow("from the last: in a list") << "b1:p:one e | b1:p:two ee | :p:e" << "e" << "E" << false;
        QTest::addRow("from the first: in a list") << "b1:p:one e | b1:p:two ee | :p:e" << "e" << "E" << true;
    }

    void replacementRunsMatchOneAtATime()
    {
        QFETCH(QString, notation);
        QFETCH(QString, pattern);
        QFETCH(QString, replacement);
        QFETCH(bool, forward);
        VimSession session;
        session.load(notation);
        // The second session takes the same replacements one at a time, each through a new buffer,
        // and gives the expected result.
        VimSession plain;
        plain.load(notation);
        const QString text = session.buffer().text();
        // The search goes on behind each match, so matches don't overlap: "aaa" holds one "aa", at
        // its start.
        QList<int> found;
        for (int at = int(text.indexOf(pattern)); at >= 0; at = int(text.indexOf(pattern, at + pattern.size())))
            found.append(at);
        // With a single match there would be no run to test.
        QVERIFY(found.size() > 1);

        // From the first match on, each later match has moved by what the ones before it changed:
        // those replacements land after the part of the text known right and must read it again.
        QList<int> at;
        // How far one replacement moves the text after it: "a" to "XYZ" gives 2. Matches found at
        // 0, 3 and 6 are then replaced at 0, 5 and 10 when going forward.
        const int step = int(replacement.size() - pattern.size());
        for (qsizetype k = 0; k < found.size(); ++k)
            at.append(forward ? found.at(k) + int(k) * step : found.at(found.size() - 1 - k));
        VimEditorBuffer &buffer = session.buffer();
        // The run is one edit group. The reference below opens and closes a group for each
        // replacement instead.
        buffer.beginEdit();
        for (const int offset : at)
            buffer.replace({offset, int(pattern.size())}, replacement);
        buffer.endEdit();
        for (const int offset : at) {
            // Made inside the loop, so each replacement starts from a view read from the document
            // as it stands.
            VimEditorBuffer alone(plain.editor);
            alone.beginEdit();
            alone.replace({offset, int(pattern.size())}, replacement);
            alone.endEdit();
        }

        // First the two notes are compared as saved; the checks after it compare the buffer's kept
        // view with a fresh one of the same document.
        QCOMPARE(session.reloaded(), plain.reloaded());
        VimEditorBuffer fresh(session.editor);
        QCOMPARE(buffer.text(), fresh.text());
        // Checked before the loop, which uses the same index for both lists.
        QCOMPARE(buffer.segmentList().size(), fresh.segmentList().size());
        for (std::size_t i = 0; i < buffer.segmentList().size(); ++i) {
            QCOMPARE(buffer.segmentList()[i].start, fresh.segmentList()[i].start);
            QCOMPARE(buffer.segmentList()[i].position, fresh.segmentList()[i].position);
        }
    }

    void insertedRangeMatchesComparison()
    {
        VimSession session;
        session.loadText(QStringLiteral("xay\n"));
        VimEditorBuffer &buffer = session.buffer();
        QList<VimRange> ranges;
        buffer.outsideEdit = [&](VimRange range, int) { ranges.append(range); };
        // Set by hand, without an insert command: the buffer reports edits made past it in insert
        // mode, and this test needs the report alone.
        session.engine().mode = velm::vim::VimMode::insert;
        // An "a" typed before an "a": the whole-text comparison puts the change after the old one.
        QTextCursor cursor(session.editor->QTextEdit::document());
        // Position 1 is right before the "a" of "xay". The text becomes "xaay", and the report
        // says offset 2, although the letter went in at 1.
        cursor.setPosition(1);
        cursor.insertText(QStringLiteral("a"));
        QCOMPARE(ranges, (QList<VimRange>{{2, 1}}));
        // Back to normal mode before the session is destroyed, since no insert was really begun.
        session.engine().mode = velm::vim::VimMode::normal;
    }
};

VELM_TEST_MAIN(TestVimEditorBuffer)

#include "tst_vimeditorbuffer.moc"

} // namespace tst_vimeditorbuffer
