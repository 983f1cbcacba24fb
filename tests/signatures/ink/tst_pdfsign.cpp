/*
 * Checks the signing of PDF files: signPdf gets a document, a list of placements and a table of
 * PNG pictures, and returns the document with an update appended or throws PdfSignError. The
 * helpers build small documents and pictures, turn the error into a number, and read a signed copy
 * back through the reader or through outside programs. The tests go from error order and exact
 * bytes, through matrices, names and forms of page content, to content that would hide a stamp
 * drawn after it. Seeded tests and a corpus run then repeat the checks on many pages. Most
 * documents come from PdfBuilder, where objects must be written before classic() closes the file
 * with its table and trailer.
 */
#include "pdffixtures.h"
#include "signatures/ink/deflate.h"
#include "signatures/ink/pdfsign.h"
#include "signatures/ink/png.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// Test tables carry this type in a column, which needs a metatype. The macro specialises a Qt
// template and so has to stand outside the namespace below.
Q_DECLARE_METATYPE(std::vector<velm::ink::Placement>)

namespace tst_pdfsign {

using namespace velm::ink;
using velm::testing::PdfBuilder;

// Colours rise from left to right and from top to bottom, so a turned or mirrored stamp can be
// told from a right one. With translucent set, a band around the middle row is opaque and the rest
// fades in from the left. For 30 x 10 the band is rows 4 to 6, and elsewhere alpha runs from 0 to
// 255 * 29 / 30 = 246.
RgbaImage picture(int width, int height, bool translucent)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = pixels.data() + (std::size_t(y) * width + x) * 4;
            p[0] = std::uint8_t(20 + 200 * x / width);
            p[1] = std::uint8_t(30 + 150 * y / height);
            p[2] = std::uint8_t(140);
            p[3] = translucent ? std::uint8_t(std::abs(y - height / 2) < height / 4 ? 255 : 255 * x / width) : 255;
        }
    }
    return *RgbaImage::make(width, height, std::move(pixels));
}

QByteArray pngOf(int width, int height, bool translucent) { return png::encode(picture(width, height, translucent)); }

// The objects are 1 to 3 and /Size is 4, so the first object a signature adds is number 4. Tests
// that look for object numbers in the update rely on this.
QByteArray simplePdf(const QByteArray &pageExtra = " /MediaBox [0 0 612 792]")
{
    PdfBuilder pdf = velm::testing::simpleDocument(pageExtra, "");
    pdf.classic(" /Size 4 /Root 1 0 R");
    return pdf.data;
}

// Gives -1 when signing succeeds, otherwise the error's kind as a number. The tables below expect
// 0 for what is no PDF, 1 for an encrypted file, 2 for a page out of range, 3 for a bad placement,
// 4 for a picture key not in the table, 5 for a picture that can't be used or compressed, and 6
// for page content that can't be read whole.
int signKind(const QByteArray &pdf, const std::vector<Placement> &placements, const QHash<QString, QByteArray> &images)
{
    try {
        signPdf(pdf, placements, images);
    } catch (const PdfSignError &error) {
        return int(error.kind);
    }
    return -1;
}

// The signed copy read back through the file reader.
struct Readback {
    std::unique_ptr<pdf::PdfFile> file;
    std::vector<pdf::PdfFile::Page> pages;
};

Readback readBack(const QByteArray &data)
{
    Readback back;
    back.file = std::make_unique<pdf::PdfFile>(data, false);
    back.pages = back.file->pages();
    return back;
}

// Gives the value as the library's own writer puts it, so expected strings have to follow that
// writer's spacing, such as "[10 0 R 11 0 R 12 0 R]".
QByteArray text(const pdf::Value &value)
{
    pdf::Bytes out;
    value.write(out);
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

// Returns the stream's bytes as stored, with no filter undone. That fits the stamp streams read
// here, which the signer writes uncompressed. The bytes are copied out before the resolved value
// goes away.
QByteArray streamText(pdf::PdfFile &file, const pdf::Value &reference)
{
    const pdf::Value stream = file.resolve(&reference);
    const pdf::ByteSlice &data = stream.streamData;
    return QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.length));
}

using Placements = std::vector<Placement>;
using Images = QHash<QString, QByteArray>;

// A one-page PDF whose page draws the given content streams in order; a stream given as
// "flate:" followed by text is stored compressed, "junk:" as FlateDecode data that doesn't inflate.
QByteArray pageWithContents(const QList<QByteArray> &streams)
{
    // The references are needed inside the page object, which is written before the streams, so
    // the numbers are fixed here: stream k becomes object 5 + k. The loop that writes the streams
    // must use the same sum.
    QByteArray references;
    for (int k = 0; k < streams.size(); ++k)
        references += " " + QByteArray::number(5 + k) + " 0 R";
    PdfBuilder pdf =
        velm::testing::simpleDocument(" /MediaBox [0 0 200 200] /Contents [" + references + " ]", "");
    for (int k = 0; k < streams.size(); ++k) {
        QByteArray payload = streams[k];
        QByteArray dict;
        if (payload.startsWith("flate:")) {
            const QByteArray plain = payload.mid(6);
            const pdf::Bytes packed = zlib::deflate(reinterpret_cast<const std::uint8_t *>(plain.constData()),
                                                    std::uint32_t(plain.size()));
            payload = QByteArray(reinterpret_cast<const char *>(packed.data()), qsizetype(packed.size()));
            dict = " /Filter /FlateDecode";
        } else if (payload.startsWith("empty:")) {
            // A stream that names FlateDecode but holds no bytes, not even a compressed empty
            // text.
            payload.clear();
            dict = " /Filter /FlateDecode";
        } else if (payload.startsWith("junk:")) {
            // The first two bytes are a regular zlib header. The low bits of the FF after it name
            // a block type that deflate reserves, so inflating fails at the first block.
            payload = "x\x9c\xff\xfe not deflate data";
            dict = " /Filter /FlateDecode";
        }
        pdf.stream(5 + k, dict, payload, QByteArray::number(payload.size()));
    }
    // /Size is one above the highest number: with two streams, objects 5 and 6, it is 7.
    pdf.classic(" /Size " + QByteArray::number(5 + streams.size()) + " /Root 1 0 R");
    return pdf.data;
}

// A document of 200 x 200 pages for the viewers, with one optional-content layer "oc1" that is
// off. Each page is its list of content streams, written as pageWithContents does; besides,
// "lzw:" is text under LZWDecode, "object:" a body that is no stream, "missing:" a reference to
// no object, and a list starting with "single:" has its one stream as /Contents without an array.
QByteArray viewerDocument(const QList<QList<QByteArray>> &pages)
{
    PdfBuilder pdf;
    // Objects 1 to 3 are the catalog, the page tree and the layer; then come the pages and after
    // them their streams. With two pages, these are objects 4 and 5 and the first stream is 6.
    const qint64 firstPage = 4;
    qint64 next = firstPage + pages.size();
    QByteArray kids;
    for (int k = 0; k < pages.size(); ++k)
        kids += " " + QByteArray::number(firstPage + k) + " 0 R";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [3 0 R] /D << /OFF [3 0 R] >> >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + " ] /Count " + QByteArray::number(pages.size()) + " >>");
    pdf.object(3, "<< /Type /OCG /Name (Hidden layer) >>");
    QList<std::pair<qint64, QByteArray>> streams;
    for (int k = 0; k < pages.size(); ++k) {
        // A copy, because the "single:" mark is taken off before the items are numbered.
        QList<QByteArray> list = pages[k];
        const bool single = !list.isEmpty() && list.first() == "single:";
        if (single)
            list.removeFirst();
        QByteArray references;
        for (const QByteArray &item : list) {
            // Points to a number far above those given out here and uses up none itself, so the
            // numbering of the streams stays without gaps.
            if (item == "missing:") {
                references += " 9999 0 R";
                continue;
            }
            references += " " + QByteArray::number(next) + " 0 R";
            // The reference above was written with the same number; next moves on only after both
            // have used it.
            streams.append({next++, item});
        }
        // Without the array, the reference stands alone as the value, so a list marked "single:"
        // may hold one item.
        const QByteArray contents = single ? references : "[" + references + " ]";
        pdf.object(firstPage + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Properties "
                                  "<< /oc1 3 0 R >> >> /Contents " + contents + " >>");
    }
    for (const auto &[number, item] : streams) {
        QByteArray payload = item;
        QByteArray dict;
        // The body is written as a plain object under the number the page refers to. The page then
        // points at something that exists but is not a stream.
        if (payload.startsWith("object:")) {
            pdf.object(number, payload.mid(7));
            continue;
        }
        if (payload.startsWith("flate:")) {
            const QByteArray plain = payload.mid(6);
            const pdf::Bytes packed = zlib::deflate(reinterpret_cast<const std::uint8_t *>(plain.constData()),
                                                    std::uint32_t(plain.size()));
            payload = QByteArray(reinterpret_cast<const char *>(packed.data()), qsizetype(packed.size()));
            dict = " /Filter /FlateDecode";
        } else if (payload.startsWith("lzw:")) {
            // The text is labelled LZWDecode but not encoded, so what a reader does with it
            // depends on that filter.
            payload = payload.mid(4);
            dict = " /Filter /LZWDecode";
        }
        pdf.stream(number, dict, payload, QByteArray::number(payload.size()));
    }
    // After the last stream, next is one above the highest number in use, which is what /Size must
    // be.
    pdf.classic(" /Size " + QByteArray::number(next) + " /Root 1 0 R");
    return pdf.data;
}

