#include "document/inkcodec.h"

#include "pythonoracle.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace tst_inkcodec {

using velm::paper::Points;
namespace ink = velm::ink;

namespace {

using Channels = std::vector<std::vector<qint32>>;

std::optional<Points> points(const QString &layout, const Channels &channels)
{
    return Points{layout, channels};
}

// Python's protobuf writes the same zig-zag LEB128 numbers; each question is a layout's
// channel count and the values point by point, each answer the encoding in hexadecimal.
const QByteArray kProtobufEncoder = R"(
import sys
from google.protobuf.internal import encoder, wire_format
for line in sys.stdin:
    k, *values = [int(v) for v in line.split()]
    previous = [0] * k
    out = b''
    for i, v in enumerate(values):
        c = i % k
        out += encoder._VarintBytes(wire_format.ZigZagEncode(v - previous[c]))
        previous[c] = v
    print(out.hex())
)";

// Chunks built byte by byte with struct: each question is a count and entry lengths (or a
// keyword), each answer the chunk in hexadecimal.
const QByteArray kChunkBuilder = R"(
import struct, sys
def leb(u):
    out = b''
    while u >= 0x80:
        out += struct.pack('B', (u & 0x7F) | 0x80)
        u >>= 7
    return out + struct.pack('B', u)
for line in sys.stdin:
    words = line.split()
    if words[0] == 'count':
        print((struct.pack('4s', b'VLK1') + leb(int(words[1]))).hex())
        continue
    out = struct.pack('4s', b'VLK1') + leb(len(words))
    for i, length in enumerate(words):
        out += leb(int(length)) + struct.pack('%ds' % int(length), bytes((i + j) % 256 for j in range(int(length))))
    print(out.hex())
)";

// Strict base64 is exactly the texts that decode and encode back to themselves.
const QByteArray kBase64Judge = R"(
import base64, binascii, sys
for line in sys.stdin:
    t = bytes.fromhex(line.strip()).decode('utf-8')
    try:
        b = base64.b64decode(t, validate=True)
        print(b.hex() if base64.b64encode(b).decode('ascii') == t else 'refused')
    except (binascii.Error, ValueError):
        print('refused')
)";

// Each text's strict reading against Python's: the same bytes, which encode back to the text, or
// the same refusal. accepted counts the texts both read.
void judgeWithPython(const QList<QString> &texts, int &accepted)
{
    QList<QByteArray> questions;
    for (const QString &text : texts)
        questions.append(text.toUtf8().toHex());
    const QList<QByteArray> answers = velm::testing::askPython(kBase64Judge, questions);
    QCOMPARE(answers.size(), questions.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const auto bytes = ink::decodeBase64(texts[i]);
        // The text held as bytes reads the same: one byte a character (a wide character becomes
        // "?"), so that a byte from 0x80 up stands where the character stood, and as UTF-8.
        QVERIFY2(ink::decodeBase64(texts[i].toLatin1()) == bytes, qPrintable(texts[i]));
        QVERIFY2(ink::decodeBase64(texts[i].toUtf8()) == bytes, qPrintable(texts[i]));
        if (answers[i] == "refused") {
            QVERIFY2(!bytes, qPrintable(texts[i]));
        } else {
            QVERIFY2(bytes, qPrintable(texts[i]));
            QCOMPARE(bytes->toHex(), answers[i]);
            QCOMPARE(ink::toBase64(*bytes), texts[i]);
            ++accepted;
        }
    }
}

const QStringList kLayouts = {QString(), "t", "p", "a", "tp", "ta", "pa", "tpa"};

} // namespace

class TestInkCodec : public QObject {
    Q_OBJECT
private slots:
    void layouts_data();
    void layouts();
    void decode_data();
    void decode();
    void valueLimitBothWays();
    void layoutsOfOtherCountsCannotShareBytes();
    void pointsValidBoundsCoordinates_data();
    void pointsValidBoundsCoordinates();
    void readersMatchPlainReading();
    void readingIntoKeptRoomMatchesReading();
    void writingIntoKeptRoomMatchesWriting();
    void onePointAtOnceMatchesPlainReading();
    void longRunsToTheLimitMatchPlainReading();
    void shortNumbersUnderSmallLimitsMatchPlainReading();
    void encodeRefusesMismatchedChannels();
    void encodingMatchesProtobuf();
    void base64_data();
    void base64();
    void base64MatchesPython();
    void longBase64MatchesPython();
    void samples_data();
    void samples();
    void samplesRoundTrip();
    void chunks_data();
    void chunks();
    void chunksMatchStructBuilt();
    void writeChunkLimit();
};

void TestInkCodec::layouts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("count");
    const QList<int> counts = {2, 3, 3, 4, 4, 5, 5, 6};
    for (qsizetype i = 0; i < kLayouts.size(); ++i)
        QTest::addRow("\"%s\"", qPrintable(kLayouts[i])) << kLayouts[i] << true << counts[i];
    for (const char *refused : {"pt", "T", "tt", " t", "at", "tpa ", "x"})
        QTest::addRow("refused \"%s\"", refused) << QString::fromLatin1(refused) << false << 0;
}

void TestInkCodec::layouts()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, count);
    const auto layout = ink::channelLayout(text);
    QCOMPARE(layout.has_value(), accepted);
    if (accepted) {
        QCOMPARE(*layout, text);
        QCOMPARE(ink::channelCount(text), count);
    }
}

