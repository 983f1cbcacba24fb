// High-Risk mode keeps every wrong PIN in one record under one entry, with no index of notes to
// push it out of: wrong PINs on sealed notes, in their store and in High-Risk mode's own, and an
// attempt killed in the middle of its stretch leave the count standing and no entry behind.

#include "highrisk/keys/credential.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keyring.h"
#include "sealing/limiter.h"
#include "sealing/secretstore.h"
#include "storage/credentials.h"
#include "tests/highrisk/keys/keyringfixtures.h"
#include "tests/keyringsession.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace tst_keyringwashout {

using namespace velm;
using namespace velm::hrsm;
using namespace velm::testing::keyring;

namespace {

constexpr char childVariable[] = "VELMORA_KEYRING_WASHOUT";
const QString ownPrefix = QStringLiteral("test.hrsm-attempts-own");
const QString sealedPrefix = QStringLiteral("test.hrsm-attempts-sealed");

// Drops what the test left under its two prefixes, also after a run that failed.
void removeEntries()
{
    for (const QString &owner : {ownPrefix, sealedPrefix})
        for (const QString &target : storage::credentialBackend()->targets(owner + u'/'))
            storage::credentialBackend()->remove(target);
}

} // namespace

class TestKeyringWashout : public QObject {
    Q_OBJECT

    testing::KeyringSession m_keyring;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
    }

    // High-Risk mode keeps every wrong PIN in one record under one entry, with no index to push
    // it out of: wrong PINs on eighty sealed notes (in their own store and in this one, each
    // followed by their prune) leave its count as it was, and an attempt killed in the middle
    // of its stretch is counted and leaves no entry of its own behind.
    void otherTriesAndAKillLeaveTheCountStanding()
    {
        removeEntries();
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("hrsm"));
        const Pins pins;
        const QString wrong = QStringLiteral("917364028519");
        const auto clock = std::make_shared<seal::SystemLimiterClock>();
        const std::unique_ptr<Keyring> keyring = killableKeyring(folder, clock, ownPrefix);
        keyring->provision(Credential(pins.privateText, CredentialKind::pin),
                           Credential(pins.secondText, CredentialKind::pin), true);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(keyring->unlock(Credential(wrong, CredentialKind::pin)).status, UnlockStatus::incorrect);

        const auto sealedStore = std::make_shared<seal::CredentialSecretStore>(sealedPrefix);
        const auto sameStore = std::make_shared<seal::CredentialSecretStore>(ownPrefix);
        for (const std::shared_ptr<seal::CredentialSecretStore> &store : {sealedStore, sameStore}) {
            seal::SealedNoteLimiter limiter(store, clock);
            for (int note = 0; note < 80; ++note) {
                const QByteArray fileId = QByteArray::number(note).rightJustified(16, '0');
                std::lock_guard lock(seal::limiterMutex());
                limiter.track(fileId, true);
                QVERIFY(!limiter.counterFor(fileId)->check());
            }
            limiter.prune();
        }

        const auto entries = [] {
            QStringList targets = storage::credentialBackend()->targets(ownPrefix + u'/');
            targets.sort();
            return targets;
        };
        const QStringList entriesBefore = entries();
        QCOMPARE(unlockInAChild(childVariable, {folder, wrong, ownPrefix}, true), QByteArray("killed"));
        QCOMPARE(entries(), entriesBefore);

        // Four wrong PINs and the killed one are counted: no more than twenty-five further ones
        // are let through before one waits.
        const std::unique_ptr<Keyring> again = killableKeyring(folder, clock, ownPrefix);
        int through = 0;
        UnlockResult result;
        while ((result = again->unlock(Credential(wrong, CredentialKind::pin))).status == UnlockStatus::incorrect &&
               through <= 30)
            ++through;
        QCOMPARE(result.status, UnlockStatus::refused);
        QVERIFY2(through <= 25, qPrintable(QString::number(through)));
        QVERIFY(result.wait && *result.wait > 0 && *result.wait <= 600);
        QCOMPARE(again->unlock(Credential(pins.privateText, CredentialKind::pin)).status, UnlockStatus::refused);

        again->erase();
        removeEntries();
    }
};

static int washoutMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return unlockOnceAsChild(app.arguments().mid(1), ownPrefix);
    TestKeyringWashout test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(washoutMain)

#include "tst_keyringwashout.moc"

} // namespace tst_keyringwashout
