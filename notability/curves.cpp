#include "notability/curves.h"

#include "document/inkcodec.h"
#include "notability/session.h"

#include <QtEndian>
#include <cmath>
#include <numbers>

namespace velm::notability {

namespace plist = velm::plist;

namespace {

constexpr double kTolerance = 0.1;
constexpr double kMinimumWidth = 0.01;
// Notability draws a highlighter at full opacity 1.35 times as strong as we do.
constexpr double kHighlighterStrength = 1.35;
constexpr double kHighlighterOpacity = 0.35;
constexpr double kPencilWidth = 0.55;

// Whether the path turns by more than 60 degrees at point k.
bool isCorner(const std::vector<double> &x, const std::vector<double> &y, std::size_t k)
{
    if (k == 0 || k + 1 >= x.size())
        return false;
    const double ax = x[k] - x[k - 1];
    const double ay = y[k] - y[k - 1];
    const double bx = x[k + 1] - x[k];
    const double by = y[k + 1] - y[k];
    const double lengths = std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by);
    return lengths > 1e-12 && (ax * bx + ay * by) / lengths < 0.5;
}

} // namespace

std::vector<int> simplify(const std::vector<double> &x, const std::vector<double> &y, double tolerance)
{
    const int n = int(std::min(x.size(), y.size()));
    std::vector<int> kept;
    if (n <= 2) {
        for (int i = 0; i < n; ++i)
            kept.push_back(i);
        return kept;
    }
    std::vector<bool> marked(std::size_t(n), false);
    marked[0] = true;
    marked[std::size_t(n - 1)] = true;
    std::vector<std::pair<int, int>> stack{{0, n - 1}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a < 2)
            continue;
        const double xa = x[std::size_t(a)];
        const double ya = y[std::size_t(a)];
        const double xb = x[std::size_t(b)];
        const double yb = y[std::size_t(b)];
        const double dx = xb - xa;
        const double dy = yb - ya;
        const double length = std::sqrt(dx * dx + dy * dy);
        double farthest = -1;
        int at = a;
        for (int i = a + 1; i < b; ++i) {
            const double xi = x[std::size_t(i)];
            const double yi = y[std::size_t(i)];
            const double distance = length < 1e-9 ? std::hypot(xi - xa, yi - ya)
                                                  : std::fabs(dy * xi - dx * yi + ya * xb - yb * xa) / length;
            if (distance > farthest) {
                farthest = distance;
                at = i;
            }
        }
        if (farthest > tolerance) {
            marked[std::size_t(at)] = true;
            stack.emplace_back(a, at);
            stack.emplace_back(at, b);
        }
    }
    for (int i = 0; i < n; ++i)
        if (marked[std::size_t(i)])
            kept.push_back(i);
    return kept;
}

std::vector<QPointF> bezierPath(const std::vector<double> &x, const std::vector<double> &y)
{
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<QPointF> path;
    if (n == 0)
        return path;
    if (n == 1) {
        path = {QPointF(x[0], y[0]), QPointF(x[0], y[0]), QPointF(x[0] + 0.05, y[0]), QPointF(x[0] + 0.05, y[0])};
        return path;
    }
    path.reserve(3 * (n - 1) + 1);
    path.emplace_back(x[0], y[0]);
    for (std::size_t j = 0; j + 1 < n; ++j) {
        std::size_t before = j - 1;
        double d1 = 6;
        if (j == 0 || isCorner(x, y, j)) {
            before = j;
            d1 = 3;
        }
        std::size_t after = j + 2;
        double d2 = 6;
        if (j + 2 == n || isCorner(x, y, j + 1)) {
            after = j + 1;
            d2 = 3;
        }
        path.emplace_back(x[j] + (x[j + 1] - x[before]) / d1, y[j] + (y[j + 1] - y[before]) / d1);
        path.emplace_back(x[j + 1] - (x[after] - x[j]) / d2, y[j + 1] - (y[after] - y[j]) / d2);
        path.emplace_back(x[j + 1], y[j + 1]);
    }
    return path;
}

std::array<quint8, 3> rgbBytes(const QString &color)
{
    if (color.size() != 7 || color.at(0) != u'#')
        return {0, 0, 0};
    bool ok = false;
    const uint value = QStringView(color).mid(1).toUInt(&ok, 16);
    if (!ok)
        return {0, 0, 0};
    return {quint8((value >> 16) & 0xFF), quint8((value >> 8) & 0xFF), quint8(value & 0xFF)};
}

