/*
 * Exercises ProcessDrawing: diagrams built by hand or from a seeded generator are laid out at a
 * given width and unit, and the resulting figures, hit tests, colours and pixels are checked. The
 * drawing's shortcuts are held against slower references: remembered text measures against
 * plainLayout() or a drawing made without Measures, and the pictures kept by paint() against
 * paintShapes(). Helpers in the unnamed namespaces build diagrams, paint them to images and
 * compare the results. Painting adds to the pictures a const drawing keeps, so tests that count
 * pictures depend on the order of their paint calls. Random diagrams come from fixed seeds, so a
 * failing sample turns up again on the next run.
 */
#include "process/ui/processdrawing.h"

#include "tests/process/layoutcomparison.h"
#include "tests/testmain.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <QTextLayout>
#include <QWidget>

#include <cmath>

namespace tst_processdrawing {

using velm::editor::ProcessDrawing;
using velm::process::Diagram;
using velm::process::Direction;
using velm::process::Link;
using velm::process::Step;

namespace {

const QString kNote = QStringLiteral("velmora://note/0190a8f2-7c1e-7abc-8def-0123456789ab");

// The tests share one family because the expected pixel figures depend on its metrics. The pixel
// size set here is not the one drawings use: at unit 13 fontsTruncate expects 13, not 15, so the
// size has to come from the unit.
QFont dejaVu()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    return font;
}

// Leaves id, note and links unset. A step that is to be the target of a link needs an id from the
// caller, because links name their targets by id.
Step step(const QString &text, const QString &shape = QStringLiteral("process"), const QString &color = {},
          bool filled = false)
{
    Step s;
    s.text = text;
    s.shape = shape;
    s.color = color;
    s.filled = filled;
    return s;
}

// Texts count from 1 while the list counts from 0, so the step at index 1 of chain(3) reads
// "Step2". A count of 0 gives a diagram without steps.
Diagram chain(int count, const QString &text = QStringLiteral("Step"))
{
    Diagram diagram;
    for (int i = 0; i < count; ++i)
        diagram.steps.append(step(text + QString::number(i + 1)));
    return diagram;
}

QImage render(const ProcessDrawing &drawing, const QColor &background = Qt::white)
{
    // A QImage with a zero side is null and cannot be painted on, so each side is raised to at
    // least 1. A drawing of size 0 by 4 gets an image of 1 by 4.
    QImage image(drawing.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    drawing.paint(painter);
    painter.end();
    return image;
}

// A step or label text laid out as the drawing lays it out, measured afresh every time.
QSizeF plainTextSize(const QString &text, const QFont &font, double wrap)
{
    QString shown = text;
    // QTextLayout lays out a single paragraph and does not break at a newline by itself. U+2028,
    // the line separator, forces a new line within the paragraph, and replacing one character by
    // one keeps the text length as it was.
    shown.replace(u'\n', QChar(0x2028));
    QTextLayout layout(shown, font);
    QTextOption option;
    // Lines break between words where they can and inside a word when the word alone is wider than
    // the line, so even the long unbroken word of seededDiagram() stays within the wrap width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    double widest = 0;
    // createLine() returns an invalid line once the text is used up, which ends the loop. The
    // width has to be set before the line is measured, since it decides how many characters the
    // line takes; the height summed so far is the top of the next line.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(wrap, 1.0));
        line.setPosition(QPointF(0, height));
        widest = std::max(widest, line.naturalTextWidth());
        height += line.height();
    }
    layout.endLayout();
    // Both sides are rounded up to whole units, so a text of 41.2 by 17.5 counts as 42 by 18.
    // Rounding happens once on the totals, not on each line.
    return QSizeF(std::ceil(widest), std::ceil(height));
}

// The layout from the inputs prepared the plain way: every word and text measured where it
// is needed, nothing remembered.
velm::process::layout::Layout plainLayout(const Diagram &diagram, double width, double unit, const QFont &font)
{
    namespace lay = velm::process::layout;
    QFont stepFont = font;
    // The step font drops the fraction of the unit and never goes below one pixel, since QFont
    // does not accept a pixel size of zero.
    stepFont.setPixelSize(std::max(1, int(std::trunc(unit))));
    QFont labelFont = font;
    // The label size is rounded before it is cut to an integer, unlike the step size, and starts
    // from the full unit rather than from the step's pixel size. The two orders differ at units
    // such as 13.9, which fontsTruncate checks.
    labelFont.setPixelSize(std::max(1, int(std::trunc(lay::rounded(0.85 * unit)))));
    QList<lay::Edge> edges;
    for (const velm::process::Connection &c : diagram.connections()) {
        // The label size stays nullopt for a connection without a label, so the layout can tell
        // "no label" from a label with a small box.
        lay::Edge edge{c.from, c.to, std::nullopt};
        if (c.label)
            edge.labelSize = lay::labelBox(plainTextSize(*c.label, labelFont, lay::labelWrapWidth(unit)));
        edges.append(edge);
    }
    QStringList shapes;
    QList<double> minimum;
    // The minimum width of a step is its widest single word, rounded up, in the step font. Shapes
    // and minimum widths are filled in step order, so that index i means the same step in both
    // lists and in the size function below.
    for (const Step &s : diagram.steps) {
        shapes.append(s.shape);
        double widest = 0;
        for (const QString &word : lay::words(s.text))
            widest = std::max(widest, std::ceil(QFontMetricsF(stepFont).horizontalAdvance(word)));
        minimum.append(widest);
    }
    // The layout asks for the size of step i at a wrap width of its own choosing, so the text is
    // measured again on each call. An empty text is measured as one space to give the box the
    // height of a line, while the flag passed to stepSize() still says that there is no text.
    // Everything is captured by reference, so the function must not outlive this call.
    const lay::SizeFunction size = [&](int i, double wrap) {
        const QString &text = diagram.steps[i].text;
        const QSizeF measured = plainTextSize(text.isEmpty() ? QStringLiteral(" ") : text, stepFont, wrap);
        return lay::stepSize(diagram.steps[i].shape, measured, unit, !text.isEmpty(), wrap);
    };
    lay::Options options;
    options.direction = diagram.direction;
    options.maxWidth = width;
    options.unit = unit;
    return lay::compute(shapes, edges, options, minimum, size);
}

// Steps that share words and labels, every shape, ways forward, back and to themselves.
Diagram seededDiagram(QRandomGenerator &random)
{
    // The texts cover an empty step, words that several texts share, a forced line break, a word
    // too long for a narrow box and accented letters. Sharing is what gives remembered measures a
    // chance to be reused, and so to be wrong.
    static const QStringList texts = {QString(), QStringLiteral("Check the order"), QStringLiteral("Ship"),
                                      QStringLiteral("Check the order\nand the ledger"),
                                      QStringLiteral("Averyveryverylongwordthatcannotwrapanywhere"),
                                      QStringLiteral("Order ok?"), QStringLiteral("Écrire le résumé")};
    static const QStringList labels = {QStringLiteral("Yes"), QStringLiteral("No"),
                                       QStringLiteral("when the ledger does not balance at the end of the day")};
    static const QStringList shapes = {QStringLiteral("process"), QStringLiteral("decision"),
                                       QStringLiteral("parallelGate"), QStringLiteral("inputOutput"),
                                       QStringLiteral("document"), QStringLiteral("start"), QStringLiteral("end")};
    // The sequence of draws from the generator is part of the test data: adding, removing or
    // reordering a bounded() call changes the diagrams that the seeds stand for.
    Diagram diagram;
    diagram.direction = random.bounded(3) == 0 ? Direction::down : Direction::right;
    // Gives 1 to 40 steps. It must not be 0, because keptMeasuresGiveThePlainDrawing picks a
    // random step of the diagram to edit.
    const int count = 1 + int(random.bounded(40));
    for (int i = 0; i < count; ++i) {
        // The casts to qint64 choose one overload of bounded(), whatever integer type the list
        // size has on the platform.
        Step s = step(texts[int(random.bounded(qint64(texts.size())))], shapes[int(random.bounded(qint64(shapes.size())))]);
        s.id = QStringLiteral("s%1").arg(i);
        diagram.steps.append(s);
    }
    // About a third of the steps keep their links unset, which is not the same value as an empty
    // list. The others get 0 to 4 links, so some lists are set but empty. A link may point ahead,
    // back, to its own step or twice to the same target.
    for (int i = 0; i < count; ++i) {
        if (random.bounded(3) == 0)
            continue;
        QList<Link> links;
        for (int k = int(random.bounded(5)); k > 0; --k) {
            Link link{QStringLiteral("s%1").arg(random.bounded(count)), std::nullopt};
            if (random.bounded(2))
                link.label = labels[int(random.bounded(qint64(labels.size())))];
            links.append(link);
        }
        diagram.steps[i].links = links;
    }
    return diagram;
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot whose name ends in _data is
// not a test: it fills the table for the slot it is named after, which then runs once per row and
// reads the columns by name and type with QFETCH. The class is declared in a .cpp file, so its moc
// output has to be included at the end.
class TestProcessDrawing : public QObject {
    Q_OBJECT
private slots:
    void scalesDownToHalfAtMost();
    void widthZeroMeansNoScaling();
    void emptyDiagram_data();
    void emptyDiagram();
    void emptyStepIsOneLineAndPaintsNoText();
    void fontsTruncate_data();
    void fontsTruncate();
    void labelsWrapAt130();
    void stepAtFindsNearbyStep();
    void noteIconAt();
    void connectorEnds();
    void stepColors_data();
    void stepColors();
    void filledStepPaintsWhite();
    void everyShapeAndColourPaints();
    void shapeIcons();
    void drawsWholeDiagrams_data();
    void drawsWholeDiagrams();
    void nodeDrawingReadsWithoutRepair();
    void layoutMatchesPlainMeasuring_data();
    void layoutMatchesPlainMeasuring();
    void keptMeasuresGiveThePlainDrawing_data();
    void keptMeasuresGiveThePlainDrawing();
    void keptPicturesGiveTheShapes_data();
    void keptPicturesGiveTheShapes();
    void paintsOnlyWithinTheClip();
    void repaintingGivesTheSamePicture();
    void widgetRepaintMakesOnlyExposedPictures();
    void picturesFollowThePixelRatio();
};

// Uses a wide fork to look at the three ranges of scaling. With a natural width of 800, asking for
// 600 gives a scale near 0.75, while asking for 200 would need 0.25 and is held at 0.5, so the
// drawing stays 400 wide and overflows the request.
void TestProcessDrawing::scalesDownToHalfAtMost()
{
    // Ten steps flowing down in one layer: as wide as they are, whatever the width asked for.
    Diagram fork;
    fork.direction = Direction::down;
    fork.steps.append(step("Start"));
    // links is an optional list and starts out unset, so it has to be given an empty list before
    // the loop may append through the arrow.
    fork.steps[0].links = QList<Link>();
    for (int i = 1; i <= 8; ++i) {
        Step s = step("Branch " + QString::number(i));
        s.id = "s" + QString::number(i);
        fork.steps[0].links->append(Link{*s.id, std::nullopt});
        fork.steps.append(s);
    }
    // Width 0 switches scaling off, which yields the natural width that the two scaled drawings
    // are measured against.
    const ProcessDrawing natural(fork, 0, 13, false, dejaVu());
    const double width = natural.layout().width;
    QVERIFY(width > 200);

    const ProcessDrawing fitted(fork, std::ceil(width * 0.75), 13, false, dejaVu());
    QVERIFY(fitted.scale() < 1 && fitted.scale() > 0.5);
    // The size of a drawing is rounded up to whole pixels, so the bound is the rounded width and
    // not the bare three quarters.
    QVERIFY(fitted.size().width() <= std::ceil(width * 0.75));
    // The step figures are scaled; the layout stays as laid out.
    QCOMPARE(fitted.steps()[1].rect.width(), fitted.layout().boxes[1].width() * fitted.scale());

    const ProcessDrawing floored(fork, width / 4, 13, false, dejaVu());
    QCOMPARE(floored.scale(), 0.5);
    QCOMPARE(floored.size().width(), std::ceil(floored.layout().width / 2));
    QVERIFY(floored.size().width() > width / 4);
}

void TestProcessDrawing::widthZeroMeansNoScaling()
{
    // Zero and negative widths both count as "no width given", and the drawing then has exactly
    // the size of its layout.
    for (double width : {0.0, -5.0}) {
        const ProcessDrawing drawing(chain(6), width, 13, false, dejaVu());
        QCOMPARE(drawing.scale(), 1.0);
        QCOMPARE(drawing.size(), QSizeF(drawing.layout().width, drawing.layout().height));
    }
}

// Without steps a diagram still has a small size, which depends on the direction: flowing right it
// has no width at all, flowing down it is a square of 4.
void TestProcessDrawing::emptyDiagram_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("right") << Direction::right << QSizeF(0, 4);
    QTest::newRow("down") << Direction::down << QSizeF(4, 4);
}

void TestProcessDrawing::emptyDiagram()
{
    QFETCH(Direction, direction);
    QFETCH(QSizeF, size);
    Diagram diagram;
    diagram.direction = direction;
    const ProcessDrawing drawing(diagram, 600, 13, false, dejaVu());
    QCOMPARE(drawing.size(), size);
    QVERIFY(drawing.steps().isEmpty());
    // A separate image of 10 by 10 is used because render() would size it from the drawing,
    // leaving hardly a pixel in which stray paint could show.
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    drawing.paint(painter);
    painter.end();
    QImage blank(10, 10, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    QCOMPARE(image, blank);
}

void TestProcessDrawing::emptyStepIsOneLineAndPaintsNoText()
{
    Diagram empty;
    // An empty text, one letter and one space are compared to separate two questions: how high the
    // box is, where the empty step must match the letter, and what is painted, where it must match
    // the space and differ from the letter.
    empty.steps = {step({})};
    Diagram one;
    one.steps = {step("x")};
    Diagram space;
    space.steps = {step(" ")};
    const ProcessDrawing drawing(empty, 600, 13, false, dejaVu());
    const ProcessDrawing lettered(one, 600, 13, false, dejaVu());
    QCOMPARE(drawing.steps().size(), 1);
    QVERIFY(!drawing.steps()[0].shown);
    QCOMPARE(drawing.steps()[0].text.lines.size(), 1);
    // One line high, like a step of one letter.
    QCOMPARE(drawing.steps()[0].rect.height(), lettered.steps()[0].rect.height());
    // It paints exactly what a step of one blank space paints: no text of its own.
    const ProcessDrawing blank(space, 600, 13, false, dejaVu());
    QVERIFY(blank.steps()[0].shown);
    QCOMPARE(render(drawing), render(blank));
    QVERIFY(render(drawing) != render(lettered));
}

// At 13.9 the step font is cut to 13, while the label takes 0.85 * 13.9 = 11.815 and rounds to 12.
// Starting from the cut 13 would give 11.05 and so 11, hence this row also shows that the label
// size comes from the whole unit. Unit 0 falls back to one pixel for both.
void TestProcessDrawing::fontsTruncate_data()
{
    QTest::addColumn<double>("unit");
    QTest::addColumn<int>("stepPixels");
    QTest::addColumn<int>("labelPixels");
    QTest::newRow("13") << 13.0 << 13 << 11;
    QTest::newRow("13.9") << 13.9 << 13 << 12;
    QTest::newRow("1.5") << 1.5 << 1 << 1;
    QTest::newRow("0") << 0.0 << 1 << 1;
}

void TestProcessDrawing::fontsTruncate()
{
    QFETCH(double, unit);
    QFETCH(int, stepPixels);
    QFETCH(int, labelPixels);
    Diagram diagram;
    diagram.steps = {step("Ask"), step("Yes")};
    // The link names its target by the id that the next line gives the second step. Without that
    // match there would be no connection and no first label to look at.
    diagram.steps[0].links = QList<Link>{Link{"b", QStringLiteral("ok")}};
    diagram.steps[1].id = "b";
    const ProcessDrawing drawing(diagram, 600, unit, false, dejaVu());
    QCOMPARE(drawing.steps()[0].text.font.pixelSize(), stepPixels);
    QCOMPARE(drawing.labels()[0].text.font.pixelSize(), labelPixels);
    QCOMPARE(drawing.steps()[0].text.font.family(), dejaVu().family());
}

void TestProcessDrawing::labelsWrapAt130()
{
    Diagram diagram;
    diagram.steps = {step("Ask"), step("Done")};
    diagram.steps[1].id = "b";
    const QString label = QStringLiteral("a way label long enough to need more than one line at this size");
    diagram.steps[0].links = QList<Link>{Link{"b", label}};
    // The wide limit of 2000 leaves the diagram room, so the label is broken by its own wrap width
    // and not by a narrow drawing.
    const ProcessDrawing drawing(diagram, 2000, 13, false, dejaVu());
    const ProcessDrawing::Figure &figure = drawing.labels()[0];
    QVERIFY(figure.shown);
    QVERIFY(figure.text.lines.size() > 1);
    for (double width : figure.text.widths)
        QVERIFY(width <= 130);
    // Joining the lines with spaces and tidying the blanks must give the label back. That holds
    // when no word is lost and also when no line ends inside a word, because such a break would
    // put a space into the word.
    QCOMPARE(figure.text.lines.join(' ').simplified(), label);
    // The label box is the text plus padding.
    QCOMPARE(figure.rect.size(), QSizeF(figure.text.size.width() + 4, figure.text.size.height() + 2));
}

// A step also answers for points a little outside its box: 3 pixels above or below still hit, 5
// pixels do not. The slack has to stay well under half the gap between steps, so that a point
// midway belongs to neither.
void TestProcessDrawing::stepAtFindsNearbyStep()
{
    const ProcessDrawing drawing(chain(3), 600, 13, false, dejaVu());
    const QRectF box = drawing.steps()[1].rect;
    QCOMPARE(drawing.stepAt(box.center()), std::optional<int>(1));
    QCOMPARE(drawing.stepAt(QPointF(box.center().x(), box.top() - 3)), std::optional<int>(1));
    QCOMPARE(drawing.stepAt(QPointF(box.center().x(), box.bottom() + 3)), std::optional<int>(1));
    QCOMPARE(drawing.stepAt(QPointF(box.center().x(), box.bottom() + 5)), std::nullopt);
    // Between two steps, 17 pixels from either.
    QCOMPARE(drawing.stepAt(QPointF(box.left() - 17, box.center().y())), std::nullopt);
}

// The second argument is the slack around the icon in pixels. With 4, a point 3 to the right and 3
// above the corner hits although it is about 4.2 away in a straight line, so the slack widens the
// square on each side and is not a radius.
void TestProcessDrawing::noteIconAt()
{
    Diagram diagram = chain(3);
    diagram.steps[1].note = kNote;
    diagram.steps[2].shape = "subprocess";
    diagram.steps[2].note = kNote;
    const ProcessDrawing drawing(diagram, 600, 13, false, dejaVu());
    // At unit 13 the icon is a 7-pixel square 4 pixels in from the top right corner.
    const QRectF box = drawing.steps()[1].rect;
    const QRectF icon(box.right() - 4 - 7, box.top() + 4, 7, 7);
    QCOMPARE(drawing.noteIconAt(icon.center(), 4), std::optional<int>(1));
    QCOMPARE(drawing.noteIconAt(QPointF(icon.right() + 3, icon.top() - 3), 4), std::optional<int>(1));
    QCOMPARE(drawing.noteIconAt(QPointF(icon.right() + 5, icon.center().y()), 4), std::nullopt);
    // Clear of the sub-process's side bar: 7 + 2 further left.
    const QRectF bar = drawing.steps()[2].rect;
    // The side bar moves the icon 9 to the left, so it spans 20 to 13 pixels from the right edge
    // and its centre lies 16.5 in. Slack 0 makes the next check strict: the place where the icon
    // of a plain step is centred, 7.5 in, must miss here.
    QCOMPARE(drawing.noteIconAt(QPointF(bar.right() - 4 - 9 - 3.5, bar.top() + 7.5), 0), std::optional<int>(2));
    QCOMPARE(drawing.noteIconAt(QPointF(bar.right() - 4 - 3.5, bar.top() + 7.5), 0), std::nullopt);
    // Never for a step without a note.
    const QRectF plain = drawing.steps()[0].rect;
    QCOMPARE(drawing.noteIconAt(QPointF(plain.right() - 7.5, plain.top() + 7.5), 4), std::nullopt);
}

void TestProcessDrawing::connectorEnds()
{
    // A connector 10 pixels long: line from 2 after the start, arrow head 2 to 8 before the end.
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    ProcessDrawing::paintConnector(painter, {QPointF(10, 10), QPointF(20, 10)}, false);
    painter.end();
    // The connector runs along y = 10, the border between pixel rows 9 and 10, so either row shows
    // it. Pixel 10 covers x from 10 to 11 and is clear since ink starts at 12; pixel 19 is clear
    // since the tip ends at 18.
    auto inked = [&](int x) { return image.pixelColor(x, 9) != QColor(Qt::white); };
    QVERIFY(!inked(10));
    QVERIFY(inked(12));
    QVERIFY(inked(17));
    QVERIFY(!inked(19));
    // The head is 7.2 pixels across at its base (8 before the end), thin near the tip.
    auto column = [&](int x) {
        // Counts the inked pixels in one column. The comparison binds tighter than +=, so each row
        // adds 0 or 1.
        int count = 0;
        for (int y = 0; y < 20; ++y)
            count += image.pixelColor(x, y) != QColor(Qt::white);
        return count;
    };
    QVERIFY(column(12) >= 6);
    QVERIFY(column(17) <= 3);
    // Rows 9 and 10 mirror each other across the line, so equal colours there show that the arrow
    // head is centred on the connector.
    QCOMPARE(image.pixelColor(15, 10), image.pixelColor(15, 9));
}

void TestProcessDrawing::stepColors_data()
{
    QTest::addColumn<QString>("color");
    QTest::addColumn<bool>("filled");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("stroke");
    QTest::addColumn<QColor>("text");
    QTest::newRow("no colour is gray") << QString() << false << false << QColor("#F0F1F3") << QColor("#7A7F87")
                                       << QColor("#1D1D1F");
    QTest::newRow("blue light") << "blue" << false << false << QColor("#E8F2FB") << QColor("#3B82C4")
                                << QColor("#1D1D1F");
    QTest::newRow("blue filled") << "blue" << true << false << QColor("#3B82C4") << QColor("#3B82C4")
                                 << QColor(Qt::white);
    // In the dark look the fill is the stroke colour of the light look at an alpha of 0.22, which
    // is about 56 of 255, while the stroke is the same colour moved 18 percent towards white. A
    // filled dark step uses that lighter, opaque mix for both.
    QColor translucent("#3B82C4");
    translucent.setAlphaF(0.22f);
    // 0x3B = 59: 59/255 + (1 - 59/255) * 0.18 = 0.3697 -> 94.
    QColor mixed;
    mixed.setRgbF(float(59 / 255.0 + (1 - 59 / 255.0) * 0.18), float(130 / 255.0 + (1 - 130 / 255.0) * 0.18),
                  float(196 / 255.0 + (1 - 196 / 255.0) * 0.18));
    QTest::newRow("blue dark") << "blue" << false << true << translucent << mixed << QColor("#F2F2F7");
    QTest::newRow("blue dark filled") << "blue" << true << true << mixed << mixed << QColor(Qt::white);
}

void TestProcessDrawing::stepColors()
{
    QFETCH(QString, color);
    QFETCH(bool, filled);
    QFETCH(bool, dark);
    QFETCH(QColor, fill);
    QFETCH(QColor, stroke);
    QFETCH(QColor, text);
    const velm::editor::StepColors colors = velm::editor::stepColors(step("x", "process", color, filled), dark);
    // The colours are compared as rgba() values, with 8 bits to a channel. QColor stores finer
    // values inside, so two colours that look the same but were set from floats and from hex
    // digits could differ under a direct comparison.
    QCOMPARE(colors.fill.rgba(), fill.rgba());
    QCOMPARE(colors.stroke.rgba(), stroke.rgba());
    QCOMPARE(colors.text.rgba(), text.rgba());
}

void TestProcessDrawing::filledStepPaintsWhite()
{
    // A filled step draws its text, details and note icon in white on the stroke colour.
    Diagram diagram;
    diagram.steps = {step("Filled step", "subprocess", "red", true)};
    diagram.steps[0].note = kNote;
    const ProcessDrawing filled(diagram, 600, 13, false, dejaVu());
    const QImage image = render(filled);
    const QRectF box = filled.steps()[0].rect;
    // Pixels whiter than any fill: only white ink makes them inside the box.
    auto whiteInk = [&](const QImage &image) {
        int count = 0;
        for (int y = int(box.top()) + 3; y < int(box.bottom()) - 3; ++y) {
            for (int x = int(box.left()) + 3; x < int(box.right()) - 3; ++x) {
                const QColor c = image.pixelColor(x, y);
                count += std::min({c.red(), c.green(), c.blue()}) > 0xF0;
            }
        }
        return count;
    };
    // Looks at a point about 4 pixels above the bottom edge, under the text, which shows the plain
    // stroke colour unless ink happens to lie there.
    QVERIFY(image.pixelColor(box.center().toPoint() + QPoint(0, int(box.height() / 2) - 4)) == QColor("#D64545") ||
            whiteInk(image) > 0);
    QVERIFY(whiteInk(image) > 20);
    diagram.steps[0].filled = false;
    // The same step unfilled must count nothing at all. This shows that the pale red fill stays
    // under the threshold, so the count above measures ink and not the fill.
    QCOMPARE(whiteInk(render(ProcessDrawing(diagram, 600, 13, false, dejaVu()))), 0);
}

void TestProcessDrawing::everyShapeAndColourPaints()
{
    // Every shape in every colour, filled and not, in both looks; written out for a person to
    // look at when VELMORA_PROCESS_SHEETS names a folder.
    const QString folder = qEnvironmentVariable("VELMORA_PROCESS_SHEETS");
    for (bool dark : {false, true}) {
        for (bool filled : {false, true}) {
            Diagram diagram;
            diagram.direction = Direction::down;
            int i = 0;
            for (const QString &shape : velm::process::shapeNames()) {
                Step s = step(velm::process::shapeTitle(shape), shape,
                              velm::process::colorNames()[i % 8], filled);
                if (shape == QLatin1String("parallelGate"))
                    s.text.clear();
                if (i % 3 == 0)
                    s.note = kNote;
                // Sets an empty list rather than leaving the links unset, so that the step states
                // that it links to nothing.
                s.links = QList<Link>();
                diagram.steps.append(s);
                ++i;
            }
            const ProcessDrawing drawing(diagram, 0, 13, dark, dejaVu());
            QCOMPARE(drawing.steps().size(), 12);
            const QColor background = dark ? QColor("#1E1E1E") : QColor(Qt::white);
            const QImage image = render(drawing, background);
            // Every step covers at least a third of its box (a diamond half of it).
            for (const ProcessDrawing::Figure &figure : drawing.steps()) {
                // toAlignedRect() gives the smallest whole-pixel rectangle that holds the figure.
                // QRect's bottom() and right() are the last row and column inside it, so both
                // loops include them.
                const QRect box = figure.rect.toAlignedRect();
                int painted = 0;
                for (int y = box.top(); y <= box.bottom(); ++y) {
                    for (int x = box.left(); x <= box.right(); ++x)
                        painted += image.pixelColor(x, y) != background;
                }
                // Multiplying by 3 keeps the test in whole numbers: a box of 90 by 30 has 2700
                // pixels and needs more than 900 painted ones.
                QVERIFY(painted * 3 > box.width() * box.height());
            }
            if (!folder.isEmpty())
                image.save(QStringLiteral("%1/shapes-%2-%3.png")
                               .arg(folder, dark ? "dark" : "light", filled ? "filled" : "open"));
        }
    }
}

void TestProcessDrawing::shapeIcons()
{
    for (const QString &shape : velm::process::shapeNames()) {
        QImage image(40, 24, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The red pen is a marker: the icon is drawn in green tones, so finding red again
        // afterwards shows that the painter was restored.
        painter.setPen(Qt::red);
        velm::editor::paintShapeIcon(painter, shape, QRectF(0, 0, 40, 24), "green", false, false);
        // The painter's state comes back as it was.
        QCOMPARE(painter.pen().color(), QColor(Qt::red));
        painter.end();
        // Compares the pixel with the opaque light green fill. The image starts out transparent,
        // so this also fails if nothing was painted there.
        QCOMPARE(image.pixelColor(12, 12), QColor("#E6F4E8"));
        // Branches are narrowed to 1.5 times their height, centred.
        if (shape != QLatin1String("inputOutput"))
            QCOMPARE(image.pixelColor(2, 12).alpha() > 0, !velm::process::isBranch(shape));
    }
}

void TestProcessDrawing::drawsWholeDiagrams_data()
{
    QTest::addColumn<Diagram>("diagram");
    QTest::addColumn<double>("width");

    // A decision whose "No" loops back to the first step.
    Diagram loop;
    loop.steps = {step("Receive order", "start", "green"), step("Check stock", "process", "blue"),
                  step("In stock?", "decision", "yellow"), step("Ship it", "end", "red", true)};
    // Ids are given before the links that name them are set up. Steps 0 and 1 keep their links
    // unset, and the decision alone has a written list, one way on and one way back.
    for (int i = 0; i < 4; ++i)
        loop.steps[i].id = QStringLiteral("s%1").arg(i);
    loop.steps[2].links = QList<Link>{Link{"s3", QStringLiteral("Yes")}, Link{"s0", QStringLiteral("No")}};
    loop.steps[1].note = kNote;
    QTest::newRow("decision loop") << loop << 600.0;
    Diagram loopDown = loop;
    loopDown.direction = Direction::down;
    QTest::newRow("decision loop down") << loopDown << 600.0;

    // A fork into three parallel paths and their join.
    Diagram fork;
    fork.steps = {step({}, "parallelGate", "purple"), step("Pack", "process", "teal"), step("Invoice", "document", "orange"),
                  step("Book courier", "delay", "gray"), step({}, "parallelGate", "purple"), step("Done", "end")};
    for (int i = 0; i < 6; ++i)
        fork.steps[i].id = QStringLiteral("f%1").arg(i);
    fork.steps[0].links = QList<Link>{Link{"f1", QStringLiteral("goods")}, Link{"f2", QStringLiteral("paper")},
                                      Link{"f3", QStringLiteral("transport")}};
    for (int i = 1; i <= 3; ++i)
        fork.steps[i].links = QList<Link>{Link{"f4", std::nullopt}};
    QTest::newRow("fork and join") << fork << 600.0;

    // The largest: 100 steps, some branching back, some forward.
    Diagram large;
    for (int i = 0; i < 100; ++i) {
        Step s = step(QStringLiteral("Step %1 of the long process").arg(i + 1),
                      velm::process::shapeNames()[i % 12], velm::process::colorNames()[i % 8], i % 5 == 0);
        s.id = QStringLiteral("L%1").arg(i);
        if (s.shape == QLatin1String("end"))
            s.shape = QStringLiteral("process");
        large.steps.append(s);
    }
    // Every seventh step from 0 to 98 gets two links, one to its neighbour and one to three times
    // its index modulo 100. Step 7 jumps ahead to 21, step 35 goes back to 105 - 100 = 5, and step
    // 0 points to itself.
    for (int i = 0; i + 1 < 100; i += 7)
        large.steps[i].links = QList<Link>{Link{QStringLiteral("L%1").arg(i + 1), std::nullopt},
                                           Link{QStringLiteral("L%1").arg((i * 3) % 100), QStringLiteral("again")}};
    QTest::newRow("100 steps") << large << 600.0;
}

void TestProcessDrawing::drawsWholeDiagrams()
{
    QFETCH(Diagram, diagram);
    QFETCH(double, width);
    const QString folder = qEnvironmentVariable("VELMORA_PROCESS_SHEETS");
    for (bool dark : {false, true}) {
        const ProcessDrawing drawing(diagram, width, 13, dark, dejaVu());
        QCOMPARE(drawing.steps().size(), diagram.steps.size());
        QVERIFY(drawing.scale() >= 0.5);
        // A drawing may be wider than asked for in one case only, when the scale has already
        // reached its floor of one half.
        QVERIFY(drawing.size().width() <= width || drawing.scale() == 0.5);
        const QList<velm::process::Connection> connections = diagram.connections();
        // There is one label figure per connection, in the same order, whether or not the
        // connection has a label. A missing label shows in the figure's shown flag, so the index
        // of a connection can be used for its label.
        QCOMPARE(drawing.labels().size(), connections.size());
        for (int i = 0; i < connections.size(); ++i)
            QCOMPARE(drawing.labels()[i].shown, connections[i].label.has_value());
        // Every step can be pointed at, at the centre of its figure.
        for (int i = 0; i < drawing.steps().size(); ++i)
            QCOMPARE(drawing.stepAt(drawing.steps()[i].rect.center()), std::optional<int>(i));
        const QImage image = render(drawing, dark ? QColor("#1E1E1E") : QColor(Qt::white));
        // Sheets are written only when a folder is named. Blanks in the row name become hyphens,
        // so the row "100 steps" gives 100-steps-light.png and 100-steps-dark.png.
        if (!folder.isEmpty())
            image.save(QStringLiteral("%1/%2-%3.png").arg(folder, QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'),
                                                         dark ? "dark" : "light"));
    }
}

void TestProcessDrawing::nodeDrawingReadsWithoutRepair()
{
    // The editor's hook draws what the note holds: a link to a missing step is no connection,
    // an unknown shape is drawn as a process step.
    const QJsonObject node = QJsonDocument::fromJson(R"({"type":"processDiagram","content":[
        {"type":"processStep","attrs":{"shape":"hexagon","links":[{"to":"gone"}]},"content":[{"type":"text","text":"One"}]},
        {"type":"processStep","attrs":{"id":"b"},"content":[{"type":"text","text":"Two"}]}]})")
                                 .object();
    const auto drawing = velm::editor::drawProcessNode(node, 600, 13, true, dejaVu());
    QVERIFY(drawing->dark());
    // The diagram keeps the unknown shape name as read. It must not be rewritten to a known one,
    // since drawing a note is not meant to change what it holds.
    QCOMPARE(drawing->diagram().steps[0].shape, QStringLiteral("hexagon"));
    // The first step's only link goes to an id that no step has, and the last step has nothing
    // after it, so no route is left.
    QCOMPARE(drawing->layout().routes.size(), 0);
    QCOMPARE(drawing->steps().size(), 2);
}

void TestProcessDrawing::layoutMatchesPlainMeasuring_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("wide") << 900.0 << 1u;
    QTest::newRow("column") << 600.0 << 2u;
    QTest::newRow("narrow") << 160.0 << 3u;
    QTest::newRow("no width") << 0.0 << 4u;
}

