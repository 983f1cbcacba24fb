/*
 * Turns failures of the transport and of token sources into one StorageError type and sends
 * requests with a bearer token. sendAuthorized takes its token through fetchAccessToken, and both
 * pass a TransportError through storageErrorFromTransport, so a caller can act on the error's kind
 * alone.
 */
#include "sync/transport/storageerror.h"

namespace velm::sync {

const char *storageErrorKindName(int kind)
{
    // Indexed by StorageError::Kind, so the order must follow the enum: 6 gives "corrupt".
    static const char *const names[] = {"offline",   "authenticationRequired", "rateLimited", "quotaExceeded",
                                        "permissionDenied", "conflict",       "corrupt",     "unavailable",
                                        "notConfigured",    "accountSignInRequired"};
    if (kind < 0 || kind >= int(std::size(names)))
        return "storage";
    return names[kind];
}

// what() carries only the kind's name; the message shows up through message() and describe().
StorageError::StorageError(int kind, const QString &message, const std::optional<QString> &detail, double retryAfter)
    : std::runtime_error(storageErrorKindName(kind)), m_kind(kind), m_message(message), m_detail(detail),
      m_retryAfter(retryAfter)
{
}

QString StorageError::describe() const
{
    const QString name = QString::fromLatin1(storageErrorKindName(m_kind));
    return m_message.isEmpty() ? name : name + u'(' + m_message + u')';
}

StorageError storageErrorFromTransport(const TransportError &error)
{
    switch (error.kind()) {
    case TransportError::offline:
    case TransportError::timedOut:
        return StorageError(StorageError::offline);
    case TransportError::cancelled:
        // The same kind as a lost connection; only the message tells a cancelled request from one.
        return StorageError(StorageError::offline, QStringLiteral("cancelled"));
    case TransportError::failed:
        // Larger than any true answer to the request, it is no answer, and asking again brings the same.
        if (error.detail() == QLatin1String("too large"))
            return StorageError(StorageError::corrupt, error.detail());
        [[fallthrough]];
    default:
        // Any other failure keeps its detail as the message, or "network" when it has none.
        return StorageError(StorageError::unavailable,
                            error.detail().isEmpty() ? QStringLiteral("network") : error.detail());
    }
}

QString fetchAccessToken(AccessTokenSource &source)
{
    try {
        return source.token();
    } catch (const StorageError &) {
        // Must come before the std::exception handler, which would otherwise replace the kind and
        // retry delay with a plain "token refresh" failure.
        throw;
    } catch (const TransportError &error) {
        throw storageErrorFromTransport(error);
    } catch (const std::exception &) {
        throw StorageError(StorageError::unavailable, QStringLiteral("token refresh"));
    }
}

HttpResponse sendAuthorized(HttpTransport &transport, AccessTokenSource &source,
                            const std::function<HttpRequest()> &makeRequest)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString token = fetchAccessToken(source);
        HttpRequest request = makeRequest();
        // Set after makeRequest has run, so it replaces any Authorization header the builder put
        // in.
        request.setHeader(QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8());
        HttpResponse response;
        try {
            response = transport.send(request);
        } catch (const TransportError &error) {
            throw storageErrorFromTransport(error);
        }
        if (response.status != 401)
            return response;
        // Runs after the second 401 too, so the refused token is also marked for whoever asks the
        // source next.
        source.invalidate();
    }
    throw StorageError(StorageError::authenticationRequired);
}

} // namespace velm::sync

namespace velm::storage {

sync::StorageError conflictError(const std::optional<QString> &revision)
{
    return sync::StorageError(sync::StorageError::conflict, QString(), revision, 0);
}

} // namespace velm::storage
