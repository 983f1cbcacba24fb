#pragma once

// What the Box provider's sources share and nothing else sees: the answers that say an id is
// gone, and how Box's refusals become storage errors.

#include "sync/providers/boxprovider.h"
#include "sync/transport/pageguard.h"

#include <QJsonArray>
#include <QJsonValue>
#include <optional>

namespace velm::sync::box {

// Thrown and caught inside the provider only: the answer names something the caches still hold.
struct BoxGone {
    enum Kind : int { folderGone = 0, fileGone = 1, nameInUse = 2 };
    int kind = folderGone;
    std::optional<QString> conflictId;
};

// Box answers go no deeper than this; anything nested further is taken as no answer.
inline constexpr int jsonDepthLimit = 192;
inline constexpr int requestTimeout = 120000;
inline constexpr int transferTimeout = 300000;

std::optional<QJsonValue> parseBody(const QByteArray &body);
// The body's "code" when it is a text, else empty.
QString errorCode(const std::optional<QJsonValue> &body);
// Passes 2xx; throws the storage error for any other status.
void throwForStatus(const HttpResponse &response, const std::optional<QJsonValue> &body);
// The id of the item of that type that a 409 says is in the way.
std::optional<QString> conflictingId(const std::optional<QJsonValue> &body, const QString &type);
// The marker of the next page; nothing after the last. A marker that is no text throws corrupt.
std::optional<QString> nextMarker(const std::optional<QJsonValue> &body);
// The "entries" array of a 2xx answer. Box answers JSON objects only, so an answer that isn't
// one, or has no such array (a sign-in page, an error object), throws corrupt with the refusal.
QJsonArray pageEntries(const std::optional<QJsonValue> &body, const HttpResponse &response,
                       const QString &refusal);
// The text member, or nothing when it is absent or no text.
std::optional<QString> stringMember(const QJsonValue &value, const QString &name);
std::optional<qint64> int64Member(const QJsonValue &value, const QString &name);

} // namespace velm::sync::box

namespace velm::sync {

template <typename Body> auto BoxStorageProvider::withFolderRetry(Body body) -> decltype(body())
{
    for (int run = 0;; ++run) {
        try {
            return body();
        } catch (const box::BoxGone &gone) {
            if (gone.kind != box::BoxGone::folderGone)
                throw StorageError(StorageError::unavailable, QStringLiteral("Box"));
            if (run > 0)
                throw StorageError(StorageError::unavailable, QStringLiteral("Box folder"));
            m_folderIds.clear();
            m_folderFiles.clear();
        }
    }
}

} // namespace velm::sync
