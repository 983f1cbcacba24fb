#pragma once

// The check of the readers of device lists, confirmations, key entries, known lists and the pins
// entry, shared by the libFuzzer target and the unit test that replays its corpus under the
// sanitizers. Each text "SIGNER" in the input stands for the point of a key the check holds, and
// the check signs what it hands to the verifying constructors, so the fuzzer reaches past the
// signature to the canonical comparison. Any exception but SealingListError from a constructor, any
// exception at all from the readers that answer nothing, an accepted list that breaks its own
// rules, or a known list or pins entry that does not read back the same, is a finding.

#include "document/json.h"
#include "sealing/devicekeys.h"
#include "sealing/devicelist.h"
#include "sealing/knownlist.h"
#include "sealing/sealingpins.h"
#include "sealing/sealingrequests.h"
#include "sealing/sealingtext.h"
#include "storage/accountclient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <set>

namespace velm::testing::devicelistfuzz {

inline const std::shared_ptr<velm::seal::SoftwareSigningKey> &fuzzKey()
{
    static const std::shared_ptr<velm::seal::SoftwareSigningKey> key = velm::seal::SoftwareSigningKey::generate();
    return key;
}

// A people look-up's answer read for two addresses: only people asked for, with chains that rise,
// lists and confirmations of their own account and no join time below 0; nothing raised but
// a malformed answer.
inline QString checkPeople(const QJsonObject &answer)
{
    const QStringList asked{QStringLiteral("ada@example.com"), QStringLiteral("bob@example.com")};
    std::vector<velm::storage::PublishedPerson> people;
    try {
        people = velm::storage::readPeople(answer, asked);
    } catch (const velm::storage::AccountError &error) {
        return error.code == velm::storage::AccountError::badResponse ? QString()
                                                                       : QStringLiteral("the people reader refused oddly");
    }
    for (const velm::storage::PublishedPerson &person : people) {
        if (!asked.contains(person.email) || person.lists.empty())
            return QStringLiteral("a person not asked for, or without lists, was read");
        for (size_t i = 0; i < person.lists.size(); ++i) {
            if (person.lists[i].account() != person.email || (i > 0 && person.lists[i].seq() <= person.lists[i - 1].seq()))
                return QStringLiteral("a person's lists are not their own rising chain");
        }
        for (const auto &[id, time] : person.joined) {
            if (time < 0)
                return QStringLiteral("a join time below 0 was kept");
        }
        if (person.confirmations) {
            for (const velm::seal::SealingListConfirmation &confirmation : *person.confirmations) {
                if (confirmation.account() != person.email)
                    return QStringLiteral("another account's confirmation was kept");
            }
        }
    }
    return {};
}

// Empty when every rule held, else what broke.
inline QString check(const QByteArray &input)
{
    using namespace velm::seal;
    QByteArray text = input;
    text.replace("SIGNER", toBase64Url(fuzzKey()->publicKey()).toLatin1());
    try {
        const SealingDeviceList list(text, fuzzKey()->sign(deviceListLabel() + '\0' + text));
        if (list.bytes() != text || list.keys().size() > 10)
            return QStringLiteral("an accepted list breaks its rules");
        std::set<QString> ids;
        for (const PublishedSealingKey &key : list.keys())
            ids.insert(key.id);
        if (ids.size() != list.keys().size() || (list.seq() == 1) != list.prev().isEmpty())
            return QStringLiteral("an accepted list has repeated ids or a broken chain link");
        if (deviceListJson(list.account(), list.seq(), list.prev(), list.time(), list.by(), list.signer(),
                           list.keys()) != text)
            return QStringLiteral("an accepted list is not written back the same");
        const std::optional<SealingDeviceList> back = SealingDeviceList::fromEnvelope(list.toEnvelope());
        if (!back || back->bytes() != text)
            return QStringLiteral("an accepted list does not come back from its envelope");
    } catch (const SealingListError &) {
    } catch (const std::exception &error) {
        return QStringLiteral("the list constructor threw %1").arg(QString::fromUtf8(error.what()));
    }
    try {
        const SealingListConfirmation confirmation(text, fuzzKey()->sign(confirmationLabel() + '\0' + text));
        if (confirmationJson(confirmation.account(), confirmation.seq(), confirmation.hash(), confirmation.time(),
                             confirmation.by(), confirmation.signer()) != text)
            return QStringLiteral("an accepted confirmation is not written back the same");
    } catch (const SealingListError &) {
    } catch (const std::exception &error) {
        return QStringLiteral("the confirmation constructor threw %1").arg(QString::fromUtf8(error.what()));
    }
    try {
        if (const std::optional<QJsonValue> value = velm::json::parse(text, 192)) {
            SealingDeviceList::fromEnvelope(*value);
            SealingListConfirmation::fromEnvelope(*value);
            PublishedSealingKey::fromJson(*value);
            if (const std::optional<KnownDeviceList> known = KnownDeviceList::fromJson(*value)) {
                const QJsonObject json = known->toJson();
                const std::optional<KnownDeviceList> again = KnownDeviceList::fromJson(json);
                if (!again || again->toJson() != json)
                    return QStringLiteral("a known list does not read back the same");
                known->heldKeys(0);
            }
            if (value->isObject()) {
                const QString finding = checkPeople(value->toObject());
                if (!finding.isEmpty())
                    return finding;
            }
        }
        const auto pins = velm::storage::readPinsEntry(text);
        QJsonObject contacts;
        QJsonObject own;
        for (const auto &[key, known] : pins.first)
            contacts.insert(key, known.toJson());
        for (const auto &[key, known] : pins.second)
            own.insert(key, known.toJson());
        const QByteArray written =
            velm::json::compact(QJsonObject{{QStringLiteral("contacts"), contacts}, {QStringLiteral("own"), own}});
        const auto reread = velm::storage::readPinsEntry(written);
        if (reread.first.size() != pins.first.size() || reread.second.size() != pins.second.size())
            return QStringLiteral("a pins entry does not read back the same");
    } catch (const std::exception &error) {
        return QStringLiteral("a reader threw %1").arg(QString::fromUtf8(error.what()));
    }
    return {};
}

} // namespace velm::testing::devicelistfuzz
