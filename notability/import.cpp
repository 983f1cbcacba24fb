/*
 * Maps a decoded Session onto a new Paper: pictures and curves are sorted to pages by their
 * vertical middle, curves are flattened to samples, cut into strokes and encoded, and the pages
 * are then joined in order. Two routes give the same result: sessionToPaperPlainly converts one
 * curve after another, while sessionToPaper measures the curves first, draws the stroke ids on the
 * calling thread and lets several threads fill whole pages. Both draw ids in one order: the paper,
 * its pictures, the strokes in session order, then the pages, with the text box right after the
 * first page. A change to one route, to the id order or to the order of objects on a page has to
 * be made in the other too. The page limits are tested while the pages are joined, after the
 * strokes are built.
 */
#include "notability/import.h"

#include "document/ids.h"
#include "document/inkcodec.h"
#include "document/pageruns.h"
#include "document/text.h"
#include "notability/blanks.h"
#include "paper/model/papers.h"

#include <QtMath>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <thread>

namespace velm::notability {

// The names are lower case because pageSize lowers the wanted name before it compares.
const std::array<PaperSize, 7> paperSizes{{{"a3", 841.89, 1190.55},
                                           {"a4", 595.28, 841.89},
                                           {"a5", 419.53, 595.28},
                                           {"b5", 498.9, 708.66},
                                           {"letter", 612, 792},
                                           {"legal", 612, 1008},
                                           {"tabloid", 792, 1224}}};

namespace {

namespace paper = velm::paper;

// Most samples in one stroke. A longer curve becomes several strokes, and both the stroke loops
// and piecesOf depend on this number.
constexpr qsizetype kMaxPiece = 50'000;
constexpr qint32 kMaxPages = 1000;
constexpr std::size_t kMaxPageObjects = 5000;
constexpr std::size_t kMaxObjects = 100'000;

// scale is the inverse of the step kept: 100 keeps two decimals, so 1.237 becomes 1.24, and 1e6
// keeps six.
double roundedTo(double value, double scale)
{
    return std::round(value * scale) / scale;
}

// floor(value) as a page index; anything below 1 or past 32 bits is the first page.
qint32 pageIndex(double value)
{
    const double k = std::floor(value);
    // Written as a negation so that NaN also ends on page 0. The range has to be tested before the
    // cast, since converting a double that does not fit is undefined. 2.7 gives page 2, -3 gives
    // page 0.
    if (!(k >= 1) || k > double(std::numeric_limits<qint32>::max()))
        return 0;
    return qint32(k);
}

// How a curve's style is drawn: opacity and widthFactor are applied in lookOf, pressure is asked
// once for each sample. A null pressure also decides that the stroke has no "p" layout.
struct Brush {
    QString name;
    double opacity;
    double widthFactor;
    // Nothing without a pressure channel.
    double (*pressure)(const Sample &) = nullptr;
};

Brush brushOf(const Curve &curve)
{
    // Only a colour of exactly four bytes carries an alpha; other lengths count as opaque. An
    // alpha byte of 51 gives 0.2.
    const double alpha = curve.color.size() == 4 ? curve.color[3] / 255.0 : 1.0;
    // The highlighter's alpha is raised by 1.35 and held to 1: 0.4 becomes 0.54, while 0.8 would
    // pass 1 and becomes 1.
    if (curve.style == 4)
        return {QStringLiteral("highlighter"), std::min(alpha * 1.35, 1.0), 1, {}};
    if (curve.style == 5) {
        // A pencil is never more opaque than 0.6 and is drawn at 0.55 of the curve's width. It has
        // pressure only when the curve brings forces.
        Brush pencil{QStringLiteral("pencil"), std::min(alpha, 0.6), 0.55, {}};
        if (curve.forces)
            pencil.pressure = [](const Sample &s) { return std::clamp(s.force, 0.0, 1.0); };
        return pencil;
    }
    Brush fountain{QStringLiteral("fountain"), alpha, 1, {}};
    // A curve whose width factors all stay within 0.01 of 1 gets no pressure channel. Otherwise
    // the factor is mapped linearly to pressure around 0.5: 1 gives 0.5, 1.55 gives 1, 0.45 gives
    // 0, and values beyond are clamped.
    if (curve.fractionalWidths &&
        std::any_of(curve.fractionalWidths->begin(), curve.fractionalWidths->end(),
                    [](double f) { return std::abs(f - 1) > 0.01; }))
        fountain.pressure = [](const Sample &s) { return std::clamp((s.fractionalWidth - 1) / 1.1 + 0.5, 0.0, 1.0); };
    return fountain;
}

// What every stroke of a curve shares: brush, pressure layout, opacity, width and colour.
struct Look {
    Brush brush;
    QString layout;
    // Left unset for a brush of full opacity.
    std::optional<double> opacity;
    double width = 1.5;
    QString color;

