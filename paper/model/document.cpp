#include "paper/model/document.h"

#include "document/ids.h"
#include "document/inkcodec.h"
#include "document/json.h"

#include <QJsonValue>
#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace velm::paper {

namespace {

using velm::doc::Node;
using Kind = ops::Op::Kind;

QSet<QString> changedPages(const Paper &paper, const std::vector<ops::Op> &ops)
{
    QSet<QString> changed;
    // The first page holding each object, made on the first update: a nudge of a whole page
    // asks for every object on it.
    QHash<QString, QString> holding;
    const auto pageHolding = [&](const QString &id) {
        if (holding.isEmpty()) {
            for (const PaperPage &page : paper.pages) {
                for (const PaperObject &object : page.objects) {
                    const QString objectId = object.id();
                    if (!holding.contains(objectId))
                        holding.insert(objectId, page.id);
                }
            }
        }
        return holding.value(id);
    };
    for (const ops::Op &op : ops) {
        switch (op.kind) {
        case Kind::insert:
        case Kind::remove:
        case Kind::move:
            changed.insert(op.page);
            break;
        case Kind::update: {
            const QString page = pageHolding(op.id);
            if (!page.isEmpty())
                changed.insert(page);
            break;
        }
        case Kind::insertPage: {
            const QString id = nodeId(op.pageNode);
            if (!id.isEmpty())
                changed.insert(id);
            break;
        }
        case Kind::updatePage:
            changed.insert(op.id);
            break;
        case Kind::deletePage:
        case Kind::movePage:
        case Kind::updatePaper:
            break;
        }
    }
    return changed;
}

// The pages of the objects a list of updates names, found at their places in the node.
QSet<QString> updatedPages(const Node &paperNode, const ops::ObjectPlaces &places, const std::vector<ops::Op> &ops)
{
    std::vector<bool> named(paperNode.content.size(), false);
    for (const ops::Op &op : ops) {
        const auto found = places.at.constFind(op.id);
        if (found != places.at.constEnd())
            named[found->page] = true;
    }
    QSet<QString> changed;
    for (std::size_t p = 0; p < named.size(); ++p) {
        if (!named[p])
            continue;
        const QString id = nodeId(paperNode.content[p]);
        if (!id.isEmpty())
            changed.insert(id);
    }
    return changed;
}

// Stable by index, as both the placements and the retargeting take the items.
std::vector<ops::Item> itemsByIndex(const ops::Op &op)
{
    std::vector<ops::Item> items = op.items;
    std::stable_sort(items.begin(), items.end(),
                     [](const ops::Item &a, const ops::Item &b) { return a.index < b.index; });
    return items;
}

// The paper record of a document, or NotPaper.
std::pair<Node, Paper> readDocument(const Node &document)
{
    const Node *block = paperBlock(document);
    if (!block)
        throw PaperDocument::NotPaper();
    auto paper = readPaper(*block);
    if (!paper || paper->pages.empty())
        throw PaperDocument::NotPaper();
    return {*block, std::move(*paper)};
}

PaperPage withoutObjects(const PaperPage &page)
{
    PaperPage bare;
    bare.id = page.id;
    bare.size = page.size;
    bare.templateName = page.templateName;
    bare.spacing = page.spacing;
    bare.tint = page.tint;
    bare.margin = page.margin;
    bare.bookmark = page.bookmark;
    bare.label = page.label;
    return bare;
}

// What an edit made only of inserts, or only of deletes, does to one page's objects: the page's
// object count before; for inserts, for every position after the edit, the new object's id there
// or the empty text where an older object stands; for deletes, for every position before it,
// whether its object goes. Worked out before applying and checked against the applied node
// after, it lets the records keep the page's other objects instead of reading every one again,
// and gives the page's damage without comparing the page before and after.
struct PlannedObjects {
    qsizetype before = 0;
    std::vector<QString> at;
    std::vector<bool> gone;
    bool removes = false;
};

const Node *pageNodeWithId(const Node &paperNode, const QString &id)
{
    for (const Node &page : paperNode.content)
        if (nodeId(page) == id)
            return &page;
    return nullptr;
}

// Only for pages whose records stand one for one with their nodes (none unreadable) and whose
// objects' ids are unique: the damage below relies on both. Nothing when the operations are not
// all inserts or all deletes; a page drops out when it does not qualify and goes the plain way.
QHash<QString, PlannedObjects> planObjects(const std::vector<ops::Op> &ops, const Node &paperNode, const Paper &paper)
{
    if (ops.empty())
        return {};
    const Kind kind = ops.front().kind;
    if (kind != Kind::insert && kind != Kind::remove)
        return {};
    QHash<QString, PlannedObjects> plans;
    QSet<QString> refused;
    for (const ops::Op &op : ops) {
        if (op.kind != kind)
            return {};
        if (refused.contains(op.page))
            continue;
        auto plan = plans.find(op.page);
        if (plan == plans.end()) {
            const Node *node = pageNodeWithId(paperNode, op.page);
            const PaperPage *page = findPage(paper, op.page);
            bool fits = node && page && node->content.size() == page->objects.size();
            QSet<QString> ids;
            if (fits) {
                ids.reserve(qsizetype(page->objects.size()));
                for (const PaperObject &object : page->objects) {
                    const QString id = object.id();
                    fits = fits && !ids.contains(id);
                    ids.insert(id);
                }
            }
            if (!fits) {
                refused.insert(op.page);
                continue;
            }
            PlannedObjects fresh;
            fresh.before = qsizetype(page->objects.size());
            fresh.removes = kind == Kind::remove;
            if (fresh.removes)
                fresh.gone.assign(page->objects.size(), false);
            else
                fresh.at.resize(page->objects.size());
            plan = plans.insert(op.page, std::move(fresh));
        }
        if (kind == Kind::remove) {
            const QSet<QString> wanted(op.ids.cbegin(), op.ids.cend());
            const std::vector<PaperObject> &objects = findPage(paper, op.page)->objects;
            for (size_t i = 0; i < objects.size(); ++i)
                if (wanted.contains(objects[i].id()))
                    plan->gone[i] = true;
            continue;
        }
        for (const ops::Item &item : itemsByIndex(op)) {
            const QString id = nodeId(item.object);
            if (id.isEmpty()) {
                plans.remove(op.page);
                refused.insert(op.page);
                break;
            }
            const qsizetype index = std::clamp<qsizetype>(item.index, 0, qsizetype(plan->at.size()));
            plan->at.insert(plan->at.begin() + index, id);
        }
    }
    return plans;
}

// Keeps the plans the applied node bears out: the page has exactly the planned number of
// objects and, for inserts, each planned id where the plan put it. An insert refused or clamped
// otherwise than planned drops its page, which then goes the plain way.
void confirmPlans(QHash<QString, PlannedObjects> &plans, const Node &appliedPaper)
{
    for (auto it = plans.begin(); it != plans.end();) {
        const Node *node = pageNodeWithId(appliedPaper, it.key());
        bool confirmed = node != nullptr;
        if (confirmed && it->removes) {
            confirmed = qsizetype(node->content.size()) ==
                        it->before - qsizetype(std::count(it->gone.begin(), it->gone.end(), true));
        } else if (confirmed) {
            confirmed = node->content.size() == it->at.size();
            for (size_t i = 0; confirmed && i < it->at.size(); ++i)
                confirmed = it->at[i].isEmpty() || nodeId(node->content[i]) == it->at[i];
        }
        it = confirmed ? std::next(it) : plans.erase(it);
    }
}

// The page's objects after a planned edit, taken over from the old records, and the rectangles
// comparing the page before and after would give, in that order (ids unique): for inserts each
// new object's, then every object's from the lowest new one up (their positions changed); for
// deletes each removed object's, then every object's from the lowest removed place up.
std::vector<PaperObject> plannedObjects(std::vector<PaperObject> objects, const PlannedObjects &plan,
                                        const Node &pageNode, QList<QRectF> &rects)
{
    const GeometryContext none;
    size_t first = std::numeric_limits<size_t>::max();
    if (plan.removes) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (plan.gone[i]) {
                rects.append(objectRect(objects[i], none));
                first = std::min(first, i);
            }
        }
        size_t kept = 0;
        for (size_t i = 0; i < objects.size(); ++i) {
            if (plan.gone[i])
                continue;
            if (kept != i)
                objects[kept] = std::move(objects[i]);
            ++kept;
        }
        objects.erase(objects.begin() + std::ptrdiff_t(kept), objects.end());
    } else {
        // A new object that cannot be read is left out, as reading the whole page would leave it.
        size_t skipped = 0;
        std::vector<size_t> added;
        for (size_t i = 0; i < plan.at.size(); ++i) {
            if (plan.at[i].isEmpty())
                continue;
            auto object = readObject(pageNode.content[i]);
            if (!object) {
                ++skipped;
                continue;
            }
            const size_t place = i - skipped;
            objects.insert(objects.begin() + std::ptrdiff_t(place), std::move(*object));
            added.push_back(place);
            first = std::min(first, place);
        }
        for (const size_t place : added)
            rects.append(objectRect(objects[place], none));
    }
    for (size_t i = first; i < objects.size(); ++i)
        rects.append(objectRect(objects[i], none));
    return objects;
}

