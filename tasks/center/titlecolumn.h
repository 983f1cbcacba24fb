#pragma once

#include <QList>

class QTreeView;

namespace velm::app {

// Keeps a list's first column (the title) as wide as its shown rows need, as far as the list's
// width allows: the other columns take what they need up to their widest, and give it back down
// to their header's width when the list is narrow, so a title is cut to "…" only when nothing
// else is left to give. The widest width of each other column is in `widest`, in order; the first
// column stretches over the rest.
void giveTitleItsRoom(QTreeView *tree, const QList<int> &widest);

} // namespace velm::app
