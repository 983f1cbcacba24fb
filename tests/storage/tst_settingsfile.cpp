// Reconciling "settings.json" in the repository with this device's synced settings: what is
// written and under which condition, damaged and newer files, writers that come between a read
// and a write (in this process, and as three processes on one folder, one of them killed), and
// provider failures.

#include "storage/settingsfile.h"
#include "sync/transport/storageerror.h"
#include "sync/transport/storageprovider.h"
#include "tests/testmain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <map>

namespace tst_settingsfile {

using namespace velm;
using storage::SettingEntry;
using storage::SettingsFileSync;
using storage::SettingsMap;
using sync::StorageError;
using sync::WriteCondition;

namespace {

// A repository in memory whose files carry counted revisions; a hook can run before each write,
// as another device writing in between would.
struct MemoryRepository : sync::StorageProvider {
    // Keyed by path. The files outlive a refused write, so a test can look at what is left after a
    // conflict.
    std::map<QString, sync::RemoteFile> files;
    // One counter for all paths. The first put in a fresh repository gets revision "1", which
    // several tests compare against.
    int revisions = 0;
    // Counts attempts, including those that end in readFailure, so a test can tell whether a
    // failed read was tried again.
    int reads = 0;
    // One entry per attempted write in order, refused ones included. An empty list therefore
    // proves that no write was even tried.
    QList<WriteCondition> conditions;
    std::function<void()> beforeWrite;
    // While set, it is thrown by each read, before the path is looked up.
    std::optional<StorageError> readFailure;

    // Stores without a condition, without recording one and without calling beforeWrite. That is
    // why a hook can call it from inside write() without recursing, and why setting up a file
    // leaves conditions empty.
    void put(const QString &path, const QByteArray &bytes)
    {
        files[path] = {path, bytes, QString::number(++revisions)};
    }

    sync::ProviderKind kind() const override { return sync::ProviderKind::folder; }
    sync::ProviderAccount account() override { return {}; }
    std::optional<sync::RemoteFile> read(const QString &path) override
    {
        ++reads;
        if (readFailure)
            throw *readFailure;
        const auto found = files.find(path);
        if (found == files.end())
            return std::nullopt;
        return found->second;
    }
    QString write(const QString &path, const QByteArray &bytes, const WriteCondition &condition) override
    {
        // Recorded before any check can throw, so refused attempts are counted too.
        conditions.append(condition);
        // Must run before the lookup below: the conditions have to be judged against what the hook
        // has just stored, or the writer in between would go unnoticed.
        if (beforeWrite)
            beforeWrite();
        const auto found = files.find(path);
        // This refusal hands over the revision it found. The ifRevision refusal below carries
        // none, whether the file is gone or has moved on.
        if (condition.mode == WriteCondition::createOnly && found != files.end())
            throw storage::conflictError(found->second.revision);
        if (condition.mode == WriteCondition::ifRevision
            && (found == files.end() || found->second.revision != condition.revision))
            throw storage::conflictError(std::nullopt);
        put(path, bytes);
        return files[path].revision;
    }
    std::vector<sync::RemoteEntry> list(const QString &) override { return {}; }
    sync::RemoteChanges changes(const std::optional<QString> &) override { return {}; }

    QByteArray bytes() const { return files.at(storage::settingsPath()).bytes; }
    SettingsMap stored() const { return storage::readSettingsFile(bytes()).entries; }
};

// The second number is the time of the change, which decides a merge. Tests only need its order,
// so small numbers such as 5 and 20 will do.
SettingEntry entry(const QJsonValue &value, qint64 updated)
{
    return {value, updated};
}

} // namespace

// Each slot builds its own repository or folder and its own device map, so no test depends on
// another having run. The device map is passed to syncSettingsFile to be changed in place, so the
// checks look at it afterwards as well as at the result.
class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void nothingToWrite()
    {
        MemoryRepository repository;
        // "tasks.view" is kept to the device, so although the map is not empty there is nothing to
        // put in a file, and none is created.
        SettingsMap device{{QStringLiteral("tasks.view"), entry("list", 5)}};
        const SettingsFileSync result = storage::syncSettingsFile(repository, device);
        QCOMPARE(result.status, int(SettingsFileSync::unchanged));
        QVERIFY(repository.files.empty());
        QVERIFY(repository.conditions.isEmpty());
        // Device-only entries leave the device's synced copy too.
        QVERIFY(device.empty());
        QVERIFY(result.entries.empty());
    }

