#include "editor/core/atoms/dataurlseam.h"

namespace velm::webimages {

std::optional<DataImage> decodeDataUrl(const QString &source)
{
    // Decoding data addresses is not part of the program yet: such an image is not stored, and
    // the paste puts its text in its place.
    Q_UNUSED(source);
    return std::nullopt;
}

} // namespace velm::webimages
