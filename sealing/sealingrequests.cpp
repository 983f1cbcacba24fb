/*
 * Carries out the calls to the account service: each function builds its request with
 * sealingRequest, sends it through the client and turns the reply into values or an AccountError.
 * Calls that need the reply's content pass it through sealingAnswer, while uploads and deletion
 * look at the status alone. In the answers read here, a missing outer array fails the whole call,
 * but a single entry that does not read is left out. Nothing is kept between calls. The look-up
 * normalises its addresses first, because readPeople matches the answer against that same list.
 */
#include "sealing/sealingrequests.h"

#include "account/client/nativeaccountclient.h"
#include "document/json.h"
#include "sealing/sealingtext.h"
#include "storage/accountclient.h"
#include "sync/transport/httptransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace velm::storage {

namespace {

const QByteArray jsonType = QByteArrayLiteral("application/json");

} // namespace

// A body passed with GET or DELETE is dropped without an error. The method is compared byte for
// byte, so it must be given in capitals.
sync::HttpRequest sealingRequest(const QByteArray &method, const QUrl &url, const QJsonObject &body)
{
    sync::HttpRequest request(method, url, sealingTimeoutMs);
    request.setHeader(QByteArrayLiteral("Accept"), jsonType);
    if (method != "GET" && method != "DELETE") {
        request.setHeader(QByteArrayLiteral("Content-Type"), jsonType);
        request.body = json::compact(body);
    }
    return request;
}

// The specific codes are tested before the ranges, or 429, 401 and 409 would all end as
// bad_request. For example 302 gives badResponse, 503 gives unreachable, and 404 falls through to
// the last line.
AccountError sealingStatusError(int status)
{
    if (status == 429)
        return AccountError(AccountError::refused, QStringLiteral("rate_limited"));
    if (status == 401)
        return AccountError(AccountError::refused, QStringLiteral("unauthorized"));
    if (status == 409)
        return AccountError(AccountError::conflict);
    if (status < 400)
        return AccountError(AccountError::badResponse);
    if (status >= 500)
        return AccountError(AccountError::unreachable);
    return AccountError(AccountError::refused, QStringLiteral("bad_request"));
}

// The status is judged first, so a failed call reports its own error even when its body is huge or
// not JSON.
QJsonObject sealingAnswer(const sync::HttpResponse &response)
{
    if (response.status < 200 || response.status > 299)
        throw sealingStatusError(response.status);
    // Checked before parsing, to bound the work one answer can cause. A body of exactly the limit
    // still passes.
    if (response.body.size() > sealingAnswerLimit)
        throw AccountError(AccountError::badResponse);
    const std::optional<QJsonValue> value = json::parse(response.body, sealingNestingLimit);
    if (!value || !value->isObject())
        throw AccountError(AccountError::badResponse);
    return value->toObject();
}

std::vector<seal::PublishedSealingKey> fetchSealingKeys(NativeAccountClient &client)
{
    const QJsonObject answer = sealingAnswer(
        client.send(sealingRequest(QByteArrayLiteral("GET"), sealingKeysUrl(client.baseUrl()))));
    const QJsonValue keys = answer.value(QStringLiteral("keys"));
    if (!keys.isArray())
        throw AccountError(AccountError::badResponse);
    std::vector<seal::PublishedSealingKey> out;
    for (const QJsonValue &element : keys.toArray()) {
        // A key that does not read is skipped, so the result may be shorter than the array the
        // service sent, or empty.
        if (std::optional<seal::PublishedSealingKey> key = seal::PublishedSealingKey::fromJson(element))
            out.push_back(std::move(*key));
    }
    return out;
}

void putSealingKey(NativeAccountClient &client, const QString &id, const QByteArray &agreement,
                   const QByteArray &signing, const QString &name,
                   const std::optional<seal::SealingListConfirmation> &confirmation)
{
    QJsonObject body{{QStringLiteral("agreement"), seal::toBase64Url(agreement)},
                     {QStringLiteral("signing"), seal::toBase64Url(signing)},
                     {QStringLiteral("name"), name}};
    // Without a confirmation the member is left out altogether rather than sent as null.
    if (confirmation)
        body.insert(QStringLiteral("confirmation"), confirmation->toEnvelope());
    const sync::HttpResponse response =
        client.send(sealingRequest(QByteArrayLiteral("PUT"), sealingKeyUrl(client.baseUrl(), id), body));
    if (response.status < 200 || response.status > 299)
        throw sealingStatusError(response.status);
}

void deleteSealingKey(NativeAccountClient &client, const QString &id)
{
    const sync::HttpResponse response =
        client.send(sealingRequest(QByteArrayLiteral("DELETE"), sealingKeyUrl(client.baseUrl(), id)));
    // Letting 404 through makes the call repeatable: a second attempt after a lost answer ends
    // without an error.
    if ((response.status < 200 || response.status > 299) && response.status != 404)
        throw sealingStatusError(response.status);
}

void putSealingDeviceList(NativeAccountClient &client, const seal::SealingDeviceList &list)
{
    const sync::HttpResponse response = client.send(
        sealingRequest(QByteArrayLiteral("PUT"), sealingDevicesUrl(client.baseUrl()), list.toEnvelope()));
    if (response.status < 200 || response.status > 299)
        throw sealingStatusError(response.status);
}

