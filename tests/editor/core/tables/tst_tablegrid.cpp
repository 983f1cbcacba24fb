#include "tablefixture.h"

#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QPainter>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <cmath>
#include <memory>

// Tables are laid out without borders and the editor paints their grid. Held against the plain
// form they replace, tables Qt lays out and paints with collapsed borders (tableLook): the same
// geometry, the same pixels, the same saves.
namespace tst_tablegrid {

using namespace tablefixture;
using velm::editor::NoteEditor;

namespace {

// Every cell's format with the whole character format of its first paragraph merged in, as the
// paragraph would have it outside a table.
void mergeParagraphFormats(NoteEditor &editor)
{
    QTextTable *table = tableOf(editor);
    for (int r = 0; r < table->rows(); ++r) {
        for (int c = 0; c < table->columns(); ++c) {
            QTextTableCell cell = table->cellAt(r, c);
            if (cell.row() != r || cell.column() != c)
                continue;
            const QTextBlock first = editor.QTextEdit::document()->findBlock(cell.firstPosition());
            QTextCharFormat merged = cell.format();
            merged.merge(velm::editor::typingFormat(first, {}, editor.style()));
            cell.setFormat(merged);
        }
    }
}

// Shows the editor's tables in their plain form: collapsed borders laid out and painted by Qt,
// cells carrying their first paragraph's whole character format.
void showPlainForm(NoteEditor &editor)
{
    velm::editor::restoreTableLooks(editor.QTextEdit::document());
    mergeParagraphFormats(editor);
    QCoreApplication::processEvents();
}

// ImageMagick's count of the pixels that differ between the two pictures.
qint64 differingPixels(const QImage &a, const QImage &b, QString *failure)
{
    QTemporaryDir folder;
    const QString first = folder.filePath(QStringLiteral("a.png"));
    const QString second = folder.filePath(QStringLiteral("b.png"));
    if (!a.save(first) || !b.save(second)) {
        *failure = QStringLiteral("the pictures could not be saved");
        return -1;
    }
    QProcess compare;
    compare.start(QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), first, second,
                                              QStringLiteral("null:")});
    if (!compare.waitForFinished(60000) || compare.exitStatus() != QProcess::NormalExit || compare.exitCode() > 1) {
        *failure = QString::fromUtf8(compare.readAllStandardError());
        return -1;
    }
    bool ok = false;
    const qint64 count = QString::fromUtf8(compare.readAllStandardError()).trimmed().section(u' ', 0, 0).toLongLong(&ok);
    if (!ok)
        *failure = QStringLiteral("compare printed no count");
    return ok ? count : -1;
}

// Where every cell's first paragraph and the paragraph after the table stand.
QList<QRectF> cellPlaces(NoteEditor &editor)
{
    QTextDocument *document = editor.QTextEdit::document();
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    QTextTable *table = tableOf(editor);
    QList<QRectF> places;
    for (int r = 0; r < table->rows(); ++r) {
        for (int c = 0; c < table->columns(); ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            if (cell.row() == r && cell.column() == c)
                places.append(layout->blockBoundingRect(document->findBlock(cell.firstPosition())));
        }
    }
    places.append(layout->blockBoundingRect(document->lastBlock()));
    places.append(layout->frameBoundingRect(table));
    return places;
}

// Whether the table's columns are fitted to the page: whole pixels, fixed, each within a pixel of
// an even share, together no wider than the width Qt gives them.
bool fittedToPage(NoteEditor &editor)
{
    QTextDocument *document = editor.QTextEdit::document();
    QTextTable *table = tableOf(editor);
    const QList<QTextLength> columns = table->format().columnWidthConstraints();
    const QTextFrameFormat root = document->rootFrame()->frameFormat();
    const double available = document->pageSize().width() - root.leftMargin() - root.rightMargin() - 4;
    if (columns.size() != table->columns())
        return false;
    double sum = 0;
    for (const QTextLength &column : columns) {
        if (column.type() != QTextLength::FixedLength || column.rawValue() != std::round(column.rawValue()) ||
            std::abs(column.rawValue() - available / table->columns()) >= 1)
            return false;
        sum += column.rawValue();
    }
    return sum <= available;
}

