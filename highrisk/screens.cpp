/*
 * Shows the field that unlocks the notes and runs the unlocking off the interface thread, and sets
 * how the program's clipboard behaves for these notes. submit() hands the typed text to a worker
 * thread, which posts the result back to the application's thread; there the screen shows the
 * error or emits unlocked(). The busy flag is read and written on that thread alone, so it needs
 * no lock.
 */
#include "highrisk/screens.h"

#include "editor/core/clipboard/appclipboard.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <system_error>
#include <thread>

namespace velm::app {

CredentialScreen::CredentialScreen(int credentialForm, Unlock unlockFunction, QWidget *parent)
    : QWidget(parent), unlock(std::move(unlockFunction))
{
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    const QString name = credentialForm == 0 ? tr("PIN") : tr("Passcode");
    field = new QLineEdit(this);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(name);
    field->setAccessibleName(name);
    layout->addWidget(field, 0, Qt::AlignHCenter);
    errorLabel = new QLabel(this);
    errorLabel->setWordWrap(true);
    errorLabel->hide();
    layout->addWidget(errorLabel, 0, Qt::AlignHCenter);
    unlockButton = new QPushButton(tr("Unlock"), this);
    unlockButton->setDefault(true);
    layout->addWidget(unlockButton, 0, Qt::AlignHCenter);
    layout->addStretch();
    connect(field, &QLineEdit::returnPressed, this, &CredentialScreen::submit);
    // Typing only updates the button; the error of the last attempt stays visible until the next
    // submit().
    connect(field, &QLineEdit::textChanged, this, &CredentialScreen::refresh);
    connect(unlockButton, &QPushButton::clicked, this, &CredentialScreen::submit);
    refresh();
}

void CredentialScreen::refresh()
{
    field->setEnabled(!busy);
    unlockButton->setEnabled(!busy && !field->text().isEmpty());
}

void CredentialScreen::submit()
{
    // Enter in the field comes here without passing the button, so the button's disabled state
    // isn't enough to stop an empty or second attempt.
    if (busy || field->text().isEmpty())
        return;
    busy = true;
    errorLabel->hide();
    refresh();
    // The screen may be destroyed while the worker runs, and the pointer then turns null.
    const QPointer<CredentialScreen> guard(this);
    try {
        // The worker gets copies of the function and the text, so it never reaches into the
        // screen's members.
        std::thread([guard, attempt = unlock, credential = field->text()] {
            // An empty optional means the notes opened; otherwise it holds the sentence to show.
            std::optional<QString> error = attempt(credential);
            if (QCoreApplication *application = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    application,
                    [guard, error] {
                        if (!guard)
                            return;
                        guard->busy = false;
                        if (error) {
                            guard->errorLabel->setText(*error);
                            guard->errorLabel->show();
                            // Leaves the rejected text selected, so typing replaces it.
                            guard->field->selectAll();
                        } else {
                            guard->field->clear();
                        }
                        guard->refresh();
                        // Kept last, because a slot may delete this screen and nothing after it
                        // uses the guard.
                        if (!error)
                            emit guard->unlocked();
                    },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error &) {
        // The thread never started, so no result will come to clear the flag; left set, it would
        // keep the field disabled.
        busy = false;
        errorLabel->setText(tr("Velmora couldn't start unlocking. Try again."));
        errorLabel->show();
        refresh();
    }
}

void HighRiskLockWatch::watch(QWidget *) {}

void clearJumpList() {}

QString appDisplayName()
{
    return QStringLiteral("Velmora");
}

} // namespace velm::app

namespace velm::app::highriskprivacy {

void lockDown()
{
    editor::AppClipboard::clear();
}

void apply(int, bool exportsAllowed)
{
    // Held inside the program unless exports are allowed; then marked private and withdrawn.
    editor::AppClipboard::setPolicy(exportsAllowed ? 2 : 1, true);
}

} // namespace velm::app::highriskprivacy
