// Evernote import at the size of a large export: 10,000 notes of about 100 KB each (1 GB), every
// note a picture of its own and every fourth a PDF, base64 wrapped at 76 columns as Evernote
// writes it.
// - `enex::read`, handing each note over and removing its files as the import does, against a
//   bare QXmlStreamReader pass that decodes and hashes the same data (goal: within 2x);
// - `importEnex` into an empty library and into the generated 100,000-note library: notes/s, the
//   peak resident memory and the most the temporary folders held at once.
// ru_maxrss is the process's peak: run one benchmark a process for the memory figures.
// - a 2,000-note export imported as the window starts it (`importOnThread`): the longest the
//   caller's thread went without running its events (goal: under 50 ms);
// - one 300 MiB attachment: the resident memory the import adds (goal: under 100 MB).
//
//   cmake --build --preset dev --target bench_enex
//   VELMORA_BENCH_DIR=/work/benchlib build/dev/bench/bench_enex --benchmark_filter=enexRead
// VELMORA_BENCH_ENEX_NOTES makes a smaller export (the figures then say how many notes).

#include "importing/enex/reader.h"
#include "librarygenerator.h"
#include "store/core/library.h"
#include "transfer/import/fileimport.h"
#include "transfer/import/importthread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

int noteCount()
{
    const int asked = qEnvironmentVariableIntValue("VELMORA_BENCH_ENEX_NOTES");
    return asked > 0 ? asked : 10000;
}

QByteArray wrapped(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / 76 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + '\n';
    return out;
}

QByteArray resourceXml(const QByteArray &bytes, const char *mime, const QByteArray &name)
{
    return "<resource><data encoding=\"base64\">\n" + wrapped(bytes) + "</data><mime>" + mime +
           "</mime><resource-attributes><file-name>" + name + "</file-name></resource-attributes></resource>";
}

// The bench's own big files sit in folders the watch below leaves out, so that the most the
// temporary folders held is what the import put there.
QString unwatchedFolderTemplate()
{
    return QDir::temp().filePath(QStringLiteral("enexbench-data-XXXXXX"));
}

// Notes of a few lines and a picture of pictureBytes each, every fourth with a PDF when pdfs is
// set, each file its own bytes so that each has its own MD5.
void writeExport(QFile &out, int notes, qsizetype pictureBytes, bool pdfs)
{
    out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM "
              "\"http://xml.evernote.com/pub/evernote-export4.dtd\">\n<en-export application=\"Evernote\">\n");
    QByteArray picture(pictureBytes, '\0');
    QByteArray pdf = "%PDF-1.4\n" + QByteArray(100000, 'p');
    for (int i = 0; i < notes; ++i) {
        for (qsizetype b = 0; b < picture.size(); b += 97)
            picture[b] = char((i * 31 + b) & 0xff);
        pdf.replace(9, 8, QByteArray::number(i).rightJustified(8, '0'));
        const QByteArray pictureMd5 = QCryptographicHash::hash(picture, QCryptographicHash::Md5).toHex();
        QByteArray content = "<en-note><h1>Note " + QByteArray::number(i) + "</h1>";
        for (int p = 0; p < 6; ++p)
            content += "<div>Ordinary words of a note, with <b>bold</b> and <a href=\"https://example.com/\">a link</a>.</div>";
        content += "<en-media hash=\"" + pictureMd5 + "\" type=\"image/png\"/></en-note>";
        QByteArray note = "<note><title>Note " + QByteArray::number(i) + "</title><content><![CDATA[" + content +
                          "]]></content><created>20240301T120000Z</created><tag>bench</tag>" +
                          resourceXml(picture, "image/png", "picture.png");
        if (pdfs && i % 4 == 0)
            note += resourceXml(pdf, "application/pdf", "document.pdf");
        out.write(note + "</note>\n");
    }
    out.write("</en-export>\n");
    std::fprintf(stderr, "export: %d notes, %lld bytes\n", notes, static_cast<long long>(out.size()));
}

