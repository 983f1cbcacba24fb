#pragma once

#include "sync/pass/migrationphase.h"
#include "sync/transport/storageprovider.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// Where the library is stored: the primary place, an optional redundant copy and a move in
// progress, as "storage.json" in the data folder records them. Other versions of the program read
// and write the same file, so its form never changes; the file may also have been synced or edited
// by other programs, so reading it trusts nothing.
namespace velm::storage {

// One storage place.
struct ProviderConfiguration {
    sync::ProviderKind kind = sync::ProviderKind::local;
    // The account confirmed at sign-in.
    std::optional<sync::ProviderAccount> account;
    // The folder holding the repository; absent or empty means the provider's own default. An
    // absent root and an empty one are kept apart, as the file keeps them.
    std::optional<QString> storageRoot;
    // The key of the place's tokens in the storage token vault.
    std::optional<QString> credentialID;
    // The provider's app folder, where it gives one.
    std::optional<QString> appFolder;

    // Nothing when the value is no object, lacks a known kind, or has an account without a name.
    static std::optional<ProviderConfiguration> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    // Where the place is, as the storage windows show it ("Apps › Velmora › Notes").
    QString locationText() const;

    friend bool operator==(const ProviderConfiguration &, const ProviderConfiguration &) = default;
};

// A move of the library from one place to another.
struct MigrationState {
    MigrationState() = default;
    // A new move: a new id, started now, nothing copied yet.
    MigrationState(const ProviderConfiguration &from, const ProviderConfiguration &to,
                   sync::MigrationPhase phase);

    QString id;
    ProviderConfiguration from;
    ProviderConfiguration to;
    sync::MigrationPhase phase = sync::MigrationPhase::pulling;
    qint64 startedAt = 0; // seconds since the epoch
    int itemsDone = 0;
    int itemsTotal = 0;
    // Why the move failed or stopped, in the user's words.
    std::optional<QString> failure;

    static std::optional<MigrationState> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    friend bool operator==(const MigrationState &, const MigrationState &) = default;
};

// The whole file. The default record is a library kept on this PC only.
struct StorageSettings {
    int configurationVersion = 1;
    ProviderConfiguration primary;
    std::optional<ProviderConfiguration> secondary;
    std::optional<MigrationState> migration;
    qint64 configuredAt = 0; // seconds since the epoch

    static std::optional<StorageSettings> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    // Whether the place is where the library lives: the same kind, account id and root. Account
    // labels can change at the service and don't make another place; no root is the default root.
    bool isPrimary(const ProviderConfiguration &configuration) const;

    friend bool operator==(const StorageSettings &, const StorageSettings &) = default;
};

// Version 1 with the given places, chosen now, with no move.
StorageSettings makeStorageSettings(const ProviderConfiguration &primary,
                                    const std::optional<ProviderConfiguration> &secondary = std::nullopt);

struct StorageSettingsLocation {
    QString folder; // the data folder
    QString file;   // its "storage.json"
};

StorageSettingsLocation storageSettingsPath(const QString &dataFolder);

struct StorageSettingsLoad {
    enum Status : int {
        missing = 0, // no file
        loaded = 1,
        failed = 2, // the message says why
    };
    Status status = missing;
    // The file's record when loaded, else the default record.
    StorageSettings settings;
    QString message; // translated; empty unless failed
};

// Never throws for a bad file: a file that can't be used is a failed load with its reason.
StorageSettingsLoad loadStorageSettings(const StorageSettingsLocation &location);

// Replaces the file as a whole or not at all. Throws std::runtime_error: "storage settings folder"
// when the data folder can't be made, "storage settings" when the file can't be written.
void saveStorageSettings(const StorageSettingsLocation &location, const StorageSettings &settings);

// Moves the file aside as "storage.previous.json", replacing an earlier one; nothing to do when
// there is no file. Throws std::runtime_error "storage settings" when the move fails.
void keepPreviousStorageSettings(const StorageSettingsLocation &location);

// "pulling", "copying", "verifying", "committing", "failed"; empty for other values.
QString migrationPhaseText(sync::MigrationPhase phase);
// Exact case; nothing for any other text.
std::optional<sync::MigrationPhase> migrationPhaseFromText(const QString &text);

// The kinds the storage windows offer, in their order; the folder kind is not among them.
QList<sync::ProviderKind> offeredProviderKinds();

// The kind's name and sentence for the user; empty for a value outside the kinds. The names of
// services are the same in every language.
QString providerDisplayName(sync::ProviderKind kind);
QString providerDescription(sync::ProviderKind kind);

} // namespace velm::storage
