/*
 * Lays a script out as one tall text document and slides it upward behind a fixed reading line. A
 * timer measures how long each frame took and passes that time to the playback model, which holds
 * position, state and settings. Keys and panel buttons meet in one command function, while
 * dragging and the wheel set the position directly. After a change the panel is refreshed from the
 * model, so the widgets hold no state of their own. The layout depends on window size and text
 * scale, and it must be redone when either changes, because it also tells the model where the
 * script ends.
 */
#include "notes/teleprompterwindow.h"

#include "platform/displayawake.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

namespace velm::app {

namespace {

using teleprompter::Command;
using teleprompter::PlaybackState;

// About 60 frames a second. The text's speed doesn't depend on it, since each step uses the time
// measured by the clock.
constexpr int kFrameMs = 16;
constexpr double kLongestFrame = 0.25;
// Compared with the playback's idle time, in seconds.
constexpr double kHideControlsAfter = 3.0;

// The first selector matches the object name given to the panel in the constructor; renaming one
// without the other loses the dark rounded background.
const QString kControlsStyle =
    QStringLiteral("QWidget#teleprompterControls { background: rgb(40,40,40); border-radius: 12px; }"
                   "QPushButton { color: white; background: transparent; border: none; padding: 6px 10px; "
                   "font-size: 15px; } "
                   "QPushButton:checked { color: #7cc4ff; }"
                   "QPushButton:hover { background: rgba(255,255,255,30); border-radius: 6px; }"
                   "QLabel { color: white; font-size: 15px; padding: 0 6px; }");

// Rounds to whole pixels and keeps at least 1, because Qt refuses a pixel size of zero or less:
// 0.4 would round to 0 and becomes 1.
QFont textFont(double pixels, int weight, bool italic)
{
    QFont font = QApplication::font();
    font.setPixelSize(std::max(static_cast<int>(std::round(pixels)), 1));
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    return font;
}

QTextCharFormat charFormat(double pixels, int weight, bool italic, const QColor &color)
{
    QTextCharFormat format;
    format.setFont(textFont(pixels, weight, italic));
    format.setForeground(color);
    return format;
}

// Headings of level 3 and deeper share the last factor. With body text of 100 pixels the sizes are
// 120, 113 and 106.
double headingFactor(int level)
{
    return level == 1 ? 1.2 : level == 2 ? 1.13 : 1.06;
}

// Nothing for a key without a kind of its own; keyPressEvent then has it judged by the text it
// types.
std::optional<teleprompter::KeyKind> keyKind(int key)
{
    using teleprompter::KeyKind;
    switch (key) {
    case Qt::Key_Space:
        return KeyKind::space;
    case Qt::Key_Up:
        return KeyKind::up;
    case Qt::Key_Down:
        return KeyKind::down;
    case Qt::Key_Left:
        return KeyKind::left;
    case Qt::Key_Right:
        return KeyKind::right;
    case Qt::Key_PageUp:
        return KeyKind::pageUp;
    case Qt::Key_PageDown:
        return KeyKind::pageDown;
    case Qt::Key_Escape:
        return KeyKind::escape;
    default:
        return std::nullopt;
    }
}

// The countdown counts as running, so the button already reads Pause and the panel may hide before
// the text moves.
bool running(PlaybackState state)
{
    return state == PlaybackState::countingDown || state == PlaybackState::playing;
}

} // namespace

TeleprompterWindow::TeleprompterWindow(const teleprompter::Script &givenScript, const QString &title,
                                       QWidget *parent)
    : QWidget(parent, Qt::Window), script(givenScript)
{
    playback.words = teleprompter::wordCount(script);

    setWindowTitle(title.isEmpty() ? tr("Teleprompter") : tr("Teleprompter — %1").arg(title));
    // Closing also deletes the window, so it has to be created with new, and a plain pointer to it
    // must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // Delivers mouse moves without a pressed button, which is what brings the hidden panel back.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);

    QSettings settings;
    playback.settings = teleprompter::loadSettings(settings);

    QPalette black = palette();
    black.setColor(QPalette::All, QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("teleprompterControls"));
    controls->setAttribute(Qt::WA_StyledBackground);
    controls->setStyleSheet(kControlsStyle);
    // Must exist before the first addButton, which appends to the panel's layout. The order of the
    // calls below is the order on screen.
    auto *row = new QHBoxLayout(controls);
    row->setContentsMargins(10, 6, 10, 6);
    addButton(QStringLiteral("\u2715"), tr("Close (Esc)"), Command::close, false);
    addButton(tr("Restart"), tr("Restart from the top"), Command::restart, false);
    playButton = addButton(tr("Play"), tr("Play or Pause (Space)"), Command::togglePlay, false);
    addButton(QStringLiteral("\u2212"), tr("Slower (↓)"), Command::slower, false);
    speedLabel = new QLabel(controls);
    speedLabel->setAccessibleName(tr("Speed"));
    row->addWidget(speedLabel);
    addButton(QStringLiteral("+"), tr("Faster (↑)"), Command::faster, false);
    addButton(tr("A\u2212"), tr("Smaller Text (\u2212)"), Command::smallerText, false);
    addButton(tr("A+"), tr("Larger Text (+)"), Command::largerText, false);
    mirrorButton =
        addButton(tr("Mirror"), tr("Mirror (for a prompter's glass)"), Command::toggleMirror, true);
    countdownButton =
        addButton(tr("Countdown"), tr("Count down 3, 2, 1 before it starts"), Command::toggleCountdown, true);
    statusLabel = new QLabel(controls);
    row->addWidget(statusLabel);

    frameTimer.setInterval(kFrameMs);
    // restart() returns the milliseconds since the previous start and begins the next measurement,
    // so no time is lost between frames.
    connect(&frameTimer, &QTimer::timeout, this, [this] { frameStep(frameClock.restart()); });

    // Needs every button and label above, as it writes to them without checking.
    updateControls();
}

TeleprompterWindow::~TeleprompterWindow()
{
    // Also when the window goes without being closed.
    platform::keepDisplayAwake(false);
}

QPushButton *TeleprompterWindow::addButton(const QString &text, const QString &toolTip, Command command,
                                           bool checkable)
{
    auto *button = new QPushButton(text, controls);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCheckable(checkable);
    // Space must always reach the window.
    button->setFocusPolicy(Qt::NoFocus);
    // A click on a checkable button flips its check mark first; runCommand then sets the mark
    // again from the playback's settings, which decide.
    connect(button, &QPushButton::clicked, this, [this, command] { runCommand(command); });
    controls->layout()->addWidget(button);
    return button;
}

void TeleprompterWindow::present(QWidget *widget)
{
    // The geometry goes before showFullScreen so that the window fills the screen of the given
    // widget.
    if (widget && widget->screen())
        setGeometry(widget->screen()->geometry());
    showFullScreen();
    activateWindow();
    setFocus();
    platform::keepDisplayAwake(true);
    // The clock starts before the timer because the first timeout already reads it.
    frameClock.start();
    frameTimer.start();
    relayout();
    updateControls();
}

void TeleprompterWindow::tick(double seconds)
{
    step(seconds);
}

void TeleprompterWindow::frameStep(qint64 milliseconds)
{
    // A usual 16 ms frame gives 0.016 s; a stall of 900 ms gives 0.25 s, so the text doesn't leap
    // past the reader's place.
    step(std::min(static_cast<double>(milliseconds) / 1000.0, kLongestFrame));
}

void TeleprompterWindow::step(double seconds)
{
    // Taken before the advance to see what it changed. isHidden tells whether the panel itself was
    // hidden, whether or not the window is on screen yet.
    const bool shown = !controls->isHidden();
    const QString status = statusLabel->text();
    playback.advance(seconds);
    // While nothing runs, the panel is refreshed only when its visibility or its status text would
    // differ.
    if (controlsWanted() != shown || statusText() != status || running(playback.state))
        updateControls();
    update();
}

// Idle time hides the panel only while running; when ready, paused or finished it stays.
bool TeleprompterWindow::controlsWanted() const
{
    return !(running(playback.state) && playback.idle >= kHideControlsAfter);
}

void TeleprompterWindow::updateControls()
{
    playButton->setText(running(playback.state) ? tr("Pause") : tr("Play"));
    mirrorButton->setChecked(playback.settings.mirrored);
    countdownButton->setChecked(playback.settings.countdown);
    speedLabel->setText(tr("%1 wpm").arg(playback.settings.wordsPerMinute));
    statusLabel->setText(statusText());

    const bool visible = controlsWanted();
    controls->setVisible(visible);
    setCursor(visible ? Qt::ArrowCursor : Qt::BlankCursor);

    // Centred, 28 pixels above the bottom edge, with at least 12 pixels free on each side. In a
    // window 600 wide, a panel that wants 800 gets 576 and starts at 12.
    const QSize hint = controls->sizeHint();
    const int w = std::min(width() - 24, hint.width());
    const QRect place((width() - w) / 2, height() - hint.height() - 28, w, hint.height());
    if (controls->geometry() != place)
        controls->setGeometry(place);
}

QString TeleprompterWindow::statusText() const
{
    // The unread share of the words at the chosen speed, in seconds: 700 words, half read, at 140
    // a minute give 700 × 0.5 × 60 / 140 = 150, shown as 2:30.
    const double left = playback.words * (1 - playback.progress()) * 60 / playback.settings.wordsPerMinute;
    return tr("%1 · %2 left")
        .arg(teleprompter::formatDuration(playback.elapsed), teleprompter::formatDuration(left));
}

void TeleprompterWindow::runCommand(Command command)
{
    if (command == Command::close) {
        close();
        return;
    }
    // Kept to notice a change of text size, the one setting here that moves line breaks and so
    // needs a new layout.
    const double scale = playback.settings.textScale;
    playback.apply(command);
    QSettings settings;
    teleprompter::saveSettings(playback.settings, settings);
    if (playback.settings.textScale != scale)
        relayout();
    updateControls();
    update();
}

void TeleprompterWindow::relayout()
{
    const double w = width();
    baseSize = teleprompter::baseTextSize(w, playback.settings.textScale);
    // A window 1920 wide gets margins of 134.4 and text 1651.2 wide; one of 400 gets the minimum
    // margin of 32 and text 336 wide.
    margin = std::max(w * 0.07, 32.0);
    readingLine = std::round(height() / 3.0);
    const double indentStep = baseSize * 1.15;

    document.clear();
    // paintEvent adds the side margin and the reading line's offset itself, so the document has to
    // start at its own 0, 0.
    document.setDocumentMargin(0);
    document.setTextWidth(std::max(w - 2 * margin, 100.0));
    QTextCursor cursor(&document);
    bool first = true;
    // A cleared document still holds one empty block. The first paragraph takes that block over;
    // inserting another would leave a blank line on top.
    const auto openBlock = [&](const QTextBlockFormat &format) {
        if (first)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format);
        first = false;
    };

