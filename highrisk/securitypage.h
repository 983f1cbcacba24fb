#pragma once

#include "highrisk/gate.h"

#include <QDialog>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velm::app::highrisk {

// What the Settings window hands the security page of a High-Risk library.
struct PageHooks {
    // Which notes are open: 0 the private ones, 1 the other ones.
    std::optional<int> openedSet;
    bool secondDestroys = false;
    int credentialKind = 1; // 0 PIN, 1 passcode
    std::function<bool()> exportsAllowed;
    std::function<void(bool)> setExportsAllowed;
    std::function<void()> lockNow;
    // Turns the mode off with the private credential; the program starts again after a success.
    std::function<Outcome(const QString &credential)> turnOff;
};

} // namespace velm::app::highrisk

namespace velm::app {

// The "Privacy && Security" tab of a High-Risk library: the notes are encrypted, Lock Now, and for
// the private notes only, the mode's state, Allow Exports and Turn Off. The other notes' page says
// nothing of the mode.
class HighRiskSecurityPage : public QWidget {
    Q_OBJECT
public:
    explicit HighRiskSecurityPage(highrisk::PageHooks hooks, QWidget *parent = nullptr);
    ~HighRiskSecurityPage() override;

    // Answers the question before exports are allowed; empty, the question box asks.
    std::function<bool()> confirmExports;

private:
    void exportsToggled(bool on);
    void openTurnOff();

    highrisk::PageHooks hooks;
    QCheckBox *allowExports = nullptr;
    QPushButton *turnOffButton = nullptr;
};

// Asks for the private PIN or passcode and turns the mode off with it.
class HighRiskTurnOffDialog : public QDialog {
    Q_OBJECT
public:
    using TurnOff = std::function<highrisk::Outcome(const QString &credential)>;
    HighRiskTurnOffDialog(int credentialKind, TurnOff turnOff, QWidget *parent = nullptr);
    ~HighRiskTurnOffDialog() override;

private:
    void run();

    TurnOff turnOff;
    QLineEdit *field = nullptr;
    QPushButton *turnOffButton = nullptr;
    QLabel *errorLabel = nullptr;
};

} // namespace velm::app