    void firstWriteCreates()
    {
        MemoryRepository repository;
        SettingsMap device{{QStringLiteral("appearance"), entry("dark", 10)},
                           {QStringLiteral("library"), entry("here", 10)}};
        const SettingsFileSync result = storage::syncSettingsFile(repository, device);
        QCOMPARE(result.status, int(SettingsFileSync::written));
        QCOMPARE(repository.conditions.size(), 1);
        QCOMPARE(repository.conditions[0].mode, int(WriteCondition::createOnly));
        QCOMPARE(repository.stored(), (SettingsMap{{QStringLiteral("appearance"), entry("dark", 10)}}));
        // Searches the raw text as well, because a name dropped while reading would not show up in
        // stored().
        QVERIFY(!repository.bytes().contains("library"));
        // The device map has been trimmed by now: "library" is gone from it, and the result holds
        // the same entries.
        QCOMPARE(result.entries, device);
    }

    void mergesBothWays()
    {
        // One case for each way a name can be settled: "appearance" is newer in the file (20
        // against 10), "textSize" is newer on the device (6 against 5), and "vimMode" exists only
        // in the file. The newer "textSize" alone is enough to make a write necessary.
        MemoryRepository repository;
        repository.put(storage::settingsPath(),
                       storage::writeSettingsFile({{QStringLiteral("appearance"), entry("light", 20)},
                                                   {QStringLiteral("textSize"), entry(13, 5)},
                                                   {QStringLiteral("vimMode"), entry(true, 7)}}));
        SettingsMap device{{QStringLiteral("appearance"), entry("dark", 10)},
                           {QStringLiteral("textSize"), entry(18, 6)}};
        const SettingsFileSync result = storage::syncSettingsFile(repository, device);
        const SettingsMap expected{{QStringLiteral("appearance"), entry("light", 20)},
                                   {QStringLiteral("textSize"), entry(18, 6)},
                                   {QStringLiteral("vimMode"), entry(true, 7)}};
        QCOMPARE(result.status, int(SettingsFileSync::written));
        QCOMPARE(device, expected);
        QCOMPARE(repository.stored(), expected);
        QCOMPARE(repository.conditions[0].mode, int(WriteCondition::ifRevision));
        // The put above made revision "1", so the write is tied to the very content that was
        // merged.
        QCOMPARE(repository.conditions[0].revision, QStringLiteral("1"));

        // The same again: the file already says it all.
        const QByteArray before = repository.bytes();
        QCOMPARE(storage::syncSettingsFile(repository, device).status, int(SettingsFileSync::unchanged));
        // Still the one condition from the first run: the second run attempted no write.
        QCOMPARE(repository.conditions.size(), 1);
        QCOMPARE(repository.bytes(), before);
    }

