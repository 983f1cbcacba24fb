// The editor reads its document for each save through remembered format readings, and the note
// document is made from a snapshot on a worker thread. Both must give exactly what a plain,
// full reading of the document gives, whatever the user did in between.
#include "blocknotation.h"
#include "editorfixture.h"
#include "randomactions.h"
#include "reloadcheck.h"

#include "document/json.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textdocument.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <future>

namespace tst_documentsnapshot {

using velm::editor::NoteEditor;

namespace {

QByteArray compact(const std::optional<velm::doc::Node> &node, const QString &error)
{
    return node ? velm::json::compact(node->toJson()) : "refused: " + error.toUtf8();
}

// The document read in full, with no remembered readings.
QByteArray plainReading(const NoteEditor &editor)
{
    QString error;
    return compact(velm::editor::textDocumentNode(*editor.QTextEdit::document(), &error), error);
}

QByteArray editorReading(const NoteEditor &editor)
{
    QString error;
    return compact(editor.document(&error), error);
}

// The snapshot made into a document on another thread, as the autosave does.
QByteArray threadedReading(const NoteEditor &editor)
{
    auto made = std::async(std::launch::async, [snapshot = editor.snapshot()] {
        QString error;
        return compact(NoteEditor::documentOf(snapshot, &error), error);
    });
    return made.get();
}

int firstObjectPosition(const NoteEditor &editor)
{
    const QTextDocument *text = editor.QTextEdit::document();
    for (int i = 0; i < text->characterCount(); ++i)
        if (text->characterAt(i) == QChar::ObjectReplacementCharacter)
            return i;
    return -1;
}

void select(NoteEditor &editor, int from, int to)
{
    QTextCursor cursor(editor.QTextEdit::document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
}

enum class Edit { bold, boldUndone, heading, fold, imageWidth, anotherNote, tableCell, typedLetter };

} // namespace

class DocumentSnapshotTest : public QObject {
    Q_OBJECT

private slots:
    // Edits that change formats and not text, undo, and a document cleared for another note
    // (whose formats come back at the same indices): read once before, then again after.
    void readingAfterAnEdit_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<Edit>("edit");
        const QString text = QStringLiteral(":h1:Title | :p:Some *bold* text | b1:p:one | :image:r | :p:after");
        QTest::newRow("bold over a word") << text << Edit::bold;
        QTest::newRow("bold, then undone") << text << Edit::boldUndone;
        QTest::newRow("paragraph made a heading") << text << Edit::heading;
        QTest::newRow("heading folded") << text << Edit::fold;
        QTest::newRow("image width") << text << Edit::imageWidth;
        QTest::newRow("another note loaded") << text << Edit::anotherNote;
        QTest::newRow("typed into a table cell") << QStringLiteral(":p:a | :table:cell | :p:b") << Edit::tableCell;
        QTest::newRow("a letter typed") << text << Edit::typedLetter;
    }

    void readingAfterAnEdit()
    {
        QFETCH(QString, note);
        QFETCH(Edit, edit);
        NoteEditor editor;
        editor.resize(700, 500);
        blocknotation::load(editor, note);
        editor.loadDocument(editorfixture::parsedDocument(blocknotation::saved(editor)));
        const QByteArray before = editorReading(editor);
        QCOMPARE(before, plainReading(editor));

        switch (edit) {
        case Edit::bold:
        case Edit::boldUndone:
            editor.moveCursor(QTextCursor::Start);
            editor.moveCursor(QTextCursor::NextBlock);
            select(editor, editor.textCursor().position(), editor.textCursor().position() + 4);
            editor.toggleMark(QStringLiteral("bold"));
            if (edit == Edit::boldUndone) {
                QVERIFY(editorReading(editor) != before);
                QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
            }
            break;
        case Edit::heading:
            editor.moveCursor(QTextCursor::End);
            editor.setHeading(2);
            break;
        case Edit::fold:
            editor.refreshFolding();
            editor.toggleFold(0);
            break;
        case Edit::imageWidth: {
            const int image = firstObjectPosition(editor);
            QVERIFY(image >= 0);
            editor.setAtomAttribute(image, QStringLiteral("displayWidth"), 120);
            break;
        }
        case Edit::anotherNote:
            blocknotation::load(editor, QStringLiteral(":p:*first* | q1:p:quoted | :h3:Small | :code:x = 1"));
            break;
        case Edit::tableCell:
            editor.moveCursor(QTextCursor::Start);
            QTest::keyClick(&editor, Qt::Key_Down);
            QTest::keyClicks(&editor, QStringLiteral("zz"));
            break;
        case Edit::typedLetter:
            editor.moveCursor(QTextCursor::End);
            QTest::keyClicks(&editor, QStringLiteral("q"));
            break;
        }

        const QByteArray plain = plainReading(editor);
        QCOMPARE(editorReading(editor), plain);
        QCOMPARE(threadedReading(editor), plain);
        if (edit == Edit::boldUndone)
            QCOMPARE(plain, before);
        else
            QVERIFY2(plain != before, "the edit changed nothing, so the row shows nothing");
    }

