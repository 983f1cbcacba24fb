// What a press, the moves after it and the release do with each tool: one gesture at a time,
// kept in the editor for the canvas to draw, ending in at most one edit.

#include "paper/ui/editor.h"

#include "document/ids.h"
#include "paper/model/builders.h"
#include "paper/model/outlines.h"
#include "paper/model/papers.h"
#include "paper/ui/editlimits.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velm::paperui {

namespace paper = velm::paper;
using paper::PaperObject;
using paper::PaperPage;

namespace {

// A shape's outline may be at most this wide when it is stored.
constexpr double widestShape = 200;

// Handles are sized in screen pixels; these turn them into points at a zoom.
double pixelsToPoints(double pixels, double zoom)
{
    // The zoom is floored at 0.25, so a zoom of 0 cannot divide by zero and handles stop growing
    // in points beyond that: 6 pixels are 3 points at zoom 2, and 24 at both 0.25 and 0.1.
    return pixels / std::max(zoom, 0.25);
}

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Qt composes left to right: the first factor acts first.
QTransform about(const QPointF &centre, const QTransform &change)
{
    // The centre is moved to the origin, the change is made there, and the result is moved back,
    // so the centre stays put. Doubling about (10, 0) takes (15, 0) to (5, 0), then (10, 0), then
    // (20, 0).
    return QTransform::fromTranslate(-centre.x(), -centre.y()) * change *
           QTransform::fromTranslate(centre.x(), centre.y());
}

// Kinds that draggedShape gives the tools' fill; other kinds keep the fill a new shape starts
// with.
bool keepsFill(int kind)
{
    return kind == int(ShapeKind::Rect) || kind == int(ShapeKind::Ellipse) || kind == int(ShapeKind::Triangle) ||
           kind == int(ShapeKind::Diamond);
}

} // namespace

// ---- Handles and transforms --------------------------------------------------------------------

std::array<QPointF, 9> PaperEditor::handlePoints(const QRectF &rect, double zoom)
{
    const double cx = rect.center().x();
    const double cy = rect.center().y();
    // The order matters to handleAt and dragTransform: clockwise from the top left, with corners
    // at even indexes and edge midpoints at odd ones, so the opposite of handle i is (i + 4) % 8.
    // Index 8 is the rotate handle, 24 pixels above the top edge.
    return {QPointF(rect.left(), rect.top()),
            QPointF(cx, rect.top()),
            QPointF(rect.right(), rect.top()),
            QPointF(rect.right(), cy),
            QPointF(rect.right(), rect.bottom()),
            QPointF(cx, rect.bottom()),
            QPointF(rect.left(), rect.bottom()),
            QPointF(rect.left(), cy),
            QPointF(cx, rect.top() - pixelsToPoints(24, zoom))};
}

std::optional<PaperEditor::Handle> PaperEditor::handleAt(const QPointF &point, const QString &pageId) const
{
    // Handles belong to the page that holds the selection. The empty check keeps an empty id from
    // matching an empty selection page.
    if (pageId.isEmpty() || pageId != m_selectionPage)
        return std::nullopt;
    const std::optional<QRectF> bounds = selectionBounds();
    if (!bounds)
        return std::nullopt;
    const std::array<QPointF, 9> points = handlePoints(*bounds, m_zoom);
    const double reach = pixelsToPoints(6, m_zoom);
    // The first handle within reach wins, so where a small selection's handles crowd together the
    // lower index is taken.
    for (qint32 i = 0; i < qint32(points.size()); ++i) {
        if (distance(points[std::size_t(i)], point) <= reach)
            return Handle{i == 8 ? DragKind::Rotate : DragKind::Resize, i};
    }
    return std::nullopt;
}

// Ratio of the pointer's distance from the anchor, u, to the handle's, v, kept usable as a scale
// factor.
double PaperEditor::safeScale(double u, double v)
{
    // A selection with almost no extent on this axis, such as a level line, would give a huge or
    // infinite ratio, so that axis is left unscaled.
    if (std::abs(v) <= 0.01)
        return 1;
    const double scale = u / v;
    // A factor near 0 would flatten the objects beyond recovery. The sign is kept, so dragging
    // past the anchor still mirrors: u = -1 and v = 100 give -0.01, which becomes -0.05.
    if (std::abs(scale) < 0.05)
        return std::copysign(0.05, scale);
    return scale;
}

// Interleaves the coordinates for the lasso test: (1, 2), (3, 4) becomes 1, 2, 3, 4.
std::vector<double> PaperEditor::flattenPath(const std::vector<QPointF> &points)
{
    std::vector<double> flat;
    flat.reserve(points.size() * 2);
    for (const QPointF &p : points) {
        flat.push_back(p.x());
        flat.push_back(p.y());
    }
    return flat;
}

