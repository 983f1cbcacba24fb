// Tables under the mouse and the keys: references picked from cells, column letters and row
// numbers while a formula is written; error explanations as tooltips; a click that selects a
// formula's result; typing that updates dependent results at every key as one undo step; and what
// the overlay paints: error marks, the edited cell's frame, reference boxes and the strips.
#include "tablefixture.h"

#include "editor/core/text/textproperty.h"
#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/value.h"
#include "tests/testmain.h"

#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegion>
#include <QScrollBar>
#include <QToolTip>

namespace tst_tablepointer {

using namespace tablefixture;
using velm::editor::TableEditing;

namespace {

// Presses, moves and releases at editor-widget points, on the viewport where it lies there and on
// the editor's own margins elsewhere, as the window system would deliver them.
void mouse(Shown &shown, QEvent::Type type, const QPointF &point, Qt::MouseButton button = Qt::LeftButton)
{
    QWidget *viewport = shown.editor.viewport();
    const bool inside = viewport->geometry().contains(point.toPoint());
    QWidget *target = inside ? viewport : static_cast<QWidget *>(&shown.editor);
    const QPoint at = inside ? shown.inViewport(point) : point.toPoint();
    switch (type) {
    case QEvent::MouseButtonPress:
        QTest::mousePress(target, button, Qt::NoModifier, at);
        break;
    case QEvent::MouseButtonRelease:
        QTest::mouseRelease(target, button, Qt::NoModifier, at);
        break;
    case QEvent::MouseButtonDblClick:
        QTest::mouseDClick(target, button, Qt::NoModifier, at);
        break;
    default:
        QTest::mouseMove(target, at);
        break;
    }
}

QPointF aboveColumn(Shown &shown, int column)
{
    const velm::editor::TableEdges e = shown.edges();
    return {(e.columns[column] + e.columns[column + 1]) / 2, e.rows.front() - 9};
}

QPointF leftOfRow(Shown &shown, int row)
{
    const velm::editor::TableEdges e = shown.edges();
    return {e.columns.front() - 13, (e.rows[row] + e.rows[row + 1]) / 2};
}

// The overlay alone, painted on a transparent picture of the editor's size.
QImage overlayPicture(Shown &shown)
{
    QImage image(shown.editor.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    shown.tables().overlay()->painter(painter);
    painter.end();
    return image;
}

// Pixels of the picture inside the rectangle that are clearly the error colour's kind of red.
int redPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() > c.green() + 80 && c.red() > c.blue() + 80)
                ++count;
        }
    return count;
}

QRect cellRect(Shown &shown, int row, int column)
{
    const velm::editor::TableEdges e = shown.edges();
    return QRectF(QPointF(e.columns[column], e.rows[row]), QPointF(e.columns[column + 1], e.rows[row + 1]))
        .toAlignedRect();
}

void startEntry(Shown &shown, int row, int column)
{
    shown.putCursor(row, column);
    QVERIFY(shown.tables().startFormula());
    shown.settle();
}

} // namespace

class TestTablePointer : public QObject {
    Q_OBJECT

private slots:
    void init() { QApplication::setActiveWindow(nullptr); }

    // ---- picking references with the mouse

