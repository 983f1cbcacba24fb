#pragma once

#include <QString>
#include <QStringList>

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

QString dataFolder();
QString instanceServerName(const QString &dataFolder);

// Hands one line to the instance that runs on the data folder; false when none answered.
bool sendToRunningInstance(const QString &dataFolder, const QString &line);

// Takes the next message off the device: the trimmed line once a whole line is there. Nothing while a
// line is still incomplete, and nothing for a line that overran the limit; either way whatever else was
// buffered is dropped once a decision is made.
std::optional<QString> takeInstanceLine(QIODevice &device);

// Where a received line goes: the window when it is ready, the account service for a sign-in callback
// while start-up is still under way, else the start-up queue while it has room.
void routeInstanceLine(const QString &line, MainWindow *target, AccountService *account, QStringList &queue);

// The handler of one socket's readyRead. The pointers are read afresh on every call because start-up
// sets them while modal loops keep the server serving.
void readInstanceLine(QLocalSocket *socket, MainWindow *const &target, AccountService *const &account,
                      QStringList &queue);

// Wires every pending connection of the server to readInstanceLine.
void acceptInstanceConnections(QLocalServer *server, MainWindow *const &target,
                               AccountService *const &account, QStringList &queue);

} // namespace velm::app
