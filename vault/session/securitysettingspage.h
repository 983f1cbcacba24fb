#pragma once

#include "highrisk/setup.h"
#include "vault/backups.h"
#include "vault/crypto/manifest.h"
#include "vault/crypto/recoverykey.h"
#include "vault/migration.h"
#include "vault/session/lockscreen.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace velm::storage {
class SyncService;
}

namespace velm::app {

// What the encryption actions do to the library's files, replaceable where tests stand in for a
// failing disk. Each defaults to the vault's own operation.
struct SecurityOperations {
    std::function<vault::SpaceCheck(const QString &dataFolder)> checkSpace;
    std::function<std::unique_ptr<store::LibraryFileLock>(const QString &dataFolder, const crypto::VaultManifest &,
                                                          const crypto::VaultKeys &)>
        enableEncryption;
    std::function<void(const QString &dataFolder, store::WorkingCopy &, vault::VaultStore &)> disableEncryption;
    std::function<bool(const QString &dataFolder)> pendingMigration;
    std::function<int(store::WorkingCopy &, vault::VaultStore &, const QString &target)> writeEncryptedBackup;
    std::function<bool(const QString &folder)> isEncryptedBackup;
    std::function<void(const QString &dataFolder, const QString &backupFolder)> restoreEncryptedBackup;
    // Hands the new recovery key to keep before the vault is switched to it; see vault::replaceKeys.
    std::function<crypto::RecoveryKey(const QString &dataFolder, store::WorkingCopy &, vault::VaultStore &,
                                      const QString &passphrase, const vault::KeepRecoveryKey &keep)>
        replaceKeys;
    // The folder chooser; an empty text when cancelled.
    std::function<QString(QWidget *parent, const QString &caption)> chooseFolder;
    // Starts the program again and ends this one.
    std::function<void()> relaunch;

    static SecurityOperations real();
};

// The "Privacy && Security" page of a normal session: whether the notes are encrypted, the actions
// that fit, and this PC's unlock settings.
class SecuritySettingsPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool encryptionAvailable = true;
        bool helloAvailable = false;
        QString dataFolder;
        std::function<int()> noteCount;
        // The main window's hooks that stop and restart everything that writes to the library.
        std::function<highrisk::SetupHooks()> writerHooks;
        // The vault.json of an encrypted repository another device made at the storage, while this
        // library is readable.
        std::function<std::optional<QByteArray>()> foreignVault;
        SecurityOperations operations = SecurityOperations::real();
    };

    SecuritySettingsPage(storage::SyncService *sync, Options options, QWidget *parent);
    ~SecuritySettingsPage() override;

    void refresh();
    // The state's colour, from the palette in effect.
    void colourState();

public slots:
    void turnOn();
    void join();
    void backUp();
    void restoreBackup();
    void turnOff();
    void makeNewKeys();
    void pair();

private:
    void stopSync();
    void suspendWriters();
    void resumeSync();
    void relaunch();
    void changeQuickUnlock(bool on);
    void changeSharedDevice(bool on);
    std::optional<crypto::VaultManifest> foreignManifest() const;

    storage::SyncService *sync = nullptr;
    Options options;
    bool writersSuspended = false;
    QLabel *stateLabel = nullptr;
    QLabel *description = nullptr;
    QLabel *joinNote = nullptr;
    QLabel *unavailableNote = nullptr;
    QLabel *restoreNote = nullptr;
    QLabel *cloudCopiesNote = nullptr;
    QPushButton *turnOnButton = nullptr;
    QPushButton *joinButton = nullptr;
    QPushButton *newKeysButton = nullptr;
    QPushButton *turnOffButton = nullptr;
    QPushButton *restoreButton = nullptr;
    QPushButton *lockNowButton = nullptr;
    QPushButton *changePassphraseButton = nullptr;
    QPushButton *newRecoveryKeyButton = nullptr;
    QPushButton *addDeviceButton = nullptr;
    QLabel *deviceLabel = nullptr;
    QPushButton *backUpButton = nullptr;
    QLabel *deviceNote = nullptr;
    QCheckBox *helloCheck = nullptr;
    QCheckBox *sharedCheck = nullptr;
    QComboBox *lockCombo = nullptr;
    QWidget *whileEncryptedSection = nullptr;
    QWidget *thisPcSection = nullptr;
};

// A modal prompt for the vault passphrase or recovery key; nothing when cancelled or left empty.
std::optional<SecretText> askVaultSecret(QWidget *parent, const QString &title, const QString &text,
                                         const QString &okText);
// The keys the text opens, as a passphrase or else as a recovery or unexpired pairing key.
std::optional<crypto::VaultKeys> unlockWithSecret(const crypto::VaultManifest &manifest, const QString &text);

} // namespace velm::app
