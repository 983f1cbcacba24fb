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
// replaced (installCodec); the one this build carries reads and writes nothing and says so.
namespace velm::notability {

// Every failure of the exchange; what() is the short text the user is shown.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    QByteArray bytes;
};

using ExportIds = std::function<QUuid()>;
using ImportIds = std::function<QString()>;

// Caps on what a stranger's package may make us read.
struct PackageLimits {
    qint32 entries = 0;
    qint64 sessionBytes = 0;
    qint64 metadataBytes = 0;
    qint64 mediaBytes = 0;
};

struct SessionLimits {
    qint64 strokes = 0;
    qint64 points = 0;
    qint32 pictures = 0;
    qint64 characters = 0;
};

struct PictureReference {
    QString path;
    // x, y, width, height in pixels.
    std::optional<std::vector<double>> crop;
};

struct Session {
    std::optional<QString> name;
    // Seconds since 2001-01-01.
    std::optional<double> created;
    QString text;
    std::vector<PictureReference> pictures;
};

struct Metadata {
    std::optional<QString> name;
    std::optional<double> created;
    std::optional<double> modified;
};

struct ImportResult {
    velm::paper::Paper paper;
    qint64 strokes = 0;
    qint64 pictures = 0;
    qint64 skippedStrokes = 0;
    qint64 missingPictures = 0;
};

// An opened .note package.
class Package {
public:
    virtual ~Package() = default;
    // Entries under "PDFs/" and "Recordings/".
    virtual QStringList mediaPaths() const = 0;
    virtual std::optional<Metadata> metadata() const = 0;
    virtual std::optional<QByteArray> read(const QString &entryPath, qint64 cap) const = 0;
    virtual Session session(const SessionLimits &limits) const = 0;
};

// What stands behind the free functions below.
class Codec {
public:
    virtual ~Codec() = default;
    virtual ExportResult exportNote(const ExportInput &input, const ExportIds &ids) = 0;
    virtual std::unique_ptr<Package> readPackage(const QString &path, const PackageLimits &limits) = 0;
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
