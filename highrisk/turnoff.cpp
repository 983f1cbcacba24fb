/*
 * Turns the mode off: checks the private credential, decrypts the library, and puts back the
 * storage files and calendar sign-ins that were stashed in it. turnOff leaves a marker on disk
 * before it changes anything else, and restoreFromPlainLibrary can be run again from the stash, so
 * an interrupted run can be finished later. The key ring is erased last, after the restore has
 * reported success. dropStash covers the opposite case, a set-up that stopped while the library
 * was still plain.
 */
#include "highrisk/gate.h"
#include "highrisk/turnoff.h"

#include "document/json.h"
#include "highrisk/keys/credential.h"
#include "highrisk/keys/keyring.h"
#include "store/core/library.h"
#include "store/workingcopy/workingcopy.h"
#include "vault/fileops.h"
#include "vault/migration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>

namespace velm::app::highrisk {

namespace {

// The stash is a small object of names and Base64 texts.
constexpr int stashDepth = 4;

} // namespace

bool isRestorableName(const QString &name)
{
    // The name comes from stored JSON and is joined to the data folder, so a separator could lead
    // out of it: "storage.json" passes, "storage/../x" and "notes.json" don't. The prefix is
    // matched case-sensitively.
    return name.startsWith(QLatin1String("storage")) && !name.contains(u'/') && !name.contains(u'\\') &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

void restoreStorageFiles(const QString &stash, const QString &dataFolder)
{
    if (stash.isEmpty())
        return;
    const std::optional<QJsonValue> parsed = json::parse(stash.toUtf8(), stashDepth);
    if (!parsed || !parsed->isObject())
        return;
    // A missing or mistyped "files" member gives an empty object, so the loop then does nothing.
    const QJsonObject files = parsed->toObject().value(u"files").toObject();
    const QDir folder(dataFolder);
    for (auto member = files.begin(); member != files.end(); ++member) {
        if (!isRestorableName(member.key()))
            continue;
        const QByteArray bytes = QByteArray::fromBase64(member.value().toString().toLatin1());
        // QSaveFile writes to a temporary file and swaps it in on commit, so a short write leaves
        // the file that was there before untouched.
        QSaveFile file(folder.filePath(member.key()));
        vault::fileStep(vault::FileStep::write, file.fileName());
        if (!file.open(QIODevice::WriteOnly))
            continue;
        if (file.write(bytes) == bytes.size())
            file.commit();
        else
            file.cancelWriting();
    }
}

bool restoreFromPlainLibrary(const QString &dataFolder, const Environment &environment)
{
    try {
        std::unique_ptr<store::Library> library = store::Library::open(vault::libraryFile(dataFolder));
        const QString stash = library->meta(QLatin1String(storageKey));
        const QString tokensText = library->meta(QLatin1String(calendarTokensKey));
        restoreStorageFiles(stash, dataFolder);
        if (!tokensText.isNull() && environment.calendarTokens) {
            const TokenMap tokens = tokenMapFromJson(tokensText);
            for (auto entry = tokens.begin(); entry != tokens.end(); ++entry) {
                // Leaving here skips the removals below, so the whole stash is still there for
                // another attempt.
                if (!environment.calendarTokens->store(entry.key(), entry.value()))
                    return false;
            }
        }
        // Gone only once everything is back, so a crash before this point restores it all again.
        if (!stash.isNull())
            library->setMeta(QLatin1String(storageKey), QString());
        if (!tokensText.isNull())
            library->setMeta(QLatin1String(calendarTokensKey), QString());
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void dropStash(const QString &dataFolder)
{
    const QString file = vault::libraryFile(dataFolder);
    // In an encrypted vault the stash is what turning the mode off will need, so it is left alone
    // there.
    if (!QFileInfo::exists(file) || vault::isEncrypted(vaultFolder(dataFolder)))
        return;
    try {
        std::unique_ptr<store::Library> library = store::Library::open(file);
        for (const char *key : {storageKey, calendarTokensKey}) {
            if (!library->meta(QLatin1String(key)).isNull())
                library->setMeta(QLatin1String(key), QString());
        }
    } catch (const std::exception &) {
    }
}

Outcome turnOff(const QString &credentialText, int credentialKind, store::Library &library, vault::OpenedVault &opened,
                const QString &dataFolder, const std::function<void()> &prepare, const Environment &environment)
{
    const QString unchanged = tr("High-Risk Security Mode couldn't be turned off. Nothing was changed.");
    const auto kind = hrsm::CredentialKind(credentialKind);

    std::unique_ptr<hrsm::Keyring> keyring;
    try {
        // Without binding stores no key ring can be made, and since nothing has been written yet
        // the caller can be told that nothing changed.
        if (!environment.bindingStores)
            return {false, unchanged};
        keyring = makeKeyring(hrsmFolder(dataFolder), environment, environment.bindingStores(environment.secrets));
    } catch (const std::exception &) {
        return {false, unchanged};
    }

    hrsm::UnlockResult result;
    try {
        hrsm::Credential credential(credentialText, kind);
        result = keyring->checkPrivate(credential);
        credential.wipe();
    } catch (const std::exception &) {
        return {false, unchanged};
    }
    // The check was made for its status alone; what it unlocked is dropped before the long steps
    // below, and on the refusal paths too.
    keyring->forgetUnlocked();
    if (result.status != hrsm::UnlockStatus::privateOpened) {
        if (result.status == hrsm::UnlockStatus::refused && result.wait)
            return {false, waitText(*result.wait)};
        return {false, kind == hrsm::CredentialKind::passcode ? tr("That isn't your private passcode.")
                                                              : tr("That isn't your private PIN.")};
    }

    const QString marker = turningOffMarker(dataFolder);
    {
        // The marker has to exist before decryption starts, because afterwards a plain library
        // alone wouldn't tell that a restore is still owed. Its presence is the whole message: the
        // file stays empty, and the scope closes it before the work goes on.
        vault::fileStep(vault::FileStep::write, marker);
        QFile file(marker);
        if (!file.open(QIODevice::WriteOnly))
            return {false, unchanged};
    }
    if (prepare)
        prepare();

    // The stash stays in the library through decryption: the plain library carries it, and it
    // leaves only once the files and sign-ins are back.
    Q_UNUSED(library);

    bool decrypted = false;
    try {
        // The flush comes before the pause, while the working copy still takes writes. The lock
        // file is given up before the migration and is taken again below if decryption didn't
        // happen.
        opened.workingCopy->flush();
        opened.workingCopy->setWritesPaused(true);
        if (opened.lockFile)
            opened.lockFile->unlock();
        vault::disableEncryption(dataFolder, *opened.workingCopy, *opened.store);
        decrypted = true;
    } catch (const std::exception &) {
        opened.workingCopy->setWritesPaused(false);
        // A change that took effect all the same is finished now: a later launch could still undo
        // it after the key ring is gone.
        if (vault::pendingMigration(dataFolder)) {
            vault::recoverMigration(dataFolder);
            // The outcome is read from the disk and not from the exception: once recovery has run,
            // a vault that is no longer encrypted counts as decrypted and goes on to the restore.
            decrypted = !vault::isEncrypted(vaultFolder(dataFolder));
        }
    }
    if (!decrypted) {
        opened.workingCopy->setWritesPaused(false);
        // tryLock(0) doesn't wait. If the lock can't be had back at once, the object is dropped so
        // that the opened vault doesn't carry a lock it doesn't hold.
        if (opened.lockFile && !opened.lockFile->tryLock(0))
            opened.lockFile.reset();
        // The library is still encrypted, so the marker must go or it would announce a turn-off
        // that isn't under way.
        QFile::remove(marker);
        return {false, tr("Turning it off stopped before it was done. Your notes are as they were.")};
    }
    // With the marker in place and the library plain, the next launch does this again if it stops.
    if (restoreFromPlainLibrary(dataFolder, environment))
        keyring->erase();
    // Success here means the library is plain. If the restore returned false, the key ring and the
    // marker both stay for the next attempt.
    return {true, QString()};
}

} // namespace velm::app::highrisk
