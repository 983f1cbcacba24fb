/*
 * Builds the insert and remove edits of task blocks and tells from a document's block ids whether
 * an edit has already taken effect.
 */
#include "store/tasks/taskblockchange.h"

namespace velm::store {

TaskBlockChange TaskBlockChange::insertion(const QString &noteId, const QString &taskId,
                                           const QString &blockId, std::optional<qint32> index)
{
    return TaskBlockChange{Kind::insert, noteId, taskId, blockId, index};
}

TaskBlockChange TaskBlockChange::removal(const QString &noteId, const QString &blockId)
{
    return TaskBlockChange{Kind::remove, noteId, QString(), blockId, std::nullopt};
}

bool TaskBlockChange::isSettledBy(const std::optional<QSet<QString>> &blockIds) const
{
    // No set at all counts as an absent block: a removal is then settled, an insertion isn't.
    const bool present = blockIds && blockIds->contains(blockId);
    return kind == Kind::insert ? present : !present;
}

} // namespace velm::store
