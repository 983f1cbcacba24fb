/*
 * Pastes blocks, plain text and files into a NoteEditor and checks the resulting note, cursor,
 * formats and undo steps. Small helpers write notes as JSON text with a ^ where the cursor goes,
 * loadAtMarker opens them, and describe turns the edited document into one line that can be
 * compared with an expected string. Two seeded generators build larger pastes, and each of these
 * is run twice, once with a global switch of the editor on and once with it off, so that the two
 * results can be compared. Those switches are shared by the whole process, so the helpers that set
 * them put the former value back before they return.
 */
#include "editorfixture.h"
#include "pastefixture.h"
#include "reloadcheck.h"

#include "document/output.h"
#include "document/schema.h"
#include "editor/core/input/cursorinsertion.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/markformats.h"
#include "editor/core/text/tablebatch.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace tst_cursorinsertion {

using pastefixture::doc;
using pastefixture::loadAtMarker;
using pastefixture::para;
using velm::editor::NoteEditor;

namespace {

// The text is spliced into the JSON as it stands, here and in the helpers below, so it must hold
// no quote or backslash. A ^ in it is the cursor marker that loadAtMarker looks for.
QByteArray bold(const QByteArray &text)
{
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text +
           R"(","marks":[{"type":"bold"}]}]})";
}

// The default anchor is a fixed value, so a test can tell whether a heading kept it. A paste with
// several headings passes a different anchor for each, as randomPaste does.
QByteArray heading(const QByteArray &text, const QByteArray &anchor = "0190a0b0-0000-7000-8000-0000000000a1")
{
    return R"({"type":"heading","attrs":{"level":2,"anchorId":")" + anchor +
           R"("},"content":[{"type":"text","text":")" + text + R"("}]})";
}

// Each item is finished block JSON, not bare text, and may hold several blocks joined by commas.
// attrs goes in directly after the type, so a value that isn't empty has to bring its own leading
// comma.
QByteArray list(const QByteArray &type, const QList<QByteArray> &items, const QByteArray &attrs = {})
{
    QByteArray out = R"({"type":")" + type + R"(")" + attrs + R"(,"content":[)";
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The comma goes before each item but the first, so an empty list of items still gives
        // valid JSON with an empty content array.
        if (i)
            out += ',';
        out += R"({"type":"listItem","content":[)" + items[i] + "]}";
    }
    return out + "]}";
}

QByteArray taskItem(const QByteArray &text, bool checked)
{
    return R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":)" +
           QByteArray(checked ? "true" : "false") + R"(},"content":[)" + para(text) + "]}]}";
}

QByteArray code(const QByteArray &text)
{
    return R"({"type":"codeBlock","content":[{"type":"text","text":")" + text + R"("}]})";
}

// One row of two cells with a paragraph in each, which describe shows as table(a|b).
QByteArray table(const QByteArray &a, const QByteArray &b)
{
    return R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[)" +
           para(a) + R"(]},{"type":"tableCell","content":[)" + para(b) + "]}]}]}";
}

// An image has no text to hold a ^, so the notes that start with one carry no marker. The expected
// strings of those tests put the pasted content directly after the image.
QByteArray image(const QByteArray &id)
{
    return R"({"type":"image","attrs":{"resourceId":")" + id + R"("}})";
}

// A paragraph inside depth nested quotes.
QByteArray quoted(int depth, const QByteArray &inner)
{
    // Wraps from the inside out. A depth of 0 gives inner back unchanged, which the nesting tests
    // use for a paragraph at the top level.
    QByteArray out = inner;
    for (int i = 0; i < depth; ++i)
        out = R"({"type":"blockquote","content":[)" + out + "]}";
    return out;
}

QString describe(NoteEditor &editor)
{
    // NoteEditor has a document() of its own that returns the note in its saved form, so the text
    // document underneath has to be asked for through QTextEdit.
    return pastefixture::describe(*editor.QTextEdit::document());
}

// Blocks of every kind with tables among them, from a seed: tables first, last, side by side,
// after lists and quotes.
QByteArray randomPaste(quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray out;
    // The upper bound is exclusive, so a paste has 1 to 13 blocks. The index i then stays at 12 or
    // below, which keeps the 10 + i in the heading anchors at two digits (10 to 22) and the
    // anchors at full length.
    const int count = random.bounded(1, 14);
    for (int i = 0; i < count; ++i) {
        const QByteArray word = "w" + QByteArray::number(i);
        // The block at count / 2 is the forced table: with 1 block that is block 0, with 13 it is
        // block 6. The other positions draw from 0 to 7, and 7 falls through to default, so
        // further tables turn up by chance and may stand first, last or side by side.
        QByteArray block;
        // At least one table in every paste.
        switch (i == count / 2 ? 7 : random.bounded(8)) {
        case 0: block = para(word); break;
        case 1: block = bold(word); break;
        case 2: block = heading(word, "0190a0b0-0000-7000-8000-0000000001" + QByteArray::number(10 + i)); break;
        case 3: block = list("bulletList", {para(word), para(word + "b")}); break;
        case 4: block = taskItem(word, i % 2 == 0); break;
        case 5: block = quoted(1, para(word)); break;
        case 6: block = code(word); break;
        default: block = table(word + "a", word + "b"); break;
        }
        // Each block brings the comma before it, so the result can go straight into doc() without
        // a trailing one.
        out += (out.isEmpty() ? "" : ",") + block;
    }
    return out;
}