    void dress(paper::InkStroke &stroke) const
    {
        stroke.brush = brush.name;
        stroke.color = color;
        stroke.width = width;
        stroke.opacity = opacity;
        stroke.ch = layout;
    }
};

// Computed once for a curve and put on each of its pieces by dress, so the strokes of a split
// curve look alike.
Look lookOf(const Curve &curve, double scale, QString color)
{
    Look look{brushOf(curve), {}, {}, 1.5, std::move(color)};
    if (look.brush.pressure)
        look.layout = QStringLiteral("p");
    // The floor of 0.05 keeps a stroke of zero or tiny alpha from vanishing altogether.
    if (look.brush.opacity < 1)
        look.opacity = roundedTo(std::max(look.brush.opacity, 0.05), 100);
    // A width that is zero, negative, infinite or NaN leaves the default of 1.5, to which neither
    // the scale nor the brush's factor is applied.
    if (std::isfinite(curve.width) && curve.width > 0)
        look.width = scale * curve.width * look.brush.widthFactor;
    // The clamp comes after scaling, so the limits hold in page points. A pencil curve of width 2
    // at scale 1 gives 1.1.
    look.width = roundedTo(std::clamp(look.width, 0.1, 200.0), 100);
    return look;
}

// The curve's strokes, one codec call after another.
void appendStrokesPlainly(const Curve &curve, const std::vector<Sample> &samples, double scale, double pageTop,
                     const std::function<QString()> &ids, std::vector<paper::InkStroke> &into)
{
    const Look look = lookOf(curve, scale, colorText(curve.color));
    const Brush &brush = look.brush;

    // There must be at least one sample, because the box below reads the smallest and largest
    // stored values. The caller passes over curves without samples.
    const qsizetype count = qsizetype(samples.size());
    std::vector<velm::ink::InkSample> points;
    for (qsizetype begin = 0;;) {
        // With 120,000 samples the pieces are 0 to 50,000, 49,999 to 99,999 and 99,998 to 120,000,
        // the end of each not included.
        const qsizetype end = std::min(begin + kMaxPiece, count);
        points.clear();
        points.reserve(std::size_t(end - begin));
        for (qsizetype i = begin; i < end; ++i) {
            const Sample &s = samples[std::size_t(i)];
            velm::ink::InkSample point;
            point.x = scale * s.x;
            // The page's top is taken off in session units, before scaling, since pageTop is a
            // session distance.
            point.y = scale * (s.y - pageTop);
            point.pressure = brush.pressure ? brush.pressure(s) : 0.5;
            points.push_back(point);
        }
        // Either codec step can give nothing, and both cases end as an empty encoded, so the one
        // test below covers them.
        const std::optional<paper::Points> stored = velm::ink::pointsFromSamples(points, look.layout);
        const std::optional<QByteArray> encoded = stored ? velm::ink::encodePoints(*stored) : std::nullopt;
        if (!encoded)
            throw Failure(QStringLiteral("a stroke's points are out of range"));
        // The extremes are taken from the stored channels, x first and y second, not from the
        // samples, so that the box fits the points as they are encoded.
        const auto [minX, maxX] = std::minmax_element(stored->channels[0].begin(), stored->channels[0].end());
        const auto [minY, maxY] = std::minmax_element(stored->channels[1].begin(), stored->channels[1].end());
        paper::InkStroke &stroke = into.emplace_back();
        stroke.id = ids();
        look.dress(stroke);
        // The box is a twentieth of the stored values: extremes of 40 and 140 give a start of 2
        // and an extent of 5. The difference is formed in double, so it does not depend on the
        // range of the channel's own type.
        stroke.box = {*minX / 20.0, *minY / 20.0, (double(*maxX) - *minX) / 20.0, (double(*maxY) - *minY) / 20.0};
        stroke.n = qint64(stored->channels[0].size());
        stroke.pts = velm::ink::toBase64(*encoded);
        if (end == count)
            break;
        // The next piece starts on the last sample of this one; without the shared point a gap
        // would show between the two strokes.
        begin = end - 1;
    }
}

// What every stroke of an import reuses: the samples of its curve, their codec form, the points
// and their encoding. Kept from curve to curve, so that the only memory an import takes fresh is
// the memory its result keeps.
struct Scratch {
    // Filled by samplesInto before appendStrokesOf is called, which reads the samples from here
    // and is not handed them.
    std::vector<Sample> samples;
    std::vector<velm::ink::InkSample> points;
    paper::Points stored;
    QByteArray encoded;
    // The colour of the last curve, and its text: curves of one colour share one string.
    std::vector<quint8> colorBytes;
    // Null until the first colour is made. colorText starts with "#", so a stored text is never
    // null.
    QString color;
};

const QString &colorOf(const Curve &curve, Scratch &scratch)
{
    // The null test matters for a first curve without colour bytes: these equal the still empty
    // colorBytes, and comparing alone would return a null string.
    if (scratch.color.isNull() || curve.color != scratch.colorBytes) {
        scratch.colorBytes = curve.color;
        scratch.color = colorText(curve.color);
    }
    return scratch.color;
}

// The curve's strokes appended to into as the objects they stay, their ids taken in order from ids.
void appendStrokesOf(const Curve &curve, Scratch &scratch, double scale, double pageTop, QString *ids,
                     std::vector<paper::PaperObject> &into)
{
    // From here on the steps mirror appendStrokesPlainly, with buffers reused from the scratch;
    // the strokes of both must come out equal.
    const Look look = lookOf(curve, scale, colorOf(curve, scratch));
    const Brush &brush = look.brush;

    const std::vector<Sample> &samples = scratch.samples;
    const qsizetype count = qsizetype(samples.size());
    std::vector<velm::ink::InkSample> &points = scratch.points;
    for (qsizetype begin = 0;;) {
        const qsizetype end = std::min(begin + kMaxPiece, count);
        // resize keeps the points of the piece before, so the loop has to assign each field it
        // uses. A field set for some strokes only would carry over into the next ones.
        points.resize(std::size_t(end - begin));
        for (qsizetype i = begin; i < end; ++i) {
            const Sample &s = samples[std::size_t(i)];
            velm::ink::InkSample &point = points[std::size_t(i - begin)];
            point.x = scale * s.x;
            point.y = scale * (s.y - pageTop);
            point.pressure = brush.pressure ? brush.pressure(s) : 0.5;
        }
        // The order matters: the encoding reads scratch.stored, which the first call has just
        // filled, and is not tried when that call fails.
        if (!velm::ink::pointsFromSamplesInto(points, look.layout, scratch.stored) ||
            !velm::ink::encodePointsInto(scratch.stored, scratch.encoded))
            throw Failure(QStringLiteral("a stroke's points are out of range"));
        const auto &xs = scratch.stored.channels[0];
        const auto &ys = scratch.stored.channels[1];
        const auto [minX, maxX] = std::minmax_element(xs.begin(), xs.end());
        const auto [minY, maxY] = std::minmax_element(ys.begin(), ys.end());
        // The object is built as a stroke inside the vector, so nothing is moved to its place
        // later. The reference is good only until the next emplace_back.
        paper::InkStroke &stroke = std::get<paper::InkStroke>(into.emplace_back(std::in_place_type<paper::InkStroke>));
        // One id is moved out and the pointer advanced for each piece, so the caller must have set
        // aside as many ids for this curve as piecesOf counts.
        stroke.id = std::move(*ids++);
        look.dress(stroke);
        stroke.box = {*minX / 20.0, *minY / 20.0, (double(*maxX) - *minX) / 20.0, (double(*maxY) - *minY) / 20.0};
        stroke.n = qint64(xs.size());
        // toBase64 makes a new array that the stroke keeps, which leaves scratch.encoded free for
        // the next piece.
        stroke.pts = paper::InlinePoints(scratch.encoded.toBase64());
        if (end == count)
            break;
        begin = end - 1;
    }
}

// Hands each sample of the curve to sink in order: curveSamples' samples, whether they are kept or
// only looked at.
template <typename Sink>
void forEachSample(const Curve &curve, Sink &&sink)
{
    const std::size_t n = curve.points.size();
    if (n == 0)
        return;
    // A missing factor counts as 1, whether the curve has no list or one that is too short; forces
    // are treated alike.
    const auto factor = [&](std::size_t i) {
        return curve.fractionalWidths && i < curve.fractionalWidths->size() ? (*curve.fractionalWidths)[i] : 1.0;
    };
    const auto force = [&](std::size_t i) { return curve.forces && i < curve.forces->size() ? (*curve.forces)[i] : 1.0; };
    // Only 4, 7, 10 and so on points form a chain of cubic segments sharing their ends. Other
    // counts are read as a polyline, where factors and forces are taken point by point.
    if (n < 4 || (n - 1) % 3 != 0) {
        for (std::size_t i = 0; i < n; ++i)
            sink(Sample{curve.points[i].first, curve.points[i].second, factor(i), force(i)});
        return;
    }
    const std::size_t segments = (n - 1) / 3;
    // The start is given once here, and each segment then gives its steps from 1 on, so the point
    // shared by two segments is not repeated.
    sink(Sample{curve.points[0].first, curve.points[0].second, factor(0), force(0)});
    for (std::size_t j = 0; j < segments; ++j) {
        const auto &p0 = curve.points[3 * j];
        const auto &p1 = curve.points[3 * j + 1];
        const auto &p2 = curve.points[3 * j + 2];
        const auto &p3 = curve.points[3 * j + 3];
        // The length of the control polygon, which is never shorter than the curve itself and
        // needs no integration.
        const double length = std::hypot(p1.first - p0.first, p1.second - p0.second) +
                              std::hypot(p2.first - p1.first, p2.second - p1.second) +
                              std::hypot(p3.first - p2.first, p3.second - p2.second);
        const double e = std::ceil(length * 0.5);
        // About one step for two units of length: a length of 7 gives 4 steps. The negated test
        // turns a zero or NaN length into one step, and 16 is tested before the cast so that a
        // huge or infinite length never reaches it.
        const int steps = !(e >= 1) ? 1 : e >= 16 ? 16 : int(e);
        // Factors and forces belong to the segment ends, not to the control points: with 7 points,
        // segment 1 runs from factor 1 to factor 2.
        const double f0 = factor(j), f1 = factor(j + 1), g0 = force(j), g1 = force(j + 1);
        for (int step = 1; step <= steps; ++step) {
            // The last step has t exactly 1, so the weights of the first three points are 0 and
            // the segment ends on p3.
            const double t = double(step) / steps;
            const double u = 1 - t;
            const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            // The position follows the cubic, while width factor and force go in a straight line
            // from one end to the other.
            sink(Sample{a * p0.first + b * p1.first + c * p2.first + d * p3.first,
                        a * p0.second + b * p1.second + c * p2.second + d * p3.second, f0 + (f1 - f0) * t,
                        g0 + (g1 - g0) * t});
        }
    }
}

// curveSamples into samples, whose room is kept.
void samplesInto(const Curve &curve, std::vector<Sample> &samples)
{
    samples.clear();
    const std::size_t n = curve.points.size();
    // Room for the most samples the walk can give: 7 points are 2 segments, hence at most 33
    // samples. The test must match the one in forEachSample.
    samples.reserve(n < 4 || (n - 1) % 3 != 0 ? n : (n - 1) / 3 * 16 + 1);
    forEachSample(curve, [&samples](const Sample &s) { samples.push_back(s); });
}

// What the import needs of a curve before its strokes are made: how many samples it has, and the
// page its samples' vertical middle falls on.
struct CurvePlace {
    std::size_t samples = 0;
    qint32 page = 0;
};

// Walks the same samples that will later be drawn but stores none, so that measuring a long curve
// takes no memory.
CurvePlace placeOf(const Curve &curve, double pageHeight)
{
    CurvePlace place;
    double low = 0;
    double high = 0;
    // The lowest first and the highest last, as std::minmax_element picks them.
    forEachSample(curve, [&](const Sample &s) {
        if (place.samples++ == 0) {
            low = high = s.y;
            return;
        }
        if (s.y < low)
            low = s.y;
        if (!(s.y < high))
            high = s.y;
    });
    // The middle between the extremes decides, not the first point or a mean. With pages 100 high,
    // a curve from 90 to 130 has its middle at 110 and goes to page 1, where it starts 10 above
    // the top edge.
    if (place.samples > 0)
        place.page = pageIndex((low + high) * 0.5 / pageHeight);
    return place;
}

// The strokes a curve of that many samples gives: pieces of kMaxPiece sharing their end points.
std::size_t piecesOf(std::size_t samples)
{
    const std::size_t piece = std::size_t(kMaxPiece);
    // The first piece takes 50,000 samples and each later one adds 49,999 new ones, rounded up:
    // 99,999 samples give 2 pieces and 100,000 give 3. This must agree with the loop in
    // appendStrokesOf, since ids are set aside by this count.
    return samples <= piece ? 1 : 1 + (samples - piece + piece - 2) / (piece - 1);
}

} // namespace

std::vector<Sample> curveSamples(const Curve &curve)
{
    std::vector<Sample> samples;
    samplesInto(curve, samples);
    return samples;
}

QString colorText(const std::vector<quint8> &bytes)
{
    QString text = QStringLiteral("#");
    // A fourth byte, the alpha, is left out, and fewer than three bytes give a shorter text. The
    // bytes 255, 0, 10 give "#FF000A".
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 3); ++i)
        text += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

