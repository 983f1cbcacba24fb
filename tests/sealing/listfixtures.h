#pragma once

// Devices with software keys and the lists they sign, for the device-list, known-list and pin tests.

#include "sealing/devicekeys.h"
#include "sealing/devicelist.h"
#include "sealing/labels.h"
#include "sealing/sealingtext.h"

#include <QCryptographicHash>

#include <memory>
#include <vector>

namespace velm::testing {

struct ListDevice {
    QString id;
    QByteArray agreement;
    std::shared_ptr<seal::SigningKey> key;
    QString name;
    qint64 added = 0;

    QByteArray signing() const { return key->publicKey(); }
    seal::PublishedSealingKey entry() const
    {
        seal::PublishedSealingKey out;
        out.id = id;
        out.agreement = agreement;
        out.signing = signing();
        out.name = name;
        out.added = added;
        return out;
    }
    seal::ListSigner signer() const
    {
        return [key = key](QByteArrayView message) { return key->sign(message); };
    }
    QByteArray sign(const QByteArray &label, const QByteArray &text) const
    {
        return key->sign(label + '\0' + text);
    }
};

// A device whose id is derived from its name, with fresh keys.
inline ListDevice listDevice(const QString &name, qint64 added = 1000)
{
    auto [agreement, signing] = seal::generateSoftwareKeys();
    const QByteArray id = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).left(16);
    return ListDevice{seal::toBase64Url(id), agreement->publicKey(), signing, name, added};
}

inline std::vector<seal::PublishedSealingKey> entriesOf(const std::vector<ListDevice> &devices)
{
    std::vector<seal::PublishedSealingKey> out;
    for (const ListDevice &device : devices)
        out.push_back(device.entry());
    return out;
}

// The first list of a chain, made and signed by the first device.
inline seal::SealingDeviceList firstList(const QString &account, const std::vector<ListDevice> &devices,
                                         qint64 time = 5000)
{
    const ListDevice &by = devices.front();
    return seal::signDeviceList(account, 1, {}, time, by.id, by.signing(), entriesOf(devices), by.signer());
}

inline seal::SealingDeviceList nextList(const seal::SealingDeviceList &list, const std::vector<ListDevice> &devices,
                                        const ListDevice &by, qint64 time = 6000)
{
    return list.next(entriesOf(devices), time, by.id, by.signing(), by.signer());
}

} // namespace velm::testing
