#pragma once

// Stamps pictures of handwritten signatures onto chosen pages of a PDF. The input bytes stay a
// prefix of the result: one incremental update adds each picture once as an image, a content
// stream per stamped page and a rewritten copy of each stamped page object. No cryptographic
// signature is made.

#include "signatures/ink/incrementalwriter.h"
#include "signatures/ink/rgbaimage.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velm::ink {

// One placed signature, in displayed page space: points, origin at the lower-left corner of the
// page box as a viewer shows it after the page's rotation, y upward.
struct Placement {
    QString image; // key into the table of PNG bytes
    std::int32_t page = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Plain value, thrown by value; the signing dialog words each kind.
struct PdfSignError {
    enum class Kind : std::int32_t {
        unreadable = 0,
        encrypted = 1,
        noSuchPage = 2,
        badPlacement = 3,
        missingImage = 4,
        badImage = 5,
        // A stamped page's own content can't be read whole: it ends inside a string, array,
        // dictionary, inline image or comment, isn't a stream, or can't be decoded.
        stampHidden = 6,
    };
    Kind kind = Kind::unreadable;
};

// Each picture is bounded by its PNG header before it is decoded.
constexpr std::int64_t maxSignaturePixels = 16777216;

// The input followed by one update. Throws PdfSignError; nothing is returned on a failure.
QByteArray signPdf(const QByteArray &pdf, const std::vector<Placement> &placements,
                   const QHash<QString, QByteArray> &images);

namespace pdf {

struct PageSize {
    double width = 0; // as displayed: swapped for 90 and 270
    double height = 0;
    std::int32_t rotate = 0;
    std::array<double, 4> box{}; // x, y, width, height as stored
};

struct OpenedPdf {
    std::unique_ptr<PdfFile> file;
    std::vector<PdfFile::Page> pages;
};

// Throw PdfSignError (unreadable or encrypted).
std::vector<PageSize> pageSizes(const QByteArray &pdf);
OpenedPdf openForUpdate(const QByteArray &pdf);

// Builds the update over `file`; `result` is written only when it completes. Throws Unreadable,
// PdfSignError (badImage) when a picture can't be compressed and (stampHidden) when a stamped
// page's content can't be read whole.
void stampPages(QByteArray &result, PdfFile &file, const std::vector<PdfFile::Page> &pages,
                const std::vector<Placement> &placements, const QHash<QString, RgbaImage> &pictures, bool tolerant);
std::int64_t writeImage(IncrementalWriter &writer, const RgbaImage &image);
// What content streams, read one after the other as viewers join them (with a space between),
// leave behind them.
struct ContentReading {
    // Every string, array, dictionary, inline image and comment they open is closed.
    bool whole = true;
    // The save depth (q and Q) at its lowest and at the end, counted from 0 at the start.
    std::int64_t lowest = 0;
    std::int64_t depth = 0;
    bool inText = false;      // a BT without its ET
    std::int64_t marked = 0;  // marked-content sequences (BDC, BMC) without their EMC
};
ContentReading readContent(const std::vector<Bytes> &streams);
// Reads the signed copy back and throws PdfSignError (stampHidden) unless, on each stamped page,
// everything before the stamp reads whole and leaves the starting graphics state.
void checkStampsShow(const QByteArray &signedPdf, const std::vector<Placement> &placements);
Dict imageDictionary(const RgbaImage &image, const std::string &colorSpace);
RgbaImage decodedImage(const QHash<QString, RgbaImage> &pictures, const QString &key);

} // namespace pdf

} // namespace velm::ink