QSizeF pageSize(const std::optional<QString> &paperSize, const std::optional<QString> &orientation)
{
    const QString name = paperSize.value_or(QString()).toLower();
    // A4 stands when the name is missing or matches none of the known ones.
    QSizeF size(595.28, 841.89);
    for (const PaperSize &known : paperSizes)
        if (name == QLatin1String(known.name))
            size = QSizeF(known.width, known.height);
    // Width and height change places after the lookup, so the table needs portrait sizes only:
    // letter becomes 792 x 612.
    if (orientation && orientation->toLower() == QLatin1String("landscape"))
        size.transpose();
    return size;
}

std::pair<QString, std::optional<double>> templateOf(const std::optional<QString> &lineStyle)
{
    if (!lineStyle || lineStyle->toUtf8().size() > 200)
        return {QStringLiteral("blank"), std::nullopt};
    // split returns at least one piece even for an empty text, so first() and last() are valid
    // below.
    const QStringList pieces = lineStyle->split(u':');
    const QString kind = pieces.first().toLower();
    QString name = QStringLiteral("blank");
    if (kind == u"grid" || kind == u"graph" || kind == u"squares")
        name = QStringLiteral("grid");
    else if (kind == u"lines" || kind == u"line" || kind == u"ruled" || kind == u"lined")
        name = QStringLiteral("ruled");
    else if (kind == u"dots" || kind == u"dot" || kind == u"dotted")
        name = QStringLiteral("dot");
    if (name == u"blank")
        return {name, std::nullopt};
    bool ok = false;
    // The spacing is read from the last piece. In a style of one word that piece is the word
    // itself, which is no number, and the template keeps its name without a spacing.
    const double inches = pieces.last().toDouble(&ok);
    if (!ok || !std::isfinite(inches) || !(inches > 0))
        return {name, std::nullopt};
    // Inches become points at 72 to the inch: 0.33 gives 23.76, and 0.01 is lifted to 4.
    return {name, roundedTo(std::clamp(inches * 72, 4.0, 100.0), 100)};
}

