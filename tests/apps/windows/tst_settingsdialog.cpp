// The Settings window's own tabs, its adders and selectors, and the Reminders group.
#include "apps/windows/settingsdialog.h"
#include "highrisk/securitypage.h"
#include "highrisk/setupdialog.h"
#include "account/accountservice.h"
#include "platform/notificationsettings.h"
#include "preferences/preferences.h"
#include "store/core/library.h"
#include "sync/service/syncservice.h"
#include "tasks/center/taskcenter.h"
#include "settingsstandins.h"
#include "windowtestbed.h"

#include "tests/testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>

namespace tst_settingsdialog {

using namespace velm;
using namespace velm::app;

namespace {

Preferences &prefs()
{
    return Preferences::instance();
}

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the database files, so two tests that open a library in the shared directory never
    // open the same file: the first gets 1 in its name, the next 2.
    int libraries = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        testbed::keepSettingsIn(dir);
    }

    // Qt Test runs this before each test function and again before each data row, so a value
    // stored by one row can't reach the next. Defaults such as "Medium" or "09:00" can be expected
    // just because the settings are empty here.
    void init()
    {
        QSettings().clear();
        qunsetenv("VELMORA_FEATURES");
        settingsPageMakers() = {};
    }

    // Runs after a failed test too, where QVERIFY has returned early, so makers with a test's
    // lambdas don't stay registered.
    void cleanup() { settingsPageMakers() = {}; }

    void withoutServicesOnlyItsOwnTabs()
    {
        SettingsDialog dialog;
        QCOMPARE(testbed::settingsTabNames(dialog), (QStringList{"General", "Appearance", "Labs"}));
        // The small minimum holds for a dialog with its own tabs alone. With service pages added,
        // the tests below expect 640 by 560.
        QCOMPARE(dialog.minimumSize(), QSize(520, 380));
        QVERIFY(!dialog.findChild<QCheckBox *>(QStringLiteral("labsHighRisk")));
        // The selectors of pages that aren't there change nothing.
        dialog.showStoragePage();
        dialog.showAccountPage();
        dialog.showCalendarPage();
        // Index 0 is General here, as there is no Account tab in front of it.
        QCOMPARE(dialog.tabWidget()->currentIndex(), 0);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
    }

    void everyServiceGivesTheTabsInOrder()
    {
        settingsPageMakers().storage = [](storage::SyncService *, store::Library *, QWidget *parent) {
            return testbed::namedPage(QStringLiteral("storage"), parent);
        };
        settingsPageMakers().privacy = [](storage::SyncService *, store::Library *, QWidget *parent) {
            return testbed::namedPage(QStringLiteral("privacy"), parent);
        };
        settingsPageMakers().signatures = [](SignatureService *, QWidget *parent) {
            return testbed::namedPage(QStringLiteral("signatures"), parent);
        };
        settingsPageMakers().account = [](AccountService *, QWidget *section, QWidget *parent) {
            QWidget *page = testbed::namedPage(QStringLiteral("account"), parent);
            if (section)
                section->setParent(page);
            return page;
        };
        auto library = store::Library::open(dir.filePath(QStringLiteral("every%1.sqlite3").arg(++libraries)));
        QVERIFY(library);
        storage::SyncService sync(dir.path());
        testbed::StandInAccount account;
        SettingsDialog dialog(nullptr, &sync, library.get());
        QCOMPARE(dialog.minimumSize(), QSize(640, 560));
        dialog.addImportPage(library.get(), {}, {}, false);
        // The calendar page needs a service; a signature service is only handed through.
        dialog.addSignaturesPage(reinterpret_cast<SignatureService *>(&dialog));
        dialog.addAccountPage(account.service(), nullptr);
        dialog.addWebClipperPage(dir.filePath(QStringLiteral("data")));
        // Account is added after Import and Signatures but is expected first; the others follow in
        // the order they were added. "&&" is how a Qt tab text writes one visible ampersand, as a
        // single one would mark a shortcut key.
        QCOMPARE(testbed::settingsTabNames(dialog), (QStringList{"Account", "General", "Appearance", "Labs", "Storage && Sync",
                                                 "Privacy && Security", "Import", "Signatures", "Web Clipper"}));
        dialog.showStoragePage();
        // The page is checked by its object name, not by an index, because Account in front shifts
        // the other tabs by one.
        QCOMPARE(dialog.tabWidget()->currentWidget()->objectName(), QStringLiteral("storage"));
        dialog.showAccountPage();
        QCOMPARE(dialog.tabWidget()->currentWidget()->objectName(), QStringLiteral("account"));
        dialog.showImportPage();
        QCOMPARE(dialog.tabWidget()->currentWidget()->objectName(), QStringLiteral("importSettings"));
    }

