// What a user does with tasks in the real main window over the 100,000-note library with its 20,000
// tasks, each timed with a 1 ms timer on the window's thread: its longest gap ("longestStallMs"),
// beside the wall time and the window thread's CPU time of each step. Every step waits 700 ms after
// it, so the reminder pass that follows a task change (300 ms later) is timed with it. "peakMB" is
// the process's resident high-water mark over the benchmark, the library's copy opened in it.
//
//   launch: the window made, shown and its reminders started, and the first five seconds after
//     ("medianFirst2sMs" and "longestFirst2sMs": the longest gap of the first two seconds from
//     the window's showing on; "median2to5sMs" and "longest2to5sMs": from two seconds on;
//     "medianMissedShown": the lines of the box of missed reminders, about two thirds of the
//     minutes since the library was made);
//   openTasksWindow: Ctrl+Shift+O's window opened the first time (All Open view);
//   tickInList / tickInDetails: a task's check box in its row (clicked with the mouse where the
//     view's style draws it) or in the details, ticked and cleared;
//   titleEnter: a title changed in the details and committed with Enter;
//   otherTaskAfterDescription: a word typed in the description, then another task chosen;
//   switchViews: Upcoming, Completed, Today and All Open chosen in turn, each until its list is in;
//   searchTasks: a letter typed in "Search tasks", and removed, each until its list is in;
//   otherViews: Needs Recovery and Reminders chosen in turn;
//   reminderPass: the pass of the reminders' minute timer and of a reminder coming due;
//   minuteTimer: the minute timer's own pass, nothing of this run's coming due;
//   reminderNotice: a reminder set two seconds ahead coming due, its notice shown as the program
//     shows it (no tray here: a notice in the window), from 300 ms before its time;
//   openDensePaperNote: a Paper Note of two pages (4,900 and 5,000 strokes, ink in chunks as the
//     store keeps it) opened from another note through MainWindow::openNote; "firstPaintMs" is
//     the time to its canvas's first paint (the pages' paper), "inkShownMs" to the last tile
//     of ink in view that workers drew;
//   eraseOnDensePaperNote: the same note opened, and at its first paint, its tiles still being
//     drawn, two strokes erased with the Stroke Eraser, then a pen stroke drawn and taken back
//     with Ctrl+Z, by mouse and keys on the canvas, each erase and the stroke as soon as the change
//     before shows, the stroke taken back as soon as it is drawn;
//     "eraseRepairedMs" and "undoRepairedMs": from the change to the end of the first paint of
//     the whole view in which every tile in view shows the page as it now is (kept, or its last
//     image standing in with the change drawn again over it); "freshTilesMs": from the last
//     change until every tile in view is kept; "drawingsAtChange": the tiles being drawn when
//     each change came; "standInsMended": stand-ins a change was drawn over, each run;
//     the stall is the longest gap from the first change until 2.5 s after the last, its save
//     included;
//   firstNotebookClick: a notebook chosen in the sidebar for the first time after the start;
//   searchNotes: a word typed into Ctrl+Shift+F's field, and the list it finds.
//
//   VELMORA_BENCH_DIR=<kept folder> QT_QPA_PLATFORM=offscreen build/dev/bench/bench_taskstalls

#include "apps/windows/mainwindow.h"
#include "bench/heartbeat.h"
#include "bench/inkstrokes.h"
#include "bench/librarygenerator.h"
#include "document/ids.h"
#include "document/inkcodec.h"
#include "paper/model/erasers.h"
#include "paper/model/papers.h"
#include "paper/model/damage.h"
#include "paper/model/session.h"
#include "paper/ui/canvas.h"
#include "store/notes/preparation.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskpane.h"
#include "tasks/center/taskswindow.h"
#include "tasks/reminderdelivery.h"
#include "tasks/reminders/reminderscheduler.h"
#include "tasks/taskcommand.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPersistentModelIndex>
#include <QLineEdit>
#include <QPointer>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace velm;

namespace {

// Told of every event the window's thread has handled, when set.
std::function<void(QObject *receiver, QEvent *event)> afterEvent;

// The saved library with its tasks; every benchmark works on a copy of it.
QString savedLibrary()
{
    static const QString path = bench::cachedLibraryWithTasks(100000);
    return path;
}

// A key pressed and released as the keyboard sends it.
void press(QWidget *widget, int key, const QString &text = QString())
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &up);
}

