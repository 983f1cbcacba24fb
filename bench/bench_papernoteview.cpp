// Paper Notes as a user meets them: the note view of the main window shows a note of a generated
// library through the real paper pane, offscreen at 1200 × 900. Two notes, ink in chunks as the
// store keeps it after a close: 10 pages of 1,000 strokes, and 1,000 pages of 50 strokes; for the
// autosave of a dense page, a note of one page of 4,900 strokes drawn through a session. A fourth,
// the long note made through the paper session (1,000 pages, about 11.8 MB of JSON), is opened
// from another note and left again after a stroke, as a user does: the time to its first page
// painted, the longest stall of a 1 ms timer of the window's thread while it opens and while it
// is left (goals: first page within 200 ms, no stall over 50 ms), wall and window-thread CPU.
//
// Goals: open to the canvas's first paint under 500 ms at 1,000 pages; the longest stall of the
// event loop while 40 strokes are drawn, and during the autosave after them (and after a few
// strokes on the page of 4,900, BM_AutosaveDensePage), under 16 ms (the
// counters "stallDrawingMs" and "stallAutosaveMs"; the time of that benchmark is the whole run;
// "cpuStallDrawingMs" and "cpuStallAutosaveMs" are the same gaps on the window thread's own CPU
// clock, which load bends far less);
// closing under 200 ms; a scroll step under 16 ms. A pen move and its repaint at 1,000 pages is
// bench_papercanvas's BM_PenMoveAtPages. Beside each figure: "floorMs", the pages the step shows
// drawn by QPainter alone (their strokes' points as polylines, already decoded), and "load1",
// the machine's load.

#include "document/ids.h"
#include "document/inkcodec.h"
#include "document/output.h"
#include "librarygenerator.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "paper/model/erasers.h"
#include "paper/model/livestroke.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "paper/ui/librarypersistence.h"
#include "paper/ui/pane.h"
#include "paper/ui/toolstate.h"
#include "store/notes/preparation.h"
#include "widgetbenchmarks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

#include "bench/heartbeat.h"
#include "bench/inkstrokes.h"
#include "bench/machineload.h"

#include <benchmark/benchmark.h>

namespace {

using namespace velm;

using velm::bench::Heartbeat;
using velm::bench::load1;
using velm::bench::threadCpuMs;

using velm::bench::scribble;

// The generated library with the two Paper Notes and a text note to move to, made once.
struct PaperLibrary {
    QTemporaryDir dir;
    bench::GeneratedLibrary generated;
    QString textNoteId;
    std::map<int, QString> paperNoteIds; // by page count
    // Every page's strokes as polylines in page points, for the floor.
    std::map<int, std::vector<std::vector<QPolygonF>>> polylines;

    PaperLibrary()
    {
        bench::GeneratorOptions options;
        options.notes = 200;
        generated = bench::generateLibrary(dir.filePath(QStringLiteral("library.sqlite3")), options);
        textNoteId = generated.noteIds.front();
        addPaperNote(10, 1000);
        addPaperNote(1000, 50);
    }

    void addPaperNote(int pages, int strokesPerPage)
    {
        store::Library &library = *generated.library;
        doc::Node document = paper::newDocument(QStringLiteral("letter"), QStringLiteral("ruled"), 24.0);
        paper::Paper note = *paper::readPaper(*paper::paperBlock(document));
        auto &lines = polylines[pages];
        for (int p = 0; p < pages; ++p) {
            if (p > 0)
                note.pages.push_back(paper::newPage(note));
            paper::PaperPage &page = note.pages.back();
            std::vector<QByteArray> entries;
            std::vector<QPolygonF> pageLines;
            for (int s = 0; s < strokesPerPage; ++s) {
                const int perLine = std::max(1, strokesPerPage / 20);
                const double x = 40 + (s % perLine) * (540.0 / perLine);
                const double y = 60 + (s / perLine) * (700.0 / std::max(1, strokesPerPage / perLine));
                paper::InkStroke stroke = scribble(x, y, 40);
                entries.push_back(*ink::decodeBase64(stroke.pts));
                QPolygonF line;
                for (int k = 0; k < 40; ++k)
                    line << QPointF(x + k * 0.6, y + 3 * std::sin(k * 0.4));
                pageLines.push_back(line);
                page.objects.push_back(stroke);
            }
            page = paper::withInkChunk(page, library.sealInkChunk(entries).id);
            lines.push_back(std::move(pageLines));
        }
        *paper::paperBlock(document) = paper::writePaper(note);
        paperNoteIds[pages] =
            library.createNote(generated.notebookIds.front(), QStringLiteral("Lectures %1").arg(pages),
                               store::prepareNote(document))
                .id;
    }

    static PaperLibrary &instance()
    {
        static PaperLibrary library;
        return library;
    }
};

// Waits for the first paint of a paper canvas's viewport after it was armed.
class PaintWatch : public QObject {
public:
    bool armed = false;
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && event->type() == QEvent::Paint && watched->parent() &&
            qobject_cast<paperui::PaperCanvas *>(watched->parent()) &&
            static_cast<QWidget *>(watched) == qobject_cast<paperui::PaperCanvas *>(watched->parent())->viewport())
            painted = true;
        return false;
    }
};

