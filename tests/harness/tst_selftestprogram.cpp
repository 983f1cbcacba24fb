// The persistence self-test and the screenshot mode as a script runs them: the real Velmora program on an X server of the
// test's own, started again for each run by the Python driver beside this file.
#include "tests/harness/programdriver.h"
#include "tests/testmain.h"
#include "tests/xserver.h"

#include <QTest>

namespace tst_selftestprogram {

class TestSelfTestProgram : public QObject {
    Q_OBJECT

    void drive(const QString &what) { velm::testing::runProgramDriver(VELMORA_SELFTEST_DRIVER, {what}, 1'500'000); }

private slots:
    // Write, then verify in a new process; the refusals; nothing of the user's touched.
    void writeThenVerify() { drive(QStringLiteral("pair")); }
    // A write run killed at any moment leaves a library that opens, and that verifies or names one failure.
    void killedWrites() { drive(QStringLiteral("kill")); }
    // A screenshot run leaves its sample storage and settings in the data folder, and neither it nor
    // the self-test reaches the Secret Service.
    void screenshotRunStaysInItsFolder() { drive(QStringLiteral("shots")); }
    // The main window's light picture against the program started normally on an X server of its own.
    void mainAgainstTheScreen() { drive(QStringLiteral("screen")); }
};

int selfTestProgramMain(int argc, char **argv)
{
    return velm::testing::runOnOwnXServer<TestSelfTestProgram>(argc, argv);
}
VELM_TEST_OWN_MAIN(selfTestProgramMain)

#include "tst_selftestprogram.moc"

} // namespace tst_selftestprogram
