// A Paper Note written as a .note package: the entries as Python's zipfile and plistlib read them,
// the package's limits, what is left out and counted, the order of the UUIDs, and seeded notes
// that come back through our own import as they were drawn.
#include "document/inkcodec.h"
#include "notability/export.h"
#include "notability/import.h"
#include "notability/shapes.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

// Builds small Paper Notes in memory, writes them as .note packages and checks the bytes. The
// helpers at the top make the strokes, pictures and pages; the package is then read back either as
// JSON, from a reading of its ZIP entries and property lists, or through the import. seededNote
// draws a random note and records in the same pass what the import should return, so roundTrips
// can compare the two page by page. Two writing routes are held against each other: both must give
// the same bytes, counts and refusals. The stroke type is registered as a metatype so that a data
// row can carry one.
Q_DECLARE_METATYPE(velm::paper::InkStroke)

namespace tst_export {

namespace notability = velm::notability;
namespace paper = velm::paper;
using namespace velm::testing::plist;

namespace {

// Samples go through the real codec, so the stroke holds the same base64 text a stored one would.
// Both codec results are dereferenced unchecked: callers must pass samples that fit the layout. An
// empty list is allowed and gives a stroke with n = 0, which strokesLeftOut uses.
paper::InkStroke inkOf(const QString &brush, const std::vector<velm::ink::InkSample> &samples,
                       const QString &layout = QString())
{
    paper::InkStroke stroke;
    stroke.id = QStringLiteral("s");
    stroke.brush = brush;
    stroke.color = QStringLiteral("#204080");
    stroke.width = 2;
    stroke.ch = layout;
    const paper::Points points = *velm::ink::pointsFromSamples(samples, layout);
    stroke.n = qint64(samples.size());
    stroke.pts = velm::ink::toBase64(*velm::ink::encodePoints(points));
    return stroke;
}

// A sine wave rather than a straight line: x advances 2 points a sample and y swings 10 points
// either way. 30 samples from x = 10 end at x = 68.
std::vector<velm::ink::InkSample> lineSamples(double x, double y, int n)
{
    std::vector<velm::ink::InkSample> samples;
    for (int i = 0; i < n; ++i) {
        velm::ink::InkSample s;
        s.x = x + i * 2;
        s.y = y + std::sin(i * 0.3) * 10;
        samples.push_back(s);
    }
    return samples;
}

// The PNG is written straight into the byte array through the buffer. Tests give their pictures
// different colours or sizes, so that the bytes tell which picture ended up in which entry.
QByteArray pngOf(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Only the placed object is made here. Its pixel data is looked up by resourceId in
// ExportInput::pictures, so a test can leave that out and get a picture without data.
paper::PaperImage pictureOf(const QString &resourceId, double x, double y, double w, double h)
{
    paper::PaperImage picture;
    picture.id = resourceId + QStringLiteral("-object");
    picture.resourceId = resourceId;
    picture.x = x;
    picture.y = y;
    picture.w = w;
    picture.h = h;
    return picture;
}

// 612 by 792 points is 8.5 by 11 inches at 72 points an inch. The size is set on each page as well
// as named on the paper, and roundTrips expects exactly this size back.
paper::Paper letterPaper(int pages)
{
    paper::Paper p;
    p.size = QStringLiteral("letter");
    p.templateName = QStringLiteral("ruled");
    for (int i = 0; i < pages; ++i) {
        paper::PaperPage page;
        page.size = QSizeF(612, 792);
        p.pages.push_back(page);
    }
    return p;
}

// One letter page of that many two-point lines, then closed outlines of those many points each.
paper::Paper shapesPaper(int lines, const QList<int> &polygons)
{
    // Used to reach the ink limits cheaply. A two-point line is written as one curve of 4 points,
    // a closed outline of n points as one curve of 3n + 1, so the lines push the curve count and
    // the outlines the point count.
    paper::Paper p = letterPaper(1);
    for (int i = 0; i < lines; ++i) {
        paper::PaperShape line;
        line.shape = QStringLiteral("line");
        // The remainder keeps x between 0 and 499, inside the page's 612 points, however many
        // lines are asked for.
        line.points = {{double(i % 500), 10}, {double(i % 500), 20}};
        p.pages[0].objects.emplace_back(std::move(line));
    }
    for (const int n : polygons) {
        paper::PaperShape polygon;
        polygon.shape = QStringLiteral("rect");
        polygon.points.reserve(std::size_t(n));
        for (int i = 0; i < n; ++i)
            polygon.points.push_back({double(i % 600), double(i % 7)});
        p.pages[0].objects.emplace_back(std::move(polygon));
    }
    return p;
}

// The dates are fixed instead of taken from the clock, so the same paper gives the same package on
// each run. The paper is taken by value and moved on, which spares a second copy of the large
// ones.
notability::ExportInput inputOf(paper::Paper p, const QString &title = QStringLiteral("Lecture"))
{
    notability::ExportInput input;
    input.title = title;
    input.created = QDateTime(QDate(2025, 11, 2), QTime(8, 15, 30), Qt::UTC);
    // The second is even on purpose of the comparison in anEmptyNote: ZIP entry times count in
    // steps of two seconds, so an odd one couldn't come back exactly.
    input.modified = QDateTime(QDate(2026, 1, 10), QTime(18, 30, 20), Qt::UTC);
    input.paper = std::move(p);
    return input;
}

// Names keep the order in which the reading lists them, so a comparison with a list checks the
// order of the entries as well as their presence.
QStringList entryNames(const QJsonObject &reading)
{
    QStringList names;
    for (const QJsonValue &e : reading.value("zip").toObject().value("entries").toArray())
        names << e.toObject().value("name").toString();
    return names;
}

// A missing entry gives an empty object. Its "data" then reads as an empty string, so the byte
// comparisons in the tests fail instead of crashing.
QJsonObject entryNamed(const QJsonObject &reading, const QString &name)
{
    for (const QJsonValue &e : reading.value("zip").toObject().value("entries").toArray())
        if (e.toObject().value("name").toString() == name)
            return e.toObject();
    return {};
}

// An empty string means the package was written. Only notability::Failure is caught; another
// exception goes on to the test runner and fails the test there.
QString failureOf(const notability::ExportInput &input)
{
    try {
        notability::writeNotePackage(input, {});
    } catch (const notability::Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
    return QString();
}

// --- seeded notes for the round trip --------------------------------------------------------------

struct Drawn {
    // The brush after the import's mapping, so one of highlighter, pencil or fountain, not the
    // brush the note was drawn with.
    QString brush;
    // Upper case, since the imported colour is compared as text.
    QString color;
    double width = 0;
    // No value stands for a stroke that is fully opaque. That differs from a stored 1.0 when the
    // two optionals are compared.
    std::optional<double> opacity;
    // Where it is drawn on its page, in page points.
    std::vector<QPointF> path;
};

// The point is projected onto the line through a and b, and the clamp keeps the foot inside the
// segment. For a = (0, 0), b = (10, 0) and p = (13, 4), t is 1.3, clamped to 1, so the distance is
// measured to b and is 5. If a and b coincide, t is 0, which avoids a division by zero and gives
// the distance to a.
double pointToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0) : 0.0;
    const QPointF nearest = a + t * ab;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// A path of one point has no segment, so the loop would leave the distance infinite; it is
// measured to the point itself instead. An empty path does give infinity, which no tolerance
// accepts.
double pointToPath(QPointF p, const std::vector<QPointF> &path)
{
    if (path.size() == 1)
        return std::hypot(p.x() - path[0].x(), p.y() - path[0].y());
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < path.size(); ++i)
        best = std::min(best, pointToSegment(p, path[i - 1], path[i]));
    return best;
}

// Measures from the points of each path to the segments of the other, so the two may be sampled at
// different places and still match. Both directions are needed: if b stops halfway along a
// 10-point line a, b's points all lie on a and give 0, and only a's far end shows the 5 points
// that are lost.
double hausdorff(const std::vector<QPointF> &a, const std::vector<QPointF> &b)
{
    double worst = 0;
    for (const QPointF &p : a)
        worst = std::max(worst, pointToPath(p, b));
    for (const QPointF &p : b)
        worst = std::max(worst, pointToPath(p, a));
    return worst;
}

// Gives the path in page points with the stroke's own matrix applied, so strokes with and without
// a matrix can be compared. The points must decode, as the result is dereferenced unchecked.
std::vector<QPointF> pathOf(const paper::InkStroke &stroke)
{
    std::vector<QPointF> path;
    for (const velm::ink::InkSample &s : velm::ink::samplesFromPoints(*stroke.points())) {
        QPointF p(s.x, s.y);
        if (stroke.m)
            p = QPointF(stroke.m->a * s.x + stroke.m->c * s.y + stroke.m->e, stroke.m->b * s.x + stroke.m->d * s.y + stroke.m->f);
        path.push_back(p);
    }
    return path;
}

// The corners run from (x, y) around the box, and keep that order through the matrix. Comparing
// them by index therefore notices a picture that is mirrored or turned by a half, though it covers
// the same area.
std::array<QPointF, 4> cornersOf(double x, double y, double w, double h, const std::optional<paper::Affine> &m)
{
    std::array<QPointF, 4> corners{QPointF(x, y), QPointF(x + w, y), QPointF(x + w, y + h), QPointF(x, y + h)};
    if (m)
        for (QPointF &c : corners)
            c = QPointF(m->a * c.x() + m->c * c.y() + m->e, m->b * c.x() + m->d * c.y() + m->f);
    return corners;
}

// The opacity a stroke's alpha byte comes back as.
std::optional<double> importedOpacity(const QString &family, quint8 alpha)
{
    // Alpha 128 is 0.502: a fountain stroke comes back at 0.5, a highlighter at 0.502 * 1.35 =
    // 0.68 after rounding. A pencil is capped at 0.6, so it never comes back without an opacity.
    double o = alpha / 255.0;
    if (family == QLatin1String("highlighter"))
        o = std::min(o * 1.35, 1.0);
    else if (family == QLatin1String("pencil"))
        o = std::min(o, 0.6);
    // Tested before the rounding below. Alpha 254 is 0.996, which passes this line and is then
    // rounded to a stored 1.0, not to "no value".
    if (o >= 1)
        return std::nullopt;
    // The floor of 0.05 keeps a nearly clear stroke visible, and the rounding to hundredths is
    // what lets roundTrips compare opacities for equality.
    return std::round(std::max(o, 0.05) * 100) / 100;
}

// The brush, colour, width, opacity and path each ink stroke or shape outline should come back as.
Drawn drawnOf(const paper::InkStroke &stroke)
{
    // Must be called while the stroke still has its points and matrix, before it is moved into the
    // page.
    Drawn d;
    // Only highlighter and pencil survive as themselves. The other seeded brushes, ballpoint and
    // marker among them, are expected back as fountain.
    d.brush = stroke.brush == QLatin1String("highlighter") || stroke.brush == QLatin1String("pencil")
                  ? stroke.brush
                  : QStringLiteral("fountain");
    d.color = stroke.color.toUpper();
    // The path is taken with the matrix applied, so the width has to be scaled too: a stroke 2
    // wide under a matrix of scale 1.3 is expected back 2.6 wide.
    d.width = (stroke.m ? stroke.m->scale() : 1.0) * stroke.width;
    // h is the opacity the alpha byte is made from, chosen so that importedOpacity undoes it. A
    // highlighter at 0.54 gives 0.54 / 1.35 = 0.4, which the import multiplies back to about 0.54;
    // with none set, 0.35 stands in. A pencil of 0.6 or more, or with none set, uses 1.0 and
    // returns at the cap of 0.6.
    double h = stroke.opacity.value_or(1.0);
    if (stroke.brush == QLatin1String("highlighter"))
        h = stroke.opacity ? *stroke.opacity / 1.35 : 0.35 / 1.35;
    else if (stroke.brush == QLatin1String("pencil"))
        h = stroke.opacity && *stroke.opacity < 0.6 ? *stroke.opacity : 1.0;
    d.opacity = importedOpacity(d.brush, notability::alphaByte(h));
    d.path = pathOf(stroke);
    return d;
}

// The input and what should come back from it are filled in the same pass. ink and pictures have
// one entry for each page, empty or not, so they can be indexed by page number.
struct SeededNote {
    notability::ExportInput input;
    // Per page: the ink in the order the import stacks it (highlighters below), and the pictures.
    std::vector<std::vector<Drawn>> ink;
    // In drawing order within a page. Read page after page, this is also the order by which
    // roundTrips numbers the pictures.
    std::vector<std::vector<paper::PaperImage>> pictures;
};

// One draw of 24 bits, padded to six digits: 255 becomes "#0000ff". The digits are lower case, so
// the expected colours are put in upper case where they are recorded.
QString colorOf(QRandomGenerator &random)
{
    return QStringLiteral("#%1").arg(random.bounded(0x1000000), 6, 16, QLatin1Char('0'));
}

// The whole note comes from one generator, so each draw shifts those after it. Adding, dropping or
// reordering a single draw, even an unused one, changes the notes and with them the digests in
// seededPackagesKeepTheirBytes_data.
SeededNote seededNote(quint32 seed)
{
    QRandomGenerator random(seed);
    const auto uniform = [&](double from, double to) { return from + random.generateDouble() * (to - from); };
    SeededNote note;
    // The upper bound of bounded is excluded, so a note has one to three pages.
    paper::Paper p = letterPaper(int(random.bounded(1, 4)));
    const QStringList brushes{"fountain", "ballpoint", "pencil", "marker", "highlighter"};
    const QStringList layouts{"", "p", "tp"};
    // The accented word and the emoji are there for the text comparison. The emoji takes two
    // UTF-16 units, so text cut or counted by the wrong unit would not match.
    const QStringList words{"alpha", "beta", "gamma", "delta", "\u00e9t\u00e9", "\U0001F600", "x"};
    // Runs on across the pages, which keeps the resource ids unique in the note; both the picture
    // data and the round trip look pictures up by them.
    int pictureCount = 0;
    for (std::size_t pageIndex = 0; pageIndex < p.pages.size(); ++pageIndex) {
        paper::PaperPage &page = p.pages[pageIndex];
        std::vector<Drawn> highlighters;
        std::vector<Drawn> others;
        std::vector<paper::PaperImage> pictures;
        const int objects = int(random.bounded(4, 12));
        for (int o = 0; o < objects; ++o) {
            // The first object is a stroke without a draw, so no page is without ink. After that 0
            // to 2 give a stroke, 3 a shape, 4 and 5 a picture, and 6 a text box.
            const int kind = o == 0 ? 0 : int(random.bounded(0, 7));
            if (kind <= 2) {
                std::vector<velm::ink::InkSample> samples;
                const int n = int(random.bounded(20, 120));
                double x = uniform(150, 450);
                double y = uniform(150, 600);
                double heading = uniform(-3.1, 3.1);
                for (int i = 0; i < n; ++i) {
                    velm::ink::InkSample s;
                    s.x = x;
                    s.y = y;
                    s.t = i * 8;
                    // The sine is scaled so that the pressure stays between 0.1 and 0.9, and the
                    // seed shifts its phase.
                    s.pressure = 0.5 + 0.4 * std::sin(i * 0.1 + seed);
                    samples.push_back(s);
                    // The heading turns by at most 0.25 radians for each step of 1.5 points, which
                    // gives a smooth wandering line. It is also drawn after the last sample, where
                    // it moves nothing but still advances the generator.
                    heading += uniform(-0.25, 0.25);
                    x += 1.5 * std::cos(heading);
                    y += 1.5 * std::sin(heading);
                }
                // Drawn one by one in the order the recorded digests were taken with: the order
                // of a call's arguments is the compiler's choice.
                const QString &layout = layouts.at(random.bounded(qsizetype(3)));
                const QString &brush = brushes.at(random.bounded(qsizetype(5)));
                paper::InkStroke stroke = inkOf(brush, samples, layout);
                stroke.color = colorOf(random);
                stroke.width = uniform(1, 6);
                // The opacity is drawn only if the toss says so. The other strokes keep none,
                // which exercises the defaults in drawnOf.
                if (random.bounded(2))
                    stroke.opacity = uniform(0.2, 1);
                if (random.bounded(2)) {
                    const double k = uniform(0.8, 1.3);
                    const double turn = uniform(-0.5, 0.5);
                    const double fx = random.bounded(2) ? -1 : 1;
                    // A turn with the same scale k on both axes, mirrored when fx is -1. As both
                    // columns have length k, the width grows by one factor in every direction, and
                    // a single number can describe it.
                    paper::Affine m{fx * k * std::cos(turn), fx * k * std::sin(turn), -k * std::sin(turn), k * std::cos(turn), 0, 0};
                    // About the first point, so the stroke stays where it started.
                    m.e = samples[0].x - (m.a * samples[0].x + m.c * samples[0].y);
                    m.f = samples[0].y - (m.b * samples[0].x + m.d * samples[0].y);
                    stroke.m = m;
                }
                (stroke.brush == QLatin1String("highlighter") ? highlighters : others).push_back(drawnOf(stroke));
                // The expectation above was taken first, because the stroke's contents are gone
                // after the move.
                page.objects.emplace_back(std::move(stroke));
            } else if (kind == 3) {
                paper::PaperShape shape;
                shape.id = QStringLiteral("shape");
                const QStringList names{"line", "arrow", "rect", "ellipse", "triangle", "diamond"};
                shape.shape = names.at(random.bounded(qsizetype(6)));
                const double x = uniform(100, 400);
                const double y = uniform(100, 550);
                const double w = uniform(20, 150);
                const double h = uniform(20, 150);
                // A line or arrow has its two ends, a triangle its three corners, and the rest,
                // the ellipse included, the four corners of a box.
                if (shape.shape == QLatin1String("line") || shape.shape == QLatin1String("arrow"))
                    shape.points = {{x, y}, {x + w, y + h}};
                else if (shape.shape == QLatin1String("triangle"))
                    shape.points = {{x, y + h}, {x + w / 2, y}, {x + w, y + h}};
                else
                    shape.points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
                shape.color = colorOf(random);
                shape.width = uniform(1, 4);
                if (random.bounded(2))
                    shape.opacity = uniform(0.3, 1);
                // Set on one shape in three whatever its kind, so it also lands on shapes other
                // than arrows.
                if (random.bounded(3) == 0)
                    shape.heads = QStringLiteral("both");
                // Placed at scale 1, the outlines are in page points.
                for (const notability::Curve &curve : notability::curvesOfShape(shape, 1, 0)) {
                    // One shape may give several curves, and each comes back as a stroke of its
                    // own, so there is one Drawn for each curve. They go to the strokes that stack
                    // above the highlighters.
                    Drawn d;
                    d.brush = QStringLiteral("fountain");
                    d.color = shape.color.toUpper();
                    d.width = shape.width;
                    d.opacity = importedOpacity(d.brush, curve.color[3]);
                    for (const notability::Sample &s : notability::curveSamples(curve))
                        d.path.emplace_back(s.x, s.y);
                    others.push_back(std::move(d));
                }
                page.objects.emplace_back(std::move(shape));
            } else if (kind <= 5) {
                const QString resourceId = QStringLiteral("picture-%1").arg(++pictureCount);
                // The four values are drawn height first and passed in another order below.
                // Folding them into the call would change the draws.
                const double h = uniform(40, 150);
                const double w = uniform(40, 150);
                const double y = uniform(150, 500);
                const double x = uniform(150, 350);
                paper::PaperImage picture = pictureOf(resourceId, x, y, w, h);
                // Two pictures in three get a matrix; the others test the plain box.
                if (random.bounded(3) != 0) {
                    const double turn = uniform(-3.1, 3.1);
                    const double fx = random.bounded(2) ? -1 : 1;
                    const double sx = uniform(0.6, 1.4);
                    const double sy = uniform(0.6, 1.4);
                    // The two axes are scaled apart but stay at right angles, so the result is a
                    // turned, perhaps mirrored, rectangle without shear.
                    paper::Affine m{fx * sx * std::cos(turn), fx * sx * std::sin(turn), -sy * std::sin(turn),
                                    sy * std::cos(turn), 0, 0};
                    // The offset makes the matrix leave the centre where it is. With the centre at
                    // (200, 300) and a half turn, a and d are -1, so e = 400 and f = 600, and the
                    // centre maps to (400 - 200, 600 - 300), itself again.
                    const double cx = picture.x + picture.w / 2;
                    const double cy = picture.y + picture.h / 2;
                    m.e = cx - (m.a * cx + m.c * cy);
                    m.f = cy - (m.b * cx + m.d * cy);
                    picture.m = m;
                }
                const int pngHeight = int(random.bounded(2, 9));
                const int pngWidth = int(random.bounded(2, 9));
                // The two sizes are drawn apart from the PNG's own, so they need not agree with
                // it. Inside braces the values are evaluated from left to right, which keeps these
                // draws in a fixed order.
                note.input.pictures.insert(resourceId, {pngOf(pngWidth, pngHeight, Qt::red), int(random.bounded(2, 9)),
                                                        int(random.bounded(2, 9))});
                // Copied before the move below empties the picture.
                pictures.push_back(picture);
                page.objects.emplace_back(std::move(picture));
            } else {
                // Nothing is recorded for text boxes: the round trip compares the text of the
                // whole paper and not where the boxes stand.
                paper::PaperTextBox box;
                box.id = QStringLiteral("box");
                box.x = uniform(0, 400);
                box.y = uniform(0, 700);
                const int paragraphs = int(random.bounded(1, 4));
                for (int i = 0; i < paragraphs; ++i) {
                    velm::doc::Node text;
                    text.type = QStringLiteral("text");
                    QStringList line;
                    // The number of words, one to five, is drawn once at the start of the loop,
                    // then one draw is made for each word.
                    for (int w = int(random.bounded(1, 6)); w > 0; --w)
                        line << words.at(random.bounded(words.size()));
                    text.text = line.join(u' ');
                    velm::doc::Node paragraph;
                    paragraph.type = QStringLiteral("paragraph");
                    paragraph.content = {text};
                    box.content.push_back(paragraph);
                }
                page.objects.emplace_back(std::move(box));
            }
        }
        // Highlighters first, then the rest, each group in the order it was drawn. The strokes are
        // compared by index, so this has to be the import's stacking order.
        highlighters.insert(highlighters.end(), others.begin(), others.end());
        note.ink.push_back(std::move(highlighters));
        note.pictures.push_back(std::move(pictures));
    }
    note.input.title = QStringLiteral("Seeded %1").arg(seed);
    // A fixed instant plus the seed in milliseconds, never the current time, as the recorded
    // digests depend on it.
    note.input.created = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + seed, Qt::UTC);
    note.input.modified = note.input.created.addSecs(3600);
    note.input.paper = std::move(p);
    return note;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot it is named after. Columns are fetched by name and type, so a change to one must be
// made in both.
class TestExport : public QObject {
    Q_OBJECT

private slots:
    // Ten fixed entries, the thumbnail after Session.plist when there is one; every entry stored
    // with the package's attributes and the time of the last change in local time.
    void anEmptyNote_data()
    {
        QTest::addColumn<bool>("withThumbnail");
        QTest::newRow("without a thumbnail") << false;
        QTest::newRow("with a thumbnail") << true;
    }

