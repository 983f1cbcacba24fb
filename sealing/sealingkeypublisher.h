#pragma once

#include "sealing/devicelist.h"
#include "sealing/knownlist.h"
#include "sealing/sealingrequests.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velm::seal {
struct SealingIdentity;
}

// Keeps this device's sealing keys registered with the account service and looks after the signed
// device list of the signed-in account: makes the first list, compares what the service sends with
// the list this device last accepted, reports changes made on other devices and lists that seem held
// back, confirms the accepted list, and turns the user's decisions into new signed versions. Every
// operation but the texts blocks on the network: run them on account worker threads.
namespace velm::storage {

class NativeAccountClient;
class SealingPins;
struct AccountIdentity;

class SealingKeyPublisher {
public:
    struct DeviceKey {
        QString id;          // base64url of the 16-byte identity id
        QByteArray agreement; // 65-byte point
        QByteArray signing;   // 65-byte point
    };

    struct OwnList {
        seal::SealingDeviceList latest;
        seal::DeviceListChange change;
        PublishedPerson person;
    };

    // A change of the own list made on another device that this device has not accepted yet.
    struct ChangeElsewhere {
        seal::SealingDeviceList list;
        std::vector<seal::PublishedSealingKey> added;      // without this device
        std::vector<seal::PublishedSealingKey> removed;    // this device may be among them
        std::vector<seal::PublishedSealingKey> approvedBy; // the other devices that signed, each once
        qint64 at = 0;                                     // time of the newest version they signed
    };

    struct Status {
        int publication = 2; // 0 registered now, 1 already registered, 2 no account
        int listed = 2;      // 0 on the list, 1 not, 2 no account
        std::vector<seal::PublishedSealingKey> listKeys; // when not listed: who can approve it
        std::optional<seal::SealingDeviceList> list;
        std::vector<seal::PublishedSealingKey> pending; // registered, not on the list
        std::optional<seal::DeviceListChange> replaced;
        std::optional<ChangeElsewhere> change;
        bool heldBack = false;
    };

    using Edit = std::function<std::vector<seal::PublishedSealingKey>(const seal::SealingDeviceList &current,
                                                                      const DeviceKey &device)>;

    // An empty clock reads the system time.
    SealingKeyPublisher(std::shared_ptr<NativeAccountClient> client, std::function<QString()> deviceName,
                        std::shared_ptr<SealingPins> pins, std::function<DeviceKey()> deviceKey,
                        seal::ListSigner sign, std::function<qint64()> clock = {});

    Status check();
    seal::SealingDeviceList approve(const seal::PublishedSealingKey &key);
    seal::SealingDeviceList reject(const ChangeElsewhere &change);
    std::optional<seal::SealingDeviceList> remove(const seal::PublishedSealingKey &key);
    seal::SealingDeviceList startOver();
    void leave(const QString &keyId);
    void pinOwnList(const seal::SealingDeviceList &list);

    std::optional<OwnList> fetchOwnList(const AccountIdentity &account);
    // The one way the list changes: the edit applied to the newest list, signed as its successor and
    // uploaded; a conflict (another device came first) is retried once over the newer list.
    seal::SealingDeviceList rewriteList(const Edit &edit);

    // The device name as it is published: cleaned and cut to 64 grapheme clusters.
    QString cleanName() const;

private:
    qint64 now() const;
    void pinOwn(const AccountIdentity &account, const seal::SealingDeviceList &list);
    void confirmOwnList(const seal::SealingDeviceList &latest, const DeviceKey &key, const QString &name,
                        const std::vector<seal::PublishedSealingKey> &registered);

    std::shared_ptr<NativeAccountClient> client;
    std::function<QString()> deviceName;
    std::shared_ptr<SealingPins> pins;
    std::function<DeviceKey()> deviceKey;
    seal::ListSigner sign;
    std::function<qint64()> clock;
    std::mutex checkMutex;
};

// A device name as sealing lists carry it: through truncateGraphemes and the lists' own cleaning,
// then at most 64 clusters.
QString cleanSealingName(const QString &name);

// The signers of the steps after the pinned list that were known devices other than this one, each
// once, and the time of the last such step; nothing when no such step exists.
std::optional<std::pair<std::vector<seal::PublishedSealingKey>, qint64>>
findChangeElsewhere(const seal::KnownDeviceList &pinned, const std::vector<seal::SealingDeviceList> &lists,
                    const QString &ownId);

using NameFormatter = std::function<QString(const QString &)>;
// Each name through the formatter in typographic quotes, "a device" when it gives nothing; ", " between.
QString deviceNames(const std::vector<seal::PublishedSealingKey> &entries, const NameFormatter &format);
// "d MMM yyyy at <short local time>" in the default locale.
QString formatWhen(qint64 ms);
QString describeChangeElsewhere(const SealingKeyPublisher::ChangeElsewhere &change,
                                const std::optional<QString> &ownKeyId, const QString &placeWord,
                                const NameFormatter &format);
QString changedListTitle();
QString heldBackTitle();
QString heldBackMessage(const QString &placeWord);

} // namespace velm::storage

namespace velm::seal {
// The identity as the publisher registers it.
storage::SealingKeyPublisher::DeviceKey describeIdentity(const SealingIdentity &identity);
} // namespace velm::seal
