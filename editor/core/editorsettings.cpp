// The note editor's settings and the providers it is handed. The editor never owns a provider.
#include "editor/core/noteeditor.h"

#include "editor/companions/taskblocks.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/signing/signatureediting.h"

#include <algorithm>

namespace velm::editor {

void NoteEditor::setGutterWidth(int width)
{
    gutter = std::max(0, width);
    // The 28 px left of the text lie inside the document (the root frame's left margin), so the
    // fold arrows and the block handle drawn there can be seen and clicked; the gutter stays
    // outside it.
    setViewportMargins(gutter, 8, 28, 24);
}

// The task rows and the event cards are handed their provider and read their data again.
void NoteEditor::setTaskProvider(TaskProvider *provider)
{
    taskSource = provider;
    taskBlocks().setProvider(provider);
    taskBlocks().refresh();
}

void NoteEditor::setEventProvider(EventProvider *provider)
{
    calendarEvents = provider;
    calendarCards->setProvider(provider);
    calendarCards->refresh();
}

void NoteEditor::setSignatureProvider(SignatureProvider *provider)
{
    signatures = provider;
    signing->setProvider(provider);
}

} // namespace velm::editor
