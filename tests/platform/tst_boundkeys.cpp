// The bound-key provider of computers without a TPM: its machine key file (made once, 0600 in a
// 0700 folder, refused unless it is a plain file of this user closed to others), its name for test
// runs, the blobs it hands out and takes back, and agreement between its keys.

#include "platform/boundkeys.h"
#include "tests/testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <vector>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tst_boundkeys {

using namespace velm::platform::boundkeys;

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type but keeps the setuid, setgid and sticky bits, so a comparison with 0600 also fails if
// one of those is set. A failed lstat gives 0, which matches none of the modes the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Turns a failed export into an empty array, so callers can use it inside an expression. Two
// failed exports would therefore compare equal, which is why blobsRoundTrip checks the size of the
// first result before comparing a second one with it.
QByteArray publicOf(const Provider &provider, const Key &key)
{
    QByteArray blob;
    if (provider.exportKey(key, BlobType::publicPoint, blob) != statusSuccess)
        return {};
    return blob;
}

} // namespace

class TestBoundKeys : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void makesTheMachineKeyOnce();
    void oneMachineKeyWhenOpenedTogether();
    void leftoverOfAKilledMakerIsHarmless();
    void killedMakersLeaveNoHalfKey();
    void refusesUnsafeMachineKeys_data();
    void refusesUnsafeMachineKeys();
    void namesTheKeyPerDataFolder();
    void blobsRoundTrip();
    void blobsOpenOnlyUnderTheirMachineKey();
    void agreementIsSymmetric();
    void refusesBadPublicBlobs();
    void reportsWhatBindsTheKeys();
    void keyFolderCanBeSetForARun();

private:
    // Worked out on each call because machineKeyFileName() follows VELMORA_DATA_DIR, which a test
    // may change halfway.
    QString keyPath() const { return folder + u'/' + machineKeyFileName(); }

    // Owns everything a test writes below it. Replacing it in init() deletes the previous test's
    // tree.
    std::unique_ptr<QTemporaryDir> dir;
    // A path inside dir that init() names but does not create. Provider::open has to make it, and
    // the linked-folder row needs the name to be free.
    QString folder;
};

void TestBoundKeys::init()
{
    // A value inherited from the environment would change the key's file name, and
    // namesTheKeyPerDataFolder starts by expecting the plain one.
    qunsetenv("VELMORA_DATA_DIR");
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    folder = dir->path() + QStringLiteral("/velmora-keys");
}

void TestBoundKeys::cleanup()
{
    // Runs even when a failed check has made the test return early, so the variable can't outlive
    // its test.
    qunsetenv("VELMORA_DATA_DIR");
}

void TestBoundKeys::makesTheMachineKeyOnce()
{
    std::shared_ptr<Provider> first;
    QCOMPARE(Provider::open(folder, first), statusSuccess);
    QVERIFY(first);
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(keyPath()), mode_t(0600));
    QCOMPARE(QFileInfo(keyPath()).size(), 32);
    QFile file(keyPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Kept to show that the second open reads the existing key and doesn't write a new one.
    const QByteArray bytes = file.readAll();
    // Nothing else is left in the folder.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{machineKeyFileName()});

    std::shared_ptr<Provider> second;
    QCOMPARE(Provider::open(folder, second), statusSuccess);
    QFile again(keyPath());
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), bytes);

    // A folder left open to others is closed again.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    // Loose modes are treated differently by kind: a folder at 0755 is set back to 0700 and the
    // open succeeds, while a key file that others can read makes the open fail, as
    // refusesUnsafeMachineKeys checks.
    QCOMPARE(Provider::open(folder, second), statusSuccess);
    QCOMPARE(modeOf(folder), mode_t(0700));
}

