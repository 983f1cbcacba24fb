/*
 * Ties three things together: the keys registered with the service, the signed device list, and
 * the pin of the list this device last accepted. A check registers the key, fetches the list,
 * compares it with the pin, and then either moves the pin or reports a difference and leaves the
 * pin where it was. The user's decisions go through rewriteList, which fetches, edits, signs,
 * uploads and pins in that order. A pin that stays put is what makes an unanswered change show up
 * again at the next check. The text functions at the end only turn such a report into sentences
 * and touch no network.
 */
#include "sealing/sealingkeypublisher.h"

#include "account/client/accountidentity.h"
#include "account/client/nativeaccountclient.h"
#include "platform/clocktime.h"
#include "sealing/devicekeys.h"
#include "sealing/identitystore.h"
#include "sealing/sealingpins.h"
#include "sealing/sealingtext.h"
#include "storage/accountclient.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace velm::storage {

namespace {

using seal::PublishedSealingKey;
using seal::SealingDeviceList;

// Twelve hours. A list this device signed or confirmed 11 hours ago (39,600,000 ms) is left alone;
// at exactly 12 hours the comparison no longer holds and a new confirmation is sent.
constexpr qint64 confirmEveryMs = 43'200'000;

// Identity is the id and both public keys together. Name, added time and confirmation are left
// out, so a renamed device still matches, while the same id with other keys does not.
bool sameDevice(const PublishedSealingKey &a, const PublishedSealingKey &b)
{
    return a.id == b.id && a.agreement == b.agreement && a.signing == b.signing;
}

bool isDevice(const PublishedSealingKey &entry, const SealingKeyPublisher::DeviceKey &key)
{
    return entry.id == key.id && entry.agreement == key.agreement && entry.signing == key.signing;
}

bool containsDevice(const SealingDeviceList &list, const SealingKeyPublisher::DeviceKey &key)
{
    return list.contains(key.id, key.agreement, key.signing);
}

// Called inside edits, which rewriteList runs before it signs. A device that is not on the current
// list is therefore stopped before anything is signed or uploaded.
void requireListed(const SealingDeviceList &list, const SealingKeyPublisher::DeviceKey &key)
{
    if (!containsDevice(list, key))
        throw AccountError(AccountError::refused, QStringLiteral("not_listed"));
}

PublishedSealingKey deviceEntry(const SealingKeyPublisher::DeviceKey &key, const QString &name, qint64 added)
{
    PublishedSealingKey entry;
    entry.id = key.id;
    entry.agreement = key.agreement;
    entry.signing = key.signing;
    entry.name = name;
    entry.added = added;
    return entry;
}

// Keeps the order of the entries that stay. An entry in drop with the same id but different keys
// removes nothing.
std::vector<PublishedSealingKey> without(const std::vector<PublishedSealingKey> &from,
                                         const std::vector<PublishedSealingKey> &drop)
{
    std::vector<PublishedSealingKey> out;
    for (const PublishedSealingKey &entry : from) {
        if (std::none_of(drop.begin(), drop.end(), [&](const PublishedSealingKey &d) { return sameDevice(entry, d); }))
            out.push_back(entry);
    }
    return out;
}

std::optional<AccountIdentity> signedInAccount(NativeAccountClient &client)
{
    return client.account();
}

// Lists and look-ups are keyed by the normalised address, so an account address that does not
// normalise cannot be worked with and is reported as a bad response.
QString normalisedEmail(const AccountIdentity &account)
{
    const std::optional<QString> email = seal::normalizeEmail(account.email);
    if (!email)
        throw AccountError(AccountError::badResponse);
    return *email;
}

} // namespace

QString cleanSealingName(const QString &name)
{
    // truncateGraphemes keeps the zero-width joiner, which lists refuse in a name: without the
    // second cleaning a device named with an emoji sequence could never sign a list.
    return seal::truncateGraphemes(seal::cleanDeviceName(truncateGraphemes(name)), 64);
}

