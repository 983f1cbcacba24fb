#include "document/inkcodec.h"

#include <QtEndian>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace velm::ink {

namespace {

constexpr quint64 kMaxNumber = 0xFFFFFFFFu;
constexpr char kChunkMagic[] = "VLK1";
constexpr qsizetype kChunkMagicSize = 4;

// One unsigned LEB128 number in its only allowed form: at most five bytes, the last one with
// its top bit clear, no value above 0xFFFFFFFF and no multi-byte form ending in a zero byte
// (which would give one value a second spelling).
inline bool readNumber(const uchar *&p, const uchar *end, quint32 &out)
{
    if (p == end)
        return false;
    uchar byte = *p++;
    if (!(byte & 0x80)) {
        out = byte;
        return true;
    }
    quint64 value = byte & 0x7F;
    for (int shift = 7; shift < 35; shift += 7) {
        if (p == end)
            return false;
        byte = *p++;
        value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            if (byte == 0 || value > kMaxNumber)
                return false;
            out = quint32(value);
            return true;
        }
    }
    return false;
}

// -(u + 1) / 2 for odd u and u / 2 for even, without a branch.
inline qint64 unzigzag(quint32 u)
{
    return qint64(u >> 1) ^ -qint64(u & 1u);
}

// The difference each one-byte number stands for, looked up rather than computed.
constexpr std::array<qint8, 128> kOneByteDifferences = [] {
    std::array<qint8, 128> out{};
    for (int u = 0; u < 128; ++u)
        out[size_t(u)] = qint8((u >> 1) ^ -(u & 1));
    return out;
}();

inline quint32 zigzag(qint64 d)
{
    return d >= 0 ? quint32(2 * d) : quint32(-2 * d - 1);
}

