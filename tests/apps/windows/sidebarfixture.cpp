/*
 * Walks the sidebar tree depth first, nested rows included, and returns the first row whose kind
 * and id in column 0 both match.
 */
#include "sidebarfixture.h"

#include "apps/windows/sidebarrows.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace velm::app {

QTreeWidgetItem *rowOf(QTreeWidget *tree, const QString &kind, const QString &id)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // With id left out, a row that stores no id matches, since both sides are then empty
        // strings.
        if ((*it)->data(0, sidebarrole::kind).toString() == kind &&
            (*it)->data(0, sidebarrole::id).toString() == id)
            return *it;
    }
    return nullptr;
}

} // namespace velm::app
