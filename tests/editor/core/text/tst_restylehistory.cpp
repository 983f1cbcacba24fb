#include "blocknotation.h"
#include "editorfixture.h"

#include "editor/core/noteeditor.h"
#include "tests/testmain.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_restylehistory {

using velm::editor::NoteEditor;

namespace {

int shownPixelSize(const NoteEditor &editor)
{
    const QTextBlock block = editor.QTextEdit::document()->firstBlock();
    return block.begin().atEnd() ? block.charFormat().font().pixelSize()
                                 : block.begin().fragment().charFormat().font().pixelSize();
}

} // namespace

// A change of text size or colours is a change of look, not of the note: it is no undo step and
// costs no history.
class RestyleHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void restyleKeepsTheHistory_data()
    {
        QTest::addColumn<bool>("palette");
        QTest::newRow("text size") << false;
        QTest::newRow("palette") << true;
    }

    void restyleKeepsTheHistory()
    {
        QFETCH(bool, palette);
        NoteEditor editor;
        blocknotation::load(editor, QStringLiteral(":p:one^"));
        QTest::keyClicks(&editor, QStringLiteral(" two"));
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClicks(&editor, QStringLiteral("three"));
        const QByteArray typed = blocknotation::saved(editor);
        QTextDocument *text = editor.QTextEdit::document();
        const int steps = text->availableUndoSteps();
        QVERIFY(steps > 0);

        if (palette)
            editor.setPalette(editorfixture::darkPalette());
        else
            editor.setTextSize(24);
        QCOMPARE(text->availableUndoSteps(), steps);
        QCOMPARE(blocknotation::saved(editor), typed);

        // Undo takes back the typing, not the look.
        QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(blocknotation::saved(editor) != typed);
        while (text->isUndoAvailable())
            editor.undo();
        QCOMPARE(blocknotation::describe(editor).remove(u'^'), QStringLiteral(":p:one"));
        if (!palette)
            QCOMPARE(shownPixelSize(editor), 24);
        while (text->isRedoAvailable())
            editor.redo();
        QCOMPARE(blocknotation::saved(editor), typed);
    }

    void restyleWithoutHistoryAddsNone()
    {
        NoteEditor editor;
        blocknotation::load(editor, QStringLiteral(":h1:Title | :p:body"));
        editor.setTextSize(20);
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
        QVERIFY(!editor.QTextEdit::document()->isModified());
    }
};

VELM_TEST_MAIN(RestyleHistoryTest)

#include "tst_restylehistory.moc"

} // namespace tst_restylehistory
