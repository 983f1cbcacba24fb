#include "document/json.h"
#include "document/paperrules.h"
#include "paper/model/ops.h"
#include "paper/model/papers.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace velm::paper::ops {

namespace {

using velm::doc::Node;
using Kind = Op::Kind;

const QString kContent = QStringLiteral("content");
const QString kId = QStringLiteral("id");

std::optional<std::size_t> pagePosition(const Node &paper, const QString &id)
{
    for (std::size_t i = 0; i < paper.content.size(); ++i) {
        if (nodeId(paper.content[i]) == id)
            return i;
    }
    return std::nullopt;
}

// The ids a new object or page may not take: the paper's own, its pages' and their objects'.
QSet<QString> takenIds(const Node &paper)
{
    QSet<QString> ids{nodeId(paper)};
    for (const Node &page : paper.content) {
        ids.insert(nodeId(page));
        for (const Node &object : page.content)
            ids.insert(nodeId(object));
    }
    return ids;
}

QString outOfRange(qint64 index)
{
    return QStringLiteral("index %1 out of range").arg(index);
}

// Moves the element at from so that it ends at to.
void moveWithin(std::vector<Node> &list, std::size_t from, std::size_t to)
{
    Node moved = std::move(list[from]);
    list.erase(list.begin() + std::ptrdiff_t(from));
    list.insert(list.begin() + std::ptrdiff_t(to), std::move(moved));
}

class Applier {
public:
    Applier(Node paper, bool lenient, const std::function<bool(const QString &)> &takenElsewhere,
            const ObjectPlaces *places = nullptr)
        : paper_(std::move(paper)), lenient_(lenient), takenElsewhere_(takenElsewhere), places_(places)
    {
    }

    void run(const Op &op)
    {
        // Only an update leaves every object where it was.
        if (op.kind != Kind::update && op.kind != Kind::updatePage && op.kind != Kind::updatePaper) {
            ownPlaces_.reset();
            places_ = nullptr;
        }
        switch (op.kind) {
        case Kind::insert:
            return insert(op);
        case Kind::remove:
            return remove(op);
        case Kind::update:
            return update(op);
        case Kind::move:
            return move(op);
        case Kind::insertPage:
            return insertPage(op);
        case Kind::deletePage:
            return deletePage(op);
        case Kind::movePage:
            return movePage(op);
        case Kind::updatePage:
            return updatePage(op);
        case Kind::updatePaper:
            return updatePaper(op);
        }
    }

    Applied finish()
    {
        std::reverse(inverse_.begin(), inverse_.end());
        return {std::move(paper_), std::move(inverse_)};
    }

    // Each operation undoes at most one.
    void reserve(std::size_t count) { inverse_.reserve(count); }

    // The node as it stands, for a caller whose node this applier took over.
    Node release() { return std::move(paper_); }

    // What update() would report, for every update of the list before any is made; nothing when
    // all fit. Only for a list of updates: they move no object, so each is checked against the
    // places all of them see.
    void checkUpdates(const std::vector<Op> &ops)
    {
        for (const Op &op : ops) {
            const auto at = position(op.id);
            if (!at) {
                report(QStringLiteral("no object ") + op.id);
                continue;
            }
            if (op.after.contains(kId)) {
                report(QStringLiteral("an id never changes"));
                continue;
            }
            const auto content = op.after.constFind(kContent);
            if (content != op.after.constEnd() &&
                (paper_.content[at->first].content[at->second].type != u"paperText" || !content->isArray()))
                report(QStringLiteral("only a text box has content"));
        }
    }

private:
    // Strictly the misfit ends the whole call; leniently the caller goes on as its step says.
    void report(const QString &message) const
    {
        if (!lenient_)
            throw OpError(message.toUtf8().toStdString());
    }

    // A position that must lie within 0 … greatest, clamped into it after the report.
    std::size_t fitted(qint32 index, std::size_t greatest) const
    {
        if (index < 0 || std::size_t(index) > greatest) {
            report(outOfRange(index));
            return index < 0 ? 0 : greatest;
        }
        return std::size_t(index);
    }

