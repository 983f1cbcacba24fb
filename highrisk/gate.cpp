/*
 * Decides at launch whether a library is in the mode, and later turns a typed credential into an
 * opened vault. Gate::open first settles an interrupted set-up or turning-off, then cleans up and
 * returns a gate, or null when there is nothing to unlock. Gate::unlock gets the root key from the
 * key ring, finds the vault folder by the vault's id and answers with the opened vault or a
 * sentence to show. The key ring is kept between attempts; the constructor makes it, and unlock
 * tries again when it is absent.
 */
#include "highrisk/gate.h"

#include "highrisk/turnoff.h"
#include "highrisk/keys/credential.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keyring.h"
#include "highrisk/keys/keysfile.h"
#include "vault/crypto/primitives.h"
#include "vault/fileops.h"
#include "vault/vaultstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUuid>

#include <cmath>

namespace velm::app::highrisk {

namespace {

// Takes the software store if need be, so that a missing bound-key store doesn't prevent the
// erasing. Errors are dropped because Gate::open carries on either way.
void eraseWithAnyStore(const QString &folder, const Environment &environment)
{
    try {
        makeKeyring(folder, environment, bindingStoreOrSoftware(environment))->erase();
    } catch (const std::exception &) {
    }
}

} // namespace

QString waitText(double seconds)
{
    // Rounded up so that the wait isn't understated: 61 seconds give 2 minutes, while 60 or fewer
    // give the sentence for a minute.
    const qint64 minutes = qint64(std::ceil(seconds / 60.0));
    if (minutes > 1)
        return tr("Try again in %1 minutes.").arg(minutes);
    return tr("Try again in a minute.");
}

QString vaultIdFolderName(const QByteArray &vaultId)
{
    return QString::fromLatin1(vaultId.toHex());
}

// The ordinary vault folder is the answer only if its manifest bears this id and has no key slots.
// Otherwise, or when the manifest can't be read, it is the folder named by the id under hrsm,
// without a check that it exists.
QString notesVaultFolder(const QByteArray &vaultId, const QString &dataFolder)
{
    const QString privateFolder = vaultFolder(dataFolder);
    try {
        const crypto::VaultManifest manifest = vault::readManifest(privateFolder);
        if (manifest.workspaceID.toRfc4122() == vaultId && manifest.keySlots.isEmpty())
            return privateFolder;
    } catch (const std::exception &) {
    }
    return hrsmFolder(dataFolder) + u'/' + vaultIdFolderName(vaultId) + QStringLiteral("/vault");
}

// Encryption is tested first, so a plain library's manifest isn't read. An unreadable manifest
// counts as no, which makes Gate::open discard an unfinished set-up.
bool isDeviceKeyVault(const QString &dataFolder)
{
    try {
        const QString folder = vaultFolder(dataFolder);
        return vault::isEncrypted(folder) && vault::readManifest(folder).keySlots.isEmpty();
    } catch (const std::exception &) {
        return false;
    }
}

Gate::Gate(QString dataFolder, hrsm::CredentialKind kind, Environment environment)
    : dataFolder(std::move(dataFolder)), kind(kind), environment(std::move(environment))
{
    // Inside this body the names mean the parameters, already moved from; makeRing, as a method,
    // sees the members.
    makeRing();
}

// Leaves keyring null when no store can be had. That isn't an error yet, since unlock tries again.
void Gate::makeRing()
{
    try {
        if (environment.bindingStores)
            keyring = makeKeyring(hrsmFolder(dataFolder), environment, environment.bindingStores(environment.secrets));
    } catch (const std::exception &) {
        keyring.reset();
    }
}

Gate::Gate() = default;

Gate::~Gate() = default;

std::unique_ptr<Gate> Gate::open(const QString &dataFolder, const Environment &environment)
{
    const QString setup = setupFolder(dataFolder);
    const QString hrsm = hrsmFolder(dataFolder);
    // A set-up folder still here means set-up didn't finish. With the vault already under a device
    // key and no hrsm folder, the rename completes it; in any other state the set-up is discarded.
    if (QFileInfo(setup).isDir()) {
        if (isDeviceKeyVault(dataFolder) && !QFileInfo::exists(hrsm)) {
            vault::fileStep(vault::FileStep::rename, setup);
            QDir().rename(setup, hrsm);
        } else {
            // The stash first: once the folder is gone nothing says it is there.
            dropStash(dataFolder);
            eraseWithAnyStore(setup, environment);
        }
    }
    // Asked after the rename, which may only now have brought the keys into place.
    if (!hasKeys(dataFolder))
        return nullptr;
    const QString marker = turningOffMarker(dataFolder);
    if (QFileInfo::exists(marker)) {
        // The marker says that turning off began, the vault how far it got. A plain vault means
        // going forward, without a gate; an encrypted one means the marker is dropped and the mode
        // stays on.
        if (!vault::isEncrypted(vaultFolder(dataFolder))) {
            // The files and sign-ins go back before the keys go; should that fail, the next
            // launch tries again over the plain library.
            if (restoreFromPlainLibrary(dataFolder, environment))
                eraseWithAnyStore(hrsm, environment);
            return nullptr;
        }
        QFile::remove(marker);
    }

    cleanUpAtLaunch(dataFolder, environment);

    const std::optional<Config> config = readConfig(hrsm);
    auto gate = std::make_unique<Gate>(dataFolder, config ? config->credentialKind : hrsm::CredentialKind::passcode,
                                       environment);

    // A separate, short-lived key ring does the recovery. If it fails the gate is still returned,
    // and unlock gives its own answer.
    try {
        if (environment.bindingStores) {
            std::unique_ptr<hrsm::Keyring> housekeeping =
                makeKeyring(hrsm, environment, environment.bindingStores(environment.secrets));
            hrsm::removeKeysTempFiles(hrsm);
            housekeeping->recover();
        }
    } catch (const std::exception &) {
    }
    return gate;
}

std::variant<Unlocked, QString> Gate::unlock(const QString &text)
{
    // Held for the whole attempt, so two unlocks can't use the key ring at the same time.
    std::lock_guard guard(mutex);
    const QString fallback = tr("Velmora can't unlock right now.");
    if (text.isEmpty())
        return fallback;
    // The desktop's keyring may not have answered when the unlock screen came up (still starting,
    // or locked behind its own prompt): without another look the notes stayed out of reach until
    // the next launch.
    if (!keyring)
        makeRing();
    if (!keyring)
        return fallback;

    hrsm::UnlockResult result;
    try {
        hrsm::Credential credential(text, kind);
        result = keyring->unlock(credential);
        credential.wipe();
    } catch (const std::exception &) {
        // The credential screen's thread must get an answer, never an exception.
        return fallback;
    }
    if (result.status == hrsm::UnlockStatus::incorrect)
        return tr("Incorrect. Try again.");
    if (result.status == hrsm::UnlockStatus::refused)
        return result.wait ? waitText(*result.wait) : fallback;

    // The copy has to be taken before the ring is told to forget its keys.
    std::optional<hrsm::UnlockedKeys> keys = keyring->unlocked();
    keyring->forgetUnlocked();
    // The copy's root key wipes itself when it goes.
    if (!keys || keys->vaultId.size() != 16)
        return fallback;
    // A plain byte array doesn't clear itself, so it is wiped both after the vault is unlocked and
    // in the catch.
    QByteArray root = keys->rootKey.toByteArray();
    try {
        auto pinSettings =
            std::make_shared<QSettings>(hrsmFolder(dataFolder) + QStringLiteral("/pins.ini"), QSettings::IniFormat);
        vault::VaultPins pins(pinSettings);
        const QString folder = notesVaultFolder(keys->vaultId, dataFolder);
        std::shared_ptr<vault::VaultStore> store = vault::unlockWithDeviceKey(folder, root);
        crypto::wipe(root);
        Unlocked unlocked;
        unlocked.vault = vault::openVault(std::move(store), pins, false);
        unlocked.otherOpened = result.status == hrsm::UnlockStatus::otherOpened;
        // Needs privateOpened, so it can't be true together with otherOpened.
        unlocked.destroysOnSecond = result.status == hrsm::UnlockStatus::privateOpened && keys->destroysOnSecond;
        return unlocked;
    } catch (const std::exception &) {
        crypto::wipe(root);
        // The credential was accepted by this point, so the sentence speaks of the notes and
        // doesn't ask for another try.
        return tr("Velmora couldn't open your notes.");
    }
}

} // namespace velm::app::highrisk
