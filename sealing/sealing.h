#pragma once

#include <QObject>
#include <QString>

namespace velm::app {

class AccountService;

// The temporary folder sealed-note files pass through; one per data folder override.
QString sealedTempFolder();
// Removes the temporary folder with everything in it; a missing folder is fine.
void wipeSealedTemp();

// The program's secret store, limiter and identity for sealed notes. Sealing is not built yet, so the
// device holds nothing.
class SealingDevice {
public:
    static SealingDevice forApp();
};

// Sends and opens sealed notes. Sealing is not available yet: the service offers nothing.
class SealingService : public QObject {
    Q_OBJECT
public:
    SealingService(AccountService *account, SealingDevice device, QObject *parent = nullptr);
    bool isAvailable() const { return false; }
};

} // namespace velm::app
