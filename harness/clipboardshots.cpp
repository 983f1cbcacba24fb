/*
 * Builds a small harbour library and walks one main window through it, saving a picture at each
 * stop. Two text files are stored first: the import of one is failed on purpose, a worker thread
 * reads the other, and only then are the notes made that attach them. Each picture step works on
 * the note shown at that moment, so the note is selected and events are run before the step is
 * called. The shot function and menuShot add failed saves to one count, which is returned at the
 * end.
 */
#include "harness/clipboardshots.h"

#include "apps/windows/mainwindow.h"
#include "document/blocks.h"
#include "editor/core/menus/colourmenus.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "harness/inputsteps.h"
#include "harness/jobdrain.h"
#include "harness/samplebuilders.h"
#include "harness/textshots.h"
#include "notes/noteview.h"
#include "store/content/jobs.h"
#include "store/core/library.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>

#include <memory>
#include <thread>

namespace velm::app {

namespace {

// Handling one event can post another, such as a repaint after a layout, so callers ask for
// several passes.
void eventPasses(int count)
{
    for (int i = 0; i < count; ++i)
        QApplication::processEvents();
}

QString pictureFile(const char *name)
{
    return QStringLiteral("clipboard-") + QString::fromLatin1(name) + QStringLiteral(".png");
}

// A menu that is already open: grabbed as it stands, with the same file name as a shot.
void menuShot(QMenu &menu, const QString &folder, const char *name, int &failures)
{
    eventPasses(2);
    if (!savePicture(menu, folder, pictureFile(name)))
        ++failures;
}

// The text is copied because QBuffer takes a pointer to a changeable array; copy and buffer both
// live until addResource has returned.
store::Resource storeText(store::Library &library, const QString &fileName, const QByteArray &text)
{
    QByteArray bytes = text;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return library.addResource(buffer, fileName, QString(), QString(), QString());
}

// An empty text gives a paragraph without children instead of one holding an empty text node; the
// cell beside Total is made this way.
QJsonObject paragraph(const QString &text)
{
    return text.isEmpty() ? sampleNode("paragraph") : sampleNode("paragraph", QJsonArray{sampleText(text)});
}

QJsonObject heading(const QString &text)
{
    return sampleNode("heading", QJsonArray{sampleText(text)}, QJsonObject{{QStringLiteral("level"), 1}});
}

QJsonObject tableRow(const QString &name, const QString &value)
{
    return sampleNode("tableRow", QJsonArray{sampleNode("tableCell", QJsonArray{paragraph(name)}),
                                             sampleNode("tableCell", QJsonArray{paragraph(value)})});
}

// What createSampleNote returned for each note, in the form selectNote takes. The trip note lies
// in the default notebook, the other three in Harbour.
struct HarbourNotes {
    QString log;
    QString fees;
    QString agenda;
    QString trip;
};

HarbourNotes createHarbourNotes(store::Library &library, const store::Resource &oldList,
                                const store::Resource &minutes)
{
    const QString harbour = library.createNotebook(QStringLiteral("Harbour"), QString()).id;
    HarbourNotes notes;

    QJsonArray log{heading(QStringLiteral("Quay 7 log"))};
    // Six weeks of one title and five days make 36 paragraphs, so the attachment added after them
    // sits far down the note.
    for (int week = 1; week <= 6; ++week) {
        log.append(paragraph(QStringLiteral("Week %1").arg(week)));
        for (const char *day : {"Monday: the crane's brakes checked, both fine.", "Tuesday: fenders on berth 3 turned.",
                                "Wednesday: the pilot boat refuelled.", "Thursday: lamp posts 4 and 9 replaced.",
                                "Friday: the paint for the bollards arrived."})
            log.append(paragraph(QString::fromUtf8(day)));
    }
    log.append(paragraph(QStringLiteral("The board's minutes, as the secretary sent them:")));
    log.append(attachmentNode(minutes));
    notes.log = createSampleNote(library, harbour, QStringLiteral("Quay 7 log"), log);

    // The amount beside Total stays empty: placeCursorInTotal puts the cursor there for the Table
    // Formulas picture.
    const QJsonObject table = sampleNode(
        "table", QJsonArray{tableRow(QStringLiteral("Mooring"), QStringLiteral("120")),
                            tableRow(QStringLiteral("Crane"), QStringLiteral("85")), tableRow(QStringLiteral("Total"), QString())});
    // The old list is the only attachment in this note, so the first one attachmentMenuShot finds
    // is the one whose import failed.
    notes.fees = createSampleNote(library, harbour, QStringLiteral("Fees"),
                            {heading(QStringLiteral("Fees")), paragraph(QStringLiteral("The old list, scanned:")),
                             attachmentNode(oldList), table});

    QJsonArray items;
    for (const char *item : {"Minutes of the last meeting", "The dredging of berth 4", "Fees for next year", "Any other business"})
        items.append(sampleNode("listItem", QJsonArray{paragraph(QString::fromUtf8(item))}));
    notes.agenda = createSampleNote(library, harbour, QStringLiteral("Board agenda"),
                              {heading(QStringLiteral("Board agenda")), sampleNode("bulletList", items)});

    notes.trip = createSampleNote(library, library.defaultNotebookId(), QStringLiteral("Trip to Gothenburg"),
                            {heading(QStringLiteral("Trip to Gothenburg"))});
    return notes;
}

// A note has to be selected first. The picture steps fetch the editor anew instead of keeping it
// from one note to the next.
editor::NoteEditor &editorOf(MainWindow &window)
{
    return *window.openNoteView()->editor();
}

// The pasted to-do list with its bar, and the same list made into tasks.
void todoShots(MainWindow &window, const WidgetShot &shot)
{
    editor::NoteEditor &editor = editorOf(window);
    // Asking leaves the pasted lines as they are until applyPastedTodos, so the list can be
    // pictured before and after.
    editor.setPastedTodoMode(QStringLiteral("ask"));
    editor.moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
    // Return opens a new paragraph after the heading; without it the first pasted line would join
    // the heading's text.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString());
    QApplication::sendEvent(&editor, &enter);
    QMimeData pasted;
    pasted.setText(QStringLiteral("\u2610 Passport\n\u2610 Charger for the laptop\n\u2611 Train tickets\n"
                                  "\u2610 The harbour board's minutes"));
    editor.pasteMimeData(&pasted);
    shot(window, "todos");
    editor.applyPastedTodos(0);
    shot(window, "todos-made");
}

// The menu of the first attachment of the note shown, with the attachment selected.
void attachmentMenuShot(MainWindow &window, const WidgetShot &shot)
{
    editor::NoteEditor &editor = editorOf(window);
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
        if (editor::readBlock(block.blockFormat()).objectType() != QLatin1String("attachment"))
            continue;
        QTextCursor cursor(block);
        // Selects the one character that stands for the attachment: with the block at position 30,
        // the selection runs from 30 to 31.
        cursor.setPosition(block.position() + 1, QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        // The menu is owned here and freed after its picture. When there is none, the picture is
        // skipped without counting a failure.
        std::unique_ptr<QMenu> menu(editor.attachmentMenu(block.position()));
        if (menu) {
            menu->popup(editor.viewport()->mapToGlobal(editor.cursorRect(cursor).bottomLeft()));
            shot(*menu, "file-menu");
            menu->close();
        }
        return;
    }
}

// Takes the first table among the top-level frames and its last row. In the three-row fees table
// that is cell (2, 1), the empty one beside Total. Without a table the cursor stays where it was.
void placeCursorInTotal(editor::NoteEditor &editor)
{
    for (QTextFrame *frame : editor.document()->rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame)) {
            editor.setTextCursor(table->cellAt(table->rows() - 1, 1).firstCursorPosition());
            return;
        }
    }
}

