// What the vault adds to an encrypted library's working copy (a generated 100,000-note library):
// a commit sealed into a chained journal entry with the device's pin, against the changeset sealed
// and saved alone; a snapshot, against serializing and packing it; and opening with 499 entries to
// replay, against deserializing and replaying them from memory.

#include "bench/librarygenerator.h"
#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/packing.h"
#include "vault/manifeststore.h"
#include "vault/opening.h"
#include "vault/vaultstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

using namespace velm;

namespace {

constexpr int libraryNotes = 100000;
constexpr int commitsPerRun = 400; // below the 500 entries that ask for a snapshot
// One short of the 500 entries that ask for a snapshot, so that fill() leaves each of its commits
// in the journal as an entry of its own.
constexpr int replayedEntries = 499;

// The library every benchmark here starts from: the database as one serialized image, and the ids
// renameNote picks its rows by.
struct Library {
    QByteArray image;
    QStringList noteIds;
};

// Loaded on the first call and kept until the process ends, so whoever calls first pays for it;
// the benchmarks call it before their timed loops.
Library &library()
{
    static Library loaded = [] {
        bench::GeneratedLibrary &generated = bench::cachedLibrary(libraryNotes);
        // generated refers into the generator's cache, so the image and the ids have to be taken
        // out before the cache is released below.
        Library made{store::snapshotOfFile(generated.path), generated.noteIds};
        bench::releaseCachedLibraries();
        return made;
    }();
    return loaded;
}

// Starts from 32 random bytes as the root key, so no passphrase is derived, and each call gives a
// vault with its own keys and id.
crypto::keymanager::ManifestAndKeys newVault()
{
    return crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
}

// The plain form a journal entry is measured against: the changeset sealed and saved, nothing more.
class SealAndSaveJournal : public store::WorkingCopyJournal {
public:
    explicit SealAndSaveJournal(QString folder) : folder(std::move(folder)) {}
    // The count goes up first, so the first commit is number 1. The same number goes into the
    // nameMac handed to seal and becomes the file's name, which gives each commit a file of its
    // own.
    void appendChangeset(const store::ChangesetEntry &entry) override
    {
        ++n;
        const QByteArray sealed = crypto::envelope::seal(entry.changeset, crypto::envelope::journalEntry,
                                                         vault.keys.nameMac(QString::number(n)), vault.keys,
                                                         crypto::randomUuid());
        // QSaveFile writes to a temporary file and puts it in place at commit(). A short write or
        // a failed commit throws, so a commit that saved nothing can't pass for a fast one.
        QSaveFile file(QDir(folder).filePath(QString::number(n)));
        if (!file.open(QIODevice::WriteOnly) || file.write(sealed) != sealed.size() || !file.commit())
            throw std::runtime_error("write failed");
    }
    void writeSnapshot(const QByteArray &) override {}
    bool wantsSnapshot() override { return false; }
    void writeSchemaBackup(const QByteArray &, int) override {}
    // An empty optional reports no problem; one with text ends the run as an exception.
    void reportWriteState(const std::optional<QString> &problem) override
    {
        if (problem)
            throw std::runtime_error(problem->toStdString());
    }

private:
    QString folder;
    // Made with the journal, before the timed loop, so making the keys isn't counted as part of a
    // commit.
    crypto::keymanager::ManifestAndKeys vault = newVault();
    quint64 n = 0;
};

// Counts what it is given and writes nothing.
class IdleJournal : public store::WorkingCopyJournal {
public:
    // Nothing is sealed or saved here and no snapshot is asked for, so a working copy opened over
    // this journal shows its own cost alone.
    void appendChangeset(const store::ChangesetEntry &) override {}
    void writeSnapshot(const QByteArray &) override {}
    bool wantsSnapshot() override { return false; }
    void writeSchemaBackup(const QByteArray &, int) override {}
    void reportWriteState(const std::optional<QString> &) override {}
};

// The order of the members matters: each is initialized from those above it, the manifests from
// the vault's keys and the folder's path, the store from the manifests. They are destroyed in
// reverse, so the folder is removed last.
struct VaultFolder {
    QTemporaryDir dir;
    crypto::keymanager::ManifestAndKeys vault = newVault();
    std::shared_ptr<vault::VaultManifestStore> manifests =
        vault::VaultManifestStore::inFolder(vault.keys, vault.manifest, dir.path());
    std::shared_ptr<vault::VaultStore> store = std::make_shared<vault::VaultStore>(dir.path(), manifests);
};

// Renames one note in its own transaction, as editing a title does, through the program's SQL driver.
bool renameNote(QSqlDatabase &db, qint64 i, const QString &prefix)
{
    const QStringList &ids = library().noteIds;
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE notes SET title = ? WHERE id = ?"));
    query.addBindValue(prefix + QString::number(i));
    // Steps through the ids with a stride of 7919, wrapping round: with 100,000 ids, i = 1 takes
    // 7919, i = 12 takes 95028 and i = 13 takes 2947. The stride shares no factor with 100,000, so
    // no note comes up twice in a run and the edits are spread over the table.
    query.addBindValue(ids.at(int((i * 7919) % ids.size())));
    // Stops at the first step that fails and returns false; both callers then give up the run.
    return db.transaction() && query.exec() && db.commit();
}

// Times whole transactions on a connection of its own to the working copy, found by its name. The
// journal given to the copy is what differs between the benchmarks that call this.
void commitNotes(benchmark::State &state, const std::shared_ptr<store::WorkingCopy> &copy)
{
    {
        QSqlDatabase db = store::addWorkingCopyDatabase(QStringLiteral("bench"));
        db.setDatabaseName(copy->name());
        if (!db.open()) {
            state.SkipWithError("the working copy doesn't open");
            return;
        }
        qint64 i = 0;
        for (auto _ : state) {
            if (!renameNote(db, i, QStringLiteral("edited "))) {
                state.SkipWithError("the commit failed");
                break;
            }
            ++i;
        }
        db.close();
    }
    // Qt wants no QSqlDatabase or query of a connection alive when it is removed, which is why db
    // lives in the inner block.
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
}

void BM_CommitSealedAndSaved(benchmark::State &state)
{
    QTemporaryDir dir;
    auto journal = std::make_shared<SealAndSaveJournal>(dir.path());
    auto copy = store::WorkingCopy::open({library().image, {}, false}, journal, nullptr, QString());
    commitNotes(state, copy);
}

// pins: 0 none, 1 every entry, 2 as an opened vault pins (at most once a second, and at snapshots).
void BM_CommitThroughVault(benchmark::State &state)
{
    VaultFolder folder;
    QTemporaryDir settingsDir;
    // A settings file in a temporary folder keeps the pins out of the user's own settings.
    auto settings = std::make_shared<QSettings>(settingsDir.filePath(QStringLiteral("pins.ini")), QSettings::IniFormat);
    auto pins = std::make_shared<vault::VaultPins>(settings);
    if (state.range(0) == 1)
        folder.store->setOnAppended([pins](const crypto::VaultManifest &manifest, quint64 n, bool) { pins->pinIfNewer(manifest, n); });
    // Made for every argument but connected for 2 alone, so with 0 the store has no callback at
    // all.
    const auto keeper = std::make_shared<vault::PinKeeper>(*pins);
    if (state.range(0) == 2)
        folder.store->setOnAppended([keeper](const crypto::VaultManifest &manifest, quint64 n, bool snapshot) {
            keeper->appended(manifest, n, snapshot);
        });
    auto copy = store::WorkingCopy::open({library().image, {}, false}, folder.store, nullptr, QString());
    commitNotes(state, copy);
}

// The floor for BM_SnapshotThroughVault: both take copy->snapshot() inside the timed loop, so the
// difference between them is what the vault's writeSnapshot costs beyond packing.
void BM_SerializeAndPack(benchmark::State &state)
{
    auto copy = store::WorkingCopy::open({library().image, {}, false}, std::make_shared<IdleJournal>(), nullptr, QString());
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::packing::pack(copy->snapshot()));
}

