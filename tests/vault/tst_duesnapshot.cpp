#include "vaultfixture.h"
#include "workingcopyfixture.h"

#include "tests/testmain.h"
#include "vault/fileops.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tst_duesnapshot {

using namespace velm;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::store::testing::DriverConnection;

namespace {

// Holds the thread that seals a snapshot at the moment its sealed bytes are written, before they
// take their place, until it is opened.
class SealGate {
public:
    void stopHere()
    {
        std::unique_lock guard(mutex);
        reached = true;
        opened.wait(guard, [this] { return open; });
    }
    void openUp()
    {
        {
            std::lock_guard guard(mutex);
            open = true;
        }
        opened.notify_all();
    }
    std::atomic<bool> reached{false};

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

bool isSealing(FileStep step, const QString &path)
{
    return step == FileStep::write && path.contains(QStringLiteral(".vlv.sealing"));
}

QList<quint64> snapshotNumbers(const QString &folder)
{
    QList<quint64> numbers;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("snapshot-*.vlv")}, QDir::Files, QDir::Name))
        numbers.append(name.mid(9, 16).toULongLong());
    return numbers;
}

QList<quint64> journalNumbers(const QString &folder)
{
    QList<quint64> numbers;
    for (const QString &name : journalFiles(folder))
        numbers.append(name.left(16).toULongLong());
    return numbers;
}

// A change of a few MiB: a handful of them make a snapshot due.
const QString largeChange = QStringLiteral("UPDATE notes SET body = randomblob(5242880) WHERE title = 'first'");

// The folder's files as hard links below another folder.
bool linkTree(const QString &from, const QString &to)
{
    std::error_code error;
    const std::filesystem::path source = from.toStdString();
    const std::filesystem::path target = to.toStdString();
    for (auto it = std::filesystem::recursive_directory_iterator(source, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::filesystem::path at = target / std::filesystem::relative(it->path(), source, error);
        if (it->is_directory(error))
            std::filesystem::create_directories(at, error);
        else if (it->is_regular_file(error)) {
            std::filesystem::create_directories(at.parent_path(), error);
            // A file removed meanwhile is simply not there, as after a kill.
            std::error_code gone;
            std::filesystem::create_hard_link(it->path(), at, gone);
        }
    }
    std::filesystem::create_directories(target, error);
    return !error;
}

} // namespace

