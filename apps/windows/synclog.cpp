/*
 * Writes chosen log messages to a size-limited file while passing every message on to the handler
 * that was there before. Installing sets the file path and then hooks Qt's handler; from then on
 * each message is filtered by level and category, masked, shortened and flattened to one line, and
 * appended. One mutex covers the shared path, the previous handler and the writing itself, so
 * lines from different threads don't mix. Until a path is set, nothing reaches the file.
 */
#include "apps/windows/synclog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <array>
#include <cstring>

namespace velm::app {

namespace {

constexpr qint64 kLogLimitBytes = 0x100000;
constexpr int kMaxMessageLength = 2000;
constexpr std::array<const char *, 3> kLoggedCategories{"velm.sync", "velm.storage", "velm.settings"};

struct LoggerState {
    QMutex mutex;
    QString path;
    QtMessageHandler previous = nullptr;
};

LoggerState &state()
{
    static LoggerState s;
    return s;
}

// The match is exact, so a category such as "velm.sync.net" is not logged unless it is added to
// the list.
bool isLoggedCategory(const char *category)
{
    if (!category)
        return false;
    for (const char *name : kLoggedCategories) {
        if (std::strcmp(category, name) == 0)
            return true;
    }
    return false;
}

// The log file travels to whoever helps the user, so credentials that a caller
// let slip into a message (a bearer token, a token or password parameter, a JSON
// token field) are masked before anything is written.
QString maskSecrets(QString text)
{
    static const QRegularExpression bearer(QStringLiteral("\\b(Bearer|Basic)\\s+[^\\s\"',;]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    // A bare number after code= is kept, so "code=404" stays readable, while "code=4a7f" becomes
    // "code=[redacted]". The lookbehind leaves longer names such as "error_code" alone.
    static const QRegularExpression parameter(
        QStringLiteral("(?<![A-Za-z0-9_])(access_token|refresh_token|id_token|client_secret|"
                       "code_verifier|password|passphrase|token)=[^&\\s\"',;]+|"
                       "(?<![A-Za-z0-9_])(code)=(?![0-9]+(?:[&\\s\"',;]|$))[^&\\s\"',;]+"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jsonField(
        QStringLiteral("\"(access_token|refresh_token|id_token|client_secret|code_verifier|"
                       "password|passphrase|accessToken|refreshToken|idToken|clientSecret)\""
                       "\\s*:\\s*\"(?:[^\"\\\\]|\\\\.)*\""),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(bearer, QStringLiteral("\\1 [redacted]"));
    text.replace(parameter, QStringLiteral("\\1\\2=[redacted]"));
    text.replace(jsonField, QStringLiteral("\"\\1\": \"[redacted]\""));
    return text;
}

} // namespace

QString logLevelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("debug");
    case QtWarningMsg:
        return QStringLiteral("warning");
    case QtCriticalMsg:
        return QStringLiteral("error");
    case QtFatalMsg:
        return QStringLiteral("fatal");
    case QtInfoMsg:
    default:
        return QStringLiteral("info");
    }
}

QString formatLogLine(qint64 msecsSinceEpoch, QtMsgType type, const QString &category, const QString &message)
{
    // Masked before it is cut: a cut through a JSON value would drop its closing quote, and the
    // pattern would no longer find it.
    QString text = maskSecrets(message).left(kMaxMessageLength);
    for (QChar &c : text) {
        // Line breaks and other control characters become spaces, so a message takes one line of
        // the file.
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            c = QLatin1Char(' ');
    }
    const QString time = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
    return time + QLatin1Char(' ') + logLevelName(type) + QLatin1Char(' ') + category + QStringLiteral(": ") +
           text;
}

bool appendLogLine(const QString &path, const QString &line, qint64 limitBytes)
{
    const QByteArray bytes = line.toUtf8() + QByteArrayLiteral("\r\n");
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;

    // With a limit of 1048576 bytes, a file of 1048500 and a line of 100 would reach 1048600, so
    // the file moves aside first. sync.log becomes sync.1.log.
    if (info.exists() && info.size() + bytes.size() > limitBytes) {
        const QString aside =
            info.dir().filePath(info.completeBaseName() + QStringLiteral(".1.") + info.suffix());
        // QFile::rename doesn't overwrite, so the older copy goes first; if the move still fails,
        // the full file is deleted and the log starts again.
        QFile::remove(aside);
        if (!QFile::rename(path, aside))
            QFile::remove(path);
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return file.write(bytes) == bytes.size();
}

QString logsFolder(const QString &dataFolder)
{
    return QDir(dataFolder).filePath(QStringLiteral("Logs"));
}

void installFileLogger(const QString &dataFolder)
{
    LoggerState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        s.path = QDir(logsFolder(dataFolder)).filePath(QStringLiteral("sync.log"));
    }
    QtMessageHandler previous = qInstallMessageHandler(&logMessage);
    QMutexLocker lock(&s.mutex);
    // A second install must not make the handler its own predecessor.
    if (previous != &logMessage)
        s.previous = previous;
}

void logMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LoggerState &s = state();
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&s.mutex);
        if (type != QtDebugMsg && isLoggedCategory(context.category) && !s.path.isEmpty()) {
            const QString line = formatLogLine(QDateTime::currentMSecsSinceEpoch(), type,
                                               QString::fromUtf8(context.category), message);
            appendLogLine(s.path, line, kLogLimitBytes);
        }
        // Copied under the lock but called after it is released: the mutex isn't recursive, so a
        // previous handler that logs something itself would otherwise block here.
        previous = s.previous;
    }
    if (previous)
        previous(type, context, message);
}

} // namespace velm::app
