// The vault session over a real vault with its own clock: the lock timeout's settings, the idle
// rules, session-lock and sleep notices, pairing keys, the export question, the final write that
// fails, High-Risk turn-off with a fake gate, the unlock sentences and the launch itself.

#include "highrisk/gate.h"
#include "highrisk/screens.h"
#include "notes/exportgate.h"
#include "platform/systemsleep.h"
#include "storage/devicekeys.h"
#include "store/core/library.h"
#include "store/workingcopy/workingcopy.h"
#include "tests/checkedallocator.h"
#include "tests/testmain.h"
#include "tests/vault/vaultfixture.h"
#include "vault/backups.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/manifeststore.h"
#include "vault/migration.h"
#include "vault/session/lockscreen.h"
#include "vault/session/vaultsession.h"
#include "vault/vaulterror.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tst_vaultsession {

using velm::testing::checkedAllocator;
using velm::testing::residentAnonymousKb;

using namespace velm;
using velm::app::VaultSession;
namespace vt = velm::vault::testing;

// A device key store in memory that keeps keys only when told the user can be confirmed.
struct MemoryKeys : storage::DeviceKeyStore {
    // Static because the session makes its own store through deviceKeysFactory() and a test has no
    // pointer to it. The flags and counts are therefore shared between tests, and init() sets them
    // back before each one.
    static inline bool confirmable = false;
    static inline int stored = 0;
    static inline int removed = 0;
    // Counts a key only when it is accepted. A refused setQuickUnlock(true) thus leaves stored at
    // 0, which tells "refused by the device" apart from "stored but not switched on".
    bool store(const QByteArray &, const QUuid &, quint32) override
    {
        if (confirmable)
            ++stored;
        return confirmable;
    }
    // No key comes back from here, even after store() said yes: the tests look at whether a key
    // was handed over, not at unlocking with it.
    std::optional<QByteArray> read(const QUuid &, quint32, const QString &) override { return std::nullopt; }
    void remove(const QUuid &) override { ++removed; }
    bool check(const QUuid &, quint32) override { return false; }
};

// 96 MiB in pieces the size of a worker's, all but one in 64 freed on a worker of its own, so that
// what is freed lies between blocks still in use, where the allocator can't give it back by
// itself: what a sync pass or a job leaves behind. Returns the blocks kept.
constexpr qint64 freedKb = 96 * 1024 * 63 / 64;
// 96 MiB in blocks of 32 KiB is 3072 blocks; one in 64 is kept, so 48 stay and 3024 are freed,
// 3024 * 32 = 96768 KiB, which is freedKb. The caller owns the blocks returned and has to pass
// each to std::free.
std::vector<void *> freeBetweenKeptBlocks()
{
    std::vector<void *> kept;
    std::thread worker([&kept] {
        std::vector<char *> blocks;
        for (int i = 0; i < 96 * 1024 / 32; ++i) {
            auto *block = static_cast<char *>(std::malloc(32 * 1024));
            if (!block)
                break;
            // Writing to the block makes its pages resident. Memory that was allocated but not
            // touched may not count as resident, and then there would be nothing to see going
            // back.
            std::memset(block, i & 0xff, 32 * 1024);
            blocks.push_back(block);
        }
        // The kept ones are at 63, 127 and so on up to 3071, the last block of a full run. With
        // the last one in use, the free space isn't one piece at the end of the heap that the
        // allocator could trim by itself.
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (i % 64 == 63)
                kept.push_back(blocks[i]);
            else
                std::free(blocks[i]);
        }
    });
    // The worker fills kept through a reference, so it has to be finished before the vector is
    // read or returned. A std::thread destroyed without being joined would also end the program.
    worker.join();
    return kept;
}

// Answers the next message boxes as a user would, one button each, in order; remembers their texts.
class BoxAnswers : public QObject {
public:
    // Has to exist before the call that opens a box, since that call doesn't return until the box
    // is closed. The timer fires in the box's own event loop and answers it from there.
    explicit BoxAnswers(QList<QString> buttons) : pending(std::move(buttons))
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            // Other modal dialogs make the cast give null and are left alone. A box that was
            // answered but is still closing is skipped, so that it doesn't use up the answer meant
            // for the next one.
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box == last)
                return;
            // A QPointer turns null when its box is destroyed, so a later box that happens to get
            // the same address is still taken as a new one.
            last = box;
            texts.append(box->text());
            // A box nobody expected is closed, not left to hang the test. Its text is already in
            // the list, so the test's check of how many boxes came up fails.
            if (pending.isEmpty()) {
                box->reject();
                return;
            }
            const QString wanted = pending.takeFirst();
            for (QAbstractButton *button : box->buttons()) {
                // Qt marks a button's keyboard shortcut with an ampersand in its text; "&Yes" has
                // to match "Yes". text() returns a copy, so the button's label keeps its mark.
                if (button->text().remove(QLatin1Char('&')) == wanted) {
                    button->click();
                    return;
                }
            }
            // No button has the wanted text. The answer is used up all the same, and the test goes
            // on as if the user had dismissed the box.
            box->reject();
        });
        timer.start(20);
    }
    QStringList texts;

private:
    QList<QString> pending;
    QTimer timer;
    QPointer<QMessageBox> last;
};

// Stands in for the High-Risk gate: one PIN opens the vault in the given folder with the keys
// handed in, and anything else gets a sentence to show. The flag given at construction decides
// whether the notes opened count as the user's own or as the other ones.
class FakeGate : public app::highrisk::Gate {
public:
    FakeGate(QString dataFolder, crypto::VaultKeys keys, bool other) : folder(std::move(dataFolder)), keys(std::move(keys)), other(other) {}
    int credentialKind() const override { return 0; }
    // The variant's two sides are the two outcomes: Unlocked carries an open vault, the string is
    // the refusal. "123", which one test types first, takes the string side and leaves the vault
    // closed.
    std::variant<app::highrisk::Unlocked, QString> unlock(const QString &credential) override
    {
        if (credential != QStringLiteral("246810"))
            return QStringLiteral("That PIN doesn't open these notes.");
        vault::VaultPins pins(nullptr);
        app::highrisk::Unlocked unlocked;
        unlocked.otherOpened = other;
        unlocked.vault = vt::openDataVault(folder, keys, pins);
        // Set for the user's own notes, clear for the other ones, so the two flags are opposites
        // in what this gate returns.
        unlocked.destroysOnSecond = !other;
        return unlocked;
    }

private:
    QString folder;
    crypto::VaultKeys keys;
    bool other;
};

