#include "sync/transport/httptransport.h"

#include <cmath>

namespace velm::sync {

namespace {

const char *transportText(int kind)
{
    switch (kind) {
    case TransportError::offline:
        return "offline";
    case TransportError::timedOut:
        return "timed out";
    case TransportError::cancelled:
        return "cancelled";
    default:
        return "transport failed";
    }
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const std::pair<QByteArray, QByteArray> &h) { return sameName(h.first, name); });
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

double HttpResponse::retryAfter(double fallback) const
{
    for (const auto &[key, value] : headers) {
        if (!sameName(key, QByteArrayLiteral("Retry-After")))
            continue;
        bool ok = false;
        const double seconds = value.trimmed().toDouble(&ok);
        return ok && seconds >= 0 && std::isfinite(seconds) ? seconds : fallback;
    }
    return fallback;
}

TransportError::TransportError(int kind, const QString &detail)
    : std::runtime_error(transportText(kind)), m_kind(kind), m_detail(detail)
{
}

HttpResponse NetworkTransport::send(const HttpRequest &)
{
    if (isCancelled())
        throw TransportError(TransportError::cancelled);
    throw TransportError(TransportError::offline, QStringLiteral("no network client"));
}

void NetworkTransport::cancel()
{
    m_cancelled->store(true);
}

void NetworkTransport::clearCancel()
{
    m_cancelled->store(false);
}

bool NetworkTransport::isCancelled() const
{
    return m_cancelled->load();
}

} // namespace velm::sync
