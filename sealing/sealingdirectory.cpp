/*
 * Looks up the device lists published for an address, weighs them against the list pinned earlier,
 * and words the warnings that follow. lookUp serves sending and checkSender serves opening; both
 * answer from a recent pin where they can and otherwise ask the service, then use compareWithKnown
 * and listFreshnessFor. lookUp itself updates the pin only for an unchanged list; other changes
 * reach it when the recipient is passed to accept. checkSender also pins some changes itself. The
 * text functions at the end read what these two return and touch no pins.
 */
#include "sealing/sealingdirectory.h"

#include "sealing/safetynumber.h"
#include "sealing/sealingpins.h"
#include "sealing/sealingrequests.h"
#include "sealing/sealingtext.h"
#include "storage/accountclient.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace velm::storage {

namespace {

using seal::DeviceListChange;
using seal::KnownDeviceList;
using seal::PublishedSealingKey;
using seal::SealingDeviceList;

// One hour for lookUp and 24 hours for checkSender, counted from the pin's checked time.
constexpr qint64 cacheForMs = 3'600'000;
constexpr qint64 senderCacheForMs = 86'400'000;

std::map<QString, qint64> sinceOf(const QString &email, const std::optional<KnownDeviceList> &pinned)
{
    std::map<QString, qint64> since;
    if (pinned)
        since.emplace(email, pinned->seq);
    return since;
}

// The result points into people, so it is valid only while that vector lives unchanged. The match
// is exact, which is why callers pass the normalised address.
const PublishedPerson *personOf(const std::vector<PublishedPerson> &people, const QString &email)
{
    for (const PublishedPerson &person : people) {
        if (person.email == email)
            return &person;
    }
    return nullptr;
}

QString nameOf(const std::vector<PublishedSealingKey> &keys, const QString &id)
{
    for (const PublishedSealingKey &key : keys) {
        if (key.id == id)
            return key.name;
    }
    return {};
}

// The notes a pin gives about a sender's device at now.
std::vector<SealingDirectory::SenderNote> pinNotes(const KnownDeviceList &pinned, const QString &keyId, qint64 now)
{
    std::vector<SealingDirectory::SenderNote> notes;
    // A pin without any confirmation time gives no note here; only a confirmation that has grown
    // old does.
    if (pinned.confirmed && now - *pinned.confirmed > staleAfterMs)
        notes.push_back({SealingDirectory::SenderNote::unconfirmed, pinned.confirmed, {}, 0});
    const std::map<QString, qint64> held = pinned.heldKeys(now);
    const auto hold = held.find(keyId);
    if (hold != held.end()) {
        for (const seal::KnownSealingKey &key : pinned.keys) {
            if (key.id == keyId) {
                notes.push_back({SealingDirectory::SenderNote::heldDevice, std::nullopt, key.name, hold->second});
                break;
            }
        }
    }
    return notes;
}

} // namespace

SealingDirectory::SealingDirectory(std::shared_ptr<NativeAccountClient> client, std::shared_ptr<SealingPins> pins,
                                   std::function<qint64()> clock)
    : client(std::move(client)), pins(std::move(pins)), clock(std::move(clock))
{
}

