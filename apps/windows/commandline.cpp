/*
 * Works out from the argument list what a start of the program is for: a target to open, files to
 * import, how long to wait for the lock and whether the window stays minimised. The target and
 * file readers both skip arguments with control characters, because their results become single
 * lines for a running instance. The functions keep no state, and the target found first is the
 * input of the later decisions.
 */
#include "apps/windows/commandline.h"

#include "account/accountcallback.h"
#include "sync/service/icloudcallback.h"
#include "tasks/toasts.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace velm::app {

namespace {

const QString sealedSuffix = QStringLiteral(".velmseal");

} // namespace

bool holdsControlCharacters(const QString &argument)
{
    // The running instance reads one request per line: a line break inside an argument would hand
    // it a second request the user never made.
    return std::any_of(argument.begin(), argument.end(), [](QChar c) {
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line ||
               category == QChar::Separator_Paragraph;
    });
}

QString commandLineTarget(const QStringList &arguments)
{
    // Starts at 1 to pass over the program name. The first argument that fits any of the forms
    // wins.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (holdsControlCharacters(argument))
            continue;
        if (storage::isAccountCallback(argument))
            return argument.left(4096);
        if (argument.startsWith(QLatin1String("velmora:"), Qt::CaseInsensitive))
            return argument.left(512);
        if (storage::icloud::isWebAuthCallback(argument))
            return argument;
        if (argument.endsWith(sealedSuffix, Qt::CaseInsensitive) && QFileInfo(argument).isFile()) {
            const QString absolute = QFileInfo(argument).absoluteFilePath();
            return QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded).left(4096);
        }
    }
    return {};
}

QStringList sendToFiles(const QStringList &arguments)
{
    QStringList files;
    const qsizetype start = arguments.indexOf(QStringLiteral("--send-to"));
    if (start < 0)
        return files;
    for (qsizetype i = start + 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (QDir::isAbsolutePath(argument) && !argument.endsWith(sealedSuffix, Qt::CaseInsensitive) &&
            !holdsControlCharacters(argument))
            files << argument;
    }
    return files;
}

int lockWaitMs(const QStringList &arguments)
{
    // highRiskRestart() starts the new process before the old one has quit, so a relaunch waits 20
    // seconds for the lock instead of 0.2.
    return arguments.contains(QStringLiteral("--relaunch")) ? 20000 : 200;
}

// Files come first, the target last. Two files without a target give two lines; neither files nor
// target give one empty line.
QStringList handOverLines(const QStringList &files, const QString &target)
{
    QStringList lines;
    for (const QString &file : files)
        lines << QStringLiteral("velmora-send-to:") + file;
    // With nothing else to say, the empty line still tells whether the first instance answers.
    if (files.isEmpty() || !target.isEmpty())
        lines << target;
    return lines;
}

bool startsMinimised(const QStringList &arguments, const QString &target)
{
    if (arguments.contains(QStringLiteral("--background")) &&
        target.startsWith(QLatin1String("velmora://clip")))
        return true;
    // A reminder's "open" and "chooseTime" need the window, so only its other actions start
    // minimised. A target that is no reminder falls through to false.
    if (const auto reminder = toasts::parseReminderUrl(target))
        return reminder->action != QLatin1String("open") && reminder->action != QLatin1String("chooseTime");
    return false;
}

} // namespace velm::app
