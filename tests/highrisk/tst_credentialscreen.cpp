// The PIN or passcode screen a High-Risk library opens with, with a slow unlock function of the
// test's own standing in for the gate, and the one way work runs off the GUI thread.
#include "highrisk/credentialscreen.h"
#include "highrisk/offguithread.h"
#include "tests/testmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace tst_credentialscreen {

using velm::app::CredentialScreen;

// An unlock that waits until the test lets it go, and records what it was handed.
struct SlowUnlock {
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    QString seen;
    std::optional<QString> answer;
    bool onGuiThread = true;

    CredentialScreen::Unlock function()
    {
        return [this](const QString &credential) -> std::optional<QString> {
            onGuiThread = QThread::currentThread() == qApp->thread();
            seen = credential;
            ++calls;
            while (!release.load())
                QThread::msleep(5);
            return answer;
        };
    }
};

QLineEdit *field(CredentialScreen &screen)
{
    return screen.findChild<QLineEdit *>();
}

QPushButton *button(CredentialScreen &screen)
{
    return screen.findChild<QPushButton *>();
}

QString message(CredentialScreen &screen)
{
    return screen.findChild<QLabel *>(QStringLiteral("credentialMessage"))->text();
}

class TestCredentialScreen : public QObject {
    Q_OBJECT

private slots:
    void looksOfEachKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("digits");
        QTest::newRow("PIN") << 0 << QStringLiteral("Enter PIN") << QStringLiteral("PIN") << true;
        QTest::newRow("passcode") << 1 << QStringLiteral("Enter Passcode") << QStringLiteral("Passcode") << false;
    }
    void looksOfEachKind()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, placeholder);
        QFETCH(bool, digits);
        SlowUnlock unlock;
        CredentialScreen screen(kind, unlock.function());
        QLineEdit *edit = field(screen);
        QCOMPARE(edit->placeholderText(), placeholder);
        QCOMPARE(edit->accessibleName(), title);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(edit->maxLength(), 512);
        QCOMPARE(edit->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(bool(edit->inputMethodHints() & Qt::ImhDigitsOnly), digits);
        QVERIFY(edit->inputMethodHints() & Qt::ImhSensitiveData);
        QVERIFY(edit->inputMethodHints() & Qt::ImhNoPredictiveText);
        QVERIFY(!edit->validator());
        QCOMPARE(button(screen)->text(), QStringLiteral("Unlock"));
        QCOMPARE(message(screen), QStringLiteral(" "));
        bool titled = false;
        for (QLabel *label : screen.findChildren<QLabel *>())
            titled = titled || label->text() == title;
        QVERIFY(titled);
        // A PIN field hints digits but refuses nothing: the gate judges what was typed.
        QTest::keyClicks(edit, QStringLiteral("12ab"));
        QCOMPARE(edit->text(), QStringLiteral("12ab"));
    }

    // Enter on an empty field does nothing; a character enables Unlock, deleting it disables it.
    void enterAndTheButton()
    {
        SlowUnlock unlock;
        unlock.release = true;
        CredentialScreen screen(0, unlock.function());
        screen.runInline = true;
        screen.show();
        QTest::keyClick(field(screen), Qt::Key_Return);
        QCOMPARE(unlock.calls.load(), 0);
        QVERIFY(!button(screen)->isEnabled());
        QTest::keyClick(field(screen), Qt::Key_7);
        QVERIFY(button(screen)->isEnabled());
        QTest::keyClick(field(screen), Qt::Key_Backspace);
        QVERIFY(!button(screen)->isEnabled());
    }

    // While the unlock runs nothing can be typed or submitted; a refusal shows the gate's sentence
    // and leaves the field empty with Unlock off until something is typed again.
    void aSlowRefusal()
    {
        SlowUnlock unlock;
        unlock.answer = QStringLiteral("Incorrect. Try again.");
        CredentialScreen screen(0, unlock.function());
        QSignalSpy unlocked(&screen, &CredentialScreen::unlocked);
        screen.show();
        QTest::keyClicks(field(screen), QStringLiteral("123456789012"));
        QTest::keyClick(field(screen), Qt::Key_Return);
        QVERIFY(screen.isBusy());
        QCOMPARE(field(screen)->text(), QString());
        QVERIFY(!field(screen)->isEnabled());
        QVERIFY(!button(screen)->isEnabled());
        QCOMPARE(button(screen)->text(), QStringLiteral("Unlocking\u2026"));
        screen.submit();
        QTest::mouseClick(button(screen), Qt::LeftButton);
        QTest::qWait(50);
        QTRY_COMPARE(unlock.calls.load(), 1);
        QVERIFY(!unlock.onGuiThread);
        QCOMPARE(unlock.seen, QStringLiteral("123456789012"));
        unlock.release = true;
        QTRY_VERIFY(!screen.isBusy());
        QCOMPARE(unlock.calls.load(), 1);
        QCOMPARE(message(screen), QStringLiteral("Incorrect. Try again."));
        QCOMPARE(field(screen)->text(), QString());
        QVERIFY(field(screen)->isEnabled());
        QVERIFY(!button(screen)->isEnabled());
        QCOMPARE(button(screen)->text(), QStringLiteral("Unlock"));
        QVERIFY(unlocked.isEmpty());
        QTest::keyClick(field(screen), Qt::Key_1);
        QVERIFY(button(screen)->isEnabled());
    }

    void anAcceptance()
    {
        SlowUnlock unlock;
        unlock.release = true;
        CredentialScreen screen(1, unlock.function());
        QSignalSpy unlocked(&screen, &CredentialScreen::unlocked);
        screen.show();
        QTest::keyClicks(field(screen), QStringLiteral("tangerine-wobble"));
        QTest::mouseClick(button(screen), Qt::LeftButton);
        QTRY_COMPARE(unlocked.size(), 1);
        QVERIFY(!screen.isBusy());
    }

    // Inline, submit returns with the answer shown, so a scripted run can read it at once.
    void inlineRunsFinishBeforeSubmitReturns()
    {
        SlowUnlock unlock;
        unlock.release = true;
        unlock.answer = QStringLiteral("Try again in 30 seconds.");
        CredentialScreen screen(0, unlock.function());
        screen.runInline = true;
        field(screen)->setText(QStringLiteral("999"));
        screen.submit();
        QVERIFY(unlock.onGuiThread);
        QVERIFY(!screen.isBusy());
        QCOMPARE(message(screen), QStringLiteral("Try again in 30 seconds."));
    }

    // An unlock that throws would end the program on its thread: the screen says it can't unlock.
    void aThrowingUnlock_data()
    {
        QTest::addColumn<bool>("runInline");
        QTest::newRow("on its own thread") << false;
        QTest::newRow("inline") << true;
    }
    void aThrowingUnlock()
    {
        QFETCH(bool, runInline);
        CredentialScreen screen(0, [](const QString &) -> std::optional<QString> {
            throw std::runtime_error("keyring gone");
        });
        screen.runInline = runInline;
        field(screen)->setText(QStringLiteral("123"));
        screen.submit();
        QTRY_VERIFY(!screen.isBusy());
        QCOMPARE(message(screen), QStringLiteral("Velmora can't unlock right now."));
    }

    // A screen closed while its unlock runs never hears the answer; the program doesn't crash.
    void aScreenGoneBeforeTheAnswer()
    {
        SlowUnlock unlock;
        auto screen = std::make_unique<CredentialScreen>(0, unlock.function());
        field(*screen)->setText(QStringLiteral("123"));
        screen->submit();
        QTRY_COMPARE(unlock.calls.load(), 1);
        screen.reset();
        unlock.release = true;
        QTest::qWait(100);
    }

    void runOffGuiThreadDropsResultsForAGoneContext()
    {
        int delivered = 0;
        auto context = std::make_unique<QObject>();
        std::atomic<bool> go{false};
        velm::app::runOffGuiThread<QString>(
            context.get(), false,
            [&go]() -> QString {
                while (!go.load())
                    QThread::msleep(2);
                return QStringLiteral("done");
            },
            [&delivered](QString) { ++delivered; });
        context.reset();
        go = true;
        QTest::qWait(100);
        QCOMPARE(delivered, 0);

        QObject alive;
        QString got;
        velm::app::runOffGuiThread<QString>(&alive, false, [] { return QStringLiteral("back"); },
                                            [&got](QString text) { got = text; });
        QVERIFY(got.isEmpty());
        QTRY_COMPARE(got, QStringLiteral("back"));
    }
};

} // namespace tst_credentialscreen

VELM_TEST_MAIN(tst_credentialscreen::TestCredentialScreen)

#include "tst_credentialscreen.moc"
