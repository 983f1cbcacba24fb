// The binary property list writer: plistlib and plistutil read back what it writes, our reader
// agrees, and the bytes of every width and marker choice are the format's own.
#include "notability/plist/element.h"
#include "notability/plist/plist.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QTest>
#include <zlib.h>

// Exercises the writer from both ends: element trees are written and then read back by plistlib,
// plistutil and the project's own reader, or the raw bytes are cut up and compared with
// spelled-out ones. Most tests are a pair, a slot ending in _data that fills a table and a slot
// that runs once per row. The later tests take a plain write of the same tree as the reference for
// lists written with room, repeated runs, a CRC or data already in the buffer. The declaration
// stands at global scope, as Qt requires, and lets table columns hold an Element.
Q_DECLARE_METATYPE(velm::plist::Element)

namespace tst_plistwrite {

namespace plist = velm::plist;
using namespace velm::testing::plist;
using Element = plist::Element;

namespace {

// fromHex skips characters that aren't hex digits, so a mistyped digit shortens the expected bytes
// instead of raising an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A date keeps its seconds in the same field as a real, so the kind alone tells them apart: 1.5 is
// written as 23 3ff8... for a real and as 33 3ff8... for a date.
Element date(double seconds)
{
    Element e;
    e.kind = Element::Kind::Date;
    e.real = seconds;
    return e;
}

// Put in an array, these make count + 1 objects, because the array is object 0 and integer i
// becomes object i + 1. The rows that aim at a total number of objects therefore ask for one
// member fewer: 255 members for 256 objects.
std::vector<Element> integers(int count)
{
    std::vector<Element> members;
    for (int i = 0; i < count; ++i)
        members.push_back(plist::integer(i));
    return members;
}

// The bytes of object number index, up to the next object or the offset table.
QByteArray objectAt(const QByteArray &list, int index)
{
    // Counted from the end, where the 32-byte trailer sits: the offset width is its byte 6, so 32
    // - 6 = 26 bytes back. The count at byte 8 and the table start at byte 24 are eight-byte
    // big-endian numbers, which the hex round trip reads in that order.
    const int offsetWidth = quint8(list[list.size() - 26]);
    const qint64 count = list.mid(list.size() - 24, 8).toHex().toLongLong(nullptr, 16);
    const qint64 table = list.mid(list.size() - 8, 8).toHex().toLongLong(nullptr, 16);
    // One past the last object gives the table start, so the last object needs no special case.
    // Cutting from one offset to the next works only while objects lie in the list in the order of
    // their numbers.
    const auto offsetOf = [&](qint64 i) {
        return i < count ? list.mid(table + i * offsetWidth, offsetWidth).toHex().toLongLong(nullptr, 16) : table;
    };
    const qint64 from = offsetOf(index);
    return list.mid(from, offsetOf(index + 1) - from);
}

// What the tests need from the trailer. Widths are in bytes, top is the number of the root object,
// and table is an offset from the start of the list, not of any buffer around it.
struct Trailer {
    int offsetWidth;
    int refWidth;
    qint64 count;
    qint64 top;
    qint64 table;
};

// Needs a list of at least 32 bytes, since the fields are found by their place in the last 32. The
// cast to quint8 keeps the width bytes unsigned, and the three longer fields follow at 8, 16 and
// 24.
Trailer trailerOf(const QByteArray &list)
{
    const QByteArray t = list.right(32);
    const auto number = [&](int at) { return t.mid(at, 8).toHex().toLongLong(nullptr, 16); };
    return {quint8(t[6]), quint8(t[7]), number(8), number(16), number(24)};
}

} // namespace

// Qt Test runs the private slots in turn, calling the matching _data slot first where there is
// one. A renamed test needs its _data slot renamed with it, or it loses its rows.
class TestPlistWrite : public QObject {
    Q_OBJECT

private slots:
    void plistlibReadsItBack_data()
    {
        QTest::addColumn<Element>("root");
        QTest::newRow("true") << plist::boolean(true);
        QTest::newRow("false") << plist::boolean(false);
        // The values sit on both sides of each change of width: 255 and 256, 65535 and 65536,
        // 0xFFFFFFFF and 0x100000000. Negative numbers take eight bytes however small they are,
        // which -1 and the minimum cover.
        for (const qint64 v : {qint64(0), qint64(-1), qint64(255), qint64(256), qint64(65535), qint64(65536),
                               qint64(0xFFFFFFFF), qint64(0x100000000), std::numeric_limits<qint64>::max(),
                               std::numeric_limits<qint64>::min()})
            QTest::addRow("integer %lld", v) << plist::integer(v);
        QTest::newRow("real") << plist::real(-2.5e-300);
        QTest::newRow("date") << date(-123456789.5);
        QTest::newRow("empty data") << plist::data({});
        QTest::newRow("data of 15") << plist::data(QByteArray(15, 'x'));
        QTest::newRow("data of 70000") << plist::data(QByteArray(70000, '\xA5'));
        QTest::newRow("empty string") << plist::string({});
        // Nineteen UTF-16 units, as the emoji is a surrogate pair and counts twice. That is past
        // 14, so the count moves out of the marker for a UTF-16 string too.
        QTest::newRow("UTF-16 string") << plist::string(QStringLiteral("é中 \U0001F600 and more text"));
        QTest::newRow("ASCII string of 300") << plist::string(QString(300, u'a'));
        std::vector<Element> uids;
        for (const qint64 v : {qint64(0), qint64(255), qint64(256), qint64(300), qint64(65536), qint64(2147483647)})
            uids.push_back(plist::uid(v));
        QTest::newRow("UIDs") << plist::array(uids);
        QTest::newRow("empty array") << plist::array({});
        QTest::newRow("empty dictionary") << plist::dictionary({});
        QTest::newRow("array of 14") << plist::array(integers(14));
        QTest::newRow("array of 15") << plist::array(integers(15));
        QTest::newRow("255 objects") << plist::array(integers(254));
        QTest::newRow("256 objects") << plist::array(integers(255));
        // The array alone holds 69999 references of four bytes, 279996 bytes, so the offsets need
        // four bytes as well as the references.
        QTest::newRow("70000 objects") << plist::array(integers(69999));
        // The object area ends at offset 256: 8 bytes of header and a string of 3 + 245 bytes.
        QTest::newRow("offset table at 256") << plist::string(QString(245, u'o'));
        // "name" stands here as a key, as a value and as a key one level down, so one shared text
        // is referred to from three places. The 15-character key is the shortest whose count no
        // longer fits in the marker.
        QTest::newRow("nested") << plist::dictionary(
            {{QStringLiteral("name"), plist::string(QStringLiteral("name"))},
             {QStringLiteral("é"), plist::array({plist::real(1.5), date(0.25), plist::data("\x00\x01"),
                                                 plist::dictionary({{QStringLiteral("name"), plist::boolean(true)}})})},
             {QStringLiteral("k15 characters!"), plist::dictionary({})}});
    }

