// The passphrase and recovery-key dialogs through their own fields and buttons over a real
// manifest store, and the pieces every security dialog shares: the key grid, the group
// comparison, the key's text file and the private clipboard copy.
#include "platform/clipboardprivacy.h"
#include "tests/testmain.h"
#include "tests/vault/session/securityfixture.h"
#include "tests/vault/vaultfixture.h"
#include "vault/crypto/keymanager.h"
#include "vault/manifeststore.h"
#include "vault/session/securitydialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <new>

namespace tst_securitydialogs {

using namespace velm;
namespace vt = velm::vault::testing;

// Skips hidden buttons, so the dialog must be shown first and a button on a page that isn't the
// current one isn't found. Text is compared exactly; null means there was no match.
QPushButton *buttonNamed(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

// Picks out the error label by its text colour, red 196, green 43, blue 28, as the dialogs give it
// no name to search for. A label without text returns an empty string, which means no error; the
// placeholder at the end means the label itself wasn't found, so the two can't be mistaken for
// each other.
QString errorText(QWidget *dialog)
{
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->palette().color(QPalette::WindowText) == QColor(0xC42B1C))
            return label->text();
    }
    return QStringLiteral("<no error label>");
}

// Finds a field by the name a screen reader would announce, so these tests also fail when a field
// loses its accessible name. Hidden fields are found too, unlike with buttonNamed.
QLineEdit *fieldNamed(QWidget *dialog, const QString &name)
{
    for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
        if (field->accessibleName() == name)
            return field;
    return nullptr;
}

// The key text a dialog shows: its grid's groups, in order.
QString shownKey(QWidget *dialog)
{
    return velm::testing::shownGroups(dialog).join(u'-');
}

class TestSecurityDialogs : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

    // Builds a store over the shared fixture's keys and manifest in a folder of the caller's
    // naming. Tests that write need different names, since the temporary folder is shared by the
    // whole class and a manifest saved by one would be there for the next.
    std::shared_ptr<vault::VaultManifestStore> freshStore(const QString &name)
    {
        const auto &made = vt::vaultWithSlots();
        const QString folder = temp.filePath(name);
        QDir().mkpath(folder);
        return vault::VaultManifestStore::inFolder(made.keys, made.manifest, folder);
    }

    // A store whose folder is a file: every write fails.
    std::shared_ptr<vault::VaultManifestStore> unwritableStore()
    {
        const auto &made = vt::vaultWithSlots();
        // A regular file stands where the store expects a parent folder, so "blocker/vault" can't
        // be created. This fails regardless of the user's rights, which a read-only folder would
        // not do for an administrator.
        const QString blocker = temp.filePath(QStringLiteral("blocker"));
        vt::writeFile(blocker, "x");
        return vault::VaultManifestStore::inFolder(made.keys, made.manifest, blocker + QStringLiteral("/vault"));
    }