void TestInkCodec::decode_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<std::optional<Points>>("expected");

    QTest::newRow("no points") << QByteArray() << qint64(0) << QString() << points(QString(), {{}, {}});
    QTest::newRow("no points, a byte left") << QByteArray("00") << qint64(0) << QString() << std::optional<Points>();
    QTest::newRow("negative count") << QByteArray() << qint64(-1) << QString() << std::optional<Points>();
    QTest::newRow("two points of the example") << QByteArray("14280409") << qint64(2) << QString()
                                               << points(QString(), {{10, 12}, {20, 15}});
    QTest::newRow("half a point in x") << QByteArray("142800") << qint64(1) << QString("t")
                                       << points("t", {{10}, {20}, {0}});
    QTest::newRow("one-byte zero") << QByteArray("0000") << qint64(1) << QString() << points(QString(), {{0}, {0}});
    QTest::newRow("two-byte zero") << QByteArray("008000") << qint64(1) << QString() << std::optional<Points>();
    QTest::newRow("two-byte 128") << QByteArray("00" "8001") << qint64(1) << QString() << points(QString(), {{0}, {64}});
    QTest::newRow("five bytes past the limit") << QByteArray("00" "ffffffff0f") << qint64(1) << QString()
                                               << std::optional<Points>();
    QTest::newRow("five bytes above 32 bits") << QByteArray("00" "ffffffff1f") << qint64(1) << QString()
                                              << std::optional<Points>();
    QTest::newRow("six-byte number") << QByteArray("00" "808080808000") << qint64(1) << QString()
                                     << std::optional<Points>();
    QTest::newRow("number runs past the end") << QByteArray("0080") << qint64(1) << QString()
                                              << std::optional<Points>();
    QTest::newRow("fewer bytes than values") << QByteArray("000000") << qint64(2) << QString()
                                             << std::optional<Points>();
    QTest::newRow("count far beyond the bytes") << QByteArray("0000") << qint64(4000000000000000) << QString("tpa")
                                                << std::optional<Points>();
    QTest::newRow("largest value") << QByteArray("00" "feffffff07") << qint64(1) << QString()
                                   << points(QString(), {{0}, {1073741823}});
    QTest::newRow("smallest value") << QByteArray("00" "fdffffff07") << qint64(1) << QString()
                                    << points(QString(), {{0}, {-1073741823}});
    QTest::newRow("running sum passes the limit") << QByteArray("00" "feffffff07" "00" "02") << qint64(2) << QString()
                                                  << std::optional<Points>();
    QTest::newRow("all six channels") << QByteArray("020406080a0c" "010101010101") << qint64(2) << QString("tpa")
                                      << points("tpa", {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}});
}

void TestInkCodec::decode()
{
    QFETCH(QByteArray, hex);
    QFETCH(qint64, n);
    QFETCH(QString, layout);
    QFETCH(std::optional<Points>, expected);
    const QByteArray bytes = QByteArray::fromHex(hex);
    const auto decoded = ink::decodePoints(bytes, n, layout);
    QCOMPARE(decoded.has_value(), expected.has_value());
    if (expected)
        QVERIFY(*decoded == *expected);
    // The check without values agrees wherever the coordinate limit is the channel limit (a
    // negative count has no points to check, so only decoding refuses it).
    if (n >= 0)
        QCOMPARE(ink::pointsValid(bytes, n, layout, ink::kMaxChannelValue), expected.has_value());
    if (expected)
        QVERIFY(ink::encodePoints(*expected) == bytes);
}

void TestInkCodec::valueLimitBothWays()
{
    QVERIFY(ink::encodePoints(Points{QString(), {{1073741823}, {-1073741823}}}).has_value());
    QVERIFY(!ink::encodePoints(Points{QString(), {{1073741824}, {0}}}).has_value());
    QVERIFY(!ink::encodePoints(Points{QString(), {{0}, {-1073741824}}}).has_value());
    // 2·1073741824 as its own LEB128: one more than the decoder takes.
    QVERIFY(!ink::decodePoints(QByteArray::fromHex("00" "8080808008"), 1, QString()).has_value());
    // The widest difference, from one limit to the other, still fits five bytes.
    const Points swing{QString(), {{1073741823, -1073741823}, {-1073741823, 1073741823}}};
    const auto bytes = ink::encodePoints(swing);
    QVERIFY(bytes);
    QVERIFY(ink::decodePoints(*bytes, 2, QString()) == swing);
}

void TestInkCodec::layoutsOfOtherCountsCannotShareBytes()
{
    QRandomGenerator random(87);
    for (int round = 0; round < 200; ++round) {
        const int n = int(random.bounded(1, 20));
        Channels channels(3, std::vector<qint32>(size_t(n)));
        for (auto &channel : channels)
            for (auto &v : channel)
                v = qint32(random.bounded(-300, 300));
        const auto bytes = ink::encodePoints({"t", channels});
        QVERIFY(bytes);
        QVERIFY(ink::decodePoints(*bytes, n, "t"));
        QVERIFY(!ink::decodePoints(*bytes, n, "tp"));
    }
}

void TestInkCodec::pointsValidBoundsCoordinates_data()
{
    QTest::addColumn<Channels>("channels");
    QTest::addColumn<bool>("valid");
    QTest::newRow("x at the limit") << Channels{{2000000}, {-2000000}, {1073741823}} << true;
    QTest::newRow("x past the limit") << Channels{{2000001}, {0}, {0}} << false;
    QTest::newRow("y past the limit") << Channels{{0}, {-2000001}, {0}} << false;
    QTest::newRow("x back inside after passing") << Channels{{0, 2000001, 0}, {0, 0, 0}, {0, 0, 0}} << false;
    QTest::newRow("time far past the coordinate limit") << Channels{{0}, {0}, {-1073741823}} << true;
}

