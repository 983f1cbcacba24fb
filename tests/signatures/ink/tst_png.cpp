/*
 * Checks PNG encoding, decoding and size probing against files built byte by byte and against
 * outside tools. Helpers stack up to make a file: rows() adds filter bytes, compress() deflates
 * them, and file() frames the chunks behind the signature; simple() joins these for the common
 * layout. Tests then compare the decoded RGBA bytes or the error kind, where errorKind() turns a
 * thrown error into a number and gives -1 for success. Two tests need external programs: one
 * passes encoder output to pngcheck and Pillow, the other reads files made by Pillow and
 * ImageMagick.
 */
#include "signatures/ink/deflate.h"
#include "signatures/ink/png.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace tst_png {

using namespace velm::ink;

using Chunk = QPair<QByteArray, QByteArray>; // type, data

// PNG stores its integers with the highest byte first whatever the machine's order: 258 becomes 00
// 00 01 02.
QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, 0);
    out[0] = char(value >> 24);
    out[1] = char(value >> 16);
    out[2] = char(value >> 8);
    out[3] = char(value);
    return out;
}

// Builds the 13 data bytes of an IHDR: four of width, four of height and five single-byte fields.
// Nothing is validated, so the error tables can pass sizes, depths and methods that a decoder has
// to refuse.
QByteArray header(quint32 width, quint32 height, int depth, int colorType, int compression = 0, int filter = 0,
                  int interlace = 0)
{
    const char rest[5] = {char(depth), char(colorType), char(compression), char(filter), char(interlace)};
    return bigEndian(width) + bigEndian(height) + QByteArray(rest, 5);
}

// Makes the zlib stream that goes into IDAT. It uses the project's own deflate, so the decoding
// tests depend on that working too.
QByteArray compress(const QByteArray &raw)
{
    const auto out = zlib::deflate(reinterpret_cast<const std::uint8_t *>(raw.constData()), std::uint32_t(raw.size()));
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

// Frames the chunks in the order given, without checking that the order or set makes sense.
// appendChunk supplies the length and CRC, so a test for a wrong CRC has to damage the finished
// bytes.
QByteArray file(const QList<Chunk> &chunks)
{
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk &chunk : chunks) {
        char type[5] = {};
        // Exactly four bytes are read from the type, so a chunk type in these tables must not be
        // shorter. The zeroed fifth byte ends the string.
        std::memcpy(type, chunk.first.constData(), 4);
        png::appendChunk(out, type, reinterpret_cast<const std::uint8_t *>(chunk.second.constData()),
                         std::size_t(chunk.second.size()));
    }
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

// Rows of raw samples, each after filter byte 0.
QByteArray rows(const QList<QByteArray> &lines)
{
    QByteArray raw;
    for (const QByteArray &line : lines)
        raw += char(0) + line;
    return raw;
}

// Puts the extra chunks between IHDR and IDAT, which is where PLTE and tRNS belong. A second IHDR
// can be slipped in the same way.
QByteArray simple(const QByteArray &ihdr, const QByteArray &raw, const QList<Chunk> &before = {})
{
    QList<Chunk> chunks{{"IHDR", ihdr}};
    chunks += before;
    chunks += {{"IDAT", compress(raw)}, {"IEND", {}}};
    return file(chunks);
}

// Mixes noise with a regular pattern. Every seventh byte is random, and as 7 and 4 share no factor
// the noise reaches all four channels; the other bytes depend on the pixel index and run from 0 to
// 192. The caller owns the generator, so a fixed seed repeats the whole series of images.
RgbaImage randomImage(int width, int height, QRandomGenerator &random)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i % 7 == 0 ? random.bounded(256) : (i / 4 % 97) * 2);
    // The result of make is dereferenced unchecked, so width and height have to be ones it
    // accepts.
    return *RgbaImage::make(width, height, std::move(pixels));
}

QByteArray pixelsOf(const RgbaImage &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.pixels.data()), qsizetype(image.pixels.size()));
}

