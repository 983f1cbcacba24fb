#pragma once

#include "highrisk/setup.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace velm::app {

// Where the user turns High-Risk Security Mode on: what it does and doesn't, PINs or passcodes, the
// private and the second credential each typed twice (random ones learned on the spot), whether
// the second destroys the private notes, a few ordinary notes for the other set, three statements
// to confirm and the device check. It keeps no credential: it hands one request to the set-up
// function and closes once that succeeded.
class HighRiskSetupDialog : public QDialog {
    Q_OBJECT
public:
    using SetUp = std::function<highrisk::Outcome(const highrisk::SetupRequest &)>;
    // The device check's report; must not throw. May be empty.
    using Check = std::function<QString()>;

    HighRiskSetupDialog(SetUp setUp, Check check, QWidget *parent = nullptr);
    ~HighRiskSetupDialog() override;

    // 0 PINs, 1 passcodes; clears every credential field and forgets both suggestions.
    void setCredentialKind(int kind);
    // Starts the device check ("Check This PC").
    void runCheck();

    // The device check runs on the calling thread (scripted runs).
    bool runInline = false;

signals:
    void enabled();

private:
    struct Row {
        QLabel *title = nullptr;
        QLineEdit *field = nullptr;
        QLineEdit *again = nullptr;
        QLabel *learning = nullptr;
        QPushButton *suggest = nullptr;
        QLabel *problems = nullptr;
        QString suggestion;
    };

    QWidget *makeRow(Row &row, const QString &explanation, QWidget *parent);
    void suggest(Row &row, const Row &other);
    void updateRows();
    void refresh();
    bool canTurnOn() const;
    void turnOn();
    void fillOtherNotes();

    SetUp setUp;
    Check check;
    int kind = 1;
    bool busy = false;
    Row privateRow;
    Row secondRow;
    QList<std::pair<QLineEdit *, QPlainTextEdit *>> noteEditors;

    QRadioButton *passcodeButton = nullptr;
    QRadioButton *pinButton = nullptr;
    QLabel *whatItDoes = nullptr;
    QLabel *whatItDoesnt = nullptr;
    QLabel *randomAdvice = nullptr;
    QLabel *secondTitle = nullptr;
    QCheckBox *destroys = nullptr;
    QCheckBox *destroysConfirmed = nullptr;
    QLabel *destruction = nullptr;
    QCheckBox *startWithNotes = nullptr;
    QWidget *notesBox = nullptr;
    QPushButton *otherNotes = nullptr;
    QPushButton *removeAll = nullptr;
    QLabel *notesAdvice = nullptr;
    QCheckBox *understandKeys = nullptr;
    QCheckBox *understandCopies = nullptr;
    QCheckBox *understandSync = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *checkButton = nullptr;
    QPushButton *copyReport = nullptr;
    QLabel *report = nullptr;
    QLabel *status = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *turnOnButton = nullptr;
};

} // namespace velm::app