std::optional<paper::Affine> pictureTransform(const Image &image, double cx, double cy)
{
    // Whole turns fall away, so 360 counts as no rotation, and a rotation that is not finite
    // counts as 0.
    const double d = std::isfinite(image.rotation) ? std::fmod(image.rotation, 360.0) : 0.0;
    if (d == 0 && !image.flippedHorizontally && !image.flippedVertically)
        return std::nullopt;
    const double a = d * M_PI / 180;
    const double fx = image.flippedHorizontally ? -1 : 1;
    const double fy = image.flippedVertically ? -1 : 1;
    paper::Affine m;
    // The mirror factors sit on the columns, fx on a and b, fy on c and d, which makes the
    // mirroring act before the turn. Putting them on the rows would reverse that order.
    m.a = fx * std::cos(a);
    m.b = fx * std::sin(a);
    m.c = -fy * std::sin(a);
    m.d = fy * std::cos(a);
    // The shift is chosen so that the centre maps onto itself. A horizontal flip about (50, 20)
    // gives a = -1 and e = 100, so x = 40 goes to 60.
    m.e = cx - m.a * cx - m.c * cy;
    m.f = cy - m.b * cx - m.d * cy;
    // Rounding to six decimals clears the residue of the trigonometry, such as the cosine of 90
    // degrees, which comes out near 6e-17 and not as 0.
    for (double *value : {&m.a, &m.b, &m.c, &m.d, &m.e, &m.f})
        *value = roundedTo(*value, 1e6);
    return m;
}

