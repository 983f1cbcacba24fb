// A keystroke in the step editor of the largest diagram a note may hold (100 steps, 8 ways each):
// the text goes into the model, the rows' texts are refreshed and the preview is drawn again.
// A frame is 16 ms; the drawing alone is reported beside it, and the keystroke should cost no
// more than about one and a half times that.
#include "widgetbenchmarks.h"
#include "editor/core/atoms/processdiagrameditor.h"
#include "editor/core/text/style.h"
#include "process/model.h"
#include "process/ui/processdrawing.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include "largestdiagram.h"

namespace {

using velm::process::Diagram;

Diagram largest()
{
    return velm::bench::largestDiagram();
}

// Keystrokes into the text of the middle step. Painted: the dialog is shown and each keystroke
// lasts until the preview is painted again, which makes the pictures of the strip it shows.
void typeKeystrokes(benchmark::State &state, bool painted)
{
    velm::editor::ProcessDiagramEditor dialog(largest(), 50, nullptr, 600, nullptr);
    if (painted) {
        dialog.show();
        QCoreApplication::processEvents();
    }
    const auto key = dialog.model.rows().at(50).key;
    const QString original = dialog.model.rows().at(50).step.text;
    QString text = original;
    for (auto _ : state) {
        text += QLatin1Char('x');
        if (text.size() > original.size() + 20)
            text = original;
        dialog.model.setText(key, text);
        dialog.refresh();
        if (painted)
            dialog.previewWidget()->repaint();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_Keystroke(benchmark::State &state)
{
    typeKeystrokes(state, false);
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond);

void BM_KeystrokePainted(benchmark::State &state)
{
    typeKeystrokes(state, true);
}
BENCHMARK(BM_KeystrokePainted)->Unit(benchmark::kMillisecond);

void BM_DrawingAlone(benchmark::State &state)
{
    velm::editor::ProcessDiagramEditor dialog(largest(), 50, nullptr, 600, nullptr);
    const QFont font = velm::editor::editorFont(dialog.palette(), 15).font;
    const Diagram shown = dialog.model.previewDiagram();
    for (auto _ : state) {
        velm::editor::ProcessDrawing drawing(shown, 600, 13, false, font);
        benchmark::DoNotOptimize(drawing.size());
    }
}
BENCHMARK(BM_DrawingAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