// Gives the whole change since the press, not the step since the last move, so pointerMove
// replaces the earlier result instead of multiplying onto it. Identity stands for no change, and
// finishDrag then makes no edit.
QTransform PaperEditor::dragTransform(const DragGesture &gesture, const QPointF &point, bool constrain) const
{
    switch (gesture.kind) {
    case DragKind::Move: {
        double dx = point.x() - gesture.start.x();
        double dy = point.y() - gesture.start.y();
        // Constrained moves keep the axis with the larger travel; on a tie the move is vertical.
        if (constrain) {
            if (std::abs(dx) > std::abs(dy))
                dy = 0;
            else
                dx = 0;
        }
        return QTransform::fromTranslate(dx, dy);
    }
    case DragKind::Resize: {
        const std::optional<QRectF> bounds = selectionBounds();
        if (!bounds || gesture.handle < 0 || gesture.handle > 7)
            return {};
        const std::array<QPointF, 9> points = handlePoints(*bounds, m_zoom);
        // The handle opposite the dragged one stays fixed: dragging 1, the top middle, anchors 5,
        // the bottom middle.
        const QPointF anchor = points[std::size_t((gesture.handle + 4) % 8)];
        const QPointF dragged = points[std::size_t(gesture.handle)];
        double sx = 1;
        double sy = 1;
        // Remainder 1 is a top or bottom middle, which scales y alone; 3 is a right or left
        // middle, which scales x alone; corners give 0 or 2 and scale both. With a width of 100
        // and handle 3 dragged to 150 from the anchor, sx is 1.5 and sy stays 1.
        const int side = gesture.handle % 4;
        if (side != 3)
            sy = safeScale(point.y() - anchor.y(), dragged.y() - anchor.y());
        if (side != 1)
            sx = safeScale(point.x() - anchor.x(), dragged.x() - anchor.x());
        const bool corner = gesture.handle % 2 == 0;
        if (corner) {
            const std::vector<PaperObject> objects = selectedObjects();
            const bool hasPicture = std::any_of(objects.cbegin(), objects.cend(), [](const PaperObject &o) {
                return std::holds_alternative<paper::PaperImage>(o);
            });
            // One picture among the selected objects is enough to keep the proportions of them
            // all. The larger factor serves both axes while each keeps its own sign, so 1.5 and
            // -1.2 become 1.5 and -1.5.
            if (constrain || hasPicture) {
                const double m = std::max(std::abs(sx), std::abs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
        }
        return about(anchor, QTransform::fromScale(sx, sy));
    }
    case DragKind::Rotate: {
        const std::optional<QRectF> bounds = selectionBounds();
        if (!bounds)
            return {};
        const QPointF c = bounds->center();
        // The turn is the pointer's direction from the centre less the press's. It may leave the
        // range of plus or minus pi without harm: from 170 to -170 degrees gives -340, the same
        // rotation as 20.
        double angle = std::atan2(point.y() - c.y(), point.x() - c.x()) -
                       std::atan2(gesture.start.y() - c.y(), gesture.start.x() - c.x());
        if (constrain) {
            // Steps of 15 degrees: 22 snaps to 15 and 23 to 30.
            const double step = std::numbers::pi / 12;
            angle = std::round(angle / step) * step;
        }
        return about(c, QTransform().rotateRadians(angle));
    }
    }
    return {};
}

paper::PaperShape PaperEditor::draggedShape(int kind, const QPointF &start, const QPointF &end) const
{
    paper::PaperShape shape;
    // Each call makes a new id, so a caller that needs it must read it from the returned shape, as
    // finishShape does to select what it added.
    shape.id = velm::ids::newId();
    shape.shape = shapeKey(kind);
    shape.points = shapePoints(kind, start, end);
    // Colour and width come from the ballpoint's settings whichever tool is active. The outline is
    // one and a half times the pen's width and at least 1, so a width of 0.5 gives 0.75 and is
    // raised to 1.
    const QString pen = QStringLiteral("ballpoint");
    shape.color = m_tools.colorFor(pen);
    // The widest saved pen would give 300, which the store refuses.
    shape.width = std::min(std::max(1.5 * m_tools.currentWidth(pen), 1.0), widestShape);
    if (kind == int(ShapeKind::Arrow))
        shape.heads = QStringLiteral("end");
    else if (keepsFill(kind))
        shape.fill = m_tools.fill;
    return shape;
}

// ---- Press, move, release ----------------------------------------------------------------------

bool PaperEditor::pointerDown(const paper::InkSample &sample, const QString &pageId, const QString &channels,
                              bool extend)
{
    // Returns true when a gesture has begun that later moves and the release will carry on, and
    // false when the press was dealt with here. Text editing ends first, for every tool and even
    // when the paper can't be edited.
    endTextEditing();
    setCurrentPage(pageId);
    const QPointF point(sample.x, sample.y);
    if (!m_editable) {
        selectAt(point, pageId, false);
        return false;
    }
    // A preview left from an earlier stroke would be committed by commitInk in place of the new
    // one.
    m_shapePreview.reset();
    switch (Tool(m_tools.tool)) {
    case Tool::Lasso:
        startLassoTool(point, pageId, extend);
        break;
    case Tool::Pen:
    case Tool::Highlighter: {
        clearSelection();
        const QString key = m_tools.brushKey();
        // The press point and time are also where the pen first counts as resting, so a hold can
        // be recognised without any movement beyond the still reach.
        InkGesture ink{pageId,
                       paper::LiveStroke(key, m_tools.colorFor(key), m_tools.currentWidth(key),
                                         m_tools.opacityOverride(key), channels),
                       point, sample.t};
        addInk(ink, {sample});
        m_gesture = std::move(ink);
        break;
    }
    case Tool::Eraser:
        clearSelection();
        // The eraser and the lasso share PathGesture, so the alternative has to be named by index:
        // 2 erases and 3 selects. Index 0 means no gesture.
        m_gesture.emplace<2>(PathGesture{pageId, {point}});
        break;
    case Tool::TextBox:
    case Tool::StickyNote: {
        clearSelection();
        const PaperPage *target = page(pageId);
        const PaperObject *hit = target ? paper::objectAt(*target, point.x(), point.y(), 2.0,
                                                          m_session.inkCache().geometryContext())
                                        : nullptr;
        // With either tool, a press on an existing text box opens it; only a press elsewhere adds
        // a new one, coloured when the tool is the sticky note.
        if (hit && std::holds_alternative<paper::PaperTextBox>(*hit)) {
            beginTextEditing(std::get<paper::PaperTextBox>(*hit), pageId);
        } else {
            const bool sticky = m_tools.tool == int(Tool::StickyNote);
            addTextBox(point, pageId, sticky ? std::optional(m_tools.stickyColor) : std::nullopt);
        }
        return false;
    }
    case Tool::Shapes:
        clearSelection();
        // Start and end begin equal, so a release without a move has length 0 and finishShape adds
        // nothing.
        m_gesture = ShapeGesture{pageId, m_tools.shapeKind, point, point};
        break;
    case Tool::Picture:
    default:
        return false;
    }
    emit gestureChanged();
    return true;
}

void PaperEditor::startLassoTool(const QPointF &point, const QString &pageId, bool extend)
{
    // Handles are tried before anything else, even when extending, because they lie on the
    // selection's edge, where the tests below could claim the press.
    if (const std::optional<Handle> handle = handleAt(point, pageId)) {
        m_gesture = DragGesture{pageId, handle->kind, handle->index, point, QTransform()};
        return;
    }
    // Inside the selection's box, or within 4 points of it, a press moves the whole selection even
    // over a gap between objects. Extending skips this so that single objects inside the box can
    // still be reached.
    if (!extend && pageId == m_selectionPage) {
        const std::optional<QRectF> bounds = selectionBounds();
        if (bounds && bounds->adjusted(-4, -4, 4, 4).contains(point)) {
            m_gesture = DragGesture{pageId, DragKind::Move, 0, point, QTransform()};
            return;
        }
    }
    // Pressing on an object picks it up and moves it in the same gesture.
    if (selectAt(point, pageId, extend) && !extend)
        m_gesture = DragGesture{pageId, DragKind::Move, 0, point, QTransform()};
    else
        m_gesture.emplace<3>(PathGesture{pageId, {point}});
}

void PaperEditor::pointerMove(const std::vector<paper::InkSample> &samples, bool constrain)
{
    if (samples.empty() || m_gesture.index() == 0)
        return;
    // Drags and shapes depend on the newest position alone; ink and paths take every sample of the
    // batch, or fast strokes would lose their bends.
    const QPointF p(samples.back().x, samples.back().y);
    switch (m_gesture.index()) {
    case 1:
        addInk(std::get<1>(m_gesture), samples);
        break;
    case 2:
    case 3: {
        PathGesture &path = m_gesture.index() == 2 ? std::get<2>(m_gesture) : std::get<3>(m_gesture);
        for (const paper::InkSample &s : samples)
            path.points.emplace_back(s.x, s.y);
        break;
    }
    case 4: {
        DragGesture &drag = std::get<4>(m_gesture);
        drag.current = dragTransform(drag, p, constrain);
        break;
    }
    case 5: {
        ShapeGesture &shape = std::get<5>(m_gesture);
        if (!constrain) {
            shape.end = p;
            break;
        }
        const double dx = p.x() - shape.start.x();
        const double dy = p.y() - shape.start.y();
        // The longer side sets both, each in its own direction: 30 across and -20 down ends at
        // (30, -30) from the start. A line or arrow goes level or upright when one side is more
        // than twice the other, so 50 by 20 is level and 30 by 20 is diagonal.
        const double m = std::max(std::abs(dx), std::abs(dy));
        const QPointF square = shape.start + QPointF(std::copysign(m, dx), std::copysign(m, dy));
        const bool straight = shape.kind == int(ShapeKind::Line) || shape.kind == int(ShapeKind::Arrow);
        if (straight && std::abs(dx) > 2 * std::abs(dy))
            shape.end = QPointF(p.x(), shape.start.y());
        else if (straight && std::abs(dy) > 2 * std::abs(dx))
            shape.end = QPointF(shape.start.x(), p.y());
        else
            shape.end = square;
        break;
    }
    default:
        break;
    }
    emit gestureChanged();
}

void PaperEditor::pointerUp()
{
    if (m_gesture.index() == 0)
        return;
    // The gesture is taken out before it is acted on, so whatever the edit or selection sets off
    // already finds the editor idle.
    Gesture done = std::exchange(m_gesture, Gesture());
    switch (done.index()) {
    case 1: {
        const InkGesture &ink = std::get<1>(done);
        commitInk(ink.stroke, ink.pageId);
        break;
    }
    case 2:
        erase(std::get<2>(done).points, std::get<2>(done).pageId);
        break;
    case 3:
        lassoSelect(std::get<3>(done).points, std::get<3>(done).pageId);
        break;
    case 4:
        finishDrag(std::get<4>(done));
        break;
    case 5:
        finishShape(std::get<5>(done));
        break;
    default:
        break;
    }
    // Cleared only now because commitInk reads the preview to store the held shape.
    m_shapePreview.reset();
    emit gestureChanged();
}

void PaperEditor::cancelGesture()
{
    dropGesture();
}

void PaperEditor::finishDrag(const DragGesture &drag)
{
    // A press and release on an object without a move leaves the identity, so it selects without
    // making an edit.
    if (drag.pageId != m_selectionPage || m_selection.isEmpty() || drag.current.isIdentity())
        return;
    const QString label = drag.kind == DragKind::Move     ? QStringLiteral("Move")
                          : drag.kind == DragKind::Resize ? QStringLiteral("Resize")
                                                          : QStringLiteral("Rotate");
    const QTransform &t = drag.current;
    const paper::Affine affine{t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    tryEdit([&] { commitChecked(label, paper::ops::transform(m_session.document(), liveSelection(), affine)); });
}

void PaperEditor::finishShape(const ShapeGesture &gesture)
{
    // Less than 3 points from start to end counts as a tap, not a shape.
    if (distance(gesture.start, gesture.end) < 3)
        return;
    const paper::PaperShape shape = draggedShape(gesture.kind, gesture.start, gesture.end);
    if (addToPage({PaperObject(shape)}, gesture.pageId, QStringLiteral("Add ") + shapeName(gesture.kind)))
        select({shape.id}, gesture.pageId);
}

bool PaperEditor::addToPage(const std::vector<PaperObject> &objects, const QString &pageId, const QString &label)
{
    return tryEdit([&] {
        // The gesture kept only the page's id, so the page is looked up at the moment of the edit;
        // a missing one throws rather than being dereferenced. All the objects then go in with one
        // commit.
        const velm::doc::Node *pageNode = m_session.document().pageNode(pageId);
        if (!pageNode)
            throw paper::ops::OpError("no such page");
        std::vector<velm::doc::Node> nodes;
        nodes.reserve(objects.size());
        for (const PaperObject &object : objects)
            nodes.push_back(paper::writeObject(object));
        commitChecked(label, {paper::ops::insert(*pageNode, nodes)});
    });
}

void PaperEditor::lassoSelect(const std::vector<QPointF> &path, const QString &pageId)
{
    const PaperPage *target = page(pageId);
    if (!target)
        return;
    double length = 0;
    for (std::size_t i = 1; i < path.size(); ++i)
        length += distance(path[i - 1], path[i]);
    // Length is measured along the path, so a loop that ends where it began still counts by its
    // outline. Under 4 points it is a tap: out by 1 and back is 2, and whatever lies under the
    // first point is selected.
    if (path.size() < 2 || length < 4) {
        selectAt(path.empty() ? QPointF() : path.front(), pageId, false);
        return;
    }
    select(paper::lassoSelect(*target, flattenPath(path), m_session.inkCache().geometryContext()), pageId);
}

} // namespace velm::paperui
