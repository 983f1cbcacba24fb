#pragma once

#include "sealing/identitystore.h"
#include "sealing/limiter.h"
#include "sealing/sealingpins.h"
#include "sealing/secretstore.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// What this computer needs to take part in sealed notes: the store of its sealing identity, the
// wrong-PIN limiter for received notes, the pinned device lists and the name it is listed under;
// and the private temporary folder where outgoing sealed files wait to be saved or mailed.
namespace velm::app {

class SealingDevice {
public:
    // The program's device: secrets in the desktop keyring, keys in the key providers. Reads
    // nothing from the stores until the identity is first asked for.
    static std::shared_ptr<SealingDevice> forApp();
    // The same parts over stores the caller gives; forApp and the tests build through it.
    static std::shared_ptr<SealingDevice> withStores(const std::shared_ptr<seal::SecretStore> &secrets,
                                                     std::shared_ptr<seal::SealingIdentityStore> identityStore,
                                                     const QString &name);
    // Everything in memory, with the given identity always the answer.
    static std::shared_ptr<SealingDevice> inMemory(const seal::SealingIdentity &identity, const QString &name);

    SealingDevice(const SealingDevice &) = delete;
    SealingDevice &operator=(const SealingDevice &) = delete;

    // Read or made on first use, then kept for the life of the object. Throws what the identity
    // store throws; a failed first load is tried again by the next call.
    seal::SealingIdentity loadIdentity();
    // The identity if one exists; never makes keys.
    std::optional<seal::SealingIdentity> existingIdentity();

    const std::shared_ptr<seal::SealedNoteLimiter> &limiter() const { return m_limiter; }
    const std::shared_ptr<storage::SealingPins> &pins() const { return m_pins; }
    const QString &name() const { return m_name; }

private:
    SealingDevice() = default;

    std::shared_ptr<seal::SealingIdentityStore> m_identityStore;
    std::shared_ptr<seal::SealedNoteLimiter> m_limiter;
    std::shared_ptr<storage::SealingPins> m_pins;
    QString m_name;
    std::optional<seal::SealingIdentity> m_fixedIdentity;
    std::mutex m_mutex;
    std::optional<seal::SealingIdentity> m_cachedIdentity;
};

// A device with a fresh software identity that lives only in memory.
std::shared_ptr<SealingDevice> makeMemoryIdentity(const QString &name);

// The name a device proposes for device lists: the host name trimmed, "PC" when nothing is left,
// at most 64 UTF-16 code units.
QString sealingDeviceName(const QString &hostName);

// The temporary folder of outgoing sealed files, one per user and data folder: under
// $XDG_RUNTIME_DIR when it is set, else under the shared temporary location with the user id in
// its name. Not created here.
QString sealedTempFolder();
// Writes the bytes as "Sealed note.velmseal" in a fresh sub-folder of the temporary folder and
// returns the path. The temporary folder is made 0700 and used only while it is a real folder of
// this user's; every failure is std::runtime_error "outbox", and nothing half-written stays.
QString writeOutboxFile(const QByteArray &bytes);
// Removes the sub-folder holding a file written by writeOutboxFile; a path anywhere else, or a
// temporary folder that isn't this user's own, is left alone.
void removeSealedTempFile(const QString &path);
// Removes the whole temporary folder when it is this user's own real folder.
void wipeSealedTemp();
// An existing regular file with the suffix velmseal in any case, of at most 52,428,800 bytes.
bool isSealedNoteFile(const QString &path);

} // namespace velm::app