    void insert(const Op &op)
    {
        const auto at = pagePosition(paper_, op.page);
        if (!at) {
            report(QStringLiteral("no page ") + op.page);
            return;
        }
        std::vector<Item> items = op.items;
        std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.index < b.index; });
        QSet<QString> taken = takenIds(paper_);
        std::vector<Node> &objects = paper_.content[*at].content;
        QStringList inserted;
        for (Item &item : items) {
            const QString id = nodeId(item.object);
            if (isTaken(taken, id)) {
                report(id + QStringLiteral(" already exists"));
                continue;
            }
            const std::size_t index = fitted(item.index, objects.size());
            objects.insert(objects.begin() + std::ptrdiff_t(index), std::move(item.object));
            taken.insert(id);
            inserted.append(id);
        }
        if (!inserted.isEmpty())
            inverse_.push_back(ops::remove(op.page, inserted));
    }

    void remove(const Op &op)
    {
        const auto at = pagePosition(paper_, op.page);
        if (!at) {
            report(QStringLiteral("no page ") + op.page);
            return;
        }
        const QSet<QString> wanted(op.ids.cbegin(), op.ids.cend());
        std::vector<Node> &objects = paper_.content[*at].content;
        std::vector<Node> kept;
        std::vector<Item> removed;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (wanted.contains(nodeId(objects[i])))
                removed.push_back({qint32(i), objects[i]});
            else
                kept.push_back(objects[i]);
        }
        if (removed.size() != std::size_t(wanted.size()))
            report(QStringLiteral("an object to delete is not on the page"));
        if (removed.empty())
            return;
        objects = std::move(kept);
        inverse_.push_back(insertItems(op.page, std::move(removed)));
    }

    // Where each object stands, the first of a repeated id as a walk from the top would find it.
    // Built on the first update after a change of places, so a run of updates (a nudge of a
    // whole page) walks the paper once instead of once an object.
    std::optional<std::pair<std::size_t, std::size_t>> position(const QString &id)
    {
        if (!places_ && !ownPlaces_)
            ownPlaces_ = ObjectPlaces::of(paper_);
        const std::optional<ObjectPlaces::Place> place = (places_ ? *places_ : *ownPlaces_).find(paper_, id);
        if (!place)
            return std::nullopt;
        return std::pair{place->page, place->object};
    }

    void update(const Op &op)
    {
        const auto at = position(op.id);
        if (!at) {
            report(QStringLiteral("no object ") + op.id);
            return;
        }
        if (op.after.contains(kId)) {
            report(QStringLiteral("an id never changes"));
            return;
        }
        Node &node = paper_.content[at->first].content[at->second];
        const auto content = op.after.constFind(kContent);
        if (content != op.after.constEnd() && (node.type != u"paperText" || !content->isArray())) {
            report(QStringLiteral("only a text box has content"));
            return;
        }
        QJsonObject prior = priorValues(node, op.after);
        if (content != op.after.constEnd()) {
            std::vector<Node> blocks;
            for (const QJsonValue &element : content->toArray()) {
                if (auto block = readNode(element))
                    blocks.push_back(std::move(*block));
            }
            node.content = std::move(blocks);
        }
        // Moved into the merge: attributes this node alone holds change where they stand.
        node.attrs = mergedAttributes(node.type, node.attrs ? std::move(*node.attrs) : QJsonObject(), op.after);
        inverse_.push_back(ops::update(op.id, std::move(prior)));
    }

    void move(const Op &op)
    {
        const auto at = pagePosition(paper_, op.page);
        std::optional<std::size_t> from;
        if (at) {
            const std::vector<Node> &objects = paper_.content[*at].content;
            for (std::size_t i = 0; i < objects.size() && !from; ++i) {
                if (nodeId(objects[i]) == op.id)
                    from = i;
            }
        }
        if (!from) {
            report(QStringLiteral("no object %1 on page %2").arg(op.id, op.page));
            return;
        }
        std::vector<Node> &objects = paper_.content[*at].content;
        const std::size_t to = fitted(op.index, objects.size() - 1);
        if (to == *from)
            return;
        moveWithin(objects, *from, to);
        inverse_.push_back(ops::move(op.page, op.id, qint32(*from)));
    }

    void insertPage(const Op &op)
    {
        QSet<QString> taken = takenIds(paper_);
        const QString id = nodeId(op.pageNode);
        if (isTaken(taken, id)) {
            report(id + QStringLiteral(" already exists"));
            return;
        }
        taken.insert(id);
        // The objects' ids count too: a page coming back after one of its objects has turned up
        // elsewhere (a paste that kept ids, a rebase) would otherwise hold a second object with
        // that id, and the note would no longer read. Leniently the page comes without them.
        Node page = op.pageNode;
        std::vector<Node> kept;
        kept.reserve(page.content.size());
        for (Node &object : page.content) {
            const QString objectId = nodeId(object);
            if (isTaken(taken, objectId)) {
                report(objectId + QStringLiteral(" already exists"));
                continue;
            }
            taken.insert(objectId);
            kept.push_back(std::move(object));
        }
        page.content = std::move(kept);
        const std::size_t index = fitted(op.index, paper_.content.size());
        paper_.content.insert(paper_.content.begin() + std::ptrdiff_t(index), std::move(page));
        inverse_.push_back(ops::deletePage(id));
    }

    void deletePage(const Op &op)
    {
        const auto at = pagePosition(paper_, op.id);
        if (!at) {
            report(QStringLiteral("no page ") + op.id);
            return;
        }
        if (paper_.content.size() == 1) {
            report(QStringLiteral("a paper keeps at least one page"));
            return;
        }
        Node removed = std::move(paper_.content[*at]);
        paper_.content.erase(paper_.content.begin() + std::ptrdiff_t(*at));
        inverse_.push_back(ops::insertPage(qint32(*at), removed));
    }

    void movePage(const Op &op)
    {
        const auto at = pagePosition(paper_, op.id);
        if (!at) {
            report(QStringLiteral("no page ") + op.id);
            return;
        }
        const std::size_t to = fitted(op.index, paper_.content.size() - 1);
        if (to == *at)
            return;
        moveWithin(paper_.content, *at, to);
        inverse_.push_back(ops::movePage(op.id, qint32(*at)));
    }

    void updatePage(const Op &op)
    {
        const auto at = pagePosition(paper_, op.id);
        if (!at) {
            report(QStringLiteral("no page ") + op.id);
            return;
        }
        if (op.after.contains(kId) || op.after.contains(kContent)) {
            report(QStringLiteral("not a page attribute"));
            return;
        }
        Node &page = paper_.content[*at];
        const QJsonObject prior = priorValues(page, op.after);
        page.attrs = mergedAttributes(QStringLiteral("paperPage"), page.attrs, op.after);
        inverse_.push_back(ops::updatePage(op.id, prior));
    }

    void updatePaper(const Op &op)
    {
        if (op.after.contains(kId) || op.after.contains(kContent)) {
            report(QStringLiteral("not a paper attribute"));
            return;
        }
        const QJsonObject prior = priorValues(paper_, op.after);
        paper_.attrs = mergedAttributes(QStringLiteral("paper"), paper_.attrs, op.after);
        inverse_.push_back(ops::updatePaper(prior));
    }

    bool isTaken(const QSet<QString> &taken, const QString &id) const
    {
        return taken.contains(id) || (takenElsewhere_ && takenElsewhere_(id));
    }

    Node paper_;
    bool lenient_;
    const std::function<bool(const QString &)> &takenElsewhere_;
    std::vector<Op> inverse_;
    // The places of the node, made on the first update after a change of places.
    std::optional<ObjectPlaces> ownPlaces_;
    // The caller's places of the node as handed over, until an operation moves an object.
    const ObjectPlaces *places_ = nullptr;
};

} // namespace

