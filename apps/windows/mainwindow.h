#pragma once

#include "apps/windows/listfilters.h"
#include "platform/tooltips.h"
#include "store/notes/notepages.h"
#include "store/notes/notes.h"
#include "store/notes/organizer.h"
#include "store/search/search.h"
#include "sync/service/synchost.h"
#include "tasks/reminders/reminderscheduler.h"

#include <QMainWindow>
#include <QPointer>
#include <QThread>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QKeyEvent;
class QKeySequence;
class QLabel;
class QMenu;
class QLineEdit;
class QListView;
class QSplitter;
class QDockWidget;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeWidgetItem;

namespace velm::store {
class Library;
}
namespace velm::jobs {
class JobService;
}
namespace velm::storage {
class LibraryLocation;
class SyncService;
}
namespace velm::teleprompter {
struct Script;
}

namespace velm::app::transfer {
struct Report;
}
namespace velm::app::highrisk {
struct SetupHooks;
}
namespace velm::payload {
struct NoteLocation;
}

namespace velm::app {

class AccountService;
class NoteListDelegate;
class NoteListModel;
class NoteView;
class ResourceLibrary;
class SealingService;
class SearchSuggestionPopup;
class ClipInbox;
class LocationFixing;
class SidebarTree;
class CalendarService;
class SignatureService;
class CalendarWindow;
class AgendaPanel;
class StorageSetupDialog;
class SyncStatusButton;
class TaskCenter;
class TasksWindow;
class SettingsDialog;
namespace clipnote {
class GlobalHotkey;
}

// What came of the first-run storage set-up.
enum class StorageSetup {
    configured, // the user chose a storage and it is set up
    declined,   // the user turned the set-up down, which ends the run
};

// The failure box of every window command: the command's own sentence, a blank line and
// what went wrong. The title is the program's name and is not translated.
void showError(QWidget *parent, const QString &text, const std::exception &error);

// Runs one window command; a failure is caught here and reported with showError and the
// command's sentence. True when the command ran through.
bool runCommand(QWidget *parent, const QString &failureText, const std::function<void()> &command);

// Names come from other devices and are shown as they stand. A name as the text of a menu entry or a
// button, where "&" would otherwise mark a shortcut letter.
QString literalLabel(const QString &name);

// Asks for a name; empty when cancelled or left blank, else the name trimmed.
QString askName(QWidget *parent, const QString &title, const QString &text = {});
// Asks for a link's address, starting from the current one. Nothing when cancelled or left blank; an
// address the link cleaner refuses is reported and gives nothing too.
std::optional<QString> askLinkAddress(QWidget *parent, const QString &current);

// The sidebar menu's named tag colours: a translated name and the colour as stored.
struct TagSwatch {
    QString name;
    QString color;
};
QList<TagSwatch> tagPalette();

// What a menu entry needs before it is on; entries of subsystems this build lacks stay off.
enum class MenuNeed {
    always,
    notesCanBeMade,
    note,              // a note is open
    writableNote,      // a note is open and can be edited
    noteOutsideTrash,  // a note is open and the Trash isn't shown
    checklistItem,     // a note can be edited and the selection holds a checklist item
    notesOutsideTrash, // a note is open or selected and the Trash isn't shown
    spelling,          // set by the spell checker's availability
    unavailable
};

class MainWindow;
// A short notice in the status bar, which is shown only while a notice is.
void showNotice(MainWindow *window, const QString &text);

// The program's one main window: the sidebar column, the note list column and the note
// side in a splitter.
class MainWindow : public QMainWindow, public storage::SyncHost {
    Q_OBJECT
public:
    // When the sidebar reads its counts at first: with its rows, or once it has been painted, so
    // that the window of a large library shows before they are counted.
    enum class FirstCounts { withRows, afterFirstPaint };
    explicit MainWindow(store::Library &library, QWidget *parent = nullptr,
                        FirstCounts firstCounts = FirstCounts::withRows);
    ~MainWindow() override;

