#include "paper/model/erasers.h"

#include "document/inkcodec.h"
#include "document/parse.h"
#include "paper/model/document.h"
#include "paper/model/papers.h"
#include "papersamples.h"
#include "pythonquestions.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace tst_erasers {

using namespace velm::paper;
namespace ps = velm::testing::papersamples;
namespace pq = velm::testing::paperpython;

using Ranges = QList<QPair<double, double>>;
using Path = QList<QPointF>;

namespace {

const QString rootId = QStringLiteral("00000000-0000-4000-8000-000000000010");

// Eleven points at x = 0 .. 10 on y = 0.
InkStroke ruler(std::optional<Affine> m = {})
{
    std::vector<QPointF> points;
    for (int x = 0; x <= 10; ++x)
        points.emplace_back(x, 0);
    InkStroke s = ps::inlineStroke(rootId, points);
    s.m = m;
    return s;
}

std::vector<QPointF> toVector(const Path &path)
{
    return std::vector<QPointF>(path.begin(), path.end());
}

Ranges rangesOf(const std::vector<InkStroke> &fragments)
{
    Ranges out;
    for (const InkStroke &f : fragments)
        out.append({f.src ? f.src->from : -1, f.src ? f.src->to : -1});
    return out;
}

PaperPage pageWith(std::vector<PaperObject> objects)
{
    return ps::pageOf(QStringLiteral("00000000-0000-4000-8000-000000000002"), std::move(objects));
}

} // namespace

class TestErasers : public QObject {
    Q_OBJECT

private slots:
    void precise_data()
    {
        QTest::addColumn<std::optional<Affine>>("m");
        QTest::addColumn<Path>("path");
        QTest::addColumn<double>("radius");
        QTest::addColumn<bool>("touched");
        QTest::addColumn<Ranges>("kept");
        QTest::addColumn<QList<qint64>>("pointCounts");
        QTest::newRow("through the middle") << std::optional<Affine>() << Path{{5, -5}, {5, 5}} << 1.0 << true
                                            << Ranges{{0, 4}, {6, 10}} << QList<qint64>{5, 5};
        QTest::newRow("near the end") << std::optional<Affine>() << Path{{9.7, -5}, {9.7, 5}} << 1.0 << true
                                      << Ranges{{0, 8.7}} << QList<qint64>{10};
        QTest::newRow("piece under half a point dropped")
            << std::optional<Affine>() << Path{{9.25, -5}, {9.25, 5}} << 0.5 << true << Ranges{{0, 8.75}}
            << QList<qint64>{10};
        QTest::newRow("one-point path is a disc") << std::optional<Affine>() << Path{{3, 0.5}} << 1.0 << true
                                                  << Ranges{{0, 2.133}, {3.867, 10}} << QList<qint64>{4, 8};
        QTest::newRow("graze splits in place") << std::optional<Affine>() << Path{{5, 1}} << 1.0 << true
                                               << Ranges{{0, 5}, {5, 10}} << QList<qint64>{6, 6};
        QTest::newRow("beyond the radius") << std::optional<Affine>() << Path{{5, 1.5}, {6, 1.5}} << 1.0 << false
                                           << Ranges{} << QList<qint64>{};
        QTest::newRow("wholly inside") << std::optional<Affine>() << Path{{-1, 0}, {11, 0}} << 1.0 << true
                                       << Ranges{} << QList<qint64>{};
        // Page x = 2 local x; the radius in local units is halved.
        QTest::newRow("scaling m") << std::optional<Affine>(Affine{2, 0, 0, 2, 0, 0}) << Path{{10, -5}, {10, 5}}
                                   << 2.0 << true << Ranges{{0, 4}, {6, 10}} << QList<qint64>{5, 5};
        QTest::newRow("empty path") << std::optional<Affine>() << Path{} << 1.0 << false << Ranges{}
                                    << QList<qint64>{};
        QTest::newRow("singular m") << std::optional<Affine>(Affine{1, 0, 0, 0, 0, 0}) << Path{{5, 0}} << 1.0
                                    << false << Ranges{} << QList<qint64>{};
    }
    void precise()
    {
        QFETCH(std::optional<Affine>, m);
        QFETCH(Path, path);
        QFETCH(double, radius);
        QFETCH(bool, touched);
        QFETCH(Ranges, kept);
        QFETCH(QList<qint64>, pointCounts);
        const PaperPage page = pageWith({ruler(m)});
        const auto records = erasePartial(page, toVector(path), radius, {});
        QCOMPARE(records.size(), size_t(touched ? 1 : 0));
        if (!touched)
            return;
        QCOMPARE(records[0].id, rootId);
        QCOMPARE(rangesOf(records[0].fragments), kept);
        QList<qint64> counts;
        for (const InkStroke &f : records[0].fragments) {
            counts.append(f.n);
            QCOMPARE(f.src->strokeId, rootId);
            QCOMPARE(f.m, m);
            QVERIFY(f.inkResource.isEmpty());
        }
        QCOMPARE(counts, pointCounts);
    }