    // A library opened in High-Risk Security Mode gets the mode's page as its Privacy && Security
    // tab; without a High-Risk session there is nothing for that page to show.
    void theHighRiskPrivacyPage()
    {
        // A null library yields hooks whose openedSet is unset, which is the case of no High-Risk
        // session.
        QVERIFY(!highRiskPageHooks(nullptr).openedSet);
        SettingsDialog dialog;
        highrisk::PageHooks hooks;
        // The hooks are filled by hand, so the page can be built without opening a library in that
        // mode. lockNow does nothing, as the test never locks.
        hooks.openedSet = 1;
        hooks.lockNow = [] {};
        dialog.addPrivacyPage(hooks);
        QCOMPARE(testbed::settingsTabNames(dialog).last(), QStringLiteral("Privacy && Security"));
        // addPrivacyPage() put its tab at the end, after the dialog's own three, so the last index
        // is the new page.
        QWidget *page = dialog.tabWidget()->widget(dialog.tabWidget()->count() - 1);
        QVERIFY(qobject_cast<HighRiskSecurityPage *>(page));
        QCOMPARE(page->findChildren<QGroupBox *>().size(), 1);
    }

    // Registered at start-up, set-up offers its entry in Labs and runs its dialog; a cancelled
    // dialog starts nothing again.
    void theRegisteredSetUpRunsItsDialog()
    {
        // init() has emptied the makers, so the registration has to be made again here; cleanup()
        // takes it away.
        registerHighRiskSetup();
        QVERIFY(settingsPageMakers().highRiskSetup);
        QCOMPARE(settingsPageMakers().highRiskNotice, highrisk::previewNotice());
        int restarts = 0;
        // init() and cleanup() don't reset the restart function, so the test keeps the old one and
        // puts it back itself. It does so before the last two checks, since a failing check
        // returns at once and would leave a lambda pointing at the dead local counter.
        const std::function<void()> restart = highRiskRestart();
        highRiskRestart() = [&restarts] { ++restarts; };
        auto library = store::Library::open(dir.filePath(QStringLiteral("setup%1.sqlite3").arg(++libraries)));
        QVERIFY(library);
        SettingsDialog dialog(nullptr, nullptr, library.get());
        bool shown = false;
        // The timer must be set before openHighRiskSetup(), because that call is expected to stay
        // in the modal dialog until it closes; the timer then fires from the dialog's own event
        // loop. If another widget or none is modal at that moment, shown stays false and the test
        // fails.
        QTimer::singleShot(100, [&shown] {
            auto *setUp = qobject_cast<HighRiskSetupDialog *>(QApplication::activeModalWidget());
            if (!setUp)
                return;
            shown = setUp->windowTitle() == QStringLiteral("Set Up High-Risk Security Mode");
            // Rejecting the dialog ends its loop, so openHighRiskSetup() can return. It is also
            // the cancelled case, for which no restart may be counted.
            setUp->reject();
        });
        dialog.openHighRiskSetup();
        highRiskRestart() = restart;
        QVERIFY(shown);
        QCOMPARE(restarts, 0);
    }

