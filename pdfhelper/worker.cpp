/*
 * Answers framed JSON requests from standard input one at a time on standard output. serveWorker
 * reads a frame, answerRequest picks the handler by the request's op, and the reply is framed and
 * written before the next read. The Document lives in serveWorker and is passed by reference, so
 * an open must succeed before render or text is answered. Broken framing or a failed write ends
 * the loop; a bad request just gets a refusal.
 */
#include "pdfhelper/worker.h"

#include "document/framing.h"
#include "pdfhelper/pdfdocument.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace velm::pdf {

namespace {

// Reads and writes move at most this much per system call.
constexpr qint64 largestTransfer = Q_INT64_C(1048576);

QByteArray compact(const QJsonObject &answer)
{
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QByteArray refusal()
{
    return compact(QJsonObject{{QStringLiteral("ok"), false}});
}

QJsonObject openDocument(std::unique_ptr<Document> &document, const QJsonObject &request)
{
    // Released before the new file is read, so two files are not held in memory at once; a failed
    // open therefore leaves no document.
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
    // A 12000-page file lists 10000 sizes, yet page 11000 can still be drawn. Unusable sizes are
    // listed as -1 by -1, which keeps list positions equal to page indexes.
    const int listed = std::min(document->pageCount(), mostListedPages);
    for (int i = 0; i < listed; ++i) {
        const QSizeF size = document->pageSize(i);
        pages.append(QJsonArray{size.width(), size.height()});
    }
    answer.insert(QStringLiteral("ok"), true);
    answer.insert(QStringLiteral("pages"), pages);
    return answer;
}

QByteArray renderPage(const Document &document, const QJsonObject &request)
{
    const int height = request.value(QLatin1String("height")).toInt(0);
    const int width = request.value(QLatin1String("width")).toInt(0);
    const int page = request.value(QLatin1String("page")).toInt(-1);
    QByteArray png;
    {
        // The block frees the uncompressed image before the base64 text is built.
        const QImage image = document.render(page, QSize(width, height));
        if (image.isNull())
            return refusal();
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return refusal();
    }
    // Written by hand rather than through a JSON object, whose UTF-16 copy of a large picture's
    // base64 would cost twice its size again under the helper's memory cap.
    static const QByteArray head = R"({"ok":true,"png":")";
    QByteArray answer;
    // Base64 turns 3 bytes, or a last part of 3, into 4 characters: a 100-byte PNG needs 102 / 3 *
    // 4 = 136. The final 2 are the closing quote and brace.
    answer.reserve(head.size() + (png.size() + 2) / 3 * 4 + 2);
    answer.append(head);
    answer.append(png.toBase64());
    png = QByteArray();
    answer.append(R"("})");
    return answer;
}

QJsonObject readText(const Document &document, const QJsonObject &request)
{
    const int page = request.value(QLatin1String("page")).toInt(-1);
    QJsonArray lines;
    // This leaves the page's word chains cached, so document.text below does not lay the page out
    // again. A page out of range gives ok with empty text and no lines.
    for (const TextLine &line : document.textLines(page)) {
        lines.append(QJsonArray{line.text, line.rect.x(), line.rect.y(), line.rect.width(), line.rect.height()});
    }
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("text"), document.text(page)},
                       {QStringLiteral("lines"), lines}};
}

// May return fewer bytes than wanted; an empty result stands for both end of input and a read
// error.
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
        // A pipe may take part of a piece, so the offset moves by what was accepted.
        written += done;
    }
    return true;
}

} // namespace

bool standardHandlesPresent()
{
    // Were 0 or 1 closed, the next file opened could get that number and be taken for the client's
    // pipe.
    return ::fcntl(STDIN_FILENO, F_GETFD) != -1 && ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

QByteArray answerRequest(std::unique_ptr<Document> &document, const QByteArray &payload)
{
    // Malformed JSON yields an empty object, whose op matches nothing, so it ends in the refusal.
    const QJsonObject request = QJsonDocument::fromJson(payload).object();
    const QString op = request.value(QLatin1String("op")).toString();
    if (op == QLatin1String("open"))
        return compact(openDocument(document, request));
    if (op == QLatin1String("render") && document)
        return renderPage(*document, request);
    if (op == QLatin1String("text") && document)
        return compact(readText(*document, request));
    return refusal();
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
        if (!writeStandardOutput(velm::webclip::frameMessage(answerRequest(document, *request.message))))
            return 1;
    }
}

} // namespace velm::pdf