// An opaque black picture.
QByteArray blackPng()
{
    RgbaImage black = picture(8, 4, false);
    // Clearing the whole buffer also sets alpha to 0, which would make the picture invisible. The
    // loop after it puts every fourth byte back to 255.
    std::fill(black.pixels.begin(), black.pixels.end(), std::uint8_t(0));
    for (std::size_t k = 3; k < black.pixels.size(); k += 4)
        black.pixels[k] = 255;
    return png::encode(black);
}

// Where every test puts its stamp: the middle of a 200 x 200 page.
const Placement middleStamp{"black", 0, 50, 50, 100, 100};

// The pages a viewer ("pdftoppm" or mupdf's "mutool") draws from `pdf` at 72 dots per inch, in
// grey, in page order; empty when it fails.
QList<QImage> viewerPages(const QString &viewer, const QByteArray &pdf)
{
    // The folder is removed when the function returns, so the images are loaded into memory before
    // that.
    QTemporaryDir dir;
    QFile file(dir.filePath("copy.pdf"));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(pdf);
    // Closing writes out what is still buffered; the viewer reads the file from its own process.
    file.close();
    QProcess render;
    // At 72 dots per inch one point is one pixel, so a 200 x 200 page gives an image of that size.
    // pdftoppm adds "-" and the page number to the name "page", so its files match the same
    // pattern as those of mutool.
    if (viewer == "mutool")
        render.start("mutool", {"draw", "-q", "-r", "72", "-c", "gray", "-o", dir.filePath("page-%04d.pgm"), file.fileName()});
    else
        render.start("pdftoppm", {"-gray", "-r", "72", file.fileName(), dir.filePath("page")});
    if (!render.waitForFinished(240000) || render.exitCode() != 0)
        return {};
    QList<QImage> pages;
    // The names are padded, so their order is the pages'.
    for (const QString &name : QDir(dir.path()).entryList({"page-*.pgm"}, QDir::Files, QDir::Name))
        pages.append(QImage(dir.filePath(name)));
    return pages;
}

// Whether the page shows the middle stamp whole: every pixel inside it (a pixel's margin left
// for antialiasing) is black.
bool showsStamp(const QImage &page)
{
    // Another size would mean another scale, and the fixed pixel positions below would no longer
    // lie inside the stamp.
    if (page.size() != QSize(200, 200))
        return false;
    // The stamp fills pixels 50 to 149; 52 to 147 are looked at.
    for (int y = 52; y < 148; ++y) {
        for (int x = 52; x < 148; ++x) {
            // 0 is black and 255 white. The limit of 60 leaves room for slight differences in
            // drawing, while the page's 0.8 grey, about 204, still counts as not covered.
            if (qGray(page.pixel(x, y)) > 60)
                return false;
        }
    }
    return true;
}

// qpdf's warnings on a file, or "failed" when it can't read it. qpdf finds the end of inline image
// data by a rule of its own and warns where it guesses wrong; the copy must add no warning to the
// original's.
QSet<QByteArray> qpdfWarnings(const QByteArray &pdf)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("copy.pdf"));
    if (!file.open(QIODevice::WriteOnly))
        return {"failed"};
    file.write(pdf);
    file.close();
    QProcess check;
    check.start("qpdf", {"--check", file.fileName()});
    // qpdf ends with 3 when it found warnings but could read the file, so 0 and 3 both go on to
    // the warnings.
    if (!check.waitForFinished(120000) || check.exitStatus() != QProcess::NormalExit ||
        (check.exitCode() != 0 && check.exitCode() != 3))
        return {"failed"};
    QSet<QByteArray> warnings;
    for (const QByteArray &line : check.readAllStandardError().split('\n'))
        if (line.startsWith("WARNING")) {
            // A content warning names the page and what went wrong; its streams and offsets
            // change with the signature's.
            const qsizetype page = line.indexOf("page object ");
            // The last "): " is taken because the part before it may hold brackets of its own.
            const qsizetype what = line.lastIndexOf("): ");
            if (page >= 0 && what > page)
                warnings.insert(line.mid(page, line.indexOf(" stream", page) - page) + line.mid(what + 1));
            else
                warnings.insert(line.mid(line.indexOf(':')));
        }
    return warnings;
}

// The warnings qpdf has for the copy and not for the original, one a line.
QByteArray qpdfAdds(const QByteArray &original, const QByteArray &copy)
{
    const QSet<QByteArray> added = qpdfWarnings(copy) - qpdfWarnings(original);
    return QList<QByteArray>(added.begin(), added.end()).join('\n');
}

// One piece of page content for the seeded viewer test: what may leave the graphics state
// changed, clipped, scaled, in a text object or in hidden marked content.
QByteArray statePiece(QRandomGenerator &random)
{
    // Q stands in the list twice, so restores come up twice as often as saves and many pages
    // restore below their start. No piece ends inside a string, array, comment or inline image,
    // and this is why the seeded pages must all be signed. The image's data is 7 bytes, 01, " EI
    // (" and 02, matching its /W 7.
    static const QByteArrayList pieces{"q",
                                       "Q",
                                       "Q",
                                       "0.001 0 0 0.001 0 0 cm",
                                       "2 0 0 2 -100 -100 cm",
                                       "1 0 0 1 300 300 cm",
                                       "0 0 1 1 re W n",
                                       "160 160 10 10 re W n",
                                       "/OC /oc1 BDC",
                                       "/Span << /MCID 3 >> BDC",
                                       "/Artifact BMC",
                                       "EMC",
                                       "BT",
                                       "ET",
                                       "1 1 1 rg 1 g 7 Tr",
                                       "0.8 g 0 0 20 20 re f",
                                       "[(q) (Q)] 0 d",
                                       "3 w 1 J",
                                       "% Q q\n",
                                       "BI /W 7 /H 1 /CS /G /BPC 8 ID \x01 EI (\x02 EI"};
    return pieces.at(random.bounded(int(pieces.size())));
}

// Content built token by token for the seeded test, with whether each prefix ends inside
// something still open.
struct GeneratedContent {
    QByteArray bytes;
    // One entry is added with each byte, so the state after a prefix of n bytes stands in entry n
    // - 1. The empty prefix has no entry and counts as closed.
    std::vector<bool> openAfter; // [k]: the first k bytes leave something open
};