    void damagedFileIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("version 0") << QByteArray(R"({"format":"velmora-settings","version":0,"settings":{}})");
        QTest::newRow("no format") << QByteArray(R"({"version":1,"settings":{}})");
        QTest::newRow("version as text") << QByteArray(R"({"format":"velmora-settings","version":"1"})");
        QTest::newRow("not JSON") << QByteArray("settings?");
        // The padding alone is as long as the limit, so the JSON in front of it takes the total
        // over by its own length. Trailing spaces are valid JSON.
        QTest::newRow("over 1 MiB") << QByteArray(R"({"format":"velmora-settings","version":1})")
                                           + QByteArray(storage::maxSettingsFileBytes, ' ');
    }

    void damagedFileIsReplaced()
    {
        QFETCH(QByteArray, bytes);
        MemoryRepository repository;
        repository.put(storage::settingsPath(), bytes);
        SettingsMap device{{QStringLiteral("vimMode"), entry(true, 3)}};
        // Has to come before the call. It also acts as a check, since Qt Test fails a test whose
        // expected message never arrives.
        QTest::ignoreMessage(QtInfoMsg, "SETTINGS_FILE_DAMAGED");
        const SettingsFileSync result = storage::syncSettingsFile(repository, device);
        QCOMPARE(result.status, int(SettingsFileSync::written));
        QCOMPARE(repository.conditions.size(), 1);
        // A damaged file still exists and has a revision, so it is replaced under ifRevision;
        // createOnly would be refused here.
        QCOMPARE(repository.conditions[0].mode, int(WriteCondition::ifRevision));
        QCOMPARE(repository.conditions[0].revision, QStringLiteral("1"));
        QCOMPARE(repository.stored(), device);
    }

    void newerFileIsLeftAlone()
    {
        MemoryRepository repository;
        const QByteArray newer = R"({"format":"velmora-settings","version":2,"settings":{)"
                                 R"("appearance":{"updated":50,"value":"greenScreen"},"futureThing":{"updated":1,"value":[1]}}})";
        repository.put(storage::settingsPath(), newer);
        SettingsMap device{{QStringLiteral("appearance"), entry("dark", 10)},
                           {QStringLiteral("vimMode"), entry(true, 3)}};
        const SettingsFileSync result = storage::syncSettingsFile(repository, device);
        QCOMPARE(result.status, int(SettingsFileSync::newerFile));
        // The device has a "vimMode" that the file lacks, which would normally cause a write. The
        // higher version prevents it.
        QVERIFY(repository.conditions.isEmpty());
        QCOMPARE(repository.bytes(), newer);
        // Reading still works in this direction: the file's entry from 50 beats the device's from
        // 10.
        QCOMPARE(device.at(QStringLiteral("appearance")), entry("greenScreen", 50));
        QVERIFY(device.count(QStringLiteral("vimMode")));
        QVERIFY(device.count(QStringLiteral("futureThing")));
    }

    void ignoredScopesNeverTravel()
    {
        MemoryRepository repository;
        repository.put(storage::settingsPath(),
                       R"({"format":"velmora-settings","version":1,"settings":{)"
                       R"("tasks.view":{"updated":9,"value":"x"},"teleprompter.speed":{"updated":9,"value":3},)"
                       R"("vault.pin.a":{"updated":9,"value":"p"},"library":{"updated":9,"value":"l"},)"
                       R"("noteSort":{"updated":9,"value":"title"}}})");
        SettingsMap device{{QStringLiteral("account.id"), entry("me", 99)}};
        // Nothing synced is new on either side, so the file stays as it is.
        QCOMPARE(storage::syncSettingsFile(repository, device).status, int(SettingsFileSync::unchanged));
        QCOMPARE(device, (SettingsMap{{QStringLiteral("noteSort"), entry("title", 9)}}));
        // A real synced change forces a write. The file is then rewritten from the merged entries,
        // so the device-only names it held until now disappear with it.
        device[QStringLiteral("vimMode")] = entry(true, 10);
        device[QStringLiteral("sealing.pin")] = entry("1234", 99);
        QCOMPARE(storage::syncSettingsFile(repository, device).status, int(SettingsFileSync::written));
        QCOMPARE(device, (SettingsMap{{QStringLiteral("noteSort"), entry("title", 9)},
                                      {QStringLiteral("vimMode"), entry(true, 10)}}));
        QCOMPARE(repository.stored(), device);
        for (const char *gone : {"tasks.view", "teleprompter", "vault.", "library", "account.", "sealing."})
            QVERIFY2(!repository.bytes().contains(gone), gone);
    }

    // Another device writes between our read and our write: the write fails on its condition,
    // and the next attempt keeps both devices' entries.
    void writerInBetweenIsMerged()
    {
        MemoryRepository repository;
        SettingsMap device{{QStringLiteral("appearance"), entry("dark", 10)}};
        bool once = true;
        repository.beforeWrite = [&] {
            // std::exchange returns the old value and leaves false behind, so only the first write
            // meets another writer. Attempt one is createOnly and finds a file there; attempt two
            // reads it, merges and writes under its revision.
            if (!std::exchange(once, false))
                return;
            repository.put(storage::settingsPath(),
                           storage::writeSettingsFile({{QStringLiteral("textSize"), entry(20, 30)}}));
        };
        const SettingsFileSync result = storage::syncSettingsFile(repository, device);
        QCOMPARE(result.status, int(SettingsFileSync::written));
        QCOMPARE(repository.conditions.size(), 2);
        QCOMPARE(repository.conditions[0].mode, int(WriteCondition::createOnly));
        QCOMPARE(repository.conditions[1].mode, int(WriteCondition::ifRevision));
        const SettingsMap both{{QStringLiteral("appearance"), entry("dark", 10)},
                               {QStringLiteral("textSize"), entry(20, 30)}};
        QCOMPARE(repository.stored(), both);
        QCOMPARE(device, both);
    }

    void thirdConflictThrows()
    {
        MemoryRepository repository;
        SettingsMap device{{QStringLiteral("appearance"), entry("dark", 10)}};
        int other = 0;
        // Runs before each write and always stores a new revision, so no attempt can succeed. The
        // names count up: "other1" spoils the first write, "other2" the second, "other3" the
        // third.
        repository.beforeWrite = [&] {
            ++other;
            repository.put(storage::settingsPath(),
                           storage::writeSettingsFile({{QStringLiteral("other%1").arg(other), entry(other, other)}}));
        };
        try {
            storage::syncSettingsFile(repository, device);
            QFAIL("three conflicts in a row did not throw");
        } catch (const StorageError &error) {
            QCOMPARE(error.kind(), int(StorageError::conflict));
            // The first refusal was a createOnly one and carried a revision. The third is an
            // ifRevision one, thrown with nullopt.
            QVERIFY(!error.detail());
        }
        QCOMPARE(repository.conditions.size(), 3);
        // One read per attempt and none after the last refusal. The third read is the one that
        // brought in "other2"; "other3" was stored after it.
        QCOMPARE(repository.reads, 3);
        // What was merged before the last conflict stays with the device.
        QVERIFY(device.count(QStringLiteral("other2")));
        QVERIFY(device.count(QStringLiteral("appearance")));
    }

    void otherFailuresPassThrough()
    {
        MemoryRepository repository;
        repository.readFailure = StorageError(StorageError::offline, QStringLiteral("no network"));
        SettingsMap device{{QStringLiteral("appearance"), entry("dark", 10)}};
        try {
            storage::syncSettingsFile(repository, device);
            QFAIL("an offline provider did not throw");
        } catch (const StorageError &error) {
            QCOMPARE(error.kind(), int(StorageError::offline));
            QCOMPARE(error.message(), QStringLiteral("no network"));
        }
        // Unlike a conflict, this failure is not tried again.
        QCOMPARE(repository.reads, 1);
    }

    // Three devices reconcile one folder at once through the folder provider; the third is
    // killed wherever it is once the other two are done. The file stays readable, each finished device's last entry is in it, and the
    // killed one's entry is at least as recent as its last write that got through.
    void threeProcessesOnOneFolder()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const int rounds = 150;
        QProcess peers[3];
        const QStringList names{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        for (int k = 0; k < 3; ++k) {
            // Keeps error output out of the text that is parsed below.
            peers[k].setProcessChannelMode(QProcess::SeparateChannels);
            // Nobody reads the third one's output while it runs, so it goes to a file.
            if (k == 2)
                peers[k].setStandardOutputFile(root.filePath(QStringLiteral("peerC.out")));
            // The third peer gets far more rounds so that it is still at work when the other two
            // finish.
            peers[k].start(QStringLiteral(VELMORA_SETTINGSPEER),
                           {root.path(), names[k], QString::number(k == 2 ? 100000 : rounds)});
            QVERIFY(peers[k].waitForStarted());
        }
        // Adds up the refusals reported by the first two peers only.
        int conflicts = 0;
        for (int k = 0; k < 2; ++k) {
            QVERIFY(peers[k].waitForFinished(120000));
            const QByteArray output = peers[k].readAllStandardOutput();
            QVERIFY2(peers[k].exitCode() == 0, peers[k].readAllStandardError().constData());
            QVERIFY(output.endsWith("done\n"));
            const qsizetype at = output.indexOf("refused ");
            QVERIFY(at >= 0);
            // 8 is the length of "refused ". With "refused 12\n" at position 0 the line break is
            // at 10, so 10 - 0 - 8 = 2 characters are taken: "12".
            conflicts += output.mid(at + 8, output.indexOf('\n', at) - at - 8).toInt();
        }
        // The third device kept writing all along; it is killed wherever it is once a write of
        // its own has got through (on a busy machine the other two may be done before its first).
        const auto lastWrittenByC = [&] {
            int last = 0;
            QFile output(root.filePath(QStringLiteral("peerC.out")));
            if (!output.open(QIODevice::ReadOnly))
                return last;
            for (const QByteArray &line : output.readAll().split('\n')) {
                // "unchanged" counts as well, since the file then already held that entry. Later
                // lines overwrite earlier ones, so "written 41" followed by "unchanged 42" gives
                // 42.
                if (line.startsWith("written ") || line.startsWith("unchanged "))
                    last = line.mid(line.indexOf(' ') + 1).toInt();
            }
            return last;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastWrittenByC() > 0, 60000);
        ::kill(pid_t(peers[2].processId()), SIGKILL);
        QVERIFY(peers[2].waitForFinished());
        // Read again only after the process has ended, because it may have gone on writing since
        // the poll above. The older number would make the last check weaker.
        const int lastWritten = lastWrittenByC();
        QVERIFY(lastWritten > 0);
        qInfo("writes refused on their condition: %d", conflicts);
        QVERIFY2(conflicts > 0, "the writers never met: the test showed nothing");
        QFile file(root.filePath(storage::settingsPath()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const storage::SettingsFileRead read = storage::readSettingsFile(file.readAll());
        QVERIFY(read.ok);
        // Round 150 is each peer's last, and it shows as both value and time. A smaller number
        // would mean that another writer had overwritten the entry with an older one.
        QCOMPARE(read.entries.at(QStringLiteral("peerA")), entry(rounds, rounds));
        QCOMPARE(read.entries.at(QStringLiteral("peerB")), entry(rounds, rounds));
        QVERIFY(read.entries.count(QStringLiteral("peerC")));
        // Not an exact match, because the kill can fall between a write and the line reporting it:
        // the output may end at 41 while the file already holds 42.
        QVERIFY2(read.entries.at(QStringLiteral("peerC")).updated >= lastWritten,
                 qPrintable(QStringLiteral("%1 < %2").arg(read.entries.at(QStringLiteral("peerC")).updated).arg(lastWritten)));
    }
};

VELM_TEST_GUILESS_MAIN(TestSettingsFile)

#include "tst_settingsfile.moc"

} // namespace tst_settingsfile