InkPlacement placementOf(const InkStroke &stroke)
{
    return {stroke.pts, stroke.inkResource, stroke.inkEntry};
}

void place(InkStroke &stroke, const InkPlacement &placement)
{
    stroke.pts = placement.pts;
    stroke.inkResource = placement.inkResource;
    stroke.inkEntry = placement.inkEntry;
}

} // namespace

namespace {

const QString kTransform = QStringLiteral("m");

bool updatesOnly(const std::vector<ops::Op> &ops)
{
    return std::all_of(ops.cbegin(), ops.cend(), [](const ops::Op &op) { return op.kind == Kind::update; });
}

// Operations that reach only the objects of the pages they name: the list of pages stays.
bool objectOpsOnly(const std::vector<ops::Op> &ops)
{
    return std::all_of(ops.cbegin(), ops.cend(), [](const ops::Op &op) {
        return op.kind == Kind::insert || op.kind == Kind::remove || op.kind == Kind::move;
    });
}

// The position of the only page with the id, nothing when none or more than one has it.
template <typename List, typename IdOf>
std::optional<std::size_t> onlyPage(const List &pages, const QString &id, IdOf idOf)
{
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (idOf(pages[i]) != id)
            continue;
        if (found)
            return std::nullopt;
        found = i;
    }
    return found;
}

// One object of the records an update changed: a stroke whose updates set its "m" alone takes
// just the new transform (copying a whole stroke for that cost more than the rest of a full
// page's nudge); any other object is read again, kept at read in the page's list of those.
struct Reread {
    std::size_t position = 0;
    std::optional<std::size_t> read;
    std::optional<Affine> m;
};

} // namespace

// After operations that only updated objects, the records and the damage from the objects the
// updates named, read one by one, instead of reading their pages again and comparing them whole:
// a nudge of a full page changes every object but touches no page's list. Nothing (and the
// records untouched) where that short way could answer differently from reading the pages: a page
// id given twice, a page holding an object its records could not read (the positions of node and
// record then differ), an object the update left unreadable, or an id twice on a page (the damage
// compares an object with the first of its id).
static std::optional<PaperDamage> refreshUpdatedObjects(const Node &oldNode, const Node &newNode, Paper &records,
                                                        const QSet<QString> &changed, const std::vector<ops::Op> &ops,
                                                        const ops::ObjectPlaces *places = nullptr)
{
    const auto nodeIdOf = [](const Node &page) { return nodeId(page); };
    const auto recordIdOf = [](const PaperPage &page) { return page.id; };
    // Record page position, then what changes on it in page order, and the objects read again.
    struct Changes {
        std::size_t record = 0;
        std::vector<Reread> reread;
        std::vector<PaperObject> read;
    };
    std::vector<Changes> pages;
    for (const QString &pageId : changed) {
        const auto at = onlyPage(newNode.content, pageId, nodeIdOf);
        const auto was = onlyPage(oldNode.content, pageId, nodeIdOf);
        const auto record = onlyPage(records.pages, pageId, recordIdOf);
        if (!at || !was || !record || *at != *was)
            return std::nullopt;
        const std::vector<Node> &after = newNode.content[*at].content;
        const std::vector<PaperObject> &objects = records.pages[*record].objects;
        if (oldNode.content[*was].content.size() != after.size() || objects.size() != after.size())
            return std::nullopt;
        // An update changes only the object it names: the others are as the records hold them.
        // Each position with whether every update naming it set "m" alone.
        std::vector<std::pair<std::size_t, bool>> named;
        named.reserve(ops.size());
        const auto onlyTransform = [](const ops::Op &op) {
            return op.after.size() == 1 && op.after.contains(kTransform);
        };
        if (places && !places->repeated) {
            // No id stands twice in the node, and the page's records stand one for one with its
            // objects: the node's places on this page are the records' positions.
            for (const ops::Op &op : ops) {
                const auto found = places->find(newNode, op.id);
                if (found && found->page == *at)
                    named.emplace_back(found->object, onlyTransform(op));
            }
        } else {
            QHash<QString, std::size_t> positions;
            positions.reserve(qsizetype(objects.size()));
            for (std::size_t i = 0; i < objects.size(); ++i)
                positions.insert(objects[i].id(), i);
            if (std::size_t(positions.size()) != objects.size())
                return std::nullopt;
            for (const ops::Op &op : ops) {
                const auto found = positions.constFind(op.id);
                if (found != positions.constEnd())
                    named.emplace_back(*found, onlyTransform(op));
            }
        }
        std::sort(named.begin(), named.end());
        Changes changes;
        changes.record = *record;
        std::vector<Reread> &reread = changes.reread;
        reread.reserve(named.size());
        for (std::size_t k = 0; k < named.size(); ++k) {
            const std::size_t i = named[k].first;
            bool onlyTransform = named[k].second;
            for (; k + 1 < named.size() && named[k + 1].first == i; ++k)
                onlyTransform = onlyTransform && named[k + 1].second;
            // A stroke reads "m" apart from all else, and the merge that set it can only have
            // dropped nulls and "ch" at its default, which read as absent: the stroke it had with
            // the new "m" is what reading its node gives, without decoding the rest again.
            if (std::holds_alternative<InkStroke>(objects[i]) && onlyTransform) {
                reread.push_back({i, std::nullopt,
                                  readAffine(after[i].attrs ? after[i].attrs->value(kTransform)
                                                            : QJsonValue(QJsonValue::Undefined))});
                continue;
            }
            auto object = readObject(after[i]);
            if (!object)
                return std::nullopt;
            reread.push_back({i, changes.read.size(), std::nullopt});
            changes.read.push_back(std::move(*object));
        }
        pages.push_back(std::move(changes));
    }
    const GeometryContext none;
    PaperDamage damage;
    for (Changes &changes : pages) {
        PaperPage &page = records.pages[changes.record];
        for (const Reread &one : changes.reread) {
            PaperObject &object = page.objects[one.position];
            if (!one.read) {
                auto &stroke = std::get<InkStroke>(object);
                if (stroke.m == one.m)
                    continue;
                const QRectF was = objectRect(object, none);
                stroke.m = one.m;
                damage.addRect(page.id, objectRect(object, none));
                damage.addRect(page.id, was);
                continue;
            }
            PaperObject &read = changes.read[*one.read];
            if (object == read)
                continue;
            damage.addRect(page.id, objectRect(read, none));
            damage.addRect(page.id, objectRect(object, none));
            object = std::move(read);
        }
    }
    return damage;
}

