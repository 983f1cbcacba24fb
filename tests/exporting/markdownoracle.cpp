/*
 * Pipes Markdown through the cmark-gfm program and returns the HTML it prints.
 */
#include "markdownoracle.h"

#include <QProcess>

namespace markdownoracle {

QString cmark(const QString &markdown)
{
    QProcess process;
    process.start(QStringLiteral("cmark-gfm"),
                  {QStringLiteral("-e"), QStringLiteral("table"), QStringLiteral("-e"),
                   QStringLiteral("tasklist"), QStringLiteral("-e"), QStringLiteral("strikethrough"),
                   QStringLiteral("-e"), QStringLiteral("autolink"),
                   QStringLiteral("--unsafe")});
    // Failures come back as text in angle brackets in place of the HTML, so a comparison in a test
    // shows the reason.
    if (!process.waitForStarted(10000))
        return QStringLiteral("<cmark-gfm did not start>");
    process.write(markdown.toUtf8());
    // Ends the input, which the program reads to the end before it can finish.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<cmark-gfm failed>");
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace markdownoracle
