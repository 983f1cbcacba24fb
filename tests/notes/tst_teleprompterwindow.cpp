// The teleprompter window: layout, frames from a clock the test drives, keys, the panel, dragging,
// the wheel, mirroring and keeping the display awake.
#include "notes/teleprompterwindow.h"

#include "platform/displayawake.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <cmath>

using velm::teleprompter::Command;
using velm::teleprompter::PlaybackState;

namespace velm::app {

namespace {

// A script of paragraphs with that many words in all, ten to a paragraph.
teleprompter::Script scriptOfWords(int words)
{
    teleprompter::Script script;
    // The inner loop stops at the total, so 25 words give paragraphs of 10, 10 and 5, and 0 words
    // give a script with no paragraphs. Numbering runs on from one paragraph to the next, so no
    // word repeats.
    for (int done = 0; done < words; done += 10) {
        QStringList text;
        for (int i = done; i < std::min(words, done + 10); ++i)
            text << QStringLiteral("word%1").arg(i);
        teleprompter::Paragraph paragraph;
        paragraph.runs = {{text.join(QLatin1Char(' ')), false, false}};
        script.paragraphs.push_back(paragraph);
    }
    return script;
}

} // namespace

// The tests read and set the window's own members and move time by hand: tick() takes seconds and
// frameStep() takes milliseconds. A pause of several seconds therefore costs no real waiting.
class TestTeleprompterWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    std::unique_ptr<TeleprompterWindow> openWindow(const teleprompter::Script &script, bool countdown)
    {
        // Stored before the window is built, so that the window starts with this choice.
        QSettings().setValue(QStringLiteral("teleprompter.countdown"), countdown);
        auto window = std::make_unique<TeleprompterWindow>(script, QStringLiteral("Speech"));
        // The unique_ptr owns the window. If closing it also deleted it, it would be freed twice.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        // Tests rely on this size: the expected reading line and base text size are worked out
        // from 1280 by 720.
        window->resize(1280, 720);
        window->show();
        return window;
    }

    // Returns a reference, so a test can move the position or set the state in place.
    static teleprompter::Playback &playbackOf(TeleprompterWindow &window) { return window.playback; }
    static QWidget *controlsOf(TeleprompterWindow &window) { return window.controls; }
    static QString statusOf(TeleprompterWindow &window) { return window.statusLabel->text(); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A QSettings built without arguments uses the default format, so both this call and the
        // path below are needed to send every read and write to the temporary directory instead of
        // the user's own settings. It has to happen before the first QSettings is made.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           dir.filePath(QStringLiteral("settings")));
    }

    // Runs before each test and each data row, so a text scale or speed stored by one window can't
    // become the starting value of the next.
    void init() { QSettings().clear(); }

    void titleAndLayout()
    {
        auto window = openWindow(scriptOfWords(40), false);
        QCOMPARE(window->windowTitle(), QStringLiteral("Teleprompter — Speech"));
        QCOMPARE(TeleprompterWindow(teleprompter::Script{}, QString()).windowTitle(),
                 QStringLiteral("Teleprompter"));
        // Four paragraphs and the closing line; the script is done when "End" reaches the line.
        QCOMPARE(window->document.blockCount(), 5);
        QCOMPARE(window->document.lastBlock().text(), QStringLiteral("End"));
        QVERIFY(playbackOf(*window).extent > 0);
        // 240 is a third of the 720 pixel height.
        QCOMPARE(window->readingLine, 240.0);
        // 1280 * 0.052 is 66.56, which rounds to 67.
        QCOMPARE(window->baseSize, std::round(1280 * 0.052));
        QVERIFY(window->lineStep > window->baseSize);
        // The closing "End" is not counted as a word of the script.
        QCOMPARE(playbackOf(*window).words, 40);
    }

