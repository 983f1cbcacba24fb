// The main window's note list and sidebar on a generated library: refills for all notes, a
// notebook and a search, the list model alone, and the sidebar with its counts; how long the
// window blocks for a refill that the user sees (the refill and the paint after it); and start-up,
// from opening the library to the shown window's first paint.

#include "bench/librarygenerator.h"

#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "sync/service/syncservice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include <functional>
#include <map>

using namespace velm;

namespace {

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// One window per library size, made over the shared generated library.
std::map<int, std::unique_ptr<app::MainWindow>> windows;

struct Fixture {
    store::Library *library = nullptr;
    app::MainWindow *window = nullptr;
    QString busiestNotebookId;
};

Fixture fixtureOf(int notes)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(notes);
    auto &window = windows[notes];
    if (!window)
        window = std::make_unique<app::MainWindow>(*generated.library);
    return {generated.library.get(), window.get(), generated.busiestNotebookId};
}

void BM_ListModelFill(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    const QList<store::NoteSummary> rows =
        fixture.library->notes(store::Scope{}, {}, store::NoteSort::updated, false);
    app::NoteListModel model;
    bool flip = false;
    for (auto _ : state) {
        // Alternate between two orders so that every pass is a real reset.
        QList<store::NoteSummary> next = rows;
        if (flip)
            std::reverse(next.begin(), next.end());
        flip = !flip;
        model.setNotes(next);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["rows"] = double(rows.size());
}

void BM_ReloadAllNotes(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    fixture.window->setSearchText({});
    fixture.window->setFilter(store::Scope{});
    for (auto _ : state)
        fixture.window->reloadNoteList();
}

void BM_ReloadNotebook(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    fixture.window->setSearchText({});
    fixture.window->setFilter(store::Scope{store::Scope::Kind::notebook, fixture.busiestNotebookId});
    for (auto _ : state)
        fixture.window->reloadNoteList();
    fixture.window->setFilter(store::Scope{});
}

// The window shown, so that each refill is followed by the paint that reads the rows it shows.
app::MainWindow *shownWindow(const Fixture &fixture)
{
    fixture.window->resize(1280, 800);
    fixture.window->show();
    QCoreApplication::processEvents();
    return fixture.window;
}

// What the user waits for after picking a filter: the refill and the paint after it. The filter
// alternates between All Notes and the busiest notebook, so every pass lists other notes.
void BM_ChooseFilterShown(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    app::MainWindow *window = shownWindow(fixture);
    window->setSearchText({});
    const store::Scope notebook{store::Scope::Kind::notebook, fixture.busiestNotebookId};
    bool all = false;
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        window->setFilter(all ? store::Scope{} : notebook);
        QCoreApplication::processEvents();
        longest = std::max(longest, timer.nsecsElapsed() / 1e6);
        all = !all;
    }
    state.counters["longest_ms"] = longest;
    window->setFilter(store::Scope{});
}

// Clearing the search: from a page of results back to all notes, painted.
void BM_ClearSearchShown(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    app::MainWindow *window = shownWindow(fixture);
    window->setFilter(store::Scope{});
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        window->setSearchText(QStringLiteral("meeting"));
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        window->setSearchText({});
        QCoreApplication::processEvents();
        longest = std::max(longest, timer.nsecsElapsed() / 1e6);
    }
    state.counters["longest_ms"] = longest;
}

// Scrolling the whole list a screen at a time: each step may read a page of rows.
void BM_ScrollAllNotes(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    app::MainWindow *window = shownWindow(fixture);
    window->setSearchText({});
    window->setFilter(store::Scope{});
    auto *list = window->findChild<QListView *>();
    double longest = 0;
    int steps = 0;
    for (auto _ : state) {
        window->reloadNoteList();
        QCoreApplication::processEvents();
        QScrollBar *bar = list->verticalScrollBar();
        for (int value = 0; value <= bar->maximum(); value += bar->pageStep() * 50) {
            QElapsedTimer timer;
            timer.start();
            bar->setValue(value);
            list->viewport()->repaint();
            longest = std::max(longest, timer.nsecsElapsed() / 1e6);
            ++steps;
        }
    }
    state.counters["longest_step_ms"] = longest;
    state.counters["steps"] = steps;
}