void type(QWidget *widget, const QString &text)
{
    for (const QChar c : text)
        press(widget, c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_A + (c.toUpper().unicode() - 'A'),
              QString(c));
}

void wait(int ms)
{
    bench::runEventsFor(ms);
}


struct Measure {
    // Each benchmark's peak is its own: the mark left by the ones before is cleared.
    Measure() { bench::resetResidentPeak(); }
    std::vector<double> stalls;
    // The longest gap once the action returned: for the launch, the first seconds of the window
    // shown, without its making.
    std::vector<double> after;
    std::vector<double> cpu;
    std::vector<double> wall;
    void report(benchmark::State &state) const
    {
        const auto median = [](std::vector<double> values) {
            if (values.empty())
                return 0.0;
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        state.counters["longestStallMs"] =
            stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
        state.counters["medianStallMs"] = median(stalls);
        state.counters["longestAfterActionMs"] = after.empty() ? 0 : *std::max_element(after.begin(), after.end());
        state.counters["medianAfterActionMs"] = median(after);
        state.counters["medianThreadCpuMs"] = median(cpu);
        state.counters["medianWallMs"] = median(wall);
        state.counters["peakMB"] = bench::residentPeakMb();
        state.counters["load1"] = bench::load1();
    }
};

// One step: the action, then the window's own work after it (until busy says it is done, when
// given) and for settleMs more, under the heartbeat.
void timeStep(Measure &measure, const std::function<void()> &action, int settleMs = 700,
              const std::function<bool()> &busy = {})
{
    bench::Heartbeat beat;
    QElapsedTimer wall;
    const double cpuBefore = bench::threadCpuMs();
    beat.start();
    wall.start();
    action();
    const double actionMs = double(wall.nsecsElapsed()) / 1e6;
    beat.beat();
    const double afterAction = beat.longest;
    beat.longest = 0;
    QElapsedTimer waited;
    waited.start();
    while (busy && busy() && waited.elapsed() < 30000)
        // Sleeps until an event comes (the heartbeat brings one each millisecond), not spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    wait(settleMs);
    const double later = beat.longest;
    beat.longest = std::max(afterAction, later);
    beat.stop();
    measure.stalls.push_back(beat.longest);
    measure.after.push_back(later);
    if (qEnvironmentVariableIsSet("VELMORA_BENCH_STEPS"))
        fprintf(stderr, "step: stall %.1f ms (the action %.1f ms, after it %.1f ms)\n",
                std::max(afterAction, later), actionMs, later);
    measure.cpu.push_back(bench::threadCpuMs() - cpuBefore - 0.0);
    measure.wall.push_back(double(wall.nsecsElapsed()) / 1e6);
}

struct Session {
    QTemporaryDir scratch{bench::benchFilePath(QStringLiteral("taskstalls-XXXXXX"))};
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::MainWindow> window;

