/*
 * Reads, checks and writes the file that records where the user's data is stored: the primary
 * place, an optional secondary one and a move in progress. Loading parses the bytes to JSON and
 * hands them down from the settings to the migration and its two places; a required value missing
 * at any level refuses the whole file. Saving walks the same structure back, so each key has to
 * match between a fromJson and its toJson. Load problems are returned as a status with a message,
 * while saving and setting aside throw. The names and descriptions of the provider kinds, for
 * display, are here too.
 */
#include "sync/service/storagesettings.h"

#include "document/ids.h"
#include "document/json.h"
#include "sync/transport/jsonreaders.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>
#include <stdexcept>

namespace velm::storage {

namespace {

constexpr int nestingLimit = 16;
// Far above any real file; a larger one is not read at all.
constexpr qint64 largestFile = 1024 * 1024;

const QString separator = QStringLiteral(" \u203A ");

// The position in this table is the numeric value of the MigrationPhase, in both directions. A new
// phase has to be added at the same position in both places; a changed order would give saved
// files another meaning.
const QLatin1String phaseNames[] = {
    QLatin1String("pulling"),    QLatin1String("copying"), QLatin1String("verifying"),
    QLatin1String("committing"), QLatin1String("failed"),
};

QString storageText(const char *text)
{
    return QCoreApplication::translate("Storage", text);
}

// A whole number that the record holds in 32 bits.
std::optional<int> intFromJson(const QJsonValue &value)
{
    // The range is checked in 64 bits before narrowing. 2147483647 is accepted, while 2147483648
    // is refused instead of wrapping to a negative count.
    const std::optional<qint64> number = json::toInt64(value);
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*number);
}

// Any ISO-8601 date and time; one without a zone is local time. Instants whose UTC date can't be
// written back in the four-digit form are refused, so that every loaded file can be saved again.
std::optional<qint64> timeFromJson(const QJsonValue &value)
{
    const std::optional<QString> text = optionalStringFromJson(value);
    if (!text)
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // The year is taken after the change to UTC, because that is the form written back.
    // "9999-12-31T23:30:00-01:00" looks valid but is already in the year 10000 in UTC, so it is
    // refused.
    const int year = parsed.toUTC().date().year();
    if (year < 1 || year > 9999)
        return std::nullopt;
    // Whole seconds are all that is kept; a fraction in the text is accepted but is gone after the
    // next save.
    return parsed.toSecsSinceEpoch();
}

// Writes UTC with a closing Z, so 0 becomes "1970-01-01T00:00:00Z". The Z matters: timeFromJson
// would read a text without a zone as local time and shift the instant.
QString timeText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// An absent value leaves its key out instead of writing null. An empty string is a value and is
// written.
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<QString> &text)
{
    if (text)
        object.insert(key, *text);
}

} // namespace

// An unknown or missing kind refuses the whole configuration, since nothing else in it can be
// understood without the kind.
std::optional<ProviderConfiguration> ProviderConfiguration::fromJson(const QJsonValue &value)
{
    const std::optional<QString> kindText = optionalStringFromJson(jsonMember(value, QStringLiteral("kind")));
    const std::optional<sync::ProviderKind> kind =
        kindText ? sync::providerKindFromText(*kindText) : std::nullopt;
    if (!kind)
        return std::nullopt;
    ProviderConfiguration configuration;
    configuration.kind = *kind;
    const QJsonValue account = jsonMember(value, QStringLiteral("account"));
    if (jsonPresent(account)) {
        const std::optional<QString> name =
            optionalStringFromJson(jsonMember(account, QStringLiteral("name")));
        // An account may be missing, but one that is there must have a name. Its id may be absent.
        if (!name)
            return std::nullopt;
        configuration.account =
            sync::ProviderAccount{*name, optionalStringFromJson(jsonMember(account, QStringLiteral("id")))};
    }
    // These three are optional, and a missing one does not refuse the configuration. A missing
    // credentialID shows later, when makeProvider throws notConfigured for a cloud kind.
    configuration.storageRoot = optionalStringFromJson(jsonMember(value, QStringLiteral("storageRoot")));
    configuration.credentialID = optionalStringFromJson(jsonMember(value, QStringLiteral("credentialID")));
    configuration.appFolder = optionalStringFromJson(jsonMember(value, QStringLiteral("appFolder")));
    return configuration;
}

