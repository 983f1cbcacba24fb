#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace velm::calendar {
struct Connection;
}

namespace velm::app {

class CalendarService;

// The Calendar tab of the settings: connected accounts with their calendars and actions, sign-in
// to the providers, and the user's own OAuth clients under Advanced.
class CalendarSettingsPage : public QWidget {
    Q_OBJECT
public:
    CalendarSettingsPage(CalendarService *service, QWidget *parent = nullptr);
    ~CalendarSettingsPage() override;

    void reload();

private:
    void signIn(int provider);
    void reconnect(const calendar::Connection &connection);
    void confirmDisconnect(const calendar::Connection &connection);
    void useTheseClients();
    void showStatus(const QString &text);

    CalendarService *m_service;
    QGroupBox *m_accounts;
    QVBoxLayout *m_accountsLayout;
    QGroupBox *m_connect;
    QVBoxLayout *m_connectLayout;
    QLabel *m_status;
    QLineEdit *m_googleId;
    QLineEdit *m_googleSecret;
    QLineEdit *m_microsoftId;
};

} // namespace velm::app
