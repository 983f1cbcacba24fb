#include "tablefixture.h"

#include "editor/core/spelling/spellchecker.h"
#include "editor/core/spelling/spellinghighlighter.h"
#include "editor/core/tables/tableprogress.h"
#include "editor/core/text/bandlayout.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/listnumbering.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textproperty.h"
#include "editor/core/text/textdocument.h"
#include "tables/formulas/assist.h"
#include "tables/formulas/cellupkeep.h"
#include "tables/formulas/reference.h"
#include "tests/testmain.h"

#include <array>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCursor>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QProgressDialog>
#include <QWheelEvent>
#include <QPointer>
#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QMimeData>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

// Large tables held as stacks of bands, held against the same tables held whole: the same
// saves, the same picture, and one table wherever a band is met.
namespace tst_tablebands {

using namespace tablefixture;
using velm::editor::BandedTable;
using velm::editor::NoteEditor;
using velm::editor::TableEditing;

namespace {

// A table in the notation, drawn from the seed: a header row or not, cells spanning columns and
// rows (some across where bands would end), formulas showing their results, empty cells.
// The rows a cell from a row above reaches into go into `coveredRows` when given.
QString randomTable(QRandomGenerator &random, int rowCount, int columnCount, bool formulas, bool spans = true,
                    QList<bool> *coveredRows = nullptr)
{
    if (coveredRows)
        *coveredRows = QList<bool>(rowCount, false);
    QList<QList<bool>> taken(rowCount, QList<bool>(columnCount, false));
    const bool header = random.bounded(2) == 0;
    QStringList rows;
    for (int r = 0; r < rowCount; ++r) {
        QStringList cells;
        for (int c = 0; c < columnCount; ++c) {
            if (taken[r][c])
                continue;
            int colspan = 1;
            int rowspan = 1;
            if (spans && r > 0 && random.bounded(7) == 0) {
                colspan = 1 + int(random.bounded(2));
                rowspan = 1 + int(random.bounded(4));
                colspan = std::min(colspan, columnCount - c);
                rowspan = std::min(rowspan, rowCount - r);
                for (int i = 0; i < rowspan; ++i)
                    for (int j = 0; j < colspan; ++j)
                        if (taken[r + i][c + j])
                            colspan = rowspan = 1;
            }
            for (int i = 0; i < rowspan; ++i)
                for (int j = 0; j < colspan; ++j)
                    taken[r + i][c + j] = true;
            for (int i = 1; coveredRows && i < rowspan; ++i)
                (*coveredRows)[r + i] = true;
            QString text;
            const int kind = int(random.bounded(6));
            if (r == 0 && header)
                text = QStringLiteral("#H%1").arg(c);
            else if (formulas && kind == 0)
                text = QStringLiteral("=SUM(A1:A%1)~%2").arg(r + 1).arg(random.bounded(100));
            else if (kind == 1)
                text.clear();
            else if (kind == 2)
                text = QStringLiteral("a longer text that wraps inside its cell %1").arg(r);
            else
                text = QString::number(random.bounded(1000));
            if (colspan > 1 || rowspan > 1)
                text = QStringLiteral("{%1x%2}").arg(colspan).arg(rowspan) + text;
            cells.append(text);
        }
        rows.append(cells.join(u'|'));
    }
    return rows.join(QStringLiteral(" / "));
}

QByteArray documentWith(const QStringList &tables)
{
    QByteArray content = paragraph("before");
    for (const QString &table : tables)
        content += "," + tableText(table);
    content += "," + paragraph("after");
    return editorfixture::docJson(content);
}

struct Loaded : LoadedNote {
    using LoadedNote::LoadedNote;
    void reload(const QByteArray &json)
    {
        editor.loadDocument(editorfixture::parsedDocument(json));
        settle();
    }
    QList<QTextTable *> frames()
    {
        QList<QTextTable *> tables;
        for (QTextFrame *frame : text()->rootFrame()->childFrames())
            if (auto *table = qobject_cast<QTextTable *>(frame))
                tables.append(table);
        return tables;
    }
    // The whole table, through its first band.
    BandedTable table() { return BandedTable(frames().first()); }
    // Where the caret is: the table's row and column, or (-1, -1) outside the table.
    std::pair<int, int> caret()
    {
        const QTextCursor cursor = editor.textCursor();
        QTextTable *band = cursor.currentTable();
        const BandedTable whole = table();
        if (!band || !whole.bands().contains(band))
            return {-1, -1};
        const QTextTableCell cell = band->cellAt(cursor);
        return {whole.tableRow(band, cell.row()), cell.column()};
    }
};

// Where each cell of the table starts, how far it spans and whether it is spanned over, row by row.
QString shapeOf(const BandedTable &table)
{
    QStringList cells;
    for (int r = 0; r < table.rows(); ++r) {
        QTextTable *band = table.locate(r).first;
        for (int c = 0; c < table.columns(); ++c) {
            const QTextTableCell cell = table.cellAt(r, c);
            cells.append(QStringLiteral("%1,%2:%3x%4%5")
                             .arg(table.tableRow(band, cell.row()))
                             .arg(cell.column())
                             .arg(cell.columnSpan())
                             .arg(cell.rowSpan())
                             .arg(cell.format().boolProperty(velm::editor::TextProperty::CellCovered) ? "c" : ""));
        }
        cells.append(QStringLiteral("/"));
    }
    return cells.join(u' ');
}

// Chooses `item` from the table's context menu at the cell, as a click on it would; false when
// the menu has no such item.
bool chooseFromTableMenu(Loaded &loaded, int row, int column, const QString &item)
{
    const BandedTable table = loaded.table();
    QMenu menu;
    loaded.editor.tableMenu(menu, table.locate(row).first, table.cellAt(row, column));
    for (QAction *action : menu.actions()) {
        if (action->text() == item) {
            action->trigger();
            return true;
        }
    }
    return false;
}

// What one command does, in words, for the message of a failed step.
QString describe(const char *name, int a = -1, int b = -1)
{
    QString text = QString::fromLatin1(name);
    if (a >= 0)
        text += QStringLiteral(" %1").arg(a);
    if (b >= 0)
        text += QStringLiteral(" %1").arg(b);
    return text;
}

// A table of `rows` rows: a number, a formula doubling it, another number (no word the spell
// checker would underline while one picture is taken and not the other).
QString formulaTable(int rows)
{
    QStringList lines;
    for (int r = 0; r < rows; ++r)
        lines.append(QStringLiteral("%1|=A%2*2~%3|%4").arg(r).arg(r + 1).arg(2 * r).arg(3 * r + 1));
    return lines.join(QStringLiteral(" / "));
}

// The cells of mergedFormulaTable's row r: where each starts, its spans and its text, with a column
// put in at `inserted` or column `deleted` taken away (-1: neither), as a user would expect the table
// to read then: a span across the column grows or shrinks with it, each row gains a new empty cell
// where no span covers it, and the formulas read the cells they read before.
QStringList mergedFormulaRow(int r, int inserted = -1, int deleted = -1)
{
    struct Cell {
        int column;
        QString text;
        int colspan = 1;
        int rowspan = 1;
    };
    const auto moved = [&](int column) {
        return column + (inserted >= 0 && column >= inserted ? 1 : 0) - (deleted >= 0 && column > deleted ? 1 : 0);
    };
    const auto letter = [&](int column) { return QChar(u'A' + moved(column)); };
    const QString a = QString::number(r);
    const QString row = QString::number(r + 1);
    const QString b = u'=' + letter(2) + row + QStringLiteral("*2~") + QString::number(2 * (3 * r + 1));
    const QString c = QString::number(3 * r + 1);
    // A place inside a span, not its first, reads as empty: A in rows 27 and 34, C in rows 33 and 34.
    const int sum = (r == 27 || r == 34 ? 0 : r) + (r == 33 || r == 34 ? 0 : 3 * r + 1);
    const QString d = u'=' + letter(0) + row + u'+' + letter(2) + row + u'~' + QString::number(sum);
    QList<Cell> cells;
    if (r == 5)
        cells = {{0, a, 2, 1}, {2, c}, {3, d}};
    else if (r == 17)
        cells = {{0, a}, {1, b, 1, 2}, {2, c}, {3, d}};
    else if (r == 18)
        cells = {{0, a}, {2, c}, {3, d}};
    else if (r == 26)
        cells = {{0, a, 2, 2}, {2, c}, {3, d}};
    else if (r == 27)
        cells = {{2, c}, {3, d}};
    else if (r == 33)
        cells = {{0, a, 3, 2}, {3, d}};
    else if (r == 34)
        cells = {{3, d}};
    else
        cells = {{0, a}, {1, b}, {2, c}, {3, d}};
    // The spans of the two rows above that reach into this one.
    const QList<Cell> above = r == 18   ? QList<Cell>{{1, b, 1, 2}}
                              : r == 27 ? QList<Cell>{{0, a, 2, 2}}
                              : r == 34 ? QList<Cell>{{0, a, 3, 2}}
                                        : QList<Cell>{};
    const auto changed = [&](Cell cell) -> std::optional<Cell> {
        if (inserted >= 0 && cell.column < inserted && inserted < cell.column + cell.colspan)
            ++cell.colspan;
        else if (deleted >= 0 && cell.column <= deleted && deleted < cell.column + cell.colspan && cell.colspan > 1)
            --cell.colspan;
        else if (deleted == cell.column)
            return std::nullopt;
        else
            cell.column = moved(cell.column);
        return cell;
    };
    QList<Cell> result;
    bool covered = false;
    for (const QList<Cell> *list : {&above, static_cast<const QList<Cell> *>(&cells)}) {
        for (const Cell &cell : *list) {
            const std::optional<Cell> now = changed(cell);
            if (now && inserted >= 0 && now->column <= inserted && inserted < now->column + now->colspan)
                covered = true;
            if (now && list == &cells)
                result.append(*now);
        }
    }
    if (inserted >= 0 && !covered)
        result.append({inserted, QString()});
    std::sort(result.begin(), result.end(), [](const Cell &x, const Cell &y) { return x.column < y.column; });
    QStringList texts;
    for (const Cell &cell : std::as_const(result))
        texts.append((cell.colspan > 1 || cell.rowspan > 1 ? QStringLiteral("{%1x%2}").arg(cell.colspan).arg(cell.rowspan)
                                                           : QString()) +
                     cell.text);
    return texts;
}

// A table of four columns with a few merged cells (one across two columns, one down two rows, one
// across two columns and two rows, one across three columns and two rows), whose formulas read the cells right of their own and on both
// sides of columns B and C: a column put in or taken away there moves what they read. B doubles C,
// D adds A and C. With `inserted` or `deleted`, the table as that column command leaves it.
QString mergedFormulaTable(int rows, int inserted = -1, int deleted = -1)
{
    QStringList lines;
    for (int r = 0; r < rows; ++r)
        lines.append(mergedFormulaRow(r, inserted, deleted).join(u'|'));
    return lines.join(QStringLiteral(" / "));
}

// A table of `rows` rows whose column C runs a sum of column A down the table: a change at its top
// reaches every row. Each row ends with `more`.
QString runningSumTable(int rows, const QString &more = {})
{
    QStringList lines;
    for (int r = 0; r < rows; ++r)
        lines.append(QStringLiteral("%1|=A%2*2~%3|%4").arg(r).arg(r + 1).arg(2 * r)
                         .arg(r == 0 ? QStringLiteral("=A1~0")
                                     : QStringLiteral("=C%1+A%2~%3").arg(r).arg(r + 1).arg(r * (r + 1) / 2)) +
                     more);
    return lines.join(QStringLiteral(" / "));
}

// A point inside the cell at the table's row and column, in the viewport's coordinates.
QPoint cellPoint(NoteEditor &editor, const BandedTable &table, int row, int column)
{
    const QTextTableCell cell = table.cellAt(row, column);
    const QRect caret = editor.cursorRect(cell.firstCursorPosition());
    return caret.center() + QPoint(2, 0);
}

// A point `offset` characters into the cell at the table's row and column, in the viewport's coordinates.
QPoint cellPoint(NoteEditor &editor, const BandedTable &table, int row, int column, int offset)
{
    const QTextTableCell cell = table.cellAt(row, column);
    QTextCursor at = cell.firstCursorPosition();
    at.setPosition(std::min(at.position() + offset, cell.lastCursorPosition().position()));
    return editor.cursorRect(at).center() + QPoint(1, 0);
}

// One mouse step on the viewport: p, m, r: press, move with the left button held, release; c: a
// click; s: Shift+click. The step names the cell as row,column and may add a character offset.
// Moves sent as the program's own start no scrolling of a selection dragged out of the window.
void mouseStep(NoteEditor &editor, const BandedTable &table, const QString &step,
               Qt::MouseEventSource moves = Qt::MouseEventNotSynthesized)
{
    QWidget *viewport = editor.viewport();
    const QStringList at = step.mid(1).split(u',');
    QPoint point;
    if (at.at(0) == QLatin1String("before") || at.at(0) == QLatin1String("after")) {
        // Into the paragraph before or after the table, that many characters in.
        const QTextDocument *document = editor.QTextEdit::document();
        const QTextBlock block = at.at(0) == QLatin1String("before") ? document->firstBlock() : document->lastBlock();
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + std::min(at.value(1).toInt(), block.length() - 1));
        point = editor.cursorRect(cursor).center() + QPoint(1, 0);
    } else if (at.size() > 2) {
        point = cellPoint(editor, table, at.at(0).toInt(), at.at(1).toInt(), at.at(2).toInt());
    } else {
        point = cellPoint(editor, table, at.at(0).toInt(), at.at(1).toInt());
    }
    const QChar kind = step.at(0);
    if (kind == u's') {
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, point);
    } else if (kind == u'c') {
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, point);
    } else if (kind == u'p') {
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, point);
    } else if (kind == u'm') {
        // QTest's move carries no button: a drag moves with the left button held.
        QMouseEvent move(QEvent::MouseMove, point, point, viewport->mapToGlobal(point), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier, moves);
        QApplication::sendEvent(viewport, &move);
    } else {
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, point);
    }
}

// One selecting key: R, L: Shift+Right, Shift+Left; N, P: Shift+PageDown, Shift+PageUp;
// E, H: Ctrl+Shift+End, Ctrl+Shift+Home.
void selectingKey(NoteEditor &editor, QChar c)
{
    if (c == u'R')
        QTest::keyClick(&editor, Qt::Key_Right, Qt::ShiftModifier);
    else if (c == u'L')
        QTest::keyClick(&editor, Qt::Key_Left, Qt::ShiftModifier);
    else if (c == u'N')
        QTest::keyClick(&editor, Qt::Key_PageDown, Qt::ShiftModifier);
    else if (c == u'P')
        QTest::keyClick(&editor, Qt::Key_PageUp, Qt::ShiftModifier);
    else if (c == u'E')
        QTest::keyClick(&editor, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    else
        QTest::keyClick(&editor, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
}

// The words the note underlines as misspelt, in order.
QStringList underlinedWords(Loaded &l)
{
    return editorfixture::underlinedWords(*l.text());
}

// Whether the note's spelling check and its layout in steps have both come to their end.
bool spellingAndLayoutDone(Loaded &l)
{
    auto *checks = l.text()->findChild<velm::editor::SpellingHighlighter *>();
    return checks && !checks->isChecking() && velm::editor::layoutFinished(l.text()->documentLayout());
}

// What a selection is, as the user meets it: the cells it names, what copying it gives (the note's
// own form included) and the note saved after Delete took it away.
struct SelectionSeen {
    QList<int> range;
    QString text;
    QMap<QString, QByteArray> copied;
    QByteArray saved;
};

SelectionSeen selectionSeen(NoteEditor &editor, const std::function<QByteArray()> &save)
{
    SelectionSeen seen;
    if (const auto range = editor.tableEditing().selectedCells())
        seen.range = {range->firstRow, range->firstColumn, range->rows, range->columns};
    if (const std::unique_ptr<QMimeData> copied{editor.tableEditing().copySelection()})
        seen.text = copied->text();
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(&editor, QKeySequence::Copy);
    if (const QMimeData *data = QGuiApplication::clipboard()->mimeData()) {
        for (const QString &format : data->formats())
            seen.copied.insert(format, data->data(format));
    }
    QTest::keyClick(&editor, Qt::Key_Delete);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    seen.saved = save();
    return seen;
}

void compareSelections(const SelectionSeen &banded, const SelectionSeen &whole)
{
    QCOMPARE(banded.range, whole.range);
    QCOMPARE(banded.text, whole.text);
    QCOMPARE(banded.copied.keys(), whole.copied.keys());
    for (auto it = whole.copied.cbegin(); it != whole.copied.cend(); ++it)
        QVERIFY2(banded.copied.value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(banded.saved, whole.saved);
}

// The picture of an editor, the formula bar and the overlay included, with a caret that doesn't blink.
QImage pictureOf(NoteEditor &editor)
{
    return editor.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

qint64 differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return differing;
}

void saveGrabs(const QImage &whole, const QImage &banded)
{
    if (const QString folder = qEnvironmentVariable("VELMORA_TEST_GRABS"); !folder.isEmpty()) {
        const QString name = QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                             QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
        whole.save(folder + u'/' + name + QStringLiteral("-whole.png"));
        banded.save(folder + u'/' + name + QStringLiteral("-banded.png"));
    }
}

// The two pictures are the same to the pixel; where not, they are kept for a look (saveGrabs).
void comparePictures(const QImage &whole, const QImage &banded)
{
    const qint64 differing = differingPixels(whole, banded);
    if (differing != 0)
        saveGrabs(whole, banded);
    QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
}

// The note under test and the note laid out whole, both scrolled to `value`, paint the same.
void compareScrolled(Loaded &shown, Loaded &whole, int value)
{
    shown.editor.verticalScrollBar()->setValue(value);
    whole.editor.verticalScrollBar()->setValue(value);
    QCOMPARE(shown.editor.verticalScrollBar()->value(), value);
    QCOMPARE(whole.editor.verticalScrollBar()->value(), value);
    comparePictures(whole.editor.viewport()->grab().toImage(), shown.editor.viewport()->grab().toImage());
}

// The format without the index of the frame that holds it: a band changed in place keeps its
// index, one made again takes a new one.
QMap<int, QVariant> madeAlike(QTextFormat format)
{
    // The same properties, in whatever order Qt keeps them: a cell Qt split and merged again keeps
    // its spans at other places in its list than one made merged.
    format.clearProperty(QTextFormat::ObjectIndex);
    return format.properties();
}

// Reading a note gives every list an id of its own, so two notes read from one save hold their
// lists under other ids: paragraph formats match when they are the same with each list id of the
// one note standing for one list id of the other, the same throughout the notes.
class ListIds {
public:
    bool match(QTextBlockFormat a, QTextBlockFormat b)
    {
        using velm::editor::TextProperty;
        velm::editor::LevelPath x = velm::editor::parseLevels(a.property(TextProperty::Levels).toJsonObject());
        const velm::editor::LevelPath y = velm::editor::parseLevels(b.property(TextProperty::Levels).toJsonObject());
        if (x.levels.size() != y.levels.size())
            return false;
        for (qsizetype i = 0; i < x.levels.size(); ++i) {
            const QString &id = x.levels.at(i).id;
            const QString &otherId = y.levels.at(i).id;
            if (ours.value(id, otherId) != otherId || theirs.value(otherId, id) != id)
                return false;
            ours.insert(id, otherId);
            theirs.insert(otherId, id);
            x.levels[i].id = otherId;
        }
        if (a.hasProperty(TextProperty::Levels))
            velm::editor::setJsonProperty(a, TextProperty::Levels,
                                          velm::editor::levelsToJson(x.levels, x.continuation, x.checked));
        return a == b;
    }

private:
    QHash<QString, QString> ours;
    QHash<QString, QString> theirs;
};

// Every cell of the two tables holds the same paragraphs, runs and formats, its own format too,
// and the same list items, numbered alike.
void compareCells(Loaded &one, Loaded &other)
{
    ListIds lists;
    const BandedTable a = one.table();
    const BandedTable b = other.table();
    QCOMPARE(a.rows(), b.rows());
    QCOMPARE(a.columns(), b.columns());
    for (int r = 0; r < a.rows(); ++r) {
        for (int c = 0; c < a.columns(); ++c) {
            const QString where = QStringLiteral("cell %1,%2").arg(r).arg(c);
            const QTextTableCell x = a.cellAt(r, c);
            const QTextTableCell y = b.cellAt(r, c);
            QVERIFY2(madeAlike(x.format()) == madeAlike(y.format()), qPrintable(where));
            QTextBlock p = one.text()->findBlock(x.firstPosition());
            QTextBlock q = other.text()->findBlock(y.firstPosition());
            for (;; p = p.next(), q = q.next()) {
                QVERIFY2(p.isValid() && q.isValid(), qPrintable(where));
                QVERIFY2(p.text() == q.text(), qPrintable(where + QStringLiteral(": ") + p.text() + u'/' + q.text()));
                QVERIFY2(lists.match(p.blockFormat(), q.blockFormat()), qPrintable(where));
                QVERIFY2(bool(p.textList()) == bool(q.textList()), qPrintable(where));
                if (p.textList())
                    QVERIFY2(madeAlike(p.textList()->format()) == madeAlike(q.textList()->format()), qPrintable(where));
                QVERIFY2(velm::editor::listNumbering(p).ordered == velm::editor::listNumbering(q).ordered,
                         qPrintable(where));
                if (velm::editor::listNumbering(p).ordered)
                    QVERIFY2(velm::editor::orderedNumber(p) == velm::editor::orderedNumber(q),
                             qPrintable(where + QStringLiteral(": %1/%2").arg(velm::editor::orderedNumber(p))
                                                    .arg(velm::editor::orderedNumber(q))));
                QTextBlock::iterator i = p.begin();
                QTextBlock::iterator j = q.begin();
                for (; !i.atEnd() && !j.atEnd(); ++i, ++j) {
                    QCOMPARE(i.fragment().text(), j.fragment().text());
                    QVERIFY2(i.fragment().charFormat() == j.fragment().charFormat(), qPrintable(where));
                }
                QVERIFY2(i.atEnd() && j.atEnd(), qPrintable(where));
                const bool lastHere = p.position() + p.length() > x.lastPosition();
                QCOMPARE(q.position() + q.length() > y.lastPosition(), lastHere);
                if (lastHere)
                    break;
            }
        }
    }
}

// A table of `rows` rows to sort by its first column (numbers, some alike, some blank), whose other
// cells come in many kinds: words, bold words, centred numbers, empty cells, two paragraphs,
// formulas, a column given its width; a header row when `header`.
QJsonObject variedTable(QRandomGenerator &random, int rows, bool header)
{
    const auto run = [](const QString &text, bool bold = false) {
        QJsonObject node{{"type", "text"}, {"text", text}};
        if (bold)
            node.insert(QLatin1String("marks"), QJsonArray{QJsonObject{{"type", "bold"}}});
        return node;
    };
    const auto paragraphOf = [](const QJsonArray &runs, bool centred = false) {
        QJsonObject node{{"type", "paragraph"}};
        if (!runs.isEmpty())
            node.insert(QLatin1String("content"), runs);
        if (centred)
            node.insert(QLatin1String("attrs"), QJsonObject{{"textAlign", "center"}});
        return node;
    };
    QJsonArray content;
    for (int r = 0; r < rows; ++r) {
        QJsonArray cells;
        for (int c = 0; c < 4; ++c) {
            QJsonObject cell{{"type", header && r == 0 ? "tableHeader" : "tableCell"}};
            QJsonObject attrs;
            if (c == 2)
                attrs.insert(QLatin1String("colwidth"), QJsonArray{140});
            QJsonArray paragraphs;
            const int kind = c == 0 ? 0 : int(random.bounded(7));
            if (header && r == 0) {
                paragraphs.append(paragraphOf({run(QStringLiteral("Head %1").arg(c))}));
            } else if (c == 0) {
                if (random.bounded(8) == 0)
                    paragraphs.append(paragraphOf({}));
                else
                    paragraphs.append(paragraphOf({run(QString::number(random.bounded(12)))}));
            } else if (kind == 0) {
                paragraphs.append(paragraphOf({run(QStringLiteral("word %1").arg(r))}));
            } else if (kind == 1) {
                paragraphs.append(paragraphOf({run(QStringLiteral("bold %1").arg(r), true)}));
            } else if (kind == 2) {
                paragraphs.append(paragraphOf({run(QString::number(r * 3))}, true));
            } else if (kind == 3) {
                paragraphs.append(paragraphOf({}));
            } else if (kind == 4) {
                paragraphs.append(paragraphOf({run(QStringLiteral("first %1").arg(r))}));
                paragraphs.append(paragraphOf({run(QStringLiteral("second"))}));
            } else if (kind == 5) {
                attrs.insert(QLatin1String("formula"), QStringLiteral("=A%1*2").arg(r + 1));
                paragraphs.append(paragraphOf({run(QStringLiteral("0"))}));
            } else {
                paragraphs.append(paragraphOf({run(QString::number(r)), run(QStringLiteral(" and more"), true)}));
            }
            if (!attrs.isEmpty())
                cell.insert(QLatin1String("attrs"), attrs);
            cell.insert(QLatin1String("content"), paragraphs);
            cells.append(cell);
        }
        content.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
    }
    return velm::formulas::refreshResults(QJsonObject{{"type", "table"}, {"content", content}}, point);
}

// The table with list cells in every column, its header row's too: bullets, numbers from a start
// of their own, a checklist, a paragraph above a list, a list inside a list's item, among empty
// cells and the table's own. The kinds go round so that every column, and the first row of a
// band, meet each of them, and some list cells have an empty cell before them in their row or at
// the end of the row above.
QJsonObject withListCells(QJsonObject table)
{
    const auto paragraphOf = [](const QString &text) {
        QJsonObject node{{"type", "paragraph"}};
        if (!text.isEmpty())
            node.insert(QLatin1String("content"), QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}});
        return node;
    };
    const auto item = [&](const QString &type, const QString &text, const QJsonArray &more = {}) {
        QJsonArray body{paragraphOf(text)};
        for (const QJsonValue &block : more)
            body.append(block);
        QJsonObject node{{"type", type}, {"content", body}};
        if (type == QLatin1String("taskItem"))
            node.insert(QLatin1String("attrs"), QJsonObject{{"checked", text.startsWith(u'd')}});
        return node;
    };
    const auto list = [&](const QString &type, const QJsonArray &items, const QJsonObject &attrs = {}) {
        QJsonObject node{{"type", type}, {"content", items}};
        if (!attrs.isEmpty())
            node.insert(QLatin1String("attrs"), attrs);
        return node;
    };
    enum Kind { bullets, empty, numbers, checklist, kept, paragraphAbove, nested };
    const Kind kinds[] = {bullets, empty, numbers, checklist, kept, paragraphAbove, empty, nested, kept};
    QJsonArray rows = table.value(QLatin1String("content")).toArray();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        QJsonObject row = rows.at(r).toObject();
        QJsonArray cells = row.value(QLatin1String("content")).toArray();
        for (qsizetype c = 0; c < cells.size(); ++c) {
            const Kind kind = kinds[(5 * r + 3 * c) % std::size(kinds)];
            if (kind == kept)
                continue;
            const QString n = QString::number(r);
            QJsonArray content;
            switch (kind) {
            case bullets:
                content = {list("bulletList", {item("listItem", "dot " + n), item("listItem", "dot")})};
                break;
            case numbers:
                content = {list("orderedList", {item("listItem", "three " + n), item("listItem", "four")},
                                {{"start", 3 + r}})};
                break;
            case checklist:
                content = {list("taskList", {item("taskItem", "done"), item("taskItem", "open " + n)})};
                break;
            case paragraphAbove:
                content = {paragraphOf("above " + n), list("orderedList", {item("listItem", "one")})};
                break;
            case nested:
                content = {list("bulletList",
                                {item("listItem", "outer " + n, {list("orderedList", {item("listItem", "inner")})})})};
                break;
            default:
                content = {paragraphOf({})};
                break;
            }
            QJsonObject cell = cells.at(c).toObject();
            QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
            attrs.remove(QLatin1String("formula"));
            if (attrs.isEmpty())
                cell.remove(QLatin1String("attrs"));
            else
                cell.insert(QLatin1String("attrs"), attrs);
            cell.insert(QLatin1String("content"), content);
            cells.replace(c, cell);
        }
        row.insert(QLatin1String("content"), cells);
        rows.replace(r, row);
    }
    table.insert(QLatin1String("content"), rows);
    return velm::formulas::refreshResults(table, point);
}

