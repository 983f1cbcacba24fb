#pragma once

#include "sealing/devicelist.h"
#include "sealing/knownlist.h"
#include "sealing/sealingkeypublisher.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Other people's devices: to which devices a note for an address may be sealed, and whether a
// received note came from a device of its claimed sender. Lists are trusted on first use and pinned;
// later answers of the service are judged against the pin, and how fresh a list is comes from its
// devices' confirmations and the service's join times. Every operation but the texts may block on
// the network: run them on account worker threads.
namespace velm::storage {

class NativeAccountClient;
class SealingPins;

class SealingDirectory {
public:
    struct Freshness {
        std::optional<qint64> confirmed;
        bool newer = false;
        std::map<QString, qint64> holds;
        bool stale = false;
    };

    struct Recipient {
        QString email;
        QString name;
        std::vector<seal::PublishedSealingKey> keys;
        seal::DeviceListChange change;
        bool compared = false;
        std::optional<seal::SealingDeviceList> list; // absent when answered from the pin or older
        std::map<QString, qint64> holds;
        std::optional<qint64> confirmed;
        bool stale = false;
        bool newer = false;

        // The keys that are not held.
        std::vector<seal::PublishedSealingKey> sendableKeys() const;
    };

    struct SenderNote {
        enum Kind : int { notCheckedOnline = 0, unconfirmed = 1, olderOrNewer = 2, heldDevice = 3 };
        int kind = notCheckedOnline;
        std::optional<qint64> time;
        QString device;
        qint64 until = 0;
    };

    struct SenderListCheck {
        enum Result : int { checked = 0, noList = 1, unavailable = 2, failed = 3 };
        int result = noList;
        QString email;
        QString name;
        std::vector<seal::PublishedSealingKey> keys;
        seal::DeviceListChange change = unchangedList();
        std::vector<SenderNote> notes;

        static seal::DeviceListChange unchangedList()
        {
            seal::DeviceListChange change;
            change.kind = seal::DeviceListChange::unchanged;
            return change;
        }
    };

    // An empty clock reads the system time.
    SealingDirectory(std::shared_ptr<NativeAccountClient> client, std::shared_ptr<SealingPins> pins,
                     std::function<qint64()> clock = {});

    // AccountError refused "malformed_address" for an address that does not normalise; the look-up's
    // errors otherwise.
    std::optional<Recipient> lookUp(const QString &address, bool refresh);
    // Pins the recipient's fetched list once a note was sealed for it.
    void accept(const Recipient &recipient);
    SenderListCheck checkSender(const QString &address, const QString &senderKeyId);
    std::optional<QString> safetyNumber(const QString &ownAddress, const std::vector<seal::PublishedSealingKey> &ownKeys,
                                        const QString &theirAddress);
    void setCompared(const QString &address, bool compared);

private:
    qint64 now() const;

    std::shared_ptr<NativeAccountClient> client;
    std::shared_ptr<SealingPins> pins;
    std::function<qint64()> clock;
};

// A list with no confirmation for longer than this is stale.
inline constexpr qint64 staleAfterMs = 259'200'000;

SealingDirectory::Freshness listFreshnessFor(const seal::SealingDeviceList &list, const PublishedPerson &person,
                                             const std::optional<seal::KnownDeviceList> &pinned, qint64 now);

// "d MMM yyyy" in the default locale.
QString formatDay(qint64 ms);
std::optional<QString> holdMessage(const SealingDirectory::Recipient &recipient, const QString &displayName,
                                   const NameFormatter &format);
QString listWarning(const QString &displayName, bool older);
QString unconfirmedMessage(const QString &displayName, const std::optional<qint64> &time);
QString senderNoteText(const SealingDirectory::SenderNote &note, const NameFormatter &format);

} // namespace velm::storage
