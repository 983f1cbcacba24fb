#include "apps/windows/instance.h"

#include "account/accountcallback.h"
#include "account/accountservice.h"
#include "apps/windows/mainwindow.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>

#include <utility>

namespace velm::app {

std::optional<QString> takeInstanceLine(QIODevice &device)
{
    if (!device.canReadLine() && device.bytesAvailable() < instanceLineLimit)
        return std::nullopt;
    const QByteArray raw = device.readLine(instanceLineLimit);
    device.readAll();
    // A message that ran past the limit without its line end is incomplete; acting on a cut-off path
    // or link would act on something the sender never asked for.
    if (!raw.endsWith('\n'))
        return std::nullopt;
    return QString::fromUtf8(raw).trimmed();
}

void routeInstanceLine(const QString &line, MainWindow *target, AccountService *account, QStringList &queue)
{
    if (line.isEmpty())
        return;
    if (target) {
        target->handleUrl(line);
        return;
    }
    if (account && storage::isAccountCallback(line)) {
        account->handleCallback(line);
        return;
    }
    if (queue.size() < startupQueueLimit)
        queue << line;
}

InstanceRequests::InstanceRequests(Handler handler, QObject *parent)
    : QObject(parent), handler(std::move(handler))
{}

void InstanceRequests::append(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    waiting += lines;
    if (scheduled)
        return;
    scheduled = true;
    QMetaObject::invokeMethod(this, &InstanceRequests::carryOut, Qt::QueuedConnection);
}

QStringList InstanceRequests::takeWaiting()
{
    return std::exchange(waiting, {});
}

void InstanceRequests::carryOut()
{
    scheduled = false;
    // Called again from a box that an earlier request opened: that request's loop takes these lines
    // once the box is closed.
    if (running)
        return;
    running = true;
    const auto done = qScopeGuard([this] { running = false; });
    while (!waiting.isEmpty())
        handler(waiting.takeFirst());
}

void readInstanceLine(QLocalSocket *socket, InstanceRequests &requests)
{
    if (const auto line = takeInstanceLine(*socket))
        requests.append({*line});
}

void acceptInstanceConnections(QLocalServer *server, InstanceRequests &requests)
{
    QObject::connect(server, &QLocalServer::newConnection, server, [server, &requests] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket,
                             [socket, &requests] { readInstanceLine(socket, requests); });
        }
    });
}

} // namespace velm::app