    // With realNotice, a reminder coming due is shown as the program shows it.
    explicit Session(bool settle = true, bool realNotice = false) : realNotice(realNotice)
    {
        const QString path = scratch.filePath(QStringLiteral("library.sqlite3"));
        QFile::copy(savedLibrary(), path);
        library = store::Library::open(path);
        if (!settle)
            return;
        launch();
        wait(5000);
    }
    void launch()
    {
        make();
        showAndStart();
    }
    void make()
    {
        // As the program makes it: the sidebar counted after the first paint.
        window = std::make_unique<app::MainWindow>(*library, nullptr, app::MainWindow::FirstCounts::afterFirstPaint);
        window->resize(1280, 800);
    }
    // The window mapped and its reminders started, as the program does right after.
    void showAndStart()
    {
        window->show();
        window->startReminders();
        app::ReminderScheduler *scheduler = window->reminderScheduler();
        if (scheduler && !realNotice)
            scheduler->fallbackNotice = [](const QString &, const QString &, const QString &,
                                           const QString &) {};
    }
    bool realNotice = false;
    ~Session()
    {
        window.reset();
        library.reset();
    }
    app::TasksWindow *tasks(tasks::View view = tasks::View::allOpen)
    {
        app::TasksWindow *shown = window->tasksWindow();
        shown->setView(view);
        // A large library's list comes from a worker: the user acts on the rows once they show.
        QElapsedTimer waited;
        waited.start();
        while (shown->isListing() && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return shown;
    }
};

QTreeView *treeOf(app::TasksWindow *tasks)
{
    return tasks->findChild<QTreeView *>(QStringLiteral("taskList"));
}

// The first task row of the list, chosen.
QModelIndex chooseRow(app::TasksWindow *tasks, int nth = 0)
{
    QTreeView *tree = treeOf(tasks);
    QAbstractItemModel *model = tree->model();
    int seen = 0;
    for (int top = 0; top < model->rowCount(); ++top) {
        const QModelIndex group = model->index(top, 0);
        for (int row = 0; row < model->rowCount(group); ++row)
            if (seen++ == nth) {
                const QModelIndex index = model->index(row, 0, group);
                tree->setCurrentIndex(index);
                return index;
            }
    }
    return {};
}

void launch(benchmark::State &state)
{
    Measure measure;
    // The first two seconds from the window's showing on (its first paint, the counts and the
    // list's order after it, the reminders' first pass), and the longest gap from two seconds on
    // until five, once those are over.
    std::vector<double> first;
    std::vector<double> later;
    // The box of missed reminders grows with the library's age: its reminders fall due one a minute
    // from the library's making on.
    std::vector<double> missedLines;
    for (auto _ : state) {
        Session session(false);
        timeStep(
            measure,
            [&] {
                session.make();
                bench::Heartbeat shown;
                shown.start();
                session.showAndStart();
                wait(2000);
                shown.stop();
                first.push_back(shown.longest);
                bench::Heartbeat beat;
                beat.start();
                wait(3000);
                beat.stop();
                later.push_back(beat.longest);
                if (qEnvironmentVariableIsSet("VELMORA_BENCH_STEPS"))
                    fprintf(stderr, "launch: first 2 s %.1f ms, 2-5 s %.1f ms\n", first.back(), later.back());
            },
            0);
        double lines = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->windowTitle() == QLatin1String("Missed Reminders"))
                lines = double(box->informativeText().count(QLatin1Char('\n')) - 1);
        missedLines.push_back(lines);
    }
    measure.report(state);
    const auto put = [&state](std::vector<double> values, const char *longest, const char *median) {
        std::sort(values.begin(), values.end());
        state.counters[longest] = values.empty() ? 0 : values.back();
        state.counters[median] = values.empty() ? 0 : values[values.size() / 2];
    };
    put(first, "longestFirst2sMs", "medianFirst2sMs");
    put(later, "longest2to5sMs", "median2to5sMs");
    put(missedLines, "mostMissedShown", "medianMissedShown");
}

// The main window's menu command with that shortcut, as the key triggers it.
QAction *commandOf(QWidget *window, const QString &keys)
{
    for (QAction *action : window->findChildren<QAction *>())
        if (action->shortcut() == QKeySequence(keys))
            return action;
    return nullptr;
}

void openTasksWindow(benchmark::State &state)
{
    Measure measure;
    for (auto _ : state) {
        Session session;
        QAction *open = commandOf(session.window.get(), QStringLiteral("Ctrl+Shift+O"));
        if (!open) {
            state.SkipWithError("no Ctrl+Shift+O command");
            return;
        }
        timeStep(measure, [&] { open->trigger(); });
    }
    measure.report(state);
}

void tickInList(benchmark::State &state)
{
    Session session;
    app::TasksWindow *tasks = session.tasks();
    wait(700);
    Measure measure;
    for (auto _ : state) {
        const QModelIndex row = chooseRow(tasks, 3);
        QTreeView *tree = treeOf(tasks);
        const bool checked = row.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // Where the view's style puts the row's check box, clicked as the mouse clicks it.
        QStyleOptionViewItem option;
        option.initFrom(tree->viewport());
        option.rect = tree->visualRect(row);
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.checkState = checked ? Qt::Checked : Qt::Unchecked;
        option.text = row.data(Qt::DisplayRole).toString();
        const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
        const QPersistentModelIndex ticked(row);
        timeStep(measure, [&] { QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center()); });
        if (!ticked.isValid() || (ticked.data(Qt::CheckStateRole).toInt() == Qt::Checked) == checked)
            state.SkipWithError("the click didn't tick the row's check box");
    }
    measure.report(state);
}

void tickInDetails(benchmark::State &state)
{
    Session session;
    app::TasksWindow *tasks = session.tasks();
    chooseRow(tasks, 5);
    wait(700);
    QCheckBox *box = nullptr;
    for (QCheckBox *candidate : tasks->findChildren<QCheckBox *>())
        if (candidate->accessibleName() == QLatin1String("Completed"))
            box = candidate;
    Measure measure;
    for (auto _ : state) {
        timeStep(measure, [&] { box->click(); });
        if (tasks->currentTaskId().isEmpty())
            state.SkipWithError("the ticked task left the list");
    }
    measure.report(state);
}

