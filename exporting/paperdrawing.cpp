// The objects of a Paper Note page as SVG and HTML for the exported web page. Attributes are read
// straight from the document tree: whatever another device or an import put there is drawn by
// the same forgiving rules, and colours reach the markup only as "#" and six hex digits.
#include "exporting/paperparts.h"

#include "document/decimaltext.h"
#include "document/htmlescape.h"

#include <QHash>
#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace velm::html::detail {

namespace {

// Small enough for a double to hold every whole number up to it exactly, and far inside the range
// of qint64, so the cast in integerOf cannot overflow.
constexpr double kIntegerLimit = 9e15;
// A picture fills its box whatever its own proportions.
const QLatin1String kStretched(" preserveAspectRatio=\"none\"");

// Only JSON numbers count: a string such as "12" gives the fallback, as do a missing value and one
// that is not finite.
double numberOf(const QJsonValue &value, double fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    return std::isfinite(number) ? number : fallback;
}

double number(const QJsonObject &attrs, const QString &key, double fallback)
{
    return numberOf(attrs.value(key), fallback);
}

// Cuts towards zero, so -2.7 gives -2. NaN is caught first, because clamping would let it through
// to a cast that is undefined for it. Infinities end at the limit.
qint64 integerOf(double value)
{
    if (std::isnan(value))
        return 0;
    return qint64(std::trunc(std::clamp(value, -kIntegerLimit, kIntegerLimit)));
}

// Text from the document is returned only after isHexColor has accepted it. The fallback is passed
// on unchecked and need not be a colour: shapeSvg passes "none".
QString color(const QJsonObject &attrs, const QString &key, const QString &fallback)
{
    const QJsonValue value = attrs.value(key);
    return value.isString() && isHexColor(value.toString()) ? value.toString().toUpper() : fallback;
}

// Reading past the end of a QJsonArray gives an undefined value, so a missing coordinate becomes
// 0. The other reads at fixed positions below count on this too.
QPointF pointOf(const QJsonValue &value)
{
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    return {numberOf(array.at(0), 0), numberOf(array.at(1), 0)};
}

// In the order of SVG's matrix(): x becomes a*x + c*y + e, and y becomes b*x + d*y + f.
struct Matrix {
    double a, b, c, d, e, f;
};

// Anything but an array of exactly six counts as no matrix. A single bad entry among six becomes 0
// and does not discard the rest.
std::optional<Matrix> transformOf(const QJsonValue &m)
{
    if (!m.isArray() || m.toArray().size() != 6)
        return std::nullopt;
    const QJsonArray array = m.toArray();
    return Matrix{numberOf(array.at(0), 0), numberOf(array.at(1), 0), numberOf(array.at(2), 0),
                  numberOf(array.at(3), 0), numberOf(array.at(4), 0), numberOf(array.at(5), 0)};
}

// Writes the value as it is, so whoever calls it must pass text that needs no escaping or escape
// it first, as imageSvg does with its address.
QString attribute(QLatin1StringView name, const QString &value)
{
    return QLatin1Char(' ') + name + QLatin1String("=\"") + value + QLatin1Char('"');
}

const QHash<QString, QString> &stickyColors()
{
    static const QHash<QString, QString> colors{{QStringLiteral("red"), QStringLiteral("#FFD6D6")},
                                                {QStringLiteral("orange"), QStringLiteral("#FFE2C2")},
                                                {QStringLiteral("yellow"), QStringLiteral("#FFF3B0")},
                                                {QStringLiteral("green"), QStringLiteral("#D9F2D0")},
                                                {QStringLiteral("teal"), QStringLiteral("#CDEFEA")},
                                                {QStringLiteral("blue"), QStringLiteral("#D6E8FF")},
                                                {QStringLiteral("purple"), QStringLiteral("#E6DBFF")},
                                                {QStringLiteral("pink"), QStringLiteral("#FFDBEA")},
                                                {QStringLiteral("gray"), QStringLiteral("#E8E8ED")},
                                                {QStringLiteral("white"), QStringLiteral("#FFFFFF")}};
    return colors;
}

} // namespace