void TestBoundKeys::oneMachineKeyWhenOpenedTogether()
{
    // Programs starting at the same moment end up with the one key that was linked first.
    std::vector<std::shared_ptr<Provider>> providers(8);
    // Both vectors get their full size before a thread starts, and each thread writes only the
    // elements at its own index. That is why no lock is needed.
    std::vector<quint32> statuses(8, 1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < providers.size(); ++i)
        threads.emplace_back([&, i] { statuses[i] = Provider::open(folder, providers[i]); });
    // All threads are joined before the first check. A failed QCOMPARE returns from the function,
    // and destroying a thread that is still joinable would end the whole program.
    for (std::thread &thread : threads)
        thread.join();
    std::unique_ptr<Key> key;
    QCOMPARE(statuses[0], statusSuccess);
    QCOMPARE(providers[0]->createKey(key), statusSuccess);
    QByteArray opaque;
    // An opaque blob opens only under the machine key that sealed it, so importing this one
    // through each provider shows that all eight hold the same key. One that had kept a key of its
    // own would answer statusBadData.
    QCOMPARE(providers[0]->exportKey(*key, BlobType::opaque, opaque), statusSuccess);
    for (std::size_t i = 0; i < providers.size(); ++i) {
        QCOMPARE(statuses[i], statusSuccess);
        std::unique_ptr<Key> loaded;
        QCOMPARE(providers[i]->importKey(BlobType::opaque, opaque, loaded), statusSuccess);
    }
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{machineKeyFileName()});
}

void TestBoundKeys::leftoverOfAKilledMakerIsHarmless()
{
    // A maker killed before it linked its key leaves only its own half-written file behind.
    QVERIFY(QDir().mkpath(folder));
    QFile leftover(folder + QStringLiteral("/.machine-0011223344556677.new"));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    QCOMPARE(leftover.write("half"), 4);
    leftover.close();
    std::shared_ptr<Provider> provider;
    QCOMPARE(Provider::open(folder, provider), statusSuccess);
    // 32 bytes, not the 4 of "half", so the leftover was not taken for the key.
    QCOMPARE(QFileInfo(keyPath()).size(), 32);
}

void TestBoundKeys::killedMakersLeaveNoHalfKey()
{
    // A process that makes machine keys in one fresh folder after another is killed at random
    // moments; every key that stands under its name is whole, and every folder opens afterwards.
    int folders = 0;
    // The kill moves with the round: it waits for 2 folders and no extra delay in round 0, up to 7
    // folders and 137 * 5 = 685 microseconds in round 5.
    for (int round = 0; round < 6; ++round) {
        const QString base = dir->path() + QStringLiteral("/round%1").arg(round);
        QVERIFY(QDir().mkpath(base));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child must never leave this loop. Returning would run the rest of the test a second
        // time and let its copy of dir delete the parent's files. SIGKILL ends it without running
        // destructors.
        if (child == 0) {
            for (int i = 0;; ++i) {
                std::shared_ptr<Provider> provider;
                Provider::open(base + QStringLiteral("/f%1").arg(i), provider);
            }
        }
        // Killed once it has made a few folders, a little later each round.
        QElapsedTimer waited;
        waited.start();
        // The 20 second limit keeps a child that makes no folders from hanging the test. The check
        // that made is not empty then reports it.
        while (QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() < 2 + round && waited.elapsed() < 20000)
            ::usleep(200);
        ::usleep(useconds_t(137 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting here guarantees that the child is gone before its folders are listed, so nothing
        // changes while they are checked. WIFSIGNALED then confirms that it was killed and did not
        // exit by itself.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        const QStringList made = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY(!made.isEmpty());
        for (const QString &name : made) {
            const QString keyFolder = base + u'/' + name;
            const QString key = keyFolder + u'/' + machineKeyFileName();
            // A missing key is allowed, since the kill may fall between making the folder and
            // linking the key. Provider::open below must then make one.
            if (QFileInfo::exists(key)) {
                QCOMPARE(QFileInfo(key).size(), 32);
                QCOMPARE(modeOf(key), mode_t(0600));
            }
            std::shared_ptr<Provider> provider;
            QCOMPARE(Provider::open(keyFolder, provider), statusSuccess);
            ++folders;
        }
    }
    qInfo() << folders << "folders checked";
}

void TestBoundKeys::refusesUnsafeMachineKeys_data()
{
    // Holds either an octal mode, which the test passes to chmod, or a word that picks the damage
    // to do.
    QTest::addColumn<QString>("how");
    QTest::newRow("group can read") << "0640";
    QTest::newRow("others can read") << "0604";
    QTest::newRow("short") << "short";
    QTest::newRow("long") << "long";
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("folder is a link") << "folderlink";
}

void TestBoundKeys::refusesUnsafeMachineKeys()
{
    QFETCH(QString, how);
    std::shared_ptr<Provider> provider;
    // This row must not open the provider first, because that would create a real folder where the
    // link has to go. The other rows start from a good key and spoil it in one way.
    if (how == u"folderlink") {
        const QString real = dir->path() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, folder));
    } else {
        QCOMPARE(Provider::open(folder, provider), statusSuccess);
        QFile file(keyPath());
        if (how == u"0640" || how == u"0604") {
            // Read in base 8, so "0640" becomes the mode 0640 and not the decimal number 640.
            QVERIFY(::chmod(QFile::encodeName(keyPath()).constData(), how.toUInt(nullptr, 8)) == 0);
        } else if (how == u"short" || how == u"long") {
            // ReadWrite keeps the contents, where WriteOnly alone would empty the file. The key is
            // then one byte too short or too long, with its mode unchanged.
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (how == u"short")
                QVERIFY(file.resize(31));
            else
                QVERIFY(file.resize(33));
            file.close();
        } else if (how == u"link") {
            const QString target = dir->path() + QStringLiteral("/target.key");
            // The target is the genuine key with its size and mode intact, so the link is the only
            // thing left to refuse.
            QVERIFY(QFile::rename(keyPath(), target));
            QVERIFY(QFile::link(target, keyPath()));
        } else if (how == u"folder") {
            QVERIFY(QFile::remove(keyPath()));
            QVERIFY(QDir().mkpath(keyPath()));
        }
    }
    QCOMPARE(Provider::open(folder, provider), statusDeviceNotReady);
    // Except in the linked-folder row, provider still held the earlier successful open, so this
    // also shows that a failed open clears it.
    QVERIFY(!provider);
}

