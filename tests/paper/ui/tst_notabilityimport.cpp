/*
 * Tests the import of Notability packages into a library, mostly through a fake codec. A test
 * fills a FakeNote, the import asks the installed FakeCodec for a package, its session, its file
 * bytes and its pages, and the test then checks the returned counts, the stored notes and the
 * resources table. FakeCodec also records what it was asked, so caps and reads can be checked too.
 * init() and cleanup() renew the library and the process-wide codec around a test row, and the
 * last tests put the built-in codec back to import packages that a script writes.
 */
#include "paper/ui/notabilityimport.h"

#include "document/ids.h"
#include "document/timecodec.h"
#include "notability/notability.h"
#include "paper/model/papers.h"
#include "paperuifixture.h"
#include "plistfixture.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"
#include "transfer/import/fileimport.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

namespace tst_notabilityimport {

using namespace velm::paperui;
namespace paper = velm::paper;
namespace store = velm::store;
namespace notability = velm::notability;
namespace transfer = velm::app::transfer;
namespace fixture = velm::testing::paperui;

using Crop = std::optional<std::vector<double>>;
using Numbers = std::vector<double>;
using OptionalSeconds = std::optional<double>;
using OptionalName = std::optional<QString>;

namespace {

// The library's clock: every "now" of these tests is this instant.
constexpr qint64 kNow = 1'700'000'000'000;
// NaN fails the ordinary comparisons, so a range check written as "reject if below or above" lets
// it through. The crop and date rows use it to pin that case down.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A picture whose pixel (x, y) has red x and green y, so a crop shows where it was cut.
QByteArray gridPng(int width, int height, const char *format = "PNG")
{
    // qRgb keeps the low eight bits of a channel, so colours are unique only up to 256 pixels a
    // side. Beyond that they repeat: x = 300 gives red 44.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x, y, 0));
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, format);
    return bytes;
}

// The CRC-32 that PNG puts after a chunk, worked out bit by bit from the low end. It starts with
// all bits set and is inverted at the end, so empty input gives 0.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        // The cast matters where char is signed: the byte 0x89 would otherwise widen to 0xffffff89
        // and flip the upper 24 bits as well.
        crc ^= quint8(c);
        // 0 - (crc & 1) is all ones when the low bit is set and 0 when it isn't, so the constant
        // is mixed in without a branch. A crc of 3 shifts to 1 and becomes 0xedb88321, while a crc
        // of 2 shifts to 1 and stays 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first: 10000 is 0x2710 and gives 00 00 27 10. The
// sum starts from a QByteArray so that + appends bytes instead of adding integers.
QByteArray bigEndian(quint32 value)
{
    return QByteArray(1, char(value >> 24)) + char(value >> 16) + char(value >> 8) + char(value);
}

// The length counts the data alone, while the checksum covers the type and the data. An IEND chunk
// therefore has length 0 and still a checksum over its four letters.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    return bigEndian(quint32(data.size())) + body + bigEndian(crc32(body));
}

// A black PNG of one bit a pixel: a picture of a hundred million pixels in a few kilobytes, which
// decodes into 12.5 MB.
QByteArray blackPng(quint32 width, quint32 height)
{
    // A PNG row starts with a filter byte, here 0 for no filter, followed by the pixels packed
    // eight to a byte and rounded up. A width of 10,000 gives 1 + 1250 bytes, and 10,001 gives 1 +
    // 1251.
    const QByteArray row(1 + qsizetype((width + 7) / 8), '\0');
    QByteArray pixels;
    pixels.reserve(row.size() * qsizetype(height));
    // At 10,000 by 10,000 this makes 12.51 million zero bytes, which compress to almost nothing.
    // The signature and the header bytes further down are given with their lengths because the
    // header holds zero bytes, at which a plain C string would end.
    for (quint32 y = 0; y < height; ++y)
        pixels += row;
    // qCompress puts the length before the zlib stream that PNG wants.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) +
           pngChunk("IHDR", bigEndian(width) + bigEndian(height) + QByteArray("\x01\x00\x00\x00\x00", 5)) +
           pngChunk("IDAT", qCompress(pixels, 9).mid(4)) + pngChunk("IEND", QByteArray());
}

// What one fake .note package holds and how the fake codec turns it into pages.
struct FakeNote {
    // A path that is neither here nor in damaged reads as "no such entry". A path with empty bytes
    // is a different case: the entry exists and holds nothing.
    QHash<QString, QByteArray> entries;
    // Reading one of these throws. The set is looked at before entries, so a path in both counts
    // as damaged.
    QSet<QString> damaged;
    // What mediaPaths() answers. It isn't checked against entries, so a test can list a file that
    // the package doesn't hold.
    QStringList media;
    // Unset stands for a package without metadata, which isn't the same as metadata whose name and
    // dates are unset. The title and date tests cover both.
    std::optional<notability::Metadata> metadata;
    // The position of a picture in session.images is the number by which importPaper() looks up
    // its stored id.
    notability::Session session;
    // Strokes on each page; the size of the list is the number of pages.
    std::vector<int> strokes{0};
    // If not empty, importPaper() throws it as a Failure. By then the import has already stored
    // the pictures, which is what the clean-up tests need.
    QString refusal;
    // Spoils the first object of the first page, so strokes must begin with at least 1 when this
    // is set.
    bool unreadableInk = false;
    // Shrinks the last page to a size the store won't keep. The codec still returns normally, and
    // the failure comes later, when the note is made.
    bool pageTooSmall = false;
};

// The two fakes refer to each other: the codec makes packages and a package answers from the
// codec's note. So this name comes first, and the bodies of FakePackage's methods stand after both
// classes.
class FakeCodec;

// Holds no data of its own and reads codec.note at the moment of the call. It must not outlive the
// codec.
class FakePackage final : public notability::Package {
public:
    explicit FakePackage(FakeCodec &codec) : codec(codec) {}
    QStringList mediaPaths() const override;
    std::optional<notability::Metadata> metadata() const override;
    std::optional<QByteArray> read(const QString &entryPath, qint64 cap) const override;
    notability::Session session(const notability::SessionLimits &limits) const override;

private:
    FakeCodec &codec;
};

// Stands for the Notability codec: answers from a FakeNote and writes down what it was asked.
class FakeCodec final : public notability::Codec {
public:
    // The import has no business exporting. If it did, this failure would end the test's import
    // with a message that says so.
    notability::ExportResult exportNote(const notability::ExportInput &, const notability::ExportIds &) override
    {
        throw notability::Failure("not asked of the import");
    }

    // The limits are written down before the failure is thrown, so they can be checked even for a
    // package that won't open. The path is ignored: what the package holds comes from note.
    std::unique_ptr<notability::Package> readPackage(const QString &, const notability::PackageLimits &limits) override
    {
        packageLimits = limits;
        if (!openFailure.isEmpty())
            throw notability::Failure(openFailure.toStdString());
        return std::make_unique<FakePackage>(*this);
    }

