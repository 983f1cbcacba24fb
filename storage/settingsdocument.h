#pragma once

#include "storage/settingentries.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class QSettings;

// This device's copy of the synced preferences, and the link through which the sync service
// carries it to the repository's "settings.json" and back.
namespace velm::storage {

class SettingsDocument {
public:
    using Clock = std::function<qint64()>;

    // Loads the copy kept under key; an unreadable one leaves the document empty and unstored. An
    // empty clock reads the system time.
    SettingsDocument(QSettings *settings, const QString &key, Clock clock = {});

    const SettingsMap &entries() const { return m_entries; }
    // Whether the copy has been kept in the settings, then or since.
    bool isStored() const { return m_stored; }

    // Keeps the copy as the text of {"settings": entries} in compact canonical JSON.
    void save();
    // The value of the preference when the copy holds one its rules accept.
    std::optional<QJsonValue> value(int id) const;
    // A change made on this device: refused values and equal values change nothing. The time
    // always moves forward for a key, even when the clock does not.
    bool set(int id, const QJsonValue &value);
    // Values of preferences set on this device before their first exchange: stored at time 0, so
    // any real change elsewhere wins over them. Present keys and refused values are skipped.
    void seed(const QList<std::pair<int, QJsonValue>> &pairs);
    // Merges entries from the repository or the account; the sorted keys that changed.
    QStringList applyIncoming(const SettingsMap &incoming);

private:
    QSettings *m_settings;
    QString m_key;
    Clock m_clock;
    SettingsMap m_entries;
    bool m_stored = false;
};

// What the sync service holds to carry the device's entries: a pass carries them when the link is
// due, hands a copy to the worker, and gives the merged entries back through applyPulled.
class SettingsSyncLink {
public:
    std::function<void(const QStringList &)> onApplied;
    qint64 interval = 60000; // ms between passes that carry the settings when nothing forces one
    SettingsDocument *document = nullptr;
    bool force = true;
    std::optional<qint64> last; // when the last pass with settings finished

    bool due(qint64 now) const;
    void applyPulled(const SettingsMap &entries, qint64 now);
};

} // namespace velm::storage
