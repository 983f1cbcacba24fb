/*
 * Runs outside programs to their end and hands their output to the tests as plain Qt values. The
 * readers put together poppler command lines, pass them through one shared runner and parse what
 * it returns: regular expressions for pdfinfo, an XML reader for the layout output, plain text
 * otherwise. Failures are recorded with QtTest at the point where the process is checked, so
 * callers get an empty or default result and carry on.
 */
#include "pdffixtures.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

namespace velm::testing {

QString makePdfsScript()
{
    return QStringLiteral(VELMORA_MAKE_PDFS);
}

QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that can't start or runs past 300 seconds makes waitForFinished false. The exit
    // status is tested before the exit code because the code means nothing after a crash.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        QTest::qFail(qPrintable(QStringLiteral("%1 %2 failed: %3")
                                    .arg(program, arguments.join(QLatin1Char(' ')),
                                         QString::fromUtf8(process.readAllStandardError()))),
                     __FILE__, __LINE__);
        // qFail only records the failure and doesn't leave the function, so the empty result has
        // to be returned here.
        return {};
    }
    return process.readAllStandardOutput();
}

bool makePdf(const QString &kind, const QString &out)
{
    QProcess process;
    // The kind is split at spaces into separate arguments: "encrypt 4" reaches the script as
    // "encrypt", "4" and then the output path.
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{makePdfsScript()} + kind.split(QLatin1Char(' ')) + QStringList{out});
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        QTest::qFail(qPrintable(QStringLiteral("make_pdfs.py %1 failed: %2")
                                    .arg(kind, QString::fromUtf8(process.readAllStandardError()))),
                     __FILE__, __LINE__);
        return false;
    }
    return true;
}

namespace {

QStringList passwordArguments(const QString &password)
{
    // Without a password the option is left out altogether, rather than passed with an empty
    // value.
    return password.isEmpty() ? QStringList() : QStringList{QStringLiteral("-upw"), password};
}

} // namespace

QList<PdfInfoPage> pdfInfoPages(const QString &path, int first, int last, const QString &password)
{
    const QString output = QString::fromUtf8(
        runTool(QStringLiteral("pdfinfo"), passwordArguments(password) +
                                               QStringList{QStringLiteral("-f"), QString::number(first),
                                                           QStringLiteral("-l"), QString::number(last), path}));
    // One entry for each page asked for, so last must not be below first - 1. Entries that pdfinfo
    // prints nothing for keep their zeros.
    QList<PdfInfoPage> pages(last - first + 1);
    static const QRegularExpression size(QStringLiteral(R"(^Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts)"),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression rotation(QStringLiteral(R"(^Page\s+(\d+) rot:\s+(\d+))"),
                                             QRegularExpression::MultilineOption);
    for (auto match = size.globalMatch(output); match.hasNext();) {
        const auto found = match.next();
        // Printed page numbers count from the start of the document: with first 3, page 4 lands in
        // pages[1].
        PdfInfoPage &page = pages[found.captured(1).toInt() - first];
        page.width = found.captured(2).toDouble();
        page.height = found.captured(3).toDouble();
    }
    for (auto match = rotation.globalMatch(output); match.hasNext();) {
        const auto found = match.next();
        pages[found.captured(1).toInt() - first].rotation = found.captured(2).toInt();
    }
    return pages;
}

QList<BboxLine> pdftotextLines(const QString &path, int page, const QString &password)
{
    const QByteArray output =
        runTool(QStringLiteral("pdftotext"),
                passwordArguments(password) + QStringList{QStringLiteral("-bbox-layout"), QStringLiteral("-f"),
                                                          QString::number(page), QStringLiteral("-l"),
                                                          QString::number(page), path, QStringLiteral("-")});
    QList<BboxLine> lines;
    QXmlStreamReader xml(output);
    // Malformed XML also ends this loop, and the lines gathered so far are returned.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto attributes = xml.attributes();
        if (xml.name() == QLatin1String("line")) {
            // The text starts empty; the word elements that follow fill it in.
            lines.append(BboxLine{{},
                                  attributes.value(QLatin1String("xMin")).toDouble(),
                                  attributes.value(QLatin1String("yMin")).toDouble(),
                                  attributes.value(QLatin1String("xMax")).toDouble(),
                                  attributes.value(QLatin1String("yMax")).toDouble()});
        } else if (xml.name() == QLatin1String("word") && !lines.isEmpty()) {
            QString &text = lines.last().text;
            if (!text.isEmpty())
                text += QLatin1Char(' ');
            // Reading the text moves the reader to the word's end tag, so the loop goes on with
            // the next element.
            text += xml.readElementText();
        }
    }
    return lines;
}

QString pdftotextPage(const QString &path, int page, const QString &password)
{
    QString text = QString::fromUtf8(runTool(
        QStringLiteral("pdftotext"),
        passwordArguments(password) + QStringList{QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                  QString::number(page), path, QStringLiteral("-")}));
    // pdftotext ends a page with a form feed, which isSpace counts as white space too.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

} // namespace velm::testing