    for (const teleprompter::Paragraph &paragraph : script.paragraphs) {
        const bool heading = paragraph.kind == teleprompter::ParagraphKind::heading;
        const double size = std::round(heading ? baseSize * headingFactor(paragraph.headingLevel) : baseSize);
        QTextBlockFormat format;
        // The 112 per cent returns as the factor 1.12 in lineStep below; change both together.
        format.setLineHeight(112, QTextBlockFormat::ProportionalHeight);
        format.setBottomMargin(baseSize * 0.5);
        if (heading && !first)
            format.setTopMargin(baseSize * 0.45);
        const double indent = paragraph.depth * indentStep;
        format.setLeftMargin(indent);
        if (paragraph.label) {
            // The label hangs in the step before the text.
            format.setTextIndent(-std::min(indentStep, indent));
            // Tab positions count from the block's left edge, so the tab after the label carries
            // the text to where wrapped lines begin.
            format.setTabPositions({QTextOption::Tab(0, QTextOption::LeftTab)});
        }
        openBlock(format);

        const QColor color = paragraph.quoted ? QColor(204, 204, 204) : QColor(Qt::white);
        if (paragraph.label)
            cursor.insertText(*paragraph.label + QLatin1Char('\t'),
                              charFormat(size, 500, false, QColor(158, 158, 158)));
        for (const teleprompter::TextRun &run : paragraph.runs) {
            QString text = run.text;
            // A line feed passed to insertText would begin a new block with its own margins; the
            // line separator breaks the line inside the paragraph.
            text.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
            cursor.insertText(text, charFormat(size, run.bold || heading ? 900 : 500, run.italic, color));
        }
    }