// Appends one random token or construct and records, byte by byte, whether the content is open
// there. Arrays and dictionaries call it again with a greater depth for what they hold. From depth
// 4 on only the first four cases are drawn, none of which nests, so the recursion ends.
void appendPiece(GeneratedContent &out, QRandomGenerator &random, int depth)
{
    // Gives the same flag to all bytes of the text. A token whose state changes on the way has to
    // be written in several calls.
    const auto put = [&out](const QByteArray &text, bool open) {
        for (const char c : text) {
            out.bytes.append(c);
            out.openAfter.push_back(open);
        }
    };
    // Whatever is open around this piece keeps every prefix inside it open.
    const bool around = depth > 0;
    switch (random.bounded(depth > 3 ? 4 : 9)) {
    case 0:
        put(QByteArray::number(random.bounded(-500, 500)) + " ", around);
        break;
    case 1:
        put(QByteArrayList{"q", "Q", "cm", "Tj", "BT", "ET", "re", "f", "Do"}.at(random.bounded(9)) + " ",
            around);
        break;
    case 2:
        put("/" + QByteArrayList{"F1", "A", "MCID", "Sig"}.at(random.bounded(4)) + " ", around);
        break;
    case 3: {
        // A literal string with a nested pair and an escaped parenthesis; closed only by its last byte.
        const QByteArray inner =
            QByteArrayList{"ab", "a(b)c", "x\\)y", "\\(", "(())", "\\\\"}.at(random.bounded(6));
        // The inner texts are balanced or escape their parentheses, so none of them closes the
        // string early. The flag turns back to that of the surroundings with the last parenthesis.
        put("(" + inner, true);
        put(")", around);
        put(" ", around);
        break;
    }
    case 4:
        // Open from the first "<" on; the digits don't change that.
        put("<0a1B2c", true);
        put(">", around);
        put(" ", around);
        break;
    case 5:
        put("[", true);
        // Holds none, one or two pieces, so empty arrays occur too.
        for (int k = random.bounded(3); k > 0; --k)
            appendPiece(out, random, depth + 1);
        put("]", around);
        put(" ", around);
        break;
    case 6:
        // Both bytes count as open: after the first, the content could be the start of a hex
        // string, after the second it is a dictionary.
        put("<<", true);
        for (int k = random.bounded(3); k > 0; --k) {
            // Each value gets a key before it, so the dictionary is made of pairs.
            put(" /K ", true);
            appendPiece(out, random, depth + 1);
        }
        // One ">" doesn't end a dictionary. With the content cut between the two it is still open.
        put(">", true);
        put(">", around);
        put(" ", around);
        break;
    case 7:
        // A comment is made at the outermost level alone, because its line end is recorded as
        // closed, which would be wrong inside an array or dictionary. There a number takes its
        // place.
        if (around) {
            put("1 ", around);
            break;
        }
        // The brackets inside the note must count for nothing: the line end closes it although
        // they are never matched.
        put("% a note (unclosed [ <<", true);
        put("\n", false);
        break;
    default:
        // Left to the outermost level for the same reason as the comment: its end is recorded as
        // closed.
        if (around) {
            put("2 ", around);
            break;
        }
        // Image data holds no "E", so only the real end mark ends it.
        put("B", false); // the fill operator, until the next byte makes it more
        // The two data bytes are what 2 x 1 pixels of 8-bit grey need. The first byte written here
        // completes BI, and from there the image is open.
        put("I /W 2 /H 1 /CS /G /BPC 8 ID \x80\x7f", true);
        put(" E", true);
        put("I", false);
        put(" ", false);
        break;
    }
}