private slots:
    // The accepted rows cover what people do when copying by hand: lower case, a stray space or
    // hyphen, and I, L or O for the digits 1, 1 and 0. "7K-Q2" thus comes down to "7KQ2". The
    // shorter and longer rows make sure that a common beginning isn't enough.
    void recoveryGroupMatches_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("matches");
        QTest::newRow("exact") << "7KQ2" << "7KQ2" << true;
        QTest::newRow("lower case") << "7kq2" << "7KQ2" << true;
        QTest::newRow("trailing space") << "7KQ2 " << "7KQ2" << true;
        QTest::newRow("hyphen inside") << "7K-Q2" << "7KQ2" << true;
        QTest::newRow("I for 1") << "I2AB" << "12AB" << true;
        QTest::newRow("L for 1") << "l2AB" << "12AB" << true;
        QTest::newRow("O for 0") << "o9AB" << "09AB" << true;
        QTest::newRow("other group") << "7KQ3" << "7KQ2" << false;
        QTest::newRow("shorter") << "7KQ" << "7KQ2" << false;
        QTest::newRow("longer") << "7KQ22" << "7KQ2" << false;
        QTest::newRow("empty") << "" << "7KQ2" << false;
    }
    void recoveryGroupMatches()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QFETCH(bool, matches);
        QCOMPARE(app::recoveryGroupMatches(typed, expected), matches);
    }

    void keyFileIsTheLinesWithCrLf()
    {
        const QString key = vt::vaultWithSlots().recoveryKey.toString();
        // Compared byte for byte, so the line ends, the blank line before the key and the line end
        // after it all count.
        QCOMPARE(app::recoveryKeyFileText(key),
                 QByteArray("Velmora recovery key\r\nAnyone with this key can open your encrypted notes. Keep it safe "
                            "and private.\r\n\r\n")
                     + key.toUtf8() + "\r\n");
    }

    void gridOfFourteenGroupsHasFourRows()
    {
        const QString key = vt::vaultWithSlots().recoveryKey.toString();
        app::RecoveryKeyGrid grid(key.split(u'-'), nullptr);
        auto *layout = static_cast<QGridLayout *>(grid.layout());
        // Four groups to a row make 14 = 4 + 4 + 4 + 2, hence four rows. Each group takes two
        // columns, its number and then its text, so the last row fills columns 0 to 3: column 2
        // holds the number 14, column 3 its group, and column 5 is empty.
        QCOMPARE(layout->rowCount(), 4);
        QVERIFY(layout->itemAtPosition(3, 3));
        QVERIFY(!layout->itemAtPosition(3, 5));
        QCOMPARE(static_cast<QLabel *>(layout->itemAtPosition(3, 2)->widget())->text(), QStringLiteral("14"));
        QCOMPARE(grid.accessibleName(), QStringLiteral("Recovery key"));
        grid.show();
        QCOMPARE(shownKey(&grid), key);
    }

    void copyIsPrivateAndWithdrawn()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        QWidget holder;
        QWidget *row = app::recoveryKeyActions(QStringLiteral("ABCD-EFGH"), &holder);
        holder.show();
        QTest::mouseClick(buttonNamed(row, QStringLiteral("Copy")), Qt::LeftButton);
        QCOMPARE(clipboard->text(), QStringLiteral("ABCD-EFGH"));
        // Besides the text, the copy must carry the platform's marker that asks clipboard tools
        // not to keep it. Checking the text alone would miss its loss.
        QCOMPARE(clipboard->mimeData()->data(platform::clipboardPrivacyFormat()), platform::clipboardPrivacyValue());
        app::withdrawCopiedSecret();
        QVERIFY(clipboard->text().isEmpty());

        // Something the user copied since stays.
        QTest::mouseClick(buttonNamed(row, QStringLiteral("Copy")), Qt::LeftButton);
        // Replaces the key on the clipboard before the withdrawal, which must therefore compare
        // with what it copied instead of clearing blindly.
        clipboard->setText(QStringLiteral("a shopping list"));
        app::withdrawCopiedSecret();
        QCOMPARE(clipboard->text(), QStringLiteral("a shopping list"));
    }

    // Each row breaks one thing and names the sentence for it. 4,097 letters "a" take 4,097 bytes
    // in UTF-8, one over the limit. An empty current passphrase is reported as a wrong one, not
    // with a message of its own. The last row has valid input throughout, so only the failing
    // write can stop it.
    void changePassphraseFailures_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("again");
        QTest::addColumn<bool>("unwritable");
        QTest::addColumn<QString>("error");
        const QString right = vt::fixturePassphrase();
        QTest::newRow("repeat differs") << right << "new words here" << "new words hers" << false
                                        << "The two don't match.";
        QTest::newRow("new empty") << right << "" << "" << false << "Choose a new passphrase.";
        QTest::newRow("new too long") << right << QString(4097, u'a') << QString(4097, u'a') << false
                                      << "That passphrase is too long (at most 4,096 bytes).";
        QTest::newRow("current wrong") << "not it" << "new words here" << "new words here" << false
                                       << "That isn't the vault passphrase.";
        QTest::newRow("current empty") << "" << "new words here" << "new words here" << false
                                       << "That isn't the vault passphrase.";
        QTest::newRow("write fails") << right << "new words here" << "new words here" << true
                                     << "Velmora couldn't save the new passphrase. Nothing was changed.";
    }
    void changePassphraseFailures()
    {
        QFETCH(QString, current);
        QFETCH(QString, fresh);
        QFETCH(QString, again);
        QFETCH(bool, unwritable);
        QFETCH(QString, error);
        // The row's tag goes into the folder name, which gives each row a store that no other row
        // has written to.
        auto store = unwritable ? unwritableStore() : freshStore(QStringLiteral("change-%1").arg(QTest::currentDataTag()));
        const crypto::VaultManifest before = store->manifest();
        app::ChangePassphraseDialog dialog(store, nullptr);
        dialog.show();
        fieldNamed(&dialog, QStringLiteral("Current passphrase"))->setText(current);
        // Key events make the field emit textEdited, which setText doesn't. Only the first 40
        // characters are typed, so the 4,097-letter row doesn't send thousands of events; setText
        // then puts in the full value.
        QTest::keyClicks(fieldNamed(&dialog, QStringLiteral("New passphrase")), fresh.left(40));
        fieldNamed(&dialog, QStringLiteral("New passphrase"))->setText(fresh);
        fieldNamed(&dialog, QStringLiteral("Type the new one again"))->setText(again);
        QTest::mouseClick(buttonNamed(&dialog, QStringLiteral("Change Passphrase")), Qt::LeftButton);
        QCOMPARE(errorText(&dialog), error);
        QVERIFY(dialog.isVisible());
        // A failure leaves the dialog open with the typed text in place, so the user can correct
        // one field without filling in all three again.
        QCOMPARE(fieldNamed(&dialog, QStringLiteral("Current passphrase"))->text(), current);
        // Covers the failing write too: the manifest held in memory must not run ahead of the one
        // that couldn't be saved.
        QVERIFY(store->manifest() == before);
    }

    void changePassphraseWritesTheNewOne()
    {
        auto store = freshStore(QStringLiteral("change-ok"));
        app::ChangePassphraseDialog dialog(store, nullptr);
        dialog.show();
        QTest::keyClicks(fieldNamed(&dialog, QStringLiteral("Current passphrase")), vt::fixturePassphrase());
        QTest::keyClicks(fieldNamed(&dialog, QStringLiteral("New passphrase")), QStringLiteral("otter lantern"));
        QTest::keyClicks(fieldNamed(&dialog, QStringLiteral("Type the new one again")), QStringLiteral("otter lantern"));
        QTest::mouseClick(buttonNamed(&dialog, QStringLiteral("Change Passphrase")), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Read back from the folder instead of asking the store, so the test shows the change was
        // saved and not just kept in memory.
        const auto onDisk = vault::readManifestIfPresent(store->folder());
        QVERIFY(onDisk);
        // Unlocking shows that the new passphrase opens its slot; verify() shows that the keys
        // which come out are those the saved manifest was authenticated with.
        QVERIFY(crypto::keymanager::unlockWithPassphrase(*onDisk, QStringLiteral("otter lantern")).verify(*onDisk));
        const auto old = vt::catchError(
            [&] { (void)crypto::keymanager::unlockWithPassphrase(*onDisk, vt::fixturePassphrase()); });
        QVERIFY(old.thrown);
    }

    // Both slow steps (Argon2id, once to prove the passphrase and once for the new slot or key)
    // run behind the progress window: the window's thread keeps handling events meanwhile, and
    // the window says what is going on.
    void argon2RunsBehindTheProgressWindow_data()
    {
        QTest::addColumn<QString>("dialogKind");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("progress");
        QTest::newRow("change passphrase")
            << "change" << vt::fixturePassphrase() << QStringLiteral("Changing the vault passphrase\u2026");
        QTest::newRow("change passphrase, wrong one")
            << "change" << QStringLiteral("guess") << QStringLiteral("Changing the vault passphrase\u2026");
        QTest::newRow("new recovery key")
            << "recovery" << vt::fixturePassphrase() << QStringLiteral("Making a new recovery key\u2026");
        QTest::newRow("new recovery key, wrong passphrase")
            << "recovery" << QStringLiteral("guess") << QStringLiteral("Making a new recovery key\u2026");
    }
    // Drives either dialog with the same steps, then compares what a timer saw during the click
    // with the row's progress text. The click returns only when the work is done, so the window
    // has to be observed from inside it.
    void argon2RunsBehindTheProgressWindow()
    {
        QFETCH(QString, dialogKind);
        QFETCH(QString, passphrase);
        QFETCH(QString, progress);
        auto store = freshStore(QStringLiteral("progress-%1").arg(QTest::currentDataTag()));
        std::unique_ptr<QDialog> dialog;
        QString button;
        if (dialogKind == "change") {
            dialog = std::make_unique<app::ChangePassphraseDialog>(store, nullptr);
            QTest::keyClicks(fieldNamed(dialog.get(), QStringLiteral("Current passphrase")), passphrase);
            QTest::keyClicks(fieldNamed(dialog.get(), QStringLiteral("New passphrase")),
                             QStringLiteral("otter"));
            QTest::keyClicks(fieldNamed(dialog.get(), QStringLiteral("Type the new one again")),
                             QStringLiteral("otter"));
            button = QStringLiteral("Change Passphrase");
        } else {
            dialog = std::make_unique<app::NewRecoveryKeyDialog>(store, nullptr);
            QTest::keyClicks(fieldNamed(dialog.get(), QStringLiteral("Vault passphrase")), passphrase);
            button = QStringLiteral("Make a New Key");
        }
        dialog->show();
        // A timer of the window's thread looks for the progress window: it fires only while that
        // thread handles events.
        QStringList seen;
        // Ticks every millisecond to catch a window that may be up only briefly. Each label text
        // is recorded once, which keeps the list short enough to print on failure.
        QTimer ticker;
        ticker.setInterval(1);
        connect(&ticker, &QTimer::timeout, this, [&] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                // Leaves out the dialog under test, whose own labels could otherwise be taken for
                // progress.
                if (window == dialog.get() || !window->isVisible())
                    continue;
                for (QLabel *label : window->findChildren<QLabel *>())
                    if (!seen.contains(label->text()))
                        seen << label->text();
            }
        });
        ticker.start();
        QTest::mouseClick(buttonNamed(dialog.get(), button), Qt::LeftButton);
        ticker.stop();
        QVERIFY2(seen.contains(progress), qPrintable(seen.join(u'|')));
        const bool right = passphrase == vt::fixturePassphrase();
        // Success shows differently in the two dialogs. Changing the passphrase closes with
        // Accepted; a dialog still open reads as Rejected, since that is 0 and a QDialog's result
        // starts at 0. The recovery key dialog stays open either way, so it is asked whether it
        // holds a key.
        if (dialogKind == "change")
            QCOMPARE(dialog->result(), int(right ? QDialog::Accepted : QDialog::Rejected));
        else
            QCOMPARE(static_cast<app::NewRecoveryKeyDialog *>(dialog.get())->holdsKey(), right);
        QCOMPARE(errorText(dialog.get()),
                 right ? QString() : QStringLiteral("That isn't the vault passphrase."));
    }

    void newRecoveryKeyWrongPassphrase()
    {
        auto store = freshStore(QStringLiteral("recovery-wrong"));
        app::NewRecoveryKeyDialog dialog(store, nullptr);
        dialog.show();
        QTest::keyClicks(fieldNamed(&dialog, QStringLiteral("Vault passphrase")), QStringLiteral("guess"));
        QTest::mouseClick(buttonNamed(&dialog, QStringLiteral("Make a New Key")), Qt::LeftButton);
        QCOMPARE(errorText(&dialog), QStringLiteral("That isn't the vault passphrase."));
        // Page 0 asks for the passphrase and page 1 shows the key. Staying on page 0 with the
        // guess still in its field lets the user try again.
        QCOMPARE(dialog.findChild<QStackedWidget *>()->currentIndex(), 0);
        QCOMPARE(fieldNamed(&dialog, QStringLiteral("Vault passphrase"))->text(), QStringLiteral("guess"));
        QVERIFY(!dialog.holdsKey());
    }

    void newRecoveryKeyReplacesTheOldOnlyWhenUsed_data()
    {
        QTest::addColumn<bool>("use");
        QTest::newRow("used") << true;
        QTest::newRow("cancelled") << false;
    }
    // Follows a new key through its two states. While it is only shown, it must not open the
    // manifest. After "Use New Key" it must open it and the old key must not; after "Cancel" it is
    // the reverse. At no point may both keys work.
    void newRecoveryKeyReplacesTheOldOnlyWhenUsed()
    {
        QFETCH(bool, use);
        auto store = freshStore(QStringLiteral("recovery-%1").arg(use));
        const auto oldKey = vt::vaultWithSlots().recoveryKey;
        app::NewRecoveryKeyDialog dialog(store, nullptr);
        dialog.show();
        QTest::keyClicks(fieldNamed(&dialog, QStringLiteral("Vault passphrase")), vt::fixturePassphrase());
        QTest::mouseClick(buttonNamed(&dialog, QStringLiteral("Make a New Key")), Qt::LeftButton);
        QCOMPARE(dialog.findChild<QStackedWidget *>()->currentIndex(), 1);
        QPushButton *useButton = buttonNamed(&dialog, QStringLiteral("Use New Key"));
        QVERIFY(useButton);
        QVERIFY(!useButton->isEnabled());
        auto *saved = dialog.findChild<QCheckBox *>();
        // Ticks, clears and ticks again, so the button is seen to follow the box in both
        // directions; one tick alone wouldn't show that clearing it takes the permission back. The
        // click is aimed at the left edge, where the tick square is.
        QTest::mouseClick(saved, Qt::LeftButton, {}, QPoint(4, saved->height() / 2));
        QVERIFY(useButton->isEnabled());
        QTest::mouseClick(saved, Qt::LeftButton, {}, QPoint(4, saved->height() / 2));
        QVERIFY(!useButton->isEnabled());
        QTest::mouseClick(saved, Qt::LeftButton, {}, QPoint(4, saved->height() / 2));

        // Taken from the grid while the dialog is open, as the user would copy it, so the later
        // checks are about the key that was shown.
        const crypto::RecoveryKey newKey = crypto::RecoveryKey::parse(shownKey(&dialog));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Shown, not yet valid.
        QVERIFY(vt::catchError([&] {
                    (void)crypto::keymanager::unlockWithRecoveryKey(store->manifest(), newKey.view(), now);
                }).thrown);
        if (use) {
            QTest::mouseClick(useButton, Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        } else {
            QTest::mouseClick(buttonNamed(&dialog, QStringLiteral("Cancel")), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        const auto onDisk = vault::readManifestIfPresent(store->folder());
        // Nothing need have been saved when the new key was cancelled, so there may be no manifest
        // in the folder; the store's own copy is then the one in force.
        const crypto::VaultManifest current = onDisk ? *onDisk : store->manifest();
        // The expected values mirror each other. With use true the new key must not throw and the
        // old one must; with use false the new key throws and the old one opens.
        QCOMPARE(vt::catchError([&] { (void)crypto::keymanager::unlockWithRecoveryKey(current, newKey.view(), now); })
                     .thrown,
                 !use);
        QCOMPARE(vt::catchError([&] { (void)crypto::keymanager::unlockWithRecoveryKey(current, oldKey.view(), now); })
                     .thrown,
                 use);
    }

    // The save fails after the user has confirmed the key. The dialog must stay on page 1 with the
    // key still readable and must say that the old key remains valid, so the user isn't left
    // believing in the one on screen.
    void newRecoveryKeyWriteFailureKeepsTheKeyShown()
    {
        auto store = unwritableStore();
        app::NewRecoveryKeyDialog dialog(store, nullptr);
        dialog.show();
        QTest::keyClicks(fieldNamed(&dialog, QStringLiteral("Vault passphrase")), vt::fixturePassphrase());
        QTest::mouseClick(buttonNamed(&dialog, QStringLiteral("Make a New Key")), Qt::LeftButton);
        auto *saved = dialog.findChild<QCheckBox *>();
        saved->setChecked(true);
        QTest::mouseClick(buttonNamed(&dialog, QStringLiteral("Use New Key")), Qt::LeftButton);
        QCOMPARE(errorText(&dialog), QStringLiteral("Velmora couldn't save the new recovery key. The old one still works."));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.findChild<QStackedWidget *>()->currentIndex(), 1);
        QVERIFY(!shownKey(&dialog).isEmpty());
    }

    // The dialog's own memory holds no byte of the new key once it is destroyed.
    void destroyedDialogLeavesNoKeyBytes()
    {
        auto store = freshStore(QStringLiteral("recovery-wipe"));
        // The dialog is built in a buffer of the test's own by placement new, so the bytes it
        // occupied can still be looked at after its destructor has run. The buffer needs the
        // dialog's alignment for that. Only the object's own bytes are searched, not memory it
        // allocated elsewhere.
        alignas(app::NewRecoveryKeyDialog) unsigned char storage[sizeof(app::NewRecoveryKeyDialog)];
        auto *dialog = new (storage) app::NewRecoveryKeyDialog(store, nullptr);
        fieldNamed(dialog, QStringLiteral("Vault passphrase"))->setText(vt::fixturePassphrase());
        // Called directly because the dialog is never shown, and buttonNamed finds only visible
        // buttons.
        QVERIFY(dialog->makeKey());
        QVERIFY(dialog->holdsKey());
        const QByteArray key = crypto::RecoveryKey::parse(shownKey(dialog)).bytes().toByteArray();
        // fromRawData wraps the buffer without copying, so the same array shows the memory as it
        // is at each search. A copy taken here would keep the key and the last check could never
        // succeed.
        const QByteArray memory = QByteArray::fromRawData(reinterpret_cast<const char *>(storage), sizeof(storage));
        // Proves that the search can find the key while the dialog lives. Without it, the later -1
        // could simply mean that the key was never stored in this form.
        QVERIFY(memory.indexOf(key) >= 0);
        // An object made by placement new has to be destroyed by an explicit destructor call;
        // delete would try to free a buffer that isn't from the heap.
        dialog->~NewRecoveryKeyDialog();
        QCOMPARE(memory.indexOf(key), qsizetype(-1));
    }
};

VELM_TEST_MAIN(TestSecurityDialogs)

#include "tst_securitydialogs.moc"

} // namespace tst_securitydialogs
