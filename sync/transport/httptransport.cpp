#include "sync/transport/httptransport.h"

namespace velm::sync {

HttpResponse NetworkTransport::send(const HttpRequest &)
{
    if (isCancelled())
        throw NetworkError(NetworkError::cancelled, "The request was cancelled.");
    throw NetworkError(NetworkError::unavailable, "No network connection is available.");
}

void NetworkTransport::cancel()
{
    m_cancelled->store(true);
}

bool NetworkTransport::isCancelled() const
{
    return m_cancelled->load();
}

} // namespace velm::sync
