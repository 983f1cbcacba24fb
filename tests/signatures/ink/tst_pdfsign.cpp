#include "pdffixtures.h"
#include "signatures/ink/deflate.h"
#include "signatures/ink/pdfsign.h"
#include "signatures/ink/png.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

Q_DECLARE_METATYPE(std::vector<velm::ink::Placement>)

namespace tst_pdfsign {

using namespace velm::ink;
using velm::testing::PdfBuilder;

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

QByteArray simplePdf(const QByteArray &pageExtra = " /MediaBox [0 0 612 792]")
{
    PdfBuilder pdf = velm::testing::simpleDocument(pageExtra, "");
    pdf.classic(" /Size 4 /Root 1 0 R");
    return pdf.data;
}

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

QByteArray text(const pdf::Value &value)
{
    pdf::Bytes out;
    value.write(out);
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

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
            payload.clear();
            dict = " /Filter /FlateDecode";
        } else if (payload.startsWith("junk:")) {
            payload = "x\x9c\xff\xfe not deflate data";
            dict = " /Filter /FlateDecode";
        }
        pdf.stream(5 + k, dict, payload, QByteArray::number(payload.size()));
    }
    pdf.classic(" /Size " + QByteArray::number(5 + streams.size()) + " /Root 1 0 R");
    return pdf.data;
}

// Content built token by token for the seeded test, with whether each prefix ends inside
// something still open.
struct GeneratedContent {
    QByteArray bytes;
    std::vector<bool> openAfter; // [k]: the first k bytes leave something open
};