// The table with the first cell of every other row given a width: a column put in past the last
// takes the width of the next row's first cell.
QJsonObject withFirstCellWidths(QJsonObject table)
{
    QJsonArray rows = table.value(QLatin1String("content")).toArray();
    for (qsizetype r = 0; r < rows.size(); r += 2) {
        QJsonObject row = rows.at(r).toObject();
        QJsonArray cells = row.value(QLatin1String("content")).toArray();
        QJsonObject cell = cells.at(0).toObject();
        QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
        attrs.insert(QLatin1String("colwidth"), QJsonArray{90});
        cell.insert(QLatin1String("attrs"), attrs);
        cells.replace(0, cell);
        row.insert(QLatin1String("content"), cells);
        rows.replace(r, row);
    }
    table.insert(QLatin1String("content"), rows);
    return table;
}

// The table with cells merged, each given as {row, column, colspan, rowspan} (no two in the same
// rows), the cells they cover taken out of their rows. With `widths`, the first cell of every other
// row is given a width too: a column put in past the last takes the width of the next row's first cell.
QJsonObject withCellsMerged(QJsonObject table, const QList<std::array<int, 4>> &merges, bool widths)
{
    if (widths)
        table = withFirstCellWidths(table);
    QJsonArray content = table.value(QLatin1String("content")).toArray();
    const auto merge = [&](int row, int column, int colspan, int rowspan) {
        for (int r = row; r < row + rowspan; ++r) {
            QJsonObject line = content.at(r).toObject();
            QJsonArray cells = line.value(QLatin1String("content")).toArray();
            if (r == row) {
                QJsonObject cell = cells.at(column).toObject();
                QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
                attrs.insert(QLatin1String("colspan"), colspan);
                attrs.insert(QLatin1String("rowspan"), rowspan);
                // A width is given for every column a cell spans, or none.
                if (colspan > 1)
                    attrs.remove(QLatin1String("colwidth"));
                cell.insert(QLatin1String("attrs"), attrs);
                cells.replace(column, cell);
            }
            for (int c = r == row ? 1 : 0; c < colspan; ++c)
                cells.removeAt(r == row ? column + 1 : column);
            line.insert(QLatin1String("content"), cells);
            content.replace(r, line);
        }
    };
    for (const auto &[row, column, colspan, rowspan] : merges)
        merge(row, column, colspan, rowspan);
    table.insert(QLatin1String("content"), content);
    return velm::formulas::refreshResults(table, point);
}

// The table with a few cells merged across columns, down rows or both: one across the second and
// third columns, one down the first two rows of its band, one of two by two, one across three
// columns, one down into the next row beside cells of its row, one across the last two columns in
// the last row of its band, one whose rows grow its band; the first cell of every other row given a
// width.
QJsonObject withMergedCells(QJsonObject table)
{
    return withCellsMerged(table, {{4, 1, 2, 1}, {9, 0, 1, 2}, {13, 2, 2, 2}, {21, 0, 3, 1}, {28, 1, 1, 2},
                                   {35, 2, 2, 1}, {47, 0, 2, 2}},
                           true);
}

// From its making on, the most bands of the note that one pass of the window's events laid out:
// a 0 ms timer looks between two passes at how many of the note's bands Qt has laid out (their
// first paragraph has lines). The bands left for later go a band a step (BandLayout::stepMs 0),
// so that how far a step of the build at hand reaches plays no part.
class LaidOutPerPass {
public:
    explicit LaidOutPerPass(Loaded &note) : note(note), stepMs(std::exchange(velm::editor::BandLayout::stepMs, 0))
    {
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [this] { look(); });
        last = laidOut();
        probe.start();
    }
    ~LaidOutPerPass() { velm::editor::BandLayout::stepMs = stepMs; }
    LaidOutPerPass(const LaidOutPerPass &) = delete;
    LaidOutPerPass &operator=(const LaidOutPerPass &) = delete;
    int most()
    {
        look();
        return mostSeen;
    }

private:
    int laidOut()
    {
        int count = 0;
        for (QTextTable *band : note.frames()) {
            const QTextBlock first = note.text()->findBlock(band->firstPosition());
            count += first.layout() && first.layout()->lineCount() > 0 ? 1 : 0;
        }
        return count;
    }
    void look()
    {
        const int now = laidOut();
        mostSeen = std::max(mostSeen, now - last);
        last = now;
    }
    Loaded &note;
    int stepMs = 0;
    QTimer probe;
    int last = 0;
    int mostSeen = 0;
};

// How many bands of the note meet the window's view.
int shownBands(Loaded &note)
{
    const QRectF view(0, note.editor.verticalScrollBar()->value(), note.editor.viewport()->width(),
                      note.editor.viewport()->height());
    int shown = 0;
    for (QTextTable *band : note.frames()) {
        const QRectF place = note.text()->documentLayout()->frameBoundingRect(band);
        shown += place.bottom() >= view.top() && place.top() <= view.bottom() ? 1 : 0;
    }
    return shown;
}

} // namespace

class TestTableBands : public QObject {
    Q_OBJECT

private slots:
    // Bands end every `rows` rows, later where a cell spans down across the place.
    void bandStarts_data()
    {
        QTest::addColumn<QList<bool>>("covered");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("starts");
        const QList<bool> none(10, false);
        QTest::addRow("even") << none << 3 << QList<int>{0, 3, 6, 9};
        QTest::addRow("one band") << none << 10 << QList<int>{0};
        QTest::addRow("whole") << none << 0 << QList<int>{0};
        QList<bool> spans = none;
        spans[3] = spans[4] = true; // a cell from row 2 reaches rows 3 and 4
        QTest::addRow("span over the edge") << spans << 3 << QList<int>{0, 5, 8};
        QList<bool> tail = none;
        for (int r = 5; r < 10; ++r)
            tail[r] = true;
        QTest::addRow("span to the end") << tail << 5 << QList<int>{0};
    }
    void bandStarts()
    {
        QFETCH(QList<bool>, covered);
        QFETCH(int, rows);
        QFETCH(QList<int>, starts);
        QCOMPARE(velm::editor::bandStarts(covered, rows), starts);
    }

