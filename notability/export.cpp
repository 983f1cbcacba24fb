#include "notability/export.h"

#include "document/text.h"
#include "notability/curves.h"
#include "notability/layout.h"
#include "notability/plist/element.h"
#include "notability/sessionplist.h"
#include "notability/shapes.h"
#include "notability/storedzip.h"

namespace velm::notability {

namespace {

constexpr std::size_t kMaxCurves = 100'000;
constexpr qint64 kMaxPoints = 8'000'000;
constexpr qint64 kMaxPackageBytes = 2'000'000'000;

const char *const kTooMuchInk = "more ink than a Notability note holds here";
const char *const kTooLarge = "too large for a .note";

// Notability's empty handwriting index.
QByteArray handwritingIndex()
{
    namespace plist = velm::plist;
    return plist::write(plist::dictionary({{QStringLiteral("version"), plist::integer(7)},
                                           {QStringLiteral("minCompatibleVersion"), plist::integer(7)},
                                           {QStringLiteral("pages"), plist::dictionary({})}}));
}

struct Converted {
    // The ink as its arrays, or on the plain route as the curves themselves.
    InkArrays ink;
    std::vector<Curve> curves;
    std::vector<Image> images;
    // The PNG of each image, in image order.
    std::vector<QByteArray> files;
    std::size_t curveCount = 0;
    qint64 points = 0;
    qint32 skipped = 0;
};

// Room for the note's ink: each stroke gives at most one curve of 3 (n - 1) + 1 points (four for
// a single point), n of them on the curve, and each shape what shapeInk counts. A note past the
// limits needs room only up to them and its largest stroke. Where its shapes alone pass a limit,
// the note is refused here, before anything is converted: the running counts would pass it too.
void reserveInk(const ExportInput &input, InkArrays &ink)
{
    qint64 curves = 0;
    qint64 points = 0;
    qint64 onCurve = 0;
    qint64 largest = 0;
    qint64 shapeCurves = 0;
    qint64 shapePoints = 0;
    for (const velm::paper::PaperPage &page : input.paper.pages)
        for (const velm::paper::PaperObject &object : page.objects)
            if (const auto *stroke = std::get_if<velm::paper::InkStroke>(&object)) {
                const qint64 n = std::clamp<qint64>(stroke->n, 0, kMaxPoints);
                const qint64 most = n == 1 ? 4 : 3 * std::max<qint64>(n - 1, 0) + 1;
                ++curves;
                points += most;
                onCurve += std::max<qint64>(n, 2);
                largest = std::max(largest, most);
            } else if (const auto *shape = std::get_if<velm::paper::PaperShape>(&object)) {
                const ShapeInk counted = shapeInk(*shape);
                shapeCurves += counted.curves;
                shapePoints += counted.points;
                if (shapeCurves > qint64(kMaxCurves) || shapePoints > kMaxPoints)
                    throw Failure(kTooMuchInk);
            }
    curves += shapeCurves;
    points += shapePoints;
    onCurve += shapePoints;
    const qint64 pointRoom = std::min(points, kMaxPoints + largest);
    ink.reserve(std::min<qint64>(curves, kMaxCurves + 1), pointRoom, std::min(onCurve, pointRoom));
}

// Every page's objects on the strip. Stops at the first curve past a limit: a note far beyond
// them is refused without converting the rest.
// pointsAt, on the export's own route: where in Session.plist's buffer the points are written, no
// further on than the list puts them.
Converted convert(const ExportInput &input, const Layout &layout, bool keepCurves, qsizetype pointsAt)
{
    Converted out;
    if (!keepCurves) {
        out.ink.placePoints(pointsAt);
        reserveInk(input, out.ink);
    }
    const auto counted = [&out](qint64 points) {
        out.points += points;
        ++out.curveCount;
        if (out.curveCount > kMaxCurves || out.points > kMaxPoints)
            throw Failure(kTooMuchInk);
    };
    const auto add = [&out, &counted, keepCurves](Curve &&curve) {
        const qint64 points = qint64(curve.points.size());
        if (keepCurves)
            out.curves.push_back(std::move(curve));
        else
            out.ink.add(curve);
        counted(points);
    };
    // On the export's own route a stroke's curve is written to the arrays as it is made, with
    // the room for making it kept from stroke to stroke; the plain route keeps each curve.
    StrokeCurves strokeCurves;
    // Likewise the decoded points and their bytes.
    velm::paper::Points decoded;
    QByteArray decodedBytes;
    for (std::size_t i = 0; i < input.paper.pages.size(); ++i) {
        const double scale = layout.pageScales[i];
        const double offset = layout.pageOffsets[i];
        for (const velm::paper::PaperObject &object : input.paper.pages[i].objects) {
            if (const auto *stroke = std::get_if<velm::paper::InkStroke>(&object)) {
                if (keepCurves) {
                    const std::optional<velm::paper::Points> points = stroke->points();
                    if (!points)
                        ++out.skipped;
                    else if (std::optional<Curve> curve = curveOfStroke(*stroke, *points, scale, offset))
                        add(std::move(*curve));
                    continue;
                }
                if (!stroke->pointsInto(decoded, decodedBytes)) {
                    ++out.skipped;
                    continue;
                }
                if (const qint64 written = out.ink.add(strokeCurves, *stroke, decoded, scale, offset); written >= 0)
                    counted(written);
            } else if (const auto *shape = std::get_if<velm::paper::PaperShape>(&object)) {
                for (Curve &curve : curvesOfShape(*shape, scale, offset))
                    add(std::move(curve));
            } else if (const auto *picture = std::get_if<velm::paper::PaperImage>(&object)) {
                const auto found = input.pictures.constFind(picture->resourceId);
                if (found == input.pictures.cend()) {
                    ++out.skipped;
                    continue;
                }
                const qint32 index = qint32(out.images.size());
                Image image = imageOf(*picture, scale, offset, index, index + 1);
                image.cropRect = std::vector<double>{0, 0, double(found->width), double(found->height)};
                out.images.push_back(std::move(image));
                out.files.push_back(found->png);
            }
        }
    }
    return out;
}

} // namespace

void checkPackageBytes(qint64 entryBytes)
{
    if (entryBytes >= kMaxPackageBytes)
        throw Failure(kTooLarge);
}

QByteArray recordingsLibrary()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n"
                             "<dict>\n"
                             "\t<key>application version</key>\n"
                             "\t<string>6314</string>\n"
                             "\t<key>library-format-version</key>\n"
                             "\t<string>1.0</string>\n"
                             "\t<key>recordings</key>\n"
                             "\t<dict/>\n"
                             "</dict>\n"
                             "</plist>\n");
}

