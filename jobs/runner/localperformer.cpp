/*
 * Produces the text and the preview image of one stored file. extractText classifies the job and
 * sends the file down one of five ways: recognition of a picture, the PDF helper, an office
 * converter, HTML stripping or plain decoding; it then clips the result. makeThumbnail shares the
 * PDF client and the image loader with it. Failures leave as JobFailure with a number and a short
 * text: 0 unreadable, 1 missing, 2 no recognition language, 3 a helper or recognition failure, 4
 * stopped. An empty result, in contrast, means that the file has nothing to offer, which is no
 * failure.
 */
#include "jobs/runner/jobperformer.h"

#include "importing/office/docx.h"
#include "importing/office/odt.h"
#include "importing/office/package.h"
#include "importing/office/rtf.h"
#include "importing/office/worddoc.h"
#include "importing/textdecoding.h"
#include "transfer/files/filekinds.h"
#include "transfer/zip/zip.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace velm::jobs {

namespace {

constexpr qsizetype mostCharacters = 1000000;
constexpr qint64 largestDocument = Q_INT64_C(67108864);
constexpr qint64 largestPackageXml = Q_INT64_C(16777216);
constexpr qint64 mostTextBytes = Q_INT64_C(8388608);
constexpr int largestOcrSide = 4096;
constexpr int thumbnailSide = 512;
constexpr int mostPdfPages = 2000;
constexpr qint64 pdfBudgetMs = 300000;
// The page loop ends once the total exceeds this, so at 1000000 characters, which is
// mostCharacters: text of later pages would be clipped away in extractText anyway.
constexpr qsizetype pdfCharacterCap = 999999;
constexpr int mostOcrPages = 50;
// A page with 16 or more non-space characters counts as real text. Up to 15, such as a lone page
// number on a scan, sends it to recognition.
constexpr int textPageCharacters = 15;
constexpr int ocrPageSide = 2400;
// Shared by text and render calls of one PDF: two timeouts are passed over, the third ends the
// reading.
constexpr int toleratedTimeouts = 2;

qsizetype nonSpaceCount(const QString &text)
{
    return std::count_if(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

// Reads no more than the first 8 MiB (8388608 bytes), so the last character of a longer file may
// be cut in the middle.
QByteArray readFileForText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw JobFailure(0, QStringLiteral("unreadable"));
    return file.read(mostTextBytes);
}

} // namespace

JobFailure::JobFailure(int failureKind, const QString &failureText)
    : std::runtime_error(failureText.toStdString())
    , kind(failureKind)
    , text(failureText)
{
}

JobPerformer::~JobPerformer() = default;

// Scales so that the longer side becomes longest, enlarging as well as shrinking: a page of 595 x
// 842 with longest 2400 has scale 2.850 and gives 1696 x 2400.
QSize fitSize(const QSizeF &size, int longest)
{
    const double longer = std::max(size.width(), size.height());
    // The negated test also turns away a NaN, which "longer <= 0" would let through.
    if (!(longer > 0))
        return {};
    const double scale = longest / longer;
    // At least 1 on each side, because a thin page could round to nothing: 5000 x 1 at longest 512
    // has a height of 0.1.
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

// Unlike fitSize this never enlarges. A format that doesn't tell its size in advance is decoded at
// full size, so the result can exceed longest; recognize checks the size again for that reason. A
// failed read gives a null image.
QImage loadScaledImage(const QString &path, int longest)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > longest) {
        // The scaled size is asked before decoding, so that formats that can decode small never
        // hold the whole picture; the others stay within Qt's allocation limit.
        QSize scaled = size.scaled(longest, longest, Qt::KeepAspectRatio);
        // Keeping the ratio in whole numbers can bring the short side to 0, as for 10000 x 1 at
        // 512.
        scaled = scaled.expandedTo(QSize(1, 1));
        reader.setScaledSize(scaled);
    }
    return reader.read();
}

