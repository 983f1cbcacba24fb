#include "harness/selftest.h"

#include <cstdio>

namespace velm::app {

QString selfTestMode()
{
    return qEnvironmentVariable("VELMORA_SELF_TEST");
}

void selfTestPrint(const QString &message)
{
    std::fputs(qPrintable(message + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int selfTestFail(const QString &reason)
{
    selfTestPrint(QStringLiteral("FAILED: ") + reason);
    return 1;
}

int runSelfTest(const QString &mode, store::Library &)
{
    if (qEnvironmentVariable("VELMORA_DATA_DIR").isEmpty() ||
        (mode != QLatin1String("write") && mode != QLatin1String("verify")))
        return 2;
    return selfTestFail(QStringLiteral("the persistence self-test is not available in this build"));
}

} // namespace velm::app

int screenshots(velm::store::Library &, const QString &, const QString &, const QString &)
{
    velm::app::selfTestPrint(QStringLiteral("The screenshot mode is not available in this build."));
    return 1;
}
