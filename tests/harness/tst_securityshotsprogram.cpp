// The look, vault, hrsm and account screenshot kinds as a documentation build runs them: the real Velmora
// program, judged from outside by the Python driver beside this file (network namespace, private
// session bus, the sample secrets nowhere on disk, the homes unchanged, the pictures' sizes and
// colours, the account kind's pairing codes read back by zbarimg).
#include "tests/harness/shotdriver.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_securityshotsprogram {

class TestSecurityShotsProgram : public QObject {
    Q_OBJECT

    static void drive(const QString &kind)
    {
        velm::testing::shots::driveKind(QStringLiteral(VELMORA_SECURITYSHOTS_DRIVER), kind);
    }

private slots:
    void look() { drive(QStringLiteral("look")); }
    void vault() { drive(QStringLiteral("vault")); }
    void highRisk() { drive(QStringLiteral("hrsm")); }
    void account() { drive(QStringLiteral("account")); }
};

VELM_TEST_MAIN(TestSecurityShotsProgram)

#include "tst_securityshotsprogram.moc"

} // namespace tst_securityshotsprogram