void TestProcessDrawing::layoutMatchesPlainMeasuring()
{
    // The drawing remembers measured words, labels and texts; its geometry must be what
    // measuring everything afresh gives.
    QFETCH(double, width);
    QFETCH(quint32, seed);
    // One generator serves all 25 samples of a row, so each sample continues the sequence and gets
    // a diagram of its own. To look at a late sample, the earlier ones have to be generated first.
    QRandomGenerator random(seed);
    for (int sample = 0; sample < 25; ++sample) {
        const Diagram diagram = seededDiagram(random);
        const ProcessDrawing drawing(diagram, width, 13, false, dejaVu());
        const velm::process::layout::Layout plain = plainLayout(diagram, width, 13, dejaVu());
        const auto &shown = drawing.layout();
        QCOMPARE(shown.direction, plain.direction);
        QCOMPARE(shown.width, plain.width);
        QCOMPARE(shown.height, plain.height);
        QCOMPARE(shown.boxes, plain.boxes);
        // QCOMPARE leaves the function when it fails, so the sizes are checked before the loop
        // uses one list's length to index the other.
        QCOMPARE(shown.routes.size(), plain.routes.size());
        for (int r = 0; r < plain.routes.size(); ++r) {
            QCOMPARE(shown.routes[r].points, plain.routes[r].points);
            QCOMPARE(shown.routes[r].label, plain.routes[r].label);
            QCOMPARE(shown.routes[r].back, plain.routes[r].back);
        }
    }
}

