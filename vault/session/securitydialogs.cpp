/*
 * Builds the windows in which a vault's passphrase is changed and its recovery key replaced, along
 * with helpers that show, copy, save and compare such a key. Both dialogs share a manifest store
 * and follow one pattern: take the typed text, run the slow key work through the progress window,
 * then turn the outcome into a message or a closed dialog. Changing the passphrase is a single
 * step, while a new recovery key is first made in memory and reaches the store only when the user
 * confirms it. A copied key outlives its window, so the clipboard data is tracked separately and
 * withdrawn when the application quits.
 */
#include "vault/session/securitydialogs.h"

#include "platform/clipboardprivacy.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/vaultkeys.h"
#include "vault/manifeststore.h"
#include "vault/session/background.h"
#include "vault/session/progresswindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace velm::app {

// The text is always parsed as markup, so a caller passing a literal < or & has to escape it
// first.
QLabel *richLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    return label;
}

QLabel *secondaryRichLabel(const QString &text, QWidget *parent)
{
    QLabel *label = richLabel(text, parent);
    label->setProperty("secondary", true);
    label->setForegroundRole(QPalette::PlaceholderText);
    // Style sheet rules that select on a dynamic property are matched when a widget is polished. A
    // label polished before the property was set would keep its old look, so it is polished again;
    // one not yet polished picks the property up by itself.
    if (label->testAttribute(Qt::WA_WState_Polished)) {
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
    return label;
}

namespace {

QFont fixedFont(double factor)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font sized in pixels reports a point size of -1. Scaling that would ask for an invalid
    // size, so such a font is returned unscaled.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// The data this program last put on the clipboard as a secret; the clipboard deletes it once
// anything else replaces it.
QPointer<QMimeData> &copiedSecret()
{
    // QPointer turns null by itself when the clipboard deletes the data, so a later comparison
    // can't meet a dangling pointer.
    static QPointer<QMimeData> data;
    return data;
}

} // namespace

RecoveryKeyGrid::RecoveryKeyGrid(const QStringList &groups, QWidget *parent) : QWidget(parent)
{
    setAccessibleName(tr("Recovery key"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    // Four groups go in a row, each taking two columns: its number and its text. Index 5, for
    // example, is labelled 6 and lands in row 1, with the number in column 2 and the group in
    // column 3.
    for (int i = 0; i < groups.size(); ++i) {
        auto *number = new QLabel(QString::number(i + 1), this);
        QPalette palette = number->palette();
        // The dimmer placeholder brush is copied into the text role for all colour groups, so the
        // numbers stay subdued next to the key itself.
        palette.setBrush(QPalette::All, QPalette::WindowText, palette.brush(QPalette::PlaceholderText));
        number->setPalette(palette);
        number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *group = new QLabel(groups[i], this);
        // Plain text keeps the label from guessing at markup, so the characters appear exactly as
        // they were passed in.
        group->setTextFormat(Qt::PlainText);
        group->setFont(fixedFont(1.15));
        group->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(number, i / 4, 2 * (i % 4));
        grid->addWidget(group, i / 4, 2 * (i % 4) + 1);
    }
}

void copySecretToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // Created without a parent because setMimeData hands ownership to the clipboard. Nothing here
    // may delete it.
    auto *data = new QMimeData;
    // A buffer of its own: the window that showed the secret wipes its own as it goes, while the
    // clipboard keeps offering this one.
    data->setText(QString(text.constData(), text.size()));
    // The privacy mark has to be on the data before the clipboard receives it, since other
    // programs can read it from then on.
    platform::markClipboardPrivate(data);
    clipboard->setMimeData(data, QClipboard::Clipboard);
    copiedSecret() = data;
    static bool watching = false;
    // The flag keeps repeated copies from adding further quit handlers. One is enough, because the
    // handler looks up whichever data is tracked when it runs.
    if (!watching && QCoreApplication::instance()) {
        watching = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { withdrawCopiedSecret(); });
    }
}

void withdrawCopiedSecret()
{
    QPointer<QMimeData> &data = copiedSecret();
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Comparing the objects rather than their text means that only data placed by
    // copySecretToClipboard is cleared. Whatever the user copied afterwards stays. With nothing
    // tracked the call does nothing, so it may be repeated.
    if (data && clipboard && clipboard->mimeData(QClipboard::Clipboard) == data.data())
        clipboard->clear(QClipboard::Clipboard);
    data = nullptr;
}

QWidget *recoveryKeyActions(const QString &recoveryKey, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *copy = new QPushButton(QObject::tr("Copy"), row);
    auto *save = new QPushButton(QObject::tr("Save as File…"), row);
    layout->addWidget(copy);
    layout->addWidget(save);
    layout->addStretch();
    // The buttons are no dialog's default: Enter in the dialog must not copy or save.
    copy->setAutoDefault(false);
    save->setAutoDefault(false);
    // Each button's handler keeps the key text by value, so it works without the string the caller
    // passed. Using the row as context ends the connections when the row is destroyed.
    QObject::connect(copy, &QPushButton::clicked, row, [recoveryKey] { copySecretToClipboard(recoveryKey); });
    QObject::connect(save, &QPushButton::clicked, row,
                     [row, recoveryKey] { saveRecoveryKey(row->window(), recoveryKey); });
    return row;
}

// The text gets Windows line endings and is returned as UTF-8. The intermediate string is wiped
// here, but the returned bytes still hold the key and are the caller's to wipe.
QByteArray recoveryKeyFileText(const QString &recoveryKey)
{
    const QString text = QStringLiteral("Velmora recovery key\r\nAnyone with this key can open your encrypted notes. "
                                        "Keep it safe and private.\r\n\r\n%1\r\n")
                             .arg(recoveryKey);
    QByteArray bytes = text.toUtf8();
    wipeBuffer(text);
    return bytes;
}

// Returns true only once the file is in place. Cancelling the file dialog gives false just as a
// failed open, write or commit does, so the result alone doesn't tell them apart.
bool saveRecoveryKey(QWidget *window, const QString &recoveryKey)
{
    QFileDialog dialog(window, QObject::tr("Save the Recovery Key"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QObject::tr("Text files (*.txt)"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(QStringLiteral("Velmora Recovery Key.txt"));
    dialog.setLabelText(QFileDialog::FileName, QObject::tr("File name:"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target on commit, so an existing file
    // of that name survives a failed save.
    QSaveFile file(dialog.selectedFiles().constFirst());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes = recoveryKeyFileText(recoveryKey);
    // write returns the number of bytes taken, or -1 on error, so both a short write and a failure
    // count as not written. The bytes are wiped before the result is examined, which covers both
    // paths.
    const bool written = file.write(bytes) == bytes.size();
    bytes.fill('\0');
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool recoveryGroupMatches(const QString &typed, const QString &expected)
{
    QString read;
    for (QChar c : typed.toUpper()) {
        if (c.isSpace() || c == u'-')
            continue;
        if (c == u'I' || c == u'L')
            c = u'1';
        else if (c == u'O')
            c = u'0';
        read.append(c);
    }
    return read == expected;
}

namespace {

QLabel *redLabel(QWidget *parent)
{
    QLabel *label = richLabel(QString(), parent);
    setTextColor(label, QColor(errorColor));
    return label;
}

SecretField *secretField(const QString &name, QWidget *parent)
{
    auto *field = new SecretField(parent);
    field->setEchoMode(QLineEdit::Password);
    // The placeholder serves as the field's visible caption and disappears once something is
    // typed; the accessible name keeps the field identifiable to screen readers.
    field->setPlaceholderText(name);
    field->setAccessibleName(name);
    return field;
}

} // namespace

ChangePassphraseDialog::ChangePassphraseDialog(std::shared_ptr<vault::VaultManifestStore> manifestStore,
                                               QWidget *parent)
    : QDialog(parent), store(std::move(manifestStore))
{
    setWindowTitle(tr("Change Vault Passphrase"));
    setMinimumWidth(480);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(richLabel(tr("The new passphrase unlocks your notes on this PC and, after their next sync, on your "
                                   "other devices. Copies of the vault made before (backups) still open with the old "
                                   "one."),
                                this));
    currentField = secretField(tr("Current passphrase"), this);
    newField = secretField(tr("New passphrase"), this);
    confirmField = secretField(tr("Type the new one again"), this);
    layout->addWidget(currentField);
    layout->addWidget(newField);
    layout->addWidget(confirmField);
    errorLabel = redLabel(this);
    layout->addWidget(errorLabel);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->addButton(tr("Change Passphrase"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The dialog closes as accepted only when apply succeeds. After a failure it stays open with
    // the message showing.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (apply())
            accept();
    });
}

// The cheap checks come first, so a mismatch or an unusable new passphrase is reported without
// starting the slow key derivation. The fields are wiped on success only; after an error they keep
// their text for another try.
bool ChangePassphraseDialog::apply()
{
    errorLabel->clear();
    if (newField->text() != confirmField->text()) {
        errorLabel->setText(tr("The two don't match."));
        return false;
    }
    try {
        crypto::keymanager::checkPassphrase(newField->text());
    } catch (const crypto::keymanager::PassphraseError &error) {
        errorLabel->setText(error.kind() == crypto::keymanager::PassphraseError::tooLong
                                ? tr("That passphrase is too long (at most 4,096 bytes).")
                                : tr("Choose a new passphrase."));
        return false;
    }
    if (!store) {
        errorLabel->setText(tr("That isn't the vault passphrase."));
        return false;
    }
    // Both steps run Argon2id: on a thread of their own behind the progress window, so that the
    // window keeps painting. The two texts are buffers of their own, wiped as they go.
    enum Outcome { changed, wrongPassphrase, notSaved };
    // The texts are read from the fields before the work starts, because widgets may be touched
    // only on the GUI thread. The work captures these locals by reference, so they have to live
    // until it has finished.
    const SecretText current(currentField->text());
    const SecretText chosen(newField->text());
    const std::shared_ptr<vault::VaultManifestStore> manifestStore = store;
    Outcome outcome = notSaved;
    try {
        outcome =
            runWithProgress<Outcome>(this, windowTitle(), tr("Changing the vault passphrase\u2026"), [&] {
                // Exceptions are turned into outcomes inside the work itself. The current
                // passphrase is proved first, and a failure there returns before changePassphrase
                // is reached, which is given only the new passphrase.
                try {
                    // Only proves the passphrase; the keys wipe themselves at once.
                    (void)crypto::keymanager::unlockWithPassphrase(manifestStore->manifest(), current.text());
                } catch (const std::exception &) {
                    return wrongPassphrase;
                }
                try {
                    manifestStore->changePassphrase(chosen.text());
                } catch (const std::exception &) {
                    return notSaved;
                }
                return changed;
            });
    } catch (const std::exception &) {
        // Reached when running the work itself fails, as the work's own exceptions are already
        // caught within it.
        outcome = notSaved;
    }
    if (outcome == wrongPassphrase) {
        errorLabel->setText(tr("That isn't the vault passphrase."));
        return false;
    }
    if (outcome == notSaved) {
        errorLabel->setText(tr("Velmora couldn't save the new passphrase. Nothing was changed."));
        return false;
    }
    currentField->wipe();
    newField->wipe();
    confirmField->wipe();
    return true;
}

NewRecoveryKeyDialog::NewRecoveryKeyDialog(std::shared_ptr<vault::VaultManifestStore> manifestStore, QWidget *parent)
    : QDialog(parent), store(std::move(manifestStore))
{
    setWindowTitle(tr("New Recovery Key"));
    setMinimumWidth(560);
    auto *layout = new QVBoxLayout(this);
    pages = new QStackedWidget(this);
    layout->addWidget(pages);

    auto *asking = new QWidget(pages);
    auto *askingLayout = new QVBoxLayout(asking);
    askingLayout->setContentsMargins(0, 0, 0, 0);
    askingLayout->addWidget(richLabel(
        tr("Enter your vault passphrase to make a new recovery key. The old one stops working once you use the new "
           "one."),
        asking));
    passphraseField = secretField(tr("Vault passphrase"), asking);
    askingLayout->addWidget(passphraseField);
    askingLayout->addStretch();
    pages->addWidget(asking);

    auto *showing = new QWidget(pages);
    auto *showingLayout = new QVBoxLayout(showing);
    showingLayout->setContentsMargins(0, 0, 0, 0);
    showingLayout->addWidget(
        richLabel(tr("Save the new recovery key. It replaces the old one when you click Use New Key."), showing));
    // Stays empty until makeKey succeeds and adds the key grid and its buttons.
    keyHolder = new QWidget(showing);
    auto *holderLayout = new QVBoxLayout(keyHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    showingLayout->addWidget(keyHolder);
    savedCheck = new QCheckBox(tr("I've saved the new recovery key"), showing);
    showingLayout->addWidget(savedCheck);
    pages->addWidget(showing);

    errorLabel = redLabel(this);
    layout->addWidget(errorLabel);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    actionButton = buttons->addButton(tr("Make a New Key"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // One button serves both pages, and the current page decides its meaning. On page 0 it makes a
    // key and the dialog stays open; on page 1 it stores that key and closes the dialog if that
    // worked.
    connect(actionButton, &QPushButton::clicked, this, [this] {
        if (pages->currentIndex() == 0)
            makeKey();
        else if (useKey())
            accept();
    });
    connect(savedCheck, &QCheckBox::toggled, actionButton, &QPushButton::setEnabled);
}

// Runs however the dialog ends, so a key that was made but not used is dropped here too. A copy on
// the clipboard has its own buffer and isn't affected.
NewRecoveryKeyDialog::~NewRecoveryKeyDialog()
{
    // The key types wipe their bytes as they go.
    pending.reset();
    shownKey.reset();
    wipeBuffer(shownText);
}

// Unlocks with the typed passphrase, derives a changed manifest holding a new recovery key, and
// keeps both in pending. The store isn't given the result here, so cancelling on the next page
// leaves the old key in force.
bool NewRecoveryKeyDialog::makeKey()
{
    errorLabel->clear();
    if (!store) {
        errorLabel->setText(tr("That isn't the vault passphrase."));
        return false;
    }
    // Argon2id, on a thread of its own behind the progress window as Change Passphrase's.
    const SecretText passphrase(passphraseField->text());
    const std::shared_ptr<vault::VaultManifestStore> manifestStore = store;
    // Stays empty when the work fails or can't be started, and the check below treats both alike.
    std::optional<Pending> made;
    try {
        made = runWithProgress<std::optional<Pending>>(
            this, windowTitle(), tr("Making a new recovery key\u2026"), [&]() -> std::optional<Pending> {
                try {
                    const crypto::VaultManifest manifest = manifestStore->manifest();
                    const crypto::VaultKeys keys =
                        crypto::keymanager::unlockWithPassphrase(manifest, passphrase.text());
                    crypto::keymanager::RecoveryChange change =
                        crypto::keymanager::replaceRecoveryKey(manifest, keys);
                    return Pending{std::move(change.manifest), change.recoveryKey};
                } catch (const std::exception &) {
                    return std::nullopt;
                }
            });
    } catch (const std::exception &) {
        // No thread could be started: nothing was made.
    }
    if (!made) {
        errorLabel->setText(tr("That isn't the vault passphrase."));
        return false;
    }
    pending = std::move(made);
    passphraseField->wipe();
    shownKey = pending->key;
    // Wiped before the assignment, which would otherwise just let go of the old text without
    // clearing it.
    wipeBuffer(shownText);
    shownText = shownKey->toString();
    // The grid gets one group for each part between hyphens, while Copy and Save below work on the
    // whole text with its hyphens.
    keyHolder->layout()->addWidget(new RecoveryKeyGrid(shownText.split(u'-'), keyHolder));
    keyHolder->layout()->addWidget(recoveryKeyActions(shownText, keyHolder));
    pages->setCurrentIndex(1);
    actionButton->setText(tr("Use New Key"));
    // The button was enabled for the first page. The toggled signal reports only changes, so the
    // starting state for this page is set by hand: disabled until the box is ticked.
    actionButton->setEnabled(savedCheck->isChecked());
    return true;
}

// Hands the manifest prepared by makeKey to the store, which is the step that puts the new key
// into effect. If that throws, pending is kept and the page stays, so the same displayed key can
// be tried again.
bool NewRecoveryKeyDialog::useKey()
{
    if (!pending || !store)
        return false;
    errorLabel->clear();
    try {
        store->mergeSlots(pending->manifest);
    } catch (const std::exception &) {
        errorLabel->setText(tr("Velmora couldn't save the new recovery key. The old one still works."));
        return false;
    }
    return true;
}

} // namespace velm::app
