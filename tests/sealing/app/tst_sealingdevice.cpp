// The program's sealing device: its name, one identity however many threads ask first, an identity
// never made where only an existing one is wanted, and the private temporary folder of outgoing
// sealed files with the test that tells a sealed-note file.

#include "sealing/app/sealingdevice.h"
#include "tests/sealing/keyfixtures.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace tst_sealingdevice {

using namespace velm;

namespace {

// Keeps an environment variable set for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is read in the initialisers, before the body changes anything. m_had is kept
    // apart because an unset variable and one set to an empty value both read as empty, yet have
    // to be put back differently.
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        // A null value removes the variable, while an empty but non-null one would set it to an
        // empty text. QByteArray() is null.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Where two of these cover the same variable, the inner one has to end first, or the older
    // value would be overwritten by the newer.
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// Uses lstat, so a link reports its own mode and not that of its target. A failed call gives -1,
// which no permission bits can equal, so a missing path fails the comparison.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

// A file that can't be opened reads as empty, which fails a comparison with the non-empty bytes a
// test wrote.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// init() and cleanup() run around every test and every data row. They point the runtime folder at
// m_runtime, so the sealed folder is made there and not in the user's own. m_runtime lasts for the
// whole class, so whatever a test leaves in it is still there for the next one.
class TestSealingDevice : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;
    // Held by pointer so that init() can start the override and cleanup() can end it, around each
    // test.
    std::unique_ptr<ScopedEnv> m_runtimeEnv;
    std::unique_ptr<ScopedEnv> m_dataEnv;

    // Builds a new device over the given stores. Two calls with the same fixture and secrets give
    // two devices that share one identity, which oneIdentityForTwoThreads() relies on.
    std::shared_ptr<app::SealingDevice> softwareDevice(testing::SoftwareProviderFixture &fixture,
                                                       const std::shared_ptr<seal::MemorySecretStore> &secrets)
    {
        auto provider = fixture.open();
        // Only place 1 has a provider; any other gets a null one and a status of 1. The provider
        // is captured by value, so it lives as long as the opener does.
        seal::KeyProviderOpener opener = [provider](int where, quint32 &status) -> std::shared_ptr<platform::keys::KeyProvider> {
            if (where == 1)
                return provider;
            status = 1;
            return nullptr;
        };
        auto identities = std::make_shared<seal::SealingIdentityStore>(secrets, QStringLiteral("Velmora.Test"), 2, opener);
        return app::SealingDevice::withStores(secrets, identities, QStringLiteral("Desk"));
    }

private slots:
    void init()
    {
        m_runtimeEnv = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        // Null, so the variable is removed. With it set, the folder's name would get the extra
        // part that tempFolderNames() checks.
        m_dataEnv = std::make_unique<ScopedEnv>("VELMORA_DATA_DIR", QByteArray());
    }

    void cleanup()
    {
        // Must come before the variables are put back. The folder's path is worked out from them,
        // so a later wipe would look in the user's own runtime folder.
        app::wipeSealedTemp();
        m_dataEnv.reset();
        m_runtimeEnv.reset();
    }

