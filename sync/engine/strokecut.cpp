/*
 * Cuts a piece out of a stroke by giving each stored point a position on the root stroke, then
 * sampling every channel at the positions the piece needs. strokePiece checks the attributes and
 * range before it decodes the points, pairs them with positions through pointPositions, copies or
 * interpolates the samples, and writes new attributes with their own box, source range and id.
 * Nothing random or time-based goes in, so equal inputs give equal pieces.
 */
#include "sync/engine/strokecut.h"

#include "document/inkcodec.h"
#include "document/json.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace velm::merge {

namespace {

// Shared by every device: changing it changes every piece id.
const QString pieceNamespace = QStringLiteral("6f0c2a4e-93d1-5b7a-8e25-1c4d7f9b3a60");

// Times a million this is 9e18, just below the signed 64-bit limit of about 9.22e18 that
// millionths converts into.
constexpr double maxPosition = 9e12;

bool isWhole(double v)
{
    return std::floor(v) == v;
}

// The count of whole positions from..to; the resampling and the layouts never hold fewer.
double wholeCount(double from, double to)
{
    return std::floor(to) - std::ceil(from) + 1;
}

std::vector<double> positions(double from, double to, bool bothEnds)
{
    std::vector<double> out;
    if (!std::isfinite(from) || !std::isfinite(to))
        return out;
    if (bothEnds || !isWhole(from))
        out.push_back(from);
    for (double k = std::ceil(from); k <= std::floor(to); k += 1)
        out.push_back(k);
    if (bothEnds || !isWhole(to))
        out.push_back(to);
    return out;
}

// The range to the nearest millionth, so that ranges agreeing to that precision name one piece.
QString millionths(double v)
{
    return QString::number(qint64(std::floor(v * 1000000 + 0.5)));
}

} // namespace

const QStringList &pointDataKeys()
{
    static const QStringList keys{QStringLiteral("pts"), QStringLiteral("ink"), QStringLiteral("n"),
                                  QStringLiteral("ch"),  QStringLiteral("box"), QStringLiteral("src")};
    return keys;
}

std::vector<double> piecePositions(double from, double to)
{
    return positions(from, to, false);
}

std::optional<std::vector<double>> pointPositions(double from, double to, qint64 n)
{
    // Both layouts hold at least the whole positions: a longer run can't be n points, and
    // isn't built.
    if (!std::isfinite(from) || !std::isfinite(to) || wholeCount(from, to) > double(n))
        return std::nullopt;
    // The number of points alone tells the layouts apart: for 1.5..3, three points mean the first
    // and four the second. When neither end is whole the two are the same list.
    std::vector<double> first = positions(from, to, false);
    if (qint64(first.size()) == n)
        return first;
    std::vector<double> second = positions(from, to, true);
    if (qint64(second.size()) == n)
        return second;
    return std::nullopt;
}

QString nameBasedId(const QString &namespaceUuid, const QString &name)
{
    QString hex = namespaceUuid;
    hex.remove(QLatin1Char('-'));
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(QByteArray::fromHex(hex.toLatin1()));
    sha1.addData(name.toUtf8());
    QByteArray bytes = sha1.result().left(16);
    // The top four bits of byte 6 become the version, 5 (0xA3 turns into 0x53), and the top two
    // bits of byte 8 the variant, binary 10 (0xFF turns into 0xBF).
    bytes[6] = char((quint8(bytes[6]) & 0x0F) | 0x50);
    bytes[8] = char((quint8(bytes[8]) & 0x3F) | 0x80);
    const QByteArray text = bytes.toHex();
    return QString::fromLatin1(text.mid(0, 8) + '-' + text.mid(8, 4) + '-' + text.mid(12, 4) + '-' +
                               text.mid(16, 4) + '-' + text.mid(20, 12));
}

std::optional<SourceRange> sourceRange(const QJsonValue &node)
{
    const QJsonObject attrs = node.toObject().value(QStringLiteral("attrs")).toObject();
    const QJsonValue src = attrs.value(QStringLiteral("src"));
    if (src.isArray()) {
        const QJsonArray array = src.toArray();
        // A malformed array ends here: falling back on the stroke's own id would pass a piece off
        // as a root.
        if (array.size() < 3 || !array.at(0).isString() || !array.at(1).isDouble() || !array.at(2).isDouble())
            return std::nullopt;
        return SourceRange{array.at(0).toString(), array.at(1).toDouble(), array.at(2).toDouble()};
    }
    const QJsonValue id = attrs.value(QStringLiteral("id"));
    const QJsonValue n = attrs.value(QStringLiteral("n"));
    if (!id.isString() || !n.isDouble())
        return std::nullopt;
    // One point and no points both give 0..0, as the end isn't let below the start.
    return SourceRange{id.toString(), 0, std::max(n.toDouble() - 1, 0.0)};
}

