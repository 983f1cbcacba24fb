/*
 * Turns edits of a paper into lists of operations, and gives the Qt transform that places an
 * object on its page. The builders read the node tree without changing it: they find objects by
 * id, work out new attributes or positions, and wrap these in remove, insertItems, move and update
 * operations. A list has to be applied in its order, because the position in an insert or a move
 * counts on the operations before it being done. Everything is worked out from the tree as passed
 * in, so a list fits only that state of the paper.
 */
#include "paper/model/builders.h"

#include "document/json.h"
#include "paper/model/papers.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

namespace velm::paper {

// Affine takes x to a·x + c·y + e, and QTransform's constructor wants m11, m12, m21, m22, dx, dy
// with x' = m11·x + m21·y + dx, so the numbers go over in the same order, with no transposing.
QTransform toQTransform(const Affine &m)
{
    return QTransform(m.a, m.b, m.c, m.d, m.e, m.f);
}

QTransform objectTransform(const PaperObject &object)
{
    struct Placement {
        QTransform operator()(const InkStroke &s) const { return s.m ? toQTransform(*s.m) : QTransform(); }
        // A shape has no matrix to apply: transformed below writes a move straight into its
        // points, which are page coordinates already.
        QTransform operator()(const PaperShape &) const { return QTransform(); }
        QTransform operator()(const PaperTextBox &b) const { return boxed(b.m, b.x, b.y); }
        QTransform operator()(const PaperImage &i) const { return boxed(i.m, i.x, i.y); }
        static QTransform boxed(const std::optional<Affine> &m, double x, double y)
        {
            // QTransform applies the left factor first: the box is turned or scaled about its own
            // origin and then carried to x, y. Swapped, the matrix would scale the offset too.
            return toQTransform(m.value_or(Affine{})) * QTransform::fromTranslate(x, y);
        }
    };
    return std::visit(Placement{}, static_cast<const PaperObject::variant &>(object));
}

} // namespace velm::paper

namespace velm::paper::ops {

namespace {

using velm::doc::Node;

// Points into the paper it was found in, so it holds only while that tree is unchanged. The
// position is the object's index on its page, 0 at the bottom.
struct Located {
    const Node *page = nullptr;
    qint32 position = 0;
    const Node *object = nullptr;
};

std::optional<Located> locate(const Node &paper, const QString &id)
{
    for (const Node &page : paper.content) {
        for (std::size_t i = 0; i < page.content.size(); ++i) {
            if (nodeId(page.content[i]) == id)
                return Located{&page, qint32(i), &page.content[i]};
        }
    }
    return std::nullopt;
}

// locate for a list of ids: one walk of the paper for all of them, a repeated id found where
// that walk meets it first, as locate would.
class Locator {
public:
    Locator(const Node &paper, const QStringList &ids) : m_paper(paper), m_single(ids.size() < 2) {}