void TestInkCodec::pointsValidBoundsCoordinates()
{
    QFETCH(Channels, channels);
    QFETCH(bool, valid);
    const auto bytes = ink::encodePoints({"t", channels});
    QVERIFY(bytes);
    const qint64 n = qint64(channels.front().size());
    QCOMPARE(ink::pointsValid(*bytes, n, "t", 2000000), valid);
    QVERIFY(ink::decodePoints(*bytes, n, "t"));
    QVERIFY(!ink::pointsValid(*bytes, n + 1, "t", 2000000));
    QVERIFY(!ink::pointsValid(*bytes + '\0', n, "t", 2000000));
    QVERIFY(ink::pointsValid(QByteArray(), 0, "t", 2000000));
    QVERIFY(!ink::pointsValid(QByteArray(1, '\0'), 0, "t", 2000000));
}

namespace {

// The point bytes read the plain way, one number after another in a loop over a runtime
// channel count: what the codec's unrolled readers must agree with on any bytes at all.
std::optional<Channels> plainPoints(const QByteArray &bytes, qint64 n, int k, qint64 coordinateLimit)
{
    if (n < 0)
        return std::nullopt;
    Channels channels(static_cast<size_t>(k));
    std::vector<qint64> running(size_t(k), 0);
    qsizetype at = 0;
    for (qint64 i = 0; i < n; ++i) {
        for (int c = 0; c < k; ++c) {
            quint64 u = 0;
            int length = 0;
            while (true) {
                if (at == bytes.size() || length == 5)
                    return std::nullopt;
                const quint8 byte = quint8(bytes[at++]);
                u |= quint64(byte & 0x7F) << (7 * length);
                ++length;
                if (!(byte & 0x80)) {
                    if (length > 1 && byte == 0)
                        return std::nullopt;
                    break;
                }
            }
            if (u > 0xFFFFFFFFu)
                return std::nullopt;
            const qint64 difference = (u % 2) ? -qint64((u + 1) / 2) : qint64(u / 2);
            const qint64 v = running[size_t(c)] + difference;
            const qint64 limit = c < 2 ? coordinateLimit : qint64(ink::kMaxChannelValue);
            if (v > limit || v < -limit)
                return std::nullopt;
            running[size_t(c)] = v;
            channels[size_t(c)].push_back(qint32(v));
        }
    }
    if (at != bytes.size())
        return std::nullopt;
    return channels;
}

// What the plain reader made of the same bytes: points within the limit, and within the
// encoder's own bound only.
struct PlainAnswer {
    bool withinLimit = false;
    bool withinOwnBound = false;
};

// pointsValid and base64PointsValid give the plain reader's answer at the limit, and
// decodePoints its points at the encoder's own bound.
void compareWithPlainReading(const QByteArray &bytes, qint64 n, const QString &layout, qint64 limit,
                             PlainAnswer &answer)
{
    const int k = ink::channelCount(layout);
    const auto plain = plainPoints(bytes, n, k, limit);
    const auto wide = plainPoints(bytes, n, k, ink::kMaxChannelValue);
    answer = {plain.has_value(), wide.has_value()};
    QCOMPARE(ink::pointsValid(bytes, n, layout, limit), plain.has_value());
    QCOMPARE(ink::base64PointsValid(ink::toBase64(bytes), n, layout, limit), plain.has_value());
    const auto decoded = ink::decodePoints(bytes, n, layout);
    QCOMPARE(decoded.has_value(), wide.has_value());
    if (decoded) {
        QCOMPARE(decoded->layout, layout);
        QVERIFY(decoded->channels == *wide);
    }
}

} // namespace

// Random point bytes, most of them encodings with a byte changed, dropped or added, for every
// layout: decodePoints, pointsValid and base64PointsValid give the plain reader's answer.
void TestInkCodec::readersMatchPlainReading()
{
    QRandomGenerator random(0x8787);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        const QString layout = kLayouts[random.bounded(kLayouts.size())];
        const int k = ink::channelCount(layout);
        const int n = int(random.bounded(0, 12));
        Channels channels(static_cast<size_t>(k), std::vector<qint32>(static_cast<size_t>(n)));
        // Every third stroke takes small steps, as a pen does, so its numbers are one and two
        // bytes long in a random mix, the others mostly longer.
        const bool small = round % 3 == 0;
        for (auto &channel : channels) {
            qint32 previous = 0;
            for (auto &v : channel) {
                if (small)
                    v = previous + qint32(random.bounded(-9000, 9000));
                else
                    v = random.bounded(4) == 0 ? qint32(random.bounded(-1073741823, 1073741824))
                                               : qint32(random.bounded(-3000000, 3000000));
                previous = v;
            }
        }
        QByteArray bytes = *ink::encodePoints({layout, channels});
        // A two-byte number given a zero or a continuing second byte: the spellings the reader
        // must refuse or read on from.
        if (small && !bytes.isEmpty() && random.bounded(2) == 0) {
            const qsizetype at = random.bounded(bytes.size());
            if (uchar(bytes[at]) & 0x80)
                bytes[at + 1 < bytes.size() ? at + 1 : at] = random.bounded(2) ? char(0) : char(0x80 | random.bounded(128));
        }
        switch (random.bounded(5)) {
        case 0:
            break;
        case 1:
            if (!bytes.isEmpty())
                bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
            break;
        case 2:
            if (!bytes.isEmpty())
                bytes.remove(random.bounded(int(bytes.size())), 1);
            break;
        case 3:
            bytes.insert(random.bounded(int(bytes.size()) + 1), char(random.bounded(256)));
            break;
        default:
            bytes = QByteArray(random.bounded(0, 3 * k * n + 2), Qt::Uninitialized);
            for (char &b : bytes)
                b = char(random.bounded(256));
        }
        const qint64 count = random.bounded(8) == 0 ? n + 1 : n;
        const qint64 limit = random.bounded(2) ? 2000000 : qint64(ink::kMaxChannelValue);
        PlainAnswer answer;
        compareWithPlainReading(bytes, count, layout, limit, answer);
        if (QTest::currentTestFailed())
            return;
        accepted += answer.withinLimit;
    }
    // Both answers come up often enough to mean something.
    QVERIFY(accepted > 800);
    QVERIFY(accepted < 3200);
    // Text that is not strict base64 is refused however good the bytes under it would be.
    const QString good = ink::toBase64(*ink::encodePoints({"", {{1}, {2}}}));
    QVERIFY(ink::base64PointsValid(good, 1, "", 2000000));
    QVERIFY(!ink::base64PointsValid(good.chopped(1), 1, "", 2000000));
    QVERIFY(!ink::base64PointsValid(good + QStringLiteral("===="), 1, "", 2000000));
    QVERIFY(!ink::base64PointsValid(QStringLiteral(" ") + good.mid(1), 1, "", 2000000));
    // After a long text the thread's buffer is let go; a short one afterwards still reads right.
    const Channels ramp(2, std::vector<qint32>(60000, 5));
    QVERIFY(ink::base64PointsValid(ink::toBase64(*ink::encodePoints({"", ramp})), 60000, "", 2000000));
    QVERIFY(ink::base64PointsValid(good, 1, "", 2000000));
    QVERIFY(!ink::base64PointsValid(good, 2, "", 2000000));
}

