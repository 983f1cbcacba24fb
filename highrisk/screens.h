#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The High-Risk screens and guards the vault session drives.
namespace velm::app {

// Asks for the PIN or passcode and runs the unlock function on a thread of its own; the function
// returns the sentence to show, or nothing when the credential opened the notes.
class CredentialScreen : public QWidget {
    Q_OBJECT
public:
    using Unlock = std::function<std::optional<QString>(const QString &credential)>;
    CredentialScreen(int credentialForm, Unlock unlock, QWidget *parent = nullptr);

    void submit();
    bool isBusy() const { return busy; }

signals:
    void unlocked();

private:
    void refresh();

    Unlock unlock;
    bool busy = false;
    QLineEdit *field = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *unlockButton = nullptr;
};

// Asks for a lock on idle, minimise, session lock and sleep. The watch is not part of this build:
// it asks for none; the vault session's own idle, session-lock and sleep locks still hold.
class HighRiskLockWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void watch(QWidget *mainWindow);

signals:
    void lockRequested(const QString &reason);
};

// Removes the program's recent-file entries from the desktop; this desktop keeps none.
void clearJumpList();
// The product name for window titles.
QString appDisplayName();

} // namespace velm::app

namespace velm::app::highriskprivacy {

// Clears the program's clipboard before anything of the notes is shown.
void lockDown();
// The window and clipboard guards for the credential that opened the notes; the clipboard stays
// restricted unless exports are allowed.
void apply(int credentialKind, bool exportsAllowed);

} // namespace velm::app::highriskprivacy
