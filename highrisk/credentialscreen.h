#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velm::app {

// The PIN or passcode screen a High-Risk library opens with. It knows nothing of keys: it hands
// what was typed to the unlock function on a thread of its own and shows the sentence that comes
// back, or says unlocked when nothing does. Nothing on it tells which notes a credential opens.
class CredentialScreen : public QWidget {
    Q_OBJECT
public:
    // Nothing when the credential was accepted, else the sentence to show. Called off the GUI thread.
    using Unlock = std::function<std::optional<QString>(const QString &credential)>;

    // Kind 0 asks for a PIN, any other a passcode.
    CredentialScreen(int credentialKind, Unlock unlock, QWidget *parent = nullptr);

    // Hands the field's text to the unlock function: Enter, Unlock and scripted runs.
    void submit();
    // From a submission until its answer is back; the owner waits for it before destroying the screen.
    bool isBusy() const { return busy; }

    // The unlock runs on the calling thread, and submit returns after the answer was shown.
    bool runInline = false;

signals:
    void unlocked();

private:
    void finish(const std::optional<QString> &message);

    Unlock unlock;
    bool busy = false;
    QLineEdit *field = nullptr;
    QLabel *messageLabel = nullptr;
    QPushButton *unlockButton = nullptr;
};

} // namespace velm::app
