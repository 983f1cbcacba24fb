#pragma once

#include "editor/core/text/textdocument.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <utility>

namespace velm::editor {

// A large table's node, shape or copy holds a hundred thousand cells' JSON, whose freeing at once
// holds the window a quarter of a second and more. These let go of it a piece at a time, stopping
// between two pieces when `steps` is due; at once without steps. (Freed on another thread, it
// made the layout after the command twice as slow: that thread and the window's met in the
// allocator.) Only what the value alone still holds is freed here: cells shared with another
// value go with the last of them.
template <class T>
void letGoInSteps(QList<T> &&items, WorkSteps *steps)
{
    QList<T> held = std::move(items);
    while (!held.isEmpty()) {
        held.removeLast();
        if (steps && (held.size() & 255) == 0 && steps->due())
            steps->pause();
    }
}

// The rows of a table node, the last first.
inline void letGoInSteps(QJsonObject &&table, WorkSteps *steps)
{
    QJsonArray rows = table.value(QLatin1String("content")).toArray();
    table = QJsonObject();
    while (!rows.isEmpty()) {
        rows.removeLast();
        if (steps && steps->due())
            steps->pause();
    }
}

} // namespace velm::editor