QJsonObject priorValues(const Node &node, const QJsonObject &after)
{
    // after's own keys with their values replaced where they stand: inserting each key into a new
    // object cost most of an update of a moved stroke.
    QJsonObject prior = after;
    for (auto it = prior.begin(); it != prior.end(); ++it) {
        const QString key = it.key();
        if (key == kContent) {
            QJsonArray content;
            for (const Node &child : node.content)
                content.append(child.toJson());
            it.value() = content;
        } else {
            const QJsonValue current = node.attrs ? node.attrs->value(key) : QJsonValue(QJsonValue::Undefined);
            it.value() = current.isUndefined() ? QJsonValue(QJsonValue::Null) : current;
        }
    }
    return prior;
}

QJsonObject mergedAttributes(const QString &type, const std::optional<QJsonObject> &current, const QJsonObject &after)
{
    return mergedAttributes(type, current.value_or(QJsonObject()), after);
}

QJsonObject mergedAttributes(const QString &type, QJsonObject current, const QJsonObject &after)
{
    QJsonObject merged = std::move(current);
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (it.key() == kContent)
            continue;
        if (it.value().isNull())
            merged.remove(it.key());
        else
            merged.insert(it.key(), it.value());
    }
    // Dropped from the object in place rather than copied into a new one member by member: a
    // nudge of a full page merges thousands of objects, and the copy cost more than the edit.
    for (auto it = merged.begin(); it != merged.end();) {
        if (it->isNull() || it->isUndefined())
            it = merged.erase(it);
        else
            ++it;
    }
    const QJsonObject &defaults = velm::paper::defaultAttributes(type);
    for (auto byDefault = defaults.constBegin(); byDefault != defaults.constEnd(); ++byDefault) {
        const auto found = merged.find(byDefault.key());
        if (found != merged.end() && velm::json::equal(found.value(), byDefault.value()))
            merged.erase(found);
    }
    return merged;
}

