/*
 * Recognises the URL that ends a browser sign-in and passes it from the thread that receives it to
 * the thread that waits for it. A URL gets through only after pageOpened, before close, and once.
 * The three flags and the stored URL share one mutex, and waitForCallback returns what deliver
 * stored.
 */
#include "sync/service/icloudcallback.h"

#include "storage/oauth.h"

#include <QString>

#include <chrono>

namespace velm::storage::icloud {

QStringView callbackScheme()
{
    return u"cloudkit-icloud.com.velmora";
}

bool isWebAuthCallback(QStringView text)
{
    if (text.size() > 16384)
        return false;
    const QString prefix = callbackScheme().toString() + QStringLiteral("://windows");
    if (!text.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    // One slash is dropped, then only the end, a query or a fragment may follow: "://windows/?a=1"
    // passes, while "://windows2" and "://windows/a" are refused.
    QStringView rest = text.mid(prefix.size());
    if (rest.startsWith(u'/'))
        rest = rest.mid(1);
    return rest.isEmpty() || rest.startsWith(u'?') || rest.startsWith(u'#');
}

void CallbackWait::pageOpened()
{
    std::lock_guard lock(m_mutex);
    m_opened = true;
}

bool CallbackWait::deliver(const QString &url)
{
    if (!isWebAuthCallback(url))
        return false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_opened || m_closed || m_delivered)
            return false;
        m_url = url;
        m_delivered = true;
    }
    m_condition.notify_all();
    return true;
}

void CallbackWait::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

bool CallbackWait::isClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::optional<QString> waitForCallback(CallbackWait &wait, int timeoutMs, const std::atomic<bool> *cancel)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock lock(wait.m_mutex);
    while (!wait.m_delivered) {
        if (cancel && cancel->load())
            throw OAuthError(OAuthError::cancelled);
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        // Releases the mutex while it sleeps, so deliver can get in. Setting the cancel flag
        // notifies nobody, hence the 50 ms cap: with 20 ms left it sleeps at most 20.
        wait.m_condition.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    return wait.m_url;
}

} // namespace velm::storage::icloud
