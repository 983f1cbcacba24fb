// A decoded session made into a Paper Note: pages, placement, stacking, ids, the text box, and the
// ink from curves (flattening, pieces, brushes, widths, pressure), also against the formulas as
// make_note.py computes them in Python for the packages it writes.
#include "notability/import.h"
#include "notability/package.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <thread>

namespace tst_paperimport {

namespace notability = velm::notability;
namespace paper = velm::paper;
using namespace velm::testing::plist;

namespace {

// Ids "1", "2", ... in the order they are asked for.
struct CountingIds {
    int next = 0;
    // The function captures this object by pointer, so the object must outlive every use of it.
    // Tests read next afterwards to see how many ids were drawn.
    std::function<QString()> generator()
    {
        return [this] { return QString::number(++next); };
    }
};

// A session on a4 paper at scale 1.
notability::Session a4()
{
    notability::Session session;
    session.paperSize = QStringLiteral("a4");
    // Equal to the width of an a4 page, which is what makes the scale 1. Tests that double it to
    // 1190.56 halve all coordinates.
    session.pageWidth = 595.28;
    return session;
}

// Two points make a polyline, so the stroke has exactly these two samples. The default style 3
// becomes a fountain pen; 4 gives a highlighter and 5 a pencil.
notability::Curve line(double x0, double y0, double x1, double y1, quint8 style = 3)
{
    notability::Curve curve;
    curve.style = style;
    curve.points = {{x0, y0}, {x1, y1}};
    return curve;
}

// The page is chosen from the vertical centre, y + height / 2, so both arguments matter to where
// the picture lands.
notability::Image picture(double y, double height, qint32 z = 0)
{
    notability::Image image;
    image.path = QStringLiteral("a.png");
    image.x = 10;
    image.y = y;
    image.width = 100;
    image.height = height;
    image.zIndex = z;
    return image;
}

// Runs the import with fresh ids from "1". The pictures map goes from an image's index in the
// session to its resource id; an image without an entry is skipped.
notability::ImportResult imported(const notability::Session &session, const QHash<qint32, QString> &pictures = {})
{
    CountingIds ids;
    return notability::sessionToPaper(session, pictures, ids.generator());
}

QString failureOf(const notability::Session &session, const QHash<qint32, QString> &pictures = {})
{
    try {
        imported(session, pictures);
    } catch (const notability::Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
    return QStringLiteral("(imported)");
}

// Throws when the index is out of range or the object is not ink, which ends the test. The result
// refers into the page, so copy it if the page is a temporary.
const paper::InkStroke &strokeAt(const paper::PaperPage &page, std::size_t i)
{
    return std::get<paper::InkStroke>(page.objects.at(i));
}

// Lists the ids in the order of the page's objects, which is also their stacking order.
QStringList objectIds(const paper::PaperPage &page)
{
    QStringList ids;
    for (const paper::PaperObject &object : page.objects)
        ids.append(object.id());
    return ids;
}

} // namespace

class TestPaperImport : public QObject {
    Q_OBJECT

private slots:
    void anEmptySessionIsOneEmptyPage()
    {
        const notability::ImportResult result = imported(notability::Session());
        QCOMPARE(result.paper.pages.size(), std::size_t(1));
        // Without a paper size the page takes the a4 measures, but the paper's own size stays
        // unset.
        QCOMPARE(result.paper.pages[0].size, QSizeF(595.28, 841.89));
        QVERIFY(result.paper.pages[0].objects.empty());
        QVERIFY(!result.paper.size);
        QCOMPARE(result.paper.templateName, QStringLiteral("blank"));
        // Counts are not negative, so a sum of zero means that each is zero.
        QCOMPARE(result.strokes + result.pictures + result.skippedStrokes + result.skippedPictures, 0);
    }

    void idsComeInTheirOrder()
    {
        notability::Session session = a4();
        session.images = {picture(10, 10), picture(20, 10), picture(900, 10)};
        // The third curve has no points: it is counted as skipped and uses up no id.
        session.curves = {line(1, 1, 2, 2), line(1, 900, 2, 900), notability::Curve()};
        session.text = QStringLiteral("typed");
        // Image 1 has no resource, so it is skipped and draws no id; the ids 2 and 3 go to images
        // 0 and 2.
        const notability::ImportResult result = imported(session, {{0, "r0"}, {2, "r2"}});
        QCOMPARE(result.paper.id, QStringLiteral("1"));
        QCOMPARE(result.pictures, 2);
        QCOMPARE(result.skippedPictures, 1);
        QCOMPARE(result.strokes, 2);
        QCOMPARE(result.skippedStrokes, 1);
        QCOMPARE(result.paper.pages.size(), std::size_t(2));
        // Paper, pictures, strokes, then each page with the text box after the first.
        QCOMPARE(result.paper.pages[0].id, QStringLiteral("6"));
        // Id 7 lies between 2 and 4: the text box is drawn from the generator after the strokes
        // but stacked above the pictures and below the ink.
        QCOMPARE(objectIds(result.paper.pages[0]), (QStringList{"2", "7", "4"}));
        QCOMPARE(result.paper.pages[1].id, QStringLiteral("8"));
        QCOMPARE(objectIds(result.paper.pages[1]), (QStringList{"3", "5"}));
    }

