/*
 * Drives a PaperEditor through pen, highlighter and eraser gestures on an open note and checks the
 * resulting page objects, undo steps and saved form. A test sets the shared tool state, opens a
 * note, builds an editor on its session, feeds samples through pointerDown and pointerMove, and
 * ends with pointerUp or cancelGesture. Between those calls it looks at the live gesture or the
 * shape preview; after them it reads the page back through the note's document. Times are passed
 * in with the samples and with holdRecognise, so the hold tests do not wait on a real clock.
 */
#include "paper/ui/editor.h"

#include "document/paperrules.h"
#include "paper/model/papers.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

#include <QSignalSpy>
#include <algorithm>
#include <QTest>
#include <cmath>
#include <numbers>

namespace tst_ink {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

// Returns a reference into the live document, so a later edit shows through it. Tests that compare
// before and after take a copy first. The result of findPage is dereferenced unchecked, so the
// page index has to name an existing page.
const std::vector<paper::PaperObject> &objectsOn(OpenNote &note, int page = 0)
{
    return paper::findPage(note.document().paper(), note.pageId(page))->objects;
}

// A circle of radius 60 about (200, 200), one sample every 10 ms from t = 1 s, closed.
std::vector<paper::InkSample> circle()
{
    std::vector<paper::InkSample> samples;
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        // The loop runs to i == steps inclusive, giving 49 samples. The last one comes back to
        // angle 0, the starting point, at t = 1 + 0.48 = 1.48 s.
        const double a = 2 * std::numbers::pi * i / steps;
        samples.push_back(mouseAt(200 + 60 * std::cos(a), 200 + 60 * std::sin(a), 1 + 0.01 * i));
    }
    return samples;
}

// Draws the samples with the current tool: a press on the first, moves with the rest.
void draw(PaperEditor &editor, const QString &pageId, const std::vector<paper::InkSample> &samples,
          const QString &channels = QStringLiteral("t"))
{
    // Needs at least one sample, since front() and begin() + 1 are undefined on an empty vector.
    // The gesture is left open on return, so the caller can inspect it, hold it, cancel it or lift
    // the pen.
    editor.pointerDown(samples.front(), pageId, channels, false);
    editor.pointerMove(std::vector<paper::InkSample>(samples.begin() + 1, samples.end()), false);
}

// Counts by the object's variant index, so kind must match the order of the alternatives in
// PaperObject.
int count(const std::vector<paper::PaperObject> &objects, std::size_t kind)
{
    return int(std::count_if(objects.cbegin(), objects.cend(), [&](const paper::PaperObject &o) { return o.index() == kind; }));
}

// Indices of the InkStroke and PaperShape alternatives. If the order of PaperObject changes, these
// two change with it.
constexpr std::size_t strokeKind = 0;
constexpr std::size_t shapeKind = 1;

} // namespace

// Qt Test runs each private slot once per row of its matching _data slot. The tools member
// outlives the rows, so settings from one row would leak into the next; every test therefore
// starts with resetTools, while notes and editors are built fresh.
class TestInk : public QObject {
    Q_OBJECT

    PaperToolState tools{false};

    // Puts back the settings that these tests change and depend on. The pen kind is not among
    // them, so a test that relies on a particular pen sets it itself.
    void resetTools(Tool tool)
    {
        tools.tool = int(tool);
        tools.autoRecognize = false;
        tools.holdMs = 500;
        tools.eraserMode = int(EraserMode::Stroke);
        tools.eraserSize = 6;
        tools.opacity.clear();
    }

