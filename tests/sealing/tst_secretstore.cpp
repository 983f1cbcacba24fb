// Named secrets in memory and in a real desktop keyring: the 2,560-byte limit, what reads as
// absent, the prefix of test runs, what outside tools see, and a keyring that is not there or stays locked.

#include "sealing/secretstore.h"
#include "storage/credentials.h"
#include "tests/keyringsession.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>

namespace tst_secretstore {

using namespace velm;

class TestSecretStore : public QObject {
    Q_OBJECT

    testing::KeyringSession m_keyring;

    static std::unique_ptr<seal::SecretStore> storeOf(const QString &kind)
    {
        if (kind == u"memory")
            return std::make_unique<seal::MemorySecretStore>();
        return std::make_unique<seal::CredentialSecretStore>(QStringLiteral("test.sealing"));
    }

    static void addStores()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("memory") << QStringLiteral("memory");
        QTest::newRow("keyring") << QStringLiteral("keyring");
    }

    static int codeOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const seal::SecretStoreError &error) {
            if (QByteArray(error.what()) != "secret store unavailable")
                return -2;
            return error.code();
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
    }

    void cleanup()
    {
        for (const QString &target : storage::listCredentials(QStringLiteral("test.sealing/")))
            storage::deleteCredential(target);
        qunsetenv("VELMORA_DATA_DIR");
    }

    void valuesUpToTheLimit_data() { addStores(); }
    void valuesUpToTheLimit()
    {
        QFETCH(QString, kind);
        auto store = storeOf(kind);
        const QByteArray full(seal::secretValueLimit, '\x7f');
        store->write(QStringLiteral("full"), full);
        QCOMPARE(store->read(QStringLiteral("full")), std::optional<QByteArray>(full));
        if (kind == u"keyring") {
            // The keyring holds the bytes as they are, under prefix "/" name.
            QCOMPARE(storage::credentialBackend()->read(QStringLiteral("test.sealing/full")),
                     std::optional<QByteArray>(full));
        }
        if (kind == u"memory")
            return; // the memory store keeps any size; only the keyring's entries are bounded
        QCOMPARE(codeOf([&] {
                     store->write(QStringLiteral("full"), QByteArray(seal::secretValueLimit + 1, 'y'));
                 }),
                 87);
        QCOMPARE(store->read(QStringLiteral("full")), std::optional<QByteArray>(full));
        QCOMPARE(
            codeOf([&] { store->write(QStringLiteral("new"), QByteArray(seal::secretValueLimit + 1, 'y')); }),
            87);
        QCOMPARE(store->read(QStringLiteral("new")), std::nullopt);
    }

    void missingNamesAndRewrites_data() { addStores(); }
    void missingNamesAndRewrites()
    {
        QFETCH(QString, kind);
        auto store = storeOf(kind);
        QCOMPARE(store->read(QStringLiteral("never")), std::nullopt);
        store->remove(QStringLiteral("never"));
        store->remove(QStringLiteral("never"));
        store->write(QStringLiteral("twice"), "first");
        store->write(QStringLiteral("twice"), "second");
        QCOMPARE(store->read(QStringLiteral("twice")), std::optional<QByteArray>("second"));
        store->write(QStringLiteral("empty"), QByteArray());
        QCOMPARE(store->read(QStringLiteral("empty")), std::optional<QByteArray>(QByteArray()));
        store->remove(QStringLiteral("twice"));
        QCOMPARE(store->read(QStringLiteral("twice")), std::nullopt);
        store->remove(QStringLiteral("twice"));
    }

    void prefixOfADataFolder_data()
    {
        QTest::addColumn<QByteArray>("dataDir");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("a folder") << QByteArray("/tmp/velmora-a");
        QTest::newRow("non-ASCII") << QStringLiteral("/home/j\u00f6rg/N\u00f6tes").toUtf8();
    }
    void prefixOfADataFolder()
    {
        QFETCH(QByteArray, dataDir);
        QString expected = QStringLiteral("com.velmora.sealing");
        if (dataDir.isNull()) {
            qunsetenv("VELMORA_DATA_DIR");
        } else {
            qputenv("VELMORA_DATA_DIR", dataDir);
        }
        if (!dataDir.isEmpty()) {
            const testing::PythonRun run = testing::runPython(
                QStringLiteral(
                    "import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest()[:12])"),
                {}, dataDir);
            QVERIFY2(run.ok, qPrintable(run.error));
            expected += QStringLiteral(".test-") + QString::fromLatin1(run.output.trimmed());
        }
        QCOMPARE(seal::secretTargetPrefix(QStringLiteral("com.velmora.sealing")), expected);
        QCOMPARE(seal::secretTargetPrefix(QStringLiteral("com.velmora.sealing")),
                 storage::credentialTarget(QStringLiteral("com.velmora.sealing")));
    }

    // What secret-tool, reading the keyring from outside, finds under a test run's prefix.
    void outsideToolsFindTheEntry()
    {
        qputenv("VELMORA_DATA_DIR", "/tmp/velmora-sealing-test");
        const QString prefix = seal::secretTargetPrefix(QStringLiteral("com.velmora.sealing"));
        QVERIFY(prefix.startsWith(u"com.velmora.sealing.test-"));
        seal::CredentialSecretStore store(prefix);
        store.write(QStringLiteral("sealing.identity"), R"({"v":1})");
        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("target"),
                                                     prefix + QStringLiteral("/sealing.identity")});
        QVERIFY(lookup.waitForFinished(20000));
        QCOMPARE(lookup.readAllStandardOutput(), QByteArray(R"({"v":1})"));
        store.remove(QStringLiteral("sealing.identity"));
        QCOMPARE(store.read(QStringLiteral("sealing.identity")), std::nullopt);
    }

    // Without a session bus every call says so with 1312, while a name that is only missing never
    // does. (A bus without a Secret Service is the layer's own test: this process's bus connection
    // stays with the keyring it first met.)
    void noKeyring()
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir runtime;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        seal::CredentialSecretStore store(QStringLiteral("test.sealing"));
        const int readCode = codeOf([&] { store.read(QStringLiteral("x")); });
        const int writeCode = codeOf([&] { store.write(QStringLiteral("x"), "v"); });
        const int removeCode = codeOf([&] { store.remove(QStringLiteral("x")); });
        const int largeCode = codeOf([&] { store.write(QStringLiteral("x"), QByteArray(3000, 'v')); });
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", runtimeDir);
        QCOMPARE(readCode, 1312);
        QCOMPARE(writeCode, 1312);
        QCOMPARE(removeCode, 1312);
        QCOMPARE(largeCode, 87);
    }

    // A keyring locked after the value was written, with no one to answer the unlock prompt (no
    // display here, so the prompter fails at once): reading the entry and every write fail with
    // 1312; the entry never reads as "not stored", which would make a caller start over and lose
    // the identity. The entry stays.
    // Last, since nothing unlocks the keyring again.
    void lockedKeyring()
    {
        seal::CredentialSecretStore store(QStringLiteral("test.sealing"));
        store.write(QStringLiteral("kept"), "value");
        QDBusMessage lock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(lock, QDBus::Block, 20000);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));

        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        QCOMPARE(codeOf([&] { store.read(QStringLiteral("kept")); }), 1312);
        // The keyring still lists its entries' names while locked, so a name never written is
        // truly not stored.
        QCOMPARE(codeOf([&] { QVERIFY(!store.read(QStringLiteral("never-written"))); }), -1);
        QCOMPARE(codeOf([&] { store.write(QStringLiteral("kept"), "other"); }), 1312);
        QCOMPARE(codeOf([&] { store.write(QStringLiteral("new"), "value"); }), 1312);

        QProcess search;
        search.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("search"), QStringLiteral("target"), QStringLiteral("test.sealing/kept")});
        QVERIFY(search.waitForFinished(20000));
        QVERIFY2(search.readAllStandardOutput().contains("test.sealing/kept"), "the locked entry is gone");
    }
};

VELM_TEST_GUILESS_MAIN(TestSecretStore)

#include "tst_secretstore.moc"

} // namespace tst_secretstore