    void emptyScriptShowsOnlyTheEnd()
    {
        auto window = openWindow(teleprompter::Script{}, true);
        QCOMPARE(window->document.blockCount(), 1);
        QCOMPARE(window->document.toPlainText(), QStringLiteral("End"));
        // The extent is the top of the "End" block, which here is also the first block, so there
        // is nothing to read before it.
        QCOMPARE(playbackOf(*window).extent,
                 window->document.documentLayout()->blockBoundingRect(window->document.firstBlock()).top());
        QTest::keyClick(window.get(), Qt::Key_Space);
        QCOMPARE(playbackOf(*window).state, PlaybackState::countingDown);
        // 2.9 and then 0.2 seconds fall on either side of a three second countdown. With no text
        // to read, the tick that ends it has to go on to finished and not stop at playing.
        window->tick(2.9);
        QCOMPARE(playbackOf(*window).state, PlaybackState::countingDown);
        window->tick(0.2);
        QCOMPARE(playbackOf(*window).state, PlaybackState::finished);
    }

    void resizingKeepsTheReadingPlace()
    {
        auto window = openWindow(scriptOfWords(200), false);
        teleprompter::Playback &playback = playbackOf(*window);
        // A new width wraps the text differently and changes the extent, so the place is checked
        // as a fraction of the whole, not as a pixel position.
        playback.setPosition(playback.extent / 4);
        window->resize(800, 600);
        QVERIFY(qAbs(playback.progress() - 0.25) < 1e-9);
        playback.setPosition(playback.extent);
        // Set by hand along with the position, to check that a new layout neither leaves the end
        // nor drops the finished state.
        playback.state = PlaybackState::finished;
        window->resize(1000, 700);
        QCOMPARE(playback.position, playback.extent);
        QCOMPARE(playback.state, PlaybackState::finished);
    }

