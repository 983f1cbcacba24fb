#pragma once

#include "document/node.h"
#include "paper/model/geometry.h"
#include "paper/model/ops.h"
#include "paper/model/paper.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <optional>
#include <vector>

namespace velm::paper {

// One stroke the precise eraser touched and what is left of it, in order along the stroke;
// no fragments when nothing is left.
struct StrokeErasure {
    QString id;
    std::vector<InkStroke> fragments;
};

// m11 = a, m12 = b, m21 = c, m22 = d, dx = e, dy = f.
QTransform toQTransform(const Affine &m);

// Where an object lies on its page: a stroke under its "m"; a shape in page coordinates; a text
// box or picture under its "m" about its corner, then moved to its "x" and "y".
QTransform objectTransform(const PaperObject &object);

} // namespace velm::paper

// The builders turn one user action into the operations that carry it out as one undoable
// step. They read the paper node and never change it; ids they do not find are passed over,
// and an action that would change nothing gives no operation. None throws.
namespace velm::paper::ops {

// The menu's "Bring to Front", "Send to Back", "Bring Forward" and "Send Backward".
enum class ZOrder : qint32 {
    bringToFront = 0,
    sendToBack = 1,
    bringForward = 2,
    sendBackward = 3,
};

// One delete per page holding some of the ids, in page order.
std::vector<Op> deleteObjects(const velm::doc::Node &paper, const QStringList &ids);

// The touched strokes of one page replaced by their fragments where they lay: a delete, then an
// insert when any fragment is left.
std::vector<Op> erase(const velm::doc::Node &page, const std::vector<StrokeErasure> &erasures);

// Sets "group" to the id, or removes it without one (ungroup).
std::vector<Op> group(const velm::doc::Node &paper, const QStringList &ids, const std::optional<QString> &groupId);

// The moves that reorder each page's selected objects.
std::vector<Op> arrange(const velm::doc::Node &paper, const QStringList &ids, ZOrder order);

// Moves, scales or turns the objects by t: a stroke's "m", a shape's points, a text box's or
// picture's "x", "y" and linear "m", rounded as they are stored.
std::vector<Op> transform(const velm::doc::Node &paper, const QStringList &ids, const Affine &t);
// The same with the objects found at places, which must be those of paper as it is.
std::vector<Op> transform(const velm::doc::Node &paper, const QStringList &ids, const Affine &t,
                          const ObjectPlaces &places);

// Sets the attributes on every object that does not already have those values.
std::vector<Op> restyle(const velm::doc::Node &paper, const QStringList &ids, const QJsonObject &attrs);

// The shape replaced, at its place in the z-order, by the stroke it was recognised from, under
// the new id. Nothing for an object that is not a shape keeping its ink.
std::vector<Op> revertToInk(const velm::doc::Node &paper, const QString &shapeId, const QString &newId);

} // namespace velm::paper::ops