QJsonObject ProviderConfiguration::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("kind"), sync::providerKindText(kind));
    if (account) {
        QJsonObject accountObject;
        // The label is stored under "name" and accountId under "id"; fromJson reads the same two
        // keys.
        accountObject.insert(QStringLiteral("name"), account->label);
        insertIfPresent(accountObject, QStringLiteral("id"), account->accountId);
        object.insert(QStringLiteral("account"), accountObject);
    }
    insertIfPresent(object, QStringLiteral("storageRoot"), storageRoot);
    insertIfPresent(object, QStringLiteral("credentialID"), credentialID);
    insertIfPresent(object, QStringLiteral("appFolder"), appFolder);
    return object;
}

// Builds text for display, not a path to open. For Box the root takes the place of the default
// name; for kinds past the switch it is added at the end. With appFolder "Notes" and root "Work"
// the result is "Apps › Notes › Work", and an empty root adds nothing.
QString ProviderConfiguration::locationText() const
{
    const bool hasRoot = storageRoot && !storageRoot->isEmpty();
    switch (kind) {
    case sync::ProviderKind::box:
        return hasRoot ? *storageRoot : QStringLiteral("Velmora");
    case sync::ProviderKind::iCloud:
        return storageText("Velmora (private to your Apple Account)");
    default:
        break;
    }
    QString text = storageText("Apps") + separator + appFolder.value_or(QStringLiteral("Velmora"));
    if (hasRoot)
        text += separator + *storageRoot;
    return text;
}

// Starts a new record with a fresh id and the current time. Both places are copied, so later
// changes to the configurations passed in do not alter the record.
MigrationState::MigrationState(const ProviderConfiguration &from, const ProviderConfiguration &to,
                               sync::MigrationPhase phase)
    : id(ids::newId()), from(from), to(to), phase(phase), startedAt(QDateTime::currentSecsSinceEpoch())
{}

// Reads all fields first and then decides once: a single bad one refuses the record, so no
// half-filled migration is returned. Only the failure text may be missing.
std::optional<MigrationState> MigrationState::fromJson(const QJsonValue &value)
{
    MigrationState state;
    const std::optional<QString> id = optionalStringFromJson(jsonMember(value, QStringLiteral("id")));
    const std::optional<ProviderConfiguration> from =
        ProviderConfiguration::fromJson(jsonMember(value, QStringLiteral("from")));
    const std::optional<ProviderConfiguration> to =
        ProviderConfiguration::fromJson(jsonMember(value, QStringLiteral("to")));
    const std::optional<QString> phaseText =
        optionalStringFromJson(jsonMember(value, QStringLiteral("phase")));
    const std::optional<sync::MigrationPhase> phase =
        phaseText ? migrationPhaseFromText(*phaseText) : std::nullopt;
    const std::optional<qint64> startedAt = timeFromJson(jsonMember(value, QStringLiteral("startedAt")));
    const std::optional<int> done = intFromJson(jsonMember(value, QStringLiteral("itemsDone")));
    const std::optional<int> total = intFromJson(jsonMember(value, QStringLiteral("itemsTotal")));
    if (!id || !from || !to || !phase || !startedAt || !done || !total)
        return std::nullopt;
    state.id = *id;
    state.from = *from;
    state.to = *to;
    state.phase = *phase;
    state.startedAt = *startedAt;
    state.itemsDone = *done;
    state.itemsTotal = *total;
    state.failure = optionalStringFromJson(jsonMember(value, QStringLiteral("failure")));
    return state;
}

QJsonObject MigrationState::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("from"), from.toJson());
    object.insert(QStringLiteral("to"), to.toJson());
    object.insert(QStringLiteral("phase"), migrationPhaseText(phase));
    object.insert(QStringLiteral("startedAt"), timeText(startedAt));
    object.insert(QStringLiteral("itemsDone"), itemsDone);
    object.insert(QStringLiteral("itemsTotal"), itemsTotal);
    insertIfPresent(object, QStringLiteral("failure"), failure);
    return object;
}

