/*
 * Checks where a copy ends up under the clipboard policies 0 (system), 1 (in-program) and 2
 * (private), and how the guard applies them to ordinary Qt widgets. The policy, the held copy and
 * the system clipboard are shared by the whole process, so init() and cleanup() reset them around
 * each test. The system clipboard starts out as "before": reading that back means that a copy did
 * not reach it, or that a paste found no copy of our own and fell back to it. Guard tests set the
 * policy first, then hand events directly to eventFilter(), where true means the widget never sees
 * the event.
 */
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/noteeditor.h"
#include "platform/clipboardprivacy.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace tst_appclipboard {

using velm::editor::AppClipboard;
using velm::editor::AppClipboardGuard;

namespace {

QClipboard *systemClipboard()
{
    return QGuiApplication::clipboard();
}

// No data and an emptied clipboard both read as an empty string, which is what the tests expect
// after a copy was withdrawn.
QString systemText()
{
    const QMimeData *data = systemClipboard()->mimeData();
    return data ? data->text() : QString();
}

// What another program's copy does: the system clipboard changes without us.
void otherProgramCopies(const QString &text)
{
    systemClipboard()->setText(text);
}

// Found by its object name below the application object. The result is null if no such timer
// exists, so callers check the pointer before they ask whether it runs.
QTimer *clearTimer()
{
    return qApp->findChild<QTimer *>(QStringLiteral("appClipboardClearTimer"));
}

// Takes the first binding that the platform has for the key, so the tests don't spell out Ctrl or
// Command themselves.
QKeyEvent keyFor(QKeySequence::StandardKey key)
{
    const QKeyCombination combination = QKeySequence(key)[0];
    return QKeyEvent(QEvent::KeyPress, int(combination.key()), combination.keyboardModifiers());
}

// The enabled state of the menu action with this object name in the next popup the guard shows.
struct MenuProbe {
    // Keeps "no menu came" apart from "Paste was disabled": without the shown flag, a menu that
    // never opened would pass for a disabled entry.
    QString name;
    bool shown = false;
    // A read-only edit's menu has no Paste at all, which counts as disabled.
    bool enabled = false;
    // Call it before the event that opens the menu; the timer then fires inside the menu's own
    // event loop, and closing the menu lets that event return. The timer keeps a pointer to this
    // probe, so the probe has to live until then.
    void arm()
    {
        QTimer::singleShot(0, qApp, [this] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            shown = true;
            for (QAction *action : menu->actions())
                if (action->objectName() == name)
                    enabled = action->isEnabled();
            menu->close();
        });
    }
};

} // namespace

class TestAppClipboard : public QObject {
    Q_OBJECT

private slots:
    // The text is set last because clear() may empty the system clipboard when it still holds a
    // copy of ours.
    void init()
    {
        AppClipboard::setPolicy(0, false);
        AppClipboard::clear();
        otherProgramCopies(QStringLiteral("before"));
    }

    // Runs after a failed test too, so no held copy or running countdown reaches the next one.
    void cleanup()
    {
        AppClipboard::setPolicy(0, false);
        AppClipboard::clear();
    }

    // Only the in-program policy leaves the system clipboard alone. The private one publishes the
    // text with a mark on it, and only the expiry option starts the timer.
    void copyGoesWhereThePolicySays_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<bool>("expire");
        QTest::addColumn<QString>("systemAfter");
        QTest::addColumn<bool>("markedPrivate");
        QTest::addColumn<bool>("timerRunning");

