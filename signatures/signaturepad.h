#pragma once

#include "signatures/ink/inkextraction.h"

#include <QColor>
#include <QList>
#include <QWidget>
#include <optional>

class QPainter;

namespace velm::app {

// Where a signature is drawn with a mouse, pen or finger. Points are kept in pad units: the pad is
// 1000 units wide at any width of 100 pixels or more, so the drawing scales with the widget.
class SignaturePad : public QWidget {
    Q_OBJECT
public:
    struct Point {
        double x = 0;
        double y = 0;
        double pressure = 0.5; // 0.05 to 1
        friend bool operator==(const Point &, const Point &) = default;
    };
    using Stroke = QList<Point>;

    explicit SignaturePad(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // Every stroke, also those already drawn, takes the colour.
    void setInkColor(int r, int g, int b);
    QColor inkColor() const { return ink; }
    void undoStroke();
    void clear();
    // An empty stroke is ignored.
    void addStroke(const Stroke &stroke);
    const QList<Stroke> &strokes() const { return drawn; }
    bool isDrawing() const { return drawing; }
    // Pixels per pad unit.
    double unitScale() const;
    // Pixels per pad unit on a surface of this width, for strokes begun elsewhere.
    static double unitScaleFor(double width);
    // A mouse has no pressure: its strokes are drawn at this one.
    static constexpr double mousePressure = 0.5;
    // Moves shorter than this (in pad units) add no point.
    static constexpr double minimumStep = 0.6;

    // The strokes as a signature picture in the ink colour on transparent, at most 1600 pixels
    // wide; nothing without strokes.
    std::optional<ink::ExtractedSignature> render() const;

signals:
    void changed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void tabletEvent(QTabletEvent *event) override;

private:
    void beginStroke(QPointF position, double pressure);
    void extendStroke(QPointF position, double pressure);
    void endStroke();

    QList<Stroke> drawn;
    bool drawing = false;
    QColor ink{24, 26, 31};
};

// The strokes in pad units: a one-point stroke is a dot, longer ones are drawn segment by segment
// with round ends, each as wide as its two points' mean pressure makes it.
void drawStrokes(QPainter &painter, const QList<SignaturePad::Stroke> &strokes, const QColor &colour);

} // namespace velm::app
