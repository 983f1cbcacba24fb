#include "paper/model/pagesvg.h"

#include "document/decimaltext.h"
#include "document/htmlescape.h"

#include "paper/model/geometry.h"
#include "paper/model/outlines.h"
#include "paper/model/templates.h"

#include <QCryptographicHash>
#include <QJsonValue>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace velm::paper {

namespace {

QString n2(double v)
{
    return svgNumber(v, 100, 2);
}

struct Tag {
    QString text;
    Tag(const QString &name) : text(QLatin1Char('<') + name) {}
    Tag &attr(const QString &name, const QString &value)
    {
        text += QLatin1Char(' ') + name + QStringLiteral("=\"") + value + QLatin1Char('"');
        return *this;
    }
    QString empty() const { return text + QStringLiteral("/>"); }
    QString open() const { return text + QLatin1Char('>'); }
};

bool hasMark(const velm::doc::Node &node, const QString &type)
{
    for (const auto &mark : node.marks)
        if (mark.type == type)
            return true;
    return false;
}

} // namespace

namespace {

// The value in units of the last decimal kept, halves rounded up; 0 for what is not finite.
qint64 scaledInteger(double value, qint64 scale)
{
    double scaled = std::floor(double(scale) * value + 0.5);
    if (!std::isfinite(scaled))
        return 0;
    scaled = std::clamp(scaled, -9e18, 9e18);
    return qint64(scaled);
}

// scaledInteger(value, 100) by integers: the sum truncated, then stepped down where truncation
// took a negative one up. Exact wherever the sum lies inside the clamp, which takes in every
// coordinate a page can hold; the plain form answers the rest (the clamp, NaN, infinities).
// Outlines write tens of millions of these.
qint64 hundredths(double value)
{
    const double sum = 100.0 * value + 0.5;
    if (sum > -9e18 && sum < 9e18) {
        const qint64 whole = qint64(sum);
        return whole - qint64(double(whole) > sum);
    }
    return scaledInteger(value, 100);
}

void appendNumber(QString &out, double value, qint64 scale, int digits)
{
    velm::text::appendScaled(out, scaledInteger(value, scale), quint64(scale), digits);
}

// Room for one 2-decimal number: a sign, the 17 digits of the clamp's whole part, a point and
// two places.
constexpr qsizetype kNumber2Room = 21;

// A 2-decimal number written at to, answering where its text ends: svgNumber's text, written for
// the one scale that outlines use. Its length is known first, so the digits go straight to their
// places, two at a time, with no copy: outlines write tens of millions of numbers.
char *writeNumber2(char *to, double value)
{
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    const qint64 n = hundredths(value);
    const quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    const unsigned fraction = unsigned(magnitude % 100);
    quint64 whole = magnitude / 100;
    // Page coordinates have up to five whole digits: told by comparing, not dividing.
    int wholeDigits = whole < 10 ? 1 : whole < 100 ? 2 : whole < 1000 ? 3 : whole < 10000 ? 4 : 5;
    for (quint64 rest = whole / 100000; rest > 0; rest /= 10)
        ++wholeDigits;
    const int fractionLength = fraction == 0 ? 0 : fraction % 10 == 0 ? 2 : 3;
    char *const end = to + (n < 0 ? 1 : 0) + wholeDigits + fractionLength;
    char *at = end;
    if (fraction != 0) {
        if (fraction % 10 == 0) {
            *--at = char('0' + fraction / 10);
        } else {
            at -= 2;
            at[0] = kPairs[2 * fraction];
            at[1] = kPairs[2 * fraction + 1];
        }
        *--at = '.';
    }
    while (whole >= 100) {
        const unsigned pair = unsigned(whole % 100);
        whole /= 100;
        at -= 2;
        at[0] = kPairs[2 * pair];
        at[1] = kPairs[2 * pair + 1];
    }
    if (whole >= 10) {
        at -= 2;
        at[0] = kPairs[2 * whole];
        at[1] = kPairs[2 * whole + 1];
    } else {
        *--at = char('0' + whole);
    }
    if (n < 0)
        *--at = '-';
    return end;
}

// pathData's text of points written at to, answering where it ends; at most
// points.size() * (kNumber2Room + 1) + 1 bytes.
char *writePathData(char *at, std::span<const double> points, bool closed)
{
    if (points.size() < 2)
        return at;
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        *at++ = i == 0 ? 'M' : i == 2 ? 'L' : ' ';
        at = writeNumber2(at, points[i]);
        *at++ = ' ';
        at = writeNumber2(at, points[i + 1]);
    }
    if (closed)
        *at++ = 'Z';
    return at;
}

