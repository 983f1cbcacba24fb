#include "editor/core/clipboard/rtfreaderseam.h"

namespace velm::office {

std::optional<RtfHtml> rtfToHtml(const QByteArray &bytes)
{
    // No RTF reader yet: the paste goes on with the data's other formats.
    Q_UNUSED(bytes);
    return std::nullopt;
}

} // namespace velm::office