    // addAccountPage() takes charge of the section whatever happens: a page that is made adopts
    // it, and otherwise it is deleted. The cases are no service, a first page, a second page and
    // no maker.
    void anAccountSectionNoPageTakesIsDeleted()
    {
        settingsPageMakers().account = [](AccountService *, QWidget *section, QWidget *parent) {
            QWidget *page = testbed::namedPage(QStringLiteral("account"), parent);
            if (section)
                section->setParent(page);
            return page;
        };
        testbed::StandInAccount account;
        {
            SettingsDialog dialog;
            // A QPointer turns null when its widget is destroyed, which is how the test sees the
            // deletion without touching freed memory.
            QPointer<QWidget> noService = new QWidget;
            dialog.addAccountPage(nullptr, noService);
            QVERIFY(noService.isNull());
            QCOMPARE(testbed::settingsTabNames(dialog).count(QStringLiteral("Account")), 0);

            QPointer<QWidget> first = new QWidget;
            dialog.addAccountPage(account.service(), first);
            // The maker made this section a child of its page, so it has an owner and must
            // survive.
            QVERIFY(!first.isNull());
            QPointer<QWidget> second = new QWidget;
            dialog.addAccountPage(account.service(), second);
            // The Account tab already exists, so a second call adds no tab and its section has
            // nowhere to go. It must be deleted at once, before the dialog itself closes.
            QVERIFY(second.isNull());
            QCOMPARE(testbed::settingsTabNames(dialog).count(QStringLiteral("Account")), 1);
            QCOMPARE(dialog.tabWidget()->tabText(0), QStringLiteral("Account"));
            // One account page is enough to raise the minimum size, even with no sync service or
            // library.
            QCOMPARE(dialog.minimumSize(), QSize(640, 560));
        }
        // Without the page's maker there is no page either, and the section goes too.
        settingsPageMakers().account = {};
        SettingsDialog dialog;
        QPointer<QWidget> section = new QWidget;
        dialog.addAccountPage(account.service(), section);
        QVERIFY(section.isNull());
    }

    void anEmptyDataFolderGivesNoWebClipper()
    {
        SettingsDialog dialog;
        dialog.addWebClipperPage(QString());
        QCOMPARE(testbed::settingsTabNames(dialog).count(QStringLiteral("Web Clipper")), 0);
        QVERIFY(!dialog.webClipperSettingsPage());
    }

