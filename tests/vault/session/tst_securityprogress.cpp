// The Encryption page's long actions on a library of a few thousand notes, with the vault's real
// operations: each runs behind a progress window that says what it does and can't be closed, and
// a 1 ms timer on the window's thread finds no gap over 50 ms while it runs.
#include "storage/devicekeys.h"
#include "sync/service/syncservice.h"
#include "tests/testmain.h"
#include "tests/vault/session/modaldriver.h"
#include "tests/vault/session/securityfixture.h"
#include "tests/vault/vaultfixture.h"
#include "vault/backups.h"
#include "vault/migration.h"
#include "vault/session/securitysettingspage.h"
#include "vault/session/vaultsession.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tst_securityprogress {

using namespace velm;
using velm::app::SecuritySettingsPage;
using velm::app::VaultSession;
using velm::testing::ModalDriver;
namespace vt = velm::vault::testing;

constexpr int notes = 3000;

// Ticks every millisecond on the window's thread and keeps the longest wait between two ticks
// while a progress window is up, and what the progress windows said.
struct StallWatch {
    // Events reach this timer only while the window's thread runs an event loop, so a step that
    // blocks that thread shows up as a long gap between two ticks.
    QTimer timer;
    QElapsedTimer clock;
    // Time of the previous tick that saw the current window, or -1 while it has had none.
    qint64 last = -1;
    qint64 longest = 0;
    int ticks = 0;
    QPointer<QWidget> current;
    QStringList shown;
    // Starts true and is only ever cleared, so it would also hold if no window came up. The test
    // checks the seen titles first, which proves that the closing was tried.
    bool closeRefused = true;

    StallWatch()
    {
        clock.start();
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
    }
    // For one window with ticks at 100, 130, 132 and 190 ms, the first only sets `last`, the 30 ms
    // gap raises `ticks` to 1 and is left out, and the gaps of 2 and 58 ms count, so `longest`
    // becomes 58. Waits with no progress window up, such as those in a passphrase dialog, are not
    // measured.
    void tick()
    {
        QWidget *progress = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->property("velmoraProgress").toBool() && widget->isVisible())
                progress = widget;
        // Taken before the attempt to close the window, so the time that attempt costs falls into
        // the window's first gap, which is not counted.
        const qint64 now = clock.elapsed();
        if (progress != current) {
            // The wait until a window was seen gone is the work's too; the next window's waits are
            // counted afresh.
            if (last >= 0 && ticks >= 1)
                longest = std::max(longest, now - last);
            current = progress;
            last = -1;
            ticks = 0;
        }
        if (!progress)
            return;
        // The window's own first paint, right after it appears, is no wait of the work's.
        if (last >= 0 && ++ticks > 1)
            longest = std::max(longest, now - last);
        // Runs once for each window, on the first tick that sees it.
        if (last < 0)
            tryToClose(progress);
        last = now;
    }
    // As a user would: Escape, then the window's close.
    void tryToClose(QWidget *progress)
    {
        QStringList texts;
        for (QLabel *label : progress->findChildren<QLabel *>())
            texts << label->text();
        // Gives "title|label text", the form the `titles` column is compared with, so a changed
        // title or label makes the test fail.
        shown << progress->windowTitle() + u'|' + texts.join(u' ');
        QTest::keyClick(progress, Qt::Key_Escape);
        QCloseEvent close;
        QApplication::sendEvent(progress, &close);
        if (!progress->isVisible())
            closeRefused = false;
    }
};

