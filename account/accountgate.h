#pragma once

#include <QDialog>
#include <QPointer>

class QVBoxLayout;

namespace velm::app {

class AccountService;

// The window between launch and the main window while the account service asks the user to sign in.
// It keeps nothing of its own: its buttons call the service, it is built anew from the service's
// state at every change, and it closes accepted when the service lets the launch pass.
class AccountGateDialog : public QDialog {
    Q_OBJECT
public:
    explicit AccountGateDialog(AccountService *service, QWidget *parent = nullptr);

private:
    void rebuild();

    AccountService *m_service;
    QPointer<QWidget> m_content;
    QVBoxLayout *m_contentLayout;
};

} // namespace velm::app
