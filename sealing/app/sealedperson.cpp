/*
 * Puts into words what is known about one person a note is to be sent to: a short status, a
 * headline, the device list, and warnings when that list changed. The methods read one lookup
 * result and its flags and change nothing; those that need the person's record call isFound()
 * first, because it establishes that lookup->person can be dereferenced. needsConfirmation decides
 * whether a changed device list still awaits the user's word, and statusText puts that ahead of
 * any device count. sameDevices compares two results, to tell whether they show the same devices
 * and the same change.
 */
#include "sealing/app/sealedperson.h"

#include "sealing/app/sealedmessages.h"
#include "sealing/sealedfile.h"
#include "sealing/sealingdirectory.h"

#include <algorithm>

namespace velm::app {

namespace {

QString quotedNames(const std::vector<seal::PublishedSealingKey> &keys)
{
    QStringList names;
    for (const seal::PublishedSealingKey &key : keys)
        names.append(QString(QChar(0x201C)) + seal::displayText(key.name, 64) + QChar(0x201D));
    return names.join(QStringLiteral(", "));
}

bool sameConfirmation(const std::optional<seal::SealingListConfirmation> &a,
                      const std::optional<seal::SealingListConfirmation> &b)
{
    // Two absent confirmations are equal; one absent and one present are not.
    if (!a || !b)
        return !a && !b;
    return a->bytes() == b->bytes() && a->signature() == b->signature();
}

// The name and the date count as well as the key material, so a device that was only renamed is
// already a different key.
bool sameKey(const seal::PublishedSealingKey &a, const seal::PublishedSealingKey &b)
{
    return a.id == b.id && a.agreement == b.agreement && a.signing == b.signing && a.name == b.name &&
           a.added == b.added && sameConfirmation(a.confirmation, b.confirmation);
}

// Compares in order: the same keys in another order are unequal. With both end iterators given,
// std::equal also handles lists of different length.
bool sameKeys(const std::vector<seal::PublishedSealingKey> &a, const std::vector<seal::PublishedSealingKey> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameKey);
}

} // namespace

