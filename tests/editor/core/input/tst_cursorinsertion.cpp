#include "editorfixture.h"
#include "pastefixture.h"

#include "document/output.h"
#include "document/schema.h"
#include "editor/core/input/cursorinsertion.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/tablebatch.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

using pastefixture::doc;
using pastefixture::loadAtMarker;
using pastefixture::para;
using velm::editor::NoteEditor;

namespace {

QByteArray bold(const QByteArray &text)
{
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text +
           R"(","marks":[{"type":"bold"}]}]})";
}

QByteArray heading(const QByteArray &text, const QByteArray &anchor = "0190a0b0-0000-7000-8000-0000000000a1")
{
    return R"({"type":"heading","attrs":{"level":2,"anchorId":")" + anchor +
           R"("},"content":[{"type":"text","text":")" + text + R"("}]})";
}

QByteArray list(const QByteArray &type, const QList<QByteArray> &items, const QByteArray &attrs = {})
{
    QByteArray out = R"({"type":")" + type + R"(")" + attrs + R"(,"content":[)";
    for (qsizetype i = 0; i < items.size(); ++i) {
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

QByteArray table(const QByteArray &a, const QByteArray &b)
{
    return R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[)" +
           para(a) + R"(]},{"type":"tableCell","content":[)" + para(b) + "]}]}]}";
}

QByteArray image(const QByteArray &id)
{
    return R"({"type":"image","attrs":{"resourceId":")" + id + R"("}})";
}

// A paragraph inside depth nested quotes.
QByteArray quoted(int depth, const QByteArray &inner)
{
    QByteArray out = inner;
    for (int i = 0; i < depth; ++i)
        out = R"({"type":"blockquote","content":[)" + out + "]}";
    return out;
}

QString describe(NoteEditor &editor)
{
    return pastefixture::describe(*editor.QTextEdit::document());
}

// Blocks of every kind with tables among them, from a seed: tables first, last, side by side,
// after lists and quotes.
QByteArray randomPaste(quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray out;
    const int count = random.bounded(1, 14);
    for (int i = 0; i < count; ++i) {
        const QByteArray word = "w" + QByteArray::number(i);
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
        out += (out.isEmpty() ? "" : ",") + block;
    }
    return out;
}

// The note as saved, the cursor, and what one undo leaves.
QStringList pasteOutcome(const QByteArray &document, const QByteArray &pasted, bool together)
{
    const bool was = velm::editor::fillPastedTablesTogether;
    velm::editor::fillPastedTablesTogether = together;
    NoteEditor editor;
    loadAtMarker(editor, document);
    editor.insertBlocksAtCursor(editorfixture::blocksOf(pasted));
    velm::editor::fillPastedTablesTogether = was;
    QString error;
    const std::optional<velm::doc::Node> saved = editor.document(&error);
    QStringList outcome{describe(editor), QString::number(editor.textCursor().position()),
                        saved ? QString::fromUtf8(velm::doc::compactText(*saved)) : error};
    editor.undo();
    outcome.append(describe(editor));
    editor.redo();
    outcome.append(describe(editor));
    return outcome;
}

} // namespace

class TestCursorInsertion : public QObject {
    Q_OBJECT

private slots:
    void insertBlocks_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QByteArray>("pasted");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one plain paragraph goes inline")
            << doc(para("ab^cd")) << doc(bold("X")) << "p:ab*X*cd";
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
        QTest::newRow("paragraphs into a table cell stay text")
            << doc(table("a^", "b")) << doc(para("one") + "," + bold("two")) << "table(aonetwo|b)";
        QTest::newRow("a heading pasted in a cell goes after the table")
            << doc(table("a^", "b")) << doc(heading("H")) << "table(a|b) ¶ h2:H";
        QTest::newRow("blocks after an image")
            << doc(image("r1") + "," + para("z")) << doc(para("x") + "," + para("y"))
            << "node(image) ¶ p:x ¶ p:y ¶ p:z";
        QTest::newRow("a selection is replaced")
            << doc(para("a^bc^d")) << doc(para("X") + "," + para("Y")) << "p:aX ¶ p:Y ¶ p:d";
    }

    void insertBlocks()
    {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, pasted);
        QFETCH(QString, expected);

        NoteEditor editor;
        loadAtMarker(editor, document);
        const QString before = describe(editor);
        editor.insertBlocksAtCursor(editorfixture::blocksOf(pasted));
        QCOMPARE(describe(editor), expected);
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
        for (qsizetype i = 0; i < plain.size(); ++i)
            QCOMPARE(together.at(i), plain.at(i));
        QVERIFY2(together.at(0).contains(QLatin1String("table(")), qPrintable(together.at(0)));
        QCOMPARE(together.at(4), together.at(0));
    }

    void cursorEndsAfterTheInsertedContent()
    {
        NoteEditor editor;
        loadAtMarker(editor, doc(para("ab^cd")));
        editor.insertBlocksAtCursor(editorfixture::blocksOf(doc(para("one") + "," + para("two"))));
        QTextCursor cursor = editor.textCursor();
        QCOMPARE(cursor.block().text(), QStringLiteral("two"));
        QVERIFY(cursor.atBlockEnd());
    }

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
        const int steps = editor.QTextEdit::document()->availableUndoSteps();
        // The pasted quotes hold a paragraph that is no plain paragraph, so nothing goes inline.
        editor.insertBlocksAtCursor(editorfixture::blocksOf(doc(quoted(pasted, para("deep")))));
        QCOMPARE(describe(editor) != before, accepted);
        QCOMPARE(editor.QTextEdit::document()->availableUndoSteps() > steps, accepted);
        QString error;
        QVERIFY2(editor.document(&error).has_value(), qPrintable(error));
    }

    void aTableWhoseCellsNestTooDeepIsRefused()
    {
        // A table's cells may hold lists; they count with the containers around the table.
        QByteArray cellList = para("deep");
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
        QVERIFY(describe(editor).endsWith(QLatin1String("table(itemitemdeep)")));
    }

    void plainText_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        const QString mixed = QStringLiteral("a\r\nb\tc\x07");
        QTest::newRow("empty list item")
            << doc(list("bulletList", {para("^")})) << mixed << "p/bullet:a ¶ p/bullet:b\tc";
        QTest::newRow("code block") << doc(code("^")) << mixed << "code:a|b\tc";
        QTest::newRow("after an image") << doc(image("r1")) << "text"
                                        << "node(image) ¶ p:text";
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
        editor.undo();
        QCOMPARE(describe(editor), before);
    }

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
        for (const char *name : {"photo.png", "notes.pdf", "broken.bin"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            paths.append(file.fileName());
        }
        pastefixture::StoringResources resources;
        resources.refused.append(QStringLiteral("broken.bin"));
        NoteEditor editor;
        editor.setResourceProvider(&resources);
        loadAtMarker(editor, doc(para("^")));
        QCOMPARE(editor.attachFiles(paths), 2);
        const velm::blocks::BlockList blocks =
            velm::editor::textDocumentBlocks(*editor.QTextEdit::document());
        QCOMPARE(int(blocks.size()), 2);
        QCOMPARE(
            blocks[0].node,
            velm::editor::atomBlockForResource({"r1", "image", "photo.png", {}, {}, 0, 0, 0, {}, {}}).node);
        QCOMPARE(blocks[0].objectType(), QStringLiteral("image"));
        QCOMPARE(blocks[1].objectType(), QStringLiteral("attachment"));
        QCOMPARE(blocks[1].plainText(), QStringLiteral("notes.pdf"));

        editor.setReadOnly(true);
        QCOMPARE(editor.attachFiles(paths), 0);
        editor.insertResources({*resources.importFile(paths[0])});
        QCOMPARE(int(velm::editor::textDocumentBlocks(*editor.QTextEdit::document()).size()), 2);
    }
};

QTEST_MAIN(TestCursorInsertion)
#include "tst_cursorinsertion.moc"
