#pragma once

#include "account/client/accountsettingssync.h"
#include "storage/settingentries.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QSettings;

namespace velm::storage {
class SyncService;
class SettingsDocument;
class SettingsSyncLink;
}

namespace velm::app {

class Preferences;

// Keeps the preferences and the synced settings together. It owns this device's copy of the synced
// entries ("settings.device"), leaves the sync service the link through which passes carry them to
// the repository's "settings.json", and, while an account is attached, trades entries with the
// account's copy. Every direction ends in the device copy, merged by the entries' rules, and in
// the preferences written from it. Everything runs on the GUI thread.
class PreferencesSync : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    // The program's preferences in the per-user settings.
    explicit PreferencesSync(storage::SyncService *service, QObject *parent = nullptr);
    // Another set of preferences, with the device copy in their store, and a clock of its own
    // (empty: the system time).
    PreferencesSync(storage::SyncService *service, Preferences &preferences, Clock clock, QObject *parent = nullptr);
    ~PreferencesSync() override;

    storage::SettingsDocument &document() { return *m_document; }
    storage::SettingsSyncLink &link() { return *m_link; }

    // A preference changed on this device.
    void preferenceChanged(const QString &key);
    // A pass changed these keys of the device copy.
    void settingsApplied(const QStringList &keys);
    // The account's copy changed on the account's side.
    void applyAccountSettings(const storage::SettingsMap &entries);
    // Attaches the account's copy (null: none): its entries are merged in, and the device's entries
    // merged into it for its next upload.
    void setAccountSync(storage::AccountSettingsSync *account);
    // Sign-out: nothing more goes to the account.
    void detachAccountSync();
    // Writes the device copy's values of these keys into the preferences.
    void applyToPreferences(const QStringList &keys);

private:
    storage::SyncService *m_service;
    Preferences &m_preferences;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<storage::SettingsDocument> m_document;
    std::unique_ptr<storage::SettingsSyncLink> m_link;
    QPointer<storage::AccountSettingsSync> m_account;
    bool m_applying = false;
};

// A preference's value as a synced value: booleans and texts as they are, anything else as a number
// when it is one, else null.
QJsonValue preferenceToJson(const QVariant &value);
// A synced value as a preference's: whole numbers below 1e9 as integers, other numbers as doubles,
// booleans and strings as they are; anything else invalid.
QVariant preferenceFromJson(const QJsonValue &value);

} // namespace velm::app