// The data folder is encrypted once in initTestCase() and shared by the tests that use begin() or
// FakeGate, so it gathers new vault files from one test to the next. Tests must not count on fixed
// snapshot numbers in it. Those that need a passphrase, a plain library or a half-done change make
// a temporary folder of their own. At most one session exists at a time: cleanup() ends it after
// each test and data row.
class TestVaultSession : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    QString dataFolder;
    // The manifest and keys the shared data folder was encrypted with. They are set in
    // initTestCase() and open the vault directly, with no passphrase asked.
    std::optional<crypto::keymanager::ManifestAndKeys> keys;
    // The session's clock, in milliseconds. It moves only where a test adds to it, so a day of
    // idleness takes no time and a limit can be tried to the millisecond.
    qint64 now = 1'800'000'000'000;
    // How often the session asked for the program to be started again. One lock should raise it by
    // exactly one, so a value of 2 shows a lock that ran twice.
    int starts = 0;
    // What the session is told about the application being in front; false stands for the
    // background.
    bool active = false;

    // Opens the shared vault and starts a session on it, skipping the lock screen. The pointer is
    // for use only: VaultSession::end() in cleanup() closes the session, and the pointer is no
    // good after that.
    VaultSession *begin()
    {
        vault::VaultPins pins(nullptr);
        VaultSession *session = VaultSession::begin(dataFolder, vt::openDataVault(dataFolder, keys->keys, pins));
        prepare(session);
        return session;
    }
    // Swaps the session's links to the outside for ones the test controls. Sessions started by
    // openHighRisk() need this call made by hand. It comes before watch() in the tests, so that
    // the notices the tests emit are those of the objects put in here.
    void prepare(VaultSession *session)
    {
        session->clock = [this] { return now; };
        session->applicationActive = [this] { return active; };
        session->startAgain = [this] { ++starts; };
        // The test's event loops go on: the program's would end here.
        session->quit = [](int) {};
        // After the clock is swapped, so that the last activity is stamped in the test's time.
        // Stamped by the real clock, the idle time would be the difference between two unrelated
        // clocks.
        session->noteActivity();
        // Fresh objects, whose signals the tests emit themselves in place of a real desktop lock
        // or sleep.
        session->sessionLockNotices = std::make_shared<platform::SessionLock>();
        session->sleepNotices = std::make_shared<platform::SystemSleep>();
    }
    // The settings entry for this workspace's pairing key. The ID is in upper case without braces
    // and must be spelled as the session spells it, because the tests both write and read the
    // entry directly.
    QString pairingKey() const
    {
        return QStringLiteral("vault/pairing.") + keys->manifest.workspaceID.toString(QUuid::WithoutBraces).toUpper();
    }

