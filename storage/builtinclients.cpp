#include "storage/builtinclients.h"

#include "storage/builtinclientvalues.h"

namespace velm::storage {

QString builtInGoogleClientId()
{
    return QString::fromUtf8(VELMORA_BUILTIN_GOOGLE_CLIENT_ID).trimmed();
}

QString builtInGoogleClientSecret()
{
    return QString::fromUtf8(VELMORA_BUILTIN_GOOGLE_CLIENT_SECRET).trimmed();
}

QString builtInMicrosoftClientId()
{
    return QString::fromUtf8(VELMORA_BUILTIN_MICROSOFT_CLIENT_ID).trimmed();
}

QString builtInCloudKitApiToken()
{
    return QString::fromUtf8(VELMORA_BUILTIN_CLOUDKIT_API_TOKEN).trimmed();
}

} // namespace velm::storage
