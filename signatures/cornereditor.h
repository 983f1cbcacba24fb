#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <array>

namespace velm::app {

// A photographed signature with four corners the user places around it, by dragging them or by
// moving the current one with the arrow keys; Tab steps through the corners before it leaves.
class CornerEditor : public QWidget {
    Q_OBJECT
public:
    // Top-left, top-right, bottom-right, bottom-left, in the picture's pixels.
    using Corners = std::array<QPointF, 4>;

    explicit CornerEditor(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // Loads a picture with its corners as they are; corner 0 becomes current. No signal.
    void setPicture(const QImage &image, const Corners &corners);
    // The corners as given, unclamped; emits quadChanged.
    void setQuad(const Corners &corners);
    // Keeps the corner on the picture; emits quadChanged.
    void setCorner(int index, QPointF point);

    const Corners &corners() const { return quad; }
    const QImage &picture() const { return image; }
    int currentCorner() const { return current; }
    // -1 unless a corner is being dragged.
    int draggedCorner() const { return dragged; }

    // Where the picture is drawn, and the maps between its pixels and the widget's.
    QRectF imageRect() const;
    QPointF toWidget(QPointF point) const;
    QPointF toImage(QPointF point) const;

signals:
    void quadChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QImage image;
    Corners quad{};
    int current = 0;
    int dragged = -1;
    QPointF grabOffset;
};

} // namespace velm::app
