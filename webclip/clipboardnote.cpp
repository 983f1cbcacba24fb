#include "webclip/clipboardnote.h"

namespace velm::app::clipnote {

std::optional<ClipboardNote> fromClipboard(const QMimeData *, ResourceLibrary &)
{
    return std::nullopt;
}

} // namespace velm::app::clipnote
