/*
 * Turns the pages of a Paper Note into PNG pictures, a PDF, printed sheets or a Notability
 * package, and lists the pictures the pages use. Each of these first gets its pages from paperOf,
 * which refuses a document without any, so the code after it may take the first page unchecked.
 * PNG, PDF and printing draw through one Materials per job and drawOnce, which expects the pages
 * in order. The Notability path instead gathers ink and pictures itself and draws only a
 * thumbnail. Failures come back as an empty list, false or no value, with a text where the caller
 * passed a place for one.
 */
#include "paper/ui/paperexport.h"

#include "notability/notability.h"
#include "paper/model/drawing.h"
#include "paper/model/erasers.h"
#include "paper/model/inkcache.h"
#include "paper/model/papers.h"
#include "paper/model/storage.h"
#include "paper/ui/materials.h"
#include "paper/ui/textboxes.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace velm::paperui {

namespace {

// Read by pngResolution and written by setPngResolution; changing it would lose the choice users
// have already stored.
const QString resolutionKey = QStringLiteral("export.paperPNGResolution");
// PDF device units are 1/1200 inch; pages are in points.
constexpr int pdfResolution = 1200;
// Larger pictures are left out of a Notability package rather than blowing up its size.
constexpr qint64 maxPicturePixels = 100'000'000;
// In pixels; the height follows from the first page's proportions.
constexpr int thumbnailWidth = 528;

// Callers that don't want the text may pass null.
void fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Why a file couldn't be written, never empty: Qt gives no text for a missing folder.
QString writeFailure(const QSaveFile &file, const QString &path)
{
    // A relative path is resolved against the current directory, so the folder named in the
    // message is a full one.
    const QDir folder = QFileInfo(path).absoluteDir();
    if (!folder.exists())
        return QObject::tr("The folder “%1” doesn't exist.").arg(QDir::toNativeSeparators(folder.path()));
    if (!file.errorString().isEmpty())
        return file.errorString();
    return QObject::tr("The file couldn't be written in that folder.");
}

// Keeps page sides usable as divisors and as PDF sizes: a side of 0 counts as 1, while 0.4 also
// becomes 1 and 612 stays 612.
double atLeastOne(double side)
{
    return std::max(side, 1.0);
}

// Half away from zero, as std::lround does.
int roundedPixels(double value)
{
    // A QImage with a zero side is null and can't be painted on, so even an empty page gets one
    // pixel.
    return std::max(1, int(std::lround(value)));
}

// Encodes in memory. A failed open, a failed encoding and an empty result all give no value, so
// callers have one case to check.
std::optional<QByteArray> pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

// Pages are drawn once each, in order: the decoded ink of those already drawn can go, which
// keeps a long note's export from holding all of its strokes' outlines at once.
void drawOnce(Materials &materials, const velm::paper::PaperPage &page, QPainter &painter)
{
    materials.inkCache.retainPages({page.id});
    materials.drawPage(page, painter);
}

} // namespace

// Gives no value when the document has no paper block, the block can't be read, or it holds no
// pages. Callers rely on the last check when they call front() on the pages.
std::optional<velm::paper::Paper> paperOf(const velm::doc::Node &document)
{
    const velm::doc::Node *block = velm::paper::paperBlock(document);
    if (!block)
        return std::nullopt;
    std::optional<velm::paper::Paper> paper = velm::paper::readPaper(*block);
    if (!paper || paper->pages.empty())
        return std::nullopt;
    return paper;
}

// Only 150 and 300 come out: a missing, unreadable or other stored value, such as 200, reads as
// 150.
qint32 pngResolution()
{
    return QSettings().value(resolutionKey).toInt() == 300 ? 300 : 150;
}

// Applies the same rule as pngResolution before storing, so the settings never receive a third
// value from here.
void setPngResolution(qint32 resolution)
{
    QSettings().setValue(resolutionKey, resolution == 300 ? 300 : 150);
}