// Writes at most five bytes at out and returns the position after them.
inline char *writeNumber(char *out, quint32 value)
{
    while (value >= 0x80) {
        *out++ = char((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *out++ = char(value);
    return out;
}

void appendNumber(QByteArray &out, quint32 value)
{
    char buffer[5];
    const char *end = writeNumber(buffer, value);
    out.append(buffer, end - buffer);
}

// Reads n points of K channels, handing each value to keep(channel, point, value); false at the
// first number that breaks a rule, a running value past its limit (coordinateLimit for x and
// y, kMaxChannelValue for the rest) or bytes left over. The channel count is a template
// argument so the channel loop unrolls; most differences of a pen's path take one or two bytes,
// which are read without the general loop, and a point whose numbers all take one byte is
// told by one test of its bytes together.
template <int K, typename Keep>
bool walkPointsOf(const QByteArray &bytes, qint64 n, qint64 coordinateLimit, Keep keep)
{
    static_assert(K >= 2 && K <= 6);
    std::array<qint64, K> running{};
    // A value is within ±limit exactly when v + limit, taken unsigned, is at most 2·limit: one
    // comparison instead of two.
    const auto within = [coordinateLimit](int c, qint64 v) {
        const qint64 limit = c < 2 ? coordinateLimit : qint64(kMaxChannelValue);
        return quint64(v + limit) <= quint64(2 * limit);
    };
    const auto take = [&](int c, qint64 i, quint32 u) {
        const qint64 v = running[size_t(c)] + unzigzag(u);
        if (!within(c, v))
            return false;
        running[size_t(c)] = v;
        keep(c, i, v);
        return true;
    };
    // The top bits of the point's first K bytes, read as one little-endian word.
    constexpr quint64 kFirstBytesHigh = 0x8080808080808080ull >> (8 * (8 - K));
    // A one-byte number moves its channel by at most 64. While every channel lies at least
    // 64·free inside its limit, the next free points of one-byte numbers cannot leave it, so
    // they are read without a test per value; any longer number makes the margin be measured
    // again.
    const auto margin = [&running, coordinateLimit]() {
        qint64 least = std::numeric_limits<qint64>::max();
        for (int c = 0; c < K; ++c) {
            const qint64 limit = c < 2 ? coordinateLimit : qint64(kMaxChannelValue);
            const qint64 v = running[size_t(c)];
            least = std::min(least, limit - (v < 0 ? -v : v));
        }
        return least > 0 ? least / 64 : 0;
    };
    qint64 free = 0;
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *end = p + bytes.size();
    for (qint64 i = 0; i < n; ++i) {
        // While a whole point of the longest numbers fits in what is left (at least ten bytes),
        // the bytes are read without asking where they end.
        if (end - p >= 5 * K) {
            if (!(qFromLittleEndian<quint64>(p) & kFirstBytesHigh)) {
                // Every number of the point is one byte: the channels unroll, and the limits
                // are tested at most once for the point.
                if (free == 0) {
                    free = margin();
                    if (free == 0) {
                        bool inRange = true;
                        [&]<size_t... C>(std::index_sequence<C...>) {
                            ((running[C] += kOneByteDifferences[p[C]], inRange &= within(int(C), running[C])), ...);
                        }(std::make_index_sequence<K>{});
                        if (!inRange)
                            return false;
                        [&]<size_t... C>(std::index_sequence<C...>) { (keep(int(C), i, running[C]), ...); }(
                            std::make_index_sequence<K>{});
                        p += K;
                        continue;
                    }
                }
                --free;
                [&]<size_t... C>(std::index_sequence<C...>) {
                    ((running[C] += kOneByteDifferences[p[C]], keep(int(C), i, running[C])), ...);
                }(std::make_index_sequence<K>{});
                p += K;
                continue;
            }
            free = 0;
            for (int c = 0; c < K; ++c) {
                quint32 u;
                const uchar b0 = p[0];
                if (!(b0 & 0x80)) {
                    u = b0;
                    ++p;
                } else if (uchar(p[1] - 1) < 0x7F) {
                    // A second byte of 1 to 127 closes the shortest form of 128 to 16383.
                    u = quint32(b0 & 0x7F) | quint32(p[1]) << 7;
                    p += 2;
                } else if (!readNumber(p, end, u)) {
                    return false;
                }
                if (!take(c, i, u))
                    return false;
            }
            continue;
        }
        free = 0;
        for (int c = 0; c < K; ++c) {
            quint32 u;
            if (p != end && !(*p & 0x80)) {
                u = *p++;
            } else if (end - p >= 2 && !(p[1] & 0x80) && p[1] != 0) {
                // Two bytes, the second one closing and not zero: the shortest form of 128 to 16383.
                u = quint32(p[0] & 0x7F) | quint32(p[1]) << 7;
                p += 2;
            } else if (!readNumber(p, end, u)) {
                return false;
            }
            if (!take(c, i, u))
                return false;
        }
    }
    return p == end;
}

template <typename Keep>
bool walkPoints(const QByteArray &bytes, qint64 n, int k, qint64 coordinateLimit, Keep keep)
{
    switch (k) {
    case 2:
        return walkPointsOf<2>(bytes, n, coordinateLimit, keep);
    case 3:
        return walkPointsOf<3>(bytes, n, coordinateLimit, keep);
    case 4:
        return walkPointsOf<4>(bytes, n, coordinateLimit, keep);
    case 5:
        return walkPointsOf<5>(bytes, n, coordinateLimit, keep);
    case 6:
        return walkPointsOf<6>(bytes, n, coordinateLimit, keep);
    default:
        return false;
    }
}

struct Flags {
    bool t = false;
    bool p = false;
    bool a = false;
};

Flags layoutFlags(const QString &layout)
{
    return {layout.contains(QLatin1Char('t')), layout.contains(QLatin1Char('p')),
            layout.contains(QLatin1Char('a'))};
}

// floor(v + 0.5) when that is a finite value within the channel limit.
bool roundChannel(double v, qint32 &out)
{
    if (!std::isfinite(v))
        return false;
    const double r = std::floor(v + 0.5);
    if (!(std::abs(r) <= double(kMaxChannelValue)))
        return false;
    out = qint32(r);
    return true;
}

qint32 clampByte(qint32 v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;

// -1 for a character outside the standard alphabet.
const std::array<qint8, 128> &base64Values()
{
    static const std::array<qint8, 128> table = [] {
        std::array<qint8, 128> t{};
        t.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[size_t(uchar(alphabet[i]))] = qint8(i);
        return t;
    }();
    return table;
}

// The twelve bits of each pair of ASCII characters, first character times 128 plus the second
// as the index; -1 when either is outside the alphabet. Half the lookups of one table per
// character, for the strict reader that sees every stroke's points as a document is read.
const std::array<qint16, 128 * 128> &base64Pairs()
{
    static const std::array<qint16, 128 * 128> table = [] {
        std::array<qint16, 128 * 128> t{};
        const auto &values = base64Values();
        for (size_t first = 0; first < 128; ++first) {
            for (size_t second = 0; second < 128; ++second) {
                const int a = values[first], b = values[second];
                t[first * 128 + second] = qint16(a < 0 || b < 0 ? -1 : a << 6 | b);
            }
        }
        return t;
    }();
    return table;
}

} // namespace

std::optional<QString> channelLayout(const QString &text)
{
    static const std::array<QString, 8> layouts = {
        QString(),          QStringLiteral("t"),  QStringLiteral("p"),  QStringLiteral("a"),
        QStringLiteral("tp"), QStringLiteral("ta"), QStringLiteral("pa"), QStringLiteral("tpa")};
    for (const QString &layout : layouts) {
        if (text == layout)
            return text;
    }
    return std::nullopt;
}

int channelCount(const QString &layout)
{
    const Flags f = layoutFlags(layout);
    return 2 + (f.t ? 1 : 0) + (f.p ? 1 : 0) + (f.a ? 2 : 0);
}

bool decodePointsInto(const QByteArray &bytes, qint64 n, const QString &layout, velm::paper::Points &points)
{
    const int k = channelCount(layout);
    // Every value takes at least one byte: shorter input is refused before n·k values exist.
    if (n < 0 || bytes.size() / k < n)
        return false;
    points.layout = layout;
    points.channels.resize(size_t(k));
    std::array<qint32 *, 6> out{};
    for (int c = 0; c < k; ++c) {
        points.channels[size_t(c)].resize(size_t(n));
        out[size_t(c)] = points.channels[size_t(c)].data();
    }
    return walkPoints(bytes, n, k, kMaxChannelValue,
                      [&out](int c, qint64 i, qint64 v) { out[size_t(c)][i] = qint32(v); });
}

std::optional<velm::paper::Points> decodePoints(const QByteArray &bytes, qint64 n, const QString &layout)
{
    velm::paper::Points points;
    if (!decodePointsInto(bytes, n, layout, points))
        return std::nullopt;
    return points;
}

namespace {

// True when the bytes are certainly count numbers that no running value can take past limit,
// told from their lengths alone, eight bytes at a time: every number is one or two bytes in its
// shortest form, the last byte ends one, and one-byte numbers move a value at most 64, two-byte
// ones at most 8192, which together stay within limit. False says only that the values must be
// walked; a pen's stroke of a few hundred points is nearly always told here.
bool certainlyValid(const QByteArray &bytes, qint64 count, qint64 limit)
{
    constexpr quint64 kHigh = 0x8080808080808080ull;
    constexpr quint64 kOnes = 0x0101010101010101ull;
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size == 0 || (p[size - 1] & 0x80))
        return false;
    quint64 doubt = 0;
    // The continuing bytes, counted; and whether the byte before the next one continues, as the
    // top bit of the lowest byte.
    qint64 continuing = 0;
    quint64 carry = 0;
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        const quint64 word = qFromLittleEndian<quint64>(p + i);
        const quint64 continues = word & kHigh;
        const quint64 afterContinuing = continues << 8 | carry;
        // Marks every zero byte (and perhaps a one above a zero), enough to send a two-byte
        // zero, which is not the shortest form, to the walk.
        const quint64 zero = (word - kOnes) & ~word & kHigh;
        doubt |= (continues | zero) & afterContinuing;
        continuing += qint64(((continues >> 7) * kOnes) >> 56);
        carry = continues >> 56;
    }
    for (; i < size; ++i) {
        const quint64 continues = p[i] & 0x80;
        doubt |= carry & (continues | quint64(p[i] == 0 ? 0x80 : 0));
        continuing += continues ? 1 : 0;
        carry = continues;
    }
    if (doubt)
        return false;
    const qint64 numbers = qint64(size) - continuing;
    return numbers == count && 64 * (numbers - continuing) + 8192 * continuing <= limit;
}

} // namespace

bool pointsValid(const QByteArray &bytes, qint64 n, const QString &layout, qint64 coordinateLimit)
{
    if (n <= 0)
        return bytes.isEmpty();
    const int k = channelCount(layout);
    // Each point takes at least k bytes; a larger n cannot fit and its count is never walked.
    if (bytes.size() / k < n)
        return false;
    if (certainlyValid(bytes, n * k, std::min(coordinateLimit, qint64(kMaxChannelValue))))
        return true;
    return walkPoints(bytes, n, k, coordinateLimit, [](int, qint64, qint64) {});
}

bool encodePointsInto(const velm::paper::Points &points, QByteArray &out)
{
    const int k = channelCount(points.layout);
    if (points.channels.size() != size_t(k))
        return false;
    const size_t n = points.channels.front().size();
    for (const auto &channel : points.channels) {
        if (channel.size() != n)
            return false;
    }
    if (n == 0) {
        out.clear();
        return true;
    }
    // Most differences take one or two bytes; the buffer grows when a stroke needs more.
    out.resize(qsizetype(2 * n * size_t(k)));
    char *base = out.data();
    char *w = base;
    char *limit = base + out.size();
    std::array<qint64, 6> previous{};
    for (size_t i = 0; i < n; ++i) {
        if (limit - w < 5 * k) {
            const qsizetype used = w - base;
            out.resize(out.size() * 2 + 5 * k);
            base = out.data();
            w = base + used;
            limit = base + out.size();
        }
        for (int c = 0; c < k; ++c) {
            const qint64 v = points.channels[size_t(c)][i];
            if (v > kMaxChannelValue || v < -qint64(kMaxChannelValue))
                return false;
            w = writeNumber(w, zigzag(v - previous[size_t(c)]));
            previous[size_t(c)] = v;
        }
    }
    out.resize(w - base);
    return true;
}

std::optional<QByteArray> encodePoints(const velm::paper::Points &points)
{
    QByteArray out;
    if (!encodePointsInto(points, out))
        return std::nullopt;
    return out;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The rows a byte shuffle reads to judge and translate sixteen characters at once, each built
// from the alphabet: which high halves (as bits) each low half of an alphabet character goes
// with, the bit of each high half, and what each high half's characters add to give their six
// bits ("/" adds 3 less than the "+" of its half).
struct Base64Rows {
    alignas(16) std::array<qint8, 16> allowed;
    alignas(16) std::array<qint8, 16> bit;
    alignas(16) std::array<qint8, 16> add;
};

constexpr Base64Rows kBase64Rows = [] {
    Base64Rows rows{};
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) {
        const int c = uchar(alphabet[i]);
        rows.allowed[size_t(c & 0x0F)] = qint8(rows.allowed[size_t(c & 0x0F)] | (1 << (c >> 4)));
        if (c != '/')
            rows.add[size_t(c >> 4)] = qint8(i - c);
    }
    for (int h = 0; h < 8; ++h)
        rows.bit[size_t(h)] = qint8(1 << h);
    return rows;
}();

// Sixteen characters as bytes: a character above U+00FF becomes 0xFF (packing saturates), which
// is not in the alphabet.
__attribute__((target("ssse3"))) inline __m128i sixteenCharacters(const char16_t *s)
{
    return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 8)));
}

