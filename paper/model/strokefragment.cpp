/*
 * Cuts a run of samples out of an encoded ink stroke and packs it as the attributes of a new one.
 * The stored samples are first matched with their indices in the root stroke, so a piece cut
 * earlier is addressed in the same numbering. Samples the cut hits are copied, a fractional end is
 * interpolated, and the result is encoded again. Input that does not add up gives nothing.
 */
#include "paper/model/strokefragment.h"

#include "document/inkcodec.h"
#include "document/json.h"

#include <QJsonArray>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <vector>

namespace velm::merge {

namespace {

// Shared by every device: changing it changes every fragment id.
const QUuid fragmentNamespace(QStringLiteral("6f0c2a4e-93d1-5b7a-8e25-1c4d7f9b3a60"));

bool isWhole(double v)
{
    return std::floor(v) == v;
}

// Root indices of the listed points: s and e where not whole, and the whole indices between.
std::vector<double> rootIndices(double s, double e, bool alwaysEnds)
{
    // For 2.5 to 5 this gives 2.5, 3, 4, 5. With alwaysEnds a whole end is listed twice, so 2 to 4
    // gives 2, 2, 3, 4, 4.
    std::vector<double> out;
    if (alwaysEnds || !isWhole(s))
        out.push_back(s);
    for (double k = std::ceil(s); k <= std::floor(e); k += 1)
        out.push_back(k);
    if (alwaysEnds || !isWhole(e))
        out.push_back(e);
    return out;
}

// The index in whole millionths, halves rounded up, so that the id is hashed from integer text and
// not from a formatted double: 2.25 becomes 2250000.
QString scaledIndex(double v)
{
    return QString::number(qint64(std::floor(v * 1000000 + 0.5)));
}

} // namespace

std::optional<QJsonObject> strokeFragment(const QJsonObject &attrs, const QString &sourceId, double from, double to)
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
    double s = 0;
    double e = double(*n - 1);
    const QJsonValue src = attrs.value(QStringLiteral("src"));
    // A stroke with src is itself a piece: its samples run between these two root indices, not
    // from 0 to n - 1.
    if (src.isArray()) {
        const QJsonArray array = src.toArray();
        const auto first = velm::json::toFiniteDouble(array.at(1));
        const auto last = velm::json::toFiniteDouble(array.at(2));
        if (!first || !last)
            return std::nullopt;
        s = *first;
        e = *last;
    }
    // Written as a negation so that a NaN index is refused too.
    if (!(s <= from && from < to && to <= e))
        return std::nullopt;
    const auto bytes = velm::ink::decodeBase64(attrs.value(QStringLiteral("pts")).toString());
    if (!bytes)
        return std::nullopt;
    const auto points = velm::ink::decodePoints(*bytes, *n, *layout);
    if (!points || points->channels.size() < 2)
        return std::nullopt;
    // Bounds the list built next: a src of 0 to 1e9 with n = 10 must stop here, before a billion
    // indices are stored.
    if (std::floor(e) - std::ceil(s) + 1 > double(*n))
        return std::nullopt;
    std::vector<double> roots = rootIndices(s, e, false);
    if (qint64(roots.size()) != *n) {
        roots = rootIndices(s, e, true);
        if (qint64(roots.size()) != *n)
            return std::nullopt;
    }

    std::vector<double> wanted;
    if (!isWhole(from))
        wanted.push_back(from);
    for (double k = std::ceil(from); k <= std::floor(to); k += 1)
        wanted.push_back(k);
    if (!isWhole(to))
        wanted.push_back(to);

    const size_t channelCount = points->channels.size();
    velm::paper::Points samples{*layout, std::vector<std::vector<qint32>>(channelCount)};
    for (const double q : wanted) {
        const auto at = std::find(roots.begin(), roots.end(), q);
        if (at != roots.end()) {
            const size_t i = size_t(at - roots.begin());
            for (size_t c = 0; c < channelCount; ++c)
                samples.channels[c].push_back(points->channels[c][i]);
            continue;
        }
        // Only a fractional end of the cut gets here. The gap can be shorter than 1 beside a
        // fractional root end: between 2.5 and 3, q = 2.75 gives f = 0.5, and values 100 and 105
        // give 102.5, stored as 103.
        size_t i = 0;
        while (i + 1 < roots.size() && !(roots[i] < q && q < roots[i + 1]))
            ++i;
        if (i + 1 >= roots.size())
            return std::nullopt;
        const double f = (q - roots[i]) / (roots[i + 1] - roots[i]);
        for (size_t c = 0; c < channelCount; ++c) {
            const double v0 = points->channels[c][i];
            const double v1 = points->channels[c][i + 1];
            samples.channels[c].push_back(qint32(std::floor(f * (v1 - v0) + v0 + 0.5)));
        }
    }
    if (wanted.empty())
        return std::nullopt;
    const auto encoded = velm::ink::encodePoints(samples);
    if (!encoded)
        return std::nullopt;

    const auto &xs = samples.channels[0];
    const auto &ys = samples.channels[1];
    const auto [minX, maxX] = std::minmax_element(xs.begin(), xs.end());
    const auto [minY, maxY] = std::minmax_element(ys.begin(), ys.end());
    // Attributes not replaced below carry over. ch has to, since the samples were encoded in the
    // layout it names.
    QJsonObject out = attrs;
    out.remove(QStringLiteral("ink"));
    const QString name = sourceId + QLatin1Char(' ') + scaledIndex(from) + QLatin1Char(' ') + scaledIndex(to);
    out.insert(QStringLiteral("id"), QUuid::createUuidV5(fragmentNamespace, name.toUtf8()).toString(QUuid::WithoutBraces));
    out.insert(QStringLiteral("n"), double(wanted.size()));
    out.insert(QStringLiteral("pts"), velm::ink::toBase64(*encoded));
    // Samples are in twentieths of the box's unit: x from 200 to 260 gives left 10 and width 3.
    // Subtracting as doubles avoids qint32 overflow.
    out.insert(QStringLiteral("box"), QJsonArray{*minX / 20.0, *minY / 20.0, (double(*maxX) - *minX) / 20.0,
                                                (double(*maxY) - *minY) / 20.0});
    out.insert(QStringLiteral("src"), QJsonArray{sourceId, from, to});
    return out;
}

} // namespace velm::merge
