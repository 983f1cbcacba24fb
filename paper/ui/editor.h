#pragma once

#include "document/node.h"
#include "paper/model/livestroke.h"
#include "paper/model/ops.h"
#include "paper/model/session.h"
#include "paper/ui/clipboard.h"
#include "paper/ui/inksample.h"
#include "paper/ui/toolstate.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTransform>
#include <array>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QMimeData;

namespace velm::editor {
class ResourceProvider;
}

namespace velm::paperui {

// The view the editor moves; the canvas implements it.
class PaperViewport {
public:
    virtual ~PaperViewport() = default;
    virtual void setZoom(double zoom) = 0;
    virtual void zoomToFit() = 0;
    virtual void showPage(const QString &pageId) = 0;
};

// The zoom factors that zooming in and out steps through.
inline constexpr std::array<double, 9> zoomSteps{0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4};

// "1 object", "0 objects", "2 objects".
QString countPhrase(qsizetype n, const QString &singular, const QString &plural);
// What a screen reader says of one object.
QString describeObject(const velm::paper::PaperObject &object);
QString describeShape(const velm::paper::PaperShape &shape);
// No text other than line breaks.
bool contentIsBlank(const std::vector<velm::doc::Node> &content);

// The editing model of one open Paper Note: the current page, the selection, the gesture and the
// text box in progress, and every user action as exactly one labelled undo step of the note's
// document. It never paints; the canvas reads it and follows its signals. GUI thread only.
class PaperEditor : public QObject {
    Q_OBJECT
public:
    struct InkGesture {
        QString pageId;
        velm::paper::LiveStroke stroke;
        QPointF stillPoint;
        double stillTime = 0;
    };
    struct PathGesture {
        QString pageId;
        std::vector<QPointF> points;
    };
    enum class DragKind : qint32 { Move = 0, Resize = 1, Rotate = 2 };
    struct DragGesture {
        QString pageId;
        DragKind kind = DragKind::Move;
        qint32 handle = 0;
        QPointF start;
        QTransform current;
    };
    struct ShapeGesture {
        QString pageId;
        int kind = int(ShapeKind::Rect);
        QPointF start;
        QPointF end;
    };
    // The canvas draws by the index: 2 erases, 3 lassos.
    using Gesture = std::variant<std::monostate, InkGesture, PathGesture, PathGesture, DragGesture, ShapeGesture>;

    struct TextEditing {
        QString pageId;
        velm::paper::PaperTextBox box;
        // Not in the document yet.
        bool isNew = false;
    };

    // The session and the tools must outlive the editor; resources may be null.
    PaperEditor(velm::paper::PaperSession &session, PaperToolState &tools, bool editable,
                velm::editor::ResourceProvider *resources, QObject *parent = nullptr);
    ~PaperEditor() override;

    void setViewport(PaperViewport *viewport);
    PaperViewport *viewport() const { return m_viewport; }
    void setTextSource(std::function<std::vector<velm::doc::Node>()> source);
    bool bookmarkedOnly = false;

    velm::paper::PaperSession &session() const { return m_session; }
    PaperToolState &tools() const { return m_tools; }
    bool editable() const { return m_editable; }
    velm::editor::ResourceProvider *resources() const { return m_resources; }
    const QString &currentPageId() const { return m_currentPageId; }
    const QList<QString> &selection() const { return m_selection; }
    const QString &selectionPage() const { return m_selectionPage; }
    double zoom() const { return m_zoom; }
    const Gesture &gesture() const { return m_gesture; }
    const std::optional<velm::paper::PaperShape> &shapePreview() const { return m_shapePreview; }
    const std::optional<TextEditing> &textEditing() const { return m_textEditing; }
    const QHash<QString, QImage> &pictures() const { return m_pictures; }
    const QSet<QString> &pictureAttempts() const { return m_pictureAttempts; }

    std::vector<velm::paper::PaperObject> selectedObjects() const;
    std::optional<QRectF> selectionBounds() const;
    bool selectionHasGroup() const;
    bool canRevertToInk() const;
    bool hasTextBoxSelected() const;
    static QString selectionDescription(const std::vector<velm::paper::PaperObject> &objects);
    const velm::paper::PaperPage *page(const QString &id) const;
    const velm::paper::PaperPage *currentPage() const;
    int currentPageIndex() const;
    void setCurrentPage(const QString &pageId);

