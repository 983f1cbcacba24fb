#pragma once

#include "highrisk/environment.h"
#include "highrisk/tokenvault.h"
#include "vault/opening.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <variant>

namespace velm::store {
class Library;
}

// The gate between a launch and a data folder in High-Risk Security Mode: it settles a set-up or
// turn-off a crash interrupted, removes plain traces, and opens the private or the other notes for
// the credential typed.
namespace velm::app::highrisk {

struct Outcome {
    bool success = false;
    QString message;
};

struct Unlocked {
    // The second credential was typed: the other notes are open.
    bool otherOpened = false;
    vault::OpenedVault vault;
    // The private credential opened, and the second one destroys these notes.
    bool destroysOnSecond = false;
};

class Gate {
public:
    // Makes the key ring over <data>/hrsm; without a usable bound-key provider the gate keeps none,
    // looks again at each unlock, and says so while there is still none.
    Gate(QString dataFolder, hrsm::CredentialKind kind, Environment environment);
    virtual ~Gate();
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    // Empty when the folder is not (or no longer) in the mode.
    static std::unique_ptr<Gate> open(const QString &dataFolder, const Environment &environment);

    // The form of both credentials: 0 PIN, 1 passcode.
    virtual int credentialKind() const { return int(kind); }
    // Any thread; calls wait for each other.
    virtual std::variant<Unlocked, QString> unlock(const QString &credential);

protected:
    // For stand-ins; keeps no key ring.
    Gate();

private:
    // The key ring over <data>/hrsm, or none while no bound-key provider answers.
    void makeRing();

    QString dataFolder;
    hrsm::CredentialKind kind = hrsm::CredentialKind::passcode;
    Environment environment;
    std::unique_ptr<hrsm::Keyring> keyring;
    std::mutex mutex;
};

QString waitText(double seconds);
// The private notes' vault when the id is its own and it has no key slots; otherwise the other
// notes' vault inside <data>/hrsm.
QString notesVaultFolder(const QByteArray &vaultId, const QString &dataFolder);
// <data>/vault is encrypted under a key only the key ring holds.
bool isDeviceKeyVault(const QString &dataFolder);
// The 32 lower-case hexadecimal digits of a 16-byte vault id.
QString vaultIdFolderName(const QByteArray &vaultId);

// Decrypts the library opened with the private credential and ends the mode. Runs on the GUI
// thread; the vault's lock is let go for the change and taken again when it fails (a session whose
// lock could not be taken back finds opened.lockFile unlocked and should lock).
Outcome turnOff(const QString &credential, int credentialKind, store::Library &library, vault::OpenedVault &opened,
                const QString &dataFolder, const std::function<void()> &prepare, const Environment &environment);

} // namespace velm::app::highrisk