namespace {

// Everything a drawing shows and answers with, compared field by field.
void compareDrawings(const ProcessDrawing &kept, const ProcessDrawing &plain)
{
    QCOMPARE(kept.size(), plain.size());
    QCOMPARE(kept.scale(), plain.scale());
    velm::testing::compareLayouts(kept.layout(), plain.layout());
    // A failed check inside compareLayouts() ends that helper alone, not this function. Asking for
    // the test's state here stops the comparison before further failures pile up on the first one.
    if (QTest::currentTestFailed())
        return;
    const auto sameFigures = [](const QList<ProcessDrawing::Figure> &x, const QList<ProcessDrawing::Figure> &y) {
        QCOMPARE(x.size(), y.size());
        // Figures are compared down to line tops, widths and fonts, so a wrongly reused text is
        // reported by its field. The image comparison at the end catches what these fields do not
        // describe.
        for (int i = 0; i < y.size(); ++i) {
            QCOMPARE(x[i].rect, y[i].rect);
            QCOMPARE(x[i].shown, y[i].shown);
            QCOMPARE(x[i].text.lines, y[i].text.lines);
            QCOMPARE(x[i].text.widths, y[i].text.widths);
            QCOMPARE(x[i].text.tops, y[i].text.tops);
            QCOMPARE(x[i].text.size, y[i].text.size);
            QCOMPARE(x[i].text.font, y[i].text.font);
        }
    };
    sameFigures(kept.steps(), plain.steps());
    sameFigures(kept.labels(), plain.labels());
    QCOMPARE(render(kept), render(plain));
}

} // namespace

