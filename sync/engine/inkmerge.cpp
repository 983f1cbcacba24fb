// Strokes that one side cut with the partial eraser or turned into a shape. Before the objects of
// a page are merged by id, the lists of both sides are rewritten so that the other side's edit
// of the whole stroke reaches its pieces or its shape, and pieces from both sides are cut down
// to what both kept.

#include "sync/engine/mergeparts.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace velm::merge {

namespace {

// A node without an id gives the empty string. idsOf never adds anything for such nodes, so
// testing the result against one of its sets treats them as unknown.
QString idOrEmpty(const QJsonValue &node)
{
    return attrId(node).value_or(QString());
}

// Anything but an object under attrs becomes an empty object, so callers can ask for keys without
// checking; a missing key then reads as undefined.
QJsonObject attrsOf(const QJsonValue &node)
{
    return member(node, QStringLiteral("attrs")).toObject();
}

bool isType(const QJsonValue &node, const QString &type)
{
    return equalsString(member(node, QStringLiteral("type")), type);
}

// Where each id first occurs in a list, so that a page of thousands of objects isn't searched
// once per stroke.
class FirstById {
public:
    // Keeps a pointer to the list, not a copy: the list must outlive the index, and after each
    // change to it reset has to run, because the stored positions would point at other nodes or
    // past the end.
    explicit FirstById(const NodeList &list) { reset(list); }

    void reset(const NodeList &list)
    {
        m_list = &list;
        m_at.clear();
        for (size_t i = 0; i < list.size(); ++i)
            if (const auto id = attrId(list[i]))
                if (!m_at.contains(*id))
                    m_at.insert(*id, i); // the first occurrence stands
    }

    // Returns a copy of the node, which stays usable after the list has been replaced.
    std::optional<QJsonValue> find(const QString &id) const
    {
        const auto it = m_at.constFind(id);
        if (it == m_at.constEnd())
            return std::nullopt;
        return (*m_list)[*it];
    }

private:
    const NodeList *m_list = nullptr;
    QHash<QString, size_t> m_at;
};

// Nodes without an id are skipped and duplicates collapse, so the set can be smaller than the
// list.
QSet<QString> idsOf(const NodeList &list)
{
    QSet<QString> out;
    for (const QJsonValue &node : list)
        if (const auto id = attrId(node))
            out.insert(*id);
    return out;
}

// The three-way rule on one value, local winning where both changed it differently.
QJsonValue threeWay(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote, bool &overlap)
{
    // An untouched remote value leaves local standing, whether or not local changed. With base
    // red, local green and remote red the result is green and no overlap is noted.
    if (jsonEqual(local, remote) || jsonEqual(base, remote))
        return local;
    // Only remote changed it: base red, local red, remote blue gives blue.
    if (jsonEqual(base, local))
        return remote;
    // The flag is set here and never cleared, so one variable can gather the outcome of many
    // calls.
    overlap = true;
    return local;
}

// Undefined stands for a key the winning side doesn't have. Removing it carries a deleted
// attribute over as a deletion.
void setOrRemove(QJsonObject &object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
}

// Every key of an attrs object except the id and the point data: what an edit of a stroke's
// look or place changes.
QStringList editKeys(const QJsonObject &a, const QJsonObject &b, const QJsonObject &c)
{
    // The union is taken so that a key present in just one of the objects, added or removed by a
    // side, is still compared.
    QStringList keys = unionKeys(a, b, c);
    keys.removeAll(QStringLiteral("id"));
    for (const QString &key : pointDataKeys())
        keys.removeAll(key);
    return keys;
}

// The point (x, y) maps to (x*m[0] + y*m[2] + m[4], x*m[1] + y*m[3] + m[5]), and d is the
// determinant m[0]*m[3] - m[1]*m[2], which the caller must have found finite and not zero. For {2,
// 0, 0, 2, 10, 0} d is 4 and the inverse scales by 0.5 and shifts x by -5, so that 10 goes back to
// 0.
Transform inverse(const Transform &m, double d)
{
    return {m[3] / d, -m[1] / d, -m[2] / d, m[0] / d, (m[2] * m[5] - m[3] * m[4]) / d, (m[1] * m[4] - m[0] * m[5]) / d};
}

// a followed by b, in the order of QTransform's product.
Transform then(const Transform &a, const Transform &b)
{
    // The order matters: a shift of x by 10 followed by a doubling gives a shift of 20 (a[4] *
    // b[0]), the other way round it stays 10.
    return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3], a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

} // namespace

