#include "process/svg.h"

#include "document/htmlescape.h"
#include "process/layout.h"
#include "process/outline.h"

#include <QPair>
#include <QPointF>
#include <QRectF>

#include <cmath>
#include <cstdint>
#include <limits>

namespace velm::process::svg {

namespace {

namespace lay = velm::process::layout;

constexpr int kUnit = 14;
constexpr double kMaxWidth = 680;
constexpr int kLabelSize = 12;
constexpr int kTextLine = 18;
constexpr int kLabelLine = 15;
constexpr double kTextBaseline = 4.9;
constexpr double kLabelBaseline = 4.2;

// Helvetica's advance widths for U+0020 to U+007E, in thousandths of an em.
constexpr int kAscii[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, // space to /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556,                               // 0 to 9
    278, 278, 584, 584, 584, 556, 1015,                                             // : to @
    667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833,                // A to M
    722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611,                // N to Z
    278, 278, 278, 469, 556, 333,                                                   // [ to `
    556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833,                // a to m
    556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500,                // n to z
    334, 260, 334, 584,                                                             // { to ~
};

int advance(char32_t c)
{
    if (c >= 0x20 && c <= 0x7e)
        return kAscii[c - 0x20];
    struct Range {
        char32_t from;
        char32_t to;
    };
    static constexpr Range zero[] = {{0x0000, 0x001f}, {0x007f, 0x009f}, {0x0300, 0x036f},
                                     {0x200b, 0x200f}, {0xfe00, 0xfe0f}, {0xfeff, 0xfeff}};
    for (const Range &r : zero)
        if (c >= r.from && c <= r.to)
            return 0;
    static constexpr Range full[] = {{0x1100, 0x115f},   {0x2e80, 0x303e},   {0x3041, 0x33ff}, {0x3400, 0x4dbf},
                                     {0x4e00, 0x9fff},   {0xa000, 0xa4cf},   {0xac00, 0xd7a3}, {0xf900, 0xfaff},
                                     {0xfe30, 0xfe4f},   {0xff00, 0xff60},   {0xffe0, 0xffe6}, {0x1f300, 0x1f64f},
                                     {0x1f900, 0x1f9ff}, {0x20000, 0x3fffd}};
    for (const Range &r : full)
        if (c >= r.from && c <= r.to)
            return 1000;
    switch (c) {
    case 0x00a0:
        return 278;
    case 0x00d7:
    case 0x00f7:
        return 584;
    case 0x2018:
    case 0x2019:
        return 222;
    case 0x201c:
    case 0x201d:
        return 333;
    case 0x2022:
        return 350;
    case 0x2014:
    case 0x2026:
        return 1000;
    default:
        break;
    }
    if (c >= 0x00c0 && c <= 0x00de)
        return 722;
    return 556;
}

using CodePoints = std::vector<char32_t>;

CodePoints toUcs4(const QString &text)
{
    CodePoints out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            out.push_back(0xfffd);
        } else {
            out.push_back(u);
        }
    }
    return out;
}

QString fromUcs4(const char32_t *data, size_t length)
{
    return QString::fromUcs4(data, qsizetype(length));
}

int pixels(std::int64_t sum, int fontSize)
{
    return int((fontSize * sum + 999) / 1000);
}

std::int64_t widthSum(const char32_t *data, size_t length)
{
    std::int64_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += advance(data[i]);
    return sum;
}

QList<CodePoints> splitAt(const CodePoints &text, char32_t separator)
{
    QList<CodePoints> pieces(1);
    for (char32_t c : text) {
        if (c == separator)
            pieces.append(CodePoints());
        else
            pieces.last().push_back(c);
    }
    return pieces;
}

