#include "pdfhelper/worker.h"

#include "document/framing.h"
#include "pdfhelper/pdfdocument.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace velm::pdf {

namespace {

// Reads and writes move at most this much per system call.
constexpr qint64 largestTransfer = Q_INT64_C(1048576);

QJsonObject openDocument(std::unique_ptr<Document> &document, const QJsonObject &request)
{
    document.reset();
    QJsonObject answer{{QStringLiteral("ok"), false}};
    const QByteArray password = QByteArray::fromBase64(request.value(QLatin1String("password")).toString().toLatin1());
    LoadError error = LoadError::unreadable;
    document = readPdfFile(request.value(QLatin1String("path")).toString(), password, &error);
    if (!document) {
        answer.insert(QStringLiteral("error"), loadErrorName(error == LoadError::none ? LoadError::unreadable : error));
        return answer;
    }
    QJsonArray pages;
    const int listed = std::min(document->pageCount(), mostListedPages);
    for (int i = 0; i < listed; ++i) {
        const QSizeF size = document->pageSize(i);
        pages.append(QJsonArray{size.width(), size.height()});
    }
    answer.insert(QStringLiteral("ok"), true);
    answer.insert(QStringLiteral("pages"), pages);
    return answer;
}

QJsonObject renderPage(const Document &document, const QJsonObject &request)
{
    const int height = request.value(QLatin1String("height")).toInt(0);
    const int width = request.value(QLatin1String("width")).toInt(0);
    const int page = request.value(QLatin1String("page")).toInt(-1);
    QJsonObject answer{{QStringLiteral("ok"), false}};
    const QImage image = document.render(page, QSize(width, height));
    if (image.isNull())
        return answer;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return answer;
    answer.insert(QStringLiteral("ok"), true);
    answer.insert(QStringLiteral("png"), QString::fromLatin1(png.toBase64()));
    return answer;
}

QJsonObject readText(const Document &document, const QJsonObject &request)
{
    const int page = request.value(QLatin1String("page")).toInt(-1);
    QJsonArray lines;
    for (const TextLine &line : document.textLines(page)) {
        lines.append(QJsonArray{line.text, line.rect.x(), line.rect.y(), line.rect.width(), line.rect.height()});
    }
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("text"), document.text(page)},
                       {QStringLiteral("lines"), lines}};
}

QByteArray readStandardInput(qint64 wanted)
{
    QByteArray chunk(std::min(wanted, largestTransfer), Qt::Uninitialized);
    ssize_t got = 0;
    do {
        got = ::read(STDIN_FILENO, chunk.data(), std::size_t(chunk.size()));
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return {};
    chunk.truncate(got);
    return chunk;
}

bool writeStandardOutput(const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const auto piece = std::size_t(std::min(bytes.size() - written, largestTransfer));
        ssize_t done = 0;
        do {
            done = ::write(STDOUT_FILENO, bytes.constData() + written, piece);
        } while (done < 0 && errno == EINTR);
        if (done <= 0)
            return false;
        written += done;
    }
    return true;
}

} // namespace

bool standardHandlesPresent()
{
    return ::fcntl(STDIN_FILENO, F_GETFD) != -1 && ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

QJsonObject answerRequest(std::unique_ptr<Document> &document, const QByteArray &payload)
{
    const QJsonObject request = QJsonDocument::fromJson(payload).object();
    const QString op = request.value(QLatin1String("op")).toString();
    if (op == QLatin1String("open"))
        return openDocument(document, request);
    if (op == QLatin1String("render") && document)
        return renderPage(*document, request);
    if (op == QLatin1String("text") && document)
        return readText(*document, request);
    return QJsonObject{{QStringLiteral("ok"), false}};
}

int serveWorker()
{
    if (!standardHandlesPresent())
        return 1;
    // A client that went away shows as a failed write, which ends the loop, not as a signal.
    ::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Document> document;
    for (;;) {
        const velm::clipper::ReadResult request = velm::clipper::readMessage(largestRequest, readStandardInput);
        if (!request.message)
            return request.status == velm::clipper::ReadStatus::endedBeforeFrame ? 0 : 1;
        const QJsonObject answer = answerRequest(document, *request.message);
        if (!writeStandardOutput(velm::webclip::frameMessage(QJsonDocument(answer).toJson(QJsonDocument::Compact))))
            return 1;
    }
}

} // namespace velm::pdf