    // Sequences the random editing once found where the editor showed one thing and saved
    // another; each step is "end N" (the caret at the end of paragraph N, hidden or not), a key
    // name, or "type" and a text.
    void knownSequences_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QStringList>("steps");
        // Delete selected the folded-away divider, and moving the caret out of the fold kept the
        // selection's anchor there: the letter then joined the divider's line to the heading.
        QTest::newRow("delete at a folded heading before a divider")
            << QStringLiteral(":p:a | :h1*:Folded | :hr: | :p:tail") << QStringList{"end 1", "Delete", "type x"};
        QTest::newRow("delete at a folded heading before an image")
            << QStringLiteral(":h1*:Folded | :image:r | :p:tail") << QStringList{"end 0", "Delete", "type x"};
        // Enter on an empty item in the middle of a numbered list splits it; the items after
        // went on counting from the first part, and started again once the note was reopened.
        QTest::newRow("numbered list split by Enter")
            << QStringLiteral(":p:x | o1:p:one | o1:p:two | o1:p:three")
            << QStringList{"end 1", "Return", "Return"};
        QTest::newRow("nested list split by Enter")
            << QStringLiteral("o1:p:one | o1 o2:p:a | o1 o2:p:b | o1 o2:p:c")
            << QStringList{"end 1", "Return", "Return"};
    }

    void knownSequences()
    {
        QFETCH(QString, note);
        QFETCH(QStringList, steps);
        NoteEditor editor;
        editor.resize(700, 500);
        randomactions::loadSaved(editor, note);
        const QByteArray loaded = plainReading(editor);
        for (const QString &step : std::as_const(steps)) {
            if (step.startsWith(u"end ")) {
                const QTextBlock block = editor.QTextEdit::document()->findBlockByNumber(step.mid(4).toInt());
                QVERIFY(block.isValid());
                QTextCursor cursor(block);
                cursor.movePosition(QTextCursor::EndOfBlock);
                editor.setTextCursor(cursor);
            } else if (step.startsWith(u"type ")) {
                QTest::keyClicks(&editor, step.mid(5));
            } else {
                QTest::keyClick(&editor, step == u"Delete" ? Qt::Key_Delete : Qt::Key_Return);
            }
        }
        const QByteArray plain = plainReading(editor);
        QVERIFY2(plain != loaded, "the steps changed nothing, so the row shows nothing");
        QCOMPARE(editorReading(editor), plain);
        QCOMPARE(threadedReading(editor), plain);
        const QString differences = reloadcheck::differences(editor);
        QVERIFY2(differences.isEmpty(), qPrintable(differences));
    }

    // Random editing over the notes of the undo test: after every step the remembered and the
    // threaded readings equal the plain one, and at the end the note saved and loaded again shows
    // and saves the same.
    void randomEditing_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<quint32>("seed");
        for (int n = 0; n < int(std::size(randomactions::corpus)); ++n)
            for (quint32 seed = 11; seed <= 13; ++seed)
                QTest::addRow("note %d, seed %u", n, seed) << QString::fromUtf8(randomactions::corpus[n]) << seed;
    }

    void randomEditing()
    {
        QFETCH(QString, note);
        QFETCH(quint32, seed);
        NoteEditor editor;
        editor.resize(700, 500);
        randomactions::loadSaved(editor, note);

        QRandomGenerator random(seed);
        QStringList done;
        for (int step = 0; step < 120; ++step) {
            done.append(randomactions::act(editor, random));
            const QByteArray plain = plainReading(editor);
            QVERIFY2(editorReading(editor) == plain, qPrintable(done.join(u',')));
            if (step % 10 == 9)
                QVERIFY2(threadedReading(editor) == plain, qPrintable(done.join(u',')));
        }
        const QString differences = reloadcheck::differences(editor);
        QVERIFY2(differences.isEmpty(), qPrintable(done.join(u',') + u' ' + differences));
    }
};

VELM_TEST_MAIN(DocumentSnapshotTest)

#include "tst_documentsnapshot.moc"

} // namespace tst_documentsnapshot
