// The note picker of "Link Existing Note…" at 100,000 notes against its floors: opening it
// against the note list's paged refill (the order, then one page of summaries), and a search
// keystroke against the library's search with the same limit alone.

#include "bench/librarygenerator.h"
#include "bench/widgetbenchmarks.h"

#include "calendar/service/widgets/pickers.h"
#include "store/notes/notepages.h"

#include <QLineEdit>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

constexpr int libraryNotes = 100000;
const QString typed = QStringLiteral("meeting");

void BM_NoteListPagedRefill(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(libraryNotes).library;
    for (auto _ : state) {
        const QList<qint64> order = store::noteOrder(library, store::Scope{}, QString(), store::NoteSort::updated, false);
        benchmark::DoNotOptimize(store::noteSummariesAt(library, order.mid(0, app::NotePickerDialog::maxListed)));
    }
}
BENCHMARK(BM_NoteListPagedRefill)->Unit(benchmark::kMillisecond);

void BM_NotePickerOpen(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(libraryNotes).library;
    for (auto _ : state) {
        app::NotePickerDialog picker(&library, QStringLiteral("Link"));
        benchmark::DoNotOptimize(picker.chosenNoteId());
    }
}
BENCHMARK(BM_NotePickerOpen)->Unit(benchmark::kMillisecond);

void BM_LibrarySearch50(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(libraryNotes).library;
    for (auto _ : state)
        benchmark::DoNotOptimize(library.search(typed, store::Scope{}, 50));
}
BENCHMARK(BM_LibrarySearch50)->Unit(benchmark::kMillisecond);

void BM_NotePickerKeystroke(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(libraryNotes).library;
    app::NotePickerDialog picker(&library, QStringLiteral("Link"));
    auto *search = picker.findChild<QLineEdit *>();
    for (auto _ : state) {
        state.PauseTiming();
        search->setText(typed.left(typed.size() - 1));
        state.ResumeTiming();
        search->setText(typed);
    }
}
BENCHMARK(BM_NotePickerKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