__attribute__((target("ssse3"))) inline __m128i sixteenCharacters(const char *s)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
}

// Whole blocks of sixteen characters, four groups, to their twelve bytes each, moving s and w
// past what was read; false at a block holding a character outside the alphabet (a pad or
// anything wider than a byte among them). The plain reader below must give the same bytes.
template <typename Char>
__attribute__((target("ssse3"))) bool decodeBlocks(const Char *&s, char *&w, qsizetype blocks)
{
    const __m128i allowedRow = _mm_load_si128(reinterpret_cast<const __m128i *>(kBase64Rows.allowed.data()));
    const __m128i bitRow = _mm_load_si128(reinterpret_cast<const __m128i *>(kBase64Rows.bit.data()));
    const __m128i addRow = _mm_load_si128(reinterpret_cast<const __m128i *>(kBase64Rows.add.data()));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i slashLess = _mm_set1_epi8(-3);
    const __m128i pairWeights = _mm_set1_epi32(0x01400140);
    const __m128i groupWeights = _mm_set1_epi32(0x00011000);
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    for (qsizetype b = 0; b < blocks; ++b, s += 16, w += 12) {
        // A byte read as negative (0x80 and above) finds no bit in the allowed row.
        const __m128i c = sixteenCharacters(s);
        const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
        const __m128i low = _mm_and_si128(c, nibble);
        const __m128i allowed = _mm_and_si128(_mm_shuffle_epi8(allowedRow, low), _mm_shuffle_epi8(bitRow, high));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(allowed, _mm_setzero_si128())) != 0)
            return false;
        const __m128i add = _mm_add_epi8(_mm_shuffle_epi8(addRow, high),
                                         _mm_and_si128(_mm_cmpeq_epi8(c, slash), slashLess));
        const __m128i six = _mm_add_epi8(c, add);
        // Pairs of six bits into twelve, pairs of twelve into a group's twenty-four, then each
        // group's three bytes high first.
        const __m128i bits = _mm_madd_epi16(_mm_maddubs_epi16(six, pairWeights), groupWeights);
        const __m128i bytes = _mm_shuffle_epi8(bits, order);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(w), bytes);
        const quint32 last = quint32(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(w + 8, &last, 4);
    }
    return true;
}
#endif

