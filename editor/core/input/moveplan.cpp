/*
 * Containers are recognised by the level ids in the records: adjacent entries with the same id at
 * a depth lie in the same container. unitOfEntry turns an index into a range, neighbourOf finds
 * the range to swap it with, dropTargetsIn lists the depths a gap offers, and rebasedRecords
 * rewrites the paths for a chosen target. The unit's depth picks the mode throughout: 0 is a
 * top-level run whose paths stay as they are, above 0 a list item that moves among siblings of one
 * list id. The entries are only read and nothing is kept between calls, so a result fits just the
 * list it was computed from.
 */
#include "editor/core/input/moveplan.h"

#include "document/ids.h"

#include <algorithm>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::isListKind;
using velm::blocks::Level;
using velm::blocks::LevelKind;

// Nesting limits of a dropped list item: the document's depth, and how deep nesting by drag goes.
constexpr int kMaxLevels = 32;
constexpr int kMaxNestByDrag = 16;

int levelCount(const Block &record)
{
    return int(record.levels.size());
}

// The container id at depth (1 for the outermost); empty when the record is not that deep.
QString idAt(const Block &record, int depth)
{
    // Depth 0 and depths past the path are ordinary questions here, so the range test has to come
    // before at().
    return depth >= 1 && depth <= levelCount(record) ? record.levels.at(depth - 1).id : QString();
}

QString outermostId(const Block &record)
{
    return idAt(record, 1);
}

MoveUnit makeUnit(int first, int last, int depth)
{
    return {first, last, depth, true};
}

// The run of entries around index that share its outermost container.
MoveUnit outermostRun(const QList<DocumentEntry> &entries, int index)
{
    // The entry must lie in a container: without levels the id is empty and would match
    // neighbouring plain paragraphs as well. Both callers rule that out first.
    const QString id = outermostId(entries[index].record);
    int first = index;
    while (first > 0 && outermostId(entries[first - 1].record) == id)
        --first;
    int last = index;
    while (last + 1 < entries.size() && outermostId(entries[last + 1].record) == id)
        ++last;
    // Depth 0 although the entries have levels: the container moves whole, and rebasedRecords then
    // leaves its paths alone.
    return makeUnit(first, last, 0);
}

// A paragraph outside containers; a folded heading takes its hidden section along.
MoveUnit loneUnit(const QList<DocumentEntry> &entries, int index)
{
    int last = index;
    const Block &record = entries[index].record;
    // With a collapsed heading at 3, hidden entries 4 and 5 and a visible 6, the unit is 3 to 5.
    // Moving the heading alone would leave its section behind, hidden under whatever comes to
    // stand above it.
    if (record.kind == BlockKind::heading && record.collapsed) {
        while (last + 1 < entries.size() && entries[last + 1].hidden)
            ++last;
    }
    return makeUnit(index, last, 0);
}

// The item starting at start with everything nested in it and its continuations.
MoveUnit itemUnit(const QList<DocumentEntry> &entries, int start)
{
    const Block &item = entries[start].record;
    const int depth = levelCount(item);
    const QString id = idAt(item, depth);
    int last = start;
    while (last + 1 < entries.size()) {
        const Block &next = entries[last + 1].record;
        // The item ends where its own list does: at a shallower entry, or at one with another id
        // at this depth.
        if (levelCount(next) < depth || idAt(next, depth) != id)
            break;
        // An entry at the item's own depth that is no continuation is the next sibling. For an
        // item at depth 1 followed by a nested item (2), a continuation (1) and another item (1),
        // the unit takes the first three entries.
        if (levelCount(next) == depth && !next.continuation)
            break;
        ++last;
    }
    return makeUnit(start, last, depth);
}

// The top-level unit at index: a lone paragraph, or the whole outermost container.
MoveUnit topUnitAt(const QList<DocumentEntry> &entries, int index)
{
    if (entries[index].record.levels.isEmpty())
        return loneUnit(entries, index);
    return outermostRun(entries, index);
}

} // namespace

