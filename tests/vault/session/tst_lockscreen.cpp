// The lock screen with a slow fake attempt: what it shows in each mode, what it sends, what a
// failure leaves, and a screen closed while its attempt still runs.
#include "tests/testmain.h"
#include "vault/session/lockscreen.h"

#include <QApplication>
#include <QDialog>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tst_lockscreen {

using velm::app::LockScreen;

// An attempt that waits until the test lets it finish, with the answer the test chose.
struct SlowUnlock {
    // Guards the fields below, which the attempt writes on its own thread while the test polls
    // them through callCount and hasFinished.
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    int calls = 0;
    bool finished = false;
    // The test reads this without the lock, but only once the screen has the attempt's answer and
    // nothing writes here any more.
    LockScreen::Secret last;
    // Empty means the vault opened; a text is the refusal the screen shows.
    std::optional<QString> answer;

    // Nothing lowers the flag again. A test that releases before it builds the screen gets
    // attempts that answer at once; one that wants to look at the busy screen releases later.
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        wake.notify_all();
    }
    int callCount()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool hasFinished()
    {
        std::lock_guard lock(mutex);
        return finished;
    }

    // The function holds its own reference to the state, so an attempt still waiting after its
    // screen is gone has a valid mutex and flag to wait on.
    static LockScreen::Unlock function(const std::shared_ptr<SlowUnlock> &state)
    {
        return [state](const LockScreen::Secret &secret) -> std::optional<QString> {
            std::unique_lock lock(state->mutex);
            // Counted before the wait, so callCount tells that an attempt has started, not that it
            // ended. The wait gives up the mutex, which lets the test read the count meanwhile.
            ++state->calls;
            // A copy of its own: the screen wipes the buffer it sent once the attempt is over.
            state->last = LockScreen::Secret{secret.kind, QString(secret.text.constData(), secret.text.size())};
            state->wake.wait(lock, [&] { return state->released; });
            // Set before the answer is returned, so hasFinished says only that the attempt is past
            // its wait; the screen may not have the result yet.
            state->finished = true;
            return state->answer;
        };
    }
};

// Borrowed pointers to the screen's own widgets, good only while the screen lives. A part that
// wasn't found stays null.
struct Parts {
    QLineEdit *passphrase = nullptr;
    QLineEdit *recovery = nullptr;
    QLabel *error = nullptr;
    QPushButton *hello = nullptr;
    QPushButton *unlock = nullptr;
    QPushButton *switcher = nullptr;
};

// Call this on a fresh screen and keep the result. The parts are told by what they show at the
// start: during an attempt the unlock button reads "Unlocking…" and would be taken for the
// switcher, and a filled error label wouldn't be found at all.
Parts partsOf(LockScreen &screen)
{
    Parts parts;
    for (QLineEdit *field : screen.findChildren<QLineEdit *>()) {
        if (field->accessibleName() == QStringLiteral("Vault passphrase"))
            parts.passphrase = field;
        else if (field->accessibleName() == QStringLiteral("Recovery key"))
            parts.recovery = field;
    }
    for (QPushButton *button : screen.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Quick Unlock"))
            parts.hello = button;
        else if (button->text() == QStringLiteral("Unlock"))
            parts.unlock = button;
        else
            parts.switcher = button;
    }
    for (QLabel *label : screen.findChildren<QLabel *>()) {
        // The error label is the wrapping label that is still empty, which holds only until the
        // first refusal.
        if (label->wordWrap() && label->text().isEmpty())
            parts.error = label;
    }
    return parts;
}

class TestLockScreen : public QObject {
    Q_OBJECT

private slots:
    void helloButtonPerMode_data()
    {
        QTest::addColumn<bool>("quickUnlock");
        QTest::addColumn<bool>("recoveryMode");
        QTest::addColumn<bool>("shown");
        // The button shows only when quick unlock is there and the passphrase is being asked for,
        // so one row in four expects it.
        QTest::newRow("quick unlock, passphrase") << true << false << true;
        QTest::newRow("quick unlock, recovery key") << true << true << false;
        QTest::newRow("no quick unlock, passphrase") << false << false << false;
        QTest::newRow("no quick unlock, recovery key") << false << true << false;
    }
    void helloButtonPerMode()
    {
        QFETCH(bool, quickUnlock);
        QFETCH(bool, recoveryMode);
        QFETCH(bool, shown);
        auto state = std::make_shared<SlowUnlock>();
        LockScreen screen(SlowUnlock::function(state), quickUnlock);
        screen.show();
        const Parts parts = partsOf(screen);
        // The button exists in all four rows; without quick unlock it is hidden, not left out.
        QVERIFY(parts.hello && parts.switcher);
        if (recoveryMode)
            QTest::mouseClick(parts.switcher, Qt::LeftButton);
        QCOMPARE(parts.hello->isVisible(), shown);
        QCOMPARE(parts.recovery->isVisible(), recoveryMode);
        QCOMPARE(parts.passphrase->isVisible(), !recoveryMode);
        // Switching back shows the button again where quick unlock is there.
        if (recoveryMode) {
            QTest::mouseClick(parts.switcher, Qt::LeftButton);
            QCOMPARE(parts.hello->isVisible(), quickUnlock);
        }
    }

