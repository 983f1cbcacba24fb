// Ink as it is drawn and kept: the live stroke, draw-and-hold shapes, committing a stroke or
// the shape it was recognised as, and the three erasers.

#include "paper/ui/editor.h"

#include "document/ids.h"
#include "document/paperrules.h"
#include "paper/model/builders.h"
#include "paper/model/erasers.h"
#include "paper/model/shapes.h"
#include "paper/ui/editlimits.h"

#include <cmath>

namespace velm::paperui {

namespace paper = velm::paper;
using paper::PaperObject;

namespace {

// A pen that stays within this many points of where it rested is still resting.
constexpr double stillReach = 2;

paper::StylusPoint stylusPoint(const paper::InkSample &sample)
{
    paper::StylusPoint point;
    point.x = sample.x;
    point.y = sample.y;
    point.time = sample.t;
    point.pressure = sample.pressure;
    point.altitude = sample.altitude;
    point.azimuth = sample.azimuth;
    return point;
}

std::optional<paper::PaperShape> recognised(const paper::InkStroke &stroke, const QString &shapeId)
{
    const std::optional<paper::Points> points = stroke.points();
    if (!points)
        return std::nullopt;
    const std::optional<paper::RecognizedShape> shape = paper::recognizeShape(*points);
    if (!shape)
        return std::nullopt;
    return paper::shapeFromStroke(*shape, stroke, shapeId);
}

} // namespace

void PaperEditor::splitLiveStroke(InkGesture &ink)
{
    // A stroke past the limit could never be saved: keep what is drawn and go on from its last
    // sample with a stroke of its own, so the line stays unbroken on the page.
    paper::LiveStroke next(ink.stroke.brush, ink.stroke.color, ink.stroke.width, ink.stroke.opacity,
                           ink.stroke.channels);
    const paper::LiveStroke full = std::exchange(ink.stroke, std::move(next));
    // Part of a longer line, so never a shape of its own.
    if (const std::optional<paper::InkStroke> made = full.toStroke(velm::ids::newId()))
        addToPage({PaperObject(*made)}, ink.pageId, QStringLiteral("Draw"));
    const velm::ink::InkSample &end = full.samples.back();
    paper::StylusPoint from;
    from.x = end.x;
    from.y = end.y;
    from.time = full.startTime.value_or(0) + end.t.value_or(0) / 1000;
    from.pressure = end.pressure;
    from.altitude = end.altitude;
    from.azimuth = end.azimuth;
    ink.stroke.add({from}, {});
}

void PaperEditor::addInk(InkGesture &ink, const std::vector<paper::InkSample> &samples)
{
    std::vector<paper::StylusPoint> batch;
    batch.reserve(samples.size());
    for (const paper::InkSample &sample : samples) {
        if (qint64(ink.stroke.samples.size() + batch.size()) >= paper::kMaxStrokePoints) {
            ink.stroke.add(batch, {});
            batch.clear();
            splitLiveStroke(ink);
        }
        batch.push_back(stylusPoint(sample));
        const QPointF at(sample.x, sample.y);
        if (std::hypot(at.x() - ink.stillPoint.x(), at.y() - ink.stillPoint.y()) > stillReach) {
            ink.stillPoint = at;
            ink.stillTime = sample.t;
            m_shapePreview.reset();
        }
    }
    ink.stroke.add(batch, {});
}

bool PaperEditor::holdRecognise(double now)
{
    const auto *ink = std::get_if<1>(&m_gesture);
    if (!ink)
        return false;
    if (m_shapePreview)
        return true;
    if (now - ink->stillTime < m_tools.holdMs / 1000.0)
        return false;
    const std::optional<paper::InkStroke> stroke = ink->stroke.toStroke(placeholderStrokeId);
    if (!stroke)
        return false;
    m_shapePreview = recognised(*stroke, velm::ids::newId());
    if (!m_shapePreview)
        return false;
    emit gestureChanged();
    emit announce(shapeDisplayName(m_shapePreview->shape) + QStringLiteral(" recognised; release to keep it"));
    return true;
}

void PaperEditor::commitInk(const paper::LiveStroke &stroke, const QString &pageId)
{
    const std::optional<paper::InkStroke> made = stroke.toStroke(velm::ids::newId());
    if (!made)
        return;
    // A held shape keeps the ink as it was when it was recognised.
    std::optional<paper::PaperShape> shape = m_shapePreview;
    if (!shape && m_tools.autoRecognize)
        shape = recognised(*made, velm::ids::newId());
    if (shape)
        addToPage({PaperObject(*shape)}, pageId, QStringLiteral("Draw Shape"));
    else
        addToPage({PaperObject(*made)}, pageId, QStringLiteral("Draw"));
}

void PaperEditor::erase(const std::vector<QPointF> &path, const QString &pageId)
{
    const paper::PaperPage *target = page(pageId);
    if (!target || path.empty())
        return;
    // A tap erases at one point: a segment of length 0.
    std::vector<QPointF> line = path;
    if (line.size() == 1)
        line.push_back(line.front());
    const double radius = m_tools.eraserSize / 2;
    const paper::GeometryContext context = m_session.inkCache().geometryContext();
    paper::PaperDocument &document = m_session.document();
    const QString label = QStringLiteral("Erase");
    switch (EraserMode(m_tools.eraserMode)) {
    case EraserMode::Stroke: {
        const QStringList ids = paper::eraseStrokes(*target, line, radius, context);
        if (!ids.isEmpty())
            tryEdit([&] { commitChecked(label, paper::ops::deleteObjects(document, ids)); });
        break;
    }
    case EraserMode::Partial: {
        const std::vector<paper::StrokeErasure> erasures = paper::erasePartial(*target, line, radius, context);
        if (!erasures.empty()) {
            tryEdit([&] {
                const velm::doc::Node *pageNode = document.pageNode(pageId);
                if (!pageNode)
                    throw paper::ops::OpError("no such page");
                commitChecked(label, paper::ops::erase(*pageNode, erasures));
            });
        }
        break;
    }
    case EraserMode::Object: {
        const QStringList ids = paper::eraseObjects(*target, line, radius, context);
        if (!ids.isEmpty())
            tryEdit([&] { commitChecked(label, paper::ops::deleteObjects(document, ids)); });
        break;
    }
    }
}

} // namespace velm::paperui
