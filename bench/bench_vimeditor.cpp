// Vim mode in a long note: 10,000 paragraphs (about 1 MB). Typing in insert mode is measured
// beside the same typing with Vim mode off, the floor it must stay near (at most 1.2 times);
// normal-mode j, w and the status ruler at the note's end must stay under 2 ms a key;
// :%s/e/E/g over the whole note must finish under 2 s as one undo step.
#include "widgetbenchmarks.h"
#include "editor/core/noteeditor.h"
#include "vim/editor/vimcontroller.h"
#include "vim/editor/vimeditorbuffer.h"

#include "document/blockconversion.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <benchmark/benchmark.h>

namespace {

// Each paragraph carries its own number, from 0 to 9999, and is loaded as a block of its own, so
// block numbers in the editor can be used to pick a place in the note.
velm::doc::Node longNote()
{
    velm::blocks::BlockList blocks;
    const QString words = QStringLiteral("Paragraph %1 holds a line of ordinary words, long enough to wrap twice "
                                         "in a narrow window and fill a note of one megabyte.");
    for (int i = 0; i < 10000; ++i) {
        velm::blocks::Block block;
        block.runs.append({words.arg(i), {}, false});
        blocks.push_back(block);
    }
    return velm::blocks::toDocument(blocks);
}

// sendEvent returns after the widget has handled the event, so the key's direct work falls inside
// the timed part. Callers with just a character at hand pass Qt::Key_unknown and let the text
// carry it.
void send(QWidget &widget, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &release);
}

// 1,000 letters typed at the end of the middle paragraph, then taken away with undo (not timed).
void typing(benchmark::State &state, bool vim)
{
    velm::editor::NoteEditor editor;
    editor.resize(900, 700);
    editor.show();
    editor.loadDocument(longNote());
    std::unique_ptr<velm::editor::VimController> controller;
    if (vim)
        controller = std::make_unique<velm::editor::VimController>(&editor, velm::vim::VimOptions{});
    const QTextBlock block = editor.QTextEdit::document()->findBlockByNumber(5000);
    // Kept for all the runs: a QTextCursor moves along with text typed at its position and comes
    // back when undo removes it, so it marks the paragraph's end again for the next run.
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(cursor);
    if (vim)
        controller->syncFromEditorCursor();
    QApplication::processEvents();
    for (auto _ : state) {
        // The A and the Escape are timed with the letters, two keys more than the run with Vim
        // mode off has, against 1,000 letters.
        if (vim)
            send(editor, Qt::Key_A, QStringLiteral("A"));
        for (int i = 0; i < 1000; ++i)
            send(editor, Qt::Key_X, QStringLiteral("x"));
        if (vim)
            send(editor, Qt::Key_Escape, QString());
        state.PauseTiming();
        editor.undo();
        // Without this the undo history would carry over from one run to the next.
        editor.QTextEdit::document()->clearUndoRedoStacks();
        if (vim) {
            // The next run's A has to be read in normal mode and at the same place, so the mode
            // goes back first, then the cursor, and the controller is told of it last.
            controller->resetMode();
            editor.setTextCursor(cursor);
            controller->syncFromEditorCursor();
        }
        // Handles what typing and undo have posted, such as repaints, while the clock is stopped.
        // The figure is therefore the direct handling of the keys, without painting.
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_TypingVimOff(benchmark::State &state)
{
    typing(state, false);
}

void BM_TypingVimInsert(benchmark::State &state)
{
    typing(state, true);
}

// One normal-mode key near the note's end, with the status (and its ruler) built after it.
void normalKey(benchmark::State &state, Qt::Key key, const QString &text, const QString &back)
{
    velm::editor::NoteEditor editor;
    editor.resize(900, 700);
    editor.show();
    editor.loadDocument(longNote());
    velm::editor::VimController controller(&editor, velm::vim::VimOptions{});
    // Ten blocks from the end of 10,000, so j has room to move while any cost that grows with the
    // distance from the start shows.
    const QTextBlock block = editor.QTextEdit::document()->findBlockByNumber(9990);
    editor.setTextCursor(QTextCursor(block));
    controller.syncFromEditorCursor();
    QApplication::processEvents();
    for (auto _ : state) {
        send(editor, key, text);
        benchmark::DoNotOptimize(controller.status().ruler);
        state.PauseTiming();
        // The opposite key, untimed, takes the cursor back, k after j and b after w. Otherwise the
        // iterations would walk it into the note's end, where the key has nowhere to go.
        send(editor, Qt::Key_unknown, back);
        state.ResumeTiming();
    }
}

void BM_NormalJ(benchmark::State &state)
{
    normalKey(state, Qt::Key_J, QStringLiteral("j"), QStringLiteral("k"));
}

void BM_NormalW(benchmark::State &state)
{
    normalKey(state, Qt::Key_W, QStringLiteral("w"), QStringLiteral("b"));
}

void BM_SubstituteAll(benchmark::State &state)
{
    velm::editor::NoteEditor editor;
    editor.resize(900, 700);
    editor.show();
    for (auto _ : state) {
        state.PauseTiming();
        // Loaded again for each run, since the run before has replaced every e.
        editor.loadDocument(longNote());
        velm::editor::VimController controller(&editor, velm::vim::VimOptions{});
        editor.moveCursor(QTextCursor::Start);
        controller.syncFromEditorCursor();
        QApplication::processEvents();
        // The command line is typed while the clock is stopped; the Return below is what starts
        // the substitution.
        send(editor, Qt::Key_Colon, QStringLiteral(":"));
        for (const QChar c : QStringLiteral("%s/e/E/g"))
            send(editor, Qt::Key_unknown, QString(c));
        state.ResumeTiming();
        send(editor, Qt::Key_Return, QStringLiteral("\r"));
        // Timed here, unlike in typing(), so the work the substitution posts to the event loop
        // counts too.
        QApplication::processEvents();
        state.PauseTiming();
        // contains() is case-sensitive by default, so the new capital E doesn't match and a single
        // e left over fails the run.
        if (editor.toPlainText().contains(u'e'))
            state.SkipWithError("the substitution left matches behind");
        state.ResumeTiming();
    }
}

// Builds the status with no key sent and the cursor at rest, which tells how much of the
// BM_NormalJ and BM_NormalW figures is the ruler.
void BM_RulerAtEnd(benchmark::State &state)
{
    velm::editor::NoteEditor editor;
    editor.loadDocument(longNote());
    velm::editor::VimController controller(&editor, velm::vim::VimOptions{});
    editor.moveCursor(QTextCursor::End);
    controller.syncFromEditorCursor();
    for (auto _ : state)
        benchmark::DoNotOptimize(controller.status().ruler);
}

} // namespace

// One iteration is 1,000 letters, so a figure of 50 ms means 50 microseconds a letter.
BENCHMARK(BM_TypingVimOff)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TypingVimInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
// In microseconds, so the limit of 2 ms a key reads as 2000.
BENCHMARK(BM_NormalJ)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalW)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RulerAtEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubstituteAll)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
