#pragma once

#include <QString>
#include <QStringView>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace velm::storage::icloud {

// The URL scheme Apple's web sign-in returns to.
QStringView callbackScheme();

// True for the URL Apple's web sign-in returns to: the callback scheme, "://windows", then nothing,
// a "/", or a query or fragment.
bool isWebAuthCallback(QStringView text);

// Where Apple's callback URL meets the iCloud sign-in waiting for it. Any program can open the
// callback scheme, so a URL is taken only once this sign-in's own page went to the browser, only
// the first one, and none after the sign-in ended.
class CallbackWait {
public:
    // The sign-in page was handed to the browser: from now on a callback may be its answer.
    void pageOpened();
    // True when the URL was taken. Called on the GUI thread.
    bool deliver(const QString &url);
    // Refuses every later delivery; wakes nobody.
    void close();
    bool isClosed() const;

private:
    friend std::optional<QString> waitForCallback(CallbackWait &wait, int timeoutMs,
                                                  const std::atomic<bool> *cancel);

    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    QString m_url;
    bool m_opened = false;
    bool m_delivered = false;
    bool m_closed = false;
};

// The delivered URL, or nothing when the time ran out; checks the cancel flag at least every
// 50 ms and throws OAuthError cancelled once it is set.
std::optional<QString> waitForCallback(CallbackWait &wait, int timeoutMs, const std::atomic<bool> *cancel);

} // namespace velm::storage::icloud