std::optional<paper::PaperTextBox> textBoxOf(const QString &text, double pageWidth, const std::function<QString()> &ids)
{
    const QString cleaned = velm::text::cleanImportedText(text);
    // Returns before ids is called, so blank text uses up no id.
    if (cleaned.trimmed().isEmpty())
        return std::nullopt;
    QStringList lines = cleaned.split(u'\n');
    // Only blank lines at the end are dropped; those at the start or in between stay as
    // paragraphs. An empty line passes the test too, as all_of holds for an empty range.
    while (!lines.isEmpty() && std::all_of(lines.last().begin(), lines.last().end(), isBlank))
        lines.removeLast();
    paper::PaperTextBox box;
    box.id = ids();
    box.x = 36;
    box.y = 36;
    // 36 points stay free on either side, so a page 612 wide gives a box of 540. The floor of 72
    // keeps the width positive on a very narrow page.
    box.w = std::max(pageWidth - 72, 72.0);
    for (const QString &line : lines) {
        velm::doc::Node paragraph;
        paragraph.type = QStringLiteral("paragraph");
        // An empty line becomes a paragraph without content, not one holding an empty text run.
        if (!line.isEmpty()) {
            velm::doc::Node run;
            run.type = QStringLiteral("text");
            run.text = line;
            paragraph.content.push_back(std::move(run));
        }
        box.content.push_back(std::move(paragraph));
    }
    return box;
}