// Returns complete settings or nothing. Version, primary and configuredAt are required; secondary
// and migration may be absent.
std::optional<StorageSettings> StorageSettings::fromJson(const QJsonValue &value)
{
    StorageSettings settings;
    const std::optional<int> version = intFromJson(jsonMember(value, QStringLiteral("configurationVersion")));
    if (!version)
        return std::nullopt;
    settings.configurationVersion = *version;
    const std::optional<ProviderConfiguration> primary =
        ProviderConfiguration::fromJson(jsonMember(value, QStringLiteral("primary")));
    if (!primary)
        return std::nullopt;
    settings.primary = *primary;
    const std::optional<qint64> configuredAt =
        timeFromJson(jsonMember(value, QStringLiteral("configuredAt")));
    if (!configuredAt)
        return std::nullopt;
    settings.configuredAt = *configuredAt;
    const QJsonValue secondary = jsonMember(value, QStringLiteral("secondary"));
    if (jsonPresent(secondary)) {
        // A secondary that is present but unreadable refuses the file. Treating it as absent would
        // drop it for good at the next save.
        settings.secondary = ProviderConfiguration::fromJson(secondary);
        if (!settings.secondary)
            return std::nullopt;
    }
    const QJsonValue migration = jsonMember(value, QStringLiteral("migration"));
    if (jsonPresent(migration)) {
        // The same rule holds for the migration: loading without a damaged one would make an
        // unfinished move look as if it had never begun.
        settings.migration = MigrationState::fromJson(migration);
        if (!settings.migration)
            return std::nullopt;
    }
    return settings;
}

QJsonObject StorageSettings::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("configurationVersion"), configurationVersion);
    object.insert(QStringLiteral("primary"), primary.toJson());
    object.insert(QStringLiteral("configuredAt"), timeText(configuredAt));
    if (secondary)
        object.insert(QStringLiteral("secondary"), secondary->toJson());
    if (migration)
        object.insert(QStringLiteral("migration"), migration->toJson());
    return object;
}

// Compares the kind, the account's id and the root. Label, credentialID and appFolder are left
// out, so a new sign-in to the same account still counts as the same place. No account equals an
// account without an id, and a missing root equals an empty one.
bool StorageSettings::isPrimary(const ProviderConfiguration &configuration) const
{
    const auto accountId = [](const ProviderConfiguration &place) {
        return place.account ? place.account->accountId : std::nullopt;
    };
    return configuration.kind == primary.kind && accountId(configuration) == accountId(primary) &&
           configuration.storageRoot.value_or(QString()) == primary.storageRoot.value_or(QString());
}

StorageSettings makeStorageSettings(const ProviderConfiguration &primary,
                                    const std::optional<ProviderConfiguration> &secondary)
{
    StorageSettings settings;
    settings.primary = primary;
    settings.secondary = secondary;
    settings.configuredAt = QDateTime::currentSecsSinceEpoch();
    return settings;
}

StorageSettingsLocation storageSettingsPath(const QString &dataFolder)
{
    return {dataFolder, QDir(dataFolder).filePath(QStringLiteral("storage.json"))};
}

// A missing file is not a failure: the result is returned as constructed, with no message. From
// the moment the file exists the status is failed, and only the last step changes it, so each
// early return in between reports a failure.
StorageSettingsLoad loadStorageSettings(const StorageSettingsLocation &location)
{
    StorageSettingsLoad load;
    if (!QFileInfo::exists(location.file))
        return load;
    load.status = StorageSettingsLoad::failed;
    QFile file(location.file);
    if (!file.open(QIODevice::ReadOnly)) {
        load.message = storageText("The storage settings couldn't be read.");
        return load;
    }
    // Asks for one byte more than the limit to tell a full file from one that is too large:
    // 1048576 bytes are parsed, while a read of 1048577 is refused without parsing.
    const QByteArray bytes = file.read(largestFile + 1);
    // A failed read can return no bytes or too few. Checking the error first keeps a disk problem
    // from being reported as damaged settings.
    if (file.error() != QFileDevice::NoError) {
        load.message = storageText("The storage settings couldn't be read.");
        return load;
    }
    const std::optional<QJsonValue> parsed =
        bytes.size() > largestFile ? std::nullopt : json::parse(bytes, nestingLimit);
    const std::optional<StorageSettings> settings =
        parsed ? StorageSettings::fromJson(*parsed) : std::nullopt;
    if (!settings) {
        load.message = storageText("The storage settings are damaged.");
        return load;
    }
    // Version 1 is the highest accepted here. A higher number stops the load, so settings this
    // code may not fully understand are not taken over and saved again without the unknown parts.
    if (settings->configurationVersion > 1) {
        load.message = storageText("The storage settings were written by a newer version of Velmora.");
        return load;
    }
    load.status = StorageSettingsLoad::loaded;
    load.settings = *settings;
    return load;
}

