/*
 * Answers HTTP requests from scripted routes and hands out numbered tokens, so tests can check
 * what was sent and how often. A request is recorded first, then shown to beforeAnswer and
 * respond, and then matched to the route with the longest fitting prefix. The mutex guards the
 * routes and the request list, but it is released while the two hooks run, so a hook may itself
 * call route, count or clear without deadlocking.
 */
#include "fakeprovider.h"

#include <QFile>
#include <QTest>

namespace velm::testing {

QByteArray recordedPage(const QString &name)
{
    QFile file(QStringLiteral(VELMORA_CALENDAR_PAGES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing recorded page %s", qPrintable(name));
    return file.readAll();
}

sync::HttpResponse answer(int status, const QByteArray &body, const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    sync::HttpResponse response;
    response.status = status;
    response.body = body;
    response.headers = headers;
    return response;
}

void FakeProvider::route(const QString &prefix, const QList<sync::HttpResponse> &answers)
{
    std::lock_guard lock(m_mutex);
    // Dropping the old entry keeps one route per prefix, whether it answers or fails, and starts
    // the count of used answers again from zero.
    m_routes.removeIf([&](const Route &r) { return r.prefix == prefix; });
    m_routes.append(Route{prefix, answers});
}

void FakeProvider::fail(const QString &prefix, int transportKind)
{
    std::lock_guard lock(m_mutex);
    m_routes.removeIf([&](const Route &r) { return r.prefix == prefix; });
    m_routes.append(Route{prefix, {}, transportKind});
}

sync::HttpResponse FakeProvider::send(const sync::HttpRequest &request)
{
    {
        std::lock_guard lock(m_mutex);
        m_requests.append(request);
    }
    if (beforeAnswer)
        beforeAnswer(request);
    if (respond) {
        const sync::HttpResponse computed = respond(request);
        if (computed.status != 0)
            return computed;
    }
    const QString url = QString::fromUtf8(request.url.toEncoded());
    std::lock_guard lock(m_mutex);
    Route *best = nullptr;
    for (Route &route : m_routes) {
        if (url.startsWith(route.prefix) && (!best || route.prefix.size() > best->prefix.size()))
            best = &route;
    }
    if (!best)
        return answer(404, QByteArrayLiteral("{\"error\":{\"code\":404}}"));
    if (best->failKind >= 0)
        throw sync::TransportError(best->failKind, QStringLiteral("fake"));
    // With two answers, the calls take indexes 0, 1, 1 and so on. A route therefore needs at least
    // one answer unless it was made by fail.
    const sync::HttpResponse out = best->answers.at(std::min<qsizetype>(best->used, best->answers.size() - 1));
    ++best->used;
    return out;
}

QList<sync::HttpRequest> FakeProvider::requests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QStringList FakeProvider::urls()
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const sync::HttpRequest &r : m_requests)
        out.append(QString::fromUtf8(r.url.toEncoded()));
    return out;
}

int FakeProvider::count()
{
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

void FakeProvider::clear()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

QString CountingTokens::token()
{
    ++tokens;
    if (failure)
        failure();
    // The flag starts out true, so the first call moves the generation from 0 to 1. Several
    // invalidations before the next call still advance it once.
    if (m_invalid) {
        ++m_generation;
        m_invalid = false;
    }
    return QStringLiteral("token-%1").arg(m_generation);
}

bool CountingTokens::invalidate()
{
    ++invalidations;
    const bool was = m_invalid;
    m_invalid = true;
    return was;
}

QByteArray headerOf(const sync::HttpRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace velm::testing
