// Sealed-note content on the window's thread, for a note of 1,000 task blocks and 45 MiB of files:
// making the content (sealedContent) against the store reading the same files alone
// (ResourceFiles::read), and adding received content (addSealedNote) against the store taking the
// same files and note alone (addResource and importNote). The goal: within 1.5 times each.
//
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_sealedcontent --benchmark_repetitions=3

#include "sealing/app/sealedcontent.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/notes.h"
#include "store/notes/organizer.h"
#include "store/notes/preparation.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace velm;

namespace {

constexpr int taskCount = 1000;
constexpr int fileCount = 45;
constexpr qsizetype fileSize = 1 << 20;

QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QByteArray fileBytes(int n)
{
    QByteArray bytes(fileSize, char('a' + n % 26));
    bytes[0] = char(n);
    return bytes;
}

struct Sender {
    Sender() : library(store::Library::open(dir.filePath(QStringLiteral("library.db"))))
    {
        QJsonArray content;
        for (int i = 0; i < fileCount; ++i) {
            QBuffer device;
            device.setData(fileBytes(i));
            device.open(QIODevice::ReadOnly);
            const store::Resource resource =
                library->addResource(device, QStringLiteral("file%1.bin").arg(i), QString(), QString(), QString());
            resources.push_back(resource);
            content.append(QJsonObject{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", resource.id}}}});
        }
        for (int i = 0; i < taskCount; ++i)
            content.append(QJsonObject{{"type", "task"}, {"attrs", QJsonObject{{"taskId", uuid(i + 1)}}}});
        document = QJsonObject{{"type", "doc"}, {"content", content}};
        const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document);
        noteId = library->importNote(QString(), QStringLiteral("Big"), *prepared, 1'700'000'000'000,
                                     1'700'000'000'000, false, QJsonValue(QJsonValue::Null), QString())
                     .id;
        for (int i = 0; i < taskCount; ++i) {
            store::execute(library->database(), QStringLiteral("DELETE FROM tasks WHERE id = ?"), {uuid(i + 1)});
            store::execute(library->database(),
                           QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, created_at, updated_at) "
                                          "VALUES (?, ?, ?, ?, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')"),
                           {uuid(i + 1), noteId, uuid(100000 + i), QStringLiteral("Task %1").arg(i)});
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    std::vector<store::Resource> resources;
    QJsonObject document;
    QString noteId;
};

Sender &sender()
{
    static Sender made;
    return made;
}

// Both carry the bytes they read as a counter, so that a baseline that reads nothing shows: a read
// that fails returns at once.
void BM_SealedContent(benchmark::State &state)
{
    Sender &from = sender();
    qint64 bytes = 0;
    for (auto _ : state) {
        const auto content = app::sealedContent(*from.library, from.noteId, {});
        bytes = 0;
        for (const seal::sealednote::Resource &resource : content.second)
            bytes += resource.data.size();
    }
    state.counters["filesMiB"] = double(bytes) / 1048576.0;
}

// The files as sealedContent gets them: every byte read from its file, each file into a new array.
void BM_ReadFilesAlone(benchmark::State &state)
{
    Sender &from = sender();
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const store::Resource &resource : from.resources) {
            const std::optional<QByteArray> read = from.library->resourceFiles()->read(resource.sha256);
            if (!read || read->size() != fileSize) {
                state.SkipWithError("a file did not read whole");
                return;
            }
            bytes += read->size();
            benchmark::DoNotOptimize(read->constData());
        }
    }
    state.counters["filesMiB"] = double(bytes) / 1048576.0;
}

void BM_AddSealedNote(benchmark::State &state)
{
    Sender &from = sender();
    const auto content = app::sealedContent(*from.library, from.noteId, {});
    auto opened = std::make_shared<seal::SealedFile::Opened>();
    opened->note = content.first;
    opened->resources = QList<seal::sealednote::Resource>(content.second.begin(), content.second.end());
    app::SealedArrival arrival;
    arrival.opened = opened;
    arrival.document = *app::sealedDocument(content.first);
    QTemporaryDir dir;
    auto to = store::Library::open(dir.filePath(QStringLiteral("library.db")));
    for (auto _ : state)
        benchmark::DoNotOptimize(app::addSealedNote(*to, arrival));
}

void BM_AddFilesAndNoteAlone(benchmark::State &state)
{
    Sender &from = sender();
    const auto content = app::sealedContent(*from.library, from.noteId, {});
    const doc::Node document = *app::sealedDocument(content.first);
    QTemporaryDir dir;
    auto to = store::Library::open(dir.filePath(QStringLiteral("library.db")));
    for (auto _ : state) {
        for (const seal::sealednote::Resource &resource : content.second) {
            QBuffer device;
            device.setData(resource.data);
            device.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(to->addResource(device, resource.name, QString(), QString(), QString()));
        }
        const store::PreparedNote prepared = store::prepareNote(document);
        benchmark::DoNotOptimize(to->importNote(QString(), content.first.title, prepared, content.first.created,
                                                content.first.created, false, QJsonValue(QJsonValue::Null), QString()));
    }
}

} // namespace

BENCHMARK(BM_SealedContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFilesAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddSealedNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddFilesAndNoteAlone)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
