// A folder import at the scale of a real notes collection: 9,700 Markdown notes like people write
// them (headings, lists, tables, links, code, a few long ones) in two folders of 4,850, each under
// the folder walk's cap, brought in by one importFiles call. Into an empty library and into the
// generated 100,000-note library; the goal is at most 48 s for each. The split benchmarks show
// where the time goes: reading and decoding, Markdown, making documents, storing and indexing.

#include "document/blockconversion.h"
#include "importing/files/textfiles.h"
#include "importing/textdecoding.h"
#include "librarygenerator.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "transfer/import/fileimport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

constexpr int notesPerFolder = 4850;
const char *const words[] = {"meeting", "budget", "the", "quarterly", "review", "and", "draft", "notes",
                             "plan", "of", "customer", "report", "with", "a", "library", "follow-up"};

QString sentence(QRandomGenerator &random, int count)
{
    QStringList picked;
    for (int i = 0; i < count; ++i)
        picked.append(QString::fromLatin1(words[random.bounded(int(std::size(words)))]));
    return picked.join(QLatin1Char(' '));
}

// One note: a title, a few sections of paragraphs, lists, a table, links and code; one in fifty
// is long (about 200 KB).
QByteArray markdownNote(QRandomGenerator &random, int index)
{
    QString text = QStringLiteral("# Note %1 %2\n\n").arg(index).arg(sentence(random, 3));
    const int sections = index % 50 == 0 ? 400 : 1 + random.bounded(5);
    for (int s = 0; s < sections; ++s) {
        text += QStringLiteral("## %1\n\n").arg(sentence(random, 4));
        text += sentence(random, 40) + QStringLiteral(" [link](https://example.com/%1) **bold** _it_.\n\n").arg(s);
        for (int i = 0; i < 4; ++i)
            text += QStringLiteral("- %1\n").arg(sentence(random, 6));
        text += QStringLiteral("\n- [ ] %1\n- [x] %2\n\n").arg(sentence(random, 4), sentence(random, 4));
        if (random.bounded(3) == 0)
            text += QStringLiteral("| a | b | c |\n|---|---|---|\n| %1 | 2 | 3 |\n| x | y | z |\n\n")
                        .arg(sentence(random, 2));
        if (random.bounded(4) == 0)
            text += QStringLiteral("```js\nconst x = %1;\nconsole.log(x);\n```\n\n").arg(s);
        text += QStringLiteral("> %1\n\n").arg(sentence(random, 12));
    }
    return text.toUtf8();
}

// Two folders of 4,850 notes under one parent, made once.
const QString &corpus()
{
    static QTemporaryDir folder;
    static bool made = false;
    if (!made) {
        QRandomGenerator random(97);
        int index = 0;
        for (const char *name : {"Work", "Home"}) {
            QDir(folder.path()).mkpath(QString::fromLatin1(name));
            for (int i = 0; i < notesPerFolder; ++i, ++index) {
                QFile file(QStringLiteral("%1/%2/note-%3.md").arg(folder.path(), QString::fromLatin1(name)).arg(index));
                if (file.open(QIODevice::WriteOnly))
                    file.write(markdownNote(random, index));
            }
        }
        made = true;
    }
    static const QString path = folder.path();
    return path;
}

QStringList corpusFolders()
{
    return {corpus() + QStringLiteral("/Work"), corpus() + QStringLiteral("/Home")};
}

QStringList corpusFiles()
{
    QStringList files;
    for (QDirIterator it(corpus(), {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(it.next());
    files.sort();
    return files;
}

void reportMemory(benchmark::State &state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRssMiB"] = double(usage.ru_maxrss) / 1024.0;
}

void importIntoEmpty(benchmark::State &state)
{
    const QStringList folders = corpusFolders();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = velm::bench::benchFilePath(QStringLiteral("fileimport-empty-%1.sqlite3").arg(run++));
        QFile::remove(path);
        std::unique_ptr<velm::store::Library> library = velm::store::Library::open(path);
        state.ResumeTiming();
        const velm::app::transfer::Report report = velm::app::transfer::importFiles(*library, folders, QString());
        benchmark::DoNotOptimize(report.notes);
        state.counters["notes"] = report.notes;
        state.PauseTiming();
        library.reset();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.counters["notesPerSecond"] =
        benchmark::Counter(double(notesPerFolder * 2) * double(state.iterations()), benchmark::Counter::kIsRate);
    reportMemory(state);
}

void importIntoLargeLibrary(benchmark::State &state)
{
    const QStringList folders = corpusFolders();
    velm::bench::GeneratedLibrary &generated = velm::bench::cachedLibrary(100000);
    for (auto _ : state) {
        const velm::app::transfer::Report report =
            velm::app::transfer::importFiles(*generated.library, folders, QString());
        benchmark::DoNotOptimize(report.notes);
    }
    state.counters["notesPerSecond"] =
        benchmark::Counter(double(notesPerFolder * 2) * double(state.iterations()), benchmark::Counter::kIsRate);
    reportMemory(state);
}

// Where the time goes, one stage at a time over the same files.
void readAndDecode(benchmark::State &state)
{
    const QStringList files = corpusFiles();
    for (auto _ : state) {
        qsizetype total = 0;
        for (const QString &path : files) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                total += velm::importing::decodeText(file.readAll()).size();
        }
        benchmark::DoNotOptimize(total);
    }
}

std::vector<QString> decodedCorpus()
{
    std::vector<QString> texts;
    for (const QString &path : corpusFiles()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            texts.push_back(velm::importing::decodeText(file.readAll()));
    }
    return texts;
}

void markdown(benchmark::State &state)
{
    const std::vector<QString> texts = decodedCorpus();
    for (auto _ : state) {
        for (const QString &text : texts)
            benchmark::DoNotOptimize(velm::importing::fromMarkdown(text, QStringLiteral("t")).blocks.size());
    }
}

void documents(benchmark::State &state)
{
    std::vector<velm::blocks::BlockList> lists;
    for (const QString &text : decodedCorpus())
        lists.push_back(velm::importing::fromMarkdown(text, QStringLiteral("t")).blocks);
    for (auto _ : state) {
        for (const velm::blocks::BlockList &blocks : lists)
            benchmark::DoNotOptimize(velm::store::prepareNote(velm::blocks::toDocument(blocks)).bodyText.size());
    }
}

void storeAndIndex(benchmark::State &state)
{
    std::vector<velm::store::PreparedNote> prepared;
    for (const QString &text : decodedCorpus())
        prepared.push_back(
            velm::store::prepareNote(velm::blocks::toDocument(velm::importing::fromMarkdown(text, "t").blocks)));
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = velm::bench::benchFilePath(QStringLiteral("fileimport-store-%1.sqlite3").arg(run++));
        QFile::remove(path);
        std::unique_ptr<velm::store::Library> library = velm::store::Library::open(path);
        state.ResumeTiming();
        for (const velm::store::PreparedNote &note : prepared)
            library->importNote(QString(), QStringLiteral("t"), note, 1700000000000, 1700000000000, false,
                                QJsonValue(QJsonValue::Null), QString());
        state.PauseTiming();
        library.reset();
        QFile::remove(path);
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(importIntoEmpty)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(importIntoLargeLibrary)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(readAndDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(markdown)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(documents)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(storeAndIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velm::bench::releaseCachedLibraries();
    return 0;
}