    void anEmptyNote()
    {
        QFETCH(bool, withThumbnail);
        // The entries carry local time without a zone, so the zone is pinned; otherwise the
        // expected hour would depend on the machine.
        const ZoneForTest zone("America/New_York");
        notability::ExportInput input = inputOf(letterPaper(1), QStringLiteral("Week 1: a/b"));
        const QByteArray thumbnail = pngOf(528, 683, Qt::white);
        if (withThumbnail)
            input.thumbnail = thumbnail;
        const notability::ExportResult result = notability::writeNotePackage(input, {});
        QCOMPARE(result.curveCount + result.pointCount + result.imageCount + result.characterCount + result.skippedCount, 0);

        // The colon and the slash of the title each become a space. The colon was followed by one
        // already, hence the two spaces after "Week 1".
        const QString f = QStringLiteral("Week 1  a b/");
        QStringList names{f + "Assets/", f + "Session.plist", f + "Recordings/", f + "Recordings/library.plist",
                          f + "metadata.plist", f + "Images/", f + "PDFs/", f + "HandwritingIndex/",
                          f + "HandwritingIndex/index.plist", f};
        if (withThumbnail)
            names.insert(2, f + "thumb12x.png");
        const QJsonObject reading = packageReading(result.bytes);
        QCOMPARE(entryNames(reading), names);
        QCOMPARE(reading.value("folder").toString(), f);
        for (const QJsonValue &value : reading.value("zip").toObject().value("entries").toArray()) {
            const QJsonObject e = value.toObject();
            const bool folder = e.value("name").toString().endsWith('/');
            // Bit 0x800 marks the entry names as UTF-8.
            QCOMPARE(e.value("flags").toInt() & 0x800, 0x800);
            // Method 0 is stored, without compression. System 3 is Unix, which is what gives the
            // mode below its meaning, and 21 and 10 are ZIP versions 2.1 and 1.0.
            QCOMPARE(e.value("method").toInt(), 0);
            QCOMPARE(e.value("system").toInt(), 3);
            QCOMPARE(e.value("made").toInt(), 21);
            QCOMPARE(e.value("needs").toInt(), 10);
            // Octal Unix modes: a directory with 755 and a regular file with 644.
            QCOMPARE(e.value("mode").toInt(), folder ? 040755 : 0100644);
            QVERIFY(e.value("crcOk").toBool());
            // 18:30:20 UTC is 13:30:20 in New York in January.
            QCOMPARE(e.value("time").toArray(), (QJsonArray{2026, 1, 10, 13, 30, 20}));
            if (folder)
                QCOMPARE(e.value("size").toInt(), 0);
        }
        // Python's testzip returns None when no entry is damaged, which arrives as a JSON null. A
        // reading without the key would be undefined, not null, and so fail here.
        QCOMPARE(reading.value("zip").toObject().value("testzip"), QJsonValue(QJsonValue::Null));
        if (withThumbnail)
            QCOMPARE(QByteArray::fromBase64(entryNamed(reading, f + "thumb12x.png").value("data").toString().toLatin1()),
                     thumbnail);

        QCOMPARE(reading.value("library").toObject().value("size").toInt(), 332);
        QCOMPARE(reading.value("library").toObject().value("value"),
                 dict({{"application version", str("6314")}, {"library-format-version", str("1.0")},
                       {"recordings", dict({})}}));
        QCOMPARE(notability::recordingsLibrary().size(), 332);
        // The order of the keys is checked on its own as an array, since a QJsonObject doesn't
        // keep the order they came in.
        QCOMPARE(reading.value("index").toObject().value("keys"),
                 (QJsonArray{"version", "minCompatibleVersion", "pages"}));
        QCOMPARE(reading.value("index").toObject().value("value"),
                 dict({{"version", integer(7)}, {"minCompatibleVersion", integer(7)}, {"pages", dict({})}}));
        QCOMPARE(reading.value("session").toObject().value("errors").toArray(), QJsonArray());
        QCOMPARE(reading.value("labels").toObject().value("metadata").toArray().size(), 19);
        // The session holds the title as it was cleaned for the folder, not as it was typed.
        QCOMPARE(reading.value("labels").toObject().value("session").toArray().at(7).toString(), QStringLiteral("Week 1  a b"));
        QCOMPARE(unzipComplaint(result.bytes), QString());
    }

