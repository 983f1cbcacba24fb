/*
 * Tests the PDF reader PdfFile against small documents that each test builds in memory, mostly
 * with PdfBuilder, and then opens. The usual path is to append objects, append a cross-reference
 * section, open the bytes and compare pages, entries or resolved values with what was written. An
 * intact table is followed as it stands, a damaged one makes the reader scan for objects and set
 * "rebuilt", and what cannot be read at all is thrown as Unreadable. Limits are tested as pairs,
 * the last value that passes and the first that does not. Some tests set the reader's own counters
 * and sets after opening, to come close to a limit without a huge file.
 */
#include "pdffixtures.h"
#include "signatures/ink/deflate.h"
#include "signatures/ink/incrementalwriter.h"
#include "signatures/ink/pdffile.h"
#include "tests/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace tst_pdffile {

using namespace velm::ink::pdf;
using velm::testing::PdfBuilder;
using velm::testing::XrefRow;
using velm::testing::simpleDocument;

// The builder is taken by value, so the table goes onto a copy and the caller's builder stays
// without one. The default trailer fits objects 1 to 3, since Size is the highest number plus one.
QByteArray standard(PdfBuilder pdf, const QByteArray &trailer = " /Size 4 /Root 1 0 R")
{
    pdf.classic(trailer);
    return pdf.data;
}

// Only Unreadable counts as the expected failure. Another exception type passes through and fails
// the test instead of being mistaken for a refusal.
template <typename F>
bool unreadable(F &&function)
{
    try {
        function();
        return false;
    } catch (const Unreadable &) {
        return true;
    }
}

// Goes through a reference of generation 0, the way one object in a file names another, so entry
// lookup, parsing and the cache are used as in normal reading.
Value resolveNumber(PdfFile &file, qint64 number)
{
    const Value reference = Value::fromReference(number, 0);
    return file.resolve(&reference);
}

// Compares values by their written form, which spares the tests a walk through nested
// dictionaries. Strings come out in hexadecimal, so "(new five)" in a file reads
// <6E65772066697665> here.
QByteArray text(const Value &value)
{
    Bytes out;
    value.write(out);
    return QByteArray(reinterpret_cast<const char *>(out.data()), static_cast<qsizetype>(out.size()));
}

// Copies the bytes as they stand in the file, between the stream keyword and the end that the
// reader settled on, with no filter applied.
QByteArray streamBytes(const Value &value)
{
    return QByteArray(reinterpret_cast<const char *>(value.streamData.data()),
                      static_cast<qsizetype>(value.streamData.length));
}

// The bytes for FlateDecode streams come from the project's own compressor, so these tests rely on
// it and the reader's decoder agreeing.
QByteArray deflated(const QByteArray &data)
{
    const auto out = velm::ink::zlib::deflate(reinterpret_cast<const std::uint8_t *>(data.constData()),
                                              static_cast<std::uint32_t>(data.size()));
    return QByteArray(reinterpret_cast<const char *>(out.data()), static_cast<qsizetype>(out.size()));
}

using Box = QList<double>;

// The four numbers are left, bottom, width and height, not two corners: a MediaBox of [10 20 110
// 220] is expected as 10, 20, 100, 200.
Box boxOf(const PdfFile::Page &page) { return Box{page.box[0], page.box[1], page.box[2], page.box[3]}; }

// Qt Test runs each private slot as a test, and a slot named with _data supplies the rows for the
// slot of the same name without it. As the class is declared in a .cpp file, its moc output has to
// be included at the end, inside the same namespace.
class PdfFileTest : public QObject {
    Q_OBJECT

private slots:
    void classicFile()
    {
        PdfBuilder pdf = simpleDocument();
        // Info names object 9, which the document does not hold. A dangling reference like this
        // must not make the reader distrust the table.
        const qint64 xref = pdf.classic(" /Size 4 /Root 1 0 R /Info 9 0 R");
        PdfFile file(pdf.data, false);
        QVERIFY(!file.rebuilt);
        QVERIFY(!file.xrefIsStream);
        QVERIFY(!file.encrypted());
        QCOMPARE(file.startXref, xref);
        // The count includes entry 0, the head of the free list, so three objects give 4.
        QCOMPARE(file.objectCount(), qint64(4));
        const auto pages = file.pages();
        QCOMPARE(pages.size(), std::size_t(1));
        QCOMPARE(pages[0].number, qint64(3));
        QCOMPARE(boxOf(pages[0]), (Box{0, 0, 612, 792}));
        QCOMPARE(pages[0].rotate, 0);
        QVERIFY(pages[0].dict.find("Parent"));
        // A number without an entry resolves to null and does not throw, which is how PDF defines
        // a reference to a missing object.
        QCOMPARE(resolveNumber(file, 9).kind, Value::Kind::null);
    }