// A stroke's outline as path data, each polygon closed, the way pathData writes it, added to out.
// A page holds millions of outline points: room for the longest text is made once, the numbers
// are written straight into it, and what is left over is cut off again.
void appendOutlineData(QByteArray &out, const StrokeOutline &outline)
{
    qsizetype room = 0;
    for (const auto &polygon : outline.polygons)
        room += qsizetype(polygon.size()) * (kNumber2Room + 1) + 1;
    const qsizetype start = out.size();
    out.resize(start + room);
    char *const begin = out.data() + start;
    char *at = begin;
    for (const auto &polygon : outline.polygons)
        at = writePathData(at, polygon, true);
    out.resize(start + (at - begin));
}

void appendUtf8(QByteArray &out, const QString &text)
{
    out += text.toUtf8();
}

// The line of an ink stroke, added to out as UTF-8.
void appendStrokeSvg(QByteArray &out, const InkStroke &stroke, const GeometryContext &geometry)
{
    std::optional<QString> transform;
    if (stroke.m)
        transform = svgMatrix(*stroke.m, stroke.m->e, stroke.m->f);
    if (const auto points = strokePoints(stroke, geometry)) {
        const StrokeOutline outline = strokeOutline(*points, stroke.brush, stroke.width, stroke.opacity);
        out += "<path d=\"";
        appendOutlineData(out, outline);
        out += "\" fill=\"";
        appendUtf8(out, escapeXml(stroke.color));
        out += '"';
        if (outline.opacity < 1) {
            out += " fill-opacity=\"";
            appendUtf8(out, svgNumber(outline.opacity));
            out += '"';
        }
        if (outline.blend == 1)
            out += " style=\"mix-blend-mode:multiply\"";
        if (transform) {
            out += " transform=\"";
            appendUtf8(out, *transform);
            out += '"';
        }
        out += "/>";
        return;
    }
    const bool boxed = stroke.box.size() == 4;
    Tag tag(QStringLiteral("rect"));
    tag.attr("x", n2(boxed ? stroke.box[0] : 0))
        .attr("y", n2(boxed ? stroke.box[1] : 0))
        .attr("width", n2(boxed ? stroke.box[2] : 0))
        .attr("height", n2(boxed ? stroke.box[3] : 0))
        .attr("fill", "none")
        .attr("stroke", "#C8C8C8")
        .attr("stroke-width", "0.5")
        .attr("stroke-dasharray", "2 2");
    if (transform)
        tag.attr("transform", *transform);
    appendUtf8(out, tag.empty());
}

} // namespace

QString svgNumber(double value, qint64 scale, int digits)
{
    QString out;
    appendNumber(out, value, scale, digits);
    return out;
}

QString escapeXml(const QString &text)
{
    // The exporter's HTML writer's escaping, which also turns the code units no XML reader
    // accepts (control characters, unpaired surrogates, noncharacters such as U+FFFF) into
    // U+FFFD. Every value here stands between double quotation marks, so an apostrophe stays.
    if (!velm::html::needsEscape(text))
        return text;
    return velm::html::escape(text).replace(QLatin1String("&#39;"), QLatin1String("'"));
}

QString svgMatrix(const Affine &m, double e, double f)
{
    const auto n6 = [](double v) { return svgNumber(v, 1000000, 6); };
    return QStringLiteral("matrix(%1 %2 %3 %4 %5 %6)")
        .arg(n6(m.a), n6(m.b), n6(m.c), n6(m.d), n2(e), n2(f));
}

