/*
 * Turns the client values compiled into the build from UTF-8 into QStrings, anew on each call.
 */
#include "storage/builtinclients.h"

#include "storage/builtinclientvalues.h"

namespace velm::storage {

QString builtInGoogleClientId()
{
    // Trimming, here and in the functions below, makes a value of blanks alone come out empty,
    // which callers take as not configured, and drops a stray line end.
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

QString builtInDropboxAppKey()
{
    return QString::fromUtf8(VELMORA_BUILTIN_DROPBOX_APP_KEY).trimmed();
}

QString builtInBoxClientId()
{
    return QString::fromUtf8(VELMORA_BUILTIN_BOX_CLIENT_ID).trimmed();
}

QString builtInAppIdentifier()
{
    return QString::fromUtf8(VELMORA_BUILTIN_DROPBOX_APP_FOLDER).trimmed();
}

} // namespace velm::storage
