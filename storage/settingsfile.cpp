/*
 * Reads, writes and merges the settings file. readSettingsFile turns bytes into entries or reports
 * them as damaged, and writeSettingsFile builds the same layout back, both keeping only syncable
 * entries. syncSettingsFile joins the two around a provider: read, merge into the caller's
 * entries, compare, then write under a condition tied to what was read. A conflict on that write
 * sends it back to the read.
 */
#include "storage/settingsfile.h"

#include "document/json.h"
#include "sync/transport/storageerror.h"
#include "sync/transport/storageprovider.h"

#include <QJsonObject>
#include <QLoggingCategory>

namespace velm::storage {

Q_LOGGING_CATEGORY(settingsLog, "velm.settings")

namespace {

constexpr int settingsDepthLimit = 16;
// Counts the first try too, so a conflict is followed by at most two more rounds.
constexpr int attemptsAllowed = 3;
const char formatName[] = "velmora-settings";

} // namespace

QString settingsPath()
{
    return QStringLiteral("settings.json");
}

SettingsFileRead readSettingsFile(const QByteArray &bytes)
{
    SettingsFileRead read;
    // ok is still false here, so each early return reports damage with no entries.
    if (bytes.size() > maxSettingsFileBytes)
        return read;
    const std::optional<QJsonValue> parsed = json::parse(bytes, settingsDepthLimit);
    if (!parsed || !parsed->isObject())
        return read;
    const QJsonObject object = parsed->toObject();
    const QJsonValue format = object.value(QStringLiteral("format"));
    const std::optional<qint64> version = json::toInt64(object.value(QStringLiteral("version")));
    if (!format.isString() || format.toString() != QLatin1String(formatName) || !version || *version < 1)
        return read;
    const QJsonValue settings = object.value(QStringLiteral("settings"));
    // A file with no "settings" key is valid and simply empty, while a value of the wrong type is
    // left to readSettingEntries.
    read.entries = syncableSettings(readSettingEntries(settings.isUndefined() ? QJsonValue(QJsonObject()) : settings));
    // Version 1 is what writeSettingsFile puts out. A file with version 2 is still read, with ok
    // and newer both true.
    read.newer = *version > 1;
    read.ok = true;
    return read;
}

QByteArray writeSettingsFile(const SettingsMap &settings)
{
    const QJsonObject file{{QStringLiteral("format"), QLatin1String(formatName)},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("settings"), writeSettingEntries(syncableSettings(settings))}};
    return json::pretty(file);
}

SettingsFileSync syncSettingsFile(sync::StorageProvider &provider, SettingsMap &entries)
{
    entries = capSettings(syncableSettings(entries));
    for (int attempt = 0; attempt < attemptsAllowed; ++attempt) {
        try {
            const std::optional<sync::RemoteFile> file = provider.read(settingsPath());
            std::optional<SettingsFileRead> remote;
            if (file) {
                SettingsFileRead read = readSettingsFile(file->bytes);
                // A damaged file leaves remote empty while file stays set, so the code below
                // neither merges nor compares and goes on to replace it.
                if (read.ok)
                    remote = std::move(read);
                else
                    qCInfo(settingsLog, "SETTINGS_FILE_DAMAGED");
            }
            if (remote) {
                entries = capSettings(mergeSettings(entries, remote->entries));
                if (remote->newer)
                    return {SettingsFileSync::newerFile, entries};
            }
            const SettingsMap current = syncableSettings(entries);
            // When the merge brought the file nothing new, skipping the write keeps its revision
            // as it is.
            if (remote && current == remote->entries)
                return {SettingsFileSync::unchanged, entries};
            if (!file && current.empty())
                return {SettingsFileSync::unchanged, entries};
            sync::WriteCondition condition;
            if (file) {
                // Also over a damaged file: it is replaced only while nobody else replaced it.
                condition.mode = sync::WriteCondition::ifRevision;
                condition.revision = file->revision;
            } else {
                condition.mode = sync::WriteCondition::createOnly;
            }
            provider.write(settingsPath(), writeSettingsFile(current), condition);
            return {SettingsFileSync::written, entries};
        } catch (const sync::StorageError &error) {
            // Only a conflict loops back to a fresh read. entries keeps what earlier rounds
            // merged, so the next merge builds on it.
            if (error.kind() != sync::StorageError::conflict)
                throw;
        }
    }
    throw conflictError(std::nullopt);
}

} // namespace velm::storage
