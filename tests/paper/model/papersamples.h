#pragma once

#include "paper/model/paper.h"

#include <QPointF>
#include <QString>
#include <vector>

// Paper records built in code for the drawing, tile and session tests.
namespace velm::testing::papersamples {

// An inline stroke through the points (page points), its box taken from them.
velm::paper::InkStroke inlineStroke(const QString &id, const std::vector<QPointF> &points,
                                    const QString &brush = QStringLiteral("ballpoint"), double width = 2,
                                    const QString &color = QStringLiteral("#112233"));
// An inline stroke whose point text is exactly the given number of characters long (a multiple
// of four), its points all at (x, y); fails the test when no point count gives that length.
velm::paper::InkStroke strokeOfLength(const QString &id, qint64 characters, double x = 100, double y = 100);
// A stroke whose points are entry `entry` of the chunk, lying in the box.
velm::paper::InkStroke chunkStroke(const QString &id, const QString &resource, qint64 entry, const QRectF &box);
velm::paper::PaperPage pageOf(const QString &id, std::vector<velm::paper::PaperObject> objects,
                              const QString &templateName = {}, QSizeF size = QSizeF(612, 792));

} // namespace velm::testing::papersamples