// number's text written into the buffer, its length returned: a large diagram writes tens of
// thousands of numbers, and one string each cost more than the rest of the picture.
int formatNumber(double value, char *out)
{
    const double scaled = std::floor(value * 10 + 0.5);
    std::int64_t n = 0;
    if (std::isfinite(scaled) && std::abs(scaled) < 9e18)
        n = std::int64_t(scaled);
    const std::uint64_t magnitude = n < 0 ? std::uint64_t(-n) : std::uint64_t(n);
    char digits[24];
    int count = 0;
    std::uint64_t whole = magnitude / 10;
    do {
        digits[count++] = char('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    int length = 0;
    if (n < 0)
        out[length++] = '-';
    while (count > 0)
        out[length++] = digits[--count];
    if (magnitude % 10 != 0) {
        out[length++] = '.';
        out[length++] = char('0' + magnitude % 10);
    }
    return length;
}

void appendNumber(QString &out, double value)
{
    char text[32];
    out.append(QLatin1String(text, formatNumber(value, text)));
}

void appendPoint(QString &out, double x, double y)
{
    appendNumber(out, x);
    out += u' ';
    appendNumber(out, y);
}

QString point(double x, double y)
{
    QString text;
    appendPoint(text, x, y);
    return text;
}

double sign(double v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

QString attribute(const char *name, const QString &value)
{
    return u' ' + QLatin1String(name) + QStringLiteral("=\"") + value + u'"';
}

} // namespace

QString roundedRect(const QRectF &box, double radius)
{
    const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
    const double r = std::min({radius, w / 2, h / 2});
    const QString arc = QStringLiteral("A") + number(r) + u' ' + number(r) + QStringLiteral(" 0 0 1 ");
    return QStringLiteral("M") + number(x + r) + u' ' + number(y) + u'H' + number(x + w - r) + arc + number(x + w) +
           u' ' + number(y + r) + u'V' + number(y + h - r) + arc + number(x + w - r) + u' ' + number(y + h) + u'H' +
           number(x + r) + arc + number(x) + u' ' + number(y + h - r) + u'V' + number(y + r) + arc + number(x + r) +
           u' ' + number(y) + u'Z';
}

StepOutline stepOutline(const QString &shapeName, const QRectF &box, double u, double stroke)
{
    const QString shape = effectiveShape(shapeName);
    const double L = box.x() + stroke / 2, T = box.y() + stroke / 2, W = box.width() - stroke,
                 H = box.height() - stroke;
    const double R = L + W, B = T + H, CX = L + W / 2, CY = T + H / 2;
    const QRectF inset(L, T, W, H);
    if (shape == QLatin1String("start") || shape == QLatin1String("end"))
        return {roundedRect(inset, H / 2), std::nullopt};
    if (shape == QLatin1String("decision") || isGate(shape))
        return {u'M' + point(CX, T) + u'L' + point(R, CY) + u'L' + point(CX, B) + u'L' + point(L, CY) + u'Z',
                std::nullopt};
    if (shape == QLatin1String("subprocess")) {
        const double bar = lay::rounded(0.5 * u);
        return {roundedRect(inset, lay::rounded(0.3 * u)),
                u'M' + point(L + bar, T) + u'V' + number(B) + u'M' + point(R - bar, T) + u'V' + number(B)};
    }
    if (shape == QLatin1String("inputOutput")) {
        const double d = lay::ioSlant(u);
        return {u'M' + point(L + d, T) + u'H' + number(R) + u'L' + point(R - d, B) + u'H' + number(L) + u'Z',
                std::nullopt};
    }
    if (shape == QLatin1String("document")) {
        const double a = lay::documentWave(u);
        const double Bw = box.y() + box.height() - a;
        const double k = 4 * a / 3;
        return {u'M' + point(L, T) + u'H' + number(R) + u'V' + number(Bw) + u'C' + point(R - W / 6, Bw - k) + u' ' +
                    point(R - W / 3, Bw - k) + u' ' + point(CX, Bw) + u'C' + point(CX - W / 6, Bw + k - stroke / 2) +
                    u' ' + point(L + W / 6, Bw + k - stroke / 2) + u' ' + point(L, Bw) + u'Z',
                std::nullopt};
    }
    if (shape == QLatin1String("database")) {
        const double ry = lay::databaseCap(u) / 2;
        const double rx = W / 2;
        const QString radii = QStringLiteral("A") + point(rx, ry);
        return {u'M' + point(L, T + ry) + radii + QStringLiteral(" 0 0 1 ") + point(R, T + ry) + u'V' +
                    number(B - ry) + radii + QStringLiteral(" 0 0 1 ") + point(L, B - ry) + u'Z',
                u'M' + point(L, T + ry) + radii + QStringLiteral(" 0 0 0 ") + point(R, T + ry)};
    }
    if (shape == QLatin1String("delay")) {
        const double r = std::min(W / 2, H / 2);
        return {u'M' + point(L, T) + u'H' + number(R - r) + u'A' + point(r, r) + QStringLiteral(" 0 0 1 ") +
                    point(R - r, B) + u'H' + number(L) + u'Z',
                std::nullopt};
    }
    return {roundedRect(inset, lay::rounded(0.5 * u)), std::nullopt};
}

std::optional<QString> gateMark(const QString &shapeName, double cx, double cy, double g)
{
    const QString shape = effectiveShape(shapeName);
    if (shape == QLatin1String("parallelGate"))
        return u'M' + point(cx - g, cy) + u'H' + number(cx + g) + u'M' + point(cx, cy - g) + u'V' + number(cy + g);
    if (shape == QLatin1String("exclusiveGate")) {
        const double e = 0.8 * g;
        return u'M' + point(cx - e, cy - e) + u'L' + point(cx + e, cy + e) + u'M' + point(cx + e, cy - e) + u'L' +
               point(cx - e, cy + e);
    }
    if (shape == QLatin1String("inclusiveGate")) {
        const QString arc = u'A' + point(g, g) + QStringLiteral(" 0 1 0 ");
        return u'M' + point(cx - g, cy) + arc + point(cx + g, cy) + arc + point(cx - g, cy) + u'Z';
    }
    return std::nullopt;
}

QString noteMark(const QString &shapeName, const QRectF &box, double u)
{
    const double m = lay::rounded(0.55 * u);
    const double b = effectiveShape(shapeName) == QLatin1String("subprocess") ? lay::rounded(0.5 * u) + 2 : 0;
    const double top = box.y() + 4;
    const double left = box.x() + box.width() - 4 - m - b;
    return u'M' + point(left, top + m) + u'L' + point(left + m, top) + u'M' + point(left + 0.35 * m, top) + u'H' +
           number(left + m) + u'V' + number(top + 0.65 * m);
}

QRectF textArea(const QString &shapeName, const QRectF &box, double u)
{
    const QString shape = effectiveShape(shapeName);
    if (shape == QLatin1String("document"))
        return QRectF(box.x(), box.y(), box.width(), box.height() - lay::rounded(0.35 * u));
    if (shape == QLatin1String("database"))
        return QRectF(box.x(), box.y() + lay::rounded(0.6 * u), box.width(), box.height() - lay::rounded(0.6 * u));
    if (shape == QLatin1String("delay"))
        return QRectF(box.x(), box.y(), box.width() - lay::rounded(0.3 * u), box.height());
    return box;
}

QPair<QString, QString> connectorPaths(const QList<QPointF> &points)
{
    const qsizetype n = points.size() - 1;
    const double sx0 = sign(points[1].x() - points[0].x()), sy0 = sign(points[1].y() - points[0].y());
    const double sx = sign(points[n].x() - points[n - 1].x()), sy = sign(points[n].y() - points[n - 1].y());
    QString line;
    line.reserve(16 * (n + 1));
    line += u'M';
    appendPoint(line, points[0].x() + 2 * sx0, points[0].y() + 2 * sy0);
    for (qsizetype i = 1; i < n; ++i) {
        line += u'L';
        appendPoint(line, points[i].x(), points[i].y());
    }
    line += u'L';
    appendPoint(line, points[n].x() - 7 * sx, points[n].y() - 7 * sy);
    const double ex = points[n].x() - 2 * sx, ey = points[n].y() - 2 * sy;
    QString head;
    head.reserve(48);
    head += u'M';
    appendPoint(head, ex, ey);
    head += u'L';
    appendPoint(head, ex - 6 * sx - 3.6 * sy, ey - 6 * sy + 3.6 * sx);
    head += u'L';
    appendPoint(head, ex - 6 * sx + 3.6 * sy, ey - 6 * sy - 3.6 * sx);
    head += u'Z';
    return {line, head};
}

int textWidth(const QString &text, int fontSize)
{
    const CodePoints points = toUcs4(text);
    return pixels(widthSum(points.data(), points.size()), fontSize);
}

WrappedText wrapText(const QString &text, std::optional<double> maxWidth, int fontSize)
{
    const auto fits = [&](std::int64_t sum) { return !maxWidth || pixels(sum, fontSize) <= *maxWidth; };
    QList<CodePoints> lines;
    for (const CodePoints &paragraph : splitAt(toUcs4(text), U'\n')) {
        CodePoints current;
        std::int64_t currentSum = 0;
        for (const CodePoints &word : splitAt(paragraph, U' ')) {
            const std::int64_t wordSum = widthSum(word.data(), word.size());
            const std::int64_t candidateSum = current.empty() ? wordSum : currentSum + advance(U' ') + wordSum;
            if (fits(candidateSum)) {
                if (!current.empty())
                    current.push_back(U' ');
                current.insert(current.end(), word.begin(), word.end());
                currentSum = candidateSum;
                continue;
            }
            if (!current.empty())
                lines.append(current);
            // Cut the word where it stops fitting: prefix widths come from one running sum.
            size_t start = 0;
            std::int64_t restSum = wordSum;
            while (maxWidth && !fits(restSum) && word.size() - start >= 2) {
                const size_t length = word.size() - start;
                size_t j = 1;
                std::int64_t prefix = advance(word[start]);
                for (size_t k = 2; k <= length - 1; ++k) {
                    prefix += advance(word[start + k - 1]);
                    if (!fits(prefix))
                        break;
                    j = k;
                }
                const std::int64_t cut = widthSum(word.data() + start, j);
                lines.append(CodePoints(word.begin() + qsizetype(start), word.begin() + qsizetype(start + j)));
                start += j;
                restSum -= cut;
            }
            current.assign(word.begin() + qsizetype(start), word.end());
            currentSum = restSum;
        }
        lines.append(current);
    }
    WrappedText wrapped;
    for (const CodePoints &line : lines) {
        wrapped.lines.append(fromUcs4(line.data(), line.size()));
        wrapped.width = std::max<double>(wrapped.width, pixels(widthSum(line.data(), line.size()), fontSize));
    }
    wrapped.height = std::ceil(1.25 * fontSize) * double(lines.size());
    return wrapped;
}

QString number(double value)
{
    char text[32];
    return QString::fromLatin1(text, formatNumber(value, text));
}

Drawing drawing(const Diagram &diagram)
{
    QStringList shapes;
    for (const Step &step : diagram.steps)
        shapes.append(step.shape);
    const QList<Connection> connections = diagram.connections();
    QList<lay::Edge> edges;
    QList<std::optional<WrappedText>> labels;
    for (const Connection &connection : connections) {
        lay::Edge edge{connection.from, connection.to, std::nullopt};
        std::optional<WrappedText> label;
        if (connection.label) {
            label = wrapText(*connection.label, lay::labelWrapWidth(kUnit), kLabelSize);
            edge.labelSize = lay::labelBox(QSizeF(label->width, label->height));
        }
        edges.append(edge);
        labels.append(label);
    }
    QList<double> minimumWidths;
    for (const Step &step : diagram.steps) {
        int widest = 0;
        for (const QString &word : lay::words(step.text))
            widest = std::max(widest, textWidth(word, kUnit));
        minimumWidths.append(widest);
    }
    // The last wrapping of every step, with its width: the lines drawn are those of the layout's
    // wrap width, which the last measuring pass has just made.
    QList<std::optional<std::pair<double, WrappedText>>> wrapped(diagram.steps.size());
    const lay::SizeFunction size = [&diagram, &wrapped](int index, double wrapWidth) {
        const Step &step = diagram.steps.at(index);
        auto &last = wrapped[index];
        if (!last || last->first != wrapWidth)
            last = std::make_pair(wrapWidth, wrapText(step.text, wrapWidth, kUnit));
        const WrappedText &text = last->second;
        return lay::stepSize(step.shape, QSizeF(text.width, text.height), kUnit, !step.text.isEmpty(), wrapWidth);
    };
    const lay::Layout layout = lay::compute(shapes, edges, {diagram.direction, kMaxWidth, double(kUnit)},
                                            minimumWidths, size);

    const double W = layout.width;
    const double H = layout.height;
    QString out = QStringLiteral("<svg") + attribute("xmlns", QStringLiteral("http://www.w3.org/2000/svg")) +
                  attribute("width", number(W)) + attribute("height", number(H)) +
                  attribute("viewBox", QStringLiteral("0 0 ") + number(W) + u' ' + number(H)) +
                  attribute("role", QStringLiteral("img")) +
                  attribute("aria-label", velm::html::escape(QStringLiteral("Process diagram: ") + description(diagram))) +
                  attribute("font-family", QStringLiteral("Helvetica, Arial, sans-serif")) +
                  attribute("font-size", QStringLiteral("14")) + u'>';

    // The lines go into the picture as they are made and the arrowheads wait in their own group.
    out.reserve(200 * (layout.routes.size() + diagram.steps.size()) + 1024);
    QString heads;
    heads.reserve(64 * layout.routes.size());
    out += QStringLiteral("<g") + attribute("fill", QStringLiteral("none")) + attribute("stroke", QStringLiteral("#9AA0A8")) +
           attribute("stroke-width", QStringLiteral("1.5")) + attribute("stroke-linejoin", QStringLiteral("round")) + u'>';
    for (const lay::Route &route : layout.routes) {
        if (route.points.size() < 2)
            continue;
        const QPair<QString, QString> connector = connectorPaths(route.points);
        out += QLatin1String("<path d=\"") + connector.first + QLatin1String("\"/>");
        heads += QLatin1String("<path d=\"") + connector.second + QLatin1String("\"/>");
    }
    out += QStringLiteral("</g><g") + attribute("fill", QStringLiteral("#9AA0A8")) + u'>';
    out += heads;
    out += QStringLiteral("</g>");

    for (qsizetype i = 0; i < diagram.steps.size() && i < layout.boxes.size(); ++i) {
        const Step &step = diagram.steps[i];
        const QRectF box = layout.boxes[i];
        const QString shape = effectiveShape(step.shape);
        const QString stroke = strokeColor(step.color);
        const QString fill = step.filled ? stroke : fillColor(step.color);
        const QString textColour = step.filled ? QStringLiteral("#FFFFFF") : QStringLiteral("#1D1D1F");
        const QString mark = step.filled ? QStringLiteral("#FFFFFF") : stroke;
        const double strokeWidth = shape == QLatin1String("end") ? 3 : 1.5;
        const StepOutline outline = stepOutline(shape, box, kUnit, strokeWidth);
        out += QStringLiteral("<path") + attribute("d", outline.outline) + attribute("fill", fill) +
               attribute("stroke", stroke) + attribute("stroke-width", number(strokeWidth)) +
               attribute("stroke-linejoin", QStringLiteral("round")) + QStringLiteral("/>");
        if (outline.inner)
            out += QStringLiteral("<path") + attribute("d", *outline.inner) + attribute("fill", QStringLiteral("none")) +
                   attribute("stroke", mark) + attribute("stroke-width", QStringLiteral("1.5")) + QStringLiteral("/>");
        const double wrapWidth = i < layout.wrapWidths.size() ? layout.wrapWidths[i] : kMaxWidth;
        const auto &last = wrapped[i];
        const WrappedText text = last && last->first == wrapWidth ? last->second : wrapText(step.text, wrapWidth, kUnit);
        const QRectF area = textArea(shape, box, kUnit);
        const double cx = area.x() + area.width() / 2;
        const double cy = area.y() + area.height() / 2;
        const double th = text.height;
        double top = cy - th / 2;
        if (isGate(shape)) {
            std::optional<QString> gate;
            QString width;
            if (step.text.isEmpty()) {
                gate = gateMark(shape, cx, cy, 6);
                width = QStringLiteral("2.25");
            } else {
                const double band = 17;
                const double start = cy - (band + th) / 2;
                gate = gateMark(shape, cx, start + band / 2, 5);
                width = QStringLiteral("1.75");
                top = start + band;
            }
            if (gate)
                out += QStringLiteral("<path") + attribute("d", *gate) + attribute("fill", QStringLiteral("none")) +
                       attribute("stroke", mark) + attribute("stroke-width", width) +
                       attribute("stroke-linecap", QStringLiteral("round")) + QStringLiteral("/>");
        }
        if (step.note)
            out += QStringLiteral("<path") + attribute("d", noteMark(shape, box, kUnit)) +
                   attribute("fill", QStringLiteral("none")) + attribute("stroke", mark) +
                   attribute("stroke-width", QStringLiteral("1.25")) +
                   attribute("stroke-linecap", QStringLiteral("round")) + QStringLiteral("/>");
        if (!step.text.isEmpty()) {
            for (qsizetype j = 0; j < text.lines.size(); ++j) {
                if (text.lines[j].isEmpty())
                    continue;
                out += QStringLiteral("<text") + attribute("x", number(cx)) +
                       attribute("y", number(top + (double(j) + 0.5) * kTextLine + kTextBaseline)) +
                       attribute("text-anchor", QStringLiteral("middle")) + attribute("fill", textColour) + u'>' +
                       velm::html::escape(text.lines[j]) + QStringLiteral("</text>");
            }
        }
    }

    bool anyLabel = false;
    QString labelGroup = QStringLiteral("<g") + attribute("font-size", QStringLiteral("12")) +
                         attribute("fill", QStringLiteral("#6E6E73")) + attribute("text-anchor", QStringLiteral("middle")) +
                         u'>';
    for (qsizetype r = 0; r < layout.routes.size(); ++r) {
        const lay::Route &route = layout.routes[r];
        if (!route.label || r >= labels.size() || !labels[r])
            continue;
        anyLabel = true;
        const QRectF rect = *route.label;
        const QStringList &lines = labels[r]->lines;
        const double n = double(lines.size());
        for (qsizetype j = 0; j < lines.size(); ++j) {
            if (lines[j].isEmpty())
                continue;
            labelGroup += QStringLiteral("<text") + attribute("x", number(rect.x() + rect.width() / 2)) +
                          attribute("y", number(rect.y() + rect.height() / 2 + (double(j) + 0.5 - n / 2) * kLabelLine +
                                                kLabelBaseline)) +
                          u'>' + velm::html::escape(lines[j]) + QStringLiteral("</text>");
        }
    }
    if (anyLabel)
        out += labelGroup + QStringLiteral("</g>");
    out += QStringLiteral("</svg>");

    Drawing result;
    result.svg = out;
    result.tall = isTall(W, H);
    return result;
}

bool isTall(double width, double height)
{
    const double scale = width > 0 && kMaxWidth / width < 1 ? kMaxWidth / width : 1;
    return scale * height > 960;
}

} // namespace velm::process::svg
