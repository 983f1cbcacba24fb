#pragma once

#include <QString>

// The program's own OAuth clients, as the build was configured; each may be empty.
namespace velm::storage {

QString builtInGoogleClientId();
QString builtInGoogleClientSecret();
QString builtInMicrosoftClientId();
// The CloudKit web services API token; empty leaves iCloud unconfigured.
QString builtInCloudKitApiToken();
QString builtInDropboxAppKey();
QString builtInBoxClientId();
// The name of the built-in Dropbox app's folder, written into new Dropbox places.
QString builtInAppIdentifier();

} // namespace velm::storage
