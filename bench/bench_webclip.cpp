// Web clips: the largest clip read and checked against the bare work it can't avoid (Qt's JSON
// parser, base64 and SHA-256), with the peak memory it takes; the longest the window's event loop
// stands still while the inbox takes that clip; a 200 KB article with ten pictures taken by the
// inbox into a library of 100,000 notes, the first clip on a newly opened connection apart from
// the steady ones, the first one the running program's inbox takes, and the longest the shown
// window stands still while it clips one; and the clipper's notebook list rewritten for 2,000
// notebooks that did not change.
//
//   cmake --preset dev && cmake --build --preset dev -j 3 --target bench_webclip
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_webclip --benchmark_repetitions=5 \
//     --benchmark_report_aggregates_only=true

#include "apps/windows/mainwindow.h"
#include "document/ids.h"
#include "librarygenerator.h"
#include "store/core/library.h"
#include "webclip/clipinbox.h"
#include "webclip/core/clip.h"
#include "webclip/core/clipfolders.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <string>

namespace {

QString hashOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString noteId(int n)
{
    return QStringLiteral("0190a0b0-1c2d-7e3f-8a4b-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Two pictures of 20 MiB and a 7 MiB article: about 63 MiB of JSON, just under the cap.
const QByteArray &largestClip()
{
    static const QByteArray bytes = [] {
        QJsonArray images;
        for (int i = 0; i < 2; ++i) {
            QByteArray data(20 * 1024 * 1024, Qt::Uninitialized);
            for (qsizetype j = 0; j < data.size(); ++j)
                data[j] = char((j * 131 + i * 7) >> 3);
            images.append(QJsonObject{{"hash", hashOf(data)}, {"mimeType", "image/png"},
                                      {"data", QString::fromLatin1(data.toBase64())}});
        }
        QString html;
        while (html.size() < 7 * 1024 * 1024)
            html += QStringLiteral("<p>A paragraph of the article with <b>some</b> words in it.</p>\n");
        return QJsonDocument(QJsonObject{{"version", 1}, {"noteID", noteId(1)}, {"mode", "fullPage"},
                                         {"url", "https://example.com/long"}, {"title", "Long"}, {"html", html},
                                         {"images", images}, {"tags", QJsonArray{"a", "b"}},
                                         {"capturedAt", "2026-12-16T19:00:00Z"}})
            .toJson(QJsonDocument::Compact);
    }();
    return bytes;
}

long kilobytesOf(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// Peak resident memory since the last reset, above what was resident at the reset.
struct PeakMemory {
    long base = 0;
    void reset()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        base = kilobytesOf("VmRSS:");
    }
    double grownBytes() const { return double(kilobytesOf("VmHWM:") - base) * 1024.0; }
};

void BM_ParseLargestClip(benchmark::State &state)
{
    const QByteArray &bytes = largestClip();
    PeakMemory peak;
    double grown = 0;
    for (auto _ : state) {
        peak.reset();
        const velm::webclip::ParseResult result = velm::webclip::parse(bytes);
        if (!result.clip)
            state.SkipWithError("the clip was refused");
        grown = std::max(grown, peak.grownBytes());
        benchmark::DoNotOptimize(result);
    }
    state.counters["clipMiB"] = double(bytes.size()) / 1048576.0;
    state.counters["peakPerClip"] = grown / double(bytes.size());
}

// What any reader of the clip has to do: parse the JSON, decode the pictures and hash them.
void BM_BareLargestClip(benchmark::State &state)
{
    const QByteArray &bytes = largestClip();
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        for (const QJsonValue &image : document.object().value(QStringLiteral("images")).toArray()) {
            const QByteArray data = QByteArray::fromBase64(image[QStringLiteral("data")].toString().toLatin1());
            benchmark::DoNotOptimize(QCryptographicHash::hash(data, QCryptographicHash::Sha256));
        }
        benchmark::DoNotOptimize(document);
    }
}

QByteArray picture(int seed)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(seed * 20 % 256, 40, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 200 KB article with ten pictures; each clip gets a new note id (a clip already stored would
// only be looked up), also across runs that share a kept library.
QByteArray articleClip(int, const QString &notebookId)
{
    static const auto parts = [] {
        QJsonArray images;
        QString html;
        for (int i = 0; i < 10; ++i) {
            const QByteArray bytes = picture(i);
            images.append(QJsonObject{{"hash", hashOf(bytes)}, {"mimeType", "image/png"},
                                      {"data", QString::fromLatin1(bytes.toBase64())}});
            html += QStringLiteral("<en-media hash=\"%1\" alt=\"Figure %2\"/>").arg(hashOf(bytes)).arg(i);
            while (html.size() < (i + 1) * 20000)
                html += QStringLiteral(
                    "<p>Words of the clipped article, with <a href=\"https://example.com\">a link</a>.</p>");
        }
        return std::make_pair(images, html);
    }();
    const QJsonObject clip{{"version", 1}, {"noteID", velm::ids::newId()}, {"mode", "article"},
                           {"url", "https://example.com/article"}, {"title", "Article"}, {"html", parts.second},
                           {"images", parts.first}, {"tags", QJsonArray{"web", "reading"}},
                           {"notebookID", notebookId}, {"capturedAt", "2026-12-16T19:00:00Z"}};
    return QJsonDocument(clip).toJson(QJsonDocument::Compact);
}

int clipRound = 0;

// The article taken from the inbox into a library of 100,000 notes, on a connection that has
// taken clips before.
void BM_TakeArticleAt100kNotes(benchmark::State &state)
{
    velm::bench::GeneratedLibrary &generated = velm::bench::cachedLibrary(100000);
    QTemporaryDir data;
    velm::app::ClipInbox inbox(generated.library.get(), data.path());
    const QString path = velm::app::clipInboxFolder(data.path()) + QStringLiteral("/clip.json");
    for (auto _ : state) {
        state.PauseTiming();
        velm::app::writeFileAtomically(path, articleClip(++clipRound, generated.notebookIds.value(1)));
        state.ResumeTiming();
        inbox.takeClip(path);
    }
}

// The first clip on a connection just opened to the 100,000-note library, as the window's first
// clip after start-up. firstInProcessMs is the very first one, when the process has not read a
// picture or a clip yet either.
void BM_FirstArticleAt100kNotes(benchmark::State &state)
{
    static double firstInProcess = -1;
    velm::bench::GeneratedLibrary &generated = velm::bench::cachedLibrary(100000);
    QTemporaryDir data;
    const QString path = velm::app::clipInboxFolder(data.path()) + QStringLiteral("/clip.json");
    for (auto _ : state) {
        state.PauseTiming();
        auto library = velm::store::Library::open(generated.path);
        velm::app::ClipInbox inbox(library.get(), data.path());
        velm::app::writeFileAtomically(path, articleClip(++clipRound, generated.notebookIds.value(1)));
        QElapsedTimer clock;
        clock.start();
        state.ResumeTiming();
        inbox.takeClip(path);
        state.PauseTiming();
        if (firstInProcess < 0)
            firstInProcess = double(clock.nsecsElapsed()) / 1e6;
        library.reset();
        state.ResumeTiming();
    }
    state.counters["firstInProcessMs"] = firstInProcess;
}

// The first clip the program's inbox takes after it started: the inbox made on a newly opened
// connection and scanned once while empty, as the window does at start-up, then the article clipped
// and the time from the scan to the note's arrival measured. The clip is stored through the inbox's
// worker and its own connection.
void BM_FirstArticleThroughInbox(benchmark::State &state)
{
    velm::bench::GeneratedLibrary &generated = velm::bench::cachedLibrary(100000);
    QTemporaryDir data;
    const QString path = velm::app::clipInboxFolder(data.path()) + QStringLiteral("/clip.json");
    for (auto _ : state) {
        state.PauseTiming();
        auto library = velm::store::Library::open(generated.path);
        {
            velm::app::ClipInbox inbox(library.get(), data.path());
            QDir().mkpath(velm::app::clipInboxFolder(data.path()));
            QEventLoop loop;
            inbox.scan();
            while (inbox.isScanning())
                loop.processEvents(QEventLoop::WaitForMoreEvents);
            // The worker opens its connection as it starts; the first clip comes once it has.
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
            velm::app::writeFileAtomically(path, articleClip(++clipRound, generated.notebookIds.value(1)));
            state.ResumeTiming();
            inbox.scan();
            while (inbox.isScanning())
                loop.processEvents(QEventLoop::WaitForMoreEvents);
            state.PauseTiming();
            if (QFile::exists(path))
                state.SkipWithError("the clip was not taken");
        }
        library.reset();
        state.ResumeTiming();
    }
}

// The longest the event loop stands still while the inbox takes the largest clip.
void BM_LongestStallDuringLargestClip(benchmark::State &state)
{
    const QByteArray &bytes = largestClip();
    QTemporaryDir data;
    double longest = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto library = velm::store::Library::open(data.filePath(QStringLiteral("library%1.sqlite3").arg(++round)));
        velm::app::ClipInbox inbox(library.get(), data.path());
        velm::app::writeFileAtomically(velm::app::clipInboxFolder(data.path()) + u'/' + noteId(1) +
                                           QStringLiteral(".json"),
                                       bytes);
        state.ResumeTiming();
        QEventLoop loop;
        QElapsedTimer sinceTick;
        qint64 stall = 0;
        QTimer frame;
        frame.setInterval(1);
        QObject::connect(&frame, &QTimer::timeout, &loop, [&] {
            stall = std::max(stall, sinceTick.nsecsElapsed());
            sinceTick.restart();
            if (!inbox.isScanning())
                loop.quit();
        });
        sinceTick.start();
        frame.start();
        inbox.scan();
        stall = std::max(stall, sinceTick.nsecsElapsed());
        sinceTick.restart();
        loop.exec();
        state.PauseTiming();
        longest = std::max(longest, double(stall) / 1e6);
        library.reset();
        state.ResumeTiming();
    }
    state.counters["longestStallMs"] = longest;
}

// The longest the shown window stands still while the article is clipped into the 100,000-note
// library: the running program's inbox woken by the clipper's URL, the clip stored, and the
// window's own answer to the new note (its list and sidebar refilled, the notice) until it is
// idle again. Each round is the window's first clip: a new window on a newly opened connection.
void BM_WindowStallWhileClippingAt100kNotes(benchmark::State &state)
{
    velm::bench::GeneratedLibrary &generated = velm::bench::cachedLibrary(100000);
    QTemporaryDir data;
    const QString inbox = velm::app::clipInboxFolder(data.path());
    double longest = 0;
    double arrival = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto library = velm::store::Library::open(generated.path);
        {
            velm::app::MainWindow window(*library);
            window.resize(1280, 800);
            window.show();
            window.startClipInbox(data.path());
            QEventLoop loop;
            // Start-up's own work (the first scan, the worker's connection) is over before the clip.
            QTimer::singleShot(1500, &loop, &QEventLoop::quit);
            loop.exec();
            const QString path = inbox + u'/' + velm::ids::newId() + QStringLiteral(".json");
            velm::app::writeFileAtomically(path, articleClip(++clipRound, generated.notebookIds.value(1)));
            state.ResumeTiming();
            QElapsedTimer since;
            QElapsedTimer sinceTick;
            qint64 stall = 0;
            qint64 gone = -1;
            QTimer frame;
            frame.setInterval(1);
            QObject::connect(&frame, &QTimer::timeout, &loop, [&] {
                stall = std::max(stall, sinceTick.nsecsElapsed());
                sinceTick.restart();
                if (gone < 0 && !QFile::exists(path))
                    gone = since.elapsed();
                // The window's answer to the note follows the file's removal; a quiet spell after
                // it ends the round.
                if ((gone >= 0 && since.elapsed() > gone + 500) || since.elapsed() > 20000)
                    loop.quit();
            });
            since.start();
            sinceTick.start();
            frame.start();
            window.handleUrl(QStringLiteral("velmora://clip"));
            stall = std::max(stall, sinceTick.nsecsElapsed());
            sinceTick.restart();
            loop.exec();
            state.PauseTiming();
            if (gone < 0)
                state.SkipWithError("the clip was not taken");
            longest = std::max(longest, double(stall) / 1e6);
            arrival = std::max(arrival, double(gone));
        }
        library.reset();
        state.ResumeTiming();
    }
    state.counters["longestStallMs"] = longest;
    state.counters["storedAfterMs"] = arrival;
}

void BM_WriteUnchangedNotebooks(benchmark::State &state)
{
    QTemporaryDir data;
    std::vector<velm::app::ClipNotebook> notebooks;
    for (int i = 0; i < 2000; ++i)
        notebooks.push_back({noteId(i), QStringLiteral("Notebook %1").arg(i * 7919 % 2000), i == 0});
    velm::app::writeClipNotebooks(notebooks, data.path());
    for (auto _ : state)
        velm::app::writeClipNotebooks(notebooks, data.path());
}

// The first clip runs first, before anything else in the process has read a clip.
BENCHMARK(BM_FirstArticleAt100kNotes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseLargestClip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLargestClip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongestStallDuringLargestClip)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TakeArticleAt100kNotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstArticleThroughInbox)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WindowStallWhileClippingAt100kNotes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteUnchangedNotebooks)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velm::bench::releaseCachedLibraries();
    return 0;
}
