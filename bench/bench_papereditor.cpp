// The paper editor on a full page: 5,000 objects (the limit of a page), 50 of them pictures.
//
// Goals: selectAll, selectionBounds, a nudge of everything selected and the editor's handling of
// the change that nudge makes each under 50 ms; each picture is decoded once however often the
// pictures in view are loaded (the counter "decodesPerPicture" must stay 1).

#include "document/ids.h"
#include "paper/ui/editor.h"
#include "paperuifixture.h"
#include "widgetbenchmarks.h"

#include <benchmark/benchmark.h>

namespace velm::paperui {
class PaperEditorTestAccess {
public:
    static void documentChanged(PaperEditor &editor, const velm::paper::PaperDocument::Change &change)
    {
        editor.onDocumentChanged(change);
    }
};
} // namespace velm::paperui

namespace {

using namespace velm::paper;
using velm::paperui::PaperEditor;
using velm::paperui::PaperToolState;
namespace fixture = velm::testing::paperui;

// The full page: 4,950 strokes of 20 points and 50 pictures, spread over a letter page.
struct FullPage {
    FullPage()
    {
        std::vector<PaperObject> objects;
        objects.reserve(5000);
        for (int i = 0; i < 4950; ++i) {
            std::vector<QPointF> points;
            const double x = 20 + (i % 70) * 8;
            const double y = 20 + (i / 70) * 10;
            for (int k = 0; k < 20; ++k)
                points.emplace_back(x + k * 0.3, y + (k % 4));
            objects.push_back(fixture::stroke(velm::ids::newId(), points));
        }
        for (int i = 0; i < 50; ++i) {
            const QString resourceId = QStringLiteral("picture%1").arg(i);
            pictures.addPicture(resourceId, 800, 600);
            objects.push_back(fixture::picture(velm::ids::newId(), resourceId,
                                               QRectF(10 + (i % 10) * 55, 600 + (i / 10) * 35, 50, 30)));
        }
        note.put(objects);
        editor = std::make_unique<PaperEditor>(*note.session, tools, true, &pictures);
    }

    int asked() const
    {
        int total = 0;
        for (const int count : pictures.asked)
            total += count;
        return total;
    }

    fixture::OpenNote note;
    fixture::CountingResources pictures;
    PaperToolState tools{false};
    std::unique_ptr<PaperEditor> editor;
};

// Kept to the end of the process: the session must not outlive the application it was made in.
FullPage &fullPage()
{
    static FullPage *page = new FullPage;
    return *page;
}

void BM_SelectAll(benchmark::State &state)
{
    FullPage &page = fullPage();
    for (auto _ : state) {
        page.editor->selectAll();
        state.PauseTiming();
        page.editor->clearSelection();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond);

void BM_SelectionBounds(benchmark::State &state)
{
    FullPage &page = fullPage();
    page.editor->selectAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(page.editor->selectionBounds());
}
BENCHMARK(BM_SelectionBounds)->Unit(benchmark::kMillisecond);

// The whole nudge: building the moves, checking them, applying, and every subscriber's work.
void BM_NudgeAll(benchmark::State &state)
{
    FullPage &page = fullPage();
    page.editor->selectAll();
    // The pictures are decoded once, by whichever change first shows them: left to the first
    // nudge, that decode made its repetition take a second and the benchmark's estimate then ran
    // every repetition as a single nudge.
    page.editor->loadVisiblePictures();
    for (auto _ : state) {
        page.editor->nudge(1, 0);
        state.PauseTiming();
        page.note.session->document().undoStack().clear();
        state.ResumeTiming();
    }
    state.counters["selected"] = double(page.editor->selection().size());
}
BENCHMARK(BM_NudgeAll)->Unit(benchmark::kMillisecond);

// What a nudge leaves to the journal timer, a fraction of a second later: its entries' texts
// made and handed to the library (here the test fixture's store, which keeps them in a map).
void BM_JournalAfterNudge(benchmark::State &state)
{
    FullPage &page = fullPage();
    page.editor->selectAll();
    page.editor->loadVisiblePictures();
    velm::paper::PaperAutosave &autosave = page.note.session->autosave();
    autosave.flushJournal();
    for (auto _ : state) {
        state.PauseTiming();
        page.editor->nudge(1, 0);
        state.ResumeTiming();
        autosave.flushJournal();
        state.PauseTiming();
        page.note.session->document().undoStack().clear();
        state.ResumeTiming();
    }
    state.counters["written"] = double(page.note.persistence.entries.size());
}
BENCHMARK(BM_JournalAfterNudge)->Unit(benchmark::kMillisecond);

// The editor's part of that nudge's change alone.
void BM_DocumentChangedAfterNudge(benchmark::State &state)
{
    FullPage &page = fullPage();
    page.editor->selectAll();
    std::optional<PaperDocument::Change> last;
    const int id = page.note.session->document().subscribe([&](const PaperDocument::Change &c) { last = c; });
    page.editor->nudge(1, 0);
    page.note.session->document().unsubscribe(id);
    for (auto _ : state)
        velm::paperui::PaperEditorTestAccess::documentChanged(*page.editor, *last);
    state.counters["ops"] = double(last->ops.size());
}
BENCHMARK(BM_DocumentChangedAfterNudge)->Unit(benchmark::kMillisecond);

void BM_LoadPicturesAgain(benchmark::State &state)
{
    FullPage &page = fullPage();
    page.editor->loadVisiblePictures();
    for (auto _ : state)
        page.editor->loadVisiblePictures();
    state.counters["decodesPerPicture"] = page.asked() / 50.0;
    if (page.asked() != 50)
        state.SkipWithError("a picture was read more than once");
}
BENCHMARK(BM_LoadPicturesAgain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
