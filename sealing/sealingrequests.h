#pragma once

#include "sealing/devicelist.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <optional>
#include <vector>

namespace velm::sync {
struct HttpRequest;
struct HttpResponse;
} // namespace velm::sync

// The account service's sealing endpoints: this account's registered device keys, its signed device
// list, and other people's published lists looked up by address. The service is not trusted: every
// answer is size-checked, parsed with a nesting limit, and only verified lists and confirmations
// reach the callers. Every call blocks; run them on account worker threads.
namespace velm::storage {

class NativeAccountClient;
struct AccountError;

struct PublishedPerson {
    QString email; // normalised, one of the addresses asked for
    QString name;  // cleaned; empty when the service gave none
    std::vector<seal::SealingDeviceList> lists; // oldest first, seq strictly rising, never empty
    std::map<QString, qint64> joined;           // key id -> ms since the epoch, none below 0
    // Present when the answer held a "confirmations" array, even an empty one.
    std::optional<std::vector<seal::SealingListConfirmation>> confirmations;
};

// Answers longer than this are refused unread as malformed.
inline constexpr qsizetype sealingAnswerLimit = 4 * 1024 * 1024;
inline constexpr int sealingTimeoutMs = 30000;
inline constexpr int sealingNestingLimit = 192;
// The most addresses one look-up may carry.
inline constexpr int maxLookUpAddresses = 20;

// "Accept" always; a compact JSON body with its "Content-Type" for every method but GET and DELETE.
sync::HttpRequest sealingRequest(const QByteArray &method, const QUrl &url, const QJsonObject &body = {});
// The error of a status outside 200..299; the answer's body is never looked at.
AccountError sealingStatusError(int status);
// The answer's object: throws the status error, or AccountError badResponse for an oversized,
// unparsable or non-object body.
QJsonObject sealingAnswer(const sync::HttpResponse &response);

std::vector<seal::PublishedSealingKey> fetchSealingKeys(NativeAccountClient &client);
void putSealingKey(NativeAccountClient &client, const QString &id, const QByteArray &agreement,
                   const QByteArray &signing, const QString &name,
                   const std::optional<seal::SealingListConfirmation> &confirmation = std::nullopt);
// A key the service no longer has (404) counts as deleted.
void deleteSealingKey(NativeAccountClient &client, const QString &id);
// AccountError conflict when the service already holds a list of that seq.
void putSealingDeviceList(NativeAccountClient &client, const seal::SealingDeviceList &list);
// since: address -> seq of the list pinned for it; only addresses asked for are sent.
std::vector<PublishedPerson> lookUpPeople(NativeAccountClient &client, const QStringList &addresses,
                                          const std::map<QString, qint64> &since = {});

// The people of a look-up answer for the given normalised addresses, skipping what does not read.
std::vector<PublishedPerson> readPeople(const QJsonObject &answer, const QStringList &requested);

} // namespace velm::storage
