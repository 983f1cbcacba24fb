/*
 * Builds the security page of a High-Risk library and the dialog that turns the mode off. The page
 * holds no state of the mode itself: it reads and changes it through the hooks it was given, and
 * leaves out controls according to which hooks and values are there. Turn Off opens the dialog,
 * which passes the typed credential to the turnOff hook and either closes or shows the message
 * that comes back. Both run on the interface thread, so a slow hook holds up the window.
 */
#include "highrisk/securitypage.h"

#include "highrisk/screenlook.h"
#include "platform/settingslook.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace velm::app {

HighRiskSecurityPage::HighRiskSecurityPage(highrisk::PageHooks pageHooks, QWidget *parent)
    : QWidget(parent), hooks(std::move(pageHooks))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 16);
    layout->setSpacing(14);

    auto *encryption = settingslook::section(tr("Encryption"), this);
    auto *encryptionLayout = new QVBoxLayout(encryption);
    encryptionLayout->addWidget(new QLabel(tr("Encrypt my notes: On"), encryption));
    // Without this hook there is no button at all, rather than one that does nothing.
    if (hooks.lockNow) {
        auto *row = new QHBoxLayout;
        auto *lockNow = new QPushButton(tr("Lock Now"), encryption);
        lockNow->setObjectName(QStringLiteral("hrsmLockNow"));
        connect(lockNow, &QPushButton::clicked, this, [this] {
            if (hooks.lockNow)
                hooks.lockNow();
        });
        row->addWidget(lockNow);
        row->addStretch();
        encryptionLayout->addLayout(row);
    }
    encryptionLayout->addWidget(
        highrisk::secondaryText(tr("These notes are encrypted on this PC and kept on this PC only."), encryption));
    layout->addWidget(encryption);

    // An openedSet without a value doesn't equal 0 either, so the mode's section is left out
    // unless the private notes are known to be the open ones. Keep anything that names the mode
    // inside this block.
    if (hooks.openedSet == 0) {
        auto *mode = settingslook::section(tr("High-Risk Security Mode"), this);
        mode->setObjectName(QStringLiteral("hrsmSection"));
        auto *modeLayout = new QVBoxLayout(mode);
        modeLayout->addWidget(new QLabel(tr("High-Risk Security Mode: On"), mode));
        if (hooks.secondDestroys) {
            auto *destroys = new QLabel(
                tr("Second %1: Destroys these notes").arg(hooks.credentialKind == 0 ? tr("PIN") : tr("Passcode")), mode);
            destroys->setObjectName(QStringLiteral("hrsmSecondDestroys"));
            modeLayout->addWidget(destroys);
        }
        allowExports = new QCheckBox(tr("Allow Exports"), mode);
        allowExports->setObjectName(QStringLiteral("hrsmAllowExports"));
        // Set before the signal is connected; otherwise opening the page with exports already
        // allowed would ask for confirmation. A missing hook counts as not allowed.
        allowExports->setChecked(hooks.exportsAllowed && hooks.exportsAllowed());
        connect(allowExports, &QCheckBox::toggled, this, &HighRiskSecurityPage::exportsToggled);
        modeLayout->addWidget(allowExports);
        auto *row = new QHBoxLayout;
        turnOffButton = new QPushButton(tr("Turn Off\u2026"), mode);
        turnOffButton->setObjectName(QStringLiteral("hrsmTurnOff"));
        connect(turnOffButton, &QPushButton::clicked, this, &HighRiskSecurityPage::openTurnOff);
        row->addWidget(turnOffButton);
        row->addStretch();
        modeLayout->addLayout(row);
        modeLayout->addWidget(highrisk::secondaryText(
            tr("These notes open only with your private PIN or passcode on this PC. They don't sync, and nothing "
               "else unlocks them. With exports off, Velmora makes no exports or prints, and what you copy or drag "
               "from a note stays in Velmora; with them allowed, copies are marked for clipboard managers to keep out "
               "of their history and are cleared after two minutes. The desktop's own fields work as in any app."),
            mode));
        layout->addWidget(mode);
    }
    layout->addStretch(1);
}

HighRiskSecurityPage::~HighRiskSecurityPage() = default;

// Only turning exports on asks first; turning them off goes straight to the hook. The box already
// shows the new state when this runs, so a refusal has to set it back.
void HighRiskSecurityPage::exportsToggled(bool on)
{
    if (on) {
        // Cancel is the default button, and closing the box counts as Cancel too, so only an
        // explicit Yes goes on.
        const bool confirmed =
            confirmExports
                ? confirmExports()
                : QMessageBox::question(this, tr("Allow exports from these notes?"),
                                        tr("An export, a print, a file opened in another app or a copy pasted "
                                           "elsewhere is a readable copy: anyone who has it can read it. Velmora warns "
                                           "you each time, and copies stay on this PC's clipboard for two minutes."),
                                        QMessageBox::Yes | QMessageBox::Cancel,
                                        QMessageBox::Cancel) == QMessageBox::Yes;
        if (!confirmed) {
            // Without the blocker, unticking the box would emit toggled(false) and call this
            // method again, which would pass a change to the hook that the user never made.
            const QSignalBlocker blocker(allowExports);
            allowExports->setChecked(false);
            return;
        }
    }
    if (hooks.setExportsAllowed)
        hooks.setExportsAllowed(on);
}

