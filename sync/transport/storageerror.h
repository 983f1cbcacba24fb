#pragma once

#include "sync/transport/httptransport.h"

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

// The failure every storage provider and token source reports, and the source of OAuth access
// tokens that web-service clients ask before each request.
namespace velm::sync {

class StorageError : public std::runtime_error {
public:
    enum Kind : int {
        offline = 0,
        authenticationRequired = 1,
        rateLimited = 2,
        quotaExceeded = 3,
        permissionDenied = 4,
        conflict = 5,
        corrupt = 6,
        unavailable = 7,
        notConfigured = 8,
        accountSignInRequired = 9,
    };

    StorageError(int kind, const QString &message = {}, const std::optional<QString> &detail = std::nullopt,
                 double retryAfter = 0);

    int kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const std::optional<QString> &detail() const { return m_detail; }
    double retryAfter() const { return m_retryAfter; }
    // The log text: the kind's name, then the message in parentheses when there is one.
    QString describe() const;

private:
    int m_kind;
    QString m_message;
    std::optional<QString> m_detail;
    double m_retryAfter;
};

// "offline", "authenticationRequired", ...; "storage" for a kind outside the list.
const char *storageErrorKindName(int kind);

// A transport failure as the storage error callers act on.
StorageError storageErrorFromTransport(const TransportError &error);

class AccessTokenSource {
public:
    virtual ~AccessTokenSource() = default;
    // A current access token; throws when there is none to give.
    virtual QString token() = 0;
    // Marks the current token as refused so that the next token() renews it; whether it was
    // marked already.
    virtual bool invalidate() = 0;
};

// The source's token, with every failure as a StorageError.
QString fetchAccessToken(AccessTokenSource &source);

// Sends the request that makeRequest builds with the source's bearer token. A 401 marks the token
// refused and tries once more with a fresh request and token; a second 401 is
// authenticationRequired. Every other answer comes back for the caller to read. Throws only
// StorageError.
HttpResponse sendAuthorized(HttpTransport &transport, AccessTokenSource &source,
                            const std::function<HttpRequest()> &makeRequest);

} // namespace velm::sync

namespace velm::storage {

// A write whose condition failed; the detail is the stored revision when it is known.
sync::StorageError conflictError(const std::optional<QString> &revision);

} // namespace velm::storage