    void enterStartsNothingWhenEmptyOrBusy()
    {
        auto state = std::make_shared<SlowUnlock>();
        // A refusal keeps the screen in use, so the end of the attempt shows as no longer busy.
        state->answer = QStringLiteral("That isn't the vault passphrase.");
        LockScreen screen(SlowUnlock::function(state), false);
        screen.show();
        const Parts parts = partsOf(screen);
        QVERIFY(!parts.unlock->isEnabled());
        QTest::keyClick(parts.passphrase, Qt::Key_Return);
        // An attempt counts itself on another thread, so a count read at once could be zero even
        // if one had been started by mistake. The pause gives it time to show.
        QTest::qWait(50);
        QCOMPARE(state->callCount(), 0);
        QVERIFY(!screen.isBusy());

        QTest::keyClicks(parts.passphrase, QStringLiteral("first try"));
        QVERIFY(parts.unlock->isEnabled());
        QTest::keyClick(parts.passphrase, Qt::Key_Return);
        // Busy is set within the key press itself, while the count needs the other thread to get
        // going; hence a plain check here and a retried one next.
        QVERIFY(screen.isBusy());
        QTRY_COMPARE(state->callCount(), 1);
        QCOMPARE(parts.unlock->text(), QStringLiteral("Unlocking\u2026"));
        QVERIFY(!parts.unlock->isEnabled());
        QVERIFY(!parts.passphrase->isEnabled());
        // Busy: neither Enter nor a direct submit starts a second attempt.
        QTest::keyClick(parts.passphrase, Qt::Key_Return);
        // A direct call goes round the disabled field and button, so submit() must turn down a
        // second attempt itself.
        screen.submit();
        QTest::qWait(50);
        QCOMPARE(state->callCount(), 1);
        state->release();
        QTRY_VERIFY(!screen.isBusy());
        QCOMPARE(state->callCount(), 1);
        QCOMPARE(state->last.kind, int(LockScreen::Secret::passphrase));
        QCOMPARE(state->last.text, QStringLiteral("first try"));
    }

    void failedTextStaysSelectedWithTheError()
    {
        auto state = std::make_shared<SlowUnlock>();
        state->answer = QStringLiteral("That isn't the vault passphrase.");
        state->release();
        LockScreen screen(SlowUnlock::function(state), true);
        screen.show();
        // Selection and focus are checked below, so the window has to be up before anything is
        // typed.
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        const Parts parts = partsOf(screen);
        QTest::keyClicks(parts.passphrase, QStringLiteral("wrong horse"));
        QSignalSpy unlocked(&screen, &LockScreen::unlocked);
        QTest::mouseClick(parts.unlock, Qt::LeftButton);
        QTRY_VERIFY(!screen.isBusy());
        QVERIFY(parts.error);
        QVERIFY(parts.error->isVisible());
        QCOMPARE(parts.error->text(), QStringLiteral("That isn't the vault passphrase."));
        QCOMPARE(parts.error->palette().color(QPalette::WindowText), QColor(0xC4, 0x2B, 0x1C));
        // The whole refused text is selected and its field has the focus, so the next key replaces
        // it without any clearing by hand.
        QCOMPARE(parts.passphrase->selectedText(), QStringLiteral("wrong horse"));
        QCOMPARE(QApplication::focusWidget(), parts.passphrase);
        QCOMPARE(unlocked.size(), 0);
        QCOMPARE(parts.unlock->text(), QStringLiteral("Unlock"));
        // Typing replaces the selected text.
        QTest::keyClicks(parts.passphrase, QStringLiteral("x"));
        QCOMPARE(parts.passphrase->text(), QStringLiteral("x"));
    }

