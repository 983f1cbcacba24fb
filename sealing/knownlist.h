#pragma once

#include "sealing/devicelist.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// The device list this device last accepted for an account, and the judgements of what the account
// service sends against it: the same devices, a change approved by devices already trusted, a list
// replaced without such approval, or one older than what was seen (a change may be held back).
namespace velm::seal {

struct KnownSealingKey {
    QString id;
    QByteArray agreement;
    QByteArray signing;
    QString name;
    std::optional<qint64> added;
    // Until then the device is not yet trusted to receive.
    std::optional<qint64> held;
};

struct KnownDeviceList {
    QString account;
    qint64 seq = 0;
    QByteArray hash;
    std::vector<KnownSealingKey> keys;
    QString name;
    qint64 checked = 0;
    bool compared = false;
    std::optional<qint64> confirmed;

    static KnownDeviceList fromList(const SealingDeviceList &list, const QString &name, qint64 checked,
                                    bool compared, std::optional<qint64> confirmed,
                                    const std::map<QString, qint64> &held);
    // Nothing for any malformed value; never throws.
    static std::optional<KnownDeviceList> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;

    std::vector<PublishedSealingKey> publishedKeys() const;
    // The devices still held at now, with the time until which each is.
    std::map<QString, qint64> heldKeys(qint64 now) const;
};

struct DeviceListChange {
    enum Kind : qint32 { firstSeen = 0, unchanged = 1, approved = 2, replaced = 3, older = 4 };
    qint32 kind = firstSeen;
    std::vector<PublishedSealingKey> added;
    std::vector<PublishedSealingKey> removed;
    // Names of the known devices that signed the chain's steps, each once, in signing order.
    QStringList approvers;
};

struct ListFreshness {
    std::optional<qint64> confirmed;
    bool newer = false;
    std::map<QString, qint64> holds;
};

// A device that joined less than this long ago is held until two devices older than it vouch for
// the list, or until this long after it joined.
inline constexpr qint64 joinHoldMs = 86'400'000;

// The lists are the account's as the service sent them, verified, in ascending seq; the last is the newest.
DeviceListChange compareWithKnown(const std::optional<KnownDeviceList> &known,
                                  const std::vector<SealingDeviceList> &lists);
ListFreshness listFreshness(const SealingDeviceList &list, const std::vector<SealingListConfirmation> &confirmations,
                            const std::map<QString, qint64> &joinTimes, qint64 now);

} // namespace velm::seal
