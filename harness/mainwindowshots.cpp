/*
 * Makes two passes over the same library and service, light and then dark, each with a main window
 * of its own. The dark pass saves one picture; the light one goes on through the editor, the list,
 * search, the sidebar, the dialogs, a conflict, the green look, the teleprompter, the history, the
 * tasks, a PDF and the calendar. A Series carries the name, the folder and the failure count
 * through every step. The steps share one window, so most put back what they changed, while the
 * conflict and the revisions they record go into the library that the later steps use.
 */
#include "harness/mainwindowshots.h"

#include "apps/windows/appearance.h"
#include "apps/windows/listfilters.h"
#include "apps/windows/mainwindow.h"
#include "apps/windows/searchsuggestions.h"
#include "apps/windows/settingsdialog.h"
#include "editor/companions/findbar.h"
#include "editor/companions/printing.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "harness/calendarshots.h"
#include "harness/schemesteps.h"
#include "harness/inputsteps.h"
#include "harness/picturesteps.h"
#include "harness/samplebuilders.h"
#include "harness/screenshots.h"
#include "harness/selftest.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "notes/sidebartree.h"
#include "notes/teleprompter.h"
#include "notes/teleprompterwindow.h"
#include "notes/versionhistorydialog.h"
#include "preferences/preferences.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/signinpanel.h"
#include "sync/service/ui/storagesetupdialog.h"
#include "tasks/center/repeatruleeditor.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDir>
#include <QDragEnterEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTreeWidgetItemIterator>
#include <QTimeEdit>

#include <memory>

namespace velm::app {

namespace {

// The count takes in both pictures that couldn't be saved and parts that weren't found, so a step
// can simply return early and its caller still learns of the failure at the end.
struct Series {
    QString kind;
    QString folder;
    int failures = 0;

    // Lets events run once (unless told not to) and saves the whole widget as kind + suffix.
    void grab(QWidget &widget, const char *suffix, bool pass = true)
    {
        // Callers give false where they have just processed events or waited for the service, and
        // the state reached then is the one to save.
        if (pass)
            QApplication::processEvents();
        if (!savePicture(widget, folder, kind + QString::fromLatin1(suffix)))
            ++failures;
    }

    // Something the picture needs is missing: it is said, and counted.
    void missing(const QString &what)
    {
        selfTestPrint(what);
        ++failures;
    }
};

// The role after Qt::UserRole holds the kind of an entry, so one of another kind with the same
// text is passed over. The first match in tree order wins, and null means that there is no such
// notebook.
QTreeWidgetItem *notebookItem(SidebarTree &tree, const QString &name)
{
    for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole + 1).toString() == QLatin1String("notebook") && (*it)->text(0) == name)
            return *it;
    }
    return nullptr;
}

// The text of the second revision that historyPicture adds; it goes through prepareNoteJson there
// before it is stored.
QJsonObject draftDocument()
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("doc")},
        {QStringLiteral("content"),
         QJsonArray{sampleNode("paragraph", QJsonArray{sampleText(QStringLiteral("Draft: walk the quay, check the seals."))})}}};
}

