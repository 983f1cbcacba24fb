/*
 * Builds the settings page for encryption, and holds the file operations its actions run and the
 * helpers that ask for a secret and try it. The constructor lays out the widgets once and connects
 * them; refresh then decides from the sync service, the session and the options which of them
 * show, are enabled or are checked. The handlers here change a stored setting or open a dialog,
 * and those that change a setting end in refresh, so that the page falls back to what was really
 * stored when a change fails. Signals of the check boxes and the lock list are blocked while
 * refresh fills them in, or it would set off those handlers itself.
 */
#include "vault/session/securitysettingspage.h"

#include "platform/palettefollow.h"
#include "platform/settingslook.h"
#include "platform/startfolders.h"
#include "sync/service/storagesettings.h"
#include "sync/service/synchost.h"
#include "sync/service/syncservice.h"
#include "vault/backups.h"
#include "vault/crypto/keymanager.h"
#include "vault/manifeststore.h"
#include "vault/session/background.h"
#include "vault/session/encryptionwizard.h"
#include "vault/session/securitydialogs.h"
#include "vault/session/vaultsession.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// Empty both without a sync service and when the service has no primary storage; refresh puts a
// general phrase in its place, so the texts with %1 don't end up with a gap.
QString providerName(const storage::SyncService *sync)
{
    if (sync) {
        if (const std::optional<sync::ProviderKind> kind = sync->primaryKind())
            return storage::providerDisplayName(*kind);
    }
    return {};
}

} // namespace

// Each member is wrapped in a lambda of the exact signature, so a test can replace one of them and
// leave the others as they are. The lambdas capture nothing and can be copied with the page's
// options.
SecurityOperations SecurityOperations::real()
{
    SecurityOperations operations;
    operations.checkSpace = [](const QString &folder) { return vault::checkSpace(folder); };
    operations.enableEncryption = [](const QString &folder, const crypto::VaultManifest &manifest,
                                     const crypto::VaultKeys &keys) {
        return vault::enableEncryption(folder, manifest, keys);
    };
    // Takes the open working copy and store as well as the folder, unlike enableEncryption, which
    // starts from a readable library and is given the new manifest and keys instead.
    operations.disableEncryption = [](const QString &folder, store::WorkingCopy &copy, vault::VaultStore &store) {
        vault::disableEncryption(folder, copy, store);
    };
    operations.pendingMigration = [](const QString &folder) { return vault::pendingMigration(folder); };
    operations.writeEncryptedBackup = [](store::WorkingCopy &copy, vault::VaultStore &store, const QString &target) {
        return vault::writeEncryptedBackup(copy, store, target);
    };
    operations.isEncryptedBackup = [](const QString &folder) { return vault::isEncryptedBackup(folder); };
    operations.restoreEncryptedBackup = [](const QString &folder, const QString &backup) {
        vault::restoreEncryptedBackup(folder, backup);
    };
    operations.replaceKeys = [](const QString &folder, store::WorkingCopy &copy, vault::VaultStore &store,
                                const QString &passphrase, const vault::KeepRecoveryKey &keep) {
        return vault::replaceKeys(folder, copy, store, passphrase, keep);
    };
    // getExistingDirectory gives an empty text when the user cancels, which is the cancel value
    // the member promises its callers.
    operations.chooseFolder = [](QWidget *parent, const QString &caption) {
        return QFileDialog::getExistingDirectory(
            parent, caption, platform::startFolder(QStandardPaths::DocumentsLocation),
            QFileDialog::ShowDirsOnly);
    };
    operations.relaunch = [] {
        // An open session restarts through its own hook and quits by its own quit function, both
        // of which can be replaced. The code below it serves a library that is still readable and
        // so has no session to ask.
        if (VaultSession *session = VaultSession::instance()) {
            session->relaunch();
            return;
        }
        // The new process is started before this one leaves its event loop, so the two overlap for
        // a moment; the argument tells the new one that it is such a restart.
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("--relaunch")});
        QCoreApplication::exit(0);
    };
    return operations;
}