    void fragmentEndsLieWhereCut()
    {
        const auto records = erasePartial(pageWith({ruler()}), {{9.7, -5}, {9.7, 5}}, 1.0, {});
        const auto points = records.at(0).fragments.at(0).points();
        QVERIFY(points);
        QCOMPARE(points->channels[0].back(), 174); // 8.7 points
        QCOMPARE(records[0].fragments[0].box, (std::vector<double>{0, 0, 8.7, 0}));
    }

    // The box test only skips work: on a page of scattered, transformed, wide and unreadable
    // strokes every path gets the same answers as with every stroke decoded.
    void boxTestAgreesWithThePlainForm()
    {
        QRandomGenerator random(11);
        std::vector<PaperObject> objects;
        for (int i = 0; i < 300; ++i) {
            std::vector<QPointF> points;
            QPointF at(random.bounded(600.0), random.bounded(780.0));
            const int n = 1 + int(random.bounded(30));
            for (int k = 0; k < n; ++k) {
                at += QPointF(random.bounded(8.0) - 4, random.bounded(8.0) - 4);
                points.push_back(at);
            }
            InkStroke s = ps::inlineStroke(QString::number(i), points, "ballpoint", 0.5 + random.bounded(20.0));
            if (i % 5 == 1)
                s.m = Affine{0.8, 0.3, -0.3, 0.8, random.bounded(50.0), random.bounded(50.0)};
            if (i % 7 == 2)
                s.m = Affine{2.5, 0, 0, 0.5, 0, 0};
            objects.push_back(s);
        }
        objects.push_back(ps::chunkStroke("lost", "gone", 0, QRectF(300, 300, 40, 20)));
        const PaperPage page = pageWith(objects);
        int touched = 0;
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<QPointF> path;
            QPointF at(random.bounded(600.0), random.bounded(780.0));
            for (int k = 0; k < 1 + int(random.bounded(20)); ++k) {
                path.push_back(at);
                at += QPointF(random.bounded(20.0) - 10, random.bounded(20.0) - 10);
            }
            const double r = 0.5 + random.bounded(15.0);
            const QStringList fast = eraseStrokes(page, path, r, {});
            QCOMPARE(fast, eraseStrokes(page, path, r, {}, false));
            const auto partial = erasePartial(page, path, r, {});
            const auto plain = erasePartial(page, path, r, {}, false);
            QCOMPARE(partial.size(), plain.size());
            for (size_t k = 0; k < partial.size(); ++k) {
                QCOMPARE(partial[k].id, plain[k].id);
                QCOMPARE(partial[k].fragments, plain[k].fragments);
            }
            touched += int(fast.size());
        }
        QVERIFY2(touched > 50, "the paths touched too little to compare anything");
    }

    void dots_data()
    {
        QTest::addColumn<QPointF>("eraser");
        QTest::addColumn<bool>("erased");
        QTest::newRow("within the radius") << QPointF(3.5, 3) << true;
        QTest::newRow("outside") << QPointF(5, 3) << false;
    }
    void dots()
    {
        QFETCH(QPointF, eraser);
        QFETCH(bool, erased);
        const PaperPage page = pageWith({ps::inlineStroke(rootId, {{3, 3}})});
        const auto records = erasePartial(page, {eraser}, 1.0, {});
        QCOMPARE(records.size(), size_t(erased ? 1 : 0));
        if (erased)
            QVERIFY(records[0].fragments.empty());
    }

    void fragmentOfAFragmentNamesItsRoot()
    {
        const auto first = erasePartial(pageWith({ruler()}), {{5, -5}, {5, 5}}, 1.0, {});
        const InkStroke piece = first.at(0).fragments.at(1);
        QCOMPARE(piece.src->from, 6.0);
        const auto second = erasePartial(pageWith({piece}), {{8, -5}, {8, 5}}, 0.5, {});
        QCOMPARE(second.size(), size_t(1));
        QCOMPARE(second[0].id, *piece.id);
        QCOMPARE(rangesOf(second[0].fragments), (Ranges{{6, 7.5}, {8.5, 10}}));
        for (const InkStroke &f : second[0].fragments)
            QCOMPARE(f.src->strokeId, rootId);
        // The same cut of the root gives the same fragment, whichever device made it.
        const auto again = erasePartial(pageWith({ruler()}), {{5, -5}, {5, 5}}, 1.0, {});
        QCOMPARE(again[0].fragments[1].id, piece.id);
    }

    // A stroke whose pieces cannot be rebuilt keeps all its ink, instead of losing what the
    // eraser never covered; the other strokes are still cut.
    void unbuildablePiecesKeepTheStrokeWhole()
    {
        InkStroke broken = ruler();
        broken.id = QStringLiteral("00000000-0000-4000-8000-000000000011");
        broken.src = StrokeSource{rootId, 0, 30}; // 31 root indices for 11 points: nothing matches
        const auto records = erasePartial(pageWith({broken, ruler()}), {{5, -5}, {5, 5}}, 1.0, {});
        QCOMPARE(records.size(), size_t(1));
        QCOMPARE(records[0].id, rootId);
        QCOMPARE(records[0].fragments.size(), size_t(2));
    }

    void strokeEraserCountsHalfTheWidth_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<bool>("stroke");
        QTest::addColumn<bool>("precise");
        // Width 2: within r = 1 plus half the width of the centre line, but not within r.
        QTest::newRow("within r plus half the width") << Path{{5, 1.5}, {6, 1.5}} << true << false;
        QTest::newRow("on the line") << Path{{5, 0.5}} << true << true;
        QTest::newRow("far") << Path{{5, 3}} << false << false;
    }
    void strokeEraserCountsHalfTheWidth()
    {
        QFETCH(Path, path);
        QFETCH(bool, stroke);
        QFETCH(bool, precise);
        const PaperPage page = pageWith({ruler()});
        QCOMPARE(eraseStrokes(page, toVector(path), 1.0, {}), stroke ? QStringList{rootId} : QStringList{});
        QCOMPARE(erasePartial(page, toVector(path), 1.0, {}).size(), size_t(precise ? 1 : 0));
        QVERIFY(eraseObjects(page, toVector(path), 1.0, {}).isEmpty());
    }

    void strokeWithoutPointsErasedByItsBox()
    {
        const InkStroke lost = ps::chunkStroke("k", "gone", 0, QRectF(10, 10, 20, 20));
        const PaperPage page = pageWith({lost});
        QCOMPARE(eraseStrokes(page, {{20, 20}}, 1, {}), QStringList{"k"});
        QVERIFY(erasePartial(page, {{20, 20}}, 1, {}).empty());
    }

    void objects_data()
    {
        QTest::addColumn<bool>("filled");
        QTest::addColumn<QPointF>("eraser");
        QTest::addColumn<QStringList>("erased");
        QTest::newRow("unfilled, inside") << false << QPointF(50, 50) << QStringList{};
        QTest::newRow("filled, inside") << true << QPointF(50, 50) << QStringList{"shape"};
        QTest::newRow("unfilled, on the edge") << false << QPointF(20.5, 50) << QStringList{"shape"};
        QTest::newRow("picture") << false << QPointF(205, 205) << QStringList{"pic"};
        QTest::newRow("text box") << false << QPointF(305, 305) << QStringList{"box"};
        QTest::newRow("ink is left") << false << QPointF(5, 0) << QStringList{};
    }
    void objects()
    {
        QFETCH(bool, filled);
        QFETCH(QPointF, eraser);
        QFETCH(QStringList, erased);
        PaperShape shape;
        shape.id = "shape";
        shape.shape = "rectangle";
        shape.points = {{20, 20}, {80, 20}, {80, 80}, {20, 80}};
        shape.color = "#000000";
        if (filled)
            shape.fill = "#FF0000";
        PaperImage picture;
        picture.id = "pic";
        picture.resourceId = "r";
        picture.x = 200;
        picture.y = 200;
        picture.w = 10;
        picture.h = 10;
        PaperTextBox box;
        box.id = "box";
        box.x = 300;
        box.y = 300;
        box.w = 20;
        box.h = 20;
        const PaperPage page = pageWith({ruler(), shape, picture, box});
        QCOMPARE(eraseObjects(page, {eraser}, 1.0, {}), erased);
    }

    void chunkEntriesHoldThePayloadsInOrder()
    {
        PaperShape recognised;
        recognised.id = "shape";
        recognised.shape = "line";
        recognised.points = {{0, 0}, {10, 0}};
        recognised.sourceInk = ps::inlineStroke({}, {{0, 0}, {10, 0}, {3, 4}});
        const InkStroke chunked = ps::chunkStroke("c", "old", 4, QRectF(0, 0, 1, 1));
        const PaperPage page = pageWith({ruler(), chunked, recognised, ps::inlineStroke("b", {{1, 1}, {2, 2}})});
        const auto payloads = inlineInkPayloads(page);
        QVERIFY(payloads);
        QCOMPARE(payloads->size(), size_t(3));
        const PaperPage moved = withInkChunk(page, "new");
        GeometryContext context;
        context.chunkReader = [&](const QString &id, qint64 entry) -> std::optional<QByteArray> {
            if (id != "new" || entry < 0 || entry >= qint64(payloads->size()))
                return std::nullopt;
            return payloads->at(size_t(entry));
        };
        QCOMPARE(std::get<InkStroke>(moved.objects[1]), chunked);
        const std::vector<InkStroke> before{std::get<InkStroke>(page.objects[0]),
                                            *std::get<PaperShape>(page.objects[2]).sourceInk,
                                            std::get<InkStroke>(page.objects[3])};
        const std::vector<InkStroke> after{std::get<InkStroke>(moved.objects[0]),
                                           *std::get<PaperShape>(moved.objects[2]).sourceInk,
                                           std::get<InkStroke>(moved.objects[3])};
        for (size_t k = 0; k < 3; ++k) {
            QVERIFY(after[k].pts.isEmpty());
            QCOMPARE(after[k].inkResource, QStringLiteral("new"));
            QCOMPARE(after[k].inkEntry, qint64(k));
            QCOMPARE(strokePoints(after[k], context), before[k].points());
            QCOMPARE(withInlinePoints(after[k], payloads->at(k)).pts, before[k].pts);
        }
        QCOMPARE(withInlinePoints(before[0], "ignored"), before[0]);
        PaperPage bad = page;
        std::get<InkStroke>(bad.objects[3]).pts = "not base64!";
        QVERIFY(!inlineInkPayloads(bad));
    }

    void erasingThroughTheDocumentUndoes()
    {
        Paper paper;
        paper.id = "00000000-0000-4000-8000-000000000001";
        paper.pages.push_back(pageWith({ruler(), ps::inlineStroke("00000000-0000-4000-8000-000000000012",
                                                                  {{0, 50}, {10, 50}})}));
        velm::doc::Node node;
        node.type = "doc";
        node.content.push_back(writePaper(paper));
        PaperDocument document(node);
        const PaperPage original = document.paper().pages[0];
        const auto records = erasePartial(original, {{5, -5}, {5, 5}}, 1.0, {});
        document.erase(original.id, records);
        const PaperPage &cut = document.paper().pages[0];
        QCOMPARE(cut.objects.size(), size_t(3));
        QCOMPARE(cut.objects[0].id(), *records[0].fragments[0].id);
        const auto parsed = velm::doc::parseBytes(QJsonDocument(document.toNode().toJson()).toJson());
        QVERIFY2(parsed.document, qPrintable(parsed.error));
        document.undo();
        QCOMPARE(document.paper().pages[0], original);
    }

    // Kept pieces against Shapely: the stroke's line minus the eraser path buffered by r. Ends
    // are rounded inward to a thousandth of a point index, so segments here stay under ten
    // points long for the ends to agree within 0.01 point.
    void keptRangesMatchShapely()
    {
        struct Case {
            std::vector<QPointF> stroke;
            std::vector<QPointF> path;
            double r;
        };
        const std::vector<Case> cases{
            {{{0, 0}, {10, 0}, {20, 5}, {30, 0}, {40, 10}}, {{15, -10}, {15, 20}}, 2},
            {{{0, 0}, {10, 0}, {20, 5}, {30, 0}, {35, 5}, {40, 10}}, {{0, 3}, {40, 3}}, 1.5},
            {{{5, 5}, {6, 9}, {12, 11}, {20, 4}, {25, 20}, {10, 25}}, {{0, 10}, {30, 12}, {18, 0}}, 1.2},
            {{{0, 0}, {5, 5}, {10, 10}, {15, 15}, {20, 20}, {25, 25}, {30, 30}, {35, 35}, {40, 40}, {45, 45}, {50, 50}}, {{20, 25}}, 4},
            {{{0, 0}, {3, 0}, {3, 3}, {6, 3}, {6, 0}, {9, 0}}, {{4.5, -5}, {4.5, 10}}, 0.8},
        };
        QList<QByteArray> questions;
        std::vector<std::vector<std::pair<double, double>>> mine;
        std::vector<std::vector<QPointF>> polylines;
        for (const Case &c : cases) {
            const InkStroke s = ps::inlineStroke("s", c.stroke);
            const auto kept = keptRanges(*s.points(), std::nullopt, c.path, c.r);
            QVERIFY(kept);
            mine.push_back(*kept);
            polylines.push_back(c.stroke);
            std::vector<double> line, path;
            for (const QPointF &p : c.stroke)
                line.insert(line.end(), {p.x(), p.y()});
            for (const QPointF &p : c.path)
                path.insert(path.end(), {p.x(), p.y()});
            questions.append(pq::numbers({c.r}) + '|' + pq::numbers(line) + '|' + pq::numbers(path));
        }
        const auto answers = pq::ask(R"(
import sys
from shapely.geometry import LineString, Point
for line in sys.stdin:
    r, s, p = line.split('|')
    r = float(r)
    s = [float(v) for v in s.split()]
    p = [float(v) for v in p.split()]
    stroke = LineString(list(zip(s[0::2], s[1::2])))
    pts = list(zip(p[0::2], p[1::2]))
    eraser = (Point(pts[0]) if len(pts) == 1 else LineString(pts)).buffer(r, resolution=64)
    left = stroke.difference(eraser)
    pieces = list(left.geoms) if hasattr(left, 'geoms') else ([left] if not left.is_empty else [])
    out = []
    for piece in pieces:
        if piece.length < 0.5:
            continue
        a = stroke.project(Point(piece.coords[0]))
        b = stroke.project(Point(piece.coords[-1]))
        out.append('%.6f,%.6f' % (min(a, b), max(a, b)))
    print(' '.join(sorted(out, key=lambda t: float(t.split(',')[0]))) or '-')
)",
                                     questions);
        QCOMPARE(answers.size(), int(cases.size()));
        for (size_t i = 0; i < cases.size(); ++i) {
            // Index positions to lengths along the line, as Shapely measures.
            const auto &p = polylines[i];
            const auto along = [&](double q) {
                double total = 0;
                const size_t j = std::min(size_t(std::floor(q)), p.size() - 2);
                for (size_t k = 0; k < j; ++k)
                    total += std::hypot(p[k + 1].x() - p[k].x(), p[k + 1].y() - p[k].y());
                return total + (q - double(j)) * std::hypot(p[j + 1].x() - p[j].x(), p[j + 1].y() - p[j].y());
            };
            const QList<QByteArray> theirs = answers[int(i)] == "-" ? QList<QByteArray>{} : answers[int(i)].split(' ');
            QCOMPARE(qsizetype(mine[i].size()), theirs.size());
            for (size_t k = 0; k < mine[i].size(); ++k) {
                const auto ends = theirs[qsizetype(k)].split(',');
                QVERIFY2(std::abs(along(mine[i][k].first) - ends[0].toDouble()) <= 0.01, answers[int(i)].constData());
                QVERIFY2(std::abs(along(mine[i][k].second) - ends[1].toDouble()) <= 0.01, answers[int(i)].constData());
            }
        }
    }
};

VELM_TEST_MAIN(TestErasers)

#include "tst_erasers.moc"

} // namespace tst_erasers
