#pragma once

#include "editor/core/text/documententry.h"
#include "editor/core/input/moveunit.h"

#include <QList>

// Which entries move together and where they may go, worked out on the entry list alone; the
// editor applies the results to its document.
namespace velm::editor {

// The innermost container is a list.
bool directlyInList(const velm::blocks::Block &record);
// The paragraph starts a list item: directly in a list and no continuation.
bool itemStart(const velm::blocks::Block &record);

// The last entry starting at or before the position; -1 when none does.
int entryIndexAt(const QList<DocumentEntry> &entries, int position);
// The unit the entry belongs to; invalid for a paragraph that continues a container it can't
// take whole.
MoveUnit unitOfEntry(const QList<DocumentEntry> &entries, int index);
// The unit a unit swaps places with one step up (-1) or down (+1); invalid when there is none.
MoveUnit neighbourOf(const QList<DocumentEntry> &entries, const MoveUnit &unit, int direction);
// The records of the unit's entries with their container paths moved to the target's.
velm::blocks::BlockList rebasedRecords(const QList<DocumentEntry> &entries, const MoveUnit &unit,
                                       const MoveTarget &target);
// Where the unit may be dropped in the gap before entry gap, deepest first; new list levels
// take ids from newId.
QList<MoveTarget> dropTargetsIn(const QList<DocumentEntry> &entries, const MoveUnit &unit, int gap);

} // namespace velm::editor
