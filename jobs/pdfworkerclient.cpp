/*
 * Runs one helper process, talks to it over its standard input and output, and turns its JSON
 * answers into page sizes, pictures and text. A page call goes through prepare, which reopens the
 * remembered document if the helper has ended, then through exchange, which writes one framed
 * request and blocks until an answer, a time-out or a failure. open has to succeed first, since
 * page calls are refused while no path is remembered. Of the free functions at the end, lineRows
 * and pageText rebuild paragraphs from positions, and pdfPageTexts drives a given client over a
 * whole file.
 */
#include "jobs/pdfworkerclient.h"

#include "document/framing.h"
#include "platform/childconfinement.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

namespace velm::jobs {

namespace {

// A file of exactly this size is still read; pdfPageTexts refuses only larger ones.
constexpr qint64 largestPdf = Q_INT64_C(536870912);
// Checked only before a page is begun, so a page started just inside the budget may run past it.
constexpr qint64 readingBudgetMs = 120000;
// The helper answers at most this much in one frame; anything longer is not waited for.
constexpr quint32 largestAnswer = 536870912u;
// Caps the sizes that open keeps, however long a list the helper sends.
constexpr int mostPages = 10000;
constexpr int largestSide = 8192;
// 8192 x 8192 pixels at 4 bytes each take exactly 256 MiB, so one more keeps that picture under
// the limit.
constexpr int largestPictureMiB = 256 + 1;
constexpr int startMs = 5000;
constexpr int stopMs = 3000;
// Output is awaited in slices this long, so that a time-out or an ended helper shows promptly.
constexpr int sliceMs = 250;

void tell(PdfWorkerClient::Status *out, PdfWorkerClient::Status status)
{
    if (out)
        *out = status;
}

// The four bytes starting at the given offset must exist. Each goes through quint8 first, or a
// byte above 127 could spread its sign over the higher bits. The bytes 2C 01 00 00 give 300.
quint32 littleEndian(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&bytes, at](int i) { return quint32(quint8(bytes[at + i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// PNG stores its numbers highest byte first: 00 00 03 20 gives 800.
quint32 bigEndian(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&bytes, at](int i) { return quint32(quint8(bytes[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// The pixel size a PNG's header claims, read before anything is decoded; empty when the bytes
// don't start like a PNG.
QSize pngHeaderSize(const QByteArray &png)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk name,
    // then the width at 16 and the height at 20.
    if (png.size() < 24 || !png.startsWith(signature) || png.mid(12, 4) != "IHDR")
        return {};
    const quint32 width = bigEndian(png, 16);
    const quint32 height = bigEndian(png, 20);
    // Compared while still unsigned, because a claim above 2147483647 would turn negative as an
    // int and pass for a small side.
    if (width > quint32(largestSide) || height > quint32(largestSide))
        return {};
    return QSize(int(width), int(height));
}

// The helper gets the program's environment without what could lead it to a network or a display.
QProcessEnvironment helperEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY", "DISPLAY", "WAYLAND_DISPLAY",
                             "XAUTHORITY"})
        environment.remove(QLatin1String(name));
    return environment;
}

} // namespace

PdfWorkerClient::PdfWorkerClient(const QString &program, const Options &options)
    : m_program(program), m_options(options)
{
    if (m_program.isEmpty())
        m_program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("VelmoraPdf"));
}

PdfWorkerClient::~PdfWorkerClient()
{
    stop();
}

bool PdfWorkerClient::running() const
{
    if (!m_process || m_process->state() != QProcess::Running)
        return false;
    // Without an event loop QProcess learns of its child's end only while it waits: a helper
    // killed between two calls still reads as running, and the next request would go to it and
    // come back as a failure. A wait of no time takes that news in first.
    return !m_process->waitForFinished(0);
}

bool PdfWorkerClient::start()
{
    stop();
    auto process = std::make_unique<QProcess>();
    process->setProgram(m_program);
    process->setStandardErrorFile(QProcess::nullDevice(), QIODevice::Truncate);
    process->setProcessEnvironment(helperEnvironment());
    // The modifier runs in the child between fork and exec, where getpid would give the child's
    // own id, so the parent's is taken beforehand.
    const pid_t parent = getpid();
    const qint64 memoryLimit = m_options.memoryLimit;
    process->setChildProcessModifier([parent, memoryLimit] { velm::platform::confineChild(parent, memoryLimit); });
    process->start(QIODevice::ReadWrite);
    // The process moves into m_process only after it has started, so that member never holds one
    // that failed to launch.
    if (!process->waitForStarted(startMs)) {
        process->kill();
        process->waitForFinished(stopMs);
        return false;
    }
    m_process = std::move(process);
    m_buffer.clear();
    return true;
}

// Does nothing harmful when no helper runs. The buffer is emptied too, or the tail of an old
// answer would be read as the length of the next one.
void PdfWorkerClient::stop()
{
    if (m_process) {
        m_process->kill();
        m_process->waitForFinished(stopMs);
        m_process.reset();
    }
    m_buffer.clear();
}

PdfWorkerClient::Reply PdfWorkerClient::exchange(const QJsonObject &request, int timeoutMs)
{
    // A new Reply says workerFailed, so the early returns below report that without setting it.
    Reply reply;
    if (!running() && !start())
        return reply;
    m_process->write(velm::webclip::frameMessage(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // A frame is a 4-byte little-endian length followed by that much JSON. For a length of 300
        // the loop goes on reading until 304 bytes are buffered.
        if (m_buffer.size() >= 4) {
            const quint32 length = littleEndian(m_buffer, 0);
            if (length > largestAnswer) {
                stop();
                return reply;
            }
            if (m_buffer.size() >= qsizetype(length) + 4) {
                const QJsonDocument answer = QJsonDocument::fromJson(m_buffer.mid(4, length));
                m_buffer.remove(0, qsizetype(length) + 4);
                // Bytes that don't parse give a null document and end here too. The helper is
                // stopped, so that the next call begins with a fresh one.
                if (!answer.isObject()) {
                    stop();
                    return reply;
                }
                reply.status = Status::ok;
                reply.answer = answer.object();
                return reply;
            }
        }
        // The clock began after the helper was started, so a launch of up to 5 s comes on top of
        // the caller's time-out.
        const qint64 remaining = timeoutMs - clock.elapsed();
        if (remaining <= 0) {
            // Answers carry nothing that ties them to a request, so a late one would be taken for
            // the answer to the next. Ending the helper rules that out.
            stop();
            reply.status = Status::timedOut;
            return reply;
        }
        if (!running()) {
            // What it wrote before it ended may still wait in the pipe.
            const QByteArray rest = m_process->readAllStandardOutput();
            if (rest.isEmpty()) {
                stop();
                return reply;
            }
            // Going round again lets a whole answer count even though its sender is gone. An
            // incomplete one comes back here, finds the pipe empty and fails.
            m_buffer.append(rest);
            continue;
        }
        m_process->waitForReadyRead(int(std::min<qint64>(remaining, sliceMs)));
        m_buffer.append(m_process->readAllStandardOutput());
    }
}

PdfWorkerClient::Status PdfWorkerClient::open(const QString &path, const QByteArray &password)
{
    // The old document is forgotten before the request goes out, so after a failure the page count
    // is 0 and page calls are refused until another open succeeds.
    m_pages.clear();
    m_path.clear();
    m_password.clear();
    m_openError = OpenError::none;
    // The password is a byte string that need not be valid text, so it travels through JSON as
    // Base64.
    const QJsonObject request{{QStringLiteral("op"), QStringLiteral("open")},
                              {QStringLiteral("path"), QDir::toNativeSeparators(path)},
                              {QStringLiteral("password"), QString::fromLatin1(password.toBase64())}};
    const Reply reply = exchange(request, m_options.openTimeoutMs);
    if (reply.status != Status::ok)
        return reply.status;
    if (reply.answer.value(QLatin1String("ok")).toBool()) {
        const QJsonArray pages = reply.answer.value(QLatin1String("pages")).toArray();
        m_pages.reserve(std::size_t(std::min<qsizetype>(pages.size(), mostPages)));
        for (const QJsonValue &page : pages) {
            if (m_pages.size() == std::size_t(mostPages))
                break;
            // An entry that is no array, or is too short, gives 0 for the missing sides and still
            // keeps its place, so later pages keep their indexes.
            const QJsonArray size = page.toArray();
            m_pages.emplace_back(size.at(0).toDouble(0), size.at(1).toDouble(0));
        }
        // Remembered only once the helper has accepted the file; prepare needs both values to open
        // it again in a new helper.
        m_path = path;
        m_password = password;
        return Status::ok;
    }
    // The reason is kept only for a refusal. After a time-out or a crash openError stays none, and
    // the returned status tells what happened. An unknown reason counts as unreadable.
    const QString error = reply.answer.value(QLatin1String("error")).toString();
    if (error == QLatin1String("password"))
        m_openError = OpenError::password;
    else if (error == QLatin1String("security"))
        m_openError = OpenError::security;
    else if (error == QLatin1String("tooLarge"))
        m_openError = OpenError::tooLarge;
    else
        m_openError = OpenError::unreadable;
    return Status::refused;
}

int PdfWorkerClient::pageCount() const
{
    return int(m_pages.size());
}

QSizeF PdfWorkerClient::pageSize(int index) const
{
    // A bad index gives a negative size, which can't be confused with a page whose size was
    // missing and reads 0 x 0.
    if (index < 0 || index >= pageCount())
        return QSizeF(-1, -1);
    return m_pages[std::size_t(index)];
}

PdfWorkerClient::OpenError PdfWorkerClient::openError() const
{
    return m_openError;
}

PdfWorkerClient::Status PdfWorkerClient::prepare(int index)
{
    if (m_path.isEmpty() || index < 0 || index >= pageCount())
        return Status::refused;
    if (running())
        return Status::ok;
    // Copies are needed: open takes references and clears m_path and m_password first, so passing
    // the members themselves would hand it empty values.
    const QString path = m_path;
    const QByteArray password = m_password;
    const Status reopened = open(path, password);
    if (reopened != Status::ok)
        return reopened;
    // The file may have changed since it was first opened.
    return index < pageCount() ? Status::ok : Status::refused;
}

QImage PdfWorkerClient::render(int index, const QSize &size, Status *status)
{
    // isEmpty also catches zero and negative sides, so from here on the wanted size is at least 1
    // x 1, which the last check relies on.
    if (m_path.isEmpty() || index < 0 || index >= pageCount() || size.isEmpty() || size.width() > largestSide ||
        size.height() > largestSide) {
        tell(status, Status::refused);
        return {};
    }
    const Status ready = prepare(index);
    if (ready != Status::ok) {
        tell(status, ready);
        return {};
    }
    const Reply reply = exchange(QJsonObject{{QStringLiteral("op"), QStringLiteral("render")},
                                             {QStringLiteral("page"), index},
                                             {QStringLiteral("width"), size.width()},
                                             {QStringLiteral("height"), size.height()}},
                                 m_options.callTimeoutMs);
    if (reply.status != Status::ok) {
        tell(status, reply.status);
        return {};
    }
    const QByteArray png = QByteArray::fromBase64(reply.answer.value(QLatin1String("png")).toString().toLatin1());
    // A picture of another size is refused by its header, before the decoder spends memory on it.
    QImage image;
    if (reply.answer.value(QLatin1String("ok")).toBool() && pngHeaderSize(png) == size) {
        QBuffer buffer;
        buffer.setData(png);
        QImageReader reader(&buffer, "png");
        // The largest page picture is 256 MiB, over the reader's default limit of 128.
        reader.setAllocationLimit(largestPictureMiB);
        image = reader.read();
    }
    // A null image measures 0 x 0 and so never equals the wanted size. A refusal by the helper, a
    // wrong header and a failed decode therefore all end here.
    if (image.size() != size) {
        tell(status, Status::refused);
        return {};
    }
    tell(status, Status::ok);
    return image;
}

// text and textLines each send this request, so a page read through both costs two round trips.
PdfWorkerClient::Reply PdfWorkerClient::readPage(int index)
{
    const Status ready = prepare(index);
    if (ready != Status::ok)
        return Reply{ready, {}};
    return exchange(QJsonObject{{QStringLiteral("op"), QStringLiteral("text")}, {QStringLiteral("page"), index}},
                    m_options.callTimeoutMs);
}

QString PdfWorkerClient::text(int index, Status *status)
{
    const Reply reply = readPage(index);
    tell(status, reply.status);
    // A failed reply carries an empty object, so the text is then empty.
    return reply.answer.value(QLatin1String("text")).toString();
}

std::vector<PdfTextLine> PdfWorkerClient::textLines(int index, Status *status)
{
    const Reply reply = readPage(index);
    tell(status, reply.status);
    std::vector<PdfTextLine> lines;
    if (reply.status != Status::ok)
        return lines;
    const QJsonArray entries = reply.answer.value(QLatin1String("lines")).toArray();
    lines.reserve(std::size_t(entries.size()));
    for (const QJsonValue &entry : entries) {
        // An entry holds the text, left, top, width and height in that order; a missing number
        // becomes 0.
        const QJsonArray line = entry.toArray();
        lines.push_back(PdfTextLine{line.at(0).toString(),
                                    QRectF(line.at(1).toDouble(0), line.at(2).toDouble(0), line.at(3).toDouble(0),
                                           line.at(4).toDouble(0))});
    }
    return lines;
}

std::vector<QRectF> lineRows(const std::vector<PdfTextLine> &lines)
{
    std::vector<QRectF> rows;
    // The right edge of the piece added last, not of the whole row, since the next piece is judged
    // by where the last one ended.
    double rowRight = 0;
    for (const PdfTextLine &line : lines) {
        const QRectF &rect = line.rect;
        // Blank pieces and those without height make no row, just as pageText drops blank lines;
        // the two counts could not agree otherwise.
        if (line.text.trimmed().isEmpty() || !(rect.height() > 0))
            continue;
        if (!rows.empty()) {
            QRectF &row = rows.back();
            // Only the latest row is compared, so the order of the pieces matters. With a row from
            // 10 to 22 and a piece from 12 to 24 the overlap is 10, more than half of 12, and they
            // merge.
            const double overlap = std::min(row.bottom(), rect.bottom()) - std::max(row.top(), rect.top());
            const bool sameLine = overlap > std::min(row.height(), rect.height()) / 2;
            // A piece further along the same baseline, after a gap, still continues the row.
            const bool further = rect.left() >= rowRight - 1.5 * std::max(row.height(), rect.height());
            // A raised piece from 4 to 11 overlaps that row by only 1, but joins if it starts no
            // more than 18 left of the last right edge. In tight print the next line may overlap
            // as little, yet it starts back at the margin and opens a new row.
            if (overlap > 0 && (sameLine || further)) {
                row = row.united(rect);
                rowRight = rect.right();
                continue;
            }
        }
        rows.push_back(rect);
        rowRight = rect.right();
    }
    return rows;
}

QString pageText(const QString &text, const std::vector<PdfTextLine> &lines)
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList kept;
    for (const QString &line : normalised.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    const std::vector<QRectF> rows = lineRows(lines);
    // Without one row for each line the positions can't be matched to the text.
    if (rows.size() != std::size_t(kept.size()))
        return kept.join(QLatin1Char('\n'));
    QString joined;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            const QRectF &above = rows[std::size_t(i - 1)];
            const QRectF &below = rows[std::size_t(i)];
            // Rows of height 12 that lie 4 apart get a single break, and those 8 apart a blank
            // line, as the limit is 6. Overlapping rows give a negative gap and stay together.
            const double gap = below.top() - above.bottom();
            joined += gap > std::max(above.height(), below.height()) / 2 ? QStringLiteral("\n\n") : QStringLiteral("\n");
        }
        joined += kept.at(i);
    }
    return joined;
}

QStringList pdfPageTexts(PdfWorkerClient &client, const QString &path, int maxPages)
{
    const QFileInfo file(path);
    if (!file.isFile() || file.size() > largestPdf)
        return {};
    // No password is tried, so a document that needs one yields an empty list.
    if (client.open(path, QByteArray()) != PdfWorkerClient::Status::ok)
        return {};
    QElapsedTimer clock;
    clock.start();
    const int pages = std::min(maxPages, client.pageCount());
    int failures = 0;
    QStringList texts;
    // A refused page is not a helper failure: it adds whatever text came back and doesn't count
    // towards the three.
    const auto failed = [](PdfWorkerClient::Status status) {
        return status == PdfWorkerClient::Status::timedOut || status == PdfWorkerClient::Status::workerFailed;
    };
    for (int page = 0; page < pages && clock.elapsed() <= readingBudgetMs; ++page) {
        PdfWorkerClient::Status status = PdfWorkerClient::Status::ok;
        const QString text = client.text(page, &status);
        std::vector<PdfTextLine> lines;
        // If this second request fails, the text already read is dropped and the page counts as
        // failed.
        if (status == PdfWorkerClient::Status::ok)
            lines = client.textLines(page, &status);
        if (failed(status)) {
            // Failures add up over the whole file, not only in a row. The third returns at once,
            // without an entry for its page.
            if (++failures == 3)
                return texts;
            // The empty entry keeps each text at the index of its page.
            texts.append(QString());
            continue;
        }
        texts.append(pageText(text, lines));
    }
    return texts;
}

} // namespace velm::jobs