QString boxTransform(double x, double y, const std::optional<Affine> &m)
{
    if (m)
        return svgMatrix(*m, x + m->e, y + m->f);
    return QStringLiteral("translate(%1 %2)").arg(n2(x), n2(y));
}

QString pathData(const std::vector<double> &points, bool closed)
{
    QString out;
    out.reserve(qsizetype(points.size()) * 8);
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        out += i == 0 ? QLatin1Char('M') : i == 2 ? QLatin1Char('L') : QLatin1Char(' ');
        appendNumber(out, points[i], 100, 2);
        out += QLatin1Char(' ');
        appendNumber(out, points[i + 1], 100, 2);
    }
    if (closed && !out.isEmpty())
        out += QLatin1Char('Z');
    return out;
}

void appendPathData(QByteArray &out, const std::vector<double> &points, bool closed)
{
    const qsizetype start = out.size();
    out.resize(start + qsizetype(points.size()) * (kNumber2Room + 1) + 1);
    char *const begin = out.data() + start;
    out.resize(start + (writePathData(begin, points, closed) - begin));
}

QString arrowHeadPath(const PaperShape &shape, QPointF tip, QPointF from)
{
    const QPointF d = tip - from;
    const double length = std::hypot(d.x(), d.y());
    if (length == 0)
        return {};
    const double h = std::max(8.0, 4 * shape.width);
    const QPointF u = d / length;
    const QPointF base = tip - h * u;
    const QPointF normal(-u.y(), u.x());
    const QPointF a = base + (h / 2) * normal;
    const QPointF b = base - (h / 2) * normal;
    return pathData({a.x(), a.y(), tip.x(), tip.y(), b.x(), b.y()}, false);
}

QString shapePathData(const PaperShape &shape)
{
    if (shape.shape == u"ellipse" && shape.points.size() == 4) {
        const std::vector<double> c = ellipseBeziers(shape.points);
        QString out = QStringLiteral("M") + n2(c.at(0)) + QLatin1Char(' ') + n2(c.at(1));
        for (size_t s = 0; s < 4; ++s) {
            QStringList numbers;
            for (size_t k = 0; k < 6; ++k)
                numbers.append(n2(c.at(2 + s * 6 + k)));
            out += QLatin1Char('C') + numbers.join(QLatin1Char(' '));
        }
        return out + QLatin1Char('Z');
    }
    std::vector<double> flat;
    for (const auto &point : shape.points) {
        if (point.size() == 2)
            flat.insert(flat.end(), {point[0], point[1]});
        else
            flat.insert(flat.end(), {0.0, 0.0});
    }
    const bool open = shape.shape == u"line" || shape.shape == u"arrow" || shape.points.size() < 3;
    QString out = pathData(flat, !open);
    if (open && shape.points.size() == 2) {
        const QString heads = shape.heads.value_or(shape.shape == u"arrow" ? QStringLiteral("end") : QString());
        const QPointF first(flat[0], flat[1]), second(flat[2], flat[3]);
        if (heads == u"end" || heads == u"both")
            out += arrowHeadPath(shape, second, first);
        if (heads == u"start" || heads == u"both")
            out += arrowHeadPath(shape, first, second);
    }
    return out;
}

QString runHtml(const velm::doc::Node &node)
{
    if (node.type == u"hardBreak")
        return QStringLiteral("<br/>");
    if (node.type == u"text") {
        QString out = escapeXml(node.text.value_or(QString()));
        const std::pair<const char *, const char *> wraps[] = {
            {"code", "code"}, {"strike", "s"}, {"underline", "u"}, {"italic", "em"}, {"bold", "strong"}};
        for (const auto &[mark, element] : wraps) {
            if (hasMark(node, QString::fromLatin1(mark)))
                out = QStringLiteral("<%1>").arg(QLatin1String(element)) + out +
                      QStringLiteral("</%1>").arg(QLatin1String(element));
        }
        return out;
    }
    QString out;
    for (const auto &child : node.content)
        out += runHtml(child);
    return out;
}

