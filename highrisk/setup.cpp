/*
 * Turns a plain library into a High-Risk one, and supplies the checks, notices and ready-made
 * notes that go with it. setUp() starts with refusals that change nothing, then makes the keys and
 * the second set of notes in a separate set-up folder. Only after that does it suspend work on the
 * real library, stash the storage files and calendar tokens inside it and encrypt it. The set-up
 * folder is then renamed into place, and the stashed originals are removed last. Once keys are
 * made, eraseAndFail handles failures, and rollBack takes over after the suspension.
 */
#include "highrisk/setup.h"

#include "document/blockconversion.h"
#include "highrisk/keys/credential.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keyring.h"
#include "highrisk/keys/securitymodeerror.h"
#include "sealing/secretstore.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/keymanager.h"
#include "vault/fileops.h"
#include "vault/migration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator64>
#include <QUuid>

namespace velm::app::highrisk {

namespace {

Outcome failed(const QString &message)
{
    return {false, message};
}

// The sentence promises that nothing was changed, so return it only where that holds: before the
// first change, or after undoing it.
QString defaultFailure()
{
    return tr("High-Risk Security Mode couldn't be set up. Nothing was changed.");
}

// The mode's keys live in the desktop's keyring: without it (none running, or one left locked)
// the user can do something about it, once told.
QString noKeyringFailure()
{
    return tr("High-Risk Security Mode couldn't be set up: Velmora needs the desktop's keyring (a Secret Service "
              "such as GNOME Keyring), and it isn't running or stayed locked. Unlock it, then try again. Nothing was "
              "changed.");
}

bool isKeyringMissing(const std::exception &error)
{
    // A missing keyring shows up in two ways: as the secret store's own error, or as a mode error
    // of the secretStore kind. The pointer form of dynamic_cast gives null for other types instead
    // of throwing.
    if (dynamic_cast<const seal::SecretStoreError *>(&error))
        return true;
    const auto *mode = dynamic_cast<const hrsm::SecurityModeError *>(&error);
    return mode && mode->kind() == hrsm::SecurityModeError::secretStore;
}

// Makes a folder's plain library an encrypted one under a root key only the key ring holds.
std::unique_ptr<store::LibraryFileLock> encryptUnderRootKey(const QString &folder, const crypto::Key &rootKey,
                                                            const QByteArray &vaultId)
{
    // This byte form of the root key is wiped both when creating the manifest throws and when it
    // succeeds, before the library's files are touched. The returned lock is the caller's to hold
    // or release.
    QByteArray root = rootKey.toByteArray();
    std::optional<crypto::keymanager::ManifestAndKeys> created;
    try {
        created.emplace(crypto::keymanager::createForRootKey(root, QUuid::fromRfc4122(vaultId)));
    } catch (...) {
        crypto::wipe(root);
        throw;
    }
    crypto::wipe(root);
    return vault::enableEncryption(folder, created->manifest, created->keys);
}

// File contents may be any bytes, which a JSON string can't hold, so they go in as Base64. A file
// named a holding the two bytes "hi" gives {"copyDeleted":false,"files":{"a":"aGk="}}.
QString storageStash(const QMap<QString, QByteArray> &files)
{
    QJsonObject named;
    for (auto file = files.begin(); file != files.end(); ++file)
        named.insert(file.key(), QString::fromLatin1(file.value().toBase64()));
    QJsonObject object;
    object.insert(u"files", named);
    object.insert(u"copyDeleted", false);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Hands out a reference to one static slot, so that setUp() can store the lock of the newly
// encrypted library there. It stays held after setUp() returns; assigning to the slot or resetting
// it releases the lock.
std::unique_ptr<store::LibraryFileLock> &libraryLockUntilRestart()
{
    static std::unique_ptr<store::LibraryFileLock> lock;
    return lock;
}

// Returns the first reason that applies, as a sentence for the user, or nothing when set-up may go
// on. It only looks, so it can be called before setUp() to explain a refusal early.
std::optional<QString> setupBlocker(const QString &dataFolder, bool syncing)
{
    if (vault::isEncrypted(vaultFolder(dataFolder)))
        return tr("High-Risk Security Mode can't be set up for notes that are already encrypted with a passphrase. "
                  "Turn encryption off first.");
    if (hasKeys(dataFolder))
        return tr("High-Risk Security Mode is already on.");
    if (syncing)
        return tr("Stop syncing first (Settings \u203a Storage & Sync): High-Risk Security Mode keeps your notes on "
                  "this PC only. The copy at your storage provider stays readable there until you delete it there.");
    return std::nullopt;
}

std::optional<QString> spaceProblem(const vault::SpaceCheck &space)
{
    if (space.libraryBytes > vault::largestLibraryToEncrypt)
        return tr("This library is too large to keep encrypted.");
    // Room for the attachments plus a sixty-fourth, twice the library and 16 MiB more. With 640
    // MiB of attachments and a 50 MiB library that is 640 + 10 + 100 + 16 = 766 MiB, and exactly
    // that much free space is enough.
    const qint64 needed =
        space.attachmentBytes + space.attachmentBytes / 64 + 2 * space.libraryBytes + qint64(16777216);
    if (space.freeBytes < needed)
        return tr("There isn't enough free space. Nothing was changed.");
    return std::nullopt;
}

std::optional<QString> checkAccountPassword()
{
    const Environment &environment = appEnvironment();
    // No value means the check passed or there is none; a value is the message to show. setUp()
    // makes the same check on the environment it is given, not on this one.
    if (!environment.accountPasswordCheck)
        return std::nullopt;
    return environment.accountPasswordCheck();
}

// Each line that isn't blank becomes a paragraph with its own spaces kept, while the title is
// trimmed. "Milk", an empty line and " Eggs" give two paragraphs, the second still indented.
void addOtherNotes(store::Library &library, const QList<NoteText> &notes)
{
    for (const NoteText &note : notes) {
        const QString title = note.first.trimmed();
        blocks::BlockList paragraphs;
        for (const QString &line : note.second.split(u'\n')) {
            if (line.trimmed().isEmpty())
                continue;
            blocks::Block block;
            block.runs.append(blocks::Run{line, {}, false});
            paragraphs.push_back(std::move(block));
        }
        // A note with only a title or only a body is still made; one with neither is skipped.
        if (title.isEmpty() && paragraphs.empty())
            continue;
        const store::PreparedNote prepared = store::prepareNote(blocks::toDocument(paragraphs));
        library.createNote(library.defaultNotebookId(), title, prepared);
    }
}

// Shuffles a copy of the built-in notes and returns the first count of them, so none comes twice.
// Asking for more than there are returns them all; zero or less means a random number from 3 to 5.
QList<NoteText> sampleNotes(int count)
{
    const std::vector<NoteText> &builtIn = sampleNotes();
    QList<NoteText> notes(builtIn.begin(), builtIn.end());
    QRandomGenerator64 *random = QRandomGenerator64::system();
    for (qsizetype n = notes.size() - 1; n >= 1; --n) {
        // Only 32 random bits are kept, so the product below fits in 64 bits.
        const quint64 r = quint32(random->generate());
        // Scales r to a position from 0 to n without a division. With n 19, r 2147483648 gives 10
        // and the largest r gives 19. Position n itself must be possible, or a note could never
        // stay where it is.
        const qsizetype j = qsizetype((r * quint64(n + 1)) >> 32);
        notes.swapItemsAt(n, j);
    }
    // The same scaling over three values gives 0, 1 or 2, added to 3.
    if (count <= 0)
        count = 3 + int((quint64(quint32(random->generate())) * 3) >> 32);
    return notes.mid(0, std::min<qsizetype>(count, notes.size()));
}

QString previewNotice()
{
    return tr("High-Risk Security Mode is a preview. It hasn't yet been reviewed by an independent cryptographer or "
              "tested against a forensic examiner, so don't rely on it where your safety depends on it.");
}

QString destructionNotice()
{
    return tr("Someone examining this PC may be able to tell it happened, and destruction hasn't been reviewed by an "
              "independent cryptographer or tested against forensic tools.");
}

QString turnOffNotice()
{
    return tr("After that, this mode can't be turned off on this PC, because turning it off needs your private "
              "notes: Velmora's data folder would have to be removed by hand.");
}

QString deviceCheckNotice()
{
    return tr("Makes a throwaway setup with this PC's key file in ~/.local/share/velmora-keys, apart from your notes "
              "and keys, unlocks it normally and then with destruction, and reports what the keyring shows before and "
              "after each, then "
              "removes all of it. Nothing of your notes or of High-Risk Security Mode is read or changed. Takes up "
              "to half a minute.");
}

// Runs in a fixed order, and moving a step changes what a failure can still undo. On success the
// caller must treat the open library as replaced on disk, with its lock kept in
// libraryLockUntilRestart().
Outcome setUp(const SetupRequest &request, store::Library &library, const QString &dataFolder, bool syncing,
              const SetupHooks &hooks, const Environment &environment)
{
    if (const std::optional<QString> blocker = setupBlocker(dataFolder, syncing))
        return failed(*blocker);
    if (environment.accountPasswordCheck) {
        if (const std::optional<QString> message = environment.accountPasswordCheck())
            return failed(*message);
    }
    if (const std::optional<QString> problem = spaceProblem(vault::checkSpace(dataFolder)))
        return failed(*problem);

    std::shared_ptr<hrsm::DeviceBindingStore> bindings;
    try {
        // Thrown into the handler just below, so having no store at all gives the same TPM message
        // as a store that can't be made.
        if (!environment.bindingStores)
            throw hrsm::SecurityModeError(hrsm::SecurityModeError::tpmUnavailable, "no store");
        bindings = environment.bindingStores(environment.secrets);
    } catch (const std::exception &error) {
        if (isKeyringMissing(error))
            return failed(noKeyringFailure());
        return failed(tr("This PC can't keep the keys High-Risk Security Mode needs (it needs a TPM 2.0). Nothing "
                         "was changed."));
    }

    const QString setup = setupFolder(dataFolder);
    std::unique_ptr<hrsm::Keyring> keyring;
    std::optional<hrsm::ProvisionedKeys> keys;
    try {
        keyring = makeKeyring(setup, environment, bindings);
        // Clears what an earlier attempt that stopped partway may have left in the set-up folder,
        // before new keys are made there.
        keyring->erase();
        hrsm::Credential privateOne(request.privateCredential, request.credentialKind);
        hrsm::Credential second(request.secondCredential, request.credentialKind);
        keys = keyring->provision(privateOne, second, request.destroysOnSecond);
    } catch (const hrsm::SecurityModeError &error) {
        // A refused credential is the one failure here that other input can cure, so it gets its
        // own message.
        if (error.kind() == hrsm::SecurityModeError::credentialRefused)
            return failed(tr("Those can't be used. Choose others."));
        return failed(isKeyringMissing(error) ? noKeyringFailure() : defaultFailure());
    } catch (const std::exception &error) {
        return failed(isKeyringMissing(error) ? noKeyringFailure() : defaultFailure());
    }
    // From here the key ring and hrsm-setup go again on every failure.
    const auto eraseAndFail = [&] {
        keyring->erase();
        return failed(defaultFailure());
    };
    // Both ids are read as RFC 4122 UUIDs, which take exactly 16 bytes; another length would give
    // a null UUID.
    if (keys->privateVaultId.size() != 16 || keys->otherVaultId.size() != 16)
        return eraseAndFail();

    try {
        const QString otherFolder = setup + u'/' + vaultIdFolderName(keys->otherVaultId);
        if (!QDir().mkpath(otherFolder))
            throw hrsm::SecurityModeError(hrsm::SecurityModeError::verificationFailed, "folder");
        {
            // The inner block closes this library before its files are encrypted in the next step.
            std::unique_ptr<store::Library> other = store::Library::open(vault::libraryFile(otherFolder));
            addOtherNotes(*other, request.otherNotes);
        }
        // The lock is released at once, since nobody goes on using these notes now and their
        // folder is renamed later as part of the set-up folder.
        encryptUnderRootKey(otherFolder, keys->otherRootKey, keys->otherVaultId).reset();
        vault::recoverMigration(otherFolder);
        // Written into the set-up folder, so the rename brings it into place together with the
        // keys.
        writeConfig(Config{1, request.credentialKind}, setup);
    } catch (const std::exception &) {
        return eraseAndFail();
    }

    // Left until the second set is finished: the failures above never touched the real library and
    // have nothing to resume. From here on, a failure has to go through rollBack.
    if (hooks.suspend)
        hooks.suspend();

    const QMap<QString, QByteArray> storageFiles = readStorageFiles(dataFolder);
    TokenMap calendar;
    if (environment.calendarTokens) {
        // Calendar tokens that can't be read don't stop the set-up. The map keeps those loaded so
        // far, and only those are removed from their store at the end.
        try {
            for (const QString &key : environment.calendarTokens->keys()) {
                if (std::optional<storage::OAuthTokens> tokens = environment.calendarTokens->load(key))
                    calendar.insert(key, *tokens);
            }
        } catch (const std::exception &) {
        }
    }

    // Each entry is blanked in its own try, so a failure on the first doesn't skip the second.
    // Work resumes on the library before the keys are erased, and the returned outcome is
    // eraseAndFail's.
    const auto rollBack = [&] {
        try {
            library.setMeta(QLatin1String(storageKey), QString());
        } catch (const std::exception &) {
        }
        try {
            library.setMeta(QLatin1String(calendarTokensKey), QString());
        } catch (const std::exception &) {
        }
        if (hooks.resume)
            hooks.resume();
        return eraseAndFail();
    };

    // Stashed while the library is still plain, so that the encryption that follows covers these
    // entries too. Empty sets of files write nothing.
    try {
        if (!storageFiles.isEmpty())
            library.setMeta(QLatin1String(storageKey), storageStash(storageFiles));
        if (const std::optional<QString> text = tokenMapJson(calendar))
            library.setMeta(QLatin1String(calendarTokensKey), *text);
    } catch (const std::exception &) {
        return rollBack();
    }

    try {
        // Keeping the lock in the static slot holds it beyond this function; a local variable
        // would release it on return.
        libraryLockUntilRestart() = encryptUnderRootKey(dataFolder, keys->privateRootKey, keys->privateVaultId);
    } catch (const std::exception &) {
        // A change that took effect all the same is finished now rather than at the next launch,
        // which could still undo it and leave the mode on over a library no credential opens.
        if (!vault::pendingMigration(dataFolder))
            return rollBack();
        // Finishing the change may still not leave an encrypted library, so the folder itself is
        // asked: only a device-key vault goes on to the steps below, and anything else is rolled
        // back.
        vault::recoverMigration(dataFolder);
        if (!isDeviceKeyVault(dataFolder))
            return rollBack();
    }

    vault::fileStep(vault::FileStep::rename, setup);
    // Comes after the private library is encrypted, and moves the key ring, the config and the
    // second set together. Done earlier, a failed encryption would leave the mode's folder in
    // place beside a plain library.
    QDir().rename(setup, hrsmFolder(dataFolder));

    // The originals go only now, when the encrypted library holds the stash. Removed any sooner,
    // they would be lost if the encryption failed and rollBack blanked the stash.
    clearTokens(environment.storageTokens);
    if (environment.calendarTokens) {
        // The mode is already on here, so a token that can't be removed doesn't turn the result
        // into a failure; the loop ends there and the remaining clean-up still runs.
        try {
            for (auto key = calendar.keyBegin(); key != calendar.keyEnd(); ++key)
                environment.calendarTokens->remove(*key);
        } catch (const std::exception &) {
        }
    }
    removeStorageFiles(dataFolder);
    if (environment.settings)
        forgetLibraryLocation(*environment.settings);
    wipeLeftovers(dataFolder, environment);
    excludeFromIndexing(dataFolder);
    return {true, QString()};
}

} // namespace velm::app::highrisk
