/*
 * Checks the packed form of content: a big-endian head of content length, chunk size and chunk
 * count, a table of 4-byte chunk lengths, the chunks as raw deflate streams, then zeros up to the
 * length padmeLength gives. The helpers read and alter fields by offset and inflate chunks with
 * zlib directly, so packing is judged by its bytes and not just by its own unpacking. Other tests
 * send content through packTo and Unpacker in pieces, or change the number of workers, and expect
 * the same bytes. The thread seams outlast the test that sets them, so a SeamsReset is declared
 * first.
 */
#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/packing.h"
#include "vault/crypto/primitives.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <map>
#include <mutex>

#include <zlib.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace tst_packing {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;

namespace {

// Shifts the bytes in from the right, most significant first: 00 10 00 00 gives 0x100000, which is
// 1048576. The caller must know that at + width lies within the array and keep the width to 8 or
// less.
quint64 bigEndianAt(const QByteArray &bytes, qsizetype at, int width)
{
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// Fills the field from its last byte backwards with the lowest 8 bits each time: 65536 in 4 bytes
// becomes 00 01 00 00. It overwrites in place, so the fields behind it keep their offsets.
void putBigEndian(QByteArray &bytes, qsizetype at, quint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        bytes[at + i] = char(value & 0xFF);
}

// Text that compresses a little but not to nothing, so a few kilobytes leave some padding.
QByteArray sampleContent(qsizetype size, quint32 seed = 7)
{
    QByteArray content(size, Qt::Uninitialized);
    quint32 state = seed;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // Uses the top byte of the state, because the low bits of such a generator repeat after
        // short cycles. The literal holds 18 characters, so the remainder reaches them all but not
        // the terminating zero.
        content[i] = char("abcdefghij klmnop\n"[(state >> 24) % 18]);
    }
    return content;
}

// The chunk lengths that the packed bytes declare.
std::vector<quint32> chunkLengths(const QByteArray &packed)
{
    std::vector<quint32> lengths;
    const quint64 count = bigEndianAt(packed, 12, 4);
    for (quint64 i = 0; i < count; ++i)
        lengths.push_back(quint32(bigEndianAt(packed, 16 + 4 * qsizetype(i), 4)));
    return lengths;
}

// Offset of the first padding byte. A chunk adds its bytes and its 4-byte table entry, so a single
// chunk of 100 bytes ends at 16 + 4 + 100 = 120.
qsizetype endOfChunks(const QByteArray &packed)
{
    qsizetype end = 16;
    for (quint32 length : chunkLengths(packed))
        end += 4 + qsizetype(length);
    return end;
}

QByteArray inflateRaw(QByteArrayView compressed)
{
    // Window bits of -15 make zlib expect bare deflate data without its header and checksum. The
    // zeroed stream selects zlib's default allocators.
    z_stream stream{};
    inflateInit2(&stream, -15);
    QByteArray out(2 * 1048576, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = uInt(compressed.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    // All input and 2 MiB of room are given at once, so one Z_FINISH call must reach the end of a
    // chunk. Anything else returns the marker text, which the comparison with the content then
    // rejects.
    const int result = inflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray("not a whole stream");
}

// What packTo gives, joined, with the size of every piece it handed over.
QByteArray packedInPieces(QByteArrayView content, qsizetype keptBytes, qsizetype *largestPiece = nullptr)
{
    QByteArray joined;
    qsizetype largest = 0;
    packing::packTo(
        content,
        [&](QByteArrayView piece) {
            joined.append(piece);
            largest = qMax(largest, piece.size());
        },
        keptBytes);
    if (largestPiece)
        *largestPiece = largest;
    return joined;
}

// The same, with the content read a piece at a time through a reader, which fails from failFrom on.
QByteArray packedFromReader(QByteArrayView content, qsizetype keptBytes, qint64 failFrom = -1)
{
    QByteArray joined;
    // The reader fills the packer's buffer and reports a failure by returning false. A read fails
    // once its end passes failFrom: with 1048576, reading the first MiB succeeds and the read
    // after it fails. The default of -1 turns failing off.
    packing::ContentReader reader{quint64(content.size()), [&](quint64 offset, char *into, qsizetype size) {
                                      if (failFrom >= 0 && qint64(offset + quint64(size)) > failFrom)
                                          return false;
                                      std::memcpy(into, content.data() + offset, size_t(size));
                                      return true;
                                  }};
    packing::packTo(reader, [&](QByteArrayView piece) { joined.append(piece); }, keptBytes);
    return joined;
}

// Feeds the packed bytes to an Unpacker in pieces of seeded random sizes and joins the chunks it
// gives, checking that they come in order.
QByteArray unpackInPieces(QByteArrayView packed, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray joined;
    quint64 expected = 0;
    // The counter moves with each chunk, so a skipped, repeated or swapped index is caught at
    // once. The callback throws because a QVERIFY here would return from the lambda alone and let
    // the feeding go on.
    packing::Unpacker unpacker([&](quint64 index, QByteArrayView chunk) {
        if (index != expected++)
            throw std::logic_error("a chunk out of order");
        joined.append(chunk);
    });
    // The + 1 on the random sizes rules out an empty piece, so the loop advances each round. About
    // seven in eight pieces have at most 5000 bytes, the others up to 3 MiB.
    for (qsizetype at = 0; at < packed.size();) {
        // Mostly small pieces, now and then one of several chunks.
        const qsizetype wanted = random.bounded(8) == 0 ? qsizetype(random.bounded(3 * 1048576)) + 1
                                                        : qsizetype(random.bounded(5000)) + 1;
        const qsizetype piece = qMin(wanted, packed.size() - at);
        unpacker.feed(packed.sliced(at, piece));
        at += piece;
    }
    // A short input comes to light here, since feed can't know whether more bytes will follow. If
    // this throws, the chunks gathered so far are dropped.
    unpacker.finish();
    return joined;
}

// Puts both thread seams back when a test leaves, also when a failed QCOMPARE returns early. It
// must be declared before a seam is set, or the setting could carry over into the tests that run
// next.
struct SeamsReset {
    ~SeamsReset()
    {
        packing::seams::setHardwareThreads(0);
        packing::seams::setThreadStartCheck({});
    }
};

} // namespace

class PackingTest : public QObject {
    Q_OBJECT

private slots:
    void padme_data()
    {
        // The lengths round up to a power-of-two step that grows with them: 17 to a multiple of 2
        // (18), 100 to one of 8 (104), 1025 to one of 64 (1088), and 1048596 to one of 32768 (33 *
        // 32768 = 1081344).
        QTest::addColumn<quint64>("length");
        QTest::addColumn<quint64>("padded");
        QTest::newRow("0") << quint64(0) << quint64(0);
        QTest::newRow("1") << quint64(1) << quint64(1);
        QTest::newRow("2") << quint64(2) << quint64(2);
        QTest::newRow("17") << quint64(17) << quint64(18);
        QTest::newRow("100") << quint64(100) << quint64(104);
        QTest::newRow("1025") << quint64(1025) << quint64(1088);
        QTest::newRow("1048596") << quint64(1048596) << quint64(1081344);
    }
    void padme()
    {
        QFETCH(quint64, length);
        QFETCH(quint64, padded);
        QCOMPARE(packing::padmeLength(length), padded);
    }

    void padmeStaysWithinAnEighth()
    {
        for (quint64 x = 2; x < 200000; x += 1 + x / 97) {
            const quint64 padded = packing::padmeLength(x);
            // The division drops the remainder, so lengths below 8 must stay as they are, while
            // 100 may gain at most 12. Padding a padded length again must then change nothing.
            QVERIFY2(padded >= x && padded - x < x / 8 + 1, qPrintable(QString::number(x)));
            QCOMPARE(packing::padmeLength(padded), padded);
        }
    }

    // Without content the head remains: length 0, chunk size 0x00100000 and count 0. No table or
    // chunk follows, and 16 is its own padded length, so no zeros are added.
    void emptyContentPacksToTheHeadAlone()
    {
        const QByteArray packed = packing::pack({});
        QCOMPARE(packed.toHex(), QByteArray("0000000000000000" "00100000" "00000000"));
        QCOMPARE(packing::unpack(packed), QByteArray());
    }

    // A full chunk mustn't be followed by an empty one, so 1048576 bytes give 1 chunk. One byte
    // past the edge gets a chunk of its own: 1048577 give 2, the last of 1 byte.
    void chunkBoundaries_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<qsizetype>("lastChunk");
        QTest::newRow("one byte") << qsizetype(1) << 1 << qsizetype(1);
        QTest::newRow("1 MiB") << qsizetype(1048576) << 1 << qsizetype(1048576);
        QTest::newRow("1 MiB and one byte") << qsizetype(1048577) << 2 << qsizetype(1);
        QTest::newRow("three and a half MiB") << qsizetype(3 * 1048576 + 524288) << 4 << qsizetype(524288);
    }
    void chunkBoundaries()
    {
        QFETCH(qsizetype, size);
        QFETCH(int, chunks);
        QFETCH(qsizetype, lastChunk);
        const QByteArray content = sampleContent(size);
        const QByteArray packed = packing::pack(content);
        QCOMPARE(bigEndianAt(packed, 0, 8), quint64(size));
        QCOMPARE(bigEndianAt(packed, 8, 4), quint64(1048576));
        QCOMPARE(int(bigEndianAt(packed, 12, 4)), chunks);
        // Every chunk is a raw deflate stream of its own.
        const std::vector<quint32> lengths = chunkLengths(packed);
        // Chunks begin right behind the table, for 4 chunks at 16 + 16 = 32. The offset then moves
        // by the declared lengths and ends on the first padding byte, which the padding checks
        // below rely on.
        qsizetype at = 16 + 4 * chunks;
        QByteArray joined;
        for (size_t i = 0; i < lengths.size(); ++i) {
            QVERIFY(lengths[i] >= 1);
            const QByteArray piece = inflateRaw(QByteArrayView(packed).sliced(at, lengths[i]));
            joined += piece;
            at += lengths[i];
            if (i + 1 == lengths.size())
                QCOMPARE(piece.size(), lastChunk);
        }
        QCOMPARE(joined, content);
        QCOMPARE(quint64(packed.size()), packing::padmeLength(quint64(at)));
        QVERIFY(packed.sliced(at).count('\0') == packed.size() - at);
        QCOMPARE(packing::unpack(packed), content);
    }

    // Ten chunks, the last of 12345 bytes. The packed form must not depend on the machine's thread
    // count, and what many workers packed must unpack with one.
    void sameBytesWithOneWorkerAndSixteen()
    {
        SeamsReset reset;
        const QByteArray content = sampleContent(9 * 1048576 + 12345, 11);
        packing::seams::setHardwareThreads(1);
        const QByteArray alone = packing::pack(content);
        packing::seams::setHardwareThreads(16);
        const QByteArray sixteen = packing::pack(content);
        QCOMPARE(sixteen, alone);
        QCOMPARE(packing::unpack(sixteen), content);
        packing::seams::setHardwareThreads(1);
        QCOMPARE(packing::unpack(sixteen), content);
    }

    // Chunks of runs compress many times faster than chunks of noise, so the chunks after a noisy
    // one are done before it and wait for their place; they must land where one worker puts them.
    void chunksDoneBeforeTheOnesAheadLandInOrder_data()
    {
        QTest::addColumn<QString>("layout"); // per chunk: n noise, a runs
        QTest::addColumn<int>("threads");
        QTest::newRow("first chunk slow") << "naaaaaaaaaaaaaaa" << 8;
        QTest::newRow("slow chunks between") << "anaaanaaaannaaaa" << 8;
        QTest::newRow("more workers than chunks") << "naaa" << 16;
        QTest::newRow("last chunk short and fast") << "nnaaaaaaa" << 3;
    }
    void chunksDoneBeforeTheOnesAheadLandInOrder()
    {
        QFETCH(QString, layout);
        QFETCH(int, threads);
        SeamsReset reset;
        QByteArray content;
        // Runs take their letter from the chunk's position, so neighbours differ: b, c, d behind
        // one noisy chunk. Two chunks written in each other's place would therefore change the
        // bytes.
        for (qsizetype i = 0; i < layout.size(); ++i) {
            if (layout.at(i) == QLatin1Char('n'))
                content += randomBytes(1048576);
            else
                content += QByteArray(1048576, char('a' + i % 7));
        }
        content.chop(1048576 / 3);
        packing::seams::setHardwareThreads(1);
        const QByteArray alone = packing::pack(content);
        packing::seams::setHardwareThreads(threads);
        // The order in which threads finish varies from run to run, so a single round could pass
        // by luck.
        for (int round = 0; round < 4; ++round) {
            const QByteArray packed = packing::pack(content);
            QCOMPARE(packed.size(), alone.size());
            QVERIFY(packed == alone);
        }
        QCOMPARE(packing::unpack(alone), content);
    }

    // A worker keeps its deflate stream from chunk to chunk; each chunk must still be the very
    // stream a fresh deflate of it gives, chunks of other content and sizes having gone before.
    void eachChunkIsAFreshDeflate()
    {
        SeamsReset reset;
        // With one worker, the chunks of a content pass through the same stream, so anything left
        // over from an earlier chunk would show.
        packing::seams::setHardwareThreads(1);
        for (const QByteArray &content : {sampleContent(5 * 1048576 + 777, 3), QByteArray(2 * 1048576 + 5, 'a'),
                                          sampleContent(1048576 + 1, 8)}) {
            const QByteArray packed = packing::pack(content);
            const std::vector<quint32> lengths = chunkLengths(packed);
            qsizetype at = 16 + 4 * qsizetype(lengths.size());
            for (size_t i = 0; i < lengths.size(); ++i) {
                const QByteArrayView piece = QByteArrayView(content).sliced(
                    qsizetype(i) * 1048576, qMin<qsizetype>(1048576, content.size() - qsizetype(i) * 1048576));
                z_stream stream{};
                // Level, window bits, memory level and strategy all shape zlib's output, so they
                // must equal the ones packing uses. A change there has to be repeated here.
                QCOMPARE(deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
                // The bound depends on the parameters, so it's asked for after the init. With that
                // much room a single Z_FINISH call ends the stream.
                QByteArray fresh(qsizetype(deflateBound(&stream, uLong(piece.size()))), Qt::Uninitialized);
                stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.data()));
                stream.avail_in = uInt(piece.size());
                stream.next_out = reinterpret_cast<Bytef *>(fresh.data());
                stream.avail_out = uInt(fresh.size());
                QCOMPARE(deflate(&stream, Z_FINISH), Z_STREAM_END);
                fresh.truncate(qsizetype(stream.total_out));
                deflateEnd(&stream);
                QCOMPARE(QByteArrayView(packed).sliced(at, lengths[i]).toByteArray(), fresh);
                at += lengths[i];
            }
        }
    }