// QTest runs a slot once for each row of the slot with the same name and "_data", which fills the
// table the QFETCH lines read.
class PdfSignTest : public QObject {
    Q_OBJECT

private slots:
    void failures_data()
    {
        QTest::addColumn<QByteArray>("pdf");
        QTest::addColumn<Placements>("placements");
        QTest::addColumn<Images>("images");
        QTest::addColumn<int>("kind");
        const QByteArray good = simplePdf();
        const Images table{{"a", pngOf(30, 10, true)}};
        const Placement fine{"a", 0, 10, 10, 100, 40};
        // Copies the good placement and changes one field, so a row's result can be put down to
        // that field.
        auto with = [&](auto change) {
            Placement p = fine;
            change(p);
            return Placements{p};
        };
        QTest::newRow("signs") << good << Placements{fine} << table << -1;
        // Both the placement and the file are bad, and the expected kind is the placement's:
        // placements are checked before the file is parsed.
        QTest::newRow("width 0, not a PDF") << QByteArray("hello") << with([](Placement &p) { p.width = 0; }) << table << 3;
        QTest::newRow("negative height") << good << with([](Placement &p) { p.height = -1; }) << table << 3;
        QTest::newRow("infinite x") << good << with([](Placement &p) { p.x = qInf(); }) << table << 3;
        QTest::newRow("x 2e9") << good << with([](Placement &p) { p.x = 2e9; }) << table << 3;
        QTest::newRow("y not a number") << good << with([](Placement &p) { p.y = qQNaN(); }) << table << 3;
        // Together with the row for 2e9 this fixes the allowed range from both sides: 1e9 in size
        // is still accepted.
        QTest::newRow("x -1e9 is allowed") << good << with([](Placement &p) { p.x = -1e9; }) << table << -1;
        // The first placement is good and the second has height 0, so the check must not stop at
        // the first.
        QTest::newRow("bad placement after a good one") << QByteArray("x")
                                                        << Placements{fine, Placement{"a", 0, 0, 0, 1, 0}} << table << 3;
        QTest::newRow("not a PDF") << QByteArray("hello, this is text") << Placements{fine} << table << 0;
        PdfBuilder locked = velm::testing::simpleDocument(" /MediaBox [0 0 612 792]", "");
        locked.object(4, "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>");
        locked.classic(" /Size 5 /Root 1 0 R /Encrypt 4 0 R");
        QTest::newRow("encrypted") << locked.data << Placements{fine} << table << 1;
        // Encryption is reported before the page number is looked at.
        QTest::newRow("encrypted before a bad page") << locked.data << with([](Placement &p) { p.page = 9; }) << table << 1;
        QTest::newRow("page -1") << good << with([](Placement &p) { p.page = -1; }) << table << 2;
        // Pages count from 0, so in a document of one page number 1 is the first that doesn't
        // exist.
        QTest::newRow("page equal to the count") << good << with([](Placement &p) { p.page = 1; }) << table << 2;
        QTest::newRow("missing key") << good << with([](Placement &p) { p.image = "b"; }) << table << 4;
        QTest::newRow("empty table") << good << Placements{fine} << Images() << 4;
        // The page numbers must not all be checked first: that would report the second placement's
        // page 5 as kind 2.
        QTest::newRow("missing key before a bad page")
            << good << Placements{Placement{"b", 0, 1, 1, 1, 1}, Placement{"a", 5, 1, 1, 1, 1}} << table << 4;
        // The pictures are decoded after the page numbers are checked, so the text that is no PNG
        // isn't what gets reported.
        QTest::newRow("bad page before a bad picture")
            << good << Placements{fine, Placement{"a", 5, 1, 1, 1, 1}} << Images{{"a", "not a png"}} << 2;
        QTest::newRow("JPEG bytes") << good << Placements{fine}
                                    << Images{{"a", QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0\xff\xdb", 26)}} << 5;
        QByteArray flipped = pngOf(30, 10, true);
        // Flips one bit behind the signature and header chunk, which take the first 33 bytes of a
        // PNG. The size in the header is therefore still good.
        flipped[40] = char(flipped[40] ^ 4);
        QTest::newRow("damaged PNG") << good << Placements{fine} << Images{{"a", flipped}} << 5;
        // 4096 x 4096 is 16,777,216 pixels and is still accepted; one column more makes 16,781,312
        // and is refused.
        QTest::newRow("4096 x 4096") << good << Placements{fine} << Images{{"a", pngOf(4096, 4096, false)}} << -1;
        QTest::newRow("4097 x 4096") << good << Placements{fine} << Images{{"a", pngOf(4097, 4096, false)}} << 5;
        // The header alone refuses it: the data behind it is never inflated.
        QByteArray huge = pngOf(1, 1, false);
        huge.replace(16, 8, QByteArray("\x01\0\0\0\0\0\0\x01", 8));
        QTest::newRow("16,777,217 wide by its header") << good << Placements{fine} << Images{{"a", huge}} << 5;
        // A picture that no placement names isn't decoded, so junk in the table does no harm.
        QTest::newRow("unused damaged picture is not read")
            << good << Placements{fine} << Images{{"a", pngOf(3, 3, false)}, {"b", "junk"}} << -1;
    }
    void failures()
    {
        QFETCH(QByteArray, pdf);
        QFETCH(Placements, placements);
        QFETCH(Images, images);
        QFETCH(int, kind);
        QCOMPARE(signKind(pdf, placements, images), kind);
    }

    void pageSizesFollowTheRotation()
    {
        PdfBuilder pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The MediaBox stands on the tree node and both pages inherit it. The first has a CropBox
        // as well, which takes precedence.
        pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
        pdf.object(3, "<< /Type /Page /Parent 2 0 R /Rotate 90 /CropBox [10 20 110 320] >>");
        pdf.object(4, "<< /Type /Page /Parent 2 0 R >>");
        pdf.classic(" /Size 5 /Root 1 0 R");
        const auto sizes = pdf::pageSizes(pdf.data);
        QCOMPARE(sizes.size(), std::size_t(2));
        // The CropBox is 110 - 10 = 100 wide and 320 - 20 = 300 high. Turned by 90 degrees it is
        // shown 300 wide and 100 high.
        QCOMPARE(sizes[0].width, 300.0);
        QCOMPARE(sizes[0].height, 100.0);
        QCOMPARE(sizes[0].rotate, 90);
        // The box keeps the unturned page: its first entry is the left edge and its third the
        // width of 100, not the right edge of 110.
        QCOMPARE(sizes[0].box[0], 10.0);
        QCOMPARE(sizes[0].box[2], 100.0);
        QCOMPARE(sizes[1].width, 612.0);
        try {
            pdf::pageSizes("not a pdf at all");
            // Reached when nothing was thrown; QFAIL leaves the test at once.
            QFAIL("no error");
        } catch (const PdfSignError &error) {
            QCOMPARE(int(error.kind), 0);
        }
    }

    // The update of the worked example, byte for byte: the mask, the image, the two brackets, the
    // stamp, the page again and a classic section with the runs "4 1" and "10 5".
    void workedUpdate()
    {
        PdfBuilder builder;
        builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        builder.object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
        builder.object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /ProcSet [/PDF] >> >>");
        builder.stream(5, "", "0 0 m 10 10 l S", "15");
        // /Size is 10 although the highest object is 5. New objects are numbered from /Size on, so
        // 6 to 9 stay unused and the table needs two separate runs.
        builder.classic(" /Size 10 /Root 1 0 R");
        const QByteArray input = builder.data;
        const qint64 startxref = builder.lastXref;
        // The second pixel has alpha 128, so a mask is needed. The signer splits the picture into
        // the alpha bytes 255 and 128 and the six colour bytes.
        const RgbaImage image = *RgbaImage::make(2, 1, {200, 10, 20, 255, 30, 40, 50, 128});
        const QByteArray signedCopy = signPdf(input, {Placement{"sig", 0, 72, 96.5, 150, 50}}, {{"sig", png::encode(image)}});
        QVERIFY(signedCopy.startsWith(input));

        // Uses the same compressor as the signer, so the comparison is about layout, keys and
        // offsets and doesn't depend on how the data is packed.
        auto deflated = [](std::vector<std::uint8_t> raw) {
            const auto out = zlib::deflate(raw.data(), std::uint32_t(raw.size()));
            return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
        };
        const QByteArray mask = deflated({255, 128});
        const QByteArray rgb = deflated({200, 10, 20, 30, 40, 50});
        QByteArray expected;
        QMap<int, qint64> offsets;
        // Offsets count from the start of the whole file, so the length of the input is added, and
        // they must be taken before the object is appended. The calls below have to follow the
        // order in which the signer writes.
        auto object = [&](int number, const QByteArray &body) {
            offsets[number] = input.size() + expected.size();
            expected += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
        };
        const QByteArray image2x1 = "<</Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace ";
        // The mask comes first, as object 10, and the picture refers to it as its SMask.
        object(10, image2x1 + "/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length "
                       + QByteArray::number(mask.size()) + " >>\nstream\n" + mask + "\nendstream");
        object(11, image2x1 + "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /SMask 10 0 R /Length "
                       + QByteArray::number(rgb.size()) + " >>\nstream\n" + rgb + "\nendstream");
        // The length of 2 covers the q and its line end; the empty line before endstream is the
        // writer's own.
        object(12, "<</Length 2 >>\nstream\nq\n\nendstream");
        object(13, "<</Length 2 >>\nstream\nQ\n\nendstream");
        // The matrix stretches the unit square to 150 x 50 and moves it to 72, 96.5. Its own q and
        // Q keep it from affecting what follows.
        const QByteArray stamp = "q 150 0 0 50 72 96.5 cm /VelmSig1 Do Q\n";
        object(14, "<</Length " + QByteArray::number(stamp.size()) + " >>\nstream\n" + stamp + "\nendstream");
        // The page keeps its number 4, so the references to it stay good. Its Contents value is
        // replaced in place by the old stream between the brackets and the stamp, and XObject
        // joins the resources already there.
        object(4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [12 0 R 5 0 R 13 0 R 14 0 R] "
                  "/Resources <</ProcSet [/PDF] /XObject <</VelmSig1 11 0 R >> >> >>");
        const qint64 xref = input.size() + expected.size();
        // An entry is 20 bytes: ten digits for the offset, then ten for the rest with its two-byte
        // line end. Readers find entries by that fixed size.
        auto row = [&](int number) { return QByteArray::number(offsets[number]).rightJustified(10, '0') + " 00000 n\r\n"; };
        expected += "xref\n4 1\n" + row(4) + "10 5\n" + row(10) + row(11) + row(12) + row(13) + row(14);
        // The highest object is now 14, so /Size becomes 15. /Prev leads back to the original's
        // table, which still covers the untouched objects.
        expected += "trailer\n<</Root 1 0 R /Size 15 /Prev " + QByteArray::number(startxref) + " >>\nstartxref\n"
                    + QByteArray::number(xref) + "\n%%EOF\n";
        QCOMPARE(signedCopy.mid(input.size()), expected);
    }

    void twoPlacementsShareOneImage()
    {
        const QByteArray signedCopy =
            signPdf(simplePdf(), {Placement{"a", 0, 10, 20, 100, 40}, Placement{"a", 0, 300, 400, 50, 20}},
                    {{"a", pngOf(30, 10, false)}});
        // simplePdf() gives the same bytes at each call, so its length marks where the update
        // starts.
        const QByteArray update = signedCopy.mid(simplePdf().size());
        QCOMPARE(update.count("/Subtype /Image"), 1);
        QVERIFY(!update.contains("/SMask"));
        QVERIFY(!update.contains("/DeviceGray"));
        Readback back = readBack(signedCopy);
        const pdf::Dict &page = back.pages[0].dict;
        const pdf::Value resources = back.file->resolve(page.find("Resources"));
        const pdf::Value *xobjects = resources.dict()->find("XObject");
        // Each placement gets a name of its own, but both names lead to the one image object.
        QCOMPARE(text(*xobjects->dict()->find("VelmSig1")), text(*xobjects->dict()->find("VelmSig2")));
        const pdf::Value *contents = page.find("Contents");
        QCOMPARE(contents->items.size(), std::size_t(3)); // no old content: brackets and the stamp
        // One stream draws both placements, in the order they were passed.
        QCOMPARE(streamText(*back.file, contents->items[2]),
                 QByteArray("q 100 0 0 40 10 20 cm /VelmSig1 Do Q\nq 50 0 0 20 300 400 cm /VelmSig2 Do Q\n"));
    }

    void maskOnlyWhenSomeAlphaIsBelow255()
    {
        RgbaImage image = picture(5, 5, false);
        const QByteArray opaque = signPdf(simplePdf(), {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", png::encode(image)}});
        QVERIFY(!opaque.contains("/SMask"));
        // The alpha byte of pixel 12, the middle one of 5 x 5 pixels. A single value of 254 is
        // enough to call for a mask.
        image.pixels[4 * 12 + 3] = 254;
        const QByteArray masked = signPdf(simplePdf(), {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", png::encode(image)}});
        QCOMPARE(masked.count("/SMask"), 1);
        QCOMPARE(masked.count("/ColorSpace /DeviceGray"), 1);
    }

    void matrices_data()
    {
        // The placement is measured from the lower left corner of the page as shown. At 90 degrees
        // its corner 100, 50 lies at 612 - 50 = 562, 100 on the unturned page, at 180 at 612 - 100
        // = 512 and 792 - 50 = 742, at 270 at 50 and 792 - 100 = 692.
        QTest::addColumn<int>("rotate");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("0") << 0 << QByteArray("q 200 0 0 80 100 50 cm /VelmSig1 Do Q\n");
        QTest::newRow("90") << 90 << QByteArray("q 0 200 -80 0 562 100 cm /VelmSig1 Do Q\n");
        QTest::newRow("180") << 180 << QByteArray("q -200 0 0 -80 512 742 cm /VelmSig1 Do Q\n");
        QTest::newRow("270") << 270 << QByteArray("q 0 -200 80 0 50 692 cm /VelmSig1 Do Q\n");
        QTest::newRow("-90 is 270") << -90 << QByteArray("q 0 -200 80 0 50 692 cm /VelmSig1 Do Q\n");
    }
    void matrices()
    {
        QFETCH(int, rotate);
        QFETCH(QByteArray, line);
        const QByteArray input = simplePdf(" /MediaBox [0 0 612 792] /Rotate " + QByteArray::number(rotate));
        const QByteArray signedCopy = signPdf(input, {Placement{"a", 0, 100, 50, 200, 80}}, {{"a", pngOf(4, 4, false)}});
        Readback back = readBack(signedCopy);
        const pdf::Value *contents = back.pages[0].dict.find("Contents");
        // The stamp is the last stream, behind the closing bracket.
        QCOMPARE(streamText(*back.file, contents->items.back()), line);
    }

    void boxOriginMoves()
    {
        // Inside a CropBox the corner counts from the box: it is 300 wide, so x becomes 10 + 300 -
        // 50 = 260 and y becomes 20 + 100 = 120.
        const QByteArray input = simplePdf(" /MediaBox [0 0 612 792] /CropBox [10 20 310 420] /Rotate 90");
        const QByteArray signedCopy = signPdf(input, {Placement{"a", 0, 100, 50, 200, 80}}, {{"a", pngOf(4, 4, false)}});
        Readback back = readBack(signedCopy);
        QCOMPARE(streamText(*back.file, back.pages[0].dict.find("Contents")->items.back()),
                 QByteArray("q 0 200 -80 0 260 120 cm /VelmSig1 Do Q\n"));
    }

    void contentsForms_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QByteArray>("expected"); // between the brackets
        QTest::newRow("one stream") << QByteArray(" /Contents 5 0 R") << QByteArray("5 0 R");
        QTest::newRow("direct array of three") << QByteArray(" /Contents [5 0 R 6 0 R 7 0 R]") << QByteArray("5 0 R 6 0 R 7 0 R");
        // The array's items are taken over one by one, because an entry of Contents has to be a
        // stream and not another array.
        QTest::newRow("reference to an array") << QByteArray(" /Contents 8 0 R") << QByteArray("5 0 R 6 0 R");
        QTest::newRow("none") << QByteArray() << QByteArray();
        // A null written directly counts as no content, while a reference that leads nowhere is
        // refused below.
        QTest::newRow("direct null") << QByteArray(" /Contents null") << QByteArray();
        // No content a viewer could read whole: refused.
        QTest::newRow("direct number") << QByteArray(" /Contents 12") << QByteArray("refused");
        QTest::newRow("reference to nothing") << QByteArray(" /Contents 40 0 R") << QByteArray("refused");
        // Object 8 is itself an array, so it can't stand where a stream is due.
        QTest::newRow("array holding a non-stream") << QByteArray(" /Contents [5 0 R 8 0 R]") << QByteArray("refused");
    }
    void contentsForms()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QByteArray, expected);
        PdfBuilder pdf = velm::testing::simpleDocument(" /MediaBox [0 0 612 792]" + contents, "");
        // All four objects are written for each row, used or not, so that the new objects have the
        // same numbers throughout.
        pdf.stream(5, "", "0 0 m 5 5 l S", "13");
        pdf.stream(6, "", "1 0 0 RG", "8");
        pdf.stream(7, "", "2 w", "3");
        pdf.object(8, "[5 0 R 6 0 R]");
        pdf.classic(" /Size 9 /Root 1 0 R");
        if (expected == "refused") {
            // 6 is the kind for content that can't be read whole.
            QCOMPARE(signKind(pdf.data, {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", pngOf(4, 4, false)}}), 6);
            return;
        }
        const QByteArray signedCopy = signPdf(pdf.data, {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", pngOf(4, 4, false)}});
        Readback back = readBack(signedCopy);
        const QByteArray list = text(*back.pages[0].dict.find("Contents"));
        // Objects 9 (image), 10 and 11 (brackets) and 12 (stamp) are new.
        const QByteArray between = expected.isEmpty() ? QByteArray(" ") : " " + expected + " ";
        QCOMPARE(list, "[10 0 R" + between + "11 0 R 12 0 R]");
    }

    // An unreadable content stream reference makes the signer rebuild the table by a scan and
    // keep the reference as it is.
    void unreadableContentsRetriesWithAScan()
    {
        PdfBuilder pdf = velm::testing::simpleDocument(" /MediaBox [0 0 612 792] /Contents 5 0 R", "");
        // Appended by hand, so that the builder notes no offset for it; the line below enters a
        // false one.
        pdf.data += "5 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\nendobj\n";
        // The table now sends a reader of object 5 to the wrong place, while a scan of the file
        // still finds the object.
        pdf.pending[5] = 20; // into the middle of object 1
        pdf.classic(" /Size 6 /Root 1 0 R");
        const QByteArray data = pdf.data;
        const QByteArray signedCopy = signPdf(data, {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", pngOf(4, 4, false)}});
        // The rebuilt table is part of the update as well: the original bytes stay as they were.
        QVERIFY(signedCopy.startsWith(data));
        // A rebuilt table is written as a stream without Prev.
        QVERIFY(signedCopy.mid(data.size()).contains("/Type /XRef"));
        QVERIFY(!signedCopy.mid(data.size()).contains("/Prev"));
        Readback back = readBack(signedCopy);
        QVERIFY(text(*back.pages[0].dict.find("Contents")).contains(" 5 0 R "));
    }

    void existingNamesAreSkipped()
    {
        // Names 1 and 3 are taken, so the two placements must get 2 and 4. The expected key order
        // shows that new names go behind the old ones.
        const QByteArray input =
            simplePdf(" /MediaBox [0 0 612 792] /Resources << /XObject << /VelmSig1 9 0 R /VelmSig3 9 0 R >> >>");
        const QByteArray signedCopy = signPdf(input, {Placement{"a", 0, 1, 1, 5, 5}, Placement{"a", 0, 7, 7, 5, 5}},
                                              {{"a", pngOf(4, 4, false)}});
        Readback back = readBack(signedCopy);
        const pdf::Value resources = back.file->resolve(back.pages[0].dict.find("Resources"));
        const pdf::Dict *xobjects = resources.dict()->find("XObject")->dict();
        QCOMPARE(xobjects->keys, (std::vector<std::string>{"VelmSig1", "VelmSig3", "VelmSig2", "VelmSig4"}));
        // The old entry must keep its target, or the page's own content would draw the signature
        // in its place.
        QCOMPARE(text(*xobjects->find("VelmSig1")), QByteArray("9 0 R"));
    }

    void inheritedResourcesBecomeTheLastKey()
    {
        PdfBuilder pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // Both pages share object 5 through their parent, so a stamp added there would also reach
        // the resources of the second page.
        pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] /Resources 5 0 R >>");
        pdf.object(3, "<< /Type /Page /Parent 2 0 R /Rotate 0 >>");
        pdf.object(4, "<< /Type /Page /Parent 2 0 R >>");
        pdf.object(5, "<< /Font << /F1 6 0 R >> >>");
        pdf.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        pdf.classic(" /Size 7 /Root 1 0 R");
        const QByteArray signedCopy = signPdf(pdf.data, {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", pngOf(4, 4, false)}});
        const QByteArray update = signedCopy.mid(pdf.data.size());
        // The signed page gets its own copy of the inherited resources with XObject added. The
        // font stays a reference to object 6.
        QVERIFY(update.contains("3 0 obj\n<</Type /Page /Parent 2 0 R /Rotate 0 "
                                "/Resources <</Font <</F1 6 0 R >> /XObject <</VelmSig1 7 0 R >> >> /Contents [8 0 R 9 0 R 10 0 R] >>"));
        // Neither the parent, the shared resources nor the other page are written again.
        QVERIFY(!update.contains("2 0 obj"));
        QVERIFY(!update.contains("4 0 obj"));
        QVERIFY(!update.contains("5 0 obj"));
        QVERIFY(update.contains("xref\n3 1\n"));
    }

    void noPlacementsStillAppendsTheBrackets()
    {
        const QByteArray input = simplePdf();
        const QByteArray signedCopy = signPdf(input, {}, {});
        const QByteArray update = signedCopy.mid(input.size());
        QVERIFY(update.startsWith("4 0 obj\n<</Length 2 >>\nstream\nq\n"));
        QVERIFY(update.contains("5 0 obj\n<</Length 2 >>\nstream\nQ\n"));
        // The table starts at 4 and has two entries, so page object 3 isn't written again when
        // nothing is placed on it.
        QVERIFY(update.contains("xref\n4 2\n"));
        QVERIFY(update.endsWith("%%EOF\n"));
    }

    void signingTheCopyAgainContinuesTheNames()
    {
        const Images images{{"a", pngOf(6, 6, true)}};
        const QByteArray once = signPdf(simplePdf(), {Placement{"a", 0, 1, 1, 5, 5}}, images);
        const QByteArray twice = signPdf(once, {Placement{"a", 0, 30, 30, 5, 5}}, images);
        QVERIFY(twice.startsWith(once));
        // One end mark from the original and one from each of the two signings.
        QCOMPARE(twice.count("%%EOF"), 3);
        Readback back = readBack(twice);
        const pdf::Value resources = back.file->resolve(back.pages[0].dict.find("Resources"));
        const pdf::Dict *xobjects = resources.dict()->find("XObject")->dict();
        QCOMPARE(xobjects->keys, (std::vector<std::string>{"VelmSig1", "VelmSig2"}));
        // The first stamping's brackets and stamp are now the old content, inside the new brackets.
        QCOMPARE(back.pages[0].dict.find("Contents")->items.size(), std::size_t(6));
    }

    // A page whose own content leaves something open would swallow the stamp drawn after it;
    // the copy is refused instead of being reported signed.
    void stampBehindBrokenContent_data()
    {
        QTest::addColumn<QList<QByteArray>>("streams");
        QTest::addColumn<int>("kind");
        using List = QList<QByteArray>;
        QTest::newRow("plain page") << List{"BT /F1 12 Tf (Hello) Tj ET"} << -1;
        QTest::newRow("nested and escaped parentheses") << List{"(a(b)c) Tj (x\\)y) Tj (\\\\) Tj"} << -1;
        // The closing brackets at the end have no opening ones. They leave nothing open, so they
        // don't stop the signing.
        QTest::newRow("arrays, dictionaries, hex")
            << List{"[1 2] 0 d /P << /MCID 0 >> BDC <0a1b> Tj EMC ] >>"} << -1;
        QTest::newRow("comment with its line end") << List{"0 0 m % note\n"} << -1;
        QTest::newRow("whole inline image") << List{"BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q"} << -1;
        // The streams of a page are read as one content, so a string may start in one and end in
        // the next.
        QTest::newRow("string across two streams") << List{"(abc", "def) Tj"} << -1;
        QTest::newRow("compressed page") << List{"flate:BT (Hello) Tj ET"} << -1;
        // The text itself is closed, but under this filter that can't be known, so the page is
        // refused.
        QTest::newRow("under a filter the reader doesn't decode") << List{"(closed) Tj"} << 6;
        // Seven pixels of 8-bit grey are 7 bytes, and the data is passed over by that count. A
        // search for the first EI would stop inside it and take the parenthesis for an open
        // string.
        QTest::newRow("image data holding \" EI (\"")
            << List{"BI /W 7 /H 1 /CS /G /BPC 8 ID \x01 EI (\x02 EI 0 0 m"} << -1;
        // /L gives the data's length as 7, which is "0 EI (>". Under a filter, the 81 bytes that 9
        // x 9 pixels come to say nothing about the stored size.
        QTest::newRow("image data by its own length")
            << List{"BI /W 9 /H 9 /CS /G /BPC 8 /F /AHx /L 7 ID 0 EI (> EI (x) Tj"} << -1;
        QTest::newRow("filtered image data followed by binary")
            << List{"BI /W 2 /H 2 /CS /G /BPC 8 /F /Fl ID x EI \x9c\x01 EI Q"} << -1;
        // Nine RGB pixels need 27 bytes, and the stream ends long before that.
        QTest::newRow("image data shorter than its size") << List{"BI /W 9 /H 1 /CS /RGB /BPC 8 ID \x01 EI"} << 6;
        QTest::newRow("unclosed string") << List{"BT /F1 12 Tf (Hello Tj ET"} << 6;
        // The backslash escapes the parenthesis, so the string never ends.
        QTest::newRow("string ending in an escape") << List{"(Hello\\) Tj"} << 6;
        QTest::newRow("unclosed array") << List{"[1 2 3 0 d"} << 6;
        QTest::newRow("unclosed dictionary") << List{"/P << /MCID 0 BDC"} << 6;
        QTest::newRow("unclosed hex string") << List{"<0a1b Tj"} << 6;
        // Without a line end the comment is still running where the content stops.
        QTest::newRow("comment without its line end") << List{"0 0 m % note"} << 6;
        QTest::newRow("inline image without EI") << List{"BI /W 1 /H 1 /CS /G /BPC 8 ID \x80\x80"} << 6;
        QTest::newRow("inline image without ID") << List{"BI /W 1 /H 1"} << 6;
        QTest::newRow("second stream broken") << List{"(fine) Tj", "[(open"} << 6;
        QTest::newRow("compressed, unclosed") << List{"flate:(Hello Tj"} << 6;
        QTest::newRow("compressed data that doesn't inflate") << List{"junk:"} << 6;
        QTest::newRow("empty compressed stream") << List{"empty:"} << -1;
    }
    void stampBehindBrokenContent()
    {
        QFETCH(QList<QByteArray>, streams);
        QFETCH(int, kind);
        QByteArray pdf = pageWithContents(streams);
        // pageWithContents has no prefix for this filter, so the row is found by its name and the
        // filter is put into the finished document.
        if (QTest::currentDataTag() == QLatin1String("under a filter the reader doesn't decode"))
            pdf.replace("<< /Length", "<< /Filter /LZWDecode /Length");
        QCOMPARE(signKind(pdf, {Placement{"a", 0, 20, 20, 60, 30}}, {{"a", pngOf(8, 4, false)}}), kind);
    }

    // Pages real viewers lose a stamp behind: each is either refused, with nothing returned, or
    // signed into a copy on which pdftoppm and mupdf draw the stamp whole.
    void viewersShowTheStampOrNoCopyIsMade_data()
    {
        QTest::addColumn<QList<QByteArray>>("streams");
        QTest::addColumn<bool>("refused");
        using List = QList<QByteArray>;
        QTest::newRow("plain page") << List{"0.5 g 10 10 50 50 re f"} << false;
        QTest::newRow("stray Q at the end") << List{"0.5 g 10 10 50 50 re f Q"} << false;
        // The stray Q uses up the save made by the opening bracket. The clip after it would then
        // last beyond the closing bracket and cut the stamp away, unless the signer makes up for
        // it.
        QTest::newRow("stray Q, then a clip") << List{"Q 0 0 1 1 re W n"} << false;
        QTest::newRow("stray Q, then a tiny scale") << List{"Q 0.001 0 0 0.001 0 0 cm"} << false;
        QTest::newRow("stray Q in one stream, clip in the next") << List{"Q", "flate:0 0 1 1 re W n"} << false;
        // The closing bracket's Q ends the page's own open q, so the first scale would still be in
        // force for the stamp.
        QTest::newRow("cm, then a q never closed")
            << List{"0.5 0 0 0.5 0 0 cm q 0.001 0 0 0.001 0 0 cm 0 0 1 1 re W n"} << false;
        // Restores and saves don't simply cancel out: the depth falls to -3 and ends at -2, and
        // the clip belongs to the save that comes last.
        QTest::newRow("three restores too many, then a save") << List{"Q Q Q q 0 0 1 1 re W n"} << false;
        // The layer is off, so a stamp drawn before its EMC would not be shown.
        QTest::newRow("hidden layer left open") << List{"/OC /oc1 BDC 0 0 1 1 re f"} << false;
        QTest::newRow("hidden layer in a q left open") << List{"q /OC /oc1 BDC", "/Artifact BMC"} << false;
        // 7 Tr adds text to the clip, and a picture can't be counted on inside a text object that
        // is still open.
        QTest::newRow("text object left open") << List{"BT 7 Tr 0 0 Td"} << false;
        // The q and Q here are strings, names and a marked content tag, not operators, and must
        // not change the count.
        QTest::newRow("q and Q as operands") << List{"[(Q) (q)] 0 d /Q << /Q 1 >> BDC /q BMC EMC EMC"} << false;
        QTest::newRow("image data holding \" EI (\"")
            << List{"BI /W 7 /H 1 /CS /G /BPC 8 ID \x01 EI (\x02 EI 0 0 1 1 re W n"} << false;
        QTest::newRow("open string") << List{"BT /F1 12 Tf (Hello Tj ET"} << true;
        QTest::newRow("open string under LZWDecode") << List{"lzw:(Hello"} << true;
        QTest::newRow("string cut by the page's end") << List{"0 0 1 1 re W n (abc\\"} << true;
        QTest::newRow("contents a missing object") << List{"single:", "missing:"} << true;
        QTest::newRow("contents an array holding a missing object") << List{"0 0 m", "missing:"} << true;
        QTest::newRow("contents null") << List{"single:", "object:null"} << true;
        QTest::newRow("contents a dictionary") << List{"single:", "object:<< /Length 0 >>"} << true;
        QTest::newRow("contents an array holding a number") << List{"Q", "object:12"} << true;
    }
    void viewersShowTheStampOrNoCopyIsMade()
    {
        QFETCH(QList<QByteArray>, streams);
        QFETCH(bool, refused);
        const QByteArray pdf = viewerDocument({streams});
        const Images images{{"black", blackPng()}};
        // Declared outside the try block, so that the handler can check that a refusal left it
        // empty.
        QByteArray copy;
        try {
            copy = signPdf(pdf, {middleStamp}, images);
        } catch (const PdfSignError &error) {
            QVERIFY2(refused, qPrintable(QStringLiteral("refused with kind %1").arg(int(error.kind))));
            QCOMPARE(int(error.kind), 6);
            QVERIFY(copy.isEmpty());
            return;
        }
        QVERIFY2(!refused, "signed");
        QVERIFY(copy.startsWith(pdf));
        // qpdf is asked besides the viewers, because a viewer may draw a damaged file without
        // complaint.
        QVERIFY2(qpdfAdds(pdf, copy).isEmpty(), qpdfAdds(pdf, copy).constData());
        for (const QString viewer : {"pdftoppm", "mutool"}) {
            const QList<QImage> pages = viewerPages(viewer, copy);
            QCOMPARE(pages.size(), 1);
            QVERIFY2(showsStamp(pages[0]), qPrintable(viewer));
        }
    }

    // The signer's reading of content: the save depth, text objects and marked content, with
    // operands, strings, comments and image data passed over.
    void readContentFollowsTheState_data()
    {
        // Depth starts at 0, q adds one and Q takes one away; "lowest" is the smallest value on
        // the way. "marked" counts the marked content still open at the end.
        QTest::addColumn<QList<QByteArray>>("streams");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<int>("lowest");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("inText");
        QTest::addColumn<int>("marked");
        using List = QList<QByteArray>;
        QTest::newRow("nothing") << List{} << true << 0 << 0 << false << 0;
        QTest::newRow("balanced") << List{"q q Q BT ET Q q Q"} << true << 0 << 0 << false << 0;
        QTest::newRow("restore below the start") << List{"q q Q BT ET Q Q q Q"} << true << -1 << -1 << false << 0;
        // The depth runs -1, -2, -1, 0, 1, so the lowest is -2 and the end is 1.
        QTest::newRow("restores first") << List{"Q Q q q q"} << true << -2 << 1 << false << 0;
        QTest::newRow("across streams") << List{"q", "Q", "Q"} << true << -1 << -1 << false << 0;
        QTest::newRow("joined words stay apart") << List{"q", "Q"} << true << 0 << 0 << false << 0;
        // The hex string 51 is the letter Q too. None of these count, as they are operands,
        // strings or part of a comment.
        QTest::newRow("operands") << List{"[q Q Q] << /A Q >> /Q (Q) <51> % Q\n"} << true << 0 << 0 << false << 0;
        QTest::newRow("other words") << List{"Qq qQ QQ"} << true << 0 << 0 << false << 0;
        // The first ET has no BT before it and is passed over; the last BT stays open.
        QTest::newRow("text left open") << List{"ET BT ET BT"} << true << 0 << 0 << true << 0;
        // The first EMC closes nothing and must not take the count below 0. Then it runs 1, 2, 1,
        // 2.
        QTest::newRow("marked content") << List{"EMC /A BMC /B <<>> BDC EMC /C /p BDC"} << true << 0 << 0 << false << 2;
        // The data is the three bytes "Q Q"; the one Q that counts stands after EI.
        QTest::newRow("image data holding Q") << List{"BI /W 3 /H 1 /CS /G /BPC 8 ID Q Q EI Q"}
                                              << true << -1 << -1 << false << 0;
        // A mask has one bit a pixel, so 16 pixels are 2 bytes a row and two rows are 4, the last
        // of them a space.
        QTest::newRow("mask data") << List{"BI /IM true /W 16 /H 2 ID \xff\xffQ\x20 EI"} << true << 0 << 0 << false << 0;
        // An indexed pixel is one byte whatever the base colour space, so two pixels are 2 bytes,
        // and the Q is the second.
        QTest::newRow("indexed image data") << List{"BI /W 2 /H 1 /CS [/I /RGB 1 <000000ffffff>] /BPC 8 ID \x01Q EI"}
                                            << true << 0 << 0 << false << 0;
        QTest::newRow("cut in image data") << List{"BI /W 9 /H 1 /CS /G /BPC 8 ID ab"} << false << 0 << 0 << false << 0;
    }
    void readContentFollowsTheState()
    {
        QFETCH(QList<QByteArray>, streams);
        std::vector<pdf::Bytes> bytes;
        for (const QByteArray &stream : streams)
            bytes.emplace_back(stream.begin(), stream.end());
        const pdf::ContentReading reading = pdf::readContent(bytes);
        QTEST(reading.whole, "whole");
        // For content that is cut off the other columns are placeholders and aren't compared.
        if (!reading.whole)
            return;
        QTEST(int(reading.lowest), "lowest");
        QTEST(int(reading.depth), "depth");
        QTEST(reading.inText, "inText");
        QTEST(int(reading.marked), "marked");
    }

    // Seeded: pages of random saves and restores, scales, clips, text objects and marked content
    // (some of it in the hidden layer), split over streams, some compressed. Every one is signed,
    // and pdftoppm and mupdf draw every stamp whole.
    void seededPagesShowTheirStamps()
    {
        const Images images{{"black", blackPng()}};
        // Fixed seeds give the same pages at each run, so a failure can be repeated from the seed
        // in its message.
        for (const quint32 seed : {5813u, 7u, 2026u}) {
            QRandomGenerator random(seed);
            QList<QList<QByteArray>> pages;
            std::vector<Placement> placements;
            for (int k = 0; k < 30; ++k) {
                // Split between pieces only: a viewer reads an inline image's data from one stream.
                QList<QByteArray> streams;
                QByteArray stream;
                for (int n = random.bounded(1, 24); n > 0; --n) {
                    stream += statePiece(random) + (random.bounded(2) ? " " : "\n");
                    // The last piece closes the stream in any case, so none is lost. Before that,
                    // a stream ends after about one piece in four.
                    if (n == 1 || random.bounded(4) == 0) {
                        streams.append(random.bounded(2) ? "flate:" + stream : stream);
                        stream.clear();
                    }
                }
                pages.append(streams);
                Placement stamp = middleStamp;
                stamp.page = k;
                placements.push_back(stamp);
            }
            const QByteArray pdf = viewerDocument(pages);
            QByteArray copy;
            try {
                copy = signPdf(pdf, placements, images);
            } catch (const PdfSignError &error) {
                // A refusal counts as a failure here: the pieces leave states open but no token,
                // and such a page has to be signed.
                QFAIL(qPrintable(QStringLiteral("seed %1: kind %2").arg(seed).arg(int(error.kind))));
            }
            QVERIFY(copy.startsWith(pdf));
            QVERIFY2(qpdfAdds(pdf, copy).isEmpty(), qpdfAdds(pdf, copy).constData());
            for (const QString viewer : {"pdftoppm", "mutool"}) {
                const QList<QImage> drawn = viewerPages(viewer, copy);
                // Comes before the loop, which uses the index of a drawn page to look up its
                // content.
                QCOMPARE(drawn.size(), pages.size());
                for (int k = 0; k < drawn.size(); ++k)
                    QVERIFY2(showsStamp(drawn[k]), qPrintable(QStringLiteral("%1, seed %2, page %3: %4")
                                                                  .arg(viewer)
                                                                  .arg(seed)
                                                                  .arg(k + 1)
                                                                  .arg(QString::fromLatin1(pages[k].join("|")))));
            }
        }
    }

    // Seeded: content made of every kind of token, cut at every byte. A cut inside a string,
    // array, dictionary, comment or inline image leaves it open; anywhere else the content is closed.
    void contentReadsWholeAtEveryCut()
    {
        QRandomGenerator random(2504);
        for (int round = 0; round < 300; ++round) {
            GeneratedContent content;
            for (int k = 1 + random.bounded(12); k > 0; --k)
                appendPiece(content, random, 0);
            // Each byte must have its flag, or the lookups below would be shifted against the
            // content.
            QCOMPARE(qsizetype(content.openAfter.size()), content.bytes.size());
            // Runs from the empty prefix to the whole content, both included.
            for (qsizetype cut = 0; cut <= content.bytes.size(); ++cut) {
                const QByteArray prefix = content.bytes.left(cut);
                const bool open = cut > 0 && content.openAfter[std::size_t(cut - 1)];
                const pdf::Bytes bytes(prefix.begin(), prefix.end());
                QVERIFY2(pdf::readContent({bytes}).whole == !open, prefix.constData());
                // Split in two streams anywhere, it reads the same.
                const qsizetype split = cut == 0 ? 0 : random.bounded(int(cut) + 1);
                // A split is tried at either end, which leaves one stream empty, or next to a
                // space or line end. The bounds on split also keep both lookups inside the prefix.
                if (split > 0 && split < cut && !QByteArray(" \n").contains(prefix.at(split - 1)) &&
                    !QByteArray(" \n").contains(prefix.at(split)))
                    continue; // a space between streams would split a token there
                QCOMPARE(pdf::readContent({pdf::Bytes(prefix.begin(), prefix.begin() + split),
                                            pdf::Bytes(prefix.begin() + split, prefix.end())})
                             .whole,
                         !open);
            }
        }
    }

    void deflateFailureFailsWithoutAResult()
    {
        // The picture is encoded before the failing compressor is set up, so the PNG is whole and
        // the failure falls in the signing.
        const Images images{{"a", pngOf(6, 6, true)}};
        zlib::FailingDeflate failing;
        QCOMPARE(signKind(simplePdf(), {Placement{"a", 0, 1, 1, 5, 5}}, images), 5);
        // Starts with a known text, so that a partly written result would show.
        QByteArray result("untouched");
        const auto opened = pdf::openForUpdate(simplePdf());
        try {
            // Called directly with a decoded picture, past signPdf, because here the output
            // argument can be looked at after the error.
            pdf::stampPages(result, *opened.file, opened.pages, {Placement{"a", 0, 1, 1, 5, 5}},
                            {{"a", picture(6, 6, false)}}, false);
            QFAIL("no error");
        } catch (const PdfSignError &error) {
            QCOMPARE(int(error.kind), 5);
        }
        QCOMPARE(result, QByteArray("untouched"));
    }

    // Over the reader's corpus, every rotation included: qpdf, pdfinfo, pdfimages, pdftoppm and
    // mutool read the signed copy and its signed copy.
    void corpusSignedCopiesReadEverywhere()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess corpusScript;
        corpusScript.start("/usr/bin/python3", {QFINDTESTDATA("makecorpus.py"), dir.path()});
        QVERIFY(corpusScript.waitForFinished(240000));
        QVERIFY2(corpusScript.exitCode() == 0, corpusScript.readAllStandardError().constData());
        const QJsonArray corpus = QJsonDocument::fromJson(corpusScript.readAllStandardOutput()).array();
        // Output that is no JSON would give an empty list, and the loop below would then pass
        // without checking a file.
        QVERIFY(corpus.size() > 30);

        const QByteArray translucent = pngOf(60, 24, true);
        const QByteArray opaque = pngOf(40, 20, false);
        for (const auto &[name, bytes] : {std::pair{QStringLiteral("translucent.png"), translucent},
                                          std::pair{QStringLiteral("opaque.png"), opaque}}) {
            // The pictures are also put on disk for the checking script. Each file is closed at
            // the end of its turn, before the script starts.
            QFile out(dir.filePath(name));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        const Images images{{"t", translucent}, {"o", opaque}};
        QJsonArray jobs;
        int rotations = 0;
        for (const QJsonValue &value : corpus) {
            const QJsonObject entry = value.toObject();
            const QString path = entry["path"].toString();
            QFile in(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            const QByteArray data = in.readAll();
            // Encrypted files have to be refused with kind 1. They yield no copy, so no job is
            // made for them.
            if (entry["encrypted"].toBool()) {
                QCOMPARE(signKind(data, {Placement{"t", 0, 1, 1, 5, 5}}, images), 1);
                continue;
            }
            std::vector<pdf::PageSize> sizes;
            try {
                sizes = pdf::pageSizes(data);
            } catch (const PdfSignError &error) {
                QFAIL(qPrintable(QStringLiteral("%1: kind %2").arg(path).arg(int(error.kind))));
            }
            // The first page gets the translucent picture; small files get the opaque one on every
            // other page as well (the pikepdf tree holds every rotation).
            std::vector<Placement> placements{Placement{"t", 0, 20, 30, 120, 48}};
            // In larger files the first page alone gets a stamp, which keeps the number of stamps
            // to check down.
            if (sizes.size() <= 10) {
                for (std::size_t i = 1; i < sizes.size(); ++i)
                    placements.push_back(Placement{"o", std::int32_t(i), 15, 12, 60, 30});
            }
            QByteArray current = data;
            // pdfinfo and pdftoppm read a damaged copy's original in its place.
            QString currentPath = entry["original"].toString();
            // The second round signs the copy made by the first, so an update on top of an update
            // is covered as well.
            for (int round = 1; round <= 2; ++round) {
                QByteArray signedCopy;
                try {
                    signedCopy = signPdf(current, placements, images);
                } catch (const PdfSignError &error) {
                    QFAIL(qPrintable(QStringLiteral("%1 round %2: kind %3").arg(path).arg(round).arg(int(error.kind))));
                }
                QVERIFY2(signedCopy.startsWith(current), qPrintable(path));
                // The copy reads back through the reader with the same pages.
                const auto again = pdf::pageSizes(signedCopy);
                // Signing may change what a page draws but not how many pages there are.
                QCOMPARE(again.size(), sizes.size());
                const QString out = path + QStringLiteral(".signed%1.pdf").arg(round);
                QFile target(out);
                QVERIFY(target.open(QIODevice::WriteOnly));
                target.write(signedCopy);
                target.close();
                QJsonArray stamps;
                QSet<QString> distinct;
                for (const Placement &p : placements) {
                    const pdf::PageSize &size = sizes[std::size_t(p.page)];
                    // Sets one bit for each rotation met: 0 gives 1, 90 gives 2, 180 gives 4 and
                    // 270 gives 8.
                    rotations |= 1 << (size.rotate / 90);
                    stamps.append(QJsonObject{{"page", p.page},
                                              {"x", p.x},
                                              {"y", p.y},
                                              {"w", p.width},
                                              {"h", p.height},
                                              {"png", dir.filePath(p.image == "t" ? "translucent.png" : "opaque.png")},
                                              {"displayedHeight", size.height}});
                    // Counts pictures, not placements: the opaque one used on several pages is one
                    // entry.
                    distinct << p.image;
                }
                // One masked picture is right for each file, since the translucent one goes on the
                // first page and the other has no mask. The original is the path from before this
                // round, so it must be read before currentPath moves on.
                jobs.append(QJsonObject{{"original", currentPath},
                                        {"signed", out},
                                        {"damaged", entry["damaged"].toBool()},
                                        {"stamps", stamps},
                                        {"distinct", int(distinct.size())},
                                        {"masked", 1}});
                current = signedCopy;
                currentPath = out;
            }
        }
        // 1 + 2 + 4 + 8: the corpus must have shown all four rotations, or some matrices would go
        // unchecked.
        QCOMPARE(rotations, 15);
        QProcess check;
        check.start("/usr/bin/python3", {QFINDTESTDATA("checksigned.py")});
        QVERIFY(check.waitForStarted());
        check.write(QJsonDocument(jobs).toJson(QJsonDocument::Compact));
        // Ends the script's input, so that it knows the list of jobs is complete.
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(900000));
        const QByteArray report = check.readAllStandardOutput();
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
        // Besides the exit code, the last line must be "ok", so a script that stops early without
        // an error isn't taken for a pass.
        QVERIFY2(report.trimmed().endsWith("\nok") || report.trimmed() == "ok", report.constData());
    }
};

VELM_TEST_MAIN(PdfSignTest)

#include "tst_pdfsign.moc"

} // namespace tst_pdfsign
