/*
 * Rates the lists that arrive for an account against the last accepted one, and converts that
 * accepted one to and from JSON. An accepted list becomes a KnownDeviceList, which later serves as
 * the starting point of a walk along the newer lists, each tied to its predecessor by sequence
 * number and hash. Apart from that walk, a single list is judged by who confirmed it and by how
 * recently its devices joined, which gives the hold times that an accepted list can carry along.
 * Nothing here keeps state or reaches storage: results depend on the arguments alone, and the time
 * is passed in.
 */
#include "sealing/knownlist.h"

#include "sealing/sealingtext.h"

#include <QJsonArray>

#include <algorithm>

namespace velm::seal {

namespace {

// Name and joining time don't count, so a renamed device is no change. A device that keeps its id
// but gets a new key differs, and shows up both as added and as removed.
bool sameKnownDevice(const PublishedSealingKey &a, const PublishedSealingKey &b)
{
    return a.id == b.id && a.agreement == b.agreement && a.signing == b.signing;
}

// Entries of from that are no device of in, in from's order.
std::vector<PublishedSealingKey> missingFrom(const std::vector<PublishedSealingKey> &from,
                                             const std::vector<PublishedSealingKey> &in)
{
    std::vector<PublishedSealingKey> out;
    for (const PublishedSealingKey &entry : from) {
        const bool found = std::any_of(in.begin(), in.end(),
                                       [&](const PublishedSealingKey &other) { return sameKnownDevice(entry, other); });
        if (!found)
            out.push_back(entry);
    }
    return out;
}

// Non-empty text in strict base64url, of any length.
std::optional<QByteArray> knownBytes(const QJsonValue &value)
{
    // An empty string is refused before decoding, so that an empty hash or key can't pass as a
    // valid one.
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return fromBase64Url(value.toString());
}

// An absent value leaves the member out altogether; no null is written.
void insertOptional(QJsonObject &object, const QString &member, const std::optional<qint64> &value)
{
    if (value)
        object.insert(member, *value);
}

// A walk may have collected approvers before it met the step that broke the chain. They are
// cleared for a replaced list, so that nobody seems to vouch for it; the added and removed devices
// stay.
DeviceListChange withKind(DeviceListChange change, qint32 kind)
{
    change.kind = kind;
    if (kind == DeviceListChange::replaced)
        change.approvers.clear();
    return change;
}

} // namespace

// Hold times are looked up by device id, and those for ids that aren't in the list are dropped.
KnownDeviceList KnownDeviceList::fromList(const SealingDeviceList &list, const QString &name, qint64 checked,
                                          bool compared, std::optional<qint64> confirmed,
                                          const std::map<QString, qint64> &held)
{
    KnownDeviceList known;
    known.account = list.account();
    known.seq = list.seq();
    // Taken over the list's own bytes, because compareWithKnown matches it both with a list of the
    // same seq and with the prev of the next one.
    known.hash = listHash(list.bytes());
    for (const PublishedSealingKey &entry : list.keys()) {
        // The values go by position. Agreement and signing key have the same type, so swapping
        // them would still compile.
        KnownSealingKey key{entry.id, entry.agreement, entry.signing, entry.name, entry.added, std::nullopt};
        if (const auto it = held.find(entry.id); it != held.end())
            key.held = it->second;
        known.keys.push_back(std::move(key));
    }
    known.name = name;
    known.checked = checked;
    known.compared = compared;
    known.confirmed = confirmed;
    return known;
}

// Account, seq, checked, hash and keys are required. Name, compared and confirmed may be missing
// and then read as empty, false and nothing.
std::optional<KnownDeviceList> KnownDeviceList::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue account = object.value(QStringLiteral("account"));
    const std::optional<qint64> seq = jsonInteger(object.value(QStringLiteral("seq")));
    const std::optional<qint64> checked = jsonInteger(object.value(QStringLiteral("checked")));
    const std::optional<QByteArray> hash = knownBytes(object.value(QStringLiteral("hash")));
    const QJsonValue keys = object.value(QStringLiteral("keys"));
    if (!account.isString() || !seq || !checked || !hash || !keys.isArray())
        return std::nullopt;
    KnownDeviceList known;
    known.account = account.toString();
    known.seq = *seq;
    known.hash = *hash;
    known.checked = *checked;
    known.name = object.value(QStringLiteral("name")).toString();
    known.compared = object.value(QStringLiteral("compared")).toBool(false);
    known.confirmed = jsonInteger(object.value(QStringLiteral("confirmed")));
    for (const QJsonValue element : keys.toArray()) {
        const QJsonObject entry = element.toObject();
        const QJsonValue id = entry.value(QStringLiteral("id"));
        const std::optional<QByteArray> agreement = knownBytes(entry.value(QStringLiteral("agreement")));
        const std::optional<QByteArray> signing = knownBytes(entry.value(QStringLiteral("signing")));
        // One malformed entry rejects the whole value. If it were skipped, compareWithKnown would
        // report that device as newly added.
        if (!element.isObject() || !id.isString() || !agreement || !signing)
            return std::nullopt;
        known.keys.push_back({id.toString(), *agreement, *signing, entry.value(QStringLiteral("name")).toString(),
                              jsonInteger(entry.value(QStringLiteral("added"))),
                              jsonInteger(entry.value(QStringLiteral("held")))});
    }
    return known;
}