// The records of an applied paper node. A page not named in changed whose id the old records
// hold is carried over: its objects are moved out of the old page, which keeps only its
// attributes, so a stroke on a paper of a thousand pages copies no other page's strokes. The
// rest are read again.
static Paper refreshedPaper(const Node &paperNode, Paper &old, const QSet<QString> &changed, QSet<QString> &carried,
                            const QHash<QString, PlannedObjects> &planned, QHash<QString, QList<QRectF>> &plannedRects)
{
    Node bare;
    bare.type = paperNode.type;
    bare.attrs = paperNode.attrs;
    Paper paper;
    if (auto attributes = readPaper(bare)) {
        paper = std::move(*attributes);
    } else {
        paper = old;
        paper.pages.clear();
    }
    paper.pages.clear();
    QHash<QString, PaperPage *> oldPages;
    oldPages.reserve(qsizetype(old.pages.size()));
    for (PaperPage &page : old.pages) {
        if (!oldPages.contains(page.id))
            oldPages.insert(page.id, &page);
    }
    paper.pages.reserve(paperNode.content.size());
    for (const Node &child : paperNode.content) {
        const QString id = nodeId(child);
        const auto kept = oldPages.constFind(id);
        const auto plan = planned.constFind(id);
        if (!changed.contains(id) && kept != oldPages.constEnd() && !carried.contains(id)) {
            PaperPage &from = **kept;
            PaperPage page = withoutObjects(from);
            page.objects = std::move(from.objects);
            from.objects.clear();
            carried.insert(id);
            paper.pages.push_back(std::move(page));
        } else if (plan != planned.constEnd() && kept != oldPages.constEnd() && !carried.contains(id)) {
            PaperPage &from = **kept;
            PaperPage page = withoutObjects(from);
            page.objects = plannedObjects(std::move(from.objects), *plan, child, plannedRects[id]);
            from.objects.clear();
            carried.insert(id);
            paper.pages.push_back(std::move(page));
        } else if (auto page = readPage(child)) {
            paper.pages.push_back(std::move(*page));
        }
    }
    return paper;
}

// The records of the applied paper node, the changed pages read again, and the damage from the
// records before to those after.
static PaperDamage refreshRecords(const Node &paperNode, Paper &records, const QSet<QString> &changed,
                                  const QHash<QString, PlannedObjects> &planned)
{
    Paper old = std::move(records);
    QSet<QString> carried;
    QHash<QString, QList<QRectF>> plannedRects;
    records = refreshedPaper(paperNode, old, changed, carried, planned, plannedRects);
    // A carried page is the same on both sides, so the damage sees it without its objects on
    // both: its size and place still count for the layout.
    Paper after;
    after.id = records.id;
    after.size = records.size;
    after.templateName = records.templateName;
    after.spacing = records.spacing;
    after.tint = records.tint;
    after.pages.reserve(records.pages.size());
    for (const PaperPage &page : records.pages) {
        if (carried.contains(page.id)) {
            after.pages.push_back(withoutObjects(page));
        } else {
            after.pages.push_back(page);
        }
    }
    PaperDamage damage = damageBetween(old, after);
    // A page whose objects were only added or only removed is bare on both sides above; its
    // rectangles come from the plan, in the order the comparison would give them.
    for (auto it = plannedRects.constBegin(); it != plannedRects.constEnd(); ++it)
        for (const QRectF &rect : it.value())
            damage.addRect(it.key(), rect);
    return damage;
}

// ---- Commands ----------------------------------------------------------------------------

PaperDocument::Command::Command(PaperDocument *document, const QString &label, ops::OpList ops, ops::OpList inverse)
    : QUndoCommand(label), m_document(document), m_ops(std::move(ops)), m_inverse(std::move(inverse))
{
}

void PaperDocument::Command::redo()
{
    if (m_skipFirstRedo) {
        m_skipFirstRedo = false;
        return;
    }
    try {
        m_inverse = m_document->applyAndNotify(m_ops, true);
    } catch (const std::exception &) {
        // The stack still moves; the lists stay as they were.
    }
}

void PaperDocument::Command::undo()
{
    try {
        m_ops = m_document->applyAndNotify(m_inverse, true);
    } catch (const std::exception &) {
    }
}

// ---- The document ------------------------------------------------------------------------

PaperDocument::PaperDocument(const Node &document)
{
    auto [node, paper] = readDocument(document);
    m_paperNode = std::move(node);
    m_paper = std::move(paper);
    m_undoStack.setUndoLimit(500);
    reindexObjects();
    reindexPages();
}

PaperDocument::~PaperDocument()
{
    // The commands refer to this document.
    m_undoStack.clear();
}

const PaperObject *PaperDocument::object(const QString &id) const
{
    for (const PaperPage &page : m_paper.pages) {
        if (const PaperObject *found = findObject(page, id))
            return found;
    }
    return nullptr;
}

const ops::ObjectPlaces &PaperDocument::objectPlaces() const
{
    if (!m_places)
        m_places = ops::ObjectPlaces::of(m_paperNode);
    return *m_places;
}

const Node *PaperDocument::pageNode(const QString &id) const
{
    if (m_pagesKeyed && !m_walksEveryPage) {
        const auto at = m_pagePositions.constFind(id);
        return at == m_pagePositions.constEnd() ? nullptr : &m_paperNode.content[std::size_t(*at)];
    }
    for (const Node &page : m_paperNode.content) {
        if (nodeId(page) == id)
            return &page;
    }
    return nullptr;
}