QString textBoxHtml(const PaperTextBox &box)
{
    static const QStringList aligns{QStringLiteral("left"), QStringLiteral("center"), QStringLiteral("right"),
                                    QStringLiteral("justify")};
    QString out;
    for (const auto &block : box.content) {
        QString style = QStringLiteral("margin:0");
        const QJsonValue align = block.attrs ? block.attrs->value(QStringLiteral("textAlign")) : QJsonValue();
        if (align.isString() && aligns.contains(align.toString()))
            style = QStringLiteral("margin:0;text-align:") + align.toString();
        QString inner;
        for (const auto &child : block.content)
            inner += runHtml(child);
        if (inner.isEmpty())
            inner = QStringLiteral("<br/>");
        out += QStringLiteral("<p style=\"") + style + QStringLiteral("\">") + inner + QStringLiteral("</p>");
    }
    return out;
}

QString objectSvg(const PaperObject &object, const SvgContext &context)
{
    GeometryContext geometry{context.chunkReader, context.textHeight};
    if (const auto *stroke = std::get_if<InkStroke>(&object)) {
        QByteArray out;
        appendStrokeSvg(out, *stroke, geometry);
        return QString::fromUtf8(out);
    }
    if (const auto *shape = std::get_if<PaperShape>(&object)) {
        Tag tag(QStringLiteral("path"));
        tag.attr("d", shapePathData(*shape))
            .attr("fill", shape->fill ? escapeXml(*shape->fill) : QStringLiteral("none"))
            .attr("stroke", escapeXml(shape->color))
            .attr("stroke-width", n2(shape->width))
            .attr("stroke-linecap", "round")
            .attr("stroke-linejoin", "round");
        if (shape->opacity && *shape->opacity < 1)
            tag.attr("opacity", n2(*shape->opacity));
        return tag.empty();
    }
    if (const auto *box = std::get_if<PaperTextBox>(&object)) {
        const double h = textBoxHeight(*box, geometry);
        const QString inner = context.textBoxHtml ? context.textBoxHtml(*box) : textBoxHtml(*box);
        QString out = Tag(QStringLiteral("g")).attr("transform", boxTransform(box->x, box->y, box->m)).open();
        if (box->sticky)
            out += Tag(QStringLiteral("rect"))
                       .attr("width", n2(box->w))
                       .attr("height", n2(h))
                       .attr("fill", stickyColorHex(*box->sticky))
                       .empty();
        out += Tag(QStringLiteral("foreignObject")).attr("width", n2(box->w)).attr("height", n2(h)).open();
        out += Tag(QStringLiteral("div"))
                   .attr("xmlns", "http://www.w3.org/1999/xhtml")
                   .attr("class", box->sticky ? QStringLiteral("paper-text sticky") : QStringLiteral("paper-text"))
                   .attr("style", "box-sizing:border-box;padding:6px;font:12px/1.4 Helvetica, Arial, "
                                  "sans-serif;color:#202020")
                   .open();
        return out + inner + QStringLiteral("</div></foreignObject></g>");
    }
    const auto &picture = std::get<PaperImage>(object);
    const QString link =
        context.pictureHref ? context.pictureHref(picture.resourceId) : QStringLiteral("resources/") + picture.resourceId;
    QString out = Tag(QStringLiteral("g")).attr("transform", boxTransform(picture.x, picture.y, picture.m)).open();
    out += Tag(QStringLiteral("image"))
               .attr("href", escapeXml(link))
               .attr("width", n2(picture.w))
               .attr("height", n2(picture.h))
               .attr("preserveAspectRatio", "none")
               .open();
    if (picture.alt)
        out += QStringLiteral("<title>") + escapeXml(*picture.alt) + QStringLiteral("</title>");
    return out + QStringLiteral("</image></g>");
}

namespace {

QString n6(double v)
{
    return svgNumber(v, 1000000, 6);
}

} // namespace

