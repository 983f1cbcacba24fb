#include "paper/ui/menus.h"

// The paper menus are not part of this build yet: they stay empty rather than offer commands
// that would do nothing.

namespace velm::paperui {

void fillPaperMenu(QMenu &, PaperEditor &, const std::function<void()> &) {}

void fillContextMenu(QMenu &, PaperEditor &, const QString &, const QPointF &) {}

void fillPageMenu(QMenu &, PaperEditor &, const QString &, QWidget *) {}

} // namespace velm::paperui