// Writes the members that fromJson reads. An empty hash or key would be written without complaint
// but refused on reading, so both have to be filled.
QJsonObject KnownDeviceList::toJson() const
{
    QJsonArray entries;
    for (const KnownSealingKey &key : keys) {
        QJsonObject entry{{QStringLiteral("id"), key.id},
                          {QStringLiteral("agreement"), toBase64Url(key.agreement)},
                          {QStringLiteral("signing"), toBase64Url(key.signing)},
                          {QStringLiteral("name"), key.name}};
        insertOptional(entry, QStringLiteral("added"), key.added);
        insertOptional(entry, QStringLiteral("held"), key.held);
        entries.append(entry);
    }
    QJsonObject object{{QStringLiteral("account"), account},
                       {QStringLiteral("seq"), seq},
                       {QStringLiteral("hash"), toBase64Url(hash)},
                       {QStringLiteral("keys"), entries},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("checked"), checked},
                       {QStringLiteral("compared"), compared}};
    insertOptional(object, QStringLiteral("confirmed"), confirmed);
    return object;
}

// Leaves out the hold times and keeps the order, so that the result can be compared with the keys
// of a received list.
std::vector<PublishedSealingKey> KnownDeviceList::publishedKeys() const
{
    std::vector<PublishedSealingKey> out;
    out.reserve(keys.size());
    for (const KnownSealingKey &key : keys)
        out.push_back({key.id, key.agreement, key.signing, key.name, key.added, std::nullopt});
    return out;
}

// A hold ends at its very time: one until 1000 is still returned at 999 but not at 1000.
std::map<QString, qint64> KnownDeviceList::heldKeys(qint64 now) const
{
    std::map<QString, qint64> out;
    for (const KnownSealingKey &key : keys) {
        if (key.held && *key.held > now)
            out[key.id] = *key.held;
    }
    return out;
}

