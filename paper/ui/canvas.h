#pragma once

#include "paper/model/pagetiles.h"
#include "paper/ui/editor.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QTabletEvent;
class QTextEdit;

// The scrolling, zooming column of a Paper Note's pages. It paints the pages from the paper
// model's tiles with the gesture in progress and the selection frame on top, and turns pen,
// mouse, wheel and key input into operations of the editor. It keeps no document state: only
// the layout, its copy of the zoom, the scroll position and what the input devices are doing.
// GUI thread only.
namespace velm::paperui {

struct PageHit {
    QString pageId;
    QPointF point;
};

class PaperCanvas : public QAbstractScrollArea, public PaperViewport {
    Q_OBJECT
public:
    // The editor is not owned and must outlive the canvas.
    PaperCanvas(PaperEditor &editor, QWidget *parent = nullptr);
    ~PaperCanvas() override;
    // The rich-text editor over the text box being edited; null while none is.
    QTextEdit *textBoxEditor() const;

    void setZoom(double zoom) override;
    void zoomToFit() override;
    void showPage(const QString &pageId) override;

    // Keeps the layout point under the widget point where it is.
    void zoomAt(double zoom, const QPointF &widgetPoint);
    QPointF mapFromPage(const QString &pageId, const QPointF &pagePoint) const;
    PaperEditor &paperEditor() const { return editor; }
    // How many tiles were finished by drawing only the areas changes reached over the tile
    // painted before.
    int tilesRepainted() const { return m_tilesRepainted; }
    void choosePictures(std::optional<QPointF> point, QString pageId);
    // The file dialog choosePictures shows: parent, title, start folder, filter; the chosen paths.
    using PictureDialog =
        std::function<QStringList(QWidget *parent, const QString &title, const QString &folder, const QString &filter)>;
    static PictureDialog &pictureDialog();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void tabletEvent(QTabletEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class PaperCanvasTestAccess;

    enum class PressKind { press = 1, doubleClick = 2 };

    QPointF contentOrigin() const;
    QRectF pageRect(const QString &pageId) const;
    QTransform pageTransform(const QString &pageId) const;
    QTransform pageTransform(const QRectF &layoutRect) const;
    // The pages whose rows of the column reach between the two layout heights, as [first, end):
    // the pages stand one below the other in order, so the column is searched, not walked.
    std::pair<std::size_t, std::size_t> pagesBetween(double top, double bottom) const;
    std::optional<PageHit> hitPage(const QPointF &widgetPoint, bool nearest) const;
    velm::paper::InkSample sampleAt(const QString &pageId, const QPointF &widgetPoint) const;
    velm::paper::InkSample tabletSample(const QString &pageId, const QTabletEvent &event) const;
    double clockSeconds() const;

    void relayout();
    void onDamaged(const velm::paper::PaperDamage &damage);
    // The tile as the page is now, from the one painted last with the areas changed since drawn
    // again over it; a null image when there is none to start from. An erase, a move or an undo
    // on a page of thousands of strokes would otherwise draw its damaged tiles whole, each
    // costing every stroke the tile holds, while the window waits.
    QImage repaintChanged(const velm::paper::TileKey &key, const velm::paper::PaperPage &page);
    void updateScrollBars();
    void updateVisiblePages();
    void updateCursor();
    void syncTextEditor();
    void paintGesture(QPainter &painter);
    // The points of an eraser or lasso path, in widget pixels.
    QPolygonF mappedPath(const PaperEditor::PathGesture &gesture) const;
    void paintSelection(QPainter &painter);
    QColor accentColor() const;

    void startGesture(const QPointF &widgetPoint, velm::paper::InkSample sample, const QString &channels, bool shift,
                      PressKind kind);
    void startPan(const QPointF &widgetPoint);
    void endPointer();
    // Between a gesture's press and its release, every pointer sample the window system reports
    // reaches the canvas: Qt otherwise merges the moves that queued up while the window's thread
    // was busy into the last one, and a curve drawn meanwhile would be stored as a straight line.
    void keepEverySample();
    void mergeSamplesAgain();
    void giveToolBack();
    // Whether the key is bound; performs it too unless only asked.
    bool handleKey(QKeyEvent *event, bool test);
    void cycleObjects(bool forward);

    PaperEditor &editor;
    // The tiles of the last paints as the tile cache gave them, each with the areas of its page
    // (in page points) that changes have touched since. A page whose text boxes are laid out as
    // they are drawn has no exact areas, so a change of it drops its tiles here.
    struct ShownTile {
        QImage image;
        QList<QRectF> changed;
    };
    QHash<velm::paper::TileKey, ShownTile> shownTiles;
    // The objects of the pages those tiles show, as of the last change seen: an erase in the
    // middle of a page moves every object above it down the list, and the damage names them all,
    // though none of them looks any different.
    QHash<QString, std::vector<velm::paper::PaperObject>> shownObjects;
    int m_tilesRepainted = 0;
    std::vector<QRectF> pageRects;
    QList<QString> pageIds;
    // Where each page id stands in pageIds.
    QHash<QString, qsizetype> pageIndex;
    QSizeF contentSize;
    double zoom = 1.0;
    QString gesturePage;
    bool spaceHeld = false;
    bool panning = false;
    QPointF panStart;
    int panStartScroll[2] = {0, 0};
    bool eraserSwitched = false;
    int savedTool = int(Tool::Pen);
    bool restoreTool = false;
    bool tabletActive = false;
    // What the application's two event compression attributes were before keepEverySample.
    std::optional<std::pair<bool, bool>> compressionBefore;
    QTimer *holdTimer = nullptr;
    QElapsedTimer clock;
    QPointer<QTextEdit> textEditor;
    bool adjustingScroll = false;
};

} // namespace velm::paperui
