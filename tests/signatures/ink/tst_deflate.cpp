/*
 * Tests the in-house deflate and inflate against Python's zlib and against each other. Input
 * reaches the codec through small adapters between QByteArray and byte vectors, and failures come
 * back as an optional error kind, so a test can compare them like values. The cases cover the
 * accepted stream forms, the exact output limit, and damaged or highly compressed input.
 */
#include "signatures/ink/deflate.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_deflate {

using velm::ink::zlib::Error;
using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(const QByteArray &data) { return Bytes(data.begin(), data.end()); }

QByteArray toQt(const Bytes &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), static_cast<qsizetype>(data.size()));
}

Bytes inflate(const QByteArray &data, std::uint64_t limit)
{
    return velm::ink::zlib::inflate(reinterpret_cast<const std::uint8_t *>(data.constData()),
                                    static_cast<std::uint64_t>(data.size()), limit);
}

// Success gives nullopt, so comparing with an expected kind also fails when the data inflates
// unexpectedly. Exceptions of other types are not caught here.
std::optional<Error::Kind> failure(const QByteArray &data, std::uint64_t limit)
{
    try {
        inflate(data, limit);
        return std::nullopt;
    } catch (const Error &error) {
        return error.kind;
    }
}

// Python's zlib compresses the same text three ways: zlib-wrapped, raw (wbits -15) and with a
// preset dictionary; the hex lines are read back here.
QList<QByteArray> pythonStreams(const QByteArray &text)
{
    // The fourth stream uses level 0, which stores the text uncompressed. Hex keeps each stream on
    // one line, so its bytes can't be mistaken for line ends.
    const auto run = velm::testing::runPython(QStringLiteral(
        "import sys, zlib\n"
        "data = sys.stdin.buffer.read()\n"
        "print(zlib.compress(data).hex())\n"
        "c = zlib.compressobj(wbits=-15)\n"
        "print((c.compress(data) + c.flush()).hex())\n"
        "c = zlib.compressobj(zdict=b'velmora')\n"
        "print((c.compress(data) + c.flush()).hex())\n"
        "c = zlib.compressobj(level=0)\n"
        "print((c.compress(data) + c.flush()).hex())\n"), {}, text);
    // A failed run only logs a warning here; the caller's check for four streams has to catch the
    // missing output.
    if (!run.ok)
        qWarning() << run.error;
    QList<QByteArray> out;
    for (const QByteArray &line : run.output.trimmed().split('\n'))
        out.append(QByteArray::fromHex(line));
    return out;
}

class DeflateTest : public QObject {
    Q_OBJECT

private slots:
    void pythonStreamsInflateAlike()
    {
        QByteArray text;
        // The fixed seed makes the text the same on every run. At 300000 bytes it exceeds
        // deflate's 32 KiB window, and the stored form needs at least five blocks, as one holds at
        // most 65535 bytes.
        QRandomGenerator random(7);
        for (int i = 0; i < 300000; ++i)
            text.append(char('a' + random.bounded(6)));
        const QList<QByteArray> streams = pythonStreams(text);
        QCOMPARE(streams.size(), 4);
        QCOMPARE(toQt(inflate(streams[0], 1 << 20)), text);
        QCOMPARE(toQt(inflate(streams[1], 1 << 20)), text);
        QCOMPARE(toQt(inflate(streams[3], 1 << 20)), text);
        // The stream needs a preset dictionary that inflate is not given, so it counts as damaged.
        QCOMPARE(failure(streams[2], 1 << 20), Error::Kind::damaged);
    }

    void limitIsExact()
    {
        const QByteArray text(100000, 'x');
        const QByteArray packed = toQt(velm::ink::zlib::deflate(
            reinterpret_cast<const std::uint8_t *>(text.constData()), static_cast<std::uint32_t>(text.size())));
        // The limit is inclusive: 100000 bytes fit a limit of 100000, and one less is refused as
        // too large rather than as damaged.
        QCOMPARE(inflate(packed, 100000).size(), std::size_t(100000));
        QCOMPARE(failure(packed, 99999), Error::Kind::tooLarge);
        QCOMPARE(failure(packed, 0), Error::Kind::tooLarge);
        QCOMPARE(failure(packed, 65536), Error::Kind::tooLarge);
    }

    void headerDetection()
    {
        const QByteArray text("header detection");
        const QByteArray wrapped = toQt(velm::ink::zlib::deflate(
            reinterpret_cast<const std::uint8_t *>(text.constData()), static_cast<std::uint32_t>(text.size())));
        // A zlib header read as a big-endian number must be a multiple of 31: 0x789C is 30876 = 31
        // * 996. The later header 0x78BB is 31 * 997, so it passes this check and is refused for
        // its dictionary bit 0x20 alone.
        QCOMPARE(wrapped.left(2), QByteArray("\x78\x9C"));
        // A wrong checksum is not noticed.
        QByteArray badChecksum = wrapped;
        badChecksum[badChecksum.size() - 1] = char(badChecksum.at(badChecksum.size() - 1) ^ 0xFF);
        QCOMPARE(toQt(inflate(badChecksum, 1000)), text);
        // 0x78 0x00 is not divisible by 31: read as raw deflate, which it is not.
        QCOMPARE(failure(QByteArray("\x78\x00", 2) + wrapped.mid(2), 1000), Error::Kind::damaged);
        // The preset-dictionary bit.
        QCOMPARE(failure(QByteArray("\x78\xBB") + wrapped.mid(2), 1000), Error::Kind::damaged);
    }

    void damagedInput_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray text(5000, 'q');
        const QByteArray wrapped = toQt(velm::ink::zlib::deflate(
            reinterpret_cast<const std::uint8_t *>(text.constData()), static_cast<std::uint32_t>(text.size())));
        QTest::newRow("empty") << QByteArray();
        // The last four bytes are the checksum, which is not verified, so the cut has to reach
        // into the compressed data to be noticed.
        QTest::newRow("cut short") << wrapped.left(wrapped.size() - 8);
        QTest::newRow("header only") << wrapped.left(2);
        // This is no zlib header, and read as raw deflate the low three bits announce a final
        // block of the reserved type 3.
        QTest::newRow("garbage") << QByteArray("\xFF\xFF\xFF\xFF\xFF", 5);
    }
    void damagedInput()
    {
        QFETCH(QByteArray, data);
        QCOMPARE(failure(data, 1 << 20), Error::Kind::damaged);
    }

    void emptyRoundTrip()
    {
        const Bytes packed = velm::ink::zlib::deflate(nullptr, 0);
        QVERIFY(packed.size() > 2);
        // A limit of 0 is a real limit and not "unlimited": empty output still fits it.
        QVERIFY(inflate(toQt(packed), 0).empty());
    }

    void bombStopsAtLimit()
    {
        // 64 MiB of zeros compresses to about 64 KiB; the limit caps what is ever allocated.
        const QByteArray zeros(64 << 20, '\0');
        const QByteArray packed = toQt(velm::ink::zlib::deflate(
            reinterpret_cast<const std::uint8_t *>(zeros.constData()), static_cast<std::uint32_t>(zeros.size())));
        QVERIFY(packed.size() < 100000);
        // The limit is 1 MiB, a 64th of the real size; the next check shows that the same stream
        // is intact when given enough room.
        QCOMPARE(failure(packed, 1 << 20), Error::Kind::tooLarge);
        QCOMPARE(inflate(packed, 64 << 20).size(), std::size_t(64 << 20));
    }
};

VELM_TEST_GUILESS_MAIN(DeflateTest)

#include "tst_deflate.moc"

} // namespace tst_deflate