void TestBoundKeys::namesTheKeyPerDataFolder()
{
    QCOMPARE(machineKeyFileName(), QStringLiteral("machine.key"));
    qputenv("VELMORA_DATA_DIR", "/tmp/some folder");
    // The first six bytes of SHA-256 of "/tmp/some folder", as hashlib gives them.
    const QString name = machineKeyFileName();
    QCOMPARE(name, QStringLiteral("machine.test-91462d6e9b02.key"));
    qputenv("VELMORA_DATA_DIR", "/tmp/another folder");
    QVERIFY(machineKeyFileName() != name);
    std::shared_ptr<Provider> provider;
    // Opening must use the same name as machineKeyFileName(), so a test run's key stands beside
    // the normal one without replacing it.
    QCOMPARE(Provider::open(folder, provider), statusSuccess);
    QVERIFY(QFileInfo::exists(folder + u'/' + machineKeyFileName()));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/machine.key")));
    qputenv("VELMORA_DATA_DIR", "");
    QCOMPARE(machineKeyFileName(), QStringLiteral("machine.key"));
}

void TestBoundKeys::blobsRoundTrip()
{
    std::shared_ptr<Provider> provider;
    QCOMPARE(Provider::open(folder, provider), statusSuccess);
    std::unique_ptr<Key> key;
    QCOMPARE(provider->createKey(key), statusSuccess);
    QByteArray opaque;
    QCOMPARE(provider->exportKey(*key, BlobType::opaque, opaque), statusSuccess);
    QCOMPARE(opaque.size(), opaqueBlobSize);
    // The length is given because the literal contains a zero byte. Without it the array would end
    // after six bytes and the last two would go unchecked.
    QVERIFY(opaque.startsWith(QByteArray("VLBK\x01\x01\x00\x20", 8)));
    const QByteArray point = publicOf(*provider, *key);
    // An 8-byte header and two 32-byte coordinates: 8 + 2 * 32 = 72. The 0x20 in the header is
    // that coordinate size.
    QCOMPARE(point.size(), 72);
    QCOMPARE(point.left(8), QByteArray("ECK1\x20\0\0\0", 8));

    std::unique_ptr<Key> loaded;
    QCOMPARE(provider->importKey(BlobType::opaque, opaque, loaded), statusSuccess);
    QCOMPARE(publicOf(*provider, *loaded), point);
    // Two exports of one key differ (fresh nonces) and both open.
    QByteArray again;
    QCOMPARE(provider->exportKey(*key, BlobType::opaque, again), statusSuccess);
    QVERIFY(again != opaque);
    QCOMPARE(provider->importKey(BlobType::opaque, again, loaded), statusSuccess);
}