bool directlyInList(const Block &record)
{
    return !record.levels.isEmpty() && isListKind(record.levels.constLast().kind);
}

bool itemStart(const Block &record)
{
    return !record.continuation && directlyInList(record);
}

int entryIndexAt(const QList<DocumentEntry> &entries, int position)
{
    int found = -1;
    for (int i = 0; i < entries.size(); ++i) {
        // Relies on entries in ascending position. With entries at 0, 10 and 25, position 12 stops
        // at the third and gives index 1.
        if (entries[i].position() > position)
            break;
        found = i;
    }
    return found;
}

MoveUnit unitOfEntry(const QList<DocumentEntry> &entries, int index)
{
    if (index < 0 || index >= entries.size())
        return {};
    const Block &record = entries[index].record;
    if (record.levels.isEmpty())
        return loneUnit(entries, index);

    // The deepest list counts, not the innermost container: a paragraph in a quote inside a list
    // item has the path list, quote, so deepestList is 1 and the whole item moves with it.
    int deepestList = 0;
    for (int d = 1; d <= levelCount(record); ++d) {
        if (isListKind(record.levels.at(d - 1).kind))
            deepestList = d;
    }
    if (deepestList == 0)
        return outermostRun(entries, index);

    const QString listId = idAt(record, deepestList);
    int start = -1;
    if (!record.continuation && levelCount(record) == deepestList) {
        start = index;
    } else {
        // The entry is a continuation or sits in something nested in the item, so the item's start
        // is looked for above. Leaving the list ends the search with start at -1.
        for (int j = index - 1; j >= 0; --j) {
            const Block &above = entries[j].record;
            if (levelCount(above) < deepestList || idAt(above, deepestList) != listId)
                break;
            if (levelCount(above) == deepestList && itemStart(above)) {
                start = j;
                break;
            }
        }
    }
    if (start >= 0)
        return itemUnit(entries, start);

    // A paragraph of a container whose item start is missing: only the start of such a run
    // moves, and then the whole run.
    const QString outer = outermostId(record);
    if (index > 0 && outermostId(entries[index - 1].record) == outer)
        return {};
    int last = index;
    while (last + 1 < entries.size() && outermostId(entries[last + 1].record) == outer)
        ++last;
    return makeUnit(index, last, 0);
}

MoveUnit neighbourOf(const QList<DocumentEntry> &entries, const MoveUnit &unit, int direction)
{
    // The range is checked against this list before any entry is read; other functions rely on a
    // valid result meaning that the unit itself was in range.
    if (!unit.valid || unit.first < 0 || unit.last < unit.first || unit.last >= entries.size())
        return {};
    const int d = unit.depth;
    const QString listId = d > 0 ? idAt(entries[unit.first].record, d) : QString();
    if (d > 0 && direction > 0) {
        const int next = unit.last + 1;
        if (next >= entries.size())
            return {};
        const Block &record = entries[next].record;
        // A unit already holds what is nested in it and its continuations, so the entry right
        // after it is either the next sibling's start or proof that the unit is the last in its
        // list.
        if (levelCount(record) != d || !itemStart(record) || idAt(record, d) != listId)
            return {};
        return itemUnit(entries, next);
    }
    if (d > 0) {
        // Going up, the previous sibling's start may lie several entries away behind its nested
        // entries and continuations. For a unit at 5 with an item at 2 that holds 3 and 4, the
        // loop skips 4 and 3 and returns 2 to 4.
        for (int j = unit.first - 1; j >= 0; --j) {
            const Block &record = entries[j].record;
            if (levelCount(record) < d || idAt(record, d) != listId)
                return {};
            if (levelCount(record) == d && itemStart(record))
                return itemUnit(entries, j);
        }
        return {};
    }
    if (direction > 0) {
        const int next = unit.last + 1;
        return next < entries.size() ? topUnitAt(entries, next) : MoveUnit();
    }
    int j = unit.first - 1;
    if (j < 0)
        return {};
    // A folded section is passed with its heading.
    while (j > 0 && entries[j].hidden)
        --j;
    const QString outer = outermostId(entries[j].record);
    while (!outer.isEmpty() && j > 0 && outermostId(entries[j - 1].record) == outer)
        --j;
    return topUnitAt(entries, j);
}

