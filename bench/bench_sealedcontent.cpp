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

#include <cstring>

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

// Every byte the files hold, summed as 64-bit words: both rows pass each byte they got through it
// and check the sum, so a row whose files were read lazily, only in part or not at all shows.
quint64 sumOf(const QByteArray &bytes)
{
    quint64 sum = 0;
    const qsizetype words = bytes.size() / qsizetype(sizeof(quint64));
    for (qsizetype i = 0; i < words; ++i) {
        quint64 word;
        std::memcpy(&word, bytes.constData() + i * qsizetype(sizeof(quint64)), sizeof word);
        sum += word;
    }
    for (qsizetype i = words * qsizetype(sizeof(quint64)); i < bytes.size(); ++i)
        sum += quint8(bytes[i]);
    return sum;
}

quint64 expectedSum()
{
    static const quint64 sum = [] {
        quint64 total = 0;
        for (int i = 0; i < fileCount; ++i)
            total += sumOf(fileBytes(i));
        return total;
    }();
    return sum;
}

void BM_SealedContent(benchmark::State &state)
{
    Sender &from = sender();
    const quint64 expected = expectedSum();
    for (auto _ : state) {
        const auto content = app::sealedContent(*from.library, from.noteId, {});
        quint64 sum = 0;
        for (const seal::sealednote::Resource &resource : content.second)
            sum += sumOf(resource.data);
        if (sum != expected) {
            state.SkipWithError("the files did not come whole");
            return;
        }
    }
    state.counters["filesMiB"] = double(fileCount * fileSize) / 1048576.0;
}

// The files as sealedContent gets them: the store's own read of each, all of them held until every
// one is read (as the content holds them). Reading one file at a time into a buffer freed before the
// next let the allocator hand the same warm megabyte back 45 times, which measured a copy within
// the cache rather than the reading.
void BM_ReadFilesAlone(benchmark::State &state)
{
    Sender &from = sender();
    const quint64 expected = expectedSum();
    for (auto _ : state) {
        std::vector<QByteArray> files;
        files.reserve(from.resources.size());
        for (const store::Resource &resource : from.resources) {
            std::optional<QByteArray> read = from.library->resourceFiles()->read(resource.sha256);
            if (!read || read->size() != fileSize) {
                state.SkipWithError("a file did not read whole");
                return;
            }
            files.push_back(std::move(*read));
        }
        quint64 sum = 0;
        for (const QByteArray &file : files)
            sum += sumOf(file);
        if (sum != expected) {
            state.SkipWithError("the files did not come whole");
            return;
        }
    }
    state.counters["filesMiB"] = double(fileCount * fileSize) / 1048576.0;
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
