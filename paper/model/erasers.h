#pragma once

#include "paper/model/brushes.h"
#include "paper/model/builders.h"
#include "paper/model/paper.h"

#include <QByteArray>
#include <QPointF>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// The three erasers of Paper Notes and the moves of stroke points between inline text and an
// ink chunk. Pure functions over the values given; none changes a page or a document. The
// eraser path is in page points, the radius is half the eraser's size.
namespace velm::paper {

// Ink strokes the path comes near, counting half their width, in page order.
// Both ink erasers first skip strokes whose box lies too far from the path; boxTestFirst false
// decodes every stroke, the plain form the box test must agree with.
QStringList eraseStrokes(const PaperPage &page, const std::vector<QPointF> &path, double radius,
                         const GeometryContext &context, bool boxTestFirst = true);
// Each ink stroke the path crosses with the pieces left of it, in page order. A stroke any of
// whose pieces cannot be rebuilt gets no record and stays whole, rather than losing ink the
// eraser never covered.
std::vector<StrokeErasure> erasePartial(const PaperPage &page, const std::vector<QPointF> &path, double radius,
                                        const GeometryContext &context, bool boxTestFirst = true);
// Shapes, text boxes and pictures the path touches, in page order; never ink.
QStringList eraseObjects(const PaperPage &page, const std::vector<QPointF> &path, double radius,
                         const GeometryContext &context);

// The pieces (from, to) of the stroke that a path leaves, in point indices, rounded inward to
// 0.001 and at least half a point long; nothing when the path does not touch the stroke, an
// empty list when it takes it all.
std::optional<std::vector<std::pair<double, double>>> keptRanges(const Points &points, const std::optional<Affine> &m,
                                                                 const std::vector<QPointF> &path, double radius);
// The part [t0, t1] of 0..1 where p0 + t·d lies within r of the segment ab; nothing when none.
std::optional<std::pair<double, double>> capsuleRange(QPointF p0, QPointF d, QPointF a, QPointF b, double r);

// The decoded points of the page's inline strokes (shapes' source strokes in their place), in
// page order; nothing when one does not decode.
std::optional<std::vector<QByteArray>> inlineInkPayloads(const PaperPage &page);
// The page with those strokes pointing at consecutive entries of the chunk.
PaperPage withInkChunk(const PaperPage &page, const QString &chunkId);
// The stroke with the payload as its inline points; an inline stroke comes back unchanged.
InkStroke withInlinePoints(const InkStroke &stroke, const QByteArray &payload);

} // namespace velm::paper