// Exactly "#" and six ASCII hex digits in either case. Short forms such as "#FFF", forms with an
// alpha part and colour names are refused.
bool isHexColor(const QString &text)
{
    if (text.size() != 7 || text.at(0) != u'#')
        return false;
    for (qsizetype i = 1; i < 7; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

namespace {

// The number in units of the last decimal kept, halves rounded up.
qint64 roundedTo(double value, qint64 unit)
{
    // Halves go up and not away from zero: with a unit of 100, 0.125 gives 13 and -0.125 gives
    // -12.
    return integerOf(std::floor(value * double(unit) + 0.5));
}

qint64 unitOf(int decimals)
{
    qint64 unit = 1;
    for (int i = 0; i < decimals; ++i)
        unit *= 10;
    return unit;
}

// Takes hundredths that are already rounded, so inkStrokeSvg can compare the same integers it
// writes.
void appendPoint(QString &out, qint64 x, qint64 y)
{
    velm::text::appendScaled(out, x, 100, 2);
    out.append(QLatin1Char(' '));
    velm::text::appendScaled(out, y, 100, 2);
}

} // namespace

QString formatNumber(double value, int decimals)
{
    const qint64 unit = unitOf(decimals);
    QString text;
    velm::text::appendScaled(text, roundedTo(value, unit), quint64(unit), decimals);
    return text;
}

QString pointText(QPointF point)
{
    QString text;
    appendPoint(text, roundedTo(point.x(), 100), roundedTo(point.y(), 100));
    return text;
}

// The first four entries multiply coordinates, so their rounding error grows with the distance and
// they keep four decimals, while the offsets need two. Without a valid matrix the result is empty
// and can be appended as it is.
QString transformAttribute(const QJsonValue &m)
{
    const std::optional<Matrix> matrix = transformOf(m);
    if (!matrix)
        return QString();
    return attribute(QLatin1StringView("transform"),
                     QStringLiteral("matrix(%1 %2 %3 %4 %5 %6)")
                         .arg(formatNumber(matrix->a, 4), formatNumber(matrix->b, 4),
                              formatNumber(matrix->c, 4), formatNumber(matrix->d, 4),
                              formatNumber(matrix->e, 2), formatNumber(matrix->f, 2)));
}

// The points come either from the stroke's own "pts" text or from an entry in a shared chunk that
// "ink" refers to by id and index. No value means they could not be obtained, which inkStrokeSvg
// answers with a placeholder.
std::optional<velm::paper::Points> strokePoints(const QJsonObject &attrs, const PageOptions &options)
{
    const qint64 n = integerOf(number(attrs, QStringLiteral("n"), 0));
    const QJsonValue ch = attrs.value(QStringLiteral("ch"));
    // A missing channel text and one that channelLayout does not accept both end up as "t".
    const QString layout = velm::ink::channelLayout(ch.isString() ? ch.toString() : QStringLiteral("t"))
                               .value_or(QStringLiteral("t"));
    const QJsonValue pts = attrs.value(QStringLiteral("pts"));
    // A "pts" text settles the matter: if it cannot be decoded, "ink" is not tried.
    if (pts.isString()) {
        const std::optional<QByteArray> bytes = velm::ink::decodeBase64(pts.toString());
        if (!bytes)
            return std::nullopt;
        return velm::ink::decodePoints(*bytes, n, layout);
    }
    const QJsonValue ink = attrs.value(QStringLiteral("ink"));
    // The order matters: the array must be known to hold something before its first entry is
    // looked at, and the callback is needed to resolve the id.
    if (!ink.isArray() || ink.toArray().isEmpty() || !ink.toArray().at(0).isString() || !options.inkChunks)
        return std::nullopt;
    const QJsonArray reference = ink.toArray();
    const std::optional<std::vector<QByteArray>> entries = options.inkChunks(reference.at(0).toString());
    if (!entries)
        return std::nullopt;
    // Counted from 0, which is also what a reference without an index means. An index outside the
    // chunk counts as points that cannot be found.
    const qint64 index = integerOf(numberOf(reference.at(1), 0));
    if (index < 0 || index >= qint64(entries->size()))
        return std::nullopt;
    return velm::ink::decodePoints(entries->at(size_t(index)), n, layout);
}

// Draws a stroke as one path through its points. The result is an empty string when there is
// nothing to draw, and a dashed box when the points are unavailable.
QString inkStrokeSvg(const QJsonObject &attrs, const PageOptions &options)
{
    const QString transform = transformAttribute(attrs.value(QStringLiteral("m")));
    const std::optional<velm::paper::Points> points = strokePoints(attrs, options);
    if (!points) {
        // The box holds x, y, width and height. The placeholder carries the stroke's transform, so
        // it stands where the stroke would have been.
        const QJsonValue boxValue = attrs.value(QStringLiteral("box"));
        const QJsonArray box = boxValue.isArray() ? boxValue.toArray() : QJsonArray();
        return QLatin1String("<rect") +
               attribute(QLatin1StringView("x"), formatNumber(numberOf(box.at(0), 0), 2)) +
               attribute(QLatin1StringView("y"), formatNumber(numberOf(box.at(1), 0), 2)) +
               attribute(QLatin1StringView("width"), formatNumber(numberOf(box.at(2), 0), 2)) +
               attribute(QLatin1StringView("height"), formatNumber(numberOf(box.at(3), 0), 2)) +
               QLatin1String(
                   " fill=\"none\" stroke=\"#C7C7CC\" stroke-width=\"0.5\" stroke-dasharray=\"2 2\"") +
               transform + QLatin1String("/>");
    }

    // Stands in for a channel the decoded points lack. It must live as long as the two references
    // below, which may be bound to it.
    const std::vector<qint32> noChannel;
    const std::vector<qint32> &xs = points->channels.size() > 0 ? points->channels[0] : noChannel;
    const std::vector<qint32> &ys = points->channels.size() > 1 ? points->channels[1] : noChannel;
    const qint64 count = qint64(xs.size());
    qint64 first = 0;
    qint64 last = count - 1;
    const QJsonValue src = attrs.value(QStringLiteral("src"));
    // A stroke that refers to shared ink may cover only part of it. Entries 1 and 2 of "src" are
    // the first and last point, both included. Rounding inwards keeps whole points inside the
    // range: 2.3 to 7.8 draws points 3 to 7.
    if (attrs.contains(QStringLiteral("ink")) && src.isArray()) {
        const QJsonArray range = src.toArray();
        first = std::max<qint64>(0, integerOf(std::ceil(numberOf(range.at(1), 0))));
        last = std::min(last, integerOf(std::floor(numberOf(range.at(2), 0))));
    }
    // Points are compared as they are written: rounded to the hundredth, so two that print the
    // same are one.
    QString path;
    // Only a guess at the length, at 16 characters a point. The outer maximum matters, since an
    // empty range would otherwise give a negative size.
    path.reserve(qsizetype(std::max<qint64>(0, std::min(last, qint64(ys.size()) - 1) - first + 1)) * 16);
    qint64 previousX = 0;
    qint64 previousY = 0;
    bool started = false;
    bool joined = false;
    // The second limit covers a y channel shorter than the x channel. first is never negative, so
    // the index casts hold.
    for (qint64 i = first; i <= last && i < qint64(ys.size()); ++i) {
        // Stored coordinates are twentieths: 7 becomes 35 / 100 = 0.35, kept as 35 hundredths. The
        // value is widened before the multiplication, which could overflow 32 bits.
        const qint64 x = roundedTo(double(qint64(xs[size_t(i)]) * 5) / 100, 100);
        const qint64 y = roundedTo(double(qint64(ys[size_t(i)]) * 5) / 100, 100);
        if (started && x == previousX && y == previousY)
            continue;
        path.append(started ? QLatin1Char('L') : QLatin1Char('M'));
        joined = joined || started;
        started = true;
        appendPoint(path, x, y);
        previousX = x;
        previousY = y;
    }
    // An empty range or a missing channel gives no element at all.
    if (!started)
        return QString();
    // A path with only a starting point paints nothing. A line back to the same point does paint,
    // because the round caps turn it into a dot, so a tap of the pen stays visible.
    if (!joined) {
        path.append(QLatin1Char('L'));
        appendPoint(path, previousX, previousY);
    }

    const bool highlighter = attrs.value(QStringLiteral("brush")) == QLatin1String("highlighter");
    // The brush only sets the default: an opacity stored with the stroke wins, for a highlighter
    // too.
    const double opacity = number(attrs, QStringLiteral("opacity"), highlighter ? 0.35 : 1);
    const double width = number(attrs, QStringLiteral("width"), 1);
    QString svg = QLatin1String("<path") + attribute(QLatin1StringView("d"), path) +
                  QLatin1String(" fill=\"none\"") +
                  attribute(QLatin1StringView("stroke"),
                            color(attrs, QStringLiteral("color"), QStringLiteral("#000000"))) +
                  attribute(QLatin1StringView("stroke-width"), formatNumber(width, 2)) +
                  QLatin1String(" stroke-linecap=\"round\" stroke-linejoin=\"round\"");
    // 1 is what SVG assumes anyway, so the attribute is left out.
    if (opacity != 1)
        svg += attribute(QLatin1StringView("stroke-opacity"), formatNumber(opacity, 2));
    // Multiplying lets what lies under the highlighter show through.
    if (highlighter)
        svg += QLatin1String(" style=\"mix-blend-mode:multiply\"");
    return svg + transform + QLatin1String("/>");
}

// An open head of two lines meeting at the tip. From (0, 0) to (10, 0) with width 1 the size is 6,
// the base (4, 0), and the path runs (4, 3), (10, 0), (4, -3).
QString arrowHead(QPointF from, QPointF tip, double width)
{
    const QPointF d = tip - from;
    const double length = std::hypot(d.x(), d.y());
    // Points that coincide give no direction and would divide by zero below. An overflowing
    // distance is refused as well.
    if (length == 0 || !std::isfinite(length))
        return QString();
    // Grows with the line but never falls below 6: width 1 gives 6, width 4 gives 12.
    const double size = std::max(3 * width, 6.0);
    const QPointF u = d / length;
    const QPointF n(u.y(), -u.x());
    const QPointF base = tip - size * u;
    const QPointF a = base + (size / 2) * n;
    const QPointF b = base - (size / 2) * n;
    return QLatin1Char('M') + pointText(b) + QLatin1Char('L') + pointText(tip) + QLatin1Char('L') +
           pointText(a);
}

// Lines and arrows use the first two points, an ellipse needs four, and everything else becomes a
// closed polygon.
QString shapeSvg(const QJsonObject &attrs)
{
    std::vector<QPointF> points;
    const QJsonValue pts = attrs.value(QStringLiteral("pts"));
    if (pts.isArray()) {
        // An entry that is not a pair becomes (0, 0) and is not dropped, so the later points keep
        // their positions.
        for (const QJsonValue &value : pts.toArray())
            points.push_back(pointOf(value));
    }
    // Also guarantees the two points that the branches below read without checking.
    if (points.size() < 2)
        return QString();
    const double width = number(attrs, QStringLiteral("width"), 1);
    const double opacity = number(attrs, QStringLiteral("opacity"), 1);
    // A missing fill and an invalid colour both leave the shape unfilled.
    const QString fill = attrs.value(QStringLiteral("fill")).isString()
                             ? color(attrs, QStringLiteral("fill"), QStringLiteral("none"))
                             : QStringLiteral("none");
    const QJsonValue shapeValue = attrs.value(QStringLiteral("shape"));
    const QString shape = shapeValue.isString() ? shapeValue.toString() : QString();

    QString d;
    if (shape == u"line" || shape == u"arrow") {
        d = QLatin1Char('M') + pointText(points[0]) + QLatin1Char('L') + pointText(points[1]);
        const QJsonValue headsValue = attrs.value(QStringLiteral("heads"));
        // A "heads" text replaces the default for either shape: a line with "both" gets two heads,
        // an arrow with an unknown word gets none.
        const QString heads = headsValue.isString() ? headsValue.toString()
                                                    : (shape == u"arrow" ? QStringLiteral("end") : QString());
        if (heads == u"end" || heads == u"both")
            d += arrowHead(points[0], points[1], width);
        if (heads == u"start" || heads == u"both")
            d += arrowHead(points[1], points[0], width);
    } else if (shape == u"ellipse" && points.size() == 4) {
        // The points are the corners of the surrounding box in order, which may be turned or
        // slanted. c is the centre, u and v are half of the two sides that meet at the first
        // corner. Corners (0, 0), (10, 0), (10, 6), (0, 6) give c = (5, 3), u = (5, 0), v = (0,
        // 3), so the path starts at (10, 3).
        const QPointF c = (points[0] + points[2]) / 2;
        const QPointF u = (points[1] - points[0]) / 2;
        const QPointF v = (points[3] - points[0]) / 2;
        // The usual factor for the control points with which a cubic curve comes close to a
        // quarter circle. Four such curves make the ellipse.
        constexpr double k = 0.5523;
        const auto curve = [](QPointF p1, QPointF p2, QPointF p3) {
            return QLatin1Char('C') + pointText(p1) + QLatin1Char(' ') + pointText(p2) + QLatin1Char(' ') +
                   pointText(p3);
        };
        d = QLatin1Char('M') + pointText(c + u) + curve(c + u + k * v, c + k * u + v, c + v) +
            curve(c - k * u + v, c - u + k * v, c - u) + curve(c - u - k * v, c - k * u - v, c - v) +
            curve(c + k * u - v, c + u - k * v, c + u) + QLatin1Char('Z');
    } else {
        // Also reached by an unknown shape name and by an ellipse without exactly four points.
        d = QLatin1Char('M') + pointText(points[0]);
        for (size_t i = 1; i < points.size(); ++i)
            d += QLatin1Char('L') + pointText(points[i]);
        d += QLatin1Char('Z');
    }
    QString svg = QLatin1String("<path") + attribute(QLatin1StringView("d"), d) +
                  attribute(QLatin1StringView("fill"), fill) +
                  attribute(QLatin1StringView("stroke"),
                            color(attrs, QStringLiteral("color"), QStringLiteral("#000000"))) +
                  attribute(QLatin1StringView("stroke-width"), formatNumber(width, 2)) +
                  QLatin1String(" stroke-linecap=\"round\" stroke-linejoin=\"round\"");
    // Applies to fill and stroke together, unlike the stroke opacity used for ink.
    if (opacity != 1)
        svg += attribute(QLatin1StringView("opacity"), formatNumber(opacity, 2));
    return svg + QLatin1String("/>");
}

// Draws the picture in its box, or a grey box with the same geometry and transform when there is
// no resource id, no callback or no address for it.
QString imageSvg(const QJsonObject &attrs, const PageOptions &options)
{
    const QString geometry =
        attribute(QLatin1StringView("x"), formatNumber(number(attrs, QStringLiteral("x"), 0), 2)) +
        attribute(QLatin1StringView("y"), formatNumber(number(attrs, QStringLiteral("y"), 0), 2)) +
        attribute(QLatin1StringView("width"), formatNumber(number(attrs, QStringLiteral("w"), 0), 2)) +
        attribute(QLatin1StringView("height"), formatNumber(number(attrs, QStringLiteral("h"), 0), 2));
    const QString transform = transformAttribute(attrs.value(QStringLiteral("m")));
    std::optional<QString> href;
    const QJsonValue resourceId = attrs.value(QStringLiteral("resourceId"));
    if (resourceId.isString() && options.resourceUrl)
        href = options.resourceUrl(resourceId.toString());
    // The address comes from a callback and may contain characters with a meaning in markup, so it
    // is escaped. The other attributes are formatted numbers or fixed text.
    if (href && !href->isEmpty())
        return QLatin1String("<image") + attribute(QLatin1StringView("href"), velm::html::escape(*href)) +
               geometry + kStretched + transform + QLatin1String("/>");
    return QLatin1String("<rect") + geometry +
           QLatin1String(" fill=\"#F2F2F7\" stroke=\"#C7C7CC\" stroke-width=\"0.5\"") + transform +
           QLatin1String("/>");
}

// Places a text box as an absolute HTML element in points, with its content written by
// documentFragment.
QString textBoxHtml(const velm::doc::Node &textBox)
{
    const QJsonObject attrs = textBox.attrs.value_or(QJsonObject());
    const std::optional<Matrix> matrix = transformOf(attrs.value(QStringLiteral("m")));
    // The matrix offset is added to the position and left as zero in the transform below, because
    // CSS reads the offsets of matrix() as pixels while the page is laid out in points.
    const double left = number(attrs, QStringLiteral("x"), 0) + (matrix ? matrix->e : 0);
    const double top = number(attrs, QStringLiteral("y"), 0) + (matrix ? matrix->f : 0);
    QString style = QLatin1String("left:") + formatNumber(left, 2) + QLatin1String("pt;top:") +
                    formatNumber(top, 2) + QLatin1String("pt;width:") +
                    formatNumber(number(attrs, QStringLiteral("w"), 0), 2) + QLatin1String("pt");
    const QJsonValue h = attrs.value(QStringLiteral("h"));
    // Without a number here no height is written, and the content decides it.
    if (h.isDouble())
        style += QLatin1String(";height:") + formatNumber(h.toDouble(), 2) + QLatin1String("pt");
    const QJsonValue sticky = attrs.value(QStringLiteral("sticky"));
    // Any text makes the box a sticky note. A name missing from the table gets yellow, and the
    // name itself never reaches the markup.
    if (sticky.isString())
        style += QLatin1String(";background:") +
                 stickyColors().value(sticky.toString(), stickyColors().value(QStringLiteral("yellow")));
    if (matrix)
        style += QLatin1String(";transform:matrix(") + formatNumber(matrix->a, 4) + QLatin1Char(',') +
                 formatNumber(matrix->b, 4) + QLatin1Char(',') + formatNumber(matrix->c, 4) +
                 QLatin1Char(',') + formatNumber(matrix->d, 4) + QLatin1String(",0,0)");
    return QLatin1String("<div") +
           attribute(QLatin1StringView("class"),
                     sticky.isString() ? QStringLiteral("paper-text sticky") : QStringLiteral("paper-text")) +
           attribute(QLatin1StringView("style"), style) + QLatin1Char('>') +
           velm::html::documentFragment(textBox.content) + QLatin1String("</div>");
}

} // namespace velm::html::detail