    // Pages, navigation, zoom and descriptions
    // What a screen reader finds on a page: the rectangle in page points and the objects it stands for.
    struct AccessibleElement {
        QString description;
        QRectF rect;
        QList<QString> ids;
    };
    void addPage();
    void deletePage(const QString &pageId);
    void duplicatePage(const QString &pageId);
    void movePage(const QString &pageId, int index);
    void renamePage(const QString &pageId, const QString &name);
    // An absent argument leaves its attribute as it is; "blank" and "white" remove template and tint.
    void setPage(const QString &pageId, const std::optional<QString> &templateName, const std::optional<QString> &tint,
                 const std::optional<double> &spacing, const std::optional<bool> &margin);
    void toggleBookmark(const QString &pageId);
    void goToPage(const QString &pageId);
    void stepPage(int delta);
    std::vector<const velm::paper::PaperPage *> visiblePages() const;
    void setZoom(double zoom);
    // A zoom the viewport made itself: stored and announced, never handed back.
    void viewportZoomed(double zoom);
    void resetZoom();
    void zoomIn();
    void zoomOut();
    static QString describePage(const velm::paper::PaperPage &page, int index, int pageCount);
    static QString describeObject(const velm::paper::PaperObject &object);
    static QString describeShape(const velm::paper::PaperShape &shape);
    static QString shapeDisplayName(const QString &name);
    static QString templateDisplayName(const std::optional<QString> &templateName);
    // The sides a line going by (dx, dy) starts and ends at, y growing downwards.
    static std::pair<QString, QString> directionWords(double dx, double dy);
    // The page's handwriting as one element, then every other object in reading order.
    static std::vector<AccessibleElement> accessibleElements(const velm::paper::PaperPage &page,
                                                             const velm::paper::GeometryContext &context);

    void select(const QList<QString> &ids, const QString &pageId);
    void clearSelection();
    void selectAll();
    bool selectAt(const QPointF &point, const QString &pageId, bool toggle);
    void nudge(double dx, double dy);
    void rotateSelection(double degrees);
    void deleteSelection();
    void cutSelection();
    void group();
    void ungroup();
    void arrange(velm::paper::ops::ZOrder order);
    bool restyleSelection(const std::optional<QString> &color, const std::optional<double> &width,
                          const std::optional<double> &opacity);
    void revertToInk();
    bool undo();
    bool redo();

    void beginTextEditing(const velm::paper::PaperTextBox &box, const QString &pageId);
    void endTextEditing();
    void editSelectedText();
    void setSticky(const std::optional<QString> &color);

    // The pointer handling starts, changes and ends gestures through here.
    void setGesture(Gesture gesture);

    // Pointer gestures, ink and erasing
    // A selection handle under the pointer: Resize for the eight on the bounds, Rotate above them.
    struct Handle {
        DragKind kind = DragKind::Resize;
        // Its place in handlePoints.
        qint32 index = 0;
    };
    // The id a held shape's source stroke carries; it never names an object on a page.
    static inline const QString placeholderStrokeId = QStringLiteral("00000000-0000-7000-8000-000000000000");

    // The canvas hands samples in points of the page it hit; channels is "t" (mouse) or "tpa" (pen).
    bool pointerDown(const velm::paper::InkSample &sample, const QString &pageId, const QString &channels, bool extend);
    void pointerMove(const std::vector<velm::paper::InkSample> &samples, bool constrain);
    void pointerUp();
    void cancelGesture();
    // Called every 50 ms while ink is drawn; whether a shape preview is showing.
    bool holdRecognise(double now);
    std::optional<Handle> handleAt(const QPointF &point, const QString &pageId) const;
    // Corners and edge middles clockwise from the top left, then the rotate handle 24 pixels above.
    static std::array<QPointF, 9> handlePoints(const QRectF &rect, double zoom);
    QTransform dragTransform(const DragGesture &gesture, const QPointF &point, bool constrain) const;
    velm::paper::PaperShape draggedShape(int kind, const QPointF &start, const QPointF &end) const;
    velm::paper::PaperShape draggedShape(ShapeKind kind, const QPointF &start, const QPointF &end) const
    {
        return draggedShape(int(kind), start, end);
    }
    // u / v, never under 0.05 in magnitude; 1 when v is too small to divide by.
    static double safeScale(double u, double v);
    // x0, y0, x1, y1, ...
    static std::vector<double> flattenPath(const std::vector<QPointF> &points);
    // Decodes the pictures of the pages in view that are not decoded or tried yet.
    void loadVisiblePictures();