// Searches one level only and returns null when nothing matches. The text has to match exactly,
// ampersand and translation included; a deeper menu is reached by calling this again with the
// found menu's actions.
QMenu *subMenu(const QList<QAction *> &actions, const QString &text)
{
    for (QAction *action : actions)
        if (action->menu() && action->text() == text)
            return action->menu();
    return nullptr;
}

void tableFormulasShot(MainWindow &window, const QString &folder, int &failures)
{
    QMenu *format = subMenu(window.menuBar()->actions(), QObject::tr("F&ormat"));
    QMenu *formulas = format ? subMenu(format->actions(), QObject::tr("Table &Formulas")) : nullptr;
    // A menu that isn't found leaves the picture out without adding to the failures.
    if (!formulas)
        return;
    formulas->popup(window.mapToGlobal(QPoint(420, 120)));
    menuShot(*formulas, folder, "table-formulas", failures);
    formulas->close();
}

void recentColorsShot(MainWindow &window, const WidgetShot &shot)
{
    // Declared before the menu, which gets a pointer to it, so the settings are destroyed after
    // the menu.
    QSettings settings(QDir(qEnvironmentVariable("VELMORA_DATA_DIR")).filePath(QStringLiteral("recent-colors.ini")),
                       QSettings::IniFormat);
    const QString kind = QStringLiteral("textColor");
    // These colours are written to the file in the data folder and stay there after the run.
    for (const char *color : {"#0F766E", "#B45309", "#7C3AED"})
        editor::rememberRecentColor(QString::fromLatin1(color), kind, &settings);
    auto menu = std::make_unique<QMenu>(&window);
    editor::NoteEditor *editor = &editorOf(window);
    editor::colorMenu(menu.get(), kind, [editor] { return editor; }, &settings);
    menu->popup(window.mapToGlobal(QPoint(520, 120)));
    shot(*menu, "recent-colors");
    menu->close();
}

