/*
 * Holds the rules for preference entries: which keys and values are valid, which keys may travel,
 * which of two entries wins, and how a map is read, capped and written. Entries from outside come
 * in through readSettingEntries; syncableSettings then filters them by scope, mergeSettings
 * settles conflicts with entryWins, and capSettings bounds the result. changedSettingKeys tells
 * what a merge altered. The functions return new values and leave the maps they are given alone.
 * Devices agree only while they apply the same winning rule, so a change to entryWins affects all
 * copies.
 */
#include "storage/settingentries.h"

#include "document/json.h"

#include <algorithm>
#include <cmath>

namespace velm::storage {

namespace {

// One row of the table below: the row's index is the preference's id, and rule selects the check
// that isValidSyncedValue applies.
struct SyncedSetting {
    const char *key;
    enum Rule { appearance, textSize, lockAfter, noteSort, boolean, pastedTodoLists, reminderMinutes } rule;
};

// Reordering rows changes the ids that callers pass, so new rows belong at the end, together with
// a higher syncedSettingCount. More rows than the count don't compile; fewer leave rows with a
// null key.
constexpr SyncedSetting syncedSettings[syncedSettingCount] = {
    {"appearance", SyncedSetting::appearance},
    {"textSize", SyncedSetting::textSize},
    {"lockAfter", SyncedSetting::lockAfter},
    {"noteSort", SyncedSetting::noteSort},
    {"sortAscending", SyncedSetting::boolean},
    {"vimMode", SyncedSetting::boolean},
    {"vimDisplayLines", SyncedSetting::boolean},
    {"vimLineNumbers", SyncedSetting::boolean},
    {"vimRelativeNumbers", SyncedSetting::boolean},
    {"pastedTodoLists", SyncedSetting::pastedTodoLists},
    {"highContrastColors", SyncedSetting::boolean},
    {"dateOnlyReminderMinutes", SyncedSetting::reminderMinutes},
    {"markdownExportColors", SyncedSetting::boolean},
    {"calendar.events", SyncedSetting::boolean},
    {"calendar.tasks", SyncedSetting::boolean},
    {"labs.paperNotesV065", SyncedSetting::boolean},
};

// QChar::isLetter would also accept letters outside ASCII.
bool isAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// An exact, case-sensitive match: "dark" is accepted where it is listed, "Dark" isn't.
bool oneOf(const QJsonValue &value, std::initializer_list<const char *> texts)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    return std::any_of(texts.begin(), texts.end(), [&](const char *t) { return text == QLatin1String(t); });
}

bool wholeBetween(const QJsonValue &value, qint64 low, qint64 high)
{
    const std::optional<qint64> n = json::toInt64(value);
    return n && *n >= low && *n <= high;
}

bool startsWithAny(const QString &key, std::initializer_list<const char *> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char *p) { return key.startsWith(QLatin1String(p), Qt::CaseSensitive); });
}

// The canonical bytes of a value, which every device writes the same way.
QByteArray valueBytes(const QJsonValue &value)
{
    return json::compact(value);
}

} // namespace

bool operator==(const SettingEntry &a, const SettingEntry &b)
{
    return a.updated == b.updated && json::equal(a.value, b.value);
}

bool isValidSettingKey(const QString &key)
{
    if (key.isEmpty() || key.size() > 64 || !isAsciiLetter(key.front().unicode()))
        return false;
    // Skipping the first character relies on the check above that the key isn't empty.
    // "calendar.events" passes, "2fa" fails on its first character.
    return std::all_of(key.begin() + 1, key.end(), [](QChar ch) {
        const char16_t c = ch.unicode();
        return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_';
    });
}