    std::optional<Located> operator()(const QString &id)
    {
        // For a single id, a walk that stops at the match costs less than hashing the id of every
        // object.
        if (m_single)
            return locate(m_paper, id);
        if (!m_indexed) {
            m_indexed = true;
            for (const Node &page : m_paper.content) {
                for (std::size_t i = 0; i < page.content.size(); ++i) {
                    const QString objectId = nodeId(page.content[i]);
                    // QHash::insert replaces an existing entry, so without this check a repeated
                    // id would lead to its last place, not its first.
                    if (!m_found.contains(objectId))
                        m_found.insert(objectId, Located{&page, qint32(i), &page.content[i]});
                }
            }
        }
        const auto it = m_found.constFind(id);
        if (it == m_found.constEnd())
            return std::nullopt;
        return *it;
    }

private:
    const Node &m_paper;
    const bool m_single;
    bool m_indexed = false;
    QHash<QString, Located> m_found;
};

// A node without attributes and a missing key both give Undefined, which fails the isString,
// isArray and isDouble tests of the callers, so they need no check of their own.
QJsonValue attribute(const Node &node, const char *key)
{
    return node.attrs ? node.attrs->value(QLatin1String(key)) : QJsonValue(QJsonValue::Undefined);
}

// A missing matrix becomes an explicit null, so the key "m" stays in the update and can take the
// place of an older matrix.
QJsonValue affineOrNull(const std::optional<Affine> &m)
{
    return m ? writeAffine(*m) : QJsonValue(QJsonValue::Null);
}

// The attributes an object takes when t is applied on top of its present placement: final values,
// not a difference. Nothing for a shape without a point array or for any other node type.
std::optional<QJsonObject> transformed(const Node &node, const Affine &t)
{
    const std::optional<Affine> m = readAffine(attribute(node, "m"));
    if (node.type == u"inkStroke") {
        // A copy of one made once, its value replaced where it stands: an object built afresh
        // encodes its key again, which cost a nudge of a full page more than the numbers did.
        static const QJsonObject moved{{QStringLiteral("m"), QJsonValue(QJsonValue::Null)}};
        QJsonObject after = moved;
        // Calling begin() on the non-const copy detaches it, so the shared static keeps its null;
        // "m" is its only key, so begin() is that entry.
        after.begin().value() = affineOrNull(t.multiply(m.value_or(Affine{})).normalized());
        return after;
    }
    if (node.type == u"paperShape") {
        const QJsonValue pts = attribute(node, "pts");
        if (!pts.isArray())
            return std::nullopt;
        QJsonArray moved;
        for (const QJsonValue &element : pts.toArray()) {
            const QJsonArray point = element.toArray();
            if (!element.isArray() || point.size() != 2 || !point[0].isDouble() || !point[1].isDouble()) {
                // An element that is not a pair of numbers is kept as it stands, so the other
                // points keep their indices.
                moved.append(element);
                continue;
            }
            const double x = point[0].toDouble();
            const double y = point[1].toDouble();
            moved.append(QJsonArray{round2(t.a * x + t.c * y + t.e), round2(t.b * x + t.d * y + t.f)});
        }
        return QJsonObject{{QStringLiteral("pts"), moved}};
    }
    if (node.type == u"paperText" || node.type == u"paperImage") {
        const Affine own = m.value_or(Affine{});
        const QJsonValue xv = attribute(node, "x");
        const QJsonValue yv = attribute(node, "y");
        // The box's corner on the page; the translation always ends in "x" and "y".
        const double ax = (xv.isDouble() ? xv.toDouble() : 0) + own.e;
        const double ay = (yv.isDouble() ? yv.toDouble() : 0) + own.f;
        // Both translations are left out here because x and y carry them; kept, they would count
        // twice. With x = 10, own.e = 5 and t doubling, ax is 15 and the new x 30: a box point at
        // 1 stood at 16 and now lands at 2 + 30 = 32.
        const Affine linear = Affine{t.a, t.b, t.c, t.d, 0, 0}.multiply(Affine{own.a, own.b, own.c, own.d, 0, 0});
        return QJsonObject{{QStringLiteral("x"), round2(t.a * ax + t.c * ay + t.e)},
                           {QStringLiteral("y"), round2(t.b * ax + t.d * ay + t.f)},
                           {QStringLiteral("m"), affineOrNull(linear.normalized())}};
    }
    return std::nullopt;
}

// The order a page's objects should take, bottom first; empty for an unknown direction.
QStringList arranged(QStringList order, const QSet<QString> &selected, ZOrder direction)
{
    QStringList picked;
    QStringList others;
    for (const QString &id : order)
        (selected.contains(id) ? picked : others).append(id);
    switch (direction) {
    case ZOrder::bringToFront:
        return others + picked;
    case ZOrder::sendToBack:
        return picked + others;
    case ZOrder::bringForward:
        // Goes from the top down so that neighbours move as a block: with a and b selected in a,
        // b, c, first b passes c, then a passes c, giving c, a, b. From the bottom up, a would be
        // stuck behind b. A selected object with only selected ones above it stays put.
        for (qsizetype n = order.size() - 2; n >= 0; --n) {
            if (selected.contains(order[n]) && !selected.contains(order[n + 1]))
                order.swapItemsAt(n, n + 1);
        }
        return order;
    case ZOrder::sendBackward:
        // The mirror case, from the bottom up: with b and c selected in a, b, c, the order becomes
        // b, a, c and then b, c, a.
        for (qsizetype i = 1; i < order.size(); ++i) {
            if (selected.contains(order[i]) && !selected.contains(order[i - 1]))
                order.swapItemsAt(i, i - 1);
        }
        return order;
    }
    return {};
}

} // namespace

std::vector<Op> deleteObjects(const Node &paper, const QStringList &ids)
{
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    std::vector<Op> out;
    for (const Node &page : paper.content) {
        QStringList found;
        for (const Node &object : page.content) {
            const QString id = nodeId(object);
            // An object without an id cannot be named in an operation, so it is passed over even
            // if ids holds an empty string.
            if (!id.isEmpty() && wanted.contains(id))
                found.append(id);
        }
        if (!found.isEmpty())
            out.push_back(remove(nodeId(page), found));
    }
    return out;
}

// Replaces strokes by what the eraser left of them, at the same height in the stack. A stroke with
// no fragments is only removed.
std::vector<Op> erase(const Node &page, const std::vector<StrokeErasure> &erasures)
{
    if (erasures.empty())
        return {};
    QHash<QString, const std::vector<InkStroke> *> fragments;
    QStringList ids;
    for (const StrokeErasure &erasure : erasures) {
        // The first erasure of a repeated id wins. The map points into erasures, which must stay
        // unchanged until the items are built.
        if (!fragments.contains(erasure.id))
            fragments.insert(erasure.id, &erasure.fragments);
        ids.append(erasure.id);
    }
    std::vector<Item> items;
    // Counts positions on the finished page, so an erased stroke takes no place itself but each
    // fragment does: in a, b, c with b cut in two, the fragments go to 1 and 2, and c ends at 3.
    qint32 counter = 0;
    for (const Node &object : page.content) {
        const auto found = fragments.constFind(nodeId(object));
        if (found == fragments.constEnd()) {
            ++counter;
            continue;
        }
        for (const InkStroke &fragment : **found)
            items.push_back({counter++, writeObject(PaperObject(fragment))});
    }
    const QString pageId = nodeId(page);
    std::vector<Op> out{remove(pageId, ids)};
    if (!items.empty())
        out.push_back(insertItems(pageId, std::move(items)));
    return out;
}

// Without a groupId the objects leave their group, written as null. Objects already in the wanted
// state get no operation, and a "group" that is not a string counts as none.
std::vector<Op> group(const Node &paper, const QStringList &ids, const std::optional<QString> &groupId)
{
    Locator located(paper, ids);
    std::vector<Op> out;
    out.reserve(std::size_t(ids.size()));
    for (const QString &id : ids) {
        const auto found = located(id);
        if (!found)
            continue;
        const QJsonValue current = attribute(*found->object, "group");
        const std::optional<QString> currentGroup =
            current.isString() ? std::optional<QString>(current.toString()) : std::nullopt;
        if (currentGroup == groupId)
            continue;
        out.push_back(update(id, {{QStringLiteral("group"), groupId ? QJsonValue(*groupId) : QJsonValue()}}));
    }
    return out;
}

std::vector<Op> arrange(const Node &paper, const QStringList &ids, ZOrder order)
{
    const QSet<QString> selected(ids.cbegin(), ids.cend());
    std::vector<Op> out;
    for (const Node &page : paper.content) {
        QStringList current;
        bool any = false;
        for (const Node &object : page.content) {
            current.append(nodeId(object));
            any = any || selected.contains(current.back());
        }
        if (!any)
            continue;
        const QStringList target = arranged(current, selected, order);
        const QString pageId = nodeId(page);
        for (qsizetype i = 0; i < target.size(); ++i) {
            if (current[i] == target[i])
                continue;
            // Repeats the move on the local list so that the next index is right once the earlier
            // moves are applied; places 0 to i then match the target. Bringing a to the front of
            // a, b, c moves b to 0, giving b, a, c, then c to 1, giving b, c, a.
            current.move(current.indexOf(target[i]), i);
            out.push_back(move(pageId, target[i], qint32(i)));
        }
    }
    return out;
}

namespace {

// The updates that move each found object by t; find answers an id's object node, or null.
template <typename Find>
std::vector<Op> transformFound(const QStringList &ids, const Affine &t, Find find)
{
    std::vector<Op> out;
    out.reserve(std::size_t(ids.size()));
    for (const QString &id : ids) {
        const Node *object = find(id);
        if (!object)
            continue;
        // Works from the paper as passed in, so an id listed twice gives two equal updates, not a
        // second move on top of the first.
        if (auto after = transformed(*object, t))
            out.push_back(update(id, *after));
    }
    return out;
}

} // namespace

std::vector<Op> transform(const Node &paper, const QStringList &ids, const Affine &t)
{
    Locator located(paper, ids);
    return transformFound(ids, t, [&located](const QString &id) -> const Node * {
        const auto found = located(id);
        return found ? found->object : nullptr;
    });
}

// Takes the nodes from places instead of walking the paper; an id it answers with null is left
// out.
std::vector<Op> transform(const Node &paper, const QStringList &ids, const Affine &t, const ObjectPlaces &places)
{
    return transformFound(ids, t, [&](const QString &id) { return places.node(paper, id); });
}

std::vector<Op> restyle(const Node &paper, const QStringList &ids, const QJsonObject &attrs)
{
    Locator located(paper, ids);
    std::vector<Op> out;
    out.reserve(std::size_t(ids.size()));
    for (const QString &id : ids) {
        const auto found = located(id);
        // Compares only the keys in attrs, so an object that already has these values gets no
        // operation.
        if (!found || velm::json::equal(priorValues(*found->object, attrs), attrs))
            continue;
        out.push_back(update(id, attrs));
    }
    return out;
}

std::vector<Op> revertToInk(const Node &paper, const QString &shapeId, const QString &newId)
{
    const auto found = locate(paper, shapeId);
    if (!found || found->object->type != u"paperShape")
        return {};
    const QJsonValue source = attribute(*found->object, "sourceInk");
    if (!source.isObject())
        return {};
    QJsonObject attrs = source.toObject();
    // Overrides any id kept in the stored ink, so the stroke comes back under the caller's newId.
    attrs.insert(QStringLiteral("id"), newId);
    Node stroke;
    stroke.type = QStringLiteral("inkStroke");
    stroke.attrs = mergedAttributes(stroke.type, attrs, {});
    const QString pageId = nodeId(*found->page);
    // The shape goes first: in a, shape, c its position is 1, and after the removal an insert at 1
    // puts the stroke between a and c again.
    return {remove(pageId, {shapeId}), insertItems(pageId, {{found->position, stroke}})};
}

} // namespace velm::paper::ops