Applied apply(const std::vector<Op> &ops, Node paper, bool lenient)
{
    return apply(ops, std::move(paper), lenient, {});
}

Applied apply(const std::vector<Op> &ops, Node paper, bool lenient,
              const std::function<bool(const QString &)> &takenElsewhere)
{
    Applier applier(std::move(paper), lenient, takenElsewhere);
    applier.reserve(ops.size());
    for (const Op &op : ops)
        applier.run(op);
    return applier.finish();
}

ObjectPlaces ObjectPlaces::of(const Node &paper)
{
    ObjectPlaces places;
    qsizetype count = 0;
    for (const Node &page : paper.content)
        count += qsizetype(page.content.size());
    places.at.reserve(count);
    for (std::size_t p = 0; p < paper.content.size(); ++p) {
        const std::vector<Node> &objects = paper.content[p].content;
        for (std::size_t o = 0; o < objects.size(); ++o) {
            // One lookup: a place the id already had is its first and stays.
            const auto before = places.at.size();
            Place &place = places.at[nodeId(objects[o])];
            if (places.at.size() == before)
                places.repeated = true;
            else
                place = Place{p, o};
        }
    }
    return places;
}

std::optional<ObjectPlaces::Place> ObjectPlaces::find(const Node &paper, const QString &id) const
{
    const auto it = at.constFind(id);
    if (it == at.constEnd())
        return std::nullopt;
    if (it->page < paper.content.size() && it->object < paper.content[it->page].content.size() &&
        nodeId(paper.content[it->page].content[it->object]) == id)
        return *it;
    for (std::size_t p = 0; p < paper.content.size(); ++p) {
        const std::vector<Node> &objects = paper.content[p].content;
        for (std::size_t o = 0; o < objects.size(); ++o) {
            if (nodeId(objects[o]) == id)
                return Place{p, o};
        }
    }
    return std::nullopt;
}

const Node *ObjectPlaces::node(const Node &paper, const QString &id) const
{
    const std::optional<Place> place = find(paper, id);
    return place ? &paper.content[place->page].content[place->object] : nullptr;
}

std::vector<Op> applyUpdatesInPlace(const std::vector<Op> &ops, Node &paper, bool lenient, const ObjectPlaces *places)
{
    if (!std::all_of(ops.cbegin(), ops.cend(), [](const Op &op) { return op.kind == Kind::update; }))
        throw std::logic_error("only updates are applied in place");
    const std::function<bool(const QString &)> none;
    Applier applier(std::move(paper), lenient, none, places);
    try {
        if (!lenient)
            applier.checkUpdates(ops);
        applier.reserve(ops.size());
        for (const Op &op : ops)
            applier.run(op);
    } catch (...) {
        paper = applier.release();
        throw;
    }
    Applied applied = applier.finish();
    paper = std::move(applied.paper);
    return std::move(applied.inverse);
}

} // namespace velm::paper::ops
