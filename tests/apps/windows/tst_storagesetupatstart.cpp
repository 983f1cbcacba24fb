// The first-run storage setup as the main window runs it: at start-up without a storage choice,
// and again once the sync service has forgotten its choice; declining it ends the program.
#include "apps/windows/mainwindow.h"
#include "dialogdriver.h"
#include "storage/credentials.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_storagesetupatstart {

using namespace velm;
using namespace velm::app;

namespace {

// The card's "Use Local Storage", then the page's.
DialogDriver::Step choosingLocal()
{
    return [](QWidget *dialog) {
        QVERIFY(clickButton(dialog, QStringLiteral("Use Local Storage")));
        QVERIFY(clickButton(dialog, QStringLiteral("Use Local Storage")));
    };
}

} // namespace

class TestStorageSetupAtStart : public testbed::WindowTestCase {
    Q_OBJECT

private:
    QTemporaryDir data;
    std::unique_ptr<storage::SyncService> sync;
    int quits = 0;

    void attach(bool chosen)
    {
        window.reset();
        sync.reset();
        QFile::remove(storage::storageSettingsPath(data.path()).file);
        QFile::remove(data.filePath(QStringLiteral("storage.previous.json")));
        if (chosen)
            storage::saveStorageSettings(storage::storageSettingsPath(data.path()),
                                         storage::makeStorageSettings(storage::ProviderConfiguration{}));
        sync = std::make_unique<storage::SyncService>(data.path());
        sync->tokenVault = std::make_shared<storage::MemoryVault>();
        window = std::make_unique<MainWindow>(*library);
        quits = 0;
        window->quitAfterDeclinedSetup = [this] { ++quits; };
        window->setSyncService(sync.get(), QString());
    }

private slots:
    // Closing the setup declines it and writes nothing; choosing this PC saves the choice.
    void startUp_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("declined") << false;
        QTest::newRow("this PC") << true;
    }
    void startUp()
    {
        QFETCH(bool, choose);
        attach(false);
        QVERIFY(!sync->storage());
        DialogDriver driver({choose ? choosingLocal() : cancelling()});
        const StorageSetup outcome = window->runStorageSetup();
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Welcome to Velmora")});
        QCOMPARE(outcome, choose ? StorageSetup::configured : StorageSetup::declined);
        QCOMPARE(QFile::exists(storage::storageSettingsPath(data.path()).file), choose);
        QCOMPARE(sync->storage().has_value(), choose);
        if (choose)
            QCOMPARE(sync->storage()->primary.kind, sync::ProviderKind::local);
        QVERIFY(!window->storageSetupRunning());
    }

    // Escape on the first page closes the setup, which declines it.
    void escapeDeclines()
    {
        attach(false);
        DialogDriver driver({[](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }});
        QCOMPARE(window->runStorageSetup(), StorageSetup::declined);
        QCOMPARE(driver.unexpected, 0);
    }

    // After Start Over the setup comes back by itself; declined it ends the program, a new choice
    // keeps it running.
    void comesBackAfterStartOver_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("declined") << false;
        QTest::newRow("this PC") << true;
    }
    void comesBackAfterStartOver()
    {
        QFETCH(bool, choose);
        attach(true);
        QVERIFY(sync->storage());
        // A change that leaves the choice in place asks nothing.
        emit sync->changed();
        QTest::qWait(50);
        DialogDriver driver({choose ? choosingLocal() : cancelling()});
        QCOMPARE(driver.titles, QStringList());

        bool restarted = false;
        sync->startOver([&] { restarted = true; }, {});
        QVERIFY(restarted);
        QTRY_COMPARE(driver.titles, QStringList{QStringLiteral("Welcome to Velmora")});
        QTRY_VERIFY(!window->storageSetupRunning());
        QCOMPARE(quits, choose ? 0 : 1);
        QCOMPARE(sync->storage().has_value(), choose);
        // Further changes while nothing is chosen don't open a second setup at once.
        QCOMPARE(driver.unexpected, 0);
    }

    // Changes arriving while the setup shows don't queue a second one behind it.
    void oneSetupAtATime()
    {
        attach(false);
        DialogDriver driver({[this](QWidget *dialog) {
                                 emit sync->changed();
                                 emit sync->changed();
                                 QTest::qWait(30);
                                 qobject_cast<QDialog *>(dialog)->reject();
                             }});
        QCOMPARE(window->runStorageSetup(), StorageSetup::declined);
        QTest::qWait(100);
        QCOMPARE(driver.titles.size(), 1);
        QCOMPARE(quits, 0);
    }
};

} // namespace tst_storagesetupatstart

VELM_TEST_MAIN(tst_storagesetupatstart::TestStorageSetupAtStart)
#include "tst_storagesetupatstart.moc"