    // Clipboard, pasting and pictures. An empty page id means the current page.
    void copySelection();
    void duplicateSelection();
    // Null data pastes the application clipboard's; whether something was added.
    bool paste(const QMimeData *data = nullptr, const std::optional<QPointF> &dropPoint = std::nullopt,
               QString pageId = QString());
    bool pasteObjects(const std::vector<velm::paper::PaperObject> &objects, QString pageId, const QString &label,
                      const std::optional<QPointF> &dropPoint);
    bool pasteText(const QString &text, QString pageId, const std::optional<QPointF> &dropPoint);
    // The ids of the pictures added.
    QList<QString> pasteImage(QByteArray png, QString text, QString pageId, std::optional<QPointF> dropPoint);
    QList<QString> insertPictureFiles(QList<QString> paths, QString pageId, std::optional<QPointF> dropPoint);
    QList<QString> insertPictures(const std::vector<QString> &resourceIds, QString pageId,
                                  const std::optional<QPointF> &dropPoint);
    // The fragment, the picture and the text of the objects; the caller owns it.
    QMimeData *mimeData(const std::vector<velm::paper::PaperObject> &objects) const;
    // The loaded ink first, then the note's chunk store.
    ChunkReader chunkReader() const;
    // The objects drawn over a transparent ground with 4 points to spare; null when there is
    // nothing to draw or the image would reach largestCopyPixels.
    QImage renderObjects(const std::vector<velm::paper::PaperObject> &objects, double scale) const;

signals:
    void damaged(const velm::paper::PaperDamage &damage);
    void gestureChanged();
    void selectionChanged();
    void textEditingChanged();
    void changed();
    void zoomChanged(double zoom);
    void currentPageChanged(const QString &pageId);
    void announce(const QString &text);

private:
    friend class PaperEditorTestAccess;

    // One edit: true when it went through; a beep and false when it did not fit, with the
    // document unchanged.
    bool tryEdit(const std::function<void()> &edit);
    // Commits after checking that the operations keep the note saveable; throws when not.
    void commitChecked(const QString &label, std::vector<velm::paper::ops::Op> ops);
    // The selected ids, or a throw when one is no longer on the selection page.
    QStringList liveSelection() const;
    void addTextBox(const QPointF &point, const QString &pageId, const std::optional<QString> &sticky);
    // Adds a box that is not in the document under a new id, on its page or the current one.
    bool addBox(velm::paper::PaperTextBox box, const QString &pageId, bool clamp);
    void onDocumentChanged(const velm::paper::PaperDocument::Change &change);
    void dropGesture();

    PaperViewport *m_viewport = nullptr;
    std::function<std::vector<velm::doc::Node>()> m_textSource;
    velm::paper::PaperSession &m_session;
    PaperToolState &m_tools;
    bool m_editable = true;
    velm::editor::ResourceProvider *m_resources = nullptr;
    QString m_currentPageId;
    QList<QString> m_selection;
    QString m_selectionPage;
    double m_zoom = 1.0;
    Gesture m_gesture;
    std::optional<velm::paper::PaperShape> m_shapePreview;
    std::optional<TextEditing> m_textEditing;
    QHash<QString, QImage> m_pictures;
    QSet<QString> m_pictureAttempts;
    int m_subscription = 0;

    // Pages, navigation, zoom and descriptions
    // A page change that the store would refuse when saved throws instead of going in.
    void updatePageChecked(const QString &pageId, const QString &label,
                           const std::function<void(velm::paper::PaperPage &)> &edit);

    // Pointer gestures, ink and erasing
    void startLassoTool(const QPointF &point, const QString &pageId, bool extend);
    void addInk(InkGesture &ink, const std::vector<velm::paper::InkSample> &samples);
    void splitLiveStroke(InkGesture &ink);
    void commitInk(const velm::paper::LiveStroke &stroke, const QString &pageId);
    void erase(const std::vector<QPointF> &path, const QString &pageId);
    void lassoSelect(const std::vector<QPointF> &path, const QString &pageId);
    void finishDrag(const DragGesture &drag);
    void finishShape(const ShapeGesture &shape);
    // Adds the objects on top of the page as one edit; false (after a beep) when it did not fit.
    bool addToPage(const std::vector<velm::paper::PaperObject> &objects, const QString &pageId, const QString &label);

    // Clipboard, pasting and pictures
    // The objects the note can take as they are: canonical, and their chunk ink in this library.
    std::vector<velm::paper::PaperObject> admitted(const std::vector<velm::paper::PaperObject> &objects) const;
    bool pasteAdmitted(const std::vector<velm::paper::PaperObject> &objects, const QString &pageId,
                       const QString &label, const std::optional<QPointF> &dropPoint);
    QString pageOrCurrent(const QString &pageId) const;
};

} // namespace velm::paperui