velm::blocks::BlockList rebasedRecords(const QList<DocumentEntry> &entries, const MoveUnit &unit,
                                       const MoveTarget &target)
{
    velm::blocks::BlockList records;
    for (int i = unit.first; i <= unit.last; ++i)
        records.push_back(entries[i].record);
    const int d = unit.depth;
    // Whole containers and plain paragraphs keep their paths; rewriting needs an own level in the
    // unit and one in the target.
    if (d <= 0 || target.depth <= 0)
        return records;
    const bool toTasks = !target.levels.isEmpty() && target.levels.constLast().kind == LevelKind::task;
    bool first = true;
    for (Block &record : records) {
        if (levelCount(record) < d)
            continue;
        // Read before the path is replaced, since afterwards the level at d belongs to the target
        // or to something nested.
        const bool wasTask = record.levels.at(d - 1).kind == LevelKind::task;
        QList<Level> levels = target.levels;
        // The levels down to the unit's own are swapped for the target's and deeper ones are kept.
        // With d = 2 and a target path of T, the path A, B, C becomes T, C.
        levels.append(record.levels.mid(d));
        record.levels = levels;
        if (first) {
            // A check mark only stays where a checklist takes the item.
            record.continuation = false;
            record.checked = record.checked && toTasks && wasTask;
            first = false;
        } else if (levelCount(record) == target.depth) {
            // After the first entry, a record at the target depth is a further paragraph of the
            // same item, and the check mark belongs to the item's first paragraph.
            record.checked = false;
        }
    }
    return records;
}