// The text's characters, two bytes or one each, to the bytes they encode.
template <typename Char>
bool decodeCharacters(const Char *s, qsizetype length, QByteArray &out)
{
    // Characters as unsigned values, so that a byte above 0x7F counts as outside the alphabet.
    using Unit = std::make_unsigned_t<Char>;
    if (length % 4 != 0)
        return false;
    if (length == 0) {
        out.clear();
        return true;
    }
    const int pad = s[length - 1] != Char('=') ? 0 : s[length - 2] == Char('=') ? 2 : 1;
    const auto &values = base64Values();
    out.resize(length / 4 * 3 - pad);
    char *w = out.data();
    auto value = [&values](Char ch) -> int { return Unit(ch) < 0x80 ? values[Unit(ch)] : -1; };

    const auto &pairs = base64Pairs();
    const qsizetype fullGroups = length / 4 - 1;
    qsizetype g = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool blocksAtOnce = __builtin_cpu_supports("ssse3");
    if (blocksAtOnce) {
        const qsizetype blocks = fullGroups / 4;
        if (!decodeBlocks(s, w, blocks))
            return false;
        g = blocks * 4;
    }
#endif
    for (; g < fullGroups; ++g, s += 4) {
        // One test for the four characters being ASCII, then a table lookup per pair.
        const Unit c0 = Unit(s[0]), c1 = Unit(s[1]), c2 = Unit(s[2]), c3 = Unit(s[3]);
        if ((c0 | c1 | c2 | c3) >= 0x80)
            return false;
        const int high = pairs[size_t(c0) << 7 | c1], low = pairs[size_t(c2) << 7 | c3];
        if ((high | low) < 0)
            return false;
        const quint32 bits = quint32(high) << 12 | quint32(low);
        *w++ = char(bits >> 16);
        *w++ = char(bits >> 8);
        *w++ = char(bits);
    }
    // The last group: its pad positions hold "=", the rest the alphabet, and the bits that no
    // output byte takes are zero, so each byte string has exactly one text.
    int v[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4 - pad; ++j) {
        v[j] = value(s[j]);
        if (v[j] < 0)
            return false;
    }
    if ((pad == 2 && (v[1] & 0x0F) != 0) || (pad == 1 && (v[2] & 0x03) != 0))
        return false;
    const quint32 bits = quint32(v[0]) << 18 | quint32(v[1]) << 12 | quint32(v[2]) << 6 | quint32(v[3]);
    *w++ = char(bits >> 16);
    if (pad < 2)
        *w++ = char(bits >> 8);
    if (pad < 1)
        *w++ = char(bits);
    return true;
}

} // namespace