// The keys carryStrokeEdit takes from an edited stroke into a shape's own attrs. The transform m
// isn't among them, because a shape follows a move through its points instead.
const QStringList &strokeStyleKeys()
{
    static const QStringList keys{QStringLiteral("color"), QStringLiteral("width"), QStringLiteral("opacity"),
                                  QStringLiteral("group")};
    return keys;
}

// Doubles as a check: nothing comes back when a node has no id or two nodes share one, as matching
// by id would then be ambiguous.
std::optional<std::map<QString, QJsonValue>> indexById(const NodeList &list)
{
    std::map<QString, QJsonValue> out;
    for (const QJsonValue &node : list) {
        const auto id = attrId(node);
        if (!id || !out.emplace(*id, node).second)
            return std::nullopt;
    }
    return out;
}

// Works on a copy and goes down through content, so whole subtrees can be compared for edits other
// than to the points themselves. Anything that isn't an object comes back as it is.
QJsonValue withoutPointData(const QJsonValue &node)
{
    if (!node.isObject())
        return node;
    QJsonObject object = node.toObject();
    const QString attrsKey = QStringLiteral("attrs");
    if (object.value(attrsKey).isObject()) {
        QJsonObject attrs = object.value(attrsKey).toObject();
        if (isType(node, QStringLiteral("inkStroke"))) {
            attrs.remove(QStringLiteral("pts"));
            attrs.remove(QStringLiteral("ink"));
        } else if (isType(node, QStringLiteral("paperShape")) && attrs.value(QStringLiteral("sourceInk")).isObject()) {
            // A shape carries the stroke it was made from, points included, so these are dropped
            // there too.
            QJsonObject source = attrs.value(QStringLiteral("sourceInk")).toObject();
            source.remove(QStringLiteral("pts"));
            source.remove(QStringLiteral("ink"));
            attrs.insert(QStringLiteral("sourceInk"), source);
        }
        // QJsonObject hands out values, not references: each changed inner object has to be put
        // back into its parent or the removal is lost.
        object.insert(attrsKey, attrs);
    }
    const QString contentKey = QStringLiteral("content");
    if (object.value(contentKey).isArray()) {
        QJsonArray content;
        for (const QJsonValue &child : object.value(contentKey).toArray())
            content.append(withoutPointData(child));
        object.insert(contentKey, content);
    }
    return object;
}

// Anything but an array of exactly six numbers counts as the identity, so a stroke without m is
// one that was never moved.
Transform transformOf(const QJsonValue &m)
{
    const Transform identity{1, 0, 0, 1, 0, 0};
    if (!m.isArray())
        return identity;
    const QJsonArray array = m.toArray();
    if (array.size() != 6)
        return identity;
    Transform out{};
    for (qsizetype i = 0; i < 6; ++i) {
        if (!array.at(i).isDouble())
            return identity;
        out[size_t(i)] = array.at(i).toDouble();
    }
    return out;
}

// Uses the same layout as inverse and then: {1, 0, 0, 1, 5, 0} takes [2, 3] to [7, 3]. A value
// that doesn't start with two numbers is returned unchanged.
QJsonValue mapPoint(const Transform &t, const QJsonValue &point)
{
    if (!point.isArray())
        return point;
    const QJsonArray array = point.toArray();
    if (array.size() < 2 || !array.at(0).isDouble() || !array.at(1).isDouble())
        return point;
    const double x = array.at(0).toDouble();
    const double y = array.at(1).toDouble();
    return QJsonArray{x * t[0] + y * t[2] + t[4], x * t[1] + y * t[3] + t[5]};
}

// The replacement goes in at the place of the node, which keeps the stacking of the list; an empty
// replacement removes it. Nodes without an id never match.
NodeList replaceById(const NodeList &list, const QString &id, const NodeList &replacement)
{
    NodeList out;
    for (const QJsonValue &node : list) {
        if (attrId(node) == id)
            out.insert(out.end(), replacement.begin(), replacement.end());
        else
            out.push_back(node);
    }
    return out;
}