// One address that does not normalise refuses the whole look-up before anything is sent.
std::vector<PublishedPerson> lookUpPeople(NativeAccountClient &client, const QStringList &addresses,
                                          const std::map<QString, qint64> &since)
{
    QStringList normalised;
    for (const QString &address : addresses) {
        const std::optional<QString> email = seal::normalizeEmail(address);
        if (!email)
            throw AccountError(AccountError::refused, QStringLiteral("malformed_address"));
        normalised.append(*email);
    }
    std::sort(normalised.begin(), normalised.end());
    normalised.erase(std::unique(normalised.begin(), normalised.end()), normalised.end());
    if (normalised.isEmpty())
        return {};
    // The limit applies to what is left without duplicates: 25 addresses of which 5 are repeats
    // make 20 and pass.
    if (normalised.size() > maxLookUpAddresses)
        throw AccountError(AccountError::refused, QStringLiteral("too_many_addresses"));

    QJsonObject body{{QStringLiteral("emails"), QJsonArray::fromStringList(normalised)}};
    QJsonObject sinceObject;
    for (const QString &email : normalised) {
        // The map is searched by the normalised address, so an entry keyed by another spelling is
        // not found and its seq is not sent.
        const auto found = since.find(email);
        if (found != since.end())
            sinceObject.insert(email, found->second);
    }
    if (!sinceObject.isEmpty())
        body.insert(QStringLiteral("since"), sinceObject);
    const QJsonObject answer = sealingAnswer(
        client.send(sealingRequest(QByteArrayLiteral("POST"), peopleSealingKeysUrl(client.baseUrl()), body)));
    return readPeople(answer, normalised);
}

// The requested addresses must already be normalised, since the answer's addresses are normalised
// before the comparison. An element that is no object turns into an empty one here and drops out
// for want of an email.
std::vector<PublishedPerson> readPeople(const QJsonObject &answer, const QStringList &requested)
{
    const QJsonValue people = answer.value(QStringLiteral("people"));
    if (!people.isArray())
        throw AccountError(AccountError::badResponse);
    const QSet<QString> asked(requested.begin(), requested.end());
    std::vector<PublishedPerson> out;
    for (const QJsonValue &element : people.toArray()) {
        const QJsonObject object = element.toObject();
        const QJsonValue emailValue = object.value(QStringLiteral("email"));
        const std::optional<QString> email =
            emailValue.isString() ? seal::normalizeEmail(emailValue.toString()) : std::nullopt;
        // An address that was not asked for is ignored, so an answer cannot bring in other people.
        if (!email || !asked.contains(*email))
            continue;
        const QJsonValue listsValue = object.value(QStringLiteral("lists"));
        if (!listsValue.isArray())
            continue;
        const QJsonArray lists = listsValue.toArray();
        PublishedPerson person;
        person.email = *email;
        // An empty array of lists counts as unreadable; this also guarantees that lists.last()
        // below has an element.
        bool readable = !lists.isEmpty();
        for (const QJsonValue &envelope : lists) {
            std::optional<seal::SealingDeviceList> list = seal::SealingDeviceList::fromEnvelope(envelope);
            // Each list must belong to this address and have a higher seq than the one before: 3,
            // 4, 6 passes, while 3, 4, 4 fails at the third.
            if (!list || list->account() != *email
                || (!person.lists.empty() && list->seq() <= person.lists.back().seq())) {
                // One bad list drops the person, not just that list, so callers do not get a
                // history with a gap they cannot see.
                readable = false;
                break;
            }
            person.lists.push_back(std::move(*list));
        }
        if (!readable)
            continue;
        const QJsonValue name = object.value(QStringLiteral("name"));
        person.name = name.isString() ? seal::cleanDeviceName(name.toString()) : QString();
        // The times are read from the raw envelope of the newest list only; those in older
        // envelopes are ignored.
        const QJsonValue joined = lists.last().toObject().value(QStringLiteral("joined"));
        if (joined.isObject()) {
            const QJsonObject times = joined.toObject();
            for (auto it = times.begin(); it != times.end(); ++it) {
                // A time that is no integer or is negative is skipped by itself and does not cost
                // the person their entry.
                const std::optional<qint64> time = json::toInt64(it.value());
                if (time && *time >= 0)
                    person.joined.emplace(it.key(), *time);
            }
        }
        const QJsonValue confirmations = object.value(QStringLiteral("confirmations"));
        if (confirmations.isArray()) {
            // Created before the loop, so an array with nothing usable gives an empty vector,
            // distinct from no array at all.
            person.confirmations.emplace();
            for (const QJsonValue &envelope : confirmations.toArray()) {
                std::optional<seal::SealingListConfirmation> confirmation =
                    seal::SealingListConfirmation::fromEnvelope(envelope);
                // Unlike a bad list, a confirmation that does not read or names another account is
                // dropped alone.
                if (confirmation && confirmation->account() == *email)
                    person.confirmations->push_back(std::move(*confirmation));
            }
        }
        out.push_back(std::move(person));
    }
    return out;
}

} // namespace velm::storage
