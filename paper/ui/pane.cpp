#include "paper/ui/pane.h"

#include "notes/paperpane.h"

// The paper pane is not part of this build yet: no pane is made, and the note view says so.

namespace velm::paperui {

std::unique_ptr<app::PaperPane> createPane(store::Library &, editor::ResourceProvider *,
                                           const store::Note &, bool, QWidget *)
{
    return nullptr;
}

} // namespace velm::paperui
