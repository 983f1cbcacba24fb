// Without a session bus, or with a bus that has no Secret Service, the credential store says it
// is unavailable: nothing reads, writes fail with 1312, and a token vault says its tokens weren't
// kept, logging the code and nothing of the tokens.

#include "storage/credentials.h"
#include "tests/keyringsession.h"
#include "tests/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_nocredentialstore {

using namespace velm;

class TestNoCredentialStore : public QObject {
    Q_OBJECT

    static void expectUnavailable()
    {
        storage::setCredentialBackend(nullptr);
        QVERIFY(!storage::credentialBackend()->available());
        QVERIFY(!storage::writeCredential(QStringLiteral("test/none"), "value"));
        QCOMPARE(storage::lastCredentialError, storage::credentialStoreMissing);
        QVERIFY(!storage::writeCredential(QStringLiteral("test/none"), QByteArray(3 * storage::credentialChunkBytes, 'x')));
        QCOMPARE(storage::lastCredentialError, storage::credentialStoreMissing);
        QCOMPARE(storage::readCredential(QStringLiteral("test/none")), std::nullopt);
        QVERIFY(storage::listCredentials(QStringLiteral("test/")).isEmpty());
        storage::removeCredential(QStringLiteral("test/none"));
        // A missing entry and a store that can't answer are told apart.
        bool failed = false;
        QCOMPARE(storage::credentialBackend()->lookup(QStringLiteral("test/none"), failed), std::nullopt);
        QVERIFY(failed);
        QVERIFY(!storage::credentialBackend()->erase(QStringLiteral("test/none")));

        storage::CredentialVault vault(QStringLiteral("com.velmora.storage"));
        storage::OAuthTokens tokens;
        tokens.accessToken = QStringLiteral("secret-access");
        tokens.refreshToken = QStringLiteral("secret-refresh");
        QTest::ignoreMessage(QtWarningMsg, "Saving storage credentials to the keyring failed (error 1312)");
        QVERIFY(!vault.store(QStringLiteral("dropbox"), tokens));
        QCOMPARE(vault.load(QStringLiteral("dropbox")), std::nullopt);
        QVERIFY(vault.keys().isEmpty());
    }

private slots:
    // Nothing may start a bus to find out: no address, no socket in the runtime folder.
    void noSessionBus()
    {
        QTemporaryDir runtime;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        expectUnavailable();
    }

    void aBusWithoutASecretService()
    {
        testing::KeyringSession bus;
        QString error;
        QVERIFY2(bus.start(&error, testing::KeyringSession::bareBus), qPrintable(error));
        expectUnavailable();
    }
};

VELM_TEST_GUILESS_MAIN(TestNoCredentialStore)

#include "tst_nocredentialstore.moc"

} // namespace tst_nocredentialstore