// Pen-like walks whose numbers are mostly one byte, so whole points are read at once, with a
// longer number now and then and running values that come to the limits from either side: the
// readers give the plain reader's answer, and a point just past a limit is refused.
void TestInkCodec::onePointAtOnceMatchesPlainReading()
{
    QRandomGenerator random(0x8989);
    int accepted = 0;
    int pastLimit = 0;
    for (int round = 0; round < 3000; ++round) {
        const QString layout = kLayouts[random.bounded(kLayouts.size())];
        const int k = ink::channelCount(layout);
        const int n = int(random.bounded(1, 60));
        const qint64 limit = random.bounded(2) ? 2000000 : qint64(ink::kMaxChannelValue);
        Channels channels(static_cast<size_t>(k), std::vector<qint32>(static_cast<size_t>(n)));
        for (int c = 0; c < k; ++c) {
            const qint64 own = c < 2 ? limit : qint64(ink::kMaxChannelValue);
            // Near a limit, or anywhere.
            qint64 v = random.bounded(3) == 0 ? (random.bounded(2) ? own : -own) - random.bounded(-40, 41)
                                              : qint64(random.bounded(-100000, 100000));
            for (auto &value : channels[size_t(c)]) {
                value = qint32(std::clamp<qint64>(v, -ink::kMaxChannelValue, ink::kMaxChannelValue));
                v += random.bounded(20) == 0 ? qint64(random.bounded(-20000, 20000)) : qint64(random.bounded(-63, 64));
            }
        }
        QByteArray bytes = *ink::encodePoints({layout, channels});
        if (random.bounded(4) == 0)
            bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
        PlainAnswer answer;
        compareWithPlainReading(bytes, n, layout, limit, answer);
        if (QTest::currentTestFailed())
            return;
        accepted += answer.withinLimit;
        pastLimit += answer.withinOwnBound && !answer.withinLimit;
    }
    QVERIFY(accepted > 600);
    QVERIFY(accepted < 2400);
    QVERIFY(pastLimit > 100);
}

// Long runs of one-byte numbers, read without a test per value while the running values are
// far from their limits, driven at full speed (-64 a point) to just short of a limit, onto it and
// past it, in any channel, with longer numbers now and then: the plain reader's answer each time.
void TestInkCodec::longRunsToTheLimitMatchPlainReading()
{
    QRandomGenerator random(0x6464);
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        const QString layout = kLayouts[random.bounded(kLayouts.size())];
        const int k = ink::channelCount(layout);
        const qint64 limit = random.bounded(2) ? 2000000 : qint64(ink::kMaxChannelValue);
        // Mostly x or y, whose bound the caller sets; the other channels' bound is the encoder's.
        const int driven = int(random.bounded(4) == 0 ? random.bounded(k) : random.bounded(2));
        const qint64 own = driven < 2 ? limit : qint64(ink::kMaxChannelValue);
        const int n = int(random.bounded(2, 400));
        // The driven channel starts where n - 1 steps of -64 end near -own: a little inside,
        // exactly on it, or a little past.
        const qint64 start = -own + 64 * qint64(n - 1) + random.bounded(-3, 4);
        Channels channels(static_cast<size_t>(k), std::vector<qint32>(static_cast<size_t>(n)));
        bool outOfRange = false;
        for (int c = 0; c < k; ++c) {
            qint64 v = c == driven ? start : qint64(random.bounded(-5000, 5000));
            for (auto &value : channels[size_t(c)]) {
                // Past the channel's own bound no encoding exists: such a round is skipped.
                outOfRange = outOfRange || v < -ink::kMaxChannelValue;
                value = qint32(std::max<qint64>(v, -ink::kMaxChannelValue));
                if (c == driven)
                    v += random.bounded(50) == 0 ? qint64(random.bounded(65, 9000)) * (random.bounded(2) ? 1 : -1) : -64;
                else
                    v += random.bounded(30) == 0 ? qint64(random.bounded(-9000, 9000)) : qint64(random.bounded(-64, 64));
            }
        }
        const auto encoded = ink::encodePoints({layout, channels});
        if (!encoded || outOfRange)
            continue;
        const QByteArray &bytes = *encoded;
        PlainAnswer answer;
        compareWithPlainReading(bytes, n, layout, limit, answer);
        if (QTest::currentTestFailed())
            return;
        accepted += answer.withinLimit;
        refused += !answer.withinLimit;
    }
    // Both answers come up often enough to mean something.
    QVERIFY(accepted > 350);
    QVERIFY(refused > 150);
}

