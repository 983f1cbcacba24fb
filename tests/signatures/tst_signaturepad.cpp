// The signing pad under real mouse events and synthetic pen events: the points it keeps, the
// signals, recolouring, and the picture it renders, compared with the same strokes drawn by
// Pillow and checked by pngcheck.
#include "signatures/signaturepad.h"

#include "signatures/ink/png.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QPointingDevice>
#include <QProcess>
#include <QSignalSpy>
#include <QTabletEvent>
#include <QTemporaryFile>
#include <cmath>

namespace tst_signaturepad {

using velm::app::SignaturePad;

namespace {

// Draws the strokes the way the pad's rules say (widths from pressure, bounds, scale and margins),
// with round joints and ends, four times larger, and answers the intersection over union of the
// two alpha masks.
const char *const kPillowOracle = R"PY(
import base64, json, math, sys
from PIL import Image, ImageDraw

given = json.load(sys.stdin)
strokes = given["strokes"]
def width(p):
    return p * 3.2 + 1.4
left = min(x - (width(p) / 2 + 1) for s in strokes for x, y, p in s)
top = min(y - (width(p) / 2 + 1) for s in strokes for x, y, p in s)
right = max(x + (width(p) / 2 + 1) for s in strokes for x, y, p in s)
bottom = max(y + (width(p) / 2 + 1) for s in strokes for x, y, p in s)
bw, bh = right - left, bottom - top
scale = 1.6
if bw * 1.6 > 1600:
    scale = 1600 / bw
w0, h0 = max(1, math.ceil(bw * scale)), max(1, math.ceil(bh * scale))
margin = max(2, max(w0, h0) * 3 // 100)
w = w0 + 2 * margin
if w > 1600:
    scale *= (1600 - 2 * margin) / w0
    w = 1600
h = max(1, math.ceil(bh * scale)) + 2 * margin
if (w, h) != (given["width"], given["height"]):
    print("size %dx%d, expected %dx%d" % (given["width"], given["height"], w, h))
    sys.exit(0)
up = 4
big = Image.new("L", (w * up, h * up), 0)
draw = ImageDraw.Draw(big)
def at(x, y):
    return ((margin + (x - left) * scale) * up, (margin + (y - top) * scale) * up)
def disc(c, r):
    draw.ellipse([c[0] - r, c[1] - r, c[0] + r, c[1] + r], fill=255)
for s in strokes:
    if len(s) == 1:
        x, y, p = s[0]
        disc(at(x, y), width(p) / 2 * scale * up)
        continue
    for a, b in zip(s, s[1:]):
        line = width((a[2] + b[2]) / 2) * scale * up
        ends = [at(a[0], a[1]), at(b[0], b[1])]
        draw.line(ends, fill=255, width=max(1, round(line)), joint="curve")
        for c in ends:
            disc(c, line / 2)
mask = big.resize((w, h), Image.BOX).tobytes()
ours = base64.b64decode(given["alpha"])
both = either = 0
for m, o in zip(mask, ours):
    a, b = m >= 128, o >= 128
    both += a and b
    either += a or b
print("iou %.4f" % (both / either if either else 0))
)PY";

// Pixels are four bytes each with alpha last, so the walk starts at index 3 and steps by 4. The
// result has one byte per pixel in the image's own order, which is what lets the Pillow script
// pair it with its mask byte by byte.
QByteArray alphaOf(const velm::ink::RgbaImage &image)
{
    QByteArray alpha;
    alpha.reserve(qsizetype(image.pixels.size() / 4));
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        alpha.append(char(image.pixels[i]));
    return alpha;
}

// Each stroke becomes an array of [x, y, pressure] triples. The order matters, because the script
// unpacks them by position as x, y, p.
QJsonArray strokesJson(const QList<SignaturePad::Stroke> &strokes)
{
    QJsonArray all;
    for (const SignaturePad::Stroke &stroke : strokes) {
        QJsonArray points;
        for (const SignaturePad::Point &point : stroke)
            points.append(QJsonArray{point.x, point.y, point.pressure});
        all.append(points);
    }
    return all;
}

const QPointingDevice *pen()
{
    // The device is static because events keep a pointer to it, so it has to outlive each event
    // sent. It declares the Pressure capability, as a pen that reports pressure does.
    static const QPointingDevice device(QStringLiteral("test pen"), 4242, QInputDevice::DeviceType::Stylus,
                                        QPointingDevice::PointerType::Pen,
                                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    return &device;
}

// A pen event as a tablet driver delivers it; answers whether the pad took it.
bool sendPen(SignaturePad &pad, QEvent::Type type, QPointF at, double pressure, Qt::MouseButtons buttons)
{
    // Qt reports the button that changed apart from the buttons held. A move changes none, so only
    // the buttons argument tells a drawing move from a hovering one.
    const Qt::MouseButton button = type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton;
    QTabletEvent event(type, pen(), at, pad.mapToGlobal(at), pressure, 0, 0, 0, 0, 0, Qt::NoModifier, button, buttons);
    // A new event counts as accepted from the start. Clearing the flag first makes the returned
    // value depend on what happens during delivery.
    event.setAccepted(false);
    QApplication::sendEvent(&pad, &event);
    return event.isAccepted();
}

int alphaAt(const velm::ink::RgbaImage &image, int x, int y)
{
    // Rows follow each other without padding, four bytes a pixel. In a picture 12 wide, pixel (6,
    // 6) has its alpha at (6 * 12 + 6) * 4 + 3 = 315. Nothing checks the range, so callers must
    // keep x and y inside the picture.
    return image.pixels[(std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 4 + 3];
}

} // namespace

class SignaturePadTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SignaturePad> pad;

private slots:
    void init()
    {
        // Each test gets a new pad, so strokes, ink colour and size set by one test can't reach
        // the next.
        pad = std::make_unique<SignaturePad>();
        pad->resize(1000, 300); // one unit per pixel
        pad->show();
        QVERIFY(QTest::qWaitForWindowExposed(pad.get()));
    }

    void cleanup() { pad.reset(); }

    void mouseStrokes()
    {
        // The signal belongs to finished strokes: the count stays 0 through the press and both
        // moves and becomes 1 at the release.
        QSignalSpy changed(pad.get(), &SignaturePad::changed);
        QTest::mousePress(pad.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 150));
        QVERIFY(pad->isDrawing());
        QTest::mouseMove(pad.get(), QPoint(140, 120));
        QTest::mouseMove(pad.get(), QPoint(180, 170));
        QCOMPARE(changed.size(), 0);
        // The release is at the place of the last move, and the expected stroke has three points,
        // so letting go there must not add a fourth.
        QTest::mouseRelease(pad.get(), Qt::LeftButton, Qt::NoModifier, QPoint(180, 170));
        QVERIFY(!pad->isDrawing());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(pad->strokes().size(), 1);
        // A mouse has no pressure to report, so its points are kept with 0.5.
        QCOMPARE(pad->strokes().front(),
                 SignaturePad::Stroke({{100, 150, 0.5}, {140, 120, 0.5}, {180, 170, 0.5}}));
        // A right button draws nothing.
        QTest::mousePress(pad.get(), Qt::RightButton, Qt::NoModifier, QPoint(300, 150));
        QTest::mouseRelease(pad.get(), Qt::RightButton, Qt::NoModifier, QPoint(300, 150));
        QCOMPARE(pad->strokes().size(), 1);
        QCOMPARE(changed.size(), 1);
    }

