// The main window's calendar: the calendar service over the window's library, the Agenda dock
// beside the notes, and the calendar's settings.

#include "apps/windows/mainwindow.h"
#include "apps/windows/settingsdialog.h"
#include "preferences/preferences.h"
#include "apps/windows/sidebarrows.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/agendapanel.h"
#include "calendar/service/widgets/calendarsettingspage.h"
#include "calendar/window/calendarpreferences.h"
#include "calendar/window/calendarwindow.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/noteeditor.h"
#include "highrisk/tokenvault.h"
#include "notes/noteview.h"
#include "notes/sidebartree.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"
#include "vault/session/vaultsession.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QEvent>
#include <QMenu>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// Written by showAgenda() and by the dock's close watcher, read back by restoreAgenda(); a missing
// value counts as hidden.
const QString agendaSetting = QStringLiteral("calendar/agenda");

// Runs the function when its widget is closed by the user (its close button). Hiding the window
// or taking it down sends no close event, so neither is mistaken for the user's choice.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QObject *parent, std::function<void()> closed) : QObject(parent), m_closed(std::move(closed)) {}
    // Returning false lets the close event go on to the widget, which still has to close itself;
    // the function therefore runs before the widget is hidden.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            m_closed();
        return false;
    }

private:
    std::function<void()> m_closed;
};

// The calendar window's two show choices, kept in the user's preferences.
class PreferencesLink : public CalendarPreferences {
public:
    explicit PreferencesLink(QObject *parent) : CalendarPreferences(parent)
    {
        // Passes the preferences' own signal on, so a choice changed elsewhere reaches the
        // calendar window too.
        connect(&Preferences::instance(), &Preferences::changed, this, &CalendarPreferences::changed);
    }
    bool value(const QString &key) const override { return Preferences::instance().value(key).toBool(); }
    void setValue(const QString &key, bool value) override { Preferences::instance().setValue(key, value); }
};

} // namespace

// Builds the service first, then the dock that shows it. The token vault and the note view are
// attached before the first refresh, so that the refresh already works with them. The dock stays
// hidden until restoreAgenda() or the menu shows it.
void MainWindow::setUpCalendar()
{
    calendarService = new CalendarService(library, QString(), this);
    // In High-Risk Security Mode the calendar sign-ins stay inside the encrypted library.
    const VaultSession *vault = VaultSession::instance();
    // Without a session, outside the mode or without a library, no sealed vault is set and the
    // service keeps the token storage it was made with.
    if (vault && vault->highRisk() && library)
        calendarService->setTokenVault(std::make_shared<highrisk::SealedTokenVault>(*library));
    AttachedNoteView view;
    view.context = noteView;
    // These functions look noteView up at each call instead of keeping an editor or a note id, so
    // the service sees the note shown at that moment. With no note view they answer null, an empty
    // id or version 0, and saving does nothing.
    view.editor = [this]() -> QTextEdit * { return noteView ? noteView->editor() : nullptr; };
    view.noteId = [this] { return noteView ? noteView->shownNoteId() : QString(); };
    view.version = [this] { return noteView ? noteView->outsideVersion() : 0; };
    view.save = [this] {
        if (noteView)
            noteView->save();
    };
    calendarService->attachNoteView(view);
    if (noteView && noteView->editor())
        noteView->editor()->setEventProvider(calendarService);
    calendarService->setDialogParent(this);
    calendarService->refreshAll(false);
    connect(calendarService, &CalendarService::openNoteRequested, this, [this](const QString &noteId) {
        // The request can come while another window has the focus, so this one comes forward
        // before the note opens.
        raise();
        activateWindow();
        openNote(noteId);
    });

    agendaDock = new QDockWidget(tr("Agenda"), this);
    agendaDock->setObjectName(QStringLiteral("agenda"));
    agendaDock->setFeatures(QDockWidget::DockWidgetClosable);
    agendaPanel = new AgendaPanel(calendarService, agendaDock);
    // Asked when the panel needs it, so the answer follows the sidebar's selection. No current
    // row, or a row that isn't a notebook, gives an empty id.
    agendaPanel->notebookProvider = [this]() -> QString {
        const QTreeWidgetItem *row = sidebar ? sidebar->currentItem() : nullptr;
        if (!row || row->data(0, sidebarrole::kind).toString() != u"notebook")
            return {};
        return row->data(0, sidebarrole::id).toString();
    };
    connect(agendaPanel, &AgendaPanel::openNoteRequested, this, &MainWindow::openNote);
    connect(agendaPanel, &AgendaPanel::settingsRequested, this, &MainWindow::openCalendarSettings);
    agendaDock->setWidget(agendaPanel);
    addDockWidget(Qt::RightDockWidgetArea, agendaDock);
    // Hidden before the close watcher is installed and without touching the setting, so starting
    // up doesn't overwrite the stored choice.
    agendaDock->hide();
    // Closing with the menu entry checked unchecks it, and its toggled signal runs
    // showAgenda(false), which hides the dock and stores the choice. Without a checked entry that
    // signal wouldn't come, so the setting is written here.
    agendaDock->installEventFilter(new CloseWatcher(agendaDock, [this] {
        if (showAgendaAction && showAgendaAction->isChecked())
            showAgendaAction->setChecked(false);
        else
            QSettings().setValue(agendaSetting, false);
    }));
}

