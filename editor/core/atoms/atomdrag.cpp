// An image or attachment dragged out of the viewport travels as a system drag, so other programs
// get its file; when that drag comes back and is dropped here the atom moves as if it had never
// left. Every other drag takes the text widget's paths, which end in the paste.

#include "editor/core/noteeditor.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

namespace velm::editor {

namespace {

bool ownAtomDrag(const EditorInteraction &interaction, const QObject *source, const QObject *editor)
{
    const MediaDrag &drag = interaction.mediaDrag;
    return drag.systemDrag && drag.active && drag.position >= 0 && source == editor;
}

} // namespace

void NoteEditor::dragEnterEvent(QDragEnterEvent *event)
{
    if (!ownAtomDrag(interaction, event->source(), this)) {
        QTextEdit::dragEnterEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void NoteEditor::dragMoveEvent(QDragMoveEvent *event)
{
    if (!ownAtomDrag(interaction, event->source(), this)) {
        QTextEdit::dragMoveEvent(event);
        return;
    }
    updateMediaDrag(event->position().toPoint());
    event->acceptProposedAction();
}

void NoteEditor::dragLeaveEvent(QDragLeaveEvent *event)
{
    // A leave carries no source: the flag tells our own drag apart.
    const MediaDrag &drag = interaction.mediaDrag;
    if (!drag.systemDrag || !drag.active) {
        QTextEdit::dragLeaveEvent(event);
        return;
    }
    interaction.mediaDrag.dropIndex = -1;
    viewport()->update();
    event->accept();
}

void NoteEditor::dropEvent(QDropEvent *event)
{
    if (!ownAtomDrag(interaction, event->source(), this)) {
        QTextEdit::dropEvent(event);
        settleEmptiedAtoms();
        return;
    }
    MediaDrag &drag = interaction.mediaDrag;
    // Only a copy leaves for the system; the move happens here.
    if (drag.dropIndex >= 0 && drag.started && !isReadOnly())
        moveMedia(drag.position, drag.dropIndex, drag.placement.value_or(QString()));
    drag.dropIndex = -1;
    event->acceptProposedAction();
    viewport()->update();
}

} // namespace velm::editor