    void picturesLandOnThePageOfTheirCentre()
    {
        notability::Session session = a4();
        // The first picture has its centre at 1700, and 1700 / 841.89 is just over 2, so it goes
        // to the third page although its top edge is on the second. The other has its centre at
        // -450 and is held on the first page.
        session.images = {picture(1600, 200), picture(-500, 100)};
        const notability::ImportResult result = imported(session, {{0, "r"}, {1, "r"}});
        QCOMPARE(result.paper.pages.size(), std::size_t(3));
        const auto &third = std::get<paper::PaperImage>(result.paper.pages[2].objects.at(0));
        // The position is relative to the page and may be negative: 1600 - 1683.78 is -83.78, so
        // the picture hangs over the top edge. It is not moved to fit.
        QCOMPARE(third.y, 1600 - 2 * 841.89);
        QCOMPARE(third.w, 100.0);
        const auto &first = std::get<paper::PaperImage>(result.paper.pages[0].objects.at(0));
        QCOMPARE(first.y, -500.0);
    }

    void pageSizes_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("orientation");
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<QString>("name");
        QTest::newRow("Letter landscape") << "Letter" << "landscape" << QSizeF(792, 612) << "";
        QTest::newRow("letter Landscape") << "letter" << "Landscape" << QSizeF(792, 612) << "letter";
        QTest::newRow("b5") << "b5" << "" << QSizeF(498.9, 708.66) << "";
        // The name is kept although the page has the a4 measures.
        QTest::newRow("ipad") << "ipad" << "" << QSizeF(595.28, 841.89) << "ipad";
        QTest::newRow("A5") << "A5" << "portrait" << QSizeF(419.53, 595.28) << "a5";
        // The measures are known but there is no name for them, so the paper's size stays unset,
        // as for b5.
        QTest::newRow("tabloid") << "tabloid" << "" << QSizeF(792, 1224) << "";
        // A size that is not known falls back to a4 measures without taking the a4 name.
        QTest::newRow("unknown") << "quarto" << "" << QSizeF(595.28, 841.89) << "";
    }

    void pageSizes()
    {
        QFETCH(QString, size);
        QFETCH(QString, orientation);
        QFETCH(QSizeF, page);
        QFETCH(QString, name);
        notability::Session session;
        session.paperSize = size;
        // The rows with an empty orientation leave the optional unset instead of setting it to an
        // empty string.
        if (!orientation.isEmpty())
            session.paperOrientation = orientation;
        const notability::ImportResult result = imported(session);
        QCOMPARE(result.paper.pages[0].size, page);
        QCOMPARE(result.paper.size.value_or(QString()), name);
    }

    void templates_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("spacing"); // 0: none
        // The last part of the style times 72 is the spacing. Here that is 23.9999976, further
        // from 24 than QCOMPARE tolerates, so the row also shows that the result is rounded.
        QTest::newRow("lines") << "Lines:false:true:0.3333333" << "ruled" << 24.0;
        QTest::newRow("grid alone") << "grid" << "grid" << 0.0;
        // 0.01 times 72 is 0.72, which is raised to the smallest spacing, 4.
        QTest::newRow("dots raised") << "dots:0.01" << "dot" << 4.0;
        // 2 times 72 is 144, which is lowered to the largest spacing, 100.
        QTest::newRow("grid lowered") << "grid:2" << "grid" << 100.0;
        // A blank page drops the spacing even when the style names one.
        QTest::newRow("blank") << "blank:0.5" << "blank" << 0.0;
        QTest::newRow("Squares") << "Squares:0.25" << "grid" << 18.0;
        QTest::newRow("zero") << "lined:0" << "ruled" << 0.0;
        // An overlong style is not taken apart: the page is blank, although the text begins with
        // "grid".
        QTest::newRow("too long") << "grid:" + QString(200, u'1') << "blank" << 0.0;
    }

    void templates()
    {
        QFETCH(QString, style);
        QFETCH(QString, name);
        QFETCH(double, spacing);
        const auto [templateName, points] = notability::templateOf(style);
        QCOMPARE(templateName, name);
        QCOMPARE(points.value_or(0), spacing);
        // Does not depend on the row: a session without a style gives a blank page.
        QCOMPARE(notability::templateOf(std::nullopt).first, QStringLiteral("blank"));
    }

    void aScaledPointLandsOnItsPage()
    {
        notability::Session session = a4();
        // Twice the a4 width, so the scale is 0.5 and the point (100, 1700) becomes (50, 850).
        // Taking off one page height of 841.89 leaves 8.11 on the second page.
        session.pageWidth = 1190.56;
        notability::Curve dot;
        dot.points = {{100, 1700}};
        session.curves = {dot};
        const notability::ImportResult result = imported(session);
        QCOMPARE(result.paper.pages.size(), std::size_t(2));
        const paper::InkStroke &stroke = strokeAt(result.paper.pages[1], 0);
        QCOMPARE(stroke.n, 1);
        QVERIFY(std::abs(stroke.box[0] - 50) <= 0.05);
        QVERIFY(std::abs(stroke.box[1] - 8.11) <= 0.05);
    }

    void picturesStackByTheirZIndex()
    {
        notability::Session session = a4();
        // The last two share z index 1 and must keep their order, so the sort has to be stable: b,
        // c, then a with index 2.
        session.images = {picture(10, 10, 2), picture(10, 10, 1), picture(10, 10, 1)};
        const notability::ImportResult result = imported(session, {{0, "a"}, {1, "b"}, {2, "c"}});
        QStringList resources;
        for (const paper::PaperObject &object : result.paper.pages[0].objects)
            resources.append(std::get<paper::PaperImage>(object).resourceId);
        QCOMPARE(resources, (QStringList{"b", "c", "a"}));
    }

