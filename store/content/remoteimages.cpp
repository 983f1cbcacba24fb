/*
 * Turns queued picture downloads into JSON and back, and keeps each as one metadata entry whose
 * key is the prefix followed by its id. Reading scans that prefix, parses each value and sorts the
 * usable ones by creation time. The due time is worked out from the same list on each call, so no
 * queue state is held outside the metadata.
 */
#include "store/content/remoteimages.h"

#include "document/json.h"
#include "store/core/library.h"

#include <algorithm>
#include <cmath>

namespace velm::store {

namespace {

constexpr int kJsonDepth = 192;

// JSON numbers are doubles, so a time may carry a fraction: 1500.9 becomes 1500. The bound lies
// just under 2^63, about 9.223e18, because casting a double outside qint64's range is undefined.
std::optional<qint64> truncatedTime(const QJsonValue &value)
{
    const std::optional<double> number = velm::json::toFiniteDouble(value);
    if (!number || std::fabs(*number) >= 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(*number));
}

} // namespace

QJsonObject RemoteImageRequest::toJson() const
{
    // The times go out as doubles, which hold whole numbers exactly up to 2^53, far beyond present
    // epoch milliseconds.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("source"), source},
                       {QStringLiteral("attempts"), attempts},
                       {QStringLiteral("notBefore"), double(notBefore)},
                       {QStringLiteral("failed"), failed},
                       {QStringLiteral("createdAt"), double(createdAt)}};
    // An absent value writes no key while an empty one is written, so fromJson can tell the two
    // apart.
    if (alt)
        object.insert(QStringLiteral("alt"), *alt);
    if (noteId)
        object.insert(QStringLiteral("noteID"), *noteId);
    return object;
}

std::optional<RemoteImageRequest> RemoteImageRequest::fromJson(const QJsonObject &object)
{
    RemoteImageRequest request;
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue source = object.value(QStringLiteral("source"));
    if (!id.isString() || id.toString().isEmpty() || !source.isString() || source.toString().isEmpty())
        return std::nullopt;
    request.id = id.toString();
    request.source = source.toString();
    const std::optional<qint64> attempts = velm::json::toInt64(object.value(QStringLiteral("attempts")));
    const std::optional<qint64> notBefore = truncatedTime(object.value(QStringLiteral("notBefore")));
    const std::optional<qint64> createdAt = truncatedTime(object.value(QStringLiteral("createdAt")));
    const QJsonValue failed = object.value(QStringLiteral("failed"));
    // attempts is read as 64 bits and must fit an int before the cast below. One bad required
    // value rejects the whole request instead of leaving a default in its place.
    if (!attempts || *attempts < INT_MIN || *attempts > INT_MAX || !notBefore || !createdAt ||
        !failed.isBool())
        return std::nullopt;
    request.attempts = int(*attempts);
    request.notBefore = *notBefore;
    request.createdAt = *createdAt;
    request.failed = failed.toBool();
    // The optional keys are lenient: a value that isn't a string is treated as absent.
    if (const QJsonValue alt = object.value(QStringLiteral("alt")); alt.isString())
        request.alt = alt.toString();
    if (const QJsonValue note = object.value(QStringLiteral("noteID")); note.isString())
        request.noteId = note.toString();
    return request;
}

velm::html::PastedImage RemoteImageRequest::pastedImage() const
{
    velm::html::PastedImage image;
    image.source = source;
    image.alt = alt;
    return image;
}

std::vector<RemoteImageRequest> remoteImageRequests(const Library &library)
{
    std::vector<RemoteImageRequest> requests;
    for (const auto &[key, value] : library.metaRange(kRemoteImageKeyPrefix)) {
        Q_UNUSED(key);
        const std::optional<QJsonValue> json = velm::json::parse(value.toUtf8(), kJsonDepth);
        if (!json || !json->isObject())
            continue;
        if (std::optional<RemoteImageRequest> request = RemoteImageRequest::fromJson(json->toObject()))
            requests.push_back(std::move(*request));
    }
    std::stable_sort(
        requests.begin(), requests.end(),
        [](const RemoteImageRequest &a, const RemoteImageRequest &b) { return a.createdAt < b.createdAt; });
    return requests;
}

std::optional<qint64> nextRemoteImageDue(const Library &library)
{
    std::optional<qint64> earliest;
    // Given-up requests don't count, so the result is empty when the queue is empty or holds only
    // those. A time already past is returned as it is.
    for (const RemoteImageRequest &request : remoteImageRequests(library))
        if (!request.failed && (!earliest || request.notBefore < *earliest))
            earliest = request.notBefore;
    return earliest;
}

void Library::saveRemoteImageRequests(const std::vector<RemoteImageRequest> &requests)
{
    QList<std::pair<QString, QString>> pairs;
    pairs.reserve(qsizetype(requests.size()));
    // The id is part of the key, so a request saved again under the same id goes to the same
    // entry.
    for (const RemoteImageRequest &request : requests)
        pairs.append(
            {kRemoteImageKeyPrefix + request.id, QString::fromUtf8(velm::json::compact(request.toJson()))});
    setMetas(pairs);
}

void Library::removeRemoteImageRequest(const QString &id)
{
    // The key is built as in saveRemoteImageRequests; removal is a write of a null string to it.
    setMeta(kRemoteImageKeyPrefix + id, QString());
}

} // namespace velm::store
