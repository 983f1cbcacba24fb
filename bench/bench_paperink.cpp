// The pen's road through the paper editor while a long stroke is drawn: one pointerMove with a
// new sample on a live stroke that already holds 5,000 (and 20,000) samples, alone and with the
// live stroke's outline that the canvas repaints from.
//
// Goals: pointerMove plus the repaint under 6 ms at 5,000 samples (the outline alone is the
// floor); compare the 20,000-sample times with the 5,000 ones for the ratio. The canvas's own
// painting is not in here: this measures the editor and the outline only.

#include "paper/model/livestroke.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paper/ui/editor.h"
#include "paperuifixture.h"
#include "widgetbenchmarks.h"

#include <cmath>

#include <benchmark/benchmark.h>

namespace velm::paperui {
class PaperEditorTestAccess {
public:
    // Takes the newest sample off the live stroke, so every round starts from the same length.
    static void dropLastSample(PaperEditor &editor)
    {
        if (auto *ink = std::get_if<1>(&editor.m_gesture))
            ink->stroke.samples.pop_back();
    }
};
} // namespace velm::paperui

namespace {

using namespace velm::paper;
using velm::paperui::PaperEditor;
using velm::paperui::PaperEditorTestAccess;
using velm::paperui::PaperToolState;

// A pen sample along a slow spiral that stays on a letter page.
InkSample sampleAt(int i)
{
    InkSample s;
    const double a = i * 0.01;
    const double r = 50 + 200 * (i % 20000) / 20000.0;
    s.x = 306 + r * std::cos(a);
    s.y = 396 + r * std::sin(a);
    s.t = i * 0.004;
    s.pressure = 0.5 + 0.3 * std::sin(a * 3);
    s.altitude = 1.2;
    s.azimuth = 2.0;
    return s;
}

struct Drawing {
    explicit Drawing(int samples)
    {
        session = note.session.get();
        tools.tool = int(velm::paperui::Tool::Pen);
        editor = std::make_unique<PaperEditor>(*session, tools, true, nullptr);
        const QString page = session->document().paper().pages.front().id;
        editor->pointerDown(sampleAt(0), page, QStringLiteral("tpa"), false);
        std::vector<InkSample> rest;
        for (int i = 1; i < samples; ++i)
            rest.push_back(sampleAt(i));
        editor->pointerMove(rest, false);
        next = samples;
    }
    ~Drawing() { editor->cancelGesture(); }

    velm::testing::paperui::OpenNote note{1};
    PaperSession *session = nullptr;
    PaperToolState tools{false};
    std::unique_ptr<PaperEditor> editor;
    int next = 0;
};

void BM_PointerMove(benchmark::State &state)
{
    Drawing drawing(int(state.range(0)));
    const std::vector<InkSample> one = {sampleAt(drawing.next)};
    for (auto _ : state) {
        drawing.editor->pointerMove(one, false);
        state.PauseTiming();
        PaperEditorTestAccess::dropLastSample(*drawing.editor);
        state.ResumeTiming();
    }
    state.counters["samples"] = double(std::get<1>(drawing.editor->gesture()).stroke.samples.size());
}
BENCHMARK(BM_PointerMove)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// What the canvas needs before it can paint the stroke: the move and the live outline.
void BM_PointerMoveAndOutline(benchmark::State &state)
{
    Drawing drawing(int(state.range(0)));
    const std::vector<InkSample> one = {sampleAt(drawing.next)};
    for (auto _ : state) {
        drawing.editor->pointerMove(one, false);
        benchmark::DoNotOptimize(std::get<1>(drawing.editor->gesture()).stroke.outline());
        state.PauseTiming();
        PaperEditorTestAccess::dropLastSample(*drawing.editor);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PointerMoveAndOutline)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