    void highlighterLiesBehindWhenAsked_data()
    {
        QTest::addColumn<bool>("behind");
        QTest::addColumn<QStringList>("brushes");
        QTest::newRow("behind") << true << QStringList{"highlighter", "fountain"};
        QTest::newRow("in order") << false << QStringList{"fountain", "highlighter"};
    }

    void highlighterLiesBehindWhenAsked()
    {
        QFETCH(bool, behind);
        QFETCH(QStringList, brushes);
        notability::Session session = a4();
        session.highlighterBehindText = behind;
        // The highlighter is drawn last. Moved behind, it becomes the first object on the page;
        // otherwise the session's order stands.
        session.curves = {line(1, 1, 5, 5), line(1, 1, 5, 5, 4)};
        const notability::ImportResult result = imported(session);
        QCOMPARE((QStringList{strokeAt(result.paper.pages[0], 0).brush, strokeAt(result.paper.pages[0], 1).brush}),
                 brushes);
    }

    void pictureTransforms_data()
    {
        QTest::addColumn<double>("rotation");
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<QList<double>>("m"); // empty: none
        QTest::newRow("none") << 0.0 << false << false << QList<double>{};
        // A full turn changes nothing, so no transform is stored, not even an identity matrix.
        QTest::newRow("a full turn") << 360.0 << false << false << QList<double>{};
        // The values are a to f, with x' = a*x + c*y + e and y' = b*x + d*y + f. The centre (10,
        // 20) stays put: -20 + 30 is 10 and 10 + 10 is 20. The zeros must be exact, since a
        // leftover such as 6e-17 from a cosine would not compare equal.
        QTest::newRow("450 is 90") << 450.0 << false << false << QList<double>{0, 1, -1, 0, 30, 10};
        QTest::newRow("-90") << -90.0 << false << false << QList<double>{0, -1, 1, 0, -10, 30};
        // Mirrored about the centre line y = 20: a point at y goes to 40 - y.
        QTest::newRow("flipped vertically") << 0.0 << false << true << QList<double>{1, 0, 0, -1, 0, 40};
        QTest::newRow("flipped horizontally") << 0.0 << true << false << QList<double>{-1, 0, 0, 1, 20, 0};
        // A rotation that is not a number counts as no rotation, so NaN does not get into the
        // matrix.
        QTest::newRow("NaN") << std::nan("") << false << false << QList<double>{};
    }

    void pictureTransforms()
    {
        QFETCH(double, rotation);
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(QList<double>, m);
        notability::Image image;
        image.rotation = rotation;
        image.flippedHorizontally = flipH;
        image.flippedVertically = flipV;
        // 10 and 20 are the centre about which the picture is turned and mirrored.
        const std::optional<paper::Affine> t = notability::pictureTransform(image, 10, 20);
        QCOMPARE(bool(t), !m.isEmpty());
        if (t)
            QCOMPARE((QList<double>{t->a, t->b, t->c, t->d, t->e, t->f}), m);
    }

    void typedText()
    {
        CountingIds ids;
        // Three lines, of which the last two hold nothing but blanks, a no-break space and a tab
        // among them. Blank lines at the end are dropped and the carriage return goes, but spaces
        // within a kept line remain.
        const std::optional<paper::PaperTextBox> box =
            notability::textBoxOf(QStringLiteral(" one \r\n   \n\u00a0\t"), 595.28, ids.generator());
        QVERIFY(box);
        QCOMPARE(box->content.size(), std::size_t(1));
        QCOMPARE(box->content[0].content.at(0).text, QStringLiteral(" one "));
        // The box starts 36 from the left and top edges, and the width leaves 36 on the right as
        // well: 595.28 - 72.
        QCOMPARE(box->w, 595.28 - 72);
        QCOMPARE(std::vector<double>({box->x, box->y}), (std::vector<double>{36, 36}));
        QVERIFY(!box->h);
        const std::optional<paper::PaperTextBox> inner =
            notability::textBoxOf(QStringLiteral("a\n\nb"), 100, ids.generator());
        QCOMPARE(inner->content.size(), std::size_t(3));
        // A blank line between others stays as an empty paragraph, so the distance between "a" and
        // "b" is kept.
        QVERIFY(inner->content[1].content.empty());
        // 100 - 72 would leave 28, so the smallest width, 72, applies.
        QCOMPARE(inner->w, 72.0);
        // Text that is blank throughout gives no box at all, not an empty one.
        QVERIFY(!notability::textBoxOf(QStringLiteral(" \n\t\n"), 595.28, ids.generator()));
    }

