#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace velm::app {

// Overwrites the whole buffer a text lives in, its unused room too (a shorter text left the rest
// of an earlier one there), whoever else still shares it.
void wipeBuffer(const QString &text);

// A line edit whose every buffer is wiped before it is let go. The line edit makes new buffers for
// a text as it is edited, the text's own and the copy it shows, and frees the ones before with
// everything typed so far in them: each edit comes through event(), and the buffers the field had
// before it are wiped once it no longer holds them. Every field that takes a passphrase or a
// recovery key is one.
class SecretField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    ~SecretField() override;

    // The text gone from the field and from memory.
    void wipe();

protected:
    bool event(QEvent *event) override;
};

// A secret taken out of a field: a buffer of its own, shared with nobody, wiped when it goes.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(const QString &text) : value(text.constData(), text.size()) {}
    SecretText(SecretText &&other) noexcept : value(std::move(other.value)) {}
    SecretText &operator=(SecretText &&other) noexcept;
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    ~SecretText() { wipeBuffer(value); }

    const QString &text() const { return value; }
    bool isEmpty() const { return value.isEmpty(); }

private:
    QString value;
};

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
    // A line above the fields about what happened before this unlock; empty hides it.
    void setNotice(const QString &text);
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
    QLabel *noticeLabel = nullptr;
    QLineEdit *passphraseField = nullptr;
    QLineEdit *recoveryField = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *helloButton = nullptr;
    QPushButton *unlockButton = nullptr;
    QPushButton *switchButton = nullptr;
};

} // namespace velm::app
