#pragma once

#include <QString>

// Where browsers look for a native-messaging host, and the entry that points them at its manifest.
// On Windows that entry is a registry key whose default value names the manifest; here each
// browser reads "<host name>.json" from a folder of its own, and the entry is a symbolic link of
// that name to the manifest, which stays in the program's data folder.
namespace velm::platform {

// The entry's path for one browser: base is the browser's configuration root (the user's config
// folder for the Chromium family, the home folder for Firefox) and vendor its folder below it.
QString nativeHostEntry(const QString &base, const QString &vendor, bool firefox, const QString &hostName);

// The manifest path the entry names; empty when there is no entry, it is not a link, or its text is
// longer than 65,536 bytes. A link whose manifest is gone still reads.
QString readNativeHostEntry(const QString &entry);
// Points the entry at the manifest, replacing what was there; creates the folders it needs.
bool writeNativeHostEntry(const QString &entry, const QString &manifest);
// True when no entry is left (also when there was none).
bool removeNativeHostEntry(const QString &entry);

} // namespace velm::platform
