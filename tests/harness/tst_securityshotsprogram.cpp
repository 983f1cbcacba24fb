// The look, vault, hrsm and account screenshot kinds as a documentation build runs them: the real Velmora
// program, judged from outside by the Python driver beside this file (network namespace, private
// session bus, the sample secrets nowhere on disk, the homes unchanged, the pictures' sizes and
// colours, the account kind's pairing codes read back by zbarimg).
#include "tests/harness/programdriver.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_securityshotsprogram {

class TestSecurityShotsProgram : public QObject {
    Q_OBJECT

    void drive(const QString &what) { velm::testing::runProgramDriver(VELMORA_SECURITYSHOTS_DRIVER, {what}, 1'700'000); }

private slots:
    void look() { drive(QStringLiteral("look")); }
    void vault() { drive(QStringLiteral("vault")); }
    void highRisk() { drive(QStringLiteral("hrsm")); }
    void account() { drive(QStringLiteral("account")); }
};

VELM_TEST_MAIN(TestSecurityShotsProgram)

#include "tst_securityshotsprogram.moc"

} // namespace tst_securityshotsprogram