Node PaperDocument::toNode() const
{
    Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(m_paperNode);
    return document;
}

std::shared_ptr<const DocumentSnapshot> PaperDocument::snapshot() const
{
    auto taken = std::make_shared<DocumentSnapshot>();
    taken->paper.type = m_paperNode.type;
    taken->paper.attrs = m_paperNode.attrs;
    taken->paper.marks = m_paperNode.marks;
    taken->paper.text = m_paperNode.text;
    // A copy kept under an id two pages share could stand for the wrong one.
    std::vector<QString> ids;
    ids.reserve(m_paperNode.content.size());
    QHash<QString, int> uses;
    if (m_pagesKeyed && !m_walksEveryPage) {
        // Each id stands once: every page is keyed.
        ids = m_pageIds;
    } else {
        uses.reserve(qsizetype(m_paperNode.content.size()));
        for (const Node &page : m_paperNode.content)
            ++uses[ids.emplace_back(nodeId(page))];
    }
    const bool allKeyed = m_pagesKeyed && !m_walksEveryPage;
    QHash<QString, PageCopy> kept;
    kept.reserve(qsizetype(m_paperNode.content.size()));
    taken->pages.reserve(m_paperNode.content.size());
    for (std::size_t p = 0; p < m_paperNode.content.size(); ++p) {
        const Node &page = m_paperNode.content[p];
        const QString &id = ids[p];
        const bool keyed = allKeyed || (!id.isEmpty() && uses.value(id) == 1);
        std::optional<PageCopy> copy;
        if (keyed) {
            const auto found = m_pageCopies.constFind(id);
            // What every change forgets is the page's objects; its own attributes are checked
            // here as well, as they cost next to nothing to compare, and so is the count the
            // objects put on top since make.
            if (found != m_pageCopies.constEnd() && found->base->type == page.type &&
                found->base->attrs == page.attrs &&
                found->base->content.size() + found->added.size() + std::size_t(found->addedSince) ==
                    page.content.size() &&
                found->added.size() + std::size_t(found->addedSince) <= maxAddedObjects) {
                copy = *found;
                for (std::size_t i = page.content.size() - std::size_t(found->addedSince); i < page.content.size(); ++i)
                    copy->added.push_back(std::make_shared<const Node>(page.content[i]));
                copy->addedSince = 0;
            }
        }
        if (!copy)
            copy = PageCopy{std::make_shared<const Node>(page), {}, 0};
        taken->pages.push_back(copy->base);
        if (!copy->added.empty()) {
            taken->added.resize(p + 1);
            taken->added[p] = copy->added;
        }
        if (keyed)
            kept.insert(id, std::move(*copy));
    }
    m_pageCopies = std::move(kept);
    return taken;
}

void PaperDocument::forgetPageCopies(const QSet<QString> &pageIds)
{
    if (m_pageCopies.isEmpty())
        return;
    for (const QString &id : pageIds)
        m_pageCopies.remove(id);
}

void PaperDocument::settlePageCopies(const QSet<QString> &reached, const std::vector<ops::Op> &ops)
{
    if (m_pageCopies.isEmpty())
        return;
    // The ids each page was given, when every operation is an insert of objects with ids of
    // their own.
    QHash<QString, QSet<QString>> inserted;
    bool insertsOnly = !ops.empty();
    for (const ops::Op &op : ops) {
        if (op.kind != ops::Op::Kind::insert) {
            insertsOnly = false;
            break;
        }
        QSet<QString> &ids = inserted[op.page];
        for (const ops::Item &item : op.items) {
            const QString id = nodeId(item.object);
            if (id.isEmpty() || ids.contains(id))
                insertsOnly = false;
            ids.insert(id);
        }
    }
    for (const QString &pageId : reached) {
        const auto copy = m_pageCopies.find(pageId);
        if (copy == m_pageCopies.end())
            continue;
        const auto ids = insertsOnly ? inserted.constFind(pageId) : inserted.constEnd();
        const Node *page = ids != inserted.constEnd() ? pageNode(pageId) : nullptr;
        // On top: the page's last objects are the inserted ones, each once.
        bool onTop = page && page->content.size() >= std::size_t(ids->size());
        if (onTop) {
            QSet<QString> top;
            for (std::size_t i = page->content.size() - std::size_t(ids->size()); i < page->content.size(); ++i)
                top.insert(nodeId(page->content[i]));
            onTop = top == *ids;
        }
        if (onTop)
            copy->addedSince += ids->size();
        else
            m_pageCopies.erase(copy);
    }
}

int PaperDocument::subscribe(Subscriber subscriber)
{
    m_subscribers[++m_lastSubscriptionId] = std::move(subscriber);
    return m_lastSubscriptionId;
}

void PaperDocument::unsubscribe(int id)
{
    m_subscribers.erase(id);
}

void PaperDocument::notify(const Change &change)
{
    const std::map<int, Subscriber> copy = m_subscribers;
    for (const auto &[id, subscriber] : copy) {
        if (m_subscribers.count(id))
            subscriber(change);
    }
}

QHash<QString, std::optional<QString>> PaperDocument::placements(const std::vector<ops::Op> &ops) const
{
    QHash<QString, std::optional<QString>> table;
    for (const ops::Op &op : ops) {
        if (op.kind != Kind::insert)
            continue;
        const PaperPage *page = nullptr;
        if (m_recordsAligned && !m_walksEveryPage) {
            const auto at = m_pagePositions.constFind(op.page);
            page = at == m_pagePositions.constEnd() ? nullptr : &m_paper.pages[std::size_t(*at)];
        } else {
            page = findPage(m_paper, op.page);
        }
        if (!page)
            continue;
        QStringList list;
        list.reserve(qsizetype(page->objects.size()));
        for (const PaperObject &object : page->objects)
            list.append(object.id());
        for (const ops::Item &item : itemsByIndex(op)) {
            const QString id = nodeId(item.object);
            if (id.isEmpty())
                continue;
            const qsizetype d = std::clamp<qsizetype>(item.index, 0, list.size());
            table.insert(id, d == 0 ? std::nullopt : std::optional<QString>(list.at(d - 1)));
            list.insert(d, id);
        }
    }
    return table;
}

QSet<QString> PaperDocument::reachedPages(const std::vector<ops::Op> &ops) const
{
    QSet<QString> reached;
    for (const ops::Op &op : ops) {
        switch (op.kind) {
        case Kind::insert:
        case Kind::remove:
        case Kind::move:
            reached.insert(op.page);
            break;
        case Kind::update:
            for (auto it = m_objectPages.constFind(op.id); it != m_objectPages.constEnd() && it.key() == op.id; ++it)
                reached.insert(*it);
            break;
        case Kind::deletePage:
        case Kind::movePage:
        case Kind::updatePage:
            reached.insert(op.id);
            break;
        case Kind::insertPage:
        case Kind::updatePaper:
            break;
        }
    }
    return reached;
}

void PaperDocument::indexObjects(const Node &page, bool add)
{
    indexObjects(page, nodeId(page), add);
}