// An empty clock means system time. lookUp and checkSender read it once at the start, so all ages
// within one call are measured from the same instant.
qint64 SealingDirectory::now() const
{
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

// Leaves out the keys still on hold. The result can be empty although keys isn't, when every
// device is held; holdMessage words that case.
std::vector<PublishedSealingKey> SealingDirectory::Recipient::sendableKeys() const
{
    std::vector<PublishedSealingKey> out;
    for (const PublishedSealingKey &key : keys) {
        if (!holds.contains(key.id))
            out.push_back(key);
    }
    return out;
}

// Combines what the service's confirmations say about a list with what the pin remembers of it.
SealingDirectory::Freshness listFreshnessFor(const SealingDeviceList &list, const PublishedPerson &person,
                                             const std::optional<KnownDeviceList> &pinned, qint64 now)
{
    const seal::ListFreshness computed = seal::listFreshness(
        list, person.confirmations.value_or(std::vector<seal::SealingListConfirmation>{}), person.joined, now);
    SealingDirectory::Freshness freshness;
    freshness.confirmed = computed.confirmed;
    freshness.newer = computed.newer;
    freshness.holds = computed.holds;
    // The pinned time counts only if the hash shows it belongs to this very list; otherwise an old
    // confirmation would vouch for a changed one. The later time wins: 500 from the service and
    // 800 from the pin give 800.
    if (pinned && pinned->confirmed && pinned->hash == seal::listHash(list.bytes()))
        freshness.confirmed = std::max(freshness.confirmed.value_or(*pinned->confirmed), *pinned->confirmed);
    const bool everConfirmed = (pinned && pinned->confirmed) || (person.confirmations && !person.confirmations->empty());
    // A list for which no confirmation was ever seen isn't stale. Once there has been one, a list
    // without a confirmed time is stale at once: a pin confirmed for an earlier list, and no
    // confirmation of the new one, gives stale with confirmed empty.
    freshness.stale = everConfirmed && (!freshness.confirmed || now - *freshness.confirmed > staleAfterMs);
    return freshness;
}

// Returns nothing when the person has no list or the latest one has no devices, and throws
// AccountError for a malformed address. Errors from the service pass through to the caller, with
// no fallback to the pin.
std::optional<SealingDirectory::Recipient> SealingDirectory::lookUp(const QString &address, bool refresh)
{
    const std::optional<QString> email = seal::normalizeEmail(address);
    if (!email)
        throw AccountError(AccountError::refused, QStringLiteral("malformed_address"));
    const qint64 at = now();
    const std::optional<KnownDeviceList> pinned = pins->contact(*email);

    // A pin checked 59 minutes ago answers without the service; at 60 minutes, or with refresh,
    // the service is asked. The recipient's list stays unset here, so accept does nothing with it
    // and the pin's checked time isn't moved forward.
    if (!refresh && pinned && at - pinned->checked < cacheForMs && !pinned->keys.empty()) {
        Recipient recipient;
        recipient.email = *email;
        recipient.name = pinned->name;
        recipient.keys = pinned->publishedKeys();
        recipient.change.kind = DeviceListChange::unchanged;
        recipient.compared = pinned->compared;
        recipient.holds = pinned->heldKeys(at);
        recipient.confirmed = pinned->confirmed;
        recipient.stale = pinned->confirmed && at - *pinned->confirmed > staleAfterMs;
        return recipient;
    }

    const std::vector<PublishedPerson> people = lookUpPeople(*client, {*email}, sinceOf(*email, pinned));
    const PublishedPerson *person = personOf(people, *email);
    // lists.back() is taken as the newest list, so the order of lists matters here and in
    // checkSender.
    if (!person || person->lists.empty() || person->lists.back().keys().empty())
        return std::nullopt;
    const SealingDeviceList &latest = person->lists.back();
    const DeviceListChange change = seal::compareWithKnown(pinned, person->lists);
    const Freshness freshness = listFreshnessFor(latest, *person, pinned, at);

    Recipient recipient;
    recipient.email = *email;
    recipient.name = person->name;
    recipient.change = change;
    recipient.stale = freshness.stale;
    // list stays unset on this path, so a later accept can't replace the pin with the older list.
    if (change.kind == DeviceListChange::older && pinned) {
        // The service shows a list older than one already seen: keep to the devices seen then.
        recipient.keys = pinned->publishedKeys();
        recipient.holds = pinned->heldKeys(at);
        recipient.confirmed = pinned->confirmed;
        recipient.newer = true;
        return recipient;
    }
    // A safety-number comparison holds only for the list it was made with. With any other change
    // the flag drops to false, and accept then stores it that way.
    recipient.compared = change.kind == DeviceListChange::unchanged && pinned && pinned->compared;
    // Pinning again renews the checked time and so restarts the hour. For the other kinds of
    // change the pin is left alone, so the change can be reported again until accept is called.
    if (change.kind == DeviceListChange::unchanged) {
        pins->setContact(*email, KnownDeviceList::fromList(latest, person->name, at, recipient.compared,
                                                           freshness.confirmed, freshness.holds));
    }
    recipient.keys = latest.keys();
    recipient.list = latest;
    recipient.holds = freshness.holds;
    recipient.confirmed = freshness.confirmed;
    recipient.newer = freshness.newer;
    return recipient;
}

// Pins the list the caller has decided to use, with the current time as its checked time.
// Recipients answered from the pin, or kept to it because the service's list was older, carry no
// list and are ignored.
void SealingDirectory::accept(const Recipient &recipient)
{
    if (!recipient.list)
        return;
    pins->setContact(recipient.email, KnownDeviceList::fromList(*recipient.list, recipient.name, now(),
                                                                recipient.compared, recipient.confirmed,
                                                                recipient.holds));
}

// Checks a sender without throwing for a bad address or for a service failure derived from
// std::exception: both end up in result. A person without any list gets check back as it was
// constructed.
SealingDirectory::SenderListCheck SealingDirectory::checkSender(const QString &address, const QString &senderKeyId)
{
    SenderListCheck check;
    const std::optional<QString> email = seal::normalizeEmail(address);
    if (!email) {
        check.result = SenderListCheck::failed;
        return check;
    }
    const qint64 at = now();
    const std::optional<KnownDeviceList> pinned = pins->contact(*email);
    // The pin can answer only for a device it contains. A sender key it doesn't know may belong to
    // a newly added device, so the service is asked even when the pin is minutes old.
    const bool senderKnown = pinned && std::any_of(pinned->keys.begin(), pinned->keys.end(), [&](const seal::KnownSealingKey &key) {
                                 return key.id == senderKeyId;
                             });
    // Dereferences pinned, so it may be called only when senderKnown is true, as both uses ensure.
    auto fromPin = [&](bool offline) {
        SenderListCheck answer;
        answer.result = SenderListCheck::checked;
        answer.email = *email;
        answer.name = pinned->name;
        answer.keys = pinned->publishedKeys();
        if (offline)
            answer.notes.push_back({SenderNote::notCheckedOnline, pinned->checked, {}, 0});
        for (SenderNote &note : pinNotes(*pinned, senderKeyId, at))
            answer.notes.push_back(std::move(note));
        return answer;
    };
    // Without a pinned sender key there is nothing to compare with, so the answer is unavailable
    // rather than failed.
    auto offline = [&] {
        if (senderKnown)
            return fromPin(true);
        check.result = SenderListCheck::unavailable;
        return check;
    };

    if (senderKnown && at - pinned->checked < senderCacheForMs)
        return fromPin(false);

    std::vector<PublishedPerson> people;
    try {
        people = lookUpPeople(*client, {*email}, sinceOf(*email, pinned));
    } catch (const AccountError &error) {
        // These codes mean that no answer about the person was obtained, so the pin may stand in
        // for it. Another AccountError, such as a refusal with a different detail, gives failed
        // even if a pin exists.
        const bool unreachable = error.code == AccountError::unreachable || error.code == AccountError::signedOut
                                 || error.code == AccountError::cancelled
                                 || (error.code == AccountError::refused
                                     && (error.detail == QLatin1String("unauthorized")
                                         || error.detail == QLatin1String("rate_limited")));
        if (unreachable)
            return offline();
        check.result = SenderListCheck::failed;
        return check;
    } catch (const std::exception &) {
        // Exceptions outside AccountError are treated like being offline.
        return offline();
    }

    const PublishedPerson *person = personOf(people, *email);
    if (!person || person->lists.empty())
        return check;
    const SealingDeviceList &latest = person->lists.back();
    const DeviceListChange change = seal::compareWithKnown(pinned, person->lists);
    const Freshness freshness = listFreshnessFor(latest, *person, pinned, at);
    check.result = SenderListCheck::checked;
    check.email = *email;
    check.name = person->name;
    check.keys = latest.keys();
    check.change = change;

    // Pins a first list, an unchanged one, or an approved change that adds no device, such as one
    // that only removes some. When devices were added the old pin stays, so lookUp can still
    // report the change before a note is sent to them.
    const bool acceptable = change.kind == DeviceListChange::firstSeen || change.kind == DeviceListChange::unchanged
                            || (change.kind == DeviceListChange::approved && change.added.empty());
    if (acceptable) {
        const bool compared = change.kind == DeviceListChange::unchanged && pinned && pinned->compared;
        pins->setContact(*email, KnownDeviceList::fromList(latest, person->name, at, compared, freshness.confirmed,
                                                           freshness.holds));
    }
    // The devices shown are those of the pin, while name and change still describe the service's
    // answer. The else keeps the same note from being added twice when newer is set as well.
    if (change.kind == DeviceListChange::older) {
        if (pinned)
            check.keys = pinned->publishedKeys();
        check.notes.push_back({SenderNote::olderOrNewer, std::nullopt, {}, 0});
    } else if (freshness.newer) {
        check.notes.push_back({SenderNote::olderOrNewer, std::nullopt, {}, 0});
    }
    // confirmed can be empty here, and senderNoteText then says "lately" instead of naming a day.
    if (freshness.stale)
        check.notes.push_back({SenderNote::unconfirmed, freshness.confirmed, {}, 0});
    // Only a hold on the key that sent the note matters; holds on the person's other devices give
    // no note. If the latest list lacks the key, its name is empty and the text says "a device".
    const auto hold = freshness.holds.find(senderKeyId);
    if (hold != freshness.holds.end())
        check.notes.push_back({SenderNote::heldDevice, std::nullopt, nameOf(latest.keys(), senderKeyId), hold->second});
    return check;
}

// Works from the pin alone and never asks the service, so it covers the devices last pinned, not a
// change still waiting for accept. Without a pin there is no number.
std::optional<QString> SealingDirectory::safetyNumber(const QString &ownAddress,
                                                      const std::vector<PublishedSealingKey> &ownKeys,
                                                      const QString &theirAddress)
{
    const std::optional<QString> own = seal::normalizeEmail(ownAddress);
    const std::optional<QString> theirs = seal::normalizeEmail(theirAddress);
    if (!own || !theirs)
        return std::nullopt;
    const std::optional<KnownDeviceList> pinned = pins->contact(*theirs);
    if (!pinned)
        return std::nullopt;
    return seal::safetyNumber(*own, ownKeys, *theirs, pinned->publishedKeys());
}

// Applies to the pin as it stands and does nothing without one. The local copy has to be written
// back; its checked time is kept, so this doesn't count as a new check with the service.
void SealingDirectory::setCompared(const QString &address, bool compared)
{
    const std::optional<QString> email = seal::normalizeEmail(address);
    if (!email)
        return;
    std::optional<KnownDeviceList> pinned = pins->contact(*email);
    if (!pinned)
        return;
    pinned->compared = compared;
    pins->setContact(*email, pinned);
}

// The day is that of the local time zone and can differ from the UTC day: 23:30 UTC is already the
// next day one hour further east.
QString formatDay(qint64 ms)
{
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date(), QStringLiteral("d MMM yyyy"));
}