bool isValidSyncedValue(int id, const QJsonValue &value)
{
    if (id < 0 || id >= syncedSettingCount)
        return false;
    switch (syncedSettings[id].rule) {
    case SyncedSetting::appearance:
        return oneOf(value, {"system", "light", "dark", "greenScreen"});
    // Any number in the range passes, fractions such as 16.5 and both ends included.
    case SyncedSetting::textSize: {
        if (!value.isDouble())
            return false;
        const double x = value.toDouble();
        return !std::isnan(x) && x >= 13 && x <= 24;
    }
    case SyncedSetting::lockAfter:
        // Both ends count, so 1440 passes here, while the reminder rule stops at 1439.
        return wholeBetween(value, 0, 1440);
    case SyncedSetting::noteSort:
        return oneOf(value, {"updated", "created", "title"});
    case SyncedSetting::boolean:
        return value.isBool();
    case SyncedSetting::pastedTodoLists:
        return oneOf(value, {"ask", "makeTasks", "keepAsText"});
    case SyncedSetting::reminderMinutes:
        return wholeBetween(value, 0, 1439);
    }
    return false;
}

QList<int> syncedSettingIds()
{
    QList<int> ids;
    for (int id = 0; id < syncedSettingCount; ++id)
        ids.append(id);
    return ids;
}

QString syncedSettingKeys(int id)
{
    // The empty key isn't a valid setting key, so a lookup with the result for a bad id finds
    // nothing in a filtered map.
    if (id < 0 || id >= syncedSettingCount)
        return {};
    return QString::fromLatin1(syncedSettings[id].key);
}

std::optional<int> syncedSettingId(const QString &key)
{
    for (int id = 0; id < syncedSettingCount; ++id) {
        if (key == QLatin1String(syncedSettings[id].key))
            return id;
    }
    return std::nullopt;
}

const QStringList &providerSettingKeys()
{
    static const QStringList keys{QStringLiteral("library"),
                                  QStringLiteral("calendarGoogleClientID"),
                                  QStringLiteral("calendarMicrosoftClientID"),
                                  QStringLiteral("storageDropboxAppKey"),
                                  QStringLiteral("storageOneDriveClientID"),
                                  QStringLiteral("storageBoxClientID")};
    return keys;
}

const QStringList &deviceOnlySettingKeys()
{
    static const QStringList keys{QStringLiteral("interface"),
                                  QStringLiteral("detailedNotifications"),
                                  QStringLiteral("aiMeaningSearch"),
                                  QStringLiteral("noteListStyle"),
                                  QStringLiteral("panelLayout"),
                                  QStringLiteral("paper.showsPageSidebar"),
                                  QStringLiteral("paper.fingerDraws"),
                                  QStringLiteral("paper.tools"),
                                  QStringLiteral("paper.tools.v1"),
                                  QStringLiteral("export.paperPNGResolution"),
                                  QStringLiteral("recentTextColors"),
                                  QStringLiteral("recentHighlightColors"),
                                  QStringLiteral("calendar.panel")};
    return keys;
}

// The strictest scope is tested first. A key that no list or prefix names counts as synced, so a
// new setting that must stay on the device has to be added to one of them. Prefixes include their
// dot: "storage.x" matches "storage.", but "storageBoxClientID" doesn't and is listed by name.
// Likewise "paper.tools" is held back only as a listed key, not through a "paper." prefix.
SettingScope settingScope(const QString &key)
{
    if (providerSettingKeys().contains(key, Qt::CaseSensitive)
        || startsWithAny(key, {"vault.", "hrsm.", "account.", "sealing.", "storage.", "labs.highRisk"}))
        return SettingScope::neverSynced;
    if (deviceOnlySettingKeys().contains(key, Qt::CaseSensitive) || startsWithAny(key, {"teleprompter.", "tasks."}))
        return SettingScope::deviceOnly;
    return SettingScope::synced;
}

// A strict order: for equal entries neither side wins, so a merge keeps what it has. The tie-break
// only has to be the same everywhere, not meaningful: at equal times true beats false because "t"
// is the greater byte, and 9 beats 10 as text.
bool entryWins(const SettingEntry &a, const SettingEntry &b)
{
    if (a.updated != b.updated)
        return a.updated > b.updated;
    const QByteArray x = valueBytes(a.value);
    const QByteArray y = valueBytes(b.value);
    // The arguments are swapped, so "y before x" answers whether x is greater. The casts matter
    // because char is signed on some platforms, where bytes of non-ASCII text would sort before
    // ASCII.
    return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(), [](char l, char r) {
        return static_cast<unsigned char>(l) < static_cast<unsigned char>(r);
    });
}

