#pragma once

#include "highrisk/setup.h"
#include "transfer/import/report.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QTabWidget;

namespace velm::store {
class Library;
}
namespace velm::storage {
class SyncService;
}
namespace velm::app::highrisk {
struct PageHooks;
}


namespace velm::app {

class AccountService;
class CalendarService;
class SignatureService;

// A word-wrapped hint under a setting, drawn in the secondary text colour.
QLabel *hintLabel(const QString &text, QWidget *parent, Qt::TextFormat format = Qt::PlainText);

// The date-only reminder times offered: every half hour from 06:00 to 21:00.
void fillDateOnlyReminderTimes(QComboBox *box);
// Selects the time the preference holds, appending it when it isn't offered; writes nothing back.
void selectDateOnlyReminderTime(QComboBox *box);
// The General tab's Reminders group.
QWidget *remindersSection(QWidget *parent);

// The pages other parts of the program provide. A page whose maker is empty is left out, as is
// one whose service is missing; the makers are set once at start-up by whoever builds the page.
struct SettingsPageMakers {
    std::function<QWidget *(storage::SyncService *, store::Library *, QWidget *parent)> storage;
    std::function<QWidget *(storage::SyncService *, store::Library *, QWidget *parent)> privacy;
    std::function<QWidget *(SignatureService *, QWidget *parent)> signatures;
    // The sealed-notes section, when given, belongs to the page from then on.
    std::function<QWidget *(AccountService *, QWidget *sealedNotes, QWidget *parent)> account;
    // Calls the storage page's hook for showing a note, where the page has one.
    std::function<void(QWidget *page, std::function<void(const QString &noteId)>)> storageShowsNote;
    // High-Risk Security Mode's set-up: the notice the Labs tab shows, and the set-up itself, which
    // tells the user what blocks it or runs its dialog, and restarts the program once set up.
    QString highRiskNotice;
    std::function<void(QWidget *parent, store::Library *, storage::SyncService *, const highrisk::SetupHooks &)>
        highRiskSetup;
};
SettingsPageMakers &settingsPageMakers();
// The "Privacy && Security" page of a session outside High-Risk Security Mode: the encryption page.
QWidget *makePrivacyPage(storage::SyncService *sync, store::Library *library, QWidget *parent);

class VaultSession;
// The security page's view of a High-Risk session: which notes are open and what the page may do.
highrisk::PageHooks highRiskPageHooks(VaultSession *session);

// Registers High-Risk Security Mode's set-up with the Settings window; called once at start-up.
void registerHighRiskSetup();
// What the set-up does once the mode is on: start the program again. Replaceable by tests.
std::function<void()> &highRiskRestart();

// The program's one Settings window. Every control writes its value at once; there is no OK.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    using Importer = std::function<transfer::Report(const QStringList &paths, const QString &notebookId)>;

    explicit SettingsDialog(QWidget *parent = nullptr, storage::SyncService *sync = nullptr,
                            store::Library *library = nullptr);
    ~SettingsDialog() override;

    void addImportPage(store::Library *library, Importer importer, const QString &notebookId, bool storageMissing);
    void addCalendarPage(CalendarService *service);
    void addSignaturesPage(SignatureService *service);
    void addAccountPage(AccountService *service, QWidget *sealedNotes);
    void addWebClipperPage(const QString &dataFolder);
    // The "Privacy && Security" tab of a library opened in High-Risk Security Mode.
    void addPrivacyPage(const highrisk::PageHooks &hooks);

    void showAccountPage();
    void showCalendarPage();
    void showImportPage();
    void showSignaturesPage();
    void showStoragePage();

    QTabWidget *tabWidget() const { return tabs; }
    QWidget *storageSettingsPage() const { return storagePage; }
    QWidget *importSettingsPage() const { return importPage; }
    QWidget *webClipperSettingsPage() const { return webClipperPage; }

    highrisk::SetupHooks highRiskSetupHooks;

public slots:
    void openHighRiskSetup();

public:

    void setVisible(bool visible) override;

private:
    QWidget *generalTab();
    QWidget *appearanceTab();
    QWidget *labsTab();
    QWidget *keyboardSection(QWidget *parent);
    void raiseMinimumSize();
    void showPage(QWidget *page);

    bool sizedOnce = false;
    storage::SyncService *syncService = nullptr;
    store::Library *library = nullptr;
    QTabWidget *tabs = nullptr;
    QWidget *storagePage = nullptr;
    QWidget *calendarPage = nullptr;
    QWidget *webClipperPage = nullptr;
    QWidget *signaturesPage = nullptr;
    QWidget *accountPage = nullptr;
    QWidget *importPage = nullptr;
};

} // namespace velm::app