std::optional<QString> holdMessage(const SealingDirectory::Recipient &recipient, const QString &displayName,
                                   const NameFormatter &format)
{
    std::vector<PublishedSealingKey> held;
    qint64 until = 0;
    // Goes through the recipient's keys rather than the holds, so a hold on an id outside the list
    // is ignored and held can be compared with keys by size.
    for (const PublishedSealingKey &key : recipient.keys) {
        const auto hold = recipient.holds.find(key.id);
        if (hold == recipient.holds.end())
            continue;
        held.push_back(key);
        // The message names one time for all held devices, the latest: holds ending at 100 and 200
        // give 200.
        until = std::max(until, hold->second);
    }
    if (held.empty())
        return std::nullopt;
    // Tells a recipient nobody can send to yet from one where only some devices are left out.
    // Giving arg all its texts in one call keeps a "%2" inside a display name from being replaced
    // in turn.
    if (held.size() == recipient.keys.size()) {
        return QStringLiteral("%1's devices were all added to their list in the last day, approved on another of "
                              "their devices: a note can go to them from %2, or once two of their earlier devices "
                              "confirm them.")
            .arg(displayName, formatWhen(until));
    }
    return QStringLiteral("Not sent to %1 yet: added to %2's list in the last day, approved on another of their "
                          "devices, and not yet confirmed by their others. Notes go to it from %3, or sooner once "
                          "confirmed.")
        .arg(deviceNames(held, format), displayName, formatWhen(until));
}

