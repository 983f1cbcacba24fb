#pragma once

#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

namespace velm::app {

// The sidebar row of that kind and id, or null.
QTreeWidgetItem *rowOf(QTreeWidget *tree, const QString &kind, const QString &id = {});

} // namespace velm::app