void TestProcessDrawing::keptMeasuresGiveThePlainDrawing_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("column") << 600.0 << 11u;
    QTest::newRow("wide") << 900.0 << 12u;
    QTest::newRow("narrow") << 160.0 << 13u;
}

void TestProcessDrawing::keptMeasuresGiveThePlainDrawing()
{
    // The step editor keeps measured texts and layouts from one keystroke to the next; each of
    // its drawings must be the one drawn from nothing, whatever the edits in between.
    QFETCH(double, width);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    int reusedTexts = 0;
    int reusedLayouts = 0;
    for (int sample = 0; sample < 6; ++sample) {
        Diagram diagram = seededDiagram(random);
        // The measures live for one sample and are carried through its twelve edits. The first
        // drawing starts with nothing remembered; each later one may reuse what the drawings
        // before it measured.
        ProcessDrawing::Measures measures;
        QFont font = dejaVu();
        for (int edit = 0; edit < 12; ++edit) {
            // The two drawings differ in one argument, the kept measures. Edits are made after the
            // comparison, so the first round compares the unedited diagram and the twelfth edit is
            // never drawn.
            const ProcessDrawing kept(diagram, width, 13, false, font, &measures);
            const ProcessDrawing plain(diagram, width, 13, false, font);
            compareDrawings(kept, plain);
            if (QTest::currentTestFailed())
                return;
            // Reused texts are added up after each drawing, while reused layouts are read once per
            // sample, after its last edit.
            reusedTexts += measures.reusedTexts();
            Step &changed = diagram.steps[int(random.bounded(qint64(diagram.steps.size())))];
            // Two of the six cases append a letter, so plain typing comes up about a third of the
            // time. Clearing a text and changing a shape alter the size of a box in ways that
            // appending does not.
            switch (random.bounded(6)) {
            case 0: // typing at the end, as a keystroke does
            case 1:
                changed.text += QStringLiteral("xyz").at(int(random.bounded(3)));
                break;
            case 2: // a new word, and a long one that sets the minimum width
                changed.text += random.bounded(2) ? QStringLiteral(" Averyverylongwordindeed") : QStringLiteral(" and");
                break;
            case 3:
                changed.text.clear();
                break;
            case 4:
                changed.shape = random.bounded(2) ? QStringLiteral("decision") : QStringLiteral("database");
                break;
            default:
                // Another font: nothing measured before may be reused.
                font.setFamily(font.family() == QStringLiteral("DejaVu Sans") ? QStringLiteral("DejaVu Serif")
                                                                              : QStringLiteral("DejaVu Sans"));
                break;
            }
        }
        reusedLayouts += measures.layouts().reused;
    }
    // The kept measures were used, so the comparisons above looked at the kept path.
    QVERIFY(reusedTexts > 100);
    // Without these two counts the test would still pass if nothing were ever reused, as it would
    // then compare two freshly measured drawings.
    QVERIFY(reusedLayouts > 0);
}