void HighRiskSecurityPage::openTurnOff()
{
    // The dialog lives on the stack and exec() returns once it closes. Its result isn't needed,
    // since the hook has done the work by then.
    HighRiskTurnOffDialog dialog(hooks.credentialKind, hooks.turnOff, this);
    dialog.exec();
}

// The hook may be empty; run() then answers with a message instead of calling it. The credential
// kind affects only the field's hints and placeholder, not what is accepted.
HighRiskTurnOffDialog::HighRiskTurnOffDialog(int credentialKind, TurnOff turnOffFunction, QWidget *parent)
    : QDialog(parent), turnOff(std::move(turnOffFunction))
{
    setWindowTitle(tr("Turn Off High-Risk Security Mode"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(tr("Turn Off High-Risk Security Mode"), this);
    heading->setFont(highrisk::headingFont(heading->font(), 1.3));
    layout->addWidget(heading);
    auto *explanation = new QLabel(tr("Your notes become readable on this PC again, as they were before, and open "
                                      "without a PIN or passcode. The notes the second PIN or passcode opens are "
                                      "deleted."),
                                   this);
    explanation->setWordWrap(true);
    explanation->setTextFormat(Qt::PlainText);
    layout->addWidget(explanation);
    field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("hrsmTurnOffCredential"));
    highrisk::makeCredentialField(field, credentialKind);
    field->setPlaceholderText(credentialKind == 0 ? tr("Private PIN") : tr("Private passcode"));
    layout->addWidget(field);
    errorLabel = highrisk::errorText(this);
    errorLabel->setObjectName(QStringLiteral("hrsmTurnOffError"));
    errorLabel->hide();
    layout->addWidget(errorLabel);
    auto *row = new QHBoxLayout;
    auto *cancel = new QPushButton(tr("Cancel"), this);
    turnOffButton = new QPushButton(tr("Turn Off High-Risk Security Mode"), this);
    turnOffButton->setObjectName(QStringLiteral("hrsmTurnOffButton"));
    // The field starts empty and textChanged hasn't fired yet, so the starting state is set by
    // hand.
    turnOffButton->setEnabled(false);
    // Enter belongs to the field alone: an empty field does nothing.
    cancel->setAutoDefault(false);
    turnOffButton->setAutoDefault(false);
    row->addWidget(cancel);
    row->addStretch();
    row->addWidget(turnOffButton);
    layout->addLayout(row);
    // Comes after the text is set, because the width is measured from the label.
    highrisk::keepRoomBesideLabel(turnOffButton);
    resize(480, 260);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(turnOffButton, &QPushButton::clicked, this, &HighRiskTurnOffDialog::run);
    connect(field, &QLineEdit::returnPressed, this, &HighRiskTurnOffDialog::run);
    // Also fires when run() clears the field, so after a failed attempt the button stays disabled
    // until something is typed again.
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString &text) { turnOffButton->setEnabled(!text.isEmpty()); });
}

HighRiskTurnOffDialog::~HighRiskTurnOffDialog() = default;

void HighRiskTurnOffDialog::run()
{
    if (field->text().isEmpty())
        return;
    // Takes the text out before the field is cleared, so the credential no longer stands in the
    // dialog while the hook works.
    QString credential = field->text();
    field->clear();
    turnOffButton->setEnabled(false);
    field->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The hook blocks this thread, so the cleared field, the disabled button and the wait cursor
    // are painted now. Both controls are disabled beforehand, so an Enter or click waiting in the
    // queue can't start a second run.
    QCoreApplication::processEvents();
    highrisk::Outcome outcome;
    try {
        // A missing hook and an exception both become an ordinary failed outcome, so the cursor
        // and the field are restored below in these cases too.
        outcome = turnOff ? turnOff(credential) : highrisk::Outcome{false, tr("High-Risk Security Mode can't be turned off here.")};
    } catch (const std::exception &) {
        outcome = {false, tr("High-Risk Security Mode couldn't be turned off.")};
    }
    credential.fill(QChar(0));
    // Pairs with the override set above; override cursors stack, so a missed restore would leave
    // the wait cursor over the whole program.
    QApplication::restoreOverrideCursor();
    // Must come before setFocus() further down, because a disabled field can't take the focus.
    field->setEnabled(true);
    if (outcome.success) {
        accept();
        return;
    }
    // The dialog stays open on failure, with an empty field ready for another try.
    errorLabel->setText(outcome.message);
    errorLabel->show();
    field->setFocus();
}

} // namespace velm::app