    void onlyTextSizeCommandsRebuildTheLayout_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rebuilt");
        QTest::addColumn<QString>("stored");
        // A QVariant, because the text scale is a fraction and the speed a whole number.
        QTest::addColumn<QVariant>("value");
        QTest::newRow("larger") << int(Qt::Key_Plus) << QStringLiteral("+") << true
                                << QStringLiteral("teleprompter.textScale") << QVariant(1.1);
        QTest::newRow("smaller") << int(Qt::Key_Minus) << QStringLiteral("-") << true
                                 << QStringLiteral("teleprompter.textScale") << QVariant(0.9);
        // With cleared settings the speed starts at 140 words a minute, so one step up gives 150
        // and one step down 130.
        QTest::newRow("faster") << int(Qt::Key_Up) << QString() << false
                                << QStringLiteral("teleprompter.wordsPerMinute") << QVariant(150);
        QTest::newRow("slower") << int(Qt::Key_Down) << QString() << false
                                << QStringLiteral("teleprompter.wordsPerMinute") << QVariant(130);
    }

    void onlyTextSizeCommandsRebuildTheLayout()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(bool, rebuilt);
        QFETCH(QString, stored);
        QFETCH(QVariant, value);
        auto window = openWindow(scriptOfWords(30), false);
        const double size = window->baseSize;
        // The revision changes when the document is edited, so an equal number afterwards shows
        // that the text was not laid out anew by a rebuild.
        const int revision = window->document.revision();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(window.get(), &press);
        QCOMPARE(window->document.revision() != revision, rebuilt);
        QCOMPARE(window->baseSize != size, rebuilt);
        // Written at once, for the next window.
        QCOMPARE(QSettings().value(stored).toString(), value.toString());
    }

    void mirrorAndCountdownButtons()
    {
        auto window = openWindow(scriptOfWords(30), true);
        const int revision = window->document.revision();
        window->mirrorButton->click();
        window->countdownButton->click();
        QVERIFY(playbackOf(*window).settings.mirrored);
        QVERIFY(window->mirrorButton->isChecked());
        QVERIFY(!playbackOf(*window).settings.countdown);
        QVERIFY(!window->countdownButton->isChecked());
        // Neither button may touch the document; mirroring has to work without rebuilding it.
        QCOMPARE(window->document.revision(), revision);
        QCOMPARE(QSettings().value(QStringLiteral("teleprompter.mirrored")).toBool(), true);
        // Buttons never take the focus, so Space keeps reaching the window.
        for (QPushButton *button : window->findChildren<QPushButton *>())
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }

    void panelHidesWhileTheTextRuns()
    {
        // 500 words last over three minutes at the starting speed, so the text can't run out
        // during the ticks below. Without a countdown, Space goes straight to playing.
        auto window = openWindow(scriptOfWords(500), false);
        QTest::keyClick(window.get(), Qt::Key_Space);
        QCOMPARE(playbackOf(*window).state, PlaybackState::playing);
        QCOMPARE(window->playButton->text(), QStringLiteral("Pause"));
        // Still shown after 2.9 seconds and gone after 3.1, which brackets the delay before the
        // panel hides.
        window->tick(2.9);
        QVERIFY(!controlsOf(*window)->isHidden());
        window->tick(0.2);
        QVERIFY(controlsOf(*window)->isHidden());
        QCOMPARE(window->cursor().shape(), Qt::BlankCursor);
        // A pointer move brings it back without pausing.
        QTest::mouseMove(window.get(), QPoint(400, 400));
        QVERIFY(!controlsOf(*window)->isHidden());
        QCOMPARE(window->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(playbackOf(*window).state, PlaybackState::playing);
        // Paused, the panel stays however long nothing happens.
        QTest::keyClick(window.get(), Qt::Key_Space);
        window->tick(10);
        QVERIFY(!controlsOf(*window)->isHidden());
        QCOMPARE(window->playButton->text(), QStringLiteral("Play"));
    }

    void draggingMovesTheText_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<PlaybackState>("after");
        QTest::newRow("while playing") << true << PlaybackState::playing;
        QTest::newRow("while ready") << false << PlaybackState::ready;
    }

    void draggingMovesTheText()
    {
        QFETCH(bool, playing);
        QFETCH(PlaybackState, after);
        auto window = openWindow(scriptOfWords(500), false);
        teleprompter::Playback &playback = playbackOf(*window);
        // Far enough from the start that dragging back by 100 pixels doesn't run into zero.
        playback.setPosition(300);
        if (playing)
            QTest::keyClick(window.get(), Qt::Key_Space);
        QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(500, 200));
        // Pressing pauses only a running text; one that is merely ready stays ready.
        QCOMPARE(playback.state, playing ? PlaybackState::paused : PlaybackState::ready);
        QTest::mouseMove(window.get(), QPoint(500, 300));
        // The text follows the pointer down: the position goes back by as much.
        QCOMPARE(playback.position, 200.0);
        // While the button is held, passing time must not move the text.
        window->tick(1);
        QCOMPARE(playback.position, 200.0);
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(500, 300));
        // Letting go restores the state from before the press, so a running text runs on.
        QCOMPARE(playback.state, after);
    }

    void wheelMovesOneLineANotch()
    {
        auto window = openWindow(scriptOfWords(500), false);
        teleprompter::Playback &playback = playbackOf(*window);
        playback.setPosition(500);
        const QPoint at(300, 300);
        // An angle delta of 120 is one notch of a common wheel, and a negative one moves the text
        // forward.
        QWheelEvent towardsUser(at, window->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton,
                                Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.get(), &towardsUser);
        QVERIFY(qAbs(playback.position - (500 + window->lineStep)) < 1e-9);
        // Two notches back from 500 plus one line end at 500 minus one line.
        QWheelEvent away(at, window->mapToGlobal(at), {}, QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.get(), &away);
        QVERIFY(qAbs(playback.position - (500 - window->lineStep)) < 1e-9);
    }

    void lateFrameReadsAQuarterSecond()
    {
        auto window = openWindow(scriptOfWords(140), false);
        teleprompter::Playback &playback = playbackOf(*window);
        QTest::keyClick(window.get(), Qt::Key_Space);
        // A frame 2000 ms late counts as only 250 ms, so a stall can't make the text leap ahead.
        // The next one, of 100 ms, counts in full and brings the total to 0.35 seconds.
        window->frameStep(2000);
        QCOMPARE(playback.elapsed, 0.25);
        window->frameStep(100);
        QCOMPARE(playback.elapsed, 0.35);
    }

    void statusCountsDownWithThePosition()
    {
        auto window = openWindow(scriptOfWords(140), false);
        // 140 words at 140 words a minute take one minute.
        QCOMPARE(statusOf(*window), QStringLiteral("0:00 · 1:00 left"));
        teleprompter::Playback &playback = playbackOf(*window);
        playback.setPosition(playback.extent / 2);
        // A tick of zero refreshes the label without adding time. Moving to the middle halves what
        // is left but leaves the elapsed time at 0:00.
        window->tick(0);
        QCOMPARE(statusOf(*window), QStringLiteral("0:00 · 0:30 left"));
        QTest::keyClick(window.get(), Qt::Key_Space);
        window->tick(1.2);
        // About 28.8 seconds are left. Only the tens digit is compared, so the way the seconds are
        // rounded doesn't matter.
        QVERIFY2(statusOf(*window).startsWith(QStringLiteral("0:01 · 0:2")), qPrintable(statusOf(*window)));
    }

    // The text reads the other way round; the markers, the fade and the panel do not.
    void mirroringFlipsOnlyTheText()
    {
        auto window = openWindow(scriptOfWords(60), false);
        // Both pictures are cut off at the top of the panel, which isn't mirrored.
        const int textBottom = controlsOf(*window)->y();
        const QImage plain = window->grab().toImage().copy(0, 0, window->width(), textBottom);
        window->mirrorButton->click();
        const QImage mirrored = window->grab().toImage().copy(0, 0, window->width(), textBottom);
        // A blank or symmetric picture would pass the comparison below whether or not anything was
        // flipped.
        QVERIFY(plain != plain.mirrored(true, false));
        // The whole picture is flipped, including markers and fade that stay where they are, so
        // these have to look nearly the same from left to right for the test to pass.
        const QImage expected = plain.mirrored(true, false);
        // Glyph edges can be smoothed differently once flipped, so only grey differences above 64
        // count, and fewer than one pixel in a thousand may differ: under 768 for a 1280 by 600
        // picture.
        int differing = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x)
                if (qAbs(qGray(expected.pixel(x, y)) - qGray(mirrored.pixel(x, y))) > 64)
                    ++differing;
        QVERIFY2(differing < expected.width() * expected.height() / 1000,
                 qPrintable(QString::number(differing)));
    }

    void escapeClosesAndLetsTheDisplaySleep()
    {
        // Drops requests recorded by earlier tests, so that the list compared at the end starts
        // with this window's own.
        platform::clearDisplayAwakeRequests();
        QSettings().setValue(QStringLiteral("teleprompter.countdown"), true);
        // Unlike in the other tests, delete on close isn't switched off here: the window frees
        // itself, and the QPointer turns null when it does.
        QPointer<TeleprompterWindow> window =
            new TeleprompterWindow(scriptOfWords(30), QStringLiteral("Talk"));
        QWidget host;
        window->present(&host);
        QVERIFY(window->isFullScreen());
        QVERIFY(window->frameTimer.isActive());
        QVERIFY(platform::displayKeptAwake());
        QTest::keyClick(window.data(), Qt::Key_Space);
        QCOMPARE(window->playback.state, PlaybackState::countingDown);
        QTest::keyClick(window.data(), Qt::Key_Escape);
        // Checked before waiting for the deletion, since closing itself has to release the
        // display.
        QVERIFY(!platform::displayKeptAwake());
        // The deletion may come only once events are processed, so this retries instead of
        // checking once.
        QTRY_VERIFY(window.isNull());
        QCOMPARE(platform::displayAwakeRequests().mid(0, 2), (QStringList{"on", "off"}));
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestTeleprompterWindow)
#include "tst_teleprompterwindow.moc"
