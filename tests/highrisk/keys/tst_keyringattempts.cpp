// Wrong-attempt counting over the desktop keyring across processes: thirty unlocks, each in a
// process of its own and one of them killed right after its attempt was counted, use up the
// allowance; the thirty-first waits at most 600 s, and a clock 600 s later lets one more through.

#include "highrisk/keys/credential.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keyring.h"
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

namespace tst_keyringattempts {

using namespace velm;
using namespace velm::hrsm;
using namespace velm::testing::keyring;

namespace {

constexpr char childVariable[] = "VELMORA_KEYRING_ATTEMPT";
const QString prefix = QStringLiteral("test.hrsm-attempts");

// The system's clock, moved on.
class LaterClock : public seal::SystemLimiterClock {
public:
    explicit LaterClock(double seconds) : seconds(seconds) {}
    qint64 now() override { return SystemLimiterClock::now() + qint64(seconds * 1000); }
    double monotonic() override { return SystemLimiterClock::monotonic() + seconds; }

private:
    double seconds;
};

} // namespace

class TestKeyringAttempts : public QObject {
    Q_OBJECT

    testing::KeyringSession m_keyring;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_keyring.start(&error), qPrintable(error));
    }

    void thirtyProcessesUseUpTheAllowance()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("hrsm"));
        const Pins pins;
        {
            const std::unique_ptr<Keyring> keyring = killableKeyring(folder, std::make_shared<seal::SystemLimiterClock>(), prefix);
            keyring->provision(Credential(pins.privateText, CredentialKind::pin),
                               Credential(pins.secondText, CredentialKind::pin), true);
        }
        for (int i = 1; i <= 30; ++i) {
            const bool kill = i == 17;
            const QByteArray out = unlockInAChild(childVariable, {folder, i % 3 ? pins.privateText : QStringLiteral("917364028519")}, kill);
            if (kill)
                QCOMPARE(out, QByteArray("killed"));
            else
                QCOMPARE(out.left(2), i % 3 ? QByteArray("0 ") : QByteArray("2 "));
        }
        const QByteArray refused = unlockInAChild(childVariable, {folder, pins.privateText}, false);
        QVERIFY2(refused.startsWith("3 "), refused.constData());
        const double wait = refused.mid(2).toDouble();
        QVERIFY2(wait > 0 && wait <= 600, refused.constData());

        // Ten minutes on, one attempt decays and one more unlock goes through; then none.
        const std::unique_ptr<Keyring> later = killableKeyring(folder, std::make_shared<LaterClock>(600.5), prefix);
        const Credential privateOne(pins.privateText, CredentialKind::pin);
        QCOMPARE(later->unlock(privateOne).status, UnlockStatus::privateOpened);
        QCOMPARE(later->unlock(privateOne).status, UnlockStatus::refused);
        later->erase();
        QVERIFY(storage::credentialBackend()->targets(prefix + u'/').isEmpty());
    }
};

static int attemptsMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return unlockOnceAsChild(app.arguments().mid(1), prefix);
    TestKeyringAttempts test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(attemptsMain)

#include "tst_keyringattempts.moc"

} // namespace tst_keyringattempts