// Runs inside the grip menu's own event loop and ends it by closing the menu.
void gripMenuShots(const WidgetShot &shot, const QString &folder, int &failures)
{
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    // One failure stands for both grip pictures when no menu is open.
    if (!menu) {
        ++failures;
        return;
    }
    shot(*menu, "grip-menu");
    for (QAction *action : menu->actions()) {
        if (!action->menu() || action->text() != QObject::tr("Move to Position"))
            continue;
        QMenu *positions = action->menu();
        // Opens the submenu at the top right corner of its own row, where it would appear in
        // normal use.
        positions->popup(menu->mapToGlobal(menu->actionGeometry(action).topRight()));
        menuShot(*positions, folder, "move-to-position", failures);
        positions->close();
    }
    // Ends the menu's event loop, which lets the click in gripShots return; left open, the menu
    // would hold up the run.
    menu->close();
}

void gripShots(MainWindow &window, const WidgetShot &shot, const QString &folder, int &failures)
{
    editor::NoteEditor &editor = editorOf(window);
    const QTextCursor found = editor.document()->find(QStringLiteral("Fees for next year"), 0);
    QTextCursor start(editor.document());
    // If the text isn't found, the start of the document is used.
    start.setPosition(found.isNull() ? 0 : found.selectionStart());
    const QPointF beside = QRectF(editor.cursorRect(start)).center() + QPointF(20, 0);
    // The editor shows a block's handle while the mouse is over the block, so the move has to be
    // sent before the handle is read below.
    sendMouse(editor, QEvent::MouseMove, beside, Qt::NoButton, Qt::NoButton);

    const editor::BlockHandle &handle = editor.interactionState().handle;
    // The rectangle is copied, so the press and the release go to the same point even if the
    // handle's state changes between them.
    const QRectF grip = handle.showing ? handle.rect : QRectF();
    if (grip.isEmpty()) {
        ++failures;
        return;
    }
    // Armed before the click, because the menu's own event loop holds up this function and only
    // something run by that loop can reach the menu. The delay gives the menu time to appear.
    QTimer::singleShot(300, &window, [&shot, &folder, &failures] { gripMenuShots(shot, folder, failures); });
    sendMouse(editor, QEvent::MouseButtonPress, grip.center(), Qt::LeftButton, Qt::LeftButton);
    sendMouse(editor, QEvent::MouseButtonRelease, grip.center(), Qt::LeftButton, Qt::NoButton);
}

} // namespace

// The folder is copied into the returned function, but the failure count is held by reference and
// must outlive it. The widget isn't shown here, so the caller shows it first.
WidgetShot clipboardShot(const QString &folder, int &failures)
{
    return [folder, &failures](QWidget &widget, const char *name) {
        eventPasses(2);
        if (!savePicture(widget, folder, pictureFile(name)))
            ++failures;
    };
}

// Takes the path instead of an open library, so the worker thread doesn't touch the caller's
// connection.
void runClipboardJobs(const QString &databasePath)
{
    drainJobsAt(databasePath, "clipboard screenshots");
}

int clipboardScreenshots(store::Library &library, const QString &databasePath, const QString &folder,
                         const LookFunction &look)
{
    int failures = 0;
    const WidgetShot shot = clipboardShot(folder, failures);

    const store::Resource oldList =
        storeText(library, QStringLiteral("Old fee list.txt"), QByteArrayLiteral("Harbour fees, 2019 (scanned)"));
    // The old list's text job fails for good, so its attachment shows a failed import.
    if (const std::optional<store::ClaimedJob> job = store::claimJob(library, {})) {
        // Only the old list's job is failed; a job claimed for any other content is handed back.
        if (job->subject == oldList.sha256)
            store::failJob(library, *job, QStringLiteral("screenshot"), false);
        else
            store::releaseJob(library, *job);
    }
    const store::Resource minutes =
        storeText(library, QStringLiteral("Board minutes.txt"),
                  QByteArrayLiteral("Minutes of the harbour board, 12 November.\nThe dredging of berth 4 starts in March.\n"));
    // Joined at once, since the text of the minutes has to be in the library before the search at
    // the end can find it.
    std::thread worker(runClipboardJobs, databasePath);
    worker.join();

    const HarbourNotes notes = createHarbourNotes(library, oldList, minutes);

    const std::unique_ptr<MainWindow> window = openListWindow(library, look);

    window->selectNote(notes.trip);
    QApplication::processEvents();
    todoShots(*window, shot);

    window->selectNote(notes.fees);
    QApplication::processEvents();
    attachmentMenuShot(*window, shot);
    // Still the fees note: the cursor in the table replaces the attachment's selection before the
    // formulas menu is opened.
    placeCursorInTotal(editorOf(*window));
    tableFormulasShot(*window, folder, failures);
    recentColorsShot(*window, shot);

    window->selectNote(notes.agenda);
    QApplication::processEvents();
    gripShots(*window, shot, folder, failures);

    // The search is set before the log is selected, so the note opens with it in force. The agenda
    // has the word in its own text, while the log has it only through the attached minutes.
    window->setSearchText(QStringLiteral("dredging"));
    QApplication::processEvents();
    window->selectNote(notes.log);
    shot(*window, "found-in-file");
    window->close();
    return failures;
}

} // namespace velm::app