    // What start-up hands the window and asks of it.
    void setAccount(AccountService *account);
    // Tells how to open the account's library on this PC, the user having chosen to.
    void showAccountLibraryHelp(const storage::LibraryLocation &library);
    void setSealing(SealingService *sealing);
    void setSyncService(storage::SyncService *service, const QString &databasePath);
    StorageSetup runStorageSetup();
    bool saveForSessionEnd();
    void startReminders();
    // The window's scheduler once reminders started; null before.
    ReminderScheduler *reminderScheduler() const { return reminders; }
    // Takes every alert back from the desktop.
    void withdrawReminders();
    // The in-program notice of High-Risk Security Mode: the status bar, and a flash of the window.
    void showReminderNotice(const QString &title, const QString &body, const QString &taskId, const QString &key);
    // Shows the Agenda dock when it was open last time, and starts the calendar's refreshing.
    void restoreAgenda();
    void showAgenda(bool shown);
    void openCalendarSettings();
    // Shows the calendar window, made on first use.
    QWidget *calendarWindow();
    void addCalendarMenu(QMenu *menu);
    // Format's "Calendar Event…": the note's event cards ask the calendar for an event to insert.
    void addInsertEventAction(QMenu *menu);
    void addSignatureMenu(QMenu *menu);
    // Makes the signature service and purges signatures deleted long ago; see the definition for
    // why the editor doesn't get it yet.
    void attachSignatures();
    SignatureService *signatures() const { return signatureService; }
    CalendarService *calendar() const { return calendarService; }
    AgendaPanel *agenda() const { return agendaPanel; }
    // Starts the background jobs on the library file that setSyncService named; a window without
    // one (an in-memory library) runs none.
    void startJobs();
    void startGlobalHotkey();
    void startClipInbox(const QString &dataFolder);
    // Files handed over by another program: absolute paths of existing files and folders only.
    void importFiles(const QStringList &paths);
    // One line from outside the window: a link, a callback or a send-to path; never throws.
    void handleUrl(const QString &line);
    void openNoteLink(const QString &link);
    void openNote(const QString &noteId);
    // Import Files…, and Import Notes from JSON… (false) or from Evernote… (true).
    void importFilesFromDialog();
    void importNoteFiles(bool evernote);
    // The whole library out to a new archive folder, and in from an archive folder or zip.
    void exportLibrary();
    void importLibrary();
    // The note's link on the clipboard, labelled with its title.
    void copyNoteLink(const QString &noteId);
    void showSyncLog();

    void savePanelLayout();
    void applyEditorPreferences();
    void preferenceChanged(const QString &key);
    void showStatusAlert(const QString &text, const QString &detail);

    // The note list: refills keep the selected note (or select the given one) when it is listed.
    void reloadNoteList(const QString &selectId = {});
    // What the search field's pause asks for: the search found through a worker's connection,
    // then the list made from it (reloadNoteList at once when the field is empty).
    void searchAside();
    void selectNote(const QString &noteId);
    QString currentNoteId() const;
    QStringList selectedNoteIds() const;
    void setListStyle(ListStyle style);
    void setSort(store::NoteSort sort, bool ascending);

    // Which notes the list shows: the sidebar filter, the list filters and the search text.
    void setFilter(const store::Scope &scope);
    // setFilter's two halves: the list of the filter, then its first row opened when none is.
    void listFilter(const store::Scope &scope);
    void openFirstRow();
    void setListFilters(const ListFilters &filters);
    void toggleTagFilter(const QString &tagId);
    QString listFilterQuery() const;
    void rebuildFilterChips();
    void setSearchText(const QString &text);
    void search(const QString &text);
    void refreshListMenus();
    void refreshSuggestions();

    // The sidebar tree.
    void reloadSidebar();
    // The Tasks row's count of tasks in the Today list; empty when there are none.
    QString todayTaskCountText();
    void refreshTaskCount();
    void sidebarSelectionChanged();
    void reorderShortcut(const QString &draggedId, const QString &targetId);

    // Commands on the selected notes.
    void updateSelectionPanel();
    void togglePin();
    void togglePinSelection();
    void toggleShortcut(int kind, const QString &entityId);
    bool hasShortcut(int kind, const QString &entityId) const;
    void addShortcutAction(QMenu *menu, int kind, const QString &entityId);
    void fillTagsMenu(QToolButton *tagsButton);
    void setTagOnNotes(const QStringList &noteIds, const QString &tagId, bool onAll);
    void addTagToSelection();
    void trashSelection();
    void restoreNotes(const QString &noteId);

    // Deleting and editing notebooks, stacks, tags, saved searches and notes for good; each asks
    // first where the change can't be undone.
    void deleteNotebook(const QString &notebookId);
    void deleteStack(const QString &stackId);
    void deleteTag(const QString &tagId);
    void deleteSavedSearch(const QString &searchId);
    void emptyTrash();
    void deleteNotesForever();
    void editSavedSearch(const QString &searchId);
    void editNoteTags();
    void chooseTagColor(const QString &tagId);
    void setTagColor(const QString &tagId, const QString &color);