    void pickColumns_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("row"); // the edited cell
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("from"); // the letters pressed and released over
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("inserted");
        const QString plain = QStringLiteral("1|2|3|4 / 5|6|7|8 / 9|1|2|3 / 4|5|6|7 / 8|9||");
        const QString header = QStringLiteral("#a|#b|#c|#d / 5|6|7|8 / 9|1|2|3 / 4|5|6|7 / 8|9||");
        QTest::newRow("B to D") << plain << 4 << 3 << 1 << 3 << "=B:D";
        QTest::newRow("D back to B") << plain << 4 << 3 << 3 << 1 << "=B:D";
        QTest::newRow("another column") << plain << 4 << 3 << 0 << 0 << "=A:A";
        QTest::newRow("own column") << plain << 4 << 2 << 2 << 2 << "=C1:C4";
        QTest::newRow("own column under a header") << header << 4 << 2 << 2 << 2 << "=C2:C4";
    }
    void pickColumns()
    {
        QFETCH(QString, notation);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, inserted);
        Shown shown(notation, true);
        startEntry(shown, row, column);
        mouse(shown, QEvent::MouseButtonPress, aboveColumn(shown, from));
        mouse(shown, QEvent::MouseMove, aboveColumn(shown, to));
        mouse(shown, QEvent::MouseButtonRelease, aboveColumn(shown, to));
        shown.settle();
        QCOMPARE(shown.field()->text(), inserted);
        QVERIFY(shown.tables().formulaEntry());
        QVERIFY(!shown.tables().formulaEntry()->picking);
        QCOMPARE(QApplication::focusWidget(), shown.field());
        // Nothing reached the cells: the table is as it was.
        QCOMPARE(savedTable(shown.editor), shownTable(shown.editor));
    }

    void pickRows_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("own row") << 1 << 1 << "=A2:B2";
        QTest::newRow("another row") << 0 << 0 << "=A1:D1";
        QTest::newRow("rows dragged") << 2 << 3 << "=A3:D4";
    }
    void pickRows()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, inserted);
        Shown shown(QStringLiteral("1|2|3|4 / 5|6||8 / 9|1|2|3 / 4|5|6|7"), true);
        startEntry(shown, 1, 2);
        mouse(shown, QEvent::MouseButtonPress, leftOfRow(shown, from));
        mouse(shown, QEvent::MouseMove, leftOfRow(shown, to));
        mouse(shown, QEvent::MouseButtonRelease, leftOfRow(shown, to));
        shown.settle();
        QCOMPARE(shown.field()->text(), inserted);
        QCOMPARE(QApplication::focusWidget(), shown.field());
    }

    // Pressing the edited cell starts a pick without inserting; a drag from it gives the range.
    void pickCellsFromTheEditedCell()
    {
        Shown shown(QStringLiteral("1|2|3 / 4||6 / 7|8|9"), true);
        startEntry(shown, 1, 1);
        mouse(shown, QEvent::MouseButtonPress, shown.cellCentre(1, 1));
        QCOMPARE(shown.field()->text(), QStringLiteral("="));
        QVERIFY(shown.tables().formulaEntry()->picking);
        mouse(shown, QEvent::MouseMove, shown.cellCentre(2, 2));
        mouse(shown, QEvent::MouseButtonRelease, shown.cellCentre(2, 2));
        shown.settle();
        QCOMPARE(shown.field()->text(), QStringLiteral("=B2:C3"));
        // Another cell alone is one reference.
        QTest::keyClicks(shown.field(), QStringLiteral("+"));
        mouse(shown, QEvent::MouseButtonPress, shown.cellCentre(0, 0));
        mouse(shown, QEvent::MouseButtonRelease, shown.cellCentre(0, 0));
        shown.settle();
        QCOMPARE(shown.field()->text(), QStringLiteral("=B2:C3+A1"));
        QCOMPARE(shown.cell(1, 1), QString());
    }

    // A press below the table during an entry is the editor's: its cursor leaves the table.
    void pressOutsideTheTableReachesTheEditor()
    {
        Shown shown(QStringLiteral("1|2 / 3|"), true);
        startEntry(shown, 1, 1);
        const velm::editor::TableEdges e = shown.edges();
        const QPointF below(e.columns.front() + 5, e.rows.back() + 30);
        QVERIFY(shown.editor.viewport()->geometry().contains(below.toPoint()));
        mouse(shown, QEvent::MouseButtonPress, below);
        mouse(shown, QEvent::MouseButtonRelease, below);
        shown.settle();
        QCOMPARE(shown.editor.textCursor().currentTable(), nullptr);
        QCOMPARE(shown.field()->text().contains(u'A'), false);
    }

    // ---- clicks without an entry

    void tooltipExplainsErrors_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("explained");
        QTest::newRow("division by zero") << 2 << true;
        QTest::newRow("plain cell") << 0 << false;
        QTest::newRow("formula without error") << 3 << false;
    }
    void tooltipExplainsErrors()
    {
        QFETCH(int, column);
        QFETCH(bool, explained);
        Shown shown(QStringLiteral("1|0|=A1/B1~#DIV/0!|=A1+1~2"));
        QToolTip::hideText();
        shown.settle();
        const QPoint at = shown.inViewport(shown.cellCentre(0, column));
        QHelpEvent help(QEvent::ToolTip, at, shown.editor.viewport()->mapToGlobal(at));
        QApplication::sendEvent(shown.editor.viewport(), &help);
        const std::optional<QString> status = shown.tables().cellStatusText(shown.table(), 0, column);
        QCOMPARE(status.has_value(), explained);
        if (explained) {
            QVERIFY(!status->isEmpty());
            QCOMPARE(QToolTip::text(), *status);
        } else {
            QVERIFY(!QToolTip::isVisible() || QToolTip::text().isEmpty());
        }
    }

    void doubleClickEditsTheFormula_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<bool>("opens");
        QTest::newRow("result shown") << "2|=A1*3~6" << true;
        QTest::newRow("result typed over") << "2|=A1*3~6" << false;
        QTest::newRow("plain cell") << "2|6" << false;
    }
    void doubleClickEditsTheFormula()
    {
        QFETCH(QString, notation);
        QFETCH(bool, opens);
        Shown shown(notation, true);
        if (QString(QTest::currentDataTag()) == QLatin1String("result typed over")) {
            QTextCursor cursor(shown.table()->cellAt(0, 1).lastCursorPosition());
            cursor.insertText(QStringLiteral("0"));
        }
        mouse(shown, QEvent::MouseButtonDblClick, shown.cellCentre(0, 1));
        shown.settle();
        QCOMPARE(shown.tables().formulaEntry().has_value(), opens);
        if (opens)
            QCOMPARE(shown.field()->text(), QStringLiteral("=A1*3"));
    }

    // A single click on a formula cell leaves its result selected, so typing replaces it.
    void clickSelectsTheResult()
    {
        Shown shown(QStringLiteral("2|=A1*3~6|x"), true);
        shown.putCursor(0, 2);
        mouse(shown, QEvent::MouseButtonPress, shown.cellCentre(0, 1));
        mouse(shown, QEvent::MouseButtonRelease, shown.cellCentre(0, 1));
        QTest::qWait(1);
        shown.settle();
        QCOMPARE(shown.editor.textCursor().selectedText(), QStringLiteral("6"));
        // A plain cell is clicked into as usual.
        mouse(shown, QEvent::MouseButtonPress, shown.cellCentre(0, 2));
        mouse(shown, QEvent::MouseButtonRelease, shown.cellCentre(0, 2));
        shown.settle();
        QVERIFY(!shown.editor.textCursor().hasSelection());
    }

    // ---- typing

    void typingUpdatesAtEveryKey_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("digits") << "123";
        QTest::newRow("one digit") << "7";
    }
    void typingUpdatesAtEveryKey()
    {
        QFETCH(QString, typed);
        const QString before = QStringLiteral("|=A1*2~0|=B1+1~1");
        Shown shown(before);
        shown.putCursor(0, 0);
        QString sofar;
        for (const QChar c : typed) {
            QTest::keyClick(&shown.editor, c.toLatin1());
            sofar += c;
            // No idle wait: the dependents follow the key itself.
            QCOMPARE(shown.cell(0, 1), QString::number(sofar.toInt() * 2));
            QCOMPARE(shown.cell(0, 2), QString::number(sofar.toInt() * 2 + 1));
        }
        QCOMPARE(shown.tables().pendingTableCount(), 0);
        const QString after = shownTable(shown.editor);
        QCOMPARE(savedTable(shown.editor), after);
        QCOMPARE(after, QStringLiteral("%1|=A1*2~%2|=B1+1~%3").arg(typed).arg(typed.toInt() * 2).arg(typed.toInt() * 2 + 1));
        // One undo takes the whole run with its recomputes.
        shown.editor.undo();
        shown.settle();
        QCOMPARE(shownTable(shown.editor), before);
        QCOMPARE(savedTable(shown.editor), before);
    }

    // Keys computed from the cells they change show what reading the whole table again gives:
    // digits and letters, Backspace, a result typed over, Undo, a row moved, in chains through
    // rows, ranges, whole columns, errors and a cell reading itself.
    void typingMatchesReadingTheTableAgain_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 6; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void typingMatchesReadingTheTableAgain()
    {
        QFETCH(quint32, seed);
        Shown shown(QStringLiteral("1|2|=A1+B1~3|=SUM(A1:C2)~18 / 3|x|=C1*A2~9|=IFERROR(B2/A2,-1)~-1 / "
                                   "5|=D1+C2~27|=B3+A3~32|=1/(A3-5)~#DIV/0! / 4|=A4~4|=SUM(A:A)~13|=D4~#CYCLE!"));
        const QJsonObject start = velm::editor::tableToBlock(shown.table()).node.toObject();
        QCOMPARE(tableNotation(start), tableNotation(velm::formulas::refreshResults(start, point)));
        QRandomGenerator random(seed);
        const QString keys = QStringLiteral("0123456789x-");
        for (int step = 0; step < 30; ++step) {
            const int row = int(random.bounded(4));
            const int column = int(random.bounded(4));
            const QTextTableCell cell = shown.table()->cellAt(row, column);
            switch (random.bounded(10)) {
            case 0:
                shown.editor.setTextCursor(cell.lastCursorPosition());
                QTest::keyClick(&shown.editor, Qt::Key_Backspace);
                break;
            case 1: {
                QTextCursor all = cell.firstCursorPosition();
                all.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                shown.editor.setTextCursor(all);
                QTest::keyClick(&shown.editor, '8');
                break;
            }
            case 2:
                shown.editor.undo();
                break;
            case 3:
                shown.tables().moveRow(shown.table(), row, row == 0 ? 1 : -1);
                break;
            default:
                shown.editor.setTextCursor(cell.lastCursorPosition());
                QTest::keyClick(&shown.editor, keys[int(random.bounded(quint32(keys.size())))].toLatin1());
                break;
            }
            shown.settle();
            const QJsonObject json = velm::editor::tableToBlock(shown.table()).node.toObject();
            QCOMPARE(tableNotation(json), tableNotation(velm::formulas::refreshResults(json, point)));
        }
        QCOMPARE(savedTable(shown.editor), shownTable(shown.editor));
    }

    // The results a run of keys wrote go with it on Undo and come back with it on Redo, whether
    // the keys changed a result, left every result as it was or touched a cell no formula reads.
    void typedKeysUndoAndRedo_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("column"); // the cell typed into, in the first row
        QTest::addColumn<QString>("keys"); // '<' is Backspace
        QTest::addColumn<QString>("after");
        QTest::newRow("results change") << "1|=A1*2~2|=B1+1~3" << 0 << "5" << "15|=A1*2~30|=B1+1~31";
        QTest::newRow("no result changes") << "1|=A1*0~0|=B1+1~1" << 0 << "42" << "142|=A1*0~0|=B1+1~1";
        QTest::newRow("a cell no formula reads") << "1|2|=A1*2~2" << 1 << "3" << "1|23|=A1*2~2";
        QTest::newRow("emptied by Backspace") << "7|=A1+1~8" << 0 << "<" << "|=A1+1~1";
    }
    void typedKeysUndoAndRedo()
    {
        QFETCH(QString, before);
        QFETCH(int, column);
        QFETCH(QString, keys);
        QFETCH(QString, after);
        Shown shown(before);
        shown.editor.setTextCursor(shown.table()->cellAt(0, column).lastCursorPosition());
        for (const QChar key : keys) {
            if (key == u'<')
                QTest::keyClick(&shown.editor, Qt::Key_Backspace);
            else
                QTest::keyClick(&shown.editor, key.toLatin1());
        }
        const auto current = [&shown] {
            const QJsonObject json = velm::editor::tableToBlock(shown.table()).node.toObject();
            return tableNotation(json) == tableNotation(velm::formulas::refreshResults(json, point));
        };
        QCOMPARE(shownTable(shown.editor), after);
        QVERIFY(current());
        QCOMPARE(savedTable(shown.editor), after);
        shown.editor.undo();
        shown.settle();
        QCOMPARE(shownTable(shown.editor), before);
        QCOMPARE(savedTable(shown.editor), before);
        shown.editor.redo();
        shown.settle();
        QCOMPARE(shownTable(shown.editor), after);
        QVERIFY(current());
        QCOMPARE(savedTable(shown.editor), after);
        // Typing on after the Redo computes from the cells as they came back.
        shown.editor.setTextCursor(shown.table()->cellAt(0, column).lastCursorPosition());
        QTest::keyClick(&shown.editor, Qt::Key_9);
        QVERIFY(current());
        QCOMPARE(savedTable(shown.editor), shownTable(shown.editor));
    }

    // Backspace counts as typing; a move to another cell starts a new undo step.
    void backspaceAndAnotherCell()
    {
        const QString before = QStringLiteral("12|3|=A1+B1~15");
        Shown shown(before);
        QTextCursor cursor(shown.table()->cellAt(0, 0).lastCursorPosition());
        shown.editor.setTextCursor(cursor);
        QTest::keyClick(&shown.editor, Qt::Key_Backspace);
        QCOMPARE(shown.cell(0, 2), QStringLiteral("4"));
        shown.editor.setTextCursor(QTextCursor(shown.table()->cellAt(0, 1).lastCursorPosition()));
        QTest::keyClick(&shown.editor, Qt::Key_0);
        QCOMPARE(shown.cell(0, 2), QStringLiteral("31"));
        QCOMPARE(savedTable(shown.editor), QStringLiteral("1|30|=A1+B1~31"));
        shown.editor.undo();
        shown.settle();
        QCOMPARE(shownTable(shown.editor), QStringLiteral("1|3|=A1+B1~4"));
        shown.editor.undo();
        shown.settle();
        QCOMPARE(shownTable(shown.editor), before);
    }

    // Typing in a table without formulas is the editor's alone: it queues the table for the idle
    // check as any change does, and no recompute runs with the key.
    void tableWithoutFormulasIsLeftToTheEditor()
    {
        Shown shown(QStringLiteral("1|2"));
        shown.putCursor(0, 1);
        QTest::keyClick(&shown.editor, Qt::Key_5);
        QVERIFY(shown.tables().pendingTableCount() > 0);
        shown.settle();
        QCOMPARE(savedTable(shown.editor), QStringLiteral("1|52"));
    }

    // Keys with Ctrl stay shortcuts; read-only notes type nothing.
    void notTyping()
    {
        Shown shown(QStringLiteral("1|=A1*2~2"));
        shown.putCursor(0, 0);
        shown.editor.setReadOnly(true);
        QTest::keyClick(&shown.editor, Qt::Key_4);
        QCOMPARE(savedTable(shown.editor), QStringLiteral("1|=A1*2~2"));
    }

    // ---- the overlay

    void errorMarks_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("column"); // the cell looked at
        QTest::addColumn<bool>("marked");
        QTest::newRow("division by zero") << "1|0|=A1/B1~#DIV/0!" << 2 << true;
        QTest::newRow("reference error") << "1|0|=A1+#REF!~#REF!" << 2 << true;
        QTest::newRow("typed error text") << "1|0|#N/A" << 2 << false;
        QTest::newRow("result") << "1|2|=A1+B1~3" << 2 << false;
    }
    void errorMarks()
    {
        QFETCH(QString, notation);
        QFETCH(int, column);
        QFETCH(bool, marked);
        Shown shown(notation, true);
        shown.putCursor(0, 0);
        shown.settle();
        const QImage picture = overlayPicture(shown);
        const QRect cell = cellRect(shown, 0, column);
        const QColor corner = picture.pixelColor(cell.right() - 3, cell.top() + 3);
        const QColor error = velm::editor::formulaErrorColor(shown.editor.style().dark);
        QCOMPARE(corner.rgba() == error.rgba(), marked);
        // The text itself is repainted red, away from the corner.
        const QRect text = cell.adjusted(0, 9, -9, 0);
        QCOMPARE(redPixels(picture, text) > 0, marked);
        QCOMPARE(redPixels(picture, picture.rect()) > 0, marked);
    }

    // Scrolled into a long table, every error cell on screen has its mark, exactly where the
    // whole table's geometry puts it; only the rows on screen are looked at to find them.
    void marksInALongTableScrolled_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<double>("scrolled"); // part of the scroll range
        QTest::newRow("middle") << 80 << 0.5;
        QTest::newRow("end") << 80 << 1.0;
        QTest::newRow("top") << 30 << 0.0;
    }
    void marksInALongTableScrolled()
    {
        QFETCH(int, rows);
        QFETCH(double, scrolled);
        QStringList lines;
        for (int r = 0; r < rows; ++r)
            lines << (r % 3 == 1 ? QStringLiteral("x|=1/0~#DIV/0!") : QStringLiteral("y|=1+1~2"));
        Shown shown(lines.join(QStringLiteral(" / ")), true);
        QScrollBar *bar = shown.editor.verticalScrollBar();
        bar->setValue(bar->minimum() + int(std::lround(scrolled * (bar->maximum() - bar->minimum()))));
        shown.settle();
        const QImage picture = overlayPicture(shown);
        const QRect viewport = shown.editor.viewport()->geometry();
        const velm::editor::TableEdges e = shown.edges();
        int checked = 0;
        for (int r = 0; r < rows; ++r) {
            const QRect cell = QRectF(QPointF(e.columns[1], e.rows[r]), QPointF(e.columns[2], e.rows[r + 1])).toAlignedRect();
            if (!viewport.contains(QPoint(cell.right() - 3, cell.top() + 3)))
                continue;
            const bool error = r % 3 == 1;
            QCOMPARE(picture.pixelColor(cell.right() - 3, cell.top() + 3).rgba() ==
                         velm::editor::formulaErrorColor(false).rgba(),
                     error);
            checked += error ? 1 : 0;
        }
        QVERIFY(checked >= 2);
    }

    // Typed over, a result is the user's text: no mark, whatever it reads.
    void typedOverResultIsNotMarked()
    {
        Shown shown(QStringLiteral("1|0|=A1/B1~#DIV/0!"), true);
        QTextCursor cursor(shown.table()->cellAt(0, 2).lastCursorPosition());
        cursor.insertText(QStringLiteral("x"));
        shown.putCursor(0, 0);
        QCOMPARE(redPixels(overlayPicture(shown), shown.editor.rect()), 0);
    }

    // While the error cell's text is selected, its text is painted as usual; the corner stays.
    void selectedErrorTextIsPlain()
    {
        Shown shown(QStringLiteral("1|0|=A1/B1~#DIV/0!"), true);
        QTextCursor cursor(shown.table()->cellAt(0, 2).firstCursorPosition());
        cursor.setPosition(shown.table()->cellAt(0, 2).lastPosition(), QTextCursor::KeepAnchor);
        shown.editor.setTextCursor(cursor);
        const QImage picture = overlayPicture(shown);
        const QRect cell = cellRect(shown, 0, 2);
        QCOMPARE(picture.pixelColor(cell.right() - 3, cell.top() + 3).rgba(),
                 velm::editor::formulaErrorColor(shown.editor.style().dark).rgba());
        QCOMPARE(redPixels(picture, cell.adjusted(0, 9, -9, 0)), 0);
    }

    // Letters and numbers of what the formula refers to are shown as referred to.
    void strips_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("columns"); // referred column letters
        QTest::addColumn<QString>("rows");    // referred row numbers
        QTest::newRow("sum and a cell") << "=SUM(A1:B2)+D4" << "ABD" << "124";
        QTest::newRow("past the table") << "=A900" << "" << "";
        QTest::newRow("nothing") << "=1+2" << "" << "";
        QTest::newRow("whole column") << "=SUM(C:C)" << "C" << "12345";
    }
    void strips()
    {
        QFETCH(QString, formula);
        QFETCH(QString, columns);
        QFETCH(QString, rows);
        Shown shown(QStringLiteral("1|2|3|4|5 / 1|2|3|4|5 / 1|2|3|4|5 / 1|2|3|4|5 / 1|2|3|4|"), true);
        startEntry(shown, 4, 4);
        shown.field()->setText(formula);
        const QImage picture = overlayPicture(shown);
        const QPalette &palette = shown.editor.palette();
        QVERIFY(palette.color(QPalette::Midlight) != palette.color(QPalette::Window));
        const velm::editor::TableEdges e = shown.edges();
        for (int c = 0; c < 5; ++c) {
            const QPoint inside(int(e.columns[c]) + 3, int(e.rows.front()) - 16);
            const bool referred = columns.contains(velm::formulas::columnName(c));
            QCOMPARE(picture.pixelColor(inside).rgba(),
                     palette.color(referred ? QPalette::Midlight : QPalette::Window).rgba());
        }
        for (int r = 0; r < 5; ++r) {
            const QPoint inside(int(e.columns.front()) - 22, int(e.rows[r]) + 3);
            QVERIFY(inside.x() >= 0);
            const bool referred = rows.contains(QString::number(r + 1));
            QCOMPARE(picture.pixelColor(inside).rgba(),
                     palette.color(referred ? QPalette::Midlight : QPalette::Window).rgba());
        }
        // Shading only inside referred cells: none for a reference past the table.
        if (columns.isEmpty()) {
            const QRect table = QRectF(QPointF(e.columns.front(), e.rows.front()),
                                       QPointF(e.columns.back(), e.rows.back()))
                                    .toAlignedRect();
            const QRect inner = cellRect(shown, 0, 0).adjusted(4, 4, -4, -4);
            QCOMPARE(picture.pixelColor(inner.center()).alpha(), 0);
            QVERIFY(table.isValid());
        }
    }

    // On a dark palette the marks take the dark error colour. With VELMORA_TEST_GRABS naming a
    // folder, the editor is also saved there as a picture (xvfb-run with QT_QPA_PLATFORM=xcb).
    void marksFollowThePalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void marksFollowThePalette()
    {
        QFETCH(bool, dark);
        Shown shown(QStringLiteral("1|0|=A1/B1~#DIV/0!|=A1+#REF!~#REF! / 4|5|6|"), true);
        if (dark) {
            QPalette palette = shown.editor.palette();
            palette.setColor(QPalette::Base, QColor(30, 30, 30));
            palette.setColor(QPalette::Window, QColor(45, 45, 45));
            palette.setColor(QPalette::Text, QColor(230, 230, 230));
            palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
            palette.setColor(QPalette::Midlight, QColor(80, 80, 80));
            palette.setColor(QPalette::Mid, QColor(100, 100, 100));
            shown.editor.setPalette(palette);
            shown.settle();
        }
        QCOMPARE(shown.editor.style().dark, dark);
        startEntry(shown, 1, 3);
        shown.field()->setText(QStringLiteral("=SUM(A1:B2)+C2"));
        shown.settle();
        const QImage picture = overlayPicture(shown);
        const QRect cell = cellRect(shown, 0, 2);
        QCOMPARE(picture.pixelColor(cell.right() - 3, cell.top() + 3).rgba(),
                 velm::editor::formulaErrorColor(dark).rgba());
        const QString folder = qEnvironmentVariable("VELMORA_TEST_GRABS");
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            shown.editor.grab().save(QDir(folder).filePath(
                QStringLiteral("formula-overlay-%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
    }

    // Qt paints the overlay again over whatever part of the editor beneath it changes (a scroll
    // bar, a margin, a strip of the view): such a paint shows there what a paint of the whole
    // overlay shows, error marks and strips alike, and a paint that misses the view alone still
    // draws the strips in the margins.
    void partialPaintsShowWhatTheWholeShows_data()
    {
        QTest::addColumn<QString>("part");
        QTest::newRow("the view") << "view";
        QTest::newRow("a strip of the view across the error cells") << "view strip";
        QTest::newRow("the margins around the view") << "margins";
        QTest::newRow("the scroll bar") << "scroll bar";
        QTest::newRow("the whole editor") << "editor";
    }
    void partialPaintsShowWhatTheWholeShows()
    {
        QFETCH(QString, part);
        QStringList lines{QStringLiteral("1|0|=A1/B1~#DIV/0!|=A1+#REF!~#REF!"), QStringLiteral("4|5|6|7"),
                          QStringLiteral("8|9|=1/0~#DIV/0!|")};
        for (int r = 0; r < 30; ++r)
            lines << QStringLiteral("a|b|c|d");
        Shown shown(lines.join(QStringLiteral(" / ")), true);
        // A formula without references: Qt places the dashes of a reference box's outline
        // otherwise when it paints under a clip.
        startEntry(shown, 1, 3);
        shown.field()->setText(QStringLiteral("=1+2"));
        shown.settle();
        // Scrolled until the column letters above the table reach into the editor's top margin.
        QScrollBar *bar = shown.editor.verticalScrollBar();
        const QRect view = shown.editor.viewport()->geometry();
        bar->setValue(bar->value() + int(shown.edges().rows.front()) - view.top() - 6);
        shown.settle();
        QVERIFY(shown.edges().rows.front() - 18 < view.top());
        QVERIFY(shown.edges().rows.front() > view.top());
        const QImage whole = overlayPicture(shown);
        const QRect viewport = shown.editor.viewport()->geometry();
        const QRect errorCell = cellRect(shown, 0, 2);
        QRegion region;
        if (part == QLatin1String("view"))
            region = viewport;
        else if (part == QLatin1String("view strip"))
            region = QRect(viewport.left(), errorCell.top(), viewport.width(), errorCell.height());
        else if (part == QLatin1String("margins"))
            region = QRegion(shown.editor.rect()).subtracted(viewport);
        else if (part == QLatin1String("scroll bar"))
            region = shown.editor.verticalScrollBar()->geometry();
        else
            region = shown.editor.rect();
        QVERIFY(!region.isEmpty());
        // Painted as Qt paints the part: a paint event of that region alone.
        QImage painted(shown.editor.size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        shown.tables().overlay()->render(&painted, region.boundingRect().topLeft(), region, {});
        int inside = 0;
        int drawn = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) {
                if (!region.contains(QPoint(x, y)))
                    continue;
                ++inside;
                drawn += whole.pixelColor(x, y).alpha() > 0 ? 1 : 0;
                if (painted.pixel(x, y) != whole.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("differs at %1, %2").arg(x).arg(y)));
            }
        QVERIFY(inside > 0);
        // Something to show in each part but the scroll bar: marks in the view, strips beside it.
        if (part != QLatin1String("scroll bar"))
            QVERIFY(drawn > 0);
    }

    // The edited cell's frame covers a merged cell's whole extent.
    void frameCoversAMergedCell()
    {
        Shown shown(QStringLiteral("{2x1}|x / 1|2|3"), true);
        startEntry(shown, 0, 0);
        const QImage picture = overlayPicture(shown);
        const velm::editor::TableEdges e = shown.edges();
        const int middle = int((e.rows[0] + e.rows[1]) / 2);
        const QColor border = shown.editor.style().borderColor;
        const auto near = [&](int x) {
            const QColor c = picture.pixelColor(x, middle);
            return c.alpha() > 150 && std::abs(c.red() - border.red()) < 40 &&
                   std::abs(c.green() - border.green()) < 40 && std::abs(c.blue() - border.blue()) < 40;
        };
        // Its right side lies at the end of the second column, not the first.
        QVERIFY(near(int(std::lround(e.columns[2])) - 2));
        QVERIFY(!near(int(std::lround(e.columns[1])) - 2));
    }
};

VELM_TEST_MAIN(TestTablePointer)

#include "tst_tablepointer.moc"

} // namespace tst_tablepointer