namespace {

// The page's size and how the session's units map onto it.
struct PaperFrame {
    QSizeF size;
    // Points for one session unit.
    double scale = 1;
    double pageHeight = 0; // in the session's units
};

// The Paper Note's own fields (its id first), and the frame its pages are laid out in.
PaperFrame startPaper(const Session &session, const std::function<QString()> &ids, paper::Paper &paper)
{
    PaperFrame frame;
    frame.size = pageSize(session.paperSize, session.paperOrientation);
    const double documentWidth = session.pageWidth.value_or(frame.size.width());
    // Letter paper with a document width of 1224 gives a scale of 0.5 and pages 1584 units high.
    // Without a document width the scale is 1.
    frame.scale = frame.size.width() / documentWidth;
    frame.pageHeight = frame.size.height() / frame.scale;
    const auto [templateName, spacing] = templateOf(session.lineStyle);

    paper.id = ids();
    const QString sizeName = session.paperSize.value_or(QString()).toLower();
    // Other names leave paper.size as it was; the pages are given their measured size in either
    // case. A missing orientation compares unequal to the text and so passes.
    if ((sizeName == u"a4" || sizeName == u"letter" || sizeName == u"a5" || sizeName == u"ipad") &&
        session.paperOrientation != QStringLiteral("landscape"))
        paper.size = sizeName;
    paper.templateName = templateName;
    paper.spacing = spacing;
    return frame;
}

// Each stored picture placed on its page, the pages' lists in z order (equal ones as listed).
std::map<qint32, std::vector<std::pair<qint32, paper::PaperImage>>>
placedPictures(const Session &session, const QHash<qint32, QString> &pictureIds, const std::function<QString()> &ids,
               const PaperFrame &frame, ImportResult &result)
{
    std::map<qint32, std::vector<std::pair<qint32, paper::PaperImage>>> pages;
    const double scale = frame.scale;
    for (qint32 i = 0; i < qint32(session.images.size()); ++i) {
        const Image &image = session.images[std::size_t(i)];
        // pictureIds is keyed by the picture's index in session.images. A picture without an entry
        // is counted as skipped and draws no id.
        const auto resource = pictureIds.constFind(i);
        if (resource == pictureIds.cend()) {
            ++result.skippedPictures;
            continue;
        }
        const qint32 k = pageIndex((image.y + image.height * 0.5) / frame.pageHeight);
        paper::PaperImage picture;
        picture.id = ids();
        picture.resourceId = *resource;
        picture.x = scale * image.x;
        picture.y = scale * (image.y - k * frame.pageHeight);
        picture.w = scale * image.width;
        picture.h = scale * image.height;
        // The centre is that of the placed picture in page points, so this has to follow the four
        // assignments above.
        picture.m = pictureTransform(image, picture.x + picture.w * 0.5, picture.y + picture.h * 0.5);
        pages[k].emplace_back(image.zIndex, std::move(picture));
        ++result.pictures;
    }
    // Only the z index is compared, and the sort must be stable for pictures of equal index to
    // stay in session order.
    for (auto &[k, list] : pages)
        std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return pages;
}

} // namespace

ImportResult sessionToPaperPlainly(const Session &session, const QHash<qint32, QString> &pictureIds,
                                   const std::function<QString()> &given)
{
    const std::function<QString()> ids = given ? given : std::function<QString()>(&velm::ids::newId);
    ImportResult result;
    paper::Paper &paper = result.paper;
    const PaperFrame frame = startPaper(session, ids, paper);
    const QSizeF size = frame.size;
    const double w = size.width();
    const double scale = frame.scale;
    const double pageHeight = frame.pageHeight;

    struct PageContent {
        std::vector<std::pair<qint32, paper::PaperImage>> pictures;
        std::vector<paper::InkStroke> highlighter;
        std::vector<paper::InkStroke> ink;
    };
    // Ordered by page, so that the last entry gives the number of pages.
    std::map<qint32, PageContent> pages;

    for (auto &[k, list] : placedPictures(session, pictureIds, ids, frame, result))
        pages[k].pictures = std::move(list);

    for (const Curve &curve : session.curves) {
        const std::vector<Sample> samples = curveSamples(curve);
        if (samples.empty()) {
            ++result.skippedStrokes;
            continue;
        }
        const auto [low, high] = std::minmax_element(samples.begin(), samples.end(),
                                                     [](const Sample &a, const Sample &b) { return a.y < b.y; });
        const qint32 k = pageIndex((low->y + high->y) * 0.5 / pageHeight);
        // Highlighter curves are kept apart only when the session wants them behind; otherwise
        // they stay among the other ink in the order drawn.
        std::vector<paper::InkStroke> &into =
            curve.style == 4 && session.highlighterBehindText ? pages[k].highlighter : pages[k].ink;
        appendStrokesPlainly(curve, samples, scale, k * pageHeight, ids, into);
        ++result.strokes;
    }

    // Pages reach to the last one with content: content on pages 0 and 4 alone makes five pages,
    // three of them empty. The sum is taken in 64 bits because a page index can be the largest
    // qint32.
    const qint64 pageCount = pages.empty() ? 1 : qint64(pages.rbegin()->first) + 1;
    if (pageCount > kMaxPages)
        throw Failure(QStringLiteral("more pages than a Paper Note holds (1000)"));

    std::size_t objects = 0;
    paper.pages.reserve(std::size_t(pageCount));
    for (qint32 k = 0; k < pageCount; ++k) {
        // newPage is handed the ids before the text box draws its own, an order that
        // sessionToPaper repeats.
        paper::PaperPage page = paper::newPage(paper, ids);
        page.size = size;
        const auto found = pages.find(k);
        if (found != pages.end()) {
            page.objects.reserve(found->second.pictures.size() + found->second.highlighter.size() +
                                 found->second.ink.size() + 1);
            for (auto &picture : found->second.pictures)
                page.objects.emplace_back(std::move(picture.second));
        }
        // The text box goes above the pictures and below the ink.
        if (k == 0) {
            if (std::optional<paper::PaperTextBox> box = textBoxOf(session.text, w, ids))
                page.objects.emplace_back(std::move(*box));
        }
        if (found != pages.end()) {
            for (paper::InkStroke &stroke : found->second.highlighter)
                page.objects.emplace_back(std::move(stroke));
            for (paper::InkStroke &stroke : found->second.ink)
                page.objects.emplace_back(std::move(stroke));
            // Releases what is left of the page's lists at once, so that they do not pile up
            // beside the finished pages.
            pages.erase(found);
        }
        if (page.objects.size() > kMaxPageObjects)
            throw Failure(QStringLiteral("page %1 has more than 5000 objects").arg(k + 1));
        objects += page.objects.size();
        paper.pages.push_back(std::move(page));
    }
    // A limit of its own: 21 pages of 5000 objects pass the page test and still exceed 100,000.
    if (objects > kMaxObjects)
        throw Failure(QStringLiteral("more objects than a Paper Note holds"));
    return result;
}

