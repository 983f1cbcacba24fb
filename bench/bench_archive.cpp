// The library archive at the size of a real library: 10,000 generated notes, 2,000 of them
// showing a picture of their own, and 3,000 tasks, made once in a temporary folder (never in the
// shared benchmark folder). Each goal is measured against a floor taken in the same run:
// - export within 3x of reading every note and file through the store and writing the same
//   bytes plainly;
// - import into an empty library within 3x of storing the same notes with importNote directly;
// - a second import of the same archive (everything kept) is reported, not held to a goal.
// Every benchmark reports the process's peak resident memory, since each file is read whole.

#include "document/ids.h"
#include "document/payload.h"
#include "importing/notejson.h"
#include "librarygenerator.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "transfer/archive/library/libraryarchive.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

constexpr int noteCount = 10000;
constexpr int pictureCount = 2000;
constexpr int taskCount = 3000;
constexpr qint64 now = 1718000000000LL;

struct Fixture {
    QTemporaryDir dir;
    velm::bench::GeneratedLibrary generated;
    QString archive; // the exported folder, made by the first export

    Fixture()
    {
        velm::bench::GeneratorOptions options;
        options.notes = noteCount;
        generated = velm::bench::generateLibrary(dir.filePath(QStringLiteral("source.sqlite3")), options);
        velm::store::Library &library = *generated.library;
        for (int i = 0; i < pictureCount; ++i) {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(QColor::fromRgb(quint32(0x102030 + i * 977)));
            QBuffer bytes;
            bytes.open(QIODevice::WriteOnly);
            image.save(&bytes, "PNG");
            bytes.close();
            const QString resourceId =
                library.addResource(bytes, QStringLiteral("picture %1.png").arg(i), {}, {}, {}).id;
            const QString noteId = generated.noteIds.at(i * (noteCount / pictureCount));
            velm::doc::Node document = library.note(noteId).document;
            QJsonObject json = document.toJson();
            QJsonArray content = json.value(QStringLiteral("content")).toArray();
            content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), resourceId}}}});
            json.insert(QStringLiteral("content"), content);
            library.saveNote(noteId, std::nullopt, velm::store::prepareNoteJson(json));
        }
        QList<velm::payload::Task> tasks;
        for (int i = 0; i < taskCount; ++i)
            tasks.append(velm::payload::Task(generated.noteIds.at(i * 3), velm::ids::newId(),
                                             QStringLiteral("Task %1").arg(i), now));
        library.importTasks(tasks, {}, {});
    }
};

// Made on first use and closed before the application object goes, as Qt's SQL connections want.
std::unique_ptr<Fixture> made;

Fixture &fixture()
{
    if (!made)
        made = std::make_unique<Fixture>();
    return *made;
}

void reportMemory(benchmark::State &state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRssMiB"] = double(usage.ru_maxrss) / 1024.0;
}

void writePlainly(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// The floor of the export: every note read and written as its note file, every picture read and
// written, with no manifest, no ordering and no atomic writes.
void exportFloor(benchmark::State &state)
{
    Fixture &fx = fixture();
    velm::store::Library &library = *fx.generated.library;
    int round = 0;
    for (auto _ : state) {
        const QString folder = fx.dir.filePath(QStringLiteral("floor%1").arg(round++));
        QDir().mkpath(folder + QStringLiteral("/resources"));
        for (const QString &id : std::as_const(fx.generated.noteIds)) {
            const velm::store::Note note = library.note(id);
            velm::importing::NoteFile file;
            file.title = note.summary.title;
            file.document = note.document;
            writePlainly(folder + QLatin1Char('/') + id, velm::importing::writeNoteJson(file));
            for (const QString &resourceId : velm::store::prepareNote(note.document).resourceIds) {
                if (const auto resource = library.resource(resourceId))
                    writePlainly(folder + QStringLiteral("/resources/") + resourceId,
                                 library.resourceFiles()->read(resource->sha256).value_or(QByteArray()));
            }
        }
    }
    reportMemory(state);
}

void exportArchive(benchmark::State &state)
{
    Fixture &fx = fixture();
    int round = 0;
    for (auto _ : state) {
        const QString folder = fx.dir.filePath(QStringLiteral("archive%1").arg(round++));
        const velm::archive::ArchiveReport report = velm::archive::exportArchive(*fx.generated.library, folder, now);
        benchmark::DoNotOptimize(report);
        if (fx.archive.isEmpty())
            fx.archive = folder;
    }
    reportMemory(state);
}

// The floor of the import: the same notes stored with importNote, documents prepared beforehand.
void importFloor(benchmark::State &state)
{
    Fixture &fx = fixture();
    QList<velm::store::PreparedNote> prepared;
    for (const QString &id : std::as_const(fx.generated.noteIds))
        prepared.append(velm::store::prepareNote(fx.generated.library->note(id).document));
    int round = 0;
    for (auto _ : state) {
        auto library = velm::store::Library::open(fx.dir.filePath(QStringLiteral("floor%1.sqlite3").arg(round++)));
        for (qsizetype i = 0; i < prepared.size(); ++i)
            library->importNote(QString(), QStringLiteral("t"), prepared.at(i), now, now, false,
                                QJsonValue(QJsonValue::Null), fx.generated.noteIds.at(i));
    }
    reportMemory(state);
}

void importArchive(benchmark::State &state)
{
    Fixture &fx = fixture();
    if (fx.archive.isEmpty())
        velm::archive::exportArchive(*fx.generated.library, fx.archive = fx.dir.filePath(QStringLiteral("made")), now);
    int round = 0;
    for (auto _ : state) {
        auto library = velm::store::Library::open(fx.dir.filePath(QStringLiteral("import%1.sqlite3").arg(round++)));
        const velm::archive::ArchiveReport report = velm::archive::importArchive(*library, fx.archive);
        state.counters["notes"] = report.notes;
        state.counters["tasks"] = report.tasks;
    }
    reportMemory(state);
}

// Everything is there already: every note kept, every file skipped.
void importAgain(benchmark::State &state)
{
    Fixture &fx = fixture();
    if (fx.archive.isEmpty())
        velm::archive::exportArchive(*fx.generated.library, fx.archive = fx.dir.filePath(QStringLiteral("made")), now);
    auto library = velm::store::Library::open(fx.dir.filePath(QStringLiteral("again.sqlite3")));
    velm::archive::importArchive(*library, fx.archive);
    for (auto _ : state) {
        const velm::archive::ArchiveReport report = velm::archive::importArchive(*library, fx.archive);
        state.counters["kept"] = report.kept;
    }
    reportMemory(state);
}

} // namespace

BENCHMARK(exportFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(exportArchive)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(importFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(importArchive)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(importAgain)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    made.reset();
    return 0;
}
