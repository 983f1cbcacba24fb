#pragma once

#include "webclip/core/appfolder.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QIODevice;
class QLocalServer;
class QLocalSocket;

namespace velm::app {

class AccountService;
class MainWindow;

// The read cap of one single-instance message: a message is taken once its line feed is in or this many
// bytes wait, and a whole message, line feed included, is at most one byte shorter.
inline constexpr qint64 instanceLineLimit = 16386;
// Socket lines kept while the window is not ready yet.
inline constexpr int startupQueueLimit = 8;

// Takes the next message off the device: the trimmed line once a whole line is there. Nothing while a
// line is still incomplete, and nothing for a line that overran the limit; either way whatever else was
// buffered is dropped once a decision is made.
std::optional<QString> takeInstanceLine(QIODevice &device);

// Where a received line goes: the window when it is ready, the account service for a sign-in callback
// while start-up is still under way, else the start-up queue while it has room.
void routeInstanceLine(const QString &line, MainWindow *target, AccountService *account, QStringList &queue);

// The requests second starts hand over, carried out from the event loop rather than from the socket's
// handler. A request may open a box whose modal loop serves the channel again: the socket that brought
// it may go away meanwhile, and requests that come in wait until the box is closed, so that requests
// run one at a time and in the order they came.
class InstanceRequests : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const QString &line)>;
    explicit InstanceRequests(Handler handler, QObject *parent = nullptr);

    // Queues the lines behind those waiting; they are carried out once the current event is done.
    void append(const QStringList &lines);
    // Takes the lines that wait and are not carried out yet.
    QStringList takeWaiting();

private:
    void carryOut();

    Handler handler;
    QStringList waiting;
    bool scheduled = false;
    bool running = false;
};

// The handler of one socket's readyRead: it only reads, and leaves the line to the requests.
void readInstanceLine(QLocalSocket *socket, InstanceRequests &requests);

// Wires every pending connection of the server to readInstanceLine.
void acceptInstanceConnections(QLocalServer *server, InstanceRequests &requests);

} // namespace velm::app