// Numbers of one and two bytes only, whose lengths alone can tell that no value leaves a small
// bound, with the bound set from well under to well over the most they could move a value and
// now and then a byte changed (a zero after a continuing byte among them): pointsValid gives
// the plain reader's answer on both sides of where lengths stop being enough.
void TestInkCodec::shortNumbersUnderSmallLimitsMatchPlainReading()
{
    QRandomGenerator random(0x3232);
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const QString layout = kLayouts[random.bounded(kLayouts.size())];
        const int k = ink::channelCount(layout);
        const int n = int(random.bounded(1, 40));
        Channels channels(static_cast<size_t>(k), std::vector<qint32>(static_cast<size_t>(n)));
        qint64 reach = 0;
        for (auto &channel : channels) {
            qint32 v = 0;
            for (auto &value : channel) {
                const bool two = random.bounded(5) == 0;
                v += two ? qint32(random.bounded(-8192, 8192)) : qint32(random.bounded(-64, 64));
                value = v;
            }
        }
        QByteArray bytes = *ink::encodePoints({layout, channels});
        for (const char b : bytes)
            reach += (uchar(b) & 0x80) ? 8192 - 64 : 64;
        switch (random.bounded(6)) {
        case 0:
            bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
            break;
        case 1: {
            const qsizetype at = bytes.indexOf(char(0x80 | random.bounded(128)));
            if (at >= 0 && at + 1 < bytes.size())
                bytes[at + 1] = 0;
            break;
        }
        default:
            break;
        }
        const qint64 limit = qint64(random.bounded(0, int(2 * reach + 2)));
        PlainAnswer answer;
        compareWithPlainReading(bytes, n, layout, limit, answer);
        if (QTest::currentTestFailed())
            return;
        accepted += answer.withinLimit;
        refused += !answer.withinLimit;
    }
    // Both answers come up often enough to mean something.
    QVERIFY(accepted > 1500);
    QVERIFY(refused > 300);
}

void TestInkCodec::encodeRefusesMismatchedChannels()
{
    QVERIFY(!ink::encodePoints({"t", {{1}, {2}}}));
    QVERIFY(!ink::encodePoints({"", {{1, 2}, {2}}}));
    QVERIFY(ink::encodePoints({"", {{}, {}}}) == QByteArray());
}

void TestInkCodec::encodingMatchesProtobuf()
{
    QRandomGenerator random(0x87);
    QList<QByteArray> questions;
    std::vector<Points> cases;
    for (int round = 0; round < 300; ++round) {
        const QString layout = kLayouts[random.bounded(kLayouts.size())];
        const int k = ink::channelCount(layout);
        const int n = int(random.bounded(0, 40));
        // Small values, whole range values, and runs near both ends.
        const int style = round % 3;
        auto channels = Channels(size_t(k), std::vector<qint32>(size_t(n)));
        QByteArray question = QByteArray::number(k);
        for (int i = 0; i < n; ++i) {
            for (int c = 0; c < k; ++c) {
                qint32 v = 0;
                if (style == 0)
                    v = qint32(random.bounded(-200, 200));
                else if (style == 1)
                    v = qint32(random.bounded(-1073741823, 1073741824));
                else
                    v = random.bounded(2) ? 1073741823 - qint32(random.bounded(0, 3)) : -1073741823 + qint32(random.bounded(0, 3));
                channels[size_t(c)][size_t(i)] = v;
            }
        }
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < k; ++c)
                question += ' ' + QByteArray::number(channels[size_t(c)][size_t(i)]);
        questions.append(question);
        cases.push_back({layout, channels});
    }
    const QList<QByteArray> answers = velm::testing::askPython(kProtobufEncoder, questions);
    QCOMPARE(answers.size(), questions.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const QByteArray expected = QByteArray::fromHex(answers[qsizetype(i)]);
        const auto encoded = ink::encodePoints(cases[i]);
        QVERIFY(encoded);
        QCOMPARE(encoded->toHex(), expected.toHex());
        const qint64 n = qint64(cases[i].channels.front().size());
        const auto decoded = ink::decodePoints(expected, n, cases[i].layout);
        QVERIFY(decoded);
        QVERIFY(*decoded == cases[i]);
    }
}

