#pragma once

#include "sync/transport/storageprovider.h"

#include <QDialog>
#include <QFrame>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velm::storage {
class SyncService;
}

namespace velm::app {

// What to do in the browser while a provider sign-in runs, and what Velmora does meanwhile. It
// starts and stops nothing itself: its owner cancels the sign-in when the user asks.
class ProviderSignInPanel : public QFrame {
    Q_OBJECT
public:
    ProviderSignInPanel(storage::SyncService *service, sync::ProviderKind kind, QWidget *parent);
    ~ProviderSignInPanel() override;

    void refresh();

signals:
    void cancelled();

private:
    storage::SyncService *service;
    sync::ProviderKind kind;
    QLabel *title = nullptr;
    QLabel *status = nullptr;
    QLabel *waitingText = nullptr;
    QWidget *steps = nullptr;
    QPushButton *reopen = nullptr;
    QWidget *addressRow = nullptr;
    QLineEdit *address = nullptr;
};

// The panel in a dialog of its own, for sign-ins started from the settings; it closes by itself
// once the sign-in ends, whatever its outcome. Closing it leaves the sign-in running.
class SignInDialog : public QDialog {
    Q_OBJECT
public:
    SignInDialog(storage::SyncService *service, sync::ProviderKind kind, QWidget *parent);
    ~SignInDialog() override;

private:
    storage::SyncService *service;
};

} // namespace velm::app