// Returns an empty text for a file over the size limits or of another format, and throws when the
// file can't be read or converted.
QString documentText(const QString &path, files::TypeKind format)
{
    const QFileInfo info(path);
    if (info.size() > largestDocument)
        return {};
    office::Converted converted;
    if (format == files::TypeKind::docx || format == files::TypeKind::odt) {
        try {
            const QList<zip::Entry> entries =
                zip::entries(path, zip::Limits{5000, Q_INT64_C(4) << 30, Q_INT64_C(1) << 30});
            // The XML parts are added up from the archive's listing before a converter runs. Each
            // size counts for at most 2^40, so that even thousands of huge entries can't overflow
            // the sum.
            qint64 xmlBytes = 0;
            for (const zip::Entry &entry : entries) {
                const QString name = entry.name.toLower();
                if (name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels")))
                    xmlBytes += std::min(entry.size, Q_INT64_C(1) << 40);
            }
            if (xmlBytes > largestPackageXml)
                return {};
        } catch (const zip::ZipError &) {
            throw JobFailure(0, QStringLiteral("unreadable"));
        }
        converted = format == files::TypeKind::docx ? office::docxToHtml(path) : office::odtToHtml(path);
    } else if (format == files::TypeKind::rtf || format == files::TypeKind::doc) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw JobFailure(0, QStringLiteral("unreadable"));
        const QByteArray bytes = file.readAll();
        // The content decides for a doc file: one that holds RTF goes to the RTF converter.
        converted = format == files::TypeKind::rtf || office::isRtf(bytes) ? office::rtfToHtml(bytes)
                                                                          : office::wordDocToHtml(bytes);
    } else {
        return {};
    }
    if (!converted.ok)
        throw JobFailure(0, QStringLiteral("unreadable"));
    return files::htmlText(converted.html, mostCharacters);
}

PdfWorkerClient::Options LocalPerformer::defaultOptions()
{
    PdfWorkerClient::Options options;
    options.openTimeoutMs = 15000;
    options.callTimeoutMs = 15000;
    options.memoryLimit = Q_INT64_C(0x60000000);
    return options;
}

// A null recognizer is replaced by the default one here, since the other methods use m_recognizer
// without a null check.
LocalPerformer::LocalPerformer(const QString &program, std::unique_ptr<TextRecognizer> recognizer,
                               const PdfWorkerClient::Options &options)
    : m_client(program, options)
    , m_recognizer(recognizer ? std::move(recognizer) : makeTextRecognizer())
{
}

LocalPerformer::~LocalPerformer() = default;

ExtractedText LocalPerformer::extractText(const QString &path, const store::ClaimedJob &job, const StopPredicate &stop)
{
    // Classified before the file is looked for, so a job of a kind without text ends empty even
    // when its file is gone.
    const std::optional<files::Extraction> kind = files::classify(job.fileKind, job.typeIdentifier, job.fileName, job.mimeType);
    if (!kind)
        return {};
    if (!QFileInfo(path).isFile())
        throw JobFailure(1, QStringLiteral("missing"));
    ExtractedText result;
    switch (*kind) {
    case files::Extraction::image: {
        result.method = QStringLiteral("ocr");
        // Asked before decoding, so that a missing language doesn't cost the loading of a large
        // picture.
        if (!m_recognizer->available())
            throw JobFailure(2, QStringLiteral("no-ocr-language"));
        const QImage image = loadScaledImage(path, largestOcrSide);
        if (image.isNull())
            throw JobFailure(0, QStringLiteral("unreadable"));
        result.text = recognize(image);
        break;
    }
    case files::Extraction::pdf:
        result = pdfText(path, stop);
        break;
    case files::Extraction::document: {
        result.method = QStringLiteral("document");
        const std::optional<files::TypeKind> format = files::classifyByType(job.typeIdentifier, job.fileName, job.mimeType);
        result.text = format ? documentText(path, *format) : QString();
        break;
    }
    case files::Extraction::html:
        result.method = QStringLiteral("text");
        result.text = files::htmlText(importing::decodeText(readFileForText(path)), mostCharacters);
        break;
    case files::Extraction::text:
        result.method = QStringLiteral("text");
        result.text = files::decodeText(readFileForText(path));
        break;
    }
    // An empty text drops the method too, so the caller never sees a method without text.
    result.text = files::clipText(result.text, mostCharacters);
    if (result.text.isEmpty())
        return {};
    return result;
}

