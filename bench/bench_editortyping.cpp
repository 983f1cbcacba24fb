// Typing in a long note: each key press in a 5,000-paragraph note with headings and lists, with
// the visible part of the editor painted after it, as the user sees it. Typing has to stay
// instant however long the note is.
#include "widgetbenchmarks.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <benchmark/benchmark.h>

namespace {

QJsonObject paragraph(const QString &text)
{
    return {{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

QJsonObject list(const char *type, const char *item, int first)
{
    QJsonArray items;
    for (int i = 0; i < 4; ++i)
        items.append(QJsonObject{
            {"type", item},
            {"content", QJsonArray{paragraph(QStringLiteral("Item %1 of the list").arg(first + i))}}});
    return {{"type", type}, {"content", items}};
}

// Sections of a heading, four paragraphs, a bulleted, a numbered and a check list: 5,000
// paragraphs in all.
velm::doc::Node longNote()
{
    QJsonArray content;
    int paragraphs = 0;
    for (int s = 0; paragraphs < 5000; ++s) {
        content.append(QJsonObject{
            {"type", "heading"},
            {"attrs", QJsonObject{{"level", 2}}},
            {"content",
             QJsonArray{QJsonObject{{"type", "text"}, {"text", QStringLiteral("Section %1").arg(s)}}}}});
        for (int p = 0; p < 4; ++p)
            content.append(paragraph(
                QStringLiteral("Paragraph %1 of section %2, with a few ordinary words.").arg(p).arg(s)));
        content.append(list("bulletList", "listItem", 0));
        content.append(list("orderedList", "listItem", 0));
        content.append(list("taskList", "taskItem", 0));
        paragraphs += 17;
    }
    const velm::doc::ParseResult result =
        velm::doc::parse(QJsonObject{{"type", "doc"}, {"content", content}});
    if (!result.document)
        qFatal("the note does not parse: %s", qPrintable(result.error));
    return *result.document;
}

void send(QWidget &widget, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &press);
}

// A letter and a Backspace at the block of the given number, each followed by a paint.
void typeAt(benchmark::State &state, int blockNumber)
{
    velm::editor::NoteEditor editor;
    editor.resize(900, 700);
    editor.show();
    editor.loadDocument(longNote());
    const QTextBlock block = editor.QTextEdit::document()->findBlockByNumber(blockNumber);
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(cursor);
    editor.ensureCursorVisible();
    QApplication::processEvents();
    for (auto _ : state) {
        send(editor, Qt::Key_A, QStringLiteral("a"));
        editor.viewport()->repaint();
        send(editor, Qt::Key_Backspace, QString());
        editor.viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["paragraphs"] = editor.QTextEdit::document()->blockCount();
}

void typeInAListNearTheEnd(benchmark::State &state)
{
    typeAt(state, 4990);
}

void typeInAParagraphInTheMiddle(benchmark::State &state)
{
    typeAt(state, 2501);
}

void typeAtTheTop(benchmark::State &state)
{
    typeAt(state, 1);
}

} // namespace

BENCHMARK(typeInAListNearTheEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(typeInAParagraphInTheMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(typeAtTheTop)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
