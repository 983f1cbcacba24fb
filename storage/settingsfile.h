#pragma once

#include "storage/settingentries.h"

#include <QByteArray>
#include <QString>

namespace velm::sync {
class StorageProvider;
}

// The repository's copy of the synced settings: "settings.json" at the root of the storage
// repository, which every device syncing the library reads and writes. Other devices (and older or
// newer versions of the program) write it, so nothing in it is trusted.
namespace velm::storage {

// The file's path relative to the repository root.
QString settingsPath();

// Files larger than this count as damaged without being parsed.
inline constexpr qsizetype maxSettingsFileBytes = 1024 * 1024;

struct SettingsFileRead {
    SettingsMap entries; // synced-scope entries only
    bool newer = false;  // written by a newer version: read from, never overwritten
    bool ok = false;     // false: damaged, and entries is empty
};

SettingsFileRead readSettingsFile(const QByteArray &bytes);
// The syncable entries of the map as the file's indented canonical JSON.
QByteArray writeSettingsFile(const SettingsMap &settings);

struct SettingsFileSync {
    enum Status : int {
        unchanged = 0,
        written = 1,
        newerFile = 2,
    };
    int status = unchanged;
    SettingsMap entries; // the device's entries with the repository's merged in
};

// Brings the repository's file and this device's entries together: the device entries gain every
// newer remote entry, and the file gains the device's, written only when it still is the file
// that was read. A writer that came between starts the merge again, at most three times in all,
// after which it throws a conflict. Other provider failures pass through. entries is updated in
// place and returned.
SettingsFileSync syncSettingsFile(sync::StorageProvider &provider, SettingsMap &entries);

} // namespace velm::storage
