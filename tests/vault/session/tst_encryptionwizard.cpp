// The encryption wizard through its buttons and keys: the passphrase hint and Continue's state,
// keys made off the window's thread, the recovery key typed back, the summary's sentences, an apply
// that fails or is waited for, and Cancel while keys are being made.
#include "platform/contrast.h"
#include "tests/testmain.h"
#include "tests/vault/session/securityfixture.h"
#include "vault/session/encryptionwizard.h"
#include "vault/session/securitydialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tst_encryptionwizard {

using velm::app::EncryptionEstimate;
using velm::app::EncryptionWizard;

// Matches the exact text a button bears at this moment, hidden pages included, so a label that
// changes with the wizard's state doubles as a check of that state. Null means no button has that
// text now.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QLineEdit *field(QWidget *dialog, const QString &name)
{
    for (QLineEdit *f : dialog->findChildren<QLineEdit *>())
        if (f->accessibleName() == name)
            return f;
    return nullptr;
}

// Collects the recovery key's entry fields by the start of their accessible name, in child order,
// so index 0 is the first one found. QList::value gives null for an index past the end instead of
// asserting.
QLineEdit *groupField(QWidget *dialog, int index)
{
    QList<QLineEdit *> found;
    for (QLineEdit *f : dialog->findChildren<QLineEdit *>())
        if (f->accessibleName().startsWith(QStringLiteral("Group ")))
            found.append(f);
    return found.value(index);
}

// Tells the error by its red and by being visible, so the wizard must be shown first: a label in
// an unshown window is never visible. An empty string means no error is up.
QString errorText(QWidget *dialog)
{
    for (QLabel *label : dialog->findChildren<QLabel *>())
        if (label->palette().color(QPalette::WindowText) == QColor(0xC42B1C) && label->isVisible())
            return label->text();
    return {};
}



// An estimate that lets the summary offer encryption. The shifts give whole binary megabytes: 5 <<
// 20 is 5,242,880 bytes, which the summary's rows expect as "5.0 MB", and 60 << 20 as "60.0 MB".
EncryptionEstimate roomy()
{
    EncryptionEstimate estimate;
    estimate.libraryBytes = 10 << 20;
    estimate.attachmentCount = 3;
    estimate.attachmentBytes = 5 << 20;
    estimate.enoughSpace = true;
    estimate.neededBytes = 60 << 20;
    return estimate;
}

// An apply that waits for the test and answers what it was told.
struct HeldApply {
    // Guards released, which the test sets while the apply waits for it on another thread.
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    // Atomic because the apply raises it before taking the mutex and the test reads it without.
    std::atomic<int> calls = 0;
    // Empty means success; a text is the failure the summary then shows. The test changes it only
    // while no apply is running.
    std::optional<QString> answer;

    // The flag is set under the mutex so the wake can't fall between the apply's check and its
    // sleep. A release that comes before the wait still counts, since the wait looks at the flag
    // first.
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        wake.notify_all();
    }
};

// Each slot builds its own wizard, so no state passes from one to the next. The two helpers stand
// outside the slots section because Qt Test runs private slots as tests, and these need a wizard
// handed to them.
class TestEncryptionWizard : public QObject {
    Q_OBJECT

    // Presses Continue on the passphrase page and waits for the keys.
    void throughPassphrase(EncryptionWizard &wizard, const QString &passphrase)
    {
        QTest::mouseClick(button(&wizard, QStringLiteral("Continue")), Qt::LeftButton);
        QCOMPARE(wizard.currentPage(), 1);
        QTest::keyClicks(field(&wizard, QStringLiteral("Vault passphrase")), passphrase);
        QTest::keyClicks(field(&wizard, QStringLiteral("Type the passphrase again")), passphrase);
        // Return in the repeat field must do what Continue does; the cancel test takes the same
        // step with the mouse.
        QTest::keyClick(field(&wizard, QStringLiteral("Type the passphrase again")), Qt::Key_Return);
        QVERIFY(button(&wizard, QStringLiteral("Making Your Keys…")));
        // Page 2 opens only when the keys are done, and that depends on the machine, so the wait
        // gets a minute instead of Qt Test's usual five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(wizard.currentPage(), 2, 60000);
    }