void BM_SnapshotThroughVault(benchmark::State &state)
{
    VaultFolder folder;
    auto copy = store::WorkingCopy::open({library().image, {}, false}, folder.store, nullptr, QString());
    // Calls the store directly instead of committing until a snapshot is asked for, so no commit
    // is in the figure.
    for (auto _ : state)
        folder.store->writeSnapshot(copy->snapshot());
}

// A vault folder holding the library's snapshot and 499 entries after it, made once.
struct ReplayFolder {
    VaultFolder folder;
    // What load() read back from the folder, kept in memory so that BM_DeserializeAndReplay can
    // replay it without touching a file.
    std::vector<store::ChangesetEntry> entries;
};

void fill(ReplayFolder &replay)
{
    // BM_LoadAndReplay dereferences the manifest it reads from this folder, so one has to be there
    // once fill() is done.
    replay.folder.manifests->replace(replay.folder.vault.manifest);
    // The snapshot and the working copy opened next start from the same image, so the entries that
    // follow are changes to exactly this state.
    replay.folder.store->writeSnapshot(library().image);
    auto copy = store::WorkingCopy::open({library().image, {}, false}, replay.folder.store, nullptr, QString());
    {
        QSqlDatabase db = store::addWorkingCopyDatabase(QStringLiteral("replay"));
        db.setDatabaseName(copy->name());
        if (!db.open())
            throw std::runtime_error("the working copy doesn't open");
        for (int i = 0; i < replayedEntries; ++i) {
            if (!renameNote(db, i, QStringLiteral("replayed ")))
                throw std::runtime_error("the commit failed");
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("replay"));
    replay.entries = replay.folder.store->load().entries;
    // With any other count the two replay benchmarks would measure a different amount of work than
    // their names and figures claim.
    if (replay.entries.size() != size_t(replayedEntries))
        throw std::runtime_error("the journal doesn't hold every commit");
}

ReplayFolder &replayFolder()
{
    static ReplayFolder replay;
    // The comma expression fills the folder in place, once, after replay has been constructed;
    // later calls return the same folder.
    static const bool filled = (fill(replay), true);
    (void)filled;
    return replay;
}

void BM_DeserializeAndReplay(benchmark::State &state)
{
    // Fetched before the loop: it also loads library(), so neither generating the notes nor the
    // 499 commits are timed.
    const ReplayFolder &replay = replayFolder();
    for (auto _ : state) {
        auto copy = store::WorkingCopy::open({library().image, replay.entries, false}, std::make_shared<IdleJournal>(),
                                             nullptr, QString());
        benchmark::DoNotOptimize(copy.get());
    }
}

void BM_LoadAndReplay(benchmark::State &state)
{
    ReplayFolder &replay = replayFolder();
    const QString path = replay.folder.dir.path();
    for (auto _ : state) {
        // Manifests and store are made anew in each iteration, so the journal is read from the
        // folder rather than through the store that wrote it. The keys come from memory, so no
        // unlocking is timed.
        auto manifests = vault::VaultManifestStore::inFolder(replay.folder.vault.keys, *vault::readManifestIfPresent(path), path);
        auto store = std::make_shared<vault::VaultStore>(path, manifests);
        vault::LoadedJournal loaded = store->load();
        auto copy = store::WorkingCopy::open({std::move(loaded.snapshot), std::move(loaded.entries), false}, store, nullptr, QString());
        benchmark::DoNotOptimize(copy.get());
    }
}

} // namespace

// The fixed count keeps the library from choosing its own number of iterations, which could run
// past the 500 entries and put a snapshot among the commits.
BENCHMARK(BM_CommitSealedAndSaved)->Iterations(commitsPerRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitThroughVault)->Arg(0)->Arg(1)->Arg(2)->Iterations(commitsPerRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerializeAndPack)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotThroughVault)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeserializeAndReplay)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndReplay)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Qt needs an application object before it can load SQL driver plugins.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::releaseCachedLibraries();
    return 0;
}
