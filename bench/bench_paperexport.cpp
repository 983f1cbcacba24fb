// A Paper Note leaving as a PDF: 200 pages of 500 strokes of 20 points (100,000 strokes), each
// page's ink in one sealed chunk, written through exportPdf. Goals: the time is reported; the
// process's peak memory (counter "peakMiB") stays under 1 GiB.

#include "document/inkcodec.h"
#include "paper/model/paper.h"
#include "paper/model/papers.h"
#include "paper/ui/paperexport.h"
#include "store/content/paperjournal.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QUuid>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>

using namespace velm;

namespace {

// Times one PDF export of a large synthetic ink note and reports how much memory the process
// needed. BigNote builds the note in a library inside a temporary directory, with strokePoints
// supplying the encoded ink. The benchmark then times only exportPdf, which gets that library and
// document and writes into the same directory. The Qt application is a function-local static, so
// it is made on the first call and later calls change nothing.
void ensureApplication()
{
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so all three are
    // static.
    static int argc = 1;
    static char name[] = "bench_paperexport";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen during construction, so the variable must be set before this line.
    static QGuiApplication application(argc, argv);
}

// Stroke s of a page: a short wave in its own cell of a 20 by 25 grid.
QByteArray strokePoints(int s, int seed)
{
    velm::paper::Points decoded;
    decoded.channels.resize(2);
    for (int i = 0; i < 20; ++i) {
        // Stroke 23 sits in column 3, row 1: x runs from 2280 to 2660, inside the 560 column
        // pitch.
        decoded.channels[0].push_back(600 + (s % 20) * 560 + i * 20);
        decoded.channels[1].push_back(600 + (s / 20) * 600 + (i * 53 + s + seed) % 300);
    }
    return *ink::encodePoints(decoded);
}

struct BigNote {
    // Declared before library so that it is destroyed after it: the database closes before its
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    doc::Node document;

    BigNote(int pages, int strokesPerPage)
    {
        ensureApplication();
        library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
        velm::paper::Paper paper = *velm::paper::readPaper(*velm::paper::paperBlock(velm::paper::newDocument()));
        // Drops whatever pages the new document came with, so the note has exactly the requested
        // number.
        paper.pages.clear();
        for (int p = 0; p < pages; ++p) {
            velm::paper::PaperPage page = velm::paper::newPage(paper);
            page.size = QSizeF(612, 792);
            std::vector<QByteArray> chunk;
            for (int s = 0; s < strokesPerPage; ++s)
                chunk.push_back(strokePoints(s, p));
            const QString chunkId = library->sealInkChunk(chunk).id;
            for (int s = 0; s < strokesPerPage; ++s) {
                velm::paper::InkStroke stroke;
                stroke.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                stroke.brush = QStringLiteral("ballpoint");
                stroke.color = QStringLiteral("#1f5fbf");
                stroke.width = 1.5;
                stroke.box = {0, 0, 612, 792};
                stroke.n = 20;
                stroke.ch = QString();
                stroke.inkResource = chunkId;
                // Index into the chunk sealed above; both loops run in the same order, so stroke s
                // finds its own points.
                stroke.inkEntry = s;
                page.objects.push_back(stroke);
            }
            paper.pages.push_back(std::move(page));
        }
        document.type = QStringLiteral("doc");
        document.content = {velm::paper::writePaper(paper)};
    }
};

void BM_PaperPdfExport(benchmark::State &state)
{
    BigNote note(int(state.range(0)), int(state.range(1)));
    const QString path = note.dir.filePath(QStringLiteral("big.pdf"));
    for (auto _ : state) {
        QString error;
        if (!paperui::exportPdf(*note.library, QStringLiteral("Big"), note.document, path, &error))
            state.SkipWithError(qPrintable(error));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 1048576 becomes 1024 MiB. It is the peak since process
    // start, so building the note counts too.
    state.counters["peakMiB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["pdfMiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["strokes"] = double(state.range(0) * state.range(1));
}
BENCHMARK(BM_PaperPdfExport)->Args({200, 500})->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