// The dialog lives on the stack and exec runs a nested event loop, so the call returns once the
// user has answered. The caller's text is shown as rich text: names put into it have to be escaped
// first.
std::optional<SecretText> askVaultSecret(QWidget *parent, const QString &title, const QString &text,
                                         const QString &okText)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setMinimumWidth(480);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(richLabel(text, &dialog));
    auto *field = new SecretField(&dialog);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(QObject::tr("Vault passphrase or recovery key"));
    field->setAccessibleName(QObject::tr("Vault passphrase or recovery key"));
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    buttons->addButton(okText, QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    // The OK button is added by role, not as a standard button, so that it can carry the caller's
    // words; the box still reports it through accepted because its role is AcceptRole.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // An accepted but empty field counts as a cancel, so callers don't have to handle an empty
    // secret apart from a missing one.
    if (dialog.exec() != QDialog::Accepted || field->text().isEmpty())
        return std::nullopt;
    // A copy of its own: the field wipes the one it holds as the dialog goes.
    return SecretText(field->text());
}

// Tries the text as a passphrase first and as a recovery key second, since the user types either
// into the same field. Failures of both kinds end as an empty result, without saying which: a
// wrong passphrase, a mistyped key and a damaged manifest look the same to the caller.
std::optional<crypto::VaultKeys> unlockWithSecret(const crypto::VaultManifest &manifest, const QString &text)
{
    // The exception is dropped on purpose of the second attempt: a text that isn't the passphrase
    // may still be a recovery key.
    try {
        return crypto::keymanager::unlockWithPassphrase(manifest, text);
    } catch (const std::exception &) {
    }
    try {
        // Parsing throws for a text that isn't in a recovery key's form, so an ordinary wrong
        // passphrase usually ends here, before any key is tried.
        const crypto::RecoveryKey key = crypto::RecoveryKey::parse(text);
        // The current time goes along because a pairing key has the same form but runs out: the
        // manifest's slot for it is judged against this moment.
        return crypto::keymanager::unlockWithRecoveryKey(manifest, key.view(), QDateTime::currentMSecsSinceEpoch());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Widgets are made in the order they appear. The pointers kept as members are those refresh
// changes later; labels with fixed text are left to their parent section. Connections come after
// the widgets exist, and refresh comes last because it touches nearly all of them.
SecuritySettingsPage::SecuritySettingsPage(storage::SyncService *syncService, Options givenOptions, QWidget *parent)
    : QWidget(parent), sync(syncService), options(std::move(givenOptions))
{
    // The actions offered here go through the whole library held in memory: what the program
    // freed since is handed back as the page opens, so that they start from what it uses.
    if (VaultSession::instance())
        VaultSession::handBackFreedMemory();
    QVBoxLayout *layout = settingslook::scrollingPage(this);

    settingslook::Section *encryption = settingslook::section(tr("Encryption"), this);
    auto *encryptionLayout = new QVBoxLayout(encryption);
    encryptionLayout->setSpacing(10);
    auto *stateRow = new QHBoxLayout;
    stateRow->addWidget(new QLabel(tr("Encrypt my notes"), encryption));
    stateRow->addStretch();
    stateLabel = new QLabel(encryption);
    stateLabel->setObjectName(QStringLiteral("encryptionState"));
    // "Off" is drawn in the secondary colour of the look of the time: a new look colours it again.
    look::followPalette(stateLabel, [this] { colourState(); });
    stateRow->addWidget(stateLabel);
    encryptionLayout->addLayout(stateRow);
    // Made empty: refresh fills in this text and the next one, which depend on the state and on
    // the storage's name.
    description = secondaryRichLabel(QString(), encryption);
    joinNote = richLabel(QString(), encryption);
    unavailableNote =
        richLabel(tr("Encrypting the library on this PC isn't in this version of Velmora yet."), encryption);
    look::followTextColour(unavailableNote, QColor(warningColor));
    encryptionLayout->addWidget(description);
    encryptionLayout->addWidget(joinNote);
    encryptionLayout->addWidget(unavailableNote);
    // Where a user looks for the restore while it isn't offered.
    restoreNote = secondaryRichLabel(tr("To restore an encrypted backup, start from an empty library: Restore Encrypted "
                                        "Backup… is offered here while this PC has no notes, Trash included."),
                                     encryption);
    encryptionLayout->addWidget(restoreNote);
    auto *buttonRow = new QHBoxLayout;
    turnOnButton = new QPushButton(tr("Turn On Encryption…"), encryption);
    joinButton = new QPushButton(tr("Join Encrypted Notes…"), encryption);
    restoreButton = new QPushButton(tr("Restore Encrypted Backup…"), encryption);
    lockNowButton = new QPushButton(tr("Lock Now"), encryption);
    changePassphraseButton = new QPushButton(tr("Change Passphrase…"), encryption);
    newRecoveryKeyButton = new QPushButton(tr("New Recovery Key…"), encryption);
    // One row holds the buttons of both states. Hidden widgets take no room in the layout, so the
    // visible ones close up at the left against the stretch.
    for (QPushButton *button :
         {turnOnButton, joinButton, restoreButton, lockNowButton, changePassphraseButton, newRecoveryKeyButton})
        buttonRow->addWidget(button);
    buttonRow->addStretch();
    encryptionLayout->addLayout(buttonRow);
    auto *deviceRow = new QHBoxLayout;
    deviceLabel = new QLabel(tr("iPhone or iPad"), encryption);
    deviceRow->addWidget(deviceLabel);
    deviceRow->addStretch();
    addDeviceButton = new QPushButton(tr("Add iPhone or iPad…"), encryption);
    addDeviceButton->setObjectName(QStringLiteral("addPhone"));
    deviceRow->addWidget(addDeviceButton);
    encryptionLayout->addLayout(deviceRow);
    deviceNote = secondaryRichLabel(tr("To add an iPhone or iPad, sync your notes through Dropbox, OneDrive or Box first "
                                   "(Settings › Storage & Sync): it joins from there."),
                                encryption);
    encryptionLayout->addWidget(deviceNote);
    encryptionLayout->addWidget(secondaryRichLabel(
        tr("AES-256-GCM with random keys; your passphrase is stretched with Argon2id. This protects stored files and "
           "backups of them. It doesn't protect against malware or someone using this PC while your notes are "
           "unlocked."),
        encryption));
    layout->addWidget(encryption);

    settingslook::Section *thisPc = settingslook::section(tr("This PC"), this);
    // Kept as a plain widget pointer so that refresh can hide the whole section, with its check
    // boxes and list, in one call.
    thisPcSection = thisPc;
    auto *thisPcLayout = new QVBoxLayout(thisPc);
    helloCheck = new QCheckBox(tr("Quick unlock on this PC, without the passphrase"), thisPc);
    sharedCheck = new QCheckBox(tr("This PC is shared (locks after a minute)"), thisPc);
    thisPcLayout->addWidget(helloCheck);
    thisPcLayout->addWidget(sharedCheck);
    auto *lockRow = new QHBoxLayout;
    lockRow->addWidget(new QLabel(tr("Lock:"), thisPc));
    lockCombo = new QComboBox(thisPc);
    // Each entry carries its minutes as item data, which is what gets stored and looked up; the
    // visible text can be translated freely. 0 stands for locking when the program isn't in use,
    // not for locking at once.
    lockCombo->addItem(tr("When Velmora isn't in use"), 0);
    lockCombo->addItem(tr("After 1 minute"), 1);
    for (int minutes : {5, 15, 30, 60, 240})
        lockCombo->addItem(tr("After %1 minutes").arg(minutes), minutes);
    lockRow->addWidget(lockCombo);
    lockRow->addStretch();
    thisPcLayout->addLayout(lockRow);
    thisPcLayout->addWidget(secondaryRichLabel(tr("Velmora also locks when your desktop session locks or the PC goes to "
                                              "sleep. Locking starts Velmora afresh."),
                                           thisPc));
    layout->addWidget(thisPc);

    settingslook::Section *whileEncrypted = settingslook::section(tr("While encrypted"), this);
    whileEncryptedSection = whileEncrypted;
    auto *whileLayout = new QVBoxLayout(whileEncrypted);
    whileLayout->addWidget(secondaryRichLabel(
        tr("While your notes are encrypted, Velmora doesn't check spelling as you type or learn words, show task "
           "titles in notifications or take web clips; exports and other apps' copies of attachments are readable "
           "files, and Velmora says so first."),
        whileEncrypted));
    cloudCopiesNote = secondaryRichLabel(
        tr("Your notes have encrypted copies at a cloud service. To make new keys or turn encryption off, first keep "
           "them on This PC only (Settings › Storage & Sync: Change Storage, and remove a redundant copy); "
           "afterwards, sync again into a new, empty folder."),
        whileEncrypted);
    whileLayout->addWidget(cloudCopiesNote);
    backUpButton = new QPushButton(tr("Back Up Encrypted Library…"), whileEncrypted);
    whileLayout->addWidget(backUpButton, 0, Qt::AlignLeft);
    auto *keysRow = new QHBoxLayout;
    newKeysButton = new QPushButton(tr("New Keys After a Compromise…"), whileEncrypted);
    turnOffButton = new QPushButton(tr("Turn Off Encryption…"), whileEncrypted);
    keysRow->addWidget(newKeysButton);
    keysRow->addWidget(turnOffButton);
    keysRow->addStretch();
    whileLayout->addLayout(keysRow);
    layout->addWidget(whileEncrypted);
    layout->addStretch();

    connect(turnOnButton, &QPushButton::clicked, this, &SecuritySettingsPage::turnOn);
    connect(joinButton, &QPushButton::clicked, this, &SecuritySettingsPage::join);
    connect(restoreButton, &QPushButton::clicked, this, &SecuritySettingsPage::restoreBackup);
    connect(backUpButton, &QPushButton::clicked, this, &SecuritySettingsPage::backUp);
    connect(newKeysButton, &QPushButton::clicked, this, &SecuritySettingsPage::makeNewKeys);
    connect(turnOffButton, &QPushButton::clicked, this, &SecuritySettingsPage::turnOff);
    connect(addDeviceButton, &QPushButton::clicked, this, &SecuritySettingsPage::pair);
    // The session is looked up at the click, not captured, since it can end or be replaced while
    // the page lives.
    connect(lockNowButton, &QPushButton::clicked, this, [] {
        if (VaultSession *session = VaultSession::instance())
            session->lock();
    });
    // The keys are tested again here although the button is hidden without them: the state may
    // have changed since the last refresh. The dialog gets its own share of the store, which keeps
    // it alive while exec runs.
    connect(changePassphraseButton, &QPushButton::clicked, this, [this] {
        if (!sync || !sync->vaultKeys())
            return;
        ChangePassphraseDialog dialog(sync->vaultKeys(), this);
        dialog.exec();
    });
    // Follows the same pattern as the passphrase dialog: no keys, no dialog. The result of exec
    // isn't needed, as the dialog writes the new key itself before it is accepted.
    connect(newRecoveryKeyButton, &QPushButton::clicked, this, [this] {
        if (!sync || !sync->vaultKeys())
            return;
        NewRecoveryKeyDialog dialog(sync->vaultKeys(), this);
        dialog.exec();
    });
    connect(helloCheck, &QCheckBox::toggled, this, &SecuritySettingsPage::changeQuickUnlock);
    connect(sharedCheck, &QCheckBox::toggled, this, &SecuritySettingsPage::changeSharedDevice);
    // activated comes from the user's choice alone, not from setCurrentIndex, so filling the list
    // in refresh doesn't store a value. Setting a value may throw; the refresh after it then puts
    // the list back on the minutes still in force.
    connect(lockCombo, &QComboBox::activated, this, [this](int index) {
        try {
            VaultSession::setLockAfterMinutes(unsigned(lockCombo->itemData(index).toInt()));
        } catch (const std::exception &) {
        }
        refresh();
    });
    // The state can change without a click here, for instance when the storage is changed or keys
    // are attached, so the page follows the service. Without a service it is filled in once and
    // after its own actions.
    if (sync)
        connect(sync, &storage::SyncService::changed, this, &SecuritySettingsPage::refresh);
    refresh();
}

SecuritySettingsPage::~SecuritySettingsPage() = default;

// Reads the manifest another device left at the storage. A missing hook, no bytes and bytes that
// don't parse all give nothing, so the page offers joining just when there is a manifest it can
// use.
std::optional<crypto::VaultManifest> SecuritySettingsPage::foreignManifest() const
{
    const std::optional<QByteArray> bytes = options.foreignVault ? options.foreignVault() : std::nullopt;
    if (!bytes)
        return std::nullopt;
    try {
        return crypto::VaultManifest::fromJson(*bytes);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Kept apart from refresh because a change of palette has to recolour the label without working
// out the page's whole state again. The green is fixed; the colour of the off state is read from
// the label's palette at each call.
void SecuritySettingsPage::colourState()
{
    if (sync && sync->vaultKeys())
        setTextColor(stateLabel, QColor(16, 124, 16));
    else
        setTextColor(stateLabel, stateLabel->palette().color(QPalette::PlaceholderText));
}

// Works out the state once and derives every visibility from it, so it can be called at any time
// and as often as needed. Example: a readable library with three notes, no foreign manifest and
// encryption available shows Turn On and the restore note, and hides Join, Restore, Lock Now and
// both lower sections.
void SecuritySettingsPage::refresh()
{
    const bool a = sync && sync->vaultKeys();
    // Joining applies while this library is readable. The test of a comes first, so an encrypted
    // library doesn't read and parse the foreign manifest at every refresh.
    const bool j = !a && foreignManifest().has_value();
    const bool s = sync && sync->syncsAcrossDevices();
    VaultSession *session = VaultSession::instance();
    const bool v = session != nullptr;
    const bool e = options.encryptionAvailable;
    const bool h = options.helloAvailable;
    // Without a noteCount hook the library counts as not empty, and restoring a backup over it
    // isn't offered.
    const bool n = options.noteCount && options.noteCount() == 0;
    QString p = providerName(sync);
    if (p.isEmpty())
        p = tr("a cloud service");

    if (a) {
        stateLabel->setText(tr("On"));
        description->setText(tr("Your notes are encrypted, and unlocked on this PC."));
    } else {
        stateLabel->setText(tr("Off"));
        QString text = tr("Your notes, their titles, tags, notebooks, tasks, attachments and search index are encrypted "
                          "on this PC before they are written, with a passphrase only you know. Nobody can read them "
                          "without it or your recovery key, not even with your login password.");
        // The provider's name is escaped because the label reads its text as HTML; the line breaks
        // before it are meant as markup.
        if (s)
            text += QStringLiteral("<br><br>")
                    + tr("Your notes sync through %1. Its copy is replaced by an encrypted one at the next sync; its "
                         "version history may keep earlier readable versions for a while. Other devices syncing these "
                         "notes need the passphrase once.")
                          .arg(p.toHtmlEscaped());
        description->setText(text);
    }
    colourState();
    // Cleared as well as hidden when it doesn't apply, so no old provider name stays in the label.
    joinNote->setVisible(j);
    joinNote->setText(j ? tr("Your notes at %1 were encrypted on another device. Enter its passphrase to encrypt this "
                             "PC's copy too and keep syncing.")
                              .arg(p.toHtmlEscaped())
                        : QString());
    unavailableNote->setVisible(!a && !e);
    // Turn On and Join exclude each other through j: starting a vault of its own here while the
    // storage already holds another device's vault would leave two sets of keys for the same
    // notes.
    turnOnButton->setVisible(!a && !j);
    turnOnButton->setEnabled(e);
    joinButton->setVisible(j);
    joinButton->setEnabled(e);
    // Restoring needs an empty library; the note on the next line takes its place when there are
    // notes. With a foreign manifest waiting, the note stays away too, and joining is what the
    // page proposes.
    restoreButton->setVisible(!a && e && n);
    restoreNote->setVisible(!a && e && !n && !j);
    lockNowButton->setVisible(a && v);
    changePassphraseButton->setVisible(a);
    newRecoveryKeyButton->setVisible(a);
    addDeviceButton->setVisible(a);
    // The row's label alone, without its button, read as a heading over nothing.
    deviceLabel->setVisible(a);
    // Adding a device needs all three: keys to hand over, a storage both devices reach, and a
    // session to make and later remove the pairing key.
    addDeviceButton->setEnabled(a && s && v);
    deviceNote->setVisible(a && !s);
    thisPcSection->setVisible(a);
    whileEncryptedSection->setVisible(a);
    // Needs no test of a, since it lies in the section that was just hidden or shown by it.
    cloudCopiesNote->setVisible(s);
    // New keys and turning off wait until no synced copy remains, because such a copy would still
    // be encrypted with the old keys; the note above the buttons tells the user so.
    newKeysButton->setEnabled(e && !s && v);
    turnOffButton->setEnabled(e && !s && v);

    const bool shared = VaultSession::sharedDevice();
    {
        // toggled fires for changes made in code too. Unblocked, setChecked would call
        // changeQuickUnlock or changeSharedDevice, which call refresh again, in the middle of this
        // one and with half of the controls still showing the old state.
        const QSignalBlocker blockShared(sharedCheck);
        const QSignalBlocker blockHello(helloCheck);
        const QSignalBlocker blockLock(lockCombo);
        sharedCheck->setChecked(shared);
        // Without the desktop's check that it's you there is no quick unlock to offer here.
        helloCheck->setVisible(h);
        // A shared PC keeps no key for quick unlock, so the box is greyed and shown unchecked
        // there whatever the setting says.
        helloCheck->setEnabled(!shared && h);
        helloCheck->setChecked(VaultSession::quickUnlock() && !shared);
        const int minutes = VaultSession::lockAfterMinutes();
        // A stored value may not be among the list's entries: 45 isn't one of 0, 1, 5, 15, 30, 60
        // and 240, so an entry for it is added at the end and chosen. A later refresh finds that
        // entry and doesn't add it twice.
        int index = lockCombo->findData(minutes);
        if (index < 0) {
            lockCombo->addItem(tr("After %1 minutes").arg(minutes), minutes);
            index = lockCombo->count() - 1;
        }
        lockCombo->setCurrentIndex(index);
    }
}

// Storing the key can fail by returning false or by throwing, and both are treated alike. The
// refresh at the end sets the box from the stored setting, so a failed attempt unchecks it again.
void SecuritySettingsPage::changeQuickUnlock(bool on)
{
    VaultSession *session = VaultSession::instance();
    // Nothing is stored when the box already agrees with the setting, which spares a second prompt
    // or a needless write.
    if (session && on != VaultSession::quickUnlock()) {
        bool done = false;
        try {
            done = session->setQuickUnlock(on);
        } catch (const std::exception &) {
            done = false;
        }
        // A failure is told when turning on, where the user would otherwise expect quick unlock
        // next time. When turning off, the box alone shows the outcome.
        if (!done && on)
            QMessageBox::warning(this, tr("Quick Unlock"),
                                 tr("Velmora couldn't keep the key for quick unlock on this PC."), QMessageBox::Ok);
    }
    refresh();
}

// The refresh follows in every case, because sharing changes more than its own box: it greys quick
// unlock and moves the lock list to one minute.
void SecuritySettingsPage::changeSharedDevice(bool on)
{
    if (on != VaultSession::sharedDevice()) {
        try {
            VaultSession::setSharedDevice(on);
        } catch (const std::exception &) {
        }
    }
    refresh();
}

} // namespace velm::app