// A table whose first column has a cell three rows tall, beside a cell two columns wide and two
// rows tall.
QString tallCells()
{
    return QStringLiteral("#A|#B|#C|#D / {1x3}tall|x|y|z / p|{2x2}q / s / u|v|w|k");
}

enum class Action { none, select, reference, typeIntoEmpty, largerText };

// What the user does before the picture is taken: nothing, select cells with Shift and the
// arrows, write a formula whose references the overlay boxes, type into the empty cells of the
// first two rows, or choose a larger text size.
void act(Shown &shown, Action action)
{
    if (action == Action::typeIntoEmpty) {
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < shown.table()->columns(); ++c) {
                if (!shown.cell(r, c).isEmpty())
                    continue;
                shown.putCursor(r, c);
                QTest::keyClicks(&shown.editor, QStringLiteral("yes 7"));
            }
        }
        // The caret stays out of the picture's way.
        shown.putCursor(2, 0);
    } else if (action == Action::largerText) {
        shown.editor.setTextSize(19);
    } else if (action == Action::select) {
        shown.putCursor(1, 0);
        QTest::keyClick(&shown.editor, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(&shown.editor, Qt::Key_Down, Qt::ShiftModifier);
    } else if (action == Action::reference) {
        shown.putCursor(2, 2);
        shown.settle();
        QTest::keyClick(&shown.editor, Qt::Key_F2);
        QVERIFY(shown.tables().formulaEntry());
        shown.field()->end(false);
        QTest::keyClicks(shown.field(), QStringLiteral("+SUM(A1:B2)"));
    }
    shown.settle();
}

} // namespace

class TestTableGrid : public QObject {
    Q_OBJECT

private slots:
    void init() { QApplication::clipboard()->clear(); }

