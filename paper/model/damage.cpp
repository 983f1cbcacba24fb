#include "paper/model/damage.h"

#include "paper/model/outlines.h"

#include <QHash>
#include <algorithm>

namespace velm::paper {

void PaperDamage::addRect(const QString &pageId, const QRectF &rect)
{
    if (!(rect.width() > 0) || !(rect.height() > 0) || wholePages.contains(pageId))
        return;
    rects[pageId].append(rect);
}

void PaperDamage::markWhole(const QString &pageId)
{
    wholePages.insert(pageId);
    rects.remove(pageId);
}

void PaperDamage::merge(const PaperDamage &other)
{
    for (const QString &pageId : other.wholePages)
        markWhole(pageId);
    for (auto it = other.rects.constBegin(); it != other.rects.constEnd(); ++it)
        for (const QRectF &rect : it.value())
            addRect(it.key(), rect);
    layoutChanged = layoutChanged || other.layoutChanged;
}

QStringList PaperDamage::pageIds() const
{
    QStringList out = rects.keys();
    for (const QString &pageId : wholePages)
        if (!out.contains(pageId))
            out.append(pageId);
    return out;
}

bool PaperDamage::touches(const QString &pageId, const QRectF &rect) const
{
    if (wholePages.contains(pageId))
        return true;
    const auto found = rects.constFind(pageId);
    if (found == rects.constEnd())
        return false;
    for (const QRectF &r : *found)
        if (rectsTouch(r, rect))
            return true;
    return false;
}

bool rectsTouch(const QRectF &a, const QRectF &b)
{
    return a.x() <= b.x() + b.width() && b.x() <= a.x() + a.width() && a.y() <= b.y() + b.height() &&
           b.y() <= a.y() + a.height();
}

QRectF objectRect(const PaperObject &object, const GeometryContext &context)
{
    return objectBounds(object, context);
}

namespace {

using Objects = std::vector<PaperObject>::const_iterator;

QHash<QString, const PaperObject *> indexById(Objects first, Objects end)
{
    QHash<QString, const PaperObject *> index;
    index.reserve(qsizetype(end - first));
    for (; first != end; ++first) {
        const QString id = first->id();
        if (!index.contains(id))
            index.insert(id, &*first);
    }
    return index;
}

// The ids of the objects that the other list holds too, in their order.
QStringList keptIds(Objects first, Objects end, const QHash<QString, const PaperObject *> &other)
{
    QStringList ids;
    ids.reserve(qsizetype(end - first));
    for (; first != end; ++first)
        if (other.contains(first->id()))
            ids.append(first->id());
    return ids;
}

// With byPosition, an object whose position in the list changed counts as changed, as a view
// that knows only the list before and after must take it; without it, only when the objects
// both lists hold are no longer in the same order among themselves.
void addObjectChanges(PaperDamage &damage, const QString &pageId, const std::vector<PaperObject> &before,
                      const std::vector<PaperObject> &after, bool byPosition = true,
                      const GeometryContext &none = GeometryContext())
{
    // An edit changes a few objects of a page of thousands: the runs the two lists begin and end
    // with, the same objects in the same places, add nothing, and only what lies between them is
    // looked up by id. A page's ids are unique, so none of the objects between is one of theirs.
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t head = 0;
    while (head < shorter && before[head] == after[head])
        ++head;
    std::size_t tail = 0;
    while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const Objects beforeFirst = before.begin() + std::ptrdiff_t(head);
    const Objects beforeEnd = before.end() - std::ptrdiff_t(tail);
    const Objects afterFirst = after.begin() + std::ptrdiff_t(head);
    const Objects afterEnd = after.end() - std::ptrdiff_t(tail);
    const auto old = indexById(beforeFirst, beforeEnd);
    const auto now = indexById(afterFirst, afterEnd);
    for (Objects object = afterFirst; object != afterEnd; ++object) {
        const PaperObject *previous = old.value(object->id());
        if (previous && *previous == *object)
            continue;
        damage.addRect(pageId, objectRect(*object, none));
        if (previous)
            damage.addRect(pageId, objectRect(*previous, none));
    }
    for (Objects object = beforeFirst; object != beforeEnd; ++object)
        if (!now.contains(object->id()))
            damage.addRect(pageId, objectRect(*object, none));
    bool sameOrder = before.size() == after.size();
    for (size_t i = 0; sameOrder && i < after.size(); ++i)
        sameOrder = before[i].id() == after[i].id();
    if (sameOrder || (!byPosition && keptIds(beforeFirst, beforeEnd, now) == keptIds(afterFirst, afterEnd, old)))
        return;
    for (size_t i = 0; i < after.size(); ++i)
        if (i >= before.size() || before[i].id() != after[i].id())
            damage.addRect(pageId, objectRect(after[i], none));
}

} // namespace

QList<QRectF> changedAreas(const std::vector<PaperObject> &before, const std::vector<PaperObject> &after,
                           const GeometryContext &context)
{
    PaperDamage damage;
    addObjectChanges(damage, QString(), before, after, false, context);
    return damage.rects.value(QString());
}

PaperDamage damageBetween(const Paper &before, const Paper &after)
{
    PaperDamage damage;
    damage.layoutChanged = before.pages.size() != after.pages.size();
    for (size_t i = 0; !damage.layoutChanged && i < std::min(before.pages.size(), after.pages.size()); ++i) {
        const PaperPage &o = before.pages[i], &n = after.pages[i];
        damage.layoutChanged = o.id != n.id || o.size.width() != n.size.width() || o.size.height() != n.size.height();
    }

    QHash<QString, const PaperPage *> old;
    old.reserve(qsizetype(before.pages.size()));
    for (const PaperPage &page : before.pages)
        if (!old.contains(page.id))
            old.insert(page.id, &page);
    for (const PaperPage &page : after.pages) {
        const PaperPage *previous = old.value(page.id);
        if (!previous) {
            damage.markWhole(page.id);
            continue;
        }
        if (*previous == page)
            continue;
        if (!samePageAttributes(*previous, page)) {
            damage.markWhole(page.id);
            continue;
        }
        addObjectChanges(damage, page.id, previous->objects, page.objects);
    }
    return damage;
}

} // namespace velm::paper