std::optional<QJsonObject> strokePiece(const QJsonObject &attrs, const QString &root, double from, double to)
{
    if (!attrs.value(QStringLiteral("pts")).isString())
        return std::nullopt;
    const auto n = velm::json::toInt64(attrs.value(QStringLiteral("n")));
    if (!n || *n < 0)
        return std::nullopt;
    const QJsonValue chValue = attrs.value(QStringLiteral("ch"));
    const auto layout = velm::ink::channelLayout(chValue.isString() ? chValue.toString() : QStringLiteral("t"));
    if (!layout)
        return std::nullopt;

    double first = 0;
    double last = double(*n - 1);
    const QJsonValue src = attrs.value(QStringLiteral("src"));
    if (src.isArray()) {
        const QJsonArray array = src.toArray();
        if (array.size() < 3 || !array.at(1).isDouble() || !array.at(2).isDouble())
            return std::nullopt;
        first = array.at(1).toDouble();
        last = array.at(2).toDouble();
    }
    // Asked as a negated whole so that NaN, which fails every ordered comparison, is refused too.
    if (!(first <= from && from < to && to <= last) || !std::isfinite(first) || !std::isfinite(last))
        return std::nullopt;
    // The id's millionths must fit in 64 bits; no real stroke has that many points.
    if (std::abs(from) >= maxPosition || std::abs(to) >= maxPosition)
        return std::nullopt;

    const auto bytes = velm::ink::decodeBase64(attrs.value(QStringLiteral("pts")).toString());
    if (!bytes)
        return std::nullopt;
    const auto points = velm::ink::decodePoints(*bytes, *n, *layout);
    if (!points || points->channels.size() < 2)
        return std::nullopt;
    if (wholeCount(first, last) > double(*n))
        return std::nullopt;
    const auto stored = pointPositions(first, last, *n);
    if (!stored)
        return std::nullopt;

    const std::vector<double> wanted = piecePositions(from, to);
    if (wanted.empty())
        return std::nullopt;
    const std::vector<double> &s = *stored;
    const size_t channelCount = points->channels.size();
    velm::paper::Points samples{*layout, std::vector<std::vector<qint32>>(channelCount)};
    for (const double q : wanted) {
        // A position that is stored is copied unchanged; where an end is listed twice, the first
        // of the two points is taken.
        const auto at = std::lower_bound(s.begin(), s.end(), q);
        if (at != s.end() && *at == q) {
            const size_t i = size_t(at - s.begin());
            for (size_t c = 0; c < channelCount; ++c)
                samples.channels[c].push_back(points->channels[c][i]);
            continue;
        }
        const auto above = std::upper_bound(s.begin(), s.end(), q);
        if (above == s.begin() || above == s.end())
            return std::nullopt;
        const size_t i = size_t(above - s.begin());
        // The neighbour above is strictly greater than q and the one below isn't, so the divisor
        // is above zero even beside a doubled end. Halfway between 10 and 13 gives floor(11.5 +
        // 0.5) = 12; a half rounds up, for negative values too.
        const double f = (q - s[i - 1]) / (s[i] - s[i - 1]);
        for (size_t c = 0; c < channelCount; ++c) {
            const double v0 = points->channels[c][i - 1];
            const double v1 = points->channels[c][i];
            samples.channels[c].push_back(qint32(std::floor(f * (v1 - v0) + v0 + 0.5)));
        }
    }
    const auto encoded = velm::ink::encodePoints(samples);
    if (!encoded)
        return std::nullopt;

    const auto &xs = samples.channels[0];
    const auto &ys = samples.channels[1];
    const auto [minX, maxX] = std::minmax_element(xs.begin(), xs.end());
    const auto [minY, maxY] = std::minmax_element(ys.begin(), ys.end());
    QJsonObject out = attrs;
    out.remove(QStringLiteral("ink"));
    // For a root "r" and the range 1.5..3 the name is "r 1500000 3000000"; src below keeps the
    // unrounded ends.
    out.insert(QStringLiteral("id"), nameBasedId(pieceNamespace, root + QLatin1Char(' ') + millionths(from) +
                                                                      QLatin1Char(' ') + millionths(to)));
    out.insert(QStringLiteral("n"), double(wanted.size()));
    out.insert(QStringLiteral("pts"), velm::ink::toBase64(*encoded));
    // Twenty units of a point make one of the box: x from 40 to 100 gives left 2 and width 3. The
    // sizes are subtracted as doubles, since the difference of two 32-bit values can overflow 32
    // bits.
    out.insert(QStringLiteral("box"), QJsonArray{*minX / 20.0, *minY / 20.0, (double(*maxX) - *minX) / 20.0,
                                                (double(*maxY) - *minY) / 20.0});
    out.insert(QStringLiteral("src"), QJsonArray{root, from, to});
    return out;
}

} // namespace velm::merge