// The note as saved, the cursor, and what one undo leaves.
QStringList pasteOutcome(const QByteArray &document, const QByteArray &pasted, bool together)
{
    // The switch is global, so its old value is kept here and put back as soon as the insertion is
    // done. Saving, undo and redo below therefore run under the former setting, and only loading
    // and pasting run under the chosen one.
    const bool was = velm::editor::fillPastedTablesTogether;
    velm::editor::fillPastedTablesTogether = together;
    NoteEditor editor;
    loadAtMarker(editor, document);
    editor.insertBlocksAtCursor(editorfixture::blocksOf(pasted));
    velm::editor::fillPastedTablesTogether = was;
    QString error;
    const std::optional<velm::doc::Node> saved = editor.document(&error);
    // Callers rely on this order: 0 is the note after the paste, 1 the cursor position, 2 the
    // saved note, 3 the note after undo and 4 the note after redo. When saving fails the error
    // text takes place 2, so a failure in just one of the two forms shows up as a difference.
    QStringList outcome{describe(editor), QString::number(editor.textCursor().position()),
                        saved ? QString::fromUtf8(velm::doc::compactText(*saved)) : error};
    editor.undo();
    outcome.append(describe(editor));
    editor.redo();
    outcome.append(describe(editor));
    return outcome;
}


// Text runs under many marks, in paragraphs of every kind a run's format depends on: headings of
// each level, code, quotes, open and finished tasks, lists, table cells, line breaks. From a seed.
QByteArray markedPaste(quint32 seed)
{
    QRandomGenerator random(seed);
    // Each of these marks is drawn on its own with a chance of one in three, so a run can carry
    // all five at once or none.
    static const QList<QByteArray> flags = {R"({"type":"bold"})", R"({"type":"italic"})",
                                            R"({"type":"underline"})", R"({"type":"strike"})",
                                            R"({"type":"code"})"};
    // Marks in one group exclude each other: a run gets at most one from each, so it can't have
    // two links, two colours, or be superscript and subscript together. Two values in a group let
    // neighbouring runs differ in the value alone, which a format remembered under too coarse a
    // key would mix up.
    static const QList<QByteArray> choices[] = {
        {R"({"type":"link","attrs":{"href":"https://example.com/a"}})",
         R"({"type":"link","attrs":{"href":"https://example.com/b"}})"},
        {R"({"type":"textColor","attrs":{"color":"#FF0000"}})", R"({"type":"textColor","attrs":{"color":"#0563C1"}})"},
        {R"({"type":"highlight","attrs":{"color":"#FFFF00"}})"},
        {R"({"type":"fontSize","attrs":{"size":18}})", R"({"type":"fontSize","attrs":{"size":9}})"},
        {R"({"type":"superscript"})", R"({"type":"subscript"})"},
    };
    // Gives 1 to 5 text runs as the inside of a content array. With marked false they come out as
    // bare text with neither marks nor line breaks, which is the form used for code blocks.
    const auto runs = [&](bool marked) {
        QByteArray out;
        const int count = random.bounded(1, 6);
        for (int i = 0; i < count; ++i) {
            if (i)
                out += ',';
            if (marked && random.bounded(6) == 0) {
                // The break carries its own trailing comma because a text run is sure to follow it
                // in the same pass, so the array stays valid.
                out += R"({"type":"hardBreak"},)";
            }
            QList<QByteArray> marks;
            if (marked) {
                for (const QByteArray &flag : flags)
                    if (random.bounded(3) == 0)
                        marks.append(flag);
                // The outer draw decides whether the group is used at all, the inner one which of
                // its values is taken.
                for (const QList<QByteArray> &group : choices)
                    if (random.bounded(3) == 0)
                        marks.append(group.at(random.bounded(int(group.size()))));
            }
            out += R"({"type":"text","text":"r)" + QByteArray::number(i) + '"';
            // A run without marks leaves the key out altogether and doesn't write an empty array.
            if (!marks.isEmpty())
                out += R"(,"marks":[)" + marks.join(',') + ']';
            out += '}';
        }
        return out;
    };
    // Makes a new random paragraph at each call, so the two list items or the two table cells
    // below get different runs.
    const auto paragraph = [&] { return R"({"type":"paragraph","content":[)" + runs(true) + "]}"; };
    QByteArray out;
    // 2 to 11 blocks, so the anchors made from 10 + i below keep two digits, as in randomPaste.
    const int count = random.bounded(2, 12);
    for (int i = 0; i < count; ++i) {
        QByteArray block;
        // Eight draws for six cases: 6 and 7 both go to default, so about a quarter of the blocks
        // are plain paragraphs.
        switch (random.bounded(8)) {
        case 0:
            // Levels run from 1 to 4, as the upper bound of bounded() is exclusive.
            block = R"({"type":"heading","attrs":{"level":)" + QByteArray::number(random.bounded(1, 5)) +
                    R"(,"anchorId":"0190a0b0-0000-7000-8000-0000000002)" + QByteArray::number(10 + i) +
                    R"("},"content":[)" + runs(true) + "]}";
            break;
        case 1: block = R"({"type":"codeBlock","content":[)" + runs(false) + "]}"; break;
        case 2: block = quoted(1, paragraph()); break;
        case 3:
            block = R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":)" +
                    QByteArray(random.bounded(2) ? "true" : "false") + R"(},"content":[)" + paragraph() + "]}]}";
            break;
        case 4: block = list("bulletList", {paragraph(), paragraph()}); break;
        case 5:
            // One ordinary cell and one header cell, so marks are tried in both kinds within a
            // single row.
            block = R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[)" +
                    paragraph() + R"(]},{"type":"tableHeader","content":[)" + paragraph() + "]}]}]}";
            break;
        default: block = paragraph(); break;
        }
        out += (out.isEmpty() ? "" : ",") + block;
    }
    return out;
}

