#pragma once

#include <QString>
#include <QtGlobal>

class QMessageLogContext;

namespace velm::app {

// The sync log: what the sync, storage and synced-settings code reports through
// Qt's logging, kept in a small file the user can hand over when syncing misbehaves.

// Points the logger at <dataFolder>/Logs/sync.log and hooks Qt's message handler,
// keeping the previous one so normal output still works. Call once per process.
void installFileLogger(const QString &dataFolder);

// Qt message handler: writes the three sync categories above debug to the file,
// then passes every message on to the handler that was installed before.
void logMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

// One log line without its line end: time, level, category, ": ", message.
QString formatLogLine(qint64 msecsSinceEpoch, QtMsgType type, const QString &category,
                      const QString &message);

QString logLevelName(QtMsgType type);

// Appends line + CRLF to path, moving the file aside to <base>.1.<suffix> first when
// the line would take it past limitBytes. True when the whole line was written.
bool appendLogLine(const QString &path, const QString &line, qint64 limitBytes);

QString logsFolder(const QString &dataFolder);

} // namespace velm::app