void TestInkCodec::base64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("hex"); // "-" for refused
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("three bytes") << "QUJD" << QByteArray("414243");
    QTest::newRow("one pad") << "QUI=" << QByteArray("4142");
    QTest::newRow("two pads") << "QQ==" << QByteArray("41");
    QTest::newRow("example") << "FCgECQ==" << QByteArray("14280409");
    QTest::newRow("every alphabet character") << "+/+/" << QByteArray("fbffbf");
    QTest::newRow("unused bits set, one pad") << "QUJ=" << QByteArray("-");
    QTest::newRow("unused bits set, two pads") << "QR==" << QByteArray("-");
    QTest::newRow("pad inside") << "QU=D" << QByteArray("-");
    QTest::newRow("pad after a full group") << "QUJD=" << QByteArray("-");
    QTest::newRow("unpadded") << "QUJ" << QByteArray("-");
    QTest::newRow("space") << "QU D" << QByteArray("-");
    QTest::newRow("three pads") << "Q===" << QByteArray("-");
    QTest::newRow("only pads") << "====" << QByteArray("-");
    QTest::newRow("pad in an earlier group") << "QQ==QUJD" << QByteArray("-");
    QTest::newRow("url alphabet") << "-_-_" << QByteArray("-");
    QTest::newRow("line break") << "QUJD\nQUJD" << QByteArray("-");
    QTest::newRow("non-ASCII letter") << QStringLiteral("QUJ\u00c4") << QByteArray("-");
    QTest::newRow("wide character that narrows to A") << QStringLiteral("QUJ\u0141") << QByteArray("-");
}

void TestInkCodec::base64()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, hex);
    const auto bytes = ink::decodeBase64(text);
    QVERIFY(ink::decodeBase64(text.toLatin1()) == bytes);
    if (hex == "-") {
        QVERIFY(!bytes);
        return;
    }
    QVERIFY(bytes);
    QCOMPARE(bytes->toHex(), hex);
    QCOMPARE(ink::toBase64(*bytes), text);
}

// One set of points and one byte buffer read into stroke after stroke, longer and shorter, of
// every layout, good and damaged, give what reading each afresh gives.
// Samples stored and encoded stroke after stroke into the same room, long strokes before short
// ones and values out of range now and then, give what fresh calls give; the text of the bytes is
// QByteArray's base64 of them.
void TestInkCodec::writingIntoKeptRoomMatchesWriting()
{
    QRandomGenerator random(0x7a7a);
    Points kept;
    QByteArray keptBytes;
    int written = 0;
    for (int round = 0; round < 3000; ++round) {
        const QString layout = kLayouts[random.bounded(kLayouts.size())];
        const int n = round % 40 == 0 ? int(random.bounded(300, 600)) : int(random.bounded(0, 30));
        std::vector<ink::InkSample> samples(static_cast<size_t>(n));
        for (ink::InkSample &s : samples) {
            s.x = random.bounded(4000.0) - 2000;
            s.y = random.bounded(4000.0) - 2000;
            s.t = random.bounded(1e6);
            s.pressure = random.bounded(1.0);
            s.altitude = random.bounded(1.5);
            s.azimuth = random.bounded(6.2);
        }
        if (n > 0 && random.bounded(10) == 0)
            samples[random.bounded(n)].x = random.bounded(2) ? 1e9 : std::nan("");

        const std::optional<Points> fresh = ink::pointsFromSamples(samples, layout);
        QCOMPARE(ink::pointsFromSamplesInto(samples, layout, kept), fresh.has_value());
        if (!fresh)
            continue;
        QCOMPARE(kept, *fresh);
        // Now and then a channel of another length, which neither form encodes.
        Points encoded = *fresh;
        if (n > 0 && random.bounded(20) == 0)
            encoded.channels.back().pop_back();
        const std::optional<QByteArray> bytes = ink::encodePoints(encoded);
        QCOMPARE(ink::encodePointsInto(encoded, keptBytes), bytes.has_value());
        if (!bytes)
            continue;
        QCOMPARE(keptBytes, *bytes);
        QCOMPARE(ink::toBase64(keptBytes), QString::fromLatin1(keptBytes.toBase64()));
        ++written;
    }
    QVERIFY(written > 2000);
    // Every length's padding, against QByteArray's base64.
    for (int length = 0; length < 70; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        QCOMPARE(ink::toBase64(bytes), QString::fromLatin1(bytes.toBase64()));
    }
}

void TestInkCodec::readingIntoKeptRoomMatchesReading()
{
    QRandomGenerator random(0x5151);
    Points kept;
    QByteArray keptBytes;
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        const QString layout = kLayouts[random.bounded(kLayouts.size())];
        const int k = ink::channelCount(layout);
        const int n = round % 50 == 0 ? int(random.bounded(200, 400)) : int(random.bounded(0, 20));
        Channels channels(static_cast<size_t>(k), std::vector<qint32>(static_cast<size_t>(n)));
        for (auto &channel : channels)
            for (auto &v : channel)
                v = qint32(random.bounded(-20000, 20000));
        QByteArray bytes = *ink::encodePoints({layout, channels});
        if (random.bounded(4) == 0 && !bytes.isEmpty())
            bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
        QString text = ink::toBase64(bytes);
        if (random.bounded(6) == 0 && !text.isEmpty())
            text[random.bounded(int(text.size()))] = QLatin1Char("A=/+ *"[random.bounded(6)]);
        const qint64 count = random.bounded(10) == 0 ? n + 1 : n;
        // A layout read with another's count of channels now and then.
        const QString readAs = random.bounded(8) == 0 ? kLayouts[random.bounded(kLayouts.size())] : layout;

        const std::optional<QByteArray> decoded = ink::decodeBase64(text);
        QCOMPARE(ink::decodeBase64Into(text, keptBytes), decoded.has_value());
        if (!decoded)
            continue;
        QCOMPARE(keptBytes, *decoded);
        const std::optional<Points> fresh = ink::decodePoints(*decoded, count, readAs);
        QCOMPARE(ink::decodePointsInto(keptBytes, count, readAs, kept), fresh.has_value());
        if (fresh) {
            QCOMPARE(kept, *fresh);
            ++read;
        }
    }
    QVERIFY(read > 1000);
}