namespace {

// The drawing at offset on an image of ratio pixels per point: through paint (from kept pictures
// where it can) or its shapes painted directly, the form the pictures stand in for.
QImage renderAt(const ProcessDrawing &drawing, double ratio, const QPointF &offset, bool shapes,
                const QRectF &clip = {}, const QColor &background = QColor(250, 248, 240),
                QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    // The offset is added twice, so the drawing has the same margin on both sides. At ratio 2
    // every point becomes two pixels: a drawing 600 wide at offset 3 gives an image (600 + 6) * 2
    // = 1212 pixels wide.
    const QSizeF logical = drawing.size() + QSizeF(2 * offset.x(), 2 * offset.y());
    QImage image((logical * ratio).toSize(), format);
    // With the ratio set on the image, the painter works in points. Offset, clip and drawing
    // coordinates therefore stay the same at any ratio.
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    QPainter painter(&image);
    painter.translate(offset);
    // The clip is set after the move, so it is given in the drawing's own coordinates. The default
    // rectangle is null and means no clip.
    if (!clip.isNull())
        painter.setClipRect(clip);
    if (shapes)
        drawing.paintShapes(painter, QRectF(QPointF(0, 0), drawing.size()));
    else
        drawing.paint(painter);
    painter.end();
    return image;
}

// The largest difference of one colour channel, and how many pixels differ by more than two
// (what painting on a transparent picture first may change in antialiased edges).
std::pair<int, int> difference(const QImage &a, const QImage &b)
{
    // Both images must have the same size, as the loops run over the first and read the second at
    // the same places. The tests use the result for their failure text; whether they pass is
    // decided by exact equality.
    int largest = 0;
    int pixels = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            largest = std::max(largest, d);
            pixels += d > 2 ? 1 : 0;
        }
    }
    return {largest, pixels};
}

