#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>

namespace velm::editor {
class NoteEditor;
}
namespace velm::store {
class Library;
}

namespace velm::app {

// Writes "Trip budget", a note whose table adds up a trip's costs with formulas, opens it in the
// main window and takes five pictures of table editing: the formula bar, a SUM typed over a
// selected range, an error value, the row grip under the mouse and a row being dragged. Returns
// 1 without any picture when the editor shows no table, else the failed pictures plus one when
// no grip was shown; the store's errors reach the caller.
int tableScreenshots(store::Library &library, const QString &folder);

// Where the editor shows its drag handle, in its viewport; empty when none is shown.
QRectF handleRect(const editor::NoteEditor &editor);
// As tableScreenshots, with the handle read through gripOf.
int tableScreenshotsWith(store::Library &library, const QString &folder,
                         const std::function<QRectF(const editor::NoteEditor &)> &gripOf);

// Where the drag picture's row is held: well below the grip, but never closer than 40 pixels to
// the bottom of a viewport of that height.
QPointF tableDragPoint(const QPointF &grip, int viewportHeight);

} // namespace velm::app