class TestSecurityProgress : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // `plain`, `encrypted` and `backup` are made once in initTestCase(). The actions rewrite a
    // library, so each row works on a fresh copy of one of the first two, while the restore reads
    // `backup` where it lies.
    QString plain;
    QString encrypted;
    QString backup;
    int folders = 0;

    QString copyOf(const QString &from)
    {
        const QString folder = temp.filePath(QStringLiteral("data%1").arg(++folders));
        // QVERIFY leaves its function with a bare `return`, which would not compile in one that
        // returns a QString, hence the lambda. After a failed copy the failure is recorded, but
        // the folder's name is still returned.
        [&] { QVERIFY(vt::copyTree(from, folder)); }();
        return folder;
    }
    QString openEncrypted()
    {
        const QString folder = copyOf(encrypted);
        vault::VaultPins pins(nullptr);
        VaultSession *session = VaultSession::begin(folder, vt::openDataVault(folder, vt::vaultWithSlots().keys, pins));
        // The session's ways to quit and start again do nothing here, so an action can't end the
        // test's own process.
        session->quit = [](int) {};
        session->startAgain = [] {};
        return folder;
    }

    // Clicks the button with the page's real operations; the progress windows seen come back.
    void run(SecuritySettingsPage::Options options, const QString &dataFolder, const QString &button,
             StallWatch &watch, int &relaunches)
    {
        testing::WindowHost host;
        auto *settings = new QDialog(&host);
        storage::SyncService sync(std::nullopt);
        options.dataFolder = dataFolder;
        options.operations.relaunch = [&relaunches] { ++relaunches; };
        // Only the rows that called openEncrypted() have a session. Join and restore start with a
        // plain library, and their sync service gets no vault keys.
        if (VaultSession *session = VaultSession::instance())
            sync.setVaultKeys(session->manifestStore());
        sync.start(&host);
        auto *page = new SecuritySettingsPage(&sync, std::move(options), settings);
        // The page is never shown, and click() asks only that the button is enabled. The click
        // returns once the action's handler has, and the dialogs and progress windows run in event
        // loops nested inside it. Answers to those dialogs must therefore be queued before run()
        // is called.
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->text() == button)
                b->click();
        // Stopped first, so that taking the page down isn't measured.
        watch.timer.stop();
        // `sync` is declared after `host` and so is destroyed before it. Left to its parents, the
        // page would outlive the service it was given.
        delete page;
        sync.setVaultKeys(nullptr);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("tst_securityprogress"));
        qputenv("TMPDIR", temp.filePath(QStringLiteral("tmp")).toUtf8());
        QDir().mkpath(temp.filePath(QStringLiteral("tmp")));
        // Has to be in place before the first session begins, as sessions get their device keys
        // through this factory.
        VaultSession::deviceKeysFactory() = [](quint64) { return std::make_unique<testing::NoDeviceKeys>(); };
        QSettings().clear();
        plain = temp.filePath(QStringLiteral("plain"));
        encrypted = temp.filePath(QStringLiteral("encrypted"));
        backup = temp.filePath(QStringLiteral("backup"));
        vt::makePlainLibrary(plain, QStringLiteral("kookaburra"), notes, 20);
        // Copied before the encryption, so both libraries hold the same notes.
        QVERIFY(vt::copyTree(plain, encrypted));
        vt::encryptDataFolder(encrypted, vt::vaultWithSlots().manifest, vt::vaultWithSlots().keys);
        vault::VaultPins pins(nullptr);
        vault::OpenedVault opened = vt::openDataVault(encrypted, vt::vaultWithSlots().keys, pins);
        vault::writeEncryptedBackup(*opened.workingCopy, *opened.store, backup);
    }
    // Runs after every row, so a session begun by one row is gone when the next asks for
    // VaultSession::instance().
    void cleanup() { VaultSession::end(); }

    void actionsKeepTheWindowAnswering_data()
    {
        QTest::addColumn<QString>("action");
        // The windows a row may show. The last entry is the long work itself and has to be seen,
        // the ones before it may be missed, and a window that isn't listed fails the row.
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("turn off") << QStringLiteral("Turn Off Encryption…")
                                  << QStringList{"Turn Off Encryption|Checking the passphrase or recovery key…",
                                                 "Turn Off Encryption|Decrypting your notes and attachments…"};
        QTest::newRow("back up") << QStringLiteral("Back Up Encrypted Library…")
                                 << QStringList{"Back Up Encrypted Library|Writing the encrypted backup…"};
        QTest::newRow("restore") << QStringLiteral("Restore Encrypted Backup…")
                                 << QStringList{"Restore Encrypted Backup|Restoring the encrypted backup…"};
        QTest::newRow("join") << QStringLiteral("Join Encrypted Notes…")
                              << QStringList{"Join Encrypted Notes|Checking the passphrase or recovery key…",
                                             "Join Encrypted Notes|Encrypting this PC's notes with the same keys…"};
        QTest::newRow("new keys") << QStringLiteral("New Keys After a Compromise…")
                                  << QStringList{"New Keys After a Compromise|Checking the passphrase or recovery key…",
                                                 "New Keys After a Compromise|Encrypting everything again under new "
                                                 "keys…"};
    }
    void actionsKeepTheWindowAnswering()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, titles);
        SecuritySettingsPage::Options options;
        QString folder;
        // Named before the row's copy raises `folders`: the first row gets "backups0" and "data1",
        // the next "backups1" and "data2", so no two rows share a folder.
        const QString backups = temp.filePath(QStringLiteral("backups%1").arg(folders));
        ModalDriver driver;
        if (action.startsWith(QStringLiteral("Join"))) {
            folder = copyOf(plain);
            const QByteArray manifest = vt::vaultWithSlots().manifest.toJson();
            options.foreignVault = [manifest]() -> std::optional<QByteArray> { return manifest; };
            driver.then(ModalDriver::typeAndPress(vt::fixturePassphrase(), QStringLiteral("Join")));
        } else if (action.startsWith(QStringLiteral("Restore"))) {
            folder = copyOf(plain);
            options.noteCount = [] { return notes; };
            options.operations.chooseFolder = [this](QWidget *, const QString &) { return backup; };
        } else {
            folder = openEncrypted();
            QDir().mkpath(backups);
            options.operations.chooseFolder = [backups](QWidget *, const QString &) { return backups; };
        }
        if (action.startsWith(QStringLiteral("Turn Off")))
            driver.then(ModalDriver::typeAndPress(vt::fixturePassphrase(), QStringLiteral("Turn Off Encryption")));
        if (action.startsWith(QStringLiteral("New Keys"))) {
            driver.then(ModalDriver::typeAndPress(vt::fixturePassphrase(), QStringLiteral("Continue")));
            // The new passphrase goes into both fields alike. The steps are queued in the order
            // the dialogs open: current passphrase, new passphrase, then the check box.
            driver.then([](QWidget *dialog) {
                const QList<QLineEdit *> fields = dialog->findChildren<QLineEdit *>();
                fields[0]->setText(QStringLiteral("fresh start words"));
                fields[1]->setText(QStringLiteral("fresh start words"));
                ModalDriver::press(dialog, QStringLiteral("OK"));
            });
            driver.then([](QWidget *dialog) {
                dialog->findChild<QCheckBox *>()->setChecked(true);
                ModalDriver::press(dialog, QStringLiteral("OK"));
            });
        }
        StallWatch watch;
        int relaunches = 0;
        run(options, folder, action, watch, relaunches);
        // The passphrase's check may be over before the timer first sees its window.
        QVERIFY2(watch.shown.contains(titles.last()), qPrintable(watch.shown.join(u'/')));
        for (const QString &shown : std::as_const(watch.shown))
            QVERIFY2(titles.contains(shown), qPrintable(shown));
        QVERIFY(watch.closeRefused);
        if (action.startsWith(QStringLiteral("Back Up"))) {
            // A finished backup tells where it is in one message box. The other actions end in
            // exactly one relaunch and no box, so an unexpected message fails them.
            QCOMPARE(driver.boxTexts.size(), 1);
            QVERIFY(driver.boxTexts[0].startsWith(QStringLiteral("Your encrypted backup is in")));
        } else {
            QCOMPARE(driver.boxTexts, QStringList());
            QCOMPARE(relaunches, 1);
        }
        qInfo("%s: longest wait of the window %lld ms", qPrintable(action), watch.longest);
        QVERIFY2(watch.longest <= 50, qPrintable(QString::number(watch.longest)));
    }
};

VELM_TEST_MAIN(TestSecurityProgress)

#include "tst_securityprogress.moc"

} // namespace tst_securityprogress