// The verdicts are tried in a fixed order: nothing received, nothing known, older, then the chain.
// With seq 5 known and lists 5, 6 and 7, list 5 must have the known hash, 6 must follow it and be
// signed by a device of the known list, and 7 by a device of 6.
DeviceListChange compareWithKnown(const std::optional<KnownDeviceList> &known,
                                  const std::vector<SealingDeviceList> &lists)
{
    DeviceListChange change;
    if (lists.empty())
        return withKind(change, DeviceListChange::unchanged);
    if (!known)
        return withKind(change, DeviceListChange::firstSeen);
    const std::vector<PublishedSealingKey> knownKeys = known->publishedKeys();
    const SealingDeviceList &newest = lists.back();
    // Worked out before the chain is examined, so that older and replaced results name the
    // differing devices too.
    change.added = missingFrom(newest.keys(), knownKeys);
    change.removed = missingFrom(knownKeys, newest.keys());
    if (newest.seq() < known->seq)
        return withKind(change, DeviceListChange::older);

    size_t start = 0;
    // If the known seq is among the lists, it must be the same list, and the walk starts right
    // after it: for seq 5 and lists 4, 5, 6 that is index 2. Otherwise the walk starts at the
    // first list, which must then be the known one's direct successor.
    const auto same = std::find_if(lists.begin(), lists.end(),
                                   [&](const SealingDeviceList &list) { return list.seq() == known->seq; });
    if (same != lists.end()) {
        if (listHash(same->bytes()) != known->hash)
            return withKind(change, DeviceListChange::replaced);
        start = size_t(same - lists.begin()) + 1;
    }

    qint64 seq = known->seq;
    QByteArray hash = known->hash;
    std::vector<PublishedSealingKey> current = knownKeys;
    bool approved = true;
    for (size_t i = start; i < lists.size(); ++i) {
        const SealingDeviceList &list = lists[i];
        // Each step must go up by exactly one and name its predecessor's hash, so a gap such as 5
        // to 7 counts as a replacement.
        if (list.seq() != seq + 1 || list.prev() != hash)
            return withKind(change, DeviceListChange::replaced);
        // The signer is sought among the devices of the list before this one. A device that a list
        // adds therefore can't approve its own arrival.
        const auto signer = std::find_if(current.begin(), current.end(), [&](const PublishedSealingKey &entry) {
            return entry.id == list.by() && entry.signing == list.signer();
        });
        // An unknown signer settles that the result will be replaced, yet the walk goes on.
        if (signer == current.end())
            approved = false;
        else if (!change.approvers.contains(signer->name))
            change.approvers.append(signer->name);
        seq = list.seq();
        hash = listHash(list.bytes());
        current = list.keys();
    }
    if (seq != newest.seq())
        return withKind(change, DeviceListChange::replaced);
    // Steps can cancel out: a device added in one list and removed in the next leaves no
    // difference, and the result is unchanged if each step had a known signer.
    if (change.added.empty() && change.removed.empty())
        return withKind(change, approved ? DeviceListChange::unchanged : DeviceListChange::replaced);
    return withKind(change, approved ? DeviceListChange::approved : DeviceListChange::replaced);
}

ListFreshness listFreshness(const SealingDeviceList &list, const std::vector<SealingListConfirmation> &confirmations,
                            const std::map<QString, qint64> &joinTimes, qint64 now)
{
    ListFreshness freshness;
    QStringList confirmers;
    // The signer counts as the first confirmer, with the list's own time, but only if the list
    // still contains it with the same signing key.
    const bool signerListed = std::any_of(list.keys().begin(), list.keys().end(), [&](const PublishedSealingKey &entry) {
        return entry.id == list.by() && entry.signing == list.signer();
    });
    if (signerListed) {
        confirmers.append(list.by());
        freshness.confirmed = list.time();
    }
    for (const SealingListConfirmation &confirmation : confirmations) {
        if (confirmation.confirms(list)) {
            if (!confirmers.contains(confirmation.by()))
                confirmers.append(confirmation.by());
            if (!freshness.confirmed || confirmation.time() > *freshness.confirmed)
                freshness.confirmed = confirmation.time();
        }
        // A confirmation of a higher seq from a device of this list tells that a later list
        // exists.
        if (confirmation.seq() > list.seq() && confirmation.isFromDeviceOf(list))
            freshness.newer = true;
    }
    for (const PublishedSealingKey &entry : list.keys()) {
        const auto joined = joinTimes.find(entry.id);
        if (joined == joinTimes.end() || now >= joined->second + joinHoldMs)
            continue;
        // Counts confirmers other than the device itself that joined strictly before it; one
        // without a join time counts as earlier. If a device joined at time t and is confirmed by
        // one with no join time and one from t - 1000, it has two and isn't held. With only one of
        // them it is held until t + 86,400,000, one day after joining.
        int earlier = 0;
        for (const QString &confirmer : confirmers) {
            if (confirmer == entry.id)
                continue;
            const auto confirmerJoined = joinTimes.find(confirmer);
            if (confirmerJoined == joinTimes.end() || confirmerJoined->second < joined->second)
                ++earlier;
        }
        if (earlier < 2)
            freshness.holds[entry.id] = joined->second + joinHoldMs;
    }
    return freshness;
}

} // namespace velm::seal