// Calls back when the watched window's first paint has been handled: the queued call is posted
// as the window's own paint starts, before any of its children paint, so it runs right after the
// whole first frame and before whatever the frame's painting posts.
class FirstFrame : public QObject {
public:
    std::function<void()> done;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && done) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(this, [this] { std::exchange(done, {})(); }, Qt::QueuedConnection);
        }
        return false;
    }
};

// Start-up over a library of the given size (0 for an empty one), as main starts the program:
// opening the library, making the main window and showing it, timed to the end of its first
// frame. The sidebar's counts come right after that frame; "countsMs" is when they are shown.
void BM_StartUp(benchmark::State &state)
{
    const int notes = int(state.range(0));
    QString path;
    {
        bench::GeneratedLibrary &generated = bench::cachedLibrary(notes);
        path = generated.path;
    }
    double countsMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // The window's library, the window, and the sync service started on it, whose own first
        // work (and connection) comes with the first events.
        auto library = store::Library::open(path);
        auto window =
            std::make_unique<app::MainWindow>(*library, nullptr, app::MainWindow::FirstCounts::afterFirstPaint);
        auto sync = std::make_unique<storage::SyncService>(std::nullopt);
        window->setSyncService(sync.get(), path);
        sync->start(window.get());
        qint64 shownNs = -1;
        FirstFrame frame;
        frame.done = [&] { shownNs = clock.nsecsElapsed(); };
        window->installEventFilter(&frame);
        window->resize(1280, 800);
        window->show();
        while (shownNs < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(shownNs) / 1e9);
        // The counts: on the "All Notes" row once there is a note to count.
        auto *sidebar = window->findChild<QTreeWidget *>(QStringLiteral("sidebar"));
        QTreeWidgetItem *all = sidebar ? sidebar->topLevelItem(0) : nullptr;
        while (notes > 0 && all && all->text(1).isEmpty() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        countsMs += double(clock.nsecsElapsed()) / 1e6;
        window->setSyncService(nullptr, {});
        sync.reset();
        window.reset();
        library.reset();
        QCoreApplication::processEvents();
    }
    state.counters["countsMs"] = benchmark::Counter(countsMs, benchmark::Counter::kAvgIterations);
}

void BM_SearchRefill(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    const QStringList texts{QStringLiteral("meet"), QStringLiteral("meeting"), QStringLiteral("budget")};
    int i = 0;
    for (auto _ : state)
        fixture.window->setSearchText(texts.at(i++ % texts.size()));
    fixture.window->setSearchText({});
}

// A save reaches the list as one row replaced in place, whatever the library's size.
void BM_SaveArrives(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    fixture.window->setSearchText({});
    fixture.window->setFilter(store::Scope{});
    auto *model = fixture.window->findChild<app::NoteListModel *>();
    auto *view = fixture.window->findChild<app::NoteView *>();
    if (!model || !view || model->rowCount() == 0) {
        state.SkipWithError("the window has no note list or note view");
        return;
    }
    store::NoteSummary saved = model->summaries().at(model->rowCount() / 2);
    int edit = 0;
    for (auto _ : state) {
        saved.snippet = QStringLiteral("Edited %1").arg(++edit);
        emit view->noteSaved(saved);
    }
    benchmark::DoNotOptimize(model->summaries().at(model->rowCount() / 2).snippet.size());
}

void BM_ReloadSidebar(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    for (auto _ : state)
        fixture.window->reloadSidebar();
}

// The store's share of the refills above, for comparison.
void BM_StoreAllNotes(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.library->notes(store::Scope{}, {}, store::NoteSort::updated, false));
}

void BM_StoreSidebarCounts(benchmark::State &state)
{
    Fixture fixture = fixtureOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.library->sidebarCounts());
}

BENCHMARK(BM_ListModelFill)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadAllNotes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadNotebook)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRefill)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChooseFilterShown)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearSearchShown)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollAllNotes)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->Arg(0)->Arg(10000)->Arg(100000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveArrives)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReloadSidebar)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreAllNotes)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreSidebarCounts)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       scratch().filePath(QStringLiteral("settings")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    windows.clear();
    bench::releaseCachedLibraries();
    benchmark::Shutdown();
    return 0;
}
