// The corner editor under the mouse and the keyboard: which corner a press takes, how far a
// corner may be dragged or nudged, the step sizes, and Tab walking through the corners before it
// leaves the editor.
#include "signatures/cornereditor.h"

#include "tests/testmain.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <cmath>

namespace tst_cornereditor {

using velm::app::CornerEditor;

namespace {

// In picture pixels, clockwise from the upper left: 0 upper left, 1 upper right, 2 lower right, 3
// lower left. The tests rely on this numbering and on the 100 pixels left free on every side,
// which give drags and nudges room before they meet an edge.
const CornerEditor::Corners kCorners{QPointF(100, 100), QPointF(900, 100), QPointF(900, 400), QPointF(100, 400)};

// One flat colour, so that paintsTheQuad can tell dimmed pixels from untouched ones by comparing
// with this exact value.
QImage photo()
{
    QImage image(1000, 500, QImage::Format_RGB32);
    image.fill(QColor(235, 232, 225));
    return image;
}

// A press at a position between pixels, which QTest's whole-pixel positions can't reach.
void press(CornerEditor &editor, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    // The editor itself is the target, so the position is in its own coordinates. The button is
    // given both as the cause and as held, as Qt reports a real press.
    QMouseEvent event(QEvent::MouseButtonPress, at, editor.mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(&editor, &event);
}

} // namespace

// Qt Test runs init and cleanup around each test function and each data row, so no corner, focus
// or drag state carries over from one case to the next.
class CornerEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> window;
    // The two line edits are the editor's neighbours in the focus chain; the Tab test needs
    // somewhere for the focus to go in both directions. All three widgets belong to the window, so
    // these pointers are only valid between init and cleanup.
    QLineEdit *before = nullptr;
    CornerEditor *editor = nullptr;
    QLineEdit *after = nullptr;

private slots:
    void init()
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        before = new QLineEdit;
        editor = new CornerEditor;
        after = new QLineEdit;
        // Without margins or a flexible size, the editor's geometry is the same on every platform
        // style. The fixed 560 × 340 below is what makes the scale 0.528, a number the drag tests
        // use directly.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(before);
        layout->addWidget(editor);
        layout->addWidget(after);
        editor->setFixedSize(560, 340);
        window->show();
        // Focus and mouse tests need a window that is really on screen; if it never appears, init
        // fails here and the test function isn't run.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        editor->setPicture(photo(), kCorners);
    }

    void cleanup() { window.reset(); }

    // The scale is the smaller of 528 / 1000 = 0.528 and 308 / 500 = 0.616, so the width decides.
    // The height becomes 500 × 0.528 = 264, and the top (340 − 264) / 2 = 38. The picture's far
    // corner then lies at 16 + 528 = 544 and 38 + 264 = 302.
    void geometry()
    {
        // 1000 × 500 fitted into 528 × 308, centred.
        QCOMPARE(editor->imageRect(), QRectF(16, 38, 528, 264));
        QCOMPARE(editor->toWidget(QPointF(1000, 500)), QPointF(544, 302));
        QCOMPARE(editor->toImage(QPointF(544, 302)), QPointF(1000, 500));
        // Without a picture there is no scale to divide by: the rectangle is empty and positions
        // pass through unchanged.
        CornerEditor empty;
        QCOMPARE(empty.imageRect(), QRectF());
        QCOMPARE(empty.toImage(QPointF(5, 7)), QPointF(5, 7));
    }