    // Making and moving notes, notebooks, stacks and tags.
    void showNoteMenu(const QPoint &point);
    void moveNotesToNotebook();
    void moveShortcut(const QString &shortcutId, int direction);
    void moveTag(const QString &tagId, const QString &parentId);
    void dropNotes(const QStringList &noteIds, const QString &targetKind, const QString &targetId);
    void newNote();
    // Shows a note just made in the list under the scope, and puts the caret in its title.
    void showMadeNote(const QString &noteId, store::Scope scope);
    void newNotebook();
    void newNotebookInStack(const QString &stackId);
    void newStack(const QString &notebookId);
    void newTag(const QString &parentId);

    // Renaming, versions and saving the search.
    void renameNotebook(const QString &notebookId);
    void renameStack(const QString &stackId);
    void renameTag(const QString &tagId);
    void saveVersion(const QString &noteId);
    bool restoreVersion(const QString &noteId, const QString &versionId);
    void saveSearch();

    void bringToFront();

    // The sidebar's context menu, moving notebooks between stacks; the selection's note, new notes
    // from the clipboard and new tasks; small window commands.
    void showSidebarMenu(const QPoint &point);
    void moveNotebook(const QString &notebookId, const QString &stackId);
    void updateForSelection();
    void newNoteFromClipboard();
    void newTask(const QString &followUpOf);
    // Shows the note and puts the cursor on the task's row there; beeps when the note has none.
    void openTask(const QString &noteId, const QString &taskId);
    void reviewConflicts();
    void showMissedReminders(const std::vector<ReminderScheduler::Missed> &missed);
    void addLink();
    TasksWindow *tasksWindow();
    void runWithOpenNote(const std::function<bool(QWidget *, store::Library &, const QString &)> &exportNote);
    // Teleprompter and version history of the open note (teleprompterandhistory.cpp).
    void showTeleprompter();
    void showVersionHistory();
    // Import Folder and the report every import ends with (importcommands.cpp).
    void importFolder();
    void showImportReport(const transfer::Report &report, bool showAllNotes);
    // Nothing without an open text note or when its content makes no document.
    std::optional<teleprompter::Script> teleprompterScript() const;
    void updateTeleprompterAction(QAction *action);

    // The open note's exports as commands for the menus (noteexports.cpp).
    QList<QAction *> noteExportActions();

    // Paper Notes: the note view's hooks, the Paper menu and the paper entries of the File menu, and
    // the commands on the open Paper Note (papernotes.cpp).
    void setUpPaperNotes();
    // First (false) New Paper Note; then (true) the commands on the open Paper Note.
    void addPaperActions(QMenu *menu, bool noteActions);
    void updatePaperActions();
    void newPaperNote();
    void duplicatePaperNote();
    void exportPaperPng();
    void exportNotability();
    void printPaperNote(const QString &noteId);
    void exportPaperPdf(const QString &noteId);
    void rebuildSearchIndex();
    // The answer of a rebuild: the number of notes indexed, or -1 when it failed.
    void searchIndexRebuilt(int count);
    // The job service's reports: text read from a file, and a file's thumbnail written.
    void textFoundInFile();
    void thumbnailMade(const QString &resourceId);
    ResourceLibrary *resources() const { return resourceLibrary; }
    // The pane that shows the open note, with its editor; the self-test and the screenshots drive it.
    NoteView *openNoteView() const { return noteView; }

    // storage::SyncHost
    QString libraryPath() const override;
    bool flushPendingEdits() override;
    void libraryChangedBySync(const sync::SyncReport &report) override;
    void itemChangedBySync(const store::SyncConflict &conflict) override;
    void inform(const QString &text) override;
    void warn(const QString &text) override;
    void showError(const QString &text) override;
    bool openSignInPage(const QUrl &url) override;

protected:
    // File drops on the note list, and the editor's menu shortcuts before the editor's own keys.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend class TestMainWindow;
    friend class TestNoteList;
    friend class TestWindowFailures;
    friend class TestLibraryDialogs;
    friend class TestNoteCommands;
    friend class TestRenameCommands;
    friend class TestSidebarMenu;
    friend class TestWindowCommands;
    friend class TestTeleprompterAndHistory;
    friend class TestImportCommands; // Import Folder and the import report
    friend class TestMenuBar;
    friend class TestUrlDispatcher;
    friend class TestFileImports;