void PaperDocument::indexObjects(const Node &page, const QString &pageId, bool add)
{
    for (const Node &object : page.content) {
        if (add)
            m_objectPages.insert(nodeId(object), pageId);
        else
            m_objectPages.remove(nodeId(object), pageId);
    }
}

void PaperDocument::reindexObjects()
{
    m_objectPages.clear();
    for (const Node &page : m_paperNode.content)
        indexObjects(page, true);
}

PaperDocument::ApplyResult PaperDocument::apply(const std::vector<ops::Op> &ops, bool lenient)
{
    // Updates neither add, remove nor move an object: they are made on the paper node itself,
    // which a copy would otherwise give every object of the page again (and their attributes,
    // which a shared copy must then duplicate to change).
    if (!ops.empty() && updatesOnly(ops)) {
        // They leave every object where it stands, so the places stay good after them.
        const ops::ObjectPlaces &places = objectPlaces();
        const QSet<QString> changed = updatedPages(m_paperNode, places, ops);
        forgetPageCopies(changed);
        std::vector<ops::Op> inverse = ops::applyUpdatesInPlace(ops, m_paperNode, lenient, &places);
        if (auto damage = refreshUpdatedObjects(m_paperNode, m_paperNode, m_paper, changed, ops, &places))
            return {std::move(inverse), std::move(*damage)};
        PaperDamage damage = refreshRecords(m_paperNode, m_paper, changed, {});
        // Reading a page again may have left out one that no longer reads.
        reindexPages();
        return {std::move(inverse), std::move(damage)};
    }
    if (!ops.empty() && m_recordsAligned && !m_walksEveryPage && objectOpsOnly(ops))
        return applyOnNamedPages(ops, lenient);
    m_places.reset();
    // The operations work on a copy of the paper node. Pages they cannot reach lend their
    // objects out meanwhile, so that copy holds their attributes only, and get them back after:
    // a stroke on a paper of a thousand pages copies one page's objects, not every page's.
    const QSet<QString> reached = reachedPages(ops);
    // Each page's id is read once before and once after: on a paper of a thousand pages, reading
    // them again in every pass below was the larger part of a stroke's cost.
    std::vector<QString> idsBefore;
    idsBefore.reserve(m_paperNode.content.size());
    for (const Node &page : m_paperNode.content)
        idsBefore.push_back(nodeId(page));
    QHash<QString, int> pageIds;
    pageIds.reserve(qsizetype(idsBefore.size()));
    for (const QString &id : idsBefore)
        ++pageIds[id];
    QHash<QString, std::vector<Node>> lent;
    lent.reserve(qsizetype(m_paperNode.content.size()));
    for (std::size_t p = 0; p < m_paperNode.content.size(); ++p) {
        Node &page = m_paperNode.content[p];
        const QString &id = idsBefore[p];
        if (id.isEmpty() || page.content.empty() || reached.contains(id) || pageIds.value(id) != 1)
            continue;
        // emplace, as insert would copy them.
        lent.emplace(id, std::move(page.content));
        page.content.clear();
    }
    const auto takenElsewhere = [this, &lent](const QString &id) {
        for (auto it = m_objectPages.constFind(id); it != m_objectPages.constEnd() && it.key() == id; ++it) {
            if (lent.contains(*it))
                return true;
        }
        return false;
    };
    const auto giveBack = [&lent](Node &paper, const std::vector<QString> &ids) {
        for (std::size_t p = 0; p < paper.content.size(); ++p) {
            if (lent.isEmpty())
                break;
            Node &page = paper.content[p];
            const auto it = lent.find(ids[p]);
            if (it == lent.end())
                continue;
            page.content = std::move(*it);
            lent.erase(it);
        }
    };
    QHash<QString, PlannedObjects> planned = planObjects(ops, m_paperNode, m_paper);
    ops::Applied applied;
    try {
        applied = ops::apply(ops, m_paperNode, lenient, takenElsewhere);
    } catch (...) {
        giveBack(m_paperNode, idsBefore);
        throw;
    }
    std::vector<QString> idsAfter;
    idsAfter.reserve(applied.paper.content.size());
    for (const Node &page : applied.paper.content)
        idsAfter.push_back(nodeId(page));
    // The pages that were not lent are the ones the operations may have changed. An update
    // neither adds, removes nor renames an object; a page whose objects were only added or only
    // removed changes just those entries.
    const bool onlyUpdates = updatesOnly(ops);
    confirmPlans(planned, applied.paper);
    if (!onlyUpdates) {
        for (std::size_t p = 0; p < m_paperNode.content.size(); ++p) {
            const Node &page = m_paperNode.content[p];
            const QString &pageId = idsBefore[p];
            const auto plan = planned.constFind(pageId);
            if (plan == planned.constEnd()) {
                indexObjects(page, pageId, false);
                continue;
            }
            for (size_t i = 0; i < plan->gone.size(); ++i)
                if (plan->gone[i])
                    m_objectPages.remove(nodeId(page.content[i]), pageId);
        }
        for (std::size_t p = 0; p < applied.paper.content.size(); ++p) {
            const Node &page = applied.paper.content[p];
            const QString &pageId = idsAfter[p];
            const auto plan = planned.constFind(pageId);
            if (plan == planned.constEnd()) {
                indexObjects(page, pageId, true);
                continue;
            }
            for (const QString &id : plan->at)
                if (!id.isEmpty())
                    m_objectPages.insert(id, pageId);
        }
    }
    // Only the pages lent out kept their objects untouched.
    if (!m_pageCopies.isEmpty()) {
        QSet<QString> reachedNow;
        for (const QString &id : idsAfter) {
            if (!lent.contains(id))
                reachedNow.insert(id);
        }
        forgetPageCopies(reachedNow);
    }
    giveBack(applied.paper, idsAfter);
    const QSet<QString> changed = changedPages(m_paper, ops);
    m_paperNode = std::move(applied.paper);
    PaperDamage damage = refreshRecords(m_paperNode, m_paper, changed, planned);
    reindexPages();
    return {std::move(applied.inverse), std::move(damage)};
}



void PaperDocument::reindexPages()
{
    m_pageIds.clear();
    m_pageIds.reserve(m_paperNode.content.size());
    m_pagePositions.clear();
    m_pagePositions.reserve(qsizetype(m_paperNode.content.size()));
    m_objectCount = 0;
    bool keyed = true;
    for (const Node &page : m_paperNode.content) {
        const QString &id = m_pageIds.emplace_back(nodeId(page));
        m_objectCount += qsizetype(page.content.size());
        if (id.isEmpty() || m_pagePositions.contains(id))
            keyed = false;
        else
            m_pagePositions.insert(id, qsizetype(m_pageIds.size()) - 1);
    }
    m_pagesKeyed = keyed;
    if (!keyed)
        m_pagePositions.clear();
    bool aligned = keyed && m_paper.pages.size() == m_pageIds.size();
    for (std::size_t p = 0; aligned && p < m_pageIds.size(); ++p)
        aligned = m_paper.pages[p].id == m_pageIds[p];
    m_recordsAligned = aligned;
}