// The result isn't capped: two maps of 100 entries with different keys give 200, so a caller that
// stores it applies capSettings afterwards.
SettingsMap mergeSettings(const SettingsMap &base, const SettingsMap &incoming)
{
    SettingsMap merged = base;
    for (const auto &[key, entry] : incoming) {
        const auto found = merged.find(key);
        if (found == merged.end())
            merged.emplace(key, entry);
        else if (entryWins(entry, found->second))
            found->second = entry;
    }
    return merged;
}

// Age plays no part in what is dropped. Of 120 entries with 10 synced preferences, those 10 and
// the first 90 other keys stay, even if a dropped one changed last.
SettingsMap capSettings(const SettingsMap &settings)
{
    if (settings.size() <= size_t(maxSettingEntries))
        return settings;
    SettingsMap capped;
    QStringList others; // already in key order, as the map walks
    for (const auto &[key, entry] : settings) {
        if (syncedSettingId(key))
            capped.emplace(key, entry);
        else
            others.append(key);
    }
    // At most 16 entries are in capped by now, so at least 84 places are left for the others.
    const qsizetype room = std::max<qsizetype>(maxSettingEntries - qsizetype(capped.size()), 0);
    for (qsizetype k = 0; k < std::min(room, others.size()); ++k)
        capped.emplace(others[k], settings.at(others[k]));
    return capped;
}

QStringList changedSettingKeys(const SettingsMap &a, const SettingsMap &b)
{
    QStringList keys;
    // Entries are compared with their times, so a key counts as changed even when only its time
    // moved.
    for (const auto &[key, entry] : a) {
        const auto other = b.find(key);
        if (other == b.end() || !(other->second == entry))
            keys.append(key);
    }
    // Adds just the keys that a lacks, so no key is listed twice. They land after a's keys, which
    // is why the list is sorted below.
    for (const auto &[key, entry] : b) {
        if (!a.count(key))
            keys.append(key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

SettingsMap syncableSettings(const SettingsMap &settings)
{
    SettingsMap kept;
    for (const auto &[key, entry] : settings) {
        // The walk is in key order, so each entry belongs at the end and the hint saves the
        // search.
        if (isValidSettingKey(key) && settingScope(key) == SettingScope::synced)
            kept.emplace_hint(kept.end(), key, entry);
    }
    return kept;
}

QJsonObject writeSettingEntries(const SettingsMap &settings)
{
    QJsonObject object;
    for (const auto &[key, entry] : settings) {
        // An undefined value would drop the member from the object; it is written as null, as the
        // canonical writer writes undefined anyway.
        const QJsonValue value = entry.value.isUndefined() ? QJsonValue(QJsonValue::Null) : entry.value;
        object.insert(key, QJsonObject{{QStringLiteral("updated"), double(entry.updated)},
                                       {QStringLiteral("value"), value}});
    }
    return object;
}

SettingsMap readSettingEntries(const QJsonValue &value)
{
    SettingsMap settings;
    if (!value.isObject())
        return settings;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (!isValidSettingKey(key) || !it.value().isObject())
            continue;
        const QJsonObject member = it.value().toObject();
        // An explicit null is a real value, while a missing member makes the entry malformed;
        // reading the member alone and testing for null would blur the two.
        if (!member.contains(QStringLiteral("value")))
            continue;
        // Time 0 is kept because seeded entries carry it.
        const std::optional<qint64> updated = json::toInt64(member.value(QStringLiteral("updated")));
        if (!updated || *updated < 0)
            continue;
        const QJsonValue entryValue = member.value(QStringLiteral("value"));
        // Measured in bytes of compact JSON, quotes included: 512 bytes pass, 513 don't.
        if (valueBytes(entryValue).size() > maxSettingValueBytes)
            continue;
        // The value isn't checked against its preference's rule here. An entry with a value this
        // device doesn't accept is kept, and SettingsDocument::value tests it when it is read.
        settings.emplace(key, SettingEntry{entryValue, *updated});
    }
    return capSettings(settings);
}

} // namespace velm::storage
