// What a commit on an encrypted library's working copy costs: one changeset of
// the rows it changed, against a whole snapshot when the journal asks for one.
// The changeset's cost should not grow with the size of the library.

#include "store/workingcopy/workingcopy.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <stdexcept>

using namespace velm::store;

namespace {

// Adds up the bytes each commit hands over and keeps none of them, so the timings hold no journal
// storage cost. A reported problem becomes an exception, which stops the run rather than timing
// commits that failed.
class CountingJournal : public WorkingCopyJournal {
public:
    void appendChangeset(const ChangesetEntry &entry) override { bytes += entry.changeset.size(); }
    void writeSnapshot(const QByteArray &image) override { bytes += image.size(); }
    // The answer stays the same for a whole run, so one benchmark measures only one kind of
    // commit.
    bool wantsSnapshot() override { return snapshots; }
    void writeSchemaBackup(const QByteArray &, int) override {}
    void reportWriteState(const std::optional<QString> &problem) override
    {
        if (problem)
            throw std::runtime_error(problem->toStdString());
    }
    bool snapshots = false;
    qint64 bytes = 0;
};

// An image holding the given number of note-sized rows.
QByteArray libraryImage(int rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL)",
                 nullptr, nullptr, nullptr);
    // The table starts empty, so ids run from 1 to rows without gaps; commitOneRow relies on that
    // to pick a row. Each body is 400 characters long.
    const QByteArray fill =
        QStringLiteral("INSERT INTO notes (title, body) "
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                       "SELECT 'note ' || i, printf('%.400c', 'x') FROM n")
            .arg(rows)
            .toUtf8();
    sqlite3_exec(db, fill.constData(), nullptr, nullptr, nullptr);
    sqlite3_int64 size = 0;
    unsigned char *data = sqlite3_serialize(db, "main", &size, 0);
    // The byte array copies the serialized data, so SQLite's own buffer can be freed right after.
    QByteArray image(reinterpret_cast<const char *>(data), qsizetype(size));
    sqlite3_free(data);
    sqlite3_close(db);
    return image;
}

void commitOneRow(benchmark::State &state, bool snapshots)
{
    auto journal = std::make_shared<CountingJournal>();
    journal->snapshots = snapshots;
    auto copy = WorkingCopy::open(JournalContents{libraryImage(int(state.range(0))), {}, false}, journal,
                                  nullptr, QString());
    {
        QSqlDatabase db = addWorkingCopyDatabase(QStringLiteral("bench"));
        db.setDatabaseName(copy->name());
        if (!db.open()) {
            state.SkipWithError("the working copy doesn't open");
            return;
        }
        qint64 i = 0;
        for (auto _ : state) {
            db.transaction();
            QSqlQuery query(db);
            query.prepare(QStringLiteral("UPDATE notes SET title = ? WHERE id = ?"));
            // The number makes each title new, so every update really changes its row and the
            // changeset is never empty.
            query.addBindValue(QStringLiteral("edited %1").arg(i));
            // Walks the ids in a circle: with 1000 rows, i = 999 updates id 1000 and i = 1000
            // starts again at id 1.
            query.addBindValue(i % state.range(0) + 1);
            query.exec();
            db.commit();
            ++i;
        }
        state.counters["journal bytes per commit"] =
            benchmark::Counter(double(journal->bytes) / double(std::max<qint64>(i, 1)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
}

void BM_CommitAsChangeset(benchmark::State &state)
{
    commitOneRow(state, false);
}

void BM_CommitAsSnapshot(benchmark::State &state)
{
    commitOneRow(state, true);
}

} // namespace

// Twenty times the rows should leave the changeset's figures about level, while a snapshot's bytes
// grow with the image.
BENCHMARK(BM_CommitAsChangeset)->Arg(1000)->Arg(20000);
BENCHMARK(BM_CommitAsSnapshot)->Arg(1000)->Arg(20000);
BENCHMARK_MAIN();