bool decodeBase64Into(const QString &text, QByteArray &out)
{
    return decodeCharacters(reinterpret_cast<const char16_t *>(text.utf16()), text.size(), out);
}

bool decodeBase64Into(const QByteArray &text, QByteArray &out)
{
    return decodeCharacters(text.constData(), text.size(), out);
}

std::optional<QByteArray> decodeBase64(const QByteArray &text)
{
    QByteArray out;
    if (!decodeBase64Into(text, out))
        return std::nullopt;
    return out;
}

std::optional<QByteArray> decodeBase64(const QString &text)
{
    QByteArray out;
    if (!decodeBase64Into(text, out))
        return std::nullopt;
    return out;
}

bool base64PointsValid(const QString &text, qint64 n, const QString &layout, qint64 coordinateLimit)
{
    // Larger buffers are let go, so one giant stroke does not pin its bytes to the thread.
    constexpr qsizetype kKeptCapacity = 64 * 1024;
    thread_local QByteArray buffer;
    const bool valid = decodeBase64Into(text, buffer) && pointsValid(buffer, n, layout, coordinateLimit);
    if (buffer.capacity() > kKeptCapacity)
        buffer = QByteArray();
    return valid;
}

QString toBase64(const QByteArray &bytes)
{
    // Straight into the text, without the base64 bytes in between: an import writes every
    // stroke's points this way, and at a hundred thousand strokes the extra copy shows.
    static constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qsizetype size = bytes.size();
    const qsizetype whole = size / 3;
    QString text((size + 2) / 3 * 4, Qt::Uninitialized);
    const uchar *in = reinterpret_cast<const uchar *>(bytes.constData());
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < whole; ++i, in += 3, out += 4) {
        const quint32 v = quint32(in[0]) << 16 | quint32(in[1]) << 8 | in[2];
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = kAlphabet[v & 63];
    }
    const qsizetype left = size - whole * 3;
    if (left > 0) {
        const quint32 v = quint32(in[0]) << 16 | (left == 2 ? quint32(in[1]) << 8 : 0);
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : u'=';
        out[3] = u'=';
    }
    return text;
}

