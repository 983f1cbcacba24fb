// The page sidebar of a 1000-page Paper Note whose ink lives in chunks, offscreen at 200 × 800.
//
// Goals: the sidebar is made and shown, with the thumbnails of the rows in view drawn (on the
// window's thread or on workers, and back), in under 500 ms, loading the ink of those pages only
// (counters "thumbnails" and "chunkReads"); the rebuild after one edit touches only the rows
// whose page changed (counter "rowsTouched") and takes under 16 ms; the changed row's new
// picture follows on the next turn of the event loop, or is then under way on a worker (counter
// "redrawMs", outside the measured time).

#include "document/ids.h"
#include "paper/model/livestroke.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paper/ui/editor.h"
#include "paper/ui/pagesidebar.h"
#include "paperuifixture.h"
#include "widgetbenchmarks.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QSet>
#include <QThreadPool>
#include <QWindow>
#include <cmath>

#include <benchmark/benchmark.h>

namespace {

using namespace velm::paper;
using velm::paperui::PaperEditor;
using velm::paperui::PaperPageSidebar;
using velm::paperui::PaperToolState;

constexpr int pageCount = 1000;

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

// The note written once with handwriting on every page, its ink moved into chunks and saved;
// each measurement opens it afresh, so no ink or thumbnail is cached yet.
struct StoredNote {
    StoredNote() : note(pageCount, QSizeF(612, 792), options())
    {
        for (int p = 0; p < pageCount; ++p) {
            std::vector<PaperObject> strokes;
            for (int line = 0; line < 10; ++line) {
                for (int word = 0; word < 5; ++word)
                    strokes.push_back(scribble(40 + word * 100, 60 + line * 60, 30));
            }
            note.put(strokes, p);
        }
        if (!note.session->flush())
            qFatal("The note was not saved");
        note.session.reset();
    }
    PaperSession::Options options()
    {
        PaperSession::Options made;
        made.inkChunks = &chunks;
        return made;
    }
    std::unique_ptr<PaperSession> open()
    {
        std::unique_ptr<PaperSession> session = openSession(QStringLiteral("note"), note.persistence, options());
        if (!session)
            qFatal("The note did not open");
        return session;
    }

    velm::testing::paperstores::FakeInkChunks chunks;
    velm::testing::paperui::OpenNote note;
};

StoredNote &stored()
{
    static StoredNote note;
    return note;
}

void waitExposed(QWidget &widget)
{
    QElapsedTimer waiting;
    waiting.start();
    while (!(widget.windowHandle() && widget.windowHandle()->isExposed()) && waiting.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!widget.windowHandle() || !widget.windowHandle()->isExposed())
        qFatal("The sidebar was never shown");
}

// Made, shown and its rows in view drawn, in a note just opened.
void BM_SidebarShow(benchmark::State &state)
{
    StoredNote &note = stored();
    int thumbnails = 0;
    int chunkReads = 0;
    bool chunked = true;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<PaperSession> session = note.open();
        chunked = chunked && session->inkCache().missingChunks(session->document().paper().pages.front()).size() > 0;
        PaperToolState tools(false);
        PaperEditor editor(*session, tools, true, nullptr);
        const int readsBefore = note.chunks.getCalls;
        state.ResumeTiming();

        PaperPageSidebar sidebar(editor);
        sidebar.resize(200, 800);
        sidebar.show();
        waitExposed(sidebar);
        // The rows in view are drawn on the next turn of the event loop, their pictures on
        // workers; those come back through the event loop once drawn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        velm::paper::drawingPool()->waitForDone();
        QCoreApplication::processEvents();

        state.PauseTiming();
        thumbnails = session->thumbnails().count();
        chunkReads = note.chunks.getCalls - readsBefore;
        state.ResumeTiming();
    }
    state.counters["thumbnails"] = thumbnails;
    state.counters["chunkReads"] = chunkReads;
    state.counters["rows"] = pageCount;
    if (!chunked)
        state.SkipWithError("the ink was not in chunks");
    if (thumbnails == 0)
        state.SkipWithError("no thumbnail was drawn");
}
BENCHMARK(BM_SidebarShow)->Unit(benchmark::kMillisecond)->Iterations(5);

// One edit on a page in view, then the rebuild that follows it.
void BM_SidebarRebuildAfterEdit(benchmark::State &state)
{
    StoredNote &note = stored();
    std::unique_ptr<PaperSession> session = note.open();
    PaperToolState tools(false);
    PaperEditor editor(*session, tools, true, nullptr);
    PaperPageSidebar sidebar(editor);
    sidebar.resize(200, 800);
    sidebar.show();
    waitExposed(sidebar);
    // Past the sidebar's own refresh after the first thumbnails loaded their ink.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 400)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    QSet<int> rowsTouched;
    QObject::connect(sidebar.list->model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &to) {
                         for (int row = from.row(); row <= to.row(); ++row)
                             rowsTouched.insert(row);
                     });
    const QString pageId = session->document().paper().pages[1].id;
    int edits = 0;
    int most = 0;
    double redrawMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rowsTouched.clear();
        if (edits++ % 2 == 0)
            session->document().addObjects({scribble(300, 700, 20)}, pageId, QStringLiteral("Draw"));
        else
            session->document().undo();
        state.ResumeTiming();

        sidebar.rebuild();

        state.PauseTiming();
        // The changed row in view gets its new picture on the next turn of the event loop.
        QElapsedTimer redraw;
        redraw.start();
        QCoreApplication::processEvents();
        redrawMs += double(redraw.nsecsElapsed()) / 1e6;
        most = std::max(most, int(rowsTouched.size()));
        state.ResumeTiming();
    }
    state.counters["rowsTouched"] = most;
    state.counters["redrawMs"] = redrawMs / double(state.iterations());
}
BENCHMARK(BM_SidebarRebuildAfterEdit)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
