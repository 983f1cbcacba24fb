#pragma once

#include "paper/model/brushes.h"
#include "paper/model/paper.h"

#include <QList>
#include <QMap>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

// What the views must repaint after a change of a paper, page by page, in page points.
namespace velm::paper {

struct PaperDamage {
    QMap<QString, QList<QRectF>> rects;
    // A page here has no entry in rects.
    QSet<QString> wholePages;
    // The list of pages, their order or a page's size changed.
    bool layoutChanged = false;

    // Ignores rectangles without area and pages already whole.
    void addRect(const QString &pageId, const QRectF &rect);
    void markWhole(const QString &pageId);
    void merge(const PaperDamage &other);
    // Pages with rectangles in key order, then the whole ones.
    QStringList pageIds() const;
    bool touches(const QString &pageId, const QRectF &rect) const;
    bool isEmpty() const { return rects.isEmpty() && wholePages.isEmpty() && !layoutChanged; }
};

// Closed rectangles: sharing an edge or a corner is touching.
bool rectsTouch(const QRectF &a, const QRectF &b);
// The object's bounds; all zero when its outline has no point.
QRectF objectRect(const PaperObject &object, const GeometryContext &context);
PaperDamage damageBetween(const Paper &before, const Paper &after);
// Where a page's pixels can differ after its objects changed from before to after: the
// rectangles of the objects added, removed or changed, and of those whose place in the
// stacking changed. Objects that only moved up or down the list because others before them
// came or went keep their place among the rest, and so their pixels. The objects' bounds are
// taken under the context: one that measures text gives the height a text box is drawn at.
QList<QRectF> changedAreas(const std::vector<PaperObject> &before, const std::vector<PaperObject> &after,
                           const GeometryContext &context = GeometryContext());

} // namespace velm::paper