// One node in, one node out: order and length stay the same, and entries of the map whose id isn't
// in the list have no effect.
NodeList substituteById(const NodeList &list, const std::map<QString, QJsonValue> &nodes)
{
    NodeList out;
    out.reserve(list.size());
    for (const QJsonValue &node : list) {
        const auto id = attrId(node);
        const auto it = id ? nodes.find(*id) : nodes.end();
        out.push_back(it != nodes.end() ? it->second : node);
    }
    return out;
}

NodeList withoutIds(const NodeList &list, const QSet<QString> &ids)
{
    NodeList out;
    for (const QJsonValue &node : list)
        if (!ids.contains(idOrEmpty(node)))
            out.push_back(node);
    return out;
}

// Finds, for each base stroke that this side no longer has, the new strokes cut from it. A stroke
// without an entry in the result was kept, or it went without leaving pieces.
PiecesMap piecesByStroke(const NodeList &baseStrokes, const NodeList &side, const QSet<QString> &baseIds)
{
    const QSet<QString> sideIds = idsOf(side);
    // A stroke the side still has is left out, so new strokes can't be taken for its pieces.
    std::vector<std::pair<QString, SourceRange>> missing;
    for (const QJsonValue &stroke : baseStrokes) {
        const auto id = attrId(stroke);
        const auto range = sourceRange(stroke);
        if (id && !sideIds.contains(*id) && range)
            missing.emplace_back(*id, *range);
    }
    PiecesMap out;
    for (const QJsonValue &object : side) {
        // Pieces are new objects: a stroke already in base isn't one of this side's cuts, even if
        // it has a src from an earlier cut.
        if (!isType(object, QStringLiteral("inkStroke")) || baseIds.contains(idOrEmpty(object)) ||
            !attrsOf(object).value(QStringLiteral("src")).isArray())
            continue;
        const auto range = sourceRange(object);
        if (!range)
            continue;
        for (const auto &[id, whole] : missing) {
            // Ranges count along the root stroke, so cutting a piece again works as well: a base
            // stroke covering 10 to 20 of a root owns a new piece covering 10 to 14 of the same
            // root.
            if (whole.root == range->root && whole.from <= range->from && range->to <= whole.to) {
                out[id].push_back(object);
                // A piece goes to the first stroke that contains it and to no other, so handling
                // one stroke later can't touch the pieces of another.
                break;
            }
        }
    }
    return out;
}

// Intersects the pieces of both sides, so a part that either side erased is gone. Gives nothing
// when the stroke has no range, when the intersections overlap each other, or when neither side's
// points can be cut to a needed range.
std::optional<MergedPieces> mergePieces(const QJsonValue &stroke, const NodeList &localPieces,
                                        const NodeList &remotePieces)
{
    const QJsonObject t = attrsOf(stroke);
    const auto whole = sourceRange(stroke);
    if (!whole)
        return std::nullopt;
    struct Overlap {
        double lo;
        double hi;
        size_t local;
        QJsonValue remote;
    };
    std::vector<Overlap> overlaps;
    for (size_t i = 0; i < localPieces.size(); ++i) {
        const auto li = sourceRange(localPieces[i]);
        if (!li)
            continue;
        for (const QJsonValue &remote : remotePieces) {
            const auto ri = sourceRange(remote);
            if (!ri)
                continue;
            const double lo = std::max(li->from, ri->from);
            const double hi = std::min(li->to, ri->to);
            // Ranges that only touch share nothing. Local pieces 0 to 4 and 6 to 10 against a
            // remote piece 0 to 7 give 0 to 4 and 6 to 7.
            if (lo < hi)
                overlaps.push_back(Overlap{lo, hi, i, remote});
        }
    }
    // The check below compares neighbours only, which is enough once the ranges are ordered by
    // their start.
    std::stable_sort(overlaps.begin(), overlaps.end(), [](const Overlap &a, const Overlap &b) {
        return a.lo < b.lo || (a.lo == b.lo && a.hi < b.hi);
    });
    // Overlapping results, such as 0 to 4 and 3 to 6, mean that the pieces of one side cover the
    // same part twice; there is no single way to cut them.
    for (size_t k = 1; k < overlaps.size(); ++k)
        if (overlaps[k].lo < overlaps[k - 1].hi)
            return std::nullopt;

    MergedPieces out;
    // Has the same indexes as localPieces; an entry left empty means that remote erased all of
    // that piece.
    out.perLocalPiece.resize(localPieces.size());
    for (const Overlap &o : overlaps) {
        const QJsonObject la = attrsOf(localPieces[o.local]);
        const QJsonObject ra = attrsOf(o.remote);
        const auto li = sourceRange(localPieces[o.local]);
        const auto ri = sourceRange(o.remote);
        QJsonObject piece;
        // Both ranges can be read unchecked, since only pieces that have one got into overlaps. A
        // piece that survives whole is taken as it is, with its id and points, and not cut again.
        if (li->from == o.lo && li->to == o.hi) {
            piece = la;
        } else if (ri->from == o.lo && ri->to == o.hi) {
            piece = ra;
        } else if (o.hi - o.lo < 0.5) {
            // Drops slivers left by two cuts at nearly the same place. The test comes after the
            // two above, so a piece this short that a side made itself is kept.
            continue;
        } else if (auto cut = strokePiece(la, whole->root, o.lo, o.hi)) {
            // The local points are tried first; the remote ones serve when the local piece can't
            // be cut to this range.
            piece = *cut;
        } else if (auto other = strokePiece(ra, whole->root, o.lo, o.hi)) {
            piece = *other;
        } else {
            return std::nullopt;
        }
        // The look and place are merged against the uncut stroke, whichever side the points came
        // from. The id and the point data stay those of the chosen piece.
        for (const QString &key : editKeys(t, la, ra))
            setOrRemove(piece, key, threeWay(t.value(key), la.value(key), ra.value(key), out.overlap));
        out.perLocalPiece[o.local].push_back(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("inkStroke")}, {QStringLiteral("attrs"), piece}});
    }
    return out;
}

