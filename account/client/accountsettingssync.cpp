/*
 * Keeps the local copy of the account's settings in step with the service. A local change is saved
 * to the Qt settings at once and starts a timer, which leads through requestWrite to writeNow. The
 * network call runs in the background on copies, and its completion merges the answer through
 * takeRemote. One upload runs at a time; changes made meanwhile cause another before the waiting
 * callbacks are called. Completions compare the generation they started with to m_generation, so
 * an answer that arrives after reset() is not merged.
 */
#include "account/client/accountsettingssync.h"

#include "account/client/nativeaccountclient.h"
#include "document/json.h"

#include <QDateTime>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace velm::storage {

namespace {

constexpr int accountCopyDepthLimit = 192;
constexpr int uploadAttempts = 3;
const QString libraryKey = QStringLiteral("library");

} // namespace

// Rethrowing is how an exception_ptr is sorted by type, so it must not be null. Anything other
// than an AccountError reaches the callbacks as unreachable.
AccountError accountErrorOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AccountError &accountError) {
        return accountError;
    } catch (...) {
        return AccountError(AccountError::unreachable);
    }
}

AccountSettingsSync::AccountSettingsSync(std::shared_ptr<NativeAccountClient> client, QSettings &settings,
                                         const QString &key, Clock clock, QObject *parent)
    : QObject(parent), m_timer(new QTimer(this)), m_client(std::move(client)), m_settings(settings), m_key(key),
      m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { requestWrite(); });
    // A copy that is absent or does not parse leaves the entries empty and the version 0; the next
    // connectAccount then fills them from the service.
    const QByteArray stored = m_settings.value(m_key).toByteArray();
    if (stored.isEmpty())
        return;
    const std::optional<QJsonValue> parsed = json::parse(stored, accountCopyDepthLimit);
    if (!parsed || !parsed->isObject())
        return;
    const QJsonObject object = parsed->toObject();
    m_entries = readSettingEntries(object.value(QStringLiteral("settings")));
    m_version = json::toInt64(object.value(QStringLiteral("version"))).value_or(0);
}

AccountSettingsSync::~AccountSettingsSync()
{
    // Raised before the wait, so a completion that runs during it sees an old generation and
    // merges nothing. The wait itself is needed because the jobs' lambdas hold this object's
    // pointer.
    ++m_generation;
    m_work.waitAll();
}

void AccountSettingsSync::save()
{
    const QJsonObject form{{QStringLiteral("settings"), writeSettingEntries(m_entries)},
                           {QStringLiteral("version"), double(m_version)}};
    m_settings.setValue(m_key, json::compact(form));
}

bool AccountSettingsSync::takeRemote(const SettingsMap &remote, qint64 version)
{
    // The service's entries are the base and the local ones go over them where they win. A key
    // stamped 500 here and 700 there takes the service's value; stamped 900 here, it keeps the
    // local one and the merged copy then differs from the service's.
    const SettingsMap merged = overlaySettings(remote, m_entries);
    m_version = version;
    const bool differs = merged != m_entries;
    m_entries = merged;
    // Saved before anyone is told, so the callback and the listeners find the stored copy already
    // up to date. The version is stored even if no entry differs, since the next upload is based
    // on it.
    save();
    if (differs && changeCallback)
        changeCallback(m_entries);
    emit changed();
    return differs;
}

void AccountSettingsSync::connectAccount(Done done)
{
    const int generation = m_generation;
    // The job holds its own shared pointer, so the client lives as long as the call does.
    const std::shared_ptr<NativeAccountClient> client = m_client;
    m_work.run(
        [this, client, generation, done]() -> BackgroundWork::Completion {
            RemoteSettings remote = client->fetchSettings();
            return [this, generation, done, remote = std::move(remote)] {
                if (generation != m_generation) {
                    if (done)
                        done(AccountError(AccountError::signedOut));
                    return;
                }
                takeRemote(remote.entries, remote.version);
                // If the merge equals what the service sent, there is nothing to upload and done
                // is called here. Otherwise done is handed to requestWrite and hears the outcome
                // of the upload instead.
                if (m_entries == remote.entries) {
                    if (done)
                        done(std::nullopt);
                } else {
                    requestWrite(done);
                }
            };
        },
        [done](std::exception_ptr error) {
            if (done)
                done(accountErrorOf(error));
        });
}