    void paperLimits()
    {
        notability::Session pages = a4();
        // The line lies 10 below the top of page index 999, the thousandth page and the last one
        // allowed. One page height further down a 1001st would be needed.
        pages.curves = {line(1, 999 * 841.89 + 10, 2, 999 * 841.89 + 10)};
        QCOMPARE(imported(pages).paper.pages.size(), std::size_t(1000));
        pages.curves = {line(1, 1000 * 841.89 + 10, 2, 1000 * 841.89 + 10)};
        QCOMPARE(failureOf(pages), QStringLiteral("more pages than a Paper Note holds (1000)"));

        notability::Session crowded = a4();
        crowded.curves.assign(5000, line(1, 1, 2, 2));
        QCOMPARE(imported(crowded).paper.pages[0].objects.size(), std::size_t(5000));
        // The strokes alone reach the limit of 5000; the text box goes on the first page as well
        // and makes 5001.
        crowded.text = QStringLiteral("one more");
        QCOMPARE(failureOf(crowded), QStringLiteral("page 1 has more than 5000 objects"));

        // 21 pages of 4800 strokes make 100,800 objects. Each page stays below its own limit of
        // 5000, so the refusal has to come from the total.
        notability::Session many = a4();
        for (int page = 0; page < 21; ++page)
            for (int i = 0; i < 4800; ++i)
                many.curves.push_back(line(1, page * 841.89 + 10, 2, page * 841.89 + 10));
        QCOMPARE(failureOf(many), QStringLiteral("more objects than a Paper Note holds"));

        notability::Session far = a4();
        // The height is ordinary and x alone is far off, so the page is found and the range check
        // has to refuse the stroke.
        far.curves = {line(6e7, 1, 6e7, 2)};
        QCOMPARE(failureOf(far), QStringLiteral("a stroke's points are out of range"));
    }

    void samples_data()
    {
        QTest::addColumn<QList<double>>("coordinates");
        QTest::addColumn<int>("samples");
        // Points numbering 3k + 1, from four up, form a Bezier chain in which neighbouring
        // segments share a point. Other counts, such as the five below, are a polyline with one
        // sample per point.
        QTest::newRow("one point") << QList<double>{5, 5} << 1;
        // A segment of no length still takes one step, which gives its start and its end.
        QTest::newRow("coinciding segment") << QList<double>{5, 5, 5, 5, 5, 5, 5, 5} << 2;
        // A segment of s steps gives s + 1 samples: 16 steps make 17 here, and 6 steps make 7 in
        // the next row.
        QTest::newRow("sides of 80") << QList<double>{0, 0, 30, 0, 60, 0, 80, 0} << 17;
        QTest::newRow("sides of 10.4") << QList<double>{0, 0, 4, 0, 8, 0, 10.4, 0} << 7;
        QTest::newRow("polyline of 5") << QList<double>{0, 0, 1, 0, 2, 0, 3, 0, 4, 0} << 5;
        // The joint is sampled once: 2 + 16 steps and the starting point make 19. The second
        // segment is 297 long and takes no more steps than the one of 80 above.
        QTest::newRow("two segments, 2 and 16 steps") << QList<double>{0, 0, 1, 0, 2, 0, 3, 0, 100, 0, 200, 0, 300, 0} << 19;
    }

    void samples()
    {
        QFETCH(QList<double>, coordinates);
        QFETCH(int, samples);
        notability::Curve curve;
        // The list holds x and y in turn, so it is read two at a time.
        for (qsizetype i = 0; i < coordinates.size(); i += 2)
            curve.points.emplace_back(coordinates[i], coordinates[i + 1]);
        const std::vector<notability::Sample> result = notability::curveSamples(curve);
        QCOMPARE(int(result.size()), samples);
        // The ends must be the curve's own end points, so flattening may not stop short or drift.
        QCOMPARE(result.back().x, curve.points.back().first);
        QCOMPARE(result.front().x, curve.points.front().first);
    }

    void factorsAndForcesFollowTheOnCurvePoints()
    {
        notability::Curve curve;
        // Two segments with on-curve points at 0, 3 and 6. Each takes two steps, so samples 0, 2
        // and 4 are the on-curve points, and widths and forces have one value for each of those,
        // not for each control point.
        curve.points = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
        // One value short on purpose: the third on-curve point falls back to the factor 1, as
        // samples[4] shows.
        curve.fractionalWidths = std::vector<double>{1, 1.5};
        curve.forces = std::vector<double>{0.2, 0.4, 0.8};
        const std::vector<notability::Sample> samples = notability::curveSamples(curve);
        QCOMPARE(samples.size(), std::size_t(5));
        QCOMPARE(samples[0].fractionalWidth, 1.0);
        QCOMPARE(samples[2].fractionalWidth, 1.5);
        QCOMPARE(samples[4].fractionalWidth, 1.0);
        // Halfway between the forces 0.2 and 0.4 of the segment's two ends.
        QCOMPARE(samples[1].force, 0.3);
        QCOMPARE(samples[4].force, 0.8);
        notability::Curve polyline;
        // In a polyline every point lies on the curve, so sample 3 takes the fourth force as it
        // is.
        polyline.points = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
        polyline.forces = std::vector<double>{0, 0.25, 0.5, 0.75, 1};
        QCOMPARE(notability::curveSamples(polyline)[3].force, 0.75);
    }

    // The import builds each stroke where its page keeps it; the same session built plainly, stroke
    // by stroke, gives the same paper, ids and counts, or the same refusal.
    void matchesThePlainForm_data()
    {
        QTest::addColumn<bool>("behind");
        QTest::addColumn<bool>("text");
        QTest::addColumn<bool>("outOfRange");
        // Threads building the strokes, each taking whole pages; 0 as many as the points are worth.
        QTest::addColumn<int>("builders");
        QTest::newRow("highlighters in order") << false << true << false << 1;
        QTest::newRow("highlighters behind") << true << true << false << 1;
        QTest::newRow("behind, without text") << true << false << false << 1;
        QTest::newRow("a stroke out of range") << false << true << true << 1;
        QTest::newRow("in order, two threads") << false << true << false << 2;
        QTest::newRow("behind, three threads") << true << true << false << 3;
        // The session fills four pages, so most of the 16 builders find no page to take.
        QTest::newRow("more threads than pages") << true << false << false << 16;
        QTest::newRow("out of range, three threads") << false << true << true << 3;
        QTest::newRow("threads as the points ask") << true << true << false << 0;
    }