// Every paragraph's block and char formats and every fragment's text and format, cells included.
QList<std::pair<QString, QTextFormat>> formatsOf(const QTextDocument &document)
{
    QList<std::pair<QString, QTextFormat>> out;
    // The chain of blocks in a QTextDocument runs through table cells too, so no separate walk
    // over the tables is needed.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The first half of each pair is a label that compareFormats prints on failure. An empty
        // paragraph has no fragments but still adds its two format entries, so its block and char
        // formats are compared as well.
        out.append({QStringLiteral("paragraph %1").arg(block.blockNumber()), block.blockFormat()});
        out.append({QStringLiteral("paragraph %1 chars").arg(block.blockNumber()), block.charFormat()});
        for (auto it = block.begin(); !it.atEnd(); ++it)
            out.append({it.fragment().text(), it.fragment().charFormat()});
    }
    return out;
}

// The paste's formats, its outcome as pasteOutcome sees it, and the pasted note loaded afresh.
struct FormatOutcome {
    // Taken straight after the paste, before undo and redo touch the document.
    QList<std::pair<QString, QTextFormat>> pasted;
    // Same five entries in the same order as pasteOutcome returns.
    QStringList outcome;
    // Stays empty when the note can't be saved, which the test checks for separately.
    QList<std::pair<QString, QTextFormat>> loaded;
    // What reloadcheck finds different between the shown note and its reloaded form; the test
    // expects an empty string.
    QString reloaded;
};

FormatOutcome formatOutcome(const QByteArray &document, const QByteArray &pasted, bool remember)
{
    // Unlike in pasteOutcome, the switch stays set until the end, because the second editor's load
    // below has to run under the same setting as the paste.
    const bool was = velm::editor::rememberMarkFormats;
    velm::editor::rememberMarkFormats = remember;
    FormatOutcome made;
    NoteEditor editor;
    loadAtMarker(editor, document);
    editor.insertBlocksAtCursor(editorfixture::blocksOf(pasted));
    made.pasted = formatsOf(*editor.QTextEdit::document());
    QString error;
    const std::optional<velm::doc::Node> saved = editor.document(&error);
    made.outcome = QStringList{describe(editor), QString::number(editor.textCursor().position()),
                               saved ? QString::fromUtf8(velm::doc::compactText(*saved)) : error};
    made.reloaded = reloadcheck::differences(editor);
    if (saved) {
        // A second editor gets the saved note, so that formats made by loading are captured apart
        // from those made by pasting.
        NoteEditor fresh;
        fresh.loadDocument(*saved);
        made.loaded = formatsOf(*fresh.QTextEdit::document());
    }
    editor.undo();
    made.outcome.append(describe(editor));
    editor.redo();
    made.outcome.append(describe(editor));
    velm::editor::rememberMarkFormats = was;
    return made;
}

// Container ids are new at every paste and load (the saved notes compare equal without them), so
// the levels and the key derived from them are left out.
QTextFormat withoutContainerIds(QTextFormat format)
{
    // The format comes in by value, so only this copy loses the two properties and the lists being
    // compared stay as they were.
    format.clearProperty(velm::editor::Levels);
    format.clearProperty(velm::editor::JsonKey);
    return format;
}

// The QCOMPARE and QVERIFY2 macros return from this function only, not from the test that called
// it. A caller therefore has to ask QTest::currentTestFailed() afterwards if it is to stop at the
// first failure.
void compareFormats(const QList<std::pair<QString, QTextFormat>> &remembered,
                    const QList<std::pair<QString, QTextFormat>> &fresh)
{
    // The sizes have to match first, since the loop reads both lists with the same index.
    QCOMPARE(remembered.size(), fresh.size());
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        // A label or fragment text that differs means the two documents were split into runs
        // differently, and the formats at this index would not belong to the same text.
        QCOMPARE(remembered.at(i).first, fresh.at(i).first);
        QVERIFY2(withoutContainerIds(remembered.at(i).second) == withoutContainerIds(fresh.at(i).second),
                 qPrintable(fresh.at(i).first));
    }
}

} // namespace

// Qt Test calls each private slot as a test of its own, and a slot ending in _data supplies the
// rows for the slot of the same name. The tests build their own editors, so no note carries over
// from one row to the next.
class TestCursorInsertion : public QObject {
    Q_OBJECT

private slots:
    // In the expected strings ¶ separates blocks, the part before the colon is the kind of block
    // with its containers (p/bullet/bullet is a paragraph two lists deep), *X* is bold, and |
    // separates table cells. In the documents one ^ is the cursor and two mark a selection.
    void insertBlocks_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("pasted");
        QTest::addColumn<QString>("expected");

