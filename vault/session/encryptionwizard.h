#pragma once

#include "vault/crypto/keymanager.h"
#include "vault/session/lockscreen.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace velm::app {

// What turning encryption on will take, measured by the settings page.
struct EncryptionEstimate {
    qint64 libraryBytes = 0;
    qint32 attachmentCount = 0;
    qint64 attachmentBytes = 0;
    bool enoughSpace = true;
    bool tooLarge = false;
    qint64 neededBytes = 0;
};

// Turns library encryption on: a passphrase chosen twice, keys made off the window's thread, the
// recovery key shown once and two of its groups typed back, a summary, then the caller's apply
// function on a thread of its own. Accepted once apply succeeded.
class EncryptionWizard : public QDialog {
    Q_OBJECT
public:
    // Nothing on success, else the sentence to show.
    using Apply = std::function<std::optional<QString>(const crypto::keymanager::Created &)>;

    EncryptionWizard(const EncryptionEstimate &estimate, Apply apply, bool sharedDevice, QWidget *parent);
    ~EncryptionWizard() override;

    void next();
    void showPage(int n);
    void updateControls();
    QString passphraseHint() const;

    int currentPage() const { return page; }
    const std::vector<int> &confirmGroups() const { return groups; }

    // While apply runs the wizard can't be closed: its outcome decides what follows.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void showError(const QString &text);
    QString summary() const;

    EncryptionEstimate estimate;
    Apply apply;
    bool sharedDevice = false;
    int page = 0;
    std::optional<crypto::keymanager::Created> created;
    // The shown recovery key's text, which its Copy and Save buttons share; wiped as it goes.
    QString shownKeyText;
    std::vector<int> groups;
    bool busy = false;
    QStackedWidget *pages = nullptr;
    SecretField *passphraseField = nullptr;
    SecretField *confirmField = nullptr;
    QLabel *hintLabel = nullptr;
    QWidget *keyHolder = nullptr;
    QCheckBox *savedCheck = nullptr;
    SecretField *groupField1 = nullptr;
    SecretField *groupField2 = nullptr;
    QLabel *summaryLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *continueButton = nullptr;
};

} // namespace velm::app
