/*
 * Builds strokes and pages directly as records, without going through the document parser. Inline
 * strokes carry their points encoded in the record, with the count and box derived from the same
 * list; chunk strokes name a resource and an entry instead. The search for a stroke of a given
 * length builds inline strokes until one fits.
 */
#include "papersamples.h"

#include "document/inkcodec.h"

#include <QTest>
#include <algorithm>
#include <cmath>

namespace velm::testing::papersamples {

using namespace velm::paper;

namespace {

// Fills three channels of equal length: x, y and a time that rises by 8 a point, giving 0, 8, 16.
Points pointsOf(const std::vector<QPointF> &points)
{
    Points p;
    p.layout = QStringLiteral("t");
    p.channels.resize(3);
    qint32 t = 0;
    for (const QPointF &point : points) {
        // Coordinates are stored as whole twentieths, so 1.26 becomes 25.2 and is rounded to 25.
        p.channels[0].push_back(qint32(std::lround(point.x() * 20)));
        p.channels[1].push_back(qint32(std::lround(point.y() * 20)));
        p.channels[2].push_back(t);
        t += 8;
    }
    return p;
}

} // namespace

InkStroke inlineStroke(const QString &id, const std::vector<QPointF> &points, const QString &brush, double width,
                       const QString &color)
{
    InkStroke s;
    s.id = id;
    s.brush = brush;
    s.color = color;
    s.width = width;
    const Points p = pointsOf(points);
    s.n = qint64(points.size());
    s.ch = p.layout;
    s.pts = velm::ink::toBase64(velm::ink::encodePoints(p).value_or(QByteArray()));
    // The limits start inverted so that the first point sets all four; the list must hold at least
    // one point.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const QPointF &point : points) {
        minX = std::min(minX, point.x());
        minY = std::min(minY, point.y());
        maxX = std::max(maxX, point.x());
        maxY = std::max(maxY, point.y());
    }
    // Points (10, 20) and (30, 25) give a box at (10, 20), 20 wide and 5 high. The line's width is
    // not added.
    s.box = {minX, minY, maxX - minX, maxY - minY};
    return s;
}

InkStroke strokeOfLength(const QString &id, qint64 characters, double x, double y)
{
    // Equal points encode in a fixed number of bytes each, so the length grows steadily with n.
    qint64 low = 1;
    // Enough as an upper limit as long as a point takes at least one character.
    qint64 high = characters;
    while (low <= high) {
        // For 100 characters the first try is 50 points; a text that is too short moves the search
        // to 51 and up, one too long to 49 and down.
        const qint64 n = (low + high) / 2;
        InkStroke s = inlineStroke(id, std::vector<QPointF>(size_t(n), QPointF(x, y)));
        if (s.pts.size() == characters)
            return s;
        if (s.pts.size() < characters)
            low = n + 1;
        else
            high = n - 1;
    }
    QTest::qFail(qPrintable(QStringLiteral("no stroke has %1 characters of points").arg(characters)), __FILE__,
                 __LINE__);
    return {};
}

// Leaves the inline point text unset, and the count is 2 whatever the entry holds.
InkStroke chunkStroke(const QString &id, const QString &resource, qint64 entry, const QRectF &box)
{
    InkStroke s;
    s.id = id;
    s.brush = QStringLiteral("ballpoint");
    s.color = QStringLiteral("#000000");
    s.width = 2;
    s.n = 2;
    s.inkResource = resource;
    s.inkEntry = entry;
    s.box = {box.x(), box.y(), box.width(), box.height()};
    return s;
}

PaperPage pageOf(const QString &id, std::vector<PaperObject> objects, const QString &templateName, QSizeF size)
{
    PaperPage page;
    page.id = id;
    page.size = size;
    // An empty name leaves the template that a new page record starts with.
    if (!templateName.isEmpty())
        page.templateName = templateName;
    page.objects = std::move(objects);
    return page;
}

} // namespace velm::testing::papersamples
