/*
 * Turns numbers drawn from a generator into key events, cursor moves and folds on a note editor. A
 * run starts with loadSaved, which puts the note, clipboard and undo history into a known state,
 * and goes on with repeated calls of act. The actions build on each other through the editor and
 * the system clipboard: paste uses what an earlier cut or copy left, and undo and redo walk the
 * history of the steps before them.
 */
#include "randomactions.h"

#include "blocknotation.h"
#include "editorfixture.h"

#include "editor/core/noteeditor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using velm::editor::NoteEditor;

namespace randomactions {

// Paragraphs are parted by " | ". The first two literals have no comma between them and form one
// note; a comma lost between two notes would merge them and leave the last pointer null.
const char *const corpus[4] = {
    ":h1:Title | :p:Some *bold* text | b1:p:one | b1:p:two | b1 b2:p:deeper | :image:r | :p:after | "
    ":h2:Sub | :code:ls -la | q3:p:quoted",
    ":h1*:Folded | :p:hidden | :h2:inner | :p:more | :h1:Open | t1:p:task | t1 x:p:done | :hr: | :p:tail",
    ":p:before | :attachment:f | :image:g | g1-closed:p:summary | g1-closed:p:inside | o2:p:first | o2:p:second",
    ":p:a | :table:cell | :p:b | c1-warning:p:called out",
};

// Loads twice: the notation first, then the JSON saved from it. The history is cleared last, so a
// later undo can't go back past the loaded note.
void loadSaved(NoteEditor &editor, const QString &notation)
{
    QGuiApplication::clipboard()->clear();
    blocknotation::load(editor, notation);
    editor.loadDocument(editorfixture::parsedDocument(blocknotation::saved(editor)));
    editor.QTextEdit::document()->clearUndoRedoStacks();
}

static void key(NoteEditor &editor, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(&editor, key, modifiers);
}

// Typing has two of the sixteen numbers and so comes up twice as often as each other action; 15
// falls to the default. Adding a case or another draw changes what a given seed replays.
QString act(NoteEditor &editor, QRandomGenerator &random)
{
    QTextDocument *text = editor.QTextEdit::document();
    switch (random.bounded(16)) {
    case 0:
    case 1: {
        static const QString letters = QStringLiteral("abc #-*>[]x1.`");
        const QChar typed = letters.at(random.bounded(int(letters.size())));
        if (typed == u' ')
            key(editor, Qt::Key_Space);
        else
            QTest::keyClicks(&editor, QString(typed));
        return QStringLiteral("type ") + typed;
    }
    case 2:
        key(editor, Qt::Key_Return);
        return QStringLiteral("enter");
    case 3:
        key(editor, Qt::Key_Backspace);
        return QStringLiteral("backspace");
    case 4:
        key(editor, Qt::Key_Delete);
        return QStringLiteral("delete");
    case 5: {
        QTextCursor cursor(text);
        // characterCount includes the final paragraph separator, so the draw is never from an
        // empty range: "ab" counts 3 and gives 0 to 2, where 2 is the end of the text.
        cursor.setPosition(random.bounded(text->characterCount()));
        editor.setTextCursor(cursor);
        return QStringLiteral("place %1").arg(cursor.position());
    }
    case 6:
        key(editor, Qt::Key_Right, Qt::ShiftModifier);
        key(editor, Qt::Key_Right, Qt::ShiftModifier);
        return QStringLiteral("select");
    case 7:
        key(editor, Qt::Key_Down, Qt::ShiftModifier);
        return QStringLiteral("select down");
    case 8:
        key(editor, Qt::Key_X, Qt::ControlModifier);
        return QStringLiteral("cut");
    case 9:
        key(editor, Qt::Key_C, Qt::ControlModifier);
        return QStringLiteral("copy");
    case 10:
        key(editor, Qt::Key_V, Qt::ControlModifier);
        return QStringLiteral("paste");
    case 11: {
        // Refreshed before the draw, because the index is taken from the size of entries().
        editor.refreshFolding();
        const int entry = random.bounded(int(editor.entries().size()));
        editor.toggleFold(entry);
        return QStringLiteral("fold %1").arg(entry);
    }
    case 12:
        key(editor, Qt::Key_Z, Qt::ControlModifier);
        return QStringLiteral("undo");
    case 13:
        key(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        return QStringLiteral("redo");
    case 14:
        key(editor, random.bounded(2) ? Qt::Key_Left : Qt::Key_Up);
        return QStringLiteral("back");
    default:
        key(editor, random.bounded(2) ? Qt::Key_Right : Qt::Key_Down);
        return QStringLiteral("on");
    }
}


} // namespace randomactions