    // 100,000 curves and 8,000,000 points are a package's most; past them nothing is written.
    void inkLimits_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QList<int>>("polygons");
        QTest::addColumn<QString>("failure");
        QTest::newRow("100,000 curves") << 100'000 << QList<int>{} << QString();
        QTest::newRow("100,001 curves") << 100'001 << QList<int>{} << "more ink than a Notability note holds here";
        // Closed outlines of n points are 3n + 1 points each: 8,000,001 in all.
        QTest::newRow("8,000,001 points") << 0 << QList<int>{2'666'662, 2, 2}
                                          << "more ink than a Notability note holds here";
    }

    void inkLimits()
    {
        QFETCH(int, lines);
        QFETCH(QList<int>, polygons);
        QFETCH(QString, failure);
        const notability::ExportInput input = inputOf(shapesPaper(lines, polygons));
        if (!failure.isEmpty()) {
            QCOMPARE(failureOf(input), failure);
            return;
        }
        const notability::ExportResult result = notability::writeNotePackage(input, {});
        QCOMPARE(result.curveCount, lines);
        // A line is a single cubic piece of four points, so 100,000 lines come to 400,000 points,
        // well below the other limit.
        QCOMPARE(result.pointCount, 4 * lines);
        // These four bytes open a ZIP's first local entry.
        QVERIFY(result.bytes.startsWith("PK\x03\x04"));
    }