class DueSnapshotTest : public QObject {
    Q_OBJECT

private slots:
    void aSaveDuringTheSealGoesOnWithoutIt()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("vault"));
        const auto vault = slotlessVault();
        createVault(folder, vault, libraryImage());
        ReopenedVault opened = openVault(folder, vault.keys);
        const quint64 before = opened.store->sequence();

        SealGate gate;
        setFileStepHook([&gate](FileStep step, const QString &path) {
            if (isSealing(step, path))
                gate.stopHere();
        });
        std::atomic<bool> savedDuringSeal{false};
        std::atomic<bool> failed{false};
        std::thread writer([&] {
            DriverConnection connection(opened.copy->name());
            for (int i = 0; i < 20 && !gate.reached; ++i)
                failed = failed || !connection.exec(largeChange).isEmpty();
            failed = failed || !connection.exec(QStringLiteral("INSERT INTO notes (title) VALUES ('saved while sealing')")).isEmpty();
            savedDuringSeal = true;
        });
        const auto cleanUp = qScopeGuard([&] {
            gate.openUp();
            if (writer.joinable())
                writer.join();
            setFileStepHook({});
        });

        QTRY_VERIFY_WITH_TIMEOUT(gate.reached, 60000);
        // The save returns while the seal is known to be held where it is.
        QTRY_VERIFY_WITH_TIMEOUT(savedDuringSeal, 30000);
        QVERIFY(!failed);
        QCOMPARE(snapshotNumbers(folder), QList<quint64>{before});

        // A kill now: the older snapshot and the journal after it hold every save, this one too.
        {
            const QString killed = dir.filePath(QStringLiteral("killed during the seal"));
            QVERIFY(copyTree(folder, killed));
            ReopenedVault reopened = openVault(killed, vault.keys);
            QVERIFY(reopened.loaded.skipped.isEmpty());
            DriverConnection connection(reopened.copy->name());
            QCOMPARE(connection.rows(QStringLiteral("SELECT count(*) FROM notes WHERE title = 'saved while sealing'")),
                     QStringList{QStringLiteral("1")});
            QVERIFY(QDir(killed).entryList({QStringLiteral("*.sealing*")}, QDir::Files).isEmpty());
        }

        gate.openUp();
        writer.join();
        setFileStepHook({});
        opened.copy->flush();
        // The new snapshot in place of the older one, and after it only the saves made after its moment.
        const QList<quint64> snapshots = snapshotNumbers(folder);
        QCOMPARE(snapshots.size(), 1);
        QVERIFY(snapshots.first() > before);
        const QList<quint64> entries = journalNumbers(folder);
        QVERIFY(!entries.isEmpty());
        QVERIFY(entries.first() > snapshots.first());
        QVERIFY(QDir(folder).entryList({QStringLiteral("*.sealing*")}, QDir::Files).isEmpty());

        ReopenedVault reopened = openVault(folder, vault.keys);
        QVERIFY(reopened.loaded.skipped.isEmpty());
        QCOMPARE(reopened.loaded.entries.size(), size_t(entries.size()));
        reopened.copy->checkIntegrity();
        QCOMPARE(store::checkSnapshot(reopened.copy->snapshot()), store::checkSnapshot(opened.copy->snapshot()));
    }

    // After the switch the journal's covered entries go, hundreds of them in one folder; none of
    // those removals runs while a save writes its entry there, so no save waits for them on the disk,
    // and a save that waits for one goes before the next.
    void coveredEntriesGoBetweenSaves()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("vault"));
        const auto vault = slotlessVault();
        createVault(folder, vault, libraryImage());
        ReopenedVault opened = openVault(folder, vault.keys);

        std::atomic<bool> switched{false};
        std::atomic<bool> removing{false};
        std::atomic<bool> removalSeen{false};
        std::atomic<bool> removalWatched{false};
        std::atomic<int> begun{0};
        std::atomic<int> finished{0};
        std::atomic<int> writesDuringRemoval{0};
        std::atomic<int> writes{0};
        std::atomic<int> writesAfterFirstRemoval{-1};
        std::atomic<int> writesBeforeSecondRemoval{-1};
        std::atomic<bool> saveBegunDuringRemoval{false};
        const QString journal = QDir(folder).filePath(QStringLiteral("journal")) + QLatin1Char('/');
        setFileStepHook([&](FileStep step, const QString &path) {
            if (step == FileStep::rename && path.contains(QStringLiteral(".vlv.sealing")))
                switched = true;
            if (step == FileStep::write && path.startsWith(journal)) {
                ++writes;
                writesDuringRemoval += removing ? 1 : 0;
            }
            if (step != FileStep::removal || !switched || !path.startsWith(journal))
                return;
            if (removalSeen.exchange(true)) {
                if (writesBeforeSecondRemoval < 0)
                    writesBeforeSecondRemoval = writes.load();
                return;
            }
            // The first covered entry: while it goes a save is under way, and is watched for a while.
            removing = true;
            const int at = begun;
            const auto underWay = [&] { return begun != at || finished != begun; };
            QDeadlineTimer enough(30000);
            while (!underWay() && !enough.hasExpired())
                std::this_thread::yield();
            saveBegunDuringRemoval = underWay();
            QDeadlineTimer watched(2000);
            while (writesDuringRemoval == 0 && !watched.hasExpired())
                std::this_thread::yield();
            removing = false;
            writesAfterFirstRemoval = writes.load();
            removalWatched = true;
        });
        const auto unhook = qScopeGuard([] { setFileStepHook({}); });

        {
            DriverConnection connection(opened.copy->name());
            for (int i = 0; i < 400 && !removalWatched; ++i) {
                ++begun;
                if (i < 20)
                    QCOMPARE(connection.exec(largeChange), QString());
                else
                    QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes (title) VALUES (?)"), {QStringLiteral("n%1").arg(i)}),
                             QString());
                ++finished;
            }
        }
        opened.copy->flush();
        setFileStepHook({});
        QVERIFY2(removalSeen, "no covered entry was removed");
        QVERIFY(saveBegunDuringRemoval);
        QCOMPARE(writesDuringRemoval.load(), 0);
        // The save that waited for the first removal went before the next one.
        QVERIFY(writesBeforeSecondRemoval >= 0);
        QVERIFY2(writesBeforeSecondRemoval > writesAfterFirstRemoval, "the removals kept the save waiting");
    }

    // Saves go on while snapshots are sealed; at every file step the folder, as a kill would leave
    // it, opens with every save that returned before that step, each once.
    void everyStepOfASealOpensWhole_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void everyStepOfASealOpensWhole()
    {
        QFETCH(quint32, seed);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("vault"));
        const auto vault = slotlessVault();
        createVault(folder, vault, libraryImage());
        ReopenedVault opened = openVault(folder, vault.keys);

        struct Moment {
            QString folder;
            int returned = 0;
        };
        std::mutex mutex;
        int returned = 0; // saves that returned, each one note and one count
        std::vector<Moment> moments;
        int seals = 0;
        setFileStepHook([&](FileStep step, const QString &path) {
            std::lock_guard guard(mutex);
            seals += isSealing(step, path);
            Moment moment{dir.filePath(QStringLiteral("moment %1").arg(moments.size())), returned};
            // Files are put in place whole and never changed there: links keep each one as it was.
            if (linkTree(folder, moment.folder))
                moments.push_back(moment);
        });
        const auto unhook = qScopeGuard([] { setFileStepHook({}); });

        QRandomGenerator random(seed);
        {
            DriverConnection connection(opened.copy->name());
            for (int i = 0; i < 14; ++i) {
                QVERIFY(connection.db().transaction());
                QCOMPARE(connection.exec(QStringLiteral("INSERT INTO notes (title) VALUES (?)"), {QStringLiteral("n%1").arg(i)}),
                         QString());
                QCOMPARE(connection.exec(QStringLiteral("UPDATE counter SET n = n + 1 WHERE id = 1")), QString());
                if (random.bounded(4) != 0)
                    QCOMPARE(connection.exec(largeChange), QString());
                QVERIFY(connection.db().commit());
                std::lock_guard guard(mutex);
                ++returned;
            }
        }
        opened.copy->flush();
        setFileStepHook({});
        QVERIFY2(seals >= 2, "too few snapshots were sealed to test anything");

        for (const Moment &moment : moments) {
            ReopenedVault reopened = openVault(moment.folder, vault.keys);
            QVERIFY2(reopened.loaded.skipped.isEmpty(), qPrintable(moment.folder));
            reopened.copy->checkIntegrity();
            DriverConnection connection(reopened.copy->name());
            const int notes =
                connection.rows(QStringLiteral("SELECT count(*) FROM notes WHERE title LIKE 'n%'")).value(0).toInt();
            QVERIFY2(notes >= moment.returned, qPrintable(moment.folder));
            QCOMPARE(connection.rows(QStringLiteral("SELECT n FROM counter")), QStringList{QString::number(notes)});
        }
    }
};

} // namespace tst_duesnapshot

VELM_TEST_MAIN(tst_duesnapshot::DueSnapshotTest)

#include "tst_duesnapshot.moc"