    void unpackRefuses_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        const int malformed = CryptoError::Malformed;
        QTest::newRow("one zero byte more") << "append" << malformed << "padding";
        QTest::newRow("one padding byte short") << "chop" << malformed << "padding";
        QTest::newRow("non-zero padding") << "pad" << malformed << "padding";
        QTest::newRow("zero chunk length") << "zero length" << malformed << "chunk length";
        QTest::newRow("chunk longer than the rest") << "long length" << malformed << "chunk length";
        QTest::newRow("fifteen bytes") << "head" << malformed << "short packed content";
        QTest::newRow("lengths cut off") << "lengths" << malformed << "short packed content";
        QTest::newRow("chunk size") << "chunk size" << malformed << "chunk size";
        QTest::newRow("chunk count") << "count" << malformed << "chunk count";
        QTest::newRow("content over 2 GiB") << "large" << int(CryptoError::ParametersOutOfBounds) << "content too large";
        QTest::newRow("damaged deflate") << "deflate" << malformed << "chunk content";
        QTest::newRow("stream ends early") << "early" << malformed << "chunk content";
    }
    void unpackRefuses()
    {
        QFETCH(QString, damage);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        QByteArray packed = packing::pack(sampleContent(3000));
        const qsizetype end = endOfChunks(packed);
        // The chop and pad rows need a padding byte to remove or change. Without one they would
        // hit the chunk and cause another error.
        QVERIFY2(packed.size() > end, "the sample must leave some padding");
        // The offsets are 0 for the content length, 8 for the chunk size, 12 for the count, 16 for
        // the chunk length and 20 for the first chunk byte. Cutting to 19 leaves the only length
        // one byte short. The long length names the whole packed size, more than what follows
        // offset 20. The large content would need 2049 chunks while the count stays 1, so its
        // detail shows that the limit is checked before the count.
        if (damage == QLatin1String("append"))
            packed.append('\0');
        else if (damage == QLatin1String("chop"))
            packed.chop(1);
        else if (damage == QLatin1String("pad"))
            packed[packed.size() - 1] = 1;
        else if (damage == QLatin1String("zero length"))
            putBigEndian(packed, 16, 0, 4);
        else if (damage == QLatin1String("long length"))
            putBigEndian(packed, 16, quint64(packed.size()), 4);
        else if (damage == QLatin1String("head"))
            packed.truncate(15);
        else if (damage == QLatin1String("lengths"))
            packed.truncate(19);
        else if (damage == QLatin1String("chunk size"))
            putBigEndian(packed, 8, 65536, 4);
        else if (damage == QLatin1String("count"))
            putBigEndian(packed, 12, 2, 4);
        else if (damage == QLatin1String("large"))
            putBigEndian(packed, 0, 0x80000001ull, 8);
        else if (damage == QLatin1String("deflate"))
            packed[20] = char(0xFF); // reserved block type 3
        else if (damage == QLatin1String("early"))
            putBigEndian(packed, 0, 2999, 8); // the chunk inflates to one byte more than its room
        const auto caught = catchCryptoError([&] { packing::unpack(packed); });
        QVERIFY(caught.thrown);
        QCOMPARE(caught.kind, kind);
        QCOMPARE(caught.detail, detail);
        // Read in pieces, the same bytes are refused for the same reason.
        for (quint32 seed : {1u, 2u, 3u}) {
            const auto inPieces = catchCryptoError([&] { unpackInPieces(packed, seed); });
            QVERIFY(inPieces.thrown);
            QCOMPARE(inPieces.kind, kind);
            QCOMPARE(inPieces.detail, detail);
        }
    }

    // Packed bytes cut anywhere never read as whole.
    void unpackerRefusesEveryCut()
    {
        const QByteArray content = sampleContent(2 * 1048576 + 4321, 9);
        const QByteArray packed = packing::pack(content);
        QRandomGenerator random(17);
        // The fixed cuts fall before the head is whole (0, 1, 15), right behind it (16), after the
        // first chunk length (20), inside the second (23) and one byte before the end.
        QList<qsizetype> cuts{0, 1, 15, 16, 20, 23, packed.size() - 1};
        for (int i = 0; i < 20; ++i)
            cuts.append(qsizetype(random.bounded(packed.size())));
        for (const qsizetype cut : cuts) {
            const auto caught = catchCryptoError([&] { unpackInPieces(QByteArrayView(packed).first(cut), quint32(cut)); });
            QVERIFY2(caught.thrown, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
        QCOMPARE(unpackInPieces(packed, 5), content);
        // A chunk that doesn't inflate, whichever of a batch it is, stops the unpacking with it.
        const quint64 first = qFromBigEndian<quint32>(packed.constData() + 16);
        const quint64 second = qFromBigEndian<quint32>(packed.constData() + 20);
        for (const quint64 at : {quint64(16 + 12 + 2), quint64(16 + 12) + first + second / 2}) {
            QByteArray damaged = packed;
            damaged[qsizetype(at)] = char(damaged[qsizetype(at)] ^ 0x5a);
            const auto caught = catchCryptoError([&] { unpackInPieces(damaged, 3); });
            QVERIFY(caught.thrown);
        }
    }

    // Seeded: for content of every kind and size, whatever part of it is kept between the passes,
    // the pieces join to the bytes pack gives, and read back in pieces they give every byte back.
    void packToGivesWhatPackGives_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void packToGivesWhatPackGives()
    {
        QFETCH(quint32, seed);
        SeamsReset reset;
        QRandomGenerator random(seed);
        const qsizetype sizes[] = {0, 1, 1048575, 1048576, 1048577};
        // Seeds 1 to 5 take the sizes around a chunk's edge, the later ones a random size under 7
        // MiB.
        const qsizetype size = seed <= 5 ? sizes[seed - 1] : qsizetype(random.bounded(7 * 1048576));
        QByteArray content;
        while (content.size() < size) {
            // Noise, runs and text, so that chunks compress to very different lengths.
            const qsizetype piece = qMin<qsizetype>(size - content.size(), qsizetype(random.bounded(1500000)) + 1);
            switch (random.bounded(3)) {
            case 0:
                content += randomBytes(piece);
                break;
            case 1:
                content += QByteArray(piece, char(random.bounded(256)));
                break;
            default:
                content += sampleContent(piece, random.generate());
            }
        }
        packing::seams::setHardwareThreads(int(random.bounded(1, 9)));
        const QByteArray expected = packing::pack(content);
        // From nothing kept, where the second pass has to read the chunks again, up to the
        // default. The amount must not show in the output.
        const qsizetype kept[] = {0, qsizetype(random.bounded(2 * 1048576)), packing::defaultKeptBytes};
        for (const qsizetype keptBytes : kept) {
            // Starts anew for each amount. Under 7 MiB the head and table take at most 16 + 4 * 7
            // = 44 bytes, so the limit below comes to 1048576 + 1024 = 1049600: one chunk, with
            // room for noise that deflate makes slightly longer.
            qsizetype largestPiece = 0;
            const QByteArray joined = packedInPieces(content, keptBytes, &largestPiece);
            QCOMPARE(joined.size(), expected.size());
            QVERIFY(joined == expected);
            // Never the whole packed form at once, past its head and the first chunk.
            QVERIFY(largestPiece <= qMax<qsizetype>(16 + 4 * (size / 1048576 + 1), 1048576 + 1024));
            // Read through a reader instead of lent whole: the same bytes.
            QVERIFY(packedFromReader(content, keptBytes) == expected);
        }
        const QByteArray back = unpackInPieces(expected, seed);
        QCOMPARE(back.size(), content.size());
        QVERIFY(back == content);
    }

    // A reader that fails as a chunk is read the first time, or (for a chunk not kept between the
    // passes) only the second time: packing stops with the reader's failure either way.
    void packToFromAReaderThatFails_data()
    {
        QTest::addColumn<qsizetype>("keptBytes");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("failingRead");
        QTest::newRow("first chunk, first read") << packing::defaultKeptBytes << 0 << 1;
        QTest::newRow("last chunk, first read") << packing::defaultKeptBytes << 2 << 1;
        QTest::newRow("nothing kept, second read") << qsizetype(0) << 1 << 2;
    }
    void packToFromAReaderThatFails()
    {
        QFETCH(qsizetype, keptBytes);
        QFETCH(int, chunk);
        QFETCH(int, failingRead);
        const QByteArray content = sampleContent(3 * 1048576, 9);
        std::mutex mutex;
        std::map<quint64, int> reads;
        packing::ContentReader reader{quint64(content.size()), [&](quint64 offset, char *into, qsizetype size) {
                                          std::lock_guard guard(mutex);
                                          // The && skips the increment for other offsets, so just
                                          // the chosen chunk's reads are counted. This relies on
                                          // reads that start at a chunk's first byte, 1048576 for
                                          // chunk 1.
                                          if (offset == quint64(chunk) * 1048576 && ++reads[offset] == failingRead)
                                              return false;
                                          std::memcpy(into, content.constData() + offset, size_t(size));
                                          return true;
                                      }};
        QByteArray joined;
        try {
            packing::packTo(reader, [&](QByteArrayView piece) { joined.append(piece); }, keptBytes);
            QFAIL("a failed read went unnoticed");
        } catch (const CryptoError &error) {
            QCOMPARE(error.kind(), int(CryptoError::SystemFailure));
            QCOMPARE(error.detail(), std::string("the content couldn't be read"));
        }
        // A failure in the first pass comes before anything was handed over.
        if (failingRead == 1)
            QCOMPARE(joined.size(), 0);
    }

    void packRefusesMoreThanTwoGiB()
    {
        // The view is never read: the length is checked first.
        static const char one = 0;
        // Claims 2147483649 bytes, one over 2 GiB, with a single real byte behind them. No memory
        // is needed, but touching the content before checking its length would read outside it.
        const QByteArrayView huge(&one, qsizetype(0x80000001ull));
        const auto caught = catchCryptoError([&] { packing::pack(huge); });
        QCOMPARE(caught.kind, int(CryptoError::ParametersOutOfBounds));
        QCOMPARE(caught.detail, QStringLiteral("content too large"));
    }

    void parallelForRunsEveryTaskOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("starting"); // threads that may start; -1 all
        QTest::addColumn<int>("tasks");
        QTest::newRow("no tasks") << 8 << -1 << 0;
        QTest::newRow("one thread") << 1 << -1 << 50;
        QTest::newRow("more threads than tasks") << 16 << -1 << 3;
        QTest::newRow("eight threads") << 8 << -1 << 1000;
        QTest::newRow("only two start") << 8 << 2 << 1000;
        // No worker may start, so the calling thread has to run all 1000 tasks itself.
        QTest::newRow("none start") << 8 << 0 << 1000;
    }
    void parallelForRunsEveryTaskOnce()
    {
        QFETCH(int, threads);
        QFETCH(int, starting);
        QFETCH(int, tasks);
        SeamsReset reset;
        packing::seams::setHardwareThreads(threads);
        if (starting >= 0)
            packing::seams::setThreadStartCheck([starting](int worker) { return worker < starting; });
        // Atomics can't be moved, so the vector gets its full size at once, with the counters at
        // 0. Tasks on several threads add to them.
        std::vector<std::atomic<int>> runs(static_cast<size_t>(tasks));
        packing::parallelFor(tasks, [&](qsizetype i) { runs[size_t(i)].fetch_add(1); });
        // The work must be done once parallelFor has returned. A task left out would show 0 here,
        // one taken by two workers 2.
        for (int i = 0; i < tasks; ++i)
            QCOMPARE(runs[size_t(i)].load(), 1);
    }

    void threadsThatFailToStartLeaveTheOutputWhole()
    {
        SeamsReset reset;
        const QByteArray content = sampleContent(5 * 1048576 + 3, 5);
        const QByteArray expected = packing::pack(content);
        packing::seams::setHardwareThreads(8);
        // From no worker to three of the eight asked for. Missing threads must neither leave a gap
        // among the six chunks nor raise an error.
        for (int starting : {0, 1, 3}) {
            packing::seams::setThreadStartCheck([starting](int worker) { return worker < starting; });
            QCOMPARE(packing::pack(content), expected);
            QCOMPARE(packing::unpack(expected), content);
        }
    }
};

// The Q_OBJECT class is defined in a source file, so its moc output is included below, where the
// class is already complete.
VELM_TEST_GUILESS_MAIN(PackingTest)

} // namespace tst_packing

#include "tst_packing.moc"
