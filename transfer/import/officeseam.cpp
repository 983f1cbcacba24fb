#include "transfer/import/officeseam.h"

namespace velm::office {

Converted odtToHtml(const QString &)
{
    return {};
}

Converted wordDocToHtml(const QByteArray &)
{
    return {};
}

} // namespace velm::office