void AccountSettingsSync::requestWrite(Done done)
{
    // This write carries whatever the pending timer was waiting to send, so the timer would just
    // cause a second upload.
    m_timer->stop();
    if (done)
        m_waiting.append(std::move(done));
    if (m_writing)
        m_writeAgain = true;
    else
        writeNow();
}

void AccountSettingsSync::writeNow()
{
    m_writing = true;
    // Cleared as the entries are copied: requests up to now are covered by this upload, and a
    // later one sets it again.
    m_writeAgain = false;
    const int generation = m_generation;
    const std::shared_ptr<NativeAccountClient> client = m_client;
    const SettingsMap sending = m_entries;
    const qint64 version = m_version;
    m_work.run(
        [this, client, generation, sending, version]() -> BackgroundWork::Completion {
            RemoteSettings remote = client->pushSettings(sending, version, uploadAttempts);
            return [this, generation, remote = std::move(remote)] {
                if (generation != m_generation) {
                    finishWrites(AccountError(AccountError::signedOut));
                    return;
                }
                takeRemote(remote.entries, remote.version);
                // The comparison catches an edit made during the upload: a value stamped 1000 is
                // on its way, the user sets one stamped 1500, the merge keeps 1500 and the service
                // still lacks it. The flag catches a request that changed no entry. Callbacks keep
                // waiting until the round that ends without either.
                if (m_entries != remote.entries || m_writeAgain)
                    writeNow();
                else
                    finishWrites(std::nullopt);
            };
        },
        [this, generation](std::exception_ptr error) {
            // After a reset the waiting callbacks hear that the account went, whatever failed.
            finishWrites(generation != m_generation ? AccountError(AccountError::signedOut) : accountErrorOf(error));
        });
}

void AccountSettingsSync::finishWrites(const std::optional<AccountError> &error)
{
    // The flag is cleared and the list emptied before any callback runs, because a callback may
    // call requestWrite again. That starts a new upload and joins a new list, not the one being
    // looped over.
    m_writing = false;
    QList<Done> waiting;
    waiting.swap(m_waiting);
    for (const Done &done : std::as_const(waiting))
        done(error);
}

void AccountSettingsSync::setValue(const QString &key, const QJsonValue &value)
{
    if (!isValidAccountSetting(key, value))
        return;
    const auto found = m_entries.find(key);
    qint64 updated = std::max<qint64>(m_clock(), 0);
    if (found != m_entries.end()) {
        if (json::equal(found->second.value, value))
            return;
        // The new stamp must be later than the one it replaces even if the clock went back: with
        // 5000 stored and the clock at 4000, the entry gets 5001. With 4000 the edit would look
        // older than the value it replaces.
        updated = std::max(updated, found->second.updated + 1);
    }
    m_entries[key] = {value, updated};
    save();
    // Starting a running timer restarts it, so a burst of edits is uploaded once, writeDelay after
    // the last.
    m_timer->start(writeDelay);
    emit changed();
}

void AccountSettingsSync::mergeEntries(const SettingsMap &entries, bool schedule)
{
    bool stored = false;
    for (const auto &[key, entry] : entries) {
        if (key == libraryKey || !isValidSettingKey(key))
            continue;
        const auto found = m_entries.find(key);
        if (found == m_entries.end() || entryWins(entry, found->second)) {
            m_entries[key] = entry;
            stored = true;
        }
    }
    // When no entry won, the stored copy is already right, so neither a save nor an upload
    // follows.
    if (!stored)
        return;
    save();
    if (schedule)
        m_timer->start(writeDelay);
}

void AccountSettingsSync::reset()
{
    // Marks the running calls as belonging to the account that is going, so their answers cannot
    // refill the copy cleared below.
    ++m_generation;
    m_timer->stop();
    m_writeAgain = false;
    m_entries.clear();
    m_version = 0;
    m_settings.remove(m_key);
    emit changed();
}

AccountLibrary AccountSettingsSync::librarySetting() const
{
    AccountLibrary library;
    const auto found = m_entries.find(libraryKey);
    // A null value counts as no library at all and leaves the default state. A value that is there
    // but cannot be read is reported as unreadable, so the caller can tell the two apart.
    if (found == m_entries.end() || found->second.value.isNull() || found->second.value.isUndefined())
        return library;
    if (const std::optional<LibraryLocation> location = readLibrarySetting(found->second.value)) {
        library.state = AccountLibrary::present;
        library.location = *location;
    } else {
        library.state = AccountLibrary::unreadable;
    }
    return library;
}

} // namespace velm::storage
