/*
 * Runs a real NoteEditor under a VimController and turns the result into text that tests can
 * compare. A test builds a session, fills it with loadText or load, sends keys with type, and
 * reads the note back with describe or reloaded. Loading changes the editor behind the
 * controller's back, so both loaders end by bringing the controller into line.
 */
#include "vimeditorfixture.h"

#include "blocknotation.h"
#include "document/blockconversion.h"

#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

namespace vimfixture {

using velm::editor::NoteEditor;

// The window owns the editor as its Qt parent, so the plain editor pointer is valid only while the
// window lives.
VimSession::VimSession(const velm::vim::VimOptions &options) : window(std::make_unique<QWidget>())
{
    auto *layout = new QVBoxLayout(window.get());
    editor = new NoteEditor(window.get());
    layout->addWidget(editor);
    window->resize(640, 480);
    window->show();
    window->activateWindow();
    editor->setFocus();
    controller = std::make_unique<velm::editor::VimController>(editor, options);
}

VimSession::~VimSession()
{
    // The controller was built on the editor, so it goes while the window still keeps that editor
    // alive.
    controller.reset();
}

void VimSession::loadText(const QString &text)
{
    velm::blocks::BlockList blocks;
    QStringList lines = text.split(u'\n');
    // Only the piece after the final line break is dropped: "a\n\n" splits into "a", "" and "" and
    // gives two paragraphs, the second empty.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString &line : lines) {
        velm::blocks::Block block;
        if (!line.isEmpty())
            block.runs.append({line, {}, false});
        blocks.push_back(block);
    }
    editor->loadDocument(velm::blocks::toDocument(blocks));
    // Keeps a test's undo from reaching back past the loaded text.
    editor->QTextEdit::document()->clearUndoRedoStacks();
    controller->resetMode();
}

void VimSession::load(const QString &notation)
{
    blocknotation::load(*editor, notation);
    controller->syncFromEditorCursor();
}

void VimSession::type(const QString &keys)
{
    for (int i = 0; i < keys.size();) {
        const int close = int(keys.indexOf(u'>', i));
        // A "<" with no ">" after it, or directly followed by one, is typed as a plain character.
        if (keys.at(i) == u'<' && close > i + 1) {
            const QString name = keys.mid(i + 1, close - i - 1);
            i = close + 1;
            // Control keys are found by letter offset: "<C-R>" gives 'r' - 'a' = 17, and Key_A +
            // 17 is Key_R. A name that matches no branch is skipped without a key press.
            if (name == u"Esc")
                QTest::keyClick(editor, Qt::Key_Escape);
            else if (name == u"CR")
                QTest::keyClick(editor, Qt::Key_Return);
            else if (name == u"BS")
                QTest::keyClick(editor, Qt::Key_Backspace);
            else if (name == u"Tab")
                QTest::keyClick(editor, Qt::Key_Tab);
            else if (name == u"lt")
                QTest::keyClick(editor, '<');
            else if (name.startsWith(u"C-"))
                QTest::keyClick(editor, Qt::Key(Qt::Key_A + (name.at(2).toLower().unicode() - u'a')),
                                Qt::ControlModifier);
            continue;
        }
        const QChar ch = keys.at(i++);
        // keyClick takes a single char, so characters beyond ASCII are sent as press and release
        // events that carry their text.
        if (ch.unicode() < 0x80) {
            QTest::keyClick(editor, char(ch.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Press, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, editor, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
}

QString VimSession::describe()
{
    return blocknotation::describe(*editor);
}

QString VimSession::reloaded()
{
    QString error;
    const std::optional<velm::doc::Node> node = editor->document(&error);
    // The reason is returned as the text, so a failed save shows up in the test's comparison.
    if (!node)
        return QStringLiteral("refused: ") + error;
    NoteEditor fresh;
    fresh.loadDocument(*node);
    QTextCursor cursor(fresh.QTextEdit::document());
    cursor.movePosition(QTextCursor::End);
    fresh.setTextCursor(cursor);
    QString text = blocknotation::describe(fresh);
    return text.remove(u'^');
}

} // namespace vimfixture