quint8 alphaByte(double opacity)
{
    // fmin and fmax pass over a NaN, so no opacity leaves the byte's range.
    return quint8(std::fmax(std::fmin(std::round(opacity * 255), 255.0), 1.0));
}

std::optional<Curve> curveOfStroke(const velm::paper::InkStroke &stroke, const velm::paper::Points &points,
                                   double scale, double offset)
{
    const std::vector<velm::ink::InkSample> samples = velm::ink::samplesFromPoints(points);
    if (samples.empty())
        return std::nullopt;

    std::vector<double> xs;
    std::vector<double> ys;
    xs.reserve(samples.size());
    ys.reserve(samples.size());
    for (const velm::ink::InkSample &sample : samples) {
        double px = sample.x;
        double py = sample.y;
        if (stroke.m) {
            const velm::paper::Affine &m = *stroke.m;
            px = m.a * sample.x + m.c * sample.y + m.e;
            py = m.b * sample.x + m.d * sample.y + m.f;
        }
        xs.push_back(px * scale);
        ys.push_back(py * scale + offset);
    }

    const std::vector<int> kept = simplify(xs, ys, kTolerance);
    const std::size_t count = kept.size();
    std::vector<double> keptX;
    std::vector<double> keptY;
    std::vector<std::optional<double>> pressures;
    keptX.reserve(count);
    keptY.reserve(count);
    pressures.reserve(count);
    for (const int i : kept) {
        keptX.push_back(xs[std::size_t(i)]);
        keptY.push_back(ys[std::size_t(i)]);
        pressures.push_back(samples[std::size_t(i)].pressure);
    }

    const double k = stroke.m ? std::sqrt(std::fabs(stroke.m->a * stroke.m->d - stroke.m->c * stroke.m->b)) : 1.0;
    double width = k * stroke.width * scale;
    double opacity = stroke.opacity.value_or(1.0);
    Curve curve;
    curve.style = 3;
    std::vector<double> widths(std::max<std::size_t>(count, 2), 1.0);
    std::vector<double> forces(std::max<std::size_t>(count, 2), 1.0);
    const bool pressured = stroke.ch.contains(u'p') && count >= 2;

    if (stroke.brush == QLatin1String("highlighter")) {
        curve.style = 4;
        opacity = stroke.opacity ? *stroke.opacity / kHighlighterStrength : kHighlighterOpacity / kHighlighterStrength;
    } else if (stroke.brush == QLatin1String("pencil")) {
        curve.style = 5;
        width = width / kPencilWidth;
        opacity = stroke.opacity && *stroke.opacity < 0.6 ? *stroke.opacity : 1.0;
        if (pressured)
            for (std::size_t i = 0; i < count; ++i)
                forces[i] = pressures[i].value_or(1.0);
    } else if (pressured && stroke.brush == QLatin1String("fountain")) {
        for (std::size_t i = 0; i < count; ++i)
            widths[i] = (pressures[i].value_or(0.5) - 0.5) * 1.1 + 1;
    }

    const std::array<quint8, 3> rgb = rgbBytes(stroke.color);
    curve.color = {rgb[0], rgb[1], rgb[2], alphaByte(opacity)};
    curve.width = std::max(width, kMinimumWidth);
    const std::vector<QPointF> path = bezierPath(keptX, keptY);
    curve.points.reserve(path.size());
    for (const QPointF &p : path)
        curve.points.emplace_back(p.x(), p.y());
    curve.fractionalWidths = std::move(widths);
    curve.forces = std::move(forces);
    return curve;
}

QByteArray int32Bytes(const std::vector<qint32> &values)
{
    QByteArray bytes(qsizetype(values.size() * 4), Qt::Uninitialized);
    if (!values.empty())
        qToLittleEndian<qint32>(values.data(), qsizetype(values.size()), bytes.data());
    return bytes;
}

QByteArray float32Bytes(const std::vector<float> &values)
{
    QByteArray bytes(qsizetype(values.size() * 4), Qt::Uninitialized);
    if (!values.empty())
        qToLittleEndian<float>(values.data(), qsizetype(values.size()), bytes.data());
    return bytes;
}

