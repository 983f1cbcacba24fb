// The Settings window as the main window opens it, and the window's hooks around it: reminders
// recomputed after a change, the High-Risk set-up's stop and start, the job and clip reports.
#include "account/accountsettingspage.h"
#include "apps/windows/mainwindow.h"
#include "apps/windows/appearance.h"
#include <QGroupBox>
#include <QStyleOptionGroupBox>
#include "apps/windows/settingsdialog.h"
#include "calendar/service/calendarservice.h"
#include "jobs/runner/jobservice.h"
#include "notes/notelist.h"
#include "store/core/library.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/storagesettingspage.h"
#include "tasks/center/taskcenter.h"
#include "tasks/toasts.h"
#include "vault/session/securitysettingspage.h"
#include "webclip/clipinbox.h"
#include "webclip/globalhotkey.h"
#include "settingsstandins.h"
#include "tests/vault/vaultfixture.h"
#include "windowtestbed.h"

#include "tests/testmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

namespace velm::app {

namespace tst_settingswindow {


// A notification client that counts the reminder passes that reach it.
class CountingClient : public toasts::NotificationClient {
public:
    int passes = 0;
    int withdrawals = 0;
    bool isAvailable() override { return true; }
    QSet<QString> scheduledKeys() override
    {
        ++passes;
        return {};
    }
    QSet<QString> deliveredKeys() override { return {}; }
    bool schedule(const toasts::Toast &) override { return true; }
    void withdraw(const QStringList &) override {}
    void withdrawAll() override { ++withdrawals; }
};

// Runs the step on the Settings window once it shows, then closes it.
void whenSettingsShow(const std::function<void(SettingsDialog *)> &step)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        step(dialog);
        dialog->reject();
    });
    timer->start();
}

} // namespace tst_settingswindow

