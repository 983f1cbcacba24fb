#include "notes/sidebartree.h"

namespace velm::app {

SidebarTree::SidebarTree(QWidget *parent) : QTreeWidget(parent) {}

} // namespace velm::app