    // Loading a picture starts over at corner 0 without announcing a change. The Tab beforehand
    // moves to corner 1, so the reset can be seen, and it shows that choosing a corner is silent
    // too.
    void setPictureIsQuiet()
    {
        QSignalSpy changed(editor, &CornerEditor::quadChanged);
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Tab);
        QCOMPARE(editor->currentCorner(), 1);
        editor->setPicture(photo(), kCorners);
        QCOMPARE(editor->currentCorner(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(editor->corners(), kCorners);
    }

    // The reach is a circle of 22 widget pixels with its rim left out: 21.9 takes the corner, 22
    // does not. The diagonal row has 15.5 pixels on each axis, so together with the straight rows
    // it checks the true distance.
    void presses_data()
    {
        QTest::addColumn<QPointF>("offset"); // from corner 2, in widget pixels
        QTest::addColumn<int>("taken");
        QTest::newRow("on the corner") << QPointF(0, 0) << 2;
        QTest::newRow("21.9 px away") << QPointF(21.9, 0) << 2;
        QTest::newRow("21.9 px diagonally") << QPointF(21.9 / std::sqrt(2.0), -21.9 / std::sqrt(2.0)) << 2;
        QTest::newRow("22 px away") << QPointF(0, 22) << -1;
        QTest::newRow("far") << QPointF(-200, -100) << -1;
    }

    void presses()
    {
        QFETCH(QPointF, offset);
        QFETCH(int, taken);
        // Focus is put elsewhere first, so that hasFocus afterwards tells whether the press took
        // it. A press that misses must leave the current corner at 0 and the focus where it was.
        before->setFocus();
        const QPointF at = editor->toWidget(kCorners[2]) + offset;
        press(*editor, at);
        QCOMPARE(editor->draggedCorner(), taken);
        QCOMPARE(editor->currentCorner(), taken < 0 ? 0 : taken);
        QCOMPARE(editor->hasFocus(), taken >= 0);
        QTest::mouseRelease(editor, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QCOMPARE(editor->draggedCorner(), -1);
    }

    void equalDistancesTakeTheLowerIndex()
    {
        // Corners 1 and 2 twenty widget pixels apart; a press halfway is 10 from each.
        CornerEditor::Corners corners = kCorners;
        // Twenty widget pixels are 20 / 0.528, about 37.9 picture pixels. Both corners are then
        // within reach of a press at the midpoint, and only the tie rule can decide.
        const double side = 20 / 0.528;
        corners[1] = QPointF(500, 250 - side / 2);
        corners[2] = QPointF(500, 250 + side / 2);
        editor->setQuad(corners);
        press(*editor, editor->toWidget(QPointF(500, 250)));
        QCOMPARE(editor->draggedCorner(), 1);
        QTest::mouseRelease(editor, Qt::LeftButton);
        // Two corners on one spot: the lower one again.
        corners[3] = corners[2];
        editor->setQuad(corners);
        // Corners 2 and 3 are both 3 pixels away. Corner 1 is also in reach, at about 20.2 pixels,
        // but a nearer corner goes before a lower index.
        press(*editor, editor->toWidget(corners[2]) + QPointF(3, 0));
        QCOMPARE(editor->draggedCorner(), 2);
        QTest::mouseRelease(editor, Qt::LeftButton);
    }

    void otherButtonsAndNoPictureTakeNothing()
    {
        press(*editor, editor->toWidget(kCorners[3]), Qt::RightButton);
        QCOMPARE(editor->draggedCorner(), -1);
        QCOMPARE(editor->currentCorner(), 0);
        editor->setPicture(QImage(), kCorners);
        press(*editor, QPointF(0, 0));
        QCOMPARE(editor->draggedCorner(), -1);
    }

    // A drag keeps the grab offset and stops at the picture's edges.
    void dragsAreClamped()
    {
        QSignalSpy changed(editor, &CornerEditor::quadChanged);
        // Grabbed about 5 pixels off the corner on purpose. If the corner jumped to the pointer
        // instead of keeping that offset, it would be some 9 picture pixels out, far beyond the
        // tolerance of 1.5 below.
        const QPoint start = (editor->toWidget(kCorners[2]) + QPointF(5, 5)).toPoint();
        QTest::mousePress(editor, Qt::LeftButton, Qt::NoModifier, start);
        QCOMPARE(editor->draggedCorner(), 2);
        // The pointer moves 53 and 26 widget pixels, which is about 100.4 and 49.2 in the picture,
        // so the corner should end near (799.6, 350.8).
        QTest::mouseMove(editor, start + QPoint(-53, -26));
        QVERIFY(std::abs(editor->corners()[2].x() - (900 - 53 / 0.528)) < 1.5);
        QVERIFY(std::abs(editor->corners()[2].y() - (400 - 26 / 0.528)) < 1.5);
        // Even less the grab offset, this point lies beyond the picture's lower right at (544,
        // 302), so both coordinates stop at their maximum. The move to (1, 1) does the same at
        // zero.
        QTest::mouseMove(editor, QPoint(editor->width() - 1, editor->height() - 1));
        QCOMPARE(editor->corners()[2], QPointF(1000, 500));
        QTest::mouseMove(editor, QPoint(1, 1));
        QCOMPARE(editor->corners()[2], QPointF(0, 0));
        QTest::mouseRelease(editor, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
        QVERIFY(changed.size() >= 3);
        // Counted after the release, so that the next move can be shown to send no signal at all.
        const int signalsSoFar = int(changed.size());
        QTest::mouseMove(editor, start);
        QCOMPARE(editor->corners()[2], QPointF(0, 0)); // released: moving drags nothing
        QCOMPARE(changed.size(), signalsSoFar);
    }

    // setQuad takes corners as given, even outside the picture, while setCorner pulls its corner
    // inside. Giving setCorner the position the corner already has still moves it to (0, 0), and
    // each of the two calls signals once.
    void setQuadDoesNotClamp()
    {
        QSignalSpy changed(editor, &CornerEditor::quadChanged);
        const CornerEditor::Corners outside{QPointF(-50, -20), QPointF(1200, 0), QPointF(1000, 900), QPointF(0, 500)};
        editor->setQuad(outside);
        QCOMPARE(editor->corners(), outside);
        QCOMPARE(changed.size(), 1);
        editor->setCorner(0, QPointF(-50, -20));
        QCOMPARE(editor->corners()[0], QPointF(0, 0));
        QCOMPARE(changed.size(), 2);
    }

    void nudges_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPointF>("moved");
        // The larger side is 1000: 0.2% is 2 pixels, 2% is 20.
        QTest::newRow("Right") << int(Qt::Key_Right) << int(Qt::NoModifier) << QPointF(2, 0);
        QTest::newRow("Shift+Right") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << QPointF(20, 0);
        QTest::newRow("Left") << int(Qt::Key_Left) << int(Qt::NoModifier) << QPointF(-2, 0);
        QTest::newRow("Shift+Up") << int(Qt::Key_Up) << int(Qt::ShiftModifier) << QPointF(0, -20);
        QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << QPointF(0, 2);
    }

    void nudges()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QPointF, moved);
        editor->setFocus();
        // A corner other than the default one, so the test also shows that the arrows move the
        // current corner and leave corner 0 alone.
        QTest::keyClick(editor, Qt::Key_Tab); // corner 1
        QSignalSpy changed(editor, &CornerEditor::quadChanged);
        QTest::keyClick(editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(editor->corners()[1], kCorners[1] + moved);
        QCOMPARE(editor->corners()[0], kCorners[0]);
        QCOMPARE(changed.size(), 1);
    }

    void nudgesStopAtTheEdge()
    {
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Tab);
        // Five steps of 20 bring x from 900 to 1000 exactly; the sixth must stay there. Upwards,
        // five steps bring y from 100 to 0.
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(editor, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(editor->corners()[1], QPointF(1000, 100));
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(editor, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(editor->corners()[1], QPointF(1000, 0));
        // Other keys are not the editor's.
        QSignalSpy changed(editor, &CornerEditor::quadChanged);
        QTest::keyClick(editor, Qt::Key_A);
        QCOMPARE(changed.size(), 0);
    }

    void tabWalksTheCornersThenLeaves()
    {
        editor->setFocus();
        QVERIFY(editor->hasFocus());
        for (int corner = 1; corner <= 3; ++corner) {
            QTest::keyClick(editor, Qt::Key_Tab);
            QCOMPARE(editor->currentCorner(), corner);
            QVERIFY(editor->hasFocus());
        }
        // At corner 3 there is no next corner, so Tab goes on to the following widget. The current
        // corner stays 3, which is why Shift+Tab on return starts its walk at 2.
        QTest::keyClick(editor, Qt::Key_Tab);
        QVERIFY(after->hasFocus());
        QCOMPARE(editor->currentCorner(), 3);

        editor->setFocus();
        for (int corner = 2; corner >= 0; --corner) {
            QTest::keyClick(editor, Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(editor->currentCorner(), corner);
            QVERIFY(editor->hasFocus());
        }
        QTest::keyClick(editor, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(before->hasFocus());
        QCOMPARE(editor->currentCorner(), 0);
    }

    void accessibleTexts()
    {
        QCOMPARE(editor->accessibleName(), QStringLiteral("Photo of your signature with its four corners"));
        QCOMPARE(editor->accessibleDescription(),
                 QStringLiteral("Tab moves between the corners; the arrow keys move one (Shift: farther)."));
        QCOMPARE(editor->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(editor->sizeHint(), QSize(560, 340));
    }

    // The picture outside the corners is dimmed, inside it is not.
    void paintsTheQuad()
    {
        // Both points lie on the picture, but only (500, 250) is inside the corners. There the
        // photo's exact colour must come through; its lightness is 230, so (30, 30) must come out
        // darker than 170.
        const QImage shown = editor->grab().toImage();
        const QColor inside = shown.pixelColor(editor->toWidget(QPointF(500, 250)).toPoint());
        const QColor outside = shown.pixelColor(editor->toWidget(QPointF(30, 30)).toPoint());
        QCOMPARE(inside, QColor(235, 232, 225));
        QVERIFY(outside.lightness() < inside.lightness() - 60);
    }
};

VELM_TEST_MAIN(CornerEditorTest)

#include "tst_cornereditor.moc"

} // namespace tst_cornereditor
