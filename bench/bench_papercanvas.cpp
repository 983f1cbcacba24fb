// The page canvas, offscreen at 1000 × 800.
//
// Goals: with a live stroke of 5,000 samples, one pointer move and the repaint it causes stay
// under 6 ms (the ratio is reported up to 20,000 samples); scrolling a 1000-page note with warm
// tiles repaints each step in under 16 ms, and the pages the session keeps active never reach
// beyond the view and one page either side (the counter "activePagesMost").

#include "document/ids.h"
#include "paper/model/livestroke.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "paperuifixture.h"
#include "widgetbenchmarks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QWindow>
#include <cmath>

#include <benchmark/benchmark.h>

namespace {

using namespace velm::paper;
using velm::paperui::PaperCanvas;
using velm::paperui::PaperEditor;
using velm::paperui::PaperToolState;

InkStroke scribble(double x, double y, int points)
{
    LiveStroke live(QStringLiteral("ballpoint"), QStringLiteral("#202020"), 1.2, std::nullopt, QStringLiteral("t"));
    std::vector<StylusPoint> samples;
    for (int k = 0; k < points; ++k) {
        StylusPoint p;
        p.x = x + k * 0.6;
        p.y = y + 3 * std::sin(k * 0.4);
        p.time = k * 0.01;
        samples.push_back(p);
    }
    live.add(samples, {});
    return *live.toStroke(velm::ids::newId());
}

// Counts the paint events the canvas's viewport gets, so a figure with nothing painted shows.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A note of the given pages, each with a few lines of handwriting, shown in a canvas.
struct Note {
    explicit Note(int pageCount) : note(pageCount)
    {
        for (int p = 0; p < pageCount; ++p) {
            std::vector<PaperObject> strokes;
            for (int line = 0; line < 20; ++line) {
                for (int word = 0; word < 6; ++word)
                    strokes.push_back(scribble(40 + word * 90, 60 + line * 34, 40));
            }
            note.put(strokes, p);
        }
        session = note.session.get();
        tools.tool = int(velm::paperui::Tool::Pen);
        editor = std::make_unique<PaperEditor>(*session, tools, true, nullptr);
        canvas = std::make_unique<PaperCanvas>(*editor);
        canvas->resize(1000, 800);
        canvas->show();
        // Until the window is exposed a repaint paints nothing, and the figures would be empty.
        QElapsedTimer waiting;
        waiting.start();
        while (!(canvas->windowHandle() && canvas->windowHandle()->isExposed()) && waiting.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!canvas->windowHandle() || !canvas->windowHandle()->isExposed())
            qFatal("The canvas was never shown");
        canvas->viewport()->repaint();
        canvas->viewport()->installEventFilter(&painted);
    }
    ~Note()
    {
        canvas.reset();
        editor.reset();
    }

    velm::testing::paperui::OpenNote note;
    PaperSession *session = nullptr;
    PaperToolState tools{false};
    std::unique_ptr<PaperEditor> editor;
    std::unique_ptr<PaperCanvas> canvas;
    PaintCounter painted;
};

void BM_ScrollStepWarm(benchmark::State &state)
{
    Note note(1000);
    QScrollBar *bar = note.canvas->verticalScrollBar();
    const int step = bar->pageStep() / 4;
    // The first pages once, so their tiles are warm when the measured steps pass them again.
    const int span = std::min(bar->maximum(), bar->pageStep() * 12);
    for (int v = 0; v <= span; v += step) {
        bar->setValue(v);
        note.canvas->viewport()->repaint();
    }
    int value = 0;
    int direction = 1;
    qsizetype activeMost = 0;
    for (auto _ : state) {
        value += direction * step;
        if (value >= span || value <= 0)
            direction = -direction;
        bar->setValue(value);
        note.canvas->viewport()->repaint();
        activeMost = std::max(activeMost, note.session->activePages().size());
    }
    state.counters["activePagesMost"] = double(activeMost);
    state.counters["paintsPerStep"] = double(note.painted.paints) / double(state.iterations());
}
BENCHMARK(BM_ScrollStepWarm)->Unit(benchmark::kMillisecond);

// One pointer move and its repaint with a live stroke of state.range(0) samples.
void BM_PointerMoveAndRepaint(benchmark::State &state)
{
    Note note(2);
    const int samples = int(state.range(0));
    const QString pageId = note.session->document().paper().pages.front().id;
    bool started = true;
    for (auto _ : state) {
        state.PauseTiming();
        note.editor->cancelGesture();
        InkSample first;
        first.x = 40;
        first.y = 40;
        started = note.editor->pointerDown(first, pageId, QStringLiteral("t"), false) && started;
        std::vector<InkSample> batch;
        for (int i = 1; i < samples; ++i) {
            InkSample s;
            s.x = 40 + std::fmod(i * 0.05, 500);
            s.y = 40 + (i / 10000) * 30 + 5 * std::sin(i * 0.05);
            s.t = i * 0.004;
            batch.push_back(s);
            if (batch.size() == 500) {
                note.editor->pointerMove(batch, false);
                batch.clear();
            }
        }
        note.editor->pointerMove(batch, false);
        note.canvas->viewport()->repaint();
        InkSample last;
        last.x = 560;
        last.y = 90;
        last.t = samples * 0.004;
        state.ResumeTiming();
        note.editor->pointerMove({last}, false);
        note.canvas->viewport()->repaint();
    }
    note.editor->cancelGesture();
    state.counters["paintsPerMove"] = double(note.painted.paints) / double(2 * state.iterations());
    if (!started)
        state.SkipWithError("no gesture started");
}
BENCHMARK(BM_PointerMoveAndRepaint)->Unit(benchmark::kMillisecond)->Arg(5000)->Arg(10000)->Arg(20000)->Iterations(20);

// One pen move and its repaint while a short stroke is drawn on the first page of a note of
// state.range(0) pages: what a page's lookup and the pages a paint touches cost grows with.
void BM_PenMoveAtPages(benchmark::State &state)
{
    Note note(int(state.range(0)));
    const QString pageId = note.session->document().paper().pages.front().id;
    InkSample first;
    first.x = 40;
    first.y = 40;
    if (!note.editor->pointerDown(first, pageId, QStringLiteral("t"), false)) {
        state.SkipWithError("no gesture started");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        ++i;
        InkSample s;
        s.x = 40 + std::fmod(i * 2.0, 500);
        s.y = 40 + 5 * std::sin(i * 0.2);
        s.t = i * 0.004;
        note.editor->pointerMove({s}, false);
        note.canvas->viewport()->repaint();
    }
    note.editor->cancelGesture();
}
BENCHMARK(BM_PenMoveAtPages)->Unit(benchmark::kMillisecond)->Arg(2)->Arg(1000)->Iterations(300);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