void titleEnter(benchmark::State &state)
{
    Session session;
    app::TasksWindow *tasks = session.tasks();
    chooseRow(tasks, 7);
    wait(700);
    auto *title = tasks->findChild<QLineEdit *>(QStringLiteral("paneTitle"));
    title->setFocus();
    Measure measure;
    int turn = 0;
    for (auto _ : state) {
        title->setText(QStringLiteral("Renamed task %1").arg(turn++));
        timeStep(measure, [&] { press(title, Qt::Key_Return, QStringLiteral("\r")); });
    }
    measure.report(state);
}

void otherTaskAfterDescription(benchmark::State &state)
{
    Session session;
    app::TasksWindow *tasks = session.tasks();
    wait(700);
    QTextEdit *description = nullptr;
    for (QTextEdit *edit : tasks->findChildren<QTextEdit *>())
        if (edit->accessibleName() == QLatin1String("Description"))
            description = edit;
    Measure measure;
    int turn = 0;
    for (auto _ : state) {
        chooseRow(tasks, 10 + turn % 2);
        wait(100);
        description->setFocus();
        type(description, QStringLiteral(" word"));
        timeStep(measure, [&] { chooseRow(tasks, 10 + (turn + 1) % 2); });
        ++turn;
    }
    measure.report(state);
}

// The rows of the views list chosen in turn, each until its list is in and 300 ms more.
void chooseViewsInTurn(benchmark::State &state, const std::function<QList<int>(int count)> &rowsOf)
{
    Session session;
    app::TasksWindow *tasks = session.tasks();
    wait(700);
    auto *views = tasks->findChild<QListWidget *>(QStringLiteral("taskViews"));
    const QList<int> order = rowsOf(views->count());
    Measure measure;
    int turn = 0;
    for (auto _ : state)
        timeStep(
            measure, [&] { views->setCurrentRow(order.at(turn++ % order.size())); }, 300,
            [tasks] { return tasks->isListing(); });
    measure.report(state);
}

void switchViews(benchmark::State &state)
{
    chooseViewsInTurn(state, [](int) { return QList<int>{1, 7, 0, 4}; });
}

// The window's own views: Needs Recovery and Reminders, the last two rows.
void otherViews(benchmark::State &state)
{
    chooseViewsInTurn(state, [](int count) { return QList<int>{count - 2, count - 1}; });
}

void searchTasks(benchmark::State &state)
{
    Session session;
    app::TasksWindow *tasks = session.tasks();
    wait(700);
    QLineEdit *search = nullptr;
    for (QLineEdit *field : tasks->findChildren<QLineEdit *>())
        if (field->accessibleName() == QLatin1String("Search tasks"))
            search = field;
    search->setFocus();
    type(search, QStringLiteral("Tas"));
    Measure measure;
    bool grow = true;
    for (auto _ : state) {
        timeStep(
            measure,
            [&] {
                if (grow)
                    press(search, Qt::Key_K, QStringLiteral("k"));
                else
                    press(search, Qt::Key_Backspace);
            },
            300, [tasks] { return tasks->isListing(); });
        grow = !grow;
    }
    measure.report(state);
}

// The reminder pass the minute timer and a reminder's own timer run, over a settled window: the
// library's reminders fall due one a minute, so now and then the pass shows one.
void reminderPass(benchmark::State &state)
{
    Session session;
    app::ReminderScheduler *scheduler = session.window->reminderScheduler();
    if (!scheduler) {
        state.SkipWithError("no reminder scheduler");
        return;
    }
    Measure measure;
    for (auto _ : state)
        timeStep(
            measure, [&] { scheduler->recompute(); }, 300);
    measure.report(state);
}

// The minute timer's pass as it comes, the timer's period shortened to bring it sooner.
void minuteTimer(benchmark::State &state)
{
    Session session;
    app::ReminderScheduler *scheduler = session.window->reminderScheduler();
    auto *timer = scheduler ? scheduler->findChild<QTimer *>(QStringLiteral("minuteTimer")) : nullptr;
    if (!timer) {
        state.SkipWithError("no minute timer");
        return;
    }
    Measure measure;
    for (auto _ : state) {
        timeStep(
            measure, [&] { timer->start(200); }, 500);
        timer->start(60000);
    }
    measure.report(state);
}