    void plistlibReadsItBack()
    {
        QFETCH(Element, root);
        const QByteArray bytes = plist::write(root);
        // Each reading is compared with the tree that was written, not with the other reading, so
        // a mistake made alike by our writer and our reader still shows up against plistlib.
        QCOMPARE(plistlibReading(bytes), tagged(root));
        const plist::Document ours = plist::read(bytes, roomyLimits());
        QCOMPARE(velm::testing::plist::tagged(ours, ours.top), tagged(root));
    }

    // One list per width and marker choice, every kind of object among them.
    void plistutilConvertsIt_data()
    {
        QTest::addColumn<Element>("root");
        std::vector<Element> kinds{plist::boolean(true), plist::integer(-1), plist::integer(0x100000000),
                                   plist::real(2.5), date(-1.5), plist::data(QByteArray(20, 'd')),
                                   plist::string(QStringLiteral("é \U0001F600")), plist::uid(300),
                                   plist::dictionary({{QStringLiteral("k"), plist::array({})}})};
        QTest::newRow("every kind") << plist::array(kinds);
        QTest::newRow("array of 15") << plist::array(integers(15));
        QTest::newRow("256 objects") << plist::array(integers(255));
        QTest::newRow("70000 objects") << plist::array(integers(69999));
        QTest::newRow("offset table at 256") << plist::string(QString(245, u'o'));
        QTest::newRow("ASCII string of 300") << plist::string(QString(300, u'a'));
    }
    void plistutilConvertsIt()
    {
        QFETCH(Element, root);
        // An empty text means plistutil had nothing to object to. Comparing texts, rather than
        // testing a flag, puts the complaint itself in the failure message.
        QCOMPARE(plistutilComplaint(plist::write(root)), QString());
    }

