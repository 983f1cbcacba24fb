// Evernote import at the size of a large export: 10,000 notes of about 100 KB each (1 GB), every
// note a picture of its own and every fourth a PDF, base64 wrapped at 76 columns as Evernote
// writes it.
// - `enex::read`, handing each note over and removing its files as the import does, against a
//   bare QXmlStreamReader pass that decodes and hashes the same data (goal: within 2x);
// - `importEnex` into an empty library and into the generated 100,000-note library: notes/s, the
//   peak resident memory and the most the temporary folders held at once.
// ru_maxrss is the process's peak: run one benchmark a process for the memory figures.
//
//   cmake --build --preset dev --target bench_enex
//   VELMORA_BENCH_DIR=/work/benchlib build/dev/bench/bench_enex --benchmark_filter=enexRead
// VELMORA_BENCH_ENEX_NOTES makes a smaller export (the figures then say how many notes).

#include "importing/enex/reader.h"
#include "librarygenerator.h"
#include "store/core/library.h"
#include "transfer/import/fileimport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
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
    out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM "
              "\"http://xml.evernote.com/pub/evernote-export4.dtd\">\n<en-export application=\"Evernote\">\n");
    QByteArray picture(60000, '\0');
    QByteArray pdf = "%PDF-1.4\n" + QByteArray(100000, 'p');
    for (int i = 0; i < noteCount(); ++i) {
        // Each file its own bytes, so each has its own MD5.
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
        if (i % 4 == 0)
            note += resourceXml(pdf, "application/pdf", "document.pdf");
        out.write(note + "</note>\n");
    }
    out.write("</en-export>\n");
    std::fprintf(stderr, "export: %d notes, %lld bytes\n", noteCount(), static_cast<long long>(out.size()));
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velm::bench::releaseCachedLibraries();
    return 0;
}