// A reminder set two seconds ahead, through the window's own connection, comes due: the pass its
// timer brings and the notice it shows, timed from 300 ms before its time until 700 ms after.
void reminderNotice(benchmark::State &state)
{
    Session session(true, true);
    app::ReminderScheduler *scheduler = session.window->reminderScheduler();
    if (!scheduler) {
        state.SkipWithError("no reminder scheduler");
        return;
    }
    store::Library &library = *session.library;
    const QString noteId = library.tasksInboxNote();
    Measure measure;
    int turn = 0;
    for (auto _ : state) {
        const qint64 due = QDateTime::currentMSecsSinceEpoch() + 2000;
        const payload::Task task(noteId, ids::newId(), QStringLiteral("Call the bank %1").arg(++turn), due);
        library.runTaskCommand(tasks::TaskCommand::create(task), QString());
        library.runTaskCommand(tasks::TaskCommand::setReminders(task.id, {tasks::absoluteReminder(task.id, due)}),
                               QString());
        // The pass after the change, as the task center's change timer brings it.
        scheduler->recompute();
        wait(int(std::max<qint64>(0, due - 300 - QDateTime::currentMSecsSinceEpoch())));
        timeStep(
            measure, [] {}, 1000);
        for (QWidget *box : QApplication::topLevelWidgets())
            if (box->objectName() == QLatin1String("reminderNotice"))
                box->close();
        wait(100);
    }
    measure.report(state);
}

// A note to stand on before the dense one is opened, so each open comes from another note.
QString anotherNote(store::Library &library, const QString &besides)
{
    return store::queryValue(library.database(),
                             QStringLiteral("SELECT id FROM notes WHERE deleted_at IS NULL AND id <> ? ORDER BY id LIMIT 1"),
                             {besides})
        .toString();
}

// A Paper Note of pages of the given stroke counts, each page's ink in a chunk as a closed session
// leaves it; its id.
QString addDensePaperNote(store::Library &library, const std::vector<int> &strokesPerPage)
{
    doc::Node document = paper::newDocument(QStringLiteral("letter"), QStringLiteral("ruled"), 24.0);
    paper::Paper note = *paper::readPaper(*paper::paperBlock(document));
    for (std::size_t p = 0; p < strokesPerPage.size(); ++p) {
        if (p > 0)
            note.pages.push_back(paper::newPage(note));
        paper::PaperPage &page = note.pages.back();
        std::vector<QByteArray> entries;
        const int strokes = strokesPerPage[p];
        const int perRow = int(std::ceil(std::sqrt(double(strokes))));
        for (int s = 0; s < strokes; ++s) {
            paper::InkStroke stroke =
                bench::scribble(30 + (s % perRow) * (560.0 / perRow), 40 + (s / perRow) * (720.0 / perRow), 40);
            entries.push_back(*ink::decodeBase64(stroke.pts));
            page.objects.push_back(stroke);
        }
        page = paper::withInkChunk(page, library.sealInkChunk(entries).id);
    }
    *paper::paperBlock(document) = paper::writePaper(note);
    const QString notebookId =
        store::queryValue(library.database(), QStringLiteral("SELECT id FROM notebooks ORDER BY id LIMIT 1")).toString();
    return library.createNote(notebookId, QStringLiteral("Dense lecture"), store::prepareNote(document)).id;
}

// The first paint of a paper canvas's viewport after it was armed.
class CanvasPaintWatch : public QObject {
public:
    bool armed = false;
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && event->type() == QEvent::Paint)
            if (auto *canvas = qobject_cast<paperui::PaperCanvas *>(watched->parent()))
                painted = painted || watched == canvas->viewport();
        return false;
    }
};

