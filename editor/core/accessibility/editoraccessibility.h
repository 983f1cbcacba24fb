#pragma once

#include "editor/companions/toolbaraccessibility.h"

#include <QString>
#include <QStringList>
#include <optional>

class QAccessibleInterface;
class QTextDocument;
class QTextTable;

// How screen readers reach a note: the editor as an editable text whose pictures, files, task
// rows, event cards, diagrams, tables of contents, dividers and tables are children of their
// own, the announcement of the table cell the caret enters, the audit of unnamed controls and
// the desktop's contrast and motion settings.
namespace velm::editor {
class NoteEditor;
}

namespace velm::editor::accessibility {

enum class ObjectKind : qint32 {
    image = 0,
    attachment = 1,
    table = 2,
    task = 3,
    calendarEvent = 4,
    processDiagram = 5,
    tableOfContents = 6,
    horizontalRule = 7,
};

// One inline object or table of the editor.
struct EditorObject {
    qint32 kind = 0;
    // The node paragraph's position, or the table's first position.
    qint32 position = 0;
    // Set for tables only; not owned.
    QTextTable *table = nullptr;
};

// The kind of a node type; none for types that read as plain text.
std::optional<ObjectKind> objectKindOf(const QString &type);
// Whether the paragraph at the position is a node paragraph holding an object.
bool isObjectPosition(const QTextDocument *document, int position);

// Called by every note editor's constructor: makes note editors accessible (once per process)
// and starts announcing the table cell the editor's caret enters.
void install(NoteEditor *editor);

// The paths of interactive controls below root that have no accessible name. With lines, also
// appends one report line per visited node.
QStringList unnamedControls(QAccessibleInterface *root, QStringList *lines = nullptr);

// The desktop's high-contrast setting; false when unknown.
bool highContrastEnabled();
// Whether the desktop asks for fewer animations; false when unknown.
bool reducedMotionPreferred();

} // namespace velm::editor::accessibility