// Tall enough for several of the kept bands, with ways, labels, notes and every kind of step.
Diagram tallDiagram()
{
    QRandomGenerator random(71);
    Diagram diagram;
    for (int i = 0; i < 24; ++i) {
        // The shape conditions are tried in order, so step 18, which meets both (18 % 5 = 3 and 18
        // % 7 = 4), becomes a decision. The different divisors mix shapes, colours, filled steps
        // and notes without a random source.
        Step s = step(QStringLiteral("Step %1 of the tall diagram").arg(i + 1),
                      i % 5 == 3   ? QStringLiteral("decision")
                      : i % 7 == 4 ? QStringLiteral("database")
                                   : QStringLiteral("process"),
                      i % 3 == 0 ? QStringLiteral("green") : QString(), i % 4 == 1);
        s.id = QStringLiteral("s%1").arg(i);
        if (i % 6 == 2)
            s.note = kNote;
        diagram.steps.append(s);
    }
    // Steps 0, 5, 10, 15 and 20 get two labelled links each. The modulo brings the last one round:
    // from step 20, (20 + 7) % 24 = 3 leads back up, while the other four go ahead.
    for (int i = 0; i < 24; i += 5)
        diagram.steps[i].links =
            QList<Link>{Link{QStringLiteral("s%1").arg((i + 7) % 24), QStringLiteral("Yes")},
                        Link{QStringLiteral("s%1").arg((i + 1) % 24), QStringLiteral("No")}};
    return diagram;
}

} // namespace

