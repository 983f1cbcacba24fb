#pragma once

#include <QFrame>
#include <functional>

class QMimeData;

namespace velm::app {

// The dashed target that takes a dropped photo, scan or PDF of a signature: it welcomes drags that
// carry files or a picture, and hands the drop to its handler.
class DropArea : public QFrame {
    Q_OBJECT
public:
    explicit DropArea(QWidget *parent = nullptr);

    // True when the drop was used; empty until the dialog sets it.
    void setDropHandler(std::function<bool(const QMimeData *)> handler) { dropHandler = std::move(handler); }
    bool isHovered() const { return hover; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    std::function<bool(const QMimeData *)> dropHandler;
    bool hover = false;
};

} // namespace velm::app
