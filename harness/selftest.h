#pragma once

#include <QString>

namespace velm::store {
class Library;
}

namespace velm::app {

// The value of VELMORA_SELF_TEST; empty when unset.
QString selfTestMode();

// The persistence self-test ("write" or "verify"). Not built yet: refuses like the real one without a
// data folder or with an unknown mode, and otherwise fails with a reason.
int runSelfTest(const QString &mode, store::Library &library);

void selfTestPrint(const QString &message);
int selfTestFail(const QString &reason);

} // namespace velm::app

// The documentation screenshot mode. Not built yet: reports that and fails.
int screenshots(velm::store::Library &library, const QString &databasePath, const QString &kind,
                const QString &outputFolder);
