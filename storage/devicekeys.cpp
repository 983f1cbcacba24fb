/*
 * Keeps one 32-byte key per vault id in the credential store, tied to an epoch, and returns it
 * only after the verifier has accepted the prompt. store, check and read meet at the same entry
 * name, and keyOf decides whether the bytes found there are valid for the epoch asked for.
 */
#include "storage/devicekeys.h"

#include "storage/credentials.h"
#include "storage/hello.h"

#include <QtEndian>

namespace velm::storage {

namespace {

constexpr char magic[] = "VLDK";
constexpr qsizetype keyBytes = 32;
// Four bytes of magic, the epoch as four big-endian bytes, then the key: 40 bytes in all. Epoch 3
// is stored as 00 00 00 03.
constexpr qsizetype blobBytes = 8 + keyBytes;

// The key of a valid blob of the epoch; the blob is wiped either way.
std::optional<QByteArray> keyOf(QByteArray &blob, quint32 epoch)
{
    std::optional<QByteArray> key;
    // The size is tested first, so the read at offset 4 stays inside the blob.
    if (blob.size() == blobBytes && blob.startsWith(magic)
        && qFromBigEndian<quint32>(blob.constData() + 4) == epoch)
        key = blob.mid(8);
    wipe(blob);
    return key;
}

} // namespace

CredentialDeviceKeyStore::CredentialDeviceKeyStore(const QString &prefix, Verifier verifier,
                                                   std::function<bool()> confirmable)
    : m_prefix(prefix), m_verifier(std::move(verifier)),
      m_confirmable(confirmable ? std::move(confirmable) : std::function<bool()>(&hello::available))
{
}

QString CredentialDeviceKeyStore::entry(const QUuid &vaultId) const
{
    return m_prefix + QStringLiteral("/device.") + QString::fromLatin1(vaultId.toRfc4122().toHex());
}

bool CredentialDeviceKeyStore::store(const QByteArray &key, const QUuid &vaultId, quint32 epoch)
{
    // A key of another length would be kept and then never read back.
    if (!m_confirmable() || key.size() != keyBytes)
        return false;
    QByteArray blob(magic, 4);
    char number[4];
    qToBigEndian(epoch, number);
    blob.append(number, 4);
    blob.append(key);
    // The entry name holds no epoch, so storing a key for a new epoch replaces the old one, and
    // check then fails for the earlier epoch.
    const bool kept = writeCredential(entry(vaultId), blob);
    wipe(blob);
    return kept;
}

bool CredentialDeviceKeyStore::check(const QUuid &vaultId, quint32 epoch)
{
    std::optional<QByteArray> blob = readCredential(entry(vaultId));
    if (!blob)
        return false;
    std::optional<QByteArray> key = keyOf(*blob, epoch);
    if (!key)
        return false;
    wipe(*key);
    return true;
}

std::optional<QByteArray> CredentialDeviceKeyStore::read(const QUuid &vaultId, quint32 epoch, const QString &prompt)
{
    // Looked up first so that nobody is asked to confirm for a key that isn't there.
    if (!check(vaultId, epoch))
        return std::nullopt;
    if (!m_verifier || !m_verifier(prompt))
        return std::nullopt;
    // Read again because the entry may have changed while the prompt was open; check wiped its own
    // copy, so none is held during the wait.
    std::optional<QByteArray> blob = readCredential(entry(vaultId));
    if (!blob)
        return std::nullopt;
    return keyOf(*blob, epoch);
}

void CredentialDeviceKeyStore::remove(const QUuid &vaultId)
{
    removeCredential(entry(vaultId));
}

} // namespace velm::storage