// The note view over the library, shown, with the pen chosen.
struct Shown {
    PaperLibrary &data = PaperLibrary::instance();
    app::ResourceLibrary resources{*data.generated.library};
    app::NoteView view{*data.generated.library, &resources};
    PaintWatch watch;

    Shown()
    {
        view.paperEditingEnabled = [] { return true; };
        view.createPaperPane = [this](const store::Note &note, bool editable) {
            return paperui::createPane(*data.generated.library, &resources, note, editable, &view);
        };
        paperui::sharedToolState().tool = int(paperui::Tool::Pen);
        view.resize(1200, 900);
        view.show();
        QElapsedTimer waiting;
        waiting.start();
        while (!(view.windowHandle() && view.windowHandle()->isExposed()) && waiting.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        qApp->installEventFilter(&watch);
    }
    ~Shown()
    {
        qApp->removeEventFilter(&watch);
        view.showNote(QString());
    }

    // Shows the note and answers the milliseconds to the canvas's first paint, or -1.
    double open(const QString &noteId)
    {
        watch.armed = true;
        watch.painted = false;
        QElapsedTimer timer;
        timer.start();
        view.showNote(noteId);
        while (!watch.painted && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        watch.armed = false;
        return watch.painted ? double(timer.nsecsElapsed()) / 1e6 : -1;
    }

    paperui::PaperCanvas *canvas() const { return view.findChild<paperui::PaperCanvas *>(); }
    // The canvas's zoom, from its scroll range over the column of letter pages.
    double zoom(int pages) const
    {
        const QScrollBar *bar = canvas()->verticalScrollBar();
        return double(bar->maximum() + bar->pageStep()) / (24 + pages * (792 + 24));
    }
};

// The pages a viewport of 1200 × 900 at the canvas's zoom shows from the top of page first,
// drawn by QPainter alone: their paper and their strokes as polylines.
double floorMs(int pages, int first, int count, double zoom)
{
    const auto &lines = PaperLibrary::instance().polylines[pages];
    QImage image(1200, 900, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer timer;
    timer.start();
    image.fill(QColor(228, 228, 231));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(zoom, zoom);
    for (int p = first; p < std::min(pages, first + count); ++p) {
        painter.save();
        painter.translate(24, 24 + (p - first) * (792 + 24));
        painter.fillRect(QRectF(0, 0, 612, 792), Qt::white);
        painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const QPolygonF &line : lines[size_t(p)])
            painter.drawPolyline(line);
        painter.restore();
    }
    painter.end();
    return double(timer.nsecsElapsed()) / 1e6;
}

int pagesShown(double zoom)
{
    return int(std::ceil(900 / zoom / (792 + 24))) + 1;
}

void BM_OpenToFirstPaint(benchmark::State &state)
{
    const int pages = int(state.range(0));
    Shown shown;
    const QString noteId = shown.data.paperNoteIds[pages];
    double floor = 0;
    for (auto _ : state) {
        shown.view.showNote(shown.data.textNoteId);
        QCoreApplication::processEvents();
        const double ms = shown.open(noteId);
        if (ms < 0) {
            state.SkipWithError("the canvas never painted");
            return;
        }
        state.SetIterationTime(ms / 1000);
        const double zoom = shown.canvas() ? shown.zoom(pages) : 1;
        floor = floorMs(pages, 0, pagesShown(zoom), zoom);
    }
    // Where the time goes: reading the note from the library, and making the pane over it
    // without showing it.
    shown.view.showNote(shown.data.textNoteId);
    QElapsedTimer timer;
    timer.start();
    const store::Note note = shown.data.generated.library->note(noteId);
    state.counters["readMs"] = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    {
        auto pane = paperui::createPane(*shown.data.generated.library, &shown.resources, note, true, nullptr);
        state.counters["paneMs"] = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
    }
    state.counters["paneCloseMs"] = double(timer.nsecsElapsed()) / 1e6;
    state.counters["floorMs"] = floor;
    state.counters["load1"] = load1();
}
BENCHMARK(BM_OpenToFirstPaint)->Arg(10)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The open's two steps apart: reading the note from the library, and making the pane over it
// (without showing it), each the median and the least of the iterations; the least is the step
// with the least interference from other work on the machine.
void BM_OpenSteps(benchmark::State &state)
{
    const int pages = int(state.range(0));
    PaperLibrary &data = PaperLibrary::instance();
    app::ResourceLibrary resources{*data.generated.library};
    const QString noteId = data.paperNoteIds[pages];
    std::vector<double> reading;
    std::vector<double> making;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const store::Note note = data.generated.library->note(noteId);
        reading.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        auto pane = paperui::createPane(*data.generated.library, &resources, note, true, nullptr);
        making.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!pane) {
            state.SkipWithError("no pane");
            return;
        }
        state.PauseTiming();
        pane.reset();
        state.ResumeTiming();
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["readMs"] = median(reading);
    state.counters["paneMs"] = median(making);
    state.counters["readLeastMs"] = *std::min_element(reading.begin(), reading.end());
    state.counters["paneLeastMs"] = *std::min_element(making.begin(), making.end());
    state.counters["load1"] = load1();
}
BENCHMARK(BM_OpenSteps)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(11);

// 40 strokes drawn with the mouse on the first page, a sample every 4 ms from a timer, then the
// autosave after them: the longest gap of a 1 ms heartbeat in each part.
void BM_DrawFortyStrokesStall(benchmark::State &state)
{
    const int pages = int(state.range(0));
    Shown shown;
    double drawing = 0;
    double saving = 0;
    double drawingCpu = 0;
    double savingCpu = 0;
    bool saved = false;
    for (auto _ : state) {
        state.PauseTiming();
        shown.view.showNote(shown.data.textNoteId);
        if (shown.open(shown.data.paperNoteIds[pages]) < 0) {
            state.SkipWithError("the canvas never painted");
            return;
        }
        paperui::PaperCanvas *canvas = shown.canvas();
        QWidget *viewport = canvas->viewport();
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        double longest = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        // The same gap on the window thread's own CPU clock: the work done between two beats,
        // which the machine's load stretches far less than the gap itself.
        double lastCpu = threadCpuMs();
        double longestCpu = 0;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, double(now - last) / 1e6);
            last = now;
            const double cpu = threadCpuMs();
            longestCpu = std::max(longestCpu, cpu - lastCpu);
            lastCpu = cpu;
        });
        int stroke = 0;
        int sample = 0;
        constexpr int samplesPerStroke = 30;
        QTimer pen;
        pen.setTimerType(Qt::PreciseTimer);
        pen.setInterval(4);
        bool done = false;
        // A loop that sleeps between events as the window's does, so that each pass is seen.
        QEventLoop waiting;
        QObject::connect(&pen, &QTimer::timeout, [&] {
            const QPointF at(150 + sample * 6, 120 + stroke * 16 + 4 * std::sin(sample * 0.5));
            const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
                QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
                QCoreApplication::sendEvent(viewport, &event);
            };
            if (sample == 0)
                send(QEvent::MouseButtonPress, Qt::LeftButton);
            else if (sample < samplesPerStroke)
                send(QEvent::MouseMove, Qt::LeftButton);
            else
                send(QEvent::MouseButtonRelease, Qt::NoButton);
            if (++sample > samplesPerStroke) {
                sample = 0;
                if (++stroke == 40) {
                    pen.stop();
                    done = true;
                    waiting.quit();
                }
            }
        });
        last = clock.nsecsElapsed();
        heartbeat.start();
        pen.start();
        if (!done)
            waiting.exec();
        drawing = longest;
        drawingCpu = longestCpu;
        longestCpu = 0;
        longest = 0;
        last = clock.nsecsElapsed();
        lastCpu = threadCpuMs();
        const qint64 drawn = clock.elapsed();
        // The autosave saves 400 ms after the last change and never later than 2 s after the
        // first unsaved one.
        QTimer::singleShot(std::max<qint64>(0, drawn + 2600 - clock.elapsed()), &waiting, &QEventLoop::quit);
        waiting.exec();
        saving = longest;
        savingCpu = longestCpu;
        heartbeat.stop();
        saved = shown.view.paperPane() && shown.view.paperPane()->flush();
    }
    state.counters["stallDrawingMs"] = drawing;
    state.counters["stallAutosaveMs"] = saving;
    state.counters["cpuStallDrawingMs"] = drawingCpu;
    state.counters["cpuStallAutosaveMs"] = savingCpu;
    state.counters["savedAfter"] = saved;
    state.counters["floorMs"] = floorMs(pages, 0, 1, 1);
    state.counters["load1"] = load1();
}
BENCHMARK(BM_DrawFortyStrokesStall)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// A Paper Note of one page holding the given number of strokes, drawn one by one through a
// paper session over the library, as a pen's strokes are committed, with the session's own
// autosave and ink chunking running between them; made once per count.
QString denseNoteId(int strokes)
{
    static std::map<int, QString> made;
    if (const auto it = made.find(strokes); it != made.end())
        return it->second;
    PaperLibrary &data = PaperLibrary::instance();
    store::Library &library = *data.generated.library;
    const doc::Node document = paper::newDocument(QStringLiteral("letter"), QStringLiteral("ruled"), 24.0);
    const QString noteId = library
                               .createNote(data.generated.notebookIds.front(),
                                           QStringLiteral("Dense %1").arg(strokes), store::prepareNote(document))
                               .id;
    {
        paperui::LibraryPaperPersistence persistence(library);
        paperui::LibraryInkChunks chunks(library);
        paper::PaperSession::Options options;
        options.inkChunks = &chunks;
        const std::unique_ptr<paper::PaperSession> session = paper::openSession(noteId, persistence, options);
        const QString pageId = session->document().paper().pages.front().id;
        const int perRow = int(std::ceil(std::sqrt(double(strokes))));
        for (int s = 0; s < strokes; ++s) {
            const double x = 30 + (s % perRow) * (560.0 / perRow);
            const double y = 40 + (s / perRow) * (720.0 / perRow);
            session->document().draw(scribble(x, y, 40), pageId);
            QCoreApplication::processEvents();
        }
        if (!session->flush())
            return {};
        while (session->autosave().savingInBackground())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    made[strokes] = noteId;
    return noteId;
}

// The dense note shown in the note view, after another note; its pane, or null with the
// benchmark's error set.
paperui::PaperPaneWidget *showDense(Shown &shown, const QString &noteId, benchmark::State &state)
{
    shown.view.showNote(shown.data.textNoteId);
    if (shown.open(noteId) < 0) {
        state.SkipWithError("the canvas never painted");
        return nullptr;
    }
    auto *pane = shown.view.findChild<paperui::PaperPaneWidget *>();
    if (!pane)
        state.SkipWithError("no paper pane");
    return pane;
}

// A page of 4,900 strokes (ink in chunks, as the session left it) open in the note view; five
// strokes drawn with the mouse, then the autosave after them: the longest gap of a 1 ms heartbeat
// from the last stroke until that save is stored, on the wall clock and on the window thread's
// CPU clock, and the save's own wall and window-thread CPU time from its snapshot (the moment
// the document counts as saved) until its outcome is back on the window's thread.
void BM_AutosaveDensePage(benchmark::State &state)
{
    const int strokes = int(state.range(0));
    const QString noteId = denseNoteId(strokes);
    if (noteId.isEmpty()) {
        state.SkipWithError("the dense note could not be made");
        return;
    }
    Shown shown;
    double stall = 0;
    double stallCpu = 0;
    double saveWall = 0;
    double saveCpu = 0;
    bool saved = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto *pane = showDense(shown, noteId, state);
        if (!pane)
            return;
        paper::PaperAutosave &autosave = pane->session().autosave();
        QWidget *viewport = shown.canvas()->viewport();
        state.ResumeTiming();

        for (int stroke = 0; stroke < 5; ++stroke) {
            for (int i = 0; i <= 30; ++i) {
                const QPointF at(150 + i * 6, 200 + stroke * 16 + 4 * std::sin(i * 0.5));
                const bool last = i == 30;
                QMouseEvent event(i == 0 ? QEvent::MouseButtonPress : last ? QEvent::MouseButtonRelease
                                                                           : QEvent::MouseMove,
                                  at, viewport->mapToGlobal(at), Qt::LeftButton,
                                  last ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(viewport, &event);
            }
            QCoreApplication::processEvents();
        }
        const int savesBefore = autosave.saveCount();

        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        double lastCpu = threadCpuMs();
        double longest = 0;
        double longestCpu = 0;
        // The save starts from its timer, taking the snapshot: the document is clean from then on
        // until the save's outcome is back, unless that failed.
        double startedAt = -1;
        double startedCpu = 0;
        QEventLoop waiting;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, double(now - last) / 1e6);
            const double cpu = threadCpuMs();
            longestCpu = std::max(longestCpu, cpu - lastCpu);
            if (startedAt < 0 && !autosave.dirty()) {
                // The pass that took the snapshot began after the beat before this one.
                startedAt = double(last) / 1e6;
                startedCpu = lastCpu;
            }
            last = now;
            lastCpu = cpu;
            if (startedAt >= 0 && autosave.saveCount() != savesBefore && !autosave.savingInBackground()) {
                saveWall = double(now) / 1e6 - startedAt;
                saveCpu = cpu - startedCpu;
                waiting.quit();
            }
        });
        QTimer::singleShot(10000, &waiting, &QEventLoop::quit);
        heartbeat.start();
        waiting.exec();
        heartbeat.stop();
        stall = longest;
        stallCpu = longestCpu;
        saved = autosave.saveCount() != savesBefore && pane->flush();
    }
    state.counters["stallAutosaveMs"] = stall;
    state.counters["cpuStallAutosaveMs"] = stallCpu;
    state.counters["saveWallMs"] = saveWall;
    state.counters["saveCpuMs"] = saveCpu;
    state.counters["savedAfter"] = saved;
    state.counters["load1"] = load1();
}
BENCHMARK(BM_AutosaveDensePage)->Arg(4900)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// One short stroke across the top of the first page, drawn with the mouse as a user draws it.
void drawStroke(QWidget *viewport)
{
    for (int i = 0; i <= 20; ++i) {
        const QPointF at(200 + i * 5, 200 + 3 * std::sin(i * 0.5));
        QMouseEvent event(i == 0 ? QEvent::MouseButtonPress : QEvent::MouseMove, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(300, 200), viewport->mapToGlobal(QPointF(300, 200)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
}

// Moving to another note after one stroke: the pane's last save and its teardown.
void BM_Close(benchmark::State &state)
{
    const int pages = int(state.range(0));
    Shown shown;
    for (auto _ : state) {
        if (shown.open(shown.data.paperNoteIds[pages]) < 0) {
            state.SkipWithError("the canvas never painted");
            return;
        }
        drawStroke(shown.canvas()->viewport());
        QElapsedTimer timer;
        timer.start();
        shown.view.showNote(shown.data.textNoteId);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["load1"] = load1();
}
BENCHMARK(BM_Close)->Arg(10)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A quarter of a screen down and its repaint, back and forth over the first dozen screens.
void BM_ScrollStep(benchmark::State &state)
{
    const int pages = int(state.range(0));
    Shown shown;
    if (shown.open(shown.data.paperNoteIds[pages]) < 0) {
        state.SkipWithError("the canvas never painted");
        return;
    }
    paperui::PaperCanvas *canvas = shown.canvas();
    QScrollBar *bar = canvas->verticalScrollBar();
    const int step = bar->pageStep() / 4;
    const int span = std::min(bar->maximum(), bar->pageStep() * 12);
    int value = 0;
    int direction = 1;
    for (auto _ : state) {
        value += direction * step;
        if (value >= span || value <= 0)
            direction = -direction;
        bar->setValue(value);
        canvas->viewport()->repaint();
    }
    const double zoom = shown.zoom(pages);
    state.counters["floorMs"] = floorMs(pages, 0, pagesShown(zoom), zoom);
    state.counters["load1"] = load1();
}
BENCHMARK(BM_ScrollStep)->Arg(1000)->Unit(benchmark::kMillisecond);

// ---- The long note made through the paper session ----------------------------------------------

// The long note as a user makes it: every stroke drawn with the pen through the paper editor of a
// pane (its pointer operations, the road of a mouse), each page added with Add Page, then the
// pane closed as the program closes it, which journals the strokes, moves the ink into chunks and
// saves the whole note. (The window's loop doesn't run meanwhile, so the autosave's timers leave
// the saving to the close: a thousand pages written at a user's pace would take hours.)
// Sized so that the note's stored JSON is about 11.8 MB.
struct SessionNote {
    static constexpr int pages = 1000;
    static constexpr int strokesPerPage = 50;
    static constexpr int pointsPerStroke = 40;
    QString noteId;
    qint64 jsonBytes = 0;
    double buildMs = 0;

    SessionNote()
    {
        PaperLibrary &data = PaperLibrary::instance();
        store::Library &library = *data.generated.library;
        QElapsedTimer timer;
        timer.start();
        noteId = library
                     .createNote(data.generated.notebookIds.front(), QStringLiteral("Lecture notes"),
                                 store::prepareNote(paper::newDocument(QStringLiteral("letter"),
                                                                       QStringLiteral("ruled"), 24.0)))
                     .id;
        app::ResourceLibrary resources{library};
        paperui::PaperToolState tools(false);
        tools.setTool(int(paperui::Tool::Pen));
        {
            paperui::PaperPaneWidget pane(library, &resources, library.note(noteId), true, &tools,
                                          paper::PaperAutosave::Timing{100, 400, 2000});
            paperui::PaperEditor &editor = pane.paperEditor();
            double t = 0;
            for (int p = 0; p < pages; ++p) {
                if (p > 0)
                    editor.addPage();
                const QString pageId = editor.currentPageId();
                for (int s = 0; s < strokesPerPage; ++s) {
                    const double x = 40 + (s % 4) * 135.0;
                    const double y = 60 + (s / 4) * (700.0 / (strokesPerPage / 4 + 1));
                    const auto at = [&](int k) {
                        paper::InkSample sample;
                        sample.x = x + k * 2.5;
                        sample.y = y + 4 * std::sin(k * 0.4);
                        sample.t = t + k * 0.008;
                        return sample;
                    };
                    editor.pointerDown(at(0), pageId, QStringLiteral("t"), false);
                    std::vector<paper::InkSample> moves;
                    for (int k = 1; k < pointsPerStroke; ++k)
                        moves.push_back(at(k));
                    editor.pointerMove(moves, false);
                    editor.pointerUp();
                    t += 1;
                }
            }
        }
        paperui::awaitClosingSaves(library);
        jsonBytes = doc::compactText(library.note(noteId).document).size();
        buildMs = double(timer.nsecsElapsed()) / 1e6;
        std::fprintf(stderr, "the long note made through the paper session: %d pages, %d strokes a page, %.2f MB of JSON, made in %.0f ms\n",
                     pages, strokesPerPage, double(jsonBytes) / 1e6, buildMs);
    }

    static SessionNote &instance()
    {
        static SessionNote note;
        return note;
    }
};

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the window's loop, sleeping between events as the window's does, until done answers true
// or the time is up; whether done answered true.
bool runLoopUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || waited.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start();
    if (!done())
        loop.exec();
    return done();
}

// Whether the open pane has every page laid out, its sidebar rows and its accessible pages made.
bool paneComplete(const app::NoteView &view)
{
    auto *pane = view.findChild<paperui::PaperPaneWidget *>();
    return pane && !pane->loading();
}

// Opening the long note from another note, as a click in the note list does, and the rest of it
// loading while the window goes on: the time to the canvas's first paint, to the whole pane, the
// longest stall of the window's loop meanwhile, and the window thread's CPU time.
void BM_LongSessionNoteOpen(benchmark::State &state)
{
    SessionNote &note = SessionNote::instance();
    Shown shown;
    std::vector<double> firstPaint, complete, stall, cpuStall, cpu;
    for (auto _ : state) {
        shown.view.showNote(shown.data.textNoteId);
        runLoopUntil([] { return false; }, 300);
        Heartbeat heartbeat;
        shown.watch.armed = true;
        shown.watch.painted = false;
        double painted = -1;
        const double cpuBefore = threadCpuMs();
        heartbeat.start();
        QTimer::singleShot(0, &shown.view, [&] { shown.view.showNote(note.noteId); });
        runLoopUntil([&] {
            if (painted < 0 && shown.watch.painted)
                painted = double(heartbeat.clock.nsecsElapsed()) / 1e6;
            return painted >= 0 && paneComplete(shown.view);
        }, 60000);
        heartbeat.stop();
        shown.watch.armed = false;
        const double whole = double(heartbeat.clock.nsecsElapsed()) / 1e6;
        if (painted < 0 || !paneComplete(shown.view)) {
            state.SkipWithError("the long note never finished opening");
            return;
        }
        state.SetIterationTime(whole / 1000);
        firstPaint.push_back(painted);
        complete.push_back(whole);
        stall.push_back(heartbeat.longest);
        cpuStall.push_back(heartbeat.longestCpu);
        cpu.push_back(threadCpuMs() - cpuBefore);
    }
    state.counters["jsonMB"] = double(note.jsonBytes) / 1e6;
    state.counters["firstPaintMs"] = median(firstPaint);
    state.counters["completeMs"] = median(complete);
    state.counters["stallMs"] = median(stall);
    state.counters["cpuStallMs"] = median(cpuStall);
    state.counters["cpuMs"] = median(cpu);
    state.counters["load1"] = load1();
}
BENCHMARK(BM_LongSessionNoteOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Leaving the long note after a stroke drawn with the mouse on its first page: moving to another
// note, as a click in the note list does, until the pane's last save has stored the stroke. The
// longest stall of the window's loop from the click on, wall and window-thread CPU time.
void BM_LongSessionNoteLeave(benchmark::State &state)
{
    SessionNote &note = SessionNote::instance();
    Shown shown;
    store::Library &library = *shown.data.generated.library;
    std::vector<double> stall, cpuStall, cpu, wall;
    for (auto _ : state) {
        if (shown.open(note.noteId) < 0 || !runLoopUntil([&] { return paneComplete(shown.view); }, 60000)) {
            state.SkipWithError("the long note never finished opening");
            return;
        }
        drawStroke(shown.canvas()->viewport());
        Heartbeat heartbeat;
        const double cpuBefore = threadCpuMs();
        bool left = false;
        bool saved = false;
        const QMetaObject::Connection told =
            QObject::connect(&shown.view, &app::NoteView::noteSaved, [&](const store::NoteSummary &summary) {
                saved = saved || (left && summary.id == note.noteId);
            });
        heartbeat.start();
        QTimer::singleShot(0, &shown.view, [&] {
            shown.view.showNote(shown.data.textNoteId);
            left = true;
        });
        // Done once the last save has stored the stroke and told the view.
        runLoopUntil([&] { return saved; }, 60000);
        QObject::disconnect(told);
        if (!saved || !library.paperJournal(note.noteId).empty()) {
            state.SkipWithError("the last save never ended");
            return;
        }
        heartbeat.stop();
        wall.push_back(double(heartbeat.clock.nsecsElapsed()) / 1e6);
        state.SetIterationTime(wall.back() / 1000);
        stall.push_back(heartbeat.longest);
        cpuStall.push_back(heartbeat.longestCpu);
        cpu.push_back(threadCpuMs() - cpuBefore);
    }
    state.counters["stallMs"] = median(stall);
    state.counters["cpuStallMs"] = median(cpuStall);
    state.counters["cpuMs"] = median(cpu);
    state.counters["wallMs"] = median(wall);
    state.counters["load1"] = load1();
}
BENCHMARK(BM_LongSessionNoteLeave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The pages sidebar's picture of a page of 4,900 strokes (ink in chunks) after a change that is
// not strokes on top: a stroke erased with the stroke eraser, then that erase undone with Ctrl+Z,
// each with real events on the canvas. From the change until the page's picture is kept again:
// the window's longest stall (1 ms heartbeat; goal under 16 ms), the wall time and the window
// thread's CPU ("stall…", "picture…", "cpu…"). The change itself and the canvas's repaint come
// first; the sidebar takes up the page 150 ms after the change, so the same figures from 100 ms
// after the change on are the sidebar's share ("sidebarStall…", "sidebarCpu…"). Opening the note
// and its first picture are not measured.
void BM_DensePageSidebarPicture(benchmark::State &state)
{
    const int strokes = int(state.range(0));
    const QString noteId = denseNoteId(strokes);
    if (noteId.isEmpty()) {
        state.SkipWithError("the dense note could not be made");
        return;
    }
    Shown shown;
    std::map<std::string, double> figures;
    for (auto _ : state) {
        state.PauseTiming();
        auto *pane = showDense(shown, noteId, state);
        if (!pane)
            return;
        paper::PaperSession &session = pane->session();
        const QString pageId = session.document().paper().pages.front().id;
        const auto objects = [&] { return session.document().paper().pages.front().objects.size(); };
        const auto pictureKept = [&] { return session.thumbnails().contains(pageId); };
        // Runs the event loop until done answers true or the time is up; a 1 ms heartbeat of the
        // window's thread notes every gap with the time it began.
        struct Gap {
            double at;
            double wall;
            double cpu;
        };
        const auto runUntil = [](const std::function<bool()> &done, int timeoutMs, std::vector<Gap> *gaps) {
            QElapsedTimer clock;
            clock.start();
            double last = 0;
            double lastCpu = threadCpuMs();
            QEventLoop loop;
            QTimer beat;
            beat.setTimerType(Qt::PreciseTimer);
            beat.setInterval(1);
            QObject::connect(&beat, &QTimer::timeout, [&] {
                const double now = double(clock.nsecsElapsed()) / 1e6;
                const double cpu = threadCpuMs();
                if (gaps)
                    gaps->push_back(Gap{last, now - last, cpu - lastCpu});
                last = now;
                lastCpu = cpu;
                if (done() || now > timeoutMs)
                    loop.quit();
            });
            beat.start();
            loop.exec();
        };
        runUntil(pictureKept, 30000, nullptr);
        // The open's own saves and repaints out of the way.
        QElapsedTimer settling;
        settling.start();
        runUntil(
            [&] {
                return settling.elapsed() > 1500 && !session.autosave().dirty() &&
                       !session.autosave().savingInBackground();
            },
            30000, nullptr);
        if (!pictureKept()) {
            state.SkipWithError("the page's picture never came");
            return;
        }
        QWidget *viewport = shown.canvas()->viewport();
        state.ResumeTiming();

        // Runs the change, then the event loop until the picture is kept again.
        const auto measure = [&](const std::string &name, const std::function<void()> &change) {
            QElapsedTimer clock;
            clock.start();
            const double cpuBefore = threadCpuMs();
            change();
            const double changeWall = double(clock.nsecsElapsed()) / 1e6;
            const double changeCpu = threadCpuMs() - cpuBefore;
            const bool dropped = !pictureKept();
            std::vector<Gap> gaps;
            runUntil(pictureKept, 30000, &gaps);
            double longest = changeWall;
            double longestCpu = changeCpu;
            double sidebar = 0;
            double sidebarCpu = 0;
            double sidebarLongestCpu = 0;
            double cpu = changeCpu;
            for (const Gap &gap : gaps) {
                longest = std::max(longest, gap.wall);
                longestCpu = std::max(longestCpu, gap.cpu);
                cpu += gap.cpu;
                if (changeWall + gap.at >= 100) {
                    sidebar = std::max(sidebar, gap.wall);
                    sidebarLongestCpu = std::max(sidebarLongestCpu, gap.cpu);
                    sidebarCpu += gap.cpu;
                }
            }
            figures["change" + name + "Ms"] = changeWall;
            figures["stall" + name + "Ms"] = longest;
            figures["cpuStall" + name + "Ms"] = longestCpu;
            figures["picture" + name + "Ms"] = double(clock.nsecsElapsed()) / 1e6;
            figures["cpu" + name + "Ms"] = cpu;
            figures["sidebarStall" + name + "Ms"] = sidebar;
            figures["sidebarCpuStall" + name + "Ms"] = sidebarLongestCpu;
            figures["sidebarCpu" + name + "Ms"] = sidebarCpu;
            figures["kept" + name] = dropped && pictureKept();
        };
        const std::size_t before = objects();
        paperui::sharedToolState().eraserMode = int(paperui::EraserMode::Stroke);
        paperui::sharedToolState().setTool(int(paperui::Tool::Eraser));
        measure("Erase", [&] {
            // Down across a row or two of the page's lines of strokes.
            for (int i = 0; i <= 12; ++i) {
                const QPointF at(viewport->width() / 2.0, 220 + i * 2);
                const bool last = i == 12;
                QMouseEvent event(i == 0 ? QEvent::MouseButtonPress
                                  : last ? QEvent::MouseButtonRelease
                                         : QEvent::MouseMove,
                                  at, viewport->mapToGlobal(at), Qt::LeftButton,
                                  last ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(viewport, &event);
            }
        });
        const std::size_t erased = objects();
        if (erased >= before) {
            state.SkipWithError("the eraser erased nothing");
            return;
        }
        measure("Undo", [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
            QCoreApplication::sendEvent(shown.canvas(), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Z, Qt::ControlModifier);
            QCoreApplication::sendEvent(shown.canvas(), &release);
        });
        figures["erasedStrokes"] = double(before) - double(erased);
        figures["undoneStrokes"] = double(objects()) - double(erased);
        paperui::sharedToolState().setTool(int(paperui::Tool::Pen));
        state.PauseTiming();
        pane->flush();
        state.ResumeTiming();
    }
    for (const auto &[name, value] : figures)
        state.counters[name] = value;
    state.counters["load1"] = load1();
}
BENCHMARK(BM_DensePageSidebarPicture)
    ->Arg(4900)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// The page of 4,900 strokes open in the note view, as a user edits it with the mouse and keys:
// strokes erased with the stroke eraser across a row of them, Ctrl+Z and Ctrl+Shift+Z on the
// erase, a selection of a dozen strokes dragged with the lasso tool, Ctrl+Z and Ctrl+Shift+Z on
// the move. For each: the window's longest stall (1 ms heartbeat; goal under 16 ms) from the
// change until the canvas has painted it and 400 ms have passed ("stall…", and "cpuStall…" on
// the window thread's CPU clock), the change's own wall time ("change…"), the wall time to the
// start of the canvas's repaint ("paint…") and the window thread's CPU from the change to the
// end of that repaint ("cpu…"). Opening the note is not measured.
void BM_DensePageEdits(benchmark::State &state)
{
    const int strokes = int(state.range(0));
    const QString noteId = denseNoteId(strokes);
    if (noteId.isEmpty()) {
        state.SkipWithError("the dense note could not be made");
        return;
    }
    Shown shown;
    std::map<std::string, double> figures;
    for (auto _ : state) {
        state.PauseTiming();
        auto *pane = showDense(shown, noteId, state);
        if (!pane)
            return;
        paper::PaperSession &session = pane->session();
        paperui::PaperEditor &editor = pane->paperEditor();
        const QString pageId = session.document().paper().pages.front().id;
        const auto objects = [&] { return session.document().paper().pages.front().objects.size(); };
        QWidget *viewport = shown.canvas()->viewport();
        // Runs the event loop until done answers true and min milliseconds have passed.
        const auto settle = [](const std::function<bool()> &done, int minMs) {
            QElapsedTimer clock;
            clock.start();
            while ((clock.elapsed() < minMs || !done()) && clock.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        const auto quiet = [&] {
            return !session.autosave().dirty() && !session.autosave().savingInBackground();
        };
        settle(quiet, 1500);
        const auto mouse = [&](QEvent::Type type, const QPointF &at) {
            const bool up = type == QEvent::MouseButtonRelease;
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              up ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &event);
        };
        const auto key = [&](Qt::KeyboardModifiers modifiers) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, modifiers);
            QCoreApplication::sendEvent(shown.canvas(), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Z, modifiers);
            QCoreApplication::sendEvent(shown.canvas(), &release);
        };
        state.ResumeTiming();

        const auto measure = [&](const std::string &name, const std::function<void()> &change) {
            state.PauseTiming();
            settle(quiet, 300);
            state.ResumeTiming();
            Heartbeat heartbeat;
            bool painted = false;
            double paintedAt = 0;
            PaintWatch watch;
            watch.armed = true;
            qApp->installEventFilter(&watch);
            heartbeat.start();
            const double cpuBefore = threadCpuMs();
            change();
            figures["change" + name + "Ms"] = double(heartbeat.clock.nsecsElapsed()) / 1e6;
            double cpu = 0;
            while ((!painted || heartbeat.clock.elapsed() < 400) && heartbeat.clock.elapsed() < 30000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                // The paint began and ended within that call.
                if (!painted && watch.painted) {
                    painted = true;
                    paintedAt = double(heartbeat.clock.nsecsElapsed()) / 1e6;
                    cpu = threadCpuMs() - cpuBefore;
                }
            }
            heartbeat.stop();
            qApp->removeEventFilter(&watch);
            figures["stall" + name + "Ms"] = heartbeat.longest;
            figures["cpuStall" + name + "Ms"] = heartbeat.longestCpu;
            figures["paint" + name + "Ms"] = paintedAt;
            figures["cpu" + name + "Ms"] = cpu;
        };

        const std::size_t before = objects();
        paperui::sharedToolState().eraserMode = int(paperui::EraserMode::Stroke);
        paperui::sharedToolState().setTool(int(paperui::Tool::Eraser));
        measure("Erase", [&] {
            // Down across a row or two of the page's lines of strokes.
            for (int i = 0; i <= 12; ++i) {
                const QPointF at(viewport->width() / 2.0, 220 + i * 2);
                mouse(i == 0    ? QEvent::MouseButtonPress
                      : i == 12 ? QEvent::MouseButtonRelease
                                : QEvent::MouseMove,
                      at);
            }
        });
        const std::size_t erased = objects();
        if (erased >= before) {
            state.SkipWithError("the eraser erased nothing");
            return;
        }
        figures["erasedStrokes"] = double(before) - double(erased);
        measure("Undo", [&] { key(Qt::ControlModifier); });
        if (objects() != before) {
            state.SkipWithError("the erase was not undone");
            return;
        }
        measure("Redo", [&] { key(Qt::ControlModifier | Qt::ShiftModifier); });

        state.PauseTiming();
        // A dozen strokes near the middle of the page, chosen as a lasso would.
        const auto &page = session.document().paper().pages.front();
        QList<QString> chosen;
        for (std::size_t i = page.objects.size() / 2; i < page.objects.size() && chosen.size() < 12; ++i)
            chosen.append(page.objects[i].id());
        editor.select(chosen, pageId);
        paperui::sharedToolState().setTool(int(paperui::Tool::Lasso));
        const std::optional<QRectF> bounds = editor.selectionBounds();
        if (!bounds) {
            state.SkipWithError("nothing selected");
            return;
        }
        const QPointF grab = shown.canvas()->mapFromPage(pageId, bounds->center());
        const paper::Paper unmoved = session.document().paper();
        state.ResumeTiming();
        measure("Move", [&] {
            for (int i = 0; i <= 12; ++i)
                mouse(i == 0    ? QEvent::MouseButtonPress
                      : i == 12 ? QEvent::MouseButtonRelease
                                : QEvent::MouseMove,
                      grab + QPointF(i * 4, i * 3));
        });
        if (session.document().paper() == unmoved) {
            state.SkipWithError("the selection did not move");
            return;
        }
        measure("UndoMove", [&] { key(Qt::ControlModifier); });
        measure("RedoMove", [&] { key(Qt::ControlModifier | Qt::ShiftModifier); });
        if (session.document().paper() == unmoved) {
            state.SkipWithError("the move was not redone");
            return;
        }
        paperui::sharedToolState().setTool(int(paperui::Tool::Pen));
        state.PauseTiming();
        editor.select({}, pageId);
        // The note as it was, for the next run.
        session.document().undo();
        session.document().undo();
        pane->flush();
        state.ResumeTiming();
    }
    for (const auto &[name, value] : figures)
        state.counters[name] = value;
    state.counters["load1"] = load1();
}
BENCHMARK(BM_DensePageEdits)->Arg(4900)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