    // Builds one page for each number in note.strokes and draws that many strokes on it, then puts
    // the pictures on the first page. What it was given is recorded before a refusal can throw.
    notability::ImportResult importPaper(const notability::Session &session, const QHash<qint32, QString> &pictureIds,
                                         const notability::ImportIds &ids) override
    {
        givenPictureIds = pictureIds;
        // False when the caller passed an empty id source and so left the making of ids to the
        // codec.
        idsGiven = bool(ids);
        if (!note.refusal.isEmpty())
            throw notability::Failure(note.refusal.toStdString());
        notability::ImportResult result;
        // Takes a new letter document and reads its paper block back, so the result begins as a
        // paper that the real reader accepts. The loop below then adds pages until there are as
        // many as note.strokes has numbers.
        result.paper = *paper::readPaper(*paper::paperBlock(paper::newDocument(QStringLiteral("letter"))));
        while (result.paper.pages.size() < note.strokes.size())
            result.paper.pages.push_back(paper::newPage(result.paper));
        for (std::size_t p = 0; p < note.strokes.size(); ++p) {
            for (int s = 0; s < note.strokes[p]; ++s) {
                // Strokes lie 10 apart so that no two on a page coincide: the first starts at y =
                // 20, the third at y = 40.
                const double y = 20.0 + 10 * s;
                result.paper.pages[p].objects.push_back(
                    fixture::stroke(velm::ids::newId(), {{10, y}, {60, y + 5}, {120, y}}));
                ++result.strokes;
            }
        }
        // This must come before the pictures are added and needs a stroke on the first page,
        // because std::get throws if the object holds another type. The text put in its place is
        // meant not to decode as points.
        if (note.unreadableInk)
            std::get<paper::InkStroke>(result.paper.pages.front().objects.front()).pts = QStringLiteral("*not*ink*");
        if (note.pageTooSmall)
            result.paper.pages.back().size = QSizeF(20, 20);
        // An index that is absent from pictureIds is a picture the import couldn't store. It is
        // counted as skipped and leaves no object on the page, and later pictures keep their own
        // index.
        for (qint32 i = 0; i < qint32(session.images.size()); ++i) {
            if (!pictureIds.contains(i)) {
                ++result.skippedPictures;
                continue;
            }
            result.paper.pages.front().objects.push_back(
                fixture::picture(velm::ids::newId(), pictureIds.value(i), QRectF(300, 300, 100, 80)));
            ++result.pictures;
        }
        // A fixed number, unrelated to note.strokes, so that a test can tell that the import
        // passes the codec's count on and doesn't work one out itself.
        result.skippedStrokes = 2;
        return result;
    }

    FakeNote note;
    QString openFailure;
    // Unset until the codec is asked, so a test can tell "not asked" from limits that happen to be
    // zero. The session's limits work the same way.
    std::optional<notability::PackageLimits> packageLimits;
    mutable std::optional<notability::SessionLimits> sessionLimits;
    // The path and cap of each read in the order of the calls, including reads that failed or
    // found nothing.
    mutable QList<QPair<QString, qint64>> reads;
    // The stored picture ids by position in session.images. A picture that couldn't be stored has
    // no key here.
    QHash<qint32, QString> givenPictureIds;
    // Starts as true so that finding false proves importPaper() ran and was given no id source.
    bool idsGiven = true;
};

QStringList FakePackage::mediaPaths() const
{
    return codec.note.media;
}

std::optional<notability::Metadata> FakePackage::metadata() const
{
    return codec.note.metadata;
}

// Has three outcomes: a Failure for a damaged entry, nothing for an unknown one, and otherwise the
// bytes, which may be empty. The attempt is recorded first, so an empty list of reads means that
// nothing was even tried. The cap is recorded but not applied.
std::optional<QByteArray> FakePackage::read(const QString &entryPath, qint64 cap) const
{
    codec.reads.append({entryPath, cap});
    if (codec.note.damaged.contains(entryPath))
        throw notability::Failure((entryPath + QStringLiteral(" is damaged: bad data")).toStdString());
    if (!codec.note.entries.contains(entryPath))
        return std::nullopt;
    return codec.note.entries.value(entryPath);
}

// Hands the session back whatever the limits say. A test can thereby give the import more than it
// asked for and see whether it checks for itself.
notability::Session FakePackage::session(const notability::SessionLimits &limits) const
{
    codec.sessionLimits = limits;
    return codec.note.session;
}

// The 100 by 80 is a fixed size and needn't match the picture's bytes. The crop, by contrast, is
// given in pixels of the picture itself.
notability::Image reference(const QString &path, Crop crop = std::nullopt)
{
    notability::Image image;
    image.path = path;
    image.width = 100;
    image.height = 80;
    image.cropRect = std::move(crop);
    return image;
}