    void objectBytes_data()
    {
        QTest::addColumn<Element>("root");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("true") << plist::boolean(true) << hex("09");
        QTest::newRow("false") << plist::boolean(false) << hex("08");
        // The narrower widths are read as unsigned, so a single ff would mean 255, as the row for
        // 255 shows. A negative number therefore gets all eight bytes.
        QTest::newRow("-1") << plist::integer(-1) << hex("13ffffffffffffffff");
        QTest::newRow("0") << plist::integer(0) << hex("1000");
        QTest::newRow("255") << plist::integer(255) << hex("10ff");
        QTest::newRow("256") << plist::integer(256) << hex("110100");
        QTest::newRow("65536") << plist::integer(65536) << hex("1200010000");
        QTest::newRow("0x100000000") << plist::integer(0x100000000) << hex("130000000100000000");
        QTest::newRow("real 1.5") << plist::real(1.5) << hex("233ff8000000000000");
        QTest::newRow("date 1.5") << date(1.5) << hex("333ff8000000000000");
        QTest::newRow("empty string") << plist::string({}) << hex("50");
        QTest::newRow("é") << plist::string(QStringLiteral("é")) << hex("6100e9");
        // The count in the marker is of UTF-16 units, not of characters: one emoji gives 62, then
        // the two units d83d and de00, high byte first.
        QTest::newRow("surrogate pair") << plist::string(QStringLiteral("\U0001F600")) << hex("62d83dde00");
        QTest::newRow("20 ASCII bytes") << plist::string(QString(20, u'a')) << hex("5f1014") + QByteArray(20, 'a');
        QTest::newRow("data of 14") << plist::data(QByteArray(14, '\1')) << hex("4e") + QByteArray(14, '\1');
        // Fifteen is the first length the marker can't hold, because a low half of f announces a
        // separate count: 4f, then the integer 10 0f, then the bytes. At 14 the marker 4e is
        // enough.
        QTest::newRow("data of 15") << plist::data(QByteArray(15, '\1')) << hex("4f100f") + QByteArray(15, '\1');
        QTest::newRow("uid 0") << plist::uid(0) << hex("8000");
        QTest::newRow("uid 255") << plist::uid(255) << hex("80ff");
        QTest::newRow("uid 300") << plist::uid(300) << hex("81012c");
        // The low half of a UID's marker is its width less one, so 80, 81 and 83 stand for one,
        // two and four bytes. 65536 would fit in three but is written in four.
        QTest::newRow("uid 65536") << plist::uid(65536) << hex("8300010000");
        // A UID has no sign in the format, and a negative one comes out as 0.
        QTest::newRow("negative uid") << plist::uid(-5) << hex("8000");
        QTest::newRow("empty array") << plist::array({}) << hex("a0");
        QTest::newRow("empty dictionary") << plist::dictionary({}) << hex("d0");
    }

    void objectBytes()
    {
        QFETCH(Element, root);
        QFETCH(QByteArray, bytes);
        const QByteArray list = plist::write(root);
        QVERIFY(list.startsWith("bplist00"));
        const Trailer trailer = trailerOf(list);
        // A lone root makes one object with number 0, empty containers included, so the object's
        // bytes run from the header right up to the offset table.
        QCOMPARE(trailer.count, 1);
        QCOMPARE(trailer.top, 0);
        QCOMPARE(list.right(32).left(6), QByteArray(6, '\0'));
        QCOMPARE(objectAt(list, 0).toHex(), bytes.toHex());
    }