private slots:
    // The order matters: the paths are redirected before anything is written, and the plain
    // library has to exist before encryptDataFolder() can turn it into a vault.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The lock empties <temp>/Velmora: this test's own, not that of anything else running.
        qputenv("TMPDIR", temp.filePath(QStringLiteral("tmp")).toUtf8());
        // The folder has to be there before temporary files can go into it; setting the variable
        // doesn't create it.
        QDir().mkpath(temp.filePath(QStringLiteral("tmp")));
        dataFolder = temp.filePath(QStringLiteral("data"));
        vt::makePlainLibrary(dataFolder, QStringLiteral("quokka"), 2, 1);
        keys = vt::slotlessVault();
        vt::encryptDataFolder(dataFolder, keys->manifest, keys->keys);
        // Stays in place for the whole run, so turning on quick unlock doesn't reach the system's
        // key store. Each call makes a new MemoryKeys, with the static counts carrying over
        // between them.
        VaultSession::deviceKeysFactory() = [](quint64) { return std::make_unique<MemoryKeys>(); };
    }
    // Runs before each test and each data row. Settings outlive a session, so without the clearing
    // a shared-device flag or a timeout left by one test would change the limits the next one
    // expects.
    void init()
    {
        QSettings().clear();
        starts = 0;
        active = false;
        now = 1'800'000'000'000;
        MemoryKeys::confirmable = false;
        MemoryKeys::stored = MemoryKeys::removed = 0;
    }
    // Runs even when a check has failed and left the test early, so the next begin() doesn't meet
    // a session that is still open. Some tests have ended theirs by then, and this second call has
    // nothing left to do.
    void cleanup() { VaultSession::end(); }

    // Without the shared flag a stored value is brought into 0 to 1440 minutes: 5000 becomes 1440
    // and -1 becomes 0. A preference goes first, but one out of range gives the default 15,
    // neither 1440 nor the stored 5. With the shared flag the preference is ignored, the stored
    // value is taken as it is, even 5000, and the default is 1.
    void lockAfterMinutes_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("preference");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("minutes");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << false << 15;
        QTest::newRow("5000 without the preference") << QVariant(5000) << QVariant() << false << 1440;
        QTest::newRow("negative without the preference") << QVariant(-1) << QVariant() << false << 0;
        QTest::newRow("the preference wins") << QVariant(5) << QVariant(30) << false << 30;
        QTest::newRow("a preference out of range") << QVariant(5) << QVariant(5000) << false << 15;
        QTest::newRow("shared: as stored") << QVariant(5000) << QVariant(30) << true << 5000;
        QTest::newRow("shared: default 1") << QVariant() << QVariant(30) << true << 1;
    }
    void lockAfterMinutes()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, preference);
        QFETCH(bool, shared);
        QFETCH(int, minutes);
        QSettings settings;
        // An empty QVariant means the entry isn't there. Writing it anyway would test an entry
        // without a value, not a missing one.
        if (stored.isValid())
            settings.setValue(QStringLiteral("vault/lockAfterMinutes"), stored);
        if (preference.isValid())
            settings.setValue(QStringLiteral("settings/lockAfter"), preference);
        settings.setValue(QStringLiteral("vault/sharedDevice"), shared);
        QCOMPARE(VaultSession::lockAfterMinutes(), minutes);
    }

    // On a device of one's own the 7 goes to the preference's handler and the vault's entry stays
    // unset. On a shared device the 3 goes to the vault's entry and the handler isn't called, so
    // handed is still 7.
    void setLockAfterMinutesGoesToThePreferenceUnlessShared()
    {
        int handed = -1;
        VaultSession::lockAfterPreference() = [&](int minutes) { handed = minutes; };
        VaultSession::setLockAfterMinutes(7);
        QCOMPARE(handed, 7);
        QVERIFY(!QSettings().contains(QStringLiteral("vault/lockAfterMinutes")));
        VaultSession::setSharedDevice(true);
        // The shared default, which also shows that the 7 handed over before left no trace in the
        // vault's own setting.
        QCOMPARE(VaultSession::lockAfterMinutes(), 1);
        VaultSession::setLockAfterMinutes(3);
        QCOMPARE(handed, 7);
        QCOMPARE(VaultSession::lockAfterMinutes(), 3);
        // The handler outlives this test and refers to a local variable, so it is taken out before
        // that variable is gone.
        VaultSession::lockAfterPreference() = nullptr;
    }

    // The limits are strict: 10000 ms doesn't lock, 10001 does. With 0 minutes the time allowed
    // depends on the situation: 10 s in the background, 60 s while a modal dialog is open, and no
    // lock after a whole day while the application is active. With 5 minutes the limit is 300000
    // ms even when it is active.
    void idleLock_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("appActive");
        QTest::addColumn<bool>("modal");
        QTest::addColumn<qint64>("idle");
        QTest::addColumn<bool>("locks");
        QTest::newRow("0, background, 10 s") << 0 << false << false << qint64(10000) << false;
        QTest::newRow("0, background, just over 10 s") << 0 << false << false << qint64(10001) << true;
        QTest::newRow("0, modal dialog, 59 s") << 0 << false << true << qint64(59000) << false;
        QTest::newRow("0, modal dialog, just over 60 s") << 0 << false << true << qint64(60001) << true;
        QTest::newRow("0, active, a day") << 0 << true << false << qint64(86'400'000) << false;
        QTest::newRow("5, active, 5 min") << 5 << true << false << qint64(300000) << false;
        QTest::newRow("5, active, just over 5 min") << 5 << true << false << qint64(300001) << true;
    }
    void idleLock()
    {
        QFETCH(int, minutes);
        QFETCH(bool, appActive);
        QFETCH(bool, modal);
        QFETCH(qint64, idle);
        QFETCH(bool, locks);
        // Taken as the timeout because init() has cleared the preference, which would go first,
        // and the device isn't marked as shared.
        QSettings().setValue(QStringLiteral("vault/lockAfterMinutes"), minutes);
        active = appActive;
        VaultSession *session = begin();
        QDialog dialog;
        // show() and not exec(): the dialog counts as the active modal widget, yet the test goes
        // on and can call checkIdle() itself.
        if (modal) {
            dialog.setModal(true);
            dialog.show();
            QVERIFY(QApplication::activeModalWidget());
        }
        // begin() noted activity at the old time, so the idle time is now exactly this value.
        now += idle;
        session->checkIdle();
        QCOMPARE(session->isLocked(), locks);
        QCOMPARE(starts, locks ? 1 : 0);
    }

    // With 0 minutes in the background the limit is 10 s. The key comes at 9 s and the first check
    // at 18 s, only 9 s after the key, so nothing locks. Another 1001 ms make 10001 ms since the
    // key, and it does.
    void inputCountsAsActivity()
    {
        QSettings().setValue(QStringLiteral("vault/lockAfterMinutes"), 0);
        VaultSession *session = begin();
        QWidget window;
        session->watch(&window, nullptr);
        window.show();
        now += 9000;
        QTest::keyClick(&window, Qt::Key_A);
        now += 9000;
        session->checkIdle();
        QVERIFY(!session->isLocked());
        now += 1001;
        session->checkIdle();
        QVERIFY(session->isLocked());
    }

    // Memory that the window's background work freed goes back to the system once nobody has
    // typed or clicked for an idle check's interval.
    void idleHandsBackFreedMemory()
    {
        if (checkedAllocator)
            QSKIP("AddressSanitizer's allocator keeps freed blocks on purpose; only glibc's hands them back");
        // A negative figure means that the system gives none, so there is nothing to compare.
        if (residentAnonymousKb() < 0)
            QSKIP("this system doesn't tell a process's resident memory");
        VaultSession *session = begin();
        QWidget window;
        session->watch(&window, nullptr);
        const std::vector<void *> kept = freeBetweenKeptBlocks();
        // Measured after the worker has freed its blocks, so what the allocator gave back by
        // itself is already left out. A drop from here on comes after the idle check.
        const qint64 freed = residentAnonymousKb();
        // 15 s is well below the default limit of 15 minutes: the check finds the user idle enough
        // to hand memory back but not to lock.
        now += 15000;
        session->checkIdle();
        QVERIFY(!session->isLocked());
        // Half of the 96768 KiB, 48384, is enough, since other allocations in the process move the
        // figure too. Asking repeatedly for up to 20 s allows for memory that goes back some time
        // after checkIdle() has returned.
        QTRY_VERIFY2_WITH_TIMEOUT(freed - residentAnonymousKb() > freedKb / 2,
                                  qPrintable(QStringLiteral("%1 KiB of %2 went back")
                                                 .arg(freed - residentAnonymousKb())
                                                 .arg(freedKb)),
                                  20000);
        // Freed after the measurement. Sooner, the gaps would close up and the allocator could
        // give the memory back without the session's help.
        for (void *block : kept)
            std::free(block);
    }

    void sessionLockAndSleepLockOnce_data()
    {
        QTest::addColumn<bool>("sleep");
        QTest::newRow("session locked") << false;
        QTest::newRow("going to sleep") << true;
    }
    // Either notice leads to one lock, which hides the window and asks for one restart. Two more
    // notices once it is locked have to change nothing.
    void sessionLockAndSleepLockOnce()
    {
        QFETCH(bool, sleep);
        VaultSession *session = begin();
        QWidget window;
        window.show();
        session->watch(&window, nullptr);
        // Emits on the objects from prepare(), which is why begin() comes before watch().
        const auto notify = [&] {
            if (sleep)
                emit session->sleepNotices->sleeping();
            else
                emit session->sessionLockNotices->locked();
        };
        notify();
        // Queued: the notice's handler returns before anything is locked.
        QVERIFY(!session->isLocked());
        QTRY_VERIFY(session->isLocked());
        QVERIFY(!window.isVisible());
        notify();
        notify();
        // Gives a queued second lock the time to run. Without the wait the count would be 1 simply
        // because nothing had happened yet.
        QTest::qWait(50);
        QCOMPARE(starts, 1);
    }

    // One lock writes the working copy once, removes the temporary folder with what is in it, and
    // asks for one restart. Calling lock() again on a locked session repeats none of this.
    void lockClearsTheTemporaryFolderAndWritesTheCopy()
    {
        VaultSession *session = begin();
        // tempPath() follows the TMPDIR set in initTestCase(), so the folder that gets removed
        // lies inside this test's own temporary directory.
        const QString tempFolder = QDir(QDir::tempPath()).filePath(QStringLiteral("Velmora"));
        QVERIFY(QDir().mkpath(tempFolder + QStringLiteral("/opened")));
        int writes = 0;
        // The real write is kept and called from the counting one, so the lock still goes through
        // its normal course with the library being written.
        const auto write = session->writeWorkingCopy;
        session->writeWorkingCopy = [&] {
            ++writes;
            write();
        };
        session->lock();
        QCOMPARE(writes, 1);
        QVERIFY(!QFileInfo::exists(tempFolder));
        QCOMPARE(starts, 1);
        session->lock();
        QCOMPARE(writes, 1);
        QCOMPARE(starts, 1);
    }

    // An entry counts only as a slot's UUID, one blank and a decimal number. Whatever else stands
    // there has to read as no pairing key at all, not as a key with a wrong or missing time.
    void pairingEntries_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("read");
        const QString id = QStringLiteral("0f8c2a4e-1b2c-4d3e-8f90-a1b2c3d4e5f6");
        QTest::newRow("slot and time") << id + QStringLiteral(" 1800000600000") << true;
        QTest::newRow("time not a number") << id + QStringLiteral(" 18000006x0000") << false;
        QTest::newRow("three parts") << id + QStringLiteral(" 1800000600000 7") << false;
        QTest::newRow("two blanks") << id + QStringLiteral("  1800000600000") << false;
        QTest::newRow("one part") << id << false;
        QTest::newRow("not a slot id") << QStringLiteral("pairing 1800000600000") << false;
    }
    void pairingEntries()
    {
        QFETCH(QString, value);
        QFETCH(bool, read);
        VaultSession *session = begin();
        // Written after the session has begun: pairingKey() and pairingExpiry() have to see what
        // is in the settings when they are called.
        QSettings().setValue(pairingKey(), value);
        QCOMPARE(session->pairingKey().has_value(), read);
        QCOMPARE(session->pairingExpiry().has_value(), read);
        if (read)
            QCOMPARE(*session->pairingExpiry(), qint64(1800000600000));
    }

    // A pairing key lives in two places that must agree: a slot in the vault's manifest, and a
    // settings entry with that slot's ID and the time it runs out, 600000 ms after the time passed
    // in.
    void newPairingKeyLastsTenMinutes()
    {
        VaultSession *session = begin();
        const crypto::RecoveryKey key = session->newPairingKey(now);
        QCOMPARE(session->pairingExpiry(), std::optional<qint64>(now + 600000));
        const auto pairing = session->manifestStore()->manifest().pairingSlots();
        QCOMPARE(pairing.size(), 1);
        QCOMPARE(pairing.constFirst().id, session->pairingKey()->slotId);
        QCOMPARE(QSettings().value(pairingKey()).toString(),
                 pairing.constFirst().id.toString(QUuid::WithoutBraces) + QStringLiteral(" ") +
                     QString::number(now + 600000));
        QVERIFY(key.bytes().view().size() == 32);

        // A second one replaces the first; the check removes it once due.
        session->newPairingKey(now + 1000);
        QCOMPARE(session->manifestStore()->manifest().pairingSlots().size(), 1);
        // The second key was made at 1000 ms and runs out at 601000. The check at 600999 leaves
        // it; one millisecond later the time is equal to the expiry, and that already counts as
        // due.
        now += 600999;
        session->checkPairing();
        QVERIFY(session->pairingKey());
        now += 1;
        session->checkPairing();
        QVERIFY(!session->pairingKey());
        QVERIFY(session->manifestStore()->manifest().pairingSlots().isEmpty());
    }

    // When the slot can't be taken out of the manifest, the entry has to stay, or nothing would
    // remember that a working key is still in the vault. Its expiry moves up to the present, so
    // the next checkPairing() tries again.
    void failingRemovalKeepsTheEntryDueNow()
    {
        VaultSession *session = begin();
        session->newPairingKey(now);
        const QUuid slot = session->pairingKey()->slotId;
        // vault.json can't be replaced while a folder of that name stands in its place.
        const QString manifestFile = vault::manifestFile(vault::vaultFolder(dataFolder));
        const QByteArray saved = vt::readFile(manifestFile);
        QVERIFY(QFile::remove(manifestFile));
        // The folder inside makes the obstacle non-empty, so it can't be swept aside as an empty
        // directory could.
        QVERIFY(QDir().mkpath(manifestFile + QStringLiteral("/in-the-way")));
        now += 1000;
        QVERIFY(!session->removePairingKey(false));
        QCOMPARE(session->pairingKey()->slotId, slot);
        // The expiry was 600000 ms after the key was made; the failed removal has brought it
        // forward to now, 1000 ms after.
        QCOMPARE(*session->pairingExpiry(), now);
        // No new key while the old one can't be removed; otherwise two pairing slots would be open
        // at once with an entry for one of them.
        const vt::CaughtError caught = vt::catchError([&] { session->newPairingKey(now); });
        QCOMPARE(caught.type, QStringLiteral("VaultError"));
        QCOMPARE(caught.kind, 1);
        QCOMPARE(caught.text, QStringLiteral("the last pairing key couldn't be removed"));

        QVERIFY(QDir(manifestFile).removeRecursively());
        vt::writeFile(manifestFile, saved);
        // The time hasn't moved since the failure. The entry is due because its expiry equals now,
        // and with the manifest back in place the same removal goes through.
        session->checkPairing();
        QVERIFY(!session->pairingKey());
        QVERIFY(session->manifestStore()->manifest().pairingSlots().isEmpty());
    }

    // Cancel holds for that one question and the next export asks again. Yes holds for the
    // session: the third call returns true without a box, which is why two texts are expected and
    // not three.
    void confirmExportAsksUntilYes()
    {
        VaultSession *session = begin();
        QVERIFY(app::exportGate());
        BoxAnswers answers({QStringLiteral("Cancel"), QStringLiteral("Yes")});
        QVERIFY(!app::exportsAllowed(nullptr));
        QVERIFY(app::exportsAllowed(nullptr));
        QVERIFY(session->confirmExport(nullptr));
        QCOMPARE(answers.texts.size(), 2);
        QVERIFY(answers.texts.constFirst().startsWith(QStringLiteral("Your notes are encrypted.")));
        VaultSession::end();
        // The gate belongs to the session and goes with it. Left behind, it would ask on behalf of
        // a session that has ended.
        QVERIFY(!app::exportGate());
    }

    // Each failed write brings up one box. The first is answered with Try Again, which makes the
    // second attempt; the second with Lock Without Them, which locks although nothing was written.
    // The write's own error text appears in brackets in the sentence.
    void failingFinalWriteOffersTryAgain()
    {
        VaultSession *session = begin();
        int attempts = 0;
        session->writeWorkingCopy = [&] {
            ++attempts;
            throw vault::VaultError(vault::VaultError::unavailable, QStringLiteral("disk full"));
        };
        BoxAnswers answers({QStringLiteral("Try Again"), QStringLiteral("Lock Without Them")});
        session->lock();
        QCOMPARE(attempts, 2);
        QCOMPARE(answers.texts.size(), 2);
        QCOMPARE(answers.texts.constFirst(),
                 QStringLiteral("Your latest changes couldn't be saved to the encrypted library (disk full)."));
        QVERIFY(session->isLocked());
        QCOMPARE(starts, 1);
    }

    // The real final write, refused by the file system: the next snapshot's name is taken by a folder.
    void finalWriteRefusedByTheDisk()
    {
        VaultSession *session = begin();
        const QString folder = vault::vaultFolder(dataFolder);
        quint64 highest = 0;
        // Finds the highest number in use, whether a file is named with 16 digits alone or with
        // "snapshot-", nine characters, before them. Names of another length or with other
        // characters are passed over.
        for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString name = QFileInfo(it.next()).completeBaseName();
            const QString digits = name.startsWith(QStringLiteral("snapshot-")) ? name.mid(9) : name;
            bool ok = false;
            const quint64 number = digits.toULongLong(&ok);
            if (ok && digits.size() == 16)
                highest = std::max(highest, number);
        }
        // Padded to 16 digits as the real names are: if the highest were 12, the folder would be
        // snapshot-0000000000000013.vlv.
        const QString blocked =
            QDir(folder).filePath(QStringLiteral("snapshot-%1.vlv").arg(highest + 1, 16, 10, QLatin1Char('0')));
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/x")));
        BoxAnswers answers({QStringLiteral("Try Again")});
        // Waits for an event loop, and that is the box's, after the first write has failed. The
        // obstacle is gone by the time BoxAnswers presses Try Again, at its timer's next tick, so
        // the second write succeeds.
        QTimer::singleShot(0, [&] { QDir(blocked).removeRecursively(); });
        session->lock();
        QCOMPARE(answers.texts.size(), 1);
        // A folder in the way is no full disk.
        QCOMPARE(answers.texts.constFirst(),
                 QStringLiteral("Your latest changes couldn't be saved to the encrypted library (a vault file couldn't "
                                "be written)."));
        QVERIFY(session->isLocked());
        // The snapshot now has the very name that was blocked, so the retry did write it and the
        // lock didn't go ahead without the changes. Files are listed here, which the folder was
        // not.
        QVERIFY(vt::filesBelow(folder).contains(QFileInfo(blocked).fileName()));
    }

    // A write that keeps failing while the program runs: the box names what failed, closes, and comes
    // back while the changes still can't be written; once they can, they are, and it stays away.
    void unsavedChangesAreShownAgainWhileTheFaultLasts()
    {
        VaultSession *session = begin();
        // Shortened so that the box comes back within the test's patience.
        session->unsavedRetryMs = 50;
        const QString folder = vault::vaultFolder(dataFolder);
        // Reads the folder anew on each call, so it can be compared before and after the fault. It
        // looks at files only: the folders put in the way don't raise the number.
        const auto highestSnapshot = [&] {
            quint64 highest = 0;
            for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
                const QString name = QFileInfo(it.next()).completeBaseName();
                const QString digits = name.startsWith(QStringLiteral("snapshot-")) ? name.mid(9) : name;
                bool ok = false;
                const quint64 number = digits.toULongLong(&ok);
                if (ok && digits.size() == 16)
                    highest = std::max(highest, number);
            }
            return highest;
        };
        const quint64 highest = highestSnapshot();
        QStringList blocked;
        // Eight numbers are blocked, not one, so that a retry which moves on to a later number
        // fails too and the fault lasts until the test ends it.
        for (quint64 n = highest + 1; n <= highest + 8; ++n) {
            blocked << QDir(folder).filePath(QStringLiteral("snapshot-%1.vlv").arg(n, 16, 10, QLatin1Char('0')));
            QVERIFY(QDir().mkpath(blocked.constLast() + QStringLiteral("/x")));
        }
        const QString text = QStringLiteral("Your latest changes can't be saved to the encrypted library right now (a "
                                            "vault file couldn't be written). They're kept in Velmora and saved as "
                                            "soon as they can be.");
        BoxAnswers answers(QList<QString>(20, QStringLiteral("OK")));
        // The one who asked for the snapshot is told by an exception, and the user is told by the
        // box as well. From here on the session retries without another request.
        QVERIFY_THROWS_EXCEPTION(std::exception, session->workingCopy()->requestSnapshot());
        QTRY_VERIFY_WITH_TIMEOUT(answers.texts.size() >= 2, 20000);
        for (const QString &path : blocked)
            QVERIFY(QDir(path).removeRecursively());
        // Nothing in the test asks for this snapshot. A higher number can only come from the
        // session's own retry once the names are free.
        QTRY_VERIFY_WITH_TIMEOUT(highestSnapshot() > highest, 20000);
        // Counted after the write has been seen, since more boxes may have come up while the
        // folders were being removed. Each one has to carry the same sentence.
        const qsizetype shown = answers.texts.size();
        QCOMPARE(answers.texts, QStringList(shown, text));
        // Written now: the box stays away.
        QTest::qWait(400);
        // 400 ms are eight retry intervals of 50 ms, long enough for a box to come back if the
        // session still thought something was unsaved.
        QCOMPARE(answers.texts.size(), shown);
        QVERIFY(!session->isLocked());
    }

    // The sentence names what failed, in the words the working copy and the vault store report.
    void unsavedChangesNameWhatFailed_data()
    {
        // The problems are given by the store's own constants, so a change of their wording that
        // the sentence doesn't follow shows up here.
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("text");
        QTest::newRow("the disk") << QString::fromLatin1(store::kDiskFullText)
                                  << QStringLiteral("Your latest changes can't be saved to the encrypted library right "
                                                    "now (the disk is full). They're kept in Velmora and saved as soon "
                                                    "as they can be.");
        QTest::newRow("the change") << QString::fromLatin1(store::kNotRecordedText)
                                    << QStringLiteral("Your latest changes can't be saved to the encrypted library right "
                                                      "now (Velmora couldn't record the change). They're kept in Velmora "
                                                      "and saved as soon as they can be.");
    }
    void unsavedChangesNameWhatFailed()
    {
        QFETCH(QString, problem);
        QFETCH(QString, text);
        QCOMPARE(app::unsavedChangesText(problem), text);
    }

    // Quick unlock is on only if the device keeps the key: refused, it stays off and nothing is
    // stored. Turning it off works without the device's consent. On a shared device it is refused
    // even though the store would accept, and stored staying at 1 shows that the store wasn't
    // asked to keep another key.
    void quickUnlock()
    {
        VaultSession *session = begin();
        QVERIFY(!session->setQuickUnlock(true));
        QVERIFY(!VaultSession::quickUnlock());
        QCOMPARE(MemoryKeys::stored, 0);
        MemoryKeys::confirmable = true;
        QVERIFY(session->setQuickUnlock(true));
        QVERIFY(VaultSession::quickUnlock());
        QCOMPARE(MemoryKeys::stored, 1);
        QVERIFY(session->setQuickUnlock(false));
        QVERIFY(!VaultSession::quickUnlock());
        VaultSession::setSharedDevice(true);
        QVERIFY(!session->setQuickUnlock(true));
        QVERIFY(!VaultSession::quickUnlock());
        QCOMPARE(MemoryKeys::stored, 1);
    }

    void lockDuringHighRiskTurnOff_data()
    {
        QTest::addColumn<bool>("turnedOff");
        QTest::newRow("turn-off fails: the lock follows") << false;
        QTest::newRow("turn-off succeeds: one restart") << true;
    }
    // A lock that arrives while High-Risk mode is being turned off has to wait, or it would close
    // the vault in the middle of the change. If the turn-off fails, the lock follows; if it
    // succeeds, the turn-off ends in a locked session by itself, and the two together ask for one
    // restart.
    void lockDuringHighRiskTurnOff()
    {
        QFETCH(bool, turnedOff);
        // Set before openHighRisk(), which doesn't return until its dialog is done; the timer
        // fires inside the dialog's event loop. The first PIN is wrong, so the dialog has to stay
        // open and take a second one.
        QTimer::singleShot(50, [] {
            auto *field = QApplication::activeModalWidget()->findChild<QLineEdit *>();
            QTest::keyClicks(field, QStringLiteral("123"));
            QTest::keyClick(field, Qt::Key_Return);
            // Leaves the first attempt time to be refused before the field is cleared and filled
            // again.
            QTimer::singleShot(300, [field] {
                field->clear();
                QTest::keyClicks(field, QStringLiteral("246810"));
                QTest::keyClick(field, Qt::Key_Return);
            });
        });
        const std::optional<QString> name =
            VaultSession::openHighRisk(dataFolder, std::make_unique<FakeGate>(dataFolder, keys->keys, false));
        QVERIFY(name);
        VaultSession *session = VaultSession::instance();
        QVERIFY(session && session->highRisk());
        QCOMPARE(session->credentialKind(), 0);
        QVERIFY(session->gateFlag());
        // openHighRisk() made this session itself, so the test's clock, restart counter and
        // notices still have to be put in.
        prepare(session);
        auto library = store::Library::open(*name);
        session->applyExportPolicy(library.get());
        QWidget window;
        window.show();
        // Starts as true so that the check below fails if turnOffRun isn't called at all.
        bool lockedDuring = true;
        session->turnOffRun = [&](const QString &credential, const std::function<void()> &) {
            session->lock();
            // Both parts must be false: the session isn't locked yet, but the window is already
            // out of sight, so the notes aren't left on the screen while the lock waits.
            lockedDuring = session->isLocked() || window.isVisible();
            return app::highrisk::Outcome{turnedOff && credential == QStringLiteral("246810"), QString()};
        };
        const app::highrisk::Outcome outcome = session->turnOffHighRisk(QStringLiteral("246810"));
        QCOMPARE(outcome.success, turnedOff);
        QVERIFY(!lockedDuring);
        if (turnedOff) {
            QVERIFY(session->isLocked());
            // A waiting lock that still went through after the restart would raise starts to 2;
            // the pause gives it the chance to show.
            QTest::qWait(50);
        } else {
            QTRY_VERIFY(session->isLocked());
        }
        QCOMPARE(starts, 1);
        library.reset();
    }

    // A High-Risk library locks on what its lock watch hears: the main window minimised, the
    // desktop session left; a plain encrypted library doesn't lock on being minimised.
    void highRiskLocksWhenLeft_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("minimised") << QStringLiteral("minimise");
        QTest::newRow("session left") << QStringLiteral("left");
    }
    // The test's clock stands still here, so idleness can't be what locks the session: it has to
    // be the window's state or the notice.
    void highRiskLocksWhenLeft()
    {
        QFETCH(QString, how);
        QTimer::singleShot(50, [] {
            auto *field = QApplication::activeModalWidget()->findChild<QLineEdit *>();
            QTest::keyClicks(field, QStringLiteral("246810"));
            QTest::keyClick(field, Qt::Key_Return);
        });
        const auto name = VaultSession::openHighRisk(dataFolder, std::make_unique<FakeGate>(dataFolder, keys->keys, false));
        QVERIFY(name);
        VaultSession *session = VaultSession::instance();
        // Before watch(), so that the left() signal emitted below comes from the object the
        // session listens to.
        prepare(session);
        QWidget window;
        window.setWindowTitle(QStringLiteral("A note's title"));
        window.show();
        session->watch(&window, nullptr);
        QVERIFY(!session->isLocked());
        if (how == QLatin1String("minimise"))
            window.setWindowState(Qt::WindowMinimized);
        else
            emit session->sessionLockNotices->left();
        QTRY_VERIFY(session->isLocked());
        QCOMPARE(starts, 1);
    }

    void turnOffRefusedForTheOtherNotes()
    {
        QTimer::singleShot(50, [] {
            auto *field = QApplication::activeModalWidget()->findChild<QLineEdit *>();
            QTest::keyClicks(field, QStringLiteral("246810"));
            QTest::keyClick(field, Qt::Key_Return);
        });
        const auto name = VaultSession::openHighRisk(dataFolder, std::make_unique<FakeGate>(dataFolder, keys->keys, true));
        QVERIFY(name);
        VaultSession *session = VaultSession::instance();
        // The gate itself reports 0, as the turn-off test sees with the user's own notes. For the
        // other notes the session gives 1 instead.
        QCOMPARE(session->credentialKind(), 1);
        auto library = store::Library::open(*name);
        session->applyExportPolicy(library.get());
        bool called = false;
        session->turnOffRun = [&](const QString &, const std::function<void()> &) {
            called = true;
            return app::highrisk::Outcome{true, QString()};
        };
        const app::highrisk::Outcome outcome = session->turnOffHighRisk(QStringLiteral("246810"));
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.message, QStringLiteral("High-Risk Security Mode can only be turned off from your own notes."));
        QVERIFY(!called);
        // The other notes ask as an ordinary encrypted library does.
        BoxAnswers answers({QStringLiteral("Yes")});
        QVERIFY(session->confirmExport(nullptr));
        QCOMPARE(answers.texts.size(), 1);
        QVERIFY(answers.texts.constFirst().startsWith(QStringLiteral("Your notes are encrypted.")));
        library.reset();
    }

    // The column which picks the exception, since the exceptions themselves aren't table values.
    // The recovery flag matters where a key didn't fit: the same failure is told as a wrong
    // recovery key or as a wrong passphrase.
    void unlockErrorText_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<QString>("text");
        QTest::newRow("wrong recovery key") << 0 << true << QStringLiteral("That recovery key doesn't open these notes.");
        QTest::newRow("wrong passphrase") << 0 << false << QStringLiteral("That isn't the vault passphrase.");
        QTest::newRow("typo") << 1 << true << QStringLiteral("That recovery key has a typo. Check what you saved.");
        QTest::newRow("not a key") << 2 << true
                                   << QStringLiteral("That isn't a recovery key: it has 14 groups of four letters and digits.");
        QTest::newRow("open elsewhere") << 3 << false
                                        << QStringLiteral("These notes are open in another Velmora, or their folder can't be written.");
        QTest::newRow("damaged") << 4 << false
                                 << QStringLiteral("This encrypted library's files are damaged or incomplete. Nothing was opened.");
        QTest::newRow("other crypto failure") << 5 << false << QStringLiteral("Velmora couldn't open the encrypted library.");
        QTest::newRow("anything else") << 6 << true << QStringLiteral("Velmora couldn't open the encrypted library.");
    }
    void unlockErrorText()
    {
        QFETCH(int, which);
        QFETCH(bool, recovery);
        QFETCH(QString, text);
        // Takes the error by reference, so its real type is still there for unlockErrorText() to
        // tell apart. A copy into std::exception would lose it, and the cases would all look
        // alike.
        const auto check = [&](const std::exception &error) { QCOMPARE(app::unlockErrorText(error, recovery), text); };
        switch (which) {
        case 0: check(crypto::CryptoError::authenticationFailed()); break;
        case 1: check(crypto::RecoveryKey::ParseError(crypto::RecoveryKey::ParseError::checkMismatch)); break;
        case 2: check(crypto::RecoveryKey::ParseError(crypto::RecoveryKey::ParseError::badCharacter)); break;
        // The detail "locked" isn't in the expected sentence: for this kind of error the user gets
        // a fixed text, and so it is for "journal" below.
        case 3: check(vault::VaultError(vault::VaultError::unavailable, QStringLiteral("locked"))); break;
        case 4: check(vault::VaultError(vault::VaultError::damaged, QStringLiteral("journal"))); break;
        case 5: check(crypto::CryptoError::malformed("key length")); break;
        default: check(std::runtime_error("boom")); break;
        }
    }

    // The manifest is what makes a folder a vault. With just a journal folder there, the launch
    // returns the plain database's path and starts no session, but still remembers the data
    // folder. No timer answers a lock screen here, so one coming up would hang the test.
    void vaultFolderWithoutManifestOpensThePlainFile()
    {
        QTemporaryDir plain;
        vt::makePlainLibrary(plain.path(), QStringLiteral("wombat"), 1, 0);
        QVERIFY(QDir().mkpath(vault::vaultFolder(plain.path()) + QStringLiteral("/journal")));
        const std::optional<QString> name = VaultSession::openAtLaunch(plain.path());
        QCOMPARE(name, std::optional<QString>(QDir(plain.path()).filePath(QStringLiteral("velmora.sqlite3"))));
        QVERIFY(!VaultSession::instance());
        QCOMPARE(VaultSession::dataFolder(), plain.path());
    }

    // New keys killed after the new key was kept, before the switch: the lock screen says at once why
    // the new passphrase won't open the notes, and the earlier one does.
    void anInterruptedNewKeysIsSaidAtTheNextLaunch()
    {
        QTemporaryDir data;
        vt::makePlainLibrary(data.path(), QStringLiteral("quoll"), 1, 0);
        const crypto::keymanager::Created &slotted = vt::vaultWithSlots();
        vt::encryptDataFolder(data.path(), slotted.manifest, slotted.keys);
        QTemporaryDir aside;
        const QString left = aside.filePath(QStringLiteral("left by the kill"));
        {
            // The block closes the vault before openAtLaunch() opens the same folder, which it
            // couldn't do while the vault was still held.
            vault::VaultPins pins(nullptr);
            vault::OpenedVault opened = vt::openDataVault(data.path(), slotted.keys, pins);
            vt::releaseForChange(opened);
            vt::catchError([&] {
                // The callback runs when the new recovery key is to be kept, with the new vault
                // folder already written. It copies that folder aside and returns false, which
                // breaks the change off; catchError() takes the exception that may follow.
                vault::replaceKeys(data.path(), *opened.workingCopy, *opened.store, QStringLiteral("brand new words"),
                                   [&](const crypto::RecoveryKey &) {
                                       vt::copyTree(vault::vaultNewFolder(data.path()), left);
                                       return false;
                                   });
            });
        }
        // Puts the half-made folder back whatever replaceKeys() did with it on being refused. A
        // killed program wouldn't have tidied up, and this is the state it leaves.
        QVERIFY(vt::copyTree(left, vault::vaultNewFolder(data.path())));

        QStringList notices;
        QStringList errors;
        QTimer::singleShot(50, [&] {
            auto *screen = QApplication::activeModalWidget()->findChild<app::LockScreen *>();
            auto *field = screen->findChildren<QLineEdit *>().constFirst();
            // Looked for before anything is typed: the notice has to be there when the screen
            // opens, not after a failed attempt.
            for (QLabel *label : screen->findChildren<QLabel *>())
                if (label->isVisible() && label->text().startsWith(QStringLiteral("Making new keys")))
                    notices.append(label->text());
            QTest::keyClicks(field, QStringLiteral("brand new words"));
            QTest::keyClick(field, Qt::Key_Return);
            // Belongs to the screen and goes with it, so it can't fire on a screen that has
            // closed. Its handler copies the three pointers because this function has returned by
            // then; errors lives on in the test, which is still waiting in openAtLaunch().
            auto *poll = new QTimer(screen);
            connect(poll, &QTimer::timeout, screen, [screen, field, poll, &errors] {
                // The passphrase is tried in the background; until that is done the labels don't
                // yet show its result.
                if (screen->isBusy())
                    return;
                for (QLabel *label : screen->findChildren<QLabel *>())
                    if (label->isVisible() && (label->text().startsWith(QStringLiteral("That"))
                                               || label->text().startsWith(QStringLiteral("Making new keys"))))
                        errors.append(label->text());
                // Stopped before the second passphrase is typed, so that the labels are collected
                // once and the field isn't filled again during the unlock.
                poll->stop();
                QTest::keyClicks(field, vt::fixturePassphrase());
                QTest::keyClick(field, Qt::Key_Return);
            });
            poll->start(50);
        });
        const std::optional<QString> name = VaultSession::openAtLaunch(data.path());
        const QString notice = QStringLiteral("Making new keys didn't finish, so nothing was changed: your earlier "
                                              "passphrase and recovery key still open your notes.");
        QCOMPARE(notices, QStringList{notice});
        // After the refusal both are visible: the notice stays beside the error, so the user can
        // see why the new passphrase fails.
        QCOMPARE(errors, (QStringList{notice, QStringLiteral("That isn't the vault passphrase.")}));
        QVERIFY(name);
        // The launch that succeeds with the earlier passphrase also removes what the broken-off
        // change left, so the notice has no reason to come up again.
        QVERIFY(!QFile::exists(vault::vaultNewFolder(data.path())));
        // Ended here and not in cleanup(), which runs after the temporary folder of this test has
        // been deleted.
        VaultSession::end();
    }

    // The launch a user sees: a wrong passphrase, then the right one, through the lock screen.
    void launchUnlocksThroughTheLockScreen()
    {
        QTemporaryDir data;
        vt::makePlainLibrary(data.path(), QStringLiteral("bilby"), 1, 0);
        const crypto::keymanager::Created &slotted = vt::vaultWithSlots();
        vt::encryptDataFolder(data.path(), slotted.manifest, slotted.keys);
        QStringList errors;
        // Set before openAtLaunch(), which blocks in the lock screen until the notes are open or
        // the user gives up.
        QTimer::singleShot(50, [&] {
            auto *screen = QApplication::activeModalWidget()->findChild<app::LockScreen *>();
            auto *field = screen->findChildren<QLineEdit *>().constFirst();
            QTest::keyClicks(field, QStringLiteral("not it"));
            QTest::keyClick(field, Qt::Key_Return);
            auto *poll = new QTimer(screen);
            connect(poll, &QTimer::timeout, screen, [screen, field, poll, &errors] {
                // Waits for the wrong passphrase to be turned down; the right one typed sooner
                // would meet a screen that is still busy.
                if (screen->isBusy())
                    return;
                for (QLabel *label : screen->findChildren<QLabel *>())
                    if (label->isVisible() && label->text().startsWith(QStringLiteral("That")))
                        errors.append(label->text());
                poll->stop();
                QTest::keyClicks(field, vt::fixturePassphrase());
                QTest::keyClick(field, Qt::Key_Return);
            });
            poll->start(50);
        });
        const std::optional<QString> name = VaultSession::openAtLaunch(data.path());
        QCOMPARE(errors, QStringList{QStringLiteral("That isn't the vault passphrase.")});
        QVERIFY(name);
        // An encrypted library opens under the name of a working copy, not under the path of a
        // database file as the plain one does.
        QVERIFY(store::isWorkingCopyName(*name));
        QVERIFY(VaultSession::instance());
        QVERIFY(app::exportGate());
        auto library = store::Library::open(*name);
        QVERIFY(library);
        // The library is closed before the session that stands behind its working copy ends, and
        // the session before its folder is deleted.
        library.reset();
        VaultSession::end();
    }
};

VELM_TEST_MAIN(TestVaultSession)

#include "tst_vaultsession.moc"

} // namespace tst_vaultsession
