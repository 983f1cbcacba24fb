/*
 * Lays out the credential field, a message line and the unlock button, and runs one attempt at a
 * time. submit empties the field, locks the controls and hands the unlock function to
 * runOffGuiThread; the answer arrives in finish, which shows the sentence or emits unlocked. The
 * busy flag joins the two: submit sets it before the work starts and only finish clears it, so an
 * attempt that didn't reach finish would leave the screen locked.
 */
#include "highrisk/credentialscreen.h"

#include "highrisk/offguithread.h"
#include "highrisk/screenlook.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <system_error>

namespace velm::app {

CredentialScreen::CredentialScreen(int credentialKind, Unlock unlockFunction, QWidget *parent)
    : QWidget(parent), unlock(std::move(unlockFunction))
{
    const bool pin = credentialKind == 0;
    setMinimumSize(560, 440);
    auto *outer = new QVBoxLayout(this);
    auto *inner = new QVBoxLayout;
    inner->setSpacing(18);
    inner->setAlignment(Qt::AlignHCenter);
    outer->addStretch();
    outer->addLayout(inner);
    outer->addStretch();

    auto *icon = new QLabel(this);
    QIcon image(QStringLiteral(":/account/Velmora.ico"));
    if (image.isNull())
        image = QApplication::windowIcon();
    icon->setPixmap(image.pixmap(72, 72));
    icon->setAlignment(Qt::AlignCenter);
    icon->setAccessibleName(QString());
    inner->addWidget(icon, 0, Qt::AlignHCenter);

    const QString title = pin ? tr("Enter PIN") : tr("Enter Passcode");
    auto *heading = new QLabel(title, this);
    heading->setFont(highrisk::headingFont(heading->font(), 1.45));
    heading->setAlignment(Qt::AlignCenter);
    inner->addWidget(heading, 0, Qt::AlignHCenter);

    field = new QLineEdit(this);
    highrisk::makeCredentialField(field, credentialKind);
    field->setPlaceholderText(pin ? tr("PIN") : tr("Passcode"));
    field->setAccessibleName(title);
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(280);
    inner->addWidget(field, 0, Qt::AlignHCenter);

    // A blank keeps the label's height while there is nothing to say.
    messageLabel = highrisk::errorText(this);
    messageLabel->setObjectName(QStringLiteral("credentialMessage"));
    messageLabel->setWordWrap(false);
    messageLabel->setText(QStringLiteral(" "));
    messageLabel->setAlignment(Qt::AlignCenter);
    inner->addWidget(messageLabel, 0, Qt::AlignHCenter);

    unlockButton = new QPushButton(tr("Unlock"), this);
    unlockButton->setDefault(true);
    unlockButton->setEnabled(false);
    inner->addWidget(unlockButton, 0, Qt::AlignHCenter);

    // Text that changes during an attempt must not enable the button; finish looks at the field
    // again afterwards.
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString &text) { unlockButton->setEnabled(!text.isEmpty() && !busy); });
    connect(field, &QLineEdit::returnPressed, this, &CredentialScreen::submit);
    connect(unlockButton, &QPushButton::clicked, this, &CredentialScreen::submit);
    field->setFocus();
}

void CredentialScreen::submit()
{
    // Enter gets here without the button, so the two cases that disable the button are tested
    // again.
    if (busy || field->text().isEmpty())
        return;
    QString credential = field->text();
    field->clear();
    busy = true;
    field->setEnabled(false);
    unlockButton->setEnabled(false);
    unlockButton->setText(tr("Unlocking\u2026"));
    messageLabel->setText(QStringLiteral(" "));
    // Nothing on the unlock's thread would catch a throw, and the program would end with it.
    std::function<std::optional<QString>()> work = [attempt = unlock, credential]() -> std::optional<QString> {
        try {
            return attempt(credential);
        } catch (...) {
            return tr("Velmora can't unlock right now.");
        }
    };
    credential.fill(QChar(0));
    try {
        runOffGuiThread<std::optional<QString>>(this, runInline, std::move(work),
                                                [this](std::optional<QString> message) { finish(message); });
    } catch (const std::system_error &) {
        // The thread couldn't be started, so no answer will come back; calling finish directly
        // unlocks the controls.
        finish(tr("Velmora can't unlock right now."));
    }
}

void CredentialScreen::finish(const std::optional<QString> &message)
{
    busy = false;
    unlockButton->setText(tr("Unlock"));
    // A disabled widget can't take the focus, so this comes before setFocus.
    field->setEnabled(true);
    if (message) {
        messageLabel->setText(*message);
        unlockButton->setEnabled(!field->text().isEmpty());
        field->setFocus();
        return;
    }
    // No message means the credential was accepted. The signal comes last, with busy already
    // false, because the owner may destroy the screen only when no attempt is running.
    emit unlocked();
}

} // namespace velm::app
