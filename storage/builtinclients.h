#pragma once

#include <QString>

// The program's own OAuth clients, as the build was configured; each may be empty.
namespace velm::storage {

QString builtInGoogleClientId();
QString builtInGoogleClientSecret();
QString builtInMicrosoftClientId();
// The CloudKit web services API token; empty leaves iCloud unconfigured.
QString builtInCloudKitApiToken();

} // namespace velm::storage