    void buildSidebar();
    void buildListColumn();
    void buildSearch();
    void buildNoteList();
    void buildNoteSide();
    void wireNoteView();
    void buildTaskCenter();
    void buildSidebarColumn();
    // The menu bar (menubar.cpp).
    void buildMenus();
    void buildFileMenu(QMenu *menu);
    void buildEditMenu(QMenu *menu);
    void buildFormatMenu(QMenu *menu);
    void buildViewMenu(QMenu *menu);
    void buildNoteMenu(QMenu *menu);
    void buildHelpMenu(QMenu *menu);
    // The Format menu's "Table Formulas" submenu, filled by the table controller.
    void fillFormulaMenu(QMenu *menu);
    QAction *menuEntry(QMenu *menu, const QString &text, const QKeySequence &keys, MenuNeed need,
                       const std::function<void()> &command);
    QAction *unavailableEntry(QMenu *menu, const QString &text, const QKeySequence &keys = {});
    // The note view shows a note in its editor, not a Paper Note.
    bool noteEditorShown() const;
    // The Edit and Format entries fire only while the editor has the focus.
    void scopeToEditor(QMenu *menu);
    bool editorShortcutWanted(QKeyEvent *event) const;
    // Turns the entries on and off for the open note, the selection and the filter.
    void updateMenuState();
    // Makes the row the list's current and only selected one, whatever modifier keys are held.
    void makeCurrentRow(int row);
    // The URL dispatcher and the imports (urldispatcher.cpp, importcommands.cpp).
    void dispatchLine(const QString &raw);
    void queueSendTo(const QString &path);
    QString importTargetNotebook() const;
    bool fileDropEvent(QEvent *event);
    void importDroppedFiles(const QStringList &paths);
    void restoreLayout();
    void readListStyle();
    void readSortOrder();
    void applyPanels();
    void redrawIcons();
    // Refills the sidebar for a command whose own work is done: a library that can't be read is
    // reported instead of ending the program.
    void refillSidebar();
    // Whether the header's New Note makes a note: only once the note view can show one.
    bool canMakeNotes() const;
    QString readFailureText() const { return tr("The library couldn't be read."); }
    // The number the library last gave a change of its notes, notebooks or tags; it only grows, so
    // equal before and after a read means nothing that read depends on was written meanwhile.
    static qint64 changeMark(const store::Library &library);
    // The rest of a long note list's order, read through a worker's connection; read here when
    // that can't be done or something was written meanwhile.
    void readRestOfOrderAside();
    QString imagePathOf(const QString &resourceId) const;
    void wireListAndSidebar();
    void buildSelectionPanel();
    bool selectionAllPinned(const QStringList &ids) const;
    // The tags prompt for one note; the open note's is the one the menus offer.
    void editTagsOf(const QString &noteId);
    // The note list's context menu for its selection.
    void fillNoteMenu(QMenu *menu);
    void moveNotesTo(const QStringList &ids, const QString &notebookId);
    void makeNotebook(const QString &name, const QString &stackId);
    void refillAfterRename();
    // The sidebar menu's entries for a row, and those of a tag row.
    void fillSidebarMenu(QMenu *menu, QTreeWidgetItem *item);
    void fillTagMenu(QMenu *menu, const QString &tagId);

    store::Library *library = nullptr;
    // The calendar service over the window's library, and the Agenda dock over it.
    void setUpCalendar();
    CalendarService *calendarService = nullptr;
    SignatureService *signatureService = nullptr;
    QPointer<CalendarWindow> calendarWindowRef;
    QDockWidget *agendaDock = nullptr;
    AgendaPanel *agendaPanel = nullptr;
    QAction *showAgendaAction = nullptr;
    storage::SyncService *syncService = nullptr;
    AccountService *accountService = nullptr;
    // The account's question about which library to use, asked once the event loop is free and
    // never while it is already being asked.
    void queueLibraryQuestion();
    bool askingLibrary = false;
    // The Export Note as Markdown, HTML and JSON commands, made on first use.
    QList<QAction *> exportActions;
    SealingService *sealingService = nullptr;
    QString libraryFile;
    // Reads attachments' texts and draws their previews on its own thread; made by startJobs.
    jobs::JobService *jobService = nullptr;