    // A note whose shapes alone pass a limit is refused before anything is converted; that
    // refusal is the running counts' own, on both sides of both limits, strokes or not.
    void earlyRefusalAgrees_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QList<int>>("polygons");
        QTest::addColumn<int>("strokes");
        QTest::addColumn<bool>("refused");
        QTest::newRow("100,000 lines") << 100'000 << QList<int>{} << 0 << false;
        QTest::newRow("100,001 lines") << 100'001 << QList<int>{} << 0 << true;
        // A stroke here counts as one curve, so 99,998 + 2 sits exactly on the limit.
        QTest::newRow("99,998 lines and two strokes") << 99'998 << QList<int>{} << 2 << false;
        // The shapes alone are within the limit, so the early check has to let them pass, and the
        // refusal comes only once the strokes are counted.
        QTest::newRow("99,999 lines and two strokes") << 99'999 << QList<int>{} << 2 << true;
        // 4 points for the line, 7,999,987 for the large outline and 7 for the small one:
        // 7,999,998.
        QTest::newRow("7,999,998 points") << 1 << QList<int>{2'666'662, 2} << 0 << false;
        QTest::newRow("8,000,001 points") << 0 << QList<int>{2'666'662, 2, 2} << 0 << true;
    }

    void earlyRefusalAgrees()
    {
        QFETCH(int, lines);
        QFETCH(QList<int>, polygons);
        QFETCH(int, strokes);
        QFETCH(bool, refused);
        paper::Paper p = shapesPaper(lines, polygons);
        for (int i = 0; i < strokes; ++i)
            p.pages[0].objects.emplace_back(inkOf("pen", lineSamples(10, 10 + 20 * i, 30)));
        const notability::ExportInput input = inputOf(std::move(p));
        QString plain;
        try {
            notability::writeNotePackageKeepingCurves(input, {});
        } catch (const notability::Failure &failure) {
            plain = QString::fromUtf8(failure.what());
        }
        // The route that keeps its curves serves as the reference. The next line pins its answer
        // as well, so the two can't agree on a wrong one.
        QCOMPARE(failureOf(input), plain);
        QCOMPARE(plain, refused ? QStringLiteral("more ink than a Notability note holds here") : QString());
    }