        QTest::newRow("system") << 0 << false << "copied" << false << false;
        QTest::newRow("in-program") << 1 << false << "before" << false << false;
        QTest::newRow("private") << 2 << false << "copied" << true << false;
        QTest::newRow("private, withdrawn later") << 2 << true << "copied" << true << true;
    }

    void copyGoesWhereThePolicySays()
    {
        QFETCH(int, policy);
        QFETCH(bool, expire);
        QFETCH(QString, systemAfter);
        QFETCH(bool, markedPrivate);
        QFETCH(bool, timerRunning);

        AppClipboard::setPolicy(policy, expire);
        QVERIFY(AppClipboard::setText(QStringLiteral("copied")));

        QCOMPARE(systemText(), systemAfter);
        const QMimeData *system = systemClipboard()->mimeData();
        QCOMPARE(system->hasFormat(velm::platform::clipboardPrivacyFormat()), markedPrivate);
        if (markedPrivate)
            QCOMPARE(system->data(velm::platform::clipboardPrivacyFormat()), QByteArray("secret"));
        // Whatever the policy, the program's own paste sees its own copy.
        QVERIFY(AppClipboard::mimeData());
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("copied"));

        QTimer *timer = clearTimer();
        // Rows without expiry accept both a timer that was never made and one that is stopped.
        QCOMPARE(timer && timer->isActive(), timerRunning);
        // The 5 seconds allow for a slow run while still showing that the countdown began at its
        // full length.
        if (timerRunning)
            QVERIFY(timer->remainingTime() > AppClipboard::expiryMilliseconds - 5000);
    }

    // Refusal is reported by the result, and no empty copy is held in its place: the paste still
    // falls back to the system clipboard.
    void nullDataIsRefused()
    {
        AppClipboard::setPolicy(1, false);
        QVERIFY(!AppClipboard::setMimeData(nullptr));
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("before"));
    }

    // The later copy counts, whoever made it. A held copy that kept winning would paste old text
    // after the user copied elsewhere.
    void anotherProgramsCopyWinsOverTheHeldCopy()
    {
        AppClipboard::setPolicy(1, false);
        AppClipboard::setText(QStringLiteral("held"));
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("held"));
        otherProgramCopies(QStringLiteral("theirs"));
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("theirs"));
    }

    // The data object is handed over, so the test doesn't delete it. It is accepted, but with no
    // formats it must not hide the text on the system clipboard.
    void heldCopyWithoutFormatsIsNotOffered()
    {
        AppClipboard::setPolicy(1, false);
        QVERIFY(AppClipboard::setMimeData(new QMimeData));
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("before"));
    }

    void policyChangeDropsTheHeldCopy_data()
    {
        QTest::addColumn<int>("newPolicy");
        QTest::addColumn<bool>("newExpire");
        QTest::addColumn<QString>("offered");

        QTest::newRow("same values keep it") << 1 << false << "held";
        QTest::newRow("other expiry drops it") << 1 << true << "before";
        QTest::newRow("other policy drops it") << 0 << false << "before";
    }

    void policyChangeDropsTheHeldCopy()
    {
        QFETCH(int, newPolicy);
        QFETCH(bool, newExpire);
        QFETCH(QString, offered);

        AppClipboard::setPolicy(1, false);
        AppClipboard::setText(QStringLiteral("held"));
        AppClipboard::setPolicy(newPolicy, newExpire);
        // Goes back to the first policy so that every row reads under the same one. In the first
        // row neither call changes anything, and "held" survives; in the others the copy is
        // dropped and does not come back.
        AppClipboard::setPolicy(1, false);
        QCOMPARE(AppClipboard::mimeData()->text(), offered);
    }

    // Empty means the text was taken back, and "theirs" that another program's copy was left
    // alone. Both ways of withdrawing have to make that distinction.
    void publishedCopyIsWithdrawnOnlyWhileStillOurs_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("otherCopy");
        QTest::addColumn<QString>("systemAfter");

        QTest::newRow("timer") << "timer" << false << "";
        QTest::newRow("timer, other copy meanwhile") << "timer" << true << "theirs";
        QTest::newRow("policy change") << "policy" << false << "";
        QTest::newRow("policy change, other copy meanwhile") << "policy" << true << "theirs";
        QTest::newRow("clear") << "clear" << false << "";
    }

    void publishedCopyIsWithdrawnOnlyWhileStillOurs()
    {
        QFETCH(QString, how);
        QFETCH(bool, otherCopy);
        QFETCH(QString, systemAfter);

        AppClipboard::setPolicy(2, true);
        AppClipboard::setText(QStringLiteral("secret text"));
        // Makes sure the text was really published, since otherwise an empty clipboard at the end
        // would prove nothing.
        QCOMPARE(systemText(), QStringLiteral("secret text"));
        if (otherCopy)
            otherProgramCopies(QStringLiteral("theirs"));
        if (how == QLatin1String("timer")) {
            QTimer *timer = clearTimer();
            QVERIFY(timer && timer->isActive());
            // Cuts the countdown short instead of waiting for it. The timer is still running after
            // another program's copy, so whether the text is still ours is decided when it fires.
            timer->start(0);
            QTRY_VERIFY(!timer->isActive());
        } else if (how == QLatin1String("policy")) {
            AppClipboard::setPolicy(0, false);
        } else {
            AppClipboard::clear();
        }
        QCOMPARE(systemText(), systemAfter);
    }

    void laterCopyRestartsTheCountdown()
    {
        AppClipboard::setPolicy(2, true);
        AppClipboard::setText(QStringLiteral("first"));
        QTimer *timer = clearTimer();
        QVERIFY(timer);
        // Shortened first so that a restart can be seen: more than 60000 ms can remain only if the
        // second copy set the full time again. The timer must also be the same one, or two
        // countdowns would run.
        timer->start(60000);
        AppClipboard::setText(QStringLiteral("second"));
        QCOMPARE(clearTimer(), timer);
        QVERIFY(timer->remainingTime() > 60000);
    }

    // Under the system policy a copy belongs to the user's clipboard like any other, so clear()
    // doesn't withdraw it.
    void clearUnderSystemPolicyLeavesTheSystemClipboard()
    {
        AppClipboard::setText(QStringLiteral("copied"));
        AppClipboard::clear();
        QCOMPARE(systemText(), QStringLiteral("copied"));
    }

    void hooksStandInForTheSystemClipboard()
    {
        auto &set = AppClipboard::systemSet();
        const auto original = set;
        QStringList seen;
        // The hook gets ownership of the data, as the clipboard would, and therefore deletes it.
        set = [&seen](QMimeData *data) {
            seen.append(data->text());
            delete data;
        };
        AppClipboard::setText(QStringLiteral("through the hook"));
        // Put back before the checks: a failing comparison returns at once and would leave later
        // tests with a hook that refers to a list already gone.
        set = original;
        QCOMPARE(seen, QStringList{QStringLiteral("through the hook")});
        QCOMPARE(systemText(), QStringLiteral("before"));
    }

    // Fields that hide their text must give nothing away, so the paste still finds "before".
    void guardCopiesFromLineEdits_data()
    {
        QTest::addColumn<int>("echoMode");
        QTest::addColumn<QString>("offered");

        QTest::newRow("normal") << int(QLineEdit::Normal) << "visible";
        QTest::newRow("password") << int(QLineEdit::Password) << "before";
        QTest::newRow("no echo") << int(QLineEdit::NoEcho) << "before";
    }

    void guardCopiesFromLineEdits()
    {
        QFETCH(int, echoMode);
        QFETCH(QString, offered);

        AppClipboard::setPolicy(1, false);
        AppClipboardGuard guard;
        QLineEdit edit(QStringLiteral("visible"));
        edit.setEchoMode(QLineEdit::EchoMode(echoMode));
        edit.selectAll();
        QKeyEvent copy = keyFor(QKeySequence::Copy);
        // True in the hidden modes as well: the key is swallowed there even though nothing is
        // copied.
        QVERIFY(guard.eventFilter(&edit, &copy));
        QCOMPARE(AppClipboard::mimeData()->text(), offered);
        QCOMPARE(systemText(), QStringLiteral("before"));
    }

    // A line edit has only one line, so each break becomes one space. "\r\n" counts as a single
    // break; handled as two it would give "one  two" with a double space.
    void guardPastesOneLineIntoALineEdit()
    {
        AppClipboard::setPolicy(1, false);
        AppClipboard::setText(QStringLiteral("one\r\ntwo\nthree"));
        AppClipboardGuard guard;
        QLineEdit edit;
        QKeyEvent paste = keyFor(QKeySequence::Paste);
        QVERIFY(guard.eventFilter(&edit, &paste));
        QCOMPARE(edit.text(), QStringLiteral("one two three"));
    }

    // The key arrives at the viewport, and the guard has to find the edit it belongs to. The text
    // is taken out only together with a held copy, which keeps its line break.
    void guardCutsFromPlainTextEdits()
    {
        AppClipboard::setPolicy(1, false);
        AppClipboardGuard guard;
        QPlainTextEdit edit(QStringLiteral("first\nsecond"));
        edit.selectAll();
        QKeyEvent cut = keyFor(QKeySequence::Cut);
        QVERIFY(guard.eventFilter(edit.viewport(), &cut));
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("first\nsecond"));
        QVERIFY(edit.toPlainText().isEmpty());
        QCOMPARE(systemText(), QStringLiteral("before"));
    }

    // A label can be copied from but not pasted into. Cut is swallowed along with copy, while
    // paste passes through.
    void guardKeysOnLabels_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("consumed");

        QTest::newRow("copy") << int(QKeySequence::Copy) << true;
        QTest::newRow("cut") << int(QKeySequence::Cut) << true;
        QTest::newRow("paste") << int(QKeySequence::Paste) << false;
    }

    void guardKeysOnLabels()
    {
        QFETCH(int, key);
        QFETCH(bool, consumed);

        AppClipboard::setPolicy(2, false);
        AppClipboardGuard guard;
        QLabel label(QStringLiteral("label text"));
        label.setTextInteractionFlags(Qt::TextSelectableByMouse);
        QKeyEvent event = keyFor(QKeySequence::StandardKey(key));
        QCOMPARE(guard.eventFilter(&label, &event), consumed);
    }

    // init() left the system policy in place, so even a copy with selected text goes on to the
    // widget's own handling.
    void guardPassesEverythingUnderSystemPolicy()
    {
        AppClipboardGuard guard;
        QLineEdit edit(QStringLiteral("text"));
        edit.selectAll();
        QKeyEvent copy = keyFor(QKeySequence::Copy);
        QVERIFY(!guard.eventFilter(&edit, &copy));
    }

    // The note editor does its own copying, so the guard must let the keys through both on the
    // editor and on its viewport. The next test shows that the copy still stays inside.
    void guardLeavesTheNoteEditorAlone()
    {
        AppClipboard::setPolicy(1, false);
        AppClipboardGuard guard;
        velm::editor::NoteEditor editor;
        QKeyEvent copy = keyFor(QKeySequence::Copy);
        QVERIFY(!guard.eventFilter(&editor, &copy));
        QVERIFY(!guard.eventFilter(editor.viewport(), &copy));
    }

    void noteEditorCopyKeyKeepsTheCopyInside()
    {
        AppClipboard::setPolicy(1, false);
        velm::editor::NoteEditor editor;
        editor.show();
        QTest::keyClicks(editor.viewport(), QStringLiteral("kept inside"));
        editor.selectAll();
        QTest::keySequence(editor.viewport(), QKeySequence::Copy);
        QCOMPARE(systemText(), QStringLiteral("before"));
        QVERIFY(AppClipboard::mimeData());
        QCOMPARE(AppClipboard::mimeData()->text(), QStringLiteral("kept inside"));
    }

    // An image alone is no use to a text edit's Paste here, so it counts as nothing to paste.
    void contextMenuPasteIsEnabledOnlyWithText_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("imageOnly");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("writable with text") << false << false << true;
        QTest::newRow("read-only") << true << false << false;
        QTest::newRow("image only") << false << true << false;
    }

    void contextMenuPasteIsEnabledOnlyWithText()
    {
        QFETCH(bool, readOnly);
        QFETCH(bool, imageOnly);
        QFETCH(bool, enabled);

        AppClipboard::setPolicy(1, false);
        if (imageOnly) {
            auto *data = new QMimeData;
            QImage image(4, 4, QImage::Format_ARGB32);
            image.fill(Qt::red);
            data->setImageData(image);
            AppClipboard::setMimeData(data);
        } else {
            AppClipboard::setText(QStringLiteral("pasteable"));
        }
        AppClipboardGuard guard;
        QTextEdit edit;
        edit.setReadOnly(readOnly);
        edit.show();
        MenuProbe probe{QStringLiteral("edit-paste")};
        probe.arm();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                edit.viewport()->mapToGlobal(QPoint(5, 5)));
        // Returns only once the probe has closed the menu, so its results can be read right after.
        QVERIFY(guard.eventFilter(edit.viewport(), &event));
        QVERIFY(probe.shown);
        QCOMPARE(probe.enabled, enabled);
    }

    // Pressing on selected text in a text edit can start a drag that carries the text out of the
    // program. Only the in-program policy drops the selection for that reason.
    void pressInsideSelectionDropsItUnderInProgramPolicy_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<bool>("selectionKept");

        QTest::newRow("in-program") << 1 << false;
        QTest::newRow("private") << 2 << true;
        QTest::newRow("system") << 0 << true;
    }

    void pressInsideSelectionDropsItUnderInProgramPolicy()
    {
        QFETCH(int, policy);
        QFETCH(bool, selectionKept);

        AppClipboard::setPolicy(policy, false);
        AppClipboardGuard guard;
        QTextEdit edit;
        edit.setPlainText(QStringLiteral("some selected words"));
        edit.resize(400, 200);
        edit.show();
        edit.selectAll();
        // The cursor rectangle at the start of the text, moved 20 px to the right, lies within the
        // first selected words.
        const QPoint inside = edit.cursorRect(QTextCursor(edit.document())).center() + QPoint(20, 0);
        QMouseEvent press(QEvent::MouseButtonPress, inside, edit.viewport()->mapToGlobal(inside),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The press itself is not swallowed under any of the policies, so the edit can still place
        // its cursor.
        QVERIFY(!guard.eventFilter(edit.viewport(), &press));
        QCOMPARE(edit.textCursor().hasSelection(), selectionKept);
    }
};

VELM_TEST_MAIN(TestAppClipboard)

#include "tst_appclipboard.moc"

} // namespace tst_appclipboard
