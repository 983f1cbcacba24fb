// Paper Notes in the store and as web pages: journalling one edit in a large library, sealing
// and reading back ink chunks (a full one, and 33 in turn so that every read misses the cache of
// 32), and the web page of a 100-page note with 20,000 strokes of 100 points, half of them in
// chunks. Goals: a journal entry far below a frame, the page in under a second.

#include "exporting/htmlnote.h"
#include "paper/model/exportdrawing.h"
#include "store/content/paperjournal.h"
#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/inkcodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

using namespace velm;

namespace {

// One stroke's points: n points of x and y in twentieths of a point, a small wave.
QByteArray strokeEntry(int points, int seed)
{
    velm::paper::Points decoded;
    decoded.channels.resize(2);
    for (int i = 0; i < points; ++i) {
        decoded.channels[0].push_back(400 + seed % 97 * 80 + i * 20);
        decoded.channels[1].push_back(400 + seed % 89 * 120 + (i * 37 + seed) % 200);
    }
    return *ink::encodePoints(decoded);
}

std::vector<QByteArray> entries(int count, int seed)
{
    std::vector<QByteArray> list;
    list.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        list.push_back(strokeEntry(12, seed * 100003 + i));
    return list;
}

// The library's connections want an application object; the benchmark's own main makes none.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_paperstore";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

struct TempLibrary {
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    TempLibrary()
    {
        ensureApplication();
        library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
    }
    QString path() const { return dir.filePath(QStringLiteral("velmora.sqlite3")); }
};

// One entry appended to a Paper Note's journal in a copy of the cached 100,000-note library
// (VELMORA_BENCH_DIR); the copy lives in /tmp and is deleted afterwards.
void BM_AppendPaperJournal(benchmark::State &state)
{
    const QString source =
        QDir(qEnvironmentVariable("VELMORA_BENCH_DIR")).filePath(QStringLiteral("library-100000.sqlite3"));
    if (!QFile::exists(source)) {
        state.SkipWithError("set VELMORA_BENCH_DIR to the folder of library-100000.sqlite3");
        return;
    }
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velmora-paperjournal-XXXXXX"));
    const QString copy = dir.filePath(QStringLiteral("velmora.sqlite3"));
    QFile::copy(source, copy);
    if (QFile::exists(source + QStringLiteral("-wal")))
        QFile::copy(source + QStringLiteral("-wal"), copy + QStringLiteral("-wal"));
    {
        auto library = store::Library::open(copy);
        const QString noteId = store::queryValue(library->database(),
                                                 QStringLiteral("SELECT id FROM notes ORDER BY seq LIMIT 1"))
                                   .toString();
        state.counters["notes"] =
            double(store::queryValue(library->database(), QStringLiteral("SELECT count(*) FROM notes"))
                       .toLongLong());
        qint64 seq = 0;
        const QString op = QStringLiteral(R"({"op":"addStroke","page":"p","stroke":{"n":40}})");
        for (auto _ : state)
            library->appendPaperJournal(noteId, {{++seq, op}});
    }
    dir.remove();
}
BENCHMARK(BM_AppendPaperJournal)->Unit(benchmark::kMicrosecond);

// Seals 100,000 entries (new ones each time) and reads them back through a second connection,
// whose cache has never seen them: written, hashed, read, hashed and decoded.
void BM_SealAndReadFullChunk(benchmark::State &state)
{
    TempLibrary temp;
    auto reader = store::Library::open(temp.path());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<QByteArray> list = entries(100000, ++round);
        state.ResumeTiming();
        const store::SealedInkChunk sealed = temp.library->sealInkChunk(list);
        const auto back = reader->inkChunk(sealed.id);
        if (!back || back->size() != list.size())
            state.SkipWithError("the chunk didn't come back");
        state.counters["bytes"] = double(sealed.byteSize);
    }
}
BENCHMARK(BM_SealAndReadFullChunk)->Unit(benchmark::kMillisecond);

// 33 chunks of 10,000 entries read in turn: with 32 kept, every read decodes its file again.
void BM_ReadChunksInTurn(benchmark::State &state)
{
    TempLibrary temp;
    QStringList ids;
    for (int i = 0; i < 33; ++i)
        ids.append(temp.library->sealInkChunk(entries(10000, 1000 + i)).id);
    auto reader = store::Library::open(temp.path());
    for (auto _ : state) {
        for (const QString &id : ids)
            benchmark::DoNotOptimize(reader->inkChunk(id));
    }
    state.counters["chunks"] = 33;
}
BENCHMARK(BM_ReadChunksInTurn)->Unit(benchmark::kMillisecond);