    // Seeded random tables loaded in bands save byte for byte as when loaded whole, read back
    // through every band as the one table, and load again from that save to the same document.
    void savesAsOneTable_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("bandRows");
        for (quint32 seed = 1; seed <= 8; ++seed)
            QTest::addRow("seed %u", seed) << seed << int(2 + seed % 5);
    }
    void savesAsOneTable()
    {
        QFETCH(quint32, seed);
        QFETCH(int, bandRows);
        QRandomGenerator random(seed);
        QStringList tables;
        // Two tables one after the other, so that the bands of one never reach into the next.
        // Drawn one by one, columns first: the order of a call's arguments is the compiler's, and
        // a seed names the same tables under every compiler.
        for (int t = 0; t < 2; ++t) {
            const int columns = 1 + int(random.bounded(6));
            const int rows = 12 + int(random.bounded(30));
            tables.append(randomTable(random, rows, columns, t == 0));
        }
        const QByteArray json = documentWith(tables);

        Loaded whole(json);
        const Banding banding(bandRows, 8);
        Loaded banded(json);
        QCOMPARE(whole.frames().size(), 2);
        QVERIFY2(banded.frames().size() > 2, "the tables were not loaded in bands");
        QCOMPARE(banded.saved(), whole.saved());

        // Each band finds its whole table: its rows and cells are the whole-loaded table's.
        for (const int t : {0, 1}) {
            QTextTable *plain = whole.frames().at(t);
            QTextTable *first = t == 0 ? banded.frames().first() : banded.frames().last();
            const BandedTable table(first);
            QCOMPARE(table.rows(), plain->rows());
            QCOMPARE(table.columns(), plain->columns());
            for (QTextTable *band : table.bands()) {
                QCOMPARE(BandedTable(band).bands(), table.bands());
                QCOMPARE(velm::editor::isLaterBand(band), band != table.bands().first());
            }
            for (int r = 0; r < plain->rows(); ++r) {
                for (int c = 0; c < plain->columns(); ++c) {
                    const QTextTableCell expected = plain->cellAt(r, c);
                    const QTextTableCell cell = table.cellAt(r, c);
                    const auto [band, inside] = table.locate(r);
                    QCOMPARE(table.tableRow(band, inside), r);
                    QCOMPARE(table.tableRow(band, cell.row()), expected.row());
                    QCOMPARE(cell.column(), expected.column());
                    QCOMPARE(cell.rowSpan(), expected.rowSpan());
                    QCOMPARE(cell.columnSpan(), expected.columnSpan());
                    QCOMPARE(TableEditing::cellText(cell), TableEditing::cellText(expected));
                }
            }
        }

        Loaded again(banded.saved());
        QCOMPARE(again.saved(), whole.saved());
    }

    // The bands of a table paint exactly as the table held whole, in both looks, with a header
    // row, spans, formulas (the room above for the bar) and rows that wrap; scrolled to its top,
    // to rows in its middle and to its end.
    void paintedLikeOneTable_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<double>("scrolled");
        QRandomGenerator random(7);
        const QString spans = randomTable(random, 40, 4, false);
        const QString formulas = randomTable(random, 40, 5, true);
        QStringList plainRows;
        for (int r = 0; r < 40; ++r)
            plainRows.append(QStringLiteral("%1|b|c").arg(r));
        const QString plain = plainRows.join(QStringLiteral(" / "));
        for (const bool dark : {false, true}) {
            const char *look = dark ? "dark" : "light";
            for (const double scrolled : {0.0, 0.5, 1.0}) {
                QTest::addRow("plain, %s, at %.1f", look, scrolled) << plain << dark << scrolled;
                QTest::addRow("header row and spans, %s, at %.1f", look, scrolled)
                    << QStringLiteral("#A|#B|#C|#D / ") + spans << dark << scrolled;
                QTest::addRow("formulas, %s, at %.1f", look, scrolled) << formulas << dark << scrolled;
            }
        }
    }
    void paintedLikeOneTable()
    {
        QFETCH(QString, notation);
        QFETCH(bool, dark);
        QFETCH(double, scrolled);
        const QByteArray json = documentWith({notation});
        const int flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        const auto picture = [&](int bandRows, int *tables) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 400);
            if (dark)
                loaded.editor.setPalette(editorfixture::darkPalette());
            loaded.settle();
            QScrollBar *bar = loaded.editor.verticalScrollBar();
            bar->setValue(int(bar->maximum() * scrolled));
            loaded.settle();
            *tables = int(loaded.frames().size());
            return loaded.editor.grab().toImage();
        };
        int wholeTables = 0;
        int bandedTables = 0;
        const QImage wholePicture = picture(0, &wholeTables);
        const QImage bandedPicture = picture(3, &bandedTables);
        QApplication::setCursorFlashTime(flashTime);
        QCOMPARE(wholeTables, 1);
        QVERIFY(bandedTables > 5);
        QCOMPARE(bandedPicture.size(), wholePicture.size());
        qint64 differing = 0;
        const QImage a = wholePicture.convertToFormat(QImage::Format_ARGB32);
        const QImage b = bandedPicture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        if (differing != 0) {
            if (const QString folder = qEnvironmentVariable("VELMORA_TEST_GRABS"); !folder.isEmpty()) {
                const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
                a.save(folder + u'/' + name + QStringLiteral("-whole.png"));
                b.save(folder + u'/' + name + QStringLiteral("-banded.png"));
            }
        }
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
    }

    // A note with a long banded table, opened in a shown editor and painted at once (before the
    // event loop runs): only what shows is laid out for that first paint, the end of the note is
    // left to Qt's later steps, and the picture is the one the note shows once wholly laid out.
    void firstPaintLaysOutWhatShows_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("scrolledByKeys");
        for (const bool keys : {false, true}) {
            const char *how = keys ? "then Page Down" : "at the top";
            QRandomGenerator plain(7);
            QTest::addRow("plain, %s", how) << randomTable(plain, 400, 4, false, false) << 4 << keys;
            QRandomGenerator spans(11);
            QTest::addRow("header row and spans, %s", how) << randomTable(spans, 400, 5, false) << 5 << keys;
            QRandomGenerator formulas(13);
            QTest::addRow("formulas, %s", how) << randomTable(formulas, 400, 3, true) << 3 << keys;
        }
    }
    void firstPaintLaysOutWhatShows()
    {
        QFETCH(QString, notation);
        QFETCH(bool, scrolledByKeys);
        const Banding banding(8, 8);
        const int flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        NoteEditor editor;
        editor.tableEditing().setConventions(point);
        editor.resize(560, 400);
        editor.show();
        editor.loadDocument(editorfixture::parsedDocument(documentWith({notation})));
        QTextDocument *text = editor.QTextEdit::document();
        // The bands came with their columns fitted to the page: nothing is left to fit (which would
        // lay every band out again).
        const bool fittedAsMade = !velm::editor::fitTableColumns(text);
        const auto picture = [&] { return editor.grab(editor.viewport()->geometry()).toImage(); };
        QImage first = picture();
        const bool endLeftForLater = text->lastBlock().layout()->lineCount() == 0;
        if (scrolledByKeys) {
            // Keys answer, and their pages show, while the rest is still to be laid out.
            QTest::keyClick(&editor, Qt::Key_PageDown);
            first = picture();
        }
        const bool endStillLeft = text->lastBlock().layout()->lineCount() == 0;
        // The scroll bar shows while Qt has laid out less than a page, and is Qt's to show or
        // hide again once the whole note is laid out.
        const bool barWhileLayingOut = editor.verticalScrollBar()->isVisible();
        text->documentLayout()->documentSize();
        const bool endLaidOut = text->lastBlock().layout()->lineCount() > 0;
        const QImage whole = picture();
        QTRY_COMPARE(editor.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QApplication::setCursorFlashTime(flashTime);
        QVERIFY(fittedAsMade);
        QVERIFY(barWhileLayingOut);
        QVERIFY(endLeftForLater);
        QVERIFY(endStillLeft);
        QVERIFY(endLaidOut);
        QCOMPARE(first.size(), whole.size());
        QVERIFY2(first == whole, "the picture differs from the note wholly laid out");
    }

    // A change of the editor's height alone (a scroll bar along the bottom) leaves Qt's layout as
    // it is; a change of width lays the note out again at the new width.
    void onlyTheWidthLaysOutAgain()
    {
        const Banding banding(8, 8);
        NoteEditor editor;
        editor.resize(560, 400);
        editor.show();
        QRandomGenerator random(7);
        editor.loadDocument(editorfixture::parsedDocument(documentWith({randomTable(random, 200, 4, false, false)})));
        QTextDocument *text = editor.QTextEdit::document();
        text->documentLayout()->documentSize();
        QSignalSpy laidOut(text->documentLayout(), &QAbstractTextDocumentLayout::update);
        editor.resize(560, 460);
        QCOMPARE(laidOut.count(), 0);
        const QTextTable *first = tableOf(editor);
        QVERIFY(first);
        const QList<QTextLength> narrow = first->format().columnWidthConstraints();
        editor.resize(700, 460);
        QVERIFY(laidOut.count() > 0);
        QVERIFY(first->format().columnWidthConstraints() != narrow);
    }

    // A note laid out afresh (here at a new width) goes on in short steps as the window runs and
    // ends laid out to its end, the same as laid out in one go.
    void freshLayoutReachesTheEnd()
    {
        const Banding banding(8, 8);
        QRandomGenerator random(11);
        const QByteArray json = documentWith({randomTable(random, 400, 6, false, false)});
        Loaded stepped(json, 560, 400);
        Loaded whole(json, 560, 400);
        stepped.editor.resize(700, 400);
        whole.editor.resize(700, 400);
        QVERIFY(!velm::editor::layoutFinished(stepped.text()->documentLayout()));
        // The one laid out in one go.
        const QSizeF size = whole.text()->documentLayout()->documentSize();
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(stepped.text()->documentLayout()), 60000);
        QCOMPARE(stepped.text()->documentLayout()->documentSize(), size);
        QTextTable *last = stepped.table().bands().last();
        QTextTable *wholeLast = whole.table().bands().last();
        QCOMPARE(stepped.text()->documentLayout()->frameBoundingRect(last),
                 whole.text()->documentLayout()->frameBoundingRect(wholeLast));
    }

    // Seeded runs of entries made through the formula bar (formulas reading other cells, one
    // reading itself, a division by zero, text, a cleared cell), digits typed into cells and undo,
    // on a table loaded in bands of 3 rows. A table the editor has computed before takes an entry
    // the way it takes a key, computing again only what reads the cell; after every entry the
    // table is what storing the entry into the table read before it and computing it whole gives,
    // and after every step its results are its whole computation's.
    void formulaEntriesMatchAWholeComputation_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 8; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void formulaEntriesMatchAWholeComputation()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const Banding banding(3, 8);
        Loaded banded(documentWith({formulaTable(14)}));
        QVERIFY(banded.table().isBanded());
        const auto read = [&] { return velm::editor::tableToBlock(banded.table().first()).node.toObject(); };
        QStringList done;
        for (int step = 0; step < 30; ++step) {
            const BandedTable table = banded.table();
            const int row = int(random.bounded(table.rows()));
            const int column = int(random.bounded(table.columns()));
            const int kind = int(random.bounded(9));
            if (kind <= 5) {
                const QString other = velm::formulas::cellName(int(random.bounded(table.rows())),
                                                               int(random.bounded(table.columns())));
                const QString own = velm::formulas::cellName(row, column);
                const QStringList entries{QStringLiteral("=%1+1").arg(other), QStringLiteral("=SUM(A1:%1)").arg(other),
                                          QStringLiteral("=%1*2").arg(own),  QStringLiteral("=1/0"),
                                          QStringLiteral("word"),            QString()};
                const QString text = entries.at(kind);
                done.append(QStringLiteral("enter \"%1\" at %2").arg(text, own));
                const QJsonObject before = read();
                const QJsonObject expected = velm::formulas::applyCellInput(
                    before, velm::formulas::readCellEntry(text, point), row, column, point);
                banded.editor.setFocus();
                const QTextTableCell cell = table.cellAt(row, column);
                QTextCursor whole = cell.firstCursorPosition();
                whole.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                banded.editor.setTextCursor(whole);
                QTest::keyClick(&banded.editor, Qt::Key_Equal);
                QLineEdit *field = banded.editor.tableEditing().bar()->field;
                QVERIFY2(banded.editor.tableEditing().formulaEntry(), qPrintable(done.join(QStringLiteral("; "))));
                field->selectAll();
                if (text.isEmpty())
                    QTest::keyClick(field, Qt::Key_Backspace);
                else
                    QTest::keyClicks(field, text);
                QTest::keyClick(field, Qt::Key_Return);
                banded.settle();
                QVERIFY2(read() == expected, qPrintable(done.join(QStringLiteral("; ")) + QStringLiteral(": ") +
                                                        tableNotation(read()) + QStringLiteral(" against ") +
                                                        tableNotation(expected)));
            } else if (kind <= 7) {
                const int digit = int(random.bounded(10));
                done.append(describe("type", digit) + describe(" in", row, column));
                banded.editor.setFocus();
                banded.editor.setTextCursor(table.cellAt(row, column).lastCursorPosition());
                QTest::keyClick(&banded.editor, Qt::Key(Qt::Key_0 + digit));
                banded.settle();
            } else {
                done.append(QStringLiteral("undo"));
                banded.editor.undo();
                banded.settle();
            }
            const QJsonObject shown = read();
            QVERIFY2(velm::formulas::refreshResults(shown, point) == shown,
                     qPrintable(done.join(QStringLiteral("; ")) + QStringLiteral(": ") + tableNotation(shown)));
        }
        Loaded again(banded.saved());
        QCOMPARE(again.saved(), banded.saved());
    }

    // Seeded runs of the table commands (rows and columns inserted, deleted and moved, sorts,
    // grids copied and pasted, Tab past the last cell, typed keys that recompute, undo and redo)
    // on a table loaded in bands of 3 rows and on the same table loaded whole: after every step
    // the two save byte for byte the same, and the banded save loads again to the same.
    void commandsMatchTheWholeTable_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void commandsMatchTheWholeTable()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        // Moves and sorts refuse cells that span; a third of the tables have them.
        const bool spans = seed % 3 == 0;
        // Cells spanning down can push every band's edge past the end of a short table; one that
        // would be held in two bands or fewer crosses too few edges, and the seed draws another.
        // Columns drawn first, as above.
        QByteArray json;
        for (int drawn = 0; drawn < 10; ++drawn) {
            QList<bool> covered;
            const int columns = 2 + int(random.bounded(3));
            const int rows = 14 + int(random.bounded(8));
            json = documentWith({randomTable(random, rows, columns, true, spans, &covered)});
            if (velm::editor::bandStarts(covered, 3).size() > 2)
                break;
        }
        Loaded whole(json);
        const Banding banding(3, 8);
        Loaded banded(json);
        QCOMPARE(whole.frames().size(), 1);
        QVERIFY(banded.frames().size() > 2);
        QCOMPARE(banded.saved(), whole.saved());

        QStringList done;
        for (int step = 0; step < 40; ++step) {
            const BandedTable table = banded.table();
            const int rows = table.rows();
            const int columns = table.columns();
            QVERIFY2(rows == whole.frames().first()->rows(), qPrintable(done.join(QStringLiteral("; "))));
            // The banded editor is given any of the table's bands: each stands for the table.
            QTextTable *band = table.bands().at(int(random.bounded(int(table.bands().size()))));
            const int row = int(random.bounded(rows));
            const int column = int(random.bounded(columns));
            const int kind = int(random.bounded(12));
            const auto both = [&](const std::function<void(Loaded &, QTextTable *)> &command) {
                command(whole, whole.frames().first());
                command(banded, band);
            };
            switch (kind) {
            case 0: {
                const int at = int(random.bounded(rows + 1));
                done.append(describe("insert row", at));
                both([at](Loaded &l, QTextTable *t) { l.editor.insertTableRow(t, at); });
                break;
            }
            case 1:
                done.append(describe("delete row", row));
                both([row](Loaded &l, QTextTable *t) { l.editor.deleteTableRow(t, row); });
                break;
            case 2: {
                if (columns >= 6) {
                    done.append(describe("delete column", column));
                    both([column](Loaded &l, QTextTable *t) { l.editor.deleteTableColumn(t, column); });
                    break;
                }
                const int at = int(random.bounded(columns + 1));
                done.append(describe("insert column", at));
                both([at](Loaded &l, QTextTable *t) { l.editor.insertTableColumn(t, at); });
                break;
            }
            case 3:
                done.append(describe("delete column", column));
                both([column](Loaded &l, QTextTable *t) { l.editor.deleteTableColumn(t, column); });
                break;
            case 4: {
                const int delta = random.bounded(2) == 0 ? -1 : 1;
                done.append(describe("move row", row, delta + 1));
                both([row, delta](Loaded &l, QTextTable *t) { l.editor.tableEditing().moveRow(t, row, delta); });
                break;
            }
            case 5: {
                const int delta = random.bounded(2) == 0 ? -1 : 1;
                done.append(describe("move column", column, delta + 1));
                both([column, delta](Loaded &l, QTextTable *t) {
                    l.editor.tableEditing().moveColumn(t, column, delta);
                });
                break;
            }
            case 6: {
                const bool ascending = random.bounded(2) == 0;
                done.append(describe("sort", column, ascending ? 1 : 0));
                both([column, ascending](Loaded &l, QTextTable *t) {
                    l.editor.tableEditing().sortByColumn(t, column, ascending);
                });
                break;
            }
            case 7: {
                // A grid copied from inside one band, pasted wherever: across band edges too.
                const auto [from, inside] = table.locate(row);
                const int firstRow = row - inside;
                const int lastRow = firstRow + int(random.bounded(from->rows()));
                const int lastColumn = column + int(random.bounded(columns - column));
                const int toRow = int(random.bounded(rows));
                const int toColumn = int(random.bounded(columns));
                done.append(describe("copy", firstRow, column) + describe(" to", lastRow, lastColumn) +
                            describe(" paste at", toRow, toColumn));
                both([&](Loaded &l, QTextTable *t) {
                    TableEditing &tables = l.editor.tableEditing();
                    tables.selectCell(t, firstRow, column);
                    QVERIFY(tables.selectCells(firstRow, column, lastRow, lastColumn));
                    std::unique_ptr<QMimeData> copied(tables.copySelection());
                    if (!copied)
                        return;
                    tables.selectCell(l.table().first(), toRow, toColumn);
                    tables.paste(copied.get());
                });
                break;
            }
            case 8:
                done.append(QStringLiteral("Tab in the last cell"));
                both([rows, columns](Loaded &l, QTextTable *) {
                    l.editor.setFocus();
                    l.editor.setTextCursor(l.table().cellAt(rows - 1, columns - 1).firstCursorPosition());
                    QTest::keyClick(&l.editor, Qt::Key_Tab);
                });
                break;
            case 9:
                done.append(QStringLiteral("undo"));
                both([](Loaded &l, QTextTable *) { l.editor.undo(); });
                break;
            case 10:
                done.append(QStringLiteral("redo"));
                both([](Loaded &l, QTextTable *) { l.editor.redo(); });
                break;
            default: {
                const int digit = int(random.bounded(10));
                done.append(describe("type", digit) + describe(" in", row, column));
                both([&](Loaded &l, QTextTable *) {
                    l.editor.setFocus();
                    l.editor.setTextCursor(l.table().cellAt(row, column).lastCursorPosition());
                    QTest::keyClick(&l.editor, Qt::Key(Qt::Key_0 + digit));
                });
                break;
            }
            }
            whole.settle();
            banded.settle();
            if (banded.saved() != whole.saved()) {
                qWarning().noquote() << "whole: " << tableNotation(velm::editor::tableToBlock(whole.frames().first()).node.toObject());
                qWarning().noquote() << "banded:" << tableNotation(velm::editor::tableToBlock(banded.frames().first()).node.toObject());
            }
            QVERIFY2(banded.saved() == whole.saved(), qPrintable(done.join(QStringLiteral("; "))));
            QVERIFY(banded.table().isValid());
            // Qt can leave cells of the whole table spanned over in ways the save does not keep
            // (a row or column of nothing else); the bands are made from what the save keeps. The two
            // go on from the save, as a note opened again would.
            if (shapeOf(BandedTable(whole.frames().first())) != shapeOf(banded.table())) {
                const QByteArray saved = whole.saved();
                banded.reload(saved);
                const Banding off(0, 8);
                whole.reload(saved);
                done.append(QStringLiteral("(both opened again)"));
            }
        }
        Loaded again(banded.saved());
        QCOMPARE(again.saved(), whole.saved());
    }

    // A click into a cell of any band shows in the formula bar the cell's name in the one table
    // (rows counted across the bands) and its formula, as for the table held whole.
    void formulaBarNamesTheTableCell_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("first band") << 1 << 1;
        QTest::newRow("a band's first row") << 3 << 1;
        QTest::newRow("a band's last row") << 8 << 1;
        QTest::newRow("middle band, text cell") << 7 << 2;
        QTest::newRow("last band") << 11 << 1;
    }
    void formulaBarNamesTheTableCell()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        const QByteArray json = documentWith({formulaTable(12)});
        const auto shown = [&](int bandRows) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 640);
            [&] { QCOMPARE(loaded.frames().size(), bandRows ? 4 : 1); }();
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            QTest::mouseClick(loaded.editor.viewport(), Qt::LeftButton, Qt::NoModifier,
                              cellPoint(loaded.editor, loaded.table(), row, column));
            loaded.settle();
            QStringList seen;
            velm::editor::FormulaBar *bar = loaded.editor.tableEditing().bar();
            seen << QString::number(loaded.caret().first) << bar->addressLabel->text() << bar->field->text()
                 << QString::number(bar->isVisible());
            // F2 opens the cell's formula: the name stays the table's.
            QTest::keyClick(&loaded.editor, Qt::Key_F2);
            loaded.settle();
            seen << QString::number(loaded.editor.tableEditing().formulaEntry().has_value()) << bar->addressLabel->text()
                 << bar->field->text() << bar->field->accessibleName();
            return seen;
        };
        const QStringList whole = shown(0);
        QCOMPARE(whole.at(0), QString::number(row));
        QCOMPARE(whole.at(1), QStringLiteral("%1%2").arg(QChar(u'A' + column)).arg(row + 1));
        QCOMPARE(shown(3), whole);
    }

    // While the formula of a cell in the third band is written, the boxes of the cells it refers
    // to in the first and fifth bands, the edited cell's frame and the column letters and row
    // numbers along the whole table are painted where the table held whole has them; cells picked
    // with the mouse across band edges are named in the one table.
    void overlayBoxesAcrossBands_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void overlayBoxesAcrossBands()
    {
        QFETCH(bool, dark);
        const QByteArray json = documentWith({formulaTable(16)});
        const int flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        const auto shown = [&](int bandRows, QString *picked) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 720);
            if (dark)
                loaded.editor.setPalette(editorfixture::darkPalette());
            [&] { QVERIFY(loaded.frames().size() == (bandRows ? 6 : 1)); }();
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            QTest::mouseClick(loaded.editor.viewport(), Qt::LeftButton, Qt::NoModifier,
                              cellPoint(loaded.editor, loaded.table(), 7, 1));
            loaded.settle();
            QTest::keyClick(&loaded.editor, Qt::Key_F2);
            loaded.settle();
            QLineEdit *field = loaded.editor.tableEditing().bar()->field;
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("=SUM(A2:B2)+A14+C16"));
            loaded.settle();
            const QImage picture = pictureOf(loaded.editor);
            // Cells picked by a drag from the second band to the fifth.
            field->setCursorPosition(int(field->text().size()));
            QTest::keyClick(field, Qt::Key_Plus);
            QWidget *viewport = loaded.editor.viewport();
            const BandedTable table = loaded.table();
            QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, cellPoint(loaded.editor, table, 4, 0));
            QTest::mouseMove(viewport, cellPoint(loaded.editor, table, 9, 1));
            QTest::mouseMove(viewport, cellPoint(loaded.editor, table, 13, 2));
            QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, cellPoint(loaded.editor, table, 13, 2));
            loaded.settle();
            *picked = field->text();
            return picture;
        };
        QString wholePicked;
        QString bandedPicked;
        const QImage whole = shown(0, &wholePicked);
        const QImage banded = shown(3, &bandedPicked);
        QApplication::setCursorFlashTime(flashTime);
        QCOMPARE(wholePicked, QStringLiteral("=SUM(A2:B2)+A14+C16+A5:C14"));
        QCOMPARE(bandedPicked, wholePicked);
        comparePictures(whole, banded);
    }


    // Shift and the arrow keys, and a drag of the mouse, that cross a band's edge select cells
    // of the one table: the same cells as in the table held whole, copied as the same grid, and
    // painted as Qt paints them there.
    void selectionAcrossBands_data()
    {
        // k<key>: Shift+arrow; p, m, r: mouse press, move, release at a cell; s: Shift+click at a cell
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("expected"); // first row, first column, rows, columns
        QTest::newRow("Shift+Down over an edge") << QStringLiteral("kD kD") << 2 << 1 << QList<int>{2, 1, 3, 1};
        QTest::newRow("Shift+Up over an edge, then Right") << QStringLiteral("kU kU kR") << 4 << 0
                                                           << QList<int>{2, 0, 3, 2};
        QTest::newRow("over two edges and back") << QStringLiteral("kD kD kD kD kD kU kU") << 1 << 2
                                                 << QList<int>{1, 2, 4, 1};
        QTest::newRow("back into one band") << QStringLiteral("kD kU kU kD kD") << 2 << 1 << QList<int>{2, 1, 2, 1};
        QTest::newRow("drag over three bands") << QStringLiteral("p1,0 m4,1 m7,2 r7,2") << 1 << 0
                                               << QList<int>{1, 0, 7, 3};
        QTest::newRow("Shift+click in another band") << QStringLiteral("s8,2") << 1 << 1 << QList<int>{1, 1, 8, 2};
        QTest::newRow("Shift+Down, then Shift+click back") << QStringLiteral("kD s1,0") << 2 << 1
                                                          << QList<int>{1, 0, 2, 2};
        QTest::newRow("drag out and back") << QStringLiteral("p4,1 m8,1 m10,2 m5,0 r5,0") << 4 << 1
                                           << QList<int>{4, 0, 2, 2};
    }
    void selectionAcrossBands()
    {
        QFETCH(QString, steps);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QList<int>, expected);
        const QByteArray json = documentWith({formulaTable(12)});
        const int flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        struct Seen {
            QList<int> range;
            QString text;
            QByteArray cells;
            QImage picture;
        };
        const auto shown = [&](int bandRows) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 640);
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            const BandedTable table = loaded.table();
            loaded.editor.setTextCursor(table.cellAt(row, column).firstCursorPosition());
            for (const QString &step : steps.split(u' ')) {
                if (step.startsWith(u'k')) {
                    const QChar k = step.at(1);
                    const Qt::Key key = k == u'D' ? Qt::Key_Down : k == u'U' ? Qt::Key_Up : k == u'R' ? Qt::Key_Right
                                                                                           : Qt::Key_Left;
                    QTest::keyClick(&loaded.editor, key, Qt::ShiftModifier);
                } else {
                    mouseStep(loaded.editor, table, step);
                }
                loaded.settle();
            }
            Seen seen;
            if (const auto range = loaded.editor.tableEditing().selectedCells())
                seen.range = {range->firstRow, range->firstColumn, range->rows, range->columns};
            if (const std::unique_ptr<QMimeData> copied{loaded.editor.tableEditing().copySelection()}) {
                seen.text = copied->text();
                seen.cells = copied->data(TableEditing::tableCellsMimeType());
            }
            seen.picture = pictureOf(loaded.editor);
            return seen;
        };
        const Seen whole = shown(0);
        const Seen banded = shown(3);
        QApplication::setCursorFlashTime(flashTime);
        QCOMPARE(whole.range, expected);
        QCOMPARE(banded.range, expected);
        QVERIFY(!whole.text.isEmpty());
        QCOMPARE(banded.text, whole.text);
        QCOMPARE(banded.cells, whole.cells);
        comparePictures(whole.picture, banded.picture);
    }


    // A drag that leaves the table, comes into it from the text around it, or comes back into
    // the cell it began in selects, shows and copies what it does in the table held whole.
    void dragsAcrossBands_data()
    {
        // Mouse steps as in mouseStep; "before" and "after" name the paragraphs around the table.
        QTest::addColumn<QString>("steps");
        QTest::newRow("over bands and out below") << QStringLiteral("p4,1,1 m7,1 mafter,2 rafter,2");
        QTest::newRow("out below from the first band") << QStringLiteral("p4,1,1 mafter,3 rafter,3");
        QTest::newRow("out above from a later band") << QStringLiteral("p7,2 m5,2 mbefore,2 rbefore,2");
        QTest::newRow("from the text above into a later band") << QStringLiteral("pbefore,1 m2,1 m7,1 r7,1");
        QTest::newRow("from the text below into the table") << QStringLiteral("pafter,2 m9,0 m5,0 r5,0");
        QTest::newRow("out below and back into another band") << QStringLiteral("p4,1 mafter,2 m10,2 r10,2");
        QTest::newRow("over bands and back into the first cell") << QStringLiteral("p4,1,1 m8,1 m4,1,0 r4,1,0");
    }
    void dragsAcrossBands()
    {
        QFETCH(QString, steps);
        const QByteArray json = documentWith({formulaTable(12)});
        const int flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        QImage pictures[2];
        const auto shown = [&](int bandRows) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 640);
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            const BandedTable table = loaded.table();
            for (const QString &step : steps.split(u' ')) {
                mouseStep(loaded.editor, table, step);
                loaded.settle();
            }
            pictures[bandRows ? 1 : 0] = pictureOf(loaded.editor);
            return selectionSeen(loaded.editor, [&] { return loaded.saved(); });
        };
        const SelectionSeen whole = shown(0);
        const SelectionSeen banded = shown(3);
        QApplication::setCursorFlashTime(flashTime);
        QVERIFY(!whole.copied.isEmpty());
        QVERIFY(whole.saved != Loaded(json).saved());
        compareSelections(banded, whole);
        comparePictures(pictures[0], pictures[1]);
    }

    // A drag from a cell held below the window scrolls the note toward the mouse and takes in the
    // rows it brings up, as a selection of cells of the one table.
    void dragHeldBelowTheWindowScrolls_data()
    {
        QTest::addColumn<int>("bandRows");
        QTest::newRow("whole") << 0;
        QTest::newRow("in bands") << 3;
    }
    void dragHeldBelowTheWindowScrolls()
    {
        QFETCH(int, bandRows);
        const Banding banding(bandRows, 8);
        Loaded loaded(documentWith({formulaTable(60)}), 560, 480);
        QApplication::setActiveWindow(&loaded.editor);
        loaded.editor.setFocus();
        const BandedTable table = loaded.table();
        QWidget *viewport = loaded.editor.viewport();
        mouseStep(loaded.editor, table, QStringLiteral("p1,1"));
        mouseStep(loaded.editor, table, QStringLiteral("m4,1"));
        // The last row the first screen shows.
        const velm::editor::TableEdges edges = TableEditing::wholeEdgeGeometry(&loaded.editor, table.first());
        const double bottom = viewport->geometry().bottom();
        const int lastShown = int(std::upper_bound(edges.rows.begin(), edges.rows.end(), bottom) - edges.rows.begin()) - 2;
        QVERIFY2(lastShown > 4 && lastShown < 40, qPrintable(QStringLiteral("%1 rows, %2 .. %3, bottom %4").arg(lastShown).arg(edges.rows.front()).arg(edges.rows.back()).arg(bottom)));
        const QPoint below(cellPoint(loaded.editor, table, 4, 1).x(), viewport->height() + 40);
        // The scrolling reads where the mouse is from the cursor, as Qt's own does.
        QCursor::setPos(viewport->mapToGlobal(below));
        QMouseEvent move(QEvent::MouseMove, below, viewport->mapToGlobal(below), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QScrollBar *scroll = loaded.editor.verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(scroll->value() > 200, 5000);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, below);
        loaded.settle();
        const int scrolled = scroll->value();
        QTest::qWait(300);
        QCOMPARE(scroll->value(), scrolled); // the release ends the scrolling
        const auto cells = loaded.editor.tableEditing().selectedCells();
        QVERIFY(cells);
        QCOMPARE(cells->firstRow, 1);
        QCOMPARE(cells->firstColumn, 1);
        QCOMPARE(cells->columns, 1);
        QVERIFY2(cells->firstRow + cells->rows - 1 > lastShown, qPrintable(QString::number(cells->rows)));
    }

    // A click on a band's edge, where the paragraph between two bands stands at no height, puts
    // the caret into the cell the table held whole puts it in, never between the bands; and the
    // edges of the banded table are the whole table's.
    void clickOnABandEdge_data()
    {
        QTest::addColumn<int>("offset");
        for (const int offset : {-2, -1, 0, 1, 2})
            QTest::addRow("%d px from the edge", offset) << offset;
    }
    void clickOnABandEdge()
    {
        QFETCH(int, offset);
        const QByteArray json = documentWith({formulaTable(12)});
        const auto shown = [&](int bandRows, QList<double> *rowEdges) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 640);
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            const velm::editor::TableEdges edges =
                TableEditing::wholeEdgeGeometry(&loaded.editor, loaded.frames().first());
            *rowEdges = edges.rows;
            QWidget *viewport = loaded.editor.viewport();
            const QPointF origin = viewport->geometry().topLeft();
            QList<std::pair<int, int>> carets;
            for (const int edge : {3, 6, 9}) {
                const QPoint point = (QPointF((edges.columns[2] + edges.columns[3]) / 2, edges.rows[edge] + offset) - origin)
                                         .toPoint();
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, point);
                loaded.settle();
                [&] { QVERIFY(!velm::editor::isBandJoint(loaded.editor.textCursor().blockFormat())); }();
                carets.append(loaded.caret());
            }
            return carets;
        };
        QList<double> wholeEdges;
        QList<double> bandedEdges;
        const auto whole = shown(0, &wholeEdges);
        const auto banded = shown(3, &bandedEdges);
        QCOMPARE(bandedEdges, wholeEdges);
        QCOMPARE(banded, whole);
    }

    // A column put in or taken away in a banded table meets every cell where it stands, as in the
    // table held whole: a cell typed into past a covered one (a row that ran short), which the save
    // writes next to the cell before it, and a row added below a cell declaring more rows than it
    // lies over, which the save writes with the rows it declares and so reaching into the new row.
    void columnCommandsMeetCellsWhereTheyStand_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("typedRow"); // -1: into the row Tab in the last cell adds
        QTest::addColumn<int>("typedColumn");
        QTest::addColumn<bool>("insert");
        QTest::addColumn<int>("column");
        QStringList rows(10, QStringLiteral("a|b|c|d"));
        rows[1] = QStringLiteral("e");
        const QString shortRow = rows.join(QStringLiteral(" / "));
        QTest::addRow("seed 153: inserted before the typed cell") << shortRow << 1 << 2 << true << 2;
        QTest::addRow("seed 99: the typed cell's column deleted") << shortRow << 1 << 2 << false << 2;
        QTest::addRow("seed 111: a covered column before the typed cell deleted") << shortRow << 1 << 2 << false << 1;
        rows = QStringList(9, QStringLiteral("a|b"));
        rows[7] = QStringLiteral("{1x4}s|t");
        rows[8] = QStringLiteral("u");
        QTest::addRow("seed 171: inserted beside a cell declaring rows past the end")
            << rows.join(QStringLiteral(" / ")) << -1 << -1 << true << 1;
    }
    void columnCommandsMeetCellsWhereTheyStand()
    {
        QFETCH(QString, notation);
        QFETCH(int, typedRow);
        QFETCH(int, typedColumn);
        QFETCH(bool, insert);
        QFETCH(int, column);
        const QByteArray json = documentWith({notation});
        Loaded whole(json);
        const Banding banding(3, 8);
        Loaded banded(json);
        QVERIFY(banded.frames().size() > 2);
        for (Loaded *loaded : {&whole, &banded}) {
            loaded->editor.setFocus();
            const BandedTable table = loaded->table();
            if (typedRow >= 0) {
                loaded->editor.setTextCursor(table.cellAt(typedRow, typedColumn).lastCursorPosition());
            } else {
                loaded->editor.setTextCursor(table.cellAt(table.rows() - 1, table.columns() - 1).firstCursorPosition());
                QTest::keyClick(&loaded->editor, Qt::Key_Tab);
            }
            QTest::keyClick(&loaded->editor, Qt::Key_X);
            loaded->settle();
        }
        QCOMPARE(shapeOf(banded.table()), shapeOf(BandedTable(whole.frames().first())));
        const QByteArray before = whole.saved();
        QCOMPARE(banded.saved(), before);
        for (Loaded *loaded : {&whole, &banded}) {
            QTextTable *band = loaded->table().bands().last();
            if (insert)
                loaded->editor.insertTableColumn(band, column);
            else
                loaded->editor.deleteTableColumn(band, column);
            loaded->settle();
        }
        QVERIFY(whole.saved() != before);
        QCOMPARE(banded.saved(), whole.saved());
        banded.editor.undo();
        banded.settle();
        QCOMPARE(banded.saved(), before);
    }

    // Taking away a first row that is one empty cell, and its undo and redo, leave the
    // table laid out as a fresh layout of it, and a paint of a table taller than the view survives
    // (Qt's layout kept the old rows and its paint read cells past the last row).
    void firstRowRemovedIsLaidOutAgain_data()
    {
        QTest::addColumn<QString>("notation");
        QStringList oneColumn{QString()};
        for (int i = 1; i < 30; ++i)
            oneColumn.append(QStringLiteral("row %1").arg(i));
        QTest::addRow("empty first row of one column") << oneColumn.join(QStringLiteral(" / "));
        oneColumn.first() = QStringLiteral("text");
        QTest::addRow("first row with text") << oneColumn.join(QStringLiteral(" / "));
        QTest::addRow("empty first row spanning both columns")
            << QStringLiteral("{2x1} / a|b / c|d / e|f / g|h / i|j / k|l / m|n / o|p / q|r / s|t / u|v");
    }
    void firstRowRemovedIsLaidOutAgain()
    {
        QFETCH(QString, notation);
        Loaded loaded(documentWith({notation}), 320, 200);
        QTextTable *table = loaded.frames().first();
        QAbstractTextDocumentLayout *layout = loaded.text()->documentLayout();
        const auto check = [&](const char *after) {
            // A paint whose clip ends inside the table's old extent.
            loaded.editor.viewport()->repaint();
            loaded.settle();
            const QRectF kept = layout->frameBoundingRect(table);
            const QImage shown = loaded.editor.grab().toImage();
            loaded.text()->markContentsDirty(0, loaded.text()->characterCount());
            loaded.settle();
            QVERIFY2(layout->frameBoundingRect(table) == kept, after);
            QVERIFY2(loaded.editor.grab().toImage() == shown, after);
        };
        const int rows = table->rows();
        loaded.editor.deleteTableRow(table, 0);
        QCOMPARE(table->rows(), rows - 1);
        check("the removal");
        loaded.editor.undo();
        QCOMPARE(table->rows(), rows);
        check("its undo");
        loaded.editor.redo();
        check("its redo");
    }

    // A column taken away from under a cell spanning rows and columns takes one column off that
    // cell, keeps its text and leaves no holes in the rows below (Qt took a column off per row the
    // cell covers, and its layout crashed on the holes); undo and redo go back and forth.
    void columnRemovedUnderASpanningCell_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("expected");
        const QString table = QStringLiteral("a|b|c|d / {3x4}M|x / y / z / w / e|f|g|h");
        QTest::addRow("where the cell starts") << table << 0 << QStringLiteral("b|c|d / {2x4}M|x / y / z / w / f|g|h");
        QTest::addRow("inside the cell") << table << 1 << QStringLiteral("a|c|d / {2x4}M|x / y / z / w / e|g|h");
        QTest::addRow("down to one column")
            << QStringLiteral("a|b|c / {2x3}M|x / y / z / e|f|g") << 1 << QStringLiteral("a|c / {1x3}M|x / y / z / e|g");
    }
    void columnRemovedUnderASpanningCell()
    {
        QFETCH(QString, notation);
        QFETCH(int, column);
        QFETCH(QString, expected);
        Loaded loaded(documentWith({notation}), 320, 200);
        QTextTable *table = loaded.frames().first();
        const QByteArray before = loaded.saved();
        const auto check = [&](const QString &shown) {
            for (int r = 0; r < table->rows(); ++r)
                for (int c = 0; c < table->columns(); ++c)
                    QVERIFY2(table->cellAt(r, c).row() >= 0, qPrintable(QStringLiteral("a hole at %1, %2").arg(r).arg(c)));
            QCOMPARE(tableNotation(velm::editor::tableToBlock(table).node.toObject()), shown);
            loaded.editor.viewport()->repaint();
            loaded.settle();
        };
        loaded.editor.deleteTableColumn(table, column);
        check(expected);
        loaded.editor.undo();
        check(notation);
        QCOMPARE(loaded.saved(), before);
        loaded.editor.redo();
        check(expected);
        Loaded again(loaded.saved());
        QCOMPARE(again.saved(), loaded.saved());
    }

    // A column taken away leaves the paragraph before each cell that goes as it was: Qt gave it
    // the format of that cell's last paragraph, so an empty cell beside a list taken away showed
    // the list's bullet. In a table held whole, and in the band with a merged cell of a table held
    // in bands, which takes Qt's change as it is; the heading above the table stays one when its
    // first column goes. Undo and Redo go back and forth.
    void columnRemovedKeepsTheParagraphsBefore_data()
    {
        QTest::addColumn<int>("bandRows"); // 0: the table held whole
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("merged");
        QTest::newRow("beside a list, held whole") << 0 << 2 << false;
        QTest::newRow("beside a list, a merged cell, held whole") << 0 << 2 << true;
        QTest::newRow("beside a list, a merged cell, in bands") << 3 << 2 << true;
        QTest::newRow("the first column below a heading, held whole") << 0 << 0 << false;
    }
    void columnRemovedKeepsTheParagraphsBefore()
    {
        QFETCH(int, bandRows);
        QFETCH(int, column);
        QFETCH(bool, merged);
        const auto text = [](const QString &t) {
            return QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", t}}}}};
        };
        const auto bullets = [&](const QString &t) {
            return QJsonObject{{"type", "bulletList"},
                               {"content", QJsonArray{QJsonObject{{"type", "listItem"}, {"content", QJsonArray{text(t)}}}}}};
        };
        const auto cell = [](const QJsonObject &content, int colspan = 1) {
            QJsonObject made{{"type", "tableCell"}, {"content", QJsonArray{content}}};
            if (colspan > 1)
                made.insert(QLatin1String("attrs"), QJsonObject{{"colspan", colspan}, {"rowspan", 1}});
            return made;
        };
        // A word, an empty cell and a list in each row; with `merged`, row 4 holds a cell across
        // the first two columns before its list. The table with column `without` taken away.
        const auto document = [&](int without) {
            QJsonArray rows;
            for (int r = 0; r < 12; ++r) {
                QList<std::pair<int, QJsonObject>> cells; // by the column each starts at
                if (merged && r == 4)
                    cells = {{0, cell(text(QStringLiteral("wide")), 2)}};
                else
                    cells = {{0, cell(text(QStringLiteral("a%1").arg(r)))}, {1, cell(QJsonObject{{"type", "paragraph"}})}};
                cells.append({2, cell(bullets(QStringLiteral("dot %1").arg(r)))});
                QJsonArray kept;
                for (const auto &[at, one] : std::as_const(cells))
                    if (at != without)
                        kept.append(one);
                rows.append(QJsonObject{{"type", "tableRow"}, {"content", kept}});
            }
            const QJsonObject heading{{"type", "heading"},
                                      {"attrs", QJsonObject{{"level", 2}, {"anchorId", "t1"}}},
                                      {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Title"}}}}};
            return editorfixture::docJson(QJsonDocument(heading).toJson(QJsonDocument::Compact) + "," +
                                          QJsonDocument(QJsonObject{{"type", "table"}, {"content", rows}})
                                              .toJson(QJsonDocument::Compact) +
                                          "," + paragraph("after"));
        };
        const Banding banding(bandRows > 0 ? bandRows : velm::editor::tableBandRows,
                              bandRows > 0 ? 8 : velm::editor::bandedTableMinRows);
        Loaded loaded(document(-1), 560, 400);
        QCOMPARE(loaded.table().isBanded(), bandRows > 0);
        const QByteArray before = loaded.saved();
        const QByteArray expected = Loaded(document(column)).saved();
        loaded.editor.deleteTableColumn(loaded.table().first(), column);
        loaded.settle();
        QCOMPARE(loaded.saved(), expected);
        loaded.editor.undo();
        loaded.settle();
        QCOMPARE(loaded.saved(), before);
        loaded.editor.redo();
        loaded.settle();
        QCOMPARE(loaded.saved(), expected);
    }

    // Real keys move the caret across the edges of bands as across rows of the one table, and
    // never leave it in the paragraph between two bands.
    void cursorKeysCrossBands_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("atEnd");
        QTest::addColumn<int>("expectedRow");
        QTest::addColumn<int>("expectedColumn");
        QTest::newRow("Down from a band's last row") << int(Qt::Key_Down) << false << 3 << 1 << false << 4 << 1;
        QTest::newRow("Up from a band's first row") << int(Qt::Key_Up) << false << 8 << 2 << false << 7 << 2;
        QTest::newRow("Right at the end of a band") << int(Qt::Key_Right) << false << 3 << 2 << true << 4 << 0;
        QTest::newRow("Left at the start of a band") << int(Qt::Key_Left) << false << 4 << 0 << false << 3 << 2;
        QTest::newRow("Tab from a band's last cell") << int(Qt::Key_Tab) << false << 7 << 2 << false << 8 << 0;
        QTest::newRow("Shift+Tab from a band's first cell") << int(Qt::Key_Tab) << true << 4 << 0 << false << 3 << 2;
        QTest::newRow("Down within a band") << int(Qt::Key_Down) << false << 5 << 1 << false << 6 << 1;
    }
    void cursorKeysCrossBands()
    {
        QFETCH(int, key);
        QFETCH(bool, shift);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(bool, atEnd);
        QFETCH(int, expectedRow);
        QFETCH(int, expectedColumn);
        QStringList rows;
        for (int r = 0; r < 12; ++r)
            rows.append(QStringLiteral("%1|a%1|b%1").arg(r));
        const Banding banding(4, 8);
        Loaded loaded(documentWith({rows.join(QStringLiteral(" / "))}));
        QCOMPARE(loaded.frames().size(), 3);
        loaded.editor.setFocus();
        const QTextTableCell cell = loaded.table().cellAt(row, column);
        loaded.editor.setTextCursor(atEnd ? cell.lastCursorPosition() : cell.firstCursorPosition());
        QTest::keyClick(&loaded.editor, Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
        QVERIFY(!velm::editor::isBandJoint(loaded.editor.textCursor().blockFormat()));
        QCOMPARE(loaded.caret(), std::make_pair(expectedRow, expectedColumn));
        // Tab selects the cell it enters.
        QCOMPARE(loaded.editor.textCursor().hasSelection(), key == Qt::Key_Tab);
    }

    // Tab in the last cell adds a row to the last band, and keeps adding them past the band size:
    // the table is banded again, as loading bands it, and saves as the whole table does.
    // A command that makes every band again (a column put in or taken away through the table's
    // menu) or writes into every band (a sort, or a row taken away or put in where every formula
    // below reads another row then) shows its progress once it has run for the delay,
    // and the window paints while it runs; it ends as the same command on the table held whole,
    // in one undo step.
    void wholeTableChangeShowsProgress_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("delay"); // ms before the progress shows
        QTest::addColumn<bool>("readsFirst"); // the command reads the whole table before it changes it
        QTest::addColumn<bool>("merged"); // a few cells span columns or rows
        QTest::newRow("Insert Column Right, past the delay") << QStringLiteral("Insert Column Right") << 0 << true << false;
        QTest::newRow("Delete Column, past the delay") << QStringLiteral("Delete Column") << 0 << true << false;
        QTest::newRow("Sort Descending, past the delay") << QStringLiteral("Sort Descending") << 0 << true << false;
        // The row goes first; the formulas below it are read and written after.
        QTest::newRow("Delete Row, past the delay") << QStringLiteral("Delete Row") << 0 << false << false;
        QTest::newRow("Insert Row Above, past the delay") << QStringLiteral("Insert Row Above") << 0 << false << false;
        QTest::newRow("Insert Column Left, within the delay")
            << QStringLiteral("Insert Column Left") << 3600000 << true << false;
        // Merged cells make the table again from a whole copy of it.
        QTest::newRow("merged, Insert Column Right, past the delay")
            << QStringLiteral("Insert Column Right") << 0 << true << true;
        QTest::newRow("merged, Insert Column Left, past the delay")
            << QStringLiteral("Insert Column Left") << 0 << true << true;
        QTest::newRow("merged, Delete Column, past the delay") << QStringLiteral("Delete Column") << 0 << true << true;
        QTest::newRow("merged, Delete Column, within the delay")
            << QStringLiteral("Delete Column") << 3600000 << true << true;
    }
    void wholeTableChangeShowsProgress()
    {
        QFETCH(QString, item);
        QFETCH(int, delay);
        QFETCH(bool, readsFirst);
        QFETCH(bool, merged);
        const QByteArray json = documentWith({merged ? mergedFormulaTable(40) : formulaTable(40)});
        const int savedDelay = std::exchange(velm::editor::tableProgressDelayMs, delay);
        const int savedSlice = std::exchange(velm::editor::tableProgressSliceMs, 0);
        // The whole copy a merged table's column command changes is made in several pieces.
        const Held<int> copyRows(velm::editor::tableCopyRows, 8);
        struct Seen {
            QByteArray saved;
            QByteArray undone;
            QByteArray redone;
            int shown = 0;      // stops with the progress window up
            bool early = false; // a stop came before the note's text was touched
            int stops = 0;      // times the command let timers run
            int paints = 0;     // paints of the editor while the command ran
            bool closable = false;
        };
        const auto shown = [&](int bandRows) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 640);
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            Seen seen;
            bool running = false;
            int revision = -1;
            // A stop is seen by an event posted before it: each stop delivers the events posted
            // so far, as it does the window's paints, and the probe posts itself again for the next.
            // A zero timer is not fired by every stop: on a loaded machine one round of events
            // can pass it by.
            struct Probe : QObject {
                std::function<void()> stop;
                bool *running = nullptr;
                bool event(QEvent *event) override
                {
                    if (event->type() != QEvent::User)
                        return QObject::event(event);
                    if (*running) {
                        stop();
                        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
                    }
                    return true;
                }
            } probe;
            probe.running = &running;
            probe.stop = [&] {
                ++seen.stops;
                seen.early = seen.early || loaded.text()->revision() == revision;
                if (auto *progress = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget())) {
                    seen.shown += progress->isVisible() ? 1 : 0;
                    // Neither Escape nor a close takes it away while the command runs.
                    QTest::keyClick(progress, Qt::Key_Escape);
                    progress->close();
                    seen.closable = seen.closable || !progress->isVisible();
                }
            };
            struct Paints : QObject {
                int *count;
                bool *running;
                bool eventFilter(QObject *, QEvent *event) override
                {
                    if (event->type() == QEvent::Paint && *running)
                        ++*count;
                    return false;
                }
            } paints;
            paints.count = &seen.paints;
            paints.running = &running;
            loaded.editor.viewport()->installEventFilter(&paints);
            const BandedTable table = loaded.table();
            [&] { QCOMPARE(velm::formulas::hasMergedCells(velm::editor::tableToBlock(table.first()).node.toObject()), merged); }();
            QMenu menu;
            loaded.editor.tableMenu(menu, table.locate(9).first, table.cellAt(9, 1));
            QAction *chosen = nullptr;
            for (QAction *action : menu.actions())
                chosen = action->text() == item ? action : chosen;
            [&] { QVERIFY(chosen); }();
            revision = loaded.text()->revision();
            running = true;
            QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
            if (chosen)
                chosen->trigger();
            running = false;
            loaded.editor.viewport()->removeEventFilter(&paints);
            [&] { QVERIFY(!QApplication::activeModalWidget()); }();
            loaded.settle();
            seen.saved = loaded.saved();
            loaded.editor.undo();
            loaded.settle();
            seen.undone = loaded.saved();
            loaded.editor.redo();
            loaded.settle();
            seen.redone = loaded.saved();
            return seen;
        };
        const Seen whole = shown(0);
        const Seen banded = shown(4);
        velm::editor::tableProgressDelayMs = savedDelay;
        velm::editor::tableProgressSliceMs = savedSlice;
        const QByteArray original = Loaded(json).saved();
        QVERIFY(whole.saved != original);
        QCOMPARE(banded.saved, whole.saved);
        QCOMPARE(Loaded(banded.saved).saved(), whole.saved);
        QCOMPARE(banded.undone, original);
        QCOMPARE(banded.redone, whole.saved);
        if (merged) {
            // The command at row 9, column B: the table reads as the user expects it to, its spans
            // changed with the column and its formulas reading what they read before.
            const int inserted = item == QStringLiteral("Insert Column Right") ? 2
                                 : item == QStringLiteral("Insert Column Left")  ? 1
                                                                                 : -1;
            const int deleted = item == QStringLiteral("Delete Column") ? 1 : -1;
            Loaded reloaded(banded.saved);
            QCOMPARE(shownTable(reloaded.editor).split(QStringLiteral(" / ")),
                     mergedFormulaTable(40, inserted, deleted).split(QStringLiteral(" / ")));
        }
        QVERIFY(!banded.closable);
        if (delay == 0) {
            // Stops from the command's start, before it touched the note, and between the bands,
            // each with the progress window up.
            if (readsFirst)
                QVERIFY(banded.early);
            QVERIFY2(banded.stops > 10, qPrintable(QString::number(banded.stops)));
            QCOMPARE(banded.shown, banded.stops);
            QVERIFY(banded.paints > 0);
        } else {
            // Within the delay the command stops all the same, from its start on, and the window
            // paints; no progress window shows.
            if (readsFirst)
                QVERIFY(banded.early);
            QVERIFY2(banded.stops > 10, qPrintable(QString::number(banded.stops)));
            QCOMPARE(banded.shown, 0);
            QVERIFY(banded.paints > 0);
        }
    }

    // A stop comes sooner by as long as the end of the edit before it may take, but the command
    // works half the time between stops first: when an end once took that whole time, every
    // later cell of a made-again table ended the edit and stopped (a Delete Column of many
    // minutes in a table of 1,000 × 100 with merged cells).
    void stopsLeaveTheCommandTimeToWork()
    {
        const Held<int> delay(velm::editor::tableProgressDelayMs, 1 << 30);
        const Held<int> slice(velm::editor::tableProgressSliceMs, 3600000);
        Loaded loaded(documentWith({formulaTable(4)}));
        velm::editor::TableProgress progress(&loaded.editor, QStringLiteral("Table"), QStringLiteral("Working"));
        progress.pause();
        QVERIFY(!progress.due());
        QVERIFY(!progress.dueWithin(3600000));
        QVERIFY(!progress.dueWithin(1 << 30));
        // Half the time between stops worked, an end that long makes the stop due.
        velm::editor::tableProgressSliceMs = 40;
        progress.pause();
        QTRY_VERIFY(progress.dueWithin(3600000));
        QTRY_VERIFY(progress.due());
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A command that stops for the window after a band it left as it was is still its own undo
    // step: Undo takes back the command and leaves what was typed before it.
    void commandPastTheDelayUndoesAlone_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        // The first two bands are in order already; the rows below them are not.
        QTest::newRow("Sort Ascending") << QStringLiteral("Sort Ascending") << 20 << 0;
        QTest::newRow("Move Row Down, near the end") << QStringLiteral("Move Row Down") << 35 << 2;
        // Every band made again, the last one first.
        QTest::newRow("Insert Column Right") << QStringLiteral("Insert Column Right") << 35 << 2;
    }
    void commandPastTheDelayUndoesAlone()
    {
        QFETCH(QString, item);
        QFETCH(int, row);
        QFETCH(int, column);
        QStringList lines;
        for (int r = 0; r < 40; ++r) {
            const int a = r < 8 ? r : 47 - r;
            lines.append(QStringLiteral("%1|=A%2*2~%3|%4").arg(a).arg(r + 1).arg(2 * a).arg(3 * r + 1));
        }
        const Banding banding(4, 8);
        Loaded loaded(documentWith({lines.join(QStringLiteral(" / "))}), 560, 640);
        QVERIFY(loaded.frames().size() > 2);
        const QByteArray original = loaded.saved();
        QApplication::setActiveWindow(&loaded.editor);
        loaded.editor.setFocus();
        loaded.editor.moveCursor(QTextCursor::End);
        // A paragraph begun last: Qt writes it as an edit block of its own.
        QTest::keyClicks(&loaded.editor, QStringLiteral(" typed"));
        QTest::keyClick(&loaded.editor, Qt::Key_Return);
        loaded.settle();
        const QByteArray typed = loaded.saved();
        QVERIFY(typed != original);

        const int savedDelay = std::exchange(velm::editor::tableProgressDelayMs, 0);
        const int savedSlice = std::exchange(velm::editor::tableProgressSliceMs, 0);
        const bool chosen = chooseFromTableMenu(loaded, row, column, item);
        velm::editor::tableProgressDelayMs = savedDelay;
        velm::editor::tableProgressSliceMs = savedSlice;
        QVERIFY(chosen);
        loaded.settle();
        const QByteArray changed = loaded.saved();
        QVERIFY(changed != typed);

        loaded.editor.undo();
        loaded.settle();
        QCOMPARE(loaded.saved(), typed);
        loaded.editor.redo();
        loaded.settle();
        QCOMPARE(loaded.saved(), changed);
        while (loaded.text()->isUndoAvailable())
            loaded.editor.undo();
        loaded.settle();
        QCOMPARE(loaded.saved(), original);
    }

    // A command writing into most of a large table's bands has Qt's layout held while it writes
    // (the document then has no page), and Qt lays the note out afresh after: the view stays where
    // it stood and shows what the note opened again at the same place shows. A change to a band
    // or two is laid out as it goes.
    void wideWritesLayOutAfresh_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("scrolled"); // per cent of the scroll bar's range
        QTest::addColumn<bool>("held");
        for (const int scrolled : {0, 60}) {
            const QByteArray at = QByteArray::number(scrolled) + "%";
            QTest::newRow("sort, at " + at) << QStringLiteral("sort") << scrolled << true;
            QTest::newRow("delete the first row, at " + at) << QStringLiteral("delete") << scrolled << true;
            QTest::newRow("key in the running sum's first cell, at " + at)
                << QStringLiteral("key") << scrolled << true;
            QTest::newRow("key in the last row, at " + at) << QStringLiteral("last key") << scrolled << false;
            // The second while Qt still lays the note out after the first, its cell not laid out.
            QTest::newRow("two keys in the running sum's first cell, at " + at)
                << QStringLiteral("two keys") << scrolled << true;
        }
    }
    void wideWritesLayOutAfresh()
    {
        QFETCH(QString, command);
        QFETCH(int, scrolled);
        QFETCH(bool, held);
        // Column C runs a sum down the table: a change at its top reaches every band. Qt lays a
        // table of 60 rows out at once. The second of two keys comes while Qt still lays out one
        // of 150 rows after the first, in cells of wrapping text that reach past the view's edge.
        const bool twoKeys = command == QLatin1String("two keys");
        const int count = twoKeys ? 150 : 60;
        const QByteArray json =
            documentWith({runningSumTable(count, twoKeys ? QStringLiteral("|words that wrap").repeated(12) : QString())});
        const Banding banding(3, 8);
        Loaded loaded(json, 560, 400);
        QScrollBar *bar = loaded.editor.verticalScrollBar();
        const auto scrollTo = [&](Loaded &l, int value) {
            l.editor.verticalScrollBar()->setValue(value);
            l.settle();
        };
        // Focus a user's window manager would give it; clearing it then hides the caret the key
        // shows. (Under X11 with no window manager nothing makes the window active, a key still
        // shows the caret, and no loss of focus hides it again.)
        QApplication::setActiveWindow(&loaded.editor);
        loaded.editor.setFocus();
        const bool keyed = command.endsWith(QLatin1String("key")) || command == QLatin1String("two keys");
        const int row = command == QLatin1String("last key") ? count - 1 : keyed ? 0 : 4;
        loaded.editor.setTextCursor(loaded.table().cellAt(row, 0).lastCursorPosition());
        QVERIFY(bar->maximum() > 0);
        const int value = bar->maximum() * scrolled / 100;
        scrollTo(loaded, value);
        bool wasHeld = false;
        QTextDocument *document = loaded.text();
        const QMetaObject::Connection watch = connect(document, &QTextDocument::contentsChange, this, [&] {
            wasHeld = wasHeld || document->pageSize().isNull();
        });
        TableEditing &tables = loaded.editor.tableEditing();
        if (command == QLatin1String("sort"))
            QVERIFY(tables.sortByColumn(loaded.table().first(), 0, false));
        else if (command == QLatin1String("delete"))
            loaded.editor.deleteTableRow(loaded.table().first(), 0);
        else
            QTest::keyClick(&loaded.editor, Qt::Key_7);
        if (command == QLatin1String("two keys")) {
            QVERIFY(wasHeld);
            QVERIFY(!velm::editor::layoutFinished(document->documentLayout()));
            wasHeld = false;
            QTest::keyClick(&loaded.editor, Qt::Key_8);
        }
        disconnect(watch);
        QCOMPARE(wasHeld, held);
        QVERIFY(!document->pageSize().isNull());
        QVERIFY(loaded.editor.viewport()->updatesEnabled());
        loaded.settle();
        // A key brings its cell into view.
        if (!keyed)
            QCOMPARE(bar->value(), value);
        const int shownAt = bar->value();
        const int caret = loaded.editor.textCursor().position();
        loaded.editor.clearFocus();
        loaded.settle();
        const QImage shown = loaded.editor.viewport()->grab().toImage();
        const QByteArray saved = loaded.saved();
        QVERIFY(saved != Loaded(json).saved());
        Loaded again(saved, 560, 400);
        QTextCursor cursor(again.text());
        cursor.setPosition(caret);
        again.editor.setTextCursor(cursor);
        scrollTo(again, shownAt);
        again.editor.clearFocus();
        again.settle();
        QCOMPARE(again.editor.verticalScrollBar()->value(), shownAt);
        QVERIFY(again.editor.viewport()->grab().toImage() == shown);
        // Qt's layout of the rest, made in steps, ends as the note's whole layout.
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(document->documentLayout()), 20000);
        QCOMPARE(document->documentLayout()->documentSize(), again.text()->documentLayout()->documentSize());
        // The Undo key and the Redo command take the step back and make it again the same way.
        bool stepHeld = false;
        const QMetaObject::Connection steps = connect(document, &QTextDocument::contentsChange, this, [&] {
            stepHeld = stepHeld || document->pageSize().isNull();
        });
        loaded.editor.setFocus();
        QTest::keySequence(&loaded.editor, QKeySequence::Undo);
        loaded.settle();
        QCOMPARE(stepHeld, held);
        QCOMPARE(loaded.saved(), Loaded(json).saved());
        stepHeld = false;
        loaded.editor.redo();
        loaded.settle();
        disconnect(steps);
        QCOMPARE(stepHeld, held);
        QVERIFY(!document->pageSize().isNull());
        QVERIFY(loaded.editor.viewport()->updatesEnabled());
        QCOMPARE(loaded.saved(), saved);
        // A step made anew after an Undo takes the wide one's place: a later Undo of it is laid
        // out as it goes.
        loaded.editor.undo();
        loaded.settle();
        loaded.editor.setTextCursor(loaded.table().cellAt(count - 1, 2).lastCursorPosition());
        QTest::keyClick(&loaded.editor, Qt::Key_Space);
        stepHeld = false;
        const QMetaObject::Connection typed = connect(document, &QTextDocument::contentsChange, this, [&] {
            stepHeld = stepHeld || document->pageSize().isNull();
        });
        loaded.editor.undo();
        disconnect(typed);
        QVERIFY(!stepHeld);
        loaded.settle();
        QCOMPARE(loaded.saved(), Loaded(json).saved());
    }

    // A key whose results run down every band, or a column put into the table, has the bands the
    // window shows laid out at once and the others later, in steps. Whatever meets a band still
    // waiting has it laid out first: a paint scrolled down to it, a hit, its paragraph's
    // rectangle, the caret keyed down into it. Each answers as the note opened again does, laid
    // out whole. A band that gained a column waits with Qt's layout of it one column short, so
    // nothing may read that layout before the band is laid out again.
    void waitingBandsLaidOutWhenMet_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<bool>("columnPutIn");
        for (const bool column : {false, true})
            for (const char *probe : {"painted", "hit", "rectangle", "keys down"})
                QTest::newRow(qPrintable(QString::fromLatin1(probe) +
                                         (column ? QStringLiteral(", a column put in") : QStringLiteral(", typed"))))
                    << QString::fromLatin1(probe) << column;
    }
    void waitingBandsLaidOutWhenMet()
    {
        QFETCH(QString, probe);
        QFETCH(bool, columnPutIn);
        constexpr int count = 60;
        const QByteArray json = documentWith({runningSumTable(count)});
        const Banding banding(3, 8);
        // Results that fit their lines would be laid out in place, and no band would wait.
        const bool inPlace = std::exchange(velm::editor::BandLayout::putsInPlace, false);
        const auto restore = qScopeGuard([&] { velm::editor::BandLayout::putsInPlace = inPlace; });
        // Typed into the running sum's first cell (every result below changes, in every band), or a
        // column put in before the sums (every band gains one).
        const auto change = [columnPutIn](Loaded &l) {
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(l.text()->documentLayout()), 20000);
            l.editor.setFocus();
            l.editor.setTextCursor(l.table().cellAt(0, 0).lastCursorPosition());
            if (columnPutIn)
                l.editor.insertTableColumn(l.table().bands().at(0), 1);
            else
                QTest::keyClick(&l.editor, Qt::Key_7);
        };
        // The note after the key, opened again and laid out whole; made first, as the window's
        // events it waits for would run the steps of the note under test.
        QByteArray saved;
        {
            Loaded typed(json, 560, 400);
            change(typed);
            saved = typed.saved();
        }
        Loaded again(saved, 560, 400);
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(again.text()->documentLayout()), 20000);
        Loaded loaded(json, 560, 400);
        QTextDocument *document = loaded.text();
        change(loaded);
        QVERIFY(!velm::editor::layoutFinished(document->documentLayout()));
        QAbstractTextDocumentLayout *waiting = document->documentLayout();
        QAbstractTextDocumentLayout *whole = again.text()->documentLayout();
        // Found without a cursor: a cursor asks where its paragraph's lines stand.
        const auto cellBlock = [](Loaded &l, int row, int column) {
            return l.text()->findBlock(l.table().cellAt(row, column).firstPosition());
        };
        const QTextBlock lastCell = cellBlock(loaded, count - 1, 2);
        const QTextBlock lastCellAgain = cellBlock(again, count - 1, 2);
        QCOMPARE(loaded.saved(), saved);
        QCOMPARE(lastCell.layout()->lineCount(), 0);
        if (probe == QLatin1String("painted")) {
            loaded.editor.clearFocus();
            again.editor.clearFocus();
            compareScrolled(loaded, again, loaded.editor.verticalScrollBar()->maximum());
        } else if (probe == QLatin1String("hit")) {
            const QPointF point = whole->blockBoundingRect(lastCellAgain).center();
            QCOMPARE(waiting->hitTest(point, Qt::FuzzyHit), whole->hitTest(point, Qt::FuzzyHit));
        } else if (probe == QLatin1String("rectangle")) {
            QCOMPARE(waiting->blockBoundingRect(lastCell), whole->blockBoundingRect(lastCellAgain));
        } else {
            for (Loaded *l : {&loaded, &again}) {
                l->editor.setTextCursor(l->table().cellAt(2, 1).firstCursorPosition());
                for (int k = 0; k < count - 5; ++k)
                    QTest::keyClick(&l->editor, Qt::Key_Down);
            }
            QCOMPARE(loaded.caret(), again.caret());
            QCOMPARE(loaded.editor.textCursor().position(), again.editor.textCursor().position());
        }
        QVERIFY(lastCell.layout()->lineCount() > 0);
        // The steps lay out the rest as the note's whole layout.
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(document->documentLayout()), 20000);
        QCOMPARE(waiting->documentSize(), whole->documentSize());
        for (int r = 0; r < count; ++r)
            QCOMPARE(waiting->blockBoundingRect(cellBlock(loaded, r, 2)), whole->blockBoundingRect(cellBlock(again, r, 2)));
        QCOMPARE(loaded.saved(), saved);
    }

    // A key whose results keep their lines has them laid out again where they stand, in every
    // band, with nothing left for later; a result or a typed cell that takes more lines has its
    // band laid out by Qt. Either way the note shows, right after the key, what the note opened
    // again and laid out whole shows: every cell where it is there, the same pictures.
    void putsLaidOutInPlace_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<bool>("farLaidOut"); // the last row's result has its lines right after
        QTest::newRow("results keep their lines") << QStringLiteral("7") << 560 << true << true;
        QTest::newRow("the same, the plain form") << QStringLiteral("7") << 560 << false << false;
        // Narrow columns: the typed cell and the sums wrap, and the digits add lines.
        QTest::newRow("narrow, a digit") << QStringLiteral("7") << 150 << true << true;
        QTest::newRow("narrow, results take more lines") << QStringLiteral("99999") << 150 << true << false;
        QTest::newRow("narrow, the plain form") << QStringLiteral("99999") << 150 << false << false;
    }
    void putsLaidOutInPlace()
    {
        QFETCH(QString, typed);
        QFETCH(int, width);
        QFETCH(bool, inPlace);
        QFETCH(bool, farLaidOut);
        constexpr int count = 60;
        constexpr int height = 400;
        const QByteArray json = documentWith({runningSumTable(count)});
        const Banding banding(3, 8);
        const bool wasInPlace = std::exchange(velm::editor::BandLayout::putsInPlace, inPlace);
        const auto restore = qScopeGuard([&] { velm::editor::BandLayout::putsInPlace = wasInPlace; });
        Loaded loaded(json, width, height);
        QTextDocument *document = loaded.text();
        const auto type = [&](const QString &keys) {
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(document->documentLayout()), 20000);
            // Focus in an active window, so that clearing it hides the caret the keys show, as
            // wideWritesLayOutAfresh has it.
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            loaded.editor.setTextCursor(loaded.table().cellAt(0, 0).lastCursorPosition());
            for (const QChar key : keys)
                QTest::keyClicks(&loaded.editor, QString(key));
        };
        // The first key has the editor learn how the results' cells are written.
        type(QStringLiteral("1"));
        if (QTest::currentTestFailed())
            return;
        type(typed);
        if (QTest::currentTestFailed())
            return;
        // Found without a cursor: a cursor asks where its paragraph's lines stand.
        const auto cellBlock = [](Loaded &l, int row, int column) {
            return l.text()->findBlock(l.table().cellAt(row, column).firstPosition());
        };
        QCOMPARE(cellBlock(loaded, count - 1, 2).layout()->lineCount() > 0, farLaidOut);
        Loaded again(loaded.saved(), width, height);
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(again.text()->documentLayout()), 20000);
        QAbstractTextDocumentLayout *shown = document->documentLayout();
        QAbstractTextDocumentLayout *whole = again.text()->documentLayout();
        for (int r = 0; r < count; ++r) {
            for (int c = 0; c < 3; ++c)
                QCOMPARE(shown->blockBoundingRect(cellBlock(loaded, r, c)),
                         whole->blockBoundingRect(cellBlock(again, r, c)));
        }
        QCOMPARE(shown->documentSize(), whole->documentSize());
        loaded.editor.clearFocus();
        again.editor.clearFocus();
        for (const int scrolled : {0, 50, 100}) {
            compareScrolled(loaded, again, loaded.editor.verticalScrollBar()->maximum() * scrolled / 100);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("scrolled %1 %").arg(scrolled)));
        }
        const QPointF point = whole->blockBoundingRect(cellBlock(again, count - 1, 2)).center();
        QCOMPARE(shown->hitTest(point, Qt::FuzzyHit), whole->hitTest(point, Qt::FuzzyHit));
    }

    // Results written straight into cells of a kind seen before leave every cell as writing the
    // cell's node with the result does: its format, its paragraph's, its runs and their formats,
    // in bands and in a table held whole, bold or centred results too.
    void resultsWrittenAsTheirNodesWrite_data()
    {
        QTest::addColumn<QString>("look");
        QTest::addColumn<bool>("banded");
        for (const char *look : {"plain", "bold", "centred"}) {
            QTest::newRow((QByteArray(look) + ", in bands").constData()) << QString::fromLatin1(look) << true;
            QTest::newRow((QByteArray(look) + ", whole").constData()) << QString::fromLatin1(look) << false;
        }
    }
    void resultsWrittenAsTheirNodesWrite()
    {
        QFETCH(QString, look);
        QFETCH(bool, banded);
        constexpr int count = 30;
        QJsonObject table = notationTable(runningSumTable(count));
        // The running sums' cells in the look: their run bold, or their paragraph centred.
        QJsonArray tableRows = table.value(QLatin1String("content")).toArray();
        for (qsizetype r = 0; r < tableRows.size(); ++r) {
            QJsonObject row = tableRows.at(r).toObject();
            QJsonArray cells = row.value(QLatin1String("content")).toArray();
            QJsonObject cell = cells.at(2).toObject();
            QJsonArray content = cell.value(QLatin1String("content")).toArray();
            QJsonObject paragraphNode = content.at(0).toObject();
            if (look == QLatin1String("centred"))
                paragraphNode.insert(QLatin1String("attrs"), QJsonObject{{"textAlign", "center"}});
            if (look == QLatin1String("bold")) {
                QJsonArray runs = paragraphNode.value(QLatin1String("content")).toArray();
                QJsonObject run = runs.at(0).toObject();
                run.insert(QLatin1String("marks"), QJsonArray{QJsonObject{{"type", "bold"}}});
                runs[0] = run;
                paragraphNode.insert(QLatin1String("content"), runs);
            }
            content[0] = paragraphNode;
            cell.insert(QLatin1String("content"), content);
            cells[2] = cell;
            row.insert(QLatin1String("content"), cells);
            tableRows[r] = row;
        }
        table.insert(QLatin1String("content"), tableRows);
        const QByteArray json = editorfixture::docJson(
            paragraph("before") + "," + QJsonDocument(table).toJson(QJsonDocument::Compact) + "," + paragraph("after"));
        const Banding banding(banded ? 3 : 0, 8);
        Loaded straight(json, 560, 400);
        Loaded byNodes(json, 560, 400);
        QCOMPARE(straight.table().isBanded(), banded);
        const auto typeKeys = [](Loaded &l) {
            l.editor.setFocus();
            l.editor.setTextCursor(l.table().cellAt(0, 0).lastCursorPosition());
            for (const Qt::Key key : {Qt::Key_7, Qt::Key_Backspace, Qt::Key_5, Qt::Key_0, Qt::Key_0}) {
                QTest::keyClick(&l.editor, key);
                l.settle();
            }
        };
        typeKeys(straight);
        {
            const bool was = std::exchange(TableEditing::resultsThroughNodes, true);
            typeKeys(byNodes);
            TableEditing::resultsThroughNodes = was;
        }
        QCOMPARE(straight.saved(), byNodes.saved());
        QVERIFY(straight.saved() != Loaded(json).saved());
        compareCells(straight, byNodes);
    }

    // A sort of a table held in bands copies the cells whose nodes it leaves as they were; the
    // table then holds what writing every changed cell from its node gives (the plain form), it
    // paints the same, and Undo gives back the table as it was.
    void sortCopiesCellsAsTheirNodesWrite_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("ascending");
        QTest::newRow("seed 1, ascending") << 1u << false << true;
        QTest::newRow("seed 2, descending") << 2u << false << false;
        QTest::newRow("seed 3, header row") << 3u << true << true;
        QTest::newRow("seed 4, header row, descending") << 4u << true << false;
    }
    void sortCopiesCellsAsTheirNodesWrite()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, header);
        QFETCH(bool, ascending);
        QRandomGenerator random(seed);
        const QByteArray json = editorfixture::docJson(
            paragraph("before") + "," +
            QJsonDocument(variedTable(random, 26, header)).toJson(QJsonDocument::Compact) + "," + paragraph("after"));
        const Banding banding(3, 8);
        Loaded copied(json, 560, 400);
        Loaded plain(json, 560, 400);
        QVERIFY(copied.table().bands().size() > 4);
        const QByteArray original = copied.saved();
        QVERIFY(copied.editor.tableEditing().sortByColumn(copied.table().bands().at(2), 0, ascending));
        {
            const bool was = std::exchange(TableEditing::sortCopiesCells, false);
            QVERIFY(plain.editor.tableEditing().sortByColumn(plain.table().bands().at(2), 0, ascending));
            TableEditing::sortCopiesCells = was;
        }
        copied.settle();
        plain.settle();
        QVERIFY(copied.saved() != original);
        QCOMPARE(copied.saved(), plain.saved());
        compareCells(copied, plain);
        for (const int scrolled : {0, 50, 100})
            compareScrolled(copied, plain, copied.editor.verticalScrollBar()->maximum() * scrolled / 100);
        Loaded again(copied.saved(), 560, 400);
        QCOMPARE(again.saved(), copied.saved());
        copied.editor.undo();
        plain.editor.undo();
        copied.settle();
        plain.settle();
        QCOMPARE(copied.saved(), original);
        compareCells(copied, plain);
    }

    // A column put in or taken away anywhere in a table held in bands, among cells of many kinds
    // (widths given to some, a header row or none, formulas reading the first column), changed on
    // the table's node leaves the table the change made on a whole copy of the table leaves: the
    // same save, which opens again to the same, the same cells and formats; Undo gives back the
    // table as it was and Redo the table after the command, both as for the copy.
    void columnCommandsOnTheNodeMatchACopy_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("header");
        for (const bool header : {false, true}) {
            for (int column = 0; column <= 4; ++column)
                QTest::addRow("insert at %d%s", column, header ? ", header row" : "")
                    << true << column << header;
            for (int column = 0; column < 4; ++column)
                QTest::addRow("delete %d%s", column, header ? ", header row" : "")
                    << false << column << header;
        }
    }
    void columnCommandsOnTheNodeMatchACopy()
    {
        QFETCH(bool, insert);
        QFETCH(int, column);
        QFETCH(bool, header);
        QRandomGenerator random(7 + quint32(column));
        const QJsonObject table = withFirstCellWidths(variedTable(random, 26, header));
        const QByteArray json = editorfixture::docJson(paragraph("before") + "," +
                                                       QJsonDocument(table).toJson(QJsonDocument::Compact) +
                                                       "," + paragraph("after"));
        const Banding banding(3, 8);
        Loaded node(json, 560, 400);
        Loaded copy(json, 560, 400);
        QVERIFY(node.table().bands().size() > 4);
        const QByteArray original = copy.saved();
        QCOMPARE(node.saved(), original);
        const auto both = [&](const std::function<void(Loaded &)> &step) {
            step(node);
            {
                const bool was = std::exchange(NoteEditor::columnsChangeOnTheNode, false);
                step(copy);
                NoteEditor::columnsChangeOnTheNode = was;
            }
            node.settle();
            copy.settle();
        };
        both([&](Loaded &l) {
            QTextTable *band = l.table().bands().at(3);
            if (insert)
                l.editor.insertTableColumn(band, column);
            else
                l.editor.deleteTableColumn(band, column);
        });
        const QByteArray copied = copy.saved();
        const QByteArray changed = node.saved();
        QVERIFY(changed != original);
        if (insert) {
            QCOMPARE(changed, copied);
            compareCells(node, copy);
        } else {
            // Qt's own column removal gives an empty paragraph left of the column the format of
            // the paragraph taken away after it; on the node every cell left keeps its own. The
            // cells are otherwise the copy's: a formula cell rewritten and computed as there,
            // every other cell as it was.
            const auto tableOf = [](const QByteArray &saved) {
                const QJsonArray blocks = QJsonDocument::fromJson(saved).object().value("content").toArray();
                for (const QJsonValue &block : blocks)
                    if (block.toObject().value("type") == QLatin1String("table"))
                        return block.toObject().value("content").toArray();
                return QJsonArray();
            };
            const QJsonArray was = tableOf(original);
            const QJsonArray now = tableOf(changed);
            const QJsonArray other = tableOf(copied);
            QCOMPARE(now.size(), was.size());
            QCOMPARE(other.size(), was.size());
            for (qsizetype r = 0; r < was.size(); ++r) {
                const QJsonArray before = was.at(r).toObject().value("content").toArray();
                const QJsonArray after = now.at(r).toObject().value("content").toArray();
                const QJsonArray copiedRow = other.at(r).toObject().value("content").toArray();
                QCOMPARE(after.size(), before.size() - 1);
                for (qsizetype c = 0; c < after.size(); ++c) {
                    const QJsonObject kept = before.at(c < column ? c : c + 1).toObject();
                    const bool formula = kept.value("attrs").toObject().contains("formula");
                    QVERIFY2(after.at(c) == (formula ? copiedRow.at(c) : QJsonValue(kept)),
                             qPrintable(QStringLiteral("cell %1,%2").arg(r).arg(c)));
                }
            }
        }
        QVERIFY(node.table().bands().size() > 4);
        Loaded again(changed, 560, 400);
        QCOMPARE(again.saved(), changed);
        both([](Loaded &l) { l.editor.undo(); });
        QCOMPARE(copy.saved(), original);
        QCOMPARE(node.saved(), original);
        compareCells(node, copy);
        both([](Loaded &l) { l.editor.redo(); });
        QCOMPARE(copy.saved(), copied);
        QCOMPARE(node.saved(), changed);
        if (insert)
            compareCells(node, copy);
    }

    // A column put into or taken from a large table held in bands changes each band in place, and
    // as the command ends only the bands the window shows are laid out: the others keep their
    // places and are laid out one at a time while the window runs, rather than the note laid out
    // afresh (Qt's own steps of it reach two bands and more). Undo and Redo of it do the same.
    // Each time the note then shows what the table made again from the changed node shows (the
    // plain form): the bands' formats and places, the cells, the same save, which opens again to
    // itself. Cells holding lists too: where Qt takes a cell away, the empty paragraph before it
    // takes the format of the cell's last paragraph, and an empty cell beside a list taken away
    // would show its bullet, number or box. Merged cells in some bands too: the plain form then
    // changes a whole copy of the table and makes the table again from it.
    void columnCommandsLaidOutBandByBand_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("lists");
        QTest::addColumn<bool>("merged");
        QTest::newRow("insert at 0") << true << 0 << false << false << false;
        QTest::newRow("insert at 2, header row") << true << 2 << true << false << false;
        QTest::newRow("insert past the last, header row") << true << 4 << true << false << false;
        QTest::newRow("delete 0, header row") << false << 0 << true << false << false;
        QTest::newRow("delete 0") << false << 0 << false << false << false;
        QTest::newRow("delete 1") << false << 1 << false << false << false;
        QTest::newRow("delete the last, header row") << false << 3 << true << false << false;
        QTest::newRow("lists, insert at 0") << true << 0 << false << true << false;
        QTest::newRow("lists, insert at 1") << true << 1 << false << true << false;
        QTest::newRow("lists, insert at 3, header row") << true << 3 << true << true << false;
        QTest::newRow("lists, insert past the last") << true << 4 << false << true << false;
        QTest::newRow("lists, delete 0") << false << 0 << false << true << false;
        QTest::newRow("lists, delete 0, header row") << false << 0 << true << true << false;
        QTest::newRow("lists, delete 1") << false << 1 << false << true << false;
        QTest::newRow("lists, delete 2") << false << 2 << true << true << false;
        QTest::newRow("lists, delete the last") << false << 3 << false << true << false;
        // Merged cells in some bands: those bands are read back once Qt has changed them.
        QTest::newRow("merged, insert at 0") << true << 0 << false << false << true;
        QTest::newRow("merged, insert at 2, across a span") << true << 2 << false << false << true;
        QTest::newRow("merged, insert past the last, header row") << true << 4 << true << false << true;
        QTest::newRow("merged, delete 0, header row") << false << 0 << true << false << true;
        QTest::newRow("merged, delete 1") << false << 1 << false << false << true;
        QTest::newRow("merged, delete the last") << false << 3 << false << false << true;
        QTest::newRow("merged, lists, insert at 1") << true << 1 << false << true << true;
        QTest::newRow("merged, lists, delete 2") << false << 2 << false << true << true;
    }
    void columnCommandsLaidOutBandByBand()
    {
        QFETCH(bool, insert);
        QFETCH(int, column);
        QFETCH(bool, header);
        QFETCH(bool, lists);
        QFETCH(bool, merged);
        QRandomGenerator random(31 + quint32(column));
        QJsonObject table = variedTable(random, 60, header);
        if (lists)
            table = withListCells(table);
        if (merged)
            table = withMergedCells(table);
        const QByteArray json = editorfixture::docJson(
            paragraph("before") + "," + QJsonDocument(table).toJson(QJsonDocument::Compact) +
            "," + paragraph("after"));
        const Banding banding(3, 8);
        Loaded loaded(json, 560, 400);
        Loaded plain(json, 560, 400);
        QAbstractTextDocumentLayout *layout = loaded.text()->documentLayout();
        for (Loaded *l : {&loaded, &plain})
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(l->text()->documentLayout()), 20000);
        const QList<QTextTable *> bands = loaded.table().bands();
        QVERIFY(bands.size() > 10);
        const QByteArray original = loaded.saved();
        // A band's look, without what tells one band or frame from another.
        const auto look = [](QTextFormat format) {
            format.clearProperty(QTextFormat::ObjectIndex);
            format.clearProperty(velm::editor::TextProperty::TableBand);
            return format;
        };
        const auto lastBandLines = [&] {
            const QTextTable *last = loaded.table().bands().last();
            return loaded.text()->findBlock(last->cellAt(0, 0).firstPosition()).layout()->lineCount();
        };
        QByteArray saved;
        // The same step given to both notes, the plain form's the whole table made again.
        const auto both = [&](const std::function<void(Loaded &)> &step, const QByteArray &expected) {
            const int shownBefore = shownBands(loaded);
            std::optional<LaidOutPerPass> passes(std::in_place, loaded);
            step(loaded);
            // Compared as pointers: bands made again would leave the old ones deleted, which
            // QCOMPARE would read to print them.
            QVERIFY2(loaded.table().bands() == bands, "the table's bands were made again");
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(layout), 20000);
            // The layout went in steps: no pass of the window's events laid out more than the
            // band of the first change and the bands the window shows, whether the step ended
            // before the command did or after.
            const int most = passes->most();
            passes.reset();
            const int bound = std::max(shownBefore, shownBands(loaded)) + 1;
            QVERIFY2(most <= bound, qPrintable(QStringLiteral("%1 bands laid out in one pass, %2 shown")
                                                   .arg(most)
                                                   .arg(bound - 1)));
            // The plain form's command lets the window's events run, the steps of the other note's
            // layout among them.
            {
                const bool was = std::exchange(NoteEditor::columnsInPlace, false);
                step(plain);
                NoteEditor::columnsInPlace = was;
            }
            for (Loaded *l : {&loaded, &plain})
                QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(l->text()->documentLayout()), 20000);
            QVERIFY(lastBandLines() > 0);
            saved = loaded.saved();
            QCOMPARE(saved, plain.saved());
            if (!expected.isEmpty())
                QCOMPARE(saved, expected);
            QCOMPARE(Loaded(saved).saved(), saved);
            const QList<QTextTable *> made = plain.table().bands();
            QCOMPARE(made.size(), bands.size());
            for (qsizetype b = 0; b < bands.size(); ++b) {
                QVERIFY2(look(bands.at(b)->format()) == look(made.at(b)->format()), qPrintable(QString::number(b)));
                QCOMPARE(layout->frameBoundingRect(bands.at(b)), plain.text()->documentLayout()->frameBoundingRect(made.at(b)));
            }
            QCOMPARE(layout->documentSize(), plain.text()->documentLayout()->documentSize());
            compareCells(loaded, plain);
        };
        both([&](Loaded &l) {
            QTextTable *band = l.table().bands().at(4);
            if (insert)
                l.editor.insertTableColumn(band, column);
            else
                l.editor.deleteTableColumn(band, column);
        }, {});
        if (QTest::currentTestFailed())
            return;
        const QByteArray changed = saved;
        QVERIFY(changed != original);
        // Undo and Redo through their keys: Ctrl+Z, and the platform's own Redo key (Ctrl+Y on
        // Windows' keys, which offscreen has; Ctrl+Shift+Z under X11).
        const QKeySequence redo(QKeySequence::Redo);
        QVERIFY(!redo.isEmpty());
        for (const bool undoing : {true, false}) {
            both([&](Loaded &l) {
                l.editor.setFocus();
                QTest::keySequence(&l.editor, undoing ? QKeySequence(Qt::CTRL | Qt::Key_Z) : redo);
            }, undoing ? original : changed);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A column command the bands can't take in place makes the table again from a copy; Undo and
    // Redo of it take every band away and make the other table's bands anew. Those made again get
    // back the layouts Qt gave them when they last stood, and are laid out a band at a time, as
    // the bands of a command that wrote into them: no pass of the window's events lays out more
    // than the first band and the bands the window shows (Qt's own layout of the note afresh lays
    // out 2,000 pixels and more a step). Each time the note then stands as the plain form's, which
    // Qt laid out afresh: the same save (the note as it was, or as the command left it), the
    // bands' places, the cells, and it opens again to itself. Again after a second Undo, whose
    // layouts Redo kept.
    void copiedColumnCommandsUndoneBandByBand_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("merged");
        QTest::newRow("insert at 0") << true << 0 << false << false;
        QTest::newRow("insert past the last, header row") << true << 4 << true << false;
        QTest::newRow("delete 1") << false << 1 << false << false;
        QTest::newRow("delete the last, header row") << false << 3 << true << false;
        QTest::newRow("merged, insert at 2, across a span") << true << 2 << false << true;
        QTest::newRow("merged, delete 0, header row") << false << 0 << true << true;
    }
    void copiedColumnCommandsUndoneBandByBand()
    {
        QFETCH(bool, insert);
        QFETCH(int, column);
        QFETCH(bool, header);
        QFETCH(bool, merged);
        QRandomGenerator random(53 + quint32(column));
        QJsonObject table = variedTable(random, 60, header);
        if (merged)
            table = withMergedCells(table);
        const QByteArray json = editorfixture::docJson(
            paragraph("before") + "," + QJsonDocument(table).toJson(QJsonDocument::Compact) + "," + paragraph("after"));
        const Banding banding(3, 8);
        Loaded loaded(json, 560, 400);
        Loaded plain(json, 560, 400);
        const auto settled = [&] {
            for (Loaded *l : {&loaded, &plain})
                QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(l->text()->documentLayout()), 20000);
        };
        settled();
        QVERIFY(loaded.table().bands().size() > 10);
        const QByteArray original = loaded.saved();
        // The command on both, the table made again from a copy.
        for (Loaded *l : {&loaded, &plain}) {
            const bool was = std::exchange(NoteEditor::columnsInPlace, false);
            const QPointer<QTextTable> first(l->table().first());
            if (insert)
                l->editor.insertTableColumn(l->table().bands().at(4), column);
            else
                l->editor.deleteTableColumn(l->table().bands().at(4), column);
            NoteEditor::columnsInPlace = was;
            QVERIFY2(!first, "the table was not made again");
        }
        settled();
        const QByteArray changed = loaded.saved();
        QVERIFY(changed != original);
        QCOMPARE(plain.saved(), changed);
        const QKeySequence redo(QKeySequence::Redo);
        QVERIFY(!redo.isEmpty());
        for (const bool undoing : {true, false, true}) {
            const QKeySequence key = undoing ? QKeySequence(Qt::CTRL | Qt::Key_Z) : redo;
            const int shownBefore = shownBands(loaded);
            {
                LaidOutPerPass passes(loaded);
                loaded.editor.setFocus();
                QTest::keySequence(&loaded.editor, key);
                QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(loaded.text()->documentLayout()), 20000);
                const int most = passes.most();
                const int bound = std::max(shownBefore, shownBands(loaded)) + 1;
                QVERIFY2(most <= bound, qPrintable(QStringLiteral("%1 bands laid out in one pass, %2 shown")
                                                       .arg(most)
                                                       .arg(bound - 1)));
            }
            {
                const bool was = std::exchange(velm::editor::BandLayout::layoutsGivenBack, false);
                plain.editor.setFocus();
                QTest::keySequence(&plain.editor, key);
                velm::editor::BandLayout::layoutsGivenBack = was;
            }
            settled();
            const QByteArray saved = loaded.saved();
            QCOMPARE(saved, undoing ? original : changed);
            QCOMPARE(plain.saved(), saved);
            QCOMPARE(Loaded(saved).saved(), saved);
            const QList<QTextTable *> bands = loaded.table().bands();
            const QList<QTextTable *> made = plain.table().bands();
            QCOMPARE(bands.size(), made.size());
            for (qsizetype b = 0; b < bands.size(); ++b)
                QCOMPARE(loaded.text()->documentLayout()->frameBoundingRect(bands.at(b)),
                         plain.text()->documentLayout()->frameBoundingRect(made.at(b)));
            QCOMPARE(loaded.text()->documentLayout()->documentSize(), plain.text()->documentLayout()->documentSize());
            compareCells(loaded, plain);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Seeded: tables of many kinds of cells with cells merged in many shapes and places (across
    // columns, down rows, in a band's last row, a header row or none, widths or none), a column put
    // in or taken away at any column through any band: the bands changed in place leave what the
    // table made again from a whole copy of it leaves (the same save, which opens again to itself,
    // the same cells), and Undo gives back the table as it was.
    void mergedColumnCommandsMatchACopy()
    {
        const Banding banding(3, 8);
        for (quint32 seed = 1; seed <= 16; ++seed) {
            QRandomGenerator random(seed);
            const bool header = random.bounded(2) == 0;
            QJsonObject table = variedTable(random, 24, header);
            // At most one merged cell in each stretch of three rows (a band), off the first band.
            QList<std::array<int, 4>> merges;
            for (int from = 3; from + 3 <= 24; from += 3) {
                if (random.bounded(3) == 0)
                    continue;
                const int rowspan = 1 + int(random.bounded(2));
                const int row = from + int(random.bounded(quint32(4 - rowspan)));
                const int colspan = rowspan == 1 ? 2 + int(random.bounded(2)) : 1 + int(random.bounded(3));
                const int column = int(random.bounded(quint32(5 - colspan)));
                merges.append({row, column, colspan, rowspan});
            }
            table = withCellsMerged(table, merges, random.bounded(2) == 0);
            const QByteArray json = editorfixture::docJson(paragraph("before") + "," +
                                                           QJsonDocument(table).toJson(QJsonDocument::Compact) +
                                                           "," + paragraph("after"));
            Loaded inPlace(json, 560, 400);
            Loaded copy(json, 560, 400);
            const QByteArray original = copy.saved();
            const bool insert = random.bounded(2) == 0;
            const int column = int(random.bounded(insert ? 5u : 4u));
            const int band = int(random.bounded(quint32(inPlace.table().bands().size())));
            const QString what =
                QStringLiteral("seed %1: %2 %3").arg(seed).arg(insert ? "insert at" : "delete").arg(column);
            const auto step = [&](Loaded &l) {
                QTextTable *at = l.table().bands().at(band);
                if (insert)
                    l.editor.insertTableColumn(at, column);
                else
                    l.editor.deleteTableColumn(at, column);
                l.settle();
            };
            const QList<QTextTable *> bands = inPlace.table().bands();
            step(inPlace);
            {
                const bool was = std::exchange(velm::editor::TableEditing::mergedColumnsInPlace, false);
                step(copy);
                velm::editor::TableEditing::mergedColumnsInPlace = was;
            }
            // Compared as pointers: bands made again would leave the old ones deleted.
            QVERIFY2(inPlace.table().bands() == bands, qPrintable(what));
            const QByteArray changed = inPlace.saved();
            QVERIFY2(changed != original, qPrintable(what));
            QVERIFY2(changed == copy.saved(), qPrintable(what));
            QVERIFY2(Loaded(changed).saved() == changed, qPrintable(what));
            // A row left with no cell of its own (every place covered from above) is not saved: the
            // table made again from the save has no such row, and only the saves compare then.
            const BandedTable shown = inPlace.table();
            int empty = 0;
            for (int r = 0; r < shown.rows(); ++r) {
                const auto [at, inside] = shown.locate(r);
                bool own = false;
                for (int c = 0; c < at->columns() && !own; ++c)
                    own = velm::editor::cellStartsAt(at, inside, c);
                empty += own ? 0 : 1;
            }
            if (empty == 0)
                compareCells(inPlace, copy);
            else
                QVERIFY2(shown.rows() - copy.table().rows() == empty, qPrintable(what));
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(what));
            inPlace.editor.undo();
            inPlace.settle();
            QVERIFY2(inPlace.saved() == original, qPrintable(what));
        }
    }

    // Undo and Redo of a command over a whole table held in bands (a column put in or taken away,
    // a sort, a row put in or taken away above formulas that follow it) take the command's step
    // back and make it again a part at a time, the window's timers running between the parts, and
    // leave the note as Qt's Undo and Redo of the whole step leave it: the same save, which opens
    // again to the same, the same cells, picture and caret, the same history. Typing before the command and after it stays a step of its own on
    // either side, through Ctrl+Z and Ctrl+Shift+Z, Ctrl+Z and the platform's own Redo key, or the Edit
    // menu's Undo and Redo.
    void commandStepsTakenInParts_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("header");
        QTest::addColumn<int>("keys");
        // About how many changes a part of the step takes: 1, a part between every two points the
        // command could stop at; more, parts of several of them, and of several bands.
        QTest::addColumn<int>("least");
        enum { insert, remove, ascending, descending, insertRow, deleteRow };
        enum { shiftZ, redoKey, menu };
        QTest::addRow("insert at 0, Ctrl+Shift+Z") << int(insert) << 0 << false << int(shiftZ) << 1;
        QTest::addRow("insert at 2, header row, Redo key") << int(insert) << 2 << true << int(redoKey) << 1;
        QTest::addRow("insert at 4, Edit menu") << int(insert) << 4 << false << int(menu) << 1;
        QTest::addRow("delete 0, header row, Ctrl+Shift+Z") << int(remove) << 0 << true << int(shiftZ) << 1;
        QTest::addRow("delete 1, Redo key") << int(remove) << 1 << false << int(redoKey) << 1;
        QTest::addRow("delete 3, header row, Edit menu") << int(remove) << 3 << true << int(menu) << 1;
        QTest::addRow("sort ascending by 0, Ctrl+Shift+Z") << int(ascending) << 0 << false << int(shiftZ) << 1;
        QTest::addRow("sort descending by 1, header row, Redo key") << int(descending) << 1 << true << int(redoKey) << 1;
        QTest::addRow("sort descending by 3, Edit menu") << int(descending) << 3 << false << int(menu) << 1;
        // For the rows, the column is the row of the table the command is given.
        QTest::addRow("insert row at 1, header row, Ctrl+Shift+Z") << int(insertRow) << 1 << true << int(shiftZ) << 1;
        QTest::addRow("insert row at 10, Redo key") << int(insertRow) << 10 << false << int(redoKey) << 1;
        QTest::addRow("insert row at 20, Edit menu") << int(insertRow) << 20 << false << int(menu) << 1;
        QTest::addRow("delete row 0, Ctrl+Shift+Z") << int(deleteRow) << 0 << false << int(shiftZ) << 1;
        QTest::addRow("delete row 4, header row, Redo key") << int(deleteRow) << 4 << true << int(redoKey) << 1;
        QTest::addRow("delete row 12, Edit menu") << int(deleteRow) << 12 << false << int(menu) << 1;
        QTest::addRow("insert at 1, parts of 400") << int(insert) << 1 << false << int(shiftZ) << 400;
        QTest::addRow("sort ascending by 0, parts of 400") << int(ascending) << 0 << true << int(redoKey) << 400;
        QTest::addRow("delete row 2, parts of 20") << int(deleteRow) << 2 << false << int(menu) << 20;
    }
    void commandStepsTakenInParts()
    {
        QFETCH(int, command);
        QFETCH(int, column);
        QFETCH(bool, header);
        QFETCH(int, keys);
        QFETCH(int, least);
        enum { shiftZ, redoKey, menu };
        // Ctrl+Shift+Z redoes on Windows' keys (which offscreen has) and on X11's. The platform's
        // own Redo key is Ctrl+Y on Windows' keys, Ctrl+Shift+Z on X11's, where Ctrl+Y redoes
        // nothing in any text field: pressing Ctrl+Y there would leave both notes as they were.
        const QKeySequence redo = keys == shiftZ ? QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)
                                                 : QKeySequence(QKeySequence::Redo);
        const QKeySequence undo(Qt::CTRL | Qt::Key_Z);
        QVERIFY2(QKeySequence::keyBindings(QKeySequence::Redo).contains(redo),
                 qPrintable(redo.toString() + QStringLiteral(" is not a Redo key here")));
        QVERIFY(QKeySequence::keyBindings(QKeySequence::Undo).contains(undo));
        QRandomGenerator random(31 + quint32(command * 8 + column));
        const QJsonObject table = variedTable(random, 40, header);
        const QByteArray json = editorfixture::docJson(paragraph("before") + "," +
                                                       QJsonDocument(table).toJson(QJsonDocument::Compact) +
                                                       "," + paragraph("after"));
        const Banding banding(3, 8);
        // Each part is followed by a stop.
        const Held fewest(velm::editor::historyPartChanges, least);
        const Held delay(velm::editor::tableProgressDelayMs, 0);
        const Held slice(velm::editor::tableProgressSliceMs, 0);
        // And whatever a part takes: a step that doesn't hold the layout otherwise stops only once
        // its parts have run for a while, which in a fast build they needn't.
        const Held partMs(velm::editor::historyPartMs, 0);
        const auto restore = qScopeGuard([] { TableEditing::historyInParts = true; });
        Loaded parts(json, 560, 400);
        Loaded whole(json, 560, 400);
        QVERIFY(parts.table().bands().size() > 4);
        // Each step through the one note and then the other, Qt's own Undo and Redo for the other.
        const auto both = [&](const std::function<void(Loaded &)> &step) {
            TableEditing::historyInParts = true;
            step(parts);
            TableEditing::historyInParts = false;
            step(whole);
            TableEditing::historyInParts = true;
            for (Loaded *note : {&parts, &whole}) {
                note->settle();
                QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(note->text()->documentLayout()), 60000);
            }
        };
        const auto typeInto = [](Loaded &l, int row, int column, const QString &typed) {
            const BandedTable t = l.table();
            l.editor.setTextCursor(t.cellAt(row, column).lastCursorPosition());
            QTest::keyClicks(&l.editor, typed);
        };
        // The window's timers while the step is taken in the note taken in parts.
        int ticks = 0;
        bool counting = false;
        QTimer probe;
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, this, [&] { ticks += counting ? 1 : 0; });
        probe.start();
        const auto history = [&](bool undoing) {
            return [&, undoing](Loaded &l) {
                counting = &l == &parts;
                if (keys == menu) {
                    if (undoing)
                        l.editor.undo();
                    else
                        l.editor.redo();
                } else {
                    QTest::keySequence(&l.editor, undoing ? undo : redo);
                }
                counting = false;
            };
        };
        // The two notes alike: their saves, which open again to the same, cells, history, caret and
        // what they show.
        // (The caret is compared by where it stands: which of the windows shows it blinking is
        // no matter here.)
        parts.editor.setCursorWidth(0);
        whole.editor.setCursorWidth(0);
        const auto alike = [&](const QByteArray &expected) {
            const QByteArray saved = parts.saved();
            QCOMPARE(saved, expected);
            QCOMPARE(whole.saved(), expected);
            QCOMPARE(parts.text()->availableUndoSteps(), whole.text()->availableUndoSteps());
            QCOMPARE(parts.text()->isRedoAvailable(), whole.text()->isRedoAvailable());
            QCOMPARE(parts.editor.textCursor().position(), whole.editor.textCursor().position());
            QCOMPARE(parts.editor.textCursor().anchor(), whole.editor.textCursor().anchor());
            compareCells(parts, whole);
            if (QTest::currentTestFailed())
                return;
            Loaded again(saved, 560, 400);
            again.editor.setCursorWidth(0);
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(again.text()->documentLayout()), 60000);
            QCOMPARE(again.saved(), saved);
            for (const int scrolled : {0, 100}) {
                const int value = parts.editor.verticalScrollBar()->maximum() * scrolled / 100;
                compareScrolled(parts, whole, value);
                compareScrolled(again, parts, value);
                if (QTest::currentTestFailed())
                    return;
            }
        };
        const QByteArray original = parts.saved();
        both([&](Loaded &l) { typeInto(l, 3, 0, QStringLiteral("75")); });
        const QByteArray typedBefore = parts.saved();
        QVERIFY(typedBefore != original);
        both([&](Loaded &l) {
            QTextTable *band = l.table().bands().at(2);
            if (command == 0)
                l.editor.insertTableColumn(band, column);
            else if (command == 1)
                l.editor.deleteTableColumn(band, column);
            else if (command == 4)
                l.editor.insertTableRow(band, column);
            else if (command == 5)
                l.editor.deleteTableRow(band, column);
            else
                l.editor.tableEditing().sortByColumn(band, column, command == 2);
        });
        const QByteArray changed = parts.saved();
        QVERIFY(changed != typedBefore);
        alike(changed);
        if (QTest::currentTestFailed())
            return;
        both([&](Loaded &l) { typeInto(l, 21, 0, QStringLiteral("9")); });
        const QByteArray typedAfter = parts.saved();
        QVERIFY(typedAfter != changed);
        alike(typedAfter);

        // Back to the note as it opened, and forward to where the typing after the command left it.
        for (const bool undoing : {true, false}) {
            const QList<QByteArray> states = undoing ? QList<QByteArray>{changed, typedBefore, original}
                                                     : QList<QByteArray>{typedBefore, changed, typedAfter};
            for (const QByteArray &expected : states) {
                ticks = 0;
                both(history(undoing));
                alike(expected);
                if (QTest::currentTestFailed())
                    return;
                // The command's own step stops on the way; a typed step is Qt's alone.
                if (expected == (undoing ? typedBefore : changed))
                    QVERIFY2(ticks > 0, undoing ? "Undo of the command let no timer run"
                                                : "Redo of the command let no timer run");
            }
            QVERIFY(undoing ? !parts.text()->isUndoAvailable() : !parts.text()->isRedoAvailable());
        }
        // And once more back over the command, typed into after the history came back to it.
        both(history(true));
        both([&](Loaded &l) { typeInto(l, 30, 0, QStringLiteral("4")); });
        const QByteArray retyped = parts.saved();
        alike(retyped);
        both(history(true));
        alike(changed);
        both(history(true));
        alike(typedBefore);
    }

    // Undo and Redo of a column put into or taken from a table in bands part the step by what each
    // band's changes are worth, wherever the table stands: a note with a long text above the
    // table takes the step in as many parts as one whose table stands at its top, each of several
    // bands, and the note ends as it stood before the command (Undo) or after it (Redo).
    void historyPartsGoWithTheBandsChanges_data()
    {
        QTest::addColumn<bool>("inserting");
        QTest::addColumn<bool>("undoing");
        QTest::addRow("insert column, Undo") << true << true;
        QTest::addRow("insert column, Redo") << true << false;
        QTest::addRow("delete column, Undo") << false << true;
        QTest::addRow("delete column, Redo") << false << false;
    }
    void historyPartsGoWithTheBandsChanges()
    {
        QFETCH(bool, inserting);
        QFETCH(bool, undoing);
        QRandomGenerator random(57);
        const QByteArray table = QJsonDocument(variedTable(random, 40, false)).toJson(QJsonDocument::Compact);
        QByteArray above;
        for (int p = 0; p < 60; ++p)
            above += paragraph("A paragraph above the table, of some words, which the column command leaves alone.") +
                     ",";
        const Banding banding(3, 8);
        const Held fewest(velm::editor::historyPartChanges, 100);
        const Held delay(velm::editor::tableProgressDelayMs, 0);
        const Held slice(velm::editor::tableProgressSliceMs, 0);
        const Held partMs(velm::editor::historyPartMs, 0);
        Loaded top(editorfixture::docJson(table + "," + paragraph("after")), 560, 400);
        Loaded below(editorfixture::docJson(above + table + "," + paragraph("after")), 560, 400);
        const qsizetype bands = top.table().bands().size();
        QCOMPARE(below.table().bands().size(), bands);
        QVERIFY(bands > 8);
        QList<int> parts;
        for (Loaded *note : {&top, &below}) {
            const QByteArray original = note->saved();
            QTextTable *band = note->table().bands().at(2);
            // The caret where the menu was asked for.
            note->editor.setTextCursor(band->cellAt(0, 1).firstCursorPosition());
            if (inserting)
                note->editor.insertTableColumn(band, 1);
            else
                note->editor.deleteTableColumn(band, 1);
            note->settle();
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(note->text()->documentLayout()), 60000);
            const QByteArray changed = note->saved();
            QVERIFY(changed != original);
            const QKeySequence undo(Qt::CTRL | Qt::Key_Z);
            if (!undoing) {
                QTest::keySequence(&note->editor, undo);
                note->settle();
                QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(note->text()->documentLayout()), 60000);
                QCOMPARE(note->saved(), original);
            }
            // Each part of the step ends an edit of its own, which Qt tells of as it ends.
            int ends = 0;
            const QMetaObject::Connection counting =
                connect(note->text(), &QTextDocument::contentsChange, this, [&] { ++ends; });
            QTest::keySequence(&note->editor, undoing ? undo : QKeySequence(QKeySequence::Redo));
            disconnect(counting);
            note->settle();
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(note->text()->documentLayout()), 60000);
            QCOMPARE(note->saved(), undoing ? original : changed);
            parts.append(ends);
        }
        QVERIFY2(parts.at(0) > 1, qPrintable(QStringLiteral("the step was taken in %1 part").arg(parts.at(0))));
        QVERIFY2(parts.at(0) <= bands / 2,
                 qPrintable(QStringLiteral("%1 parts for %2 bands").arg(parts.at(0)).arg(bands)));
        QCOMPARE(parts.at(1), parts.at(0));
    }

    // A typed key has only the cells it changed underlined again: its own and those its results
    // go into, down every band; so has the recompute after a cut. What the note then shows
    // underlined is what it shows opened again, and a misspelling in a cell the key left alone
    // keeps its underline.
    void typedKeyUnderlinesWhatItChanged()
    {
        QTemporaryDir data;
        qputenv("VELMORA_DATA_DIR", data.path().toUtf8());
        velm::editor::SpellChecker &spelling = velm::editor::SpellChecker::instance();
        QVERIFY2(spelling.isAvailable(), "the en-US Hunspell dictionary is missing");
        spelling.checkWhileTyping = true;
        spelling.privateMode = false;
        // Every row's B reads A1: a key there changes a result in every band.
        QStringList rows;
        for (int r = 0; r < 40; ++r)
            rows.append(QStringLiteral("%1|=IF(A1>5,\"zorblat\",\"fine\")~fine|%2")
                            .arg(r == 0 ? 1 : r)
                            .arg(r == 33 ? QStringLiteral("vaxhoodle") : QStringLiteral("words")));
        const QByteArray json = documentWith({rows.join(QStringLiteral(" / "))});
        const Banding banding(3, 8);
        Loaded loaded(json, 560, 400);
        QVERIFY(loaded.table().isBanded());
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        QTRY_COMPARE(underlinedWords(loaded), QStringList{QStringLiteral("vaxhoodle")});
        loaded.editor.setFocus();
        loaded.editor.setTextCursor(loaded.table().cellAt(0, 0).lastCursorPosition());
        QTest::keyClick(&loaded.editor, Qt::Key_7);
        loaded.editor.setTextCursor(loaded.table().cellAt(1, 2).lastCursorPosition());
        QTest::keyClicks(&loaded.editor, QStringLiteral(" glimpf"));
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        QStringList expected(40, QStringLiteral("zorblat"));
        expected.insert(2, QStringLiteral("glimpf"));
        expected.insert(35, QStringLiteral("vaxhoodle"));
        QTRY_COMPARE(underlinedWords(loaded), expected);
        Loaded again(loaded.saved(), 560, 400);
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(again), 20000);
        QTRY_COMPARE(underlinedWords(again), expected);
        // Cut is Qt's own edit; the results follow in a recompute of their own.
        loaded.editor.setTextCursor(loaded.table().cellAt(0, 0).lastCursorPosition());
        QTest::keyClick(&loaded.editor, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keySequence(&loaded.editor, QKeySequence::Cut);
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        const QStringList rest{QStringLiteral("glimpf"), QStringLiteral("vaxhoodle")};
        QTRY_COMPARE(underlinedWords(loaded), rest);
        Loaded third(loaded.saved(), 560, 400);
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(third), 20000);
        QCOMPARE(underlinedWords(third), rest);
        // Taking the keys back underlines the results as they were.
        loaded.editor.undo();
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        QTRY_COMPARE(underlinedWords(loaded), expected);
        loaded.editor.undo();
        loaded.editor.undo();
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        QTRY_COMPARE(underlinedWords(loaded), QStringList{QStringLiteral("vaxhoodle")});
        QCOMPARE(loaded.saved(), Loaded(json).saved());
    }

    // A sort of a table held in bands underlines what the note opened again from its save
    // underlines: each misspelling goes with its row, and a cell that took a word spelled right
    // loses its underline; Undo underlines the table as it was. So it does with the written
    // cells highlighted a few at a time, the command stopping between.
    void sortUnderlinesWhatItMoved_data()
    {
        QTest::addColumn<int>("cellsARun");
        QTest::newRow("in one run") << int(TableEditing::formattedCellsARun);
        QTest::newRow("5 cells a run, stopping between") << 5;
    }
    void sortUnderlinesWhatItMoved()
    {
        QFETCH(int, cellsARun);
        const qsizetype savedRun = std::exchange(TableEditing::formattedCellsARun, cellsARun);
        const int savedDelay = std::exchange(velm::editor::tableProgressDelayMs, 0);
        const int savedSlice = std::exchange(velm::editor::tableProgressSliceMs, 0);
        const auto restore = qScopeGuard([&] {
            TableEditing::formattedCellsARun = savedRun;
            velm::editor::tableProgressDelayMs = savedDelay;
            velm::editor::tableProgressSliceMs = savedSlice;
        });
        QTemporaryDir data;
        qputenv("VELMORA_DATA_DIR", data.path().toUtf8());
        velm::editor::SpellChecker &spelling = velm::editor::SpellChecker::instance();
        QVERIFY2(spelling.isAvailable(), "the en-US Hunspell dictionary is missing");
        spelling.checkWhileTyping = true;
        spelling.privateMode = false;
        // A counts down, so that the sort moves every row; C's formula names a word of its own.
        QStringList rows;
        for (int r = 0; r < 40; ++r) {
            const int a = 40 - r;
            rows.append(QStringLiteral("%1|%2|=IF(A%3>38,\"zorblat\",\"fine\")~%4")
                            .arg(a)
                            .arg(r == 5 ? QStringLiteral("vaxhoodle") : r == 30 ? QStringLiteral("glimpf words")
                                                                                 : QStringLiteral("words"))
                            .arg(r + 1)
                            .arg(a > 38 ? QStringLiteral("zorblat") : QStringLiteral("fine")));
        }
        const QByteArray json = documentWith({rows.join(QStringLiteral(" / "))});
        const Banding banding(3, 8);
        Loaded loaded(json, 560, 400);
        QVERIFY(loaded.table().isBanded());
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        const QStringList before{QStringLiteral("zorblat"), QStringLiteral("zorblat"), QStringLiteral("vaxhoodle"),
                                 QStringLiteral("glimpf")};
        QTRY_COMPARE(underlinedWords(loaded), before);

        QVERIFY(chooseFromTableMenu(loaded, 20, 0, QStringLiteral("Sort Ascending")));
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        const QStringList after{QStringLiteral("glimpf"), QStringLiteral("vaxhoodle"), QStringLiteral("zorblat"),
                                QStringLiteral("zorblat")};
        QTRY_COMPARE(underlinedWords(loaded), after);
        Loaded again(loaded.saved(), 560, 400);
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(again), 20000);
        QTRY_COMPARE(underlinedWords(again), after);

        loaded.editor.undo();
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        QTRY_COMPARE(underlinedWords(loaded), before);
        QCOMPARE(loaded.saved(), Loaded(json).saved());
    }

    // Once a note opens, the bands of its large tables are read into the editor's records a few
    // at a time, so that the first command or save on the table finds them read; what they give
    // is what a fresh reading gives, before and after edits.
    void bandsReadAfterOpening()
    {
        const Banding banding(3, 8);
        Loaded loaded(documentWith({formulaTable(30)}), 560, 400);
        const QList<QTextTable *> bands = loaded.table().bands();
        QCOMPARE(bands.size(), 10);
        const auto allKnown = [&] {
            return std::all_of(bands.begin(), bands.end(),
                               [&](QTextTable *band) { return loaded.editor.blockRecords()->knows(band); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allKnown(), 10000);
        const auto fresh = [&] {
            const auto node = velm::editor::textDocumentNode(*loaded.text());
            return node ? editorfixture::canonicalJson(*node) : QByteArray("invalid");
        };
        QCOMPARE(loaded.saved(), fresh());
        loaded.editor.setFocus();
        loaded.editor.setTextCursor(loaded.table().cellAt(13, 0).lastCursorPosition());
        QTest::keyClicks(&loaded.editor, QStringLiteral("42"));
        loaded.settle();
        QCOMPARE(loaded.saved(), fresh());
        QVERIFY(loaded.editor.tableEditing().sortByColumn(loaded.table().first(), 0, false));
        loaded.settle();
        QCOMPARE(loaded.saved(), fresh());
        QCOMPARE(Loaded(loaded.saved()).saved(), loaded.saved());
    }

    void tabPastTheEndKeepsBandsInSize()
    {
        QStringList rows;
        for (int r = 0; r < 9; ++r)
            rows.append(QStringLiteral("%1|=A%2*2~%3").arg(r).arg(r + 1).arg(2 * r));
        const QByteArray json = documentWith({rows.join(QStringLiteral(" / "))});
        Loaded whole(json);
        const Banding banding(3, 8);
        Loaded banded(json);
        QCOMPARE(banded.frames().size(), 3);
        for (int added = 1; added <= 5; ++added) {
            for (Loaded *l : {&whole, &banded}) {
                const BandedTable table = l->table();
                l->editor.setFocus();
                l->editor.setTextCursor(table.cellAt(table.rows() - 1, 1).firstCursorPosition());
                QTest::keyClick(&l->editor, Qt::Key_Tab);
                l->settle();
                QCOMPARE(l->caret(), std::make_pair(8 + added, 0));
            }
            QCOMPARE(banded.saved(), whole.saved());
            const BandedTable table = banded.table();
            for (QTextTable *band : table.bands())
                QVERIFY(band->rows() <= 6);
        }
        QCOMPARE(banded.table().rows(), 14);
        QVERIFY(banded.frames().size() >= 4);
        // All five added rows go back as the five steps they were.
        for (int step = 0; step < 5; ++step) {
            whole.editor.undo();
            banded.editor.undo();
            QCOMPARE(banded.saved(), whole.saved());
        }
        QCOMPARE(banded.table().rows(), 9);
    }

    // A wide table's bands hold fewer rows, so that a band holds no more cells than a frame lays
    // out; it shows, saves and reloads as the table held whole. Rows put into one of its bands
    // until it holds more than twice its rows have the table banded again in its own size.
    void wideTablesBandFewerRows_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("cells");
        QTest::addColumn<int>("bandRows");
        QTest::addRow("narrow: every row a band may hold") << 3 << 24 << 4;
        QTest::addRow("wide: fewer rows") << 6 << 12 << 2;
        QTest::addRow("wider than a band's cells: one row") << 6 << 4 << 1;
        QTest::addRow("cells not counted") << 6 << 0 << 4;
    }
    void wideTablesBandFewerRows()
    {
        QFETCH(int, columns);
        QFETCH(int, cells);
        QFETCH(int, bandRows);
        constexpr int rows = 40;
        QRandomGenerator random(quint32(100 * columns + cells));
        const QByteArray json = documentWith({randomTable(random, rows, columns, true, false)});
        Loaded whole(json, 560, 400);
        const Banding banding(4, 8);
        const int cellsBefore = std::exchange(velm::editor::tableBandCells, cells);
        const auto restore = qScopeGuard([&] { velm::editor::tableBandCells = cellsBefore; });
        Loaded banded(json, 560, 400);
        const QList<QTextTable *> bands = banded.table().bands();
        QCOMPARE(bands.size(), rows / bandRows);
        for (QTextTable *band : bands)
            QCOMPARE(band->rows(), bandRows);
        QCOMPARE(banded.saved(), whole.saved());
        QScrollBar *bar = banded.editor.verticalScrollBar();
        for (const int value : {0, bar->maximum() / 2, bar->maximum()})
            compareScrolled(banded, whole, value);
        Loaded again(banded.saved());
        QCOMPARE(again.saved(), whole.saved());

        // Rows put into the second band, one at a time, as the table's menu puts them.
        for (int added = 1; added <= bandRows + 1; ++added) {
            for (Loaded *l : {&whole, &banded}) {
                l->editor.insertTableRow(l->table().first(), bandRows + 1);
                l->settle();
            }
            QCOMPARE(banded.saved(), whole.saved());
            const BandedTable table = banded.table();
            for (QTextTable *band : table.bands())
                QVERIFY2(band->rows() <= 2 * bandRows,
                         qPrintable(QStringLiteral("a band of %1 rows after %2 put in").arg(band->rows()).arg(added)));
        }
        QCOMPARE(banded.table().rows(), rows + bandRows + 1);
        for (const int value : {0, bar->maximum()})
            compareScrolled(banded, whole, value);
    }

    // Whatever parts two bands is no joint: a paragraph typed between them, whose text the save
    // keeps, makes them two tables, as they are then shown.
    void typedJointPartsTheTable()
    {
        QStringList rows;
        for (int r = 0; r < 12; ++r)
            rows.append(QStringLiteral("%1|x").arg(r));
        const Banding banding(4, 8);
        Loaded loaded(documentWith({rows.join(QStringLiteral(" / "))}));
        const QList<QTextTable *> bands = loaded.frames();
        QCOMPARE(bands.size(), 3);
        QCOMPARE(BandedTable(bands.at(1)).rows(), 12);
        QTextCursor cursor(loaded.text());
        cursor.setPosition(bands.at(0)->lastPosition() + 1);
        QVERIFY(velm::editor::isBandJoint(cursor.blockFormat()));
        cursor.insertText(QStringLiteral("between"));
        QCOMPARE(BandedTable(bands.at(0)).rows(), 4);
        QCOMPARE(BandedTable(bands.at(1)).rows(), 8);
        QVERIFY(!velm::editor::isLaterBand(bands.at(1)));
        QVERIFY(velm::editor::isLaterBand(bands.at(2)));
        const QByteArray saved = loaded.saved();
        QCOMPARE(saved.count("\"type\":\"table\""), 2);
        QVERIFY(saved.contains("between"));
    }

    // A note opened again shows every cell where it stood when it was saved: text typed into a
    // covered cell after another covered cell of its row, and a cell that declared more rows than
    // the table had once rows come below it; on the table held whole and held in bands.
    void cellsStayInPlaceOnReload_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("change"); // "type r,c" or "append"
        QTest::newRow("typed past a covered cell") << QStringLiteral("a|b|c / d") << QStringLiteral("type 1,2");
        QTest::newRow("typed past two covered cells")
            << QStringLiteral("a|b|c|e / d") << QStringLiteral("type 1,3");
        QTest::newRow("a declared span, rows added below")
            << QStringLiteral("a|b / {1x3}c|d") << QStringLiteral("append");
    }
    void cellsStayInPlaceOnReload()
    {
        QFETCH(QString, table);
        QFETCH(QString, change);
        QStringList rows;
        for (int r = 0; r < 10; ++r)
            rows.append(QStringLiteral("%1|x%1").arg(r));
        // The declared span stands in the table's last row.
        const bool append = change == QLatin1String("append");
        const QString notation = append ? rows.join(QStringLiteral(" / ")) + QStringLiteral(" / ") + table
                                        : table + QStringLiteral(" / ") + rows.join(QStringLiteral(" / "));
        const QByteArray json = documentWith({notation});
        const auto texts = [](const BandedTable &t) {
            QStringList cells;
            for (int r = 0; r < t.rows(); ++r)
                for (int c = 0; c < t.columns(); ++c)
                    cells.append(TableEditing::cellText(t.cellAt(r, c)));
            return cells.join(u'|');
        };
        for (const int bandRows : {0, 3}) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json);
            if (append) {
                // A row goes in below the last, so the declared span no longer reaches the end.
                loaded.editor.insertTableRow(loaded.table().first(), loaded.table().rows());
            } else {
                const QStringList at = change.mid(5).split(u',');
                loaded.editor.setFocus();
                loaded.editor.setTextCursor(
                    loaded.table().cellAt(at.at(0).toInt(), at.at(1).toInt()).firstCursorPosition());
                QTest::keyClicks(&loaded.editor, QStringLiteral("typed"));
            }
            loaded.settle();
            const QString shape = shapeOf(loaded.table());
            const QString shown = texts(loaded.table());
            const QByteArray saved = loaded.saved();
            Loaded again(saved);
            QCOMPARE(texts(again.table()), shown);
            QCOMPARE(again.saved(), saved);
            if (append)
                QCOMPARE(shapeOf(again.table()), shape);
        }
    }

    // Sorting, moving, pasting a grid over a band's edge and deleting a row change the cells in
    // the bands that hold them: the bands stay the ones they were, so Qt lays out only those
    // touched, and the table saves as the table held whole does, before and after an undo.
    void rowCommandsKeepTheirBands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("sort descending") << QStringLiteral("sort");
        QTest::newRow("move a row over an edge") << QStringLiteral("move down");
        QTest::newRow("move a row up inside a band") << QStringLiteral("move up");
        QTest::newRow("paste a grid over an edge") << QStringLiteral("paste");
        QTest::newRow("delete a row") << QStringLiteral("delete");
    }
    void rowCommandsKeepTheirBands()
    {
        QFETCH(QString, command);
        const QByteArray json = documentWith({formulaTable(12)});
        const auto run = [&](Loaded &l) {
            QTextTable *table = l.frames().last();
            TableEditing &tables = l.editor.tableEditing();
            if (command == QLatin1String("sort")) {
                QVERIFY(tables.sortByColumn(table, 0, false));
            } else if (command == QLatin1String("move down")) {
                QVERIFY(tables.moveRow(table, 2, 1));
            } else if (command == QLatin1String("move up")) {
                QVERIFY(tables.moveRow(table, 5, -1));
            } else if (command == QLatin1String("paste")) {
                tables.selectCell(table, 0, 0);
                QVERIFY(tables.selectCells(0, 0, 1, 1));
                const std::unique_ptr<QMimeData> copied(tables.copySelection());
                QVERIFY(copied);
                tables.selectCell(l.table().first(), 2, 1);
                QVERIFY(tables.paste(copied.get()));
            } else {
                l.editor.deleteTableRow(table, 4);
            }
            l.settle();
        };
        Loaded whole(json);
        const QByteArray before = whole.saved();
        run(whole);
        const Banding banding(3, 8);
        Loaded banded(json);
        QList<QPointer<QTextTable>> bands;
        const QList<QTextTable *> held = banded.table().bands();
        for (QTextTable *band : held)
            bands.append(band);
        QCOMPARE(bands.size(), 4);
        run(banded);
        QVERIFY(before != whole.saved());
        QCOMPARE(banded.saved(), whole.saved());
        const QList<QTextTable *> after = banded.table().bands();
        QCOMPARE(after.size(), bands.size());
        for (qsizetype i = 0; i < bands.size(); ++i)
            QVERIFY2(bands.at(i) && bands.at(i).data() == after.at(i), qPrintable(QStringLiteral("band %1").arg(i)));
        Loaded again(banded.saved());
        QCOMPARE(again.saved(), whole.saved());
        banded.editor.undo();
        banded.settle();
        QCOMPARE(banded.saved(), before);
        banded.editor.redo();
        banded.settle();
        QCOMPARE(banded.saved(), whole.saved());
    }

    // Keys typed into a cell whose results reach a total in a far band: the results and the save
    // are the table held whole's, one Undo takes the keys and their results back, and the bands
    // between the two, where nothing changed, are not part of any change Qt lays out again.
    void typedKeysReachAFarTotal_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<int>>("untouched"); // bands no change may reach
        QTest::newRow("the first band") << 1 << QList<int>{1, 2};
        QTest::newRow("the band before the total's") << 7 << QList<int>{0, 1};
        QTest::newRow("the total's band") << 10 << QList<int>{0, 1, 2};
    }
    void typedKeysReachAFarTotal()
    {
        QFETCH(int, row);
        QFETCH(QList<int>, untouched);
        const QByteArray json =
            documentWith({formulaTable(11) + QStringLiteral(" / =SUM(A1:A11)~55|=SUM(B1:B11)~110|=SUM(C1:C11)~176")});
        const auto type = [&](Loaded &l) {
            l.editor.setFocus();
            l.editor.setTextCursor(l.table().cellAt(row, 0).lastCursorPosition());
            QTest::keyClicks(&l.editor, QStringLiteral("78"));
            l.settle();
        };
        Loaded whole(json);
        const QByteArray before = whole.saved();
        type(whole);
        QVERIFY(before != whole.saved());
        const Banding banding(3, 8);
        Loaded banded(json);
        const QList<QTextTable *> bands = banded.table().bands();
        QCOMPARE(bands.size(), 4);
        QList<std::pair<int, int>> kept;
        for (const int band : untouched)
            kept.append({bands.at(band)->firstPosition(), bands.at(band)->lastPosition()});
        QSignalSpy changes(banded.text(), &QTextDocument::contentsChange);
        type(banded);
        QCOMPARE(banded.saved(), whole.saved());
        QVERIFY(!changes.isEmpty());
        for (const QList<QVariant> &change : std::as_const(changes)) {
            const int from = change.at(0).toInt();
            const int to = from + std::max(change.at(1).toInt(), change.at(2).toInt());
            for (const auto &[first, last] : std::as_const(kept))
                QVERIFY2(to < first || from > last, qPrintable(QStringLiteral("%1..%2 over %3..%4")
                                                                   .arg(from).arg(to).arg(first).arg(last)));
        }
        QCOMPARE(banded.table().bands(), bands);
        banded.editor.undo();
        banded.settle();
        QCOMPARE(banded.saved(), before);
        banded.editor.redo();
        banded.settle();
        QCOMPARE(banded.saved(), whole.saved());
        Loaded again(banded.saved());
        QCOMPARE(again.saved(), whole.saved());
    }

    // Keys in a cell whose results reach a far band, a fold opened and an image deleted between
    // them: the folds, which paragraphs show and that no atom is left without its character are
    // what a walk over the whole note finds after every key, on the table held in bands and held
    // whole, and the note opened again shows the same.
    void keysInCellsLeaveTheFoldsAWalkFinds_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("bands");
        const QString totals =
            formulaTable(11) + QStringLiteral(" / =SUM(A1:A11)~55|=SUM(B1:B11)~110|=SUM(C1:C11)~176");
        QTest::newRow("digits feeding a far total") << QStringLiteral("7 8") << totals << 4;
        QTest::newRow("backspace in a cell") << QStringLiteral("backspace") << totals << 4;
        QTest::newRow("digits, then the folded heading made text")
            << QStringLiteral("7 8 folded-start backspace") << totals << 4;
        QTest::newRow("the folded heading made text, then digits")
            << QStringLiteral("folded-start backspace cell 7") << totals << 4;
        QTest::newRow("digits, then an image backspaced away")
            << QStringLiteral("folded-start backspace cell 7 after-start backspace backspace cell 8") << totals << 4;
        // More results than the editor keeps stretches apart: the stretches join over the bands'
        // edges.
        QStringList running;
        for (int r = 0; r < 40; ++r)
            running.append(QStringLiteral("%1|=SUM(A1:A%2)~%3").arg(r).arg(r + 1).arg(r * (r + 1) / 2));
        QTest::newRow("digits feeding sums all down the table")
            << QStringLiteral("7 8 backspace") << running.join(QStringLiteral(" / ")) << 14;
    }
    void keysInCellsLeaveTheFoldsAWalkFinds()
    {
        QFETCH(QString, keys);
        QFETCH(QString, table);
        QFETCH(int, bands);
        const QByteArray folded = R"({"type":"heading","attrs":{"level":1,"anchorId":"f1","collapsed":true},)"
                                  R"("content":[{"type":"text","text":"Folded"}]})";
        const QByteArray top = R"({"type":"heading","attrs":{"level":1,"anchorId":"t1"},)"
                               R"("content":[{"type":"text","text":"Top"}]})";
        const QByteArray json = editorfixture::docJson(
            top + "," + tableText(table) + "," + folded + "," + paragraph("hidden") + "," + tableText(QStringLiteral("1|=A1*2~2")) + "," +
            R"({"type":"image","attrs":{"resourceId":"r","alt":"r"}})" + "," + paragraph("after"));
        const auto emptiedAtoms = [](Loaded &l) {
            int emptied = 0;
            for (QTextBlock block = l.text()->begin(); block.isValid(); block = block.next())
                emptied += velm::editor::readBlock(block.blockFormat()).kind == velm::blocks::BlockKind::node &&
                           !block.text().contains(QChar::ObjectReplacementCharacter);
            return emptied;
        };
        const auto shown = [](Loaded &l) {
            QStringList out;
            for (const velm::editor::DocumentEntry &entry : l.editor.entries())
                out.append(QString::number(entry.position()) + (entry.hidden ? "h" : "") +
                           (entry.toggleHead ? "t" : "") + QString::number(int(entry.record.kind)) +
                           (entry.record.kind == velm::blocks::BlockKind::heading && entry.record.collapsed ? "c"
                                                                                                           : ""));
            QString visible;
            for (QTextBlock block = l.text()->begin(); block.isValid(); block = block.next())
                visible += block.isVisible() ? u'+' : u'-';
            return out.join(u' ') + u' ' + visible;
        };
        const auto type = [&](Loaded &l) {
            l.editor.setFocus();
            l.editor.setTextCursor(l.table().cellAt(1, 0).lastCursorPosition());
            for (const QString &key : keys.split(u' ')) {
                if (key == QLatin1String("cell")) {
                    l.editor.setTextCursor(l.table().cellAt(1, 0).lastCursorPosition());
                    continue;
                }
                if (key == QLatin1String("folded-start") || key == QLatin1String("after-start")) {
                    const QString text = key == QLatin1String("folded-start") ? QStringLiteral("Folded")
                                                                              : QStringLiteral("after");
                    QTextCursor cursor(l.text());
                    for (QTextBlock block = l.text()->begin(); block.isValid(); block = block.next())
                        if (block.text() == text)
                            cursor.setPosition(block.position());
                    l.editor.setTextCursor(cursor);
                    continue;
                }
                if (key == QLatin1String("backspace"))
                    QTest::keyClick(&l.editor, Qt::Key_Backspace);
                else
                    QTest::keyClick(&l.editor, key.at(0).toLatin1());
                const QString typed = shown(l);
                l.editor.refreshFolding();
                QVERIFY2(typed == shown(l), qPrintable(key + u' ' + typed + QStringLiteral(" / ") + shown(l)));
                QCOMPARE(emptiedAtoms(l), 0);
            }
            l.settle();
        };
        Loaded whole(json);
        const QByteArray before = whole.saved();
        type(whole);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(before != whole.saved());
        QCOMPARE(whole.saved().contains("\"image\""), !keys.contains(QLatin1String("after-start")));
        const Banding banding(3, 8);
        Loaded banded(json);
        QCOMPARE(banded.table().bands().size(), bands);
        type(banded);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(banded.saved(), whole.saved());
        const QString seen = shown(banded);
        Loaded again(banded.saved());
        QCOMPARE(shown(again), seen);
    }

    // After keys in a cell, the formula bar shows or hides as it does once the note is opened
    // again with the caret in the same cell, where the table's cells are all looked at anew: the
    // last formula taken away by Backspace hides it, digits beside formulas keep it.
    void barAfterKeysAsOnReopening_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("shown");
        const QString far = formulaTable(11) + QStringLiteral(" / =SUM(A1:A11)~55|=SUM(B1:B11)~110|=SUM(C1:C11)~176");
        QTest::newRow("digits feeding a far total") << far << 1 << 0 << QStringLiteral("7 8") << true;
        QTest::newRow("the only formula backspaced away")
            << QStringLiteral("1|=A1*2~2 / 3|4 / 5|6 / 7|8 / 9|10 / 11|12 / 13|14 / 15|16 / 17|18") << 0 << 1
            << QStringLiteral("backspace") << false;
        QTest::newRow("one of two formulas backspaced away")
            << QStringLiteral("1|=A1*2~2 / 3|4 / 5|6 / 7|8 / 9|10 / 11|12 / 13|14 / 15|16 / 17|=A9*2~34") << 0 << 1
            << QStringLiteral("backspace") << true;
    }
    void barAfterKeysAsOnReopening()
    {
        QFETCH(QString, table);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, keys);
        QFETCH(bool, shown);
        const Banding banding(3, 8);
        const auto atCell = [&](Loaded &l) {
            l.editor.activateWindow();
            l.editor.setFocus();
            l.editor.setTextCursor(l.table().cellAt(row, column).lastCursorPosition());
            l.settle();
        };
        Loaded typed(documentWith({table}));
        QVERIFY(typed.table().isBanded());
        atCell(typed);
        QVERIFY(typed.editor.tableEditing().bar()->isVisible());
        for (const QString &key : keys.split(u' ')) {
            if (key == QLatin1String("backspace"))
                QTest::keyClick(&typed.editor, Qt::Key_Backspace);
            else
                QTest::keyClick(&typed.editor, key.at(0).toLatin1());
            typed.settle();
        }
        QCOMPARE(typed.editor.tableEditing().bar()->isVisible(), shown);
        Loaded reopened(typed.saved());
        atCell(reopened);
        QCOMPARE(reopened.saved(), typed.saved());
        QCOMPARE(reopened.editor.tableEditing().bar()->isVisible(), shown);
    }

    // Over cells selected across a band's edge, typing, Delete, Backspace, Cut, Copy and Paste act
    // on every selected cell as over the same cells of the table held whole, in one undo step;
    // pressed as the user presses them.
    void editsOverASelectionAcrossBands_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("down"); // Shift+Down presses from the cell
        QTest::newRow("type a digit") << QStringLiteral("7") << 1 << 0 << 2;
        QTest::newRow("type into formula cells") << QStringLiteral("5") << 2 << 1 << 1;
        QTest::newRow("Delete") << QStringLiteral("Delete") << 1 << 0 << 3;
        QTest::newRow("Backspace") << QStringLiteral("Backspace") << 4 << 2 << 3;
        QTest::newRow("Cut") << QStringLiteral("Cut") << 2 << 0 << 1;
        QTest::newRow("Copy") << QStringLiteral("Copy") << 2 << 0 << 4;
        QTest::newRow("Paste text") << QStringLiteral("Paste text") << 1 << 2 << 2;
        QTest::newRow("Paste a grid") << QStringLiteral("Paste grid") << 5 << 0 << 1;
        // The Edit menu's and the context menu's Cut, Copy and Paste call the editor's own commands.
        QTest::newRow("Cut by the menu") << QStringLiteral("menu Cut") << 1 << 1 << 2;
        QTest::newRow("Copy by the menu from an empty cell") << QStringLiteral("menu Copy") << 9 << 0 << -1;
        QTest::newRow("Paste a grid by the menu") << QStringLiteral("menu Paste grid") << 2 << 0 << 2;
    }
    void editsOverASelectionAcrossBands()
    {
        QFETCH(QString, action);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, down);
        const QByteArray json = documentWith({formulaTable(12)});
        struct Seen {
            QByteArray saved;
            QByteArray undone;
            QString copied;
            std::pair<int, int> caret;
        };
        const auto shown = [&](int bandRows) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json);
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            if (action == QLatin1String("Paste text")) {
                QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
            } else if (action.endsWith(QLatin1String("Paste grid"))) {
                TableEditing &tables = loaded.editor.tableEditing();
                tables.selectCell(loaded.table().first(), 0, 1);
                tables.selectCells(0, 1, 1, 2);
                QGuiApplication::clipboard()->setMimeData(tables.copySelection());
            } else {
                QGuiApplication::clipboard()->clear();
            }
            loaded.editor.setTextCursor(loaded.table().cellAt(row, column).firstCursorPosition());
            if (down < 0) {
                // Up from an empty cell, so that the editor's cursor selects no text at all.
                QTest::keyClick(&loaded.editor, Qt::Key_Delete);
                QTest::keyClick(&loaded.editor, Qt::Key_Delete);
                QTest::keyClick(&loaded.editor, Qt::Key_Delete);
            }
            for (int i = 0; i < std::abs(down); ++i)
                QTest::keyClick(&loaded.editor, down < 0 ? Qt::Key_Up : Qt::Key_Down, Qt::ShiftModifier);
            QTest::keyClick(&loaded.editor, Qt::Key_Right, Qt::ShiftModifier);
            loaded.settle();
            if (action == QLatin1String("menu Cut"))
                loaded.editor.cut();
            else if (action == QLatin1String("menu Copy"))
                loaded.editor.copy();
            else if (action == QLatin1String("menu Paste grid"))
                loaded.editor.paste();
            else if (action == QLatin1String("Delete"))
                QTest::keyClick(&loaded.editor, Qt::Key_Delete);
            else if (action == QLatin1String("Backspace"))
                QTest::keyClick(&loaded.editor, Qt::Key_Backspace);
            else if (action == QLatin1String("Cut"))
                QTest::keySequence(&loaded.editor, QKeySequence::Cut);
            else if (action == QLatin1String("Copy"))
                QTest::keySequence(&loaded.editor, QKeySequence::Copy);
            else if (action.startsWith(QLatin1String("Paste")))
                QTest::keySequence(&loaded.editor, QKeySequence::Paste);
            else
                QTest::keyClicks(&loaded.editor, action);
            loaded.settle();
            Seen seen;
            seen.saved = loaded.saved();
            seen.caret = loaded.caret();
            if (const QMimeData *data = QGuiApplication::clipboard()->mimeData())
                seen.copied = data->text();
            loaded.editor.undo();
            loaded.settle();
            seen.undone = loaded.saved();
            return seen;
        };
        const Seen whole = shown(0);
        const Seen banded = shown(3);
        const QByteArray original = Loaded(json).saved();
        if (action == QLatin1String("Copy"))
            QCOMPARE(whole.saved, original);
        if (action.endsWith(QLatin1String("Copy"))) {
            QVERIFY(!whole.copied.isEmpty());
        } else {
            QVERIFY(whole.saved != original);
        }
        QCOMPARE(banded.saved, whole.saved);
        QCOMPARE(banded.copied, whole.copied);
        QCOMPARE(banded.caret, whole.caret);
        QCOMPARE(banded.undone, whole.undone);
        Loaded again(banded.saved);
        QCOMPARE(again.saved(), whole.saved);
    }

    // Shift+Right out of a band's last cell, Shift+PageDown and Shift+PageUp, and
    // Ctrl+Shift+Home and End select what they select in the table held whole: cells of the one
    // table, or the whole table with the text beyond it.
    void keysSelectAcrossBands_data()
    {
        QTest::addColumn<QString>("keys"); // R: Shift+Right, L: Shift+Left, N: Shift+PageDown,
                                           // P: Shift+PageUp, E: Ctrl+Shift+End, H: Ctrl+Shift+Home
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("Shift+Right out of a band's last cell") << QStringLiteral("R R R") << 2 << 1;
        QTest::newRow("Shift+Left out of a band's first cell") << QStringLiteral("L L L") << 3 << 1;
        QTest::newRow("Shift+PageDown") << QStringLiteral("N") << 1 << 1;
        QTest::newRow("Shift+PageDown twice") << QStringLiteral("N N") << 1 << 1;
        QTest::newRow("Shift+PageUp") << QStringLiteral("P") << 40 << 2;
        QTest::newRow("Shift+PageDown, then Shift+PageUp") << QStringLiteral("N P") << 4 << 0;
        QTest::newRow("from inside a cell, down and back") << QStringLiteral("N P") << 5 << 2;
        QTest::newRow("Ctrl+Shift+End") << QStringLiteral("E") << 2 << 1;
        QTest::newRow("Ctrl+Shift+Home") << QStringLiteral("H") << 7 << 1;
    }
    void keysSelectAcrossBands()
    {
        QFETCH(QString, keys);
        QFETCH(int, row);
        QFETCH(int, column);
        const QByteArray json = documentWith({formulaTable(48)});
        const auto shown = [&](int bandRows) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 400);
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            QTextCursor start = loaded.table().cellAt(row, column).firstCursorPosition();
            if (keys.startsWith(u'R'))
                start = loaded.table().cellAt(row, column).lastCursorPosition();
            else if (row == 5)
                start.movePosition(QTextCursor::NextCharacter);
            loaded.editor.setTextCursor(start);
            for (const QString &k : keys.split(u' ')) {
                selectingKey(loaded.editor, k.at(0));
                loaded.settle();
            }
            return selectionSeen(loaded.editor, [&] { return loaded.saved(); });
        };
        const SelectionSeen whole = shown(0);
        const SelectionSeen banded = shown(3);
        QVERIFY(whole.saved != Loaded(json).saved());
        if (keys == QLatin1String("E") || keys == QLatin1String("H"))
            QVERIFY(!whole.copied.isEmpty());
        compareSelections(banded, whole);
    }

    // A selection begun with the mouse (a drag, a click and Shift+click, text dragged over inside
    // a cell) and then paged with Shift+PageUp or Shift+PageDown, back into the cell it began in
    // too, selects what it selects in the table held whole.
    void pagingAMouseSelection_data()
    {
        // Mouse steps as in mouseStep, selecting keys as in selectingKey, v<row>: the wheel
        // scrolls the row into view.
        QTest::addColumn<QString>("steps");
        QTest::newRow("drag down over bands, page back up") << QStringLiteral("p4,0,1 m8,0 m14,1 r14,1 P");
        QTest::newRow("drag up over bands, page back down") << QStringLiteral("p14,2,1 m12,2 m4,2 r4,2 N");
        QTest::newRow("Shift+click a page below, page back up") << QStringLiteral("c4,1,1 v14 s14,1 P");
        QTest::newRow("text dragged over in a cell, down and back")
            << QStringLiteral("p5,2,0 m5,2,2 r5,2,2 N P");
        QTest::newRow("drag within a band, page down and back") << QStringLiteral("p4,1,1 m5,1 r5,1 N P");
        QTest::newRow("drag over bands, page on down") << QStringLiteral("p4,0,1 m7,1 r7,1 N");
    }
    void pagingAMouseSelection()
    {
        QFETCH(QString, steps);
        const QByteArray json = documentWith({formulaTable(48)});
        const auto shown = [&](int bandRows) {
            const Banding banding(bandRows, 8);
            Loaded loaded(json, 560, 400);
            // A page is a page of the note as laid out: the steps wait for the bands' layout, which
            // goes in steps of its own, to be done, as the user's look at the page does.
            const auto laidOut = [&] {
                if (!QTest::qWaitFor([&] { return velm::editor::layoutFinished(loaded.text()->documentLayout()); },
                                     20000))
                    qWarning("the note's layout did not end");
            };
            laidOut();
            QApplication::setActiveWindow(&loaded.editor);
            loaded.editor.setFocus();
            const BandedTable table = loaded.table();
            for (const QString &step : steps.split(u' ')) {
                if (step.size() == 1) {
                    selectingKey(loaded.editor, step.at(0));
                } else if (step.startsWith(u'v')) {
                    // Scrolled with the wheel until the row's first cell shows.
                    const QTextTableCell cell = table.cellAt(step.mid(1).toInt(), 0);
                    while (!loaded.editor.viewport()->rect().contains(
                        loaded.editor.cursorRect(cell.firstCursorPosition()).center())) {
                        QWheelEvent wheel(QPointF(100, 100), loaded.editor.viewport()->mapToGlobal(QPointF(100, 100)),
                                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                                          false);
                        QApplication::sendEvent(loaded.editor.viewport(), &wheel);
                    }
                } else {
                    // A drag past the window's edge would have the selection scrolled as soon as
                    // 100 ms pass before the release (as they may between the steps on a loaded
                    // machine), to where the mouse is read to be: the last press offscreen, under
                    // X11 the pointer, which the moves sent here don't move and a test before may
                    // have left below its window. What is paged here is the selection the steps
                    // made; a drag held out of the window is dragHeldBelowTheWindowScrolls's.
                    mouseStep(loaded.editor, table, step, Qt::MouseEventSynthesizedByApplication);
                }
                loaded.settle();
                laidOut();
            }
            return selectionSeen(loaded.editor, [&] { return loaded.saved(); });
        };
        const SelectionSeen whole = shown(0);
        const SelectionSeen banded = shown(3);
        QVERIFY(whole.saved != Loaded(json).saved());
        compareSelections(banded, whole);
    }

    // The note opened again with the caret, the selection and the view where the shown one has
    // them, neither focused.
    static void sameCaretAndView(Loaded &shown, Loaded &again)
    {
        QTextCursor cursor(again.text());
        cursor.setPosition(shown.editor.textCursor().anchor());
        cursor.setPosition(shown.editor.textCursor().position(), QTextCursor::KeepAnchor);
        again.editor.setTextCursor(cursor);
        again.editor.verticalScrollBar()->setValue(shown.editor.verticalScrollBar()->value());
        again.editor.clearFocus();
        again.settle();
        QCOMPARE(again.editor.verticalScrollBar()->value(), shown.editor.verticalScrollBar()->value());
    }

    // After a command that wrote into most bands of a large table, the bands out of view wait for
    // their layout and are laid out in steps. A paint of the view lays out none of them, not even
    // the one just below it, and a step tells the window only of its own band, not of the whole
    // note. The note then shows and saves what it shows and saves opened again, and Undo and Redo
    // take the command back and make it again.
    void bandsLaidOutInStepsAfterASort()
    {
        const QByteArray json = documentWith({runningSumTable(90)});
        const Banding banding(3, 8);
        Loaded loaded(json, 560, 400);
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(loaded.text()->documentLayout()), 20000);
        const QByteArray before = loaded.saved();
        auto *layout = dynamic_cast<velm::editor::BandLayout *>(loaded.text()->documentLayout());
        QVERIFY(layout);
        const auto shownRect = [&] {
            return QRectF(loaded.editor.viewport()->rect())
                .translated(loaded.editor.horizontalScrollBar()->value(), loaded.editor.verticalScrollBar()->value());
        };
        QList<QRectF> told;
        const QMetaObject::Connection watch =
            connect(layout, &QAbstractTextDocumentLayout::update, this, [&](const QRectF &rect) { told.append(rect); });
        QVERIFY(loaded.editor.tableEditing().sortByColumn(loaded.table().first(), 0, false));
        const QRectF shown = shownRect();
        QList<QTextTable *> below;
        const BandedTable whole = loaded.table();
        const QList<QTextTable *> bands = whole.bands();
        for (QTextTable *band : bands) {
            const std::optional<QRectF> kept = layout->keptPlace(band);
            if (kept && kept->top() > shown.bottom())
                below.append(band);
        }
        QVERIFY(below.size() > 3);
        loaded.editor.viewport()->repaint();
        for (QTextTable *band : std::as_const(below))
            QVERIFY2(layout->keptPlace(band), "a paint laid out a band below the view");
        told.clear();
        QTRY_VERIFY_WITH_TIMEOUT(layout->settled(), 20000);
        disconnect(watch);
        QVERIFY(!told.isEmpty());
        for (const QRectF &rect : std::as_const(told))
            QVERIFY2(!rect.contains(shown), "a band laid out below the view had the whole view painted again");
        loaded.editor.clearFocus();
        loaded.settle();
        const QImage image = loaded.editor.viewport()->grab().toImage();
        const QByteArray sorted = loaded.saved();
        QVERIFY(sorted != before);
        Loaded again(sorted, 560, 400);
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(again.text()->documentLayout()), 20000);
        sameCaretAndView(loaded, again);
        QCOMPARE(again.saved(), sorted);
        QVERIFY(again.editor.viewport()->grab().toImage() == image);
        QCOMPARE(loaded.text()->documentLayout()->documentSize(), again.text()->documentLayout()->documentSize());
        loaded.editor.undo();
        loaded.settle();
        QCOMPARE(loaded.saved(), before);
        loaded.editor.redo();
        loaded.settle();
        QCOMPARE(loaded.saved(), sorted);
    }

    // A table wider than the page whose cells break alike at word boundaries and anywhere (numbers,
    // single words, a hyphen before a last letter) has its bands laid out after a sort (a column
    // put in, where cells are merged) breaking anywhere, in fewer of Qt's passes; a band holding
    // other words (spaces, longer pieces after a hyphen or a stroke), one that now fits its frame,
    // and a note whose lines never break are laid out as Qt lays out any table. Every paragraph
    // lies on the lines, every band stands where, and the pictures are what, the same command
    // shows with every band laid out as Qt lays out any table.
    void sortedBandsLieAsQtLaysThemOut_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QString>("shape");
        for (quint32 seed = 1; seed <= 4; ++seed)
            QTest::addRow("columns fitted to the page, seed %u", seed) << seed << QStringLiteral("fitted");
        QTest::newRow("columns of given widths, bands no longer wider") << 5u << QStringLiteral("given");
        QTest::newRow("columns of given widths past the frame") << 7u << QStringLiteral("past");
        QTest::newRow("cells merged, a column put in") << 8u << QStringLiteral("merged");
        QTest::newRow("lines never broken") << 6u << QStringLiteral("unbroken");
    }
    void sortedBandsLieAsQtLaysThemOut()
    {
        QFETCH(quint32, seed);
        QFETCH(QString, shape);
        QRandomGenerator random(seed);
        const bool given = shape == QLatin1String("given");
        const bool past = shape == QLatin1String("past");
        // Merged cells keep a table from being sorted: a column is put in instead.
        const bool merged = shape == QLatin1String("merged");
        constexpr int rows = 40;
        int columns = given ? 12 : 22;
        constexpr int width = 560;
        // With given widths the first rows hold wide letters, which widen every column breaking
        // anywhere too, and sort last; the others hold digits, and one column four of them, which
        // only Qt's first measure, at word boundaries, widens its column for.
        const auto cellText = [&](int r, int c) -> QString {
            if (c == 0)
                return QString::number(given ? (r < 8 ? 900 + r : r) : int(random.bounded(100)));
            if (given)
                return r < 8 ? QStringLiteral("W") : c == 5 ? QStringLiteral("4750") : QString::number(c % 10);
            // Columns as wide as "ab-c": at word boundaries "ab-cd" breaks after its hyphen.
            if (past)
                return r % 5 == 1 ? QStringLiteral("ab-cd") : QString::number(random.bounded(100) / 10.0);
            // A row in five holds words that break otherwise anywhere.
            if (r % 5 == 1 && c % 3 == 0) {
                const char *other[] = {"ab cd", "ab-cd", "x/yz", "one two"};
                return QString::fromLatin1(other[random.bounded(4)]);
            }
            const char *alike[] = {"2.1", "12.3", "99", "7", "a-b", "Zoë", "", "1,5", "WW"};
            return QString::fromUtf8(alike[random.bounded(9)]);
        };
        QList<QList<QString>> texts;
        const auto fill = [&] {
            texts = QList<QList<QString>>(rows, QList<QString>(columns));
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < columns; ++c)
                    texts[r][c] = cellText(r, c);
        };
        fill();
        const auto noteWith = [&](int columnWidth) {
            QJsonArray content;
            for (int r = 0; r < rows; ++r) {
                QJsonArray cells;
                for (int c = 0; c < columns; ++c) {
                    // Every third row's third cell spans two columns, every seventh row's fifth two rows.
                    const bool wide = merged && r % 3 == 0 && c == 2;
                    const bool tall = merged && r % 7 == 0 && r + 1 < rows && c == 5;
                    if (merged && ((r % 3 == 0 && c == 3) || (r % 7 == 1 && c == 5)))
                        continue;
                    QJsonObject cell{{"type", "tableCell"}};
                    if (wide || tall)
                        cell.insert(QLatin1String("attrs"), QJsonObject{{"colspan", wide ? 2 : 1}, {"rowspan", tall ? 2 : 1}});
                    QJsonObject paragraph{{"type", "paragraph"}};
                    if (!texts[r][c].isEmpty())
                        paragraph.insert(QLatin1String("content"),
                                         QJsonArray{QJsonObject{{"type", "text"}, {"text", texts[r][c]}}});
                    cell.insert(QLatin1String("content"), QJsonArray{paragraph});
                    if (columnWidth > 0 && r == 0)
                        cell.insert(QLatin1String("attrs"), QJsonObject{{"colwidth", QJsonArray{columnWidth}}});
                    cells.append(cell);
                }
                content.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
            }
            const QJsonObject table{{"type", "table"}, {"content", content}};
            return editorfixture::docJson(paragraph("before") + "," +
                                          QJsonDocument(table).toJson(QJsonDocument::Compact) + "," +
                                          paragraph("after"));
        };
        const Banding banding(4, 16);
        double frame = 0;
        int columnWidth = 0;
        {
            Loaded measured(noteWith(0), width, 300);
            QTextTable *band = measured.table().first();
            frame = *velm::editor::tableFrameWidth(measured.text(), band->format());
            const QTextBlock cell = measured.text()->findBlock(band->cellAt(1, 1).firstPosition());
            const QFontMetricsF metrics(cell.charFormat().font());
            const double padding = 2 * band->format().cellPadding();
            // Columns a digit fits, a W not; together some 30 px short of the frame, and wider than
            // it where each is a W wide.
            columnWidth = int(std::ceil(metrics.horizontalAdvance(u'9') + padding)) + 1;
            if (given) {
                columns = int(frame - 30) / columnWidth;
                fill();
                QVERIFY(metrics.horizontalAdvance(u'W') + padding > columnWidth);
                QVERIFY(columns * (metrics.horizontalAdvance(u'W') + padding) > frame + 3);
            } else if (past) {
                columnWidth = int(std::ceil(metrics.horizontalAdvance(QStringLiteral("ab-c")) + padding)) + 1;
                QVERIFY(metrics.horizontalAdvance(QStringLiteral("ab-cd")) + padding > columnWidth);
                columns = int(frame) / columnWidth + 3;
                fill();
            }
        }
        const QByteArray json = noteWith(given || past ? columnWidth : 0);
        // The note sorted with its bands laid out as the editor has it, and as Qt lays out any table.
        Loaded shown(json, width, 300);
        Loaded plain(json, width, 300);
        QList<bool> widerBefore;
        QList<bool> widerAfter;
        for (Loaded *loaded : {&shown, &plain}) {
            const bool anywhere = loaded == &shown;
            const auto mode = qScopeGuard([was = velm::editor::BandLayout::breakAnywhereWhereSame] {
                velm::editor::BandLayout::breakAnywhereWhereSame = was;
            });
            velm::editor::BandLayout::breakAnywhereWhereSame = anywhere;
            if (shape == QLatin1String("unbroken"))
                loaded->editor.setWordWrapMode(QTextOption::NoWrap);
            QTextDocument *document = loaded->text();
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(document->documentLayout()), 20000);
            auto *layout = dynamic_cast<velm::editor::BandLayout *>(document->documentLayout());
            QVERIFY(layout);
            QCOMPARE(*velm::editor::tableFrameWidth(document, loaded->table().first()->format()), frame);
            const BandedTable table = loaded->table();
            const auto wider = [&](QTextTable *band) { return layout->frameBoundingRect(band).width() > frame + 2; };
            if (anywhere) {
                for (QTextTable *band : table.bands())
                    widerBefore.append(wider(band));
            }
            if (merged)
                loaded->editor.insertTableColumn(table.first(), 1);
            else
                QVERIFY(loaded->editor.tableEditing().sortByColumn(table.first(), 0, true));
            QTRY_VERIFY_WITH_TIMEOUT(layout->settled(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(document->documentLayout()), 20000);
            loaded->settle();
            if (!anywhere)
                continue;
            // Which bands were laid out breaking anywhere: their paragraphs' layouts keep the mode.
            int brokenAnywhere = 0;
            QCOMPARE(loaded->table().bands(), table.bands());
            for (QTextTable *band : table.bands()) {
                bool broken = false;
                bool others = false;
                for (QTextBlock block = document->findBlock(band->firstPosition());
                     block.isValid() && block.position() <= band->lastPosition(); block = block.next()) {
                    broken = broken || block.layout()->textOption().wrapMode() == QTextOption::WrapAnywhere;
                    others = others || block.text().contains(u' ') || block.text().contains(u'/') ||
                             block.text() == QLatin1String("ab-cd");
                }
                QVERIFY2(!(broken && others), "a band of words that break otherwise was laid out breaking anywhere");
                brokenAnywhere += broken ? 1 : 0;
                widerAfter.append(wider(band));
            }
            QCOMPARE(brokenAnywhere > 0, shape == QLatin1String("fitted") || past || merged);
        }
        if (given) {
            // Bands of wide letters stood wider than their frames before the sort; holding digits
            // now, they fit.
            bool nowFitting = false;
            for (qsizetype i = 0; i < widerBefore.size(); ++i)
                nowFitting = nowFitting || (widerBefore.at(i) && !widerAfter.at(i));
            QVERIFY2(nowFitting, qPrintable(QStringLiteral("%1 / %2").arg(widerBefore.count(true)).arg(widerAfter.count(true))));
        }
        QAbstractTextDocumentLayout *layout = shown.text()->documentLayout();
        QAbstractTextDocumentLayout *whole = plain.text()->documentLayout();
        QCOMPARE(plain.text()->blockCount(), shown.text()->blockCount());
        for (QTextBlock a = shown.text()->begin(), b = plain.text()->begin(); a.isValid() && b.isValid();
             a = a.next(), b = b.next()) {
            const QString where = QStringLiteral("paragraph %1 '%2'").arg(a.blockNumber()).arg(a.text());
            QVERIFY2(layout->blockBoundingRect(a) == whole->blockBoundingRect(b), qPrintable(where));
            const QTextLayout *x = a.layout();
            const QTextLayout *y = b.layout();
            QVERIFY2(x->lineCount() == y->lineCount(), qPrintable(where));
            for (int i = 0; i < x->lineCount(); ++i) {
                const QTextLine p = x->lineAt(i);
                const QTextLine q = y->lineAt(i);
                QVERIFY2(p.textStart() == q.textStart() && p.textLength() == q.textLength() &&
                             p.position() == q.position() && p.width() == q.width() &&
                             p.naturalTextWidth() == q.naturalTextWidth() && p.height() == q.height(),
                         qPrintable(where + QStringLiteral(", line %1").arg(i)));
            }
        }
        const QList<QTextTable *> bands = shown.table().bands();
        const QList<QTextTable *> plainBands = plain.table().bands();
        QCOMPARE(bands.size(), plainBands.size());
        for (qsizetype i = 0; i < bands.size(); ++i)
            QCOMPARE(layout->frameBoundingRect(bands.at(i)), whole->frameBoundingRect(plainBands.at(i)));
        QCOMPARE(layout->documentSize(), whole->documentSize());
        QCOMPARE(shown.saved(), plain.saved());
        shown.editor.clearFocus();
        plain.editor.clearFocus();
        for (const int scrolled : {0, 50, 100})
            compareScrolled(shown, plain, shown.editor.verticalScrollBar()->maximum() * scrolled / 100);
    }

    // A command that writes into most of a large table's bands holds Qt's layout while it writes;
    // the end of its edit and the layout as the hold ends each keep the window a while, so a
    // stop comes between them: after the command's last change, and before the page comes back.
    void aStopBetweenTheEditsEndAndTheLayout_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("sort") << QStringLiteral("sort");
        QTest::newRow("insert column") << QStringLiteral("insert column");
        QTest::newRow("delete column") << QStringLiteral("delete column");
    }
    void aStopBetweenTheEditsEndAndTheLayout()
    {
        QFETCH(QString, command);
        const QByteArray json = documentWith({runningSumTable(90)});
        const Banding banding(3, 8);
        Loaded loaded(json, 560, 400);
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(loaded.text()->documentLayout()), 20000);
        const QByteArray before = loaded.saved();
        QTextDocument *document = loaded.text();
        bool held = false;
        bool stoppedSinceChange = false;
        const QMetaObject::Connection changes = connect(document, &QTextDocument::contentsChanged, this, [&] {
            if (document->pageSize().isNull()) {
                held = true;
                stoppedSinceChange = false;
            }
        });
        QTimer stops;
        stops.setInterval(0);
        connect(&stops, &QTimer::timeout, this, [&] {
            if (document->pageSize().isNull())
                stoppedSinceChange = true;
        });
        stops.start();
        const int delay = std::exchange(velm::editor::tableProgressDelayMs, 1 << 30);
        const int slice = std::exchange(velm::editor::tableProgressSliceMs, 0);
        QTextTable *first = loaded.table().first();
        if (command == QLatin1String("sort"))
            QVERIFY(loaded.editor.tableEditing().sortByColumn(first, 0, false));
        else if (command == QLatin1String("insert column"))
            loaded.editor.insertTableColumn(first, 1);
        else
            loaded.editor.deleteTableColumn(first, 1);
        velm::editor::tableProgressDelayMs = delay;
        velm::editor::tableProgressSliceMs = slice;
        stops.stop();
        disconnect(changes);
        QVERIFY(held);
        QVERIFY2(stoppedSinceChange, "the held layout came back right after the edit's end");
        QVERIFY(!document->pageSize().isNull());
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(document->documentLayout()), 20000);
        loaded.editor.clearFocus();
        loaded.settle();
        const QByteArray changed = loaded.saved();
        QVERIFY(changed != before);
        const QImage image = loaded.editor.viewport()->grab().toImage();
        Loaded again(changed, 560, 400);
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(again.text()->documentLayout()), 20000);
        sameCaretAndView(loaded, again);
        QCOMPARE(again.saved(), changed);
        QVERIFY(again.editor.viewport()->grab().toImage() == image);
        loaded.editor.undo();
        loaded.settle();
        QCOMPARE(loaded.saved(), before);
        loaded.editor.redo();
        loaded.settle();
        QCOMPARE(loaded.saved(), changed);
    }

    // A column put in or taken away through the table menu remakes every band of a large table
    // while Qt's layout is held: the note then underlines what it underlines opened again from
    // its save, in the cells and in the paragraphs around the table, and Undo and Redo underline
    // it as before and after.
    void columnCommandsUnderlineWhatTheyShow_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("column");
        QTest::newRow("insert column right") << QStringLiteral("Insert Column Right") << 0;
        QTest::newRow("insert column left") << QStringLiteral("Insert Column Left") << 1;
        QTest::newRow("delete column") << QStringLiteral("Delete Column") << 1;
    }
    void columnCommandsUnderlineWhatTheyShow()
    {
        QFETCH(QString, item);
        QFETCH(int, column);
        const int savedDelay = std::exchange(velm::editor::tableProgressDelayMs, 0);
        const int savedSlice = std::exchange(velm::editor::tableProgressSliceMs, 0);
        const auto restore = qScopeGuard([&] {
            velm::editor::tableProgressDelayMs = savedDelay;
            velm::editor::tableProgressSliceMs = savedSlice;
        });
        QTemporaryDir data;
        qputenv("VELMORA_DATA_DIR", data.path().toUtf8());
        velm::editor::SpellChecker &spelling = velm::editor::SpellChecker::instance();
        QVERIFY2(spelling.isAvailable(), "the en-US Hunspell dictionary is missing");
        spelling.checkWhileTyping = true;
        spelling.privateMode = false;
        QStringList rows;
        for (int r = 0; r < 40; ++r)
            rows.append(QStringLiteral("%1|%2|=A%3*2~%4")
                            .arg(r)
                            .arg(r == 7 ? QStringLiteral("vaxhoodle") : r == 30 ? QStringLiteral("glimpf words")
                                                                                 : QStringLiteral("words"))
                            .arg(r + 1)
                            .arg(2 * r));
        const QByteArray json =
            editorfixture::docJson(paragraph("a zorblat before") + "," + tableText(rows.join(QStringLiteral(" / "))) +
                                   "," + paragraph("a quindle after"));
        const Banding banding(3, 8);
        Loaded loaded(json, 560, 400);
        QVERIFY(loaded.table().isBanded());
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        const QStringList before{QStringLiteral("zorblat"), QStringLiteral("vaxhoodle"), QStringLiteral("glimpf"),
                                 QStringLiteral("quindle")};
        QTRY_COMPARE(underlinedWords(loaded), before);
        const QByteArray saved = loaded.saved();
        QVERIFY(chooseFromTableMenu(loaded, 20, column, item));
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        const QByteArray changed = loaded.saved();
        QVERIFY(changed != saved);
        // Taking column 1 away takes its words with it.
        const QStringList after = item == QLatin1String("Delete Column")
                                      ? QStringList{QStringLiteral("zorblat"), QStringLiteral("quindle")}
                                      : before;
        QTRY_COMPARE(underlinedWords(loaded), after);
        Loaded again(changed, 560, 400);
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(again), 20000);
        QTRY_COMPARE(underlinedWords(again), after);
        loaded.editor.clearFocus();
        again.editor.clearFocus();
        loaded.settle();
        again.settle();
        QVERIFY(loaded.editor.viewport()->grab().toImage() == again.editor.viewport()->grab().toImage());

        loaded.editor.undo();
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        QTRY_COMPARE(underlinedWords(loaded), before);
        QCOMPARE(loaded.saved(), saved);
        loaded.editor.redo();
        QTRY_VERIFY_WITH_TIMEOUT(spellingAndLayoutDone(loaded), 20000);
        QTRY_COMPARE(underlinedWords(loaded), after);
        QCOMPARE(loaded.saved(), changed);
    }

    // As Undo or Redo of a descending sort over a large table held in bands ends, the bands the
    // window shows are laid out one at a time, the window's timers running before each after the
    // first, and the editor paints none of those wholly in view before they are laid out. The note
    // is left as Qt's Undo and Redo of the whole step leave it: the same save, which opens again to
    // the same, the same cells, caret, history and picture, at the top of the note and scrolled
    // into the table.
    void shownBandsLaidOutOneAtATimeAsTheStepEnds_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("scrolled");
        QTest::addRow("by A, at the top") << 0 << 0;
        QTest::addRow("by A, scrolled down") << 0 << 55;
        QTest::addRow("by B, scrolled down a little") << 1 << 30;
    }
    void shownBandsLaidOutOneAtATimeAsTheStepEnds()
    {
        QFETCH(int, column);
        QFETCH(int, scrolled);
        QRandomGenerator random(53 + quint32(column));
        const QJsonObject table = variedTable(random, 60, false);
        const QByteArray json = editorfixture::docJson(paragraph("before") + "," +
                                                       QJsonDocument(table).toJson(QJsonDocument::Compact) +
                                                       "," + paragraph("after"));
        const Banding banding(3, 8);
        const Held fewest(velm::editor::historyPartChanges, 1);
        const Held delay(velm::editor::tableProgressDelayMs, 1 << 30);
        const Held slice(velm::editor::tableProgressSliceMs, 0);
        const auto restore = qScopeGuard([] { TableEditing::historyInParts = true; });
        Loaded parts(json, 560, 400);
        Loaded whole(json, 560, 400);
        parts.editor.setCursorWidth(0);
        whole.editor.setCursorWidth(0);
        QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(parts.text()->documentLayout()), 20000);
        const QByteArray original = parts.saved();
        for (Loaded *note : {&parts, &whole}) {
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(note->text()->documentLayout()), 20000);
            QVERIFY(note->editor.tableEditing().sortByColumn(note->table().first(), column, false));
            note->settle();
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(note->text()->documentLayout()), 20000);
            note->editor.setFocus();
        }
        const QByteArray sorted = parts.saved();
        QVERIFY(sorted != original);
        QCOMPARE(whole.saved(), sorted);
        QTextDocument *document = parts.text();
        // The bands of the table the window shows, and whether each is laid out, read without
        // having any laid out.
        const auto shownBands = [&](bool wholly) {
            QList<QTextTable *> shown;
            const QRectF view = QRectF(parts.editor.viewport()->rect())
                                    .translated(0, parts.editor.verticalScrollBar()->value());
            const BandedTable table = parts.table();
            const auto *bands = dynamic_cast<const velm::editor::BandLayout *>(document->documentLayout());
            for (QTextTable *band : table.bands()) {
                // A waiting band's place, read without having it laid out.
                const std::optional<QRectF> kept = bands ? bands->keptPlace(band) : std::nullopt;
                const QRectF place = kept ? *kept : document->documentLayout()->frameBoundingRect(band);
                if (wholly ? place.top() >= view.top() && place.bottom() <= view.bottom()
                           : place.bottom() >= view.top() && place.top() <= view.bottom())
                    shown.append(band);
            }
            return shown;
        };
        const auto laidOut = [&](QTextTable *band) {
            const QTextBlock last = document->findBlock(band->lastPosition());
            for (QTextBlock block = document->findBlock(band->firstPosition()); block.isValid(); block = block.next()) {
                if (block.isVisible() && (!block.layout() || block.layout()->lineCount() == 0))
                    return false;
                if (block == last)
                    break;
            }
            return true;
        };
        bool counting = false;
        // The runs of the window's timers during the step after the page came back.
        int runs = 0;
        int paintedHalf = 0;
        QTimer probe;
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, this, [&] { runs += counting && !document->pageSize().isNull(); });
        probe.start();
        struct Paints : QObject {
            std::function<void()> painted;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint)
                    painted();
                return false;
            }
        } paints;
        // A paint lays out a band at the view's edge that still waits as it meets it; the bands
        // wholly in view where the window paints are laid out before.
        paints.painted = [&] {
            const QList<QTextTable *> shown = shownBands(true);
            if (counting && !std::all_of(shown.begin(), shown.end(), laidOut))
                ++paintedHalf;
        };
        parts.editor.viewport()->installEventFilter(&paints);
        for (const bool undoing : {true, false}) {
            for (Loaded *note : {&parts, &whole}) {
                const int value = note->editor.verticalScrollBar()->maximum() * scrolled / 100;
                note->editor.verticalScrollBar()->setValue(value);
                note->settle();
            }
            QVERIFY2(shownBands(false).size() >= 3, "too few bands shown");
            runs = 0;
            paintedHalf = 0;
            for (Loaded *note : {&parts, &whole}) {
                TableEditing::historyInParts = note == &parts;
                counting = note == &parts;
                if (undoing)
                    QTest::keyClick(&note->editor, Qt::Key_Z, Qt::ControlModifier);
                else
                    QTest::keyClick(&note->editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                counting = false;
            }
            TableEditing::historyInParts = true;
            // The window ran between the bands laid out as the step ended, inside the step, and once
            // more after them.
            QVERIFY2(runs >= 2, qPrintable(QStringLiteral("the window ran %1 times as the step ended").arg(runs)));
            QCOMPARE(paintedHalf, 0);
            for (Loaded *note : {&parts, &whole}) {
                note->settle();
                QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(note->text()->documentLayout()), 20000);
            }
            const QByteArray saved = parts.saved();
            QCOMPARE(whole.saved(), saved);
            QCOMPARE(saved, undoing ? original : sorted);
            QCOMPARE(parts.text()->availableUndoSteps(), whole.text()->availableUndoSteps());
            QCOMPARE(parts.text()->isRedoAvailable(), whole.text()->isRedoAvailable());
            QCOMPARE(parts.editor.textCursor().position(), whole.editor.textCursor().position());
            QCOMPARE(parts.editor.textCursor().anchor(), whole.editor.textCursor().anchor());
            QCOMPARE(parts.editor.verticalScrollBar()->value(), whole.editor.verticalScrollBar()->value());
            comparePictures(whole.editor.viewport()->grab().toImage(), parts.editor.viewport()->grab().toImage());
            compareCells(parts, whole);
            if (QTest::currentTestFailed())
                return;
            Loaded again(saved, 560, 400);
            again.editor.setCursorWidth(0);
            QTRY_VERIFY_WITH_TIMEOUT(velm::editor::layoutFinished(again.text()->documentLayout()), 20000);
            QCOMPARE(again.saved(), saved);
            compareScrolled(again, parts, parts.editor.verticalScrollBar()->value());
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(parts.saved(), sorted);
    }
};

VELM_TEST_MAIN(TestTableBands)

#include "tst_tablebands.moc"

} // namespace tst_tablebands