// Brings the other side's edit of the whole stroke into the objects made from it. Without keys the
// objects are pieces and take every changed attribute; with keys they are shapes, which take those
// keys, have their points moved, and get the full edit in their sourceInk.
StrokeEdit carryStrokeEdit(const NodeList &pieces, const QJsonValue &stroke, const QJsonValue &edited,
                           bool piecesAreLocal, const std::optional<QStringList> &keys)
{
    const QJsonObject g = attrsOf(stroke);
    const QJsonObject b = attrsOf(edited);
    const QStringList changed = editKeys(g, b, QJsonObject());
    StrokeEdit out;
    const auto step = [&](const QJsonObject &a, const QStringList &list) {
        QJsonObject result = a;
        for (const QString &k : list) {
            const QJsonValue before = g.value(k);
            // What the edit left alone isn't looked at, so the piece keeps its own value there.
            if (jsonEqual(before, b.value(k)))
                continue;
            // Sorts the two values into local and remote, so that local wins a clash no matter
            // which side did the cutting. For a red stroke with a green piece and a blue edit, the
            // result is green when the pieces are local and blue when they are remote; both set
            // overlap.
            const QJsonValue ours = piecesAreLocal ? a.value(k) : b.value(k);
            const QJsonValue theirs = piecesAreLocal ? b.value(k) : a.value(k);
            QJsonValue value = ours;
            if (jsonEqual(ours, theirs) || jsonEqual(before, theirs))
                value = ours;
            else if (jsonEqual(before, ours))
                value = theirs;
            else
                out.overlap = true;
            setOrRemove(result, k, value);
        }
        return result;
    };
    for (const QJsonValue &piece : pieces) {
        // The result is keyed by id, so a piece without one can't be handed back and stays as it
        // was.
        const auto id = attrId(piece);
        if (!piece.isObject() || !id)
            continue;
        const QJsonObject a = attrsOf(piece);
        QJsonObject attrs;
        if (!keys) {
            attrs = step(a, changed);
        } else {
            attrs = step(a, *keys);
            const QString m = QStringLiteral("m");
            const QString pts = QStringLiteral("pts");
            if (!jsonEqual(g.value(m), b.value(m)) && a.value(pts).isArray()) {
                // The shape moves with the stroke it was made from.
                const Transform from = transformOf(g.value(m));
                const Transform to = transformOf(b.value(m));
                const double d = from[0] * from[3] - from[1] * from[2];
                // A transform that flattens the plane has no inverse; the points then stay where
                // they are while the other changes still apply.
                if (std::isfinite(d) && d != 0) {
                    // Undoes the old transform and applies the new one. When m goes from a shift
                    // of 10 to a shift of 15 in x, the move is a shift of 5, and a point at [12,
                    // 3] lands on [17, 3].
                    const Transform move = then(inverse(from, d), to);
                    QJsonArray moved;
                    for (const QJsonValue &point : a.value(pts).toArray())
                        moved.append(mapPoint(move, point));
                    attrs.insert(pts, moved);
                }
            }
            // The stroke kept inside the shape gets all changed keys, m among them, and so matches
            // the edited stroke in look and place.
            const QString sourceInk = QStringLiteral("sourceInk");
            if (a.value(sourceInk).isObject())
                attrs.insert(sourceInk, step(a.value(sourceInk).toObject(), changed));
        }
        QJsonObject node = piece.toObject();
        node.insert(QStringLiteral("attrs"), attrs);
        out.updated[*id] = node;
    }
    return out;
}