// What the whole walk (a copy of the node with the other pages' objects lent out, the records
// made again and compared page by page) gives for these operations, from the named pages alone:
// with every page keyed and the records standing one for one with the node, a page no operation
// names keeps its node, its records and its place, and adds nothing to the damage.
PaperDocument::ApplyResult PaperDocument::applyOnNamedPages(const std::vector<ops::Op> &ops, bool lenient)
{
    m_places.reset();
    QSet<QString> named;
    std::vector<std::size_t> positions;
    for (const ops::Op &op : ops) {
        if (named.contains(op.page))
            continue;
        named.insert(op.page);
        const auto at = m_pagePositions.constFind(op.page);
        if (at != m_pagePositions.constEnd())
            positions.push_back(std::size_t(*at));
    }
    std::sort(positions.begin(), positions.end());
    // The paper with just those pages, in their order: the operations find their pages by id.
    Node part;
    part.type = m_paperNode.type;
    part.attrs = m_paperNode.attrs;
    part.marks = m_paperNode.marks;
    part.text = m_paperNode.text;
    part.content.reserve(positions.size());
    for (const std::size_t p : positions)
        part.content.push_back(m_paperNode.content[p]);
    // The ids the pages left out hold: their own and their objects'.
    const auto takenElsewhere = [this, &named](const QString &id) {
        if (m_pagePositions.contains(id) && !named.contains(id))
            return true;
        for (auto it = m_objectPages.constFind(id); it != m_objectPages.constEnd() && it.key() == id; ++it) {
            if (!named.contains(*it))
                return true;
        }
        return false;
    };
    QHash<QString, PlannedObjects> planned = planObjects(ops, part, m_paper);
    ops::Applied applied = ops::apply(ops, std::move(part), lenient, takenElsewhere);
    confirmPlans(planned, applied.paper);

    // The records of the pages not planned, read before anything changes: a page that no longer
    // reads leaves the records, which the whole walk then makes.
    std::vector<std::optional<PaperPage>> read(positions.size());
    bool allRead = true;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        if (planned.contains(m_pageIds[positions[k]]))
            continue;
        read[k] = readPage(applied.paper.content[k]);
        allRead = allRead && read[k].has_value();
    }

    for (std::size_t k = 0; k < positions.size(); ++k) {
        const std::size_t p = positions[k];
        const QString &pageId = m_pageIds[p];
        const Node &before = m_paperNode.content[p];
        const Node &after = applied.paper.content[k];
        m_objectCount += qsizetype(after.content.size()) - qsizetype(before.content.size());
        const auto plan = planned.constFind(pageId);
        if (plan == planned.constEnd()) {
            indexObjects(before, pageId, false);
            indexObjects(after, pageId, true);
            continue;
        }
        for (std::size_t i = 0; i < plan->gone.size(); ++i)
            if (plan->gone[i])
                m_objectPages.remove(nodeId(before.content[i]), pageId);
        for (const QString &id : plan->at)
            if (!id.isEmpty())
                m_objectPages.insert(id, pageId);
    }
    QSet<QString> reached;
    for (const std::size_t p : positions)
        reached.insert(m_pageIds[p]);
    for (std::size_t k = 0; k < positions.size(); ++k)
        m_paperNode.content[positions[k]] = std::move(applied.paper.content[k]);
    settlePageCopies(reached, ops);

    if (!allRead) {
        PaperDamage damage = refreshRecords(m_paperNode, m_paper, changedPages(m_paper, ops), planned);
        reindexPages();
        return {std::move(applied.inverse), std::move(damage)};
    }
    PaperDamage damage;
    QHash<QString, QList<QRectF>> plannedRects;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        const std::size_t p = positions[k];
        PaperPage &record = m_paper.pages[p];
        const auto plan = planned.constFind(record.id);
        if (plan != planned.constEnd()) {
            record.objects = plannedObjects(std::move(record.objects), *plan, m_paperNode.content[p],
                                            plannedRects[record.id]);
            continue;
        }
        // The page alone against itself read again, as the whole comparison sees it.
        Paper was;
        was.pages.push_back(std::move(record));
        Paper now;
        now.pages.push_back(std::move(*read[k]));
        damage.merge(damageBetween(was, now));
        record = std::move(now.pages.front());
    }
    for (auto it = plannedRects.constBegin(); it != plannedRects.constEnd(); ++it)
        for (const QRectF &rect : it.value())
            damage.addRect(it.key(), rect);
    return {std::move(applied.inverse), std::move(damage)};
}

std::vector<ops::Op> PaperDocument::applyAndNotify(const std::vector<ops::Op> &ops, bool lenient)
{
    return applyAndNotify(ops::OpList(ops), lenient);
}

std::vector<ops::Op> PaperDocument::applyAndNotify(const ops::OpList &ops, bool lenient)
{
    Change change;
    change.kind = Change::Kind::edit;
    change.placedAbove = placements(ops);
    ApplyResult result = apply(ops, lenient);
    change.ops = ops;
    change.damage = std::move(result.damage);
    notify(change);
    return std::move(result.inverse);
}

void PaperDocument::commit(const QString &label, std::vector<ops::Op> ops)
{
    if (ops.empty())
        return;
    Change change;
    change.kind = Change::Kind::edit;
    change.placedAbove = placements(ops);
    ApplyResult result = apply(ops, false);
    change.ops = ops::OpList(std::move(ops));
    // The command holds the list the change announces, not a copy of it.
    m_undoStack.push(new Command(this, label, change.ops, std::move(result.inverse)));
    change.damage = std::move(result.damage);
    notify(change);
}

// ---- Edits -------------------------------------------------------------------------------

void PaperDocument::addObjects(const std::vector<PaperObject> &objects, const QString &pageId, const QString &label)
{
    const Node *page = pageNode(pageId);
    if (!page || objects.empty())
        return;
    std::vector<Node> nodes;
    nodes.reserve(objects.size());
    for (const PaperObject &object : objects)
        nodes.push_back(writeObject(object));
    commit(label, {ops::insert(*page, nodes)});
}

void PaperDocument::draw(const InkStroke &stroke, const QString &pageId)
{
    addObjects({PaperObject(stroke)}, pageId, QStringLiteral("Draw"));
}

PaperPage PaperDocument::addPage(const QString &afterId, const IdGenerator &idGenerator)
{
    PaperPage page = newPage(m_paper, idGenerator);
    qint32 position = qint32(m_paper.pages.size());
    if (!afterId.isEmpty()) {
        for (std::size_t i = 0; i < m_paper.pages.size(); ++i) {
            const PaperPage &after = m_paper.pages[i];
            if (after.id != afterId)
                continue;
            position = qint32(i) + 1;
            page.size = after.size;
            page.templateName = after.templateName;
            page.spacing = after.spacing;
            page.tint = after.tint;
            page.margin = after.margin;
            break;
        }
    }
    commit(QStringLiteral("Add Page"), {ops::insertPage(position, writePage(page))});
    return page;
}

void PaperDocument::deletePage(const QString &pageId)
{
    if (m_paper.pages.size() < 2 || !findPage(m_paper, pageId))
        return;
    commit(QStringLiteral("Delete Page"), {ops::deletePage(pageId)});
}