    void aClickIsADot()
    {
        // Press and release at one place leave a stroke of a single point, which has no line to
        // draw and has to be rendered as a disc.
        QTest::mouseClick(pad.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 100));
        QCOMPARE(pad->strokes(), QList<SignaturePad::Stroke>({{{500, 100, 0.5}}}));
        const auto rendered = pad->render();
        QVERIFY(rendered);
        // The dot is 3 units across: 1.6 px each, in a square of 5 units with a margin of 2.
        QCOMPARE(rendered->image.width, 8 + 4);
        QVERIFY(alphaAt(rendered->image, rendered->image.width / 2, rendered->image.height / 2) > 200);
        // The corner lies in the margin, so it must stay fully transparent.
        QCOMPARE(alphaAt(rendered->image, 0, 0), 0);
    }

    // Widths in pad units: at 2000 pixels wide, a pixel is half a unit.
    void shortMovesAddNothing()
    {
        pad->resize(2000, 300);
        QCOMPARE(pad->unitScale(), 2.0);
        // At two pixels per unit this press is kept as (50, 50).
        QTest::mousePress(pad.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QTest::mouseMove(pad.get(), QPoint(101, 100)); // 0.5 units
        QTest::mouseMove(pad.get(), QPoint(100, 101));
        // The second move is 0.71 units from the first one but 0.5 from the press, and still adds
        // nothing. Distance is therefore measured from the last point kept, not from the last
        // event.
        QCOMPARE(pad->strokes().front().size(), 1);
        QTest::mouseMove(pad.get(), QPoint(101, 101)); // 0.71 units
        QCOMPARE(pad->strokes().front().size(), 2);
        // Points are kept in units, not pixels: 101 / 2 = 50.5.
        QCOMPARE(pad->strokes().front().last(), SignaturePad::Point({50.5, 50.5, 0.5}));
        QTest::mouseRelease(pad.get(), Qt::LeftButton, Qt::NoModifier, QPoint(101, 101));
        // A narrow pad still keeps a tenth of a pixel per unit at least.
        pad->setMinimumSize(0, 0);
        // The pad's own minimum width of 360 would stop this resize, which is why it is lifted
        // first. 50 pixels over 1000 units would be 0.05, so the lower limit of 0.1 takes over.
        pad->resize(50, 300);
        QCOMPARE(pad->unitScale(), 0.1);
    }

    void penPressure_data()
    {
        // Pressure is held between 0.05 and 1, so line widths stay between 0.05 * 3.2 + 1.4 = 1.56
        // and 4.6 units. The middle row shows that values inside the range pass unchanged.
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("kept");
        QTest::newRow("0") << 0.0 << 0.05;
        QTest::newRow("0.4") << 0.4 << 0.4;
        QTest::newRow("1.5") << 1.5 << 1.0;
    }

    void penPressure()
    {
        QFETCH(double, given);
        QFETCH(double, kept);
        QSignalSpy changed(pad.get(), &SignaturePad::changed);
        // Acceptance is checked because Qt follows a pen event nobody accepts with a mouse event,
        // which could draw the same stroke again.
        QVERIFY(sendPen(*pad, QEvent::TabletPress, QPointF(200, 100), given, Qt::LeftButton));
        QVERIFY(sendPen(*pad, QEvent::TabletMove, QPointF(260, 110), given, Qt::LeftButton));
        // Hovering, the pen draws nothing.
        sendPen(*pad, QEvent::TabletMove, QPointF(300, 140), given, Qt::NoButton);
        // The release carries pressure 0, as a lifted pen does. It must not add a point or change
        // the last one, or the comparison below would find a thin end.
        QVERIFY(sendPen(*pad, QEvent::TabletRelease, QPointF(260, 110), 0, Qt::NoButton));
        QCOMPARE(changed.size(), 1);
        // The hovering move to (300, 140) came while the stroke was still open, yet it is not
        // among the points.
        QCOMPARE(pad->strokes(), QList<SignaturePad::Stroke>({{{200, 100, kept}, {260, 110, kept}}}));
        // A release without a press ends nothing.
        QVERIFY(sendPen(*pad, QEvent::TabletRelease, QPointF(260, 110), 0, Qt::NoButton));
        QCOMPARE(changed.size(), 1);
    }

    void undoAndClear()
    {
        QSignalSpy changed(pad.get(), &SignaturePad::changed);
        // Undo on an empty pad changes nothing and is silent, unlike clear just below.
        pad->undoStroke();
        QCOMPARE(changed.size(), 0);
        pad->clear();
        QCOMPARE(changed.size(), 1); // even when empty
        // A stroke without points is dropped: no signal, and nothing for undo to take back.
        pad->addStroke({});
        QCOMPARE(changed.size(), 1);
        pad->addStroke({{10, 10, 0.5}, {50, 10, 0.5}});
        pad->addStroke({{10, 30, 0.5}});
        // One signal from the clear and one for each of the two strokes added.
        QCOMPARE(changed.size(), 3);
        pad->undoStroke();
        QCOMPARE(pad->strokes().size(), 1);
        QCOMPARE(changed.size(), 4);
        pad->clear();
        QVERIFY(pad->strokes().isEmpty());
        // Without strokes there are no bounds to render, so the result is empty rather than a
        // blank picture.
        QVERIFY(!pad->render());
    }

    void recolouringTakesTheDrawnStrokes()
    {
        pad->addStroke({{100, 100, 1}, {400, 100, 1}});
        // At pressure 1 the line is 4.6 units thick, so the pixel at (250, 100) lies well inside
        // it and shows the plain ink colour with no blended edge.
        QCOMPARE(pad->grab().toImage().pixelColor(250, 100), QColor(24, 26, 31));
        pad->setInkColor(22, 52, 160);
        QCOMPARE(pad->grab().toImage().pixelColor(250, 100), QColor(22, 52, 160));
        const auto rendered = pad->render();
        QVERIFY(rendered);
        QCOMPARE(int(rendered->color.b), 160);
        const auto &pixels = rendered->image.pixels;
        // Transparent pixels carry the ink's red, green and blue too, so alpha alone separates the
        // stroke from the ground.
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            QVERIFY(pixels[i] == 22 && pixels[i + 1] == 52 && pixels[i + 2] == 160);
    }

    // However wide, the picture is 1600 pixels with margins of 3% of the width before they were
    // added.
    void veryWideRender()
    {
        pad->addStroke({{0, 50, 1}, {5000, 50, 1}});
        const auto rendered = pad->render();
        QVERIFY(rendered);
        const velm::ink::RgbaImage &image = rendered->image;
        QCOMPARE(image.width, 1600);
        // The scale first becomes 1600 / 5006.6 to fit the width, and 1600 * 3 / 100 gives 48.
        // Adding two margins would pass 1600, so the scale shrinks again by 1504 / 1600 and the
        // drawing fits between them.
        const int margin = 48;
        auto columnHasInk = [&](int x) {
            for (int y = 0; y < image.height; ++y)
                if (alphaAt(image, x, y) > 0)
                    return true;
            return false;
        };
        for (int x = 0; x < margin; ++x) {
            QVERIFY2(!columnHasInk(x), qPrintable(QString::number(x)));
            QVERIFY2(!columnHasInk(image.width - 1 - x), qPrintable(QString::number(x)));
        }
        // The bounds reach one unit beyond the stroke, about 0.3 pixels at this scale, so the ink
        // may begin a little inside the margin. Looking one column further in avoids depending on
        // that fraction.
        QVERIFY(columnHasInk(margin + 1));
        QVERIFY(columnHasInk(image.width - margin - 2));
        // Bounds 5006.6 by 6.6 units, at about 1504 / 5006.6 pixels each: 2 pixels high.
        QCOMPARE(image.height, 2 + 2 * margin);
        // The left bound is 0 - 3.3 units, given here as the whole number -3. The width checked
        // next is the picture's 1600 pixels, not the 5006.6 units of the bounds.
        QCOMPARE(rendered->sourceRect.x, -3);
        QCOMPARE(rendered->sourceRect.width, 1600);
    }

    void oracle_data()
    {
        QTest::addColumn<bool>("withPen");
        QTest::newRow("mouse") << false;
        QTest::newRow("pen") << true;
    }

    // What the user draws comes out as Pillow draws the same strokes, and as a PNG pngcheck reads.
    void oracle()
    {
        QFETCH(bool, withPen);
        // The steps are far longer than the least distance between points, so all seven are kept,
        // and the sharp turns bring the joints between segments into the comparison.
        const QList<QPoint> path{{120, 200}, {160, 90}, {210, 210}, {260, 80}, {300, 180}, {330, 140}, {420, 150}};
        if (withPen) {
            // Six steps of 0.13 take the pressure from 0.1 to 0.88. All of it is inside the kept
            // range, so the width changes along the stroke without being cut off.
            double pressure = 0.1;
            sendPen(*pad, QEvent::TabletPress, path.front(), pressure, Qt::LeftButton);
            for (const QPoint &point : path.mid(1)) {
                pressure += 0.13;
                sendPen(*pad, QEvent::TabletMove, point, pressure, Qt::LeftButton);
            }
            sendPen(*pad, QEvent::TabletRelease, path.back(), 0, Qt::NoButton);
            // The second stroke is a dot in both rows, which takes the script through its
            // single-point case.
            sendPen(*pad, QEvent::TabletPress, QPointF(500, 120), 0.9, Qt::LeftButton);
            sendPen(*pad, QEvent::TabletRelease, QPointF(500, 120), 0, Qt::NoButton);
        } else {
            QTest::mousePress(pad.get(), Qt::LeftButton, Qt::NoModifier, path.front());
            for (const QPoint &point : path.mid(1))
                QTest::mouseMove(pad.get(), point);
            QTest::mouseRelease(pad.get(), Qt::LeftButton, Qt::NoModifier, path.back());
            QTest::mouseClick(pad.get(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 120));
        }
        QCOMPARE(pad->strokes().size(), 2);
        QCOMPARE(pad->strokes().front().size(), path.size());
        const auto rendered = pad->render();
        QVERIFY(rendered);
        // The strokes are sent as the pad kept them, so both sides draw from the same points.
        // Width and height go along because the script compares them first: masks of different
        // sizes couldn't be paired pixel by pixel.
        const QJsonObject given{{QStringLiteral("strokes"), strokesJson(pad->strokes())},
                                {QStringLiteral("width"), rendered->image.width},
                                {QStringLiteral("height"), rendered->image.height},
                                {QStringLiteral("alpha"), QString::fromLatin1(alphaOf(rendered->image).toBase64())}};
        const velm::testing::PythonRun run =
            velm::testing::runPython(QString::fromUtf8(kPillowOracle), {}, QJsonDocument(given).toJson());
        QVERIFY2(run.ok, qPrintable(run.error));
        const QString answer = QString::fromUtf8(run.output).trimmed();
        // A size mismatch also ends the script normally but with another text, so the prefix is
        // checked before the number is read. "iou " is four characters, hence mid(4).
        QVERIFY2(answer.startsWith(QLatin1String("iou ")), qPrintable(answer));
        QVERIFY2(answer.mid(4).toDouble() >= 0.9, qPrintable(answer));
        qInfo("%s", qPrintable(answer));

        QTemporaryFile png;
        QVERIFY(png.open());
        png.write(velm::ink::toPng(rendered->image));
        // Closing writes out what is still buffered, so pngcheck sees the whole file. The file
        // itself stays until the object is destroyed.
        png.close();
        QProcess check;
        check.start(QStringLiteral("pngcheck"), {QStringLiteral("-q"), png.fileName()});
        // This is false as well when pngcheck can't be started, so a missing tool fails the test
        // instead of passing unnoticed.
        QVERIFY(check.waitForFinished(60000));
        QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0,
                 check.readAllStandardOutput().constData());
    }

    void constructedAsTheDialogNeedsIt()
    {
        QCOMPARE(pad->accessibleName(), QStringLiteral("Signing area"));
        QCOMPARE(pad->sizeHint(), QSize(560, 220));
        QCOMPARE(pad->minimumSize(), QSize(360, 160));
        QCOMPARE(pad->cursor().shape(), Qt::CrossCursor);
        QCOMPARE(pad->inkColor(), QColor(24, 26, 31));
    }
};

VELM_TEST_MAIN(SignaturePadTest)

#include "tst_signaturepad.moc"

} // namespace tst_signaturepad