// Looks for a new shape whose sourceInk has the points of this stroke. Nothing comes back when the
// stroke was simply deleted.
std::optional<QJsonValue> recognizedShape(const NodeList &side, const QSet<QString> &baseIds,
                                          const QJsonValue &stroke, const QJsonValue &otherStroke)
{
    const QJsonObject sa = attrsOf(stroke);
    const QJsonObject ea = attrsOf(otherStroke);
    for (const QJsonValue &object : side) {
        const QJsonValue source = attrsOf(object).value(QStringLiteral("sourceInk"));
        if (!isType(object, QStringLiteral("paperShape")) || baseIds.contains(idOrEmpty(object)) || !source.isObject())
            continue;
        const QJsonObject si = source.toObject();
        // The source may match the stroke as in base or as the other side has it now; either is
        // enough.
        for (const QJsonObject *a : {&sa, &ea}) {
            const auto same = [&](const char *key) {
                return jsonEqual(si.value(QLatin1String(key)), a->value(QLatin1String(key)));
            };
            // Two absent values must not count as a match, or a shape without points would fit any
            // stroke that lacks the same key.
            const auto sameDefined = [&](const char *key) {
                return !si.value(QLatin1String(key)).isUndefined() && same(key);
            };
            if (same("n") && same("src") && (sameDefined("pts") || sameDefined("ink")))
                return object;
        }
    }
    return std::nullopt;
}