    void entryBytesLimit()
    {
        // The limit itself is refused: one byte less passes, and a throw from this call would fail
        // the test. The check is called with a number, so no package of that size has to be built.
        notability::checkPackageBytes(1'999'999'999);
        try {
            notability::checkPackageBytes(2'000'000'000);
            QFAIL("2,000,000,000 bytes were let through");
        } catch (const notability::Failure &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("too large for a .note"));
        }
    }

    // The second of three pictures has no data: the others are numbered on, and it is counted.
    void aPictureWithoutData()
    {
        notability::ExportInput input = inputOf(letterPaper(1));
        input.paper.pages[0].objects = {pictureOf("one", 10, 10, 30, 20), pictureOf("two", 50, 10, 30, 20),
                                        pictureOf("three", 90, 10, 30, 20)};
        const QByteArray first = pngOf(3, 2, Qt::red);
        const QByteArray third = pngOf(4, 5, Qt::blue);
        input.pictures.insert("one", {first, 3, 2});
        input.pictures.insert("three", {third, 4, 5});
        const notability::ExportResult result = notability::writeNotePackage(input, {});
        QCOMPARE(result.imageCount, 2);
        QCOMPARE(result.skippedCount, 1);

        const QJsonObject reading = packageReading(result.bytes);
        const QString f = QStringLiteral("Lecture/");
        // Without a thumbnail five entries come before the pictures' folder, so the slice starts
        // at index 5.
        QCOMPARE(entryNames(reading).mid(5, 4),
                 (QStringList{f + "Images/", f + "Images/Image 1.png", f + "Images/Image 2.png", f + "PDFs/"}));
        QCOMPARE(QByteArray::fromBase64(entryNamed(reading, f + "Images/Image 1.png").value("data").toString().toLatin1()),
                 first);
        QCOMPARE(QByteArray::fromBase64(entryNamed(reading, f + "Images/Image 2.png").value("data").toString().toLatin1()),
                 third);
        const QJsonValue rich = resolvedMember(reading.value("session").toObject().value("top").toObject().value("$0"),
                                               "richText");
        const QJsonArray media = resolvedMember(resolvedMember(rich, "mediaObjects"), "NS.objects").toArray();
        QCOMPARE(media.size(), 2);
        // The crop covers the whole picture at the size given in the input, 3 by 2 and 4 by 5.
        const QStringList crops{"{{0, 0}, {3, 2}}", "{{0, 0}, {4, 5}}"};
        for (int i = 0; i < 2; ++i) {
            // The picture left out leaves no gap: the z-index runs 0, 1 while the file names run
            // from 1, so the third picture has z-index 1 and is "Image 2.png".
            QCOMPARE(resolvedMember(media.at(i), "zIndex"), integer(i));
            const QJsonValue figure = resolvedMember(media.at(i), "figure");
            QCOMPARE(resolvedMember(figure, "FigureCropRectKey"), str(crops.at(i)));
            const QJsonValue snapshot =
                resolvedMember(resolvedMember(figure, "FigureBackgroundObjectKey"), "kImageObjectSnapshotKey");
            QCOMPARE(resolvedMember(snapshot, "relativePath"), str(QStringLiteral("Images/Image %1.png").arg(i + 1)));
        }
    }

    // What can't be read is left out; a stroke that decodes to no point is left out uncounted.
    void strokesLeftOut_data()
    {
        QTest::addColumn<paper::InkStroke>("stroke");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("curves");
        paper::InkStroke chunked = inkOf("pen", lineSamples(10, 10, 5));
        // Without inline points the stroke only refers to a resource. It has ink that can't be
        // written, so it counts as skipped.
        chunked.pts.clear();
        chunked.inkResource = QStringLiteral("chunk");
        QTest::newRow("points in an ink chunk") << chunked << 1 << 0;
        paper::InkStroke damaged = inkOf("pen", lineSamples(10, 10, 5));
        damaged.pts = QStringLiteral("not base64!");
        QTest::newRow("points that don't decode") << damaged << 1 << 0;
        // This one decodes without trouble to nothing. No ink is lost, so neither count goes up.
        paper::InkStroke none = inkOf("pen", {});
        QTest::newRow("no points") << none << 0 << 0;
        QTest::newRow("points inline") << inkOf("pen", lineSamples(10, 10, 5)) << 0 << 1;
    }

    void strokesLeftOut()
    {
        QFETCH(paper::InkStroke, stroke);
        QFETCH(int, skipped);
        QFETCH(int, curves);
        notability::ExportInput input = inputOf(letterPaper(1));
        input.paper.pages[0].objects = {stroke};
        const notability::ExportResult result = notability::writeNotePackage(input, {});
        QCOMPARE(result.skippedCount, skipped);
        QCOMPARE(result.curveCount, curves);
    }

    // The pictures' two each (their objects come first in the session), the curves' one each, then
    // the note's own: the next one after the session's last.
    void theNoteUuidComesLast()
    {
        notability::ExportInput input = inputOf(letterPaper(1));
        // The picture stands between the strokes to show that the UUIDs don't follow the page
        // order: it takes 1 and 2, the strokes 3 and 4, and the note 5.
        input.paper.pages[0].objects = {inkOf("pen", lineSamples(10, 10, 30)), pictureOf("one", 10, 10, 30, 20),
                                        inkOf("pencil", lineSamples(10, 300, 30))};
        input.pictures.insert("one", {pngOf(3, 2, Qt::red), 3, 2});
        int calls = 0;
        const notability::ExportResult result = notability::writeNotePackage(input, countingUuids(calls));
        QCOMPARE(calls, 5);
        const QJsonObject reading = packageReading(result.bytes);
        const QJsonValue info = reading.value("metadata").toObject().value("top").toObject().value("root");
        QCOMPARE(resolvedMember(info, "uuidKey"), str("00000000-0000-0000-0000-000000000005"));
        const QJsonValue rich = resolvedMember(reading.value("session").toObject().value("top").toObject().value("$0"),
                                               "richText");
        const QJsonValue ink = resolvedMember(resolvedMember(rich, "Handwriting Overlay"), "SpatialHash");
        // The curves' UUIDs are raw, 16 bytes each, one after the other: 32 bytes here, with the
        // counter in the last byte of each.
        QCOMPARE(resolvedMember(ink, "curveUUIDs"),
                 data(QByteArray(15, '\0') + '\x03' + QByteArray(15, '\0') + '\x04'));
        const QJsonValue picture = resolvedMember(resolvedMember(rich, "mediaObjects"), "NS.objects").toArray().at(0);
        // The picture's first UUID is stored as 16 raw bytes, its second as 36 characters of text.
        QCOMPARE(resolvedMember(resolvedMember(picture, "UUID"), "NS.uuidbytes"), data(QByteArray(15, '\0') + '\x01'));
        QCOMPARE(resolvedMember(resolvedMember(picture, "assetsIdKey"), "NS.bytes"),
                 data("00000000-0000-0000-0000-000000000002"));
    }

    // The seeded notes' packages are the bytes recorded from the route that keeps every curve
    // until the session is written, and the export's own route writes those bytes too.
    void seededPackagesKeepTheirBytes_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QByteArray>("digest");
        // The digests cover what seededNote draws and the PNG bytes it encodes as well as the
        // writer's own output, so a change in any of these shows up here.
        const std::vector<std::pair<quint32, QByteArray>> recorded{
            {1u, "cb13b20c203ce1a26908b063e2c945178ba070dd6257cd8068af067211457def"},
            {2u, "4716d620416064d92442c6e25369f391b745961af2028f06b4807c44a5bebd1c"},
            {3u, "8285531c8e673ed3fb39f5e9ce43b70ecef89504ac5eab551d7231818a3d3853"},
            {165u, "31b67693487bf8a8ab25ca487220069d2d06f7e15be1c5dea39b77b1557387ab"},
            {2026u, "ee083f799816881653c1154647191319500869a94a01eedefe17ca559fd3970a"},
            {4242u, "629863fce29e0ead6d5c397d283c78db5d19fbc15bf225bba3e5807fff105ec0"}};
        for (const auto &[seed, digest] : recorded)
            QTest::addRow("seed %u", seed) << seed << digest;
    }

