// The storage provider contract: the safe-path rule, the base class's filtered change list, the
// kind texts and capabilities, the provider of a library kept on this PC, and the sync errors.

#include "sync/transport/storageerror.h"
#include "sync/transport/storageprovider.h"
#include "tests/sync/transport/storagefailure.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_storageprovider {

using namespace velm::sync;
using velm::testing::storageErrorKind;

namespace {

// Answers every change request with the same fixed list.
class FixedChanges : public StorageProvider {
public:
    // Set by the test before the call. changes() hands it out whole whatever cursor it is given,
    // so anything missing from a changesUnder() result was dropped by the base class.
    RemoteChanges answer;
    // Empty both before the first call and after a call made with no cursor, so it proves
    // something only when a test asks with a real cursor, as the one with "c1" does.
    std::optional<QString> askedCursor;

    // This and the four overrides below are fillers: they let the class be instantiated and hold
    // no state. read() answers that the file is missing, which ScriptedReads replaces.
    ProviderKind kind() const override { return ProviderKind::folder; }
    ProviderAccount account() override { return {}; }
    std::optional<RemoteFile> read(const QString &) override { return std::nullopt; }
    QString write(const QString &, const QByteArray &, const WriteCondition &) override { return {}; }
    std::vector<RemoteEntry> list(const QString &) override { return {}; }
    RemoteChanges changes(const std::optional<QString> &cursor) override
    {
        // Kept before answering, so a test can check that the cursor given to changesUnder()
        // arrives here unaltered.
        askedCursor = cursor;
        return answer;
    }
};

// Reads as scripted by the path's name, and keeps the paths it was asked for.
class ScriptedReads : public FixedChanges {
public:
    // Holds paths in the order of the calls, including those whose read throws. Its length shows
    // where readMany() stopped.
    QStringList asked;

    std::optional<RemoteFile> read(const QString &path) override
    {
        // Noted before the outcome is picked; after the throws below, a failing path would never
        // be listed.
        asked.append(path);
        // The prefix alone decides, so "missing1" and "missing" act alike, and a row can use
        // several distinct paths with the same outcome. A path with none of the four prefixes
        // reads as a file.
        if (path.startsWith(u"missing"))
            return std::nullopt;
        if (path.startsWith(u"corrupt"))
            throw StorageError(StorageError::corrupt, QStringLiteral("size"));
        if (path.startsWith(u"offline"))
            throw StorageError(StorageError::offline);
        // Not a StorageError, so it stands for a failure outside the provider's own error type.
        if (path.startsWith(u"broken"))
            throw std::runtime_error("broken");
        // The revision is derived from the path, "a" giving "r-a", so a test can tell that each
        // outcome belongs to the path at the same index.
        return RemoteFile{path, path.toUtf8(), QStringLiteral("r-") + path};
    }
};

// Keeps the order of the entries, so comparing the result checks their order as well as which were
// kept.
QStringList pathsOf(const std::vector<RemoteEntry> &entries)
{
    QStringList paths;
    for (const RemoteEntry &entry : entries)
        paths.append(entry.path);
    return paths;
}

} // namespace