    void matchesThePlainForm()
    {
        QFETCH(bool, behind);
        QFETCH(bool, text);
        QFETCH(bool, outOfRange);
        QFETCH(int, builders);
        notability::Session session = a4();
        // A scale of 0.5, so a page is 1683.78 high in the session's own units.
        session.pageWidth = 1190.56;
        session.highlighterBehindText = behind;
        if (text)
            session.text = QStringLiteral("first line\n\n  third  \n \n");
        QHash<qint32, QString> pictures;
        for (int i = 0; i < 7; ++i) {
            // The z indexes run 0, 2, 1, 0, 2, 1, 0, so there are ties as well as pictures out of
            // order. The centres spread over all four pages.
            notability::Image image = picture(i * 900.0, 200, (i * 5) % 3);
            image.rotation = i * 45.0;
            image.flippedHorizontally = i % 2;
            session.images.push_back(image);
            // Image 3 gets no resource, which is the one skipped picture counted at the end.
            if (i != 3)
                pictures.insert(i, QStringLiteral("resource %1").arg(i));
        }
        // The fixed seed gives the same points on every run, so a failure can be repeated.
        QRandomGenerator random(0x163);
        for (int c = 0; c < 400; ++c) {
            notability::Curve curve;
            // Styles cycle through fountain, highlighter and pencil, so highlighters lie among
            // other ink on every page and the behind rows have something to move.
            curve.style = quint8(std::array{3, 4, 5, 3, 4}[c % 5]);
            curve.color = {quint8(c % 3 * 100), 20, 30, quint8(c % 4 == 0 ? 128 : 255)};
            // Every seventh curve has width 0, which makes the import use its default width.
            curve.width = c % 7 == 0 ? 0.0 : 1 + c % 5;
            // Polylines and Bezier chains, from one point up, over the first four pages.
            const int n = c % 11 == 0 ? 1 : c % 3 == 0 ? 3 * (1 + c % 6) + 1 : 2 + c % 9;
            // Keeps a curve on one page: the tops are one page apart and the points reach at most
            // 1600 below them, less than 1683.78.
            const double top = (c % 4) * 1683.78;
            for (int i = 0; i < n; ++i)
                curve.points.emplace_back(random.bounded(1000.0), top + random.bounded(1600.0));
            // These curves have 1, 3, 6 or 9 points and so are dots or polylines, with one factor
            // for each point.
            if (c % 6 == 1)
                curve.fractionalWidths = std::vector<double>(std::size_t(n), 1.3);
            // Here n is 1, 4, 7 or 10, a dot or a Bezier chain with 1, 2, 3 or 4 on-curve points.
            // The 1, 3, 4 or 6 forces cover them, in the longer curves with values to spare.
            if (c % 6 == 2)
                curve.forces = std::vector<double>(std::size_t(n / 2 + 1), 0.7);
            // Cleared after the points were drawn, so the random sequence of the later curves does
            // not depend on it. These are the skipped strokes.
            if (c % 50 == 0)
                curve.points.clear();
            session.curves.push_back(curve);
        }
        // Longer than the 50,000 samples one stroke holds, so it is cut into pieces. All its
        // points lie on the second page, which makes that page far heavier than the others when
        // builders share the work.
        notability::Curve longCurve;
        for (int i = 0; i < 120000; ++i)
            longCurve.points.emplace_back(i % 500, 1700 + (i / 500) * 0.01);
        session.curves.push_back(longCurve);
        // Put in the middle so that there are good strokes before and after it. At scale 0.5 its x
        // is still 1e8, beyond the range a stroke can hold.
        if (outOfRange)
            session.curves.insert(session.curves.begin() + 200, line(2e8, 1, 2e8, 2));

        // Each form gets its own counter from zero, so equal ids mean that both drew them in the
        // same order.
        CountingIds fastIds;
        CountingIds plainIds;
        std::optional<notability::ImportResult> fast;
        std::optional<notability::ImportResult> plain;
        QString fastFailure;
        QString plainFailure;
        try {
            fast = notability::sessionToPaper(session, pictures, fastIds.generator(), builders);
        } catch (const notability::Failure &failure) {
            fastFailure = QString::fromUtf8(failure.what());
        }
        try {
            plain = notability::sessionToPaperPlainly(session, pictures, plainIds.generator());
        } catch (const notability::Failure &failure) {
            plainFailure = QString::fromUtf8(failure.what());
        }
        // Compared before the results, so a refusal by one form alone is reported with its words.
        // When both succeed the two texts are empty.
        QCOMPARE(fastFailure, plainFailure);
        QCOMPARE(fast.has_value(), !outOfRange);
        QCOMPARE(plain.has_value(), !outOfRange);
        if (outOfRange)
            return;
        // The totals must agree too: an id drawn and thrown away would not show in the paper.
        QCOMPARE(fastIds.next, plainIds.next);
        QCOMPARE(fast->strokes, plain->strokes);
        QCOMPARE(fast->pictures, plain->pictures);
        QCOMPARE(fast->skippedStrokes, plain->skippedStrokes);
        QCOMPARE(fast->skippedPictures, plain->skippedPictures);
        QCOMPARE(fast->paper.pages.size(), plain->paper.pages.size());
        for (std::size_t k = 0; k < fast->paper.pages.size(); ++k) {
            // Comparing the ids first names the object that differs; the page comparison below
            // could say no more than that something does.
            QCOMPARE(objectIds(fast->paper.pages[k]), objectIds(plain->paper.pages[k]));
            QVERIFY(fast->paper.pages[k] == plain->paper.pages[k]);
        }
        QVERIFY(fast->paper == plain->paper);
        // The session is what the rows say: several pages, pieces, skipped curves and pictures.
        QVERIFY(fast->paper.pages.size() >= 4);
        QVERIFY(fast->skippedStrokes > 0);
        QCOMPARE(fast->skippedPictures, 1);
    }