// QSaveFile writes to a temporary file and replaces the real one at commit. A short write skips
// the commit, so after an exception the previous settings are still in place.
void saveStorageSettings(const StorageSettingsLocation &location, const StorageSettings &settings)
{
    if (!QDir().mkpath(location.folder))
        throw std::runtime_error("storage settings folder");
    QSaveFile file(location.file);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("storage settings");
    const QByteArray text = json::pretty(settings.toJson());
    if (file.write(text) != text.size() || !file.commit())
        throw std::runtime_error("storage settings");
}

// Moves the current file aside, after which a load finds no settings. Just one earlier file is
// kept, and without a current file nothing happens, so an existing previous one survives a second
// call.
void keepPreviousStorageSettings(const StorageSettingsLocation &location)
{
    if (!QFileInfo::exists(location.file))
        return;
    const QString previous = QDir(location.folder).filePath(QStringLiteral("storage.previous.json"));
    // QFile::rename does not overwrite, so an older copy has to go first. If it can't be removed,
    // the rename below fails and throws.
    if (QFileInfo::exists(previous))
        QFile::remove(previous);
    if (!QFile::rename(location.file, previous))
        throw std::runtime_error("storage settings");
}

// A value outside the table gives an empty string, which migrationPhaseFromText would not accept
// on reading.
QString migrationPhaseText(sync::MigrationPhase phase)
{
    const int index = int(phase);
    if (index < 0 || index >= int(std::size(phaseNames)))
        return QString();
    return phaseNames[index];
}

// The match is exact, including case: "verifying" is at index 2 and becomes the phase with the
// value 2, while "Verifying" is refused.
std::optional<sync::MigrationPhase> migrationPhaseFromText(const QString &text)
{
    for (int index = 0; index < int(std::size(phaseNames)); ++index) {
        if (text == phaseNames[index])
            return sync::MigrationPhase(index);
    }
    return std::nullopt;
}

// The folder kind is left out although it has a name and a description below. Being listed does
// not mean a kind can connect; SyncService::canUse decides that.
QList<sync::ProviderKind> offeredProviderKinds()
{
    using sync::ProviderKind;
    return {ProviderKind::local, ProviderKind::dropbox, ProviderKind::oneDrive,
            ProviderKind::box,   ProviderKind::iCloud,  ProviderKind::orrindaleCloud};
}

// Service names stay the same in every language, and only the two general words are translated.
// The switch has no default, so a compiler can warn when a new kind is missing here; a value
// outside the enumeration gives an empty string.
QString providerDisplayName(sync::ProviderKind kind)
{
    switch (kind) {
    case sync::ProviderKind::local:
        return storageText("Local");
    case sync::ProviderKind::dropbox:
        return QStringLiteral("Dropbox");
    case sync::ProviderKind::oneDrive:
        return QStringLiteral("Microsoft OneDrive");
    case sync::ProviderKind::box:
        return QStringLiteral("Box");
    case sync::ProviderKind::iCloud:
        return QStringLiteral("iCloud");
    case sync::ProviderKind::orrindaleCloud:
        return QStringLiteral("Orrindale Cloud");
    case sync::ProviderKind::folder:
        return storageText("Folder");
    }
    return QString();
}

QString providerDescription(sync::ProviderKind kind)
{
    switch (kind) {
    case sync::ProviderKind::local:
        return storageText(
            "Store Velmora only on this device. No account or internet connection is required.");
    case sync::ProviderKind::dropbox:
        return storageText("Store and synchronize your Velmora data using Dropbox.");
    case sync::ProviderKind::oneDrive:
        return storageText("Store and synchronize your Velmora data using Microsoft OneDrive.");
    case sync::ProviderKind::box:
        return storageText("Store and synchronize your Velmora data using Box.");
    case sync::ProviderKind::iCloud:
        return storageText("Synchronize Velmora through iCloud.");
    case sync::ProviderKind::orrindaleCloud:
        return storageText("Secure Velmora synchronization hosted by %1.")
            .arg(QStringLiteral("orrindale.com"));
    case sync::ProviderKind::folder:
        return storageText("Keep a copy of your Velmora data in a folder.");
    }
    return QString();
}

} // namespace velm::storage
