#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

// The preferences that follow the user from device to device. Each one travels as an entry: a JSON
// value and the time of its last change. The device, the storage repository and the account keep
// copies of the same entries, and every copy merges by the same rule, so that all of them reach
// the same values whichever order the copies meet in.
namespace velm::storage {

struct SettingEntry {
    QJsonValue value;  // null is a value like any other
    qint64 updated = 0; // ms since the epoch; 0 marks a seeded entry that loses to any real change

    // Equal times and values equal as JSON (numbers as doubles, null equal to undefined).
    friend bool operator==(const SettingEntry &a, const SettingEntry &b);
};

// Ordered by key in UTF-16 code units, case-sensitive: the same order on every device.
using SettingsMap = std::map<QString, SettingEntry>;

enum class SettingScope : int {
    synced = 0,
    deviceOnly = 1,
    neverSynced = 2,
};

inline constexpr int syncedSettingCount = 16;
// Most entries a map keeps after it was read or merged.
inline constexpr int maxSettingEntries = 100;
// Longest compact JSON of a value that is read; longer entries are dropped.
inline constexpr qsizetype maxSettingValueBytes = 512;

// 1 to 64 characters: an ASCII letter, then ASCII letters, digits, "-", "." and "_".
bool isValidSettingKey(const QString &key);
// Whether the value is one the preference of that id accepts; nothing is accepted outside 0..15.
bool isValidSyncedValue(int id, const QJsonValue &value);
// The ids of the synced preferences in their fixed order.
QList<int> syncedSettingIds();
// The key of a synced preference; empty for an id outside 0..15.
QString syncedSettingKeys(int id);
std::optional<int> syncedSettingId(const QString &key);

// Keys of settings that name things of this PC (client ids, the library) and never leave it.
const QStringList &providerSettingKeys();
// Keys of settings that belong to one device's habits.
const QStringList &deviceOnlySettingKeys();
SettingScope settingScope(const QString &key);

// Whether a beats b: the later change, and on equal times the greater compact JSON of the value
// (bytes compared unsigned, a proper prefix smaller), so every device picks the same value.
bool entryWins(const SettingEntry &a, const SettingEntry &b);
// base with every incoming entry that is new to it or wins over its own.
SettingsMap mergeSettings(const SettingsMap &base, const SettingsMap &incoming);
// At most 100 entries: every synced preference first, then the other keys in key order.
SettingsMap capSettings(const SettingsMap &settings);
// Keys whose entries differ between the maps or that only one holds, sorted.
QStringList changedSettingKeys(const SettingsMap &a, const SettingsMap &b);
// The entries with a valid key of the synced scope.
SettingsMap syncableSettings(const SettingsMap &settings);

// {key: {"updated": time, "value": value}} for every entry given, unfiltered.
QJsonObject writeSettingEntries(const SettingsMap &settings);
// The entries of such an object, each malformed one skipped on its own, then capped. A value that
// is no object gives no entries.
SettingsMap readSettingEntries(const QJsonValue &value);

} // namespace velm::storage
