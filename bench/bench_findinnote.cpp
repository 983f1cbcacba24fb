// Finding in a 1 MB note: the search alone, and what one key typed in the find field costs the
// window (the search, the highlights and the count). A key has to leave the window at most 50 ms.
#include "widgetbenchmarks.h"
#include "document/parse.h"
#include "editor/companions/findbar.h"
#include "editor/companions/findmatching.h"
#include "editor/core/noteeditor.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTextDocument>
#include <benchmark/benchmark.h>

namespace {

// About a million UTF-16 units of ordinary prose with a few accented words.
velm::doc::Node megabyteNote()
{
    QJsonArray content;
    qint64 units = 0;
    for (int p = 0; units < 1'000'000; ++p) {
        const QString text = QStringLiteral("Paragraph %1 walks past the café and the Résumé of a "
                                            "naïve reader, then on to ordinary words for a while.")
                                 .arg(p);
        units += text.size() + 1;
        content.append(QJsonObject{{"type", "paragraph"},
                                   {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}});
    }
    const velm::doc::ParseResult result = velm::doc::parse(QJsonObject{{"type", "doc"}, {"content", content}});
    if (!result.document)
        qFatal("the note does not parse: %s", qPrintable(result.error));
    return *result.document;
}

velm::editor::NoteEditor &editorWithNote()
{
    static velm::editor::NoteEditor *editor = [] {
        auto *made = new velm::editor::NoteEditor;
        made->resize(900, 700);
        made->loadDocument(megabyteNote());
        return made;
    }();
    return *editor;
}

void search(benchmark::State &state, const QString &query)
{
    const QTextDocument &document = *editorWithNote().QTextEdit::document();
    size_t found = 0;
    for (auto _ : state)
        found = velm::editor::findInDocument(document, query, {}).size();
    state.counters["matches"] = double(found);
    state.counters["units"] = double(document.characterCount());
}

void findRareWord(benchmark::State &state)
{
    search(state, QStringLiteral("resume"));
}

void findNothing(benchmark::State &state)
{
    search(state, QStringLiteral("zebra"));
}

// One character typed into the find field: from "caf" to "cafe", every paragraph holding a match.
void typeOneCharacter(benchmark::State &state)
{
    velm::editor::NoteEditor &editor = editorWithNote();
    QWidget window;
    editor.setParent(&window);
    velm::editor::FindBar bar(&editor, &window);
    window.show();
    bar.openBar(false);
    QLineEdit *field = bar.findChild<QLineEdit *>();
    for (auto _ : state) {
        state.PauseTiming();
        field->setText(QStringLiteral("caf"));
        state.ResumeTiming();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
        QApplication::sendEvent(field, &press);
    }
    state.counters["matches"] = double(bar.matches().size());
    editor.setParent(nullptr);
}

} // namespace

BENCHMARK(findRareWord)->Unit(benchmark::kMillisecond);
BENCHMARK(findNothing)->Unit(benchmark::kMillisecond);
BENCHMARK(typeOneCharacter)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