        // A single paragraph doesn't split the line, and its bold mark comes along with the text.
        QTest::newRow("one plain paragraph goes inline")
            << doc(para("ab^cd")) << doc(bold("X")) << "p:ab*X*cd";
        // The first pasted paragraph joins the text before the cursor, the last one stays a block
        // of its own, and the rest of the line follows it as a new paragraph.
        QTest::newRow("three paragraphs split the line")
            << doc(para("ab^cd")) << doc(para("one") + "," + para("two") + "," + para("three"))
            << "p:abone ¶ p:two ¶ p:three ¶ p:cd";
        QTest::newRow("an empty paragraph takes the first block")
            << doc(para("^")) << doc(heading("Head") + "," + para("x")) << "h2:Head ¶ p:x";
        QTest::newRow("a list nests in the list item")
            << doc(list("bulletList", {para("x^")})) << doc(list("bulletList", {para("a"), para("b")}))
            << "p/bullet:x ¶ p/bullet/bullet:a ¶ p/bullet/bullet:b";
        QTest::newRow("a heading at the start of a line")
            << doc(para("^cd")) << doc(heading("H")) << "h2:H ¶ p:cd";
        QTest::newRow("a table into an empty paragraph")
            << doc(para("^")) << doc(table("a", "b")) << "table(a|b)";
        QTest::newRow("a table then a paragraph")
            << doc(para("x^")) << doc(table("a", "b") + "," + para("after")) << "p:x ¶ table(a|b) ¶ p:after";
        QTest::newRow("two tables in a row")
            << doc(para("^")) << doc(table("a", "b") + "," + table("c", "d")) << "table(a|b) ¶ table(c|d)";
        // A cell isn't split into blocks here: "one" and "two" are added to the "a" in front of
        // the cursor with nothing between them.
        QTest::newRow("paragraphs into a table cell stay text")
            << doc(table("a^", "b")) << doc(para("one") + "," + bold("two")) << "table(aonetwo|b)";
        // A heading can't be taken as cell text, so it lands after the table and the cell keeps
        // its content.
        QTest::newRow("a heading pasted in a cell goes after the table")
            << doc(table("a^", "b")) << doc(heading("H")) << "table(a|b) ¶ h2:H";
        QTest::newRow("blocks after an image")
            << doc(image("r1") + "," + para("z")) << doc(para("x") + "," + para("y"))
            << "node(image) ¶ p:x ¶ p:y ¶ p:z";
        // "bc" goes first, and the paste then splits what is left between "a" and "d" as it would
        // at a bare cursor.
        QTest::newRow("a selection is replaced")
            << doc(para("a^bc^d")) << doc(para("X") + "," + para("Y")) << "p:aX ¶ p:Y ¶ p:d";
        QTest::newRow("a table into a bullet item")
            << doc(list("bulletList", {para("x^")})) << doc(table("a", "b") + "," + para("after")) << "p/bullet:x ¶ table(a|b) ¶ p/bullet:after";
        QTest::newRow("code into a bullet item")
            << doc(list("bulletList", {para("x^")})) << doc(code("c") + "," + para("after")) << "p/bullet:x ¶ code/bullet:c ¶ p/bullet:after";
        // Outside a list an empty paragraph gives way to a pasted table, as in the row "a table
        // into an empty paragraph". In a list item it stays, because the item has to open with a
        // paragraph.
        QTest::newRow("a table into an empty bullet item")
            << doc(list("bulletList", {para("x"), para("^")})) << doc(table("a", "b")) << "p/bullet:x ¶ p/bullet: ¶ table(a|b)";
        QTest::newRow("code into an empty bullet item")
            << doc(list("bulletList", {para("^")})) << doc(code("c")) << "p/bullet: ¶ code/bullet:c";
        QTest::newRow("a heading into a bullet item")
            << doc(list("bulletList", {para("x^")})) << doc(heading("H") + "," + para("after")) << "p/bullet:x ¶ h2/bullet:H ¶ p/bullet:after";
        QTest::newRow("code into a checklist item")
            << doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":false},"content":[)" + para("x^") + "]}]}")
            << doc(code("c") + "," + para("after")) << "p/task:x ¶ code/task:c ¶ p/task:after";
        QTest::newRow("a table into a quote")
            << doc(R"({"type":"blockquote","content":[)" + para("x^") + "]}") << doc(table("a", "b")) << "p/quote:x ¶ table(a|b)";
    }

    void insertBlocks()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, pasted);
        QFETCH(QString, expected);

        NoteEditor editor;
        loadAtMarker(editor, document);
        // Taken after loading, so the undo at the end is measured against the loaded note and not
        // against an empty editor.
        const QString before = describe(editor);
        editor.insertBlocksAtCursor(editorfixture::blocksOf(pasted));
        QCOMPARE(describe(editor), expected);
        // What the paste shows is what the note keeps: a list item, for one, opens with a paragraph.
        QCOMPARE(reloadcheck::differences(editor), QString());
        QString error;
        QVERIFY2(editor.document(&error).has_value(), qPrintable(error));
        // One undo takes the whole insertion back.
        editor.undo();
        QCOMPARE(describe(editor), before);
    }

    // Tables go in empty and are filled once the paste's edit has ended; filling each as it
    // comes is the plain form, and both must leave the same note, cursor and undo step.
    void tablesFilledTogetherAsEachAsItComes_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("pasted");
        QTest::newRow("into an empty paragraph") << doc(para("^")) << doc(table("a", "b") + "," + para("x"));
        QTest::newRow("mid line") << doc(para("ab^cd")) << doc(para("x") + "," + table("a", "b") + "," + para("y"));
        QTest::newRow("two tables, nothing between")
            << doc(para("x^")) << doc(table("a", "b") + "," + table("c", "d") + "," + table("e", "f"));
        QTest::newRow("a table last") << doc(list("bulletList", {para("i^")})) << doc(para("x") + "," + table("a", "b"));
        QTest::newRow("after an image") << doc(image("r1") + "," + para("z")) << doc(table("a", "b"));
        // Not into a heading: the half after the cursor gets a new anchor of its own each time.
        for (quint32 seed = 1; seed <= 40; ++seed) {
            // The seed also picks the place: multiples of 3 paste into an empty paragraph, a
            // remainder of 1 pastes mid line, and a remainder of 2 pastes into a bullet item with
            // a paragraph after it. Seed 40, for example, has remainder 1 and goes between "ab"
            // and "cd".
            const QByteArray where = seed % 3 == 0 ? doc(para("^")) : seed % 3 == 1 ? doc(para("ab^cd"))
                                                                                  : doc(list("bulletList", {para("i^x")}) + "," + para("y"));
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << where << doc(randomPaste(seed));
        }
    }

    void tablesFilledTogetherAsEachAsItComes()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, pasted);
        const QStringList together = pasteOutcome(document, pasted, true);
        const QStringList plain = pasteOutcome(document, pasted, false);
        // Compared entry by entry, so a failure shows the one text that differs.
        for (qsizetype i = 0; i < plain.size(); ++i)
            QCOMPARE(together.at(i), plain.at(i));
        // Guards against a paste that is dropped in both forms, which would otherwise compare
        // equal.
        QVERIFY2(together.at(0).contains(QLatin1String("table(")), qPrintable(together.at(0)));
        // Redo has to bring back the pasted note, filled tables included. The plain form needs no
        // check of its own, as the loop has already shown both entries to be equal.
        QCOMPARE(together.at(4), together.at(0));
    }

    // Formats remembered within a paste or a load are the ones applyMarks makes afresh: the same
    // document, formats, saved note, cursor and undo step.
    void rememberedFormatsAreMadeAfresh_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("pasted");
        for (quint32 seed = 1; seed <= 30; ++seed) {
            const QByteArray where = seed % 3 == 0   ? doc(para("^"))
                                     : seed % 3 == 1 ? doc(para("ab^cd"))
                                                     : doc(list("bulletList", {para("i^x")}) + "," + para("y"));
            // The paste is generated once for the row, so both settings work on the very same
            // bytes.
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << where << doc(markedPaste(seed));
        }
    }

    void rememberedFormatsAreMadeAfresh()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, pasted);
        const FormatOutcome remembered = formatOutcome(document, pasted, true);
        const FormatOutcome fresh = formatOutcome(document, pasted, false);
        QCOMPARE(remembered.outcome, fresh.outcome);
        compareFormats(remembered.pasted, fresh.pasted);
        // Without this the test would run on after a failed comparison, since the macros in
        // compareFormats leave only that function.
        if (QTest::currentTestFailed())
            return;
        compareFormats(remembered.loaded, fresh.loaded);
        if (QTest::currentTestFailed())
            return;
        // The loaded list is empty if saving failed, and two empty lists would pass the comparison
        // above without proving anything.
        QVERIFY(!fresh.loaded.isEmpty());
        QCOMPARE(remembered.reloaded, QString());
        QCOMPARE(remembered.outcome.at(4), remembered.outcome.at(0));
    }

    // The key tells apart what the format depends on, and only that.
    void formatsAreToldApartByWhatTheyShow_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("same");
        const QByteArray linkA = R"({"type":"text","text":"x","marks":[{"type":"link","attrs":{"href":"https://a.example/"}}]})";
        const QByteArray linkB = R"({"type":"text","text":"x","marks":[{"type":"link","attrs":{"href":"https://b.example/"}}]})";
        const QByteArray plain = R"({"type":"text","text":"x"})";
        const auto p = [](const QByteArray &run) { return R"({"type":"paragraph","content":[)" + run + "]}"; };
        const auto h = [](int level, const QByteArray &run) {
            return R"({"type":"heading","attrs":{"level":)" + QByteArray::number(level) + R"(},"content":[)" + run + "]}";
        };
        const auto task = [&](bool checked) {
            return R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":)" +
                   QByteArray(checked ? "true" : "false") + R"(},"content":[)" + p(plain) + "]}]}";
        };
        QTest::newRow("two links") << p(linkA) << p(linkB) << false;
        QTest::newRow("one link twice") << p(linkA) << p(linkA) << true;
        QTest::newRow("heading levels") << h(1, plain) << h(3, plain) << false;
        QTest::newRow("heading levels 1 and 2") << h(1, plain) << h(2, plain) << false;
        QTest::newRow("open and finished task") << task(false) << task(true) << false;
        QTest::newRow("paragraph and quote") << p(plain) << quoted(1, p(plain)) << false;
        // The list changes the block around the text but not the character format, so the two may
        // share one. A quote, in the row above, does change it.
        QTest::newRow("paragraph and list item") << p(plain) << list("bulletList", {p(plain)}) << true;
    }

    void formatsAreToldApartByWhatTheyShow()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, same);
        // Containers are flattened into the list of blocks, so back() is the paragraph inside the
        // quote, task or list and carries what it needs to know about them.
        const velm::blocks::BlockList a = editorfixture::blocksOf(doc(first));
        const velm::blocks::BlockList b = editorfixture::blocksOf(doc(second));
        NoteEditor editor;
        // One object serves both requests, so the second could be answered with what the first
        // left behind. If the key ignored the link address, for instance, "two links" would get
        // the first format again and fail the comparison with applyMarks below.
        velm::editor::MarkFormats formats(editor.style());
        const QTextCharFormat madeA = formats.format(a.back().runs.value(0).marks, a.back());
        const QTextCharFormat madeB = formats.format(b.back().runs.value(0).marks, b.back());
        // Remembered or not, each is what applyMarks makes for its own run.
        QVERIFY(madeA == velm::editor::applyMarks(a.back().runs.value(0).marks, a.back(), editor.style()));
        QVERIFY(madeB == velm::editor::applyMarks(b.back().runs.value(0).marks, b.back(), editor.style()));
        // The check is on the formats themselves, so a row states whether they look the same and
        // not how they are remembered.
        QCOMPARE(madeA == madeB, same);
    }

    // Clean text comes back as it was; the rest loses exactly what a filter of one character at a
    // time drops: control characters but tab and line feed, and the object character.
    void pastedTextKeepsWhatANoteTakes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("clean") << QStringLiteral("words,\ttab\nand line");
        // The escape \a takes the letter with it, so this is a bell followed by "bc", and "bc" is
        // what should be left.
        QTest::newRow("bell first") << QStringLiteral("\abc");
        QTest::newRow("object character last") << QStringLiteral("abc\uFFFC");
        // Holds characters from both sides of the rule. The carriage return and 0x01, 0x07 and
        // 0x1F are dropped, as is 0xFFFC, while 0x7F and 0x2028 are kept. The halves of a
        // surrogate pair are drawn separately, so either can turn up alone, and each is kept.
        static const char16_t pool[] = {u'a', u'b', u' ', u'\t', u'\n', u'\r', 0x01, 0x07, 0x1F, 0x7F,
                                        0xFFFC, 0x2028, 0x00E9, 0xD83D, 0xDE00, 0x20AC};
        for (quint32 seed = 1; seed <= 40; ++seed) {
            QRandomGenerator random(seed);
            QString text;
            const int length = random.bounded(0, 60);
            // Every other seed is clean but for its last few characters.
            const bool cleanStart = seed % 2 == 0;
            // With an even seed and a length of 10, positions 0 to 6 use the first five characters
            // and 7 to 9 the whole pool, so the first character to drop comes late. At a length of
            // 3 or less every position uses the whole pool.
            for (int i = 0; i < length; ++i) {
                // The first five of the pool are all kept.
                const int choices = cleanStart && i < length - 3 ? 5 : int(std::size(pool));
                text += QChar(pool[random.bounded(choices)]);
            }
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << text;
        }
    }

    void pastedTextKeepsWhatANoteTakes()
    {
        QFETCH(QString, text);
        // The plain filter that pastableText is measured against: one pass, each character judged
        // by itself.
        QString plain;
        for (const QChar c : text)
            if ((c.unicode() >= 0x20 || c == u'\t' || c == u'\n') && c != QChar::ObjectReplacementCharacter)
                plain += c;
        QCOMPARE(velm::editor::pastableText(text), plain);
    }

    // Cleaning works on the caller's copy: the list it was copied from keeps its text, runs and
    // table cells alike, and a list with nothing to clean comes back equal.
    void cleaningLeavesTheOriginalAlone()
    {
        using velm::blocks::Block;
        Block paragraph;
        // The first run has something to remove and the second has not, so both cases occur within
        // one block.
        paragraph.runs.append({QStringLiteral("a\u0007b"), {}, false});
        paragraph.runs.append({QStringLiteral("clean"), {}, false});
        // A table's text sits inside the JSON of its node and not in runs, so it needs cleaning by
        // another path. This text has a character to drop in the middle and one at the end.
        const QJsonObject text{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), QStringLiteral("x\u0001y\uFFFC")}};
        const QJsonObject cellParagraph{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                        {QStringLiteral("content"), QJsonArray{text}}};
        const QJsonObject cell{{QStringLiteral("type"), QStringLiteral("tableCell")},
                               {QStringLiteral("content"), QJsonArray{cellParagraph}}};
        const QJsonObject row{{QStringLiteral("type"), QStringLiteral("tableRow")}, {QStringLiteral("content"), QJsonArray{cell}}};
        Block table;
        table.kind = velm::blocks::BlockKind::node;
        table.node = QJsonObject{{QStringLiteral("type"), QStringLiteral("table")}, {QStringLiteral("content"), QJsonArray{row}}};
        const velm::blocks::BlockList original{paragraph, table};

        // The copy may share its data with original until it is written to, which is what makes
        // the checks on original below worthwhile.
        velm::blocks::BlockList cleaned = original;
        velm::editor::cleanPastedBlocks(cleaned);
        QCOMPARE(cleaned.at(0).runs.at(0).text, QStringLiteral("ab"));
        QCOMPARE(cleaned.at(0).runs.at(1).text, QStringLiteral("clean"));
        // Four steps of content and index 0 lead from the table to its row, the cell, the
        // paragraph and at last the text.
        const QJsonObject cleanedText = cleaned.at(1).node.toObject()[QLatin1String("content")][0][QLatin1String("content")][0]
                                            [QLatin1String("content")][0][QLatin1String("content")][0].toObject();
        QCOMPARE(cleanedText.value(QLatin1String("text")).toString(), QStringLiteral("xy"));
        QCOMPARE(original.at(0).runs.at(0).text, QStringLiteral("a\u0007b"));
        QVERIFY(original.at(1).node.toObject() == table.node.toObject());

        // Cleaning a second time finds nothing to remove and must change nothing.
        velm::blocks::BlockList again = cleaned;
        velm::editor::cleanPastedBlocks(again);
        QVERIFY(again == cleaned);
    }

    // The paste leaves "cd" in a block of its own after "two". The cursor has to stay at the end
    // of "two", so that typing goes on from the pasted text and not in front of "cd".
    void cursorEndsAfterTheInsertedContent()
    {
        NoteEditor editor;
        loadAtMarker(editor, doc(para("ab^cd")));
        editor.insertBlocksAtCursor(editorfixture::blocksOf(doc(para("one") + "," + para("two"))));
        QTextCursor cursor = editor.textCursor();
        QCOMPARE(cursor.block().text(), QStringLiteral("two"));
        QVERIFY(cursor.atBlockEnd());
    }

    // Both halves remain headings after the split, and copying the block format as it is would
    // give them the same anchor. The half before the cursor keeps the old one, and "cd" gets
    // another that isn't empty.
    void splitHeadingGivesTheSecondHalfANewAnchor()
    {
        NoteEditor editor;
        loadAtMarker(editor, doc(heading("ab^cd")));
        editor.insertBlocksAtCursor(editorfixture::blocksOf(doc(para("x") + "," + para("y"))));
        QTextDocument *text = editor.QTextEdit::document();
        const velm::blocks::Block first = velm::editor::readBlock(text->firstBlock().blockFormat());
        const velm::blocks::Block last = velm::editor::readBlock(text->lastBlock().blockFormat());
        QCOMPARE(text->lastBlock().text(), QStringLiteral("cd"));
        QCOMPARE(last.kind, velm::blocks::BlockKind::heading);
        QCOMPARE(first.anchorId, QStringLiteral("0190a0b0-0000-7000-8000-0000000000a1"));
        QVERIFY(!last.anchorId.isEmpty());
        QVERIFY(last.anchorId != first.anchorId);
    }

    void nestingPastTheLimitIsRefused_data()
    {
        QTest::addColumn<int>("outer");
        QTest::addColumn<int>("pasted");
        QTest::addColumn<bool>("accepted");

        // The depth at the cursor and the depth of the paste add up: limit - 2 and 2 make exactly
        // the limit and are accepted, while limit - 1 and 2 make one more and are refused.
        const int limit = velm::doc::kMaxContainerDepth;
        QTest::newRow("just fits") << limit - 2 << 2 << true;
        QTest::newRow("one too deep") << limit - 1 << 2 << false;
        QTest::newRow("deep paste at the top") << 0 << limit << true;
        QTest::newRow("deep paste in a quote") << 1 << limit << false;
    }

    void nestingPastTheLimitIsRefused()
    {
        QFETCH(int, outer);
        QFETCH(int, pasted);
        QFETCH(bool, accepted);

        NoteEditor editor;
        loadAtMarker(editor, doc(quoted(outer, para("x^"))));
        const QString before = describe(editor);
        // A refused paste must leave no undo step either, or the next undo would appear to do
        // nothing.
        const int steps = editor.QTextEdit::document()->availableUndoSteps();
        // The pasted quotes hold a paragraph that is no plain paragraph, so nothing goes inline.
        editor.insertBlocksAtCursor(editorfixture::blocksOf(doc(quoted(pasted, para("deep")))));
        QCOMPARE(describe(editor) != before, accepted);
        QCOMPARE(editor.QTextEdit::document()->availableUndoSteps() > steps, accepted);
        QString error;
        // The note has to be one that can be saved whether the paste was taken or refused.
        QVERIFY2(editor.document(&error).has_value(), qPrintable(error));
    }

    void aTableWhoseCellsNestTooDeepIsRefused()
    {
        // A table's cells may hold lists; they count with the containers around the table.
        QByteArray cellList = para("deep");
        // Two rounds give a list within a list, so the cell adds two levels. Under limit - 1
        // quotes that is one too many, and under limit - 2 it just reaches the limit.
        for (int i = 0; i < 2; ++i)
            cellList = list("bulletList", {para("item") + "," + cellList});
        const QByteArray deepTable =
            R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[)" +
            cellList + "]}]}]}";
        NoteEditor editor;
        loadAtMarker(editor, doc(quoted(velm::doc::kMaxContainerDepth - 1, para("x^"))));
        const QString before = describe(editor);
        editor.insertBlocksAtCursor(editorfixture::blocksOf(doc(deepTable)));
        QCOMPARE(describe(editor), before);
        // The same table fits one level higher.
        loadAtMarker(editor, doc(quoted(velm::doc::kMaxContainerDepth - 2, para("x^"))));
        editor.insertBlocksAtCursor(editorfixture::blocksOf(doc(deepTable)));
        // The quoted paragraph with "x" comes first, so only the end is compared. The text of the
        // nested items is run together within the cell.
        QVERIFY(describe(editor).endsWith(QLatin1String("table(itemitemdeep)")));
    }

    void plainText_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // The carriage return and line feed count as one break, the tab is kept and the bell is
        // dropped. That leaves two lines, which become two list items in a list but stay lines of
        // a single block in code.
        const QString mixed = QStringLiteral("a\r\nb\tc\x07");
        QTest::newRow("empty list item")
            << doc(list("bulletList", {para("^")})) << mixed << "p/bullet:a ¶ p/bullet:b\tc";
        QTest::newRow("code block") << doc(code("^")) << mixed << "code:a|b\tc";
        QTest::newRow("after an image") << doc(image("r1")) << "text"
                                        << "node(image) ¶ p:text";
        // "a" joins the checked item, which stays checked. "b" starts a new item, and that one
        // begins unchecked.
        QTest::newRow("checked item gives unchecked items") << doc(taskItem("x^", true)) << "a\nb"
                                                            << "p/task[x]:xa ¶ p/task:b";
        QTest::newRow("line separators split")
            << doc(para("^")) << QStringLiteral("a\u2028b\u2029c") << "p:a ¶ p:b ¶ p:c";
        QTest::newRow("object characters dropped") << doc(para("^")) << QStringLiteral("a\uFFFCb") << "p:ab";
    }

    void plainText()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, text);
        QFETCH(QString, expected);

        NoteEditor editor;
        loadAtMarker(editor, document);
        const QString before = describe(editor);
        editor.pastePlainText(text);
        QCOMPARE(describe(editor), expected);
        // However many lines were pasted, a single undo has to take them all back.
        editor.undo();
        QCOMPARE(describe(editor), before);
    }

    // "x" goes on in the bold of the text at the cursor, while "y" starts its own paragraph
    // without it.
    void laterLinesDropTheTypingMarks()
    {
        NoteEditor editor;
        loadAtMarker(editor, doc(bold("b^")));
        editor.pastePlainText(QStringLiteral("x\ny"));
        QCOMPARE(describe(editor), QStringLiteral("p:*bx* ¶ p:y"));
    }

    void resourcesBecomeAtoms()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList paths;
        // The files are only created, not written to, so they are empty. Each is closed at the end
        // of its round when the QFile goes out of scope.
        for (const char *name : {"photo.png", "notes.pdf", "broken.bin"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            paths.append(file.fileName());
        }
        // Declared before the editor and so destroyed after it, which keeps the pointer given to
        // setResourceProvider valid for as long as the editor exists.
        pastefixture::StoringResources resources;
        resources.refused.append(QStringLiteral("broken.bin"));
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        loadAtMarker(editor, doc(para("^")));
        // The return value counts the files that were attached: three are offered, one is refused,
        // and the other two still go in.
        QCOMPARE(editor.attachFiles(paths), 2);
        const velm::blocks::BlockList blocks =
            velm::editor::textDocumentBlocks(*editor.QTextEdit::document());
        // Two blocks and not three, as the empty paragraph gave way to the first of them.
        QCOMPARE(int(blocks.size()), 2);
        QCOMPARE(
            blocks[0].node,
            velm::editor::atomBlockForResource({"r1", "image", "photo.png", {}, {}, 0, 0, 0, {}, {}}).node);
        QCOMPARE(blocks[0].objectType(), QStringLiteral("image"));
        QCOMPARE(blocks[1].objectType(), QStringLiteral("attachment"));
        QCOMPARE(blocks[1].plainText(), QStringLiteral("notes.pdf"));

        editor.setReadOnly(true);
        // Read-only has to hold at both entrances: attachFiles reports 0, and insertResources,
        // called directly with a resource that is already imported, leaves the note at its two
        // blocks.
        QCOMPARE(editor.attachFiles(paths), 0);
        editor.insertResources({*resources.importFile(paths[0])});
        QCOMPARE(int(velm::editor::textDocumentBlocks(*editor.QTextEdit::document()).size()), 2);
    }
};

// A class with Q_OBJECT that is declared in a .cpp file needs its moc output included in that same
// file, hence the .moc line below.
VELM_TEST_MAIN(TestCursorInsertion)

#include "tst_cursorinsertion.moc"

} // namespace tst_cursorinsertion