bool pointsFromSamplesInto(const std::vector<InkSample> &samples, const QString &layout,
                           velm::paper::Points &points)
{
    const int k = channelCount(layout);
    const Flags f = layoutFlags(layout);
    points.layout = layout;
    points.channels.resize(size_t(k));
    for (auto &channel : points.channels) {
        channel.clear();
        channel.reserve(samples.size());
    }
    for (const InkSample &s : samples) {
        qint32 x, y;
        if (!roundChannel(s.x * 20, x) || !roundChannel(s.y * 20, y))
            return false;
        size_t c = 0;
        points.channels[c++].push_back(x);
        points.channels[c++].push_back(y);
        if (f.t) {
            qint32 t;
            if (!roundChannel(s.t.value_or(0), t))
                return false;
            points.channels[c++].push_back(t);
        }
        if (f.p) {
            qint32 pressure;
            if (!roundChannel(s.pressure.value_or(0) * 255, pressure))
                return false;
            points.channels[c++].push_back(clampByte(pressure));
        }
        if (f.a) {
            qint32 altitude, azimuth;
            if (!roundChannel(s.altitude.value_or(0) / kHalfPi * 255, altitude) ||
                !roundChannel(s.azimuth.value_or(0) / kTwoPi * 255, azimuth))
                return false;
            points.channels[c++].push_back(clampByte(altitude));
            points.channels[c++].push_back(clampByte(azimuth));
        }
    }
    return true;
}