    // Gives an empty string when the note reopens as it is held, and otherwise the reason.
    // Comparing the result with QString() makes a failing test print that reason.
    QString check(OpenNote &note)
    {
        QString why;
        return reopensAsHeld(note, &why) ? QString() : why;
    }

private slots:
    // Column names have to equal the variable names in QFETCH, and the stored types have to match.
    // Enum values travel as int, which is also how the tool state holds them.
    void penDrawsOneStrokeWithThePenSettings_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QString>("channels");
        QTest::addColumn<QString>("brush");
        QTest::newRow("ballpoint by mouse") << int(Tool::Pen) << QStringLiteral("t") << QStringLiteral("ballpoint");
        QTest::newRow("highlighter by pen") << int(Tool::Highlighter) << QStringLiteral("tpa") << QStringLiteral("highlighter");
    }

    void penDrawsOneStrokeWithThePenSettings()
    {
        QFETCH(int, tool);
        QFETCH(QString, channels);
        QFETCH(QString, brush);
        resetTools(Tool(tool));
        tools.pen = int(Pen::Ballpoint);
        // Opacity is stored per brush name, so the value is entered under the brush this row
        // expects. A stroke drawn with another brush would not pick up 0.5.
        tools.opacity.insert(brush, 0.5);
        OpenNote note;
        // An object is put on the page and selected beforehand so that clearing the selection on
        // pen down is a visible change. It also makes the new stroke the second object, which is
        // why back() is read later.
        note.put({rectShape(idOf(1), {400, 400, 50, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select({idOf(1)}, note.pageId(0));
        std::vector<paper::InkSample> samples;
        for (int i = 0; i < 20; ++i) {
            paper::InkSample s = mouseAt(100 + 5 * i, 100 + 2 * i, 0.01 * i);
            // Pen rows fill in pressure, altitude and azimuth to go with the "tpa" channels; the
            // mouse row carries time alone. Pressure climbs from 0.25 to 0.25 + 0.02 * 19 = 0.63,
            // staying below 1.
            if (channels == QLatin1String("tpa")) {
                s.pressure = 0.25 + 0.02 * i;
                s.altitude = std::numbers::pi / 3;
                s.azimuth = 1.0;
            }
            samples.push_back(s);
        }
        draw(editor, note.pageId(0), samples, channels);
        QVERIFY(editor.selection().isEmpty());
        // Gesture index 1 is a stroke in progress and 0 is no gesture. All 20 samples must be
        // held, including the one that came with pointerDown.
        QCOMPARE(editor.gesture().index(), std::size_t(1));
        QCOMPARE(std::get<1>(editor.gesture()).stroke.samples.size(), samples.size());
        editor.pointerUp();
        QCOMPARE(editor.gesture().index(), std::size_t(0));
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Draw"));
        QCOMPARE(objectsOn(note).size(), std::size_t(2));
        const auto &stroke = std::get<paper::InkStroke>(objectsOn(note).back());
        QCOMPARE(stroke.brush, brush);
        QCOMPARE(stroke.color, tools.colorFor(brush));
        QCOMPARE(stroke.width, tools.currentWidth(brush));
        QCOMPARE(stroke.opacity, std::optional(0.5));
        QCOMPARE(stroke.ch, channels);
        QCOMPARE(stroke.n, qint64(samples.size()));
        QCOMPARE(check(note), QString());
    }

    // The two rows sit on either side of the 500 ms threshold set in resetTools, which itself
    // counts as long enough.
    void drawAndHold_data()
    {
        QTest::addColumn<double>("restMs");
        QTest::addColumn<bool>("shows");
        QTest::newRow("499 ms") << 499.0 << false;
        QTest::newRow("500 ms") << 500.0 << true;
    }

    void drawAndHold()
    {
        QFETCH(double, restMs);
        QFETCH(bool, shows);
        resetTools(Tool::Pen);
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        QSignalSpy announced(&editor, &PaperEditor::announce);
        const std::vector<paper::InkSample> samples = circle();
        draw(editor, note.pageId(0), samples);
        const double last = samples.back().t;
        // The pen rests: samples within 2 points keep the time it came to rest.
        editor.pointerMove({mouseAt(samples.back().x + 1, samples.back().y + 1, last + 0.2)}, false);
        // The extra sample lies about 1.41 points away, inside the 2 point tolerance, so rest is
        // still counted from last. At last + 0.3 only 300 ms have passed.
        QVERIFY(!editor.holdRecognise(last + 0.3));
        // Had the small move at last + 0.2 restarted the clock, the 500 ms row would have seen
        // only 300 ms of rest and recognised nothing. holdRecognise takes seconds, hence the
        // division.
        QCOMPARE(editor.holdRecognise(last + restMs / 1000), shows);
        QCOMPARE(editor.shapePreview().has_value(), shows);
        QCOMPARE(announced.count(), shows ? 1 : 0);
        if (!shows) {
            editor.pointerUp();
            QCOMPARE(count(objectsOn(note), strokeKind), 1);
            QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Draw"));
            return;
        }
        QCOMPARE(editor.shapePreview()->shape, QStringLiteral("ellipse"));
        QCOMPARE(announced.front().front().toString(), QStringLiteral("Ellipse recognised; release to keep it"));
        // Asking again while it shows recognises nothing more.
        QVERIFY(editor.holdRecognise(last + 1));
        QCOMPARE(announced.count(), 1);
        // Copied before the release, because pointerUp clears the preview and the kept shape is
        // then compared with it.
        const paper::PaperShape preview = *editor.shapePreview();
        editor.pointerUp();
        QVERIFY(!editor.shapePreview());
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Draw Shape"));
        QCOMPARE(objectsOn(note).size(), std::size_t(1));
        const auto &kept = std::get<paper::PaperShape>(objectsOn(note).front());
        QCOMPARE(kept, preview);
        // The committed shape carries the ink it was recognised from, and an id of its own in
        // place of the placeholder used while drawing.
        QVERIFY(kept.sourceInk);
        QVERIFY(kept.id != PaperEditor::placeholderStrokeId);
        QCOMPARE(check(note), QString());
    }

    void movingOnDropsTheHeldShape()
    {
        resetTools(Tool::Pen);
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        const std::vector<paper::InkSample> samples = circle();
        draw(editor, note.pageId(0), samples);
        const double last = samples.back().t;
        QVERIFY(editor.holdRecognise(last + 0.5));
        QVERIFY(editor.shapePreview());
        // A move of 3 points exceeds the 2 point tolerance, so it counts as drawing on: the
        // preview goes and the rest time restarts at last + 0.6.
        editor.pointerMove({mouseAt(samples.back().x + 3, samples.back().y, last + 0.6)}, false);
        QVERIFY(!editor.shapePreview());
        // Resting again starts the clock afresh from the new point.
        QVERIFY(!editor.holdRecognise(last + 0.8));
        editor.pointerUp();
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Draw"));
        QCOMPARE(count(objectsOn(note), strokeKind), 1);
        QCOMPARE(count(objectsOn(note), shapeKind), 0);
        QCOMPARE(check(note), QString());
    }

    void holdNeedsAnInkGesture()
    {
        resetTools(Tool::Shapes);
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        // Time 100 is far beyond any hold delay used here, so a refusal comes from the state of
        // the editor and not from the clock: first with no gesture, then with a Shapes gesture.
        QVERIFY(!editor.holdRecognise(100));
        editor.pointerDown(mouseAt(10, 10), note.pageId(0), QStringLiteral("t"), false);
        QVERIFY(!editor.holdRecognise(100));
        editor.cancelGesture();
        resetTools(Tool::Pen);
        draw(editor, note.pageId(0), circle());
        // The same time value now succeeds, because the open gesture is ink and the circle came to
        // rest at 1.48 s.
        QVERIFY(editor.holdRecognise(100));
        // Cancelling keeps nothing, not even the held shape.
        editor.cancelGesture();
        QVERIFY(!editor.shapePreview());
        // Lifting the pen after a cancel must find nothing left to commit, so the page and the
        // undo stack both stay empty.
        editor.pointerUp();
        QCOMPARE(objectsOn(note).size(), std::size_t(0));
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    // Recognition here happens on release, without any call to holdRecognise. The third row shows
    // that the same circle stays ink when the setting is off.
    void autoRecognize_data()
    {
        QTest::addColumn<bool>("autoRecognize");
        QTest::addColumn<bool>("isCircle");
        QTest::addColumn<std::size_t>("kind");
        QTest::addColumn<QString>("label");
        QTest::newRow("circle") << true << true << shapeKind << QStringLiteral("Draw Shape");
        QTest::newRow("scribble") << true << false << strokeKind << QStringLiteral("Draw");
        QTest::newRow("circle, off") << false << true << strokeKind << QStringLiteral("Draw");
    }

    void autoRecognize()
    {
        QFETCH(bool, autoRecognize);
        QFETCH(bool, isCircle);
        QFETCH(std::size_t, kind);
        QFETCH(QString, label);
        resetTools(Tool::Pen);
        tools.autoRecognize = autoRecognize;
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        std::vector<paper::InkSample> samples = circle();
        if (!isCircle) {
            // Overwrites the circle's positions but keeps its times. Heights jump from sample to
            // sample: 100, 153, 113, 140, 113 and so on, while x advances by 7, which resembles no
            // shape.
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i].x = 100 + 7 * double(i);
                samples[i].y = 100 + (i % 2 ? 40 : 0) + (i % 3 ? 13 : 0);
            }
        }
        draw(editor, note.pageId(0), samples);
        editor.pointerUp();
        QCOMPARE(objectsOn(note).size(), std::size_t(1));
        QCOMPARE(objectsOn(note).front().index(), kind);
        QCOMPARE(note.document().undoStack().undoText(), label);
        if (kind == shapeKind)
            QVERIFY(std::get<paper::PaperShape>(objectsOn(note).front()).sourceInk);
        QCOMPARE(check(note), QString());
    }

    // Each row taps one point on a page of three objects and lists the ids that remain, in page
    // order. With eraser size 6, a tap 4 points past the stroke's end still hits and one 6 points
    // past it misses.
    void eraserTaps_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<QStringList>("left");
        const QStringList all = {idOf(1), idOf(2), idOf(3)};
        // The stroke runs from (100, 100) to (300, 100); the picture covers (100, 300, 100, 80);
        // the rectangle's outline is (400, 100, 100, 100).
        QTest::newRow("object eraser on a picture") << int(EraserMode::Object) << QPointF(150, 340)
                                                    << QStringList({idOf(1), idOf(3)});
        QTest::newRow("stroke eraser on a picture") << int(EraserMode::Stroke) << QPointF(150, 340) << all;
        QTest::newRow("precise eraser on a picture") << int(EraserMode::Partial) << QPointF(150, 340) << all;
        QTest::newRow("stroke eraser on the stroke") << int(EraserMode::Stroke) << QPointF(200, 102)
                                                     << QStringList({idOf(2), idOf(3)});
        // The paper model's object eraser leaves ink to the ink erasers.
        QTest::newRow("object eraser on the stroke") << int(EraserMode::Object) << QPointF(200, 102) << all;
        QTest::newRow("object eraser on a shape") << int(EraserMode::Object) << QPointF(400, 150)
                                                  << QStringList({idOf(1), idOf(2)});
        QTest::newRow("stroke eraser on a shape") << int(EraserMode::Stroke) << QPointF(400, 150) << all;
        QTest::newRow("object eraser on empty paper") << int(EraserMode::Object) << QPointF(50, 600) << all;
        QTest::newRow("stroke eraser near the stroke's end") << int(EraserMode::Stroke) << QPointF(304, 100)
                                                             << QStringList({idOf(2), idOf(3)});
        QTest::newRow("stroke eraser beyond its reach") << int(EraserMode::Stroke) << QPointF(306, 100) << all;
    }

    void eraserTaps()
    {
        QFETCH(int, mode);
        QFETCH(QPointF, at);
        QFETCH(QStringList, left);
        resetTools(Tool::Eraser);
        tools.eraserMode = mode;
        OpenNote note;
        note.put({stroke(idOf(1), {{100, 100}, {200, 100}, {300, 100}}),
                  picture(idOf(2), QStringLiteral("res"), {100, 300, 100, 80}), rectShape(idOf(3), {400, 100, 100, 100})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select({idOf(3)}, note.pageId(0));
        // The press is accepted and starts an erase gesture, index 2, even in rows where nothing
        // will be hit.
        QVERIFY(editor.pointerDown(mouseAt(at.x(), at.y()), note.pageId(0), QStringLiteral("t"), false));
        QVERIFY(editor.selection().isEmpty());
        QCOMPARE(editor.gesture().index(), std::size_t(2));
        editor.pointerUp();
        QStringList ids;
        for (const paper::PaperObject &object : objectsOn(note))
            ids.append(object.id());
        QCOMPARE(ids, left);
        // A row removes at most one of the three objects, so fewer than three left means one undo
        // step. An eraser that hit nothing must not leave an empty step on the stack; the objects
        // added by put do not count there.
        QCOMPARE(note.document().undoStack().count(), left.size() < 3 ? 1 : 0);
        if (left.size() < 3)
            QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Erase"));
        QCOMPARE(check(note), QString());
    }

    void partialEraseIsOneUndoStep()
    {
        resetTools(Tool::Pen);
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        std::vector<paper::InkSample> line;
        for (int i = 0; i <= 40; ++i)
            line.push_back(mouseAt(100 + 5 * i, 200, 0.01 * i));
        draw(editor, note.pageId(0), line);
        editor.pointerUp();
        // A copy, not a reference: it has to keep the stroke as drawn through the erase and the
        // undo.
        const std::vector<paper::PaperObject> drawn = objectsOn(note);
        QCOMPARE(drawn.size(), std::size_t(1));

        tools.tool = int(Tool::Eraser);
        tools.eraserMode = int(EraserMode::Partial);
        tools.eraserSize = 10;
        // Across the middle, top to bottom.
        draw(editor, note.pageId(0), {mouseAt(200, 150, 1), mouseAt(200, 200, 1.1), mouseAt(200, 250, 1.2)});
        // The press position counts as a point of the eraser path along with the two moves.
        QCOMPARE(std::get<2>(editor.gesture()).points.size(), std::size_t(3));
        // Nothing is erased until the eraser is lifted.
        QCOMPARE(objectsOn(note), drawn);
        editor.pointerUp();
        QCOMPARE(note.document().undoStack().count(), 2);
        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Erase"));
        const std::vector<paper::PaperObject> pieces = objectsOn(note);
        QCOMPARE(count(pieces, strokeKind), 2);
        // Size 10 means a radius of 5 around x = 200, so points from 195 to 205 bound the gap. The
        // 0.05 slack is one stored unit, 1/20 of a point, to allow for rounding.
        for (const paper::PaperObject &piece : pieces) {
            const std::optional<paper::Points> points = std::get<paper::InkStroke>(piece).points();
            QVERIFY(points);
            // Stored values are twentieths of a point; no piece reaches into the eraser.
            for (const qint32 x : points->channels[0])
                QVERIFY2(std::abs(x / 20.0 - 200) >= 5 - 0.05, qPrintable(QString::number(x / 20.0)));
        }
        QCOMPARE(check(note), QString());
        QVERIFY(editor.undo());
        QCOMPARE(objectsOn(note), drawn);
        QCOMPARE(check(note), QString());
    }

    void longStrokeIsSplitAtTheLimit_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<QList<qint64>>("lengths");
        QTest::newRow("at the limit") << int(paper::kMaxStrokePoints) << QList<qint64>{paper::kMaxStrokePoints};
        // The second stroke repeats the last point of the first so that the line has no gap: 10
        // extra samples plus that shared point give 11.
        QTest::newRow("past the limit") << int(paper::kMaxStrokePoints) + 10
                                        << QList<qint64>{paper::kMaxStrokePoints, 11};
    }

    void longStrokeIsSplitAtTheLimit()
    {
        QFETCH(int, samples);
        QFETCH(QList<qint64>, lengths);
        resetTools(Tool::Pen);
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        // A zigzag that stays on the page; sent in batches as the canvas would.
        const auto at = [](int i) { return mouseAt(100 + (i % 400), 100 + (i / 400) % 500 + 0.5 * (i % 2), 0.001 * i); };
        editor.pointerDown(at(0), note.pageId(0), QStringLiteral("t"), false);
        std::vector<paper::InkSample> batch;
        // Sample 0 went in with pointerDown, so batches start at 1. The second condition flushes
        // the final batch, which is usually shorter than 997; without it those samples would be
        // lost.
        for (int i = 1; i < samples; ++i) {
            batch.push_back(at(i));
            if (batch.size() == 997 || i == samples - 1) {
                editor.pointerMove(batch, false);
                batch.clear();
            }
        }
        editor.pointerUp();
        const std::vector<paper::PaperObject> &objects = objectsOn(note);
        QCOMPARE(qsizetype(objects.size()), lengths.size());
        // Each part of a split stroke is an undo step of its own, so the count follows the number
        // of strokes.
        QCOMPARE(note.document().undoStack().count(), int(lengths.size()));
        for (std::size_t i = 0; i < objects.size(); ++i)
            QCOMPARE(std::get<paper::InkStroke>(objects[i]).n, lengths[qsizetype(i)]);
        if (objects.size() == 2) {
            // The second stroke goes on from the first one's last point.
            const paper::Points first = *std::get<paper::InkStroke>(objects[0]).points();
            const paper::Points second = *std::get<paper::InkStroke>(objects[1]).points();
            // Compares stored integer coordinates, channel 0 for x and channel 1 for y, so the
            // joint has to match exactly.
            QCOMPARE(second.channels[0].front(), first.channels[0].back());
            QCOMPARE(second.channels[1].front(), first.channels[1].back());
        }
        QCOMPARE(check(note), QString());
    }
};

// The test class is declared in a source file, so the generated moc code has to be included after
// it for Q_OBJECT to link.
VELM_TEST_MAIN(TestInk)

#include "tst_ink.moc"

} // namespace tst_ink
