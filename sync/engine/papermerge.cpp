// Paper Notes: the paper's pages and each page's objects matched by id, attributes merged key by
// key except where keys only make sense together (a page's size, a picture's placement, a
// stroke's point data), which change as one unit.

#include "sync/engine/mergeparts.h"

#include <algorithm>

namespace velm::merge {

namespace {

// Settles a value that needs no real merge, telling whether it could. Equal sides, or an untouched
// remote, give local; an untouched local gives remote. Undefined counts as a value here, so a key
// that one side removed and the other left alone comes out undefined, meaning removed. On false,
// out is not written and the caller must choose.
bool oneSided(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote, QJsonValue &out)
{
    if (jsonEqual(local, remote) || jsonEqual(base, remote)) {
        out = local;
        return true;
    }
    if (jsonEqual(base, local)) {
        out = remote;
        return true;
    }
    return false;
}

// Reads a reference only from an array of exactly a string and a number; any other shape,
// undefined included, gives no reference instead of a partly filled one.
std::optional<InkRef> inkRef(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.size() != 2 || !array.at(0).isString() || !array.at(1).isDouble())
        return std::nullopt;
    return InkRef{array.at(0).toString(), array.at(1).toDouble()};
}

// An empty list removes the key instead of storing an empty array, so a node whose last child went
// has no "content" at all.
void setContent(QJsonObject &node, const NodeList &content)
{
    if (content.empty())
        node.remove(QStringLiteral("content"));
    else
        node.insert(QStringLiteral("content"), toArray(content));
}

void setAttrs(QJsonObject &node, const std::optional<QJsonObject> &attrs)
{
    if (attrs)
        node.insert(QStringLiteral("attrs"), *attrs);
    else
        node.remove(QStringLiteral("attrs"));
}

} // namespace

const QStringList &placementKeys()
{
    static const QStringList keys{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("w"), QStringLiteral("h"),
                                  QStringLiteral("m")};
    return keys;
}