// Gives the error as a number so that it fits an int column. The tables use 0 for a bad signature,
// 1 for an unsupported form, 2 for corrupt data and 3 for too many pixels, so reordering the enum
// breaks them. Exceptions of another type are not caught.
int errorKind(const QByteArray &data)
{
    try {
        png::decode(data);
    } catch (const png::Error &error) {
        return int(error.kind);
    }
    return -1;
}

class PngTest : public QObject {
    Q_OBJECT

private slots:
    // Encodes and decodes images from a single pixel up to 640 x 480 and expects identical pixels.
    // It also ties toPng to the same bytes as encode, and checks that imageSize agrees with the
    // full decoder.
    void roundTrip()
    {
        QRandomGenerator random(7);
        for (const QSize size : {QSize(1, 1), QSize(3, 2), QSize(1, 300), QSize(257, 33), QSize(640, 480)}) {
            const RgbaImage image = randomImage(size.width(), size.height(), random);
            const QByteArray bytes = png::encode(image);
            QVERIFY(bytes.startsWith("\x89PNG\r\n\x1a\n"));
            QCOMPARE(toPng(image), bytes);
            const RgbaImage back = png::decode(bytes);
            QCOMPARE(back.width, image.width);
            QCOMPARE(back.height, image.height);
            QVERIFY(back.pixels == image.pixels);
            const auto dims = png::imageSize(bytes);
            QVERIFY(dims);
            QCOMPARE(dims->first, qint64(size.width()));
            QCOMPARE(dims->second, qint64(size.height()));
        }
    }

