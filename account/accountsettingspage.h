#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace velm::app {

class AccountService;

// The Settings window's "Account" tab. Signed out it offers the browser sign-in; signed in it shows
// who is signed in and where the account says the notes are, hosts the sealed notes' section, and
// signs out or deletes the account after asking. It keeps nothing of its own and is built anew from
// the service's state at every change.
class AccountSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountSettingsPage(AccountService *service, QWidget *parent = nullptr);

    // The sealed notes' widget, kept alive across rebuilds and shown only while signed in.
    void setSealedNotesSection(QWidget *section);

private:
    void rebuild();

    AccountService *m_service;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_sealedNotes;
    QVBoxLayout *m_pageLayout;
};

} // namespace velm::app