class TestSettingsWindow : public testbed::WindowTestCase {
    Q_OBJECT

private slots:
    // The calendar's Advanced section is switched on and off by the check box beside its title: under
    // the window's style sheet that box must still be drawn, on and off.
    void aSectionsCheckBoxIsDrawn()
    {
        window = std::make_unique<MainWindow>(*library);
        applyLook(window.get());
        std::unique_ptr<SettingsDialog> dialog = window->makeSettings();
        dialog->resize(760, 700);
        dialog->showCalendarPage();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        auto *section = dialog->findChild<QGroupBox *>(QStringLiteral("calendarAdvanced"));
        QVERIFY(section);
        QVERIFY(section->isCheckable());
        for (const bool checked : {false, true}) {
            section->setChecked(checked);
            QCoreApplication::processEvents();
            QStyleOptionGroupBox option;
            option.initFrom(section);
            option.text = section->title();
            option.subControls = QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            option.lineWidth = 1;
            const QRect box =
                section->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, section);
            QVERIFY(!box.isEmpty());
            const QImage image = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect drawn(section->mapTo(dialog.get(), box.topLeft()), box.size());
            const QColor background = image.pixelColor(drawn.left() - 3, drawn.center().y());
            // The box's outline: a ring of pixels clearly darker than what's around it.
            int outline = 0;
            for (int x = drawn.left(); x <= drawn.right(); ++x)
                for (const int y : {drawn.top(), drawn.top() + 1, drawn.bottom() - 1, drawn.bottom()})
                    if (qGray(image.pixel(x, y)) < qGray(background.rgb()) - 30)
                        ++outline;
            QVERIFY2(outline >= drawn.width(),
                     qPrintable(QStringLiteral("checked %1: %2 outline pixels").arg(checked).arg(outline)));
        }
    }

    void theWindowsSettingsPages()
    {
        window = std::make_unique<MainWindow>(*library);
        std::unique_ptr<SettingsDialog> dialog = window->makeSettings();
        // No sync service and no clip inbox: the dialog's own tabs, Import, the window's calendar and
        // its signatures.
        QCOMPARE(testbed::settingsTabNames(*dialog),
                 (QStringList{"General", "Appearance", "Labs", "Import", "Calendar", "Signatures"}));
        QVERIFY(dialog->tabWidget()->widget(5)->objectName() == QLatin1String("signaturesPage"));
        QVERIFY(dialog->highRiskSetupHooks.suspend);
        QVERIFY(dialog->highRiskSetupHooks.resume);
        dialog.reset();

        // With a clip inbox the Web Clipper tab comes last.
        window->startClipInbox(dir.filePath(QStringLiteral("data")));
        dialog = window->makeSettings();
        QCOMPARE(testbed::settingsTabNames(*dialog).last(), QStringLiteral("Web Clipper"));
    }

    // With a sync service the window's settings have the Storage & Sync page, and a note the page's
    // conflicts ask for opens in the window.
    void theStoragePageOpensNotesInTheWindow()
    {
        const QString noteId = library->createNote({}, QStringLiteral("Asked for")).id;
        window = std::make_unique<MainWindow>(*library);
        storage::SyncService sync(std::nullopt);
        // The window goes before the service it was given, also when a check fails.
        const auto closeWindow = qScopeGuard([this] { window.reset(); });
        window->setSyncService(&sync, dir.filePath(QStringLiteral("velmora.sqlite3")));
        std::unique_ptr<SettingsDialog> dialog = window->makeSettings();
        QVERIFY(testbed::settingsTabNames(*dialog).contains(QStringLiteral("Storage && Sync")));
        auto *page = qobject_cast<StorageSettingsPage *>(dialog->storageSettingsPage());
        QVERIFY(page);
        QVERIFY(page->openNote);
        page->openNote(noteId);
        QCOMPARE(window->currentNoteId(), noteId);
    }

    // With a sync service and a library, Privacy & Security is the encryption page of a readable
    // library.
    void thePrivacyTabIsTheEncryptionPage()
    {
        storage::SyncService sync(std::nullopt);
        SettingsDialog dialog(nullptr, &sync, library.get());
        const QStringList names = testbed::settingsTabNames(dialog);
        const int index = int(names.indexOf(QStringLiteral("Privacy && Security")));
        QVERIFY2(index >= 0, qPrintable(names.join(u',')));
        auto *page = qobject_cast<SecuritySettingsPage *>(dialog.tabWidget()->widget(index));
        QVERIFY(page);
        bool turnOn = false;
        for (QPushButton *button : page->findChildren<QPushButton *>())
            turnOn |= button->text() == QStringLiteral("Turn On Encryption…") && !button->isHidden();
        QVERIFY(turnOn);
    }

    // Notes another device encrypted at the storage are offered for joining once a pass found them.
    void joiningFollowsWhatSyncFound()
    {
        storage::SyncService sync(std::nullopt);
        SettingsDialog dialog(nullptr, &sync, library.get());
        auto *page = dialog.findChild<SecuritySettingsPage *>();
        QVERIFY(page);
        auto joinShown = [&] {
            for (QPushButton *button : page->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("Join Encrypted Notes…"))
                    return !button->isHidden();
            }
            return false;
        };
        QVERIFY(!joinShown());
        sync.encryptedElsewhere = vault::testing::slotlessVault().manifest;
        page->refresh();
        QVERIFY(joinShown());
        sync.encryptedElsewhere.reset();
        page->refresh();
        QVERIFY(!joinShown());
    }

    // With the account's service the Account tab comes first, and it is the account's own page.
    void theAccountTabIsTheAccountsPage()
    {
        window = std::make_unique<MainWindow>(*library);
        testbed::StandInAccount account;
        window->setAccount(account.service());
        std::unique_ptr<SettingsDialog> dialog = window->makeSettings();
        QCOMPARE(dialog->tabWidget()->tabText(0), QStringLiteral("Account"));
        QVERIFY(qobject_cast<AccountSettingsPage *>(dialog->tabWidget()->widget(0)));
        dialog.reset();
        window.reset();
    }

    // The calendar's own Settings has the Calendar page alone beside the dialog's tabs, shown first,
    // and nothing High-Risk set-up could call.
    void calendarSettingsStandAlone()
    {
        window = std::make_unique<MainWindow>(*library);
        bool seen = false;
        tst_settingswindow::whenSettingsShow([&seen](SettingsDialog *dialog) {
            seen = true;
            QCOMPARE(testbed::settingsTabNames(*dialog), (QStringList{"General", "Appearance", "Labs", "Calendar"}));
            QCOMPARE(dialog->tabWidget()->tabText(dialog->tabWidget()->currentIndex()), QStringLiteral("Calendar"));
            QVERIFY(!dialog->highRiskSetupHooks.suspend);
            QVERIFY(!dialog->highRiskSetupHooks.resume);
        });
        window->openCalendarSettings();
        QVERIFY(seen);
    }

    void settingsFromTheFileMenuAndTheSidebar()
    {
        window = std::make_unique<MainWindow>(*library);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        int shown = 0;
        tst_settingswindow::whenSettingsShow([&shown](SettingsDialog *dialog) {
            ++shown;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Settings"));
        });
        QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(shown, 1);
        tst_settingswindow::whenSettingsShow([&shown](SettingsDialog *) { ++shown; });
        QVERIFY(window->settingsButton->isEnabled());
        window->settingsButton->click();
        QCOMPARE(shown, 2);
    }

    // Reminders are recomputed after Settings closes only when the task-title setting changed.
    void remindersRecomputedOnlyAfterAChange()
    {
        window = std::make_unique<MainWindow>(*library);
        window->startReminders();
        QVERIFY(window->reminders);
        auto client = std::make_shared<tst_settingswindow::CountingClient>();
        window->reminders->client = client;

        tst_settingswindow::whenSettingsShow([](SettingsDialog *) {});
        window->showSettings(false);
        QCOMPARE(client->passes, 0);

        tst_settingswindow::whenSettingsShow([](SettingsDialog *dialog) {
            dialog->findChild<QCheckBox *>(QStringLiteral("detailedNotifications"))->click();
        });
        window->showSettings(true);
        QCOMPARE(client->passes, 1);
        QVERIFY(showTaskTitlesInReminders());

        // Switched on and off again: nothing changed.
        tst_settingswindow::whenSettingsShow([](SettingsDialog *dialog) {
            auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("detailedNotifications"));
            box->click();
            box->click();
        });
        window->showSettings(false);
        QCOMPARE(client->passes, 1);
    }

    // High-Risk set-up stops sync, jobs and the calendar and withdraws the alerts; resuming starts
    // them again.
    void setUpHooksStopAndStart()
    {
        window = std::make_unique<MainWindow>(*library);
        storage::SyncService sync(dir.path());
        window->setSyncService(&sync, dir.filePath(QStringLiteral("library%1.sqlite3").arg(libraries)));
        sync.start(window.get());
        window->startJobs();
        QVERIFY(window->jobService);
        QVERIFY(window->jobService->isRunning());
        window->startReminders();
        auto client = std::make_shared<tst_settingswindow::CountingClient>();
        window->reminders->client = client;

        const highrisk::SetupHooks hooks = window->highRiskSetupHooks();
        hooks.suspend();
        QVERIFY(!sync.isRunning());
        QVERIFY(!window->jobService->isRunning());
        QCOMPARE(client->withdrawals, 1);
        QVERIFY(window->calendar());
        QVERIFY(!window->calendar()->refreshTimerActive());
        hooks.resume();
        QVERIFY(sync.isRunning());
        QVERIFY(window->jobService->isRunning());
        // A cancelled set-up leaves the calendars refreshing again.
        QVERIFY(window->calendar()->refreshTimerActive());
        window->jobService->stop(library.get());
        window->setSyncService(nullptr, {});
        sync.stop();
    }

    // Twenty reports of text found within 500 ms refill a search's list once; none without a search.
    void textFoundRefillsOnce()
    {
        library->createNote({}, QStringLiteral("One"), testbed::prepared(QStringLiteral("zebra")));
        window = std::make_unique<MainWindow>(*library);
        window->setSyncService(nullptr, dir.filePath(QStringLiteral("library%1.sqlite3").arg(libraries)));
        window->startJobs();
        QVERIFY(window->jobService);
        window->jobService->stop(library.get());
        window->setSearchText(QStringLiteral("zebra"));
        QCOMPARE(window->listModel->rowCount(), 1);
        // Text read from a file now matches: the list shows it once refilled.
        library->createNote({}, QStringLiteral("Two"), testbed::prepared(QStringLiteral("zebra")));
        QSignalSpy resets(window->listModel, &QAbstractItemModel::modelReset);
        for (int i = 0; i < 20; ++i)
            emit window->jobService->textFound(QStringLiteral("sha%1").arg(i));
        QTest::qWait(800);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(window->listModel->rowCount(), 2);

        window->setSearchText(QString());
        resets.clear();
        for (int i = 0; i < 20; ++i)
            emit window->jobService->textFound(QStringLiteral("sha%1").arg(i));
        QTest::qWait(800);
        QCOMPARE(resets.count(), 0);
    }

    void clipNotices()
    {
        window = std::make_unique<MainWindow>(*library);
        window->startClipInbox(dir.filePath(QStringLiteral("clips")));
        QVERIFY(window->clipInbox);
        const QString id = library->createNote({}, QStringLiteral("Clip"), testbed::prepared(QStringLiteral("x"))).id;
        emit window->clipInbox->clipped(id, QStringLiteral("A <b>page</b>"), false);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Clipped \u201cA <b>page</b>\u201d."));
        QCOMPARE(window->listModel->rowOf(id) >= 0, true);
        emit window->clipInbox->clipped(id, QString(), true);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Clipped \u201cUntitled\u201d."));
        emit window->clipInbox->failed();
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("A web clip couldn't be read. It's kept in Velmora's Clips folder."));
    }

    // The global hotkey makes a note from the clipboard, which says so when there is nothing on it.
    void hotkeyMakesANoteFromTheClipboard()
    {
        window = std::make_unique<MainWindow>(*library);
        QGuiApplication::clipboard()->clear();
        window->startGlobalHotkey();
        QVERIFY(window->hotkey);
        emit window->hotkey->pressed();
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("There's nothing on the clipboard to make a note of."));
    }

    // The Import tab brings files in through the window's threaded import, into the chosen notebook.
    void importFromSettings()
    {
        window = std::make_unique<MainWindow>(*library);
        const QString work = library->createNotebook(QStringLiteral("Work"), {}).id;
        testbed::writeFile(dir.filePath(QStringLiteral("in/a.txt")), "alpha");
        const transfer::Report report =
            window->importForSettings({dir.filePath(QStringLiteral("in/a.txt"))}, work);
        QCOMPARE(report.notes, 1);
        QVERIFY(report.failedFiles.isEmpty());
        const store::NoteSummary note = library->noteSummary(report.lastNoteId);
        QCOMPARE(note.notebookId, work);
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestSettingsWindow)
#include "tst_settingswindow.moc"