void TestInkCodec::base64MatchesPython()
{
    QRandomGenerator random(1987);
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QList<QString> texts;
    for (int round = 0; round < 2000; ++round) {
        QString text;
        if (round % 2 == 0) {
            // A real encoding, then perhaps one character changed.
            QByteArray bytes(qsizetype(random.bounded(0, 12)), Qt::Uninitialized);
            for (char &b : bytes)
                b = char(random.bounded(256));
            text = QString::fromLatin1(bytes.toBase64());
            if (!text.isEmpty() && random.bounded(2)) {
                const qsizetype at = qsizetype(random.bounded(int(text.size())));
                const char *choices = "A=Bb/+ ";
                text[at] = QLatin1Char(choices[random.bounded(7)]);
            }
        } else {
            const int length = int(random.bounded(0, 10));
            for (int i = 0; i < length; ++i) {
                const int pick = int(random.bounded(80));
                text += pick < 64 ? QChar(QLatin1Char(alphabet[pick])) : QChar(u"==== -_\u00e9"[pick % 8]);
            }
        }
        texts.append(text);
    }
    int accepted = 0;
    judgeWithPython(texts, accepted);
    if (QTest::currentTestFailed())
        return;
    // Both sides of the rule were reached.
    QVERIFY(accepted > 200);
    QVERIFY(accepted < texts.size() - 200);
}

// Texts long enough to be read sixteen characters at a time, each perhaps with one character
// changed anywhere (to a neighbour of an alphabet range, a pad, a space or a wide character):
// Python's strict reading gives the same bytes or the same refusal.
void TestInkCodec::longBase64MatchesPython()
{
    QRandomGenerator random(0x6416);
    const QString odd = QStringLiteral("@[`{/:=+ \u00c1\u0141\u4e00\uff21-_.");
    QList<QString> texts;
    for (int round = 0; round < 1500; ++round) {
        QByteArray bytes(qsizetype(random.bounded(9, 120)), Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        QString text = QString::fromLatin1(bytes.toBase64());
        if (random.bounded(3) != 0) {
            const qsizetype at = qsizetype(random.bounded(int(text.size())));
            text[at] = odd[random.bounded(int(odd.size()))];
        }
        texts.append(text);
    }
    int accepted = 0;
    judgeWithPython(texts, accepted);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(accepted > 400);
    QVERIFY(accepted < texts.size() - 400);
}

void TestInkCodec::samples_data()
{
    QTest::addColumn<ink::InkSample>("sample");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<std::optional<Points>>("expected");
    const double pi = 3.141592653589793;
    QTest::newRow("x of 0.025 points is one unit") << ink::InkSample{0.025, 1, {}, {}, {}, {}} << QString()
                                                   << points(QString(), {{1}, {20}});
    QTest::newRow("half units round up") << ink::InkSample{-0.025, 0.075, 2.5, {}, {}, {}} << QString("t")
                                         << points("t", {{0}, {2}, {3}});
    QTest::newRow("absent values are zero") << ink::InkSample{1, 2, {}, {}, {}, {}} << QString("tpa")
                                            << points("tpa", {{20}, {40}, {0}, {0}, {0}, {0}});
    QTest::newRow("pressure 1.2 stored as 255") << ink::InkSample{0, 0, {}, 1.2, {}, {}} << QString("p")
                                                << points("p", {{0}, {0}, {255}});
    QTest::newRow("pressure -0.1 stored as 0") << ink::InkSample{0, 0, {}, -0.1, {}, {}} << QString("p")
                                               << points("p", {{0}, {0}, {0}});
    QTest::newRow("azimuth of a full turn is 255") << ink::InkSample{0, 0, {}, {}, pi / 2, 2 * pi} << QString("a")
                                                   << points("a", {{0}, {0}, {255}, {255}});
    QTest::newRow("time is not clamped") << ink::InkSample{0, 0, -5000.4, {}, {}, {}} << QString("t")
                                         << points("t", {{0}, {0}, {-5000}});
    QTest::newRow("values the layout lacks are ignored") << ink::InkSample{0, 0, 7, 0.5, 1, 1} << QString()
                                                         << points(QString(), {{0}, {0}});
    QTest::newRow("x NaN") << ink::InkSample{std::nan(""), 0, {}, {}, {}, {}} << QString() << std::optional<Points>();
    QTest::newRow("y infinite") << ink::InkSample{0, INFINITY, {}, {}, {}, {}} << QString() << std::optional<Points>();
    QTest::newRow("x past the channel limit") << ink::InkSample{53687091.2, 0, {}, {}, {}, {}} << QString()
                                              << std::optional<Points>();
    QTest::newRow("x at the channel limit") << ink::InkSample{53687091.15, 0, {}, {}, {}, {}} << QString()
                                            << points(QString(), {{1073741823}, {0}});
    QTest::newRow("huge pressure is still refused before clamping")
        << ink::InkSample{0, 0, {}, 1e12, {}, {}} << QString("p") << std::optional<Points>();
    QTest::newRow("NaN altitude refused") << ink::InkSample{0, 0, {}, {}, std::nan(""), 0} << QString("a")
                                          << std::optional<Points>();
}

void TestInkCodec::samples()
{
    QFETCH(ink::InkSample, sample);
    QFETCH(QString, layout);
    QFETCH(std::optional<Points>, expected);
    const auto result = ink::pointsFromSamples({sample}, layout);
    QCOMPARE(result.has_value(), expected.has_value());
    if (expected)
        QVERIFY(*result == *expected);
}

void TestInkCodec::samplesRoundTrip()
{
    const Points p{"tpa", {{20, -40}, {1, 3}, {0, 16}, {255, 128}, {255, 0}, {0, 51}}};
    const std::vector<ink::InkSample> samples = ink::samplesFromPoints(p);
    QCOMPARE(samples.size(), size_t(2));
    QCOMPARE(samples[1].x, -2.0);
    QCOMPARE(samples[0].y, 0.05);
    QCOMPARE(*samples[1].t, 16.0);
    QCOMPARE(*samples[0].pressure, 1.0);
    QCOMPARE(*samples[0].altitude, 1.5707963267948966);
    QCOMPARE(*samples[1].azimuth, 51 / 255.0 * 6.283185307179586);
    QVERIFY(ink::pointsFromSamples(samples, "tpa") == p);
    const auto bare = ink::samplesFromPoints({QString(), {{20}, {40}}});
    QVERIFY(!bare[0].t && !bare[0].pressure && !bare[0].altitude && !bare[0].azimuth);
    QVERIFY(ink::samplesFromPoints({}).empty());
}

void TestInkCodec::chunks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<bool>("valid");
    QTest::newRow("magic alone") << QByteArray("VLK1") << QByteArrayList() << false;
    QTest::newRow("no entries") << QByteArray("VLK1\x00", 5) << QByteArrayList() << true;
    QTest::newRow("one entry") << QByteArray("VLK1\x01\x03" "abc") << QByteArrayList{"abc"} << true;
    QTest::newRow("an empty entry") << QByteArray("VLK1\x02\x00\x01z", 8) << QByteArrayList{"", "z"} << true;
    QTest::newRow("a byte after the last entry") << QByteArray("VLK1\x01\x03" "abcd") << QByteArrayList() << false;
    QTest::newRow("length past the end") << QByteArray("VLK1\x01\x04" "abc") << QByteArrayList() << false;
    QTest::newRow("fewer entries than counted") << QByteArray("VLK1\x02\x03" "abc") << QByteArrayList() << false;
    QTest::newRow("other magic") << QByteArray("VLK2\x00", 5) << QByteArrayList() << false;
    QTest::newRow("count as a two-byte zero") << QByteArray("VLK1\x80\x00", 6) << QByteArrayList() << false;
    QTest::newRow("count 100001") << QByteArray("VLK1\xa1\x8d\x06") << QByteArrayList() << false;
    QTest::newRow("count of six bytes") << QByteArray("VLK1\x80\x80\x80\x80\x80\x00", 10) << QByteArrayList() << false;
    QTest::newRow("length as a two-byte three") << QByteArray("VLK1\x01\x83\x00" "abc", 10) << QByteArrayList()
                                                << false;
}

