#pragma once

#include "paper/model/paper.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// The Notability exchange as the rest of the program sees it: a Paper Note written as a .note
// package, and a .note package read back into a Paper Note. The codec behind these calls can be
// replaced (installCodec, for tests); the one built in reads and writes packages.
namespace velm::notability {

// Every failure of the exchange; what() is the short text the user is shown.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit Failure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// A picture of the note as the package carries it.
struct ExportPicture {
    QByteArray png;
    qint32 width = 0;
    qint32 height = 0;
};

struct ExportInput {
    QString title;
    QDateTime created;
    QDateTime modified;
    // Every stroke's points inline.
    velm::paper::Paper paper;
    // By picture resource id.
    QHash<QString, ExportPicture> pictures;
    // The first page, 528 pixels wide.
    std::optional<QByteArray> thumbnail;
};

struct ExportResult {
    // The .note zip.
    QByteArray bytes;
    // Ink strokes and shape outlines written, and their points.
    qint32 curveCount = 0;
    qint32 pointCount = 0;
    qint32 imageCount = 0;
    // Grapheme clusters of the typed text.
    qint32 characterCount = 0;
    // Strokes whose points don't decode and pictures without data.
    qint32 skippedCount = 0;
};

using ExportIds = std::function<QUuid()>;
using ImportIds = std::function<QString()>;

// Caps on what a stranger's package may make us read.
struct PackageLimits {
    qint32 maxEntries = 0;
    qint64 maxSessionBytes = 0;
    qint64 maxMetadataBytes = 0;
    // Applied by the caller to pictures, PDFs and recordings.
    qint64 maxMediaBytes = 0;
};

struct SessionLimits {
    qint32 maxCurves = 0;
    // Of all curves together.
    qint32 maxPoints = 0;
    qint32 maxImages = 0;
    // In UTF-16 code units.
    qint32 maxTextLength = 0;
};

// One ink stroke in document units: pages follow each other in one strip, all scaled to one width.
struct Curve {
    // 3 pen, 4 highlighter, 5 pencil.
    quint8 style = 3;
    // Red, green, blue, alpha.
    std::vector<quint8> color{0, 0, 0, 255};
    double width = 1.0;
    // A chain of cubic segments when there are 3k + 1 > 3 of them, else a polyline.
    std::vector<std::pair<double, double>> points;
    // One value per on-curve point.
    std::optional<std::vector<double>> fractionalWidths;
    std::optional<std::vector<double>> forces;
};

// A picture placed on the strip of pages, in document units.
struct Image {
    // Relative to the package folder.
    QString path;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // Degrees.
    double rotation = 0;
    bool flippedHorizontally = false;
    bool flippedVertically = false;
    // Stacking among the pictures of a page.
    qint32 zIndex = 0;
    // x, y, width, height of the part shown, in the picture file's pixels.
    std::optional<std::vector<double>> cropRect;
};

struct Session {
    std::optional<QString> name;
    // Seconds since 2001-01-01 00:00:00 UTC.
    std::optional<double> creationDate;
    std::optional<QString> paperSize;
    std::optional<QString> paperOrientation;
    // The kind, then ":"-separated values.
    std::optional<QString> lineStyle;
    std::optional<QString> paperIdentifier;
    // One page's width in document units, 36 to 14400.
    std::optional<double> pageWidth;
    bool highlighterBehindText = true;
    std::vector<Curve> curves;
    std::vector<Image> images;
    QString text;
    qint32 skippedMediaObjects = 0;
    qint32 pdfFileCount = 0;
};

struct Metadata {
    std::optional<QString> name;
    std::optional<QString> subject;
    // Seconds since 2001-01-01 00:00:00 UTC.
    std::optional<double> created;
    std::optional<double> modified;
};

struct ImportResult {
    velm::paper::Paper paper;
    // Curves that became ink, and pictures placed on a page.
    qint32 strokes = 0;
    qint32 pictures = 0;
    // Curves that gave no sample, and pictures without a stored resource.
    qint32 skippedStrokes = 0;
    qint32 skippedPictures = 0;
};

// An opened .note package.
class Package {
public:
    virtual ~Package() = default;
    // Package-relative paths of the files under "PDFs/" and "Recordings/", in directory order.
    virtual QStringList mediaPaths() const = 0;
    // Nothing when metadata.plist is missing or unreadable; never throws.
    virtual std::optional<Metadata> metadata() const = 0;
    // Nothing when there is no such entry; throws Failure when it is larger than cap or damaged.
    virtual std::optional<QByteArray> read(const QString &entryPath, qint64 cap) const = 0;
    virtual Session session(const SessionLimits &limits) const = 0;
};

// What stands behind the free functions below.
class Codec {
public:
    virtual ~Codec() = default;
    virtual ExportResult exportNote(const ExportInput &input, const ExportIds &ids) = 0;
    virtual std::unique_ptr<Package> readPackage(const QString &path, const PackageLimits &limits) = 0;
    // pictureIds: by index in session.images.
    virtual ImportResult importPaper(const Session &session, const QHash<qint32, QString> &pictureIds,
                                     const ImportIds &ids) = 0;
};

// The codec in use until another is installed; null puts it back. The installed codec is not
// owned and must outlive its use.
void installCodec(Codec *codec);
Codec &codec();

// The package's file and folder name for a note title: separators become spaces, blanks and
// leading dots go, at most 100 grapheme clusters, "Untitled" when nothing is left.
QString noteFileName(const QString &title);

// An empty ids function lets the codec make its own.
ExportResult exportNote(const ExportInput &input, const ExportIds &ids);
std::unique_ptr<Package> readPackage(const QString &path, const PackageLimits &limits);
ImportResult importPaper(const Session &session, const QHash<qint32, QString> &pictureIds, const ImportIds &ids);

} // namespace velm::notability