void TestBoundKeys::blobsOpenOnlyUnderTheirMachineKey()
{
    std::shared_ptr<Provider> provider;
    QCOMPARE(Provider::open(folder, provider), statusSuccess);
    std::unique_ptr<Key> key;
    QCOMPARE(provider->createKey(key), statusSuccess);
    QByteArray opaque;
    QCOMPARE(provider->exportKey(*key, BlobType::opaque, opaque), statusSuccess);

    QTemporaryDir other;
    std::shared_ptr<Provider> elsewhere;
    // A second folder gets a machine key of its own, which stands in for another computer.
    QCOMPARE(Provider::open(other.path() + QStringLiteral("/velmora-keys"), elsewhere), statusSuccess);
    std::unique_ptr<Key> loaded;
    QCOMPARE(elsewhere->importKey(BlobType::opaque, opaque, loaded), statusBadData);
    QVERIFY(!loaded);
    // Nor is the public blob taken for an opaque one, or the other way round.
    QCOMPARE(provider->importKey(BlobType::opaque, publicOf(*provider, *key), loaded), statusBadData);
    QCOMPARE(provider->importKey(BlobType::publicPoint, opaque, loaded), statusBadData);
}

void TestBoundKeys::agreementIsSymmetric()
{
    std::shared_ptr<Provider> provider;
    QCOMPARE(Provider::open(folder, provider), statusSuccess);
    std::unique_ptr<Key> a;
    std::unique_ptr<Key> b;
    QCOMPARE(provider->createKey(a), statusSuccess);
    QCOMPARE(provider->createKey(b), statusSuccess);
    std::unique_ptr<Key> peerOfA;
    std::unique_ptr<Key> peerOfB;
    // The peers are made from exported public blobs, so they hold no private part. The last check
    // of this test relies on that.
    QCOMPARE(provider->importKey(BlobType::publicPoint, publicOf(*provider, *a), peerOfA), statusSuccess);
    QCOMPARE(provider->importKey(BlobType::publicPoint, publicOf(*provider, *b), peerOfB), statusSuccess);
    QByteArray ab;
    QByteArray ba;
    QCOMPARE(provider->agree(*a, *peerOfB, ab), statusSuccess);
    QCOMPARE(provider->agree(*b, *peerOfA, ba), statusSuccess);
    // Checked before the comparison, since two empty results would also be equal.
    QCOMPARE(ab.size(), 32);
    QCOMPARE(ab, ba);
    // A public key alone agrees with nothing.
    QByteArray none;
    QCOMPARE(provider->agree(*peerOfA, *peerOfB, none), statusInternalError);
    QVERIFY(none.isEmpty());
}

void TestBoundKeys::refusesBadPublicBlobs()
{
    std::shared_ptr<Provider> provider;
    QCOMPARE(Provider::open(folder, provider), statusSuccess);
    std::unique_ptr<Key> key;
    QCOMPARE(provider->createKey(key), statusSuccess);
    const QByteArray good = publicOf(*provider, *key);
    QByteArray offCurve = good;
    // Flips one bit in the last byte of the point. Header and length stay right, so only a check
    // of the point itself can refuse it.
    offCurve[71] = char(offCurve[71] ^ 1);
    QByteArray wrongSize = good;
    wrongSize[4] = 0x21;
    std::unique_ptr<Key> peer;
    // Lengths of 71 and 73 lie on either side of the valid 72, and the last entry has the right
    // length but no valid header.
    for (const QByteArray &bad : {offCurve, wrongSize, good.left(71), good + '\0', QByteArray(72, '\0')})
        QCOMPARE(provider->importKey(BlobType::publicPoint, bad, peer), statusBadData);
}

void TestBoundKeys::reportsWhatBindsTheKeys()
{
    QCOMPARE(platformType(), QStringLiteral("no TPM: machine key file"));
    QVERIFY(!isHardware());
}

// A run that must not touch the data home keeps its machine key where it says, and the default
// comes back once the folder is cleared.
void TestBoundKeys::keyFolderCanBeSetForARun()
{
    const QString defaultFolder = machineKeyFolder();
    setMachineKeyFolder(folder);
    QCOMPARE(machineKeyFolder(), folder);
    std::shared_ptr<Provider> provider;
    const quint32 status = Provider::open(provider);
    // Cleared before status is checked, because a failed QCOMPARE returns at once and would leave
    // the folder set for the rest of the process.
    setMachineKeyFolder(QString());
    QCOMPARE(status, statusSuccess);
    QVERIFY(QFileInfo::exists(keyPath()));
    QCOMPARE(machineKeyFolder(), defaultFolder);
    // If the two were equal, the checks above would pass even with the setting ignored.
    QVERIFY(defaultFolder != folder);
}

} // namespace tst_boundkeys

VELM_TEST_GUILESS_MAIN(tst_boundkeys::TestBoundKeys)
#include "tst_boundkeys.moc"
