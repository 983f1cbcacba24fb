/*
 * Stores a note with a formula table and acts out table editing on it in a real window, saving
 * pictures along the way. createTripBudget makes the note, and tableScreenshotsWith then works
 * through the editor's TableEditing and through synthetic mouse and key events. The stages share
 * one window, one QTextTable pointer and one failure count, and run in a fixed order on the same
 * table. Cell numbers in the code start at 0 while formulas count rows from 1, so row 4, column 1
 * is B5.
 */
#include "harness/tableshots.h"

#include "apps/windows/appearance.h"
#include "apps/windows/listfilters.h"
#include "apps/windows/mainwindow.h"
#include "editor/core/input/editorinteraction.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "harness/inputsteps.h"
#include "harness/picturesteps.h"
#include "harness/samplebuilders.h"
#include "harness/schemesteps.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tables/formulawidgets.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <memory>

namespace velm::app {

namespace {

QJsonObject budgetRow(const QString &item, const QString &cost, const QString &each, const QString &formula = {},
                      const QString &costFormula = {})
{
    return sampleNode("tableRow", {sampleTableCell(item), sampleTableCell(cost, false, costFormula),
                                   sampleTableCell(each, false, formula)});
}

QString createTripBudget(store::Library &library)
{
    // The cell texts are written out beside their formulas and have to be kept in agreement by
    // hand: 4 200 / 2 is 2 100, and 4 200 + 5 600 + 1 500 is 11 300. The last cell of the total
    // row stays empty for the formulas typed later.
    const QJsonObject table = sampleNode(
        "table",
        {sampleNode("tableRow", {sampleTableCell(QStringLiteral("Item"), true), sampleTableCell(QStringLiteral("Cost"), true),
                                 sampleTableCell(QStringLiteral("Each"), true)}),
         budgetRow(QStringLiteral("Flights"), QStringLiteral("4 200 kr"), QStringLiteral("2 100 kr"), QStringLiteral("=B2/2")),
         budgetRow(QStringLiteral("Hotel"), QStringLiteral("5 600 kr"), QStringLiteral("2 800 kr"), QStringLiteral("=B3/2")),
         budgetRow(QStringLiteral("Food"), QStringLiteral("1 500 kr"), QStringLiteral("750 kr"), QStringLiteral("=B4/2")),
         budgetRow(QStringLiteral("Total"), QStringLiteral("11 300 kr"), QString(), QString(),
                   QStringLiteral("=SUM(B2:B4)"))});
    const QJsonArray blocks{sampleNode("paragraph", {sampleText(QStringLiteral("What the October trip costs, for two."))}),
                            table, sampleNode("paragraph", {sampleText(QStringLiteral("Book the hotel by Friday."))})};
    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}});
    return library.createNote(library.defaultNotebookId(), QStringLiteral("Trip budget"), prepared).id;
}

// Looks only at frames directly under the root, so a table nested in another frame isn't found;
// null when there is none. The document keeps ownership.
QTextTable *firstTable(editor::NoteEditor &editor)
{
    for (QTextFrame *frame : editor.document()->rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    }
    return nullptr;
}

void putCursorInCell(editor::NoteEditor &editor, QTextTable &table, int row, int column)
{
    editor.setTextCursor(table.cellAt(row, column).firstCursorPosition());
}

} // namespace

QRectF handleRect(const editor::NoteEditor &editor)
{
    const editor::BlockHandle &handle = editor.interactionState().handle;
    return handle.showing ? handle.rect : QRectF();
}

// The point lies 260 pixels below the grip unless that would pass the limit near the bottom: with
// a viewport 700 high, a grip at y 300 gives 560, and one at 500 gives 660 instead of 760.
QPointF tableDragPoint(const QPointF &grip, int viewportHeight)
{
    return {grip.x() + 8, std::min(grip.y() + 260, double(viewportHeight - 40))};
}

int tableScreenshots(store::Library &library, const QString &folder)
{
    return tableScreenshotsWith(library, folder, handleRect);
}

int tableScreenshotsWith(store::Library &library, const QString &folder,
                         const std::function<QRectF(const editor::NoteEditor &)> &gripOf)
{
    const QString noteId = createTripBudget(library);
    useColorScheme(platform::ColorScheme::Light);

    auto window = std::make_unique<MainWindow>(library);
    window->setListStyle(ListStyle::list);
    applyLook(window.get());
    window->resize(1360, 860);
    window->show();
    window->selectNote(noteId);
    QApplication::processEvents();

    editor::NoteEditor &editor = *window->openNoteView()->editor();
    editor::TableEditing &tables = editor.tableEditing();
    // A line feed for the group separator: the numbers typed here carry no group separator, and
    // the program's own pairing with a decimal comma would be the no-break space.
    tables.setConventions(formulas::Conventions{U',', U'\n'});
    editor.setFocus(Qt::OtherFocusReason);

    QTextTable *table = firstTable(editor);
    if (!table) {
        window->close();
        return 1;
    }

    int failures = 0;
    const WindowShot shot = tablesShot(*window, folder, failures);
    putCursorInCell(editor, *table, 4, 1);
    shot("bar");

    putCursorInCell(editor, *table, 4, 2);
    // The formula goes into C5, and selecting table rows 1 to 3 of column 2 points it at C2:C4.
    tables.insertFunction(QStringLiteral("SUM"));
    tables.selectCells(1, 2, 3, 2);
    shot("typing");
    tables.focusFormulaBar();

    putCursorInCell(editor, *table, 4, 2);
    tables.startFormula();
    // Dividing by zero is deliberate: it commits an error value for the next picture.
    tables.bar()->field->setText(QStringLiteral("=B5/0"));
    tables.commitFormula(editor::TableEditing::backToCell);
    putCursorInCell(editor, *table, 4, 2);
    shot("error");

    // The handle depends on the mouse, so a move without buttons over the Flights row comes before
    // gripOf reads it.
    const QRect flights = editor.cursorRect(table->cellAt(1, 0).firstCursorPosition());
    sendMouse(editor, QEvent::MouseMove, QPointF(flights.center()), Qt::NoButton, Qt::NoButton);
    const QRectF grip = gripOf(editor);
    // One failure stands for both the grip and the drag picture, as there is nothing to press
    // without a grip.
    if (grip.isEmpty()) {
        ++failures;
    } else {
        shot("grip");
        const QPointF g = grip.center();
        sendMouse(editor, QEvent::MouseButtonPress, g, Qt::LeftButton, Qt::LeftButton);
        sendMouse(editor, QEvent::MouseMove, g + QPointF(6, 30), Qt::NoButton, Qt::LeftButton);
        sendMouse(editor, QEvent::MouseMove, tableDragPoint(g, editor.viewport()->height()), Qt::NoButton,
                  Qt::LeftButton);
        shot("drag");
        // Escape comes while the button is still down, to end the drag before the release; the
        // release is back at the grip, not at the hold point.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&editor, &escape);
        sendMouse(editor, QEvent::MouseButtonRelease, g, Qt::LeftButton, Qt::NoButton);
    }
    window->close();
    return failures;
}

} // namespace velm::app
