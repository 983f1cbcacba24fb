#pragma once

#include <QHash>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <vector>

class QScrollArea;

namespace velm::app {

class SignPdfDialog;

// The pages of the PDF being signed, stacked top to bottom at one scale, with the signatures
// placed on them: a click selects and drags one (onto another page too), its corner handle resizes
// it, keys nudge, resize and remove it. Page pictures come from the dialog's page worker and are
// asked for only near the visible area, and again only when their pixel width changes.
class PdfPagesView : public QWidget {
    Q_OBJECT
public:
    struct PagePoint {
        int page = 0;
        double x = 0; // points, page space
        double y = 0;
    };

    // The largest picture side asked of the helper, in device pixels.
    static constexpr int maxPictureSide = 8192;

    PdfPagesView(SignPdfDialog *dialog, QScrollArea *scrollArea);

    void layoutPages();
    void requestVisiblePages();
    // In widget pixels; null when no placement has the id.
    QRectF placementRect(int id) const;
    PagePoint pageAt(const QPointF &point) const;
    void ensurePlacementVisible(int id);
    void setPageImage(int page, const QImage &picture);

    double scale() const { return pixelsPerPoint; }
    const std::vector<QRectF> &pageRects() const { return rects; }
    const QHash<int, QImage> &pageImages() const { return images; }
    const QHash<int, int> &requestedWidths() const { return requested; }
    // The resize handle's hit area of the selected placement; null when nothing is selected.
    QRectF handleArea() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Page space of a point on a given page, whether or not the point lies on it.
    QPointF pointOnPage(const QPointF &point, int page) const;
    QRectF handleSquare(int id) const;

    SignPdfDialog *dialog;
    QScrollArea *scrollArea;
    double pixelsPerPoint = 1;
    std::vector<QRectF> rects;
    QHash<int, QImage> images;
    QHash<int, int> requested;
    int dragMode = 0; // 0 none, 1 moving, 2 resizing
    int dragId = -1;
    QPointF grabOffset;
};

} // namespace velm::app