namespace {

// Below this many points in all, one thread builds the strokes: starting another costs more than
// it takes off.
constexpr std::size_t kPointsPerBuilder = 100'000;

int automaticBuilders(const Session &session)
{
    std::size_t points = 0;
    for (const Curve &curve : session.curves)
        points += curve.points.size();
    // hardware_concurrency may return 0 when the number is unknown.
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    // 250,000 points give 2 builders and 50,000 give 1. There are never more than 4, nor more than
    // the processors.
    return int(std::clamp<std::size_t>(points / kPointsPerBuilder, 1, std::size_t(std::min(4, processors))));
}

} // namespace

ImportResult sessionToPaper(const Session &session, const QHash<qint32, QString> &pictureIds,
                            const std::function<QString()> &given)
{
    return sessionToPaper(session, pictureIds, given, 0);
}

ImportResult sessionToPaper(const Session &session, const QHash<qint32, QString> &pictureIds,
                            const std::function<QString()> &given, int builders)
{
    const std::function<QString()> ids = given ? given : std::function<QString()>(&velm::ids::newId);
    ImportResult result;
    paper::Paper &paper = result.paper;
    const PaperFrame frame = startPaper(session, ids, paper);
    const QSizeF size = frame.size;
    const double w = size.width();
    const double scale = frame.scale;
    const double pageHeight = frame.pageHeight;
    if (builders <= 0)
        builders = automaticBuilders(session);

    // Each page's objects are gathered in the vector the page keeps, in their final order: its
    // pictures, on the first page the text box, the highlighters kept behind the other ink, then
    // the other ink. A page is built by one thread alone, so that every page is the same whichever
    // thread builds it and the memory it keeps is first touched there.
    struct PageContent {
        std::vector<paper::PaperObject> objects;
        // The curves of the page in the session's order, those kept behind apart.
        std::vector<std::uint32_t> behind;
        std::vector<std::uint32_t> ink;
        // Its strokes and their samples, counted before any is made.
        std::size_t strokes = 0;
        // The weight by which pages are shared out among the threads.
        std::size_t samples = 0;
    };
    // Pointers to the entries are kept further down. A map leaves its entries in place when others
    // are added, and nothing is erased until the threads are done.
    std::map<qint32, PageContent> pages;

    for (auto &[k, list] : placedPictures(session, pictureIds, ids, frame, result)) {
        std::vector<paper::PaperObject> &objects = pages[k].objects;
        objects.reserve(list.size());
        for (auto &picture : list)
            objects.emplace_back(std::move(picture.second));
    }

    // The text box's id comes after the first page's, so it is drawn when that page is made.
    std::optional<std::size_t> textBoxAt;
    // The box is made with an empty id, which is replaced once the first page has drawn its own.
    if (std::optional<paper::PaperTextBox> box = textBoxOf(session.text, w, [] { return QString(); })) {
        std::vector<paper::PaperObject> &objects = pages[0].objects;
        // An index and not a pointer, because the later reserve may move the objects. Strokes are
        // only appended, so it stays right.
        textBoxAt = objects.size();
        objects.emplace_back(std::move(*box));
    }

    // Each curve's page and strokes first, so that every page's objects are reserved once and
    // the strokes' ids drawn in the session's order before the strokes are made.
    const std::size_t curves = session.curves.size();
    // One slot for each curve, so the outcome does not depend on how the curves are divided among
    // threads.
    std::vector<CurvePlace> places(curves);
    velm::doc::readInRuns(qsizetype(curves), builders, [&](qsizetype from, qsizetype to) {
        for (qsizetype c = from; c < to; ++c)
            places[std::size_t(c)] = placeOf(session.curves[std::size_t(c)], pageHeight);
    });
    // Where each curve's ids begin in strokeIds.
    std::vector<std::size_t> firstId(curves, 0);
    std::size_t strokeCount = 0;
    // Done on one thread in session order: this fixes both the order of strokes on a page and
    // which ids a curve receives.
    for (std::size_t c = 0; c < curves; ++c) {
        const CurvePlace &place = places[c];
        if (place.samples == 0) {
            ++result.skippedStrokes;
            continue;
        }
        PageContent &content = pages[place.page];
        (session.curves[c].style == 4 && session.highlighterBehindText ? content.behind : content.ink)
            .push_back(std::uint32_t(c));
        const std::size_t pieces = piecesOf(place.samples);
        content.strokes += pieces;
        content.samples += place.samples;
        // Curves of 1, 3 and 1 pieces start at 0, 1 and 4.
        firstId[c] = strokeCount;
        strokeCount += pieces;
        ++result.strokes;
    }
    std::vector<QString> strokeIds;
    strokeIds.reserve(strokeCount);
    // Drawn here, before the builders start, so the caller's function need not bear being called
    // from several threads.
    for (std::size_t i = 0; i < strokeCount; ++i)
        strokeIds.push_back(ids());

    // The pages cut into runs of about equal samples, one run a thread.
    std::vector<PageContent *> inOrder;
    std::vector<double> pageTops;
    std::size_t allSamples = 0;
    for (auto &[k, content] : pages) {
        inOrder.push_back(&content);
        pageTops.push_back(k * pageHeight);
        allSamples += content.samples;
    }
    // No more runs than pages, as a page is not divided, and at least one even when there are no
    // pages.
    const int runs = std::max(1, std::min(builders, int(inOrder.size())));
    // Run r takes the pages from runStart[r] up to, but not including, runStart[r + 1], so the
    // list ends up with runs + 1 entries.
    std::vector<std::size_t> runStart{0};
    for (std::size_t i = 0, sum = 0; i < inOrder.size(); ++i) {
        sum += inOrder[i]->samples;
        // Cuts after the page at which the running sum reaches the next equal share, compared by
        // multiplication to avoid rounding. Pages of 10, 30, 20 and 40 samples in 2 runs are cut
        // after the third, giving 60 and 40.
        if (int(runStart.size()) < runs && sum * std::size_t(runs) >= allSamples * runStart.size())
            runStart.push_back(i + 1);
    }
    // Adds the closing end and, when fewer cuts were found than wanted, leaves the remaining runs
    // empty.
    while (runStart.size() <= std::size_t(runs))
        runStart.push_back(inOrder.size());

    // A page past the limit is refused once it is made; it needs no room beyond it.
    constexpr std::size_t kMostRoom = kMaxPageObjects + 1;
    // What a run threw, rethrown once all are done; the others stop at their next page.
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(runs));
    // Atomic because the runs read it while another may set it.
    std::atomic<bool> failed = false;
    velm::doc::readInRuns(runs, runs, [&](qsizetype from, qsizetype to) {
        try {
            // One scratch for each call, since its buffers are overwritten with each curve and
            // cannot be shared between threads.
            Scratch scratch;
            for (std::size_t i = runStart[std::size_t(from)]; i < runStart[std::size_t(to)] && !failed; ++i) {
                PageContent &content = *inOrder[i];
                // Reserved on top of the pictures and text already there, so that the strokes are
                // appended without the vector growing again.
                content.objects.reserve(std::min(content.objects.size() + content.strokes, kMostRoom));
                for (const auto *list : {&content.behind, &content.ink})
                    for (const std::uint32_t c : *list) {
                        const Curve &curve = session.curves[c];
                        samplesInto(curve, scratch.samples);
                        // Each curve has its own stretch of strokeIds, so threads can move ids out
                        // without a lock.
                        appendStrokesOf(curve, scratch, scale, pageTops[i], &strokeIds[firstId[c]], content.objects);
                    }
            }
        } catch (...) {
            failures[std::size_t(from)] = std::current_exception();
            failed = true;
        }
    });
    // When several runs failed, the one with the earliest pages is reported.
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);

    // Tested after the strokes are built, as in the plain route, so a session that breaks both
    // this limit and the point range fails with the same message in both.
    const qint64 pageCount = pages.empty() ? 1 : qint64(pages.rbegin()->first) + 1;
    if (pageCount > kMaxPages)
        throw Failure(QStringLiteral("more pages than a Paper Note holds (1000)"));

    std::size_t objects = 0;
    paper.pages.reserve(std::size_t(pageCount));
    for (qint32 k = 0; k < pageCount; ++k) {
        paper::PaperPage page = paper::newPage(paper, ids);
        page.size = size;
        const auto found = pages.find(k);
        if (found != pages.end()) {
            PageContent &content = found->second;
            // Must stay after newPage and before the objects are moved away: the first keeps the
            // id order, the second keeps the index usable.
            if (k == 0 && textBoxAt)
                std::get<paper::PaperTextBox>(content.objects[*textBoxAt]).id = ids();
            page.objects = std::move(content.objects);
            pages.erase(found);
        }
        if (page.objects.size() > kMaxPageObjects)
            throw Failure(QStringLiteral("page %1 has more than 5000 objects").arg(k + 1));
        objects += page.objects.size();
        paper.pages.push_back(std::move(page));
    }
    if (objects > kMaxObjects)
        throw Failure(QStringLiteral("more objects than a Paper Note holds"));
    return result;
}

} // namespace velm::notability