// Strips just these four ASCII characters, while QString::trimmed() would take other Unicode white
// space too: a no-break space at either end stays in the result.
QString trimAddress(const QString &text)
{
    auto trimmed = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmed(text.at(start)))
        ++start;
    while (end > start && trimmed(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString deviceCountText(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(count);
}

// Covers the keys and the change reported with them, including both values of the record that
// needsConfirmation reads, change.kind and newer. Differences in holds, stale or compared don't
// count.
bool sameDevices(const storage::SealingDirectory::Recipient &a, const storage::SealingDirectory::Recipient &b)
{
    return sameKeys(a.keys, b.keys) && a.change.kind == b.change.kind && sameKeys(a.change.added, b.change.added) &&
           sameKeys(a.change.removed, b.change.removed) && a.change.approvers == b.change.approvers &&
           a.newer == b.newer;
}

// The kind alone isn't enough: a result that says found but carries no person is treated as not
// found.
bool SealedPerson::isFound() const
{
    return lookup && lookup->kind == RecipientLookup::found && lookup->person;
}

QString SealedPerson::listName() const
{
    if (isFound())
        return lookup->person->name.isEmpty() ? lookup->person->email : lookup->person->name;
    return address;
}

QString SealedPerson::displayName() const
{
    const QString name = listName();
    // An address is used whole; otherwise the first word serves as the short name. A name of
    // nothing but spaces has no words and is returned unchanged.
    if (name.contains(QLatin1Char('@')))
        return name;
    const QStringList parts = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return parts.isEmpty() ? name : parts.first();
}

// Once confirmed is set, no kind of change asks again. firstSeen alone doesn't ask for
// confirmation, while newer does so on its own, whatever the kind.
bool SealedPerson::needsConfirmation() const
{
    if (!isFound() || confirmed)
        return false;
    const storage::SealingDirectory::Recipient &person = *lookup->person;
    const qint32 kind = person.change.kind;
    return kind == seal::DeviceListChange::approved || kind == seal::DeviceListChange::replaced ||
           kind == seal::DeviceListChange::older || person.newer;
}

// The order of the tests sets what wins. Sent outranks all else, a running lookup hides an earlier
// result, and a change to confirm comes before any device count, so no count is shown while the
// user still has something to check.
QString SealedPerson::statusText() const
{
    if (saved)
        return QStringLiteral("Sent");
    if (lookingUp)
        return QStringLiteral("Looking up…");
    if (!lookup)
        return QStringLiteral("Their Velmora account's email address.");
    if (lookup->kind == RecipientLookup::noSealingAccount)
        return QStringLiteral("No Velmora account yet: left out.");
    if (lookup->kind == RecipientLookup::failed)
        return lookup->message;
    if (!isFound())
        return {};
    if (needsConfirmation())
        return QStringLiteral("Their devices changed: select them to check and confirm.");
    const storage::SealingDirectory::Recipient &person = *lookup->person;
    const qsizetype n = qsizetype(person.sendableKeys().size());
    if (n == 0)
        return QStringLiteral("None of their devices can open it yet: left out.");
    const QString count = deviceCountText(n);
    // A compared safety number wins over firstSeen, so the advice to compare goes away once that
    // is done.
    if (person.compared)
        return QStringLiteral("Can open it (%1) · safety number compared").arg(count);
    if (person.change.kind != seal::DeviceListChange::firstSeen)
        return QStringLiteral("Can open it (%1)").arg(count);
    return QStringLiteral("Can open it (%1) · first note: compare safety numbers").arg(count);
}

std::optional<QString> SealedPerson::headline() const
{
    if (!lookup)
        return std::nullopt;
    switch (lookup->kind) {
    case RecipientLookup::failed:
        return lookup->message;
    case RecipientLookup::noSealingAccount:
        return noSealingAccountText();
    case RecipientLookup::found:
        if (!isFound())
            return std::nullopt;
        // Counts sendableKeys(), whereas deviceLines goes through all keys and marks the held
        // ones, so that list can be longer than this number.
        return QStringLiteral("%1 can open it (%2)")
            .arg(listName(), deviceCountText(qsizetype(lookup->person->sendableKeys().size())));
    default:
        return std::nullopt;
    }
}

QStringList SealedPerson::deviceLines() const
{
    QStringList lines;
    if (!isFound())
        return lines;
    const storage::SealingDirectory::Recipient &person = *lookup->person;
    for (const seal::PublishedSealingKey &key : person.keys) {
        QString line = seal::displayText(key.name, 64);
        if (line.isEmpty())
            line = QStringLiteral("A device");
        if (key.added)
            line += QStringLiteral(", added ") + storage::formatDay(*key.added);
        if (person.holds.count(key.id) > 0)
            line += QStringLiteral(" (not yet: held)");
        lines.append(line);
    }
    return lines;
}

std::optional<QString> SealedPerson::changeWarning() const
{
    if (!isFound())
        return std::nullopt;
    const seal::DeviceListChange &change = lookup->person->change;
    switch (change.kind) {
    // Either part can be absent: one device added and one removed reads: added “Laptop”; removed
    // “Phone”. With no approver named, "one of their devices" stands in.
    case seal::DeviceListChange::approved: {
        QStringList parts;
        if (!change.added.empty())
            parts.append(QStringLiteral("added ") + quotedNames(change.added));
        if (!change.removed.empty())
            parts.append(QStringLiteral("removed ") + quotedNames(change.removed));
        QStringList approvers;
        for (const QString &name : change.approvers)
            approvers.append(QString(QChar(0x201C)) + seal::displayText(name, 64) + QChar(0x201D));
        return QStringLiteral("%1's devices changed since you last sent: %2, approved on %3. Check with them if "
                              "you're unsure.")
            .arg(displayName(), parts.join(QStringLiteral("; ")),
                 approvers.isEmpty() ? QStringLiteral("one of their devices") : approvers.join(QStringLiteral(", ")));
    }
    case seal::DeviceListChange::replaced:
        return QStringLiteral(
                   "%1's device list was replaced, and none of the devices you sent to before approved it. They may "
                   "have lost their devices, or someone else may have added theirs. Compare safety numbers with "
                   "them, by a call or in person, before you send anything sensitive.")
            .arg(displayName());
    case seal::DeviceListChange::older:
        return storage::listWarning(displayName(), true);
    default:
        return std::nullopt;
    }
}

QStringList SealedPerson::holdAndFreshness() const
{
    QStringList lines;
    if (!isFound())
        return lines;
    const storage::SealingDirectory::Recipient &person = *lookup->person;
    // The two tests are independent, so the result has no line, one or two, with the hold ahead of
    // the staleness.
    if (const std::optional<QString> hold = storage::holdMessage(
            person, displayName(), [](const QString &name) { return seal::displayText(name, 64); }))
        lines.append(*hold);
    if (person.stale)
        lines.append(storage::unconfirmedMessage(displayName(), person.confirmed));
    return lines;
}

} // namespace velm::app
