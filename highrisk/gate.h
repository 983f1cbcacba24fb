#pragma once

#include "vault/opening.h"

#include <QString>

#include <functional>
#include <memory>
#include <variant>

namespace velm::store {
class Library;
}

// What the rest of the program uses of High-Risk Security Mode's gate, turn-off and exports flag.
// The mode's key ring is not part of this build: no gate ever opens, turning off reports that it
// isn't available and exports stay off.
namespace velm::app::highrisk {

struct Outcome {
    bool success = false;
    QString message;
};

// The mode's secret stores, clock, key derivation and device binding.
class Environment {
public:
    static Environment forApp();
};
// The program's one environment, made on first use.
const Environment &appEnvironment();

struct Unlocked {
    // The second credential was typed: the other notes are open.
    bool otherOpened = false;
    vault::OpenedVault vault;
    // The private credential opened, and the second one destroys these notes.
    bool destroysOnSecond = false;
};

class Gate {
public:
    virtual ~Gate();
    // Empty when the folder is not (or no longer) in the mode.
    static std::unique_ptr<Gate> open(const QString &dataFolder, const Environment &environment);

    // The form of both credentials: 0 PIN, 1 passcode.
    virtual int credentialKind() const = 0;
    // Called on the credential screen's worker thread.
    virtual std::variant<Unlocked, QString> unlock(const QString &credential) = 0;
};

Outcome turnOff(const QString &credential, int credentialKind, store::Library &library,
                const std::shared_ptr<vault::VaultStore> &vaultStore, const QString &dataFolder,
                const std::function<void()> &prepare, const Environment &environment);

// The library's "hrsm.exportsAllowed" flag.
bool exportsAllowed(store::Library &library);
void setExportsAllowed(store::Library &library, bool allowed);

} // namespace velm::app::highrisk