std::optional<velm::paper::Points> pointsFromSamples(const std::vector<InkSample> &samples, const QString &layout)
{
    velm::paper::Points points;
    if (!pointsFromSamplesInto(samples, layout, points))
        return std::nullopt;
    return points;
}

std::vector<InkSample> samplesFromPoints(const velm::paper::Points &points)
{
    std::vector<InkSample> samples;
    if (points.channels.empty())
        return samples;
    const Flags f = layoutFlags(points.layout);
    const size_t n = points.channels.front().size();
    samples.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        InkSample s;
        size_t c = 0;
        s.x = points.channels[c++][i] / 20.0;
        s.y = points.channels[c++][i] / 20.0;
        if (f.t)
            s.t = double(points.channels[c++][i]);
        if (f.p)
            s.pressure = points.channels[c++][i] / 255.0;
        if (f.a) {
            s.altitude = points.channels[c++][i] / 255.0 * kHalfPi;
            s.azimuth = points.channels[c++][i] / 255.0 * kTwoPi;
        }
        samples.push_back(s);
    }
    return samples;
}

std::optional<std::vector<QByteArray>> readChunk(const QByteArray &bytes)
{
    if (bytes.size() < kChunkMagicSize + 1 || !bytes.startsWith(kChunkMagic))
        return std::nullopt;
    const uchar *p = reinterpret_cast<const uchar *>(bytes.constData()) + kChunkMagicSize;
    const uchar *end = reinterpret_cast<const uchar *>(bytes.constData()) + bytes.size();
    quint32 count;
    if (!readNumber(p, end, count) || count > quint32(kMaxChunkEntries))
        return std::nullopt;
    std::vector<QByteArray> entries;
    entries.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        quint32 length;
        if (!readNumber(p, end, length) || quint64(end - p) < length)
            return std::nullopt;
        entries.emplace_back(reinterpret_cast<const char *>(p), qsizetype(length));
        p += length;
    }
    if (p != end)
        return std::nullopt;
    return entries;
}

std::optional<QByteArray> writeChunk(const std::vector<QByteArray> &entries)
{
    if (entries.size() > size_t(kMaxChunkEntries))
        return std::nullopt;
    qsizetype total = kChunkMagicSize + 5;
    for (const QByteArray &entry : entries) {
        // A longer entry could be written but never read back.
        if (quint64(entry.size()) > kMaxNumber)
            return std::nullopt;
        total += 5 + entry.size();
    }
    QByteArray out;
    out.reserve(total);
    out.append(kChunkMagic, kChunkMagicSize);
    appendNumber(out, quint32(entries.size()));
    for (const QByteArray &entry : entries) {
        appendNumber(out, quint32(entry.size()));
        out.append(entry);
    }
    return out;
}

} // namespace velm::ink