namespace {

ExportResult writePackage(const ExportInput &input, const ExportIds &ids, bool keepCurves)
{
    const ExportIds newUuid = ids ? ids : ExportIds([] { return QUuid::createUuid(); });
    const QString name = noteFileName(input.title);
    const Layout layout = layoutOf(input.paper);
    const QString folder = name + u'/';

    // Session.plist lies in the zip after the folder's entry and its own header; its points start
    // at least past the list's 8-byte header, where they are gathered, to be moved up into place.
    const qsizetype sessionStart =
        storedZipRoom({{folder + QStringLiteral("Assets/"), {}}, {folder + QStringLiteral("Session.plist"), {}}}, 1);
    Converted converted = convert(input, layout, keepCurves, sessionStart + 8);
    const QString text = textOf(input.paper);

    ExportResult result;
    result.curveCount = qint32(converted.curveCount);
    result.pointCount = qint32(converted.points);
    result.imageCount = qint32(converted.images.size());
    result.characterCount = qint32(velm::text::graphemeCount(text));
    result.skippedCount = converted.skipped;

    // The entries in their order, the two archives' bytes still to come.
    ZipEntries entries;
    entries.reserve(converted.images.size() + 12);
    entries.emplace_back(folder + QStringLiteral("Assets/"), QByteArray());
    const std::size_t sessionAt = entries.size();
    entries.emplace_back(folder + QStringLiteral("Session.plist"), QByteArray());
    if (input.thumbnail)
        entries.emplace_back(folder + QStringLiteral("thumb12x.png"), *input.thumbnail);
    entries.emplace_back(folder + QStringLiteral("Recordings/"), QByteArray());
    entries.emplace_back(folder + QStringLiteral("Recordings/library.plist"), recordingsLibrary());
    const std::size_t metadataAt = entries.size();
    entries.emplace_back(folder + QStringLiteral("metadata.plist"), QByteArray());
    entries.emplace_back(folder + QStringLiteral("Images/"), QByteArray());
    for (std::size_t i = 0; i < converted.images.size(); ++i)
        entries.emplace_back(folder + converted.images[i].path, converted.files[i]);
    entries.emplace_back(folder + QStringLiteral("PDFs/"), QByteArray());
    entries.emplace_back(folder + QStringLiteral("HandwritingIndex/"), QByteArray());
    entries.emplace_back(folder + QStringLiteral("HandwritingIndex/index.plist"), handwritingIndex());
    entries.emplace_back(folder, QByteArray());

    // On the export's own route Session.plist is written inside the zip, with room before it for
    // what precedes it and after it for the rest, metadata.plist's few kilobytes included.
    constexpr qsizetype kMetadataRoom = 65536;
    quint32 sessionCrc = 0;
    velm::plist::Room room{storedZipRoom(entries, sessionAt), storedZipRoomAfter(entries, sessionAt) + kMetadataRoom,
                           &sessionCrc, {}};
    Q_ASSERT(room.before == sessionStart);
    QByteArray session =
        keepCurves
            ? sessionPlist(input, name, layout, std::move(converted.curves), converted.images, text, newUuid)
            : sessionPlistFromArrays(input, name, layout, std::move(converted.ink), converted.images, text,
                                     newUuid, room);

    const QUuid noteUuid = newUuid();
    entries[metadataAt].second = metadataPlist(input, name, noteUuid, newUuid);

    qint64 total = session.size() - (keepCurves ? 0 : sessionStart);
    for (const auto &entry : entries)
        total += entry.second.size();
    checkPackageBytes(total);

    std::optional<QByteArray> zip;
    if (keepCurves) {
        entries[sessionAt].second = std::move(session);
        zip = storedZip(entries, input.modified);
    } else {
        zip = storedZipAround(entries, input.modified, sessionAt, std::move(session), sessionCrc);
    }
    if (!zip)
        throw Failure(kTooLarge);
    result.bytes = std::move(*zip);
    return result;
}

} // namespace

ExportResult writeNotePackage(const ExportInput &input, const ExportIds &ids)
{
    return writePackage(input, ids, false);
}

ExportResult writeNotePackageKeepingCurves(const ExportInput &input, const ExportIds &ids)
{
    return writePackage(input, ids, true);
}

} // namespace velm::notability