SealingKeyPublisher::SealingKeyPublisher(std::shared_ptr<NativeAccountClient> client,
                                         std::function<QString()> deviceName, std::shared_ptr<SealingPins> pins,
                                         std::function<DeviceKey()> deviceKey, seal::ListSigner sign,
                                         std::function<qint64()> clock)
    : client(std::move(client)), deviceName(std::move(deviceName)), pins(std::move(pins)),
      deviceKey(std::move(deviceKey)), sign(std::move(sign)), clock(std::move(clock))
{
}

qint64 SealingKeyPublisher::now() const
{
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

// Without a name function the cleaning runs on an empty name. check compares this result with the
// registered name, so it has to be the same cleaned form that was published.
QString SealingKeyPublisher::cleanName() const
{
    return cleanSealingName(deviceName ? deviceName() : QString());
}

// Replaces what this device accepts as its own list. Call it only for a list made here or one that
// needs no decision from the user, because later versions are judged against it.
void SealingKeyPublisher::pinOwn(const AccountIdentity &account, const SealingDeviceList &list)
{
    pins->setOwn(account.id, seal::KnownDeviceList::fromList(list, account.displayName, now(), false, std::nullopt, {}));
}

// For a list accepted by a decision outside check. When signed out there is no account id to file
// it under, and nothing happens.
void SealingKeyPublisher::pinOwnList(const SealingDeviceList &list)
{
    if (const std::optional<AccountIdentity> account = signedInAccount(*client))
        pinOwn(*account, list);
}

// Answers nothing when the service returns no entry for the address or an entry without lists;
// check takes that as the sign to make the first list, while rewriteList and reject treat it as an
// error.
std::optional<SealingKeyPublisher::OwnList> SealingKeyPublisher::fetchOwnList(const AccountIdentity &account)
{
    const QString email = normalisedEmail(account);
    const std::optional<seal::KnownDeviceList> pinned = pins->own(account.id);
    std::map<QString, qint64> since;
    // Tells the look-up which version is already pinned. Without a pin the map stays empty.
    if (pinned)
        since.emplace(email, pinned->seq);
    std::vector<PublishedPerson> people = lookUpPeople(*client, {email}, since);
    for (PublishedPerson &person : people) {
        if (person.email != email)
            continue;
        if (person.lists.empty())
            return std::nullopt;
        // The last element is taken as the newest version, so the code relies on the lists running
        // from old to new.
        SealingDeviceList latest = person.lists.back();
        seal::DeviceListChange change = seal::compareWithKnown(pinned, person.lists);
        // The person is moved last because both the copy of the newest list and the comparison
        // above still read its lists.
        return OwnList{std::move(latest), std::move(change), std::move(person)};
    }
    return std::nullopt;
}

// Everything that may have changed is read again on each attempt; the account and the device key
// are read once and shared by both attempts.
SealingDeviceList SealingKeyPublisher::rewriteList(const Edit &edit)
{
    const std::optional<AccountIdentity> account = signedInAccount(*client);
    if (!account)
        throw AccountError(AccountError::signedOut);
    const DeviceKey key = deviceKey();
    for (int attempt = 0;; ++attempt) {
        const std::optional<OwnList> own = fetchOwnList(*account);
        if (!own)
            throw AccountError(AccountError::badResponse);
        // The edit can run twice, the second time over a newer list, so it must work from the list
        // it is given and have no side effects. What it throws leaves this method before anything
        // is signed.
        const std::vector<PublishedSealingKey> keys = edit(own->latest, key);
        SealingDeviceList next = own->latest.next(keys, now(), key.id, key.signing, sign);
        try {
            putSealingDeviceList(*client, next);
        } catch (const AccountError &error) {
            // Only the first conflict loops back to fetch the newer list. A second conflict, or
            // any other error, goes to the caller with the pin unchanged.
            if (error.code == AccountError::conflict && attempt == 0)
                continue;
            throw;
        }
        // Pinned only after the upload succeeded; a version the service refused must not become
        // the one later answers are compared with.
        pinOwn(*account, next);
        return next;
    }
}

// The given key usually comes from a status. Its name is cleaned again and its time set to now,
// since both become part of what this device signs.
SealingDeviceList SealingKeyPublisher::approve(const PublishedSealingKey &key)
{
    PublishedSealingKey approved = key;
    approved.name = cleanSealingName(approved.name);
    approved.added = now();
    // A confirmation belongs to the registration, not to the new list entry.
    approved.confirmation.reset();
    return rewriteList([approved](const SealingDeviceList &current, const DeviceKey &device) {
        requireListed(current, device);
        std::vector<PublishedSealingKey> keys;
        for (const PublishedSealingKey &entry : current.keys()) {
            // Compared by id alone, so an entry with the same id is replaced rather than listed
            // twice, even if its keys differ.
            if (entry.id != approved.id)
                keys.push_back(entry);
        }
        keys.push_back(approved);
        return keys;
    });
}

// Takes off the devices the change added and also those that signed it. Devices the change removed
// are not put back; they have to be approved again.
SealingDeviceList SealingKeyPublisher::reject(const ChangeElsewhere &change)
{
    const std::optional<AccountIdentity> account = signedInAccount(*client);
    if (!account)
        throw AccountError(AccountError::signedOut);
    const DeviceKey key = deviceKey();
    const std::optional<OwnList> own = fetchOwnList(*account);
    if (!own)
        throw AccountError(AccountError::badResponse);
    // A device that is no longer listed would fail requireListed in the edit below, so it replaces
    // the whole list with one naming only itself.
    if (!containsDevice(own->latest, key))
        return startOver();

    std::vector<PublishedSealingKey> rejected;
    auto take = [&](const std::vector<PublishedSealingKey> &entries) {
        for (const PublishedSealingKey &entry : entries) {
            // This device may be named in the change, and must not take itself off while turning
            // the change down.
            if (entry.id == key.id)
                continue;
            // A device can be both added and a signer. If B was added by A and then signed a
            // version itself, added gives B, approvedBy gives A and B, and the result is B, A.
            if (std::none_of(rejected.begin(), rejected.end(),
                             [&](const PublishedSealingKey &r) { return sameDevice(r, entry); }))
                rejected.push_back(entry);
        }
    };
    take(change.added);
    take(change.approvedBy);
    // The edit holds its own copy of the rejected entries and applies it to whatever list is
    // newest then, so unrelated changes made meanwhile survive.
    SealingDeviceList list = rewriteList([rejected](const SealingDeviceList &current, const DeviceKey &device) {
        requireListed(current, device);
        return without(current.keys(), rejected);
    });
    // Registrations go after the list is uploaded, and each failure is caught on its own so that
    // one does not keep the others from being deleted.
    for (const PublishedSealingKey &entry : rejected) {
        try {
            deleteSealingKey(*client, entry.id);
        } catch (const AccountError &) {
            // The list no longer names it; a registration left behind only asks to be approved again.
        }
    }
    return list;
}

// Returns the new list, or nothing when signed out or when the key was registered but not listed.
// A failed list change throws before the registration is deleted, so the call can be repeated.
std::optional<SealingDeviceList> SealingKeyPublisher::remove(const PublishedSealingKey &key)
{
    const std::optional<AccountIdentity> account = signedInAccount(*client);
    if (!account)
        return std::nullopt;
    std::optional<SealingDeviceList> list;
    const std::optional<OwnList> own = fetchOwnList(*account);
    if (own && own->latest.contains(key)) {
        list = rewriteList([key](const SealingDeviceList &current, const DeviceKey &device) {
            requireListed(current, device);
            return without(current.keys(), {key});
        });
    }
    deleteSealingKey(*client, key.id);
    return list;
}

// The one edit that ignores the current list and does not ask whether this device is on it, which
// is what lets an unlisted device use it. The result is still signed as the successor of the
// newest version.
SealingDeviceList SealingKeyPublisher::startOver()
{
    const QString name = cleanName();
    // Taken outside the edit so that a retry after a conflict produces the same entry.
    const qint64 added = now();
    return rewriteList([name, added](const SealingDeviceList &, const DeviceKey &device) {
        return std::vector<PublishedSealingKey>{deviceEntry(device, name, added)};
    });
}

// The list is changed first, while this device can still sign as one of its members. Deleting the
// registration is the step whose failure reaches the caller.
void SealingKeyPublisher::leave(const QString &keyId)
{
    const std::optional<AccountIdentity> account = signedInAccount(*client);
    if (!account)
        return;
    try {
        const std::optional<OwnList> own = fetchOwnList(*account);
        const bool named = own && std::any_of(own->latest.keys().begin(), own->latest.keys().end(),
                                              [&](const PublishedSealingKey &entry) { return entry.id == keyId; });
        // With one device left the list stays as it is, since taking that device off would leave
        // an empty list.
        if (named && own->latest.keys().size() > 1) {
            rewriteList([](const SealingDeviceList &current, const DeviceKey &device) {
                std::vector<PublishedSealingKey> keys;
                for (const PublishedSealingKey &entry : current.keys()) {
                    if (!isDevice(entry, device))
                        keys.push_back(entry);
                }
                return keys;
            });
        }
    } catch (const std::exception &) {
        // Leaving goes on: the registration below is what lets notes reach this device.
    }
    deleteSealingKey(*client, keyId);
}

// Tells others that this device still sees this version as the newest. The caller must have
// checked that the version is the pinned one, because a confirmation is a signed statement about
// it.
void SealingKeyPublisher::confirmOwnList(const SealingDeviceList &latest, const DeviceKey &key, const QString &name,
                                         const std::vector<PublishedSealingKey> &registered)
{
    const qint64 at = now();
    // A list this device signed recently already carries its signature and time, so it needs no
    // separate confirmation yet.
    if (latest.by() == key.id && at - latest.time() < confirmEveryMs)
        return;
    const auto mine = std::find_if(registered.begin(), registered.end(),
                                   [&](const PublishedSealingKey &entry) { return entry.id == key.id; });
    // Both conditions count: a recent confirmation of an earlier version does not confirm this
    // one, so a new version is confirmed at once, whatever the age of the last confirmation.
    if (mine != registered.end() && mine->confirmation && mine->confirmation->confirms(latest)
        && at - mine->confirmation->time() < confirmEveryMs)
        return;
    const seal::SealingListConfirmation confirmation = seal::confirmDeviceList(latest, at, key.id, key.signing, sign);
    // The confirmation travels with the registration, so id, keys and name are sent again
    // unchanged beside it.
    putSealingKey(*client, key.id, key.agreement, key.signing, name, confirmation);
}

// Errors of the main requests leave through the exception; only the confirmation may fail quietly.
SealingKeyPublisher::Status SealingKeyPublisher::check()
{
    // Keeps two checks in this publisher from registering or making a first list at the same time.
    // The other operations do not take this lock.
    std::lock_guard lock(checkMutex);
    Status status;
    const std::optional<AccountIdentity> account = signedInAccount(*client);
    if (!account)
        return status;
    const DeviceKey key = deviceKey();
    const QString name = cleanName();

    const std::vector<PublishedSealingKey> registered = fetchSealingKeys(*client);
    status.publication = 1;
    // A changed name or changed keys under the same id count as not registered, so the entry is
    // sent again and publication becomes 0.
    const bool registeredNow = std::any_of(registered.begin(), registered.end(), [&](const PublishedSealingKey &entry) {
        return isDevice(entry, key) && entry.name == name;
    });
    if (!registeredNow) {
        putSealingKey(*client, key.id, key.agreement, key.signing, name);
        status.publication = 0;
    }
    // Compared by id alone, so an outdated registration of this very device never shows up as
    // another device waiting for approval.
    std::vector<PublishedSealingKey> otherKeys;
    for (const PublishedSealingKey &entry : registered) {
        if (entry.id != key.id)
            otherKeys.push_back(entry);
    }

    std::optional<OwnList> own = fetchOwnList(*account);
    if (!own) {
        // No list exists yet, so this device starts one that names only itself. All other
        // registrations are then pending.
        const std::vector<PublishedSealingKey> entries{deviceEntry(key, name, now())};
        const SealingDeviceList first =
            seal::signDeviceList(normalisedEmail(*account), 1, {}, now(), key.id, key.signing, entries, sign);
        try {
            putSealingDeviceList(*client, first);
            pinOwn(*account, first);
            status.listed = 0;
            status.list = first;
            status.pending = otherKeys;
            return status;
        } catch (const AccountError &error) {
            // A conflict means that a list exists by now; the code falls through and treats it
            // like a fetched one.
            if (error.code != AccountError::conflict)
                throw;
        }
        // Another device of the account made the first list meanwhile.
        own = fetchOwnList(*account);
        // A conflict followed by no list at all cannot be resolved here, so the conflict is
        // reported.
        if (!own)
            throw AccountError(AccountError::conflict);
    }

    const SealingDeviceList &latest = own->latest;
    const std::optional<seal::KnownDeviceList> pinned = pins->own(account->id);
    // Decides whether the pin may follow the newest version. Where it does not, the status carries
    // the reason and the next check compares with the same pin again.
    switch (own->change.kind) {
    case seal::DeviceListChange::firstSeen:
    case seal::DeviceListChange::unchanged:
        pinOwn(*account, latest);
        break;
    // A legitimate successor of the pin, though it still needs the user's view if another known
    // device signed a step of it.
    case seal::DeviceListChange::approved: {
        std::optional<std::pair<std::vector<PublishedSealingKey>, qint64>> elsewhere;
        if (pinned)
            elsewhere = findChangeElsewhere(*pinned, own->person.lists, key.id);
        std::vector<PublishedSealingKey> added;
        for (const PublishedSealingKey &entry : own->change.added) {
            if (entry.id != key.id)
                added.push_back(entry);
        }
        // Accepted quietly when no other known device signed a step, or when no device other than
        // this one was added and none was removed, as with a new name.
        if (!elsewhere || (added.empty() && own->change.removed.empty()))
            pinOwn(*account, latest);
        else
            status.change = ChangeElsewhere{latest, added, own->change.removed, elsewhere->first, elsewhere->second};
        break;
    }
    case seal::DeviceListChange::replaced:
        // A list this device itself started over is its own decision; a replacement signed by
        // another device is reported and not pinned.
        if (latest.by() == key.id)
            pinOwn(*account, latest);
        else
            status.replaced = own->change;
        break;
    case seal::DeviceListChange::older:
        status.heldBack = true;
        break;
    }
    if (own->person.confirmations) {
        for (const seal::SealingListConfirmation &confirmation : *own->person.confirmations) {
            // A device on the shown list has confirmed a later version than the one shown: with a
            // confirmation of version 7 beside a newest list of 6, version 7 exists and was not
            // delivered.
            if (confirmation.seq() > latest.seq() && confirmation.isFromDeviceOf(latest))
                status.heldBack = true;
        }
    }
    if (containsDevice(latest, key)) {
        // Read again because the switch may have moved the pin. The hashes match only if this
        // exact version was accepted, so a change still waiting for the user is never confirmed.
        const std::optional<seal::KnownDeviceList> accepted = pins->own(account->id);
        if (accepted && accepted->hash == seal::listHash(latest.bytes())) {
            try {
                confirmOwnList(latest, key, name, registered);
            } catch (const AccountError &) {
                // The next check tries again.
            }
        }
        status.listed = 0;
    } else {
        status.listed = 1;
        // Gives the caller the devices that can approve this one.
        status.listKeys = latest.keys();
    }
    status.list = latest;
    for (const PublishedSealingKey &entry : otherKeys) {
        // Matched by the whole key and not just the id, so a registration whose keys differ from
        // the listed ones still counts as pending.
        if (!latest.contains(entry))
            status.pending.push_back(entry);
    }
    return status;
}

std::optional<std::pair<std::vector<PublishedSealingKey>, qint64>>
findChangeElsewhere(const seal::KnownDeviceList &pinned, const std::vector<SealingDeviceList> &lists,
                    const QString &ownId)
{
    // The devices known just before the step being looked at; it starts with the pin and moves on
    // with every newer version. Each signer is therefore looked up among the devices of the
    // version before its own.
    std::vector<PublishedSealingKey> keys = pinned.publishedKeys();
    std::vector<PublishedSealingKey> approvedBy;
    std::optional<qint64> at;
    for (const SealingDeviceList &list : lists) {
        // With the pin at version 3 and versions 3 to 6, where this device signed 4 and 6 and B
        // signed 5, version 3 is skipped, B is the one approver, and the time is that of version
        // 5.
        if (list.seq() <= pinned.seq)
            continue;
        if (list.by() != ownId) {
            const auto signer = std::find_if(keys.begin(), keys.end(), [&](const PublishedSealingKey &entry) {
                // The signing key must match as well as the id, so a known id with another key is
                // not named as the approver.
                return entry.id == list.by() && entry.signing == list.signer();
            });
            if (signer != keys.end()) {
                if (std::none_of(approvedBy.begin(), approvedBy.end(),
                                 [&](const PublishedSealingKey &entry) { return sameDevice(entry, *signer); }))
                    approvedBy.push_back(*signer);
                at = list.time();
            }
        }
        // Done for this device's own steps too; otherwise a device added in one of them would not
        // be recognised as the signer of the next.
        keys = list.keys();
    }
    if (!at)
        return std::nullopt;
    return std::make_pair(approvedBy, *at);
}

QString deviceNames(const std::vector<PublishedSealingKey> &entries, const NameFormatter &format)
{
    // No entries still give a noun, so the sentences built around this never have a gap.
    if (entries.empty())
        return QStringLiteral("a device");
    QStringList parts;
    for (const PublishedSealingKey &entry : entries) {
        const QString shown = format ? format(entry.name) : entry.name;
        parts.append(shown.isEmpty() ? QStringLiteral("a device") : QStringLiteral("\u201C%1\u201D").arg(shown));
    }
    return parts.join(QStringLiteral(", "));
}

QString formatWhen(qint64 ms)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    const QLocale locale;
    // Both values go into one arg call, so text put in for the first is not searched for the
    // second marker.
    return QStringLiteral("%1 at %2").arg(locale.toString(when.date(), QStringLiteral("d MMM yyyy")),
                                          platform::shortTime(when.time(), locale));
}