// 100 pages of 200 strokes of 100 points; on each page every second stroke keeps its points in
// the page's chunk of 100 entries.
struct BigPaper {
    TempLibrary temp;
    doc::Node paper;
    BigPaper()
    {
        paper.type = QStringLiteral("paper");
        paper.attrs = QJsonObject{{QStringLiteral("id"), QStringLiteral("big-paper")}, {QStringLiteral("spacing"), 24}};
        for (int p = 0; p < 100; ++p) {
            std::vector<QByteArray> chunk;
            std::vector<QJsonObject> strokes;
            for (int s = 0; s < 200; ++s) {
                const QByteArray points = [&] {
                    velm::paper::Points decoded;
                    decoded.channels.resize(2);
                    for (int i = 0; i < 100; ++i) {
                        decoded.channels[0].push_back(800 + (s % 20) * 500 + i * 40);
                        decoded.channels[1].push_back(800 + (s / 20) * 1400 + (i * 53 + s) % 400);
                    }
                    return *ink::encodePoints(decoded);
                }();
                // Everything the paper model asks of a stroke, so that both drawings draw it.
                const double left = (800 + (s % 20) * 500) / 20.0;
                const double top = (800 + (s / 20) * 1400) / 20.0;
                QJsonObject attrs{{QStringLiteral("id"), QStringLiteral("stroke-%1-%2").arg(p).arg(s)},
                                  {QStringLiteral("brush"), QStringLiteral("pen")},
                                  {QStringLiteral("n"), 100},
                                  {QStringLiteral("ch"), QString()},
                                  {QStringLiteral("width"), 1.5},
                                  {QStringLiteral("color"), QStringLiteral("#1F5FBF")},
                                  {QStringLiteral("box"), QJsonArray{left, top, 99 * 40 / 20.0, 399 / 20.0}}};
                if (s % 2 == 0) {
                    attrs.insert(QStringLiteral("ink"), QJsonArray{QString(), int(chunk.size())});
                    chunk.push_back(points);
                } else {
                    attrs.insert(QStringLiteral("pts"), ink::toBase64(points));
                }
                strokes.push_back(attrs);
            }
            const QString chunkId = temp.library->sealInkChunk(chunk).id;
            doc::Node page;
            page.type = QStringLiteral("paperPage");
            page.attrs = QJsonObject{{QStringLiteral("id"), QStringLiteral("page-%1").arg(p)},
                                     {QStringLiteral("w"), 612},
                                     {QStringLiteral("h"), 792},
                                     {QStringLiteral("template"), QStringLiteral("ruled")}};
            for (QJsonObject &attrs : strokes) {
                if (attrs.contains(QStringLiteral("ink")))
                    attrs.insert(QStringLiteral("ink"),
                                 QJsonArray{chunkId, attrs.value(QStringLiteral("ink")).toArray().at(1)});
                doc::Node stroke;
                stroke.type = QStringLiteral("inkStroke");
                stroke.attrs = attrs;
                page.content.push_back(stroke);
            }
            paper.content.push_back(page);
        }
    }
};

// The note as Export Note as HTML writes it: streamed into a file beside the library that is
// renamed into place once whole (writeNoteUtf8 into a QSaveFile); or as the bytes of that file
// held whole in memory (exportNoteUtf8), the way it was written before; or as the text of
// exportNote.
enum class Output { file, bytes, text, drawn };

// Takes the page's bytes and keeps only their count and the strokes' marks in them: the drawing
// alone, without a disk under it. Each write is a whole page, so no mark is split between two.
class CountingDevice : public QIODevice {
public:
    explicit CountingDevice(QByteArrayView mark) : mark(mark.toByteArray()) { open(QIODevice::WriteOnly); }
    qint64 size = 0;
    qint64 marks = 0;
    qint64 dashed = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        const QByteArrayView bytes(data, length);
        size += length;
        marks += bytes.count(mark);
        dashed += bytes.count("stroke-dasharray");
        return length;
    }

private:
    QByteArray mark;
};