    void pageAttributes_data()
    {
        // "page" is added to the page's own dictionary and "tree" to its parent, so a row can set
        // an attribute at either level or at both.
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("tree");
        QTest::addColumn<Box>("box");
        QTest::addColumn<int>("rotate");
        QTest::newRow("no media box anywhere") << QByteArray() << QByteArray() << Box{0, 0, 612, 792} << 0;
        QTest::newRow("inherited") << QByteArray() << QByteArray(" /MediaBox [0 0 300 400] /Rotate 90")
                                   << Box{0, 0, 300, 400} << 90;
        // Rotate 0 on the page has to beat the inherited 90, so a present zero must not be treated
        // like a missing value.
        QTest::newRow("own wins") << QByteArray(" /MediaBox [10 20 110 220] /Rotate 0")
                                  << QByteArray(" /MediaBox [0 0 300 400] /Rotate 90") << Box{10, 20, 100, 200} << 0;
        QTest::newRow("crop box") << QByteArray(" /CropBox [0 0 300 300]") << QByteArray(" /MediaBox [0 0 612 792]")
                                  << Box{0, 0, 300, 300} << 0;
        // The crop box is cut to the media box: x runs from 0 to 300 and y from 100 to 792, which
        // leaves a height of 692.
        QTest::newRow("crop box clipped") << QByteArray(" /CropBox [-50 100 300 900]")
                                          << QByteArray(" /MediaBox [0 0 612 792]") << Box{0, 100, 300, 692} << 0;
        // The two boxes do not overlap, so clipping would leave nothing, and the media box is used
        // whole.
        QTest::newRow("crop box outside") << QByteArray(" /CropBox [700 800 900 900]")
                                          << QByteArray(" /MediaBox [0 0 612 792]") << Box{0, 0, 612, 792} << 0;
        // The corners may come in either order. They are sorted before width and height are taken,
        // or both would be negative.
        QTest::newRow("reversed corners") << QByteArray(" /MediaBox [612 792 0 0]") << QByteArray()
                                          << Box{0, 0, 612, 792} << 0;
        // A malformed or absurdly large box does not make the page unreadable; it is dropped in
        // favour of the default 612 by 792.
        QTest::newRow("box of three") << QByteArray(" /MediaBox [0 0 100]") << QByteArray() << Box{0, 0, 612, 792} << 0;
        QTest::newRow("huge box") << QByteArray(" /MediaBox [0 0 1000000000 5]") << QByteArray()
                                  << Box{0, 0, 612, 792} << 0;
        // Covers numbers without a digit before or after the point. The width is 100.25 - 0.5 =
        // 99.75 and the height 200 - 0.5 = 199.5.
        QTest::newRow("reals") << QByteArray(" /MediaBox [0.5 .5 100.25 200.]") << QByteArray()
                               << Box{0.5, 0.5, 99.75, 199.5} << 0;
        QTest::newRow("box by reference") << QByteArray(" /MediaBox 5 0 R") << QByteArray() << Box{0, 0, 50, 60} << 0;
        // Rotation is brought into 0 to 270 by whole turns: -90 + 360 = 270, 450 - 360 = 90, -540
        // + 720 = 180. An angle that is no multiple of 90, such as 45, counts as 0.
        QTest::newRow("rotate -90") << QByteArray(" /Rotate -90") << QByteArray() << Box{0, 0, 612, 792} << 270;
        QTest::newRow("rotate 45") << QByteArray(" /Rotate 45") << QByteArray() << Box{0, 0, 612, 792} << 0;
        QTest::newRow("rotate 450") << QByteArray(" /Rotate 450") << QByteArray() << Box{0, 0, 612, 792} << 90;
        QTest::newRow("rotate -540") << QByteArray(" /Rotate -540") << QByteArray() << Box{0, 0, 612, 792} << 180;
        // A real number with a whole value is taken like the integer, while a value of the wrong
        // type falls back to 0.
        QTest::newRow("rotate 90.0") << QByteArray(" /Rotate 90.0") << QByteArray() << Box{0, 0, 612, 792} << 90;
        QTest::newRow("rotate name") << QByteArray(" /Rotate /R") << QByteArray() << Box{0, 0, 612, 792} << 0;
        QTest::newRow("rotate by reference") << QByteArray(" /Rotate 4 0 R") << QByteArray() << Box{0, 0, 612, 792}
                                             << 180;
    }
    void pageAttributes()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, tree);
        QFETCH(Box, box);
        QFETCH(int, rotate);
        PdfBuilder pdf = simpleDocument(page, tree);
        // Objects 4 and 5 are the targets of the two "by reference" rows. They are written for all
        // rows, and the others simply do not refer to them.
        pdf.object(4, "180");
        pdf.object(5, "[0 0 50 60]");
        pdf.classic(" /Size 6 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        const auto pages = file.pages();
        QCOMPARE(pages.size(), std::size_t(1));
        QCOMPARE(boxOf(pages[0]), box);
        QCOMPARE(pages[0].rotate, rotate);
    }

    // Checks how nodes are told apart from pages, in which order pages come out, and that
    // Resources pass down through an inner node that has none of its own.
    void inheritedResources()
    {
        PdfBuilder pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // The kids are listed as 4 before 3 on purpose: pages must follow the tree, giving 5, 6,
        // 3, and not the object numbers.
        pdf.object(2, "<< /Type /Pages /Kids [4 0 R 3 0 R] /Resources 7 0 R >>");
        pdf.object(3, "<< /Type /Page /Resources << /Font << >> >> >>");
        // Neither "Page" nor "Pages": Kids make it an inner node.
        pdf.object(4, "<< /Kids [5 0 R 6 0 R] >>");
        // Type decides before Kids does: this stays a page although it has a Kids array, which
        // here is empty.
        pdf.object(5, "<< /Type /Page /Kids [] >>");
        // An unknown Type without Kids still counts as a page.
        pdf.object(6, "<< /Type /Other >>");
        pdf.object(7, "<< >>");
        pdf.classic(" /Size 8 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        const auto pages = file.pages();
        QCOMPARE(pages.size(), std::size_t(3));
        QCOMPARE(pages[0].number, qint64(5));
        QCOMPARE(pages[1].number, qint64(6));
        QCOMPARE(pages[2].number, qint64(3));
        // Object 5 gets the value from node 2, two levels up, and it is still the reference as
        // written. Code that uses resources must therefore resolve it itself.
        QCOMPARE(text(*pages[0].resources), QByteArray("7 0 R"));
        // The page's own dictionary replaces the inherited one as a whole.
        QCOMPARE(text(*pages[2].resources), QByteArray("<</Font <<>> >>"));
    }

    // In the first three rows the first kid is a good page, so they also show that pages() fails
    // as a whole and does not return the part it could read.
    void treeFaults_data()
    {
        QTest::addColumn<QByteArray>("kids");
        // Object 2 is the root that holds this array. Without a check on nodes already visited the
        // walk would go round for ever.
        QTest::newRow("kid refers to an ancestor") << QByteArray("[3 0 R 2 0 R]");
        // The same page listed twice is refused too, although it would not loop.
        QTest::newRow("kid twice") << QByteArray("[3 0 R 3 0 R]");
        QTest::newRow("kid not a reference") << QByteArray("[3 0 R 5]");
        QTest::newRow("kid is a number object") << QByteArray("[4 0 R]");
    }
    void treeFaults()
    {
        QFETCH(QByteArray, kids);
        PdfBuilder pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.object(2, "<< /Type /Pages /Kids " + kids + " >>");
        pdf.object(3, "<< /Type /Page >>");
        pdf.object(4, "12");
        pdf.classic(" /Size 5 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        // Opening must succeed outside the lambda: the tree is judged only when pages() walks it,
        // so an exception from the constructor would fail the test.
        QVERIFY(unreadable([&] { file.pages(); }));
    }

    // The root counts as depth 0, so with 63 inner nodes, objects 2 to 64, the page is object 65
    // at depth 63, the deepest one accepted.
    void treeDepth_data()
    {
        QTest::addColumn<int>("inner");
        QTest::addColumn<bool>("readable");
        QTest::newRow("leaf at depth 63") << 63 << true;
        QTest::newRow("leaf at depth 64") << 64 << false;
    }
    void treeDepth()
    {
        QFETCH(int, inner);
        QFETCH(bool, readable);
        PdfBuilder pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        // Builds a chain in which object 2 + i has the single kid 3 + i. The last link points to
        // the page that is added after the loop.
        for (int i = 0; i < inner; ++i)
            pdf.object(2 + i, "<< /Type /Pages /Kids [" + QByteArray::number(3 + i) + " 0 R] >>");
        pdf.object(2 + inner, "<< /Type /Page >>");
        pdf.classic(" /Size " + QByteArray::number(3 + inner) + " /Root 1 0 R");
        PdfFile file(pdf.data, false);
        QCOMPARE(!unreadable([&] { file.pages(); }), readable);
    }

    void pageLimit_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("readable");
        QTest::newRow("100000 pages") << 100000 << true;
        QTest::newRow("100001 pages") << 100001 << false;
    }
    // Writes the file by hand, with object numbers laid out in advance: 1 is the catalog, 2 the
    // root, then come the groups, then the pages. References can thus be written before their
    // targets exist.
    void pageLimit()
    {
        QFETCH(int, count);
        QFETCH(bool, readable);
        // Pages are the smallest leaves there are (a node without Type and Kids), in groups of 1000.
        QByteArray data = "%PDF-1.7\n";
        // The offset at index i belongs to object i + 1. Because object() takes its number from
        // the length of this list, the order of the calls below is what makes the references
        // right.
        std::vector<qint64> offsets;
        auto object = [&](const QByteArray &body) {
            offsets.push_back(data.size());
            data += QByteArray::number(qint64(offsets.size())) + " 0 obj " + body + " endobj\n";
        };
        // Rounds up, so 100000 pages need 100 groups and 100001 need 101, the last of which holds
        // a single page.
        const int groups = (count + 999) / 1000;
        object("<< /Type /Catalog /Pages 2 0 R >>");
        QByteArray groupKids;
        for (int g = 0; g < groups; ++g)
            groupKids += QByteArray::number(3 + g) + " 0 R ";
        object("<< /Type /Pages /Kids [" + groupKids + "] >>");
        for (int g = 0; g < groups; ++g) {
            QByteArray kids;
            // The first page's number is 3 + groups, right after the catalog, the root and the
            // groups. The minimum cuts the last group short so that no kid points past the end.
            for (int p = g * 1000; p < std::min(count, (g + 1) * 1000); ++p)
                kids += QByteArray::number(3 + groups + p) + " 0 R ";
            object("<< /Type /Pages /Kids [" + kids + "] >>");
        }
        for (int p = 0; p < count; ++p)
            object("<<>>");
        const qint64 xref = data.size();
        data += "xref\n0 " + QByteArray::number(qint64(offsets.size()) + 1) + "\n0000000000 65535 f \n";
        // A table row has a fixed length of 20 bytes: ten digits of offset and the ten bytes added
        // here, including the blank before the line feed. Readers may compute row positions from
        // that.
        for (const qint64 offset : offsets)
            data += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        data += "trailer\n<< /Size " + QByteArray::number(qint64(offsets.size()) + 1) + " /Root 1 0 R >>\nstartxref\n"
                + QByteArray::number(xref) + "\n%%EOF\n";
        PdfFile file(data, false);
        // Makes sure the hand-written table was accepted; otherwise the test would measure the
        // scan and not the page limit.
        QVERIFY(!file.rebuilt);
        std::size_t pages = 0;
        // The count is taken inside the lambda and stays 0 if pages() throws, so it is compared
        // only for the readable row.
        QCOMPARE(!unreadable([&] { pages = file.pages().size(); }), readable);
        if (readable)
            QCOMPARE(pages, std::size_t(count));
    }

    // With no catalog to be found the constructor itself throws, so no PdfFile without a root
    // comes into being. The last case has a well-formed object, but it is not a catalog.
    void tooSmallOrNoCatalog()
    {
        QVERIFY(unreadable([] { PdfFile(QByteArray("%PDF-1.7"), false); }));
        QVERIFY(unreadable([] { PdfFile(QByteArray("%PDF-1.7\n"), false); }));
        QVERIFY(unreadable([] { PdfFile(QByteArray(5000, 'x'), false); }));
        QVERIFY(unreadable([] { PdfFile(QByteArray("%PDF-1.7\n1 0 obj << /Type /Pages >> endobj\n"), false); }));
    }

    void damagedTablesAreRebuilt_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("shifted xref offset") << 0;
        // The table and the number are right here. Only the distance from the end of the file
        // hides startxref.
        QTest::newRow("startxref before the last 2048 bytes") << 1;
        QTest::newRow("cut tail") << 2;
        QTest::newRow("no table at all") << 3;
        // The bytes are undamaged in this row. The constructor's second argument alone asks for
        // the scan.
        QTest::newRow("forced") << 4;
    }
    void damagedTablesAreRebuilt()
    {
        QFETCH(int, damage);
        PdfBuilder pdf = simpleDocument(" /Rotate 90");
        QByteArray data = standard(pdf);
        // Ten is the length of "startxref\n", so the range from here to the next line feed is just
        // the number.
        const qsizetype at = data.lastIndexOf("startxref\n") + 10;
        const qsizetype end = data.indexOf('\n', at);
        const qint64 xref = data.mid(at, end - at).toLongLong();
        // The first case leads into the middle of the keyword xref. The second adds a comment line
        // of more than 2048 bytes before %%EOF, and the last two cut the file inside the table or
        // right before it, so the trailer goes as well.
        if (damage == 0)
            data.replace(at, end - at, QByteArray::number(xref + 3));
        else if (damage == 1)
            data.insert(data.lastIndexOf("%%EOF"), "%" + QByteArray(2100, 'p') + "\n");
        else if (damage == 2)
            data.truncate(xref + 10);
        else if (damage == 3)
            data.truncate(xref);
        PdfFile file(data, damage == 4);
        QVERIFY(file.rebuilt);
        const auto pages = file.pages();
        QCOMPARE(pages.size(), std::size_t(1));
        QCOMPARE(pages[0].rotate, 90);
        // In the two cut files no trailer is left, so Size has to come from the objects found: the
        // highest number is 3, which gives 4.
        QCOMPARE(file.trailer.find("Size")->asInteger(), std::optional<std::int64_t>(4));
    }

    // Three sections are chained by Prev. For each object the newest section that mentions it
    // decides, whether it locates the object or frees it.
    void updateChain()
    {
        PdfBuilder pdf = simpleDocument();
        pdf.object(4, "(old four)");
        pdf.object(5, "(old five)");
        pdf.classic(" /Size 6 /Root 1 0 R");
        // Objects 3 and 5 are written a second time, and the second table lists the new places.
        // The old copies remain in the file, so a wrong merge order would show as rotation 0 or
        // "old five".
        pdf.object(3, "<< /Type /Page /Rotate 90 >>");
        pdf.object(5, "(new five)");
        pdf.classic(" /Size 6 /Root 1 0 R");
        // The newest section frees 4, which the oldest still locates.
        const qint64 xref = pdf.data.size();
        pdf.data += "xref\n4 1\n0000000000 00001 f \ntrailer\n<< /Size 6 /Root 1 0 R /Prev "
                    + QByteArray::number(pdf.lastXref) + " >>\n";
        pdf.startxref(xref);
        PdfFile file(pdf.data, false);
        QVERIFY(!file.rebuilt);
        QCOMPARE(file.startXref, xref);
        QCOMPARE(file.pages().at(0).rotate, 90);
        QCOMPARE(text(resolveNumber(file, 5)), QByteArray("<6E65772066697665>"));
        // A free entry hides the older location. If free rows were skipped while merging, "(old
        // four)" would come back to life.
        QCOMPARE(resolveNumber(file, 4).kind, Value::Kind::null);
        QCOMPARE(file.entries.at(4).kind, PdfFile::Entry::Kind::free);
    }

    void laterLineWinsInOneSection()
    {
        PdfBuilder pdf = simpleDocument();
        const qint64 first = pdf.object(4, "(first)");
        const qint64 second = pdf.object(5, "(second)");
        // Taking both numbers out of the pending list keeps the builder from writing rows for
        // them, so the only rows are those added by hand below.
        pdf.pending.remove(4);
        pdf.pending.remove(5);
        pdf.classic(" /Size 6 /Root 1 0 R");
        const QByteArray rows = "4 1\n" + QByteArray::number(first).rightJustified(10, '0') + " 00000 n \n" + "4 1\n"
                                + QByteArray::number(second).rightJustified(10, '0') + " 00000 n \n";
        // The rows go in after the start of the section, so the offset given by startxref stays
        // right although the file grows.
        pdf.data.insert(pdf.data.indexOf("trailer", pdf.lastXref), rows);
        // The object header says 5: read at 4's entry it does not match.
        PdfFile file(pdf.data, false);
        QVERIFY(!file.rebuilt);
        // Opening keeps the entry without looking at the object it leads to. The mismatch comes
        // out only on resolving, and then as an error, not as object 5 under the wrong number.
        QCOMPARE(file.entries.at(4).offsetOrStream, second);
        QVERIFY(unreadable([&] { resolveNumber(file, 4); }));
    }

    // The section names itself as its predecessor. Reading must stop at an offset it has already
    // been to, and since the entries gathered so far are good, this is neither an error nor a
    // reason to rebuild.
    void prevLoopEndsQuietly()
    {
        PdfBuilder pdf = simpleDocument();
        const qint64 xref = pdf.data.size();
        pdf.data += "xref\n0 4\n0000000000 65535 f \n";
        for (const qint64 offset : {pdf.pending[1], pdf.pending[2], pdf.pending[3]})
            pdf.data += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        pdf.data += "trailer\n<< /Size 4 /Root 1 0 R /Prev " + QByteArray::number(xref) + " >>\n";
        pdf.startxref(xref);
        PdfFile file(pdf.data, false);
        QVERIFY(!file.rebuilt);
        QCOMPARE(file.pages().size(), std::size_t(1));
    }

    // Object 4 is listed only in the oldest section, so whether it resolves to its string tells
    // whether the chain was followed to the end.
    void sectionLimit_data()
    {
        QTest::addColumn<int>("sections");
        QTest::addColumn<bool>("oldestRead");
        QTest::newRow("999 sections") << 999 << true;
        QTest::newRow("1000 sections") << 1000 << false;
    }
    void sectionLimit()
    {
        QFETCH(int, sections);
        QFETCH(bool, oldestRead);
        PdfBuilder pdf = simpleDocument();
        pdf.object(4, "(oldest)");
        pdf.classic(" /Size 5 /Root 1 0 R");
        // Starts at 1 because the section written above counts as the first.
        for (int i = 1; i < sections; ++i) {
            pdf.object(3, "<< /Type /Page >>");
            pdf.classic(" /Size 5 /Root 1 0 R", false);
        }
        PdfFile file(pdf.data, false);
        // Too long a chain is cut off quietly: the file still opens by its table, and what only
        // the dropped section knew is missing.
        QVERIFY(!file.rebuilt);
        QCOMPARE(resolveNumber(file, 4).kind == Value::Kind::string, oldestRead);
    }

    void objectNumberBounds_data()
    {
        QTest::addColumn<QByteArray>("subsection");
        QTest::addColumn<bool>("rebuilt");
        // The largest number is 2^23 - 1 = 8388607, and with entry 0 that makes 8388608 entries. A
        // number outside the range spoils the section, and the reader falls back to the scan.
        QTest::newRow("largest number") << QByteArray("8388607 1") << false;
        QTest::newRow("past the largest") << QByteArray("8388608 1") << true;
        QTest::newRow("negative start") << QByteArray("-1 1") << true;
    }
    void objectNumberBounds()
    {
        QFETCH(QByteArray, subsection);
        QFETCH(bool, rebuilt);
        PdfBuilder pdf = simpleDocument();
        pdf.classic(" /Size 4 /Root 1 0 R");
        const qint64 xref = pdf.data.size();
        pdf.data += "xref\n" + subsection + "\n0000000009 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev "
                    + QByteArray::number(pdf.lastXref) + " >>\n";
        pdf.startxref(xref);
        PdfFile file(pdf.data, false);
        QCOMPARE(file.rebuilt, rebuilt);
        if (!rebuilt)
            QCOMPARE(file.objectCount(), qint64(8388608));
    }

    void xrefStreams_data()
    {
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("W 1 2 1") << QList<int>{1, 2, 1} << false;
        // A type field of width 0 is left out of the rows and stands for type 1, an object at a
        // plain offset. Reading it as type 0 would mark all objects free.
        QTest::newRow("W 0 2 1") << QList<int>{0, 2, 1} << false;
        // Eight bytes is the widest field accepted, as much as a 64-bit number holds. Nine bytes
        // make the stream unusable, which leads to a rebuild.
        QTest::newRow("W 1 8 0") << QList<int>{1, 8, 0} << false;
        QTest::newRow("W 1 9 1") << QList<int>{1, 9, 1} << true;
    }
    void xrefStreams()
    {
        QFETCH(QList<int>, widths);
        QFETCH(bool, rebuilt);
        PdfBuilder pdf = simpleDocument();
        pdf.xrefStream(4, {}, widths, " /Size 5 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        QCOMPARE(file.rebuilt, rebuilt);
        // After a rebuild the flag is false, although the file does contain a cross-reference
        // stream.
        QCOMPARE(file.xrefIsStream, !rebuilt);
        QCOMPARE(file.pages().size(), std::size_t(1));
    }

    // All objects a reader needs first are packed away: the catalog and the page tree sit in an
    // object stream, which can be found only through a compressed cross-reference stream.
    void compressedObjectStreamAndXrefStream()
    {
        PdfBuilder pdf;
        qint64 first = 0;
        const QByteArray members = velm::testing::objectStreamData(
            {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Page /Rotate 270 >>"}},
            &first);
        pdf.stream(5, " /Type /ObjStm /N 3 /First " + QByteArray::number(first) + " /Filter /FlateDecode",
                   deflated(members), QByteArray::number(deflated(members).size()));
        // Stream 5 itself must be a plain object, as its offset is the one fixed point from which
        // its members can be reached.
        const qint64 streamOffset = pdf.pending[5];
        // The table itself compressed, with PNG predictors as writers use them.
        QList<XrefRow> rows{{0, 0, 0, 65535}, {1, 2, 5, 0}, {2, 2, 5, 1}, {3, 2, 5, 2}, {5, 1, streamOffset, 0}};
        QByteArray raw;
        for (const XrefRow &row : rows)
            raw += QByteArray("\x00", 1) + char(row.type) + char((row.second >> 8) & 0xFF) + char(row.second & 0xFF)
                   + char(row.third >> 8) + char(row.third & 0xFF);
        const qint64 xref = pdf.data.size();
        // Predictor 12 (Up) on rows of 5 bytes.
        QByteArray predicted;
        // The row above the first one counts as zeros, so the first row is stored unchanged.
        QByteArray previous(5, '\0');
        for (int r = 0; r < rows.size(); ++r) {
            // Rows in raw are 6 bytes long, a leading zero and 5 bytes of fields. The zero is
            // skipped, because the predictor tag takes its place.
            const QByteArray row = raw.mid(r * 6 + 1, 5);
            predicted += '\x02';
            // Stores the difference to the row above, modulo 256. The rows of objects 1 and 2 are
            // 2 0 5 0 0 and 2 0 5 0 1, so the second becomes 0 0 0 0 1.
            for (int i = 0; i < 5; ++i)
                predicted += char(row[i] - previous[i]);
            previous = row;
        }
        const QByteArray packed = deflated(predicted);
        // Columns must equal the sum of W, 1 + 2 + 2 = 5, or the predictor would work on shifted
        // rows. Filter and DecodeParms are arrays here, which pairs them by position.
        pdf.data += "6 0 obj\n<< /Type /XRef /Size 7 /Index [0 4 5 1] /W [1 2 2] /Root 1 0 R /Filter [/FlateDecode]"
                    " /DecodeParms [<< /Predictor 12 /Columns 5 >>] /Length "
                    + QByteArray::number(packed.size()) + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
        pdf.startxref(xref);
        PdfFile file(pdf.data, false);
        QVERIFY(!file.rebuilt);
        QVERIFY(file.xrefIsStream);
        const auto pages = file.pages();
        QCOMPARE(pages.size(), std::size_t(1));
        QCOMPARE(pages[0].rotate, 270);
        QCOMPARE(file.entries.at(2).kind, PdfFile::Entry::Kind::inObjectStream);
        QCOMPARE(file.entries.at(0).kind, PdfFile::Entry::Kind::free);

        // With the cross-reference stream cut off, the catalog is found among the stream's members.
        PdfFile cut(pdf.data.left(xref + 12), false);
        QVERIFY(cut.rebuilt);
        QCOMPARE(cut.pages().at(0).rotate, 270);
        QCOMPARE(cut.entries.at(1).kind, PdfFile::Entry::Kind::inObjectStream);
    }

    // A hybrid file has a classic table whose trailer points by XRefStm to a cross-reference
    // stream, which locates the objects that older readers cannot see.
    void hybridFile()
    {
        PdfBuilder pdf = simpleDocument();
        qint64 first = 0;
        const QByteArray members = velm::testing::objectStreamData({{12, "(packed twelve)"}}, &first);
        pdf.stream(10, " /Type /ObjStm /N 1 /First " + QByteArray::number(first), members,
                   QByteArray::number(members.size()));
        // The plain objects are set aside so that the stream is not given rows for them. The
        // classic table written below lists them instead.
        QMap<qint64, qint64> objects = pdf.pending;
        pdf.pending.clear();
        const qint64 stream = pdf.xrefStream(11, {{12, 2, 10, 0}}, {1, 2, 1}, " /Size 13");
        // Drops the startxref written along with the stream. The file has to be entered through
        // the classic table, with the stream reached only by XRefStm.
        pdf.data.chop(pdf.data.size() - pdf.data.lastIndexOf("startxref"));
        pdf.pending = objects;
        pdf.lastXref = -1;
        const qint64 xref = pdf.data.size();
        pdf.data += "xref\n0 4\n0000000000 65535 f \n";
        for (const qint64 n : {1, 2, 3})
            pdf.data += QByteArray::number(objects[n]).rightJustified(10, '0') + " 00000 n \n";
        pdf.data += "10 1\n" + QByteArray::number(objects[10]).rightJustified(10, '0') + " 00000 n \n";
        // The table calls object 12 free while the stream locates it. The stream has to win here,
        // unlike a free row in a newer section, which hides older ones.
        pdf.data += "12 1\n0000000000 00000 f \n";
        pdf.data += "trailer\n<< /Size 13 /Root 1 0 R /XRefStm " + QByteArray::number(stream) + " >>\n";
        pdf.startxref(xref);
        PdfFile file(pdf.data, false);
        QVERIFY(!file.rebuilt);
        QVERIFY(!file.xrefIsStream);
        QCOMPARE(text(resolveNumber(file, 12)), text(Value::fromString("packed twelve")));
    }

    void streamLengths_data()
    {
        QTest::addColumn<QByteArray>("length");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("right") << QByteArray("5") << QByteArray("\nendstream") << QByteArray("abcde");
        // A Length that does not lead to endstream is not believed, and the end is found by
        // searching for the keyword. That holds for lengths too large, too small, negative,
        // missing or without a usable target.
        QTest::newRow("too large") << QByteArray("900") << QByteArray("\nendstream") << QByteArray("abcde");
        QTest::newRow("too small") << QByteArray("2") << QByteArray("\nendstream") << QByteArray("abcde");
        QTest::newRow("missing") << QByteArray() << QByteArray("\r\nendstream") << QByteArray("abcde");
        QTest::newRow("reference") << QByteArray("9 0 R") << QByteArray("\nendstream") << QByteArray("abcde");
        // The length would need the very object that is being read. This must end in the search
        // and not in endless recursion.
        QTest::newRow("reference to itself") << QByteArray("4 0 R") << QByteArray("\nendstream") << QByteArray("ab");
        QTest::newRow("reference to nothing") << QByteArray("99 0 R") << QByteArray("\nendstream") << QByteArray("ab");
        QTest::newRow("negative") << QByteArray("-1") << QByteArray("\nendstream") << QByteArray("ab");
        QTest::newRow("crlf either way") << QByteArray("5") << QByteArray("\r\nendstream") << QByteArray("abcde");
        // The search has to drop the whole line end before the keyword. Removing only the line
        // feed would leave a carriage return in the data.
        QTest::newRow("crlf searched") << QByteArray("50") << QByteArray("\r\nendstream") << QByteArray("abcde");
        // The payload is exactly 15 bytes, so the given length is right and must be tried first.
        // Searching first would stop at the keyword inside and return "a".
        QTest::newRow("keyword inside data, right length")
            << QByteArray("15") << QByteArray("\nendstream") << QByteArray("a endstream bcd");
    }
    void streamLengths()
    {
        QFETCH(QByteArray, length);
        QFETCH(QByteArray, after);
        QFETCH(QByteArray, payload);
        PdfBuilder pdf = simpleDocument();
        const QByteArray lengthEntry = length.isEmpty() ? QByteArray() : " /Length " + length;
        // The line end after "stream" is two bytes here, and both must be skipped before the data
        // starts.
        pdf.object(4, "<< /Kind /Test" + lengthEntry + " >>\nstream\r\n" + payload + after);
        pdf.object(9, "5");
        pdf.classic(" /Size 10 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        const Value value = resolveNumber(file, 4);
        QCOMPARE(value.kind, Value::Kind::stream);
        QCOMPARE(streamBytes(value), payload);
    }

    void encryption()
    {
        PdfBuilder pdf = simpleDocument();
        // Encrypt with the value null is the same as no entry, so its mere presence in the trailer
        // must not decide.
        QCOMPARE(PdfFile(standard(pdf, " /Size 4 /Root 1 0 R /Encrypt null"), false).encrypted(), false);
        PdfBuilder locked = simpleDocument();
        locked.object(4, "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>");
        QCOMPARE(PdfFile(standard(locked, " /Size 5 /Root 1 0 R /Encrypt 4 0 R"), false).encrypted(), true);
        // The trailer lost: only the scan can tell.
        PdfBuilder lost = simpleDocument();
        lost.object(4, "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>");
        // These bytes have no table or trailer at all. The scan recognises the encryption
        // dictionary and enters a reference to it in the trailer it builds.
        PdfFile file(lost.data, false);
        QVERIFY(file.rebuilt);
        QVERIFY(file.encrypted());
        QCOMPARE(text(*file.trailer.find("Encrypt")), QByteArray("4 0 R"));
    }

    void unsupportedFilters()
    {
        PdfBuilder pdf = simpleDocument();
        qint64 first = 0;
        const QByteArray members = velm::testing::objectStreamData({{12, "(twelve)"}}, &first);
        // The members are stored plain under a false filter name. A reader that ignored filters it
        // cannot decode would find "(twelve)" here, and the test would fail.
        pdf.stream(10, " /Type /ObjStm /N 1 /Filter /LZWDecode /First " + QByteArray::number(first), members,
                   QByteArray::number(members.size()));
        // Filter refers to object 5, which does not exist. This has to be refused as well and not
        // read as if there were no filter.
        pdf.stream(11, " /Type /ObjStm /N 1 /Filter 5 0 R /First " + QByteArray::number(first), members,
                   QByteArray::number(members.size()));
        // Two digits for a byte and the closing > give a length of twice the size plus one.
        pdf.stream(13, " /Type /ObjStm /N 1 /Filter /ASCIIHexDecode /First " + QByteArray::number(first),
                   members.toHex() + ">", QByteArray::number(members.size() * 2 + 1));
        pdf.classic(" /Size 14 /Root 1 0 R");
        pdf.data.insert(pdf.data.indexOf("trailer"), "12 1\n0000000010 00000 n \n");
        PdfFile file(pdf.data, false);
        // Object 12 is pointed at each of the three streams in turn. The last one succeeds after
        // two failures, so a failed attempt must leave nothing behind that blocks the number.
        file.entries[12] = PdfFile::Entry{PdfFile::Entry::Kind::inObjectStream, 10, 0};
        QVERIFY(unreadable([&] { resolveNumber(file, 12); }));
        file.entries[12] = PdfFile::Entry{PdfFile::Entry::Kind::inObjectStream, 11, 0};
        QVERIFY(unreadable([&] { resolveNumber(file, 12); }));
        file.entries[12] = PdfFile::Entry{PdfFile::Entry::Kind::inObjectStream, 13, 0};
        QCOMPARE(text(resolveNumber(file, 12)), text(Value::fromString("twelve")));
    }

    void decodeBudgetAcrossStreams()
    {
        // Five streams of 27 MiB each: the fifth passes 128 MiB.
        const QByteArray packed = deflated(QByteArray(27 << 20, ' '));
        PdfBuilder pdf = simpleDocument();
        for (int i = 0; i < 5; ++i)
            pdf.stream(10 + i, " /Filter /FlateDecode", packed, QByteArray::number(packed.size()));
        pdf.classic(" /Size 15 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        for (int i = 0; i < 5; ++i) {
            const Value stream = resolveNumber(file, 10 + i);
            const bool failed = unreadable([&] { file.decodeStream(stream.dictionary, stream.streamData); });
            QCOMPARE(failed, i == 4);
        }
        // The refused stream adds nothing to the count, which stays at the four that were decoded.
        QCOMPARE(file.decodedBytes, qint64(4) * (27 << 20));
    }

    void decodeBudgetEdge()
    {
        PdfBuilder pdf = simpleDocument();
        pdf.classic(" /Size 4 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        Dict dict;
        dict.set("Filter", Value::fromName("AHx"));
        // The hexadecimal digits 41 42 decode to two bytes, and > ends the data.
        const ByteSlice data = shareBytes(Bytes{'4', '1', '4', '2', '>'});
        file.decodedBytes = PdfFile::maxDecoded - 2;
        // Reaching the limit exactly is allowed. The count is then full, so the same call fails
        // right after it.
        QCOMPARE(file.decodeStream(dict, data).size(), std::size_t(2));
        QVERIFY(unreadable([&] { file.decodeStream(dict, data); }));
        // One byte of room for two bytes of output: a result that only partly fits is refused, not
        // shortened.
        file.decodedBytes = PdfFile::maxDecoded - 1;
        QVERIFY(unreadable([&] { file.decodeStream(dict, data); }));
    }

    void xrefEntryLimit()
    {
        PdfBuilder pdf = simpleDocument();
        const qint64 xref = pdf.xrefStream(4, {}, {1, 2, 1}, " /Size 5 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        QVERIFY(!file.rebuilt);
        QCOMPARE(file.xrefEntryCount, qint64(4));
        // The counter adds up the entries read, not the distinct objects, so reading the same
        // section again counts its 4 rows again. From 4 below the limit that just fits, from 3
        // below it is one too many.
        file.xrefEntryCount = PdfFile::maxXrefEntries - 4;
        file.readXrefSection(xref);
        QCOMPARE(file.xrefEntryCount, PdfFile::maxXrefEntries);
        file.xrefEntryCount = PdfFile::maxXrefEntries - 3;
        QVERIFY(unreadable([&] { file.readXrefSection(xref); }));
    }

    void nestedResolutions_data()
    {
        QTest::addColumn<int>("open");
        QTest::addColumn<bool>("readable");
        QTest::newRow("31 open around it") << 31 << true;
        QTest::newRow("32 open around it") << 32 << false;
    }
    void nestedResolutions()
    {
        QFETCH(int, open);
        QFETCH(bool, readable);
        PdfBuilder pdf = simpleDocument();
        pdf.object(4, "(four)");
        pdf.classic(" /Size 5 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        // Object 4 must really be read here, not handed out from the cache.
        file.cache.clear();
        // The numbers from 1000 on belong to no object. They only fill the set as outer
        // resolutions would, and with object 4 itself 31 become 32, the most allowed.
        for (int i = 0; i < open; ++i)
            file.resolving.insert(1000 + i);
        QCOMPARE(!unreadable([&] { resolveNumber(file, 4); }), readable);
        // The set is back to its former size whether resolving worked or threw. A number left
        // behind would make later reads of that object look like a cycle.
        QCOMPARE(file.resolving.size(), std::size_t(open));
    }

    void referenceCycleThroughLengths()
    {
        // Each stream's Length refers to the other: both are found by the endstream search.
        PdfBuilder pdf = simpleDocument();
        pdf.stream(4, "", "first", "5 0 R");
        pdf.stream(5, "", "second", "4 0 R");
        pdf.classic(" /Size 6 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        QCOMPARE(streamBytes(resolveNumber(file, 4)), QByteArray("first"));
        QCOMPARE(streamBytes(resolveNumber(file, 5)), QByteArray("second"));
        // Both numbers were open at once while the lengths were followed, and both have to be gone
        // afterwards.
        QVERIFY(file.resolving.empty());
    }

    void valueDepth_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("readable");
        QTest::newRow("63 arrays inside the dictionary") << 63 << true;
        QTest::newRow("64 arrays inside the dictionary") << 64 << false;
    }
    void valueDepth()
    {
        QFETCH(int, depth);
        QFETCH(bool, readable);
        PdfBuilder pdf = simpleDocument();
        // Object 4 is the bare array, readable at both depths. In object 5 the dictionary adds one
        // level, so 63 arrays make the permitted 64 and 64 arrays make one too many.
        pdf.object(4, QByteArray(depth, '[') + QByteArray(depth, ']'));
        pdf.object(5, "<< /A " + QByteArray(depth, '[') + QByteArray(depth, ']') + " >>");
        pdf.classic(" /Size 6 /Root 1 0 R");
        PdfFile file(pdf.data, false);
        QVERIFY(!unreadable([&] { resolveNumber(file, 4); }));
        QCOMPARE(!unreadable([&] { resolveNumber(file, 5); }), readable);
    }

    // Whatever happens to the bytes or the file they came from after opening, the reader goes on
    // reading what it was given.
    void openedBytesNeverChange_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("the caller's array written") << QStringLiteral("array");
        QTest::newRow("borrowed bytes overwritten") << QStringLiteral("borrowed");
        QTest::newRow("the file rewritten on disk") << QStringLiteral("disk");
    }
    void openedBytesNeverChange()
    {
        QFETCH(QString, source);
        const QByteArray payload = "the stream's own bytes";
        PdfBuilder pdf = simpleDocument(" /Contents 4 0 R");
        pdf.stream(4, "", payload, QByteArray::number(payload.size()));
        pdf.classic(" /Size 5 /Root 1 0 R");
        const QByteArray original = pdf.data;

        QTemporaryDir dir;
        QFile disk(dir.filePath("attached.pdf"));
        // Memory for the borrowed case. fromRawData does not copy or own it, so it has to outlive
        // the array made from it.
        std::vector<char> lender(original.begin(), original.end());
        QByteArray data;
        if (source == "array") {
            // Builds a separate copy, so that writing to it later cannot touch "original", which
            // the end of the test compares with.
            data = QByteArray(original.constData(), original.size());
        } else if (source == "borrowed") {
            data = QByteArray::fromRawData(lender.data(), static_cast<qsizetype>(lender.size()));
        } else {
            QVERIFY(disk.open(QIODevice::WriteOnly));
            disk.write(original);
            disk.close();
            QVERIFY(disk.open(QIODevice::ReadOnly));
            data = disk.readAll();
            disk.close();
        }
        PdfFile file(data, false);

        if (source == "array") {
            // If the reader shares this array, Qt detaches it before writing, and the reader keeps
            // the old contents.
            data.fill('x');
        } else if (source == "borrowed") {
            // This writes behind Qt's back, so no detaching helps. Only a copy made while opening
            // keeps the reader's bytes intact.
            std::memset(lender.data(), 'x', lender.size());
        } else {
            // The new contents have the same size, so a reader that went back to the file would
            // get wrong bytes and not a short read. The array is then released too, which leaves
            // the reader with only what it holds itself.
            QVERIFY(disk.open(QIODevice::WriteOnly | QIODevice::Truncate));
            disk.write(QByteArray(original.size(), 'x'));
            disk.close();
            data = QByteArray();
        }

        const auto pages = file.pages();
        QCOMPARE(pages.size(), std::size_t(1));
        QCOMPARE(pages[0].number, qint64(3));
        QCOMPARE(streamBytes(resolveNumber(file, 4)), payload);
        IncrementalWriter writer(file);
        writer.add(Value::fromInteger(1));
        QByteArray appended;
        writer.finish(appended);
        // An incremental update repeats the original file byte for byte and adds to its end, so
        // changed bytes anywhere would show here, even outside the objects read above.
        QVERIFY(appended.startsWith(original));
    }

    // Opening shares the caller's array instead of copying it; borrowed bytes are copied first.
    // Both read alike.
    void sharedAndCopiedBytesReadAlike()
    {
        const QByteArray payload = "stream data";
        PdfBuilder pdf = simpleDocument(" /Contents 4 0 R /Rotate 90");
        pdf.stream(4, "", payload, QByteArray::number(payload.size()));
        pdf.classic(" /Size 5 /Root 1 0 R");
        const QByteArray shared = pdf.data;
        // Points into the same memory as "shared" but without owning it, so the two readers differ
        // only in how they got hold of the bytes.
        const QByteArray borrowed = QByteArray::fromRawData(pdf.data.constData(), pdf.data.size());
        PdfFile sharing(shared, false);
        PdfFile copying(borrowed, false);

        const Value fromShared = resolveNumber(sharing, 4);
        const Value fromCopy = resolveNumber(copying, 4);
        QCOMPARE(streamBytes(fromShared), payload);
        QCOMPARE(streamBytes(fromCopy), payload);
        // Comparing addresses shows where a stream's data lies: within the caller's buffer for the
        // shared array, outside it for the borrowed one. Equal contents alone could not tell the
        // two apart.
        const auto *begin = reinterpret_cast<const std::uint8_t *>(shared.constData());
        QVERIFY(fromShared.streamData.data() > begin && fromShared.streamData.data() < begin + shared.size());
        QVERIFY(fromCopy.streamData.data() < begin || fromCopy.streamData.data() >= begin + shared.size());

        QCOMPARE(sharing.startXref, copying.startXref);
        QCOMPARE(sharing.entries.size(), copying.entries.size());
        QCOMPARE(text(Value::fromDict(sharing.trailer)), text(Value::fromDict(copying.trailer)));
        const auto a = sharing.pages();
        const auto b = copying.pages();
        QCOMPARE(a.size(), b.size());
        QCOMPARE(boxOf(a[0]), boxOf(b[0]));
        QCOMPARE(a[0].rotate, 90);
        QCOMPARE(b[0].rotate, 90);
    }

    void parseBudget()
    {
        // Every header opens a string that never closes, so each try reads to the end of the file;
        // a catalog at the very end is never reached.
        QByteArray data = "%PDF-1.7\n";
        // A trap is 10 bytes long, so 1 MiB holds about 105,000 of them. Reading each to the end,
        // half a MiB on average, would come to more than 50 GB without a budget for the whole
        // scan.
        while (data.size() < (1 << 20))
            data += "\n1 0 obj (";
        data += "\n7 0 obj << /Type /Catalog /Pages 8 0 R >> endobj\n8 0 obj << /Type /Pages /Kids [] >> endobj\n";
        QVERIFY(unreadable([&] { PdfFile(data, false); }));
        // The same catalog without the trap opens.
        QVERIFY(!unreadable([] {
            // Kids is empty here: opening needs a catalog, but not a page.
            PdfFile("%PDF-1.7\n7 0 obj << /Type /Catalog /Pages 8 0 R >> endobj\n8 0 obj << /Type /Pages /Kids [] >> endobj\n",
                    false);
        }));
    }
};

VELM_TEST_GUILESS_MAIN(PdfFileTest)

#include "tst_pdffile.moc"

} // namespace tst_pdffile
