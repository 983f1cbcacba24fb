#include "highrisk/keys/keyring.h"

#include "highrisk/keys/credential.h"
#include "highrisk/keys/credentialpairs.h"
#include "highrisk/keys/securitymodeerror.h"
#include "vault/crypto/cryptoerror.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <vector>

namespace velm::hrsm {

namespace {

// Typed texts leave no copy behind in freed memory.
void wipeText(QString &text)
{
    if (!text.isEmpty() && !text.isDetached()) {
        text = QString();
        return;
    }
    text.fill(QChar(0));
    text.clear();
}

QByteArray journalValue(const IdSet &ids)
{
    QByteArray value;
    for (const QByteArray &id : ids)
        value.append(id);
    if (!ids.empty())
        return value;
    try {
        return crypto::randomBytes(envelopeIdSize);
    } catch (const std::exception &) {
        return QByteArray(envelopeIdSize, '\0');
    }
}

bool contains(const IdSet &ids, const QByteArray &id)
{
    return ids.find(id) != ids.end();
}

} // namespace

CredentialProblems checkCredentialPair(const Credential &privateOne, const Credential &second)
{
    if (privateOne.kind() != second.kind())
        return {CredentialProblem::kindsDiffer};
    QString privateText = privateOne.text();
    QString secondText = second.text();
    CredentialProblems problems = checkCredential(privateText, privateOne.kind());
    for (CredentialProblem problem : checkCredential(secondText, second.kind())) {
        if (!problems.contains(problem))
            problems.append(problem);
    }
    problems.append(compareWithPrivate(secondText, privateText));
    wipeText(privateText);
    wipeText(secondText);
    return problems;
}

SecurityModeError refuseCredentials(const CredentialProblems &problems)
{
    return SecurityModeError(SecurityModeError::credentialRefused, {}, problems);
}

Keyring::Keyring(QString folder, std::shared_ptr<DeviceBindingStore> bindings,
                 std::shared_ptr<seal::SecretStore> secrets, std::shared_ptr<seal::LimiterClock> clock,
                 seal::FailurePolicy policy, std::shared_ptr<const KeyDerivation> derivation,
                 crypto::Argon2Parameters argon2)
    : folder(std::move(folder)), bindings(std::move(bindings)), secrets(std::move(secrets)),
      derivation(std::move(derivation)), argon2(argon2)
{
    if (policy.kind != seal::FailurePolicy::decaying)
        policy = {seal::FailurePolicy::decaying, 30, 600.0};
    attempts = std::make_unique<seal::FailureCounter>(this->secrets, std::move(clock),
                                                      QString::fromLatin1(attemptsEntry), policy);
}

Keyring::~Keyring() = default;

std::vector<OpenedEnvelope> Keyring::openAll(const Credential &credential, const QList<Envelope> &envelopes)
{
    std::lock_guard lock(mutex);
    // Every envelope costs one derivation, whichever the credential belongs to.
    std::vector<std::optional<crypto::Key>> candidates;
    candidates.reserve(size_t(envelopes.size()));
    for (const Envelope &envelope : envelopes) {
        BindingKey key;
        try {
            key = bindings->load(bindingName(envelope.id));
        } catch (const std::exception &) {
            key = nullptr;
        }
        try {
            candidates.emplace_back(envelope.deriveKek(credential, key, *derivation));
        } catch (const std::exception &) {
            candidates.emplace_back(std::nullopt);
        }
    }
    std::vector<OpenedEnvelope> opened;
    for (qsizetype i = 0; i < envelopes.size(); ++i) {
        if (!candidates[size_t(i)])
            continue;
        try {
            VaultPayload payload = envelopes[i].open(*candidates[size_t(i)]);
            opened.push_back(OpenedEnvelope{int(i), envelopes[i].id, std::move(payload), *candidates[size_t(i)]});
        } catch (const std::exception &) {
        }
    }
    return opened;
}

QList<quint8> Keyring::rolesOpenedBy(const Credential &credential)
{
    std::lock_guard lock(mutex);
    const QList<Envelope> envelopes = readKeysFile(folder);
    QList<quint8> roles;
    for (const OpenedEnvelope &opened : openAll(credential, envelopes))
        roles.append(opened.payload.role);
    return roles;
}

ProvisionedKeys Keyring::provision(const Credential &privateOne, const Credential &second, bool destroysPrivate)
{
    std::lock_guard lock(mutex);
    if (QFile::exists(keysFilePath(folder)))
        throw SecurityModeError(SecurityModeError::alreadyProvisioned, {});
    if (const CredentialProblems problems = checkCredentialPair(privateOne, second); !problems.isEmpty())
        throw refuseCredentials(problems);

    QStringList created;
    try {
        const QByteArray privateId = crypto::randomBytes(envelopeIdSize);
        const QByteArray otherId = crypto::randomBytes(envelopeIdSize);
        ProvisionedKeys result;
        QList<Envelope> envelopes;
        const struct {
            quint8 role;
            const Credential &credential;
            const QByteArray &id;
        } entries[] = {{privateNotes, privateOne, privateId}, {otherNotes, second, otherId}};
        for (const auto &entry : entries) {
            VaultPayload payload;
            payload.role = entry.role;
            payload.vaultId = crypto::randomBytes(16);
            payload.rootKey = crypto::Key::random();
            const QString name = bindingName(entry.id);
            const BindingKey key = bindings->create(name);
            created.append(name);
            payload.destroysOnSecond = entry.role == privateNotes && destroysPrivate ? 1 : 0;
            payload.target = entry.role == otherNotes && destroysPrivate ? privateId
                                                                         : crypto::randomBytes(envelopeIdSize);
            envelopes.append(sealEnvelope(payload, entry.id, entry.credential, key, argon2, *derivation));
            if (entry.role == privateNotes) {
                result.privateVaultId = payload.vaultId;
                result.privateRootKey = payload.rootKey;
            } else {
                result.otherVaultId = payload.vaultId;
                result.otherRootKey = payload.rootKey;
            }
        }
        // The file's order says nothing of the roles.
        if (crypto::randomBytes(1)[0] & 1)
            envelopes.swapItemsAt(0, 1);
        writeKeysFile(folder, envelopes);
        secrets->write(QString::fromLatin1(stateEntry), QByteArray(1, '\0'));
        if (rolesOpenedBy(privateOne) != QList<quint8>{privateNotes}
            || rolesOpenedBy(second) != QList<quint8>{otherNotes})
            throw SecurityModeError(SecurityModeError::verificationFailed, {});
        return result;
    } catch (...) {
        for (const QString &name : created) {
            try {
                bindings->remove(name);
            } catch (const std::exception &) {
            }
        }
        try {
            secrets->remove(QString::fromLatin1(stateEntry));
        } catch (const std::exception &) {
        }
        QFile::remove(keysFilePath(folder));
        throw;
    }
}

IdSet Keyring::staleIds(const QList<Envelope> &envelopes, const IdSet &journal) const
{
    IdSet stale;
    for (const Envelope &envelope : envelopes) {
        if (contains(journal, envelope.id) || contains(pending, envelope.id))
            stale.insert(envelope.id);
    }
    return stale;
}

std::optional<UnlockResult> Keyring::countAttempt()
{
    try {
        if (const std::optional<double> wait = attempts->check())
            return UnlockResult{UnlockStatus::refused, wait};
    } catch (const std::exception &) {
        return UnlockResult{UnlockStatus::refused, std::nullopt};
    }
    return std::nullopt;
}

UnlockResult Keyring::unlock(const Credential &credential)
{
    std::lock_guard lock(mutex);
    unlockedKeys.reset();
    if (std::optional<UnlockResult> refused = countAttempt())
        return *refused;
    const std::optional<IdSet> journal = readState();
    if (!journal)
        return {UnlockStatus::refused, std::nullopt};
    QList<Envelope> envelopes;
    try {
        envelopes = readKeysFile(folder);
    } catch (const std::exception &) {
        return {UnlockStatus::refused, std::nullopt};
    }
    IdSet toShred = staleIds(envelopes, *journal);
    std::vector<OpenedEnvelope> opened = openAll(credential, envelopes);
    std::erase_if(opened, [&](const OpenedEnvelope &one) { return contains(toShred, one.id); });
    const OpenedEnvelope *chosen = opened.size() == 1 ? &opened.front() : nullptr;

    QList<std::pair<QByteArray, Envelope>> resealed;
    if (chosen && chosen->payload.role == otherNotes && chosen->payload.target != chosen->id) {
        const bool targetsEnvelope = std::any_of(envelopes.cbegin(), envelopes.cend(), [&](const Envelope &e) {
            return e.id == chosen->payload.target;
        });
        if (targetsEnvelope) {
            toShred.insert(chosen->payload.target);
            // The next use of the second credential then shreds nothing.
            try {
                resealed.append({chosen->id, envelopes[chosen->index].reseal(chosen->payload.withFreshTarget(),
                                                                              chosen->kek)});
            } catch (const std::exception &) {
            }
        }
    }
    commit(toShred, envelopes, resealed);
    try {
        attempts->markSeen(false);
    } catch (const std::exception &) {
    }
    if (!chosen)
        return {UnlockStatus::incorrect, std::nullopt};
    UnlockedKeys keys;
    keys.role = chosen->payload.role;
    keys.vaultId = chosen->payload.vaultId;
    keys.rootKey = chosen->payload.rootKey;
    keys.destroysOnSecond = chosen->payload.role == privateNotes && (chosen->payload.destroysOnSecond & 1);
    unlockedKeys = std::move(keys);
    return {chosen->payload.role == privateNotes ? UnlockStatus::privateOpened : UnlockStatus::otherOpened,
            std::nullopt};
}

std::optional<UnlockedKeys> Keyring::unlocked()
{
    std::lock_guard lock(mutex);
    return unlockedKeys;
}

void Keyring::forgetUnlocked()
{
    std::lock_guard lock(mutex);
    // The key's own destructor zeroes its bytes.
    unlockedKeys.reset();
}

UnlockResult Keyring::checkPrivate(const Credential &credential)
{
    std::lock_guard lock(mutex);
    if (std::optional<UnlockResult> refused = countAttempt())
        return *refused;
    QList<Envelope> envelopes;
    try {
        envelopes = readKeysFile(folder);
    } catch (const std::exception &) {
        return {UnlockStatus::refused, std::nullopt};
    }
    const std::optional<IdSet> journal = readState();
    if (!journal)
        return {UnlockStatus::refused, std::nullopt};
    const std::vector<OpenedEnvelope> opened = openAll(credential, envelopes);
    const bool privateOpened = std::any_of(opened.cbegin(), opened.cend(), [&](const OpenedEnvelope &one) {
        return one.payload.role == privateNotes && !contains(*journal, one.id) && !contains(pending, one.id);
    });
    try {
        attempts->markSeen(false);
    } catch (const std::exception &) {
    }
    return {privateOpened ? UnlockStatus::privateOpened : UnlockStatus::incorrect, std::nullopt};
}

std::optional<IdSet> Keyring::readState()
{
    std::lock_guard lock(mutex);
    std::optional<QByteArray> value;
    try {
        value = secrets->read(QString::fromLatin1(stateEntry));
    } catch (const std::exception &) {
        return std::nullopt;
    }
    IdSet ids;
    if (!value)
        return ids;
    for (qsizetype at = 0; at + envelopeIdSize <= value->size(); at += envelopeIdSize)
        ids.insert(value->sliced(at, envelopeIdSize));
    return ids;
}

bool Keyring::commit(const IdSet &ids, const QList<Envelope> &envelopes,
                     const QList<std::pair<QByteArray, Envelope>> &resealed)
{
    std::lock_guard lock(mutex);
    pending.insert(ids.begin(), ids.end());
    const QString state = QString::fromLatin1(stateEntry);
    const QByteArray journal = journalValue(ids);
    try {
        secrets->write(state, journal);
    } catch (const std::exception &) {
    }

    // Every binding is rewritten, fresh only where its envelope is shredded.
    std::vector<std::optional<QByteArray>> points;
    for (const Envelope &envelope : envelopes) {
        try {
            const BindingKey key = bindings->replace(bindingName(envelope.id), contains(ids, envelope.id));
            points.emplace_back(key ? std::optional<QByteArray>(key->publicKey()) : std::nullopt);
        } catch (const std::exception &) {
            points.emplace_back(std::nullopt);
        }
    }

    bool failed = false;
    QList<Envelope> next = envelopes;
    for (Envelope &envelope : next) {
        if (contains(ids, envelope.id)) {
            try {
                envelope = decoyEnvelope(envelope);
            } catch (const std::exception &) {
                failed = true;
            }
            continue;
        }
        for (const auto &[id, replacement] : resealed) {
            if (id == envelope.id)
                envelope = replacement;
        }
    }
    try {
        writeKeysFile(folder, next);
    } catch (const std::exception &) {
        failed = true;
    }

    bool verified = !failed;
    if (verified) {
        try {
            const QList<Envelope> read = readKeysFile(folder);
            verified = read.size() == next.size();
            for (qsizetype i = 0; verified && i < read.size(); ++i)
                verified = read[i].encode() == next[i].encode();
            for (qsizetype i = 0; verified && i < read.size(); ++i) {
                BindingKey key;
                try {
                    key = bindings->load(bindingName(read[i].id));
                } catch (const std::exception &) {
                    key = nullptr;
                }
                const std::optional<QByteArray> &noted = points[size_t(i)];
                verified = bool(key) == noted.has_value() && (!key || key->publicKey() == *noted);
            }
        } catch (const std::exception &) {
            verified = false;
        }
    }
    for (qsizetype i = 0; verified && i < envelopes.size(); ++i) {
        if (contains(ids, envelopes[i].id) && !points[size_t(i)])
            verified = false;
    }
    for (const QByteArray &id : ids) {
        // An id outside the file has no new key to show for it.
        if (verified && std::none_of(envelopes.cbegin(), envelopes.cend(), [&](const Envelope &e) { return e.id == id; }))
            verified = false;
    }

    try {
        secrets->write(state, verified ? QByteArray(1, '\0') : journal);
    } catch (const std::exception &) {
        verified = false;
    }
    if (!verified)
        return false;
    for (const QByteArray &id : ids)
        pending.erase(id);
    return true;
}

IdSet Keyring::recover()
{
    std::lock_guard lock(mutex);
    removeKeysTempFiles(folder);
    QList<Envelope> envelopes;
    try {
        envelopes = readKeysFile(folder);
    } catch (const std::exception &) {
        return {};
    }
    const IdSet stale = staleIds(envelopes, readState().value_or(IdSet{}));
    if (stale.empty())
        return {};
    return commit(stale, envelopes, {}) ? IdSet{} : stale;
}

void Keyring::erase()
{
    std::lock_guard lock(mutex);
    unlockedKeys.reset();
    try {
        for (const Envelope &envelope : readKeysFile(folder)) {
            try {
                bindings->remove(bindingName(envelope.id));
            } catch (const std::exception &) {
            }
        }
    } catch (const std::exception &) {
    }
    try {
        secrets->remove(QString::fromLatin1(stateEntry));
    } catch (const std::exception &) {
    }
    try {
        attempts->forget();
    } catch (const std::exception &) {
    }
    QDir(folder).removeRecursively();
    pending.clear();
}

} // namespace velm::hrsm
