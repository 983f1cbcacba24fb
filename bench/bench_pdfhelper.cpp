// The PDF helper through its client against the same work done in process: 200 pages drawn at
// 1240 x 1754 (A4 at 150 dpi) through the client against QPdfDocument::render with the PNG encoded
// and decoded in process (goal: within 1.3 times), the text and lines of 2,000 pages through the
// client against poppler's text and word list in process (goal: within 1.3 times), and the time
// from starting a client to its first answer (an open).
//
//   cmake --preset dev && cmake --build --preset dev --target bench_pdfhelper VelmoraPdf
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_pdfhelper --benchmark_repetitions=5

#include "jobs/pdfworkerclient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QProcess>
#include <QTemporaryDir>

#include <poppler/qt6/poppler-qt6.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Times five jobs, four of them in pairs that do the same work through the client and in process,
// so each pair must keep the same pages, size and loop shape for its ratio to mean anything. One
// iteration covers the whole run of pages: a reported 2,000 ms for 200 renders is 10 ms a page.
constexpr int renderedPages = 200;
constexpr int readPages = 2000;
const QSize pageSize(1240, 1754);

// Made on first use and shared by the benchmarks, so a PDF written for one is there for the next;
// the folder and its files go when the program exits normally.
QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Pages written by the PDF helper tests' make_pdfs.py, set like a book's: 45 lines of text each.
QString pdfOf(int pages)
{
    // The page count is the cache key: 200 gives dense-200.pdf, written once and then reused.
    // Callers ask for the path before their timed loop, so the writing is not measured.
    const QString path = folder().filePath(QStringLiteral("dense-%1.pdf").arg(pages));
    if (QFile::exists(path))
        return path;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VELMORA_SOURCE_DIR "/tests/pdfhelper/make_pdfs.py"), QStringLiteral("dense"),
                  QString::number(pages), path});
    // Waits up to ten minutes. Aborting on failure also keeps a half-written file from being taken
    // as finished by the check above.
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::fprintf(stderr, "make_pdfs.py failed: %s\n", python.readAllStandardError().constData());
        std::abort();
    }
    return path;
}

// Resolved against the benchmark's own directory, not the working directory, so it needs the
// application object made in main.
QString helper()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral(VELMORA_PDF_FROM_BENCH));
}

velm::jobs::PdfWorkerClient::Options options()
{
    return velm::jobs::PdfWorkerClient::Options{15000, 60000, Q_INT64_C(1610612736)};
}

void renderThroughClient(benchmark::State &state)
{
    const QString path = pdfOf(renderedPages);
    velm::jobs::PdfWorkerClient client(helper(), options());
    // Opened once before the loop, so the start of the client stays out of the page timings.
    if (client.open(path, {}) != velm::jobs::PdfWorkerClient::Status::ok) {
        state.SkipWithError("the helper did not open the file");
        return;
    }
    for (auto _ : state) {
        for (int page = 0; page < renderedPages; ++page) {
            velm::jobs::PdfWorkerClient::Status status;
            benchmark::DoNotOptimize(client.render(page, pageSize, &status));
            if (status != velm::jobs::PdfWorkerClient::Status::ok) {
                state.SkipWithError("a render failed");
                return;
            }
        }
    }
}
// Wall-clock time, because work done in the helper's process would not show in this process's CPU
// time. The in-process runs use it too, so that both sides compare.
BENCHMARK(renderThroughClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void renderInProcess(benchmark::State &state)
{
    QFile file(pdfOf(renderedPages));
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    QByteArray bytes = file.readAll();
    // The buffer points at the bytes without copying them, and the document reads from the buffer.
    // This order of declaration destroys the document first and the bytes last.
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&source);
    QPdfDocumentRenderOptions renderOptions;
    renderOptions.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    for (auto _ : state) {
        for (int page = 0; page < renderedPages; ++page) {
            const QImage image = document.render(page, pageSize, renderOptions);
            QByteArray png;
            // The buffer writes straight into the byte array, so the PNG can be decoded below
            // without closing it first.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            QImage decoded;
            decoded.loadFromData(png, "PNG");
            benchmark::DoNotOptimize(decoded);
        }
    }
}
BENCHMARK(renderInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void textThroughClient(benchmark::State &state)
{
    const QString path = pdfOf(readPages);
    velm::jobs::PdfWorkerClient client(helper(), options());
    if (client.open(path, {}) != velm::jobs::PdfWorkerClient::Status::ok) {
        state.SkipWithError("the helper did not open the file");
        return;
    }
    for (auto _ : state) {
        for (int page = 0; page < readPages; ++page) {
            velm::jobs::PdfWorkerClient::Status status;
            // Two calls a page, so an iteration makes 4,000 calls.
            benchmark::DoNotOptimize(client.text(page, &status));
            benchmark::DoNotOptimize(client.textLines(page, &status));
        }
    }
}
BENCHMARK(textThroughClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void textInProcess(benchmark::State &state)
{
    QFile file(pdfOf(readPages));
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(file.readAll());
    for (auto _ : state) {
        for (int page = 0; page < readPages; ++page) {
            // The page is opened afresh in each round, so opening it is part of the measured time.
            const std::unique_ptr<Poppler::Page> opened = document->page(page);
            // A null rectangle asks for the text of the whole page.
            benchmark::DoNotOptimize(opened->text(QRectF()));
            benchmark::DoNotOptimize(opened->textList());
        }
    }
}
BENCHMARK(textInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void startToFirstAnswer(benchmark::State &state)
{
    const QString path = pdfOf(renderedPages);
    for (auto _ : state) {
        // Built inside the loop, unlike in the other client benchmarks, so each round pays for a
        // new client. Its destruction at the end of the body is timed as well.
        velm::jobs::PdfWorkerClient client(helper(), options());
        if (client.open(path, {}) != velm::jobs::PdfWorkerClient::Status::ok) {
            state.SkipWithError("the helper did not open the file");
            return;
        }
    }
}
BENCHMARK(startToFirstAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Must come before the benchmarks run, since they look up the application's directory and
    // start processes.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