    void seededPackagesKeepTheirBytes()
    {
        QFETCH(quint32, seed);
        QFETCH(QByteArray, digest);
        const SeededNote note = seededNote(seed);
        // Counted UUIDs take the place of random ones, without which no two packages would be
        // alike.
        int calls = 0;
        const QByteArray plain =
            notability::writeNotePackageKeepingCurves(note.input, countingUuids(calls)).bytes;
        QCOMPARE(QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex(), digest);
        int streamedCalls = 0;
        const notability::ExportResult streamed =
            notability::writeNotePackage(note.input, countingUuids(streamedCalls));
        // Both routes must ask for the same number of UUIDs, as one request more or less would
        // shift the ids that follow.
        QCOMPARE(streamedCalls, calls);
        QVERIFY(streamed.bytes == plain);
    }

    // Enough ink that the arrays grow many times and pass the size where large pages are asked
    // for: both routes still write the same package, and count the same.
    void manyStrokesKeepTheirBytes()
    {
        QRandomGenerator random(165165);
        paper::Paper p = letterPaper(40);
        for (paper::PaperPage &page : p.pages)
            for (int s = 0; s < 250; ++s) {
                // Five columns 110 points apart and 50 rows 15 apart. The last stroke starts at
                // (460, 755) and is 118 wide, so the ink stays on the page.
                std::vector<velm::ink::InkSample> samples =
                    lineSamples(20 + (s % 5) * 110, 20 + (s / 5) * 15, 60);
                for (velm::ink::InkSample &sample : samples) {
                    sample.y += random.generateDouble();
                    sample.pressure = random.generateDouble();
                }
                // One stroke in three is a pencil, so the two brushes alternate through the page
                // instead of forming two blocks.
                paper::InkStroke stroke = inkOf(s % 3 ? "fountain" : "pencil", samples, "p");
                page.objects.emplace_back(std::move(stroke));
            }
        const notability::ExportInput input = inputOf(std::move(p));
        int calls = 0;
        const notability::ExportResult plain =
            notability::writeNotePackageKeepingCurves(input, countingUuids(calls));
        int streamedCalls = 0;
        const notability::ExportResult streamed =
            notability::writeNotePackage(input, countingUuids(streamedCalls));
        // 40 pages of 250 strokes, one curve each.
        QCOMPARE(plain.curveCount, 10'000);
        QVERIFY(plain.pointCount > 500'000);
        QCOMPARE(streamed.curveCount, plain.curveCount);
        QCOMPARE(streamed.pointCount, plain.pointCount);
        QCOMPARE(streamedCalls, calls);
        // The size is compared first because its failure prints both numbers, while the check
        // below says only that the bytes differ.
        QCOMPARE(streamed.bytes.size(), plain.bytes.size());
        QVERIFY(streamed.bytes == plain.bytes);
    }

    // Seeded notes of letter pages come back through the import as drawn.
    void roundTrips_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1u, 2u, 3u, 165u, 2026u, 4242u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void roundTrips()
    {
        QFETCH(quint32, seed);
        const SeededNote note = seededNote(seed);
        const notability::ExportResult result = notability::writeNotePackage(note.input, {});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("seeded.note"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(result.bytes);
        // Closed before the package is read, so that no bytes are still waiting in the file's
        // buffer.
        file.close();

        const std::unique_ptr<notability::Package> package =
            notability::readPackage(path, {100'000, qint64(1) << 30, 1 << 20, 1 << 28});
        const notability::Session session = package->session({200'000, 20'000'000, 10'000, 2'000'000});
        // The import is given a resource id for each picture number. The numbers run from 0 across
        // all pages in drawing order, the order in which the export writes them; the count is
        // checked before they are used.
        QHash<qint32, QString> pictureIds;
        qint32 index = 0;
        for (const auto &pictures : note.pictures)
            for (const paper::PaperImage &picture : pictures)
                pictureIds.insert(index++, picture.resourceId);
        QCOMPARE(result.imageCount, index);
        const notability::ImportResult imported = notability::importPaper(session, pictureIds, {});
        // The text is compared in the session and again after the import, so a failure shows which
        // step lost it.
        QCOMPARE(session.text, notability::textOf(note.input.paper));
        QCOMPARE(notability::textOf(imported.paper), notability::textOf(note.input.paper));
        QCOMPARE(imported.paper.pages.size(), note.input.paper.pages.size());
        QCOMPARE(imported.skippedStrokes, 0);

        for (std::size_t k = 0; k < imported.paper.pages.size(); ++k) {
            const paper::PaperPage &page = imported.paper.pages[k];
            QCOMPARE(page.size, QSizeF(612, 792));
            // Strokes keep their order, which is part of what is tested. Pictures are looked up by
            // resource id, so their order among the strokes isn't.
            std::vector<const paper::InkStroke *> strokes;
            QHash<QString, const paper::PaperImage *> pictures;
            for (const paper::PaperObject &object : page.objects) {
                if (const auto *stroke = std::get_if<paper::InkStroke>(&object))
                    strokes.push_back(stroke);
                else if (const auto *picture = std::get_if<paper::PaperImage>(&object))
                    pictures.insert(picture->resourceId, picture);
            }
            const std::vector<Drawn> &drawn = note.ink[k];
            // Has to come before the loop: a mismatch ends the test here, so the index below can't
            // run past the shorter list.
            QCOMPARE(strokes.size(), drawn.size());
            for (std::size_t i = 0; i < drawn.size(); ++i) {
                const paper::InkStroke &back = *strokes[i];
                const QString where = QStringLiteral("page %1 stroke %2").arg(k).arg(i);
                QVERIFY2(back.brush == drawn[i].brush, qPrintable(where + " brush " + back.brush));
                QVERIFY2(back.color == drawn[i].color, qPrintable(where + " colour " + back.color));
                // The width may differ by 1 percent, while brush, colour and opacity must match
                // exactly.
                QVERIFY2(std::fabs(back.width - drawn[i].width) <= 0.01 * drawn[i].width,
                         qPrintable(where + QStringLiteral(" width %1 for %2").arg(back.width).arg(drawn[i].width)));
                QVERIFY2(back.opacity == drawn[i].opacity, qPrintable(where + " opacity"));
                // Curves come back with points of their own, so the paths are compared by
                // distance, at most 1 point apart, and not sample by sample.
                const double distance = hausdorff(pathOf(back), drawn[i].path);
                QVERIFY2(distance <= 1.0, qPrintable(where + QStringLiteral(" is %1 pt off").arg(distance)));
            }
            QCOMPARE(pictures.size(), qsizetype(note.pictures[k].size()));
            for (const paper::PaperImage &picture : note.pictures[k]) {
                // A picture that didn't come back gives a null pointer, which the next line
                // catches before it is used.
                const paper::PaperImage *back = pictures.value(picture.resourceId);
                QVERIFY(back);
                // The corners on the page are compared instead of the boxes and matrices, because
                // different pairs of box and matrix can describe the same placement.
                const auto want = cornersOf(picture.x, picture.y, picture.w, picture.h, picture.m);
                const auto got = cornersOf(back->x, back->y, back->w, back->h, back->m);
                for (std::size_t c = 0; c < 4; ++c)
                    QVERIFY2(std::hypot(want[c].x() - got[c].x(), want[c].y() - got[c].y()) <= 0.01,
                             qPrintable(QStringLiteral("%1 corner %2").arg(picture.resourceId).arg(c)));
            }
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestExport)

#include "tst_export.moc"

} // namespace tst_export
