#pragma once

#include "storage/accountclient.h"
#include "storage/backgroundwork.h"
#include "storage/librarysetting.h"
#include "storage/settingentries.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;
class QTimer;

namespace velm::storage {

class NativeAccountClient;

// The signed-in account's copy of the synced settings and of the "library" entry. It is kept in the
// Qt settings, so it survives restarts; it is read from the account service when the account
// connects, merged, and uploaded shortly after each change. Everything here runs on the GUI
// thread; the two network calls run on "Velmora account" threads with copies of what they need.
class AccountSettingsSync : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;
    using Done = std::function<void(const std::optional<AccountError> &)>;

    // Loads the copy kept under key. An empty clock reads the system time.
    AccountSettingsSync(std::shared_ptr<NativeAccountClient> client, QSettings &settings, const QString &key,
                        Clock clock = {}, QObject *parent = nullptr);
    ~AccountSettingsSync() override;

    // Called with the whole new copy when an answer of the service changed it.
    std::function<void(const SettingsMap &)> changeCallback;
    // ms between a change and its upload.
    int writeDelay = 800;

    const SettingsMap &entries() const { return m_entries; }
    qint64 version() const { return m_version; }

    // Reads the service's copy and merges it; done hears of the outcome, after the upload of the
    // merged copy when the service lacked something.
    void connectAccount(Done done = {});
    // Uploads now, or right after the upload that is running; done hears when the last one ends.
    void requestWrite(Done done = {});
    // One entry set on this device: refused and equal values change nothing.
    void setValue(const QString &key, const QJsonValue &value);
    // Entries from this device's copy; "library" is never taken from there.
    void mergeEntries(const SettingsMap &entries, bool schedule);
    // Sign-out: forgets the copy; running calls end with signedOut.
    void reset();
    // The "library" entry as a location.
    AccountLibrary librarySetting() const;
    void save();

signals:
    void changed();

private:
    void writeNow();
    void finishWrites(const std::optional<AccountError> &error);
    // Takes an answer of the service: the account merge with the local copy; whether it changed.
    bool takeRemote(const SettingsMap &remote, qint64 version);

    QTimer *m_timer;
    std::shared_ptr<NativeAccountClient> m_client;
    QSettings &m_settings;
    QString m_key;
    Clock m_clock;
    SettingsMap m_entries;
    qint64 m_version = 0;
    int m_generation = 0;
    bool m_writing = false;
    bool m_writeAgain = false;
    QList<Done> m_waiting;
    BackgroundWork m_work{this};
};

// The account's failure as the callbacks hear it: an AccountError as it is, anything else code 0.
AccountError accountErrorOf(std::exception_ptr error);

} // namespace velm::storage
