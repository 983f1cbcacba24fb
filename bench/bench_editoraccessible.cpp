// What a screen reader costs in a long note: a note of about 1 MB in 1,000 paragraphs, each
// followed by a divider, so the editor holds 1,000 objects.
//
// Goals: after one typed character, the refresh the screen reader's next question causes (the
// object list made again) within 16 ms (BM_RefreshAfterTypedCharacter); text(start, end) of one
// line within 16 ms (BM_TextOfALine).

#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "widgetbenchmarks.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

constexpr int paragraphs = 1000;

struct LongNote {
    velm::editor::NoteEditor editor;
    QAccessibleInterface *iface = nullptr;

    LongNote()
    {
        QJsonArray content;
        for (int i = 0; i < paragraphs; ++i) {
            QString text;
            while (text.size() < 1000)
                text += QStringLiteral("Paragraph %1 of a long note, written to be read aloud. ").arg(i);
            content.append(QJsonObject{
                {"type", "paragraph"},
                {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}});
            content.append(QJsonObject{{"type", "horizontalRule"}});
        }
        const velm::doc::ParseResult parsed = velm::doc::parse(QJsonObject{{"type", "doc"}, {"content", content}});
        if (!parsed.document)
            qFatal("the note does not parse: %s", qPrintable(parsed.error));
        editor.resize(1000, 700);
        editor.show();
        editor.loadDocument(*parsed.document);
        editor.setFocus();
        QApplication::processEvents();
        iface = QAccessible::queryAccessibleInterface(&editor);
        if (!iface || !iface->textInterface())
            qFatal("the editor has no accessible text");
        QTextCursor middle(editor.QTextEdit::document()->findBlockByNumber(editor.QTextEdit::document()->blockCount() / 2));
        middle.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(middle);
    }
};

// Kept to the end of the process: loading it takes seconds.
LongNote &note()
{
    static LongNote *made = new LongNote;
    return *made;
}

void BM_RefreshAfterTypedCharacter(benchmark::State &state)
{
    LongNote &n = note();
    int objects = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&n.editor, &press);
        state.ResumeTiming();
        objects = n.iface->childCount();
        benchmark::DoNotOptimize(n.iface->textInterface()->characterCount());
    }
    state.counters["objects"] = objects;
}
BENCHMARK(BM_RefreshAfterTypedCharacter)->Unit(benchmark::kMillisecond);

void BM_TextOfALine(benchmark::State &state)
{
    LongNote &n = note();
    const QTextBlock block =
        n.editor.QTextEdit::document()->findBlockByNumber(n.editor.QTextEdit::document()->blockCount() / 3);
    int start = 0;
    int end = 0;
    n.iface->textInterface()->textAtOffset(block.position() + 10, QAccessible::LineBoundary, &start, &end);
    qsizetype read = 0;
    for (auto _ : state)
        read = n.iface->textInterface()->text(start, end).size();
    state.counters["characters"] = double(read);
}
BENCHMARK(BM_TextOfALine)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
