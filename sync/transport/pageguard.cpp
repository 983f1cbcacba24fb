#include "sync/transport/pageguard.h"

#include "sync/transport/storageerror.h"

namespace velm::sync {

PageGuard::PageGuard(QString refusal, int limit) : m_refusal(std::move(refusal)), m_limit(limit) {}

void PageGuard::start(const QString &position)
{
    m_seen.insert(position);
}

void PageGuard::next(const QString &position)
{
    if (++m_pages >= m_limit || m_seen.contains(position))
        throw StorageError(StorageError::corrupt, m_refusal);
    m_seen.insert(position);
}

bool isJsonAnswer(const HttpResponse &response)
{
    const QByteArray type =
        response.header(QByteArrayLiteral("Content-Type")).split(';').first().trimmed().toLower();
    return type == "application/json" || (type.startsWith("application/") && type.endsWith("+json"));
}

} // namespace velm::sync
