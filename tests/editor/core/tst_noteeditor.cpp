#include "editorfixture.h"

#include "document/json.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "editor/core/textproperty.h"

#include <QApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::editor::NoteEditor;

namespace {

QByteArray doc(const QByteArray &content)
{
    return R"({"type":"doc","content":[)" + content + "]}";
}

QByteArray para(const QByteArray &text)
{
    return text.isEmpty() ? QByteArray(R"({"type":"paragraph"})")
                          : R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}

velm::doc::Node parsed(const QByteArray &json)
{
    const velm::doc::ParseResult result = velm::doc::parse(QJsonDocument::fromJson(json).object());
    if (!result.document)
        qFatal("fixture does not parse: %s (%s)", qPrintable(result.error), json.constData());
    return *result.document;
}

QByteArray canonical(const velm::doc::Node &node)
{
    return velm::json::compact(node.toJson());
}

QByteArray saved(const NoteEditor &editor)
{
    QString error;
    const std::optional<velm::doc::Node> node = editor.document(&error);
    return node ? canonical(*node) : "refused: " + error.toUtf8();
}

} // namespace

class TestNoteEditor : public QObject {
    Q_OBJECT

private slots:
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
                 QMargins(28, 8, 28, 24));
        QCOMPARE(editor.QTextEdit::document()->documentMargin(), 4.0);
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

    void loadsAndHandsBack()
    {
        QFETCH(QByteArray, json);
        NoteEditor editor;
        QSignalSpy edited(&editor, &NoteEditor::edited);
        editor.loadDocument(parsed(json));
        QCOMPARE(saved(editor), canonical(parsed(json)));
        QCOMPARE(edited.count(), 0);
    }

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
        QCOMPARE(editor.QTextEdit::document()->firstBlock().charFormat().font().pixelSize(), 24);
        QCOMPARE(edited.count(), 0);
    }

    void checkpointBeforeLargeReplacement_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<int>("checkpoints");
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
            QCOMPARE(canonical(spy.at(0).at(0).value<velm::doc::Node>()), before);
            QCOMPARE(spy.at(0).at(1).toBool(), false);
            QCOMPARE(editor.QTextEdit::document()->firstBlock().text().size(), 2100 - selected + 1);
        }
    }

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

    void nearlyEqual_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("zero and 1e-13") << 0.0 << 1e-13 << true;
        QTest::newRow("zero and 2e-12") << 0.0 << 2e-12 << false;
        QTest::newRow("large, tiny difference") << 1e6 << 1e6 + 1e-7 << true;
        QTest::newRow("one and 1.000001") << 1.0 << 1.000001 << false;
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
        QVERIFY(record.runs.isEmpty());
    }
};

QTEST_MAIN(TestNoteEditor)
#include "tst_noteeditor.moc"