QPageLayout pageLayout(const velm::paper::PaperPage &page)
{
    const double w = atLeastOne(page.size.width());
    const double h = atLeastOne(page.size.height());
    // The size is given upright, short side first, and the orientation turns it. A page of 792 by
    // 612 becomes 612 by 792 in landscape; passing 792 by 612 with landscape would turn it back
    // upright. The exact match keeps Qt from swapping in a standard size that is merely close.
    const QPageSize size(QSizeF(std::min(w, h), std::max(w, h)), QPageSize::Point, QString(),
                         QPageSize::ExactMatch);
    return QPageLayout(size, w > h ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Point);
}

QImage renderPageImage(Materials &materials, const velm::paper::PaperPage &page, double scale)
{
    // The scale is pixels per point: at 150 dpi it is 150 / 72, so a page of 612 by 792 points
    // gives 1275 by 1650 pixels.
    const int width = roundedPixels(scale * page.size.width());
    const int height = roundedPixels(scale * page.size.height());
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it needs filling before anything is drawn over
    // it.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scales by the rounded pixel size rather than by the scale asked for, so the page reaches the
    // picture's edges exactly. A page 595.5 points wide at 150 dpi comes to 1240.6, rounds to 1241
    // pixels and is drawn at 1241 / 595.5.
    painter.scale(width / atLeastOne(page.size.width()), height / atLeastOne(page.size.height()));
    drawOnce(materials, page, painter);
    // The painter has to let go of the image before it is handed out.
    painter.end();
    return image;
}

QStringList exportPng(velm::store::Library &library, const velm::doc::Node &document, const QString &folder,
                      const QString &baseName, qint32 resolution, QString *error)
{
    const std::optional<velm::paper::Paper> paper = paperOf(document);
    if (!paper) {
        fail(error, QObject::tr("This note has no pages."));
        return {};
    }
    // Makes missing parent folders too, and succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        fail(error, QObject::tr("The folder couldn't be made."));
        return {};
    }
    // Past 600 dpi a page picture grows too large to be worth it; below 36 it is unreadable.
    const double scale = std::clamp(resolution, 36, 600) / 72.0;
    // The file still says what was asked for, so it prints at the size the user chose.
    const int dotsPerMeter = int(std::lround(resolution / 0.0254));
    // Shared by all pages, so what it has loaded can serve the next one; drawOnce drops the ink of
    // earlier pages.
    Materials materials(library);
    const QDir dir(folder);
    QStringList written;
    // Counts from 1 because the number goes into the file name, as in "Notes page 1.png"; the page
    // itself is looked up at n - 1.
    for (std::size_t n = 1; n <= paper->pages.size(); ++n) {
        QImage image = renderPageImage(materials, paper->pages[n - 1], scale);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        const QString path = dir.filePath(baseName + QStringLiteral(" page ") + QString::number(n) + QStringLiteral(".png"));
        QSaveFile file(path);
        // The order matters: the picture goes to a temporary file, and only the commit puts it at
        // the path, replacing a file of that name. A failure before that leaves the earlier file
        // as it was.
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
            fail(error, QObject::tr("A page picture couldn't be written."));
            return {};
        }
        written.append(path);
    }
    return written;
}

bool exportPdf(velm::store::Library &library, const QString &title, const velm::doc::Node &document,
               const QString &path, QString *error)
{
    const std::optional<velm::paper::Paper> paper = paperOf(document);
    if (!paper) {
        fail(error, QObject::tr("This note has no pages."));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(error, writeFailure(file, path));
        return false;
    }
    // Carried out of the block below, so that the painter and the writer are gone before the file
    // is cancelled.
    bool refused = false;
    {
        // The writer finishes the PDF only when it goes, so it must be gone before the commit.
        QPdfWriter writer(&file);
        writer.setResolution(pdfResolution);
        writer.setCreator(QStringLiteral("Velmora"));
        writer.setTitle(title);
        // Has to be set before the painter begins, since the first page takes its size from it;
        // later pages get theirs just before newPage.
        writer.setPageLayout(pageLayout(paper->pages.front()));
        Materials materials(library);
        QPainter painter;
        if (!painter.begin(&writer)) {
            file.cancelWriting();
            fail(error, QObject::tr("The PDF couldn't be started."));
            return false;
        }
        // Device units per point, 1200 / 72 or about 16.67, so page coordinates can be drawn as
        // they are.
        const double scale = pdfResolution / 72.0;
        for (std::size_t i = 0; i < paper->pages.size(); ++i) {
            const velm::paper::PaperPage &page = paper->pages[i];
            if (i > 0) {
                writer.setPageLayout(pageLayout(page));
                if (!writer.newPage()) {
                    refused = true;
                    break;
                }
            }
            // Restored after each page; otherwise the scale would multiply, and the second page
            // would be drawn about 16.67 times too large.
            painter.save();
            painter.scale(scale, scale);
            drawOnce(materials, page, painter);
            painter.restore();
        }
        painter.end();
    }
    if (refused) {
        file.cancelWriting();
        fail(error, QObject::tr("A page couldn't be added to the PDF."));
        return false;
    }
    if (!file.commit()) {
        fail(error, writeFailure(file, path));
        return false;
    }
    return true;
}