    void switchingHidesTheErrorAndKeepsTheOtherText()
    {
        auto state = std::make_shared<SlowUnlock>();
        state->answer = QStringLiteral("That recovery key has a typo. Check what you saved.");
        state->release();
        LockScreen screen(SlowUnlock::function(state), false);
        screen.show();
        const Parts parts = partsOf(screen);
        // Never sent: it is here to show that a refused recovery key leaves the other field's text
        // alone.
        QTest::keyClicks(parts.passphrase, QStringLiteral("half typed"));
        QTest::mouseClick(parts.switcher, Qt::LeftButton);
        QCOMPARE(parts.switcher->text(), QStringLiteral("Use the vault passphrase instead"));
        QTest::keyClicks(parts.recovery, QStringLiteral(" abcd-efgh "));
        QTest::keyClick(parts.recovery, Qt::Key_Return);
        QTRY_VERIFY(!screen.isBusy());
        QCOMPARE(state->last.kind, int(LockScreen::Secret::recoveryKey));
        // Sent as typed: the attempt normalises recovery keys itself.
        QCOMPARE(state->last.text, QStringLiteral(" abcd-efgh "));
        QVERIFY(parts.error->isVisible());

        QTest::mouseClick(parts.switcher, Qt::LeftButton);
        // Hidden and emptied both, so that an old refusal can't turn up under the other field.
        QVERIFY(!parts.error->isVisible());
        QVERIFY(parts.error->text().isEmpty());
        QCOMPARE(parts.passphrase->text(), QStringLiteral("half typed"));
        QCOMPARE(parts.switcher->text(), QStringLiteral("Forgot the passphrase? Use the recovery key"));
        QTest::mouseClick(parts.switcher, Qt::LeftButton);
        // The refused recovery key went with its error: it is typed again.
        QCOMPARE(parts.recovery->text(), QString());
    }

