#include "paper/ui/notabilityimport.h"

#include "document/blockconversion.h"
#include "document/text.h"
#include "document/timecodec.h"
#include "paper/model/erasers.h"
#include "paper/model/paper.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"
#include "transfer/import/importparts.h"

#include <QBuffer>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QObject>
#include <QRect>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

namespace velm::paperui {

namespace notability = velm::notability;
namespace paper = velm::paper;
namespace store = velm::store;

namespace {

// Seconds from 1970-01-01 to 2001-01-01, where Notability counts its dates from.
constexpr double kReferenceDateSeconds = 978'307'200;
// Years 1 and 9999, the range every stored time keeps to.
constexpr double kEarliestMs = -62'135'596'800'000.0;
constexpr double kLatestMs = 253'402'300'799'000.0;
// Room to decode a picture of kMaxCroppedPixels at four bytes a pixel, in MiB.
constexpr int kCropDecodeMegabytes = int(kMaxCroppedPixels * 4 / (1024 * 1024)) + 1;

[[noreturn]] void fail(const QString &text)
{
    throw notability::Failure(text.toStdString());
}

// Entry paths come from the package: only the last component names a stored file, so nothing of
// "../" or a folder the sender chose travels with it.
QString lastComponent(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(cut + 1);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

QString cleanedTitle(const QString &text)
{
    return velm::text::withoutLoneSurrogates(velm::text::cleanImportedText(text)).trimmed();
}

// A package date in epoch milliseconds, when it is a real date of years 1 to 9999.
std::optional<qint64> packageTime(const std::optional<double> &seconds)
{
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    const double ms = (*seconds + kReferenceDateSeconds) * 1000.0;
    if (!(ms >= kEarliestMs && ms <= kLatestMs))
        return std::nullopt;
    return qint64(std::llround(ms));
}

qint32 counted(qint64 value)
{
    return qint32(std::clamp<qint64>(value, 0, std::numeric_limits<qint32>::max()));
}

QString pictureKey(const notability::Image &picture)
{
    if (!picture.cropRect)
        return picture.path;
    QStringList numbers;
    for (double number : *picture.cropRect)
        numbers.append(QString::number(number, 'g', 17));
    return picture.path + u'#' + numbers.join(u',');
}

// Resources this import stored and no note uses are marked orphaned, so they never sync; a
// failure here must not hide the one that brought us here.
void orphan(store::Library &library, const QStringList &resourceIds)
{
    if (resourceIds.isEmpty())
        return;
    try {
        library.markResourcesOrphaned(resourceIds);
    } catch (const store::StoreError &) {
    }
}

// The pixels a crop keeps of a picture of the size: its rectangle rounded outward and held to the
// picture; nothing when the crop is not four finite numbers, keeps nothing or keeps it all.
std::optional<QRect> cropRegion(QSize size, const std::vector<double> &crop)
{
    if (crop.size() != 4 || !std::all_of(crop.begin(), crop.end(), [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    const double x = crop[0], y = crop[1], w = crop[2], h = crop[3];
    const double left = std::max(std::floor(x), 0.0);
    const double top = std::max(std::floor(y), 0.0);
    const double right = std::min(std::ceil(x + w), double(size.width()));
    const double bottom = std::min(std::ceil(y + h), double(size.height()));
    const double width = right - left;
    const double height = bottom - top;
    if (!(width >= 1) || !(height >= 1))
        return std::nullopt;
    if (left < 0.5 && top < 0.5 && std::abs(width - size.width()) <= 0.5 && std::abs(height - size.height()) <= 0.5)
        return std::nullopt;
    return QRect(int(left), int(top), int(width), int(height));
}

// One picture file of the package, read at most once and decoded at most once however many
// pictures of the note show it or parts of it: a note may crop one large scan a thousand ways.
class PictureFile {
public:
    PictureFile(const notability::Package &package, const QString &path) : m_package(&package), m_path(path) {}
    explicit PictureFile(const QByteArray &bytes) : m_bytes(bytes), m_read(true) {}

    // Nothing when the entry is missing, damaged, too large or empty.
    const std::optional<QByteArray> &bytes()
    {
        if (!m_read) {
            m_read = true;
            try {
                m_bytes = m_package->read(m_path, kMaxMediaBytes);
            } catch (const notability::Failure &) {
            }
            if (m_bytes && m_bytes->isEmpty())
                m_bytes.reset();
        }
        return m_bytes;
    }

    // The PNG of the crop's region; nothing when the crop keeps nothing or everything, or the
    // picture is too large to decode.
    std::optional<QByteArray> crop(const std::vector<double> &rect)
    {
        if (!bytes())
            return std::nullopt;
        if (!m_size) {
            QBuffer buffer(&*m_bytes);
            buffer.open(QIODevice::ReadOnly);
            // The size comes from the header alone: nothing is decoded before it passes.
            m_size = QImageReader(&buffer).size();
        }
        const std::optional<QRect> region = cropRegion(*m_size, rect);
        if (!m_size->isValid() || m_size->isEmpty() || qint64(m_size->width()) * qint64(m_size->height()) > kMaxCroppedPixels ||
            !region)
            return std::nullopt;
        if (!m_decoded) {
            QBuffer buffer(&*m_bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            reader.setAllocationLimit(std::max(reader.allocationLimit(), kCropDecodeMegabytes));
            m_decoded = reader.read();
        }
        if (m_decoded->isNull())
            return std::nullopt;
        const QImage part = m_decoded->copy(*region);
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        if (part.isNull() || !part.save(&out, "PNG"))
            return std::nullopt;
        return png;
    }

private:
    const notability::Package *m_package = nullptr;
    QString m_path;
    std::optional<QByteArray> m_bytes;
    bool m_read = false;
    std::optional<QSize> m_size;
    std::optional<QImage> m_decoded;
};

// The id of the picture resource stored for the picture; nothing when its file can't be read,
// cropped into a picture or stored.
std::optional<QString> storePicture(store::Library &library, const notability::Image &picture, PictureFile &file)
{
    std::optional<QByteArray> bytes = file.bytes();
    if (!bytes)
        return std::nullopt;
    QString fileName = lastComponent(picture.path);
    if (picture.cropRect) {
        if (std::optional<QByteArray> cropped = file.crop(*picture.cropRect)) {
            bytes = std::move(cropped);
            fileName = QFileInfo(fileName).completeBaseName() + QStringLiteral(".png");
        }
    }

    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    if (store::describeFile(buffer).kind != QLatin1String("image"))
        return std::nullopt;
    try {
        const store::Resource resource =
            library.addResource(buffer, fileName, QStringLiteral("Picture"), QString(), QString());
        if (resource.kind == QLatin1String("image"))
            return resource.id;
        orphan(library, {resource.id});
    } catch (const store::StoreError &) {
    }
    return std::nullopt;
}

velm::doc::Node paperDocument(const paper::Paper &paper)
{
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content = {paper::writePaper(paper)};
    return document;
}

std::optional<store::PreparedNote> prepared(const velm::doc::Node &document)
{
    return store::prepareNoteJson(document.toJson());
}

struct Companion {
    QString noteId;
    qint32 files = 0;
};

// The PDFs and recordings beside the Paper Note. Nothing here fails the import: a file that
// can't be read or stored is left out. What it stored goes into stored, for the caller to mark
// orphaned when no note holds it.
Companion storeCompanion(store::Library &library, const notability::Package &package, const QString &notebookId,
                         const QString &title, qint64 created, qint64 modified, QStringList &stored)
{
    QStringList media = package.mediaPaths();
    if (media.size() > kMaxCompanionFiles)
        media.resize(kMaxCompanionFiles);

    velm::blocks::BlockList blocks;
    for (const QString &path : media) {
        std::optional<QByteArray> bytes;
        try {
            bytes = package.read(path, kMaxMediaBytes);
        } catch (const notability::Failure &) {
            continue;
        }
        if (!bytes || bytes->isEmpty())
            continue;
        QBuffer buffer(&*bytes);
        buffer.open(QIODevice::ReadOnly);
        try {
            const store::Resource resource =
                library.addResource(buffer, lastComponent(path), QString(), QString(), QString());
            stored.append(resource.id);
            blocks.push_back(velm::app::transfer::detail::nodeBlock(velm::app::transfer::resourceNode(resource)));
        } catch (const store::StoreError &) {
        }
    }
    if (blocks.empty())
        return {};

    velm::blocks::Block intro;
    intro.kind = velm::blocks::BlockKind::paragraph;
    intro.runs = {velm::blocks::Run{
        QObject::tr("The PDFs and recordings of the Notability note \u201c%1\u201d. Its pages are the Paper Note "
                    "\u201c%1\u201d.")
            .arg(title),
        {},
        false}};
    const qint32 files = qint32(blocks.size());
    blocks.insert(blocks.begin(), intro);

    const std::optional<store::PreparedNote> note = prepared(velm::blocks::toDocument(blocks));
    if (!note)
        return {};
    try {
        const store::NoteSummary summary = library.importNote(notebookId, title + QStringLiteral(" \u2014 files"),
                                                              *note, created, modified, false, QJsonValue(), QString());
        return {summary.id, files};
    } catch (const store::StoreError &) {
    }
    return {};
}

} // namespace

std::optional<QByteArray> cropImage(const QByteArray &image, const std::vector<double> &crop)
{
    return PictureFile(image).crop(crop);
}

NotabilityImport importNotability(store::Library &library, const QString &path, const QString &notebookId,
                                  const QString &suggestedTitle)
{
    const std::unique_ptr<notability::Package> package = notability::readPackage(
        path, notability::PackageLimits{kMaxPackageEntries, kMaxSessionBytes, kMaxMetadataBytes, kMaxMediaBytes});
    if (!package)
        fail(QObject::tr("The Notability note couldn't be opened."));
    const notability::Session session = package->session(notability::SessionLimits{
        kMaxSessionStrokes, kMaxSessionPoints, kMaxSessionPictures, kMaxTypedTextCharacters});
    // Every picture may cost a read of up to kMaxMediaBytes: the count holds before the first.
    if (session.images.size() > std::size_t(kMaxSessionPictures))
        fail(QStringLiteral("too many pictures"));
    const std::optional<notability::Metadata> metadata = package->metadata();

    NotabilityImport result;
    {
        std::vector<QString> candidates;
        if (metadata && metadata->name)
            candidates.push_back(*metadata->name);
        if (session.name)
            candidates.push_back(*session.name);
        candidates.push_back(suggestedTitle);
        candidates.push_back(QFileInfo(path).completeBaseName());
        for (const QString &candidate : candidates) {
            const QString cleaned = cleanedTitle(candidate);
            if (!cleaned.isEmpty()) {
                result.title = velm::text::truncateGraphemes(cleaned, kMaxImportedTitle);
                break;
            }
        }
        if (result.title.isEmpty())
            result.title = QObject::tr("Notability Note");
    }

    QStringList stored;
    try {
        // Pictures with the same file and crop share one resource; each file is read once, and
        // dropped before the next is read.
        QHash<QString, std::optional<QString>> byKey;
        QHash<qint32, QString> pictureIds;
        QStringList paths;
        QHash<QString, std::vector<qint32>> byPath;
        for (qint32 i = 0; i < qint32(session.images.size()); ++i) {
            std::vector<qint32> &indexes = byPath[session.images[std::size_t(i)].path];
            if (indexes.empty())
                paths.append(session.images[std::size_t(i)].path);
            indexes.push_back(i);
        }
        for (const QString &picturePath : std::as_const(paths)) {
            PictureFile file(*package, picturePath);
            for (const qint32 i : byPath.value(picturePath)) {
                const notability::Image &picture = session.images[std::size_t(i)];
                const QString key = pictureKey(picture);
                auto found = byKey.find(key);
                if (found == byKey.end()) {
                    found = byKey.insert(key, storePicture(library, picture, file));
                    if (*found)
                        stored.append(**found);
                }
                if (*found)
                    pictureIds.insert(i, **found);
            }
        }

        notability::ImportResult converted = notability::importPaper(session, pictureIds, {});

        for (paper::PaperPage &page : converted.paper.pages) {
            const std::optional<std::vector<QByteArray>> payloads = paper::inlineInkPayloads(page);
            if (!payloads)
                fail(QStringLiteral("a page's ink couldn't be read back"));
            if (payloads->empty())
                continue;
            const QString chunkId = library.sealInkChunk(*payloads).id;
            stored.append(chunkId);
            page = paper::withInkChunk(page, chunkId);
        }

        const std::optional<qint64> metadataCreated = metadata ? packageTime(metadata->created) : std::nullopt;
        const std::optional<qint64> metadataModified = metadata ? packageTime(metadata->modified) : std::nullopt;
        qint64 created = 0;
        if (metadataCreated)
            created = *metadataCreated;
        else if (const std::optional<qint64> sessionCreated = packageTime(session.creationDate))
            created = *sessionCreated;
        else
            created = velm::time::parseIsoUtc(library.now()).value_or(QDateTime::currentMSecsSinceEpoch());
        const qint64 modified = metadataModified && *metadataModified > created ? *metadataModified : created;

        const std::optional<store::PreparedNote> note = prepared(paperDocument(converted.paper));
        if (!note)
            fail(QStringLiteral("the pages aren't a Paper Note this version keeps"));
        result.noteId = library.importNote(notebookId, result.title, *note, created, modified, false, QJsonValue(),
                                           QString())
                            .id;

        result.pages = counted(qint64(converted.paper.pages.size()));
        result.strokes = converted.strokes;
        result.pictures = converted.pictures;
        result.missingPictures = converted.skippedPictures;
        result.skippedStrokes = converted.skippedStrokes;
        result.hadTypedText = !session.text.trimmed().isEmpty();

        QStringList files;
        try {
            const Companion companion =
                storeCompanion(library, *package, notebookId, result.title, created, modified, files);
            result.filesNoteId = companion.noteId;
            result.files = companion.files;
        } catch (...) {
            orphan(library, files);
            throw;
        }
        // Files stored for a companion note that couldn't be made would otherwise sync unseen.
        if (result.filesNoteId.isEmpty())
            orphan(library, files);
    } catch (...) {
        // Once the note is stored its pictures and ink are in use, and marking them spares them.
        orphan(library, stored);
        throw;
    }
    return result;
}

velm::app::transfer::NotabilityImported importNotabilityFile(store::Library &library, const QString &path,
                                                             const QString &notebookId, const QString &title)
{
    const NotabilityImport imported = importNotability(library, path, notebookId, title);
    return {imported.noteId, imported.filesNoteId, imported.files, imported.missingPictures};
}

} // namespace velm::paperui