    QTextBlockFormat closing;
    closing.setTopMargin(baseSize * 0.6);
    openBlock(closing);
    cursor.insertText(tr("End"), charFormat(baseSize * 0.6, 500, false, QColor(115, 115, 115)));

    lineStep = QFontMetricsF(textFont(baseSize, 500, false)).lineSpacing() * 1.12;
    // The top of the closing block is the script's extent: reading is done when "End" arrives at
    // the reading line.
    const QRectF end = document.documentLayout()->blockBoundingRect(document.lastBlock());
    playback.setLayout(end.top(), lineStep);
    updateControls();
}

void TeleprompterWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    painter.save();
    if (playback.settings.mirrored) {
        // Reads the right way round in a prompter's glass.
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    // With the reading line at 360 and a position of 500 the document starts at -140, and the
    // rectangle below begins at 140, so just the visible part is drawn.
    painter.translate(margin, std::round(readingLine - playback.position));
    document.drawContents(&painter,
                          QRectF(0, playback.position - readingLine, document.textWidth(), height()));
    painter.restore();

    // What was read is dimmed.
    QLinearGradient fade(0, 0, 0, readingLine);
    fade.setColorAt(0, QColor(0, 0, 0, 140));
    // With the reading line at 360 this stop lies at 344 / 360, about 0.96: the shade stays nearly
    // even, then clears within the last 16 pixels. The limits keep the stop valid in a very low
    // window.
    fade.setColorAt(std::max((readingLine - 16) / std::max(readingLine, 1.0), 0.0), QColor(0, 0, 0, 128));
    fade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(QRectF(0, 0, width(), readingLine), fade);

    // The reading line's markers, pointing at the middle of the line being read.
    const double s = std::clamp(lineStep * 0.32, 10.0, 22.0);
    const double o = s / 2;
    const double x0 = std::max(margin / 2 - o, 6.0);
    // The reading line marks the top of the line being read, so its middle is half a line step
    // lower.
    const double cy = readingLine + lineStep / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 196, 0));
    const QPointF left[] = {{x0, cy - o}, {x0 + 0.8 * s, cy}, {x0, cy + o}};
    const QPointF right[] = {{width() - x0, cy - o}, {width() - x0 - 0.8 * s, cy}, {width() - x0, cy + o}};
    painter.drawPolygon(left, 3);
    painter.drawPolygon(right, 3);

    if (const std::optional<int> number = playback.countdownNumber()) {
        painter.setPen(Qt::white);
        painter.setFont(textFont(std::min(width(), height()) * 0.3, 900, false));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(*number));
    }
}

void TeleprompterWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Also puts the panel in its new place, through updateControls.
    relayout();
}

void TeleprompterWindow::closeEvent(QCloseEvent *event)
{
    // Stopped here so that no frame runs between closing and deletion.
    frameTimer.stop();
    platform::keepDisplayAwake(false);
    QWidget::closeEvent(event);
}

void TeleprompterWindow::keyPressEvent(QKeyEvent *event)
{
    const std::optional<teleprompter::KeyKind> kind = keyKind(event->key());
    const std::optional<Command> command =
        teleprompter::commandForKey(kind.value_or(teleprompter::KeyKind::text), event->text());
    if (!command) {
        // Keys without a command go on to Qt's default handling.
        QWidget::keyPressEvent(event);
        return;
    }
    runCommand(*command);
}

void TeleprompterWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressPoint = event->position();
    dragging = true;
    positionAtPress = playback.position;
    playback.beginDrag();
    updateControls();
}

void TeleprompterWindow::mouseMoveEvent(QMouseEvent *event)
{
    playback.idle = 0;
    // Measured from the press rather than from the last move, so rounding can't add up. Pressed at
    // 500 with position 300, a move to 450 gives 350: pulling up reads on.
    if (dragging)
        playback.setPosition(positionAtPress - (event->position().y() - pressPoint.y()));
    updateControls();
    update();
}

void TeleprompterWindow::mouseReleaseEvent(QMouseEvent *event)
{
    // Ignores a release whose press was not taken, so endDrag follows a beginDrag.
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    dragging = false;
    playback.endDrag();
    updateControls();
    update();
}

void TeleprompterWindow::wheelEvent(QWheelEvent *event)
{
    playback.idle = 0;
    // Qt reports 120 for a usual wheel notch. Turning it towards the user gives -120 and moves one
    // line on; a touchpad's -30 moves a quarter of a line.
    playback.setPosition(playback.position - event->angleDelta().y() / 120.0 * lineStep);
    updateControls();
    update();
}

} // namespace velm::app