void appendPiece(GeneratedContent &out, QRandomGenerator &random, int depth)
{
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
        put("(" + inner, true);
        put(")", around);
        put(" ", around);
        break;
    }
    case 4:
        put("<0a1B2c", true);
        put(">", around);
        put(" ", around);
        break;
    case 5:
        put("[", true);
        for (int k = random.bounded(3); k > 0; --k)
            appendPiece(out, random, depth + 1);
        put("]", around);
        put(" ", around);
        break;
    case 6:
        put("<<", true);
        for (int k = random.bounded(3); k > 0; --k) {
            put(" /K ", true);
            appendPiece(out, random, depth + 1);
        }
        put(">", true);
        put(">", around);
        put(" ", around);
        break;
    case 7:
        if (around) {
            put("1 ", around);
            break;
        }
        put("% a note (unclosed [ <<", true);
        put("\n", false);
        break;
    default:
        if (around) {
            put("2 ", around);
            break;
        }
        // Image data holds no "E", so only the real end mark ends it.
        put("B", false); // the fill operator, until the next byte makes it more
        put("I /W 2 /H 1 /CS /G /BPC 8 ID \x80\x7f", true);
        put(" E", true);
        put("I", false);
        put(" ", false);
        break;
    }
}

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
        auto with = [&](auto change) {
            Placement p = fine;
            change(p);
            return Placements{p};
        };
        QTest::newRow("signs") << good << Placements{fine} << table << -1;
        QTest::newRow("width 0, not a PDF") << QByteArray("hello") << with([](Placement &p) { p.width = 0; }) << table << 3;
        QTest::newRow("negative height") << good << with([](Placement &p) { p.height = -1; }) << table << 3;
        QTest::newRow("infinite x") << good << with([](Placement &p) { p.x = qInf(); }) << table << 3;
        QTest::newRow("x 2e9") << good << with([](Placement &p) { p.x = 2e9; }) << table << 3;
        QTest::newRow("y not a number") << good << with([](Placement &p) { p.y = qQNaN(); }) << table << 3;
        QTest::newRow("x -1e9 is allowed") << good << with([](Placement &p) { p.x = -1e9; }) << table << -1;
        QTest::newRow("bad placement after a good one") << QByteArray("x")
                                                        << Placements{fine, Placement{"a", 0, 0, 0, 1, 0}} << table << 3;
        QTest::newRow("not a PDF") << QByteArray("hello, this is text") << Placements{fine} << table << 0;
        PdfBuilder locked = velm::testing::simpleDocument(" /MediaBox [0 0 612 792]", "");
        locked.object(4, "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>");
        locked.classic(" /Size 5 /Root 1 0 R /Encrypt 4 0 R");
        QTest::newRow("encrypted") << locked.data << Placements{fine} << table << 1;
        QTest::newRow("encrypted before a bad page") << locked.data << with([](Placement &p) { p.page = 9; }) << table << 1;
        QTest::newRow("page -1") << good << with([](Placement &p) { p.page = -1; }) << table << 2;
        QTest::newRow("page equal to the count") << good << with([](Placement &p) { p.page = 1; }) << table << 2;
        QTest::newRow("missing key") << good << with([](Placement &p) { p.image = "b"; }) << table << 4;
        QTest::newRow("empty table") << good << Placements{fine} << Images() << 4;
        QTest::newRow("missing key before a bad page")
            << good << Placements{Placement{"b", 0, 1, 1, 1, 1}, Placement{"a", 5, 1, 1, 1, 1}} << table << 4;
        QTest::newRow("bad page before a bad picture")
            << good << Placements{fine, Placement{"a", 5, 1, 1, 1, 1}} << Images{{"a", "not a png"}} << 2;
        QTest::newRow("JPEG bytes") << good << Placements{fine}
                                    << Images{{"a", QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0\xff\xdb", 26)}} << 5;
        QByteArray flipped = pngOf(30, 10, true);
        flipped[40] = char(flipped[40] ^ 4);
        QTest::newRow("damaged PNG") << good << Placements{fine} << Images{{"a", flipped}} << 5;
        QTest::newRow("4096 x 4096") << good << Placements{fine} << Images{{"a", pngOf(4096, 4096, false)}} << -1;
        QTest::newRow("4097 x 4096") << good << Placements{fine} << Images{{"a", pngOf(4097, 4096, false)}} << 5;
        // The header alone refuses it: the data behind it is never inflated.
        QByteArray huge = pngOf(1, 1, false);
        huge.replace(16, 8, QByteArray("\x01\0\0\0\0\0\0\x01", 8));
        QTest::newRow("16,777,217 wide by its header") << good << Placements{fine} << Images{{"a", huge}} << 5;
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
        pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
        pdf.object(3, "<< /Type /Page /Parent 2 0 R /Rotate 90 /CropBox [10 20 110 320] >>");
        pdf.object(4, "<< /Type /Page /Parent 2 0 R >>");
        pdf.classic(" /Size 5 /Root 1 0 R");
        const auto sizes = pdf::pageSizes(pdf.data);
        QCOMPARE(sizes.size(), std::size_t(2));
        QCOMPARE(sizes[0].width, 300.0);
        QCOMPARE(sizes[0].height, 100.0);
        QCOMPARE(sizes[0].rotate, 90);
        QCOMPARE(sizes[0].box[0], 10.0);
        QCOMPARE(sizes[0].box[2], 100.0);
        QCOMPARE(sizes[1].width, 612.0);
        try {
            pdf::pageSizes("not a pdf at all");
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
        builder.classic(" /Size 10 /Root 1 0 R");
        const QByteArray input = builder.data;
        const qint64 startxref = builder.lastXref;
        const RgbaImage image = *RgbaImage::make(2, 1, {200, 10, 20, 255, 30, 40, 50, 128});
        const QByteArray signedCopy = signPdf(input, {Placement{"sig", 0, 72, 96.5, 150, 50}}, {{"sig", png::encode(image)}});
        QVERIFY(signedCopy.startsWith(input));

        auto deflated = [](std::vector<std::uint8_t> raw) {
            const auto out = zlib::deflate(raw.data(), std::uint32_t(raw.size()));
            return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
        };
        const QByteArray mask = deflated({255, 128});
        const QByteArray rgb = deflated({200, 10, 20, 30, 40, 50});
        QByteArray expected;
        QMap<int, qint64> offsets;
        auto object = [&](int number, const QByteArray &body) {
            offsets[number] = input.size() + expected.size();
            expected += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
        };
        const QByteArray image2x1 = "<</Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace ";
        object(10, image2x1 + "/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length "
                       + QByteArray::number(mask.size()) + " >>\nstream\n" + mask + "\nendstream");
        object(11, image2x1 + "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /SMask 10 0 R /Length "
                       + QByteArray::number(rgb.size()) + " >>\nstream\n" + rgb + "\nendstream");
        object(12, "<</Length 2 >>\nstream\nq\n\nendstream");
        object(13, "<</Length 2 >>\nstream\nQ\n\nendstream");
        const QByteArray stamp = "q 150 0 0 50 72 96.5 cm /VelmSig1 Do Q\n";
        object(14, "<</Length " + QByteArray::number(stamp.size()) + " >>\nstream\n" + stamp + "\nendstream");
        object(4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [12 0 R 5 0 R 13 0 R 14 0 R] "
                  "/Resources <</ProcSet [/PDF] /XObject <</VelmSig1 11 0 R >> >> >>");
        const qint64 xref = input.size() + expected.size();
        auto row = [&](int number) { return QByteArray::number(offsets[number]).rightJustified(10, '0') + " 00000 n\r\n"; };
        expected += "xref\n4 1\n" + row(4) + "10 5\n" + row(10) + row(11) + row(12) + row(13) + row(14);
        expected += "trailer\n<</Root 1 0 R /Size 15 /Prev " + QByteArray::number(startxref) + " >>\nstartxref\n"
                    + QByteArray::number(xref) + "\n%%EOF\n";
        QCOMPARE(signedCopy.mid(input.size()), expected);
    }

    void twoPlacementsShareOneImage()
    {
        const QByteArray signedCopy =
            signPdf(simplePdf(), {Placement{"a", 0, 10, 20, 100, 40}, Placement{"a", 0, 300, 400, 50, 20}},
                    {{"a", pngOf(30, 10, false)}});
        const QByteArray update = signedCopy.mid(simplePdf().size());
        QCOMPARE(update.count("/Subtype /Image"), 1);
        QVERIFY(!update.contains("/SMask"));
        QVERIFY(!update.contains("/DeviceGray"));
        Readback back = readBack(signedCopy);
        const pdf::Dict &page = back.pages[0].dict;
        const pdf::Value resources = back.file->resolve(page.find("Resources"));
        const pdf::Value *xobjects = resources.dict()->find("XObject");
        QCOMPARE(text(*xobjects->dict()->find("VelmSig1")), text(*xobjects->dict()->find("VelmSig2")));
        const pdf::Value *contents = page.find("Contents");
        QCOMPARE(contents->items.size(), std::size_t(3)); // no old content: brackets and the stamp
        QCOMPARE(streamText(*back.file, contents->items[2]),
                 QByteArray("q 100 0 0 40 10 20 cm /VelmSig1 Do Q\nq 50 0 0 20 300 400 cm /VelmSig2 Do Q\n"));
    }

    void maskOnlyWhenSomeAlphaIsBelow255()
    {
        RgbaImage image = picture(5, 5, false);
        const QByteArray opaque = signPdf(simplePdf(), {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", png::encode(image)}});
        QVERIFY(!opaque.contains("/SMask"));
        image.pixels[4 * 12 + 3] = 254;
        const QByteArray masked = signPdf(simplePdf(), {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", png::encode(image)}});
        QCOMPARE(masked.count("/SMask"), 1);
        QCOMPARE(masked.count("/ColorSpace /DeviceGray"), 1);
    }

    void matrices_data()
    {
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
        QCOMPARE(streamText(*back.file, contents->items.back()), line);
    }

    void boxOriginMoves()
    {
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
        QTest::newRow("reference to an array") << QByteArray(" /Contents 8 0 R") << QByteArray("5 0 R 6 0 R");
        QTest::newRow("none") << QByteArray() << QByteArray();
        QTest::newRow("direct number") << QByteArray(" /Contents 12") << QByteArray();
        QTest::newRow("reference to nothing") << QByteArray(" /Contents 40 0 R") << QByteArray("40 0 R");
    }
    void contentsForms()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QByteArray, expected);
        PdfBuilder pdf = velm::testing::simpleDocument(" /MediaBox [0 0 612 792]" + contents, "");
        pdf.stream(5, "", "0 0 m 5 5 l S", "13");
        pdf.stream(6, "", "1 0 0 RG", "8");
        pdf.stream(7, "", "2 w", "3");
        pdf.object(8, "[5 0 R 6 0 R]");
        pdf.classic(" /Size 9 /Root 1 0 R");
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
        pdf.data += "5 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\nendobj\n";
        pdf.pending[5] = 20; // into the middle of object 1
        pdf.classic(" /Size 6 /Root 1 0 R");
        const QByteArray data = pdf.data;
        const QByteArray signedCopy = signPdf(data, {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", pngOf(4, 4, false)}});
        QVERIFY(signedCopy.startsWith(data));
        // A rebuilt table is written as a stream without Prev.
        QVERIFY(signedCopy.mid(data.size()).contains("/Type /XRef"));
        QVERIFY(!signedCopy.mid(data.size()).contains("/Prev"));
        Readback back = readBack(signedCopy);
        QVERIFY(text(*back.pages[0].dict.find("Contents")).contains(" 5 0 R "));
    }

    void existingNamesAreSkipped()
    {
        const QByteArray input =
            simplePdf(" /MediaBox [0 0 612 792] /Resources << /XObject << /VelmSig1 9 0 R /VelmSig3 9 0 R >> >>");
        const QByteArray signedCopy = signPdf(input, {Placement{"a", 0, 1, 1, 5, 5}, Placement{"a", 0, 7, 7, 5, 5}},
                                              {{"a", pngOf(4, 4, false)}});
        Readback back = readBack(signedCopy);
        const pdf::Value resources = back.file->resolve(back.pages[0].dict.find("Resources"));
        const pdf::Dict *xobjects = resources.dict()->find("XObject")->dict();
        QCOMPARE(xobjects->keys, (std::vector<std::string>{"VelmSig1", "VelmSig3", "VelmSig2", "VelmSig4"}));
        QCOMPARE(text(*xobjects->find("VelmSig1")), QByteArray("9 0 R"));
    }

    void inheritedResourcesBecomeTheLastKey()
    {
        PdfBuilder pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] /Resources 5 0 R >>");
        pdf.object(3, "<< /Type /Page /Parent 2 0 R /Rotate 0 >>");
        pdf.object(4, "<< /Type /Page /Parent 2 0 R >>");
        pdf.object(5, "<< /Font << /F1 6 0 R >> >>");
        pdf.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        pdf.classic(" /Size 7 /Root 1 0 R");
        const QByteArray signedCopy = signPdf(pdf.data, {Placement{"a", 0, 1, 1, 5, 5}}, {{"a", pngOf(4, 4, false)}});
        const QByteArray update = signedCopy.mid(pdf.data.size());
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
        QVERIFY(update.contains("xref\n4 2\n"));
        QVERIFY(update.endsWith("%%EOF\n"));
    }

    void signingTheCopyAgainContinuesTheNames()
    {
        const Images images{{"a", pngOf(6, 6, true)}};
        const QByteArray once = signPdf(simplePdf(), {Placement{"a", 0, 1, 1, 5, 5}}, images);
        const QByteArray twice = signPdf(once, {Placement{"a", 0, 30, 30, 5, 5}}, images);
        QVERIFY(twice.startsWith(once));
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
        QTest::newRow("arrays, dictionaries, hex")
            << List{"[1 2] 0 d /P << /MCID 0 >> BDC <0a1b> Tj EMC ] >>"} << -1;
        QTest::newRow("comment with its line end") << List{"0 0 m % note\n"} << -1;
        QTest::newRow("whole inline image") << List{"BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q"} << -1;
        QTest::newRow("string across two streams") << List{"(abc", "def) Tj"} << -1;
        QTest::newRow("compressed page") << List{"flate:BT (Hello) Tj ET"} << -1;
        QTest::newRow("unknown filter left to viewers") << List{"(open"} << -1;
        QTest::newRow("unclosed string") << List{"BT /F1 12 Tf (Hello Tj ET"} << 6;
        QTest::newRow("string ending in an escape") << List{"(Hello\\) Tj"} << 6;
        QTest::newRow("unclosed array") << List{"[1 2 3 0 d"} << 6;
        QTest::newRow("unclosed dictionary") << List{"/P << /MCID 0 BDC"} << 6;
        QTest::newRow("unclosed hex string") << List{"<0a1b Tj"} << 6;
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
        if (QTest::currentDataTag() == QLatin1String("unknown filter left to viewers"))
            pdf.replace("<< /Length", "<< /Filter /LZWDecode /Length");
        QCOMPARE(signKind(pdf, {Placement{"a", 0, 20, 20, 60, 30}}, {{"a", pngOf(8, 4, false)}}), kind);
    }

    // What the refusal stands for: pdftoppm draws the stamp after a page that closes its string,
    // and nothing of it after one that doesn't.
    void pdftoppmLosesTheStampBehindAnOpenString_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("shows");
        QTest::newRow("closed") << QByteArray("BT /F1 12 Tf (Hello) Tj ET") << true;
        QTest::newRow("open") << QByteArray("BT /F1 12 Tf (Hello Tj ET") << false;
    }
    void pdftoppmLosesTheStampBehindAnOpenString()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, shows);
        const QByteArray pdf = pageWithContents({content});
        // Stamped as the signer did before it read the copy back.
        pdf::OpenedPdf opened = pdf::openForUpdate(pdf);
        RgbaImage black = picture(8, 4, false);
        std::fill(black.pixels.begin(), black.pixels.end(), std::uint8_t(0));
        for (std::size_t k = 3; k < black.pixels.size(); k += 4)
            black.pixels[k] = 255;
        const std::vector<Placement> placements{Placement{"a", 0, 50, 50, 100, 100}};
        QByteArray copy;
        pdf::stampPages(copy, *opened.file, opened.pages, placements, {{"a", black}}, false);
        QTemporaryDir dir;
        QFile file(dir.filePath("copy.pdf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(copy);
        file.close();
        QProcess render;
        render.start("pdftoppm", {"-gray", "-r", "72", file.fileName(), dir.filePath("page")});
        QVERIFY(render.waitForFinished(60000));
        const QImage page(dir.filePath("page-1.pgm"));
        QCOMPARE(page.size(), QSize(200, 200));
        // The stamp's middle, from the top-left corner.
        QCOMPARE(qGray(page.pixel(100, 100)) < 60, shows);
        bool refused = false;
        try {
            pdf::checkStampsShow(copy, placements);
        } catch (const PdfSignError &error) {
            refused = error.kind == PdfSignError::Kind::stampHidden;
        }
        QCOMPARE(refused, !shows);
    }

    // Seeded: content made of every kind of token, cut at every byte. A cut inside a string,
    // array, dictionary, comment or inline image leaves it open; anywhere else the content is closed.
    void contentEndsClosedAtEveryCut()
    {
        QRandomGenerator random(2504);
        for (int round = 0; round < 300; ++round) {
            GeneratedContent content;
            for (int k = 1 + random.bounded(12); k > 0; --k)
                appendPiece(content, random, 0);
            QCOMPARE(qsizetype(content.openAfter.size()), content.bytes.size());
            for (qsizetype cut = 0; cut <= content.bytes.size(); ++cut) {
                const QByteArray prefix = content.bytes.left(cut);
                const bool open = cut > 0 && content.openAfter[std::size_t(cut - 1)];
                const pdf::Bytes bytes(prefix.begin(), prefix.end());
                QVERIFY2(pdf::contentEndsClosed({bytes}) == !open, prefix.constData());
                // Split in two streams anywhere, it reads the same.
                const qsizetype split = cut == 0 ? 0 : random.bounded(int(cut) + 1);
                if (split > 0 && split < cut && !QByteArray(" \n").contains(prefix.at(split - 1)) &&
                    !QByteArray(" \n").contains(prefix.at(split)))
                    continue; // a space between streams would split a token there
                QCOMPARE(pdf::contentEndsClosed({pdf::Bytes(prefix.begin(), prefix.begin() + split),
                                                 pdf::Bytes(prefix.begin() + split, prefix.end())}),
                         !open);
            }
        }
    }

    void deflateFailureFailsWithoutAResult()
    {
        const Images images{{"a", pngOf(6, 6, true)}};
        zlib::FailingDeflate failing;
        QCOMPARE(signKind(simplePdf(), {Placement{"a", 0, 1, 1, 5, 5}}, images), 5);
        QByteArray result("untouched");
        const auto opened = pdf::openForUpdate(simplePdf());
        try {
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
        QVERIFY(corpus.size() > 30);

        const QByteArray translucent = pngOf(60, 24, true);
        const QByteArray opaque = pngOf(40, 20, false);
        for (const auto &[name, bytes] : {std::pair{QStringLiteral("translucent.png"), translucent},
                                          std::pair{QStringLiteral("opaque.png"), opaque}}) {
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
            if (sizes.size() <= 10) {
                for (std::size_t i = 1; i < sizes.size(); ++i)
                    placements.push_back(Placement{"o", std::int32_t(i), 15, 12, 60, 30});
            }
            QByteArray current = data;
            // pdfinfo and pdftoppm read a damaged copy's original in its place.
            QString currentPath = entry["original"].toString();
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
                    rotations |= 1 << (size.rotate / 90);
                    stamps.append(QJsonObject{{"page", p.page},
                                              {"x", p.x},
                                              {"y", p.y},
                                              {"w", p.width},
                                              {"h", p.height},
                                              {"png", dir.filePath(p.image == "t" ? "translucent.png" : "opaque.png")},
                                              {"displayedHeight", size.height}});
                    distinct << p.image;
                }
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
        QCOMPARE(rotations, 15);
        QProcess check;
        check.start("/usr/bin/python3", {QFINDTESTDATA("checksigned.py")});
        QVERIFY(check.waitForStarted());
        check.write(QJsonDocument(jobs).toJson(QJsonDocument::Compact));
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(900000));
        const QByteArray report = check.readAllStandardOutput();
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
        QVERIFY2(report.trimmed().endsWith("\nok") || report.trimmed() == "ok", report.constData());
    }
};

VELM_TEST_MAIN(PdfSignTest)

#include "tst_pdfsign.moc"

} // namespace tst_pdfsign