    // The generator the caller hands in need not be safe to call from other threads.
    void idsAreDrawnOnTheCallingThread()
    {
        notability::Session session = a4();
        // 100 curves on each of 40 pages, each with 62 points, give the builders enough to do that
        // their work overlaps.
        for (int c = 0; c < 4000; ++c) {
            notability::Curve curve = line(c % 500, (c % 40) * 841.89 + 10, c % 500 + 30, (c % 40) * 841.89 + 90);
            for (int i = 0; i < 60; ++i)
                curve.points.emplace_back(c % 500 + i, (c % 40) * 841.89 + 10 + i);
            session.curves.push_back(curve);
        }
        const std::thread::id caller = std::this_thread::get_id();
        int calls = 0;
        int elsewhere = 0;
        const notability::ImportResult result = notability::sessionToPaper(
            session, {},
            [&] {
                // Counts calls from a wrong thread instead of checking on the spot, so the verdict
                // is given once, on the test's own thread.
                if (std::this_thread::get_id() != caller)
                    ++elsewhere;
                return QString::number(++calls);
            },
            4);
        QCOMPARE(result.strokes, 4000);
        QCOMPARE(result.paper.pages.size(), std::size_t(40));
        // One id for the paper, one for each stroke and one for each page; there are no pictures
        // and no text.
        QCOMPARE(calls, 1 + 4000 + 40);
        QCOMPARE(elsewhere, 0);
    }

