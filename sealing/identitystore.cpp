/*
 * Makes, reopens and removes the pair of persisted keys that one JSON record in the secret store
 * names. The record holds the key names, the id, the storage kind and the creation time but no key
 * material, so keys and record have to come and go together. Creation clears the stored identity,
 * builds and tests the keys in one provider after another, and writes the record last. Loading
 * reads the record strictly and opens both keys by name; a new identity is made in its place only
 * when no record exists.
 */
#include "sealing/identitystore.h"

#include "sealing/sealednoteerror.h"
#include "sealing/sealingtext.h"
#include "vault/crypto/primitives.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace velm::seal {

namespace {

const QString identityName = QStringLiteral("sealing.identity");
constexpr char keyCheckLabel[] = "Velmora sealing key check v1";

// Every value but tpm is written as "software". load accepts exactly these two words, so a new
// word here needs a branch there as well.
QString storageText(int storage)
{
    return storage == KeyStorage::tpm ? QStringLiteral("tpm") : QStringLiteral("software");
}

// Bytes that aren't JSON, or whose top level isn't an object, give an empty object instead of an
// error. load then fails its member checks, and discard finds no key names to delete.
QJsonObject identityObject(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

[[noreturn]] void unreadable()
{
    throw SealedNoteError(SealedNoteError::IdentityUnreadable);
}

} // namespace

SealingIdentityStore::SealingIdentityStore(std::shared_ptr<SecretStore> secrets, QString keyPrefix,
                                           int placement, KeyProviderOpener providers)
    : secrets(std::move(secrets)), keyPrefix(std::move(keyPrefix)), placement(placement),
      providers(std::move(providers))
{}

// Needs two non-null keys. A std::exception from any key operation becomes the returned text,
// which lets makePersistedKeys reach its clean-up instead of being left halfway.
QString checkSealingKeys(const std::shared_ptr<AgreementKey> &agreement,
                         const std::shared_ptr<SigningKey> &signing)
{
    try {
        // Each side combines its own private key with the other's public key. The two results
        // agree only if the device key's private half belongs to the public key it reports.
        const auto throwaway = SoftwareAgreementKey::generate();
        QByteArray ours = agreement->agree(throwaway->publicKey());
        QByteArray theirs = throwaway->agree(agreement->publicKey());
        // The size is tested too, because two empty results would compare as equal.
        const bool matched = ours.size() == 32 && crypto::equalConstantTime(ours, theirs);
        // Both secrets are wiped before the result is looked at, so the mismatch path clears them
        // as well.
        crypto::wipe(ours);
        crypto::wipe(theirs);
        if (!matched)
            return QStringLiteral("the agreement didn't match");
        const QByteArray message(keyCheckLabel);
        if (!verifySignature(signing->publicKey(), message, signing->sign(message)))
            return QStringLiteral("the signature didn't verify");
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Works in one provider only; the caller decides whether to try another. Once the first key
// exists, each failure return deletes by name what was made.
std::optional<SealingIdentity> makePersistedKeys(const KeyProviderOpener &providers, int where,
                                                 const QString &agreementName, const QString &signingName,
                                                 const QByteArray &id, qint64 created, QString &error)
{
    quint32 status = 0;
    const std::shared_ptr<platform::keys::KeyProvider> provider = providers(where, status);
    if (!provider) {
        error = describeStatus("provider", status);
        return std::nullopt;
    }
    std::unique_ptr<PersistedKey> agreement =
        createPersistedKey(provider, platform::keys::ecdhP256, agreementName, error);
    if (!agreement)
        return std::nullopt;
    std::unique_ptr<PersistedKey> signing =
        createPersistedKey(provider, platform::keys::ecdsaP256, signingName, error);
    if (!signing) {
        // The agreement key is already stored in the provider here, and no record names it yet, so
        // this is the last chance to remove it.
        provider->deleteKey(agreementName);
        return std::nullopt;
    }
    SealingIdentity identity{id, created, where, persistedAgreementKey(std::move(agreement)),
                             persistedSigningKey(std::move(signing))};
    // The test runs on the very key objects that the caller will receive.
    error = checkSealingKeys(identity.agreementKey, identity.signingKey);
    if (!error.isEmpty()) {
        provider->deleteKey(agreementName);
        provider->deleteKey(signingName);
        return std::nullopt;
    }
    return identity;
}

// Both provider attempts use the same id and names, which is possible because a failed attempt
// removes its own keys. With the prefix "p" the names are "p.", the id in hex, then ".agreement"
// or ".signing".
SealingIdentity SealingIdentityStore::create()
{
    const QByteArray id = crypto::randomBytes(16);
    const qint64 created = QDateTime::currentMSecsSinceEpoch();
    const QString base = keyPrefix + u'.' + toHex(id);
    const QString agreementName = base + QStringLiteral(".agreement");
    const QString signingName = base + QStringLiteral(".signing");
    // From here on the former identity is gone: if making the keys fails below, the store holds no
    // identity at all.
    discard();

    std::optional<SealingIdentity> identity;
    QString error;
    if (placement != 2) {
        identity =
            makePersistedKeys(providers, KeyStorage::tpm, agreementName, signingName, id, created, error);
        // Keeps the exception's text from being blank. With placement 0 the text is dropped and
        // the software provider gets its turn.
        if (!identity && error.isEmpty())
            error = QStringLiteral("unknown");
        if (!identity && placement == 1)
            throw SealedNoteError(SealedNoteError::KeysUnavailable, error.toStdString());
    }
    if (!identity) {
        // Clears the TPM's reason, so that a failure below reports the software provider's own.
        error.clear();
        identity = makePersistedKeys(providers, KeyStorage::software, agreementName, signingName, id, created,
                                     error);
        if (!identity)
            throw SealedNoteError(SealedNoteError::KeysUnavailable, error.toStdString());
    }

    // load checks these members one by one; a changed name, version or encoding has to change
    // there too.
    const QByteArray record = json::writeObject({
        {QStringLiteral("v"), json::writeInteger(1)},
        {QStringLiteral("id"), json::writeString(toBase64Url(id))},
        {QStringLiteral("storage"), json::writeString(storageText(identity->storage))},
        {QStringLiteral("agreement"), json::writeString(agreementName)},
        {QStringLiteral("signing"), json::writeString(signingName)},
        {QStringLiteral("created"), json::writeInteger(created)},
    });
    try {
        secrets->write(identityName, record);
    } catch (...) {
        // Keys without their record could never be found again.
        deletePersistedKey(providers, identity->storage, agreementName);
        deletePersistedKey(providers, identity->storage, signingName);
        throw;
    }
    return *identity;
}

std::optional<SealingIdentity> SealingIdentityStore::load()
{
    const std::optional<QByteArray> bytes = secrets->read(identityName);
    if (!bytes)
        return std::nullopt;
    const QJsonObject object = identityObject(*bytes);
    const QJsonValue version = object.value(u"v");
    const std::optional<QByteArray> id = fromBase64Url(object.value(u"id").toString());
    const QString storage = object.value(u"storage").toString();
    const QString agreementName = object.value(u"agreement").toString();
    const QString signingName = object.value(u"signing").toString();
    // A missing member reads as an empty string or a non-number and fails here. The checks come
    // before the id is dereferenced at the end.
    if (!version.isDouble() || version.toDouble() != 1.0 || !id || id->size() != 16 ||
        agreementName.isEmpty() || signingName.isEmpty() || !object.value(u"created").isDouble())
        unreadable();
    int where = 0;
    if (storage == u"tpm")
        where = KeyStorage::tpm;
    else if (storage == u"software")
        where = KeyStorage::software;
    else
        unreadable();
    const double createdNumber = object.value(u"created").toDouble();
    // Converting a double beyond the range of qint64 is undefined in C++, so such a time becomes
    // 0; 9.2e18 lies just under the limit of about 9.22e18.
    const qint64 created = std::abs(createdNumber) < 9.2e18 ? qint64(createdNumber) : 0;

    quint32 status = 0;
    const std::shared_ptr<platform::keys::KeyProvider> provider = providers(where, status);
    if (!provider)
        throw SealedNoteError(SealedNoteError::KeysUnavailable,
                              describeStatus("provider", status).toStdString());
    // A key that no longer exists makes the identity unreadable, while any other failure to open
    // is reported as keys unavailable, which may pass.
    const auto open = [&](const QString &name) {
        bool missing = false;
        std::unique_ptr<PersistedKey> key = openPersistedKey(provider, name, missing);
        if (!key)
            throw SealedNoteError(missing ? SealedNoteError::IdentityUnreadable
                                          : SealedNoteError::KeysUnavailable);
        return key;
    };
    std::unique_ptr<PersistedKey> agreement = open(agreementName);
    std::unique_ptr<PersistedKey> signing = open(signingName);
    return SealingIdentity{*id, created, where, persistedAgreementKey(std::move(agreement)),
                           persistedSigningKey(std::move(signing))};
}

SealingIdentity SealingIdentityStore::loadOrCreate()
{
    if (std::optional<SealingIdentity> identity = load())
        return *identity;
    return create();
}

// The record goes last: if this is cut short, it still names the keys and a later call can delete
// them.
void SealingIdentityStore::discard()
{
    const std::optional<QByteArray> bytes = secrets->read(identityName);
    if (!bytes)
        return;
    const QJsonObject object = identityObject(*bytes);
    // More lenient than load: an unknown storage word is taken as software, so a damaged record
    // can still be cleared.
    const int where = object.value(u"storage").toString() == u"tpm" ? KeyStorage::tpm : KeyStorage::software;
    // The dot belongs to the test: with the prefix "app", a key named "app2.x.signing" isn't taken
    // for this store's.
    const QString owned = keyPrefix + u'.';
    for (const QString &name : {object.value(u"agreement").toString(), object.value(u"signing").toString()}) {
        // Keys outside this store's prefix belong to someone else.
        if (!name.isEmpty() && name.startsWith(owned))
            deletePersistedKey(providers, where, name);
    }
    secrets->remove(identityName);
}

} // namespace velm::seal