// Returns false alike when there are no pages, when the user cancels the dialog and when the
// printer can't be started; no text says which.
bool printPaper(velm::store::Library &library, const QString &title, const velm::doc::Node &document,
                QWidget *parent)
{
    const std::optional<velm::paper::Paper> paper = paperOf(document);
    if (!paper)
        return false;
    const auto orientationOf = [](const velm::paper::PaperPage &page) {
        return page.size.width() > page.size.height() ? QPageLayout::Landscape : QPageLayout::Portrait;
    };
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title.isEmpty() ? QObject::tr("Untitled") : title);
    // Set before the dialog so that it opens with the first page's orientation. A square page
    // counts as portrait.
    printer.setPageOrientation(orientationOf(paper->pages.front()));
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QObject::tr("Print"));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    Materials materials(library);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    for (std::size_t i = 0; i < paper->pages.size(); ++i) {
        const velm::paper::PaperPage &page = paper->pages[i];
        if (i > 0) {
            printer.setPageOrientation(orientationOf(page));
            if (!printer.newPage())
                break;
        }
        // Asked for again on each page, after the orientation is set, because turning the sheet
        // swaps its sides. Only the size is used: the painter's origin is already the corner of
        // the printable area.
        const QRectF sheet = printer.pageRect(QPrinter::DevicePixel);
        // The smaller ratio makes the whole page fit. On a printable area of 4800 by 6600 pixels,
        // a page of 612 by 792 gets min(8.33, 7.84), filling the width.
        const double scale = std::min(sheet.height() / atLeastOne(page.size.height()),
                                      sheet.width() / atLeastOne(page.size.width()));
        painter.save();
        // Halves the space left over on each axis to centre the page; in that example, about 194
        // pixels above and below. It comes before the scaling, so it is in device pixels.
        painter.translate((sheet.width() - scale * page.size.width()) * 0.5,
                          (sheet.height() - scale * page.size.height()) * 0.5);
        painter.scale(scale, scale);
        drawOnce(materials, page, painter);
        painter.restore();
    }
    return painter.end();
}