    // Offsets follow from the layout: 8 bytes of signature, then an IHDR chunk of 8 + 13 + 4
    // bytes, so the IDAT chunk starts at 33 and its type at 37 after four length bytes.
    void encodeWritesTheMinimalForm()
    {
        const QByteArray bytes = png::encode(*RgbaImage::make(2, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
        // Signature, IHDR of 13 bytes with depth 8, colour type 6 and methods 0, one IDAT, IEND.
        QCOMPARE(bytes.mid(8, 8), QByteArray("\0\0\0\x0dIHDR", 8));
        QCOMPARE(bytes.mid(16, 13), header(2, 1, 8, 6));
        QCOMPARE(bytes.mid(37, 4), QByteArray("IDAT"));
        // The final 12 bytes are a complete IEND chunk: zero length, the type, and a CRC over the
        // type alone. The explicit size is needed because the literal contains NUL bytes.
        QCOMPARE(bytes.right(12), QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12));
        QCOMPARE(bytes.count("IDAT"), 1);
    }

    // The table below is the known CRC-32 check value of the standard.
    void crcCheckValue()
    {
        QCOMPARE(png::crc32(reinterpret_cast<const std::uint8_t *>("123456789"), 9), 0xCBF43926u);
    }

    // A failed compression has to give an empty result from both entry points, not a partial file.
    void deflateFailureGivesNoBytes()
    {
        QRandomGenerator random(3);
        const RgbaImage image = randomImage(20, 10, random);
        {
            // The failure lasts as long as this object lives. The inner scope ends it, so the same
            // image encodes again below.
            zlib::FailingDeflate failing;
            QVERIFY(png::encode(image).isEmpty());
            QVERIFY(toPng(image).isEmpty());
        }
        QVERIFY(!png::encode(image).isEmpty());
        // A default image has no pixels, and encoding it gives no bytes instead of an error.
        QVERIFY(png::encode(RgbaImage()).isEmpty());
    }

    // Most rows spoil one thing in a small valid grey image, so that the reported kind can be
    // traced to that change.
    void errors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("kind");
        const QByteArray grey = header(2, 2, 8, 0);
        const QByteArray raw = rows({"\x10\x20", "\x30\x40"});
        const QByteArray good = simple(grey, raw);
        // Fewer bytes than the eight of the signature count as a wrong signature, not as a corrupt
        // file.
        QTest::newRow("seven bytes") << good.left(7) << 0;
        QTest::newRow("wrong signature") << QByteArray("GIF89a\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22) << 0;
        // Here the signature is complete, but after length and type only three of the 13 IHDR
        // bytes are left, so the file is corrupt.
        QTest::newRow("signature and little more") << good.left(19) << 2;
        // Removes the whole 12-byte IEND chunk. The image data is intact, but a file without its
        // end is refused all the same.
        QTest::newRow("cut before IEND") << good.left(good.size() - 12) << 2;
        QTest::newRow("cut inside IEND") << good.left(good.size() - 1) << 2;
        QTest::newRow("interlaced") << simple(header(2, 2, 8, 0, 0, 0, 1), raw) << 1;
        QTest::newRow("compression method 1") << simple(header(2, 2, 8, 0, 1, 0, 0), raw) << 1;
        QTest::newRow("filter method 1") << simple(header(2, 2, 8, 0, 0, 1, 0), raw) << 1;
        QTest::newRow("colour type 5") << simple(header(2, 2, 8, 5), raw) << 1;
        // The palette is supplied so that the refusal can only come from the depth: 16 bits are
        // not allowed for palette images.
        QTest::newRow("16-bit palette") << simple(header(2, 2, 16, 3), raw, {{"PLTE", QByteArray(6, 1)}}) << 1;
        QTest::newRow("4-bit RGB") << simple(header(2, 2, 4, 2), raw) << 1;
        QTest::newRow("3-bit grey") << simple(header(2, 2, 3, 0), raw) << 1;
        QTest::newRow("IHDR of 12 bytes") << simple(grey.left(12), raw) << 2;
        QTest::newRow("no IHDR") << file({{"IDAT", compress(raw)}, {"IEND", {}}}) << 2;
        QTest::newRow("no IDAT") << file({{"IHDR", grey}, {"IEND", {}}}) << 2;
        QTest::newRow("palette without PLTE") << simple(header(2, 2, 8, 3), rows({"\0\0", "\0\0"})) << 2;
        // Nine PLTE bytes make three entries, 0 to 2. The first pixel uses entry 2 and is valid;
        // the second asks for entry 3.
        QTest::newRow("palette index past 3 entries")
            << simple(header(2, 1, 8, 3), rows({QByteArray("\x02\x03", 2)}), {{"PLTE", QByteArray(9, 'p')}}) << 2;
        // Two rows of one filter byte and two samples need exactly six bytes. Both seven and five
        // are corrupt, so surplus data is not ignored.
        QTest::newRow("inflates one byte long") << simple(grey, raw + 'x') << 2;
        QTest::newRow("inflates one byte short") << simple(grey, raw.left(raw.size() - 1)) << 2;
        QTest::newRow("damaged deflate data")
            << file({{"IHDR", grey}, {"IDAT", QByteArray("\x78\x9c\xff\xff\xff\xff", 6)}, {"IEND", {}}}) << 2;
        // Filter types run from 0 to 4, so a 5 at the start of a row is corrupt.
        QTest::newRow("filter type 5") << simple(grey, QByteArray("\x05\x10\x20\x00\x30\x40", 6)) << 2;
        // 8001 * 8000 is 64,008,000 pixels, over the limit of 64,000,000. The data does not fit
        // this header either, so kind 3 shows that the size is judged before the rows are.
        QTest::newRow("8001 x 8000") << simple(header(8001, 8000, 1, 0), raw) << 3;
        // The width has all 32 bits set. Read as a signed integer it would be -1 and could slip
        // under the limit.
        QTest::newRow("width 2^32 - 1") << simple(header(0xFFFFFFFFu, 1, 8, 0), raw) << 3;
        QTest::newRow("height 64,000,001") << simple(header(1, 64000001, 8, 0), raw) << 3;
        // An empty dimension is corrupt and not a matter of size, so the kind is 2.
        QTest::newRow("width 0") << simple(header(0, 2, 8, 0), raw) << 2;
        QByteArray badCrc = good;
        // The CRC starts at 29: 8 bytes of signature, 8 of length and type, and 13 of data.
        badCrc[29] = char(badCrc[29] ^ 1); // IHDR's CRC
        QTest::newRow("IHDR CRC") << badCrc << 2;
        QByteArray longLength = good;
        // Byte 11 is the lowest byte of the length, so 13 becomes 127, more than the whole file
        // holds.
        longLength[11] = char(0x7F); // IHDR's length runs past the end
        QTest::newRow("length past the end") << longLength << 2;
    }
    void errors()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, kind);
        QCOMPARE(errorKind(data), kind);
    }

    // Every CRC is checked: one flipped bit anywhere after the signature, in any chunk, ancillary
    // ones included, makes the file corrupt.
    void everyFlippedBitIsCorrupt()
    {
        // The sample has a palette, transparency and a text chunk, so the flips also reach chunks
        // that the pixels do not depend on.
        const QByteArray data = simple(header(3, 2, 8, 3), rows({QByteArray("\0\1\2", 3), QByteArray("\2\1\0", 3)}),
                                       {{"PLTE", QByteArray("\xff\0\0\0\xff\0\0\0\xff", 9)},
                                        {"tRNS", QByteArray("\x80", 1)},
                                        {"tEXt", QByteArray("Comment\0signed", 14)}});
        // The untouched file has to decode first; otherwise the failures below would prove nothing
        // about the flips.
        QCOMPARE(errorKind(data), -1);
        // Starts after the signature, where a flip would give kind 0 instead.
        for (qsizetype i = 8; i < data.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray flipped = data;
                flipped[i] = char(flipped[i] ^ (1 << bit));
                // Kind 2 is required even for flips in the IHDR fields. The CRC therefore has to
                // be tested before the fields are judged, or a flipped interlace bit would be
                // reported as unsupported.
                QVERIFY2(errorKind(flipped) == 2, qPrintable(QStringLiteral("byte %1 bit %2").arg(i).arg(bit)));
            }
        }
    }

    // The pixels column is RGBA, four bytes a pixel. In the filters row the third line is Paeth:
    // its second pixel has left 14, up 16 and upper left 11, the estimate is 19, up is nearest,
    // and 16 + 03 gives 19. The fourth is average: left 0c and up 19 average to 12, and 02 more
    // gives 14. All of these are hex.
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("width");
        QTest::addColumn<QByteArray>("pixels");
        // Hex a0 is 1010 0000 in bits. The first three samples are 1, 0 and 1, hence white, black
        // and white; the remaining bits are padding.
        QTest::newRow("1-bit grey") << simple(header(3, 1, 1, 0), rows({QByteArray("\xa0", 1)})) << 3
                                    << QByteArray("\xff\xff\xff\xff\0\0\0\xff\xff\xff\xff\xff", 12);
        // Samples are scaled to the full range. Hex 70 starts with the bits 01 and 11: 1 * 85 is
        // 55 in hex, and 3 * 85 is 255.
        QTest::newRow("2-bit grey sample 1 is 85")
            << simple(header(2, 1, 2, 0), rows({QByteArray("\x70", 1)})) << 2
            << QByteArray("\x55\x55\x55\xff\xff\xff\xff\xff", 8);
        // Four-bit samples are multiplied by 17: 1 becomes 11 in hex and 15 becomes 255.
        QTest::newRow("4-bit grey sample 1 is 17")
            << simple(header(2, 1, 4, 0), rows({QByteArray("\x1f", 1)})) << 2
            << QByteArray("\x11\x11\x11\xff\xff\xff\xff\xff", 8);
        // For grey images tRNS names one sample value that becomes fully transparent. The first
        // pixel matches it and gets alpha 0, but keeps its colour.
        QTest::newRow("grey key 0 clears black")
            << simple(header(2, 1, 8, 0), rows({QByteArray("\0\x09", 2)}), {{"tRNS", QByteArray("\0\0", 2)}}) << 2
            << QByteArray("\0\0\0\0\x09\x09\x09\xff", 8);
        // Both samples have the high byte 12, so comparing after the reduction to eight bits would
        // clear both. Only 1234 may match.
        QTest::newRow("16-bit grey key uses the whole value")
            << simple(header(2, 1, 16, 0), rows({QByteArray("\x12\x34\x12\x35", 4)}),
                      {{"tRNS", QByteArray("\x12\x34", 2)}})
            << 2 << QByteArray("\x12\x12\x12\0\x12\x12\x12\xff", 8);
        QTest::newRow("16-bit RGB gives the high bytes")
            << simple(header(1, 1, 16, 2), rows({QByteArray("\xab\x01\xcd\x02\xef\x03", 6)})) << 1
            << QByteArray("\xab\xcd\xef\xff", 4);
        // The key takes two bytes per channel even at depth 8. Only the pixel that matches in all
        // three channels turns transparent; the second differs in blue.
        QTest::newRow("RGB key") << simple(header(2, 1, 8, 2), rows({QByteArray("\1\2\3\1\2\4", 6)}),
                                           {{"tRNS", QByteArray("\0\1\0\2\0\3", 6)}})
                                 << 2 << QByteArray("\1\2\3\0\1\2\4\xff", 8);
        // For palettes tRNS lists an alpha for each entry from the start. One byte covers entry 0,
        // and entries 1 and 2 stay at 255.
        QTest::newRow("short tRNS leaves the rest opaque")
            << simple(header(3, 1, 8, 3), rows({QByteArray("\0\1\2", 3)}),
                      {{"PLTE", QByteArray("\x0a\x0b\x0c\x14\x15\x16\x1e\x1f\x20", 9)}, {"tRNS", QByteArray("\x40", 1)}})
            << 3 << QByteArray("\x0a\x0b\x0c\x40\x14\x15\x16\xff\x1e\x1f\x20\xff", 12);
        // Hex 40 starts with the bits 01 and 00, so entry 1 comes first and then entry 0.
        QTest::newRow("2-bit palette") << simple(header(2, 1, 2, 3), rows({QByteArray("\x40", 1)}),
                                                 {{"PLTE", QByteArray("\1\2\3\4\5\6", 6)}})
                                       << 2 << QByteArray("\4\5\6\xff\1\2\3\xff", 8);
        QTest::newRow("16-bit grey and alpha") << simple(header(1, 1, 16, 4), rows({QByteArray("\x80\x01\x40\xff", 4)}))
                                               << 1 << QByteArray("\x80\x80\x80\x40", 4);
        QTest::newRow("16-bit RGBA") << simple(header(1, 1, 16, 6), rows({QByteArray("\1\0\2\0\3\0\4\0", 8)})) << 1
                                     << QByteArray("\1\2\3\4", 4);
        // The capital first letter marks the chunk as critical by PNG's naming rule, yet the
        // decoder passes over it.
        QTest::newRow("unknown critical chunk skipped")
            << simple(header(1, 1, 8, 0), rows({QByteArray("\x33", 1)}), {{"ABCD", "whatever"}}) << 1
            << QByteArray("\x33\x33\x33\xff", 4);
        // The data fits only the second header, a single grey pixel. Decoding it as 5 x 5 RGBA
        // would fail for lack of bytes.
        QTest::newRow("later IHDR replaces the first")
            << simple(header(5, 5, 8, 6), rows({QByteArray("\x33", 1)}), {{"IHDR", header(1, 1, 8, 0)}}) << 1
            << QByteArray("\x33\x33\x33\xff", 4);
        QTest::newRow("trailing bytes after IEND") << simple(header(1, 1, 8, 0), rows({QByteArray("\x44", 1)})) + "junk"
                                                   << 1 << QByteArray("\x44\x44\x44\xff", 4);
        // The zlib stream is cut after bytes 3 and 7, so the pieces have to be joined before
        // inflating. This relies on compress giving the same bytes on every call.
        QTest::newRow("IDAT split in three") << file({{"IHDR", header(1, 2, 8, 0)},
                                                      {"IDAT", compress(rows({"\x01", "\x02"})).left(3)},
                                                      {"IDAT", compress(rows({"\x01", "\x02"})).mid(3, 4)},
                                                      {"IDAT", compress(rows({"\x01", "\x02"})).mid(7)},
                                                      {"IEND", {}}})
                                             << 1 << QByteArray("\1\1\1\xff\2\2\2\xff", 8);
        // Each filter against its neighbours: up, average and Paeth in the second row.
        QTest::newRow("filters") << file({{"IHDR", header(2, 4, 8, 0)},
                                          {"IDAT", compress(QByteArray("\x01\x10\x05"
                                                                       "\x02\x01\x01"
                                                                       "\x04\x03\x03"
                                                                       "\x03\x02\x02",
                                                                       12))},
                                          {"IEND", {}}})
                                 << 2
                                 << QByteArray("\x10\x10\x10\xff\x15\x15\x15\xff"
                                               "\x11\x11\x11\xff\x16\x16\x16\xff"
                                               "\x14\x14\x14\xff\x19\x19\x19\xff"
                                               "\x0c\x0c\x0c\xff\x14\x14\x14\xff",
                                               32);
    }
    void decodes()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, width);
        QFETCH(QByteArray, pixels);
        RgbaImage image;
        try {
            image = png::decode(data);
        } catch (const png::Error &error) {
            QFAIL(qPrintable(QStringLiteral("kind %1").arg(int(error.kind))));
        }
        QCOMPARE(image.width, width);
        // Compared as hex, so a failure prints readable pixel bytes.
        QCOMPARE(pixelsOf(image).toHex(' '), pixels.toHex(' '));
    }

    // The upper edge of the pixel limit: 8000 * 8000 is exactly 64,000,000 and has to decode. The
    // test needs several hundred megabytes of memory.
    void largestAccepted()
    {
        // 64,000,000 pixels at one bit each: 8 MB of samples, 256 MB of RGBA.
        const QByteArray row = QByteArray(1, 0) + QByteArray(1000, '\xaa');
        QByteArray raw;
        // Reserves all 8000 rows of 1001 bytes at once, so the buffer does not grow and copy in
        // the loop.
        raw.reserve(row.size() * 8000);
        for (int y = 0; y < 8000; ++y)
            raw += row;
        const RgbaImage image = png::decode(simple(header(8000, 8000, 1, 0), raw));
        QCOMPARE(image.width, 8000);
        QCOMPARE(image.height, 8000);
        // Hex aa alternates 1 and 0 bits, so the first pixel is white and the second, starting at
        // byte 4, is black.
        QCOMPARE(image.pixels[0], std::uint8_t(255));
        QCOMPARE(image.pixels[4], std::uint8_t(0));
    }

    // A width of -1 stands for no result. The images have no pixel data, because only the start of
    // the file matters to the probe.
    void imageSizes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        const QByteArray good = simple(header(70000, 3, 8, 0), {});
        // Width and height end at byte 24: 8 of signature, 8 of length and type, and twice 4. That
        // is enough for an answer, without even the IHDR's CRC; one byte less gives none.
        QTest::newRow("header only") << good.left(24) << qint64(70000) << qint64(3);
        QTest::newRow("23 bytes") << good.left(23) << qint64(-1) << qint64(-1);
        QByteArray notIhdr = good;
        // Byte 12 is the first letter of the chunk type, so the first chunk is no longer an IHDR.
        notIhdr[12] = 'X';
        QTest::newRow("not IHDR") << notIhdr << qint64(-1) << qint64(-1);
        QTest::newRow("JPEG") << QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0\xff\xdb\0\x43\0", 28) << qint64(-1)
                              << qint64(-1);
        // The probe reports sizes as stored, without the pixel limit of the decoder. Values near
        // 2^32 need the 64-bit result to stay positive.
        QTest::newRow("largest") << simple(header(0xFFFFFFFFu, 0xFFFFFFFEu, 8, 0), {}) << qint64(0xFFFFFFFFu)
                                 << qint64(0xFFFFFFFEu);
    }
    void imageSizes()
    {
        QFETCH(QByteArray, data);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        const auto size = png::imageSize(data);
        QCOMPARE(size.has_value(), width >= 0);
        if (size) {
            QCOMPARE(size->first, width);
            QCOMPARE(size->second, height);
        }
    }

    // pngcheck accepts what the encoder writes and Pillow reads the same pixels.
    void encodedFilesPassPngcheckAndPillow()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QRandomGenerator random(99);
        QStringList paths;
        QList<RgbaImage> images;
        for (int n = 0; n < 8; ++n) {
            const RgbaImage image = randomImage(1 + random.bounded(300), 1 + random.bounded(200), random);
            const QString path = dir.filePath(QStringLiteral("ours%1.png").arg(n));
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(png::encode(image));
            // Closing flushes the buffered data, so that pngcheck sees the complete file.
            out.close();
            QProcess check;
            check.start("pngcheck", {"-v", path});
            QVERIFY(check.waitForFinished(60000));
            QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
            paths << path;
            images << image;
        }
        // The script writes the raw pixels of all files to one stream in argument order. The
        // expected bytes are joined in that same order below. It also insists on RGBA mode, so a
        // conversion cannot hide a wrong colour type.
        const auto python = velm::testing::runPython(
            "import sys\nfrom PIL import Image\n"
            "for path in sys.argv[1:]:\n"
            "    im = Image.open(path)\n"
            "    assert im.mode == 'RGBA', im.mode\n"
            "    sys.stdout.buffer.write(im.tobytes())\n",
            paths);
        QVERIFY2(python.ok, qPrintable(python.error));
        QByteArray expected;
        for (const RgbaImage &image : images)
            expected += pixelsOf(image);
        QVERIFY(python.output == expected);
    }

    // Pillow and ImageMagick write every colour type and depth; Pillow's reading is the expected
    // one (16-bit samples by their high byte).
    void readsPillowAndImageMagickFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Writes the sample files, then for each puts the expected RGBA pixels beside it under an
        // added .rgba suffix and prints one line: path, width, height, depth and colour type. The
        // last two are read from the file's own IHDR, bytes 24 and 25. Sixteen-bit grey is shifted
        // down by eight, and a transparent key is compared before that shift.
        const auto python = velm::testing::runPython(
            R"(import os, subprocess, sys
import numpy as np
from PIL import Image
folder = sys.argv[1]
rng = np.random.default_rng(5)
w, h = 37, 23
rgba = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
rgba[:, :, 3][rng.random((h, w)) < 0.5] = 255
grey16 = (rng.integers(0, 65536, (h, w))).astype(np.uint16)
files = []
def save(name, image, **options):
    path = os.path.join(folder, name + '.png')
    image.save(path, **options)
    files.append(path)
base = Image.fromarray(rgba, 'RGBA')
save('pil-rgba', base)
save('pil-rgb', base.convert('RGB'))
save('pil-l', base.convert('L'))
save('pil-la', base.convert('LA'))
save('pil-1', base.convert('1'))
save('pil-i16', Image.fromarray(grey16))
save('pil-l-trns', base.convert('L'), transparency=int(np.asarray(base.convert('L'))[0, 0]))
save('pil-rgb-trns', base.convert('RGB'), transparency=tuple(int(v) for v in rgba[0, 0, :3]))
palette = base.convert('RGB').quantize(colors=200)
save('pil-p8', palette)
save('pil-p-trns', palette, transparency=bytes(range(0, 250, 5)))
for bits, colours in ((1, 2), (2, 4), (4, 16)):
    small = base.convert('RGB').quantize(colors=colours)
    save('pil-p%d' % bits, small, bits=bits)
# ImageMagick for what Pillow does not write.
source = os.path.join(folder, 'pil-rgba.png')
def magick(name, *options):
    path = os.path.join(folder, name + '.png')
    subprocess.run(['convert', source] + list(options) + [path], check=True)
    files.append(path)
magick('im-rgb16', '-alpha', 'off', '-depth', '16', '-define', 'png:bit-depth=16', '-define', 'png:color-type=2')
magick('im-rgba16', '-depth', '16', '-define', 'png:bit-depth=16', '-define', 'png:color-type=6')
magick('im-la16', '-colorspace', 'Gray', '-depth', '16', '-define', 'png:color-type=4')
magick('im-grey2', '-alpha', 'off', '-colorspace', 'Gray', '-depth', '2', '-define', 'png:bit-depth=2', '-define', 'png:color-type=0')
magick('im-grey4', '-alpha', 'off', '-colorspace', 'Gray', '-depth', '4', '-define', 'png:bit-depth=4', '-define', 'png:color-type=0')
magick('im-grey16', '-alpha', 'off', '-colorspace', 'Gray', '-depth', '16', '-define', 'png:color-type=0')
magick('im-palette', '-alpha', 'off', '-colors', '50', '-define', 'png:color-type=3')
for path in files:
    im = Image.open(path)
    if im.mode in ('I', 'I;16', 'I;16B'):
        raw = np.asarray(im).astype(np.uint32)
        grey = (raw >> 8).astype(np.uint8)
        alpha = np.full(grey.shape, 255, np.uint8)
        if 'transparency' in im.info:
            alpha[raw == im.info['transparency']] = 0
        out = np.dstack([grey, grey, grey, alpha])
    else:
        out = np.asarray(im.convert('RGBA'))
    ihdr = open(path, 'rb').read()[16:26]
    print(path, out.shape[1], out.shape[0], ihdr[8], ihdr[9])
    out.astype(np.uint8).tofile(path + '.rgba')
)",
            {dir.path()});
        QVERIFY2(python.ok, qPrintable(python.error));
        QSet<QString> kinds;
        for (const QByteArray &line : python.output.split('\n')) {
            // The output ends in a newline, so the split leaves an empty last item.
            if (line.isEmpty())
                continue;
            // Fields are split at single blanks, so the temporary path must not contain one.
            const QList<QByteArray> fields = line.split(' ');
            const QString path = QString::fromUtf8(fields[0]);
            QFile in(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QFile expected(path + ".rgba");
            QVERIFY(expected.open(QIODevice::ReadOnly));
            RgbaImage image;
            try {
                image = png::decode(in.readAll());
            } catch (const png::Error &error) {
                QFAIL(qPrintable(QStringLiteral("%1: kind %2").arg(path).arg(int(error.kind))));
            }
            QCOMPARE(image.width, fields[1].toInt());
            QCOMPARE(image.height, fields[2].toInt());
            QVERIFY2(pixelsOf(image) == expected.readAll(), qPrintable(path));
            // Recorded as colour type, then depth, the reverse of the printed order: fields 8 and
            // 2 become "2/8".
            kinds << QStringLiteral("%1/%2").arg(fields[4].toInt()).arg(fields[3].toInt());
        }
        // Every colour type at every depth it allows.
        const QStringList all{"0/1", "0/2", "0/4", "0/8", "0/16", "2/8", "2/16", "3/1", "3/2", "3/4", "3/8", "4/8",
                              "4/16", "6/8", "6/16"};
        // The tools may choose another form than the one asked for. As the kinds come from the
        // real headers, this catches a combination that was never tested.
        for (const QString &kind : all)
            QVERIFY2(kinds.contains(kind), qPrintable(kind));

        // Interlaced files are refused as unsupported.
        QProcess convert;
        // Rewrites the Pillow file from the script above with interlacing, so it has to run while
        // the temporary directory still exists.
        convert.start("convert", {dir.filePath("pil-rgba.png"), "-interlace", "PNG", dir.filePath("adam7.png")});
        QVERIFY(convert.waitForFinished(60000));
        QCOMPARE(convert.exitCode(), 0);
        QFile adam7(dir.filePath("adam7.png"));
        QVERIFY(adam7.open(QIODevice::ReadOnly));
        QCOMPARE(errorKind(adam7.readAll()), 1);
    }
};

VELM_TEST_MAIN(PngTest)

#include "tst_png.moc"

} // namespace tst_png
