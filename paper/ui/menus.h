#pragma once

#include <functional>

class QMenu;
class QPointF;
class QString;
class QWidget;

namespace velm::paperui {

class PaperEditor;

// The three menus of an open Paper Note, filled afresh right before each is shown from the
// editor's state and the shared tool state; they keep nothing of their own.

// The main window's Paper menu; appends, the caller clears first.
void fillPaperMenu(QMenu &menu, PaperEditor &editor, const std::function<void()> &insertPicture);
// The canvas's context menu; point is in the page's own points.
void fillContextMenu(QMenu &menu, PaperEditor &editor, const QString &pageId, const QPointF &point);
// A page row's menu in the page sidebar; parent is the rename dialog's parent.
void fillPageMenu(QMenu &menu, PaperEditor &editor, const QString &pageId, QWidget *parent);

} // namespace velm::paperui