// Collects the group's keys that are present into one object, so that comparing two groups
// compares all their keys at once, a missing key being a difference too. With none present the
// result is undefined, not an empty object, which lets a side without the group equal another
// without it.
QJsonValue keyGroupValue(const QJsonObject &attrs, const KeyGroup &group)
{
    QJsonObject out;
    for (const QString &key : group)
        if (attrs.contains(key))
            out.insert(key, attrs.value(key));
    if (out.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    return out;
}

// Chooses between two differing point data values of one stroke without counting an overlap. That
// needs "n", "ch" and "src" to agree, where absent on both sides counts as agreeing, and at least
// one side to hold a valid "ink" reference. No result leaves the clash to the caller.
std::optional<QJsonValue> settlePointData(const QJsonValue &local, const QJsonValue &remote)
{
    if (!local.isObject() || !remote.isObject())
        return std::nullopt;
    for (const char *key : {"n", "ch", "src"})
        if (!jsonEqual(member(local, QLatin1String(key)), member(remote, QLatin1String(key))))
            return std::nullopt;
    const auto lr = inkRef(member(local, QStringLiteral("ink")));
    const auto rr = inkRef(member(remote, QStringLiteral("ink")));
    if (lr && rr) {
        // Both devices settle on the same chunk, whichever of them is local.
        if (lr->resourceId == rr->resourceId)
            return rr->entry < lr->entry ? remote : local;
        // With local at ["b", 3] and remote at ["a", 7], remote wins because "a" sorts first; with
        // the sides swapped, the same reference wins as local. Within one resource the lower entry
        // wins.
        return rr->resourceId < lr->resourceId ? remote : local;
    }
    // A reference beats points written out as a "pts" string, whichever side has it. If the other
    // side has neither form, nothing is settled.
    if (lr)
        return member(remote, QStringLiteral("pts")).isString() ? std::optional<QJsonValue>(local) : std::nullopt;
    if (rr)
        return member(local, QStringLiteral("pts")).isString() ? std::optional<QJsonValue>(remote) : std::nullopt;
    return std::nullopt;
}

// Merges the groups first, each as one value, then the remaining keys one by one. For a page
// grouped by "w" and "h", base 100 by 50, local 200 by 50 and remote 100 by 80 give 200 by 50 and
// one overlap, never a 200 by 80 that neither side had. An operand that isn't an object counts as
// having no attributes.
std::optional<QJsonObject> mergePaperAttrs(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                           const std::vector<KeyGroup> &groups, Context &context)
{
    const QJsonObject b = base.toObject();
    const QJsonObject l = local.toObject();
    const QJsonObject r = remote.toObject();
    QJsonObject out;
    QSet<QString> grouped;
    for (const KeyGroup &group : groups) {
        for (const QString &key : group)
            grouped.insert(key);
        const QJsonValue lv = keyGroupValue(l, group);
        const QJsonValue rv = keyGroupValue(r, group);
        const QJsonValue bv = keyGroupValue(b, group);
        QJsonValue value;
        if (!oneSided(bv, lv, rv, value)) {
            value = lv;
            bool overlap = true;
            // Only point data gets this second chance; a clash in another group keeps local's
            // whole group and counts once, however many of its keys differ.
            if (group == pointDataKeys()) {
                if (const auto settled = settlePointData(lv, rv)) {
                    value = *settled;
                    overlap = false;
                }
            }
            context.overlaps += overlap ? 1 : 0;
        }
        // An undefined group, removed by the side that won, adds nothing, and since its keys are
        // in grouped the loop below can't bring them back.
        if (value.isObject()) {
            const QJsonObject values = value.toObject();
            for (auto it = values.begin(); it != values.end(); ++it)
                out.insert(it.key(), it.value());
        }
    }
    for (const QString &key : unionKeys(b, l, r)) {
        if (grouped.contains(key))
            continue;
        QJsonValue value;
        if (!oneSided(b.value(key), l.value(key), r.value(key), value)) {
            value = l.value(key);
            ++context.overlaps;
        }
        // Undefined here means that the winning side lacks the key, so leaving it out carries the
        // removal through.
        if (!value.isUndefined())
            out.insert(key, value);
    }
    // No result means no attributes are left, not a failure; setAttrs then drops the "attrs" key.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// Past the first check both sides have changed the object in different ways. A changed or unknown
// type keeps local whole with one overlap, so one odd object doesn't stop the page's merge; only
// text content that can't be merged does that.
std::optional<QJsonValue> mergePaperObject(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                           Context &context)
{
    QJsonValue whole;
    if (oneSided(base, local, remote, whole))
        return whole;
    const QString typeKey = QStringLiteral("type");
    if (!base.isObject() || !local.isObject() || !remote.isObject() ||
        !jsonEqual(member(local, typeKey), member(base, typeKey)) ||
        !jsonEqual(member(remote, typeKey), member(base, typeKey))) {
        ++context.overlaps;
        return local;
    }
    // Starting from local means that keys other than "attrs", and "content" in a text box, keep
    // local's value without an overlap being counted.
    QJsonObject out = local.toObject();
    const QJsonValue typeValue = out.value(typeKey);
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    std::vector<KeyGroup> groups;
    const bool textBox = type == QLatin1String("paperText");
    if (type == QLatin1String("inkStroke"))
        groups = {pointDataKeys()};
    else if (type == QLatin1String("paperImage") || textBox)
        groups = {placementKeys()};
    else if (type != QLatin1String("paperShape")) {
        ++context.overlaps;
        return local;
    }
    const QString attrsKey = QStringLiteral("attrs");
    setAttrs(out, mergePaperAttrs(member(base, attrsKey), out.value(attrsKey), member(remote, attrsKey), groups,
                                  context));
    if (textBox) {
        const QString contentKey = QStringLiteral("content");
        const auto content = mergeChildren(arrayItems(member(base, contentKey)), arrayItems(member(local, contentKey)),
                                           arrayItems(member(remote, contentKey)), context);
        if (!content)
            return std::nullopt;
        setContent(out, *content);
    }
    return out;
}

// Runs for a page that all three versions have; mergeById handles added and deleted pages itself.
// The two id sets cover each side's whole paper, not just this page.
std::optional<QJsonValue> mergePage(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote,
                                    const QSet<QString> &localIds, const QSet<QString> &remoteIds, Context &context)
{
    QJsonValue whole;
    if (oneSided(base, local, remote, whole))
        return whole;
    if (!base.isObject() || !local.isObject() || !remote.isObject())
        return std::nullopt;
    QJsonObject out = local.toObject();
    const QString attrsKey = QStringLiteral("attrs");
    setAttrs(out, mergePaperAttrs(member(base, attrsKey), out.value(attrsKey), member(remote, attrsKey),
                                  {KeyGroup{QStringLiteral("w"), QStringLiteral("h")}}, context));
    const QString contentKey = QStringLiteral("content");
    const NodeList b = arrayItems(member(base, contentKey));
    // Must come before mergeById, which pairs objects by id alone: it has to work on the lists
    // reconcileInk returns, not on the sides' own. The base list stays the original one.
    const auto reconciled = reconcileInk(b, arrayItems(member(local, contentKey)),
                                         arrayItems(member(remote, contentKey)), localIds, remoteIds, context);
    if (!reconciled)
        return std::nullopt;
    const ElementMerge objectMerge = &mergePaperObject;
    const auto objects = mergeById(b, reconciled->first, reconciled->second, context, objectMerge);
    if (!objects)
        return std::nullopt;
    setContent(out, *objects);
    return out;
}

// Compares what withoutPointData leaves of each value, so a difference only in what it strips
// doesn't count as a change and can't save an object from the other side's deletion.
bool changedFrom(const QJsonValue &base, const QJsonValue &side)
{
    return !jsonEqual(withoutPointData(base), withoutPointData(side));
}

QStringList idsInOrder(const QSet<QString> &ids, const NodeList &list)
{
    QStringList out;
    for (const QJsonValue &node : list)
        if (const auto id = attrId(node); id && ids.contains(*id))
            out.append(*id);
    return out;
}

// Works in two passes: first decide for each id which value survives, then build the order. An id
// without an entry in taken is gone, which also covers one deleted on both sides. When merge fails
// for one element, the whole list has no result.
std::optional<NodeList> mergeById(const NodeList &base, const NodeList &local, const NodeList &remote,
                                  Context &context, const ElementMerge &merge)
{
    const auto b = indexById(base);
    const auto l = indexById(local);
    const auto r = indexById(remote);
    // The ordering steps below dereference attrId without checking, so they depend on indexById
    // having refused a list with a node that lacks an id.
    if (!b || !l || !r)
        return std::nullopt;

    QStringList all;
    for (const auto *map : {&*b, &*l, &*r})
        for (const auto &entry : *map)
            all.append(entry.first);
    // Sorting brings an id found in several lists together so that unique leaves it once;
    // otherwise an element would be merged, and its overlaps counted, up to three times.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());

    std::map<QString, QJsonValue> taken;
    QSet<QString> common;
    for (const QString &id : all) {
        const auto bi = b->find(id);
        const auto li = l->find(id);
        const auto ri = r->find(id);
        const bool inBase = bi != b->end();
        const bool inLocal = li != l->end();
        const bool inRemote = ri != r->end();
        if (!inBase) {
            if (inLocal && inRemote) {
                // With no base there is nothing to merge against, so two different additions under
                // one id keep local's.
                taken[id] = li->second;
                if (!jsonEqual(li->second, ri->second))
                    ++context.overlaps;
            } else {
                taken[id] = inLocal ? li->second : ri->second;
            }
        } else if (inLocal && inRemote) {
            common.insert(id);
            const auto merged = merge(bi->second, li->second, ri->second, context);
            if (!merged)
                return std::nullopt;
            taken[id] = *merged;
        } else if (inLocal) {
            // Deleted remotely: a change made here since wins over the deletion.
            if (changedFrom(bi->second, li->second))
                taken[id] = li->second;
        } else if (inRemote) {
            // The mirror case: remote's change outlives the deletion made here, while an element
            // remote left unchanged stays deleted. Neither outcome counts as an overlap.
            if (changedFrom(bi->second, ri->second))
                taken[id] = ri->second;
        }
    }

    // Only ids present in all three lists are compared, so that an addition or a deletion doesn't
    // pass for a reordering.
    const QStringList baseOrder = idsInOrder(common, base);
    const QStringList localOrder = idsInOrder(common, local);
    const QStringList remoteOrder = idsInOrder(common, remote);
    // Remote's order leads only when remote alone reordered: base A B C, local A B C and remote C
    // A B give C A B. If both reordered differently, local's order stands with one overlap.
    const bool remoteFirst = remoteOrder != baseOrder && localOrder == baseOrder;
    if (localOrder != baseOrder && remoteOrder != baseOrder && localOrder != remoteOrder)
        ++context.overlaps;
    const NodeList &primary = remoteFirst ? remote : local;
    const NodeList &secondary = remoteFirst ? local : remote;

    QStringList order;
    QSet<QString> placed;
    for (const QJsonValue &node : primary) {
        const QString id = *attrId(node);
        if (taken.count(id)) {
            order.append(id);
            placed.insert(id);
        }
    }
    QStringList secondaryIds;
    for (const QJsonValue &node : secondary)
        secondaryIds.append(*attrId(node));
    const QSet<QString> inSecondary(secondaryIds.begin(), secondaryIds.end());
    // Places survivors that only the secondary list has, each after its nearest earlier neighbour
    // already placed, or at the front without one. Going forward through the list keeps a run of
    // additions in sequence, as each one becomes the next one's neighbour.
    for (qsizetype k = 0; k < secondaryIds.size(); ++k) {
        const QString &id = secondaryIds[k];
        if (placed.contains(id) || !taken.count(id))
            continue;
        qsizetype at = 0;
        for (qsizetype e = k - 1; e >= 0; --e) {
            if (placed.contains(secondaryIds[e])) {
                at = order.indexOf(secondaryIds[e]) + 1;
                break;
            }
        }
        // Steps over elements the secondary list doesn't know, so primary's additions at the same
        // spot come first. Primary A L B and secondary A R B: R starts after A, passes L, stops at
        // B and gives A L R B.
        while (at < order.size() && !inSecondary.contains(order[at]))
            ++at;
        order.insert(at, id);
        placed.insert(id);
    }

    NodeList out;
    out.reserve(size_t(order.size()));
    // order holds only ids found in taken, so this lookup never creates an empty entry.
    for (const QString &id : order)
        out.push_back(taken[id]);
    return out;
}

// Puts page ids and the ids of objects directly on the pages into one set; nodes without an id are
// skipped, and content nested inside an object isn't searched.
QSet<QString> paperIds(const QJsonObject &paper)
{
    QSet<QString> out;
    for (const QJsonValue &page : arrayItems(paper.value(QStringLiteral("content")))) {
        if (const auto id = attrId(page))
            out.insert(*id);
        for (const QJsonValue &object : arrayItems(member(page, QStringLiteral("content"))))
            if (const auto id = attrId(object))
                out.insert(*id);
    }
    return out;
}

// The paper's own attributes have no groups, so each key merges by itself. Pages go through
// mergeById with mergePage as the element step, which in turn uses mergeById for the objects; a
// failure at either level leaves the whole paper without a result.
std::optional<QJsonValue> mergePaper(const QJsonObject &base, const QJsonObject &local, const QJsonObject &remote,
                                     Context &context)
{
    const QSet<QString> localIds = paperIds(local);
    const QSet<QString> remoteIds = paperIds(remote);
    QJsonObject out = local;
    const QString attrsKey = QStringLiteral("attrs");
    setAttrs(out, mergePaperAttrs(base.value(attrsKey), local.value(attrsKey), remote.value(attrsKey), {}, context));
    // Captures the id sets by reference, which holds because mergeById calls it only while this
    // function is still running.
    const ElementMerge pageMerge = [&localIds, &remoteIds](const QJsonValue &b, const QJsonValue &l,
                                                           const QJsonValue &r, Context &c) {
        return mergePage(b, l, r, localIds, remoteIds, c);
    };
    const QString contentKey = QStringLiteral("content");
    const auto pages = mergeById(arrayItems(base.value(contentKey)), arrayItems(local.value(contentKey)),
                                 arrayItems(remote.value(contentKey)), context, pageMerge);
    if (!pages)
        return std::nullopt;
    setContent(out, *pages);
    return out;
}

} // namespace velm::merge