    void throughGroups(EncryptionWizard &wizard)
    {
        const QStringList groups = velm::testing::shownGroups(&wizard);
        QCOMPARE(groups.size(), 14);
        // Continue stays barred until the checkbox is ticked. Setting it from code still emits its
        // signal, so the button follows without a click.
        QVERIFY(!button(&wizard, QStringLiteral("Continue"))->isEnabled());
        wizard.findChild<QCheckBox *>()->setChecked(true);
        QTest::mouseClick(button(&wizard, QStringLiteral("Continue")), Qt::LeftButton);
        QCOMPARE(wizard.currentPage(), 3);
        // The wizard picks which two groups to ask for, as zero-based places in ascending order.
        // The strict comparison also rules out the same group twice. A chosen 4 is shown to the
        // user as "Group 5".
        const std::vector<int> chosen = wizard.confirmGroups();
        QCOMPARE(int(chosen.size()), 2);
        QVERIFY(chosen[0] < chosen[1]);
        QCOMPARE(groupField(&wizard, 0)->placeholderText(), QStringLiteral("Group %1").arg(chosen[0] + 1));
        // The right group in the other field doesn't count.
        QTest::keyClicks(groupField(&wizard, 0), groups[chosen[1]]);
        QTest::keyClicks(groupField(&wizard, 1), groups[chosen[0]]);
        QTest::mouseClick(button(&wizard, QStringLiteral("Continue")), Qt::LeftButton);
        QCOMPARE(errorText(&wizard), QStringLiteral("That doesn't match the recovery key. Check what you saved."));
        QCOMPARE(wizard.currentPage(), 3);
        // keyClicks adds to what a field already holds, so the swapped groups have to go before
        // the right ones are typed.
        groupField(&wizard, 0)->clear();
        groupField(&wizard, 1)->clear();
        // Lower case and a trailing space must not count as a mistake: a group reading "AB12" may
        // come back as "ab12 ".
        QTest::keyClicks(groupField(&wizard, 0), groups[chosen[0]].toLower() + QStringLiteral(" "));
        QTest::keyClicks(groupField(&wizard, 1), groups[chosen[1]]);
        QTest::mouseClick(button(&wizard, QStringLiteral("Continue")), Qt::LeftButton);
        QCOMPARE(wizard.currentPage(), 4);
    }

private slots:
    void passphraseHint_data()
    {
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("orange");
        QTest::addColumn<bool>("canContinue");
        // With nothing typed the hint is a single space, not an empty string, and keeps the
        // warning's colour.
        QTest::newRow("empty") << "" << "" << " " << true << false;
        // Eleven characters would earn "Good", but a repeat that has text and differs takes
        // precedence over any rating.
        QTest::newRow("mismatch") << "river stone" << "river ston" << "The two don't match." << true << false;
        // A short passphrase is warned about, not refused: Continue is open as soon as the two
        // match.
        QTest::newRow("short, matching") << "abc" << "abc" << "Short passphrases are easier to guess. Consider a few more words."
                                         << true << true;
        // Nine characters are still short. An empty repeat isn't called a mismatch yet, but it
        // keeps Continue shut.
        QTest::newRow("short, repeat empty") << "abcdefghi" << "" << "Short passphrases are easier to guess. Consider a few more words."
                                             << true << false;
        QTest::newRow("spaces only") << "   " << "   " << "Short passphrases are easier to guess. Consider a few more words."
                                     << true << true;
        // Ten characters is where the warning ends: "river ston" is 5 + 1 + 4.
        QTest::newRow("ten, two words") << "river ston" << "river ston" << "Good. Longer is stronger." << false << true;
        // Four words make it strong at only 13 characters. The next row has three words in 14 and
        // stays at "Good": its double spaces must not count as empty words, or it would reach
        // five.
        QTest::newRow("four words, spaced twice") << "a  b  c  dddd" << "" << "A strong passphrase." << false << false;
        QTest::newRow("three words") << "aa  bb  cccccc" << "" << "Good. Longer is stronger." << false << false;
        QTest::newRow("twenty characters") << "abcdefghijabcdefghij" << "abcdefghijabcdefghij" << "A strong passphrase."
                                           << false << true;
    }
    void passphraseHint()
    {
        QFETCH(QString, passphrase);
        QFETCH(QString, again);
        QFETCH(QString, hint);
        QFETCH(bool, orange);
        QFETCH(bool, canContinue);
        EncryptionWizard wizard(roomy(), {}, false, nullptr);
        wizard.show();
        QTest::mouseClick(button(&wizard, QStringLiteral("Continue")), Qt::LeftButton);
        QTest::keyClicks(field(&wizard, QStringLiteral("Vault passphrase")), passphrase);
        QTest::keyClicks(field(&wizard, QStringLiteral("Type the passphrase again")), again);
        QCOMPARE(wizard.passphraseHint(), hint);
        // passphraseHint() is checked above on its own; finding a label with the same text shows
        // that the hint has reached the window too. Rich text labels are passed over.
        QLabel *label = nullptr;
        for (QLabel *l : wizard.findChildren<QLabel *>())
            if (l->text() == hint && l->textFormat() != Qt::RichText)
                label = l;
        QVERIFY(label);
        // The warning's orange, as the look lets it read.
        QCOMPARE(label->palette().color(QPalette::WindowText) ==
                     velm::platform::readableOn(QColor(0xC25E00), label->palette()),
                 orange);
        QCOMPARE(button(&wizard, QStringLiteral("Continue"))->isEnabled(), canContinue);
    }