    void longCurvesAreCutIntoConnectedPieces_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<QList<int>>("pieces");
        // Each piece after the first repeats the last sample of the one before, so that no gap
        // shows. The three pieces therefore add up to 120,002, two more than the curve has.
        QTest::newRow("120,000") << 120000 << QList<int>{50000, 50000, 20002};
        QTest::newRow("50,000") << 50000 << QList<int>{50000};
        // The last piece holds the repeated sample and the single one left over.
        QTest::newRow("50,001") << 50001 << QList<int>{50000, 2};
    }

    void longCurvesAreCutIntoConnectedPieces()
    {
        QFETCH(int, samples);
        QFETCH(QList<int>, pieces);
        notability::Session session = a4();
        notability::Curve curve;
        // A polyline: one sample per point, each with its own x.
        for (int i = 0; i < samples; ++i)
            curve.points.emplace_back(i % 500, 10 + (i / 500) * 0.01);
        session.curves = {curve};
        const notability::ImportResult result = imported(session);
        // A curve counts once, however many pieces it becomes.
        QCOMPARE(result.strokes, 1);
        const paper::PaperPage &page = result.paper.pages[0];
        QCOMPARE(int(page.objects.size()), pieces.size());
        for (int i = 0; i < pieces.size(); ++i) {
            const paper::InkStroke &stroke = strokeAt(page, std::size_t(i));
            QCOMPARE(int(stroke.n), pieces[i]);
            if (i > 0) {
                const paper::Points before = *strokeAt(page, std::size_t(i - 1)).points();
                const paper::Points now = *stroke.points();
                // Channels 0 and 1 hold x and y. They must match exactly, not nearly, for the
                // pieces to join.
                QCOMPARE(now.channels[0].front(), before.channels[0].back());
                QCOMPARE(now.channels[1].front(), before.channels[1].back());
            }
        }
    }

    void brushes_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<double>("width");
        QTest::addColumn<QList<double>>("factors"); // one per point; empty: none
        QTest::addColumn<bool>("forces");
        QTest::addColumn<QString>("brush");
        QTest::addColumn<double>("opacity"); // 0: none
        QTest::addColumn<double>("strokeWidth");
        QTest::addColumn<QList<int>>("pressures"); // empty: no channel
        const QList<double> none;
        // Factors this close to 1 make no visible difference, so no pressure channel is stored.
        QTest::newRow("fountain, factors near 1") << 3 << 255 << 1.0 << QList<double>{1.005, 0.995} << false << "fountain" << 0.0 << 1.0 << QList<int>{};
        // 0.011 away from 1 is enough for a channel. The factors 0.45 to 1.55 map onto 0 to 255: 1
        // gives 127.5, rounded to 128, and 1.011 gives 130.05, stored as 130.
        QTest::newRow("fountain, 1.011") << 3 << 255 << 1.0 << QList<double>{1, 1.011} << false << "fountain" << 0.0 << 1.0 << QList<int>{128, 130};
        QTest::newRow("fountain pressures") << 0 << 255 << 1.0 << QList<double>{1.55, 0.45} << false << "fountain" << 0.0 << 1.0 << QList<int>{255, 0};
        // A pencil takes its pressure from forces, so width factors alone give it no channel. Its
        // width is scaled by 0.55: 2 becomes 1.1.
        QTest::newRow("pencil without forces") << 5 << 255 << 2.0 << QList<double>{1.5, 1.5} << false << "pencil" << 0.6 << 1.1 << QList<int>{};
        // Forces are held to the range 0 to 1 before they are scaled, so -1 gives 0 and 2 gives
        // 255.
        QTest::newRow("pencil with forces") << 5 << 255 << 2.0 << QList<double>{-1, 2} << true << "pencil" << 0.6 << 1.1 << QList<int>{0, 255};
        // A highlighter ignores the width factors, although 2 is far from 1.
        QTest::newRow("highlighter, alpha 128") << 4 << 128 << 1.0 << QList<double>{2, 2} << false << "highlighter" << 0.68 << 1.0 << QList<int>{};
        QTest::newRow("highlighter, alpha 255") << 4 << 255 << 1.0 << none << false << "highlighter" << 0.0 << 1.0 << QList<int>{};
        // 2 / 255 is about 0.008, which is raised to the least opacity, 0.05, so that the stroke
        // can still be seen.
        QTest::newRow("faint") << 3 << 2 << 1.0 << none << false << "fountain" << 0.05 << 1.0 << QList<int>{};
        // A width of 0 counts as missing and gets the default 1.5, as NaN does. It is not raised
        // to the minimum as 0.05 is, which becomes 0.1; at the other end 500 is lowered to 200.
        QTest::newRow("width 0") << 3 << 255 << 0.0 << none << false << "fountain" << 0.0 << 1.5 << QList<int>{};
        QTest::newRow("width NaN") << 3 << 255 << std::nan("") << none << false << "fountain" << 0.0 << 1.5 << QList<int>{};
        QTest::newRow("width 0.05") << 3 << 255 << 0.05 << none << false << "fountain" << 0.0 << 0.1 << QList<int>{};
        QTest::newRow("width 500") << 3 << 255 << 500.0 << none << false << "fountain" << 0.0 << 200.0 << QList<int>{};
    }

    void brushes()
    {
        QFETCH(int, style);
        QFETCH(int, alpha);
        QFETCH(double, width);
        QFETCH(QList<double>, factors);
        QFETCH(bool, forces);
        QFETCH(QString, brush);
        QFETCH(double, opacity);
        QFETCH(double, strokeWidth);
        QFETCH(QList<int>, pressures);
        notability::Session session = a4();
        notability::Curve curve = line(1, 1, 5, 5, quint8(style));
        curve.color = {255, 0, 128, quint8(alpha)};
        curve.width = width;
        if (!factors.isEmpty()) {
            (forces ? curve.forces : curve.fractionalWidths) = std::vector<double>(factors.begin(), factors.end());
        }
        session.curves = {curve};
        // Taken by value: the import result is a temporary and is gone after this statement.
        const paper::InkStroke stroke = strokeAt(imported(session).paper.pages[0], 0);
        QCOMPARE(stroke.brush, brush);
        // The alpha does not enter the colour text; it shows up in the opacity instead.
        QCOMPARE(stroke.color, QStringLiteral("#FF0080"));
        QCOMPARE(stroke.opacity.value_or(0), opacity);
        QCOMPARE(stroke.width, strokeWidth);
        QCOMPARE(stroke.ch, pressures.isEmpty() ? QString() : QStringLiteral("p"));
        const paper::Points points = *stroke.points();
        // Channel 2 exists only when ch is "p", so it is read only for rows that expect pressures.
        if (!pressures.isEmpty())
            QCOMPARE(QList<int>(points.channels.at(2).begin(), points.channels.at(2).end()), pressures);
    }

    void colorText()
    {
        QCOMPARE(notability::colorText({255, 0, 128, 255}), QStringLiteral("#FF0080"));
        // The text has two digits for each component present, with a leading zero where needed. A
        // short colour is not filled up.
        QCOMPARE(notability::colorText({10}), QStringLiteral("#0A"));
    }

    // Packages written by Python: what the import makes of them agrees with the formulas worked
    // out in Python floats.
    void scriptPackagesMatchTheFormulas_data()
    {
        QTest::addColumn<QByteArray>("plan");
        // The curves cover a fountain stroke, a highlighter whose points begin at y 900, below the
        // 792 of a letter page, a pencil with forces and a fountain stroke with width factors. A
        // plan needs strokes that differ in brush, sample count or colour on each page, and at
        // most one picture per page, for the matching below to work.
        QTest::newRow("letter, ruled, two pages") << QByteArray(R"({"paper": {"paperSize": "letter", "lineStyle2": "Lines:false:true:0.3333333"},
            "curves": [{"points": [[10, 10], [20, 30], [40, -5], [60, 20]], "width": 2, "color": [255, 0, 128, 255]},
                       {"points": [[10, 900], [50, 950], [80, 1000]], "style": 4, "color": [255, 255, 0, 128]},
                       {"points": [[5, 5], [6, 7], [9, 8], [12, 5], [20, 30], [30, 35], [40, 20]], "style": 5,
                        "fractionalWidths": [1, 1.2, 0.9], "forces": [0.1, 0.5, 0.9]},
                       {"points": [[100, 100], [200, 180], [300, 120], [400, 300]], "fractionalWidths": [0.8, 1.4]}],
            "images": [{"path": "Images/a.png", "origin": [100, 700], "size": [50, 40]}]})");
        // The page is 841.89 wide, so the scale is 0.84189. The picture's centre at 2050 becomes
        // about 1725.9, and with pages 595.28 high that is the third page.
        QTest::newRow("a4 landscape, scaled") << QByteArray(R"({"paper": {"paperSize": "a4", "paperOrientation": "landscape"},
            "pageWidth": 1000, "curves": [{"points": [[10, 1000], [500, 1400], [900, 1300], [999, 1500]], "width": 3}],
            "images": [{"path": "Images/a.png", "origin": [0, 2000], "size": [100, 100]}]})");
    }

    void scriptPackagesMatchTheFormulas()
    {
        QFETCH(QByteArray, plan);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("n.note"));
        // Writes the package to path and returns the values to expect from it, so it has to run
        // before the package is opened.
        const QJsonObject expected = writeNote(path, QJsonDocument::fromJson(plan).object());
        const notability::ZipPackage package =
            notability::ZipPackage::open(path, {10000, 268435456, 16777216, 262144000});
        const notability::Session session = package.session({100000, 8000000, 2000, 1000000});
        // Every image gets a resource, so none is skipped. The number in the name is the image's
        // index, which is checked against the order of the expected pictures.
        QHash<qint32, QString> pictures;
        for (qint32 i = 0; i < qint32(session.images.size()); ++i)
            pictures.insert(i, QStringLiteral("picture%1").arg(i));
        const notability::ImportResult result = imported(session, pictures);
        QCOMPARE(int(result.paper.pages.size()), expected["pages"].toInt());
        const QJsonArray size = expected["pageSize"].toArray();
        QCOMPARE(result.paper.pages[0].size, QSizeF(size[0].toDouble(), size[1].toDouble()));

        // Each expected stroke is one stroke on its page, in order within its kind.
        QHash<int, QList<paper::InkStroke>> strokesByPage;
        QHash<int, QList<paper::PaperImage>> picturesByPage;
        for (std::size_t p = 0; p < result.paper.pages.size(); ++p) {
            for (const paper::PaperObject &object : result.paper.pages[p].objects) {
                // Sorted by kind, because the pages mix pictures and ink while the expected values
                // list them apart.
                if (const auto *stroke = std::get_if<paper::InkStroke>(&object))
                    strokesByPage[int(p)].append(*stroke);
                if (const auto *image = std::get_if<paper::PaperImage>(&object))
                    picturesByPage[int(p)].append(*image);
            }
        }
        int found = 0;
        for (const QJsonValue &value : expected["strokes"].toArray()) {
            const QJsonObject want = value.toObject();
            // A page without strokes gives an empty list here, so the search ends at end() and the
            // check below prints the stroke that was wanted.
            const QList<paper::InkStroke> &onPage = strokesByPage[want["page"].toInt()];
            const auto match = std::find_if(onPage.begin(), onPage.end(), [&](const paper::InkStroke &s) {
                return s.brush == want["brush"].toString() && s.n == want["n"].toInt() &&
                       s.color == want["color"].toString();
            });
            // Has to come before match is used, since a failed check returns from the test.
            QVERIFY2(match != onPage.end(), qPrintable(QJsonDocument(want).toJson()));
            ++found;
            QCOMPARE(match->color, want["color"].toString());
            QCOMPARE(match->width, want["width"].toDouble());
            // -1 stands for no opacity on both sides, so an absent value does not pass for an
            // opacity of 0.
            QCOMPARE(match->opacity.value_or(-1), want["opacity"].isNull() ? -1 : want["opacity"].toDouble());
            QCOMPARE(match->ch, want["layout"].toString());
            const QJsonArray box = want["box"].toArray();
            for (int i = 0; i < 4; ++i)
                QVERIFY2(std::abs(match->box[std::size_t(i)] - box[i].toDouble()) <= 0.05,
                         qPrintable(QStringLiteral("box %1: %2 against %3").arg(i).arg(match->box[std::size_t(i)]).arg(box[i].toDouble())));
            if (!want["pressures"].toArray().isEmpty()) {
                const paper::Points points = *match->points();
                const QJsonArray pressures = want["pressures"].toArray();
                // The sizes are compared first so that the loop cannot run past the end of the
                // channel.
                QCOMPARE(qsizetype(points.channels.at(2).size()), pressures.size());
                for (qsizetype i = 0; i < pressures.size(); ++i)
                    QVERIFY(std::abs(points.channels[2][std::size_t(i)] - pressures[i].toInt()) <= 1);
            }
        }
        // Every expected stroke was found; equal counts show that the import made no others.
        QCOMPARE(found, result.strokes);
        int picture = 0;
        for (const QJsonValue &value : expected["pictures"].toArray()) {
            const QJsonObject want = value.toObject();
            const paper::PaperImage &image = picturesByPage[want["page"].toInt()].at(0);
            // The expected pictures are in session order, so the running number must equal the
            // image's index.
            QCOMPARE(image.resourceId, QStringLiteral("picture%1").arg(picture++));
            const QJsonArray box = want["box"].toArray();
            // Pictures are checked much more tightly than ink boxes, 1e-9 against 0.05. Their y is
            // measured from the top of their own page.
            const double got[4] = {image.x, image.y, image.w, image.h};
            for (int i = 0; i < 4; ++i)
                QVERIFY(std::abs(got[i] - box[i].toDouble()) <= 1e-9);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestPaperImport)

#include "tst_paperimport.moc"

} // namespace tst_paperimport