    QSplitter *splitter = nullptr;
    QWidget *sidebarPane = nullptr;
    SidebarTree *sidebar = nullptr;
    QWidget *sidebarFooter = nullptr;
    QToolButton *settingsButton = nullptr;
    QToolButton *sidebarNewButton = nullptr;
    QWidget *listPane = nullptr;
    QLineEdit *searchField = nullptr;
    QAction *searchAction = nullptr;
    SearchSuggestionPopup *suggestionPopup = nullptr;
    QListView *noteList = nullptr;
    QLabel *listTitle = nullptr;
    QLabel *emptyLabel = nullptr;
    QToolButton *newNoteButton = nullptr;
    QToolButton *saveSearchButton = nullptr;
    QToolButton *viewButton = nullptr;
    QToolButton *filterButton = nullptr;
    QToolButton *sortButton = nullptr;
    QToolButton *newPaperNoteButton = nullptr;
    QWidget *chipBar = nullptr;
    NoteListModel *listModel = nullptr;
    NoteListDelegate *listDelegate = nullptr;
    NoteView *noteView = nullptr;
    QStackedWidget *noteSide = nullptr;
    QWidget *selectionPanel = nullptr;
    QAction *showSidebarAction = nullptr;
    QAction *focusNoteAction = nullptr;
    ResourceLibrary *resourceLibrary = nullptr;
    QTimer *searchTimer = nullptr;
    bool rebuilding = false;
    bool sidebarCountsWaiting = false;
    // The first counts are read on a thread of their own; what asks for counts meanwhile is marked,
    // so the counts read aside are shown only while nothing newer was asked for or shown.
    QPointer<QThread> sidebarCounting;
    QPointer<QThread> orderReading;
    bool sidebarCountsAskedAgain = false;
    quint64 sidebarCountsShown = 0;
    // Counts read elsewhere for the next sidebar refill to show, instead of counting the library.
    std::optional<store::SidebarCounts> countedSidebar;
    // While the list reloads for a stored clip: the inbox may hand over the order it read.
    bool clipOrderOffered = false;
    // The sidebar's counts and the list's order that an import's own thread read as it ended, for
    // the refill that follows; the list takes the order only for the listing it was read for.
    struct ReadAfterImport {
        qint64 mark = 0;
        std::optional<store::SidebarCounts> counts;
        store::NoteListing listing;
        std::optional<QList<qint64>> order;
    };
    const ReadAfterImport *importOrderOffered = nullptr;
    // A search's matches found aside, and the notes the list's filter allows (when it has one).
    struct FoundAside {
        std::vector<store::SearchHit> hits;
        QSet<QString> allowed;
    };
    // Handed to the reload that makes the list from them.
    const FoundAside *foundAside = nullptr;
    // Moves with every list made or search asked for: a search aside is shown only while it is the
    // last asked for.
    quint64 listGeneration = 0;
    QList<QPointer<QThread>> searchesAside;
    // What the list shows when it lists the library's notes (not search results).
    std::optional<store::NoteListing> listedFromLibrary;
    // The first list reads the order of its first page only; the rest follows the first paint.
    bool listOrderWaiting = false;
    void showSidebarCounts(const store::SidebarCounts &counts);
    void countSidebarAfterFirstPaint();
    // Counts the library on a thread of its own and shows the counts when they come, unless newer
    // ones were shown meanwhile; counted again when something asked for counts meanwhile.
    void countSidebarAside(int tries = 0);
    TaskCenter *taskCenter = nullptr;
    ReminderScheduler *reminders = nullptr;
    ClipInbox *clipInbox = nullptr;
    clipnote::GlobalHotkey *hotkey = nullptr;
    // Set by the storage host while it reloads after a sync pass, so the refill tells sync nothing.
    bool hostReloading = false;
    // The Filter menu's submenu, kept across rebuilds of the menu.
    QMenu *taggedMenu = nullptr;

    int sortField = 0;
    bool sortAscending = false;
    int listStyle = 0;

    store::Scope filter;
    ListFilters listFlags;
    bool writingSort = false;
    QLabel *selectionCount = nullptr;
    QWidget *selectionActions = nullptr;
    QWidget *trashActions = nullptr;
    QToolButton *pinButton = nullptr;
    // The tasks window, made on first use and made again after it was destroyed.
    QPointer<TasksWindow> tasksWindowRef;