QString dotPatternSvg(const QString &pageId, const DotLattice &lattice)
{
    const QRectF cells = lattice.cells();
    const double s = lattice.spacing;
    // Six places: the cells repeat thousands of times, and a spacing cut to hundredths would put
    // the last dots points away from where the screen draws them.
    const auto pattern = [&](const QString &id) {
        Tag tag(QStringLiteral("pattern"));
        if (!id.isEmpty())
            tag.attr("id", id);
        return tag.attr("patternUnits", "userSpaceOnUse")
                   .attr("x", n6(cells.left()))
                   .attr("y", n6(cells.top()))
                   .attr("width", n6(s))
                   .attr("height", n6(s))
                   .open() +
               Tag(QStringLiteral("circle"))
                   .attr("cx", n6(s / 2))
                   .attr("cy", n6(s / 2))
                   .attr("r", n2(lattice.radius))
                   .attr("fill", lattice.color)
                   .empty() +
               QStringLiteral("</pattern>");
    };
    // Inline drawings of several pages share one document: the id comes from the page and the
    // pattern, so two ids are the same only where the patterns are.
    const QByteArray digest =
        QCryptographicHash::hash((pageId + QLatin1Char('\n') + pattern({})).toUtf8(), QCryptographicHash::Sha1);
    const QString id = QStringLiteral("paper-dots-") + QString::fromLatin1(digest.toHex().left(16));
    return QStringLiteral("<defs>") + pattern(id) + QStringLiteral("</defs>") +
           Tag(QStringLiteral("rect"))
               .attr("x", n6(cells.left()))
               .attr("y", n6(cells.top()))
               .attr("width", n6(cells.width()))
               .attr("height", n6(cells.height()))
               .attr("fill", QStringLiteral("url(#") + id + QLatin1Char(')'))
               .empty();
}

void appendPageSvg(QByteArray &out, const PaperPage &page, const SvgContext &context)
{
    const QString w = n2(page.size.width());
    const QString h = n2(page.size.height());
    // The lines, and the dots as a lattice rather than listed: a page can hold millions of them.
    const TemplateDrawing drawing = templateDrawing(page, QRectF(QPointF(0, 0), page.size));
    // Lines are added to out as they are made: a page of ink runs to megabytes, and every extra
    // copy of it, or of it widened to UTF-16, shows.
    appendUtf8(out, Tag(QStringLiteral("svg"))
                        .attr("xmlns", "http://www.w3.org/2000/svg")
                        .attr("class", "paper-page")
                        .attr("viewBox", QStringLiteral("0 0 ") + w + QLatin1Char(' ') + h)
                        .attr("width", w)
                        .attr("height", h)
                        .open());
    const auto line = [&out](const QString &text) {
        out += '\n';
        appendUtf8(out, text);
    };
    line(Tag(QStringLiteral("rect")).attr("width", w).attr("height", h).attr("fill", drawing.background).empty());
    for (const LineSet &set : drawing.lines) {
        if (set.segments.size() < 4)
            continue;
        QString d;
        for (size_t i = 0; i + 3 < set.segments.size(); i += 4)
            d += QStringLiteral("M%1 %2L%3 %4")
                     .arg(n2(set.segments[i]), n2(set.segments[i + 1]), n2(set.segments[i + 2]),
                          n2(set.segments[i + 3]));
        Tag tag(QStringLiteral("path"));
        tag.attr("d", d).attr("fill", "none").attr("stroke", set.color).attr("stroke-width", n2(set.width));
        if (set.opacity)
            tag.attr("stroke-opacity", n2(*set.opacity));
        line(tag.empty());
    }
    if (drawing.lattice && !drawing.lattice->isEmpty())
        line(dotPatternSvg(page.id, *drawing.lattice));
    const GeometryContext geometry{context.chunkReader, context.textHeight};
    for (const PaperObject &object : page.objects) {
        if (const auto *stroke = std::get_if<InkStroke>(&object)) {
            out += '\n';
            appendStrokeSvg(out, *stroke, geometry);
        } else {
            line(objectSvg(object, context));
        }
    }
    line(QStringLiteral("</svg>"));
}

QString pageSvg(const PaperPage &page, const SvgContext &context)
{
    QByteArray out;
    appendPageSvg(out, page, context);
    return QString::fromUtf8(out);
}

} // namespace velm::paper