void PaperDocument::movePage(const QString &pageId, int target)
{
    std::optional<int> position;
    for (std::size_t i = 0; i < m_paper.pages.size(); ++i) {
        if (m_paper.pages[i].id == pageId)
            position = int(i);
    }
    if (!position)
        return;
    const int clamped = std::clamp(target, 0, int(m_paper.pages.size()) - 1);
    if (clamped == *position)
        return;
    commit(QStringLiteral("Move Page"), {ops::movePage(pageId, clamped)});
}

void PaperDocument::erase(const QString &pageId, const std::vector<StrokeErasure> &erasures)
{
    const Node *page = pageNode(pageId);
    if (erasures.empty() || !page)
        return;
    commit(QStringLiteral("Erase"), ops::erase(*page, erasures));
}

void PaperDocument::group(const QStringList &ids, const std::optional<QString> &groupId)
{
    commit(groupId ? QStringLiteral("Group") : QStringLiteral("Ungroup"), ops::group(*this, ids, groupId));
}

void PaperDocument::arrange(const QStringList &ids, ops::ZOrder order)
{
    commit(QStringLiteral("Arrange"), ops::arrange(*this, ids, order));
}

void PaperDocument::restyle(const QStringList &ids, const std::optional<QString> &color,
                            const std::optional<double> &width, const std::optional<double> &opacity)
{
    commit(QStringLiteral("Style"), ops::restyle(*this, ids, color, width, opacity));
}

void PaperDocument::revertToInk(const QString &shapeId, const QString &strokeId)
{
    commit(QStringLiteral("Revert to Ink"),
           ops::revertToInk(*this, shapeId, strokeId.isEmpty() ? velm::ids::newId() : strokeId));
}

void PaperDocument::deleteObjects(const QStringList &ids, const QString &label)
{
    commit(label, ops::deleteObjects(*this, ids));
}

void PaperDocument::transform(const QStringList &ids, const Affine &t, const QString &label)
{
    commit(label, ops::transform(*this, ids, t));
}

void PaperDocument::updatePage(const QString &pageId, const QString &label,
                               const std::function<void(PaperPage &)> &edit)
{
    const PaperPage *page = findPage(m_paper, pageId);
    if (!page)
        return;
    PaperPage before = *page;
    before.objects.clear();
    PaperPage after = before;
    edit(after);
    after.id = page->id;
    after.objects.clear();
    const QJsonObject was = writePage(before).attrs.value_or(QJsonObject());
    const QJsonObject now = writePage(after).attrs.value_or(QJsonObject());
    QJsonObject change;
    QStringList keys = was.keys();
    for (const QString &key : now.keys()) {
        if (!keys.contains(key))
            keys.append(key);
    }
    for (const QString &key : keys) {
        const QJsonValue a = was.value(key);
        const QJsonValue b = now.value(key);
        if (!velm::json::equal(a, b) || a.isUndefined() != b.isUndefined())
            change.insert(key, b.isUndefined() ? QJsonValue(QJsonValue::Null) : b);
    }
    if (change.isEmpty())
        return;
    commit(label, {ops::updatePage(page->id, change)});
}

void PaperDocument::undo()
{
    if (m_undoStack.canUndo())
        m_undoStack.undo();
}

void PaperDocument::redo()
{
    if (m_undoStack.canRedo())
        m_undoStack.redo();
}

// ---- Rebase, replay and moving ink -------------------------------------------------------

void PaperDocument::reload(const Node &document)
{
    rebase(document, Change::Kind::reloaded, {}, {});
}

void PaperDocument::rebaseSaved(const Node &document, const std::vector<ops::Op> &localOps,
                                const QHash<QString, std::optional<QString>> &placedAbove)
{
    rebase(document, Change::Kind::rebased, localOps, placedAbove);
}

void PaperDocument::rebase(const Node &document, Change::Kind kind, const std::vector<ops::Op> &localOps,
                           const QHash<QString, std::optional<QString>> &placedAbove)
{
    const Node *block = paperBlock(document);
    if (!block || !readPaper(*block))
        throw NotPaper();
    Node working = *block;
    for (const ops::Op &op : localOps) {
        try {
            // Retargeted before the node is handed over: arguments have no order of evaluation.
            std::vector<ops::Op> one{retarget(op, working, placedAbove)};
            working = ops::apply(one, std::move(working), true).paper;
        } catch (const ops::OpError &) {
        }
    }
    auto paper = readPaper(working);
    if (!paper || paper->pages.empty())
        throw NotPaper();
    Change change;
    change.kind = kind;
    change.ops = localOps;
    change.placedAbove = placedAbove;
    change.damage = damageBetween(m_paper, *paper);
    m_paperNode = std::move(working);
    m_places.reset();
    m_pageCopies.clear();
    m_paper = std::move(*paper);
    reindexObjects();
    reindexPages();
    m_undoStack.clear();
    notify(change);
}

void PaperDocument::takeRest(PaperDocument &whole, qsizetype wholePages)
{
    const std::vector<PaperPage> &mine = m_paper.pages;
    const std::vector<PaperPage> &theirs = whole.m_paper.pages;
    bool same = mine.size() == theirs.size();
    for (std::size_t p = 0; same && p < mine.size(); ++p) {
        if (qsizetype(p) < wholePages)
            same = mine[p] == theirs[p];
        else
            same = mine[p].objects.empty() && withoutObjects(theirs[p]) == mine[p];
    }
    Change change;
    change.kind = Change::Kind::reloaded;
    if (same) {
        for (std::size_t p = std::size_t(std::max<qsizetype>(wholePages, 0)); p < theirs.size(); ++p) {
            if (!theirs[p].objects.empty())
                change.damage.markWhole(theirs[p].id);
        }
    } else {
        change.damage = damageBetween(m_paper, whole.m_paper);
    }
    m_paperNode = std::move(whole.m_paperNode);
    m_paper = std::move(whole.m_paper);
    m_objectPages = std::move(whole.m_objectPages);
    m_places.reset();
    m_pageCopies.clear();
    m_pageIds = std::move(whole.m_pageIds);
    m_pagePositions = std::move(whole.m_pagePositions);
    m_pagesKeyed = whole.m_pagesKeyed;
    m_recordsAligned = whole.m_recordsAligned;
    m_objectCount = whole.m_objectCount;
    whole.m_paperNode = Node();
    whole.m_paper = Paper();
    whole.reindexObjects();
    whole.reindexPages();
    m_undoStack.clear();
    notify(change);
}