void TestProcessDrawing::keptPicturesGiveTheShapes_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("format");
    // The image format is passed through the table as an int, and the test casts it back to
    // QImage::Format.
    const int premultiplied = QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("one pixel a point") << 1.0 << QPointF(0, 0) << false << premultiplied;
    QTest::newRow("moved") << 1.0 << QPointF(17, 33) << false << premultiplied;
    QTest::newRow("dark") << 1.0 << QPointF(5, 9) << true << premultiplied;
    QTest::newRow("between pixels") << 1.0 << QPointF(4.25, 7.5) << false << premultiplied;
    QTest::newRow("two pixels a point") << 2.0 << QPointF(3, 11) << false << premultiplied;
    QTest::newRow("two pixels a point, dark") << 2.0 << QPointF(8, 5) << true << premultiplied;
    QTest::newRow("one and a half, dark") << 1.5 << QPointF(4, 7) << true << premultiplied;
    QTest::newRow("opaque image") << 1.0 << QPointF(6, 2) << false << int(QImage::Format_RGB32);
    QTest::newRow("opaque image, two pixels a point, dark")
        << 2.0 << QPointF(1, 3) << true << int(QImage::Format_RGB32);
}

void TestProcessDrawing::keptPicturesGiveTheShapes()
{
    // Pixel for pixel what painting the shapes themselves gives, in both looks, at whole and
    // fractional pixel ratios and offsets: the pictures change nothing that shows.
    QFETCH(double, ratio);
    QFETCH(QPointF, offset);
    QFETCH(bool, dark);
    QFETCH(int, format);
    const ProcessDrawing drawing(tallDiagram(), 600, 13, dark, dejaVu());
    // Pictures are kept in bands of 256 device pixels. More than 768 rows do not fit into three
    // bands, so a full painting has to keep at least four, which the count after it relies on.
    QVERIFY2(drawing.size().height() * ratio > 3 * 256, "the diagram spans several kept bands");
    const QColor background = dark ? QColor(30, 30, 32) : QColor(250, 248, 240);
    const QImage kept = renderAt(drawing, ratio, offset, false, {}, background, QImage::Format(format));
    // The count is read after paint() and before paintShapes(), so it shows that the image just
    // made went through kept pictures and not through the shapes.
    QVERIFY(drawing.keptPictures() > 3);
    const QImage shapes = renderAt(drawing, ratio, offset, true, {}, background, QImage::Format(format));
    const auto [largest, pixels] = difference(kept, shapes);
    QVERIFY2(kept == shapes,
             qPrintable(QStringLiteral("largest difference %1, %2 pixels").arg(largest).arg(pixels)));
    // Painted again, the kept pictures give the same image.
    QCOMPARE(renderAt(drawing, ratio, offset, false, {}, background, QImage::Format(format)), kept);
}

void TestProcessDrawing::paintsOnlyWithinTheClip()
{
    const ProcessDrawing drawing(tallDiagram(), 600, 13, false, dejaVu());
    const QPointF offset(10, 20);
    // A strip across band edges, as a scroll step exposes it.
    const QRectF clip(0, 230, drawing.size().width(), 300);
    const QImage whole = renderAt(drawing, 1.0, offset, true);
    const QImage clipped = renderAt(drawing, 1.0, offset, false, clip);
    const QRect inside = clip.translated(offset).toAlignedRect();
    // Must be the default background of renderAt(), as any other value would make untouched pixels
    // look painted.
    const QRgb background = qRgb(250, 248, 240);
    int painted = 0;
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x) {
            if (!inside.contains(x, y)) {
                if (clipped.pixel(x, y) != background)
                    QFAIL(qPrintable(QStringLiteral("painted outside the clip at %1, %2").arg(x).arg(y)));
                continue;
            }
            painted += whole.pixel(x, y) != background ? 1 : 0;
        }
    }
    // Makes sure the strip has real content. If it were blank, two empty cut-outs would compare
    // equal and the test would say nothing.
    QVERIFY(painted > 1000);
    const auto [largest, pixels] = difference(clipped.copy(inside), whole.copy(inside));
    QVERIFY2(clipped.copy(inside) == whole.copy(inside),
             qPrintable(QStringLiteral("largest difference %1, %2 pixels").arg(largest).arg(pixels)));
}