// Reads page by page, taking a page's own text where it has enough and recognizing a rendering of
// it otherwise. Running out of time, characters or tolerated timeouts ends the loop and keeps what
// was gathered; a stop or a failed helper throws and discards it.
ExtractedText LocalPerformer::pdfText(const QString &path, const StopPredicate &stop)
{
    using Status = PdfWorkerClient::Status;
    switch (m_client.open(path, QByteArray())) {
    case Status::ok:
        break;
    case Status::refused:
        // A file that wants a password can't be read without its owner, so it ends without text
        // instead of as a failure.
        if (m_client.openError() == PdfWorkerClient::OpenError::password)
            return {};
        throw JobFailure(0, QStringLiteral("unreadable"));
    case Status::timedOut:
        // A helper that hangs on one opening may well open the file another time; the text would
        // be lost for good if this counted as unreadable.
        throw JobFailure(3, QStringLiteral("timed-out"));
    case Status::workerFailed:
        throw JobFailure(3, QStringLiteral("pdf-worker"));
    }

    QElapsedTimer clock;
    clock.start();
    const int pages = std::min(m_client.pageCount(), mostPdfPages);
    int textPages = 0;
    int ocrPages = 0;
    int pagesNeedingOcr = 0;
    int timeouts = 0;
    qsizetype total = 0;
    QStringList texts;
    const auto workerFailed = [] { return JobFailure(3, QStringLiteral("pdf-worker")); };
    for (int page = 0; page < pages; ++page) {
        if (stop && stop())
            throw JobFailure(4, QStringLiteral("stopped"));
        // Checked between pages, so the last page may run past the five minutes.
        if (clock.elapsed() > pdfBudgetMs)
            break;
        Status status = Status::ok;
        QString text = m_client.text(page, &status);
        if (status == Status::workerFailed)
            throw workerFailed();
        if (status == Status::timedOut) {
            if (++timeouts > toleratedTimeouts)
                break;
            // The blank entry keeps one list entry for the skipped page.
            texts.append(QString());
            continue;
        }
        if (status == Status::refused) {
            texts.append(QString());
            continue;
        }
        if (nonSpaceCount(text) > textPageCharacters) {
            ++textPages;
        } else {
            ++pagesNeedingOcr;
            if (ocrPages < mostOcrPages && m_recognizer->available()) {
                Status rendered = Status::ok;
                const QImage image = m_client.render(page, fitSize(m_client.pageSize(page), ocrPageSide), &rendered);
                if (rendered == Status::workerFailed)
                    throw workerFailed();
                // A tolerated timeout here leaves the page with whatever short text it had; the
                // third one leaves the page loop.
                if (rendered == Status::timedOut) {
                    if (++timeouts > toleratedTimeouts)
                        break;
                } else if (!image.isNull()) {
                    ++ocrPages;
                    const QString recognized = recognize(image);
                    // Recognition replaces the page's own text when it found more, so a poor
                    // reading doesn't lose a correct page number.
                    if (recognized.size() > text.size())
                        text = recognized;
                }
            }
        }
        texts.append(text);
        total += text.size();
        if (total > pdfCharacterCap)
            break;
    }
    // Fails when no page had enough text and recognition was needed but unavailable. With even one
    // text page, the partial text is returned instead.
    if (textPages == 0 && pagesNeedingOcr > 0 && ocrPages == 0 && !m_recognizer->available())
        throw JobFailure(2, QStringLiteral("no-ocr-language"));
    ExtractedText result;
    // One page of real text among many scans is enough to make the method "pdf".
    result.method = textPages == 0 && ocrPages > 0 ? QStringLiteral("ocr") : QStringLiteral("pdf");
    result.text = texts.join(QLatin1Char('\n'));
    return result;
}

// Shrinks the image to the lower of the recognizer's own limit and 4096, and turns a
// RecognitionError into failure kind 3.
QString LocalPerformer::recognize(const QImage &image)
{
    if (image.isNull())
        return {};
    const int longest = std::min(m_recognizer->maxImageDimension(), largestOcrSide);
    QImage scaled = image;
    if (image.width() > longest || image.height() > longest)
        scaled = image.scaled(longest, longest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    try {
        return m_recognizer->recognize(scaled);
    } catch (const RecognitionError &error) {
        throw JobFailure(3, QString::fromUtf8(error.what()));
    }
}

// A null image means no preview. A picture smaller than 512 keeps its size, while a PDF's first
// page is brought to 512 either way.
QImage LocalPerformer::makeThumbnail(const QString &path, const store::ClaimedJob &job)
{
    if (!QFileInfo(path).isFile())
        throw JobFailure(1, QStringLiteral("missing"));
    if (job.fileKind == QLatin1String("image"))
        return loadScaledImage(path, thumbnailSide);
    if (job.fileKind != QLatin1String("pdf"))
        return {};
    using Status = PdfWorkerClient::Status;
    const Status opened = m_client.open(path, QByteArray());
    if (opened == Status::workerFailed)
        throw JobFailure(3, QStringLiteral("pdf-worker"));
    // A refused or timed-out opening gives no preview rather than a failure, unlike in pdfText.
    if (opened != Status::ok || m_client.pageCount() < 1)
        return {};
    Status status = Status::ok;
    QImage image = m_client.render(0, fitSize(m_client.pageSize(0), thumbnailSide), &status);
    if (status == Status::workerFailed)
        throw JobFailure(3, QStringLiteral("pdf-worker"));
    return image;
}

} // namespace velm::jobs