// Text that doesn't parse gives -1, one millisecond before 1970, which no row of the date test
// expects. A bad date thus fails the comparison.
qint64 epochMs(const QString &iso)
{
    return velm::time::parseIsoUtc(iso).value_or(-1);
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each row, and
// takes the rows of a slot from the one with the same name and _data. The members above the slots
// are shared helpers and state. The library is declared after the directory, so it is closed
// before the directory is deleted.
class TestNotabilityImport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the library files, beginning with library1.sqlite3. A test may call init() a second
    // time and still gets a file of its own.
    int opened = 0;
    QString libraryPath;
    std::unique_ptr<store::Library> library;
    FakeCodec codec;
    QString packagePath;

    // Imports packagePath with an empty notebook id. Failures pass through as exceptions for the
    // test to catch.
    NotabilityImport importPackage(const QString &suggested = QStringLiteral("Suggested"))
    {
        return importNotability(*library, packagePath, QString(), suggested);
    }

    // Gives -1 if the query fails or has no row, so a misspelt query can't pass for an expected 0.
    int count(store::Library &on, const QString &sql)
    {
        QSqlQuery query(on.database());
        if (!query.exec(sql) || !query.next())
            return -1;
        return query.value(0).toInt();
    }

    // Resources that no note or version uses and that would still sync, as another connection
    // to the library file sees them: only what was committed counts.
    int unusedUnmarked()
    {
        // A second connection doesn't see what the first has left uncommitted, so a mark set in a
        // transaction that was never committed counts here as missing.
        const std::unique_ptr<store::Library> other = store::Library::open(libraryPath);
        return count(*other, QStringLiteral(
                                 "SELECT count(*) FROM resources r WHERE r.orphaned_at IS NULL AND NOT EXISTS "
                                 "(SELECT 1 FROM note_resources n WHERE n.resource_id = r.id) AND NOT EXISTS "
                                 "(SELECT 1 FROM revision_resources v WHERE v.resource_id = r.id)"));
    }

    // Content is looked up by its hash. Missing content gives an empty array, which then differs
    // from the bytes a test expects.
    QByteArray storedBytes(const store::Resource &resource)
    {
        return library->resourceFiles()->read(resource.sha256).value_or(QByteArray());
    }

    // The companion note's attachments and images, in order.
    std::vector<store::Resource> companionFiles(const QString &noteId)
    {
        std::vector<store::Resource> files;
        const store::Note note = library->note(noteId);
        // A std::function rather than auto, because the lambda has to call itself by name. It
        // visits a node before its children, so files come out in document order.
        std::function<void(const velm::doc::Node &)> walk = [&](const velm::doc::Node &node) {
            if (node.type == u"attachment" || node.type == u"image") {
                // A node without attributes asks for the empty id. A node whose resource isn't
                // found is left out, so a broken link shows up as a list that is too short.
                if (const auto found = library->resource(
                        node.attrs ? node.attrs->value(QStringLiteral("resourceId")).toString() : QString()))
                    files.push_back(*found);
            }
            for (const velm::doc::Node &child : node.content)
                walk(child);
        };
        walk(note.document);
        return files;
    }

    std::vector<paper::PaperImage> placedPictures(const QString &noteId)
    {
        std::vector<paper::PaperImage> pictures;
        // Kept in a named variable because the loop below walks its pages. Looping straight over a
        // temporary's pages would leave references to a paper that is already gone.
        const std::optional<paper::Paper> stored =
            paper::readPaper(*paper::paperBlock(library->note(noteId).document));
        for (const paper::PaperPage &page : stored->pages)
            for (const paper::PaperObject &object : page.objects)
                if (const auto *image = std::get_if<paper::PaperImage>(&object))
                    pictures.push_back(*image);
        return pictures;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Gives a row a new library, a FakeNote with one empty page, a codec with no records and a
    // package file on disk. It may also be called within a test to start again.
    void init()
    {
        libraryPath = dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened));
        // The clock is fixed, so a note dated "now" can be compared with kNow exactly.
        library = store::Library::open(libraryPath, [] { return kNow; });
        codec.note = FakeNote();
        codec.openFailure.clear();
        codec.packageLimits.reset();
        codec.sessionLimits.reset();
        codec.reads.clear();
        codec.givenPictureIds.clear();
        codec.idsGiven = true;
        notability::installCodec(&codec);
        // The base name matters: the file import test expects "Cell Biology" as the title, both
        // for the Paper Note and for a package kept as an attachment.
        packagePath = dir.filePath(QStringLiteral("Cell Biology.note"));
        QFile file(packagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("PK\x03\x04 a package the fake codec reads");
    }

    // The codec and the import hook belong to the whole process, so they are put back even after a
    // failed row. Otherwise the next test would start with this one's hook.
    void cleanup()
    {
        notability::installCodec(nullptr);
        transfer::notabilityImport() = {};
        library.reset();
    }

    // The literal limits are repeated here on purpose, so that a change to one in the import has
    // to be made in the test as well. 262144000 is 250 MiB, 268435456 is 256 MiB and 16777216 is
    // 16 MiB.
    void theCodecGetsTheCapsBeforeAnythingIsRead()
    {
        codec.note.session.images = {reference(QStringLiteral("Images/a.png"))};
        codec.note.entries.insert(QStringLiteral("Images/a.png"), gridPng(8, 8));
        codec.note.media = {QStringLiteral("PDFs/a.pdf")};
        codec.note.entries.insert(QStringLiteral("PDFs/a.pdf"), QByteArrayLiteral("%PDF-1.4 x"));
        importPackage();

        QVERIFY(codec.packageLimits);
        QCOMPARE(codec.packageLimits->maxEntries, 10000);
        QCOMPARE(codec.packageLimits->maxSessionBytes, Q_INT64_C(268435456));
        QCOMPARE(codec.packageLimits->maxMetadataBytes, Q_INT64_C(16777216));
        QCOMPARE(codec.packageLimits->maxMediaBytes, Q_INT64_C(262144000));
        QVERIFY(codec.sessionLimits);
        QCOMPARE(codec.sessionLimits->maxCurves, 100000);
        QCOMPARE(codec.sessionLimits->maxPoints, 8000000);
        QCOMPARE(codec.sessionLimits->maxImages, 2000);
        QCOMPARE(codec.sessionLimits->maxTextLength, 1000000);
        // One picture and one PDF make two reads. Both must carry the media cap, so neither kind
        // of file can slip past it.
        QCOMPARE(codec.reads.size(), 2);
        for (const auto &[path, cap] : std::as_const(codec.reads))
            QCOMPARE(cap, Q_INT64_C(262144000));
        // The codec makes the new ids itself.
        QVERIFY(!codec.idsGiven);
    }

    void moreReferencesThanTheCapReadNothing()
    {
        // A codec that let 2,001 references through still costs no read and no note.
        for (int i = 0; i < 2001; ++i)
            codec.note.session.images.push_back(reference(QStringLiteral("Images/p%1.png").arg(i)));
        QVERIFY_THROWS_EXCEPTION(notability::Failure, importPackage());
        // read() records even an attempt that finds nothing, and none of these paths has an entry.
        // An empty list therefore shows that the count was checked before the first read.
        QVERIFY(codec.reads.isEmpty());
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM notes")), 0);
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources")), 0);
    }

    // The rows follow the order in which a title is sought: the metadata's name, the session's
    // name, the suggestion, the file's base name, and last the fixed "Notability Note". A name
    // that is blank after cleaning counts as missing.
    void title_data()
    {
        QTest::addColumn<OptionalName>("metadataName");
        QTest::addColumn<bool>("hasMetadata");
        QTest::addColumn<OptionalName>("sessionName");
        QTest::addColumn<QString>("suggested");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");

        using Name = OptionalName;
        const Name none;
        QTest::newRow("metadata's name first")
            << Name(QStringLiteral("Lecture 4")) << true << Name(QStringLiteral("Session")) << "Suggested"
            << "file.note" << "Lecture 4";
        QTest::newRow("no metadata: the session's name")
            << none << false << Name(QStringLiteral("Session")) << "Suggested" << "file.note" << "Session";
        QTest::newRow("metadata without a name") << none << true << Name(QStringLiteral("Session")) << "Suggested"
                                                 << "file.note" << "Session";
        // The name holds spaces, control characters and a byte order mark but no visible
        // character. Cleaning leaves it empty, so the session's name is used.
        QTest::newRow("blank after cleaning falls through")
            << Name(QStringLiteral(" \u0001\t\r\n\ufeff ")) << true << Name(QStringLiteral("Session")) << "Suggested"
            << "file.note" << "Session";
        QTest::newRow("no names: the suggestion") << none << true << none << "Suggested" << "file.note" << "Suggested";
        // Just the last suffix is cut, so "Chem 2.v3.note" keeps its ".v3". The session's name is
        // present but empty and is passed over too.
        QTest::newRow("empty suggestion: the file's base name")
            << none << false << Name(QStringLiteral("")) << "" << "Chem 2.v3.note" << "Chem 2.v3";
        // Each source fails in its own way here, down to the file " .note", whose base name is a
        // single space.
        QTest::newRow("everything blank") << Name(QStringLiteral("  ")) << true << Name(QStringLiteral("\n"))
                                          << " " << " .note" << "Notability Note";
        // Control characters are removed without a space in their place, so the two halves of
        // "Biology" join up. The embedded zero character must not end the name either: " notes"
        // after it is kept.
        QTest::newRow("cleaned and trimmed")
            << Name(QStringLiteral("  Bio\u0007logy\u0000 notes\ufeff ")) << true << none << "" << "file.note"
            << "Biology notes";
        // 0xd800 is the first half of a surrogate pair with no second half, which isn't valid
        // text. It is dropped and the rest of the name kept.
        QTest::newRow("lone surrogate dropped")
            << Name(QStringLiteral("Math") + QChar(0xd800) + QStringLiteral(" 1")) << true << none << ""
            << "file.note" << "Math 1";
        QTest::newRow("600 characters keep 500") << Name(QString(600, u'x')) << true << none << "" << "file.note"
                                                 << QString(500, u'x');
        // The letter e with a combining accent is one visible character made of two code units. Of
        // 600 such characters 500 are kept, which is 1000 code units; a cut at 500 units would
        // leave 250.
        QTest::newRow("500 clusters, not code units")
            << Name(QStringLiteral("e\u0301").repeated(600)) << true << none << "" << "file.note"
            << QStringLiteral("e\u0301").repeated(500);
    }

    void title()
    {
        QFETCH(OptionalName, metadataName);
        QFETCH(bool, hasMetadata);
        QFETCH(OptionalName, sessionName);
        QFETCH(QString, suggested);
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        if (hasMetadata)
            codec.note.metadata = notability::Metadata{metadataName, std::nullopt, std::nullopt, std::nullopt};
        codec.note.session.name = sessionName;
        packagePath = dir.filePath(fileName);
        // Creates an empty file of that name; the temporary QFile closes it at once. The fake
        // codec doesn't look at what it holds.
        QFile(packagePath).open(QIODevice::WriteOnly);

        const NotabilityImport imported = importPackage(suggested);
        // The title is checked in the result and in the stored note, since a caller may show the
        // first while the library lists the second.
        QCOMPARE(imported.title, expected);
        QCOMPARE(library->noteSummary(imported.noteId).title, expected);
        QCOMPARE(library->noteSummary(imported.noteId).bodyKind, QStringLiteral("paper"));
    }

    void companionFiles_data()
    {
        QTest::addColumn<int>("media");
        QTest::addColumn<int>("expectedFiles");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("250 keep the first 200") << 250 << 200;
    }

    // Shares its name with the helper that takes a note id. The calls below pass an id and so
    // reach the helper, not this slot.
    void companionFiles()
    {
        QFETCH(int, media);
        QFETCH(int, expectedFiles);
        for (int i = 0; i < media; ++i) {
            // Even numbers are PDFs and odd ones recordings, and the number is in both name and
            // content. A file that is out of order or has another's bytes is therefore noticed.
            const QString path = i % 2 ? QStringLiteral("Recordings/take%1.m4a").arg(i)
                                       : QStringLiteral("PDFs/handout%1.pdf").arg(i);
            codec.note.media.append(path);
            codec.note.entries.insert(path, QByteArray("recording ") + QByteArray::number(i));
        }
        // Created and modified lie 100 seconds apart, so the companion's two dates can't be mixed
        // up without failing the comparisons below.
        codec.note.metadata = notability::Metadata{QStringLiteral("Physics"), std::nullopt, 700'000'000.0, 700'000'100.0};

        const NotabilityImport imported = importPackage();
        QCOMPARE(imported.files, expectedFiles);
        QCOMPARE(imported.filesNoteId.isEmpty(), expectedFiles == 0);
        // Nothing past the 200th file is even read.
        QCOMPARE(codec.reads.size(), qsizetype(expectedFiles));
        // The Paper Note alone makes one note, and the companion, made when there is at least one
        // file, makes two.
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM notes")), expectedFiles ? 2 : 1);
        if (!expectedFiles)
            return;

        const store::Note companion = library->note(imported.filesNoteId);
        QCOMPARE(companion.summary.title, QStringLiteral("Physics \u2014 files"));
        QCOMPARE(companion.summary.bodyKind, QStringLiteral("text"));
        QCOMPARE(companion.summary.createdAt, library->noteSummary(imported.noteId).createdAt);
        QCOMPARE(companion.summary.updatedAt, library->noteSummary(imported.noteId).updatedAt);
        QCOMPARE(companion.document.content.front().type, QStringLiteral("paragraph"));
        QCOMPARE(companion.document.content.front().content.front().text.value_or(QString()),
                 QStringLiteral("The PDFs and recordings of the Notability note \u201cPhysics\u201d. Its pages are "
                                "the Paper Note \u201cPhysics\u201d."));
        const std::vector<store::Resource> files = companionFiles(imported.filesNoteId);
        QCOMPARE(int(files.size()), expectedFiles);
        for (int i = 0; i < expectedFiles; ++i) {
            QCOMPARE(files[std::size_t(i)].filename,
                     i % 2 ? QStringLiteral("take%1.m4a").arg(i) : QStringLiteral("handout%1.pdf").arg(i));
            QCOMPARE(storedBytes(files[std::size_t(i)]), QByteArray("recording ") + QByteArray::number(i));
        }
        // Stored files must be tied to the companion note. One that is neither used nor marked
        // would still sync with no note to show it.
        QCOMPARE(unusedUnmarked(), 0);
    }

    // A media path comes from the package, so its folders mustn't reach the stored name. Both
    // kinds of slash separate folders here: "Recordings\..\..\boot.m4a" becomes "boot.m4a".
    void mediaAreNamedByTheirLastComponent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "PDFs/syllabus.pdf" << "syllabus.pdf";
        QTest::newRow("climbing out") << "PDFs/../../../etc/passwd.pdf" << "passwd.pdf";
        QTest::newRow("backslashes") << "Recordings\\..\\..\\boot.m4a" << "boot.m4a";
        QTest::newRow("deep") << "PDFs/a/b/c/notes.pdf" << "notes.pdf";
    }

    void mediaAreNamedByTheirLastComponent()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        codec.note.media = {path};
        // The entry is kept under the full, unaltered path. The import must therefore read by the
        // original path and shorten just the name it stores.
        codec.note.entries.insert(path, QByteArrayLiteral("bytes of a file"));
        const NotabilityImport imported = importPackage();
        const std::vector<store::Resource> files = companionFiles(imported.filesNoteId);
        QCOMPARE(files.size(), std::size_t(1));
        QCOMPARE(files.front().filename, expected);
    }

    void unreadableMediaAreSkipped()
    {
        // Of the four files the first throws when read, the second isn't in the package and the
        // third is empty. None of them may stop the import or take the place of the fourth.
        codec.note.media = {QStringLiteral("PDFs/damaged.pdf"), QStringLiteral("PDFs/gone.pdf"),
                            QStringLiteral("PDFs/empty.pdf"), QStringLiteral("PDFs/good.pdf")};
        codec.note.damaged.insert(QStringLiteral("PDFs/damaged.pdf"));
        codec.note.entries.insert(QStringLiteral("PDFs/empty.pdf"), QByteArray());
        codec.note.entries.insert(QStringLiteral("PDFs/good.pdf"), QByteArrayLiteral("%PDF-1.4 good"));
        NotabilityImport imported = importPackage();
        QCOMPARE(imported.files, 1);
        QCOMPARE(companionFiles(imported.filesNoteId).front().filename, QStringLiteral("good.pdf"));

        // With none readable, no companion note at all.
        init();
        // init() has opened a new library and cleared the note, so the count of one note below
        // belongs to this import alone.
        codec.note.media = {QStringLiteral("PDFs/damaged.pdf"), QStringLiteral("PDFs/gone.pdf")};
        codec.note.damaged.insert(QStringLiteral("PDFs/damaged.pdf"));
        imported = importPackage();
        QCOMPARE(imported.files, 0);
        QVERIFY(imported.filesNoteId.isEmpty());
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM notes")), 1);
    }

    // A crop is x, y, width and height in pixels of a 64 by 48 picture. A crop that can't be used
    // costs the crop and not the picture, which is then stored whole with its original bytes.
    void crop_data()
    {
        QTest::addColumn<Crop>("crop");
        QTest::addColumn<QRect>("region"); // empty: the picture's bytes stay as they are

        QTest::newRow("no crop") << Crop() << QRect();
        QTest::newRow("the whole picture") << Crop(Numbers{0, 0, 64, 48}) << QRect();
        // Reaches from -3 to 67 across and from -2.5 to 57.5 down, which covers the whole picture.
        // Nothing is cut off, so the file needn't be encoded again.
        QTest::newRow("a little more than the whole") << Crop(Numbers{-3, -2.5, 70, 60}) << QRect();
        QTest::newRow("inside") << Crop(Numbers{10, 20, 30, 15}) << QRect(10, 20, 30, 15);
        // Runs from 9.5 to 39.5 across and from 19.25 to 34.25 down. Rounded outward that is 9 to
        // 40 and 19 to 35, so 31 by 16 pixels, and no pixel that is partly covered is lost.
        QTest::newRow("fractions round outward") << Crop(Numbers{9.5, 19.25, 30, 15}) << QRect(9, 19, 31, 16);
        // Runs from -10 to 20 across and from 40 to 70 down. Cut to the picture that is 0 to 20
        // and 40 to 48, so 20 by 8 pixels.
        QTest::newRow("partly outside") << Crop(Numbers{-10, 40, 30, 30}) << QRect(0, 40, 20, 8);
        QTest::newRow("wholly outside") << Crop(Numbers{100, 100, 10, 10}) << QRect();
        QTest::newRow("thinner than a pixel") << Crop(Numbers{5, 5, 0, 10}) << QRect();
        QTest::newRow("negative size") << Crop(Numbers{30, 30, -10, -10}) << QRect();
        QTest::newRow("NaN") << Crop(Numbers{0, kNaN, 10, 10}) << QRect();
        QTest::newRow("infinite") << Crop(Numbers{0, 0, kInfinity, 10}) << QRect();
        // A crop has exactly four numbers. Five, three or none are ignored as a whole, rather than
        // read as far as they go.
        QTest::newRow("five numbers") << Crop(Numbers{0, 0, 10, 10, 1}) << QRect();
        QTest::newRow("three numbers") << Crop(Numbers{0, 0, 10}) << QRect();
        QTest::newRow("empty") << Crop(Numbers{}) << QRect();
    }

    void crop()
    {
        QFETCH(Crop, crop);
        QFETCH(QRect, region);
        // A lossless picture that isn't a PNG, so that a crop shows in the name as well as the bytes.
        const QByteArray original = gridPng(64, 48, "BMP");
        // The name has two dots so that a crop is seen to change the last suffix alone:
        // "scan.page.bmp" becomes "scan.page.png".
        codec.note.entries.insert(QStringLiteral("Images/scan.page.bmp"), original);
        codec.note.session.images = {reference(QStringLiteral("Images/scan.page.bmp"), crop)};

        const NotabilityImport imported = importPackage();
        // Holds for the unusable crops as well: the picture is placed and not reported as missing.
        QCOMPARE(imported.pictures, 1);
        QCOMPARE(imported.missingPictures, 0);
        const std::vector<paper::PaperImage> placed = placedPictures(imported.noteId);
        QCOMPARE(placed.size(), std::size_t(1));
        const store::Resource stored = *library->resource(placed.front().resourceId);
        QCOMPARE(stored.kind, QStringLiteral("image"));
        if (region.isEmpty()) {
            QCOMPARE(stored.filename, QStringLiteral("scan.page.bmp"));
            QCOMPARE(storedBytes(stored), original);
            return;
        }
        QCOMPARE(stored.filename, QStringLiteral("scan.page.png"));
        QImage cropped;
        QVERIFY(cropped.loadFromData(storedBytes(stored), "PNG"));
        QCOMPARE(cropped.size(), region.size());
        // The colour of a pixel is its place in the original, so two opposite corners fix the
        // region. QRect's right() is left + width - 1: for a left of 9 and a width of 31 it is 39,
        // the last column inside the crop.
        QCOMPARE(cropped.pixel(0, 0), qRgb(region.left(), region.top(), 0));
        QCOMPARE(cropped.pixel(region.width() - 1, region.height() - 1), qRgb(region.right(), region.bottom(), 0));
        QCOMPARE(QSize(stored.pixelWidth, stored.pixelHeight), region.size());
    }

    // The limit counts pixels, not bytes. 10,000 x 10,000 is exactly 100,000,000 and is cropped,
    // while one more column makes 100,010,000 and is refused.
    void cropNeedsAPictureOfAtMost100Megapixels_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("cropped");
        QTest::newRow("10,000 x 10,000") << blackPng(10000, 10000) << QSize(10000, 10000) << true;
        QTest::newRow("10,001 x 10,000") << blackPng(10001, 10000) << QSize(10001, 10000) << false;
    }

    void cropNeedsAPictureOfAtMost100Megapixels()
    {
        QFETCH(QByteArray, image);
        QFETCH(QSize, size);
        QFETCH(bool, cropped);
        QBuffer buffer(&image);
        buffer.open(QIODevice::ReadOnly);
        // Shows first that Qt reads the handmade PNG and finds its size. Without this, the refused
        // row could pass merely because the file was malformed.
        QCOMPARE(QImageReader(&buffer).size(), size);

        const std::optional<QByteArray> region = cropImage(image, {10, 10, 20, 20});
        QCOMPARE(bool(region), cropped);
        if (region) {
            QImage picture;
            QVERIFY(picture.loadFromData(*region, "PNG"));
            QCOMPARE(picture.size(), QSize(20, 20));
        }
    }

    void theSameCropIsStoredOnce()
    {
        const QString path = QStringLiteral("Images/photo.png");
        codec.note.entries.insert(path, gridPng(40, 40));
        // Five references but three different pictures: the whole photo twice, one crop twice, and
        // a crop that is one pixel taller. References with the same path and crop share an id.
        codec.note.session.images = {reference(path), reference(path, Numbers{1, 2, 10, 10}), reference(path),
                                       reference(path, Numbers{1, 2, 10, 10}), reference(path, Numbers{1, 2, 10, 11})};
        const NotabilityImport imported = importPackage();
        QCOMPARE(imported.pictures, 5);
        QCOMPARE(codec.givenPictureIds.size(), 5);
        QCOMPARE(codec.givenPictureIds.value(0), codec.givenPictureIds.value(2));
        QCOMPARE(codec.givenPictureIds.value(1), codec.givenPictureIds.value(3));
        QVERIFY(codec.givenPictureIds.value(0) != codec.givenPictureIds.value(1));
        QVERIFY(codec.givenPictureIds.value(1) != codec.givenPictureIds.value(4));
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources WHERE kind = 'image'")), 3);
        // The file is read once for all the pictures that show it.
        QCOMPARE(codec.reads.size(), 1);
    }

    // A note may crop one large scan two thousand ways: the scan is read once, and each crop is a
    // picture of its own holding exactly its region.
    void twoThousandCropsOfOneScan()
    {
        const QString path = QStringLiteral("Images/scan.png");
        const QByteArray png = gridPng(400, 300);
        codec.note.entries.insert(path, png);
        std::vector<QRect> regions;
        for (int i = 0; i < 2000; ++i) {
            // Lays the crops out as tiles in 50 columns of 8 pixels and 40 rows of 7, which is 400
            // by 280 and fits the scan. Crop 777 is in column 27 and row 15, so it starts at (216,
            // 105), and crop 1999 starts at (392, 273).
            regions.emplace_back(i % 50 * 8, i / 50 * 7, 8, 7);
            const QRect &r = regions.back();
            codec.note.session.images.push_back(reference(path, Numbers{double(r.x()), double(r.y()), 8, 7}));
        }

        const NotabilityImport imported = importPackage();
        QCOMPARE(imported.pictures, 2000);
        QCOMPARE(codec.reads.size(), 1);
        // The set drops repeated ids, so its size is the number of different ones. Crops 0 and 32
        // have the same colours, since red starts again at x = 256, and must still be two
        // pictures.
        QCOMPARE(QSet<QString>(codec.givenPictureIds.cbegin(), codec.givenPictureIds.cend()).size(), 2000);
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources WHERE kind = 'image'")), 2000);
        QImage scan;
        QVERIFY(scan.loadFromData(png, "PNG"));
        // Samples the first two tiles, the end of the first row and the start of the second, one
        // in the middle and the last. A slip in matching crops to positions would show at one of
        // these.
        for (const int i : {0, 1, 49, 50, 777, 1999}) {
            const store::Resource stored = *library->resource(codec.givenPictureIds.value(i));
            QImage cropped;
            QVERIFY(cropped.loadFromData(storedBytes(stored), "PNG"));
            // Both sides are brought to one pixel format, because QImage takes images of different
            // formats as unequal even when their colours agree.
            QCOMPARE(cropped.convertToFormat(QImage::Format_RGB32), scan.copy(regions[std::size_t(i)]).convertToFormat(QImage::Format_RGB32));
        }
    }

    void picturesThatCantBeStoredAreMissing_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("no such entry") << "gone";
        QTest::newRow("damaged entry") << "damaged";
        QTest::newRow("empty entry") << "empty";
        QTest::newRow("not a picture") << "text";
    }

    void picturesThatCantBeStoredAreMissing()
    {
        // "gone" matches none of the branches below, so the path stays unknown to the fake and
        // reads as no such entry.
        QFETCH(QString, trouble);
        const QString bad = QStringLiteral("Images/bad.png");
        if (trouble == QLatin1String("damaged"))
            codec.note.damaged.insert(bad);
        else if (trouble == QLatin1String("empty"))
            codec.note.entries.insert(bad, QByteArray());
        else if (trouble == QLatin1String("text"))
            codec.note.entries.insert(bad, QByteArrayLiteral("#!/bin/sh\necho not a picture\n"));
        codec.note.entries.insert(QStringLiteral("Images/good.png"), gridPng(4, 4));
        codec.note.session.images = {reference(bad), reference(QStringLiteral("Images/good.png"))};

        const NotabilityImport imported = importPackage();
        QCOMPARE(imported.pictures, 1);
        QCOMPARE(imported.missingPictures, 1);
        // The good picture must keep index 1. If the import renumbered the pictures after a
        // missing one, the codec would put it where the bad one belonged.
        QVERIFY(!codec.givenPictureIds.contains(0));
        QVERIFY(codec.givenPictureIds.contains(1));
        // The text that calls itself a PNG must not be stored either; the one resource is the good
        // picture.
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources")), 1);
    }

    // Dates are seconds since the start of 2001 UTC, which is 978,307,200 in Unix time. Created
    // comes from the metadata, else from the session, else from the clock. Modified comes from the
    // metadata and falls back to created.
    void dates_data()
    {
        QTest::addColumn<bool>("hasMetadata");
        QTest::addColumn<OptionalSeconds>("metadataCreated");
        QTest::addColumn<OptionalSeconds>("metadataModified");
        QTest::addColumn<OptionalSeconds>("sessionCreated");
        QTest::addColumn<qint64>("created");
        QTest::addColumn<qint64>("modified");

        const OptionalSeconds none;
        // 2001-01-01 plus 700,000,000 s.
        const qint64 base = (978'307'200LL + 700'000'000LL) * 1000;
        QTest::newRow("metadata's dates") << true << OptionalSeconds(700'000'000.0) << OptionalSeconds(700'000'500.0)
                                          << OptionalSeconds(1.0) << base << base + 500'000;
        // A note can't have been changed before it was made, so the earlier modified date is
        // raised to created.
        QTest::newRow("modified before created") << true << OptionalSeconds(700'000'000.0)
                                                 << OptionalSeconds(600'000'000.0) << none << base << base;
        QTest::newRow("no modified date") << true << OptionalSeconds(700'000'000.0) << none << none << base << base;
        // The two dates fall back separately: created is taken from the session, while the
        // metadata's modified date still counts.
        QTest::newRow("created NaN: the session's")
            << true << OptionalSeconds(kNaN) << OptionalSeconds(700'000'900.0) << OptionalSeconds(700'000'000.0)
            << base << base + 900'000;
        QTest::newRow("no metadata: the session's")
            << false << none << none << OptionalSeconds(700'000'000.0) << base << base;
        QTest::newRow("both NaN: now") << true << OptionalSeconds(kNaN) << OptionalSeconds(kNaN)
                                       << OptionalSeconds(kNaN) << kNow << kNow;
        QTest::newRow("infinite: now") << true << OptionalSeconds(kInfinity) << none
                                       << OptionalSeconds(-kInfinity) << kNow << kNow;
        // 1e12 seconds is more than 31,000 years, past the last year with four digits. Such a date
        // is treated like a missing one, not cut down to the limit.
        QTest::newRow("after 9999: the session's")
            << true << OptionalSeconds(1e12) << none << OptionalSeconds(700'000'000.0) << base << base;
        QTest::newRow("last millisecond of 9999")
            << true << OptionalSeconds(253'402'300'799.0 - 978'307'200.0) << none << none
            << Q_INT64_C(253402300799000) << Q_INT64_C(253402300799000);
        // 0001-01-01 00:00:00 UTC is still accepted. The next row is one second earlier and falls
        // through to now, as there is no session date.
        QTest::newRow("first of year 1") << true << OptionalSeconds(-62'135'596'800.0 - 978'307'200.0) << none << none
                                         << Q_INT64_C(-62135596800000) << Q_INT64_C(-62135596800000);
        QTest::newRow("before year 1: now") << true << OptionalSeconds(-62'135'596'801.0 - 978'307'200.0) << none
                                            << none << kNow << kNow;
        // 0.6 ms rounds up to 1 and 1.4 ms rounds down to 1, so the dates become equal. Cutting
        // the fraction off would give 0 for created.
        QTest::newRow("rounded to the millisecond")
            << true << OptionalSeconds(700'000'000.0006) << OptionalSeconds(700'000'000.0014) << none << base + 1
            << base + 1;
        // 0.4 ms rounds to 0 and 1.6 ms to 2, so modified ends up 2 ms after created.
        QTest::newRow("a later modified that rounds up")
            << true << OptionalSeconds(700'000'000.0004) << OptionalSeconds(700'000'000.0016) << none << base
            << base + 2;
    }

    void dates()
    {
        QFETCH(bool, hasMetadata);
        QFETCH(OptionalSeconds, metadataCreated);
        QFETCH(OptionalSeconds, metadataModified);
        QFETCH(OptionalSeconds, sessionCreated);
        QFETCH(qint64, created);
        QFETCH(qint64, modified);
        if (hasMetadata)
            codec.note.metadata = notability::Metadata{std::nullopt, std::nullopt, metadataCreated, metadataModified};
        codec.note.session.creationDate = sessionCreated;
        // The PDF is there so that a companion note is made, whose dates must match those of the
        // Paper Note.
        codec.note.media = {QStringLiteral("PDFs/a.pdf")};
        codec.note.entries.insert(QStringLiteral("PDFs/a.pdf"), QByteArrayLiteral("%PDF-1.4"));

        const NotabilityImport imported = importPackage();
        for (const QString &id : {imported.noteId, imported.filesNoteId}) {
            const store::NoteSummary summary = library->noteSummary(id);
            QCOMPARE(epochMs(summary.createdAt), created);
            QCOMPARE(epochMs(summary.updatedAt), modified);
        }
    }

    // After an import a stroke no longer carries its points. It names a stored chunk and its place
    // in it, and the strokes of a page share one chunk.
    void inkIsSealedOneChunkAPage()
    {
        codec.note.strokes = {3, 0, 2};
        const NotabilityImport imported = importPackage();
        QCOMPARE(imported.pages, 3);
        QCOMPARE(imported.strokes, 5);
        QCOMPARE(imported.skippedStrokes, 2);

        const std::optional<paper::Paper> stored = paper::readPaper(*paper::paperBlock(library->note(imported.noteId).document));
        QVERIFY(stored);
        QCOMPARE(stored->pages.size(), std::size_t(3));
        QVERIFY(stored->pages[1].objects.empty());
        // The page between them has no strokes and so needs no chunk, which is why the table holds
        // two ink resources for three pages.
        for (const std::size_t p : {std::size_t(0), std::size_t(2)}) {
            const paper::PaperPage &page = stored->pages[p];
            QString chunk;
            qint64 entry = 0;
            for (const paper::PaperObject &object : page.objects) {
                const auto &stroke = std::get<paper::InkStroke>(object);
                QVERIFY(stroke.pts.isEmpty());
                QVERIFY(!stroke.inkResource.isEmpty());
                if (chunk.isEmpty())
                    chunk = stroke.inkResource;
                QCOMPARE(stroke.inkResource, chunk);
                // Places in the chunk count up from 0 in the order of the strokes. After the loop,
                // entry is the number of strokes, 3 or 2, and the chunk must hold exactly that
                // many.
                QCOMPARE(stroke.inkEntry, entry++);
            }
            const std::optional<std::vector<QByteArray>> entries = library->inkChunk(chunk);
            QVERIFY(entries);
            QCOMPARE(qint64(entries->size()), entry);
        }
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources WHERE role = 'ink'")), 2);
        QCOMPARE(unusedUnmarked(), 0);
    }

    // Typed text counts if it has something besides white space. U+3000, the wide space of East
    // Asian text, is white space too.
    void typedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("had");
        QTest::newRow("none") << "" << false;
        QTest::newRow("blank") << " \n\t\u3000 " << false;
        QTest::newRow("words") << "  Mitochondria\n" << true;
    }

    void typedText()
    {
        QFETCH(QString, text);
        QFETCH(bool, had);
        codec.note.session.text = text;
        QCOMPARE(importPackage().hadTypedText, had);
    }

    // The rows fail at different stages. The first fails in the codec, once the pictures are
    // stored, and the second while the ink is stored. The last two fail when the note is made,
    // with both pictures and ink in the library.
    void aFailedImportLeavesNothingToSync_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("message");
        QTest::newRow("the codec refuses the pages")
            << "refuse" << "more pages than a Paper Note holds (1000)";
        QTest::newRow("ink that doesn't read back") << "ink" << "a page's ink couldn't be read back";
        QTest::newRow("pages the store won't keep")
            << "small" << "the pages aren't a Paper Note this version keeps";
        QTest::newRow("no such notebook") << "notebook" << "No such notebook.";
    }

    void aFailedImportLeavesNothingToSync()
    {
        QFETCH(QString, trouble);
        QFETCH(QString, message);
        // Two pages with strokes give two chunks of ink, and the first page has the stroke that
        // unreadableInk spoils.
        codec.note.strokes = {2, 3};
        codec.note.entries.insert(QStringLiteral("Images/a.png"), gridPng(20, 20));
        codec.note.entries.insert(QStringLiteral("Images/b.png"), gridPng(30, 20));
        codec.note.session.images = {reference(QStringLiteral("Images/a.png")),
                                       reference(QStringLiteral("Images/b.png"), Numbers{1, 1, 5, 5})};
        codec.note.media = {QStringLiteral("PDFs/a.pdf")};
        codec.note.entries.insert(QStringLiteral("PDFs/a.pdf"), QByteArrayLiteral("%PDF-1.4"));
        codec.note.refusal = trouble == QLatin1String("refuse") ? message : QString();
        codec.note.unreadableInk = trouble == QLatin1String("ink");
        codec.note.pageTooSmall = trouble == QLatin1String("small");
        // A newly made id belongs to no notebook in this library, so making the note there is
        // refused.
        const QString notebook = trouble == QLatin1String("notebook") ? velm::ids::newId() : QString();

        // A picture another note uses is never marked, even when it has the same bytes.
        QBuffer kept;
        kept.setData(gridPng(20, 20));
        const QString keptId =
            library->addResource(kept, QStringLiteral("kept.png"), QString(), QString(), QString()).id;
        // Makes a note that uses the kept picture. It puts the picture in use, so the clean-up has
        // to leave it unmarked.
        velm::doc::Node document;
        document.type = QStringLiteral("doc");
        paper::Paper other = *paper::readPaper(*paper::paperBlock(paper::newDocument(QStringLiteral("letter"))));
        other.pages.front().objects.push_back(fixture::picture(velm::ids::newId(), keptId, QRectF(0, 0, 50, 50)));
        document.content = {paper::writePaper(other)};
        library->createNote(QString(), QStringLiteral("Other"), store::prepareNote(document));

        try {
            importNotability(*library, packagePath, notebook, QString());
            QFAIL("the import succeeded");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
        // The one note is "Other"; the failed import must not leave a note behind.
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM notes")), 1);
        // The pictures were stored before the failure, and no one will miss them.
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources WHERE kind = 'image'")), 3);
        // The import's own two pictures are marked in all four rows. When the note itself is
        // refused, the two chunks of ink are marked as well, which makes 4. The PDF isn't among
        // them, as it hasn't been stored by then.
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources WHERE orphaned_at IS NOT NULL")),
                 trouble == QLatin1String("refuse") || trouble == QLatin1String("ink") ? 2 : 4);
        QCOMPARE(unusedUnmarked(), 0);
        QVERIFY(library->resource(keptId));
        // The one unmarked resource is the kept picture. The import stored the same bytes as a
        // separate resource, so marking must go by id and not by content.
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources WHERE orphaned_at IS NULL")), 1);
    }

    void aRefusedCompanionNoteLeavesThePaperNote()
    {
        // The library refuses the companion note alone, as a full disk or a damaged file might.
        QSqlQuery refuse(library->database());
        // The trigger stops the insertion of a note whose title ends in " — files". The Paper
        // Note's title, "Suggested", doesn't match and goes in. As a temporary trigger it belongs
        // to this connection and goes with it.
        QVERIFY(refuse.exec(QStringLiteral(
            "CREATE TEMP TRIGGER refuse_files BEFORE INSERT ON notes WHEN NEW.title LIKE '% \u2014 files' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        codec.note.strokes = {1};
        codec.note.entries.insert(QStringLiteral("Images/a.png"), gridPng(10, 10));
        codec.note.session.images = {reference(QStringLiteral("Images/a.png"))};
        codec.note.media = {QStringLiteral("PDFs/a.pdf"), QStringLiteral("Recordings/b.m4a")};
        codec.note.entries.insert(QStringLiteral("PDFs/a.pdf"), QByteArrayLiteral("%PDF-1.4"));
        codec.note.entries.insert(QStringLiteral("Recordings/b.m4a"), QByteArrayLiteral("audio"));

        // The import doesn't throw here. The Paper Note is already complete, so losing the
        // companion is reported as no id and no files.
        const NotabilityImport imported = importPackage();
        QVERIFY(imported.filesNoteId.isEmpty());
        QCOMPARE(imported.files, 0);
        QCOMPARE(library->noteSummary(imported.noteId).bodyKind, QStringLiteral("paper"));
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM notes")), 1);
        // The two files were stored, and with no note to hold them they won't sync.
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources WHERE orphaned_at IS NOT NULL")), 2);
        QCOMPARE(unusedUnmarked(), 0);
    }

    // The package fails to open, which comes before its pictures are read. There is nothing to
    // mark, and the resources table stays empty.
    void anUnreadablePackageStoresNothing()
    {
        codec.openFailure = QStringLiteral("no Session.plist");
        codec.note.entries.insert(QStringLiteral("Images/a.png"), gridPng(20, 20));
        codec.note.session.images = {reference(QStringLiteral("Images/a.png"))};
        try {
            importPackage();
            QFAIL("the import succeeded");
        } catch (const notability::Failure &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("no Session.plist"));
        }
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources")), 0);
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM notes")), 0);
    }

    void theFileImportCountsWhatCameIn_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("unreadable");
        QTest::addColumn<bool>("keptAsAttachment");
        // Two notes are the Paper Note and its companion, two files are the PDF and the recording,
        // and the one unreadable item is the picture missing.png.
        QTest::newRow("a Paper Note and its files") << true << false << 2 << 2 << 1 << false;
        // When the import fails, the package isn't lost: one text note holds the .note file itself
        // as its attachment. The same happens when no import is installed.
        QTest::newRow("a package that fails is kept as a file") << true << true << 1 << 1 << 0 << true;
        QTest::newRow("no import installed") << false << false << 1 << 1 << 0 << true;
    }

    void theFileImportCountsWhatCameIn()
    {
        QFETCH(bool, installed);
        QFETCH(bool, failing);
        QFETCH(int, notes);
        QFETCH(int, files);
        QFETCH(int, unreadable);
        QFETCH(bool, keptAsAttachment);
        // Without this the hook is empty, as cleanup() leaves it, and the file import has nothing
        // to hand the package to.
        if (installed)
            transfer::notabilityImport() = &importNotabilityFile;
        codec.note.strokes = {1};
        codec.note.media = {QStringLiteral("PDFs/a.pdf"), QStringLiteral("Recordings/b.m4a")};
        codec.note.entries.insert(QStringLiteral("PDFs/a.pdf"), QByteArrayLiteral("%PDF-1.4"));
        codec.note.entries.insert(QStringLiteral("Recordings/b.m4a"), QByteArrayLiteral("audio"));
        codec.note.entries.insert(QStringLiteral("Images/a.png"), gridPng(20, 20));
        codec.note.session.images = {reference(QStringLiteral("Images/a.png")),
                                       reference(QStringLiteral("Images/missing.png"))};
        codec.note.refusal = failing ? QStringLiteral("more objects than a Paper Note holds") : QString();

        const transfer::Report report = transfer::importFiles(*library, {packagePath}, QString());
        QCOMPARE(report.notes, notes);
        QCOMPARE(report.files, files);
        QCOMPARE(report.unreadable, unreadable);
        // A package kept as an attachment isn't a failed file; it is named in keptAsAttachments
        // instead.
        QVERIFY(report.failedFiles.isEmpty());
        QCOMPARE(report.keptAsAttachments, keptAsAttachment ? QStringList{QStringLiteral("Cell Biology.note")}
                                                            : QStringList());
        // With two notes made, the last one reported must be the Paper Note and not its companion.
        const store::NoteSummary last = library->noteSummary(report.lastNoteId);
        QCOMPARE(last.bodyKind, keptAsAttachment ? QStringLiteral("text") : QStringLiteral("paper"));
        QCOMPARE(last.title, QStringLiteral("Cell Biology"));
        // In the failing row the picture a.png was stored before the codec refused the pages, so
        // it has to be marked although the file import as a whole succeeds.
        QCOMPARE(unusedUnmarked(), 0);
    }

    // The built-in codec with packages written by Python's zipfile and plistlib: pages, ink, a
    // cropped picture, the typed text and the companion note come through the whole command.
    void aScriptPackageComesInWhole()
    {
        // Installing null takes the fake away and leaves the built-in codec in charge.
        notability::installCodec(nullptr);
        const QString path = dir.filePath(QStringLiteral("Script.note"));
        const QByteArray png = gridPng(64, 48);
        const QJsonObject expected = velm::testing::plist::writeNote(path, QJsonObject{
            {"name", "Lecture 4"},
            {"text", "First line\nSecond line\n  "},
            {"paper", QJsonObject{{"paperSize", "letter"}, {"lineStyle2", "Lines:false:true:0.25"}}},
            {"pageWidth", 612},
            {"curves", QJsonArray{QJsonObject{{"points", QJsonArray{QJsonArray{10, 10}, QJsonArray{50, 60}}}},
                                  QJsonObject{{"points", QJsonArray{QJsonArray{10, 900}, QJsonArray{60, 950}}},
                                              {"style", 4}}}},
            {"images", QJsonArray{QJsonObject{{"path", "Images/scan.png"}, {"origin", QJsonArray{100, 100}},
                                              {"size", QJsonArray{30, 15}}, {"crop", QJsonArray{10, 20, 30, 15}}}}},
            {"metadata", QJsonObject{{"name", "Cell Biology 4"}, {"created", 700000000}, {"modified", 700000100}}},
            {"files", QJsonObject{{"Images/scan.png", QString::fromLatin1(png.toBase64())},
                                  {"PDFs/handout.pdf", QString::fromLatin1(QByteArray("%PDF-1.4 x").toBase64())}}}});
        // The script works out the number of pages on its own. A letter page is 792 high at a
        // width of 612, so the curve that starts at y = 900 falls on the second page.
        QCOMPARE(expected["pages"].toInt(), 2);

        const NotabilityImport imported = importNotability(*library, path, QString(), QStringLiteral("Suggested"));
        QCOMPARE(imported.title, QStringLiteral("Cell Biology 4"));
        QCOMPARE(imported.pages, 2);
        QCOMPARE(imported.strokes, 2);
        QCOMPARE(imported.pictures, 1);
        QCOMPARE(imported.missingPictures, 0);
        QVERIFY(imported.hadTypedText);
        QCOMPARE(imported.files, 1);
        QCOMPARE(companionFiles(imported.filesNoteId).at(0).filename, QStringLiteral("handout.pdf"));

        const paper::Paper stored = *paper::readPaper(*paper::paperBlock(library->note(imported.noteId).document));
        QCOMPARE(stored.size, QStringLiteral("letter"));
        QCOMPARE(stored.templateName, QStringLiteral("ruled"));
        // The line style's 0.25 comes out as 18, which is a quarter of 72.
        QCOMPARE(stored.spacing, 18.0);
        QCOMPARE(stored.pages.size(), std::size_t(2));
        QCOMPARE(stored.pages[0].size, QSizeF(612, 792));
        const paper::PaperPage &first = stored.pages[0];
        // The order is picture, text box, then ink, so the strokes lie over the picture and the
        // typed text.
        QCOMPARE(first.objects.size(), std::size_t(3));
        const auto &image = std::get<paper::PaperImage>(first.objects[0]);
        // The extra brackets keep the preprocessor from splitting the braced lists at their commas
        // into more macro arguments.
        QCOMPARE(std::vector<double>({image.x, image.y, image.w, image.h}), (std::vector<double>{100, 100, 30, 15}));
        const auto &box = std::get<paper::PaperTextBox>(first.objects[1]);
        // The text has three lines, but the last is just spaces and is dropped, which leaves two
        // paragraphs.
        QCOMPARE(box.content.size(), std::size_t(2));
        QCOMPARE(box.content[1].content.at(0).text, QStringLiteral("Second line"));
        // A curve without a style becomes a fountain pen stroke, and the one with style 4, on the
        // second page, a highlighter.
        QCOMPARE(std::get<paper::InkStroke>(first.objects[2]).brush, QStringLiteral("fountain"));
        QCOMPARE(std::get<paper::InkStroke>(stored.pages[1].objects.at(0)).brush, QStringLiteral("highlighter"));

        const store::Resource picture = *library->resource(image.resourceId);
        QImage cropped;
        QVERIFY(cropped.loadFromData(storedBytes(picture), "PNG"));
        QCOMPARE(cropped.size(), QSize(30, 15));
        // The crop starts at (10, 20), so its first pixel must be red 10 and green 20. This shows
        // that the real codec passes the crop on as x, y, width and height.
        QCOMPARE(cropped.pixel(0, 0), qRgb(10, 20, 0));
        QCOMPARE(unusedUnmarked(), 0);
    }

    // A point that the scale carries out of the point codec's range ends the import after the
    // picture was stored: the picture is marked, no note is made.
    void aScriptPackageThatFailsLeavesNothingToSync()
    {
        notability::installCodec(nullptr);
        const QString path = dir.filePath(QStringLiteral("Broken.note"));
        // The single point is wrapped in a QJsonValue, because an array in braces with one array
        // inside could be taken as a copy of the inner one, and a level of nesting would be lost.
        velm::testing::plist::writeNote(path, QJsonObject{
            {"pageWidth", 36},
            {"curves", QJsonArray{QJsonObject{{"points", QJsonArray{QJsonValue(QJsonArray{9000000, 10})}}}}},
            {"images", QJsonArray{QJsonObject{{"path", "Images/a.png"}, {"origin", QJsonArray{1, 1}},
                                              {"size", QJsonArray{4, 4}}}}},
            {"files", QJsonObject{{"Images/a.png", QString::fromLatin1(gridPng(4, 4).toBase64())},
                                  {"PDFs/a.pdf", QString::fromLatin1(QByteArray("%PDF-1.4 x").toBase64())}}}});
        try {
            importNotability(*library, path, QString(), QStringLiteral("Suggested"));
            QFAIL("the import succeeded");
        } catch (const notability::Failure &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("a stroke's points are out of range"));
        }
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM notes")), 0);
        // The one resource is the picture. The PDF isn't stored, since the import ended before it
        // came to the companion's files.
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources")), 1);
        QCOMPARE(unusedUnmarked(), 0);
    }

    void aDamagedScriptPackageIsRefused()
    {
        notability::installCodec(nullptr);
        const QString path = dir.filePath(QStringLiteral("NoSession.note"));
        // The Session.plist lies two folders down, in N/Sub, and isn't accepted as the note's own.
        // The package is refused as if it had none.
        velm::testing::plist::writeZip(path, QJsonArray{QJsonValue(velm::testing::plist::zipEntry("N/Sub/Session.plist"))});
        try {
            importNotability(*library, path, QString(), QStringLiteral("Suggested"));
            QFAIL("the import succeeded");
        } catch (const notability::Failure &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("no Session.plist"));
        }
        QCOMPARE(count(*library, QStringLiteral("SELECT count(*) FROM resources")), 0);
    }
};

// A Q_OBJECT class declared in a .cpp needs its generated .moc included in the same file, as is
// done below. Without it the program wouldn't link, and Qt Test finds the slots through that code.
VELM_TEST_MAIN(TestNotabilityImport)

#include "tst_notabilityimport.moc"

} // namespace tst_notabilityimport
