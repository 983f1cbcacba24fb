// Random editing through real keys over a few notes: whatever happened, undoing every step gives
// back the note as loaded and redoing every step the note as it ended, byte for byte.
#include "blocknotation.h"
#include "editorfixture.h"
#include "randomactions.h"

#include "editor/core/noteeditor.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_randomediting {

using velm::editor::NoteEditor;

// Each data row fixes one note and one seed, so a failing row names the exact run to repeat. The
// checks compare the saved bytes of the editor, not its widgets or cursor.
class RandomEditingTest : public QObject {
    Q_OBJECT

private slots:
    void undoAndRedoEverything_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<quint32>("seed");
        // Every note is paired with seeds 1 to 6, so a corpus of three notes would give 18 rows.
        for (int n = 0; n < int(std::size(randomactions::corpus)); ++n)
            for (quint32 seed = 1; seed <= 6; ++seed)
                QTest::addRow("note %d, seed %u", n, seed) << QString::fromUtf8(randomactions::corpus[n]) << seed;
    }

    void undoAndRedoEverything()
    {
        QFETCH(QString, note);
        QFETCH(quint32, seed);
        NoteEditor editor;
        editor.resize(700, 500);
        randomactions::loadSaved(editor, note);
        // The baseline is what the editor saves right after loading, not the corpus text, so undo
        // is measured against the editor's own output.
        const QByteArray loaded = blocknotation::saved(editor);
        QVERIFY2(!loaded.startsWith("refused"), loaded.constData());

        QRandomGenerator random(seed);
        QStringList done;
        for (int step = 0; step < 150; ++step) {
            done.append(randomactions::act(editor, random));
            // Saving after every step catches a refusal at the action that caused it, and the
            // message ends with the actions up to that one.
            const QByteArray now = blocknotation::saved(editor);
            QVERIFY2(!now.startsWith("refused"), qPrintable(done.join(u',') + u' ' + QString::fromUtf8(now)));
        }
        const QByteArray ended = blocknotation::saved(editor);

        QTextDocument *text = editor.QTextEdit::document();
        // The loop asks the document's undo stack instead of counting to 150, because an action
        // need not match exactly one undo step.
        while (text->isUndoAvailable())
            editor.undo();
        QVERIFY2(blocknotation::saved(editor) == loaded, qPrintable(done.join(u',')));
        // Nothing may edit the document between the two loops, since a new edit would clear the
        // redo steps.
        while (text->isRedoAvailable())
            editor.redo();
        QVERIFY2(blocknotation::saved(editor) == ended, qPrintable(done.join(u',')));
    }
};

VELM_TEST_MAIN(RandomEditingTest)

#include "tst_randomediting.moc"

} // namespace tst_randomediting
