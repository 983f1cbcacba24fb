/*
 * Feeds LiveStroke batches of real and predicted points and checks what it makes of them: the area
 * to repaint, the sample times, the outline shown while drawing and the stroke kept at the end.
 * Each add takes new real points, which pile up, and a fresh set of predictions, which replaces
 * the last set. The outline is drawn from both, while toStroke and lastTime look at real points
 * alone. Input times are in seconds and sample times in milliseconds from the first point.
 */
#include "paper/model/livestroke.h"

#include "document/inkcodec.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_livestroke {

using namespace velm::paper;

namespace {

// Leaving out the pressure gives a point with no pressure at all, which differs from a pressure of
// zero.
StylusPoint at(double x, double y, double time, std::optional<double> pressure = {})
{
    StylusPoint p;
    p.x = x;
    p.y = y;
    p.time = time;
    p.pressure = pressure;
    return p;
}

using Events = QList<std::pair<std::vector<StylusPoint>, std::vector<StylusPoint>>>;

} // namespace

class TestLiveStroke : public QObject {
    Q_OBJECT

private slots:
    void boundsAndTimes_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<Events>("events");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QList<double>>("predictedTimes");
        // The bounds reach past the points by a margin that grows with the width: 4 on each side
        // at width 2, so the point at 10 gives 6 to 14, and 2.5 at width 1.
        QTest::newRow("one point, width 2") << 2.0 << Events{{{at(10, 10, 5)}, {}}} << QRectF(6, 6, 8, 8)
                                            << QList<double>{0} << QList<double>{};
        QTest::newRow("times from the first point")
            << 1.0 << Events{{{at(0, 0, 100.000), at(1, 0, 100.016)}, {}}} << QRectF(-2.5, -2.5, 6, 5)
            << QList<double>{0, 16} << QList<double>{};
        // With no real point yet, the first prediction is the start of time, so its sample time is
        // 0 although its clock reads 7.
        QTest::newRow("predictions before any point") << 2.0 << Events{{{}, {at(20, 10, 7)}}} << QRectF(16, 6, 8, 8)
                                                      << QList<double>{} << QList<double>{0};
        // The far predictions of the first event are gone, but their area is still repainted.
        QTest::newRow("old predictions stay in the bounds")
            << 2.0 << Events{{{at(10, 10, 1)}, {at(100, 10, 1.01)}}, {{at(12, 10, 1.02)}, {at(14, 10, 1.03)}}}
            << QRectF(6, 6, 98, 8) << QList<double>{0, 20} << QList<double>{30};
    }
    void boundsAndTimes()
    {
        QFETCH(double, width);
        QFETCH(Events, events);
        QFETCH(QRectF, bounds);
        QFETCH(QList<double>, times);
        QFETCH(QList<double>, predictedTimes);
        LiveStroke live(QStringLiteral("ballpoint"), QStringLiteral("#000000"), width, std::nullopt, "t");
        // The bounds mean nothing until a point has come in, so the flag has to be read before
        // them.
        QVERIFY(!live.hasBounds);
        for (const auto &[points, predictions] : events)
            live.add(points, predictions);
        QVERIFY(live.hasBounds);
        // In the last row the far prediction at x 100 reaches 104 with its margin. The second
        // event replaces it by one at 14, yet the bounds still run from 6 to 104, a width of 98.
        QCOMPARE(live.bounds, bounds);
        // A difference such as 100.016 - 100.000 is not exactly 0.016 in binary, so times are
        // rounded to thousandths of a millisecond. A sample without a time shows up as -1, which
        // no row expects.
        QList<double> got;
        for (const auto &s : live.samples)
            got.append(std::round(s.t.value_or(-1) * 1000) / 1000);
        QCOMPARE(got, times);
        got.clear();
        for (const auto &s : live.predicted)
            got.append(std::round(s.t.value_or(-1) * 1000) / 1000);
        QCOMPARE(got, predictedTimes);
    }

    void onlyPredictionsDrawButMakeNoStroke()
    {
        LiveStroke live(QStringLiteral("fountain"), QStringLiteral("#000000"), 2, std::nullopt, "tp");
        QVERIFY(!live.outline());
        live.add({}, {at(10, 10, 1, 0.5), at(20, 12, 1.01, 0.5)});
        QVERIFY(live.outline());
        QVERIFY(!live.outline()->polygons.empty());
        // Predictions are guesses, so alone they give something to show but nothing to keep, and
        // no last time either.
        QVERIFY(!live.toStroke(QStringLiteral("s")));
        QVERIFY(!live.lastTime);
    }

    // The outline shows the predictions, the finished stroke leaves them out, and both match
    // the outline of the same points drawn as a committed stroke.
    void finishedStrokeKeepsOnlyRealPoints()
    {
        LiveStroke live(QStringLiteral("fountain"), QStringLiteral("#123456"), 3, 0.8, "tp");
        live.add({at(10, 20, 50, 0.4), at(12.5, 21, 50.008, 0.6)}, {});
        live.add({at(15.05, 19.5, 50.016, 0.7)}, {at(40, 40, 50.024, 0.7)});
        QCOMPARE(*live.lastTime, 50.016);
        const auto stroke = live.toStroke(QStringLiteral("id-1"));
        QVERIFY(stroke);
        QCOMPARE(stroke->id, std::optional<QString>(QStringLiteral("id-1")));
        QCOMPARE(stroke->brush, QStringLiteral("fountain"));
        QCOMPARE(stroke->color, QStringLiteral("#123456"));
        QCOMPARE(stroke->width, 3.0);
        QCOMPARE(stroke->opacity, std::optional<double>(0.8));
        QCOMPARE(stroke->n, qint64(3));
        QCOMPARE(stroke->ch, QStringLiteral("tp"));
        QVERIFY(stroke->inkResource.isEmpty());
        QVERIFY(!stroke->m && !stroke->src && !stroke->group);
        // On the twentieth-of-a-point grid: 15.05 is 301 twentieths.
        QCOMPARE(stroke->box, (std::vector<double>{10, 19.5, 5.05, 1.5}));
        const auto points = stroke->points();
        QVERIFY(points);
        // The x channel holds twentieths as whole numbers: 10, 12.5 and 15.05 become 200, 250 and
        // 301.
        QCOMPARE(points->channels[0], (std::vector<qint32>{200, 250, 301}));
        QCOMPARE(points->channels[2], (std::vector<qint32>{0, 8, 16}));
        const auto shown = live.outline();
        QVERIFY(shown);
        // The shown outline still reaches for the prediction at (40, 40), which the finished
        // points lack, so the two must differ.
        QVERIFY(shown->polygons != strokeOutline(*points, "fountain", 3, 0.8).polygons);
    }

    void onePointStrokeHasAnEmptyBox()
    {
        LiveStroke live(QStringLiteral("ballpoint"), QStringLiteral("#000000"), 1, std::nullopt, "t");
        // Two samples on the same spot still make a stroke; its box has a place but no extent.
        live.add({at(7, 9, 1), at(7, 9, 1.5)}, {});
        const auto stroke = live.toStroke(QStringLiteral("s"));
        QVERIFY(stroke);
        QCOMPARE(stroke->box, (std::vector<double>{7, 9, 0, 0}));
    }

    void unrepresentablePointsMakeNoStroke()
    {
        LiveStroke live(QStringLiteral("ballpoint"), QStringLiteral("#000000"), 1, std::nullopt, "t");
        // A NaN coordinate has no place on the grid, so both the stroke and the outline come back
        // empty.
        live.add({at(std::nan(""), 0, 1)}, {});
        QVERIFY(!live.toStroke(QStringLiteral("s")));
        QVERIFY(!live.outline());
    }
};

VELM_TEST_MAIN(TestLiveStroke)

#include "tst_livestroke.moc"

} // namespace tst_livestroke