std::optional<QByteArray> notabilityExport(velm::store::Library &library, const QString &noteId, QString *error)
{
    // Anything thrown by the library, the reading or the packaging ends here as an error text and
    // no value, so callers needn't catch.
    try {
        const velm::store::Note note = library.note(noteId);
        std::optional<velm::paper::Paper> paper = paperOf(note.document);
        if (!paper) {
            fail(error, QObject::tr("Only a Paper Note can be exported for Notability."));
            return std::nullopt;
        }
        // The package carries every stroke's points itself: ink chunks are ours alone.
        for (velm::paper::PaperPage &page : paper->pages) {
            // Taken by reference, because the strokes are rewritten in this copy of the paper,
            // which later moves into the package; the stored note isn't touched.
            for (velm::paper::PaperObject &object : page.objects) {
                auto *stroke = std::get_if<velm::paper::InkStroke>(&object);
                if (!stroke || stroke->inkResource.isEmpty())
                    continue;
                std::optional<std::vector<QByteArray>> chunk;
                // Caught per stroke, so one chunk the store can't give doesn't end the export;
                // other kinds of exception still reach the outer catch.
                try {
                    chunk = library.inkChunk(stroke->inkResource);
                } catch (const velm::store::StoreError &) {
                    chunk.reset();
                }
                // The entry is checked for being negative before it is cast to an unsigned index.
                // The assignment replaces the object the stroke pointer looks into, so the pointer
                // mustn't be used afterwards.
                if (chunk && stroke->inkEntry >= 0 && std::size_t(stroke->inkEntry) < chunk->size())
                    object = velm::paper::withInlinePoints(*stroke, chunk->at(std::size_t(stroke->inkEntry)));
            }
        }

        velm::notability::ExportInput input;
        input.title = note.summary.title.isEmpty() ? QObject::tr("Untitled") : note.summary.title;
        input.created = QDateTime::fromString(note.summary.createdAt, Qt::ISODateWithMs);
        input.modified = QDateTime::fromString(note.summary.updatedAt, Qt::ISODateWithMs);

        QHash<QString, QImage> images;
        for (const velm::paper::PaperPage &page : paper->pages) {
            for (const velm::paper::PaperObject &object : page.objects) {
                const auto *picture = std::get_if<velm::paper::PaperImage>(&object);
                // A picture used on several pages is packed once, under its resource id.
                if (!picture || input.pictures.contains(picture->resourceId))
                    continue;
                const std::optional<velm::store::Resource> record = library.resource(picture->resourceId);
                if (!record || record->kind != QLatin1String("image"))
                    continue;
                QImage image;
                if (const std::optional<QByteArray> bytes = library.resourceFiles()->read(record->sha256))
                    image.loadFromData(*bytes);
                // Widened before multiplying, since 50,000 by 50,000 overflows an int. Exactly
                // 10,000 by 10,000 still gets in; one more row doesn't.
                if (image.isNull() || qint64(image.width()) * image.height() > maxPicturePixels)
                    continue;
                // Encoded anew from the decoded picture, so the package gets PNG whatever format
                // the resource was stored in.
                const std::optional<QByteArray> png = pngBytes(image);
                if (!png)
                    continue;
                input.pictures.insert(picture->resourceId, {*png, image.width(), image.height()});
                images.insert(picture->resourceId, image);
            }
        }

        // The ink is inline now, so the thumbnail needs no chunk store, only the pictures read above.
        velm::paper::UnavailableInkChunks noChunks;
        // The cache keeps to noChunks and the renderer to the cache and the images, so they are
        // declared in this order and go in the reverse one.
        velm::paper::PaperInkCache inkCache(&noChunks, 32, textHeight());
        velm::paper::PaperRenderer renderer(
            &inkCache, [&images](const QString &id) { return images.value(id); }, textDrawer());
        const velm::paper::PaperPage &first = paper->pages.front();
        // For a first page of 612 by 792 points this is 528 / 612, which gives a thumbnail of 528
        // by 683 pixels.
        const double scale = thumbnailWidth / atLeastOne(first.size.width());
        QImage thumbnail(thumbnailWidth, roundedPixels(scale * first.size.height()), QImage::Format_ARGB32_Premultiplied);
        thumbnail.fill(Qt::white);
        {
            QPainter painter(&thumbnail);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(scale, scale);
            renderer.drawPage(first, painter, QRectF(QPointF(0, 0), first.size));
        }
        input.thumbnail = pngBytes(thumbnail);

        // Moved last, because the reference to the first page, used for the thumbnail, points into
        // this paper.
        input.paper = std::move(*paper);
        return velm::notability::exportNote(input, {}).bytes;
    } catch (const std::exception &e) {
        fail(error, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// Each id appears once, in the order the pages first use it; a document without pages gives an
// empty list.
QStringList imageResourceIds(const velm::doc::Node &document)
{
    QStringList ids;
    const std::optional<velm::paper::Paper> paper = paperOf(document);
    if (!paper)
        return ids;
    for (const velm::paper::PaperPage &page : paper->pages) {
        for (const velm::paper::PaperObject &object : page.objects) {
            const auto *picture = std::get_if<velm::paper::PaperImage>(&object);
            if (picture && !picture->resourceId.isEmpty() && !ids.contains(picture->resourceId))
                ids.append(picture->resourceId);
        }
    }
    return ids;
}

} // namespace velm::paperui
