#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velm::app {

// The screen that opens an encrypted library: the vault passphrase or the recovery key, or the
// device's quick unlock. It does no cryptography: its owner hands it the attempt, which runs on a
// thread of its own and returns the sentence to show when it failed.
class LockScreen : public QWidget {
    Q_OBJECT
public:
    struct Secret {
        enum Kind : int { passphrase = 0, recoveryKey = 1, windowsHello = 2 };
        int kind = passphrase;
        // What was typed in the visible field; empty for quick unlock.
        QString text;
    };
    using Unlock = std::function<std::optional<QString>(const Secret &)>;

    LockScreen(Unlock unlock, bool quickUnlockAvailable, QWidget *parent = nullptr);
    ~LockScreen() override;

    bool isBusy() const { return busy; }

    void refresh();
    void submit();
    void run(const Secret &secret);

signals:
    void unlocked();

private:
    void switchFields();
    // What was typed in either field, gone from the fields and from memory.
    void wipeFields();
    QLineEdit *visibleField() const;

    Unlock unlock;
    const bool quickUnlockAvailable;
    bool recoveryMode = false;
    bool busy = false;
    QLabel *prompt = nullptr;
    QLineEdit *passphraseField = nullptr;
    QLineEdit *recoveryField = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *helloButton = nullptr;
    QPushButton *unlockButton = nullptr;
    QPushButton *switchButton = nullptr;
};

} // namespace velm::app
