#pragma once

#include "highrisk/keys/credentialrules.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keysfile.h"
#include "sealing/limiter.h"
#include "vault/crypto/primitives.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

// The credential flow of one High-Risk folder: set-up makes two root keys in two envelopes of one
// form, and an unlock releases the key its credential opens. A second credential set to destroy
// makes the private envelope unopenable on this computer first, through a journal that a crash at
// any point leaves naming the work, so the private credential never opens again and the next
// unlock or opening finishes it. Every try, right or wrong, private or second, does the same work:
// one derivation per envelope, a rewrite of every binding and of the keys file, two journal writes.
namespace velm::hrsm {

class Credential;
class KeyDerivation;
class SecurityModeError;

enum class UnlockStatus : int { privateOpened = 0, otherOpened = 1, incorrect = 2, refused = 3 };

struct UnlockResult {
    UnlockStatus status = UnlockStatus::incorrect;
    // Seconds; only with refused, when the attempt limit says wait.
    std::optional<double> wait;
};

struct UnlockedKeys {
    quint8 role = privateNotes;
    QByteArray vaultId;
    crypto::Key rootKey;
    bool destroysOnSecond = false;
};

struct OpenedEnvelope {
    int index = 0;
    QByteArray id;
    VaultPayload payload;
    crypto::Key kek;
};

struct ProvisionedKeys {
    QByteArray privateVaultId;
    QByteArray otherVaultId;
    crypto::Key privateRootKey;
    crypto::Key otherRootKey;
};

// Envelope ids in byte order.
using IdSet = std::set<QByteArray>;

CredentialProblems checkCredentialPair(const Credential &privateOne, const Credential &second);
SecurityModeError refuseCredentials(const CredentialProblems &problems);

class Keyring {
public:
    // A policy that does not decay becomes 30 attempts and 600 s.
    Keyring(QString folder, std::shared_ptr<DeviceBindingStore> bindings, std::shared_ptr<seal::SecretStore> secrets,
            std::shared_ptr<seal::LimiterClock> clock, seal::FailurePolicy policy,
            std::shared_ptr<const KeyDerivation> derivation, crypto::Argon2Parameters argon2);
    ~Keyring();
    Keyring(const Keyring &) = delete;
    Keyring &operator=(const Keyring &) = delete;

    ProvisionedKeys provision(const Credential &privateOne, const Credential &second, bool destroysPrivate);
    UnlockResult unlock(const Credential &credential);
    std::optional<UnlockedKeys> unlocked();
    void forgetUnlocked();
    // Confirms the private credential without releasing, committing or shredding anything.
    UnlockResult checkPrivate(const Credential &credential);

    QList<quint8> rolesOpenedBy(const Credential &credential);
    std::vector<OpenedEnvelope> openAll(const Credential &credential, const QList<Envelope> &envelopes);

    // The journal's ids; none when the secret store failed.
    std::optional<IdSet> readState();
    // Shreds the ids, rewrites every binding and the keys file (with the resealed envelopes in place)
    // and clears the journal; true when all of it was written and read back.
    bool commit(const IdSet &ids, const QList<Envelope> &envelopes,
                const QList<std::pair<QByteArray, Envelope>> &resealed);
    // Finishes shredding a crash left pending; the ids still pending afterwards.
    IdSet recover();
    // Removes every trace of the mode in this folder and its secret store.
    void erase();

    const QString &folderPath() const { return folder; }

private:
    // Counts this attempt before anything is tried; a refusal when the limit says wait or the
    // record can't be kept.
    std::optional<UnlockResult> countAttempt();
    IdSet staleIds(const QList<Envelope> &envelopes, const IdSet &journal) const;

    QString folder;
    std::shared_ptr<DeviceBindingStore> bindings;
    std::shared_ptr<seal::SecretStore> secrets;
    std::unique_ptr<seal::FailureCounter> attempts;
    std::shared_ptr<const KeyDerivation> derivation;
    crypto::Argon2Parameters argon2;
    std::optional<UnlockedKeys> unlockedKeys;
    IdSet pending;
    std::recursive_mutex mutex;
};

inline constexpr char stateEntry[] = "state";
inline constexpr char attemptsEntry[] = "attempts";

} // namespace velm::hrsm