    // Each text keeps all its lines and nothing overlaps, in either mode and with an error shown.
    void everyTextShowsWhole_data()
    {
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QSize>("size");
        // Longer than the refusals in the other tests, so that it wraps. The 560 by 440 rows put
        // it to the hardest case, with narrower lines and less height to stack them in.
        const QString refusal = QStringLiteral("That recovery key has a typo. Check what you saved: the 14 groups "
                                               "of four characters, in order.");
        QTest::newRow("passphrase") << false << QString() << QSize(760, 560);
        QTest::newRow("recovery key") << true << QString() << QSize(760, 560);
        QTest::newRow("recovery key, smallest") << true << QString() << QSize(560, 440);
        QTest::newRow("recovery key, refused") << true << refusal << QSize(760, 560);
        QTest::newRow("recovery key, refused, smallest") << true << refusal << QSize(560, 440);
    }
    void everyTextShowsWhole()
    {
        QFETCH(bool, recovery);
        QFETCH(QString, answer);
        QFETCH(QSize, size);
        auto state = std::make_shared<SlowUnlock>();
        // The rows with no answer store an empty text here, not an empty optional, but they never
        // submit, so it is never returned.
        state->answer = answer;
        state->release();
        LockScreen screen(SlowUnlock::function(state), false);
        screen.resize(size);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        const Parts parts = partsOf(screen);
        if (recovery)
            QTest::mouseClick(parts.switcher, Qt::LeftButton);
        if (!answer.isEmpty()) {
            QTest::keyClicks(parts.recovery, QStringLiteral("abcd"));
            QTest::keyClick(parts.recovery, Qt::Key_Return);
            QTRY_VERIFY(!screen.isBusy());
            QVERIFY(parts.error->isVisible());
        }
        // A changed text or a switched field asks for a new layout through a posted event. Without
        // delivering those first, the sizes below could be the old ones.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Direct children only: a nested widget lies within its parent and would count as an
        // overlap.
        QList<QWidget *> shown;
        for (QWidget *child : screen.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                shown << child;
        // Children come in the order they were made, so they are sorted by their top edge to let
        // each be compared with the one above it.
        std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        for (qsizetype i = 0; i < shown.size(); ++i) {
            // heightForWidth is the height the wrapped text needs at the width the label really
            // got; a label lower than that cuts off lines.
            const auto *label = qobject_cast<QLabel *>(shown[i]);
            if (label && label->wordWrap())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
            // QRect's bottom is the last row inside it, so widgets that touch still pass: a top of
            // 100 and a height of 20 give 119, and a next top of 120 is fine where 119 is not.
            if (i > 0)
                QVERIFY2(shown[i]->geometry().top() > shown[i - 1]->geometry().bottom(),
                         qPrintable(shown[i - 1]->objectName() + QLatin1Char('/') + shown[i]->objectName()));
        }
    }

    void successEmptiesBothFieldsBeforeUnlocked()
    {
        auto state = std::make_shared<SlowUnlock>();
        // With no answer set the attempt succeeds, and being released already it does so at once.
        state->release();
        LockScreen screen(SlowUnlock::function(state), false);
        screen.show();
        const Parts parts = partsOf(screen);
        QTest::keyClicks(parts.passphrase, QStringLiteral("correct horse"));
        QTest::mouseClick(parts.switcher, Qt::LeftButton);
        // Text left in the field that isn't sent, since a success has to clear that one as well.
        QTest::keyClicks(parts.recovery, QStringLiteral("left over"));
        QTest::mouseClick(parts.switcher, Qt::LeftButton);
        QStringList seenAtUnlock;
        // Runs while the signal is being emitted, so it records what the fields hold at that
        // moment; reading them later couldn't tell whether they were cleared before or after.
        connect(&screen, &LockScreen::unlocked, this,
                [&] { seenAtUnlock = {parts.passphrase->text(), parts.recovery->text()}; });
        QTest::keyClick(parts.passphrase, Qt::Key_Return);
        // The list stays empty until the signal comes, so its size reaching two is the wait for
        // the unlock.
        QTRY_COMPARE(seenAtUnlock.size(), 2);
        QCOMPARE(seenAtUnlock, QStringList({QString(), QString()}));
        QVERIFY(!parts.error->isVisible());
    }

    void helloButtonSendsAnEmptyHelloSecret()
    {
        auto state = std::make_shared<SlowUnlock>();
        state->release();
        LockScreen screen(SlowUnlock::function(state), true);
        screen.show();
        QSignalSpy unlocked(&screen, &LockScreen::unlocked);
        QTest::mouseClick(partsOf(screen).hello, Qt::LeftButton);
        QTRY_COMPARE(unlocked.size(), 1);
        QCOMPARE(state->last.kind, int(LockScreen::Secret::windowsHello));
        QVERIFY(state->last.text.isEmpty());
    }

    // In the unlock dialog Enter unlocks; it never switches fields, whatever had the focus.
    void enterInTheDialogUnlocks()
    {
        auto state = std::make_shared<SlowUnlock>();
        state->release();
        QDialog dialog;
        // Owned by the dialog and destroyed with it.
        auto *screen = new LockScreen(SlowUnlock::function(state), true, &dialog);
        auto *layout = new QVBoxLayout(&dialog);
        layout->addWidget(screen);
        connect(screen, &LockScreen::unlocked, &dialog, &QDialog::accept);
        dialog.show();
        const Parts parts = partsOf(*screen);
        // A push button in a QDialog is by default pressed by Enter when it has the focus. If that
        // happened here the recovery field would take the passphrase's place, which the visibility
        // check would catch.
        parts.switcher->setFocus();
        QTest::keyClick(parts.switcher, Qt::Key_Return);
        QVERIFY(parts.passphrase->isVisible());
        QTest::keyClicks(parts.passphrase, QStringLiteral("correct horse"));
        QTest::keyClick(parts.passphrase, Qt::Key_Return);
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
        // One call in all, so Enter on the switcher with empty fields started no attempt either.
        QCOMPARE(state->callCount(), 1);
        QCOMPARE(state->last.kind, int(LockScreen::Secret::passphrase));
    }

    void destroyedDuringAnAttempt()
    {
        auto state = std::make_shared<SlowUnlock>();
        int unlockedCount = 0;
        QPointer<LockScreen> screen = new LockScreen(SlowUnlock::function(state), false);
        connect(screen, &LockScreen::unlocked, this, [&] { ++unlockedCount; });
        screen->show();
        QTest::keyClicks(partsOf(*screen).passphrase, QStringLiteral("correct horse"));
        QTest::keyClick(partsOf(*screen).passphrase, Qt::Key_Return);
        // Waits until the attempt is really running; deleting sooner could miss the case this test
        // is about.
        QTRY_COMPARE(state->callCount(), 1);
        // The attempt is held until the release below, so a destructor that waited for it would
        // hang here.
        delete screen.data();
        QVERIFY(!screen);
        state->release();
        // Asked of the shared state, as there is no screen left to ask.
        QTRY_VERIFY(state->hasFinished());
        // The result crosses back through the event queue; let it arrive and be dropped.
        QTest::qWait(100);
        QCOMPARE(unlockedCount, 0);
    }
};

VELM_TEST_MAIN(TestLockScreen)

#include "tst_lockscreen.moc"

} // namespace tst_lockscreen