void TestProcessDrawing::repaintingGivesTheSamePicture()
{
    // Painting part of the drawing first keeps pictures of that part only; painting all of it
    // afterwards, and again, gives what one painting of all of it gives.
    const Diagram diagram = tallDiagram();
    const ProcessDrawing drawing(diagram, 600, 13, false, dejaVu());
    // This partial painting is made for what it leaves behind in the drawing; its image is
    // dropped. Rows 300 to 340 lie in the second band, so the full painting that follows starts
    // with some pictures present and others not.
    renderAt(drawing, 1.0, QPointF(2, 2), false, QRectF(0, 300, 600, 40));
    const QImage first = renderAt(drawing, 1.0, QPointF(2, 2), false);
    QCOMPARE(renderAt(drawing, 1.0, QPointF(2, 2), false), first);
    // A new drawing, painted once in full, stands for the case without any earlier partial
    // painting.
    QCOMPARE(renderAt(ProcessDrawing(diagram, 600, 13, false, dejaVu()), 1.0, QPointF(2, 2), false), first);
}

namespace {

// Paints a drawing moved by an offset on a plain background, as a text view paints its diagram
// atoms: within a paint event, whose region reaches the painter only as the system clip.
class DrawingView : public QWidget {
public:
    // The view holds a reference to the drawing, not a copy, so the drawing must outlive the view
    // and the test can read the picture count from its own object. Changing the offset does not
    // repaint; the test calls repaint() itself.
    DrawingView(const ProcessDrawing &drawing, const QPointF &offset) : drawing(drawing), offset(offset) {}
    const ProcessDrawing &drawing;
    QPointF offset;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The whole widget is filled because the test sets WA_OpaquePaintEvent, which makes Qt
        // leave the background alone. The colour has to match the one in the expected image.
        painter.fillRect(rect(), QColor(250, 248, 240));
        painter.translate(offset);
        drawing.paint(painter);
    }
};

// The bands of 256 pixels (at one pixel a point) that the drawing rows top..bottom reach.
int bandsBetween(double top, double bottom)
{
    // The bottom is exclusive: rows 300 to 500 end at row 499, and 499 / 256 - 300 / 256 + 1 = 1 -
    // 1 + 1 = 1 band. Rows 700 to 900 give 3 - 2 + 1 = 2 bands. Without the - 1 a range that ends
    // exactly on a border would count the next band too.
    return int(std::ceil(bottom) - 1) / 256 - int(std::floor(top)) / 256 + 1;
}

} // namespace

void TestProcessDrawing::widgetRepaintMakesOnlyExposedPictures()
{
    const ProcessDrawing drawing(tallDiagram(), 600, 13, false, dejaVu());
    const double height = drawing.size().height();
    QVERIFY2(height > 4 * 256, "the diagram spans several kept bands");
    // The view shows the drawing's rows 300 to 500.
    DrawingView view(drawing, QPointF(10, -300));
    // The extra 20 pixels leave a margin of 10 on each side of the drawing, matching the
    // horizontal offset.
    view.resize(int(drawing.size().width()) + 20, 200);
    view.setAttribute(Qt::WA_OpaquePaintEvent);
    view.show();
    // The window may already have been painted once when it is exposed. The repaint after it
    // covers the same rows, so the count stays the same either way. The counts hold for a window
    // with one pixel per point.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.repaint();
    QCOMPARE(drawing.keptPictures(), bandsBetween(300, 500));

    // A scroll step exposes a strip: only the band under it is made.
    view.offset = QPointF(10, -700);
    // Widget rows 160 to 200 show the drawing's rows 860 to 900 at this offset, which lie in the
    // fourth band. Together with the second band from before, that makes two pictures.
    view.repaint(QRect(0, 160, view.width(), 40));
    QCOMPARE(drawing.keptPictures(), bandsBetween(300, 500) + bandsBetween(860, 900));
    // The full repaint reaches rows 700 to 900. The fourth band is kept from the strip, so the
    // third is the one picture added, for a total of three.
    view.repaint();
    QCOMPARE(drawing.keptPictures(), bandsBetween(300, 500) + bandsBetween(700, 900));
    // The drawing is more than 1024 rows high and so has at least five bands. Staying below that
    // shows that parts never exposed got no picture.
    QVERIFY(drawing.keptPictures() < bandsBetween(0, height));

    // What shows is the shapes themselves, painted where the view paints them, pixel for pixel
    // (the view paints itself again on an image, from the pictures kept for that image).
    QImage shown(view.size(), QImage::Format_RGB32);
    view.render(&shown);
    QImage expected(shown.size(), QImage::Format_RGB32);
    expected.fill(QColor(250, 248, 240));
    {
        // The painter lives in a block of its own, so it is destroyed, and its painting finished,
        // before the image is compared.
        QPainter painter(&expected);
        painter.translate(view.offset);
        drawing.paintShapes(painter, QRectF(QPointF(0, 0), drawing.size()));
    }
    const auto [largest, pixels] = difference(shown, expected);
    QVERIFY2(shown == expected,
             qPrintable(QStringLiteral("largest difference %1, %2 pixels").arg(largest).arg(pixels)));
    int painted = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            painted += shown.pixel(x, y) != qRgb(250, 248, 240) ? 1 : 0;
    QVERIFY(painted > 1000);
}

void TestProcessDrawing::picturesFollowThePixelRatio()
{
    // A window moved to a screen of another pixel ratio paints the same drawing at that ratio:
    // it gets pictures of its own, the ones a drawing painted only at that ratio has, and the
    // first ratio's pictures stay as they were.
    const Diagram diagram = tallDiagram();
    const ProcessDrawing moved(diagram, 600, 13, false, dejaVu());
    const QImage atOne = renderAt(moved, 1.0, QPointF(3, 5), false);
    // Taken between the two paintings, so that the next count can show that the second ratio added
    // pictures and did not reuse those of the first.
    const int bandsAtOne = moved.keptPictures();
    const QImage atTwo = renderAt(moved, 2.0, QPointF(3, 5), false);
    QVERIFY(moved.keptPictures() > bandsAtOne);
    QCOMPARE(atTwo, renderAt(ProcessDrawing(diagram, 600, 13, false, dejaVu()), 2.0, QPointF(3, 5), false));
    // Painting at the first ratio again must give the first image, which would fail if the
    // pictures for ratio 2 had replaced or mixed with the earlier ones.
    QCOMPARE(renderAt(moved, 1.0, QPointF(3, 5), false), atOne);
    const QImage shapesAtTwo = renderAt(moved, 2.0, QPointF(3, 5), true);
    const auto [largest, pixels] = difference(atTwo, shapesAtTwo);
    QVERIFY2(atTwo == shapesAtTwo,
             qPrintable(QStringLiteral("largest difference %1, %2 pixels").arg(largest).arg(pixels)));
}

VELM_TEST_MAIN(TestProcessDrawing)

#include "tst_processdrawing.moc"

} // namespace tst_processdrawing
