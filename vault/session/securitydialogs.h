#pragma once

#include "vault/crypto/manifest.h"
#include "vault/crypto/recoverykey.h"
#include "vault/session/lockscreen.h"

#include <QDialog>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace velm::vault {
class VaultManifestStore;
}

namespace velm::app {

// A word-wrapped label of rich text.
QLabel *richLabel(const QString &text, QWidget *parent);
// A rich label drawn in the secondary colour, marked "secondary" for the style sheet (the calendar's
// secondaryLabel is its plain-text twin).
QLabel *secondaryRichLabel(const QString &text, QWidget *parent);

// A recovery key in numbered groups of four, four groups a row.
class RecoveryKeyGrid : public QWidget {
    Q_OBJECT
public:
    RecoveryKeyGrid(const QStringList &groups, QWidget *parent);
};

// The Copy and Save as File… row under a recovery key.
QWidget *recoveryKeyActions(const QString &recoveryKey, QWidget *parent);
// Asks where to save the key and writes its text file whole; false when nothing was written.
bool saveRecoveryKey(QWidget *window, const QString &recoveryKey);
// The text file saveRecoveryKey writes, CR LF line ends.
QByteArray recoveryKeyFileText(const QString &recoveryKey);
// Whether a typed group reads as the expected one: any case, spaces and hyphens ignored, I and L
// for 1, O for 0.
bool recoveryGroupMatches(const QString &typed, const QString &expected);

// Puts a secret on the desktop's clipboard, marked so that clipboard histories leave it alone. It
// stays there after this program's windows lock, and is taken off at the lock or the end of the
// program if the clipboard still holds it then.
void copySecretToClipboard(const QString &text);
void withdrawCopiedSecret();

// Replaces the passphrase of an unlocked vault; Accepted once it is written.
class ChangePassphraseDialog : public QDialog {
    Q_OBJECT
public:
    ChangePassphraseDialog(std::shared_ptr<vault::VaultManifestStore> store, QWidget *parent);
    bool apply();

private:
    std::shared_ptr<vault::VaultManifestStore> store;
    SecretField *currentField = nullptr;
    SecretField *newField = nullptr;
    SecretField *confirmField = nullptr;
    QLabel *errorLabel = nullptr;
};

// Replaces the recovery key of an unlocked vault, showing the new one once; Accepted once the new
// key is written in place of the old one.
class NewRecoveryKeyDialog : public QDialog {
    Q_OBJECT
public:
    NewRecoveryKeyDialog(std::shared_ptr<vault::VaultManifestStore> store, QWidget *parent);
    ~NewRecoveryKeyDialog() override;

    bool makeKey();
    bool useKey();

    // For tests: whether a made key still waits in the dialog.
    bool holdsKey() const { return pending.has_value() || shownKey.has_value(); }

private:
    struct Pending {
        crypto::VaultManifest manifest;
        crypto::RecoveryKey key;
    };

    std::shared_ptr<vault::VaultManifestStore> store;
    std::optional<Pending> pending;
    std::optional<crypto::RecoveryKey> shownKey;
    // The shown key's text, which its Copy and Save buttons share; wiped as the dialog goes.
    QString shownText;
    QStackedWidget *pages = nullptr;
    SecretField *passphraseField = nullptr;
    QWidget *keyHolder = nullptr;
    QCheckBox *savedCheck = nullptr;
    QPushButton *actionButton = nullptr;
    QLabel *errorLabel = nullptr;
};

} // namespace velm::app