ops::Op PaperDocument::retarget(const ops::Op &op, const Node &paperNode,
                                const QHash<QString, std::optional<QString>> &placedAbove) const
{
    if (op.kind != Kind::insert)
        return op;
    const Node *page = nullptr;
    for (const Node &child : paperNode.content) {
        if (nodeId(child) == op.page) {
            page = &child;
            break;
        }
    }
    if (!page)
        return op;
    QStringList list;
    for (const Node &object : page->content) {
        const QString id = nodeId(object);
        if (!id.isEmpty())
            list.append(id);
    }
    std::vector<ops::Item> items;
    for (const ops::Item &item : itemsByIndex(op)) {
        const QString id = nodeId(item.object);
        qsizetype o = std::clamp<qsizetype>(item.index, 0, list.size());
        if (!placedAbove.isEmpty()) {
            const auto found = placedAbove.constFind(id);
            if (found != placedAbove.constEnd()) {
                if (!found->has_value()) {
                    o = 0;
                } else if (const qsizetype at = list.indexOf(**found); at >= 0) {
                    o = at + 1;
                }
            }
        }
        list.insert(o, id);
        items.push_back({qint32(o), item.object});
    }
    return ops::insertItems(op.page, std::move(items));
}

PaperDamage PaperDocument::replay(const std::vector<ops::Op> &ops)
{
    PaperDamage total;
    for (const ops::Op &op : ops) {
        try {
            total.merge(apply({op}, true).damage);
        } catch (const ops::OpError &) {
        }
    }
    if (!ops.empty()) {
        Change change;
        change.kind = Change::Kind::rebased;
        change.damage = total;
        notify(change);
    }
    return total;
}

int PaperDocument::relocateInk(const QHash<QString, InkMove> &moves)
{
    if (moves.isEmpty())
        return 0;
    int count = 0;
    for (PaperPage &page : m_paper.pages) {
        bool pageChanged = false;
        for (PaperObject &object : page.objects) {
            InkStroke *stroke = nullptr;
            QString key;
            if (auto *ink = std::get_if<InkStroke>(&object); ink && ink->id) {
                stroke = ink;
                key = *ink->id;
            } else if (auto *shape = std::get_if<PaperShape>(&object); shape && shape->sourceInk) {
                stroke = &*shape->sourceInk;
                key = shape->id;
            }
            if (!stroke)
                continue;
            const auto move = moves.constFind(key);
            if (move == moves.constEnd() || !(placementOf(*stroke) == move->before))
                continue;
            place(*stroke, move->after);
            ++count;
            pageChanged = true;
        }
        if (!pageChanged)
            continue;
        const Node written = writePage(page);
        m_places.reset();
        m_pageCopies.remove(page.id);
        for (Node &child : m_paperNode.content) {
            if (nodeId(child) == page.id) {
                indexObjects(child, false);
                child = written;
                indexObjects(child, true);
            }
        }
    }
    if (count > 0) {
        reindexPages();
        Change change;
        change.kind = Change::Kind::inkRelocated;
        notify(change);
    }
    return count;
}

// ---- Moving a page's ink into a chunk ------------------------------------------------------

std::vector<std::pair<QString, InlinePoints>> inlineInk(const PaperPage &page)
{
    std::vector<std::pair<QString, InlinePoints>> out;
    for (const PaperObject &object : page.objects) {
        if (const auto *stroke = std::get_if<InkStroke>(&object)) {
            if (stroke->id && stroke->inkResource.isEmpty())
                out.emplace_back(*stroke->id, stroke->pts);
        } else if (const auto *shape = std::get_if<PaperShape>(&object)) {
            if (shape->sourceInk && shape->sourceInk->inkResource.isEmpty())
                out.emplace_back(shape->id, shape->sourceInk->pts);
        }
    }
    return out;
}

// The same choice of texts as inlineInk, summed where they stand: the session asks after every
// edit, and listing a full page's texts only to add up their lengths cost more than a nudge's
// journal.
qint64 inlineInkSize(const PaperPage &page)
{
    qint64 size = 0;
    for (const PaperObject &object : page.objects) {
        if (const auto *stroke = std::get_if<InkStroke>(&object)) {
            if (stroke->id && stroke->inkResource.isEmpty())
                size += stroke->pts.size();
        } else if (const auto *shape = std::get_if<PaperShape>(&object)) {
            if (shape->sourceInk && shape->sourceInk->inkResource.isEmpty())
                size += shape->sourceInk->pts.size();
        }
    }
    return size;
}

int chunkPage(const QString &pageId, PaperDocument &document, InkChunkStore &store)
{
    const PaperPage *page = findPage(document.paper(), pageId);
    if (!page)
        return 0;
    const auto listed = inlineInk(*page);
    if (listed.empty())
        return 0;
    std::vector<QByteArray> entries;
    entries.reserve(listed.size());
    for (const auto &[id, pts] : listed) {
        auto bytes = velm::ink::decodeBase64(pts.bytes());
        if (!bytes)
            return 0;
        entries.push_back(std::move(*bytes));
    }
    std::optional<QString> resource;
    try {
        resource = store.put(entries);
    } catch (const std::exception &) {
        resource.reset();
    }
    if (!resource || resource->isEmpty())
        return 0;
    QHash<QString, InkMove> moves;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto &[id, pts] = listed[i];
        moves.insert(id, InkMove{{pts, QString(), 0}, {QString(), *resource, qint64(i)}});
    }
    return document.relocateInk(moves);
}

} // namespace velm::paper

namespace velm::paper::ops {

std::vector<Op> deleteObjects(const PaperDocument &document, const QStringList &ids)
{
    return deleteObjects(document.paperNode(), ids);
}

std::vector<Op> group(const PaperDocument &document, const QStringList &ids, const std::optional<QString> &groupId)
{
    return group(document.paperNode(), ids, groupId);
}

std::vector<Op> arrange(const PaperDocument &document, const QStringList &ids, ZOrder order)
{
    return arrange(document.paperNode(), ids, order);
}

std::vector<Op> transform(const PaperDocument &document, const QStringList &ids, const Affine &t)
{
    return transform(document.paperNode(), ids, t, document.objectPlaces());
}

std::vector<Op> restyle(const PaperDocument &document, const QStringList &ids, const QJsonObject &attrs)
{
    return restyle(document.paperNode(), ids, attrs);
}

QStringList styledAmong(const PaperDocument &document, const QStringList &ids)
{
    // One walk of the pages for the whole list, each id taken where it first stands.
    QHash<QString, bool> styled;
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    for (const PaperPage &page : document.paper().pages) {
        for (const PaperObject &object : page.objects) {
            const QString id = object.id();
            if (wanted.contains(id) && !styled.contains(id))
                styled.insert(id, std::holds_alternative<InkStroke>(object) || std::holds_alternative<PaperShape>(object));
        }
    }
    QStringList kept;
    for (const QString &id : ids) {
        if (styled.value(id))
            kept.append(id);
    }
    return kept;
}

std::vector<Op> restyle(const PaperDocument &document, const QStringList &ids, const std::optional<QString> &color,
                        const std::optional<double> &width, const std::optional<double> &opacity)
{
    QJsonObject attrs;
    if (color)
        attrs.insert(QStringLiteral("color"), *color);
    if (width)
        attrs.insert(QStringLiteral("width"), *width);
    if (opacity)
        attrs.insert(QStringLiteral("opacity"), *opacity);
    return restyle(document, styledAmong(document, ids), attrs);
}

std::vector<Op> revertToInk(const PaperDocument &document, const QString &shapeId, const QString &newId)
{
    return revertToInk(document.paperNode(), shapeId, newId);
}

} // namespace velm::paper::ops
