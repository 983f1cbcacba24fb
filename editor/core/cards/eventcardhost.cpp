// What the calendar asks of a note editor about its cards: the editor answers for its cards.
#include "editor/core/cards/eventcards.h"
#include "editor/core/noteeditor.h"

namespace velm::editor {

QString NoteEditor::cardNoteId() const
{
    return noteId();
}

bool NoteEditor::cardsReadOnly() const
{
    return isReadOnly();
}

QStringList NoteEditor::cardLinkIds() const
{
    return calendarCards->linkIds();
}

bool NoteEditor::revealCard(const QString &linkId)
{
    return calendarCards->revealCard(linkId);
}

void NoteEditor::insertCard(const QString &linkId)
{
    calendarCards->insertCard(linkId);
}

void NoteEditor::refreshCards()
{
    calendarCards->refresh();
}

void NoteEditor::clearPendingEvent()
{
    calendarCards->clearPending();
}

std::optional<velm::doc::Node> NoteEditor::cardDocument() const
{
    return document(nullptr);
}

} // namespace velm::editor