void MainWindow::addCalendarMenu(QMenu *menu)
{
    QAction *calendarEntry = menu->addAction(tr("&Calendar"));
    calendarEntry->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+9")));
    connect(calendarEntry, &QAction::triggered, this, [this] { calendarWindow(); });
    showAgendaAction = menu->addAction(tr("Show &Agenda"));
    showAgendaAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+G")));
    showAgendaAction->setCheckable(true);
    // isHidden() rather than isVisible(): a dock whose main window isn't on screen yet is not
    // visible, though it may be set to show. The state is set before the signal is connected, so
    // building the menu neither toggles the dock nor writes the setting.
    showAgendaAction->setChecked(agendaDock && !agendaDock->isHidden());
    connect(showAgendaAction, &QAction::toggled, this, &MainWindow::showAgenda);
}

void MainWindow::addInsertEventAction(QMenu *menu)
{
    // The function uses the note view and its editor directly, so both must exist when the entry
    // runs.
    menuEntry(menu, tr("Calendar &Event…"), QKeySequence(QStringLiteral("Ctrl+Shift+J")), MenuNeed::writableNote,
              [this] { noteView->editor()->eventCards().pickEvent(); });
}

// The one place that brings dock, menu entry and setting into line, whether the call comes from
// the menu, from the close watcher or from restoreAgenda().
void MainWindow::showAgenda(bool shown)
{
    if (!agendaDock)
        return;
    agendaDock->setVisible(shown);
    // setChecked() emits toggled and so calls this method again. The comparison ends that: on a
    // restore, showAgenda(true) checks the entry, the nested call finds it checked already and
    // goes no deeper.
    if (showAgendaAction && showAgendaAction->isChecked() != shown)
        showAgendaAction->setChecked(shown);
    if (shown)
        agendaPanel->rebuild();
    QSettings().setValue(agendaSetting, shown);
}

void MainWindow::restoreAgenda()
{
    if (!calendarService)
        return;
    // The path has to be set before the refresh, which would otherwise run without this library's
    // path.
    calendarService->setLibraryPath(libraryFile);
    calendarService->refreshAll(true);
    if (QSettings().value(agendaSetting, false).toBool())
        showAgenda(true);
}

// Opens the calendar or brings the open one forward. The window is built and connected at the
// first call and reused while calendarWindowRef holds it; null comes back only when there is no
// calendar service.
QWidget *MainWindow::calendarWindow()
{
    if (!calendarService)
        return nullptr;
    if (!calendarWindowRef) {
        auto *window = new CalendarWindow(calendarService, taskCenter, this, new PreferencesLink(this));
        // Makes it a window of its own; a child widget without this flag is drawn inside its
        // parent.
        window->setWindowFlag(Qt::Window);
        // With nothing stored the byte array is empty, and restoreGeometry() then leaves the
        // default size and position.
        window->restoreGeometry(QSettings().value(QStringLiteral("calendar/geometry")).toByteArray());
        connect(window, &CalendarWindow::newTaskRequested, this, [this, window](const QDate &due) {
            if (!taskCenter)
                return;
            TaskDialog dialog(taskCenter, window);
            // The dialog gets the calendar service's undo stack before it runs, so it works on the
            // same stack as the calendar and not on one of its own.
            dialog.undoStack = calendarService->undoStack();
            dialog.setDueDate(due);
            dialog.exec();
        });
        connect(window, &CalendarWindow::openNoteRequested, this, [this](const QString &noteId) {
            raise();
            activateWindow();
            openNote(noteId);
        });
        connect(window, &CalendarWindow::openTaskRequested, this, &MainWindow::openTask);
        connect(window, &CalendarWindow::taskDetailsRequested, this, [this](const QString &taskId) {
            if (TasksWindow *tasks = tasksWindow())
                tasks->selectTask(taskId);
        });
        connect(window, &CalendarWindow::settingsRequested, this, &MainWindow::openCalendarSettings);
        calendarWindowRef = window;
    }
    CalendarWindow *window = calendarWindowRef.data();
    window->show();
    window->raise();
    window->activateWindow();
    // Done at every call, so a reused window is also read afresh when it is asked for again.
    window->reload();
    return window;
}

void MainWindow::openCalendarSettings()
{
    if (!calendarService)
        return;
    // Settings with the Calendar page alone: it sets nothing High-Risk set-up could call.
    SettingsDialog dialog(this);
    // The page must be added before showCalendarPage() can turn to it. exec() returns once the
    // dialog is closed.
    dialog.addCalendarPage(calendarService);
    dialog.showCalendarPage();
    dialog.exec();
}

} // namespace velm::app