    void summary_data()
    {
        QTest::addColumn<int>("attachments");
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<bool>("enoughSpace");
        QTest::addColumn<bool>("withApply");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<bool>("canEncrypt");
        // Each sentence is only a part of the summary's text. The count changes from row to row
        // while roomy()'s bytes stay, which is why no attachments still read "5.0 MB". The last
        // three rows each have a single reason to bar Encrypt Now.
        QTest::newRow("one attachment") << 1 << false << true << true
                                        << "and 1 attachment (5.0 MB) are encrypted and checked" << true;
        QTest::newRow("none") << 0 << false << true << true << "and 0 attachments (5.0 MB) are encrypted" << true;
        QTest::newRow("too large") << 2 << true << true << true
                                   << "This library is too large to encrypt in this version" << false;
        QTest::newRow("no space") << 2 << false << false << true
                                  << "Not enough free space: 60.0 MB are needed while both copies exist." << false;
        QTest::newRow("no apply") << 2 << false << true << false
                                  << "can't encrypt the library on this PC yet. Nothing was changed." << false;
    }
    void summary()
    {
        QFETCH(int, attachments);
        QFETCH(bool, tooLarge);
        QFETCH(bool, enoughSpace);
        QFETCH(bool, withApply);
        QFETCH(QString, sentence);
        QFETCH(bool, canEncrypt);
        EncryptionEstimate estimate = roomy();
        estimate.attachmentCount = attachments;
        estimate.tooLarge = tooLarge;
        estimate.enoughSpace = enoughSpace;
        EncryptionWizard::Apply apply;
        if (withApply)
            apply = [](const velm::crypto::keymanager::Created &) { return std::optional<QString>(); };
        EncryptionWizard wizard(estimate, apply, false, nullptr);
        // Goes straight to the summary, with no keys made and the window never shown; the label's
        // text and the button's enabled state can be read all the same.
        wizard.showPage(4);
        QString text;
        for (QLabel *label : wizard.findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("What happens now:")))
                text = label->text();
        QVERIFY2(text.contains(sentence), qPrintable(text));
        QCOMPARE(button(&wizard, QStringLiteral("Encrypt Now"))->isEnabled(), canEncrypt);
    }

    // The whole way through: a failed apply goes back to the summary, Escape and closing do nothing
    // while apply runs, and a successful one accepts.
    void throughToApply()
    {
        // Shared with the lambda, so the mutex and the flag outlive this slot if a failed check
        // leaves it while the apply is still waiting.
        auto held = std::make_shared<HeldApply>();
        held->answer = QStringLiteral("Encrypting stopped before it was done. Nothing was changed.");
        auto apply = [held](const velm::crypto::keymanager::Created &created) -> std::optional<QString> {
            ++held->calls;
            // 69 characters are the 14 groups of four with a separator between each two: 56 + 13.
            // Any other length means the keys made earlier didn't reach the apply.
            if (created.recoveryKey.toString().size() != 69)
                return QStringLiteral("no keys");
            std::unique_lock lock(held->mutex);
            held->wake.wait(lock, [&] { return held->released; });
            // Lowered under the same lock so that the second apply waits for a release of its own.
            // Left up, that apply could end before the test has seen page 5.
            held->released = false;
            return held->answer;
        };
        EncryptionWizard wizard(roomy(), apply, true, nullptr);
        QSignalSpy finished(&wizard, &QDialog::finished);
        wizard.show();
        throughPassphrase(wizard, QStringLiteral("otter lantern quietly"));
        bool sharedWarning = false;
        for (QLabel *label : wizard.findChildren<QLabel *>())
            sharedWarning |= label->text() == QStringLiteral("This PC is shared: don't leave the recovery key on it.");
        QVERIFY(sharedWarning);
        throughGroups(wizard);

        QTest::mouseClick(button(&wizard, QStringLiteral("Encrypt Now")), Qt::LeftButton);
        QCOMPARE(wizard.currentPage(), 5);
        QVERIFY(!button(&wizard, QStringLiteral("Cancel"))->isVisible());
        // Escape, the window's close and a direct reject() are separate ways out of a dialog, and
        // each has to be refused while the apply is held.
        QTest::keyClick(&wizard, Qt::Key_Escape);
        wizard.close();
        wizard.reject();
        QVERIFY(wizard.isVisible());
        QCOMPARE(finished.count(), 0);
        held->release();
        QTRY_COMPARE(wizard.currentPage(), 4);
        QCOMPARE(errorText(&wizard), *held->answer);
        QVERIFY(button(&wizard, QStringLiteral("Encrypt Now"))->isEnabled());

        // The first apply has returned, since its error is on the summary, so the answer can
        // change without the lock. Empty makes the next try succeed.
        held->answer.reset();
        QTest::mouseClick(button(&wizard, QStringLiteral("Encrypt Now")), Qt::LeftButton);
        QCOMPARE(wizard.currentPage(), 5);
        held->release();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QCOMPARE(held->calls.load(), 2);
    }

    // Cancel while the keys are made closes at once; the keys made later go nowhere.
    void cancelWhileKeysAreMade()
    {
        // On the heap so that the test can destroy the wizard while its keys may still be in the
        // making.
        QPointer<EncryptionWizard> wizard = new EncryptionWizard(roomy(), {}, false, nullptr);
        wizard->show();
        QTest::mouseClick(button(wizard, QStringLiteral("Continue")), Qt::LeftButton);
        QTest::keyClicks(field(wizard, QStringLiteral("Vault passphrase")), QStringLiteral("otter lantern"));
        QTest::keyClicks(field(wizard, QStringLiteral("Type the passphrase again")), QStringLiteral("otter lantern"));
        QTest::mouseClick(button(wizard, QStringLiteral("Continue")), Qt::LeftButton);
        QPushButton *busy = button(wizard, QStringLiteral("Making Your Keys…"));
        QVERIFY(busy);
        // Disabled, so a second press can't start another round of key making.
        QVERIFY(!busy->isEnabled());
        QTest::mouseClick(button(wizard, QStringLiteral("Cancel")), Qt::LeftButton);
        QCOMPARE(wizard->result(), int(QDialog::Rejected));
        QVERIFY(!wizard->isVisible());
        delete wizard;
        // The key making ends on its own thread; its result is dropped with nobody to take it.
        QTest::qWait(4000);
    }
};

VELM_TEST_MAIN(TestEncryptionWizard)

#include "tst_encryptionwizard.moc"

} // namespace tst_encryptionwizard