plist::Entries curvesMembers(SessionWriter &writer, const std::vector<Curve> &curves)
{
    // Sizes first, so that every array is written once in place: at the caps they hold some
    // hundred megabytes, and no second copy of them is made.
    qint64 pointTotal = 0;
    qint64 factorCount = 0;
    for (const Curve &curve : curves) {
        pointTotal += qint64(curve.points.size());
        factorCount += onCurvePointCount(qint64(curve.points.size()));
    }
    const qsizetype curveCount = qsizetype(curves.size());
    QByteArray points(qsizetype(pointTotal * 8), Qt::Uninitialized);
    QByteArray counts(curveCount * 4, Qt::Uninitialized);
    QByteArray widths(curveCount * 4, Qt::Uninitialized);
    QByteArray colors(curveCount * 4, Qt::Uninitialized);
    QByteArray styles(curveCount, Qt::Uninitialized);
    QByteArray uuids;
    uuids.reserve(curveCount * 16);
    QByteArray fractionalWidths(qsizetype(factorCount * 4), Qt::Uninitialized);
    QByteArray forces(qsizetype(factorCount * 4), Qt::Uninitialized);

    char *pointAt = points.data();
    char *factorAt = fractionalWidths.data();
    char *forceAt = forces.data();
    for (qsizetype c = 0; c < curveCount; ++c) {
        const Curve &curve = curves[std::size_t(c)];
        for (const auto &[x, y] : curve.points) {
            qToLittleEndian<float>(float(x), pointAt);
            qToLittleEndian<float>(float(y), pointAt + 4);
            pointAt += 8;
        }
        qToLittleEndian<qint32>(qint32(curve.points.size()), counts.data() + c * 4);
        qToLittleEndian<float>(float(curve.width), widths.data() + c * 4);
        for (qsizetype i = 0; i < 4; ++i)
            colors[c * 4 + i] = char(std::size_t(i) < curve.color.size() ? curve.color[std::size_t(i)] : 0);
        styles[c] = char(curve.style);
        uuids.append(writer.newUuid().toRfc4122());

        const std::size_t onCurve = std::size_t(onCurvePointCount(qint64(curve.points.size())));
        const auto factors = [&](const std::optional<std::vector<double>> &own, char *&into) {
            const bool given = own && own->size() == onCurve;
            for (std::size_t i = 0; i < onCurve; ++i) {
                qToLittleEndian<float>(given ? float((*own)[i]) : 1.0f, into);
                into += 4;
            }
        };
        factors(curve.fractionalWidths, factorAt);
        factors(curve.forces, forceAt);
    }

    QByteArray altitudes(qsizetype(factorCount * 4), Qt::Uninitialized);
    QByteArray azimuths(qsizetype(factorCount * 8), Qt::Uninitialized);
    const float upright = float(std::numbers::pi / 2);
    for (qint64 i = 0; i < factorCount; ++i) {
        qToLittleEndian<float>(upright, altitudes.data() + i * 4);
        qToLittleEndian<float>(1.0f, azimuths.data() + i * 8);
        qToLittleEndian<float>(0.0f, azimuths.data() + i * 8 + 4);
    }

    plist::Entries members;
    members.emplace_back(QStringLiteral("numpoints"), writer.builder.integerRef(pointTotal));
    members.emplace_back(QStringLiteral("options"), plist::data(QByteArray(curveCount * 8, '\0')));
    members.emplace_back(QStringLiteral("numfractionalwidths"), writer.builder.integerRef(factorCount));
    members.emplace_back(QStringLiteral("groupsArrays"), writer.array({}, true));
    members.emplace_back(QStringLiteral("curvesaltitudeangles"), plist::data(std::move(altitudes)));
    members.emplace_back(QStringLiteral("curvespoints"), plist::data(std::move(points)));
    members.emplace_back(QStringLiteral("curveUUIDs"), plist::data(std::move(uuids)));
    members.emplace_back(QStringLiteral("curvescolors"), plist::data(std::move(colors)));
    members.emplace_back(QStringLiteral("curvesfractionalwidths"), plist::data(std::move(fractionalWidths)));
    members.emplace_back(QStringLiteral("curvesnumpoints"), plist::data(std::move(counts)));
    members.emplace_back(QStringLiteral("curvesforces"), plist::data(std::move(forces)));
    members.emplace_back(QStringLiteral("curvesazimuthunitvector"), plist::data(std::move(azimuths)));
    members.emplace_back(QStringLiteral("curveswidth"), plist::data(std::move(widths)));
    members.emplace_back(QStringLiteral("curvesstyles"), plist::data(std::move(styles)));
    members.emplace_back(QStringLiteral("bezierPathsDataDictionary"), writer.dictionary({}));
    members.emplace_back(QStringLiteral("numcurves"), writer.builder.integerRef(qint64(curves.size())));
    return members;
}

} // namespace velm::notability