    void containerMarkers_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("14") << 14 << hex("ae01");
        QTest::newRow("15") << 15 << hex("af100f01");
        // af, then the count 256 as 11 0100, then the first reference as 0001. With the array
        // itself there are 257 objects, so references are already two bytes wide.
        QTest::newRow("256") << 256 << hex("af1101000001");
    }

    // The count of 15 or more follows the marker as an integer; the references follow it.
    void containerMarkers()
    {
        QFETCH(int, members);
        QFETCH(QByteArray, start);
        const QByteArray list = plist::write(plist::array(integers(members)));
        // Only the start is compared, because the remaining references follow it.
        QVERIFY(objectAt(list, 0).startsWith(start));
    }

    void widthsFollowTheCount_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("refWidth");
        QTest::newRow("255 objects") << 254 << 1;
        // The width goes by the number of objects, not by the highest reference. Here the highest
        // is 255, which one byte could hold, but 256 objects already call for two; likewise 65536
        // objects call for four.
        QTest::newRow("256 objects") << 255 << 2;
        QTest::newRow("65535 objects") << 65534 << 2;
        QTest::newRow("65536 objects") << 65535 << 4;
    }

    void widthsFollowTheCount()
    {
        QFETCH(int, members);
        QFETCH(int, refWidth);
        const QByteArray list = plist::write(plist::array(integers(members)));
        const Trailer trailer = trailerOf(list);
        QCOMPARE(trailer.count, members + 1);
        QCOMPARE(trailer.refWidth, refWidth);
        // The array's last reference names the last object.
        const QByteArray array = objectAt(list, 0);
        // The last member's number equals the member count, since the array is number 0: with 254
        // members the array ends in fe, with 65535 in 0000ffff.
        QCOMPARE(array.right(refWidth), bigEndian(quint64(members), refWidth));
    }

    // The offset width follows where the table starts, not the largest object offset.
    void offsetWidthFollowsTheTable_data()
    {
        QTest::addColumn<int>("length");
        // A row's values must have exactly the column's type, as Qt Test stops the run on a
        // mismatch; hence the qint64 around plain literals.
        QTest::addColumn<qint64>("table");
        QTest::addColumn<int>("offsetWidth");
        QTest::newRow("table at 255") << 244 << qint64(255) << 1;
        QTest::newRow("table at 256") << 245 << qint64(256) << 2;
        // 8 bytes of header, 4 for the marker and a two-byte count, and 65523 characters make
        // 65535, the last start that two bytes can hold. One more character moves the table to
        // 65536.
        QTest::newRow("table at 65535") << 65523 << qint64(65535) << 2;
        QTest::newRow("table at 65536") << 65524 << qint64(65536) << 4;
    }

    void offsetWidthFollowsTheTable()
    {
        QFETCH(int, length);
        QFETCH(qint64, table);
        QFETCH(int, offsetWidth);
        const QByteArray list = plist::write(plist::string(QString(length, u'o')));
        const Trailer trailer = trailerOf(list);
        QCOMPARE(trailer.table, table);
        QCOMPARE(trailer.offsetWidth, offsetWidth);
        // The string is the only object and follows the header, so the table is a single entry of
        // 8, padded to the width. The size is then exact: a table at 256 gives 256 + 2 + 32 = 290
        // bytes.
        QCOMPARE(list.mid(table, offsetWidth), bigEndian(8, offsetWidth));
        QCOMPARE(list.size(), table + offsetWidth + 32);
    }

    // A list written with room around it is the same list after the room, its offsets counted
    // from its own start, with the room behind it already reserved.
    void roomAroundTheList_data()
    {
        QTest::addColumn<qsizetype>("before");
        QTest::addColumn<qsizetype>("after");
        QTest::newRow("none") << qsizetype(0) << qsizetype(0);
        QTest::newRow("a zip header") << qsizetype(78) << qsizetype(0);
        QTest::newRow("both") << qsizetype(70'000) << qsizetype(1 << 20);
    }

    void roomAroundTheList()
    {
        QFETCH(qsizetype, before);
        QFETCH(qsizetype, after);
        // The 244-character string puts the table at 255, the last start with one-byte offsets. If
        // the room in front were counted in, the width would grow and the bytes would differ from
        // the plain list.
        for (const plist::Element &root :
             {plist::dictionary({{QStringLiteral("ink"), plist::data(QByteArray(300, '\x7f'))},
                                 {QStringLiteral("\u00e9t\u00e9"), plist::array({plist::integer(70'000), plist::uid(3)})},
                                 {QStringLiteral("width"), plist::real(0.25)}}),
              plist::string(QString(244, u'o'))}) {
            const QByteArray plain = plist::write(root);
            const QByteArray placed = plist::write(root, plist::Room{before, after});
            QCOMPARE(placed.size(), before + plain.size());
            QCOMPARE(placed.mid(before), plain);
            // Room behind the list is capacity only and not part of the size, so that many bytes
            // can be appended without a new allocation.
            QVERIFY(placed.capacity() >= placed.size() + after);
        }
    }

    // Repeated data is filled in place; the list must be the one the repeated bytes give, the
    // length's marker and the offsets of what follows included.
    void repeatedDataIsItsBytes_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<qint64>("times");
        QTest::newRow("none") << QByteArray("\x01\x02\x03\x04", 4) << qint64(0);
        QTest::newRow("once") << QByteArray("\xdb\x0f\xc9\x3f", 4) << qint64(1);
        QTest::newRow("a byte, below the marker's count") << QByteArray(1, '\0') << qint64(14);
        QTest::newRow("a byte, at it") << QByteArray(1, '\x7f') << qint64(15);
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end.
        QTest::newRow("a pair of floats, odd") << QByteArray("\x00\x00\x80\x3f\x00\x00\x00\x00", 8)
                                               << qint64(1001);
        QTest::newRow("past two-byte lengths") << QByteArray("\xdb\x0f\xc9\x3f", 4) << qint64(70'000);
        QTest::newRow("an empty unit") << QByteArray() << qint64(5);
        // 0x2D5AB has 11 of its 18 bits set and the unit is five bytes, so a fill that works by
        // doubling has many uneven remainders to get right, over 928855 bytes.
        QTest::newRow("many bits of count") << QByteArray("\x01\x80\x00\x7f\xff", 5) << qint64(0x2D5AB);
    }

    void repeatedDataIsItsBytes()
    {
        QFETCH(QByteArray, unit);
        QFETCH(qint64, times);
        // Puts the data between two other values, so a wrong length would also shift the offset of
        // the string that follows.
        const auto around = [](plist::Element data) {
            return plist::dictionary({{QStringLiteral("before"), plist::integer(7)},
                                      {QStringLiteral("data"), std::move(data)},
                                      {QStringLiteral("after"), plist::string(QStringLiteral("end"))}});
        };
        const QByteArray plain = plist::write(around(plist::data(unit.repeated(qsizetype(times)))));
        QCOMPARE(plist::write(around(plist::repeated(unit, times))), plain);
        const QByteArray placed = plist::write(around(plist::repeated(unit, times)), plist::Room{78, 4096});
        QCOMPARE(placed.mid(78), plain);

        // The CRC-32 summed alongside, the repeated run from its unit, is zlib's of the bytes.
        quint32 crc = 0xFFFFFFFF;
        // The CRC variable starts at 0xFFFFFFFF here and at 0 in the test of placed data, yet both
        // expect zlib's value for a fresh sum. What it held before must not matter, and the 78
        // bytes in front are not summed.
        const QByteArray summed = plist::write(around(plist::repeated(unit, times)), plist::Room{78, 4096, &crc});
        QCOMPARE(summed.mid(78), plain);
        QCOMPARE(crc, quint32(crc32_z(0, reinterpret_cast<const Bytef *>(plain.constData()), z_size_t(plain.size()))));
    }

    // Data placed in the buffer beforehand, anywhere from its own place down, gives the list that
    // the same data given as bytes gives, with the CRC-32 of the whole; a buffer too short for the
    // list grows with the placed bytes kept.
    void placedDataIsItsBytes_data()
    {
        QTest::addColumn<QList<qsizetype>>("sizes");
        QTest::addColumn<qsizetype>("drop");
        QTest::addColumn<qsizetype>("slack");
        QTest::newRow("one, in its place") << QList<qsizetype>{300} << qsizetype(0) << qsizetype(4096);
        QTest::newRow("one, far below") << QList<qsizetype>{70'000} << qsizetype(6000) << qsizetype(0);
        QTest::newRow("empty") << QList<qsizetype>{0} << qsizetype(5) << qsizetype(64);
        // A case for the order of moves. With P the place of the first data, the third belongs at
        // P + 83 and is put 100 lower, at P - 17, so its 5000 bytes cover the places of the first
        // two. Moving the first one up before the third would overwrite bytes still needed.
        QTest::newRow("three, each below the one before's place") << QList<qsizetype>{14, 15, 5000} << qsizetype(100)
                                                                  << qsizetype(0);
        QTest::newRow("three, a byte down") << QList<qsizetype>{1, 2, 70'000} << qsizetype(1) << qsizetype(10);
    }

    void placedDataIsItsBytes()
    {
        QFETCH(QList<qsizetype>, sizes);
        QFETCH(qsizetype, drop);
        QFETCH(qsizetype, slack);
        constexpr qsizetype before = 78;
        std::vector<QByteArray> bytes;
        for (qsizetype size : sizes) {
            QByteArray data(size, Qt::Uninitialized);
            // 131 is odd, so the pattern goes through all 256 byte values before it repeats, and
            // adding the size makes the rows' pieces start differently. A piece moved by the wrong
            // distance then can't pass for the right one.
            for (qsizetype i = 0; i < size; ++i)
                data[i] = char((i * 131 + size) & 0xFF);
            bytes.push_back(data);
        }
        // Builds the same dictionary around whichever form of the data it is given, so the two
        // lists can differ only in how the data arrived. The 6000-byte run comes before the data,
        // and the largest drop reaches back into the space it fills.
        const auto list = [&](const std::vector<plist::Element> &data) {
            plist::Entries entries{{QStringLiteral("first"), plist::integer(70'000)},
                                   {QStringLiteral("run"), plist::repeated(QByteArray("\x01\x02", 2), 3000)}};
            for (std::size_t i = 0; i < data.size(); ++i) {
                entries.emplace_back(QStringLiteral("data %1").arg(i), data[i]);
                entries.emplace_back(QStringLiteral("after %1").arg(i), plist::string(QString(int(i) + 20, u'x')));
            }
            return plist::dictionary(std::move(entries));
        };
        std::vector<plist::Element> given;
        for (const QByteArray &data : bytes)
            given.push_back(plist::data(data));
        const QByteArray plain = plist::write(list(given));

        // Where each data's bytes begin in the plain list: the first after the repeated run, each
        // next one after the one before.
        std::vector<qsizetype> places;
        qsizetype searchFrom = plain.indexOf(QByteArray("\x01\x02", 2).repeated(3000)) + 6000;
        // A run that isn't found gives -1 + 6000 = 5999, which fails here instead of letting the
        // searches below start at a wrong place.
        QVERIFY(searchFrom > 6000);
        for (const QByteArray &data : bytes) {
            // Searching for empty data would return searchFrom itself, which is its marker; its
            // place is one byte further. This holds because the empty data directly follows the
            // run.
            const qsizetype at = data.isEmpty() ? searchFrom + 1 : plain.indexOf(data, searchFrom);
            QVERIFY(at > 0);
            // Places count from the start of the buffer, room included, while the search counts
            // from the start of the list.
            places.push_back(before + at);
            searchFrom = at + data.size();
        }
        // Each placed drop bytes below its place, which may lie under the place of the one before.
        QByteArray buffer(before + plain.size() + slack, '\xee');
        std::vector<plist::Element> placed;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const qsizetype at = places[i] - drop;
            QVERIFY(at >= 0);
            std::copy(bytes[i].begin(), bytes[i].end(), buffer.begin() + at);
            placed.push_back(plist::placed(at, bytes[i].size()));
        }
        quint32 crc = 0;
        const QByteArray written = plist::write(list(placed), plist::Room{before, 4096, &crc, buffer});
        // Slack left in the buffer must be cut off, or the list would no longer end with its
        // trailer.
        QCOMPARE(written.size(), before + plain.size());
        QCOMPARE(written.mid(before), plain);
        QCOMPARE(crc, quint32(crc32_z(0, reinterpret_cast<const Bytef *>(plain.constData()), z_size_t(plain.size()))));
        // Rows with little or no slack bring a buffer shorter than the 4096 bytes asked for behind
        // the list, and the room must be there all the same.
        QVERIFY(written.capacity() >= written.size() + 4096);
    }

    // Containers take their number before their members; keys come before values.
    void preOrderNumbers()
    {
        // Numbers go out as 0 for the dictionary, 1 and 2 for the keys "a" and "b", 3 for the
        // array, 4 for the 7 inside it and 5 for the 8. The array's member comes before the next
        // value of the dictionary.
        const Element root = plist::dictionary(
            {{QStringLiteral("a"), plist::array({plist::integer(7)})}, {QStringLiteral("b"), plist::integer(8)}});
        const plist::Document document = plist::read(plist::write(root), roomyLimits());
        QCOMPARE(document.top, 0);
        QCOMPARE(document.objects.size(), std::size_t(6));
        QCOMPARE(document.objects[0].refs, (std::vector<qint32>{1, 2}));
        QCOMPARE(document.objects[0].valueRefs, (std::vector<qint32>{3, 5}));
        QCOMPARE(document.objects[1].string, QStringLiteral("a"));
        QCOMPARE(document.objects[3].refs, (std::vector<qint32>{4}));
        QCOMPARE(document.objects[4].integer, 7);
    }

    // Equal texts are one object wherever they stand; equal numbers are not shared.
    void onlyStringsAreShared()
    {
        std::vector<Element> members;
        for (int i = 0; i < 5; ++i)
            members.push_back(plist::dictionary({{QStringLiteral("$class"), plist::integer(42)}}));
        members.push_back(plist::string(QStringLiteral("$class")));
        // Differs from the shared text in case only and must stay an object of its own.
        members.push_back(plist::string(QStringLiteral("$Class")));
        const plist::Document document = plist::read(plist::write(plist::array(members)), roomyLimits());
        int classTexts = 0;
        int fortyTwos = 0;
        for (const plist::Object &o : document.objects) {
            classTexts += o.type == plist::Object::Type::String && o.string == QStringLiteral("$class");
            fortyTwos += o.type == plist::Object::Type::Integer && o.integer == 42;
        }
        QCOMPARE(classTexts, 1);
        QCOMPARE(fortyTwos, 5);
        // Object 1 is the first dictionary, numbered right after the array, and its only key gives
        // the number that the other four dictionaries and the plain string member must also use.
        const qint32 shared = document.objects[1].refs.at(0);
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(document.objects[std::size_t(document.objects[0].refs[std::size_t(i - 1)])].refs.at(0), shared);
        QCOMPARE(document.objects[0].refs[5], shared);
        QVERIFY(document.objects[0].refs[6] != shared);
    }

    void duplicateKeysAreKept()
    {
        const Element root = plist::dictionary(
            {{QStringLiteral("k"), plist::integer(1)}, {QStringLiteral("k"), plist::integer(2)}});
        const plist::Document document = plist::read(plist::write(root), roomyLimits());
        const plist::Object &top = document.objects[std::size_t(document.top)];
        QCOMPARE(top.refs.size(), std::size_t(2));
        // Sharing of equal texts makes both entries refer to one key object, while their values
        // stay two objects in the order given. Folding the entries by key would lose the 1 or the
        // 2.
        QCOMPARE(top.refs[0], top.refs[1]);
        QCOMPARE(document.objects[std::size_t(top.valueRefs[0])].integer, 1);
        QCOMPARE(document.objects[std::size_t(top.valueRefs[1])].integer, 2);
    }
};

VELM_TEST_APPLESS_MAIN(TestPlistWrite)

#include "tst_plistwrite.moc"

} // namespace tst_plistwrite