// The item handle beside "Brake pads", and that item dragged upwards and given up with Escape.
void gripAndDrag(Series &series, MainWindow &window, editor::NoteEditor &editor)
{
    QApplication::processEvents();
    const QTextCursor match = editor.document()->find(QStringLiteral("Brake pads"));
    // A note without this text gives neither picture and counts no failure, unlike a found item
    // that shows no handle.
    if (match.isNull())
        return;
    editor.ensureCursorVisible();
    QTextCursor start(editor.document());
    start.setPosition(match.selectionStart());
    const QRect caret = editor.cursorRect(start);
    // The handle appears in answer to the pointer, so a move 20 pixels to the right of the caret
    // comes first. sendEvent returns after the editor has handled it, and the rectangle can be
    // read at once.
    sendMouse(editor, QEvent::MouseMove, QPointF(caret.center()) + QPointF(20, 0), Qt::NoButton, Qt::NoButton);
    const QRectF handle = editorHandleRect(editor);
    if (handle.isEmpty()) {
        series.missing(QStringLiteral("The item holding \"Brake pads\" shows no handle"));
        return;
    }
    series.grab(window, "-grip.png");
    const QPointF centre = handle.center();
    sendMouse(editor, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    // A move changes no button, so the left one is named only among those held. The release
    // further down is the reverse: left is the button that changed, and none is held any more.
    sendMouse(editor, QEvent::MouseMove, centre + QPointF(8, -40), Qt::NoButton, Qt::LeftButton);
    sendMouse(editor, QEvent::MouseMove, centre + QPointF(10, -96), Qt::NoButton, Qt::LeftButton);
    series.grab(window, "-drag.png");
    // Escape goes out while the button is still held, so the drag is given up first. In the other
    // order the release would reach a drag still under way and could move the item in the sample
    // note.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&editor, &escape);
    sendMouse(editor, QEvent::MouseButtonRelease, centre + QPointF(10, -96), Qt::LeftButton, Qt::NoButton);
}

void selectFirstPicture(editor::NoteEditor &editor)
{
    QScrollBar *bar = editor.verticalScrollBar();
    bar->setValue(bar->maximum());
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
        // Object blocks are told apart by a property of their block format, not by their text. If
        // no block is an image, the loop runs out and the editor keeps the selection it had.
        if (editor::readBlock(block.blockFormat()).objectType() == QLatin1String("image")) {
            QTextCursor cursor(editor.document());
            cursor.setPosition(block.position());
            // Keeping the anchor selects exactly one character: a block at position 120 gives the
            // selection from 120 to 121, the object without the block's end.
            cursor.setPosition(block.position() + 1, QTextCursor::KeepAnchor);
            editor.setTextCursor(cursor);
            break;
        }
    }
    // Setting the cursor can scroll the view to it, and the maximum can grow as more of the
    // document is laid out, so the bar is sent to the end a second time.
    bar->setValue(bar->maximum());
}