    void textSizes_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("shown");
        // A stored 0 means that the row leaves the preference unset. The list has four sizes; 22
        // isn't among them, so it gets an entry of its own and the count becomes 5, while 17 is
        // listed as Large and the count stays 4.
        QTest::newRow("default") << 0 << 4 << "Medium";
        QTest::newRow("large") << 17 << 4 << "Large";
        QTest::newRow("unlisted") << 22 << 5 << "22 pt";
    }
    void textSizes()
    {
        QFETCH(int, stored);
        QFETCH(int, items);
        QFETCH(QString, shown);
        if (stored)
            QVERIFY(prefs().setValue(Preferences::textSize, stored));
        SettingsDialog dialog;
        auto *box = dialog.findChild<QComboBox *>(QStringLiteral("textSize"));
        QVERIFY(box);
        QCOMPARE(box->count(), items);
        QCOMPARE(box->currentText(), shown);
        // The entry is found by the point size in its data, not by its place, so the step works
        // with four entries or five. Changing the index must write 20 to the preferences.
        box->setCurrentIndex(box->findData(20));
        QCOMPARE(prefs().value(Preferences::textSize).toInt(), 20);
    }

    void pastedListsFallBackToAsk()
    {
        // Written straight to QSettings, past Preferences, to leave a value the box doesn't know.
        // The box must then show "ask" instead of an empty choice.
        QSettings().setValue(QStringLiteral("settings/pastedTodoLists"), QStringLiteral("somethingElse"));
        SettingsDialog dialog;
        auto *box = dialog.findChild<QComboBox *>(QStringLiteral("pastedTodoLists"));
        QVERIFY(box);
        QCOMPARE(box->currentData().toString(), QStringLiteral("ask"));
        box->setCurrentIndex(2);
        QCOMPARE(prefs().value(Preferences::pastedTodoLists).toString(), QStringLiteral("keepAsText"));
        auto *contrast = dialog.findChild<QCheckBox *>(QStringLiteral("highContrastColors"));
        // init() cleared the settings and the box starts unchecked, so one click has to store
        // true.
        contrast->click();
        QCOMPARE(prefs().value(Preferences::highContrastColors).toBool(), true);
    }

    void appearanceWritesTheCheckedChoice()
    {
        QVERIFY(prefs().setValue(Preferences::appearance, QStringLiteral("dark")));
        SettingsDialog dialog;
        // Each button's object name is "appearance-" followed by the value it stores, so "dark" in
        // the preferences must check appearance-dark.
        QVERIFY(dialog.findChild<QRadioButton *>(QStringLiteral("appearance-dark"))->isChecked());
        dialog.findChild<QRadioButton *>(QStringLiteral("appearance-greenScreen"))->click();
        QCOMPARE(prefs().value(Preferences::appearance).toString(), QStringLiteral("greenScreen"));
    }

    void vimBoxes()
    {
        // Vim mode stays off here, so the boxes can be seen checked and disabled at the same time.
        QVERIFY(prefs().setValue(Preferences::vimRelativeNumbers, true));
        SettingsDialog dialog;
        auto *vim = dialog.findChild<QCheckBox *>(QStringLiteral("vimMode"));
        auto *lines = dialog.findChild<QCheckBox *>(QStringLiteral("vimDisplayLines"));
        auto *numbers = dialog.findChild<QCheckBox *>(QStringLiteral("vimLineNumbers"));
        // Relative numbers alone show the box checked; it is off while Vim mode is.
        QVERIFY(numbers->isChecked());
        QVERIFY(!numbers->isEnabled());
        QVERIFY(!lines->isEnabled());
        vim->click();
        QVERIFY(prefs().value(Preferences::vimMode).toBool());
        QVERIFY(numbers->isEnabled());
        // One box stands for two preferences: unchecking it must clear relative numbers as well as
        // plain ones. If just vimLineNumbers were cleared, the box would show checked again, as at
        // the start of this test.
        numbers->click();
        QVERIFY(!prefs().value(Preferences::vimLineNumbers).toBool());
        QVERIFY(!prefs().value(Preferences::vimRelativeNumbers).toBool());
        // A change made elsewhere while the window is open shows.
        QVERIFY(prefs().setValue(Preferences::vimMode, false));
        QVERIFY(!vim->isChecked());
        QVERIFY(!lines->isEnabled());
    }

    void paperNotesFollowTheEnvironment_data()
    {
        QTest::addColumn<QString>("features");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        // With the feature unnamed in the environment the stored preference counts and the box can
        // be changed. Once named, the environment decides and the box is disabled: the plain name
        // turns it on, a leading minus turns it off. The last row also has spaces and a second
        // name around the entry.
        QTest::newRow("unset") << QString() << false << true;
        QTest::newRow("on") << "paperNotesV065" << true << false;
        QTest::newRow("off among others") << " -paperNotesV065 ,other" << false << false;
    }
    void paperNotesFollowTheEnvironment()
    {
        QFETCH(QString, features);
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        // The "unset" row has to leave the variable absent, not empty; init() has already removed
        // it.
        if (!features.isEmpty())
            qputenv("VELMORA_FEATURES", features.toUtf8());
        SettingsDialog dialog;
        auto *paper = dialog.findChild<QCheckBox *>(QStringLiteral("labsPaperNotes"));
        QCOMPARE(paper->isChecked(), checked);
        QCOMPARE(paper->isEnabled(), enabled);
        // init() removes the variable as well, so a comparison that fails above doesn't carry it
        // into the next row.
        qunsetenv("VELMORA_FEATURES");
        if (enabled) {
            paper->click();
            QVERIFY(prefs().value(Preferences::labsPaperNotes).toBool());
        }
    }

    void firstShowFitsTheTabRowOnTheScreen()
    {
        settingsPageMakers().account = [](AccountService *, QWidget *, QWidget *parent) {
            return testbed::namedPage(QStringLiteral("account"), parent);
        };
        testbed::StandInAccount account;
        SettingsDialog dialog;
        // The account page sets the 640 by 560 minimum. The resize to 600 by 500 below is
        // therefore raised to it, which is why the height is expected to be 560.
        dialog.addAccountPage(account.service(), nullptr);
        // Long tab names make a row wider than any screen.
        for (int i = 0; i < 12; ++i)
            dialog.tabWidget()->addTab(new QWidget, QStringLiteral("A rather long tab name %1").arg(i));
        dialog.resize(600, 500);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int available = dialog.screen()->availableGeometry().width();
        // The first show widens the dialog towards its tab row but stops 80 pixels short of the
        // usable screen width: on a screen with 1920 usable pixels it ends at 1840.
        QCOMPARE(dialog.width(), available - 80);
        QCOMPARE(dialog.height(), 560);
        // Later shows keep the size the user left.
        dialog.hide();
        // 700 by 600 is above the minimum, so Qt doesn't change it, and any other width after the
        // next show would mean that the fitting ran again.
        dialog.resize(700, 600);
        dialog.show();
        QCOMPARE(dialog.width(), 700);
    }

    // The Reminders group.
    void reminderTimes_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("index");
        // Times are stored as minutes after midnight, and -1 leaves the preference unset. The list
        // runs from 06:00 to 21:00 in half hours: 15 hours times 2, plus 1, is 31 entries. The
        // default 09:00 is 540, so its index is (540 - 360) / 30 = 6.
        QTest::newRow("default") << -1 << 31 << "09:00" << 6;
        // 545 is 9 times 60 plus 5, which no entry matches, so 09:05 is added after the 31 others
        // at index 31. Midnight in the next row is a real stored 0 and is added the same way, not
        // taken for an unset value.
        QTest::newRow("off the half hour") << 545 << 32 << "09:05" << 31;
        QTest::newRow("midnight") << 0 << 32 << "00:00" << 31;
        QTest::newRow("last offered") << 1260 << 31 << "21:00" << 30;
    }
    void reminderTimes()
    {
        QFETCH(int, stored);
        QFETCH(int, items);
        QFETCH(QString, shown);
        QFETCH(int, index);
        if (stored >= 0)
            QVERIFY(prefs().setValue(Preferences::dateOnlyReminderMinutes, stored));
        // The spy starts after the row's own setValue() and before the dialog is built, so what it
        // counts is what opening the dialog writes.
        QSignalSpy changes(&prefs(), &Preferences::changed);
        SettingsDialog dialog;
        auto *times = dialog.findChild<QComboBox *>(QStringLiteral("dateOnlyReminderTime"));
        QVERIFY(times);
        QCOMPARE(times->count(), items);
        QCOMPARE(times->currentText(), shown);
        QCOMPARE(times->currentIndex(), index);
        QCOMPARE(times->itemText(0), QStringLiteral("06:00"));
        QCOMPARE(times->itemText(30), QStringLiteral("21:00"));
        // Opening the window writes nothing.
        QCOMPARE(changes.size(), 0);
        // A default that is merely shown must not be stored. Otherwise opening Settings would pin
        // it as if the user had chosen it.
        if (stored < 0)
            QVERIFY(!QSettings().contains(QStringLiteral("settings/dateOnlyReminderMinutes")));
    }

    void reminderTimeFollowsChangesElsewhere()
    {
        SettingsDialog dialog;
        auto *times = dialog.findChild<QComboBox *>(QStringLiteral("dateOnlyReminderTime"));
        QSignalSpy changes(&prefs(), &Preferences::changed);
        QVERIFY(prefs().setValue(Preferences::dateOnlyReminderMinutes, 600));
        QCOMPARE(times->currentText(), QStringLiteral("10:00"));
        // One change, the test's own. If the box wrote back while following the new value, the
        // count would be higher.
        QCOMPARE(changes.size(), 1);
        QVERIFY(prefs().setValue(Preferences::dateOnlyReminderMinutes, 601));
        // 601 is off the half-hour list, so the open box has to gain an entry, its 32nd, to show
        // 10:01.
        QCOMPARE(times->currentText(), QStringLiteral("10:01"));
        QCOMPARE(times->count(), 32);
        QCOMPARE(changes.size(), 2);
        // The user's choice is written.
        times->setCurrentIndex(0);
        QCOMPARE(prefs().value(Preferences::dateOnlyReminderMinutes).toInt(), 360);
    }

    void taskTitlesBox()
    {
        SettingsDialog dialog;
        auto *titles = dialog.findChild<QCheckBox *>(QStringLiteral("detailedNotifications"));
        QVERIFY(!titles->isChecked());
        titles->click();
        QVERIFY(showTaskTitlesInReminders());
        titles->click();
        QVERIFY(!showTaskTitlesInReminders());
    }

    // Waiting reminders live in the running program here, whatever the status line says: no text of
    // the group promises one while Velmora is closed, and the status and the hint agree.
    void remindersGroupSaysWhatHoldsHere()
    {
        SettingsDialog dialog;
        auto *status = dialog.findChild<QLabel *>(QStringLiteral("notificationStatus"));
        QVERIFY(status);
        // The group is found as the grandparent of the status label. A further widget put between
        // them would make this search a smaller part of the group and miss some of its texts.
        QWidget *group = status->parentWidget()->parentWidget();
        QStringList texts;
        for (QLabel *label : group->findChildren<QLabel *>())
            texts << label->text();
        const QString all = texts.join(QLatin1Char('\n'));
        QVERIFY2(!all.contains(QStringLiteral("while Velmora is closed")), qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("Windows")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("Reminders show while Velmora is open")), qPrintable(all));
    }

    // The desktop's notification settings are offered only where a settings program is installed.
    void openSettingsOnlyWhereTheDesktopHasAPage()
    {
        // PATH is pointed at an empty directory, so a settings program installed on the machine
        // running the test can't be found and the first dialog must have no button.
        const QByteArray path = qgetenv("PATH");
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        qputenv("PATH", QFile::encodeName(bin));
        {
            SettingsDialog dialog;
            QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("notificationStatus")));
            QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("openNotificationSettings")));
        }
        QFile program(bin + QStringLiteral("/gnome-control-center"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nexit 0\n");
        program.close();
        // The script needs its execute bit, as a file without it doesn't count as a program in a
        // PATH search.
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        std::optional<platform::SettingsCommand> started;
        // The hook records the command and reports success, so the click starts no program.
        platform::settingsCommandHook() = [&started](const platform::SettingsCommand &command) {
            started = command;
            return true;
        };
        {
            SettingsDialog dialog;
            auto *open = dialog.findChild<QPushButton *>(QStringLiteral("openNotificationSettings"));
            auto *status = dialog.findChild<QLabel *>(QStringLiteral("notificationStatus"));
            // The status this desktop reports decides whether the button belongs there.
            const bool on = status->text() == QStringLiteral("Notifications are on.");
            // The program is present now, but the button also depends on the status: a test
            // session whose desktop reports anything but "on" must not have it. Either outcome
            // passes as long as the two agree.
            QCOMPARE(open != nullptr, on);
            if (open) {
                open->click();
                QVERIFY(started);
                QCOMPARE(started->arguments, QStringList{QStringLiteral("notifications")});
            }
        }
        // The hook refers to the local variable started, so it is cleared before the function
        // ends.
        platform::settingsCommandHook() = {};
        qputenv("PATH", path);
    }
};

} // namespace tst_settingsdialog

VELM_TEST_MAIN(tst_settingsdialog::TestSettingsDialog)
#include "tst_settingsdialog.moc"
