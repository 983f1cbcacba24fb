// Ranked search, suggestions and sidebar counts on generated libraries, against the floor of a
// bare FTS5 MATCH ordered by bm25 through SQLite's C API.

#include "bench/librarygenerator.h"

#include "store/search/search.h"
#include "store/search/suggestions.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace velm;

namespace {

struct QueryCase {
    const char *text; // as typed in the search box
    const char *fts;  // the same terms as the store hands them to FTS5
};

const QueryCase kCases[] = {
    {"budget", "\"budget\"*"},
    {"meeting roadmap", "\"meeting\" \"roadmap\"*"},
    {"\"weekly report\"", "\"weekly report\""},
};

void storeSearch(benchmark::State &state, int which)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    const QString query = QString::fromUtf8(kCases[which].text);
    size_t hits = 0;
    for (auto _ : state) {
        const auto found = library.search(query, store::Scope{}, 200);
        hits = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["hits"] = double(hits);
}

// The least any ranked search must do: find the rows, rank them and read the 200 best.
void floorSearch(benchmark::State &state, int which)
{
    const QString path = bench::cachedLibrary(int(state.range(0))).path;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("can't open the library");
        return;
    }
    const char *sql =
        "SELECT n.id, n.title, snippet(notes_fts, 4, char(2), char(3), '…', 12) FROM notes_fts "
        "JOIN notes n ON n.seq = notes_fts.rowid WHERE notes_fts MATCH ? AND n.deleted_at IS NULL "
        "ORDER BY bm25(notes_fts, 10.0, 4.0, 3.0, 2.0, 1.0, 2.0) LIMIT 200";
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    size_t rows = 0;
    for (auto _ : state) {
        sqlite3_reset(statement);
        sqlite3_bind_text(statement, 1, kCases[which].fts, -1, SQLITE_STATIC);
        rows = 0;
        std::string sink;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < 3; ++c)
                sink.assign(reinterpret_cast<const char *>(sqlite3_column_text(statement, c)));
            ++rows;
        }
        benchmark::DoNotOptimize(sink);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    state.counters["hits"] = double(rows);
}

// What the search field does on a key press: complete a two-letter word from the listed notes.
void suggestions(benchmark::State &state)
{
    bench::GeneratedLibrary &generated = bench::cachedLibrary(int(state.range(0)));
    store::SuggestionSource source;
    for (const store::NoteSummary &note : generated.library->scopeNotes(store::Scope{}))
        source.notes.append({note.id, note.title});
    for (const store::QueryContext::Entry &tag : generated.library->queryContext().tags)
        source.tagNames.append(tag.name);
    source.foldTitles();
    for (auto _ : state)
        benchmark::DoNotOptimize(store::querySuggestions(QStringLiteral("bu"), source));
}

void sidebarCounts(benchmark::State &state)
{
    store::Library &library = *bench::cachedLibrary(int(state.range(0))).library;
    for (auto _ : state)
        benchmark::DoNotOptimize(library.sidebarCounts());
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(storeSearch, oneWord, 0)->Apply(sizes);
BENCHMARK_CAPTURE(floorSearch, oneWord, 0)->Apply(sizes);
BENCHMARK_CAPTURE(storeSearch, twoWords, 1)->Apply(sizes);
BENCHMARK_CAPTURE(floorSearch, twoWords, 1)->Apply(sizes);
BENCHMARK_CAPTURE(storeSearch, phrase, 2)->Apply(sizes);
BENCHMARK_CAPTURE(floorSearch, phrase, 2)->Apply(sizes);
BENCHMARK(suggestions)->Apply(sizes);
BENCHMARK(sidebarCounts)->Apply(sizes);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}
