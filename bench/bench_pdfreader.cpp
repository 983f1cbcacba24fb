// The signature code's PDF reader and incremental writer on large files:
// - pages() of a 10,000-page file and of a 200 MB file of 2,000 pages, read from disk as the store
//   reads an attachment, beside qpdf --show-npages on the same files (the reader only needs the
//   table and the page tree); the read alone and pages() of bytes already in memory beside them;
// - the rebuild scan of the 200 MB file with its table cut off;
// - finish() with 100 appended objects beside one plain copy of the file's bytes.
// Peak resident memory is reported as a counter ("peak_MB", the process's high-water mark so far).
//
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_pdfreader --benchmark_repetitions=5 \
//     --benchmark_report_aggregates_only=true

#include "pdffiles.h"
#include "platform/largepages.h"
#include "signatures/ink/incrementalwriter.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace velm::ink::pdf;

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Files {
    QTemporaryDir dir;
    QByteArray manyPages = velm::bench::makePdfFile(10000, 16);
    QByteArray large = velm::bench::makePdfFile(2000, 100 * 1024);
    QString manyPagesPath = dir.filePath("pages-10000.pdf");
    QString largePath = dir.filePath("large.pdf");

    Files()
    {
        for (const auto &[path, data] : {std::pair{manyPagesPath, &manyPages}, std::pair{largePath, &large}}) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(*data);
        }
    }
};

Files &files()
{
    static Files instance;
    return instance;
}

// As the store reads an attachment's bytes for the signer.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return velm::platform::readAllInLargePages(file);
}

// Reads the file from disk as the signer gets it, opens it and lists its pages.
void pagesOf(benchmark::State &state, const QString &path, std::size_t expected)
{
    for (auto _ : state) {
        PdfFile file(readFile(path), false);
        const auto pages = file.pages();
        if (pages.size() != expected || file.rebuilt)
            state.SkipWithError("wrong page list");
        benchmark::DoNotOptimize(pages.data());
    }
    state.counters["peak_MB"] = peakMegabytes();
}

// Besides the wall clock, qpdf's own CPU time per run ("child_cpu_ms"), which load bends less.
void qpdfPagesOf(benchmark::State &state, const QString &path, int expected)
{
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state) {
        QProcess qpdf;
        qpdf.start("qpdf", {"--show-npages", path});
        qpdf.waitForFinished(-1);
        if (qpdf.readAllStandardOutput().trimmed().toInt() != expected)
            state.SkipWithError("qpdf gave another count");
    }
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    const double spent = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
    state.counters["child_cpu_ms"] = spent / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_PagesOf10000(benchmark::State &state) { pagesOf(state, files().manyPagesPath, 10000); }
BENCHMARK(BM_PagesOf10000)->Unit(benchmark::kMillisecond);

void BM_QpdfPagesOf10000(benchmark::State &state) { qpdfPagesOf(state, files().manyPagesPath, 10000); }
BENCHMARK(BM_QpdfPagesOf10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PagesOf200MB(benchmark::State &state) { pagesOf(state, files().largePath, 2000); }
BENCHMARK(BM_PagesOf200MB)->Unit(benchmark::kMillisecond);

void BM_QpdfPagesOf200MB(benchmark::State &state) { qpdfPagesOf(state, files().largePath, 2000); }
BENCHMARK(BM_QpdfPagesOf200MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two shares of BM_PagesOf200MB: reading the file, and the reader on bytes already in memory.
void BM_ReadFile200MB(benchmark::State &state)
{
    for (auto _ : state) {
        const QByteArray bytes = readFile(files().largePath);
        if (bytes.size() != files().large.size())
            state.SkipWithError("short read");
    }
}
BENCHMARK(BM_ReadFile200MB)->Unit(benchmark::kMillisecond);

void BM_PagesOf200MBInMemory(benchmark::State &state)
{
    const QByteArray &large = files().large;
    for (auto _ : state) {
        PdfFile file(large, false);
        const auto pages = file.pages();
        if (pages.size() != 2000 || file.rebuilt)
            state.SkipWithError("wrong page list");
        benchmark::DoNotOptimize(pages.data());
    }
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_PagesOf200MBInMemory)->Unit(benchmark::kMillisecond);

// The same file with its table and trailer cut off: the scan rebuilds the table.
void BM_RebuildScan200MB(benchmark::State &state)
{
    const QByteArray &large = files().large;
    const QByteArray cut = large.left(large.lastIndexOf("xref\n0 "));
    for (auto _ : state) {
        PdfFile file(cut, false);
        const auto pages = file.pages();
        if (pages.size() != 2000 || !file.rebuilt)
            state.SkipWithError("wrong page list");
    }
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_RebuildScan200MB)->Unit(benchmark::kMillisecond);

// finish() copies the input once into its result; one plain copy of the bytes is the yardstick.
void BM_Finish100Objects200MB(benchmark::State &state)
{
    PdfFile file(files().large, false);
    const auto pages = file.pages();
    for (auto _ : state) {
        IncrementalWriter writer(file);
        writer.writeObject(pages[0].number, pages[0].generation, Value::fromDict(pages[0].dict));
        for (int i = 0; i < 100; ++i) {
            Dict dict;
            dict.set("Index", Value::fromInteger(i));
            writer.add(Value::fromDict(dict));
        }
        QByteArray result;
        writer.finish(result);
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_Finish100Objects200MB)->Unit(benchmark::kMillisecond);

void BM_CopyBytes200MB(benchmark::State &state)
{
    const QByteArray &large = files().large;
    for (auto _ : state) {
        std::vector<char> copy(large.begin(), large.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyBytes200MB)->Unit(benchmark::kMillisecond);

// The same copy into a buffer in large pages, as the writer's own buffers are.
void BM_CopyBytesLargePages200MB(benchmark::State &state)
{
    const QByteArray &large = files().large;
    for (auto _ : state) {
        QByteArray copy(large.size(), Qt::Uninitialized);
        velm::platform::preferLargePages(copy.data(), copy.size());
        std::memcpy(copy.data(), large.constData(), std::size_t(large.size()));
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyBytesLargePages200MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