// Takes the strokes of base one at a time and rewrites copies of both lists for the merge by id
// that follows. Nothing is returned when ids are missing or doubled in a list, or when a cut
// stroke may have gone to another page; context.overlaps may already have been raised by then.
std::optional<std::pair<NodeList, NodeList>> reconcileInk(const NodeList &base, const NodeList &local,
                                                          const NodeList &remote, const QSet<QString> &localIds,
                                                          const QSet<QString> &remoteIds, Context &context)
{
    if (!indexById(base) || !indexById(local) || !indexById(remote))
        return std::nullopt;
    NodeList l2 = local;
    NodeList r2 = remote;
    const QSet<QString> baseIds = idsOf(base);
    NodeList strokes;
    for (const QJsonValue &object : base)
        if (isType(object, QStringLiteral("inkStroke")))
            strokes.push_back(object);
    if (strokes.empty())
        return std::make_pair(l2, r2);

    // Computed once, before any rewriting. This holds through the loop because a piece belongs to
    // one stroke only, and each round changes just its own stroke and what was made from it.
    const PiecesMap localPieces = piecesByStroke(strokes, l2, baseIds);
    const PiecesMap remotePieces = piecesByStroke(strokes, r2, baseIds);
    const NodeList none;
    FirstById localAt(l2);
    FirstById remoteAt(r2);
    for (const QJsonValue &stroke : strokes) {
        const QString s = idOrEmpty(stroke);
        // Copies, not references: l2 and r2 are replaced below while these values are still in
        // use.
        const std::optional<QJsonValue> ls = localAt.find(s);
        const std::optional<QJsonValue> rs = remoteAt.find(s);
        const auto lpAt = localPieces.find(s);
        const auto rpAt = remotePieces.find(s);
        const NodeList &lp = lpAt != localPieces.end() ? lpAt->second : none;
        const NodeList &rp = rpAt != remotePieces.end() ? rpAt->second : none;
        // Cut means gone with pieces left behind. A stroke gone without pieces was deleted, turned
        // into a shape or moved away, and takes the later branches.
        const bool localCut = !ls && !lp.empty();
        const bool remoteCut = !rs && !rp.empty();

        // The other side's edit of the whole stroke goes into what one side made of it (pieces
        // or a shape); the side that kept the stroke gets it back as in base, so that the id
        // merge drops it as deleted there and unchanged here.
        const auto carryInto = [&](NodeList &made, FirstById &madeAt, NodeList &kept, FirstById &keptAt,
                                   const NodeList &objects, const QJsonValue &edited, bool madeLocally,
                                   const std::optional<QStringList> &keys) {
            const StrokeEdit edit = carryStrokeEdit(objects, stroke, edited, madeLocally, keys);
            // Counts a stroke once, however many of its attributes clashed.
            context.overlaps += edit.overlap ? 1 : 0;
            made = substituteById(made, edit.updated);
            madeAt.reset(made);
            kept = replaceById(kept, s, {stroke});
            keptAt.reset(kept);
        };
        // One side removed the stroke without pieces, the other changed it: when the removal
        // made a shape of it, the change goes into the shape; otherwise the change stands.
        const auto intoShape = [&](NodeList &made, FirstById &madeAt, NodeList &kept, FirstById &keptAt,
                                   const QJsonValue &edited, bool madeLocally) {
            // Without an edit beyond the points there is nothing to carry over, and the lists stay
            // as they are.
            if (jsonEqual(withoutPointData(edited), withoutPointData(stroke)))
                return;
            if (const auto shape = recognizedShape(made, baseIds, stroke, edited))
                carryInto(made, madeAt, kept, keptAt, {*shape}, edited, madeLocally, strokeStyleKeys());
        };
        // One side cut it and the other has neither it nor pieces of it here: deleted there,
        // unless it went to another page, which a merge of this page can't follow.
        const auto dropPieces = [&](NodeList &made, FirstById &madeAt, const NodeList &pieces,
                                    const QSet<QString> &otherPaper) {
            // False makes reconcileInk give up on the whole page, discarding what it has rewritten
            // so far.
            if (otherPaper.contains(s))
                return false;
            made = withoutIds(made, idsOf(pieces));
            madeAt.reset(made);
            return true;
        };

        // The branches go from cut on one side and kept on the other, to cut on both, to cut on
        // one and gone on the other, to gone without pieces. A stroke that both sides kept, or
        // both lost without pieces, matches none and is left to the merge by id.
        if (localCut && rs) {
            carryInto(l2, localAt, r2, remoteAt, lp, *rs, true, std::nullopt);
        } else if (remoteCut && ls) {
            carryInto(r2, remoteAt, l2, localAt, rp, *ls, false, std::nullopt);
        } else if (localCut && remoteCut) {
            if (const auto pieces = mergePieces(stroke, lp, rp)) {
                context.overlaps += pieces->overlap ? 1 : 0;
                NodeList rebuilt;
                // Puts the cut-down pieces where the local piece stood, so the local stacking
                // order survives. When k reaches lp.size() the object isn't a piece and is copied
                // over.
                for (const QJsonValue &object : l2) {
                    const auto id = attrId(object);
                    size_t k = 0;
                    while (k < lp.size() && (!id || attrId(lp[k]) != *id))
                        ++k;
                    if (k < lp.size())
                        rebuilt.insert(rebuilt.end(), pieces->perLocalPiece[k].begin(), pieces->perLocalPiece[k].end());
                    else
                        rebuilt.push_back(object);
                }
                l2 = rebuilt;
                localAt.reset(l2);
            } else {
                // The pieces couldn't be combined: the local ones stand as they are and the clash
                // is counted.
                ++context.overlaps;
            }
            // The remote pieces go in either case. Left in, they would come through the merge by
            // id as additions and lie on top of the local ones.
            r2 = withoutIds(r2, idsOf(rp));
            remoteAt.reset(r2);
        } else if (localCut) {
            if (!dropPieces(l2, localAt, lp, remoteIds))
                return std::nullopt;
        } else if (remoteCut) {
            if (!dropPieces(r2, remoteAt, rp, localIds))
                return std::nullopt;
        } else if (!ls && rs) {
            intoShape(l2, localAt, r2, remoteAt, *rs, true);
        } else if (ls && !rs) {
            intoShape(r2, remoteAt, l2, localAt, *ls, false);
        }
    }
    return std::make_pair(l2, r2);
}

} // namespace velm::merge
