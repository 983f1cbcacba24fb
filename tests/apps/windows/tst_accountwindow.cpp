// The window and the account service: the account's notices shown by the window, its question
// about which library to use asked once with the window as parent, and its request to open the
// account's library explained before Settings opens.
#include "account/accountservice.h"
#include "apps/windows/mainwindow.h"
#include "apps/windows/settingsdialog.h"
#include "store/core/library.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "tests/account/scriptedaccount.h"
#include "windowtestbed.h"

#include "tests/testmain.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTest>

namespace velm::app {

namespace tst_accountwindow {

// The account service with this PC's storage given by the test instead of the sync service.
class OverStorage : public AccountService {
public:
    using AccountService::AccountService;
    std::optional<storage::StorageSettings> storage;

protected:
    std::optional<storage::StorageSettings> syncStorage() const override { return storage; }
    int syncStorageLoadState() const override { return storage::StorageSettingsLoad::loaded; }
    bool syncEncrypted() const override { return false; }
};

// A signed-in account whose record says the notes are in Dropbox, while this PC keeps them in a
// folder: the service holds the question once its first refresh is done.
struct SignedIn {
    QSettings settings;
    std::shared_ptr<testing::ScriptedAccount> server = std::make_shared<testing::ScriptedAccount>();
    storage::SyncService sync{std::nullopt};
    std::unique_ptr<OverStorage> service;

    SignedIn(const QString &settingsFile, store::Library &library)
        : settings(settingsFile, QSettings::IniFormat)
    {
        const storage::LibraryLocation dropbox(storage::LibraryProvider::dropbox, QStringLiteral("Apps/Velmora <b>"),
                                               QStringLiteral("repo-1"), false);
        server->setSettings({{QStringLiteral("library"),
                              QJsonObject{{QStringLiteral("updated"), 1'600'000'000'000.0},
                                          {QStringLiteral("value"), dropbox.toJson()}}}});
        auto vault = std::make_shared<storage::MemoryAccountVault>(storage::AccountCredentials{
            QStringLiteral("a"), QStringLiteral("r"), 4102444800000,
            storage::AccountIdentity(QStringLiteral("acct-1"), QStringLiteral("Ada"), QStringLiteral("a@example.com"))});
        auto client = std::make_shared<storage::NativeAccountClient>(testing::ScriptedAccount::base(), vault, server);
        service = std::make_unique<OverStorage>(client, settings, false);
        storage::ProviderConfiguration folder;
        folder.kind = sync::ProviderKind::folder;
        folder.storageRoot = QStringLiteral("/home/ada/Notes");
        service->storage = storage::makeStorageSettings(folder);
        service->connectServices(&sync, &library, nullptr);
        service->askAtLaunch(true);
    }
};

// The message boxes that open while the test waits, each answered with the button of that text
// (or closed), their titles and texts kept in order.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QString button) : m_button(std::move(button))
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.append(box->windowTitle() + u'|' + box->text());
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(u'&') == m_button) {
                    button->click();
                    return;
                }
            }
            box->reject();
        });
        m_timer.start();
    }
    QStringList seen;

private:
    QString m_button;
    QTimer m_timer;
};

} // namespace tst_accountwindow

class TestAccountWindow : public testbed::WindowTestCase {
    Q_OBJECT

private slots:
    // A question already held when the window attaches the service is asked once the event loop
    // runs, with the window as parent; asking again while it is open opens no second box.
    void theHeldQuestionIsAskedOnce()
    {
        tst_accountwindow::SignedIn account(dir.filePath(QStringLiteral("account-held.ini")), *library);
        QTRY_VERIFY_WITH_TIMEOUT(account.service->question(), 10000);
        window = std::make_unique<MainWindow>(*library);
        int boxes = 0;
        QTimer watch;
        watch.setInterval(5);
        QPointer<QWidget> counted;
        connect(&watch, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal != counted) {
                counted = modal;
                ++boxes;
                QCOMPARE(modal->parentWidget(), window.get());
                // Asked again while the box is open.
                emit account.service->libraryAsked();
            }
        });
        watch.start();
        tst_accountwindow::BoxAnswerer answerer(QStringLiteral("Keep Notes on This PC"));
        window->setAccount(account.service.get());
        QTRY_VERIFY_WITH_TIMEOUT(!account.service->question(), 10000);
        QTest::qWait(100);
        QCOMPARE(boxes, 1);
        QCOMPARE(answerer.seen.size(), 1);
        QVERIFY(answerer.seen.first().startsWith(QStringLiteral("Open your notes from Dropbox?|")));
        // The path from the account is shown as it is written.
        QVERIFY(answerer.seen.first().contains(QStringLiteral("Apps/Velmora <b>")));
        window.reset();
    }

    // "Open Your Account's Library…" explains how to connect it, then Settings opens.
    void openingTheAccountsLibraryExplainsThenShowsSettings()
    {
        tst_accountwindow::SignedIn account(dir.filePath(QStringLiteral("account-open.ini")), *library);
        QTRY_VERIFY_WITH_TIMEOUT(account.service->question(), 10000);
        window = std::make_unique<MainWindow>(*library);
        tst_accountwindow::BoxAnswerer answerer(QStringLiteral("Open Your Account's Library…"));
        bool settingsShown = false;
        QTimer closeSettings;
        closeSettings.setInterval(10);
        connect(&closeSettings, &QTimer::timeout, this, [&] {
            if (auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget())) {
                settingsShown = true;
                dialog->reject();
            }
        });
        closeSettings.start();
        window->setAccount(account.service.get());
        QTRY_VERIFY_WITH_TIMEOUT(settingsShown, 10000);
        QCOMPARE(answerer.seen.size(), 2);
        QVERIFY(answerer.seen.at(1).startsWith(QStringLiteral("Open Your Account's Library|")));
        window.reset();
    }

    // The account's notices appear in the window's information box.
    void noticesShowInTheWindow()
    {
        window = std::make_unique<MainWindow>(*library);
        QSettings settings(dir.filePath(QStringLiteral("offline.ini")), QSettings::IniFormat);
        std::unique_ptr<AccountService> account = AccountService::offline(settings, std::nullopt);
        window->setAccount(account.get());
        QVERIFY(account->notice);
        account->notice(QStringLiteral("You were signed out of your Velmora account."));
        QMessageBox *box = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *found = qobject_cast<QMessageBox *>(widget); found && found->isVisible())
                box = found;
        }
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Velmora"));
        QCOMPARE(box->text(), QStringLiteral("You were signed out of your Velmora account."));
        window.reset();
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestAccountWindow)

#include "tst_accountwindow.moc"
