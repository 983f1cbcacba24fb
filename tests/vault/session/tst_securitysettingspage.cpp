// The Encryption page's states over every fact it reads (a vault attached, encrypted notes found
// elsewhere, a storage that syncs across devices, an open vault session, encryption available, an
// empty library) and this PC's settings, which opening the page never changes.
#include "platform/contrast.h"
#include "storage/devicekeys.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "tests/testmain.h"
#include "tests/vault/session/securityfixture.h"
#include "tests/vault/vaultfixture.h"
#include "vault/manifeststore.h"
#include "vault/session/securitysettingspage.h"
#include "vault/session/vaultsession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace tst_securitysettingspage {

using namespace velm;
using velm::app::SecuritySettingsPage;
using velm::app::VaultSession;
namespace vt = velm::vault::testing;

using velm::testing::NoDeviceKeys;

// Matches the whole text, with its ellipsis, and returns null when no button has it.
QPushButton *button(QWidget *page, const QString &text)
{
    for (QPushButton *b : page->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Matches only the beginning, so a long or changing text can be found by its first words. Hidden
// labels are found too, which lets the tests tell a hidden label from a missing one.
QLabel *labelStarting(QWidget *page, const QString &start)
{
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->text().startsWith(start))
            return l;
    return nullptr;
}

// Everything stored in this user's settings, to see that nothing changed.
QMap<QString, QVariant> allSettings()
{
    QSettings settings;
    QMap<QString, QVariant> values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

class TestSecuritySettingsPage : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // One encrypted library, made once and opened in place by every test here that begins a
    // session.
    QString dataFolder;
    // Holds nothing but storage settings that name Dropbox. A sync service given this folder
    // counts as syncing across devices, one given nullopt does not.
    QString syncingFolder;
    // Empty until initTestCase() fills it; the tests dereference it without asking.
    std::optional<crypto::keymanager::ManifestAndKeys> keys;

    // Needs `keys` and the encrypted library from initTestCase(). cleanup() ends the session, so a
    // test only has to begin one.
    void beginSession()
    {
        vault::VaultPins pins(nullptr);
        VaultSession *session = VaultSession::begin(dataFolder, vt::openDataVault(dataFolder, keys->keys, pins));
        session->quit = [](int) {};
        session->startAgain = [] {};
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Settings of this test's own: the vault session's tests clear theirs while these run.
        QCoreApplication::setApplicationName(QStringLiteral("tst_securitysettingspage"));
        qputenv("TMPDIR", temp.filePath(QStringLiteral("tmp")).toUtf8());
        QDir().mkpath(temp.filePath(QStringLiteral("tmp")));
        dataFolder = temp.filePath(QStringLiteral("data"));
        vt::makePlainLibrary(dataFolder, QStringLiteral("wombat"), 2, 1);
        // The same manifest and keys encrypt the library, open it in beginSession() and go to the
        // sync service, so all three belong to one vault.
        keys = vt::slotlessVault();
        vt::encryptDataFolder(dataFolder, keys->manifest, keys->keys);
        VaultSession::deviceKeysFactory() = [](quint64) { return std::make_unique<NoDeviceKeys>(); };

        syncingFolder = temp.filePath(QStringLiteral("syncing"));
        QDir().mkpath(syncingFolder);
        storage::ProviderConfiguration dropbox;
        dropbox.kind = sync::ProviderKind::dropbox;
        storage::saveStorageSettings(storage::storageSettingsPath(syncingFolder),
                                     storage::makeStorageSettings(dropbox));
    }
    // Runs before each test and each data row, so a lock time or shared-PC choice stored by one
    // can't reach the next.
    void init() { QSettings().clear(); }
    void cleanup() { VaultSession::end(); }

    void refresh_data()
    {
        // The flags as refresh() uses them: `a` gives the sync service the vault's keys, `j`
        // offers a manifest from elsewhere, `s` uses the syncing folder, `v` begins a session, `e`
        // says encryption is available, and `n` makes the library empty, where it otherwise counts
        // 3 notes.
        QTest::addColumn<bool>("a");
        QTest::addColumn<bool>("j");
        QTest::addColumn<bool>("s");
        QTest::addColumn<bool>("v");
        QTest::addColumn<bool>("e");
        QTest::addColumn<bool>("n");
        // Shown controls, then enabled ones, by their texts.
        QTest::addColumn<QStringList>("shown");
        // A hidden text must still exist on the page, only not be visible. Texts that a row leaves
        // out are not checked at all.
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("disabled");
        QTest::addColumn<QString>("state");

        // Button and check box texts are given whole, label texts by their beginning. "Your notes
        // at " stands for a label that goes on with the storage's name.
        const QString turnOn = "Turn On Encryption…", join = "Join Encrypted Notes…",
                      restore = "Restore Encrypted Backup…", lockNow = "Lock Now", change = "Change Passphrase…",
                      recovery = "New Recovery Key…", phone = "Add iPhone or iPad…",
                      newKeys = "New Keys After a Compromise…", turnOff = "Turn Off Encryption…",
                      backUp = "Back Up Encrypted Library…", unavailable = "Encrypting the library on this PC",
                      joinNote = "Your notes at ", deviceNote = "To add an iPhone or iPad",
                      cloud = "Your notes have encrypted copies", hello = "Quick unlock on this PC, without the passphrase",
                      phoneRow = "iPhone or iPad";

        QTest::newRow("readable") << false << false << false << false << true << false
                                  << QStringList{turnOn} << QStringList{join, restore, lockNow, change, phone, unavailable,
                                                                        backUp, hello, phoneRow}
                                  << QStringList{turnOn} << QStringList{} << "Off";
        // Differs from the row above only in the empty library, which is what brings the restore
        // button.
        QTest::newRow("readable, empty") << false << false << false << false << true << true
                                         << QStringList{turnOn, restore} << QStringList{join} << QStringList{turnOn}
                                         << QStringList{} << "Off";
        // Without encryption the page still shows the button to turn it on, but disabled and with
        // the reason, and an empty library no longer brings the restore button.
        QTest::newRow("unavailable, empty") << false << false << false << false << false << true
                                            << QStringList{turnOn, unavailable} << QStringList{restore}
                                            << QStringList{} << QStringList{turnOn} << "Off";
        // Notes already encrypted elsewhere must be joined under those keys, so Join takes the
        // place of Turn On.
        QTest::newRow("encrypted elsewhere") << false << true << true << false << true << false
                                             << QStringList{join, joinNote} << QStringList{turnOn, lockNow}
                                             << QStringList{join} << QStringList{} << "Off";
        // Keys without an open session: there is nothing to lock, and New Keys and Turn Off are
        // disabled. Adding a phone is disabled too, because this storage doesn't sync.
        QTest::newRow("encrypted, no session") << true << false << false << false << true << false
                                               << QStringList{change, recovery, phone, deviceNote, backUp, newKeys}
                                               << QStringList{turnOn, join, restore, lockNow, cloud, unavailable}
                                               << QStringList{} << QStringList{phone, newKeys, turnOff} << "On";
        // The open session is the only change from the row above, and it enables New Keys and Turn
        // Off. Quick unlock stays hidden, as refresh() never sets `helloAvailable`.
        QTest::newRow("encrypted, this PC only") << true << false << false << true << true << false
                                                 << QStringList{lockNow, change, recovery, phone, deviceNote}
                                                 << QStringList{turnOn, cloud, hello}
                                                 << QStringList{newKeys, turnOff} << QStringList{phone} << "On";
        // Syncing reverses the row above: a phone can be added, while New Keys and Turn Off are
        // disabled, and the note on encrypted copies replaces the one on adding a device.
        QTest::newRow("encrypted, syncing") << true << false << true << true << true << false
                                            << QStringList{lockNow, phone, phoneRow, cloud} << QStringList{deviceNote, join}
                                            << QStringList{phone} << QStringList{newKeys, turnOff} << "On";
        // An attached vault outweighs one found elsewhere and an empty library: neither Join nor
        // Restore is offered.
        QTest::newRow("encrypted, found elsewhere too") << true << true << true << true << true << true
                                                        << QStringList{lockNow} << QStringList{join, restore}
                                                        << QStringList{} << QStringList{} << "On";
        // A library that is already encrypted can still be locked, and the text on missing
        // encryption stays hidden. Only New Keys and Turn Off are disabled.
        QTest::newRow("encrypted, unavailable") << true << false << false << true << false << false
                                                << QStringList{lockNow} << QStringList{unavailable}
                                                << QStringList{} << QStringList{newKeys, turnOff} << "On";
    }
    void refresh()
    {
        QFETCH(bool, a);
        QFETCH(bool, j);
        QFETCH(bool, s);
        QFETCH(bool, v);
        QFETCH(bool, e);
        QFETCH(bool, n);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, disabled);
        QFETCH(QString, state);

        storage::SyncService sync(s ? std::optional<QString>(syncingFolder) : std::nullopt);
        // Keys and session are set before the page is built, so its first state already has to be
        // right without a change signal.
        if (a)
            sync.setVaultKeys(vault::VaultManifestStore::inMemory(keys->keys, keys->manifest));
        if (v)
            beginSession();
        SecuritySettingsPage::Options options;
        options.encryptionAvailable = e;
        options.dataFolder = dataFolder;
        options.noteCount = [n] { return n ? 0 : 3; };
        if (j) {
            const QByteArray foreign = vt::slotlessVault().manifest.toJson();
            options.foreignVault = [foreign] { return std::optional<QByteArray>(foreign); };
        }
        SecuritySettingsPage page(&sync, options, nullptr);
        // isVisible() is false for every child of a window that isn't shown, so the checks below
        // need this.
        page.show();

        // Buttons and check boxes match whole and come before labels, which match by their
        // beginning. "iPhone or iPad" therefore passes over the button "Add iPhone or iPad…" and
        // finds the label of the row.
        auto find = [&](const QString &text) -> QWidget * {
            if (QPushButton *b = button(&page, text))
                return b;
            for (QCheckBox *c : page.findChildren<QCheckBox *>())
                if (c->text() == text)
                    return c;
            return labelStarting(&page, text);
        };
        for (const QString &text : shown) {
            // Checked apart from the visibility, so a missing control is reported as a failure and
            // never dereferenced.
            QVERIFY2(find(text), qPrintable(text));
            QVERIFY2(find(text)->isVisible(), qPrintable(text));
        }
        for (const QString &text : hidden) {
            QVERIFY2(find(text), qPrintable(text));
            QVERIFY2(!find(text)->isVisible(), qPrintable(text));
        }
        for (const QString &text : enabled)
            QVERIFY2(find(text)->isEnabled(), qPrintable(text));
        for (const QString &text : disabled)
            QVERIFY2(!find(text)->isEnabled(), qPrintable(text));
        QLabel *stateLabel = page.findChild<QLabel *>(QStringLiteral("encryptionState"));
        QCOMPARE(stateLabel->text(), state);
        // The green is adjusted to the label's own palette, so the expected color is worked out
        // the same way and holds under a light or a dark theme.
        if (state == QStringLiteral("On"))
            QCOMPARE(stateLabel->palette().color(QPalette::WindowText),
                     platform::readableOn(QColor(16, 124, 16), stateLabel->palette()));
        if (!a) {
            QLabel *description = labelStarting(&page, QStringLiteral("Your notes, their titles"));
            QVERIFY(description);
            // Compared with `s` in both directions: the sentence must be there when the storage
            // syncs and missing when it doesn't.
            QCOMPARE(description->text().contains(QStringLiteral("Your notes sync through Dropbox.")), s);
        }
        // The one row that gets here also syncs, which is why the label can name Dropbox.
        if (j && !a)
            QVERIFY(labelStarting(&page, QStringLiteral("Your notes at Dropbox were encrypted on another device.")));

        // In the space the Settings window gives its tabs at its smallest, every wrapped text keeps
        // all its lines: what doesn't fit scrolls.
        page.resize(600, 430);
        // A resize or a changed text only posts the request for a new layout. Before these events
        // are handled the labels may still have their old heights.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        for (QLabel *label : page.findChildren<QLabel *>()) {
            // Hidden labels get no space from the layout, so their heights say nothing, and a
            // label without word wrap has no height that depends on its width.
            if (!label->isVisible() || !label->wordWrap())
                continue;
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(QStringLiteral("%1: %2 px high, needs %3")
                                    .arg(label->text().left(40))
                                    .arg(label->height())
                                    .arg(label->heightForWidth(label->width()))));
        }
    }

    void restoreFollowsTheNoteCount()
    {
        storage::SyncService sync(std::nullopt);
        int notes = 0;
        SecuritySettingsPage::Options options;
        // Captured by reference, so the page reads the new number when it asks again after `notes`
        // is set to 1.
        options.noteCount = [&notes] { return notes; };
        SecuritySettingsPage page(&sync, options, nullptr);
        page.show();
        QVERIFY(button(&page, QStringLiteral("Restore Encrypted Backup…"))->isVisible());
        QLabel *note = labelStarting(&page, QStringLiteral("To restore an encrypted backup, start from an empty library"));
        QVERIFY(note);
        QVERIFY(!note->isVisible());
        notes = 1;
        // Nothing here runs the event loop before the next check, so the page has to update within
        // the signal itself.
        emit sync.changed();
        QVERIFY(!button(&page, QStringLiteral("Restore Encrypted Backup…"))->isVisible());
        // Where the button was, the page says when it is offered.
        QVERIFY(note->isVisible());
    }

    void openingChangesNoSetting()
    {
        QSettings().setValue(QStringLiteral("vault/lockAfterMinutes"), 10);
        QSettings().setValue(QStringLiteral("vault/quickUnlock"), true);
        // Taken before the session and the page exist, so a write by either of them would show in
        // the comparison at the end.
        const QMap<QString, QVariant> before = allSettings();
        storage::SyncService sync(std::nullopt);
        sync.setVaultKeys(vault::VaultManifestStore::inMemory(keys->keys, keys->manifest));
        beginSession();
        SecuritySettingsPage::Options options;
        // Makes quick unlock available, so its check box is also filled from a stored value, here
        // true, and must not write it back.
        options.helloAvailable = true;
        SecuritySettingsPage page(&sync, options, nullptr);
        page.show();
        // Makes the page read its state again. Were the lock times appended a second time, the
        // count would be above 8; were the choice reset while they are filled in, the stored 10
        // would change.
        emit sync.changed();
        auto *combo = page.findChild<QComboBox *>();
        QCOMPARE(combo->count(), 8);
        QCOMPARE(combo->currentText(), QStringLiteral("After 10 minutes"));
        QCOMPARE(combo->currentData().toInt(), 10);
        emit sync.changed();
        QCOMPARE(combo->count(), 8);
        QCOMPARE(allSettings(), before);
    }

    void lockTimeIsStored()
    {
        storage::SyncService sync(std::nullopt);
        sync.setVaultKeys(vault::VaultManifestStore::inMemory(keys->keys, keys->manifest));
        beginSession();
        SecuritySettingsPage page(&sync, {}, nullptr);
        page.show();
        auto *combo = page.findChild<QComboBox *>();
        combo->setFocus();
        // A key press picks the last entry as a user would and emits the combo box's `activated`
        // signal, which setCurrentIndex() does not.
        QTest::keyClick(combo, Qt::Key_End);
        QCOMPARE(combo->currentData().toInt(), 240);
        // Read back from the session's settings with the page still open: the choice is stored at
        // once, with no step to confirm it.
        QCOMPARE(VaultSession::lockAfterMinutes(), 240);
    }

    void sharedPcTurnsHelloOff()
    {
        storage::SyncService sync(std::nullopt);
        sync.setVaultKeys(vault::VaultManifestStore::inMemory(keys->keys, keys->manifest));
        beginSession();
        SecuritySettingsPage::Options options;
        options.helloAvailable = true;
        SecuritySettingsPage page(&sync, options, nullptr);
        page.show();
        QCheckBox *hello = nullptr;
        QCheckBox *shared = nullptr;
        // Sorts the page's check boxes by text: the one that starts with "Quick unlock" is
        // `hello`, any other is taken for `shared`. A third check box on the page could end up in
        // `shared` instead.
        for (QCheckBox *check : page.findChildren<QCheckBox *>())
            (check->text().startsWith(QStringLiteral("Quick unlock")) ? hello : shared) = check;
        QVERIFY(hello->isEnabled());
        // Clicks near the left edge, on the box itself. A check box reacts only over its box and
        // text, and the middle of one stretched across the page may lie beyond both.
        QTest::mouseClick(shared, Qt::LeftButton, {}, QPoint(4, shared->height() / 2));
        QVERIFY(VaultSession::sharedDevice());
        QVERIFY(shared->isChecked());
        // Sharing the PC both disables quick unlock and leaves it unchecked, and the lock time
        // becomes 1 minute. All of it must show on the open page right after the click.
        QVERIFY(!hello->isEnabled());
        QVERIFY(!hello->isChecked());
        QCOMPARE(page.findChild<QComboBox *>()->currentData().toInt(), 1);
    }
};

VELM_TEST_MAIN(TestSecuritySettingsPage)

#include "tst_securitysettingspage.moc"

} // namespace tst_securitysettingspage