// older selects the wording for a list behind the pin; otherwise the text is about a device that
// confirmed a newer list than the service shows.
QString listWarning(const QString &displayName, bool older)
{
    const QString first =
        older ? QStringLiteral("Velmora's service showed an older version of %1's device list than the one you last "
                               "sent to. The note goes to the devices you sent to then. ")
              : QStringLiteral("One of %1's devices vouched for a newer device list than the one Velmora's service "
                               "shows. ");
    return first.arg(displayName)
           + QStringLiteral("The service may be holding back a change, such as a device they removed. Compare safety "
                            "numbers with them, by a call or in person, before you send anything sensitive.");
}

QString unconfirmedMessage(const QString &displayName, const std::optional<qint64> &time)
{
    // time is empty when no confirmation of the current list is known, even if an earlier list had
    // one.
    const QString since = time ? QStringLiteral("since %1").arg(formatDay(*time)) : QStringLiteral("lately");
    return QStringLiteral("None of %1's devices has confirmed this list %2. They may just not have opened Velmora; or "
                          "the service may be holding back a change, such as a device they removed.")
        .arg(displayName, since);
}

QString senderNoteText(const SealingDirectory::SenderNote &note, const NameFormatter &format)
{
    switch (note.kind) {
    case SealingDirectory::SenderNote::notCheckedOnline:
        // fromPin sets time for this kind, so the zero isn't reached from there; it would print a
        // day around 1 January 1970.
        return QStringLiteral("Velmora couldn't ask whether their device list is still the same (offline, or signed "
                              "out): checked against it as it was on %1. A device they've removed since could have "
                              "sent this.")
            .arg(formatDay(note.time.value_or(0)));
    // Uses the same fallback wording as unconfirmedMessage, but speaks about a sender.
    case SealingDirectory::SenderNote::unconfirmed:
        return QStringLiteral("None of their devices has confirmed their list %1: Velmora's service may be holding "
                              "back a change.")
            .arg(note.time ? QStringLiteral("since %1").arg(formatDay(*note.time)) : QStringLiteral("lately"));
    case SealingDirectory::SenderNote::olderOrNewer:
        return QStringLiteral("Velmora's service showed an older device list for them than one already seen: it may "
                              "be holding back a change, such as a device they removed. Compare safety numbers with "
                              "them.");
    case SealingDirectory::SenderNote::heldDevice: {
        // Without a formatter the device's name is shown as stored. The emptiness test comes after
        // formatting, so a name the formatter reduces to nothing also becomes "a device", without
        // quotation marks.
        const QString shown = format ? format(note.device) : note.device;
        return QStringLiteral("It was sent from %1, added to their list in the last day and not yet confirmed by their "
                              "other devices (until %2). Check with them before you trust it.")
            .arg(shown.isEmpty() ? QStringLiteral("a device") : QStringLiteral("\u201C%1\u201D").arg(shown),
                 formatWhen(note.until));
    }
    default:
        return {};
    }
}

} // namespace velm::storage