void TestInkCodec::chunks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, entries);
    QFETCH(bool, valid);
    const auto read = ink::readChunk(bytes);
    QCOMPARE(read.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(QByteArrayList(read->begin(), read->end()), entries);
    QVERIFY(ink::writeChunk(*read) == bytes);
}

void TestInkCodec::chunksMatchStructBuilt()
{
    QRandomGenerator random(870);
    QList<QByteArray> questions;
    for (int round = 0; round < 40; ++round) {
        QByteArrayList lengths;
        const int count = int(random.bounded(1, 30));
        for (int i = 0; i < count; ++i)
            lengths.append(QByteArray::number(random.bounded(0, round % 4 == 0 ? 20000 : 200)));
        questions.append(lengths.join(' '));
    }
    questions.append("count 100001");
    questions.append("count 100000");
    const QList<QByteArray> answers = velm::testing::askPython(kChunkBuilder, questions);
    QCOMPARE(answers.size(), questions.size());
    for (qsizetype i = 0; i + 2 < questions.size(); ++i) {
        const QByteArray chunk = QByteArray::fromHex(answers[i]);
        const auto entries = ink::readChunk(chunk);
        QVERIFY(entries);
        const QByteArrayList lengths = questions[i].split(' ');
        QCOMPARE(qsizetype(entries->size()), lengths.size());
        for (size_t e = 0; e < entries->size(); ++e) {
            QCOMPARE((*entries)[e].size(), lengths[qsizetype(e)].toLongLong());
            if (!(*entries)[e].isEmpty())
                QCOMPARE(uchar((*entries)[e].front()), uchar(e % 256));
        }
        QVERIFY(ink::writeChunk(*entries) == chunk);
        QVERIFY(!ink::readChunk(chunk + '\0'));
        QVERIFY(!ink::readChunk(chunk.chopped(1)));
    }
    // A count above the limit is refused even when that many (empty) entries follow; at the
    // limit they are read, and refused when they are missing.
    const QByteArray over = QByteArray::fromHex(answers[questions.size() - 2]);
    const QByteArray at = QByteArray::fromHex(answers[questions.size() - 1]);
    QVERIFY(!ink::readChunk(over + QByteArray(100001, '\0')));
    QVERIFY(!ink::readChunk(at));
    const auto most = ink::readChunk(at + QByteArray(100000, '\0'));
    QVERIFY(most);
    QCOMPARE(most->size(), size_t(100000));
}

void TestInkCodec::writeChunkLimit()
{
    std::vector<QByteArray> entries(100000, QByteArray("x"));
    const auto chunk = ink::writeChunk(entries);
    QVERIFY(chunk);
    QCOMPARE(ink::readChunk(*chunk)->size(), size_t(100000));
    entries.emplace_back("x");
    QVERIFY(!ink::writeChunk(entries));
}

VELM_TEST_GUILESS_MAIN(TestInkCodec)

#include "tst_inkcodec.moc"

} // namespace tst_inkcodec
