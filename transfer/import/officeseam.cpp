/*
 * Returns a default-made result for any document, without reading its bytes.
 */
#include "transfer/import/officeseam.h"

namespace velm::office {

Converted wordDocToHtml(const QByteArray &)
{
    return {};
}

} // namespace velm::office
