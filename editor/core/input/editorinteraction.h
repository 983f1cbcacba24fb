#pragma once

#include "editor/core/input/moveunit.h"

#include <QPoint>
#include <QRectF>
#include <QString>
#include <optional>

// What the mouse is doing in the note editor between events: the drag handle beside the block
// under the pointer, a block or media drag, an image resize, and the heading under the pointer.
namespace velm::editor {

struct BlockHandle {
    MoveUnit unit;
    QRectF rect;
    bool showing = false;
};

struct BlockDrag {
    MoveUnit unit;
    QPoint pressPoint;
    QPoint currentPoint;
    bool started = false;
    std::optional<MoveTarget> target;
    QString label;
    bool active = false;
};

struct ImageResize {
    int position = -1;
    QPoint pressPoint;
    double startWidth = 0;
    double currentWidth = 0;
    int direction = 1;
    int factor = 1;
    bool active = false;
};

struct MediaDrag {
    int position = -1;
    QPoint pressPoint;
    QPoint currentPoint;
    bool started = false;
    int dropIndex = -1;
    std::optional<QString> placement;
    bool draggedOut = false;
    bool active = false;
    // A system drag of the atom is running; the editor's own drop handling knows it by this.
    bool systemDrag = false;
};

struct EditorInteraction {
    BlockHandle handle;
    BlockDrag blockDrag;
    ImageResize resize;
    MediaDrag mediaDrag;
    int hoveredHeading = -1;
};

// The two rectangles of the selected image: where it is drawn and its resize handle.
struct ImageGeometry {
    QRectF image;
    QRectF handle;
};

} // namespace velm::editor
