#pragma once

#include "signatures/signaturepad.h"

#include <QFrame>
#include <functional>

class QMimeData;

namespace velm::app {

// The dashed target that takes a dropped photo, scan or PDF of a signature: it welcomes drags that
// carry files or a picture, and hands the drop to its handler. A stroke drawn on it with the mouse,
// a pen or a finger is shown as it goes and handed, in pad units, to its stroke handler.
class DropArea : public QFrame {
    Q_OBJECT
public:
    explicit DropArea(QWidget *parent = nullptr);

    // True when the drop was used; empty until the dialog sets it.
    void setDropHandler(std::function<bool(const QMimeData *)> handler) { dropHandler = std::move(handler); }
    bool isHovered() const { return hover; }
    void setStrokeHandler(std::function<void(const SignaturePad::Stroke &)> handler)
    {
        strokeHandler = std::move(handler);
    }

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void tabletEvent(QTabletEvent *event) override;

private:
    void extendStroke(QPointF position, double pressure);
    void endStroke();

    std::function<bool(const QMimeData *)> dropHandler;
    std::function<void(const SignaturePad::Stroke &)> strokeHandler;
    SignaturePad::Stroke stroke;
    bool drawing = false;
    bool hover = false;
};

} // namespace velm::app