// The dense Paper Note opened from another note (MainWindow::openNote): the longest
// stall from the click until 1.5 s after its canvas's first paint, and the time to that paint.
void openDensePaperNote(benchmark::State &state)
{
    qputenv("VELMORA_FEATURES", "paperNotesV065");
    Session session;
    const QString denseId = addDensePaperNote(*session.library, {4900, 5000});
    const QString otherId = anotherNote(*session.library, denseId);
    CanvasPaintWatch watch;
    qApp->installEventFilter(&watch);
    Measure measure;
    std::vector<double> firstPaint;
    std::vector<double> inkShownAt;
    for (auto _ : state) {
        session.window->openNote(otherId);
        wait(700);
        watch.painted = false;
        watch.armed = true;
        QElapsedTimer clock;
        double painted = -1;
        timeStep(
            measure,
            [&] {
                clock.start();
                session.window->openNote(denseId);
            },
            0);
        // The rest of the step: until the first paint, then 1.5 s of the pane loading the rest.
        bench::Heartbeat beat;
        beat.start();
        QElapsedTimer waited;
        waited.start();
        while (!watch.painted && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (watch.painted)
            painted = double(clock.nsecsElapsed()) / 1e6;
        // The ink in view is shown once the last tile a worker drew for it is kept.
        QPointer<paperui::PaperCanvas> canvas = session.window->findChild<paperui::PaperCanvas *>();
        int drawn = canvas ? canvas->paperEditor().session().tiles().drawnOnWorker() : 0;
        double inkShown = painted;
        QTimer look;
        look.setInterval(2);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (!canvas)
                return;
            const int now = canvas->paperEditor().session().tiles().drawnOnWorker();
            if (now != drawn) {
                drawn = now;
                inkShown = double(clock.nsecsElapsed()) / 1e6;
            }
        });
        look.start();
        wait(1500);
        look.stop();
        beat.stop();
        watch.armed = false;
        measure.stalls.back() = std::max(measure.stalls.back(), beat.longest);
        measure.after.back() = std::max(measure.after.back(), beat.longest);
        firstPaint.push_back(painted);
        inkShownAt.push_back(inkShown);
    }
    qApp->removeEventFilter(&watch);
    measure.report(state);
    std::sort(firstPaint.begin(), firstPaint.end());
    state.counters["firstPaintMs"] = firstPaint.empty() ? -1 : firstPaint[firstPaint.size() / 2];
    std::sort(inkShownAt.begin(), inkShownAt.end());
    state.counters["inkShownMs"] = inkShownAt.empty() ? -1 : inkShownAt[inkShownAt.size() / 2];
    qunsetenv("VELMORA_FEATURES");
}

// Each event of the pointer and the keys comes in a turn of the window's own, as a mouse that
// reports 125 times a second sends them: the stalls are those of the window's handling, not of
// events handed in back to back.
void sendMouse(QWidget *target, QEvent::Type type, const QPointF &at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    wait(8);
}

void sendKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers, const QString &text = QString())
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &down);
    wait(8);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &up);
    wait(8);
}

// The tiles of the canvas's view, page by page, at its zoom.
std::vector<paper::TileKey> tilesInView(const paperui::PaperCanvas &canvas)
{
    std::vector<paper::TileKey> keys;
    const QRectF view(QPointF(0, 0), QSizeF(canvas.viewport()->size()));
    for (const paper::PaperPage &page : canvas.paperEditor().session().document().paper().pages) {
        const QPointF origin = canvas.mapFromPage(page.id, QPointF(0, 0));
        const double zoom = canvas.mapFromPage(page.id, QPointF(1, 0)).x() - origin.x();
        if (zoom <= 0)
            continue;
        const QRectF visible =
            QRectF((view.topLeft() - origin) / zoom, view.size() / zoom).intersected(QRectF(QPointF(0, 0), page.size));
        if (visible.isEmpty())
            continue;
        for (const paper::TileKey &key : paper::pageTiles(page, visible, zoom))
            keys.push_back(key);
    }
    return keys;
}

// Widget point of the centre of the first page's ink stroke nearest to the page point.
std::optional<QPointF> strokeNear(const paperui::PaperCanvas &canvas, const QPointF &target)
{
    paper::PaperSession &session = canvas.paperEditor().session();
    const paper::PaperPage &page = session.document().paper().pages.front();
    const paper::GeometryContext context = session.inkCache().geometryContext();
    std::optional<QPointF> best;
    double nearest = 1e18;
    for (const paper::PaperObject &object : page.objects) {
        if (!std::holds_alternative<paper::InkStroke>(object))
            continue;
        const QPointF centre = paper::objectRect(object, context).center();
        const double distance = QLineF(centre, target).length();
        if (distance < nearest) {
            nearest = distance;
            best = centre;
        }
    }
    if (!best)
        return std::nullopt;
    return canvas.mapFromPage(page.id, *best);
}