// workers: the threads the pages are drawn on; 0 draws them on the calling thread.
void exportBigPaper(benchmark::State &state, bool paperModelDrawing, Output output,
                    int workers = html::pageWorkers())
{
    state.counters["workers"] = workers;
    BigPaper big;
    doc::Node document;
    document.type = QStringLiteral("doc");
    document.content = {big.paper};
    html::PageOptions options;
    options.title = QStringLiteral("Big");
    store::Library &library = *big.temp.library;
    options.inkChunks = [&library](const QString &id) { return library.inkChunk(id); };
    if (paperModelDrawing)
        paper::installExportDrawing(options);
    const QString path = big.temp.dir.filePath(QStringLiteral("Big.html"));
    const QByteArrayView mark =
        paperModelDrawing ? QByteArrayView("fill=\"#1F5FBF\"") : QByteArrayView("stroke=\"#1F5FBF\"");
    if (output == Output::drawn) {
        for (auto _ : state) {
            CountingDevice device(mark);
            html::writeNoteUtf8(device, document, options, workers);
            state.counters["bytes"] = double(device.size);
            state.counters["strokes"] = double(device.marks);
            if (device.marks != 20000 || device.dashed != 0)
                state.SkipWithError("not every stroke was drawn from its points");
        }
        return;
    }
    QByteArray bytes;
    QString text;
    for (auto _ : state) {
        if (output == Output::file) {
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || !html::writeNoteUtf8(file, document, options, workers) || !file.commit())
                state.SkipWithError("the file couldn't be written");
        } else if (output == Output::bytes) {
            bytes = html::exportNoteUtf8(document, options);
        } else {
            text = html::exportNote(document, options);
        }
    }
    if (output == Output::file) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        file.close();
        file.remove();
    }
    if (output == Output::text)
        bytes = text.toUtf8();
    state.counters["bytes"] = double(bytes.size());
    // Every stroke drawn from its points, by the drawing asked for: the paper model fills each
    // stroke's outline, the plain drawing strokes its line; a stroke whose points can't be had is
    // a dashed box, and a page the paper model refuses falls to the plain drawing.
    const qsizetype strokes = bytes.count(mark);
    state.counters["strokes"] = double(strokes);
    if (strokes != 20000 || bytes.contains("stroke-dasharray"))
        state.SkipWithError("not every stroke was drawn from its points");
}

// CPU is the whole process's, and iterations are counted by the clock on the wall: pages are
// drawn on worker threads, whose time the calling thread's alone would leave out.
// The goal, under a second, holds for the paper model's drawing written into the file: what
// Export Note as HTML does. The plain drawing, the file's bytes held in memory and the UTF-16
// text of both are measured beside it.
void BM_ExportPaperNote100Pages(benchmark::State &state)
{
    exportBigPaper(state, false, Output::file);
}
BENCHMARK(BM_ExportPaperNote100Pages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same note the way Export Note as HTML draws it: through the paper model's page drawing.
void BM_ExportPaperNote100PagesPaperModel(benchmark::State &state)
{
    exportBigPaper(state, true, Output::file);
}
BENCHMARK(BM_ExportPaperNote100PagesPaperModel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same file with every page drawn on the calling thread, as before pages went to workers.
void BM_ExportPaperNote100PagesPaperModelOneThread(benchmark::State &state)
{
    exportBigPaper(state, true, Output::file, 0);
}
BENCHMARK(BM_ExportPaperNote100PagesPaperModelOneThread)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The whole file built in memory first, as the export did before it wrote page by page.
void BM_ExportPaperNote100PagesPaperModelBytes(benchmark::State &state)
{
    exportBigPaper(state, true, Output::bytes);
}
BENCHMARK(BM_ExportPaperNote100PagesPaperModelBytes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The drawing and the page's writing alone, the bytes counted and dropped: what is left of the
// export once the disk is taken away.
void BM_ExportPaperNote100PagesPaperModelDrawn(benchmark::State &state)
{
    exportBigPaper(state, true, Output::drawn);
}
BENCHMARK(BM_ExportPaperNote100PagesPaperModelDrawn)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ExportPaperNote100PagesPaperModelDrawnOneThread(benchmark::State &state)
{
    exportBigPaper(state, true, Output::drawn, 0);
}
BENCHMARK(BM_ExportPaperNote100PagesPaperModelDrawnOneThread)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ExportPaperNote100PagesText(benchmark::State &state)
{
    exportBigPaper(state, false, Output::text);
}
BENCHMARK(BM_ExportPaperNote100PagesText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_ExportPaperNote100PagesPaperModelText(benchmark::State &state)
{
    exportBigPaper(state, true, Output::text);
}
BENCHMARK(BM_ExportPaperNote100PagesPaperModelText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
