// The drawing of the largest diagram a note may hold: 100 steps, each with 8 labelled ways and
// a three-line text, at unit 13 in a 600-pixel column. A frame is 16 ms; measuring the texts and
// laying out are reported apart, and so are a scroll step of a note that holds the diagram and
// the opening of that note.
#include "widgetbenchmarks.h"
#include "process/layout.h"
#include "process/model.h"
#include "process/ui/processdrawing.h"

#include "document/parse.h"
#include "editor/core/atoms/atomobject.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <benchmark/benchmark.h>

#include "largestdiagram.h"

#include <map>

namespace {

using velm::process::Diagram;

Diagram largest()
{
    return velm::bench::largestDiagram();
}

QFont font()
{
    return QFont(QStringLiteral("DejaVu Sans"));
}

void BM_BuildDrawing(benchmark::State &state)
{
    const Diagram diagram = largest();
    for (auto _ : state) {
        velm::editor::ProcessDrawing drawing(diagram, 600, 13, false, font());
        benchmark::DoNotOptimize(drawing.size());
    }
}
BENCHMARK(BM_BuildDrawing)->Unit(benchmark::kMillisecond);

// The layout alone, with every step's size measured beforehand.
void BM_LayoutOnly(benchmark::State &state)
{
    const Diagram diagram = largest();
    std::map<std::pair<int, double>, velm::process::layout::Size> cache;
    QFont stepFont = font();
    stepFont.setPixelSize(13);
    const velm::process::layout::SizeFunction measured = [&](int i, double wrap) {
        auto found = cache.find({i, wrap});
        if (found != cache.end())
            return found->second;
        QTextLayout text(diagram.steps[i].text, stepFont);
        text.beginLayout();
        double height = 0;
        double width = 0;
        for (QTextLine line = text.createLine(); line.isValid(); line = text.createLine()) {
            line.setLineWidth(wrap);
            height += line.height();
            width = std::max(width, line.naturalTextWidth());
        }
        text.endLayout();
        const auto size = velm::process::layout::stepSize(diagram.steps[i].shape, QSizeF(width, height), 13, true, wrap);
        cache[{i, wrap}] = size;
        return size;
    };
    QStringList shapes;
    for (const auto &step : diagram.steps)
        shapes.append(step.shape);
    QList<velm::process::layout::Edge> edges;
    for (const auto &c : diagram.connections())
        edges.append({c.from, c.to, QSizeF(42, 15)});
    velm::process::layout::Options options;
    options.maxWidth = 600;
    velm::process::layout::compute(shapes, edges, options, std::nullopt, measured); // fills the cache
    for (auto _ : state) {
        const auto layout = velm::process::layout::compute(shapes, edges, options, std::nullopt, measured);
        benchmark::DoNotOptimize(layout.width);
    }
}
BENCHMARK(BM_LayoutOnly)->Unit(benchmark::kMillisecond);

// Every shape of the drawing, as each repaint drew them before the drawing kept pictures.
void BM_Paint(benchmark::State &state)
{
    const velm::editor::ProcessDrawing drawing(largest(), 600, 13, false, font());
    QImage image(drawing.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        drawing.paintShapes(painter, QRectF(QPointF(0, 0), drawing.size()));
    }
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMillisecond);

// The whole drawing from the pictures it keeps, once they are made (by the painting before the
// timed ones: a repetition runs one iteration when they are slow).
void BM_PaintKept(benchmark::State &state)
{
    const velm::editor::ProcessDrawing drawing(largest(), 600, 13, false, font());
    QImage image(drawing.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    // On the background of the timed paintings: pictures are kept per background.
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        drawing.paint(painter);
    }
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        drawing.paint(painter);
    }
}
BENCHMARK(BM_PaintKept)->Unit(benchmark::kMillisecond);