    // Every cell, the table's frame and what follows it stand where the collapsed table with the
    // same columns puts them. The columns share the width in whole pixels and never reach past
    // the page, where Qt's own rounding of percentage columns sometimes did (and the table then
    // stood a pixel or two wider than the page); at widths where it didn't, nothing moved at all.
    void laidOutLikeTheLook_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("width");
        for (const int width : {300, 541, 640, 777, 1000, 1001}) {
            QTest::addRow("3 x 3 at %d", width) << QStringLiteral("a|b|c / d|e|f / g|h|i") << width;
            QTest::addRow("spans and wrapping at %d", width)
                << QStringLiteral("#one two three four five|#b|#c|#d|#e|#f|#g / {2x2}merged across|x|y|z|w|v / p|q|r|s|t")
                << width;
        }
        QTest::addRow("ten columns at 1000") << QStringLiteral("a|b|c|d|e|f|g|h|i|j / 1|2|3|4|5|6|7|8|9|10") << 1000;
        QTest::addRow("ten columns at 1001") << QStringLiteral("a|b|c|d|e|f|g|h|i|j / 1|2|3|4|5|6|7|8|9|10") << 1001;
        QTest::addRow("formula margin") << QStringLiteral("1|2|=A1+B1~3") << 640;
        QTest::addRow("one column") << QStringLiteral("only / cell") << 640;
    }
    void laidOutLikeTheLook()
    {
        QFETCH(QString, notation);
        QFETCH(int, width);
        Shown laid(notation, true);
        Shown plain(notation, true);
        Shown sameColumns(notation, true);
        Shown percentages(notation, true);
        for (Shown *shown : {&laid, &plain, &sameColumns, &percentages})
            shown->editor.resize(width, 480);
        laid.settle();
        showPlainForm(plain.editor);
        showPlainForm(sameColumns.editor);
        QVERIFY(velm::editor::paintsOwnGrid(laid.table()->format()));
        QVERIFY(!velm::editor::paintsOwnGrid(plain.table()->format()));

        QTextDocument *document = laid.editor.QTextEdit::document();
        QAbstractTextDocumentLayout *layout = document->documentLayout();
        const QList<QTextLength> columns = laid.table()->format().columnWidthConstraints();
        QVERIFY(fittedToPage(laid.editor));
        const QTextFrameFormat root = document->rootFrame()->frameFormat();
        const double available = document->pageSize().width() - root.leftMargin() - root.rightMargin() - 4;
        // Nothing reaches past the page: Qt widens the root frame when a table does.
        QCOMPARE(layout->frameBoundingRect(document->rootFrame()).width(), document->pageSize().width());
        QVERIFY(layout->frameBoundingRect(laid.table()).width() <= available + 4);

        QTextTableFormat given = sameColumns.table()->format();
        given.setColumnWidthConstraints(columns);
        sameColumns.table()->setFormat(given);
        sameColumns.settle();
        QCOMPARE(cellPlaces(laid.editor), cellPlaces(sameColumns.editor));
        // Code that reasons about the table's geometry reads its look, and gets the same edges.
        QCOMPARE(laid.edges().columns, sameColumns.edges().columns);
        QCOMPARE(laid.edges().rows, sameColumns.edges().rows);

        // The laid-out form with Qt's percentage columns, as it was before the columns were
        // fitted, stands where the collapsed table does; where it stayed inside the page, the
        // fitted table stands there too.
        QTextTableFormat shares = percentages.table()->format();
        shares.setColumnWidthConstraints(velm::editor::tableLook(shares).columnWidthConstraints());
        shares.clearProperty(velm::editor::TableEvenColumns);
        percentages.table()->setFormat(shares);
        percentages.settle();
        QCOMPARE(cellPlaces(percentages.editor), cellPlaces(plain.editor));
        QAbstractTextDocumentLayout *sharesLayout = percentages.editor.QTextEdit::document()->documentLayout();
        if (sharesLayout->frameBoundingRect(percentages.table()).width() <= available + 4) {
            QCOMPARE(cellPlaces(laid.editor), cellPlaces(plain.editor));
            QCOMPARE(laid.edges().columns, plain.edges().columns);
        } else {
            QVERIFY(cellPlaces(laid.editor) != cellPlaces(plain.editor));
        }
    }

    // Fitting the columns to the width is layout, not an edit: no undo step, no edited signal,
    // the note not marked changed. A command that changes the number of columns, and its undo
    // and redo, find the columns fitted again.
    void fittingIsNoEdit()
    {
        Shown shown(QStringLiteral("#Item|#Q1|#Q2 / Rent|100|120 / Food|40|60"), true);
        shown.settle();
        QTextDocument *document = shown.editor.QTextEdit::document();
        QSignalSpy edited(&shown.editor, &NoteEditor::edited);
        const int steps = document->availableUndoSteps();
        const auto fitted = [&] { return fittedToPage(shown.editor); };
        QVERIFY(fitted());
        for (const int width : {777, 500, 1001}) {
            shown.editor.resize(width, 480);
            shown.settle();
            QVERIFY2(fitted(), qPrintable(QStringLiteral("at %1").arg(width)));
        }
        QCOMPARE(document->availableUndoSteps(), steps);
        QCOMPARE(edited.count(), 0);
        QVERIFY(!document->isModified());

        const QList<QTextLength> three = shown.table()->format().columnWidthConstraints();
        shown.editor.insertTableColumn(shown.table(), 3);
        shown.settle();
        QCOMPARE(shown.table()->columns(), 4);
        QVERIFY(fitted());
        shown.editor.deleteTableColumn(shown.table(), 0);
        shown.editor.deleteTableColumn(shown.table(), 0);
        shown.settle();
        QCOMPARE(shown.table()->columns(), 2);
        QVERIFY(fitted());
        shown.editor.undo();
        shown.editor.undo();
        shown.settle();
        QVERIFY(fitted());
        shown.editor.undo();
        shown.settle();
        QCOMPARE(shown.table()->columns(), 3);
        QCOMPARE(shown.table()->format().columnWidthConstraints(), three);
        QCOMPARE(document->availableUndoSteps(), steps);
        shown.editor.redo();
        shown.settle();
        QCOMPARE(shown.table()->columns(), 4);
        QVERIFY(fitted());
        // The look, and what a save writes, know nothing of the pixels.
        const QTextTableFormat look = velm::editor::tableLook(shown.table()->format());
        QCOMPARE(look.columnWidthConstraints(),
                 QList<QTextLength>(4, QTextLength(QTextLength::PercentageLength, 25)));
        const QJsonDocument saved(shown.editor.document(nullptr)->toJson());
        QVERIFY(saved.toJson(QJsonDocument::Compact).contains(R"("colwidth":null)"));
        QVERIFY(!saved.toJson(QJsonDocument::Compact).contains(R"("colwidth":[)"));
    }

    // The pictures of the two forms, compared by ImageMagick: not one pixel differs, in either
    // look, plain or with a header row, spans, a selection or a formula's boxed references.
    void paintedLikeTheLook_data()
    {
        QTest::addColumn<QString>("notation");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("dark");
        const QString plain = QStringLiteral("Item|Q1|Q2 / Rent|100|120 / Food|40|60");
        const QString header = QStringLiteral("#Item|#Q1|#Q2 / Rent|100|120 / Food|40|60");
        const QString spans = QStringLiteral("#Item|#Q1|#Q2|#Q3 / {2x2}Both|x|y / p|q / {3x1}wide|end");
        const QString formulas = QStringLiteral("#Item|#Q1|#Total / Rent|100|=B2~100 / Food|40|=B3~40");
        const QString rowsSpanned = tallCells();
        for (const bool dark : {false, true}) {
            const char *look = dark ? "dark" : "light";
            QTest::addRow("plain, %s", look) << plain << int(Action::none) << dark;
            QTest::addRow("header row, %s", look) << header << int(Action::none) << dark;
            QTest::addRow("spans, %s", look) << spans << int(Action::none) << dark;
            QTest::addRow("rows spanned, %s", look) << rowsSpanned << int(Action::none) << dark;
            QTest::addRow("selected, %s", look) << header << int(Action::select) << dark;
            QTest::addRow("references boxed, %s", look) << formulas << int(Action::reference) << dark;
            QTest::addRow("typed into empty cells, %s", look)
                << QStringLiteral("#Item|#|#Q2 / Rent||120 / Food|40|60") << int(Action::typeIntoEmpty) << dark;
            QTest::addRow("larger text, %s", look)
                << QStringLiteral("#Item|#|#Q2 / Rent||120 / Food|40|60") << int(Action::largerText) << dark;
        }
    }
    void paintedLikeTheLook()
    {
        QFETCH(QString, notation);
        QFETCH(int, action);
        QFETCH(bool, dark);
        if (QStandardPaths::findExecutable(QStringLiteral("compare")).isEmpty())
            QSKIP("ImageMagick's compare is not installed (scripts/install-deps installs it)");
        // One editor at a time, so that each has the focus (and its caret, which does not blink
        // here) when its picture is taken.
        const int flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        QRect lastColumn;
        QColor border;
        const auto picture = [&](bool plainForm) {
            Shown shown(notation, true);
            if (dark)
                shown.editor.setPalette(editorfixture::darkPalette());
            shown.editor.resize(560, 320);
            shown.settle();
            // A restyle derives the cells' formats again, so the plain form is shown after it.
            const bool restyles = Action(action) == Action::largerText;
            if (plainForm && !restyles)
                showPlainForm(shown.editor);
            act(shown, Action(action));
            if (plainForm && restyles)
                showPlainForm(shown.editor);
            const auto edges = shown.edges();
            lastColumn = QRectF(QPointF(edges.columns.back() - 20, edges.rows.front() - 3),
                                QPointF(edges.columns.back() - 19, edges.rows.back() + 3))
                             .toAlignedRect();
            border = shown.editor.style().borderColor;
            return shown.editor.grab().toImage();
        };
        const QImage laidPicture = picture(false);
        const QImage plainPicture = picture(true);
        QApplication::setCursorFlashTime(flashTime);
        QString failure;
        const qint64 differing = differingPixels(laidPicture, plainPicture, &failure);
        if (differing != 0) {
            if (const QString folder = qEnvironmentVariable("VELMORA_TEST_GRABS"); !folder.isEmpty()) {
                QDir().mkpath(folder);
                const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
                laidPicture.save(QDir(folder).filePath(name + QStringLiteral("-laid.png")));
                plainPicture.save(QDir(folder).filePath(name + QStringLiteral("-plain.png")));
            }
        }
        QVERIFY2(differing == 0, qPrintable(failure.isEmpty() ? QStringLiteral("%1 pixels differ").arg(differing)
                                                             : failure));
        // The grid is there at all: the last column crosses row lines in the border colour.
        int lines = 0;
        for (int y = lastColumn.top(); y <= lastColumn.bottom(); ++y)
            lines += laidPicture.pixel(lastColumn.left(), y) == border.rgb() ? 1 : 0;
        QVERIFY2(lines >= 2, qPrintable(QStringLiteral("%1 lines").arg(lines)));
    }

    // The grid painted in strips, as paint events ask for it, is the grid painted at once: strips
    // whose top falls inside a cell that comes down from the row above, between rows, and on a
    // row's line; the note's tables above the strip left out of the walk paint nothing there.
    void paintedInStripsLikeAtOnce_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("7 px strips") << 7;
        QTest::newRow("23 px strips") << 23;
        QTest::newRow("61 px strips") << 61;
    }
    void paintedInStripsLikeAtOnce()
    {
        QFETCH(int, height);
        NoteEditor editor;
        const QByteArray table = tableText(tallCells());
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(
            table + "," + paragraph("between") + "," + table + "," + paragraph("between") + "," + table)));
        editor.resize(560, 900);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTextDocument *document = editor.QTextEdit::document();
        QTRY_VERIFY(velm::editor::layoutFinished(document->documentLayout()));
        const QSizeF size = document->documentLayout()->documentSize();
        const auto paint = [&](const QRectF &clip) {
            QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setClipRect(clip);
            velm::editor::paintTableGrids(&painter, document, clip, QPointF());
            return image;
        };
        const QImage whole = paint(QRectF(QPointF(), size));
        QImage strips(whole.size(), whole.format());
        strips.fill(Qt::transparent);
        {
            QPainter painter(&strips);
            for (int top = 0; top < size.height(); top += height) {
                const QRectF strip(0, top, size.width(), height);
                painter.setClipRect(strip);
                painter.drawImage(QPointF(), paint(strip));
            }
        }
        int lines = 0;
        for (int y = 0; y < whole.height(); ++y)
            lines += qAlpha(whole.pixel(whole.width() / 2, y)) > 0 ? 1 : 0;
        QVERIFY2(lines >= 15, qPrintable(QStringLiteral("%1 lines").arg(lines)));
        QCOMPARE(strips, whole);
    }

    // Seeded sequences of every table command over both forms: after each step the saved
    // documents are equal, and equal to what a reloaded save shows.
    void commandsSaveLikeTheLook_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 6; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void commandsSaveLikeTheLook()
    {
        QFETCH(quint32, seed);
        const QString notation = QStringLiteral("#Name|#A|#B|#Sum / x|3|4|=B2+C2~7 / y|1|{2x1}wide / z|8|2|=SUM(B4:C4)~10 / "
                                                "w|5|6|=B5+C5~11");
        Shown laid(notation, true);
        Shown plain(notation, true);
        showPlainForm(plain.editor);
        QRandomGenerator random(seed);
        for (int step = 0; step < 24; ++step) {
            const int kind = random.bounded(10);
            QString done;
            for (Shown *shown : {&laid, &plain}) {
                // Both editors draw the same numbers.
                QRandomGenerator same(seed * 1000 + quint32(step));
                QTextTable *table = shown->table();
                NoteEditor &editor = shown->editor;
                const int row = int(same.bounded(quint32(table->rows())));
                const int column = int(same.bounded(quint32(table->columns())));
                switch (kind) {
                case 0: editor.insertTableRow(table, row); done = QStringLiteral("insert row %1").arg(row); break;
                case 1: editor.insertTableColumn(table, column); done = QStringLiteral("insert column %1").arg(column); break;
                case 2: editor.deleteTableRow(table, row); done = QStringLiteral("delete row %1").arg(row); break;
                case 3: editor.deleteTableColumn(table, column); done = QStringLiteral("delete column %1").arg(column); break;
                case 4:
                    shown->tables().moveRow(table, row, row == 0 ? 1 : -1);
                    done = QStringLiteral("move row %1").arg(row);
                    break;
                case 5:
                    shown->tables().moveColumn(table, column, column == 0 ? 1 : -1);
                    done = QStringLiteral("move column %1").arg(column);
                    break;
                case 6:
                    shown->tables().sortByColumn(table, column, row % 2 == 0);
                    done = QStringLiteral("sort by %1").arg(column);
                    break;
                case 7: {
                    // A grid copied from the table's top left and pasted at the drawn cell.
                    QTextCursor cursor(table->cellAt(0, 0).firstCursorPosition());
                    cursor.setPosition(table->cellAt(std::min(1, table->rows() - 1), std::min(1, table->columns() - 1))
                                           .lastPosition(),
                                       QTextCursor::KeepAnchor);
                    editor.setTextCursor(cursor);
                    std::unique_ptr<QMimeData> copied(shown->tables().copySelection());
                    shown->putCursor(row, column);
                    if (copied)
                        shown->tables().paste(copied.get());
                    done = QStringLiteral("paste at %1,%2").arg(row).arg(column);
                    break;
                }
                case 8: editor.undo(); done = QStringLiteral("undo"); break;
                default: editor.redo(); done = QStringLiteral("redo"); break;
                }
                shown->settle();
            }
            const auto laidSave = laid.editor.document(nullptr);
            const auto plainSave = plain.editor.document(nullptr);
            QVERIFY(laidSave && plainSave);
            QVERIFY2(*laidSave == *plainSave, qPrintable(QStringLiteral("step %1: %2").arg(step).arg(done)));
            QVERIFY(laid.table() && plain.table());
            QCOMPARE(savedTable(laid.editor), shownTable(laid.editor));
            QCOMPARE(shownTable(laid.editor), shownTable(plain.editor));
        }
    }

    // A cell's format holds only what its first paragraph's character format has beyond a plain
    // paragraph's; what an earlier paragraph format left there goes.
    void cellsCarryOnlyTheirOwnCharacters()
    {
        Shown shown(QStringLiteral("#Head|#B / x|y"), true);
        const auto cellFormat = [&](int row, int column) { return shown.table()->cellAt(row, column).format(); };
        for (const double size : {15.0, 19.0}) {
            shown.editor.setTextSize(size);
            QCOMPARE(shown.editor.QTextEdit::document()->defaultFont(), shown.editor.style().font);
            QVERIFY(!cellFormat(1, 0).hasProperty(QTextFormat::FontFamilies));
            QVERIFY(!cellFormat(1, 0).hasProperty(QTextFormat::FontPixelSize));
            QVERIFY(!cellFormat(1, 0).hasProperty(QTextFormat::ForegroundBrush));
            QVERIFY(!cellFormat(0, 0).hasProperty(QTextFormat::FontPixelSize));
            QCOMPARE(cellFormat(0, 0).fontWeight(), int(QFont::Bold));
            QVERIFY(cellFormat(0, 0).boolProperty(velm::editor::CellHeader));
        }
        // Qt hands the document the widget's font when that changes; the cells keep the style's.
        QFont other(QStringLiteral("Serif"));
        other.setPixelSize(31);
        shown.editor.setFont(other);
        QCOMPARE(shown.editor.QTextEdit::document()->defaultFont(), shown.editor.style().font);

        const velm::editor::Style &style = shown.editor.style();
        const QTextCharFormat plain = velm::editor::plainParagraphFormat(style);
        velm::blocks::Block task;
        velm::blocks::Level item;
        item.kind = velm::blocks::LevelKind::task;
        task.levels.append(item);
        task.checked = true;
        const QTextCharFormat finished = velm::editor::applyMarks({}, task, style);
        QTextCharFormat bold = plain;
        bold.setFontWeight(QFont::Bold);
        const QTextCharFormat wasBold = velm::editor::cellCharFormat(cellFormat(1, 0), bold, plain);
        QCOMPARE(wasBold.fontWeight(), int(QFont::Bold));
        const QTextCharFormat nowFinished = velm::editor::cellCharFormat(wasBold, finished, plain);
        QVERIFY(!nowFinished.hasProperty(QTextFormat::FontWeight));
        QCOMPARE(nowFinished.foreground(), finished.foreground());
        QVERIFY(nowFinished.fontStrikeOut());
        QVERIFY(!nowFinished.hasProperty(QTextFormat::FontFamilies));
        QVERIFY(nowFinished.boolProperty(velm::editor::CellCovered) == cellFormat(1, 0).boolProperty(velm::editor::CellCovered));
    }

    // The room a table keeps below itself for the paragraph after it is given back exactly: after
    // the form changes (the margin it is part of moves), and after a new bottom margin was set
    // over it, which is then the table's own; no margin ever goes below the table's own.
    void roomBelowFollowsTheMarginItIsPartOf_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<double>("own");
        QTest::newRow("none") << QString() << 6.0 + 2;
        QTest::newRow("to the look and back") << QStringLiteral("forms") << 6.0 + 2;
        QTest::newRow("to the look") << QStringLiteral("look") << 6.0;
        QTest::newRow("a margin set over it") << QStringLiteral("margin") << 3.0;
        QTest::newRow("a band that is not the last") << QStringLiteral("band") << 0.0;
    }

    void roomBelowFollowsTheMarginItIsPartOf()
    {
        QFETCH(QString, change);
        QFETCH(double, own);
        using velm::editor::TableRoomBelow;
        QTextDocument document;
        QTextCursor cursor(&document);
        const QTextTableFormat laid =
            velm::editor::tableFormat({}, 2, QJsonArray(), velm::editor::editorFont(QPalette(), 15));
        QTextTable *table = cursor.insertTable(1, 2, laid);
        cursor.movePosition(QTextCursor::End);
        QTextBlockFormat roomy;
        roomy.setTopMargin(20);
        cursor.setBlockFormat(roomy);
        cursor.insertText(QStringLiteral("after"));
        QCOMPARE(table->format().bottomMargin(), laid.bottomMargin());

        QVERIFY(velm::editor::keepRoomBelowTables(&document));
        QCOMPARE(table->format().bottomMargin(), 20.0);
        QCOMPARE(table->format().doubleProperty(TableRoomBelow), 20.0 - laid.bottomMargin());
        QVERIFY(!velm::editor::keepRoomBelowTables(&document));

        QTextTableFormat changed = table->format();
        if (change == QLatin1String("forms") || change == QLatin1String("look")) {
            changed = velm::editor::tableLook(changed);
            QCOMPARE(changed.bottomMargin(), 20.0 - 2);
            if (change == QLatin1String("forms"))
                changed = velm::editor::laidOutTable(changed);
        } else if (change == QLatin1String("margin")) {
            changed.setBottomMargin(own);
        } else if (change == QLatin1String("band")) {
            velm::editor::makeBandFormat(changed, 1, true, false);
        }
        table->setFormat(changed);
        velm::editor::keepRoomBelowTables(&document);
        QCOMPARE(table->format().bottomMargin(), std::max(own, 20.0));

        // The paragraph after wants no room: the table's own margin is all that is left.
        cursor.setBlockFormat(QTextBlockFormat());
        QVERIFY(velm::editor::keepRoomBelowTables(&document));
        QCOMPARE(table->format().bottomMargin(), own);
        QVERIFY(!table->format().hasProperty(TableRoomBelow));
        QVERIFY(!velm::editor::keepRoomBelowTables(&document));
    }

    // The two forms convert into each other; formats that are neither pass through untouched.
    void formsConvert()
    {
        const QTextTableFormat laid =
            velm::editor::tableFormat({}, 3, QJsonArray(), velm::editor::editorFont(QPalette(), 15));
        QVERIFY(velm::editor::paintsOwnGrid(laid));
        QCOMPARE(laid.border(), 0.0);
        QVERIFY(!laid.borderCollapse());
        const QTextTableFormat look = velm::editor::tableLook(laid);
        QVERIFY(look.borderCollapse());
        QCOMPARE(look.border(), 1.0);
        QCOMPARE(look.cellPadding(), 6.0);
        QCOMPARE(look.topMargin(), 6.0);
        QCOMPARE(look.bottomMargin(), 6.0);
        QCOMPARE(look.leftMargin(), 0.0);
        QCOMPARE(look.rightMargin(), 0.0);
        QCOMPARE(velm::editor::laidOutTable(look), laid);
        QCOMPARE(velm::editor::tableLook(look), look);
        QCOMPARE(velm::editor::laidOutTable(laid), laid);
        QTextTableFormat thick = look;
        thick.setBorder(3);
        QCOMPARE(velm::editor::laidOutTable(thick), thick);
    }
};

VELM_TEST_MAIN(TestTableGrid)

#include "tst_tablegrid.moc"

} // namespace tst_tablegrid