// Qt Test runs a slot once for each row its _data() partner adds, and QFETCH finds a value by
// column name, so the names and types in the two must match.
class TestStorageProvider : public QObject {
    Q_OBJECT

private slots:
    void safePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("descriptor") << "velm.json" << true;
        QTest::newRow("item") << "items/note/0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d.json" << true;
        // Dots are refused only when they make up a whole part, "." or ".."; inside a longer name,
        // as here and in "..json", they are ordinary letters.
        QTest::newRow("dot inside a name") << "blobs/a.b" << true;
        QTest::newRow("dots as a name part") << "items/..json" << true;
        QTest::newRow("512 bytes") << QString(512, u'a') << true;
        // The limit counts UTF-8 bytes, not characters: U+00E9 takes two bytes, so 256 of them
        // make exactly 512. Below, 511 letters and one U+00E9 are only 512 characters but 513
        // bytes, and are refused.
        QTest::newRow("512 bytes of two-byte letters") << QString(256, QChar(0xe9)) << true;
        QTest::newRow("513 bytes") << QString(513, u'a') << false;
        QTest::newRow("513 bytes, last letter two bytes") << QString(511, u'a') + QChar(0xe9) << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("leading slash") << "/velm.json" << false;
        QTest::newRow("two slashes in a row") << "items//a.json" << false;
        QTest::newRow("trailing slash") << "items/" << false;
        QTest::newRow("dot part") << "items/./a.json" << false;
        QTest::newRow("dot-dot part") << "items/../velm.json" << false;
        QTest::newRow("only dot-dot") << ".." << false;
        QTest::newRow("backslash") << "items\\a.json" << false;
        QTest::newRow("backslash at the end") << "blobs/a\\" << false;
    }
    void safePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(isSafeRelativePath(path), safe);
    }

    void changesUnderKeepsThePrefixFolder_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("full listing") << true;
        QTest::newRow("changes since a cursor") << false;
    }
    void changesUnderKeepsThePrefixFolder()
    {
        QFETCH(bool, full);
        FixedChanges provider;
        // Each entry left out tests one edge of the prefix "items": the folder's own path isn't
        // beneath it, "itemsx/" merely starts with the same letters, and "Items/" differs in case.
        // A plain startsWith("items") would wrongly keep the first two.
        provider.answer.entries = {
            {"blobs/aa", "r1", 2},           {"items/note/a.json", "r2", 3}, {"items", "r3", 4},
            {"itemsx/note/b.json", "r4", 5}, {"items/tag/c.json", "r5", 6},  {"Items/tag/d.json", "r6", 7}};
        // Removed paths follow the same rule as entries: "itemsold/x" shares the letters but not
        // the folder.
        provider.answer.removed = {"items/note/gone.json", "blobs/gone", "itemsold/x"};
        provider.answer.cursor = "next";
        provider.answer.full = full;

        // FixedChanges doesn't override changesUnder(), so this runs the base class's version,
        // which gets its list through changes().
        const RemoteChanges kept = provider.changesUnder(QStringLiteral("c1"), QStringLiteral("items"));
        QCOMPARE(provider.askedCursor, std::optional<QString>("c1"));
        QCOMPARE(pathsOf(kept.entries), QStringList({"items/note/a.json", "items/tag/c.json"}));
        // Compares the whole entry, so the filter must pass on the other fields as well as the
        // path.
        QCOMPARE(kept.entries.front(), (RemoteEntry{"items/note/a.json", "r2", 3}));
        QCOMPARE(kept.removed, QStringList{"items/note/gone.json"});
        // The cursor and the full flag describe the whole answer, so they come through unfiltered.
        QCOMPARE(kept.cursor, QStringLiteral("next"));
        QCOMPARE(kept.full, full);
    }

    // By default many paths are read one after another on the caller's thread, as read() reads
    // each; a failure other than a corrupt file is the last outcome, and nothing after it is read.
    void readManyReadsOneAfterAnother_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>(
            "outcomes"); // per path read: f file, m missing, c corrupt, o offline, b other
        QTest::newRow("files") << QStringList{"a", "b", "c"} << "fff";
        QTest::newRow("nothing") << QStringList{} << "";
        QTest::newRow("missing and corrupt go on") << QStringList{"missing1", "a", "corrupt1", "b"} << "mfcf";
        // Five paths but three outcomes: "corrupt" is recorded and reading goes on, "offline" is
        // recorded and ends it, and "b" and "c" are never asked for.
        QTest::newRow("offline ends") << QStringList{"a", "corrupt", "offline", "b", "c"} << "fco";
        QTest::newRow("offline first") << QStringList{"offline", "a"} << "o";
        QTest::newRow("another failure ends") << QStringList{"a", "broken", "b"} << "fb";
    }
    void readManyReadsOneAfterAnother()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, outcomes);
        ScriptedReads provider;
        const std::vector<ReadOutcome> read = provider.readMany(paths);
        // There is one letter per path read, so "fco" means that exactly the first three paths
        // were asked for, in order.
        QCOMPARE(provider.asked, paths.mid(0, outcomes.size()));
        QString seen;
        for (std::size_t i = 0; i < read.size(); ++i) {
            const ReadOutcome &outcome = read[i];
            // An outcome has three states: a file, a held exception, or neither, which means the
            // file is missing.
            if (outcome.file) {
                QVERIFY(!outcome.failed);
                QCOMPARE(outcome.file->path, paths.at(qsizetype(i)));
                QCOMPARE(outcome.file->revision, "r-" + paths.at(qsizetype(i)));
                seen += u'f';
            } else if (!outcome.failed) {
                seen += u'm';
            } else {
                try {
                    // A held exception can't be inspected directly; it has to be thrown again for
                    // the handlers to tell its type.
                    std::rethrow_exception(outcome.failed);
                } catch (const StorageError &error) {
                    // Every StorageError kind but corrupt counts as 'o'; ScriptedReads throws no
                    // others than corrupt and offline.
                    seen += error.kind() == StorageError::corrupt ? u'c' : u'o';
                } catch (const std::runtime_error &) {
                    seen += u'b';
                }
            }
        }
        // Comparing the whole string checks the count too: an outcome added after the failure that
        // ends the run would make it longer.
        QCOMPARE(seen, outcomes);
    }

    void kindTexts_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // The numbers are spelled out rather than taken from the enumerators, so reordering
        // ProviderKind fails these rows.
        QTest::newRow("local") << 0 << "local";
        QTest::newRow("dropbox") << 1 << "dropbox";
        QTest::newRow("oneDrive") << 2 << "oneDrive";
        QTest::newRow("box") << 3 << "box";
        QTest::newRow("iCloud") << 4 << "iCloud";
        QTest::newRow("orrindaleCloud") << 5 << "orrindaleCloud";
        QTest::newRow("folder") << 6 << "folder";
    }
    void kindTexts()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QCOMPARE(providerKindText(ProviderKind(value)), text);
        QCOMPARE(providerKindFromText(text), std::optional<ProviderKind>(ProviderKind(value)));
    }

    void textsOutsideTheTable()
    {
        // Texts match by exact letter case: "oneDrive" is known, "OneDrive" isn't.
        QCOMPARE(providerKindFromText(QStringLiteral("OneDrive")), std::nullopt);
        QCOMPARE(providerKindFromText(QStringLiteral("icloud")), std::nullopt);
        QCOMPARE(providerKindFromText(QString()), std::nullopt);
        // The table ends at 6, so 7 and -1 are the nearest values outside it on either side; both
        // give an empty text rather than a failure.
        QCOMPARE(providerKindText(ProviderKind(7)), QString());
        QCOMPARE(providerKindText(ProviderKind(-1)), QString());
    }

    void capabilities_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("bits");
        QTest::newRow("local") << 0 << 0x00;
        QTest::newRow("dropbox") << 1 << 0x7B;
        QTest::newRow("oneDrive") << 2 << 0x7B;
        QTest::newRow("box") << 3 << 0x7B;
        QTest::newRow("iCloud") << 4 << 0x3E;
        QTest::newRow("orrindaleCloud") << 5 << 0x3F;
        QTest::newRow("folder") << 6 << 0x6A;
        QTest::newRow("outside the table") << 7 << 0x00;
    }
    void capabilities()
    {
        QFETCH(int, kind);
        QFETCH(int, bits);
        // Compares the whole mask, so a bit gained fails a row just as a bit lost does.
        QCOMPARE(providerCapabilities(ProviderKind(kind)), bits);
    }

    // What the sync service reads of the bits: a folder syncs and may hold the redundant copy but
    // signs in with no tokens and isn't polled quickly; iCloud is the other way round.
    void capabilityBitsThatMatter()
    {
        const int folder = providerCapabilities(ProviderKind::folder);
        QVERIFY(folder & ProviderCapability::acrossDevices);
        QVERIFY(folder & ProviderCapability::redundantCopy);
        QVERIFY(!(folder & ProviderCapability::tokenSignIn));
        QVERIFY(!(folder & ProviderCapability::quickChanges));
        const int iCloud = providerCapabilities(ProviderKind::iCloud);
        QVERIFY(iCloud & ProviderCapability::acrossDevices);
        QVERIFY(iCloud & ProviderCapability::quickChanges);
        QVERIFY(!(iCloud & ProviderCapability::tokenSignIn));
        QVERIFY(!(iCloud & ProviderCapability::redundantCopy));
    }

    void localProviderReachesNothing()
    {
        LocalStorageProvider local;
        QCOMPARE(int(local.kind()), int(ProviderKind::local));
        const ProviderAccount account = local.account();
        QCOMPARE(account.label, QStringLiteral("This PC"));
        QCOMPARE(account.accountId, std::nullopt);
        const int notConfigured = StorageError::notConfigured;
        QCOMPARE(storageErrorKind([&] { local.read(QStringLiteral("velm.json")); }), notConfigured);
        QCOMPARE(storageErrorKind([&] { local.write(QStringLiteral("velm.json"), "x", {}); }), notConfigured);
        QCOMPARE(storageErrorKind([&] { local.list(QString()); }), notConfigured);
        QCOMPARE(storageErrorKind([&] { local.changes(std::nullopt); }), notConfigured);
        // The filtered list must fail as changes() does, not come back empty, which would look
        // like a library with no changes.
        QCOMPARE(storageErrorKind([&] { local.changesUnder(std::nullopt, QStringLiteral("items")); }),
                 notConfigured);
        // The throw itself is already required above; this second read looks at what the error
        // carries besides its kind.
        try {
            local.read(QStringLiteral("velm.json"));
        } catch (const StorageError &error) {
            QCOMPARE(error.message(), QString());
            QCOMPARE(error.detail(), std::nullopt);
            QCOMPARE(error.retryAfter(), 0.0);
        }
    }

    void removalRevokesNothingByDefault()
    {
        struct Removal : RepositoryRemoval {
            // Only removeRepository() is overridden, so the revoke() called below is the base's
            // own.
            void removeRepository() override {}
        } removal;
        QCOMPARE(removal.revoke(), false);
    }

    void syncErrorNames()
    {
        QCOMPARE(QByteArray(SyncError(SyncError::anotherLibrary).what()), QByteArray("anotherLibrary"));
        QCOMPARE(QByteArray(SyncError(SyncError::newerVersion).what()), QByteArray("newerVersion"));
        // Pins the enumerator's number as well as its name.
        QCOMPARE(SyncError(SyncError::newerVersion).kind(), 1);
    }
};

VELM_TEST_GUILESS_MAIN(TestStorageProvider)

#include "tst_storageprovider.moc"

} // namespace tst_storageprovider
