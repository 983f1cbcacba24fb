/*
 * Makes, reloads, rewrites and removes P-256 agreement keys, held either by the bound-key provider
 * or in software, with one secret-store entry for each binding. Both stores follow the same path:
 * export a blob, write it under bindingEntryName, wipe the bytes and hand out a key object that no
 * longer needs the entry. For provider keys, createTpmKey and loadTpmKey turn blobs into TpmKey
 * objects that share the opened provider. makeTpmBindingStore runs probeTpm first, so its store
 * exists only after a create, reload and agreement round has succeeded.
 */
#include "highrisk/keys/devicebinding.h"

#include "highrisk/keys/securitymodeerror.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/crypto/p256.h"
#include "vault/crypto/primitives.h"

namespace velm::hrsm {

namespace bk = platform::boundkeys;

namespace {

[[noreturn]] void failWith(const char *what, quint32 status)
{
    throw SecurityModeError(SecurityModeError::tpmUnavailable, statusDetail(what, status));
}

// Both replace methods end here in three cases: no entry at the first read, no entry at the second
// read, or no old key to keep when fresh is unset.
[[noreturn]] void bindingIsMissing()
{
    throw SecurityModeError(SecurityModeError::bindingMissing, {});
}

class SoftwareKey : public DeviceBindingKey {
public:
    explicit SoftwareKey(std::shared_ptr<seal::SoftwareAgreementKey> key) : key(std::move(key)) {}
    QByteArray agree(QByteArrayView peerPoint) const override { return key->agree(peerPoint); }
    QByteArray publicKey() const override { return key->publicKey(); }

private:
    std::shared_ptr<seal::SoftwareAgreementKey> key;
};

// Turns a blob that can't be parsed into null, so replace can still go on when fresh is set.
// SoftwareBindingStore::load parses for itself and lets the exception through.
std::shared_ptr<seal::SoftwareAgreementKey> softwareKeyOrNull(QByteArrayView blob)
{
    try {
        return seal::SoftwareAgreementKey::fromPrivateBlob(blob);
    } catch (const std::exception &) {
        return nullptr;
    }
}

void removeEntry(seal::SecretStore &secrets, const QString &name)
{
    secrets.remove(bindingEntryName(name));
}

} // namespace

QString bindingEntryName(const QString &name)
{
    return QStringLiteral("binding.") + name;
}

std::string statusDetail(const char *what, quint32 status)
{
    // For example, "create" with status 31 gives "create 0x1f", and a status of 0 ends in "0x0".
    return std::string(what) + " 0x" + QString::number(status, 16).toStdString();
}

// A failed open doesn't throw: handle stays null and status keeps the reason. Whoever makes a
// Provider must test handle first, because the create, load and export functions dereference it
// directly.
TpmBindingStore::Provider::Provider()
{
    std::shared_ptr<bk::Provider> opened;
    status = bk::Provider::open(opened);
    if (status == bk::statusSuccess)
        handle = std::move(opened);
}

QByteArray exportTpmKey(const TpmBindingStore::Provider &provider, const bk::Key &key, bk::BlobType type,
                        const char *what)
{
    QByteArray blob;
    const quint32 status = provider.handle->exportKey(key, type, blob);
    // An empty blob counts as a failure even when the call reports success; the error then carries
    // the success status. The wipe has to come first because failWith throws.
    if (status != bk::statusSuccess || blob.isEmpty()) {
        crypto::wipe(blob);
        failWith(what, status);
    }
    return blob;
}

// The parameters share the members' names and are already moved from when the body runs, so the
// body must go through this->; the bare names are null by then. The public point is exported once
// and kept, so publicKey needs no provider call.
TpmKey::TpmKey(std::shared_ptr<const TpmBindingStore::Provider> provider, std::unique_ptr<bk::Key> key)
    : provider(std::move(provider)), key(std::move(key))
{
    // The key object frees itself if this throws.
    publicPoint = seal::pointFromPublicBlob(
        exportTpmKey(*this->provider, *this->key, bk::BlobType::publicPoint, "public key export"));
}

QByteArray TpmKey::agree(QByteArrayView peerPoint) const
{
    // Checked before the provider sees the point, so a bad peer shows up as a CryptoError and not
    // as an unavailable TPM.
    if (!crypto::p256::isPoint(peerPoint))
        throw crypto::CryptoError::malformed("not a P-256 point");
    QByteArray peerBlob = seal::publicBlobFromPoint(peerPoint, bk::ecdhPublicMagic);
    std::unique_ptr<bk::Key> peer;
    quint32 status = provider->handle->importKey(bk::BlobType::publicPoint, peerBlob, peer);
    crypto::wipe(peerBlob);
    if (status != bk::statusSuccess)
        failWith("point import", status);
    QByteArray secret;
    status = provider->handle->agree(*key, *peer, secret);
    if (status != bk::statusSuccess) {
        crypto::wipe(secret);
        failWith("agreement", status);
    }
    // A success status isn't enough: a P-256 X coordinate takes 32 bytes, and any other length is
    // refused. No provider status describes this case, so the error reads "raw secret 0x0".
    if (secret.size() != 32) {
        crypto::wipe(secret);
        failWith("raw secret", 0);
    }
    // The provider gives the X coordinate big-endian already, as the software keys do.
    return secret;
}

CreatedTpmKey createTpmKey(const std::shared_ptr<const TpmBindingStore::Provider> &provider)
{
    std::unique_ptr<bk::Key> handle;
    if (const quint32 status = provider->handle->createKey(handle); status != bk::statusSuccess)
        failWith("create", status);
    CreatedTpmKey created;
    // The blob has to be exported while handle still owns the key, since making the TpmKey below
    // takes the handle over.
    created.blob = exportTpmKey(*provider, *handle, bk::BlobType::opaque, "wrapped blob export");
    // The TpmKey constructor can throw while exporting the public point. The caller would then
    // never receive the blob it is meant to wipe, so it is wiped here.
    try {
        created.key = std::make_shared<const TpmKey>(provider, std::move(handle));
    } catch (...) {
        crypto::wipe(created.blob);
        throw;
    }
    return created;
}

std::shared_ptr<const TpmKey> loadTpmKey(const std::shared_ptr<const TpmBindingStore::Provider> &provider,
                                         QByteArrayView blob)
{
    // The import works on a copy that is wiped before the status is looked at, on success and
    // failure alike. The bytes behind the view stay the caller's to wipe.
    QByteArray copy = blob.toByteArray();
    std::unique_ptr<bk::Key> handle;
    const quint32 status = provider->handle->importKey(bk::BlobType::opaque, copy, handle);
    crypto::wipe(copy);
    if (status != bk::statusSuccess)
        failWith("load", status);
    return std::make_shared<const TpmKey>(provider, std::move(handle));
}

std::shared_ptr<const TpmKey> tryLoadTpmKey(const std::shared_ptr<const TpmBindingStore::Provider> &provider,
                                            QByteArrayView blob)
{
    try {
        return loadTpmKey(provider, blob);
    } catch (const std::exception &) {
        return nullptr;
    }
}

TpmBindingStore::TpmBindingStore(std::shared_ptr<seal::SecretStore> secrets)
    : secrets(std::move(secrets)), provider(std::make_shared<const Provider>())
{
    if (!provider->handle)
        failWith("provider", provider->status);
}

bool TpmBindingStore::isHardware() const
{
    return bk::isHardware();
}

// The key is returned only once its blob is stored. If the write throws, the caller gets no key,
// so it can't bind anything to one that couldn't be loaded again.
BindingKey TpmBindingStore::create(const QString &name)
{
    CreatedTpmKey created = createTpmKey(provider);
    try {
        secrets->write(bindingEntryName(name), created.blob);
    } catch (...) {
        crypto::wipe(created.blob);
        throw;
    }
    crypto::wipe(created.blob);
    return created.key;
}

// Null means that there is no entry. An entry whose blob the provider refuses throws
// tpmUnavailable instead, so callers can tell a missing binding from an unusable one.
BindingKey TpmBindingStore::load(const QString &name)
{
    std::optional<QByteArray> entry = secrets->read(bindingEntryName(name));
    if (!entry)
        return nullptr;
    try {
        std::shared_ptr<const TpmKey> key = loadTpmKey(provider, *entry);
        crypto::wipe(*entry);
        return key;
    } catch (...) {
        crypto::wipe(*entry);
        throw;
    }
}

BindingKey TpmBindingStore::replace(const QString &name, bool fresh)
{
    const QString entryName = bindingEntryName(name);
    std::optional<QByteArray> read = secrets->read(entryName);
    if (!read)
        bindingIsMissing();
    QByteArray newBlob;
    try {
        // A key that no longer loads (a cleared TPM, a replaced machine key) leaves only the fresh one.
        const std::shared_ptr<const TpmKey> old = tryLoadTpmKey(provider, *read);
        // A new key is made even when fresh is unset, and is then dropped. A provider that can't
        // create keys therefore stops both kinds of replacement before the entry is touched.
        CreatedTpmKey created = createTpmKey(provider);
        newBlob = std::move(created.blob);
        const std::shared_ptr<const TpmKey> chosen = fresh ? created.key : old;
        // This refers to one of the two buffers and doesn't copy it, so neither may be wiped
        // before the write below. With fresh unset, the very bytes that were read are written
        // back.
        const QByteArray &chosenBlob = fresh ? newBlob : *read;
        if (!chosen)
            bindingIsMissing();
        // A binding removed meanwhile stays removed.
        std::optional<QByteArray> again = secrets->read(entryName);
        if (!again)
            bindingIsMissing();
        // Only the entry's existence matters here; its content isn't compared with the first read.
        crypto::wipe(*again);
        secrets->write(entryName, chosenBlob);
        crypto::wipe(*read);
        crypto::wipe(newBlob);
        return chosen;
    } catch (...) {
        crypto::wipe(*read);
        crypto::wipe(newBlob);
        throw;
    }
}

void TpmBindingStore::remove(const QString &name)
{
    removeEntry(*secrets, name);
}

BindingKey SoftwareBindingStore::create(const QString &name)
{
    const std::shared_ptr<seal::SoftwareAgreementKey> key = seal::SoftwareAgreementKey::generate();
    QByteArray blob = key->privateBlob();
    try {
        secrets->write(bindingEntryName(name), blob);
    } catch (...) {
        crypto::wipe(blob);
        throw;
    }
    crypto::wipe(blob);
    return std::make_shared<const SoftwareKey>(key);
}

BindingKey SoftwareBindingStore::load(const QString &name)
{
    std::optional<QByteArray> entry = secrets->read(bindingEntryName(name));
    if (!entry)
        return nullptr;
    try {
        auto key = seal::SoftwareAgreementKey::fromPrivateBlob(*entry);
        crypto::wipe(*entry);
        return std::make_shared<const SoftwareKey>(std::move(key));
    } catch (...) {
        crypto::wipe(*entry);
        throw;
    }
}

// Follows the same steps as the TPM store, but exports the chosen key again instead of writing
// back the bytes it read. Those bytes can therefore be wiped as soon as they are parsed.
BindingKey SoftwareBindingStore::replace(const QString &name, bool fresh)
{
    const QString entryName = bindingEntryName(name);
    std::optional<QByteArray> read = secrets->read(entryName);
    if (!read)
        bindingIsMissing();
    const std::shared_ptr<seal::SoftwareAgreementKey> old = softwareKeyOrNull(*read);
    crypto::wipe(*read);
    const std::shared_ptr<seal::SoftwareAgreementKey> made = seal::SoftwareAgreementKey::generate();
    const std::shared_ptr<seal::SoftwareAgreementKey> chosen = fresh ? made : old;
    if (!chosen)
        bindingIsMissing();
    QByteArray blob = chosen->privateBlob();
    try {
        std::optional<QByteArray> again = secrets->read(entryName);
        if (!again)
            bindingIsMissing();
        crypto::wipe(*again);
        secrets->write(entryName, blob);
    } catch (...) {
        crypto::wipe(blob);
        throw;
    }
    crypto::wipe(blob);
    return std::make_shared<const SoftwareKey>(chosen);
}

void SoftwareBindingStore::remove(const QString &name)
{
    removeEntry(*secrets, name);
}

// Tries the whole life of a key without writing a secret-store entry: open, create, reload from
// the blob, agree. Exceptions derived from std::exception become the returned reason.
std::optional<QString> probeTpm()
{
    try {
        auto provider = std::make_shared<const TpmBindingStore::Provider>();
        if (!provider->handle)
            failWith("provider", provider->status);
        CreatedTpmKey created = createTpmKey(provider);
        std::shared_ptr<const TpmKey> loaded;
        try {
            loaded = loadTpmKey(provider, created.blob);
        } catch (...) {
            crypto::wipe(created.blob);
            throw;
        }
        crypto::wipe(created.blob);
        // Equal public points show that the blob carries the key it was exported from.
        if (loaded->publicKey() != created.key->publicKey())
            return QStringLiteral("a wrapped key loaded back as another");
        const std::shared_ptr<seal::SoftwareAgreementKey> software = seal::SoftwareAgreementKey::generate();
        // Each side combines its private key with the other's public point, so both must reach the
        // same secret. This also proves that the provider's byte order matches the software keys'.
        QByteArray a = loaded->agree(software->publicKey());
        QByteArray b = software->agree(loaded->publicKey());
        const bool same = a.size() == 32 && crypto::equalConstantTime(a, b);
        crypto::wipe(a);
        crypto::wipe(b);
        if (!same)
            return QStringLiteral("the TPM's agreement didn't match");
        return std::nullopt;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
}

std::shared_ptr<DeviceBindingStore> makeTpmBindingStore(std::shared_ptr<seal::SecretStore> secrets)
{
    // A value here is a reason for failure; an empty optional means that the probe passed.
    if (const std::optional<QString> reason = probeTpm())
        throw SecurityModeError(SecurityModeError::tpmUnavailable, reason->toStdString());
    return std::make_shared<TpmBindingStore>(std::move(secrets));
}

QString tpmPlatformType()
{
    // Opened only to learn whether the provider answers; the handle is dropped on return.
    std::shared_ptr<bk::Provider> provider;
    if (bk::Provider::open(provider) != bk::statusSuccess)
        return QStringLiteral("no Platform Crypto Provider");
    return bk::platformType();
}

} // namespace velm::hrsm