// The sentence is put together from optional parts, so every mix of added and removed devices has
// to read well. An empty ownKeyId puts every removed device among the others.
QString describeChangeElsewhere(const SealingKeyPublisher::ChangeElsewhere &change,
                                const std::optional<QString> &ownKeyId, const QString &placeWord,
                                const NameFormatter &format)
{
    const QString approvers = deviceNames(change.approvedBy, format);
    bool thisRemoved = false;
    std::vector<PublishedSealingKey> othersRemoved;
    for (const PublishedSealingKey &entry : change.removed) {
        if (ownKeyId && entry.id == *ownKeyId)
            thisRemoved = true;
        else
            othersRemoved.push_back(entry);
    }
    // For a removed tablet and this device with the place word "computer", the result is "this
    // computer and" followed by the tablet's quoted name.
    QString removedWho = othersRemoved.empty() ? QString() : deviceNames(othersRemoved, format);
    if (thisRemoved) {
        removedWho = othersRemoved.empty() ? QStringLiteral("this %1").arg(placeWord)
                                           : QStringLiteral("this %1 and %2").arg(placeWord, removedWho);
    }
    QStringList parts;
    if (!change.added.empty()) {
        parts.append(QStringLiteral("%1 %2 added to your sealed notes' device list")
                         .arg(deviceNames(change.added, format),
                              change.added.size() == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    }
    if (!othersRemoved.empty() || thisRemoved) {
        const size_t count = othersRemoved.size() + (thisRemoved ? 1 : 0);
        // After an added part the words about the list are already there, so only "removed"
        // follows: one phone added and one tablet removed gives "Phone" was added to your sealed
        // notes' device list and "Tablet" removed.
        if (!parts.isEmpty())
            parts.append(QStringLiteral("%1 removed").arg(removedWho));
        else
            parts.append(QStringLiteral("%1 %2 removed from your sealed notes' device list")
                             .arg(removedWho, count == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    }
    // Also keeps the text from being empty, which the access to its first character below depends
    // on.
    if (parts.isEmpty())
        parts.append(QStringLiteral("your sealed notes' device list was changed"));
    QString text = parts.join(QStringLiteral(" and "));
    // Affects parts that start with a word, such as "this computer" or "a device"; a name starts
    // with a quotation mark, which has no upper case.
    text[0] = text[0].toUpper();
    text += QStringLiteral(", on %1, %2.").arg(approvers, formatWhen(change.at));
    if (!change.added.empty() && !thisRemoved) {
        text += QStringLiteral(" %1 sealed notes sent to you once you choose It Was Me, or a day after.")
                    .arg(change.added.size() == 1 ? QStringLiteral("It opens") : QStringLiteral("They open"));
    }
    if (thisRemoved) {
        // A device that was taken off cannot sign a change to the current list, so the advice is
        // to start a new one and not to reject.
        text += QStringLiteral(" If you didn't do this, choose Start a New List: whoever has %1 can change your list. "
                               "Then use Sign Out of All Devices and change your password.")
                    .arg(approvers);
    } else {
        // Names the same devices that reject would take off: the added ones, if there are any, and
        // the approvers.
        const QString who = change.added.empty()
                                ? approvers
                                : QStringLiteral("%1 and %2").arg(change.added.size() == 1 ? QStringLiteral("it")
                                                                                           : QStringLiteral("they"),
                                                                  approvers);
        const QString again = change.approvedBy.size() == 1 ? QStringLiteral("it") : QStringLiteral("them");
        text += QStringLiteral(" If you didn't do this, choose Not Mine: %1 come off your list (approve %2 again if you "
                               "still have %2). Then use Sign Out of All Devices and change your password.")
                    .arg(who, again);
    }
    return text;
}

QString changedListTitle()
{
    return QStringLiteral("Your Device List Changed");
}

QString heldBackTitle()
{
    return QStringLiteral("Your Device List May Be Held Back");
}

QString heldBackMessage(const QString &placeWord)
{
    return QStringLiteral("Velmora's service showed this %1 an older version of your sealed notes' device list than "
                          "one your devices have already seen. It may be holding back a change, such as a device you "
                          "removed. Try again later; if this keeps happening, compare safety numbers with the people "
                          "you write to.")
        .arg(placeWord);
}

} // namespace velm::storage

namespace velm::seal {

// Only the public halves are copied out. Both key pointers are dereferenced, so the identity must
// be complete.
storage::SealingKeyPublisher::DeviceKey describeIdentity(const SealingIdentity &identity)
{
    return {toBase64Url(identity.id), identity.agreementKey->publicKey(), identity.signingKey->publicKey()};
}

} // namespace velm::seal