    void deviceName_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString() << QStringLiteral("PC");
        QTest::newRow("white space") << QStringLiteral(" \t ") << QStringLiteral("PC");
        QTest::newRow("trimmed") << QStringLiteral("  desk-1 ") << QStringLiteral("desk-1");
        // Names are cut to 64 characters, so 70 become 64.
        QTest::newRow("70 characters") << QString(70, QLatin1Char('h')) << QString(64, QLatin1Char('h'));
    }

    void deviceName()
    {
        QFETCH(QString, host);
        QFETCH(QString, name);
        QCOMPARE(app::sealingDeviceName(host), name);
    }

    void oneIdentityForTwoThreads()
    {
        testing::SoftwareProviderFixture fixture;
        auto secrets = std::make_shared<seal::MemorySecretStore>();
        const std::shared_ptr<app::SealingDevice> device = softwareDevice(fixture, secrets);
        QByteArray first, second;
        // Each thread writes a variable of its own, and both are joined before anything is read,
        // so no lock is needed. The checks come after the joins because a failed one returns at
        // once, and destroying a thread that is still joinable ends the program.
        std::thread a([&] { first = device->loadIdentity().id; });
        std::thread b([&] { second = device->loadIdentity().id; });
        a.join();
        b.join();
        // Checks the length first, since two empty ids would also compare equal.
        QCOMPARE(first.size(), 16);
        QCOMPARE(first, second);
        // A second device over the same stores reads the one identity that was kept.
        QCOMPARE(softwareDevice(fixture, secrets)->loadIdentity().id, first);
    }

    void existingIdentityMakesNone()
    {
        testing::SoftwareProviderFixture fixture;
        auto secrets = std::make_shared<seal::MemorySecretStore>();
        const std::shared_ptr<app::SealingDevice> device = softwareDevice(fixture, secrets);
        // Has to be asked before loadIdentity(), which makes an identity. The next two checks show
        // that asking left nothing behind, neither a secret nor a file.
        QVERIFY(!device->existingIdentity());
        QVERIFY(secrets->names(QString()).isEmpty());
        // Looks for the name softwareDevice() gives the identity store, so other files in the
        // fixture's folder don't count.
        QVERIFY(QDir(fixture.folder()).entryList(QDir::Files).filter(QStringLiteral("Velmora.Test")).isEmpty());
        const seal::SealingIdentity made = device->loadIdentity();
        QCOMPARE(device->existingIdentity()->id, made.id);
        QVERIFY(!secrets->names(QString()).isEmpty());
    }

    void memoryDevice()
    {
        const std::shared_ptr<app::SealingDevice> device = app::makeMemoryIdentity(QStringLiteral("Screenshot PC"));
        const seal::SealingIdentity identity = device->loadIdentity();
        QCOMPARE(identity.storage, int(seal::KeyStorage::memory));
        QCOMPARE(identity.id.size(), 16);
        // The identity lives in memory only, but once loaded it is found again like a stored one.
        QCOMPARE(device->existingIdentity()->id, identity.id);
        QCOMPARE(device->name(), QStringLiteral("Screenshot PC"));
        QVERIFY(device->pins() && device->limiter());
    }

    void tempFolderNames()
    {
        QCOMPARE(app::sealedTempFolder(), QDir(m_runtime.path()).filePath(QStringLiteral("Velmora Sealed")));
        QString one, two;
        {
            // Ends with the block, so the second block starts from the unset variable that init()
            // left.
            ScopedEnv data("VELMORA_DATA_DIR", "/tmp/one");
            one = app::sealedTempFolder();
        }
        {
            ScopedEnv data("VELMORA_DATA_DIR", "/tmp/two");
            two = app::sealedTempFolder();
        }
        // The suffix is the first 12 hex digits of the SHA-256 of the data folder's path, which is
        // 6 bytes of it. Each data folder thereby gets a sealed folder of its own.
        const QByteArray hash = QCryptographicHash::hash("/tmp/one", QCryptographicHash::Sha256).toHex().left(12);
        QCOMPARE(QFileInfo(one).fileName(), QStringLiteral("Velmora Sealed ") + QString::fromLatin1(hash));
        QVERIFY(one != two);
        // Without a runtime folder of its own the user's id keeps the shared temporary location apart.
        ScopedEnv noRuntime("XDG_RUNTIME_DIR", QByteArray());
        // The data folder is unset again here, so the name has the user's id but no hash. The
        // runtime variable returns when the test ends, before cleanup() wipes.
        QCOMPARE(app::sealedTempFolder(), QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                                              .filePath(QStringLiteral("Velmora Sealed-%1").arg(::geteuid())));
    }

    void outboxFiles()
    {
        const QByteArray bytes("VLSN sealed bytes");
        // The same bytes written twice must give two paths. Both end in the same file name, so
        // what differs is the folder in between.
        const QString first = app::writeOutboxFile(bytes);
        const QString second = app::writeOutboxFile(bytes);
        QVERIFY(first != second);
        for (const QString &path : {first, second}) {
            QVERIFY(path.endsWith(QStringLiteral("/Sealed note.velmseal")));
            QVERIFY(path.startsWith(app::sealedTempFolder() + QLatin1Char('/')));
            QCOMPARE(readAll(path), bytes);
            // The mode is checked on the folder made for this one file; the sealed folder around
            // it is checked after the loop.
            QCOMPARE(modeOf(QFileInfo(path).path()), 0700);
        }
        QCOMPARE(modeOf(app::sealedTempFolder()), 0700);
        // Takes the file's own folder along with it, and leaves the other file alone.
        app::removeSealedTempFile(first);
        QVERIFY(!QFileInfo::exists(QFileInfo(first).path()));
        QVERIFY(QFileInfo::exists(second));
        app::wipeSealedTemp();
        QVERIFY(!QFileInfo::exists(app::sealedTempFolder()));
    }

    void removeLeavesOutsideAlone_data()
    {
        QTest::addColumn<QString>("relative");
        // The paths are added to the sealed folder's, so this one leads to "outside" next to it.
        QTest::newRow("beside the folder") << QStringLiteral("../outside/Sealed note.velmseal");
        // Goes into x, back up to the sealed folder, up once more and then into "outside", the
        // same place as the row above. In both rows the text begins with the sealed folder's path,
        // so comparing beginnings would wrongly take them for files inside it.
        QTest::newRow("through dot-dot") << QStringLiteral("x/../../outside/Sealed note.velmseal");
    }

    void removeLeavesOutsideAlone()
    {
        QFETCH(QString, relative);
        // Makes the sealed folder exist, so the later check that it is still there has something
        // to test.
        app::writeOutboxFile("x");
        const QString outside = QDir(m_runtime.path()).filePath(QStringLiteral("outside"));
        // The folder stays from one row to the next. mkpath() also succeeds on an existing one,
        // and the file is simply opened again.
        QVERIFY(QDir().mkpath(outside));
        QFile file(QDir(outside).filePath(QStringLiteral("Sealed note.velmseal")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        app::removeSealedTempFile(app::sealedTempFolder() + QLatin1Char('/') + relative);
        QVERIFY(file.exists());
        QVERIFY(QFileInfo::exists(app::sealedTempFolder()));
        // The same file once more, this time by its direct path.
        app::removeSealedTempFile(file.fileName());
        QVERIFY(file.exists());
    }

    void linkedFolderNotUsed()
    {
        // Someone put a link where the folder goes: nothing is written through it, nothing behind it
        // is wiped.
        const QString target = QDir(m_runtime.path()).filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(target));
        QFile kept(QDir(target).filePath(QStringLiteral("kept.txt")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.close();
        // Works only while nothing stands at that path, which the wipe in cleanup() sees to after
        // each test.
        QVERIFY(QFile::link(target, app::sealedTempFolder()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, app::writeOutboxFile("x"));
        app::wipeSealedTemp();
        // By its text this path is inside the sealed folder, but it leads through the link to the
        // file in the target.
        app::removeSealedTempFile(app::sealedTempFolder() + QStringLiteral("/kept.txt"));
        QVERIFY(kept.exists());
        QCOMPARE(QDir(target).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("kept.txt")});
        // Removes the link and not its target. The wipe leaves links alone, so without this the
        // next test would find it in the folder's place.
        QVERIFY(QFile::remove(app::sealedTempFolder()));
    }

    void othersFolderNotUsed()
    {
        if (::geteuid() != 0)
            QSKIP("Handing a folder to another user needs root");
        const QString folder = app::sealedTempFolder();
        QVERIFY(QDir().mkpath(folder));
        QFile kept(QDir(folder).filePath(QStringLiteral("theirs.txt")));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.close();
        QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        // Root could still write into the folder, so the exception has to come from a check of the
        // folder and not from the system refusing.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, app::writeOutboxFile("x"));
        app::wipeSealedTemp();
        QVERIFY(kept.exists());
        // Handed back so that the wipe in cleanup() finds a folder of this user again.
        QVERIFY(::chown(QFile::encodeName(folder).constData(), 0, 0) == 0);
    }

    void sealedNoteFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("accepted");
        // The limit is 50 x 1024 x 1024 = 52,428,800 bytes and is itself still accepted. The case
        // of the suffix doesn't matter.
        QTest::newRow("upper case, largest") << QStringLiteral("note.VELMSEAL") << qint64(52'428'800) << false << true;
        QTest::newRow("one byte more") << QStringLiteral("note.velmseal") << qint64(52'428'801) << false << false;
        QTest::newRow("no dot") << QStringLiteral("velmseal") << qint64(10) << false << false;
        // Only the end of the name counts, so a sealed suffix followed by another one is refused.
        QTest::newRow("other suffix") << QStringLiteral("note.velmseal.txt") << qint64(10) << false << false;
        QTest::newRow("folder") << QStringLiteral("notes.velmseal") << qint64(0) << true << false;
    }

    void sealedNoteFiles()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(bool, folder);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (folder) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Sets the length without writing the bytes, which keeps the 50 MiB rows quick. The
            // accepted file has no sealed content, so the answer rests on name, kind and size
            // alone.
            QVERIFY(file.resize(size));
        }
        QCOMPARE(app::isSealedNoteFile(path), accepted);
        // A path with the right suffix and no file behind it is refused too.
        QVERIFY(!app::isSealedNoteFile(dir.filePath(QStringLiteral("missing.velmseal"))));
    }
};

VELM_TEST_GUILESS_MAIN(TestSealingDevice)

#include "tst_sealingdevice.moc"

} // namespace tst_sealingdevice