// A note of 100 diagrams of 6 to 15 steps, each different, so the atom cache (which empties
// past 64 drawings) is outrun while scrolling.
velm::doc::Node noteOfDiagrams()
{
    QJsonArray content;
    for (int d = 0; d < 100; ++d) {
        Diagram diagram;
        for (int i = 0; i < 6 + d % 10; ++i) {
            velm::process::Step step;
            step.text = QStringLiteral("Diagram %1, step %2").arg(d + 1).arg(i + 1);
            step.shape = i % 4 == 2 ? QStringLiteral("decision") : QStringLiteral("process");
            diagram.steps.append(step);
        }
        content.append(QJsonObject{{"type", "paragraph"},
                                   {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Diagram"}}}}});
        content.append(diagram.toNode());
    }
    const QJsonObject document{{"type", "doc"}, {"content", content}};
    return *velm::doc::parse(document).document;
}

void BM_OpenNoteOf100Diagrams(benchmark::State &state)
{
    const velm::doc::Node note = noteOfDiagrams();
    for (auto _ : state) {
        velm::editor::NoteEditor editor;
        editor.resize(700, 800);
        editor.loadDocument(note);
        benchmark::DoNotOptimize(editor.document()->size());
        editor.viewport()->grab();
    }
}
BENCHMARK(BM_OpenNoteOf100Diagrams)->Unit(benchmark::kMillisecond);

// One pass from the top of the note to its end, a screen at a time, painting each screen.
void BM_ScrollNoteOf100Diagrams(benchmark::State &state)
{
    velm::editor::NoteEditor editor;
    editor.resize(700, 800);
    editor.loadDocument(noteOfDiagrams());
    editor.document()->size();
    QScrollBar *bar = editor.verticalScrollBar();
    int screens = 0;
    for (auto _ : state) {
        for (int y = 0; y <= bar->maximum(); y += editor.viewport()->height()) {
            bar->setValue(y);
            editor.viewport()->grab();
            ++screens;
        }
    }
    state.counters["screens"] = benchmark::Counter(screens, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScrollNoteOf100Diagrams)->Unit(benchmark::kMillisecond);

// A note holding the diagram between two paragraphs.
velm::doc::Node noteAround(const Diagram &diagram)
{
    const QJsonObject paragraph{
        {"type", "paragraph"},
        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Around the diagram"}}}}};
    const QJsonObject document{{"type", "doc"}, {"content", QJsonArray{paragraph, diagram.toNode(), paragraph}}};
    return *velm::doc::parse(document).document;
}

// A note holding the largest diagram between two paragraphs, scrolled 40 pixels at a time as a
// wheel step does, through the shown editor: each step paints the strip it exposes. A frame is
// 16 ms; the goal is 8.
void BM_ScrollStepLargestDiagram(benchmark::State &state)
{
    velm::editor::NoteEditor editor;
    editor.resize(700, 800);
    editor.loadDocument(noteAround(largest()));
    editor.show();
    QApplication::processEvents();
    QScrollBar *bar = editor.verticalScrollBar();
    // Once down and up again, so that the text is laid out and the first pictures are made.
    for (int y = 0; y <= bar->maximum(); y += 40) {
        bar->setValue(y);
        QApplication::processEvents();
    }
    bar->setValue(0);
    QApplication::processEvents();
    int steps = 0;
    for (auto _ : state) {
        if (bar->value() >= bar->maximum()) {
            state.PauseTiming();
            bar->setValue(0);
            QApplication::processEvents();
            state.ResumeTiming();
        }
        bar->setValue(bar->value() + 40);
        QApplication::processEvents();
        ++steps;
    }
    state.counters["height"] = bar->maximum() + editor.viewport()->height();
    state.counters["steps"] = steps;
    // The bands of pictures the diagram's drawing keeps: none would mean every step painted the
    // shapes themselves.
    QTextDocument *document = editor.document();
    const QTextBlock block = document->findBlockByNumber(1);
    auto *atoms = dynamic_cast<velm::editor::AtomObject *>(
        document->documentLayout()->handlerForObject(velm::editor::kAtomObjectType));
    const auto drawing =
        atoms ? atoms->processDrawing(block.blockFormat().property(velm::editor::NodeJson).toJsonObject(),
                                      velm::editor::blockContentWidth(document, block.position()))
              : nullptr;
    state.counters["pictures"] = drawing ? drawing->keptPictures() : -1;
}
BENCHMARK(BM_ScrollStepLargestDiagram)->Unit(benchmark::kMillisecond);

// A note holding the largest diagram opened in the shown editor, up to its first screen painted:
// what a changed diagram costs too, since every change makes a new drawing. Each opening holds a
// diagram of its own (its first step's text differs), so no drawing is kept from the last one.
void BM_OpenNoteWithLargestDiagram(benchmark::State &state)
{
    velm::editor::NoteEditor editor;
    editor.resize(700, 800);
    editor.show();
    QApplication::processEvents();
    Diagram diagram = largest();
    const QString first = diagram.steps[0].text;
    int opened = 0;
    for (auto _ : state) {
        state.PauseTiming();
        diagram.steps[0].text = first + QString::number(++opened);
        const velm::doc::Node note = noteAround(diagram);
        state.ResumeTiming();
        editor.loadDocument(note);
        editor.viewport()->repaint();
    }
}
BENCHMARK(BM_OpenNoteWithLargestDiagram)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