// The export, written once into a temporary folder of the process.
const QString &exportPath()
{
    static QTemporaryDir folder(unwatchedFolderTemplate());
    static QString path;
    if (!path.isEmpty())
        return path;
    path = folder.filePath(QStringLiteral("Large export.enex"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot write the export");
    writeExport(out, noteCount(), 60000, true);
    return path;
}

void reportMemory(benchmark::State &state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRssMiB"] = double(usage.ru_maxrss) / 1024.0;
}

qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Watches the temporary folders the import makes (QTemporaryDir's default names) and keeps the
// most they held at once.
class TemporaryDiskWatch {
public:
    TemporaryDiskWatch()
        : thread([this] {
              const QString prefix = QCoreApplication::applicationName() + QLatin1Char('-');
              while (!stop) {
                  qint64 total = 0;
                  for (const QString &name : QDir::temp().entryList({prefix + QLatin1Char('*')}, QDir::Dirs))
                      total += folderBytes(QDir::temp().filePath(name));
                  peak = std::max<qint64>(peak, total);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~TemporaryDiskWatch()
    {
        stop = true;
        thread.join();
    }
    std::atomic<qint64> peak{0};

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// What any reader of the export must do: parse the XML and decode and hash every data element.
void bareXmlPass(benchmark::State &state)
{
    const QString &path = exportPath();
    for (auto _ : state) {
        QFile input(path);
        input.open(QIODevice::ReadOnly);
        QXmlStreamReader xml;
        QCryptographicHash md5(QCryptographicHash::Md5);
        QByteArray pending;
        bool inData = false;
        qint64 decoded = 0;
        for (;;) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                const QByteArray chunk = input.read(262144);
                if (chunk.isEmpty())
                    break;
                xml.addData(chunk);
                continue;
            }
            if (xml.hasError() || token == QXmlStreamReader::EndDocument)
                break;
            if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("data")) {
                inData = true;
                md5.reset();
                pending.clear();
            } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("data")) {
                const QByteArray bytes = QByteArray::fromBase64(pending);
                md5.addData(bytes);
                decoded += bytes.size();
                benchmark::DoNotOptimize(md5.result());
                inData = false;
            } else if (token == QXmlStreamReader::Characters && inData) {
                for (const QChar c : xml.text()) {
                    if (c.unicode() > ' ')
                        pending.append(char(c.unicode()));
                }
                // Decode whole quads as they come, as a streaming reader does.
                const qsizetype whole = pending.size() - pending.size() % 4;
                if (whole >= 65536) {
                    const QByteArray bytes = QByteArray::fromBase64(pending.left(whole));
                    md5.addData(bytes);
                    decoded += bytes.size();
                    pending.remove(0, whole);
                }
            }
        }
        benchmark::DoNotOptimize(decoded);
        state.SetBytesProcessed(state.bytes_processed() + input.size());
    }
}

void enexRead(benchmark::State &state)
{
    const QString &path = exportPath();
    for (auto _ : state) {
        QTemporaryDir folder;
        qint64 notes = 0;
        qint64 mostOnDisk = 0;
        const velm::enex::ReadResult result =
            velm::enex::read(path, folder.path(), 262144000, 67108864, [&](velm::enex::Note &&note) {
                ++notes;
                qint64 onDisk = 0;
                for (const velm::enex::Resource &resource : note.resources) {
                    onDisk += resource.size;
                    QFile::remove(resource.path);
                    QDir().rmdir(QFileInfo(resource.path).absolutePath());
                }
                mostOnDisk = std::max(mostOnDisk, onDisk);
            });
        if (result.status != velm::enex::ReadStatus::ok || notes != noteCount())
            state.SkipWithError("the export did not read whole");
        state.counters["notes"] = double(notes);
        state.counters["peakTempMiB"] = double(mostOnDisk) / 1048576.0;
        state.SetBytesProcessed(state.bytes_processed() + QFileInfo(path).size());
    }
    reportMemory(state);
}

void importInto(benchmark::State &state, velm::store::Library &library)
{
    const QString &path = exportPath();
    TemporaryDiskWatch watch;
    for (auto _ : state) {
        const velm::app::transfer::Report report = velm::app::transfer::importEnex(library, {path});
        if (report.notes != noteCount())
            state.SkipWithError("not every note came in");
    }
    state.counters["notesPerSecond"] =
        benchmark::Counter(double(noteCount()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peakTempMiB"] = double(watch.peak) / 1048576.0;
    reportMemory(state);
}

// A smaller export, as one user's notebook would be: 2,000 notes of a 40 KB picture each.
const QString &notebookExportPath()
{
    static QTemporaryDir folder(unwatchedFolderTemplate());
    static QString path;
    if (!path.isEmpty())
        return path;
    path = folder.filePath(QStringLiteral("Notebook export.enex"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot write the export");
    writeExport(out, 2000, 40000, false);
    return path;
}

// The import as the window starts it: on a thread of its own, the window's thread running its
// events, a progress window told between notes. The longest time the window's thread went without
// running its events is the longest the window stood still.
void importOnThreadEventGaps(benchmark::State &state)
{
    const QString &path = notebookExportPath();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder(unwatchedFolderTemplate());
        std::unique_ptr<velm::store::Library> library =
            velm::store::Library::open(folder.filePath(QStringLiteral("enex-gaps.sqlite3")));
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 at = clock.nsecsElapsed();
            longest = std::max(longest, at - last);
            last = at;
        });
        int told = 0;
        state.ResumeTiming();
        clock.start();
        tick.start();
        const velm::app::transfer::Report report = velm::app::transfer::importOnThread(
            *library,
            [&](velm::store::Library &on, const velm::app::transfer::ImportProgress &progress) {
                return velm::app::transfer::importEnex(on, {path}, progress);
            },
            [&](const velm::app::transfer::Report &, int, int) {
                ++told;
                return true;
            });
        tick.stop();
        longest = std::max(longest, clock.nsecsElapsed() - last);
        state.PauseTiming();
        if (report.notes != 2000)
            state.SkipWithError("not every note came in");
        state.counters["longestGapMs"] = double(longest) / 1e6;
        state.counters["told"] = told;
        library.reset();
        state.ResumeTiming();
    }
}

// One attachment of the argument's size in MiB, its base64 written in pieces so that making it holds little: what the
// import holds of it is the resident memory it adds over the empty library.
void oneLargeAttachment(benchmark::State &state)
{
    QTemporaryDir data(unwatchedFolderTemplate());
    const QString path = data.filePath(QStringLiteral("One large attachment.enex"));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot write the export");
        out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export application=\"Evernote\">\n"
                  "<note><title>Large</title><content><![CDATA[<en-note><div>A large file</div></en-note>]]>"
                  "</content><resource><data encoding=\"base64\">\n");
        // 57 bytes make one 76-column line.
        QByteArray piece(57 * 16384, '\0');
        const qint64 total = state.range(0) * 1048576;
        for (qint64 written = 0; written < total; written += piece.size()) {
            for (qsizetype b = 0; b < piece.size(); b += 61)
                piece[b] = char((written / piece.size() + b) & 0xff);
            const qsizetype take = qsizetype(std::min<qint64>(piece.size(), total - written));
            out.write(wrapped(piece.left(take)));
        }
        out.write("</data><mime>application/octet-stream</mime><resource-attributes><file-name>large.bin"
                  "</file-name></resource-attributes></resource></note>\n</en-export>\n");
    }
    QTemporaryDir folder(unwatchedFolderTemplate());
    std::unique_ptr<velm::store::Library> library =
        velm::store::Library::open(folder.filePath(QStringLiteral("enex-large.sqlite3")));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double before = double(usage.ru_maxrss) / 1024.0;
    for (auto _ : state) {
        const velm::app::transfer::Report report = velm::app::transfer::importOnThread(
            *library, [&](velm::store::Library &on, const velm::app::transfer::ImportProgress &progress) {
                return velm::app::transfer::importEnex(on, {path}, progress);
            });
        state.counters["notes"] = report.notes;
        state.counters["files"] = report.files;
    }
    getrusage(RUSAGE_SELF, &usage);
    state.counters["baselineRssMiB"] = before;
    state.counters["peakRssMiB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["addedRssMiB"] = double(usage.ru_maxrss) / 1024.0 - before;
}

void importIntoEmpty(benchmark::State &state)
{
    exportPath();
    QTemporaryDir folder(unwatchedFolderTemplate());
    std::unique_ptr<velm::store::Library> library =
        velm::store::Library::open(folder.filePath(QStringLiteral("enex-empty.sqlite3")));
    importInto(state, *library);
}

// Into a copy of the generated library, so that the cached one stays as it was.
void importIntoLargeLibrary(benchmark::State &state)
{
    exportPath();
    QTemporaryDir folder(unwatchedFolderTemplate());
    const QString copy = folder.filePath(QStringLiteral("large.sqlite3"));
    {
        QSqlQuery vacuum(velm::bench::cachedLibrary(100000).library->database());
        if (!vacuum.exec(QStringLiteral("VACUUM INTO '%1'").arg(copy)))
            qFatal("could not copy the library: %s", qPrintable(vacuum.lastError().text()));
    }
    velm::bench::releaseCachedLibraries();
    std::unique_ptr<velm::store::Library> library = velm::store::Library::open(copy);
    importInto(state, *library);
}

} // namespace

BENCHMARK(bareXmlPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(enexRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(importIntoEmpty)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(importIntoLargeLibrary)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(importOnThreadEventGaps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
// 300 MiB is refused at the file store's 250 MB limit, 249 MiB is stored: memory must stay bounded
// both when the data is read through to the limit and when it is decoded into the file store.
BENCHMARK(oneLargeAttachment)->Arg(300)->Arg(249)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velm::bench::releaseCachedLibraries();
    return 0;
}