    // Note location: the location command runs one request at a time on a thread of its own.
public:
    void addLocation(const QString &noteId);
    void removeLocation(const QString &noteId);
    void addLocationActions(QMenu *noteMenu);
    // The current-location source; empty makes one for each request.
    std::shared_ptr<LocationFixing> locationFixer;
    bool isLocating() const { return locating; }

private:
    friend class TestLocationCommands;
    void wireLocationCommands();
    void locationRequestEnded(const QString &noteId, const std::optional<payload::NoteLocation> &location,
                              const QString &errorText);
    void showLocationChange(const QString &noteId);

    // The open note's sync conflict banner and its buttons.
    void wireConflictBanner();
    void followSyncConflicts(storage::SyncService *previous);
    bool locating = false;

    // Teleprompter and version history of the open note.
    void buildTeleprompterAndHistory();
    QAction *teleprompterAction = nullptr;
    QAction *versionHistoryAction = nullptr;
    QAction *markCheckedAction = nullptr;

    // The Edit and Format entries, whose shortcuts the editor hands on.
    QList<QAction *> editorShortcuts;

    // Paper Notes: the Paper menu, New Paper Note and the three commands on the open Paper Note.
    friend class TestPaperNotes;
    QMenu *paperMenu = nullptr;
    QAction *newPaperNoteAction = nullptr;
    QList<QAction *> paperNoteActions;
    // Routes a menu entry's shortcut to the paper pane while one is shown.
    void routeToPaperPane(const QList<QMenu *> &menus);
    bool paperNotesOn() const;
    // A text-found report waits for this refresh; later ones within 500 ms join it.
    bool textRefreshPending = false;
    // Send-to paths waiting for their batch, and the timer that starts it.
    QStringList pendingSendTo;
    QTimer *sendToTimer = nullptr;

    // The Settings window (settingswindow.cpp).
public:
    // A new Settings window with every page this window's services give.
    std::unique_ptr<SettingsDialog> makeSettings();
    // Runs Settings modally, on its Storage & Sync page when asked; reminders are recomputed after it
    // closes when the task-title setting changed.
    void showSettings(bool storagePage = false);
    // What High-Risk set-up calls around its work: stop sync, jobs and the calendar and withdraw the
    // reminders' alerts; then start them again.
    highrisk::SetupHooks highRiskSetupHooks();
    // The Settings window's importer: the files into the notebook (empty: the default one).
    transfer::Report importForSettings(const QStringList &paths, const QString &notebookId);
    // Where the clip inbox reads its clips; empty without one.
    QString clipDataFolder;

private:
    friend class TestSettingsWindow;

    // Sealed notes (sealednotes.cpp).
public:
    // Seals the note for people the user picks; nothing without a sealing service, for a note in
    // the Trash, or when exports are refused.
    void sendEncrypted(const QString &noteId);
    // Why a note can't be sent sealed from this window; empty when it can.
    QString cantSendSealedText() const;
    // File › Open Sealed Note…: picks a file, starting in Downloads.
    void chooseSealedNote();
    // Opens a received sealed-note file in its dialog, one at a time, and shows the note it added.
    void openSealedNote(const QString &path);
    // The Settings window's Sealed Notes section; null without a sealing service.
    QWidget *makeSealedNotesSection();

private:
    // A single sealed-note file dragged over the editor is taken for its dialog, not as an attachment.
    bool sealedFileDrop(QEvent *event);
    bool sealedNoteOpen = false;
    QObject *sealingAnnouncer = nullptr;

    // The sync status in the sidebar's bottom row (syncstatushooks.cpp): made again for each sync
    // service the window is given, gone without one; its details open the conflicts or Settings.
public:
    SyncStatusButton *syncStatus() const { return syncStatusButton; }

private:
    void placeSyncStatus();
    SyncStatusButton *syncStatusButton = nullptr;

    // The first-run storage setup (storagesetuphooks.cpp): run at start-up, and again whenever the
    // sync service has forgotten its storage; declining it ends the program.
public:
    // Where the signed-in account says the notes are, handed to the setup while it shows.
    void showAccountInSetup(StorageSetupDialog *dialog);
    bool storageSetupRunning() const { return setupRunning; }
    // Ends the program when the setup run after a forgotten storage is declined.
    std::function<void()> quitAfterDeclinedSetup;

private:
    void followStorageChoice(storage::SyncService *previous);
    void storageChoiceChanged();
    bool setupRunning = false;
    bool setupQueued = false;
};

} // namespace velm::app
