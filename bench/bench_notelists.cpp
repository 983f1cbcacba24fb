// Note lists against their floor: one statement that selects the rows with their tags (a sub-select
// per row), through SQLite's C API into plain structs.

#include "bench/librarygenerator.h"

#include "store/notes/notes.h"
#include "store/search/querylanguage.h"
#include "store/core/statements.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velm;

namespace {

// The case fixes both the scope and the query text of a run. Each case is registered for storeList
// and for floorList, so the two timings and their row counters can be set side by side.
enum class Case { all, notebook, tag, query };

// A query that mixes words, a phrase, an OR group and a negated field.
const QString benchQuery = QStringLiteral("meeting (budget OR roadmap) -notebook:nothing");

// The query case falls to the default along with all: its scope is empty, and the text of
// benchQuery does the filtering.
store::Scope scopeOf(Case which, const bench::GeneratedLibrary &library)
{
    switch (which) {
    case Case::notebook:
        return {store::Scope::Kind::notebook, library.busiestNotebookId};
    case Case::tag:
        return {store::Scope::Kind::tag, library.busiestTagId};
    default:
        return {};
    }
}

// Owns copies of its text, because the pointers SQLite hands out for a column stop being valid at
// the next step or finalize.
struct Row {
    std::string id, title, snippet, notebookId, createdAt, updatedAt, deletedAt;
    bool pinned = false;
    std::vector<std::string> tagIds;
    std::string coverResourceId, bodyKind;
};

// A NULL column becomes an empty string. The text is fetched before its byte count, so the count
// is that of the UTF-8 form.
std::string columnText(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(statement, column))) : std::string();
}

// The statement the store runs for the case, built from the store's own pieces.
store::CompiledQuery statementOf(Case which, bench::GeneratedLibrary &library)
{
    // Taken once, so that the scope and the query are compiled against the same context.
    const store::QueryContext context = library.library->queryContext();
    store::CompiledQuery where =
        library.library->scopeCondition(scopeOf(which, library), [&] { return context; });
    if (which == Case::query) {
        // The query's condition and its values are both appended after the scope's, since
        // floorList binds values by position. benchQuery has to parse, as the result is
        // dereferenced at once.
        const auto compiled = store::compileQuery(*store::parseQuery(benchQuery), context);
        where.sql += QStringLiteral(" AND ") + compiled.sql;
        where.values += compiled.values;
    }
    where.sql = QStringLiteral("SELECT ") + store::noteSummaryColumns +
                QStringLiteral(" FROM notes n WHERE ") + where.sql +
                QStringLiteral(" ORDER BY n.is_pinned DESC, n.updated_at DESC, n.id DESC");
    return where;
}

void storeList(benchmark::State &state, Case which)
{
    auto &library = bench::cachedLibrary(int(state.range(0)));
    const store::Scope scope = scopeOf(which, library);
    const QString query = which == Case::query ? benchQuery : QString();
    size_t rows = 0;
    for (auto _ : state) {
        const auto notes = library.library->notes(scope, query, store::NoteSort::updated, false);
        rows = size_t(notes.size());
        benchmark::DoNotOptimize(notes.data());
    }
    state.counters["rows"] = double(rows);
}

void floorList(benchmark::State &state, Case which)
{
    auto &library = bench::cachedLibrary(int(state.range(0)));
    // Built before the loop, so composing the SQL is not part of the floor's time.
    const store::CompiledQuery statement = statementOf(which, library);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(library.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the library");
        return;
    }
    // The same page cache as the store's connections, so that only the reading differs.
    sqlite3_exec(db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    const QByteArray sql = statement.sql.toUtf8();
    // These buffers must outlive the loop: SQLITE_STATIC tells SQLite to use the bytes in place
    // without copying them.
    std::vector<QByteArray> values;
    for (const auto &value : statement.values)
        values.push_back(value.toString().toUtf8());
    size_t rows = 0;
    for (auto _ : state) {
        // Preparing and finalizing inside the loop makes each pass pay for compiling the statement
        // as well as for reading.
        sqlite3_stmt *query = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &query, nullptr);
        for (size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(query, int(i + 1), values[i].constData(), int(values[i].size()), SQLITE_STATIC);
        std::vector<Row> result;
        while (sqlite3_step(query) == SQLITE_ROW) {
            Row row;
            // The indexes 0 to 10 follow the order of store::noteSummaryColumns, so a change to
            // that list must be repeated here.
            row.id = columnText(query, 0);
            row.title = columnText(query, 1);
            row.snippet = columnText(query, 2);
            row.notebookId = columnText(query, 3);
            row.createdAt = columnText(query, 4);
            row.updatedAt = columnText(query, 5);
            row.deletedAt = columnText(query, 6);
            row.pinned = sqlite3_column_int64(query, 7) == 1;
            row.coverResourceId = columnText(query, 8);
            // Anything but "paper", NULL included, is read as "text".
            row.bodyKind = columnText(query, 9) == "paper" ? "paper" : "text";
            const std::string tags = columnText(query, 10);
            size_t start = 0;
            while (start < tags.size()) {
                // Without a further comma, find gives npos and min turns it into the end of the
                // text. For "a,,b" the commas are found at 1 and 2, then the end at 4: "a" and "b"
                // are kept and the empty piece is skipped.
                const size_t comma = std::min(tags.find(',', start), tags.size());
                if (comma > start)
                    row.tagIds.push_back(tags.substr(start, comma - start));
                start = comma + 1;
            }
            // Gives the ids a fixed order, whatever order the joined text had.
            std::sort(row.tagIds.begin(), row.tagIds.end());
            result.push_back(std::move(row));
        }
        sqlite3_finalize(query);
        // Overwritten by each pass, so the counter shows the rows of one pass and not a sum.
        rows = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}

// The argument is the number of notes that both functions pass to cachedLibrary.
void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(storeList, all, Case::all)->Apply(sizes);
BENCHMARK_CAPTURE(floorList, all, Case::all)->Apply(sizes);
BENCHMARK_CAPTURE(storeList, notebook, Case::notebook)->Apply(sizes);
BENCHMARK_CAPTURE(floorList, notebook, Case::notebook)->Apply(sizes);
BENCHMARK_CAPTURE(storeList, tag, Case::tag)->Apply(sizes);
BENCHMARK_CAPTURE(floorList, tag, Case::tag)->Apply(sizes);
BENCHMARK_CAPTURE(storeList, query, Case::query)->Apply(sizes);
BENCHMARK_CAPTURE(floorList, query, Case::query)->Apply(sizes);

// Written out instead of BENCHMARK_MAIN so that the application object exists before a benchmark
// runs and the cached libraries are released while it is still alive.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}
