#pragma once

#include "notes/teleprompter.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace velm::app {

// The full-screen window that reads a script aloud: large white text on black moves up past a
// reading line at a third of the height. Keys, the control panel, dragging and the wheel drive the
// playback; the panel hides itself while the text runs.
class TeleprompterWindow : public QWidget {
    Q_OBJECT
public:
    TeleprompterWindow(const teleprompter::Script &script, const QString &title, QWidget *parent = nullptr);
    ~TeleprompterWindow() override;

    // Full screen on the screen of the widget (which may be null), with the display kept awake.
    void present(QWidget *widget);
    // One frame of the given length, uncapped.
    void tick(double seconds);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend class TestTeleprompterWindow;

    void relayout();
    void updateControls();
    QString statusText() const;
    void runCommand(teleprompter::Command command);
    // A frame after that many milliseconds; a late one reads at most a quarter of a second.
    void frameStep(qint64 milliseconds);
    void step(double seconds);
    bool controlsWanted() const;
    QPushButton *addButton(const QString &text, const QString &toolTip, teleprompter::Command command,
                           bool checkable);

    teleprompter::Script script;
    teleprompter::Playback playback;
    QTextDocument document;
    QTimer frameTimer;
    QElapsedTimer frameClock;
    QWidget *controls = nullptr;
    QPushButton *playButton = nullptr;
    QPushButton *mirrorButton = nullptr;
    QPushButton *countdownButton = nullptr;
    QLabel *speedLabel = nullptr;
    QLabel *statusLabel = nullptr;
    double baseSize = 0;
    double margin = 32;
    double readingLine = 0;
    double lineStep = 0;
    bool dragging = false;
    QPointF pressPoint;
    double positionAtPress = 0;
};

} // namespace velm::app