// The dense Paper Note opened, and while its tiles are still being drawn, two strokes erased and
// a stroke drawn and taken back.
void eraseOnDensePaperNote(benchmark::State &state)
{
    qputenv("VELMORA_FEATURES", "paperNotesV065");
    Session session;
    const QString denseId = addDensePaperNote(*session.library, {4900, 5000});
    const QString otherId = anotherNote(*session.library, denseId);
    CanvasPaintWatch watch;
    qApp->installEventFilter(&watch);
    Measure measure;
    std::vector<double> eraseRepaired;
    std::vector<double> undoRepaired;
    std::vector<double> fresh;
    std::vector<double> drawingsAtChange;
    std::vector<double> mended;
    int turn = 0;
    for (auto _ : state) {
        session.window->openNote(otherId);
        wait(700);
        watch.painted = false;
        watch.armed = true;
        session.window->openNote(denseId);
        QElapsedTimer waited;
        waited.start();
        while (!watch.painted && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        watch.armed = false;
        QPointer<paperui::PaperCanvas> canvas = session.window->findChild<paperui::PaperCanvas *>();
        if (!canvas || !watch.painted) {
            state.SkipWithError("the dense note's canvas never painted");
            break;
        }
        QWidget *surface = canvas->viewport();
        paper::TileCache &tiles = canvas->paperEditor().session().tiles();
        const int mendedBefore = tiles.standInsMended();
        // After each paint of the whole view: whether every tile in view showed the page as it is.
        bool repaired = false;
        bool allKept = false;
        afterEvent = [&](QObject *receiver, QEvent *event) {
            if (!canvas || receiver != surface || event->type() != QEvent::Paint ||
                !static_cast<QPaintEvent *>(event)->rect().contains(surface->rect()))
                return;
            bool shown = true;
            bool kept = true;
            for (const paper::TileKey &key : tilesInView(*canvas)) {
                kept = kept && tiles.contains(key);
                shown = shown && (tiles.contains(key) || tiles.standsIn(key));
            }
            repaired = repaired || shown;
            allKept = allKept || kept;
        };
        const auto untilRepaired = [&](QElapsedTimer &since) {
            QElapsedTimer limit;
            limit.start();
            while (!repaired && canvas && limit.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            return double(since.nsecsElapsed()) / 1e6;
        };
        const auto erase = [&](const QPointF &near) {
            const std::optional<QPointF> at = strokeNear(*canvas, near);
            if (!at)
                return;
            sendMouse(surface, QEvent::MouseButtonPress, *at, Qt::LeftButton, Qt::LeftButton);
            sendMouse(surface, QEvent::MouseMove, *at + QPointF(2, 1), Qt::NoButton, Qt::LeftButton);
            // The eraser's path is erased as the button comes up.
            drawingsAtChange.push_back(tiles.drawingsInFlight());
            repaired = false;
            allKept = false;
            QElapsedTimer since;
            since.start();
            sendMouse(surface, QEvent::MouseButtonRelease, *at + QPointF(2, 1), Qt::LeftButton, Qt::NoButton);
            eraseRepaired.push_back(untilRepaired(since));
        };
        QElapsedTimer lastChange;
        timeStep(
            measure,
            [&] {
                // The eraser chosen by its key, as the pen's tool keys go.
                sendKey(canvas, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
                canvas->paperEditor().tools().eraserMode = int(paperui::EraserMode::Stroke);
                const double shift = 23.0 * (turn % 5);
                erase(QPointF(180 + shift, 260 + shift));
                erase(QPointF(380 - shift, 420 + shift));
                // A stroke drawn with the pen and taken back at once.
                sendKey(canvas, Qt::Key_P, Qt::NoModifier, QStringLiteral("p"));
                const QString pageId = canvas->paperEditor().session().document().paper().pages.front().id;
                const auto onScreen = [&](double x, double y) { return canvas->mapFromPage(pageId, QPointF(x, y)); };
                sendMouse(surface, QEvent::MouseButtonPress, onScreen(200, 330), Qt::LeftButton, Qt::LeftButton);
                for (int k = 1; k <= 16; ++k)
                    sendMouse(surface, QEvent::MouseMove, onScreen(200 + 10 * k, 330 + 8 * std::sin(k * 0.7)),
                              Qt::NoButton, Qt::LeftButton);
                sendMouse(surface, QEvent::MouseButtonRelease, onScreen(360, 330), Qt::LeftButton, Qt::NoButton);
                drawingsAtChange.push_back(tiles.drawingsInFlight());
                repaired = false;
                allKept = false;
                QElapsedTimer since;
                since.start();
                lastChange.start();
                sendKey(canvas, Qt::Key_Z, Qt::ControlModifier);
                undoRepaired.push_back(untilRepaired(since));
                QElapsedTimer limit;
                limit.start();
                while (!allKept && canvas && limit.elapsed() < 20000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
                fresh.push_back(double(lastChange.nsecsElapsed()) / 1e6);
            },
            2500);
        if (canvas)
            mended.push_back(tiles.standInsMended() - mendedBefore);
        afterEvent = {};
        ++turn;
    }
    afterEvent = {};
    qApp->removeEventFilter(&watch);
    measure.report(state);
    const auto put = [&state](std::vector<double> values, const char *name) {
        std::sort(values.begin(), values.end());
        state.counters[name] = values.empty() ? -1 : values[values.size() / 2];
    };
    put(eraseRepaired, "eraseRepairedMs");
    put(undoRepaired, "undoRepairedMs");
    put(fresh, "freshTilesMs");
    put(drawingsAtChange, "drawingsAtChange");
    put(mended, "standInsMended");
    state.counters["longestEraseRepairedMs"] =
        eraseRepaired.empty() ? -1 : *std::max_element(eraseRepaired.begin(), eraseRepaired.end());
    qunsetenv("VELMORA_FEATURES");
}

// A notebook's row in the sidebar chosen for the first time since the start, one notebook a run.
void firstNotebookClick(benchmark::State &state)
{
    Measure measure;
    for (auto _ : state) {
        Session session;
        auto *sidebar = session.window->findChild<QTreeWidget *>(QStringLiteral("sidebar"));
        QTreeWidgetItem *notebook = nullptr;
        for (QTreeWidgetItemIterator it(sidebar); *it && !notebook; ++it)
            if ((*it)->data(0, Qt::UserRole + 1).toString() == QLatin1String("notebook"))
                notebook = *it;
        if (!notebook) {
            state.SkipWithError("no notebook in the sidebar");
            return;
        }
        timeStep(measure, [&] { sidebar->setCurrentItem(notebook); });
    }
    measure.report(state);
}

// Ctrl+Shift+F's field given a word, letter by letter as typed, and the list it finds.
void searchNotes(benchmark::State &state)
{
    Session session;
    QAction *find = commandOf(session.window.get(), QStringLiteral("Ctrl+Shift+F"));
    if (!find) {
        state.SkipWithError("no Ctrl+Shift+F command");
        return;
    }
    const QStringList words = {QStringLiteral("budget"), QStringLiteral("meeting"), QStringLiteral("garden")};
    Measure measure;
    int turn = 0;
    for (auto _ : state) {
        timeStep(
            measure,
            [&] {
                find->trigger();
                // The field the command gives the focus to (the offscreen window is never active).
                QLineEdit *field = nullptr;
                for (QLineEdit *candidate : session.window->findChildren<QLineEdit *>())
                    if (candidate->placeholderText() == QLatin1String("Search"))
                        field = candidate;
                if (!field)
                    return;
                field->clear();
                type(field, words.at(turn++ % words.size()));
            },
            700);
    }
    measure.report(state);
}

} // namespace

BENCHMARK(firstNotebookClick)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(searchNotes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(reminderPass)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(minuteTimer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(reminderNotice)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(openDensePaperNote)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(eraseOnDensePaperNote)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(launch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(openTasksWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(tickInList)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(tickInDetails)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(titleEnter)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(otherTaskAfterDescription)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(switchViews)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(searchTasks)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(otherViews)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// With VELMORA_BENCH_SLOW set, every event the window's thread takes longer than 25 ms to handle is
// named on stderr, to tell which work a stall was.
class NamingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!naming) {
            if (!afterEvent)
                return QApplication::notify(receiver, event);
            const bool handled = QApplication::notify(receiver, event);
            if (afterEvent)
                afterEvent(receiver, event);
            return handled;
        }
        ++depth;
        QElapsedTimer clock;
        clock.start();
        const int type = event->type();
        const bool handled = QApplication::notify(receiver, event);
        if (afterEvent)
            afterEvent(receiver, event);
        --depth;
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (depth == 0 && ms > 25)
            fprintf(stderr, "slow: %.1f ms, event %d to %s \"%s\"\n", ms, type, receiver->metaObject()->className(),
                    qPrintable(receiver->objectName()));
        return handled;
    }
    bool naming = qEnvironmentVariableIsSet("VELMORA_BENCH_SLOW");
    int depth = 0;
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    NamingApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}
