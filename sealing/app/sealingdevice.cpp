/*
 * Builds a device object either over lasting stores or wholly in memory, and looks after the
 * temporary folder through which outgoing sealed files pass. Both ways fill the same object, and
 * the identity calls then answer from the fixed identity, the cached one or the store, in that
 * order and under one mutex. The file helpers keep no state: each works out the folder again from
 * the environment, so the variables it depends on must not change between writing a file and
 * removing it.
 */
#include "sealing/app/sealingdevice.h"

#include "platform/privatefolder.h"
#include "sealing/devicekeys.h"
#include "vault/crypto/primitives.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

#include <stdexcept>
#include <unistd.h>

namespace velm::app {

std::shared_ptr<SealingDevice> SealingDevice::forApp()
{
    // One secret store serves the identity, the pins and the limiter, so all three live under the
    // same target prefix.
    auto secrets = std::make_shared<seal::CredentialSecretStore>(
        seal::secretTargetPrefix(QStringLiteral("com.velmora.sealing")));
    auto identityStore = std::make_shared<seal::SealingIdentityStore>(secrets, seal::sealingKeyPrefix(), 0);
    return withStores(secrets, std::move(identityStore), sealingDeviceName(QSysInfo::machineHostName()));
}

std::shared_ptr<SealingDevice> SealingDevice::withStores(const std::shared_ptr<seal::SecretStore> &secrets,
                                                         std::shared_ptr<seal::SealingIdentityStore> identityStore,
                                                         const QString &name)
{
    // The constructor is private, which rules out make_shared; a static member may still call new.
    std::shared_ptr<SealingDevice> device(new SealingDevice);
    device->m_identityStore = std::move(identityStore);
    device->m_pins = std::make_shared<storage::SealingPins>(std::make_shared<storage::SecretStorePinStorage>(secrets));
    device->m_limiter =
        std::make_shared<seal::SealedNoteLimiter>(secrets, std::make_shared<seal::SystemLimiterClock>());
    device->m_name = name;
    return device;
}

std::shared_ptr<SealingDevice> SealingDevice::inMemory(const seal::SealingIdentity &identity, const QString &name)
{
    // m_identityStore stays null in this form. That holds only because both identity methods
    // return m_fixedIdentity before they would reach the store.
    std::shared_ptr<SealingDevice> device(new SealingDevice);
    auto secrets = std::make_shared<seal::MemorySecretStore>();
    device->m_pins = std::make_shared<storage::SealingPins>(std::make_shared<storage::MemorySealingPinStorage>());
    device->m_limiter =
        std::make_shared<seal::SealedNoteLimiter>(secrets, std::make_shared<seal::SystemLimiterClock>());
    device->m_name = name;
    device->m_fixedIdentity = identity;
    return device;
}

seal::SealingIdentity SealingDevice::loadIdentity()
{
    // Held during the load as well: two threads asking for the first time at once must not both
    // make keys. The second waits and gets the cached identity.
    const std::lock_guard lock(m_mutex);
    if (m_fixedIdentity)
        return *m_fixedIdentity;
    if (!m_cachedIdentity)
        m_cachedIdentity = m_identityStore->loadOrCreate();
    return *m_cachedIdentity;
}

std::optional<seal::SealingIdentity> SealingDevice::existingIdentity()
{
    const std::lock_guard lock(m_mutex);
    if (m_fixedIdentity)
        return m_fixedIdentity;
    // An empty answer isn't remembered, so the next call reads the store again. An identity found
    // here is also the one loadIdentity returns later.
    if (!m_cachedIdentity)
        m_cachedIdentity = m_identityStore->load();
    return m_cachedIdentity;
}

std::shared_ptr<SealingDevice> makeMemoryIdentity(const QString &name)
{
    auto [agreement, signing] = seal::generateSoftwareKeys();
    seal::SealingIdentity identity;
    identity.id = crypto::randomBytes(16);
    identity.created = QDateTime::currentMSecsSinceEpoch();
    identity.storage = seal::KeyStorage::memory;
    identity.agreementKey = std::move(agreement);
    identity.signingKey = std::move(signing);
    return SealingDevice::inMemory(identity, name);
}

QString sealingDeviceName(const QString &hostName)
{
    QString name = hostName.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("PC");
    // Trimming comes first, so blanks at the ends don't use up the limit: a trimmed name of 70
    // units loses its last 6.
    return name.left(64);
}

QString sealedTempFolder()
{
    // The shared temporary location is open to every user of the machine: another could make our
    // folder first, so outside a runtime folder of our own the name carries the user id and the
    // folder is used only while it is ours.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative value counts as unset, since the folder would otherwise move with the working
    // directory.
    const bool ownRuntime = !runtime.isEmpty() && QDir::isAbsolutePath(runtime);
    const QString base = ownRuntime ? runtime : QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    QString name = QStringLiteral("Velmora Sealed");
    // For user id 1000 this gives "Velmora Sealed-1000".
    if (!ownRuntime)
        name += QStringLiteral("-%1").arg(::geteuid());
    const QString dataDir = qEnvironmentVariable("VELMORA_DATA_DIR");
    if (!dataDir.isEmpty()) {
        // The first 12 hex digits keep copies with different data folders apart, so one can't wipe
        // the other's files. The text is hashed as it stands: two spellings of one folder give two
        // names.
        const QByteArray hash = QCryptographicHash::hash(dataDir.toUtf8(), QCryptographicHash::Sha256).toHex();
        name += QLatin1Char(' ') + QString::fromLatin1(hash.left(12));
    }
    return QDir(base).filePath(name);
}

QString writeOutboxFile(const QByteArray &bytes)
{
    const QString temp = sealedTempFolder();
    if (!platform::preparePrivateFolder(temp))
        throw std::runtime_error("outbox");
    // A random sub-folder for each call lets every file carry the same readable name without
    // overwriting an earlier one.
    const QString folder = QDir(temp).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!platform::preparePrivateFolder(folder))
        throw std::runtime_error("outbox");
    const QString path = QDir(folder).filePath(QStringLiteral("Sealed note.velmseal"));
    // QSaveFile puts the bytes under the final name only in commit(), so a short write or a failed
    // commit leaves no file at that path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("outbox");
    return path;
}

void removeSealedTempFile(const QString &path)
{
    const QString temp = QDir::cleanPath(QFileInfo(sealedTempFolder()).absoluteFilePath());
    // Cleaned, so that ".." can't lead out of the folder after passing the prefix test.
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The added slash keeps a neighbour such as "Velmora Sealed-10001" from passing as part of
    // "Velmora Sealed-1000".
    if (!file.startsWith(temp + QLatin1Char('/')) || !platform::isPrivateFolder(temp))
        return;
    const QString holder = QFileInfo(file).path();
    if (holder == temp || platform::isPrivateFolder(holder))
        QDir(holder).removeRecursively();
}

void wipeSealedTemp()
{
    const QString temp = sealedTempFolder();
    // This also takes files still waiting, so paths handed out earlier by writeOutboxFile are dead
    // afterwards.
    if (platform::isPrivateFolder(temp))
        QDir(temp).removeRecursively();
}

bool isSealedNoteFile(const QString &path)
{
    const QFileInfo info(path);
    // Only the part after the last dot counts: "a.VELMSEAL" passes and "a.velmseal.txt" doesn't.
    // The limit is 50 × 1024 × 1024 bytes, itself included.
    return info.exists() && info.isFile() && info.suffix().compare(QLatin1String("velmseal"), Qt::CaseInsensitive) == 0 &&
           info.size() <= 52'428'800;
}

} // namespace velm::app
