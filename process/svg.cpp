/*
 * Turns a process diagram into an SVG picture and supplies the path pieces, text measuring and
 * wrapping it is built from. drawing() first measures: labels and step texts are wrapped using a
 * built-in width table, and the layout calls back for step sizes at the wrap widths it tries. The
 * resulting layout and wrapped lines then go to one of two writers, which put down connectors,
 * arrowheads, steps and way labels in that order, so later elements lie on top. The path writers
 * append to a shared growing buffer, and the public path functions wrap the same writers to return
 * strings. The plain writer and plain wrapping take the same measurements through simpler string
 * code, so a change to the markup or the line breaking has to be made in both forms.
 */
#include "process/svg.h"

#include "document/htmlescape.h"
#include "process/layout.h"
#include "process/outline.h"

#include <QHash>
#include <QPair>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace velm::process::svg {

namespace {

namespace lay = velm::process::layout;

// Serves both as the font size of step texts and as the unit that shape sizes are multiples of.
// The root element writes the font size as a literal 14, which must agree with this.
constexpr int kUnit = 14;
// The width given to the layout as its limit, the fallback wrap width, and the width isTall()
// scales down to.
constexpr double kMaxWidth = 680;
// The label group writes its font size as a literal 12, which must agree with this value, or
// labels are measured at one size and drawn at another.
constexpr int kLabelSize = 12;
// Must equal the line height wrapText() uses for the text size: 1.25 * 14 is 17.5, rounded up to
// 18. Otherwise the drawn lines would not fill the height the layout reserved.
constexpr int kTextLine = 18;
// The same rule for labels: 1.25 * 12 is exactly 15.
constexpr int kLabelLine = 15;
// Distance from the middle of a line down to its baseline, 0.35 of the font size: 0.35 * 14 is
// 4.9, and for labels 0.35 * 12 is 4.2.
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

// Estimates a character's width in thousandths of an em without asking any font, so measuring
// gives the same result on every machine. The tests run from the most specific to the fallback,
// and their order matters.
int advance(char32_t c)
{
    if (c >= 0x20 && c <= 0x7e)
        return kAscii[c - 0x20];
    struct Range {
        char32_t from;
        char32_t to;
    };
    // Control characters, combining marks, joiners and variation selectors take no room of their
    // own, so an accent stored as a separate mark does not widen its letter.
    static constexpr Range zero[] = {{0x0000, 0x001f}, {0x007f, 0x009f}, {0x0300, 0x036f},
                                     {0x200b, 0x200f}, {0xfe00, 0xfe0f}, {0xfeff, 0xfeff}};
    for (const Range &r : zero)
        if (c >= r.from && c <= r.to)
            return 0;
    // Characters drawn in a full square, such as East Asian scripts and many emoji, count as one
    // whole em.
    static constexpr Range full[] = {{0x1100, 0x115f},   {0x2e80, 0x303e},   {0x3041, 0x33ff}, {0x3400, 0x4dbf},
                                     {0x4e00, 0x9fff},   {0xa000, 0xa4cf},   {0xac00, 0xd7a3}, {0xf900, 0xfaff},
                                     {0xfe30, 0xfe4f},   {0xff00, 0xff60},   {0xffe0, 0xffe6}, {0x1f300, 0x1f64f},
                                     {0x1f900, 0x1f9ff}, {0x20000, 0x3fffd}};
    for (const Range &r : full)
        if (c >= r.from && c <= r.to)
            return 1000;
    // Single characters come before the range test below: U+00D7 lies inside that range and would
    // otherwise get 722 instead of 584.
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
    // Everything not matched above counts as wide as a digit.
    return 556;
}

using CodePoints = std::vector<char32_t>;

// Widths and line cuts work on whole code points, so a character stored as a surrogate pair is
// looked up once and cannot be split between two lines.
CodePoints toUcs4(const QString &text)
{
    CodePoints out;
    // An upper bound, because a pair of code units becomes one code point.
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // The bound on the next index comes before it is read, so a high surrogate at the very end
        // falls to the next branch.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            // Half a pair on its own becomes the replacement character, which keeps the text valid
            // and gives it an ordinary width.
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

// Turns a sum of thousandths into whole pixels, rounded up so that a text is not measured narrower
// than its sum. "Yes" adds up to 667 + 556 + 500 = 1723; at size 12 that is 20.676, so 21. The sum
// must not be negative for the rounding to hold.
int pixels(std::int64_t sum, int fontSize)
{
    return int((fontSize * sum + 999) / 1000);
}

// Adds unrounded widths. Rounding happens once, on the total, because rounding every character up
// would widen long texts by many pixels.
std::int64_t widthSum(const char32_t *data, size_t length)
{
    std::int64_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += advance(data[i]);
    return sum;
}

// Yields one piece more than there are separators, empty ones included: "a  b" split at spaces
// gives "a", "" and "b", and an empty text gives one empty piece. The wrapping relies on this to
// keep doubled spaces and blank lines.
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
// thousands of numbers, and one string each cost more than the rest of the picture. The digits
// go two at a time from a table, and the rounding down is done on the integer, without a call.
int formatNumber(double value, char *out)
{
    // Two characters for every value from 00 to 99, so the pair for a value starts at twice that
    // value.
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    // Adding a half before the floor below rounds to the nearest tenth, with halves going up: 2.25
    // becomes 2.3 and -2.25 becomes -2.2.
    const double tenths = value * 10 + 0.5;
    std::int64_t n = 0;
    // Within this range a double truncates to an exact integer, and a negative one that had a
    // fraction is one more than its floor. Outside it, and for what is not a number, n stays 0.
    if (std::abs(tenths) < 9e18) {
        n = std::int64_t(tenths);
        // For -1.23 the sum is -11.8, which truncates to -11; that is greater than the sum, so n
        // becomes -12 and the text "-1.2".
        if (double(n) > tenths)
            --n;
    }
    const std::uint64_t magnitude = n < 0 ? std::uint64_t(-n) : std::uint64_t(n);
    char digits[24];
    // Digits are produced from the last to the first, so the buffer is filled from its end and
    // first marks where the number begins.
    char *first = digits + sizeof digits;
    std::uint64_t whole = magnitude / 10;
    // For 1234.5 whole is 1234: this loop writes "34" and leaves 12, which the branch below writes
    // as one more pair.
    while (whole >= 100) {
        const size_t at = size_t(whole % 100) * 2;
        whole /= 100;
        *--first = pairs[at + 1];
        *--first = pairs[at];
    }
    // The remainder below 100 is treated apart so that a single digit gets no leading zero; a
    // whole part of 0 still writes "0".
    if (whole >= 10) {
        *--first = pairs[whole * 2 + 1];
        *--first = pairs[whole * 2];
    } else {
        *--first = char('0' + whole);
    }
    int length = 0;
    // The sign comes from the rounded integer, not from the value, so -0.04 is written "0" and not
    // "-0".
    if (n < 0)
        out[length++] = '-';
    const size_t count = size_t(digits + sizeof digits - first);
    std::memcpy(out + length, first, count);
    length += int(count);
    // The fraction is left out when it is zero, so 3.0 is written "3". At most 21 characters
    // result: a sign, 18 digits, the point and one decimal.
    if (magnitude % 10 != 0) {
        out[length++] = '.';
        out[length++] = char('0' + magnitude % 10);
    }
    return length;
}

// The picture's text as it is made: UTF-16 code units written straight into one string that
// grows by doubling. A large diagram has thousands of elements; a string for every attribute,
// path and number cost more than laying the diagram out.
class Out {
public:
    // Capacity is a guess that saves growing, not a limit. The floor of 16 covers a guess of zero,
    // such as one computed from an empty list.
    explicit Out(qsizetype capacity = 64)
    {
        buffer.resize(std::max<qsizetype>(capacity, 16));
        data = reinterpret_cast<char16_t *>(buffer.data());
    }

    // Goes through unsigned char so that a value above 127 would not turn into a huge code unit by
    // sign extension.
    Out &operator<<(char c)
    {
        room(1);
        data[at++] = char16_t(static_cast<unsigned char>(c));
        return *this;
    }
    Out &operator<<(std::string_view ascii)
    {
        // Room is made once for the whole piece, so the loop can write without checking.
        room(qsizetype(ascii.size()));
        for (const char c : ascii)
            data[at++] = char16_t(static_cast<unsigned char>(c));
        return *this;
    }
    // The text must not point into this writer's own buffer, because making room may move that
    // buffer before the copy.
    Out &operator<<(QStringView text)
    {
        room(text.size());
        // An empty view may have no address at all, and such a pointer must not reach memcpy.
        if (!text.isEmpty())
            std::memcpy(data + at, text.utf16(), size_t(text.size()) * sizeof(char16_t));
        at += text.size();
        return *this;
    }
    // Appends what the other writer has written so far, not its spare capacity. It has to be a
    // different writer, for the reason given at the copy above.
    Out &operator<<(const Out &other) { return *this << QStringView(other.data, other.at); }

    void number(double value)
    {
        // Comfortably holds the longest text formatNumber() can write.
        char digits[32];
        *this << std::string_view(digits, size_t(formatNumber(value, digits)));
    }
    void point(double x, double y)
    {
        number(x);
        *this << ' ';
        number(y);
    }
    // Element content or an attribute value: most texts hold nothing the escape would change, and
    // those go in as they are.
    void escaped(QStringView text)
    {
        // escape() needs a string of its own, so that cost is paid just for texts that hold
        // something to change.
        if (velm::html::needsEscape(text))
            *this << QStringView(velm::html::escape(text.toString()));
        else
            *this << text;
    }

    // Ends the writer's use: the spare capacity is cut off and the string moved out, after which
    // data no longer points at anything this writer owns.
    QString take()
    {
        buffer.truncate(at);
        return std::move(buffer);
    }

private:
    // Must run before any write through data. Afterwards there is room for the given number of
    // code units beyond at.
    void room(qsizetype more)
    {
        if (at + more <= buffer.size())
            return;
        // Takes the larger of the exact need and double the size, so one long piece fits at once
        // and many short ones cause few copies.
        buffer.resize(std::max(at + more, 2 * buffer.size()));
        // Resizing may move the text, so the cached pointer has to be fetched again each time.
        data = reinterpret_cast<char16_t *>(buffer.data());
    }

    // Its size is the capacity reserved so far; the length actually written is in at.
    QString buffer;
    // Cached address of the buffer's first code unit, which spares a call and its sharing check on
    // each write.
    char16_t *data = nullptr;
    qsizetype at = 0;
};

// One attribute: a space, the name, and the value (a QStringView or std::string_view) in double
// quotes.
template <typename Value>
void attribute(Out &out, std::string_view name, Value value)
{
    // The value goes in as it is, so it must hold no quotes or ampersands. User text goes through
    // escaped() instead.
    out << ' ' << name << std::string_view("=\"") << value << '"';
}

void numberAttribute(Out &out, std::string_view name, double value)
{
    out << ' ' << name << std::string_view("=\"");
    out.number(value);
    out << '"';
}

// Gives -1, 0 or 1, so a horizontal or vertical segment yields a unit direction, with 0 on the
// other axis.
double sign(double v)
{
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// The box inset by half the stroke width, with its right, bottom and centre.
struct Inset {
    // A stroke is painted half on each side of its path, so the path is pulled in to keep the
    // stroke within the box. A box of 100 by 40 at the origin with stroke 3 gives L 1.5, W 97, R
    // 98.5 and CX 50.
    Inset(const QRectF &box, double stroke)
        : L(box.x() + stroke / 2), T(box.y() + stroke / 2), W(box.width() - stroke), H(box.height() - stroke),
          R(L + W), B(T + H), CX(L + W / 2), CY(T + H / 2)
    {
    }
    // Members are initialised in this order, whatever the constructor lists: R, B, CX and CY are
    // computed from the first four and must stay behind them.
    double L, T, W, H, R, B, CX, CY;
};

// Runs clockwise from just after the top left corner. Each arc() writes the radii and flags, and
// the point that follows it is where that corner ends.
void writeRoundedRect(Out &out, double x, double y, double w, double h, double radius)
{
    // The radius cannot exceed half of either side, or the straight edges would run backwards:
    // radius 30 on a box of 100 by 40 becomes 20.
    const double r = std::min({radius, w / 2, h / 2});
    const auto arc = [&] {
        out << 'A';
        out.point(r, r);
        out << std::string_view(" 0 0 1 ");
    };
    out << 'M';
    out.point(x + r, y);
    out << 'H';
    out.number(x + w - r);
    arc();
    out.point(x + w, y + r);
    out << 'V';
    out.number(y + h - r);
    arc();
    out.point(x + w - r, y + h);
    out << 'H';
    out.number(x + r);
    arc();
    out.point(x, y + h - r);
    out << 'V';
    out.number(y + r);
    arc();
    out.point(x + r, y);
    out << 'Z';
}

// The outline of a step whose shape is already effective.
void writeOutline(Out &out, const QString &shape, const QRectF &box, double u, double stroke)
{
    // Nearly all coordinates below come from this inset box, so the caller must pass the stroke
    // width it will actually draw with.
    const Inset i(box, stroke);
    if (shape == QLatin1String("start") || shape == QLatin1String("end")) {
        // A radius of half the height makes the short sides full half circles.
        writeRoundedRect(out, i.L, i.T, i.W, i.H, i.H / 2);
    } else if (shape == QLatin1String("decision") || isGate(shape)) {
        // Gates share the decision's diamond; the mark inside, written separately, tells them
        // apart.
        out << 'M';
        out.point(i.CX, i.T);
        out << 'L';
        out.point(i.R, i.CY);
        out << 'L';
        out.point(i.CX, i.B);
        out << 'L';
        out.point(i.L, i.CY);
        out << 'Z';
    } else if (shape == QLatin1String("subprocess")) {
        writeRoundedRect(out, i.L, i.T, i.W, i.H, lay::rounded(0.3 * u));
    } else if (shape == QLatin1String("inputOutput")) {
        // The top edge starts this far in from the left and the bottom edge ends this far in from
        // the right, which slants both sides the same way.
        const double d = lay::ioSlant(u);
        out << 'M';
        out.point(i.L + d, i.T);
        out << 'H';
        out.number(i.R);
        out << 'L';
        out.point(i.R - d, i.B);
        out << 'H';
        out.number(i.L);
        out << 'Z';
    } else if (shape == QLatin1String("document")) {
        // The wave's height, which is also how far its middle line lies above the bottom of the
        // box.
        const double a = lay::documentWave(u);
        // Measured from the box and not from the inset, so the middle line does not move with the
        // stroke width.
        const double Bw = box.y() + box.height() - a;
        // A cubic curve whose two control points are both k away from its ends bulges by three
        // quarters of k. For a wave of 6, k is 8 and the bulge is 6 again.
        const double k = 4 * a / 3;
        out << 'M';
        out.point(i.L, i.T);
        out << 'H';
        out.number(i.R);
        out << 'V';
        out.number(Bw);
        out << 'C';
        // The right half of the wave goes up. Controls at a sixth and a third of the width are
        // evenly spaced, so the curve advances steadily from the right edge to the centre.
        out.point(i.R - i.W / 6, Bw - k);
        out << ' ';
        out.point(i.R - i.W / 3, Bw - k);
        out << ' ';
        out.point(i.CX, Bw);
        out << 'C';
        // The left half goes down, with its controls raised by half the stroke to leave room for
        // the line's thickness.
        out.point(i.CX - i.W / 6, Bw + k - stroke / 2);
        out << ' ';
        out.point(i.L + i.W / 6, Bw + k - stroke / 2);
        out << ' ';
        out.point(i.L, Bw);
        out << 'Z';
    } else if (shape == QLatin1String("database")) {
        // Half the cap is the vertical radius of the ellipse: the top arc starts that far below
        // the top edge and the bottom arc ends that far above the lower one.
        const double ry = lay::databaseCap(u) / 2;
        const double rx = i.W / 2;
        out << 'M';
        out.point(i.L, i.T + ry);
        out << 'A';
        out.point(rx, ry);
        out << std::string_view(" 0 0 1 ");
        out.point(i.R, i.T + ry);
        out << 'V';
        out.number(i.B - ry);
        out << 'A';
        out.point(rx, ry);
        out << std::string_view(" 0 0 1 ");
        out.point(i.L, i.B - ry);
        // Closing the path draws the left side, so no separate line is written for it.
        out << 'Z';
    } else if (shape == QLatin1String("delay")) {
        // On a box at least as wide as it is high this is half the height, which makes the right
        // end a half circle.
        const double r = std::min(i.W / 2, i.H / 2);
        out << 'M';
        out.point(i.L, i.T);
        out << 'H';
        out.number(i.R - r);
        out << 'A';
        out.point(r, r);
        out << std::string_view(" 0 0 1 ");
        out.point(i.R - r, i.B);
        out << 'H';
        out.number(i.L);
        out << 'Z';
    } else {
        // Any other shape, including a plain step, gets a rectangle with slightly rounded corners.
        writeRoundedRect(out, i.L, i.T, i.W, i.H, lay::rounded(0.5 * u));
    }
}

// The second figure of a subprocess or database; false, with nothing written, for other shapes.
bool writeInner(Out &out, const QString &shape, const QRectF &box, double u, double stroke)
{
    // Takes the same box and stroke as writeOutline(), so that the second figure meets the outline
    // exactly.
    const Inset i(box, stroke);
    if (shape == QLatin1String("subprocess")) {
        // Two vertical bars, each this far in from its side. writeNoteMark() uses the same
        // distance to keep clear of the right one.
        const double bar = lay::rounded(0.5 * u);
        out << 'M';
        out.point(i.L + bar, i.T);
        out << 'V';
        out.number(i.B);
        out << 'M';
        out.point(i.R - bar, i.T);
        out << 'V';
        out.number(i.B);
        return true;
    }
    if (shape == QLatin1String("database")) {
        // Same end points and radii as the outline's top arc, but with the opposite sweep: the
        // curve passes below and completes the ellipse of the lid.
        const double ry = lay::databaseCap(u) / 2;
        out << 'M';
        out.point(i.L, i.T + ry);
        out << 'A';
        out.point(i.W / 2, ry);
        out << std::string_view(" 0 0 0 ");
        out.point(i.R, i.T + ry);
        return true;
    }
    return false;
}

// The mark of a gate whose shape is already effective; false, with nothing written, for others.
bool writeGateMark(Out &out, const QString &shape, double cx, double cy, double g)
{
    // A plus sign whose arms each reach g from the centre.
    if (shape == QLatin1String("parallelGate")) {
        out << 'M';
        out.point(cx - g, cy);
        out << 'H';
        out.number(cx + g);
        out << 'M';
        out.point(cx, cy - g);
        out << 'V';
        out.number(cy + g);
        return true;
    }
    if (shape == QLatin1String("exclusiveGate")) {
        // The diagonals reach less far along each axis because they are longer than their offset:
        // for g of 5 they go 4 out and 4 down, about 5.7 in length.
        const double e = 0.8 * g;
        out << 'M';
        out.point(cx - e, cy - e);
        out << 'L';
        out.point(cx + e, cy + e);
        out << 'M';
        out.point(cx + e, cy - e);
        out << 'L';
        out.point(cx - e, cy + e);
        return true;
    }
    if (shape == QLatin1String("inclusiveGate")) {
        // The circle is made of two half arcs, since an SVG arc that ends where it starts draws
        // nothing.
        const auto arc = [&] {
            out << 'A';
            out.point(g, g);
            out << std::string_view(" 0 1 0 ");
        };
        out << 'M';
        out.point(cx - g, cy);
        arc();
        out.point(cx + g, cy);
        arc();
        out.point(cx - g, cy);
        out << 'Z';
        return true;
    }
    return false;
}

// Draws a small arrow pointing to the upper right: a diagonal, then a corner at its tip. It sits 4
// in from the top and right edges of the box.
void writeNoteMark(Out &out, const QString &shape, const QRectF &box, double u)
{
    const double m = lay::rounded(0.55 * u);
    // On a subprocess the mark moves left past the right-hand bar, with 2 to spare.
    const double b = shape == QLatin1String("subprocess") ? lay::rounded(0.5 * u) + 2 : 0;
    const double top = box.y() + 4;
    const double left = box.x() + box.width() - 4 - m - b;
    out << 'M';
    out.point(left, top + m);
    out << 'L';
    out.point(left + m, top);
    out << 'M';
    out.point(left + 0.35 * m, top);
    out << 'H';
    out.number(left + m);
    out << 'V';
    out.number(top + 0.65 * m);
}

// Needs at least two points, since it reads the first and last segments. Line and head go to
// separate writers because one is stroked and the other filled. For a route from (0,0) to (50,0)
// the line runs from 2 to 43, the tip lies at 48 and the base at 42, so the line reaches 1 into
// the head and leaves no gap.
void writeConnector(Out &line, Out &head, const QList<QPointF> &points)
{
    const qsizetype n = points.size() - 1;
    // Directions come from signs alone, which gives unit lengths for horizontal and vertical
    // segments; the offsets below count on that for the first and last one.
    const double sx0 = sign(points[1].x() - points[0].x()), sy0 = sign(points[1].y() - points[0].y());
    const double sx = sign(points[n].x() - points[n - 1].x()), sy = sign(points[n].y() - points[n - 1].y());
    line << 'M';
    line.point(points[0].x() + 2 * sx0, points[0].y() + 2 * sy0);
    // Inner bends are kept as they are; a route of two points has none and skips the loop.
    for (qsizetype i = 1; i < n; ++i) {
        line << 'L';
        line.point(points[i].x(), points[i].y());
    }
    line << 'L';
    line.point(points[n].x() - 7 * sx, points[n].y() - 7 * sy);
    // The tip stops 2 short of the route's end, the same gap the line leaves at its start.
    const double ex = points[n].x() - 2 * sx, ey = points[n].y() - 2 * sy;
    head << 'M';
    head.point(ex, ey);
    head << 'L';
    // The base corners lie 6 behind the tip and 3.6 to either side; swapping the direction's
    // components, with one sign changed, gives the sideways offset.
    head.point(ex - 6 * sx - 3.6 * sy, ey - 6 * sy + 3.6 * sx);
    head << 'L';
    head.point(ex - 6 * sx + 3.6 * sy, ey - 6 * sy - 3.6 * sx);
    head << 'Z';
}

// What the picture draws, measured and laid out: the same for both ways of writing it.
struct Measured {
    lay::Layout layout;
    // The wrapped label of every connection that has one.
    QList<std::optional<WrappedText>> labels;
    // Every step's lines at its wrap width in the layout.
    QList<WrappedText> texts;
};

Measured measure(const Diagram &diagram, bool remember);

} // namespace

// Follows the box exactly, without the stroke inset that step outlines get.
QString roundedRect(const QRectF &box, double radius)
{
    Out out;
    writeRoundedRect(out, box.x(), box.y(), box.width(), box.height(), radius);
    return out.take();
}

// Resolves the shape name first, because the writers compare against effective names. The second
// path is absent, not empty, for shapes that have none, so a caller can tell whether to draw it.
StepOutline stepOutline(const QString &shapeName, const QRectF &box, double u, double stroke)
{
    const QString shape = effectiveShape(shapeName);
    Out outline;
    writeOutline(outline, shape, box, u, stroke);
    Out inner;
    if (!writeInner(inner, shape, box, u, stroke))
        return {outline.take(), std::nullopt};
    return {outline.take(), inner.take()};
}

std::optional<QString> gateMark(const QString &shapeName, double cx, double cy, double g)
{
    Out out;
    // Returns nothing for a shape that is not a gate, in which case the writer has added no text
    // either.
    if (!writeGateMark(out, effectiveShape(shapeName), cx, cy, g))
        return std::nullopt;
    return out.take();
}

QString noteMark(const QString &shapeName, const QRectF &box, double u)
{
    Out out;
    writeNoteMark(out, effectiveShape(shapeName), box, u);
    return out.take();
}

// The part of the box in which text is centred. It leaves out the document's wave at the bottom,
// the database's lid at the top and the delay's round end on the right, so that text looks centred
// in what remains.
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
    // Estimates of the final length; an empty list gives 0, which the writer raises to its
    // minimum. The list itself needs at least two points, as writeConnector() does.
    Out line(16 * points.size());
    Out head(48);
    writeConnector(line, head, points);
    return {line.take(), head.take()};
}

// Measures the text as a single line: a line break counts as zero width and does not start a new
// line.
int textWidth(const QString &text, int fontSize)
{
    const CodePoints points = toUcs4(text);
    return pixels(widthSum(points.data(), points.size()), fontSize);
}

namespace {

// Wrapping as first written, with a list of code points for every paragraph, word and line: the
// plain form the range wrapping is held against.
WrappedText wrapTextPlainly(const QString &text, std::optional<double> maxWidth, int fontSize)
{
    // Without a limit everything fits. The comparison uses the rounded-up pixels, the same figure
    // that is later reported as the width.
    const auto fits = [&](std::int64_t sum) { return !maxWidth || pixels(sum, fontSize) <= *maxWidth; };
    QList<CodePoints> lines;
    for (const CodePoints &paragraph : splitAt(toUcs4(text), U'\n')) {
        CodePoints current;
        std::int64_t currentSum = 0;
        for (const CodePoints &word : splitAt(paragraph, U' ')) {
            const std::int64_t wordSum = widthSum(word.data(), word.size());
            // The first word on a line brings no space with it, so a leading space is dropped,
            // while doubled spaces between words stay.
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
            // At least two code points must be left to cut. A single one that is too wide stays
            // whole and makes the line wider than the limit.
            while (maxWidth && !fits(restSum) && word.size() - start >= 2) {
                const size_t length = word.size() - start;
                // Taking at least one code point per piece guarantees progress, however narrow the
                // limit.
                size_t j = 1;
                std::int64_t prefix = advance(word[start]);
                // Stops one short of the rest, so something is left to carry on as the current
                // line.
                for (size_t k = 2; k <= length - 1; ++k) {
                    prefix += advance(word[start + k - 1]);
                    if (!fits(prefix))
                        break;
                    j = k;
                }
                // Measured again over the piece taken, because the running prefix may already
                // include the code point that did not fit.
                const std::int64_t cut = widthSum(word.data() + start, j);
                lines.append(CodePoints(word.begin() + qsizetype(start), word.begin() + qsizetype(start + j)));
                start += j;
                restSum -= cut;
            }
            // What is left of the word opens the next line, and following words may still join it.
            current.assign(word.begin() + qsizetype(start), word.end());
            currentSum = restSum;
        }
        // Every paragraph ends in a line, even an empty one, so blank lines keep their height.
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

} // namespace

WrappedText wrapText(const QString &text, std::optional<double> maxWidth, int fontSize)
{
    return wrapText(text, maxWidth, fontSize, Writing::oneBuffer);
}

// Both forms must give the same lines and sizes; this one avoids the many small lists of the plain
// form.
WrappedText wrapText(const QString &text, std::optional<double> maxWidth, int fontSize, Writing writing)
{
    if (writing == Writing::plain)
        return wrapTextPlainly(text, maxWidth, fontSize);
    const auto fits = [&](std::int64_t sum) { return !maxWidth || pixels(sum, fontSize) <= *maxWidth; };
    // Every line is one run of the text's code points: words join with the one space that
    // separated them, and a cut word goes on where its piece ended. So lines are kept as ranges,
    // without a list of code points for every paragraph, word and line.
    const CodePoints points = toUcs4(text);
    const char32_t *p = points.data();
    const size_t size = points.size();
    std::vector<std::pair<size_t, size_t>> lines;
    size_t paragraph = 0;
    while (true) {
        // Without a further line break the search returns the end of the text, which also ends the
        // outer loop below.
        const size_t paragraphEnd = size_t(std::find(p + paragraph, p + size, U'\n') - p);
        // The current line is [from, to), empty when they meet.
        size_t from = paragraph;
        size_t to = paragraph;
        std::int64_t currentSum = 0;
        size_t wordStart = paragraph;
        while (true) {
            const size_t wordEnd = size_t(std::find(p + wordStart, p + paragraphEnd, U' ') - p);
            const std::int64_t wordSum = widthSum(p + wordStart, wordEnd - wordStart);
            // Taken before the line changes, because it decides both the width of the joining
            // space and where the line starts.
            const bool empty = from == to;
            const std::int64_t candidateSum = empty ? wordSum : currentSum + advance(U' ') + wordSum;
            if (fits(candidateSum)) {
                // An empty line moves its start to the word, which skips a leading space just as
                // the plain form does.
                if (empty)
                    from = wordStart;
                // Extending the end is enough to join the word, since the range then takes in the
                // space before it too.
                to = wordEnd;
                currentSum = candidateSum;
            } else {
                if (!empty)
                    lines.emplace_back(from, to);
                // Cut the word where it stops fitting: prefix widths come from one running sum.
                size_t start = wordStart;
                std::int64_t restSum = wordSum;
                // With "aaaa" at size 10 and a limit of 12, one letter measures 6, two 12 and
                // three 17. The first pass takes "aa"; the remaining "aa" measures 12, fits, and
                // becomes the current line.
                while (maxWidth && !fits(restSum) && wordEnd - start >= 2) {
                    const size_t length = wordEnd - start;
                    size_t j = 1;
                    std::int64_t prefix = advance(p[start]);
                    for (size_t k = 2; k <= length - 1; ++k) {
                        prefix += advance(p[start + k - 1]);
                        if (!fits(prefix))
                            break;
                        j = k;
                    }
                    lines.emplace_back(start, start + j);
                    restSum -= widthSum(p + start, j);
                    start += j;
                }
                // The rest of the word becomes the line. For an empty word after a full line this
                // range is empty, so a trailing space that does not fit adds a blank line, as in
                // the plain form.
                from = start;
                to = wordEnd;
                currentSum = restSum;
            }
            // Tested after handling the word, so a space at the end of the paragraph still
            // contributes its empty word.
            if (wordEnd == paragraphEnd)
                break;
            wordStart = wordEnd + 1;
        }
        lines.emplace_back(from, to);
        // A text that ends in a line break goes round once more with an empty paragraph and gets a
        // last blank line.
        if (paragraphEnd == size)
            break;
        paragraph = paragraphEnd + 1;
    }
    WrappedText wrapped;
    wrapped.lines.reserve(qsizetype(lines.size()));
    for (const auto &[start, end] : lines) {
        wrapped.lines.append(fromUcs4(p + start, end - start));
        // The reported width is that of the widest line and not the limit, so boxes can shrink to
        // their text. It exceeds the limit when a single code point does.
        wrapped.width = std::max<double>(wrapped.width, pixels(widthSum(p + start, end - start), fontSize));
    }
    // Uses a whole-pixel line height; the drawing constants for line spacing depend on this same
    // rounding.
    wrapped.height = std::ceil(1.25 * fontSize) * double(lines.size());
    return wrapped;
}

QString number(double value)
{
    char text[32];
    return QString::fromLatin1(text, formatNumber(value, text));
}

namespace {

// Gathers what the layout needs and keeps the wrapped lines for drawing. With remember set,
// repeated labels and words are measured once; without it everything goes through the plain forms.
// The results must be the same either way.
Measured measure(const Diagram &diagram, bool remember)
{
    QStringList shapes;
    for (const Step &step : diagram.steps)
        shapes.append(step.shape);
    const QList<Connection> connections = diagram.connections();
    Measured measured;
    QList<lay::Edge> edges;
    // A large diagram repeats its way labels ("Yes", "No"): each distinct one is wrapped once.
    QHash<QString, WrappedText> wrappedLabels;
    for (const Connection &connection : connections) {
        lay::Edge edge{connection.from, connection.to, std::nullopt};
        std::optional<WrappedText> label;
        if (connection.label) {
            // The plain path wraps each label afresh, so it does not depend on the cache.
            if (!remember) {
                label = wrapTextPlainly(*connection.label, lay::labelWrapWidth(kUnit), kLabelSize);
            } else {
                auto known = wrappedLabels.constFind(*connection.label);
                if (known == wrappedLabels.constEnd())
                    known = wrappedLabels.insert(*connection.label,
                                                 wrapText(*connection.label, lay::labelWrapWidth(kUnit), kLabelSize));
                label = *known;
            }
            // The layout gets the label's box, made from its wrapped size, and can leave room for
            // it.
            edge.labelSize = lay::labelBox(QSizeF(label->width, label->height));
        }
        edges.append(edge);
        // Appended even without a label, which keeps this list in step with the edges; the writers
        // look labels up by route index.
        measured.labels.append(label);
    }
    // The width of the longest word of each step, or 0 for a step without words, handed to the
    // layout as its minimum.
    QList<double> minimumWidths;
    QHash<QString, int> wordWidths;
    for (const Step &step : diagram.steps) {
        int widest = 0;
        for (const QString &word : lay::words(step.text)) {
            if (!remember) {
                widest = std::max(widest, textWidth(word, kUnit));
                continue;
            }
            auto known = wordWidths.constFind(word);
            if (known == wordWidths.constEnd())
                known = wordWidths.insert(word, textWidth(word, kUnit));
            widest = std::max(widest, *known);
        }
        minimumWidths.append(widest);
    }
    // The last wrapping of every step, with its width: the lines drawn are those of the layout's
    // wrap width, which the last measuring pass has just made.
    QList<std::optional<std::pair<double, WrappedText>>> wrapped(diagram.steps.size());
    const Writing writing = remember ? Writing::oneBuffer : Writing::plain;
    // Called by the layout with a step and a trial width. It holds references to the diagram and
    // to wrapped, so it must not be kept beyond this function.
    const lay::SizeFunction size = [&diagram, &wrapped, writing](int index, double wrapWidth) {
        const Step &step = diagram.steps.at(index);
        auto &last = wrapped[index];
        // One wrapping is remembered per step, and an exact match of the width is meant: the
        // layout may ask again with the very same number.
        if (!last || last->first != wrapWidth)
            last = std::make_pair(wrapWidth, wrapText(step.text, wrapWidth, kUnit, writing));
        const WrappedText &text = last->second;
        return lay::stepSize(step.shape, QSizeF(text.width, text.height), kUnit, !step.text.isEmpty(), wrapWidth);
    };
    measured.layout =
        lay::compute(shapes, edges, {diagram.direction, kMaxWidth, double(kUnit)}, minimumWidths, size);
    const lay::Layout &layout = measured.layout;
    // Stops at the shorter of steps and boxes, the same bound the writers use, so each index they
    // read in texts exists.
    for (qsizetype i = 0; i < diagram.steps.size() && i < layout.boxes.size(); ++i) {
        const double wrapWidth = i < layout.wrapWidths.size() ? layout.wrapWidths[i] : kMaxWidth;
        const auto &last = wrapped[i];
        // The remembered wrapping is used only if it was made at the final width; otherwise the
        // text is wrapped again, so drawn lines agree with the chosen layout.
        measured.texts.append(last && last->first == wrapWidth
                                  ? last->second
                                  : wrapText(diagram.steps[i].text, wrapWidth, kUnit, writing));
    }
    return measured;
}

// Appends the whole picture to one buffer. Order in the text is order of painting, so connectors
// come before the steps that cover them.
QString written(const Diagram &diagram, const Measured &measured)
{
    const lay::Layout &layout = measured.layout;
    const double W = layout.width;
    const double H = layout.height;
    // About 150 code units per route and 300 per step, so the buffer rarely grows.
    Out out(160 * layout.routes.size() + 320 * diagram.steps.size() + 1024);
    out << std::string_view("<svg");
    attribute(out, "xmlns", std::string_view("http://www.w3.org/2000/svg"));
    numberAttribute(out, "width", W);
    numberAttribute(out, "height", H);
    out << std::string_view(" viewBox=\"0 0 ");
    out.point(W, H);
    out << '"';
    attribute(out, "role", std::string_view("img"));
    out << std::string_view(" aria-label=\"");
    // The description is built from the user's texts, so it must be escaped before it stands
    // inside an attribute.
    out.escaped(QString(QStringLiteral("Process diagram: ") + description(diagram)));
    out << '"';
    attribute(out, "font-family", std::string_view("Helvetica, Arial, sans-serif"));
    attribute(out, "font-size", std::string_view("14"));
    out << '>';

    // The lines go into the picture as they are made and the arrowheads wait in their own group.
    Out heads(64 * layout.routes.size());
    out << std::string_view(R"(<g fill="none" stroke="#9AA0A8" stroke-width="1.5" stroke-linejoin="round">)");
    for (const lay::Route &route : layout.routes) {
        // writeConnector() needs two points. Skipping here does not shift the labels, which are
        // matched by route index further down.
        if (route.points.size() < 2)
            continue;
        out << std::string_view("<path d=\"");
        heads << std::string_view("<path d=\"");
        writeConnector(out, heads, route.points);
        out << std::string_view("\"/>");
        heads << std::string_view("\"/>");
    }
    out << std::string_view(R"(</g><g fill="#9AA0A8">)") << heads << std::string_view("</g>");

    for (qsizetype i = 0; i < diagram.steps.size() && i < layout.boxes.size(); ++i) {
        const Step &step = diagram.steps[i];
        const QRectF box = layout.boxes[i];
        const QString shape = effectiveShape(step.shape);
        const QString stroke = strokeColor(step.color);
        // A filled step uses its stroke colour inside as well, and then text and marks turn white
        // to stay readable.
        const QString fill = step.filled ? stroke : fillColor(step.color);
        const std::string_view textColour = step.filled ? "#FFFFFF" : "#1D1D1F";
        // A view into stroke, valid because that string lives until the end of this round of the
        // loop.
        const QStringView mark = step.filled ? QStringView(u"#FFFFFF") : QStringView(stroke);
        const bool end = shape == QLatin1String("end");
        const double strokeWidth = end ? 3 : 1.5;
        out << std::string_view("<path d=\"");
        writeOutline(out, shape, box, kUnit, strokeWidth);
        out << '"';
        attribute(out, "fill", fill);
        attribute(out, "stroke", stroke);
        numberAttribute(out, "stroke-width", strokeWidth);
        out << std::string_view(R"( stroke-linejoin="round"/>)");
        // Has to name exactly the shapes writeInner() draws, because the element is opened before
        // the call and its result is not looked at.
        if (shape == QLatin1String("subprocess") || shape == QLatin1String("database")) {
            out << std::string_view("<path d=\"");
            writeInner(out, shape, box, kUnit, strokeWidth);
            out << std::string_view(R"(" fill="none")");
            attribute(out, "stroke", mark);
            out << std::string_view(R"( stroke-width="1.5"/>)");
        }
        const WrappedText &text = measured.texts[i];
        const QRectF area = textArea(shape, box, kUnit);
        // Centred in the text area and not in the box, which differ for documents, databases and
        // delays.
        const double cx = area.x() + area.width() / 2;
        const double cy = area.y() + area.height() / 2;
        const double th = text.height;
        double top = cy - th / 2;
        if (isGate(shape)) {
            const bool bare = step.text.isEmpty();
            const double band = 17;
            // Mark and text are centred together as one block. With text 18 high around y 100, the
            // block starts at 82.5, the mark's centre is at 91 and the text begins at 99.5.
            const double start = cy - (band + th) / 2;
            if (!bare)
                top = start + band;
            out << std::string_view("<path d=\"");
            // A gate without text gets a larger mark in the very centre, with a thicker line.
            writeGateMark(out, shape, cx, bare ? cy : start + band / 2, bare ? 6 : 5);
            out << std::string_view(R"(" fill="none")");
            attribute(out, "stroke", mark);
            attribute(out, "stroke-width", std::string_view(bare ? "2.25" : "1.75"));
            out << std::string_view(R"( stroke-linecap="round"/>)");
        }
        if (step.note) {
            out << std::string_view("<path d=\"");
            writeNoteMark(out, shape, box, kUnit);
            out << std::string_view(R"(" fill="none")");
            attribute(out, "stroke", mark);
            out << std::string_view(R"( stroke-width="1.25" stroke-linecap="round"/>)");
        }
        // A step without text still has one empty wrapped line, which is not drawn.
        if (!step.text.isEmpty()) {
            for (qsizetype j = 0; j < text.lines.size(); ++j) {
                if (text.lines[j].isEmpty())
                    continue;
                numberAttribute(out << std::string_view("<text"), "x", cx);
                // Middle of the line plus the baseline offset. Two lines around y 50 have height
                // 36 and top 32, which puts the baselines at 45.9 and 63.9.
                numberAttribute(out, "y", top + (double(j) + 0.5) * kTextLine + kTextBaseline);
                out << std::string_view(R"( text-anchor="middle")");
                attribute(out, "fill", textColour);
                out << '>';
                out.escaped(text.lines[j]);
                out << std::string_view("</text>");
            }
        }
    }

    bool anyLabel = false;
    for (qsizetype r = 0; r < layout.routes.size(); ++r) {
        const lay::Route &route = layout.routes[r];
        // Needs both a place from the layout and a wrapped text at the same index; either one may
        // be absent.
        if (!route.label || r >= measured.labels.size() || !measured.labels[r])
            continue;
        // The group is opened at the first label drawn, so a diagram without labels gets no empty
        // group.
        if (!anyLabel)
            out << std::string_view(R"(<g font-size="12" fill="#6E6E73" text-anchor="middle">)");
        anyLabel = true;
        const QRectF rect = *route.label;
        const QStringList &lines = measured.labels[r]->lines;
        const double n = double(lines.size());
        for (qsizetype j = 0; j < lines.size(); ++j) {
            if (lines[j].isEmpty())
                continue;
            numberAttribute(out << std::string_view("<text"), "x", rect.x() + rect.width() / 2);
            // Lines are spread evenly around the middle of the rectangle. For two lines around y
            // 50 the baselines are at 46.7 and 61.7.
            numberAttribute(out, "y", rect.y() + rect.height() / 2 + (double(j) + 0.5 - n / 2) * kLabelLine +
                                          kLabelBaseline);
            out << '>';
            out.escaped(lines[j]);
            out << std::string_view("</text>");
        }
    }
    if (anyLabel)
        out << std::string_view("</g>");
    out << std::string_view("</svg>");
    return out.take();
}

// The picture as it was first put together, a string per attribute, path and number: the plain
// form the one-buffer writer is held against.
QString plainAttribute(const char *name, const QString &value)
{
    // Writes the value unescaped, so callers escape user text before passing it in.
    return u' ' + QLatin1String(name) + QStringLiteral("=\"") + value + u'"';
}

// Must give the same text as written(), down to the order of attributes and the rounding of
// numbers, which both get from formatNumber().
QString writtenPlainly(const Diagram &diagram, const Measured &measured)
{
    const lay::Layout &layout = measured.layout;
    const auto attribute = plainAttribute;
    const double W = layout.width;
    const double H = layout.height;
    QString out = QStringLiteral("<svg") + attribute("xmlns", QStringLiteral("http://www.w3.org/2000/svg")) +
                  attribute("width", number(W)) + attribute("height", number(H)) +
                  attribute("viewBox", QStringLiteral("0 0 ") + number(W) + u' ' + number(H)) +
                  attribute("role", QStringLiteral("img")) +
                  attribute("aria-label", velm::html::escape(QStringLiteral("Process diagram: ") + description(diagram))) +
                  attribute("font-family", QStringLiteral("Helvetica, Arial, sans-serif")) +
                  attribute("font-size", QStringLiteral("14")) + u'>';

    // Heads are collected apart and added after the lines, because they belong to a group that is
    // filled instead of stroked.
    QString heads;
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
        // Safe to index because measure() fills the texts under the same bound as this loop.
        const WrappedText &text = measured.texts[i];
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
                // Moves the text below the band kept for the mark; a gate without text leaves top
                // unchanged.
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
    // Built from the start but added to the picture only if some label was met.
    QString labelGroup = QStringLiteral("<g") + attribute("font-size", QStringLiteral("12")) +
                         attribute("fill", QStringLiteral("#6E6E73")) + attribute("text-anchor", QStringLiteral("middle")) +
                         u'>';
    for (qsizetype r = 0; r < layout.routes.size(); ++r) {
        const lay::Route &route = layout.routes[r];
        if (!route.label || r >= measured.labels.size() || !measured.labels[r])
            continue;
        anyLabel = true;
        const QRectF rect = *route.label;
        const QStringList &lines = measured.labels[r]->lines;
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
    return out;
}

} // namespace

Drawing drawing(const Diagram &diagram)
{
    return drawing(diagram, Writing::oneBuffer);
}

// The choice of writing applies to both halves, measuring and output, so the plain form shares as
// little as possible with the fast one.
Drawing drawing(const Diagram &diagram, Writing writing)
{
    const bool plain = writing == Writing::plain;
    const Measured measured = measure(diagram, !plain);
    Drawing result;
    result.svg = plain ? writtenPlainly(diagram, measured) : written(diagram, measured);
    // Judged from the layout's own size, before any scaling.
    result.tall = isTall(measured.layout.width, measured.layout.height);
    return result;
}

// Tells whether the picture is higher than 960 once it is shrunk to the maximum width. A size of
// 1360 by 1800 is halved to a height of 900 and is not tall; 680 by 1000 stays as it is and is.
bool isTall(double width, double height)
{
    // Narrower pictures are not enlarged, and a width of zero keeps scale 1 instead of dividing by
    // it.
    const double scale = width > 0 && kMaxWidth / width < 1 ? kMaxWidth / width : 1;
    return scale * height > 960;
}

} // namespace velm::process::svg
