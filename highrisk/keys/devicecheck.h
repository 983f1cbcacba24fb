#pragma once

#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/inventory.h"
#include "sealing/limiter.h"
#include "vault/crypto/primitives.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// "Check This PC": a throwaway High-Risk set-up armed for destruction, under a keyring prefix and
// a folder of its own, unlocked normally and destroyingly while the report shows what the keyring
// holds after each step. It lets the user see that both kinds of unlock change the same items,
// that the destruction renewed the device key, and how long one device-key agreement takes.
// Everything it made is removed afterwards. The drawn credentials are never shown or written.
namespace velm::hrsm::devicecheck {

struct Report {
    QStringList lines;
};

// Blocks for the whole check; failures inside it end in a "Stopped: " line, never an exception.
Report run(SecretInventory &inventory, std::shared_ptr<DeviceBindingStore> bindings, const QString &folder,
           int agreementCount, crypto::Argon2Parameters cost, int pauseMs,
           std::shared_ptr<seal::LimiterClock> clock);
// The check with the desktop keyring and this computer's bound keys.
Report runOnThisPC(int agreementCount);

// The pieces of the report, for their own checks.
struct InventoryChange {
    QStringList lines;
    QStringList signature; // sorted; equal signatures mean the same change
};
QString entryLabel(const QString &name);
QStringList listingLines(const std::vector<SecretInventory::Entry> &entries);
InventoryChange compareListings(const std::vector<SecretInventory::Entry> &before,
                                const std::vector<SecretInventory::Entry> &after);
// The line of max(count, 1) timed agreements of a throwaway key of the store.
QString agreementTiming(DeviceBindingStore &bindings, int count);
// Where the median and the 90% value lie among n sorted samples.
qsizetype medianIndex(qsizetype n);
qsizetype ninetyIndex(qsizetype n);
QString platformLine(bool hardware);

} // namespace velm::hrsm::devicecheck
