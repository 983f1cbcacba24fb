// The Tasks window and its pickers over 20,000 tasks in a 100,000-note library: a search
// keystroke in the window, opening the task dialog (its note chooser keeps 200 notes) and the
// first rows of the move picker, each beside the plain reading of every note it replaces.

#include "bench/librarygenerator.h"
#include "widgetbenchmarks.h"

#include "store/core/library.h"
#include "store/search/notematch.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskpane.h"
#include "tasks/center/taskswindow.h"

#include <QLineEdit>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

bench::GeneratedLibrary &libraryWithTasks()
{
    auto &generated = bench::cachedLibrary(100000);
    bench::addTasks(generated);
    return generated;
}

// One keystroke: the search text grows by a letter or loses it again. The first pair of texts
// matches no task, the second every one, so both the filtering and the rows it lists are timed.
void searchKeystroke(benchmark::State &state)
{
    const bool everyTask = state.range(0) != 0;
    const QString shorter = everyTask ? QStringLiteral("Tas") : QStringLiteral("re");
    const QString longer = everyTask ? QStringLiteral("Task") : QStringLiteral("rev");
    auto &generated = libraryWithTasks();
    app::TaskCenter center(generated.library.get());
    app::TasksWindow window(&center, nullptr);
    window.show();
    window.setView(tasks::View::allOpen);
    QLineEdit *search = nullptr;
    for (QLineEdit *field : window.findChildren<QLineEdit *>())
        if (field->accessibleName() == QLatin1String("Search tasks"))
            search = field;
    search->setText(shorter);
    bool grow = true;
    for (auto _ : state) {
        search->setText(grow ? longer : shorter);
        grow = !grow;
    }
    state.counters["rows"] = double(window.listedTaskIds().size());
}

void openTaskDialog(benchmark::State &state)
{
    auto &generated = libraryWithTasks();
    app::TaskCenter center(generated.library.get());
    for (auto _ : state) {
        app::TaskDialog dialog(&center, nullptr);
        benchmark::DoNotOptimize(dialog.chosenNote());
    }
}

// What the chooser read before: every live note, then the first 200 text notes.
void everyNoteForTheChooser(benchmark::State &state)
{
    auto &generated = libraryWithTasks();
    for (auto _ : state) {
        int kept = 0;
        for (const store::NoteSummary &note : generated.library->scopeNotes(store::Scope{}))
            if (note.bodyKind != QLatin1String("paper") && ++kept >= 200)
                break;
        benchmark::DoNotOptimize(kept);
    }
}

void movePickerFirstRows(benchmark::State &state)
{
    auto &generated = libraryWithTasks();
    const QString leaveOut = generated.noteIds.value(0);
    for (auto _ : state) {
        app::TaskNotes notes(generated.library.get(), leaveOut);
        const auto rows = notes.findNotes(QString());
        benchmark::DoNotOptimize(rows.data());
    }
}

void movePickerEveryNote(benchmark::State &state)
{
    auto &generated = libraryWithTasks();
    const QString leaveOut = generated.noteIds.value(0);
    for (auto _ : state) {
        app::TaskNotes notes(generated.library.get(), leaveOut);
        const auto rows = notes.findNotes(QStringLiteral("a"));
        benchmark::DoNotOptimize(rows.data());
    }
}

} // namespace

BENCHMARK(searchKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(openTaskDialog)->Unit(benchmark::kMillisecond);
BENCHMARK(everyNoteForTheChooser)->Unit(benchmark::kMillisecond);
BENCHMARK(movePickerFirstRows)->Unit(benchmark::kMillisecond);
BENCHMARK(movePickerEveryNote)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