QList<MoveTarget> dropTargetsIn(const QList<DocumentEntry> &entries, const MoveUnit &unit, int gap)
{
    QList<MoveTarget> targets;
    const int count = int(entries.size());
    if (unit.first < 0 || unit.last >= count || unit.last < unit.first)
        return targets;

    int index = gap;
    int previous = gap - 1;
    int next = gap < count ? gap : -1;
    // A gap at either edge of the unit or inside it means its present place, and the unit is
    // looked past as if lifted out. For unit 3 to 5, gaps 3 to 6 all give index 3, previous 2 and
    // next 6.
    if (gap >= unit.first && gap <= unit.last + 1) {
        index = unit.first;
        previous = unit.first - 1;
        next = unit.last + 1 < count ? unit.last + 1 : -1;
    }
    const Block *before = previous >= 0 ? &entries[previous].record : nullptr;
    const Block *after = next >= 0 ? &entries[next].record : nullptr;
    const QList<Level> path = before ? before->levels : QList<Level>();

    // The shallowest depth a target in the previous entry's lists may have without splitting a
    // container that goes on below the gap.
    int minimum = int(path.size()) + 1;
    // Goes from the deepest level outwards and stops at the first container that goes on below
    // other than with a new item. With path A, B above and a new item of A below, minimum ends at
    // 1; if a continuation of A follows instead, it stays at 2.
    for (int l = int(path.size()); l >= 1; --l) {
        const bool continues = after && levelCount(*after) >= l && idAt(*after, l) == path.at(l - 1).id;
        const bool siblingFollows =
            continues && levelCount(*after) == l && itemStart(*after) && isListKind(path.at(l - 1).kind);
        if (continues && !siblingFollows)
            break;
        --minimum;
    }
    // A minimum of 1 is not enough, as it is also reached between two items of one outer list; a
    // top-level unit placed there would split that list.
    const bool topAllowed =
        minimum == 1 && (!after || after->levels.isEmpty() || !before || before->levels.isEmpty() ||
                         outermostId(*after) != outermostId(*before));

    const int d = unit.depth;
    if (d > 0) {
        const Block &head = entries[unit.first].record;
        Level own;
        own.id = velm::ids::newId();
        if (levelCount(head) >= d)
            own = head.levels.at(d - 1);
        int widest = 0;
        for (int i = unit.first; i <= unit.last; ++i)
            widest = std::max(widest, levelCount(entries[i].record));
        // Levels nested below the item travel with it and count towards the limit. An item at
        // depth 1 whose deepest entry is at 3 has extra 2, so with 32 levels allowed it can go to
        // depth 30 at most.
        const int extra = widest - d;
        const auto carriesList = [&](int i) {
            return i >= 0 && i < count && idAt(entries[i].record, d) == own.id;
        };
        Level source = own;
        // The item keeps its list's level when it takes the whole list along. If an entry next to
        // the unit still carries that id, a newly made list needs its own, or both would count as
        // one list wherever they touch.
        if (carriesList(unit.first - 1) || carriesList(unit.last + 1)) {
            source = Level();
            source.kind = own.kind;
            source.type = own.type;
            source.id = velm::ids::newId();
        }

        // Joins the list of the item below as the sibling before it, on that item's full path.
        if (after && !after->continuation && directlyInList(*after) &&
            extra + levelCount(*after) <= kMaxLevels)
            targets.append({index, levelCount(*after), after->levels, -1});

        if (before && directlyInList(*before)) {
            const int k = levelCount(*before);
            const QString innermost = before->levels.constLast().id;
            // When the next entry lies deeper in the same list, a new nested list would come
            // between the item and what it already holds, so none is offered.
            const bool deeperBelow = after && levelCount(*after) > k && idAt(*after, k) == innermost;
            if (extra + k + 1 <= kMaxLevels && k + 1 <= kMaxNestByDrag && !deeperBelow) {
                int parent = -1;
                // The entry above may be a continuation, so the search goes up to the paragraph
                // that starts the item. Without one, parent stays -1 and the target is still
                // offered.
                for (int j = previous; j >= 0; --j) {
                    const Block &record = entries[j].record;
                    if (levelCount(record) == k && itemStart(record) &&
                        record.levels.constLast().id == innermost) {
                        parent = j;
                        break;
                    }
                }
                QList<Level> levels = path;
                levels.append(source);
                targets.append({index, k + 1, levels, parent});
            }
        }

        // Offers to follow on in the lists the entry above lies in, from the innermost out to
        // minimum. With three nested lists above and a minimum of 2, that is depths 3 and 2.
        for (int i = int(path.size()); i >= std::max(minimum, 1); --i) {
            if (!isListKind(path.at(i - 1).kind) || extra + i > kMaxLevels)
                continue;
            const QString id = path.at(i - 1).id;
            // The entry below may already have contributed the same list at this depth.
            const bool known = std::any_of(targets.cbegin(), targets.cend(), [&](const MoveTarget &target) {
                return target.depth == i && target.parent == -1 && target.levels.constLast().id == id;
            });
            if (!known)
                targets.append({index, i, path.mid(0, i), -1});
        }

        const bool hasTopList = std::any_of(targets.cbegin(), targets.cend(),
                                            [](const MoveTarget &target) { return target.depth == 1; });
        if (topAllowed && !hasTopList)
            targets.append({index, 1, {source}, -1});

        // At the unit's present place its own depth must mean no change, so targets of that depth
        // give way to one with the head's own path and ids. moveUnit can then recognise a drop
        // that alters nothing.
        if (index == unit.first && levelCount(head) >= d) {
            targets.erase(std::remove_if(targets.begin(), targets.end(),
                                         [d](const MoveTarget &target) { return target.depth == d; }),
                          targets.end());
            targets.append({index, d, head.levels.mid(0, d), -1});
        }
    } else if (topAllowed) {
        targets.append({index, 0, {}, -1});
    }

    // Stable, so that targets of equal depth stay in the order they were added, with the list
    // joined through the entry below first.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const MoveTarget &a, const MoveTarget &b) { return a.depth > b.depth; });
    return targets;
}

} // namespace velm::editor