// The sample note dragged over "Travel" in the sidebar, and left there without a drop.
void sidebarDrop(Series &series, MainWindow &window, const QString &sampleNoteId)
{
    auto *tree = window.findChild<SidebarTree *>(QStringLiteral("sidebar"));
    if (!tree)
        return;
    QTreeWidgetItem *travel = notebookItem(*tree, QStringLiteral("Travel"));
    if (!travel) {
        series.missing(QStringLiteral("The sidebar has no notebook \"Travel\""));
        return;
    }
    // visualItemRect counts in viewport coordinates, so the item is scrolled into view, and the
    // events run, before its centre is taken as the pointer's position.
    tree->scrollToItem(travel);
    QApplication::processEvents();
    QMimeData data;
    data.setData(SidebarTree::noteIdsMimeType, QJsonDocument(QJsonArray{sampleNoteId}).toJson(QJsonDocument::Indented));
    const QPoint centre = tree->visualItemRect(travel).center();
    QWidget *viewport = tree->viewport();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    // The drag events keep only a pointer to the data, which therefore stays on the stack until
    // the last of them is sent. As in a real drag, the enter event comes before the move.
    QDragEnterEvent enter(centre, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(centre, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QApplication::processEvents();
    // The tree itself tells whether it took the drag; without this check a picture with no marked
    // target would pass as good.
    if (tree->dropTargetItem() == travel)
        series.grab(window, "-sidebar-drop.png", false);
    else
        series.missing(QStringLiteral("The sidebar doesn't offer \"Travel\" as the drop target"));
    // Tells the tree that the drag has left. No drop event is ever sent, so the sample note isn't
    // moved to the notebook.
    QDragLeaveEvent leave;
    QApplication::sendEvent(viewport, &leave);
}

// Each dialog has a block of its own and is destroyed before the next one is built. They differ in
// what they are given: the import page is added by hand, while the storage page is looked for in a
// dialog that knows the service and the library.
void settingsPictures(Series &series, MainWindow &window, store::Library &library, storage::SyncService &service)
{
    {
        SettingsDialog settings(&window);
        settings.show();
        series.grab(settings, "-settings.png");
        settings.close();
    }
    {
        SettingsDialog settings(&window);
        settings.addImportPage(&library, {}, QString(), false);
        settings.showImportPage();
        settings.resize(640, 520);
        settings.show();
        series.grab(settings, "-import.png");
        settings.close();
    }
    {
        SettingsDialog settings(&window, &service, &library);
        if (settings.storageSettingsPage()) {
            settings.showStoragePage();
            settings.resize(680, 640);
            settings.show();
            // The storage page is saved after the service has come to rest, not after a single run
            // of events, so that the picture doesn't catch a sync halfway.
            waitForSyncIdle(service);
            series.grab(settings, "-storage.png", false);
        } else {
            series.missing(QStringLiteral("Settings has no Storage & Sync page"));
        }
        settings.close();
    }
    {
        StorageSetupDialog setup(&service, &library, &window);
        setup.resize(820, 640);
        setup.show();
        series.grab(setup, "-storage-setup.png");
        setup.close();
    }
    // Where the service can't use iCloud, the sign-in picture is left out and no failure is
    // counted.
    if (service.canUse(sync::ProviderKind::iCloud)) {
        SignInDialog signIn(&service, sync::ProviderKind::iCloud, &window);
        signIn.show();
        series.grab(signIn, "-icloud-signin.png");
        signIn.close();
    }
}

void conflictPicture(Series &series, MainWindow &window, store::Library &library, storage::SyncService &service,
                     const QString &sampleNoteId)
{
    // The note's own payload is recorded as the conflicting copy under a sample device name, so
    // the conflict needs no second device.
    library.recordConflict(library.itemPayload(sync::Kind::note, sampleNoteId),
                           QString::fromUtf8(sampleConflictDevice));
    service.conflictsChanged();
    // The service's list may fill only after events have run, hence a loop that processes them
    // instead of one long sleep. A round takes up to about 20 ms of events and 10 ms of sleep, so
    // 400 rounds end after roughly 12 seconds; the picture is then taken even if the list is still
    // empty.
    for (int tries = 0; tries < 400 && service.conflicts().isEmpty(); ++tries) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    series.grab(window, "-conflict.png");
}

void applyAppearance(MainWindow &window)
{
    applyColorScheme();
    // The events of the scheme change run before the palette is set, since Qt may bring in a
    // palette of its own with the new scheme and replace one set too early.
    QApplication::processEvents();
    applyPalette();
    applyLook(&window);
}

void greenPicture(Series &series, MainWindow &window)
{
    Preferences &preferences = Preferences::instance();
    // The preference belongs to the whole program, not to this window. It is kept and put back,
    // and the appearance applied again, or the teleprompter, history and task pictures would
    // follow in green.
    const QVariant kept = preferences.value(Preferences::appearance);
    preferences.setValue(Preferences::appearance, QStringLiteral("greenScreen"));
    applyAppearance(window);
    series.grab(window, "-green.png");
    preferences.setValue(Preferences::appearance, kept);
    applyAppearance(window);
    QApplication::processEvents();
}

void teleprompterPicture(Series &series, store::Library &library, const QString &sampleNoteId)
{
    const std::optional<teleprompter::Script> script =
        teleprompter::scriptFor(library.note(sampleNoteId).document, {});
    // A note that gives no script, or one without paragraphs, is left out without a failure.
    if (!script || script->paragraphs.empty())
        return;
    auto prompter = std::make_unique<TeleprompterWindow>(*script, QStringLiteral("Harbour crane inspection"));
    // The unique_ptr owns the window; if closing also deleted it, it would be destroyed twice.
    prompter->setAttribute(Qt::WA_DeleteOnClose, false);
    prompter->resize(1280, 720);
    prompter->show();
    QApplication::processEvents();
    // This step is the last thing before the picture: grab is given false, so no further events
    // run in between.
    prompter->tick(0.01);
    series.grab(*prompter, "-teleprompter.png", false);
    prompter->hide();
}

void historyPicture(Series &series, MainWindow &window, store::Library &library, const QString &sampleNoteId)
{
    // Two revisions give the history something to list: one recorded with a reason alone, and one
    // with a title and text of its own, so that the two can differ.
    library.addRevision(sampleNoteId, QStringLiteral("manual"));
    library.addRevision(sampleNoteId, QStringLiteral("large_paste"), QStringLiteral("Crane inspection (draft)"),
                        store::prepareNoteJson(draftDocument()));
    VersionHistoryDialog history(&library, window.resources(), sampleNoteId, &window);
    history.resize(980, 640);
    history.show();
    series.grab(history, "-history.png");
    history.close();
}

void taskPictures(Series &series, MainWindow &window)
{
    TasksWindow *tasks = window.tasksWindow();
    if (!tasks) {
        series.missing(QStringLiteral("The main window has no tasks window"));
        return;
    }
    tasks->resize(1180, 700);
    tasks->setGrouping(tasks::Grouping::dueDay);
    tasks->setView(tasks::View::allOpen);
    // first() must not be called on an empty list, so without open tasks nothing is selected and
    // the picture is still taken.
    if (const QStringList listed = tasks->listedTaskIds(); !listed.isEmpty())
        tasks->selectTask(listed.first());
    series.grab(*tasks, "-tasks.png");
    tasks->setGrouping(tasks::Grouping::assignee);
    tasks->setView(tasks::View::today);
    series.grab(*tasks, "-tasks-today.png");

    auto *center = window.findChild<TaskCenter *>();
    if (!center) {
        series.missing(QStringLiteral("The main window has no task center"));
        // The tasks window is closed on this way out too, as it would otherwise stay open during
        // the PDF and calendar steps.
        tasks->close();
        return;
    }
    TaskDialog dialog(center, tasks);
    // The title arrives as key strokes, so the field treats it as the user's own typing.
    typeText(dialog.titleEdit(), QStringLiteral("Call the port authority about the demo"));
    dialog.setDueChoice(1);
    // findData gives -1 when no entry carries the value; the choice then stays as it was.
    if (const int weekly = dialog.repeatChoice()->findData(QStringLiteral("weekly")); weekly >= 0)
        dialog.repeatChoice()->setCurrentIndex(weekly);
    // The interval is set in its field, as typed, so that the rule takes it the usual way.
    for (auto *box : dialog.repeatRule()->findChildren<QSpinBox *>()) {
        // The field is known here only by its accessible name. If that text changes, no box
        // matches and the interval keeps its value without a failure being counted.
        if (box->accessibleName() == QLatin1String("Repeat every"))
            box->setValue(2);
    }
    dialog.remindInHours(4);
    // The hook answers in place of a person, for whom the picker would otherwise wait. Run on the
    // 10th, it picks the 12th at 8:30 and accepts. It is static and so shared by all task dialogs,
    // which is why it is cleared right after the call.
    TaskDialog::runCustomReminderPicker = [](CustomReminderPicker *picker) {
        picker->dateField->setDate(QDate::currentDate().addDays(2));
        picker->timeField->setTime(QTime(8, 30));
        picker->accept();
        return true;
    };
    dialog.chooseCustomReminder();
    TaskDialog::runCustomReminderPicker = nullptr;
    dialog.show();
    series.grab(dialog, "-newtask.png");
    // The typed task is discarded, never created; no one is there to answer the question.
    TaskDialog::confirmDiscard = [] { return true; };
    dialog.reject();
    tasks->close();
}

// One colour scheme's pass; the light one takes every picture, the dark one only its own.
void pass(Series &series, int scheme, store::Library &library, const QString &databasePath,
          storage::SyncService &service, const QString &sampleNoteId)
{
    // Set before the window is built, so that the window starts in the right colours. The value 2
    // means dark, and mainWindowScreenshots passes 1 and then 2.
    useColorScheme(scheme == 2 ? platform::ColorScheme::Dark : platform::ColorScheme::Light);
    auto window = std::make_unique<MainWindow>(library);
    window->setListStyle(ListStyle::list);
    window->setSyncService(&service, databasePath);
    service.start(window.get());
    applyLook(window.get(), false);
    window->resize(1360, 860);
    window->show();
    // The service comes to rest before the note is chosen, since a sync still running could change
    // the list and the window under the picture.
    waitForSyncIdle(service);
    window->selectNote(sampleNoteId);
    QApplication::processEvents();
    NoteView *view = window->openNoteView();
    editor::NoteEditor *editor = view->editor();
    editor->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    series.grab(*window, scheme == 1 ? "-light.png" : "-dark.png", false);

    if (scheme == 1) {
        editor::FindBar *find = view->findBar();
        find->openBar(true);
        find->searchField()->setText(QStringLiteral("crane"));
        // setText leaves textEdited out, so it is emitted here as typing would do.
        emit find->searchField()->textEdited(QStringLiteral("crane"));
        series.grab(*window, "-find.png");
        find->dismiss();

        gripAndDrag(series, *window, *editor);

        selectFirstPicture(*editor);
        series.grab(*window, "-media.png");

        window->setListStyle(ListStyle::cards);
        series.grab(*window, "-cards.png");
        window->setListStyle(ListStyle::list);
        if (QListView *list = window->findChild<QWidget *>(QStringLiteral("listPane"))->findChild<QListView *>())
            list->selectAll();
        series.grab(*window, "-bulk.png");

        // selectAll left every row of the list selected; choosing the sample note again ends the
        // bulk selection before the search is shown.
        window->selectNote(sampleNoteId);
        window->setSearchText(QStringLiteral("crane -tag:italy"));
        series.grab(*window, "-search.png");

        window->search(QStringLiteral("cr"));
        QApplication::processEvents();
        // The popup is looked for after events have run, and it must be visible as well: one that
        // exists but stays hidden counts as missing.
        auto *suggestions = window->findChild<SearchSuggestionPopup *>();
        if (suggestions && suggestions->isVisible())
            series.grab(*window, "-suggestions.png", false);
        else
            series.missing(QStringLiteral("The search suggestions didn't show"));
        // The popup is hidden and the search emptied because the sidebar, conflict and green
        // pictures save this same window.
        if (suggestions)
            suggestions->hide();
        window->setSearchText(QString());

        sidebarDrop(series, *window, sampleNoteId);
        settingsPictures(series, *window, library, service);
        conflictPicture(series, *window, library, service, sampleNoteId);
        greenPicture(series, *window);
        teleprompterPicture(series, library, sampleNoteId);
        historyPicture(series, *window, library, sampleNoteId);
        taskPictures(series, *window);

        if (!editor::exportPdf(QDir(series.folder).filePath(series.kind + QStringLiteral(".pdf")), *editor->document(),
                               QStringLiteral("Harbour crane inspection"), window->resources(),
                               {&editor->taskBlocks(), &editor->eventCards()}))
            series.missing(QStringLiteral("The sample note couldn't be exported as PDF"));
        // The calendar step counts its own failures, so its result is added and not assigned.
        series.failures += calendarScreenshots(*window, library, series.kind, series.folder);
    }

    // The service is stopped between closing and destroying the window it was started with. The
    // dark pass then starts the same service again with a new window.
    window->close();
    service.stop();
    window.reset();
}

} // namespace

QRectF editorHandleRect(const editor::NoteEditor &editor)
{
    // The state holds a rectangle beside the showing flag, so the flag decides: a hidden handle
    // gives an empty rectangle, which gripAndDrag tests for.
    const editor::BlockHandle &handle = editor.interactionState().handle;
    return handle.showing ? handle.rect : QRectF();
}

int mainWindowScreenshots(store::Library &library, const QString &databasePath, const QString &kind,
                          const QString &folder, storage::SyncService &service, const QString &sampleNoteId)
{
    Series series{kind, folder};
    pass(series, 1, library, databasePath, service, sampleNoteId);
    pass(series, 2, library, databasePath, service, sampleNoteId);
    return series.failures;
}

} // namespace velm::app
