#include "apps/windows/mainwindow.h"
#include "account/accountservice.h"
#include "calendar/service/calendarservice.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"

#include "apps/windows/appearance.h"
#include "apps/windows/glyphs.h"
#include "jobs/runner/jobservice.h"
#include "preferences/preferences.h"
#include "editor/core/noteeditor.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "apps/windows/searchsuggestions.h"
#include "notes/sidebartree.h"
#include "paper/ui/librarypersistence.h"
#include "paper/ui/notabilityimport.h"
#include "store/core/library.h"
#include "store/content/resourcefiles.h"
#include "sealing/ui/sealednotessection.h"
#include "sync/service/syncservice.h"
#include "tasks/center/taskcenter.h"
#include "tasks/toasts.h"
#include "vault/session/vaultsession.h"
#include "webclip/clipinbox.h"
#include "webclip/globalhotkey.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QPointer>
#include <QStatusBar>
#include <QTextDocument>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace velm::app {

namespace {

constexpr int kIconSize = 16;

const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kSplitterKey = QStringLiteral("window/splitter");
const QString kPanelLayoutKey = QStringLiteral("panelLayout");
const QString kListStyleKey = QStringLiteral("list/style");

QToolButton *toolButton(QWidget *parent, const QString &toolTip, const QString &accessibleName)
{
    auto *button = new QToolButton(parent);
    button->setToolTip(toolTip);
    button->setAccessibleName(accessibleName);
    return button;
}

void giveEmptyMenu(QToolButton *button)
{
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(new QMenu(button));
}

} // namespace

void showError(QWidget *parent, const QString &text, const std::exception &error)
{
    QMessageBox::warning(parent, QStringLiteral("Velmora"),
                         text + QStringLiteral("\n\n") + QString::fromUtf8(error.what()), QMessageBox::Ok,
                         QMessageBox::NoButton);
}

bool runCommand(QWidget *parent, const QString &failureText, const std::function<void()> &command)
{
    try {
        command();
        return true;
    } catch (const std::exception &error) {
        showError(parent, failureText, error);
        return false;
    }
}

QString literalLabel(const QString &name)
{
    QString label = name;
    return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void showNotice(MainWindow *window, const QString &text)
{
    QStatusBar *bar = window->statusBar();
    if (!bar->property("noticeOnly").toBool()) {
        bar->setProperty("noticeOnly", true);
        bar->setSizeGripEnabled(false);
        QObject::connect(bar, &QStatusBar::messageChanged, bar,
                         [bar](const QString &message) { bar->setVisible(!message.isEmpty()); });
    }
    bar->show();
    bar->showMessage(text, 6000);
}

MainWindow::MainWindow(store::Library &openLibrary, QWidget *parent, FirstCounts firstCounts)
    : QMainWindow(parent), library(&openLibrary), sidebarCountsWaiting(firstCounts == FirstCounts::afterFirstPaint),
      listOrderWaiting(firstCounts == FirstCounts::afterFirstPaint)
{
    setWindowTitle(QStringLiteral("Velmora"));
    setMinimumSize(760, 480);
    // The file import sits below the paper editor and reaches its Notability import through this.
    transfer::notabilityImport() = &paperui::importNotabilityFile;

    splitter = new QSplitter(this);
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);

    // Made behind an unlock's lock screen, the window is built in steps with the lock screen
    // painting between them: a first window makes its fonts, icons and editor for the process, and
    // in one piece held the screen for most of a tenth of a second. Only painting and timers run
    // between the steps, never input; without a lock screen kept up the steps run straight on.
    const auto betweenSteps = [] { VaultSession::handOverStep(); };
    buildSidebar();
    if (sidebarCountsWaiting)
        countSidebarAfterFirstPaint();
    buildListColumn();
    buildSearch();
    buildNoteList();
    betweenSteps();

    resourceLibrary = new ResourceLibrary(*library);
    QTimer::singleShot(0, this, [this] {
        if (resourceLibrary)
            resourceLibrary->startRemoteImages();
    });

    buildNoteSide();
    wireNoteView();
    buildTaskCenter();
    betweenSteps();
    buildSidebarColumn();
    setUpCalendar();
    attachSignatures();

    splitter->addWidget(sidebarPane);
    splitter->addWidget(listPane);
    splitter->addWidget(noteSide);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 0);
    splitter->setStretchFactor(2, 1);
    splitter->setSizes({230, 320, 720});
    setCentralWidget(splitter);

    searchTimer = new QTimer(this);
    searchTimer->setSingleShot(true);
    searchTimer->setInterval(150);
    connect(searchField, &QLineEdit::textChanged, searchTimer, qOverload<>(&QTimer::start));

    readListStyle();
    readSortOrder();
    wireListAndSidebar();

    noteView->vimOptionsChanged = [](const vim::VimOptions &options) {
        Preferences &preferences = Preferences::instance();
        preferences.setValue(Preferences::vimLineNumbers, options.lineNumbers != 0);
        preferences.setValue(Preferences::vimRelativeNumbers, options.relativeNumbers != 0);
    };
    connect(noteView, &NoteView::closeRequested, this, [this] {
        noteList->selectionModel()->clearSelection();
        noteList->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
        noteList->setFocus();
    });

    applyEditorPreferences();
    connect(&Preferences::instance(), &Preferences::changed, this, &MainWindow::preferenceChanged);

    betweenSteps();
    buildTeleprompterAndHistory();
    buildMenus();
    setUpPaperNotes();
    restoreLayout();
    betweenSteps();

    // A library that can't be read leaves no window to show; whoever builds the window reports it.
    try {
        reloadSidebar();
        refreshListMenus();
    } catch (...) {
        delete resourceLibrary;
        resourceLibrary = nullptr;
        throw;
    }
    betweenSteps();
    listFilter(store::Scope{});
    betweenSteps();
    openFirstRow();
}

MainWindow::~MainWindow()
{
    // A job thread that doesn't end in time leaves its running jobs to the next start, through the
    // library that closes next.
    if (jobService)
        jobService->stop(library);
    noteView->save();
    noteView->flushPaperPane();
    // The counting and searching threads' connections were opened from the library, which closes
    // after this.
    QList<QPointer<QThread>> workers = searchesAside;
    workers.append(sidebarCounting);
    workers.append(orderReading);
    for (const QPointer<QThread> &thread : std::as_const(workers))
        if (thread) {
            thread->disconnect(this);
            thread->wait();
        }
    // The Tasks window goes while the task center it stores through is still here: a description
    // being typed is stored as its editor loses the focus, which hiding the window makes it do
    // while the window is still whole.
    if (tasksWindowRef) {
        tasksWindowRef->hide();
        delete tasksWindowRef.data();
    }
    // The Paper Note just closed may still be saving on a worker, and the library closes next.
    if (library)
        paperui::awaitClosingSaves(*library);
    // The children go after this, in the order they were made, and some reach the resource
    // library as they go: the note view's Vim controller leaves its mode, which lays a picture's
    // line out again through it, and the signature service and the paper panes hold it too. It
    // goes with a last child, once they have.
    auto *last = new QObject(this);
    connect(last, &QObject::destroyed, [resources = std::exchange(resourceLibrary, nullptr)] { delete resources; });
}

void MainWindow::buildSidebar()
{
    sidebar = new SidebarTree(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setHeaderHidden(true);
    sidebar->setColumnCount(2);
    sidebar->header()->setStretchLastSection(false);
    sidebar->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    sidebar->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    sidebar->setIndentation(14);
    sidebar->setFrameShape(QFrame::NoFrame);
    sidebar->setContextMenuPolicy(Qt::CustomContextMenu);
    sidebar->setAccessibleName(tr("Library"));
}

void MainWindow::buildListColumn()
{
    listPane = new QWidget(this);
    listPane->setObjectName(QStringLiteral("listPane"));
    auto *layout = new QVBoxLayout(listPane);
    layout->setContentsMargins(8, 10, 8, 0);
    layout->setSpacing(8);

    listTitle = new QLabel(listPane);
    listTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = listTitle->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Weight(600));
    listTitle->setFont(titleFont);

    newNoteButton = toolButton(listPane, tr("New Note (Ctrl+N)"), tr("New Note"));
    newNoteButton->setAutoRaise(true);
    newNoteButton->setEnabled(canMakeNotes());
    connect(newNoteButton, &QToolButton::clicked, this, &MainWindow::newNote);
    saveSearchButton = toolButton(listPane, tr("Save Search"), tr("Save Search"));
    saveSearchButton->setAutoRaise(true);
    connect(saveSearchButton, &QToolButton::clicked, this, &MainWindow::saveSearch);
    viewButton = toolButton(listPane, tr("View: List, Compact or Cards"), tr("View: List, Compact or Cards"));
    filterButton = toolButton(listPane, tr("Filter Notes"), tr("Filter Notes"));
    sortButton = toolButton(listPane, tr("Sort Notes"), tr("Sort Notes"));
    for (QToolButton *button : {viewButton, filterButton, sortButton})
        giveEmptyMenu(button);

    newPaperNoteButton =
        toolButton(listPane, tr("New Paper Note (Ctrl+Alt+N)"), tr("New Paper Note (Ctrl+Alt+N)"));
    newPaperNoteButton->setObjectName(QStringLiteral("newPaperNoteButton"));
    newPaperNoteButton->setAutoRaise(true);
    // Paper Notes show the button when they are set up and turned on.
    newPaperNoteButton->setVisible(false);
    newPaperNoteButton->setEnabled(false);
    connect(newPaperNoteButton, &QToolButton::clicked, this, &MainWindow::newPaperNote);

    auto *header = new QHBoxLayout;
    header->addWidget(listTitle, 1);
    for (QToolButton *button :
         {saveSearchButton, viewButton, filterButton, sortButton, newPaperNoteButton, newNoteButton})
        header->addWidget(button);
    layout->addLayout(header);
}

void MainWindow::buildSearch()
{
    searchField = new QLineEdit(listPane);
    searchField->setPlaceholderText(tr("Search"));
    searchField->setClearButtonEnabled(true);
    searchAction = searchField->addAction(QIcon(), QLineEdit::LeadingPosition);
    searchAction->setText(tr("Search"));
    searchField->setAccessibleName(tr("Search notes"));
    suggestionPopup = new SearchSuggestionPopup(searchField, this);

    chipBar = new QWidget(listPane);
    auto *chips = new QHBoxLayout(chipBar);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(4);
    chipBar->setVisible(false);

    auto *layout = static_cast<QVBoxLayout *>(listPane->layout());
    layout->addWidget(searchField);
    layout->addWidget(chipBar);
}

void MainWindow::buildNoteList()
{
    listModel = new NoteListModel(this);
    noteList = new QListView(listPane);
    listDelegate =
        new NoteListDelegate([this](const QString &resourceId) { return imagePathOf(resourceId); }, noteList);
    listDelegate->greenScreen =
        Preferences::instance().value(Preferences::appearance).toString() == QLatin1String("greenScreen");
    noteList->setModel(listModel);
    noteList->setItemDelegate(listDelegate);
    noteList->setFrameShape(QFrame::NoFrame);
    noteList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    noteList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    noteList->setMouseTracking(true);
    noteList->setContextMenuPolicy(Qt::CustomContextMenu);
    noteList->setAccessibleName(tr("Notes"));
    noteList->setUniformItemSizes(true);
    noteList->setDragEnabled(true);
    noteList->setDragDropMode(QAbstractItemView::DragOnly);
    noteList->setDefaultDropAction(Qt::MoveAction);
    noteList->setResizeMode(QListView::Adjust);
    noteList->viewport()->setAcceptDrops(true);
    // Files dropped on the list become notes (importcommands.cpp).
    noteList->viewport()->installEventFilter(this);

    emptyLabel = new QLabel(listPane);
    emptyLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyLabel->setEnabled(false);
    emptyLabel->setContentsMargins(0, 40, 0, 0);

    auto *layout = static_cast<QVBoxLayout *>(listPane->layout());
    layout->addWidget(noteList, 1);
    layout->addWidget(emptyLabel, 1);
}

void MainWindow::buildNoteSide()
{
    noteSide = new QStackedWidget(this);
    noteSide->setObjectName(QStringLiteral("noteSide"));
    noteView = new NoteView(*library, resourceLibrary, noteSide);
    noteSide->addWidget(noteView);
    // The page for a multi-selection gets its commands with the selection actions.
    selectionPanel = new QWidget(noteSide);
    noteSide->addWidget(selectionPanel);
    // A stack is as wide as its widest page; the pages not shown ask for no room, so a narrow
    // window's width goes to the sidebar's and the list's names rather than to a hidden page.
    const auto fitShownPage = [this] {
        for (int i = 0; i < noteSide->count(); ++i) {
            QWidget *page = noteSide->widget(i);
            const QSizePolicy::Policy policy =
                page == noteSide->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            page->setSizePolicy(policy, policy);
        }
        noteSide->updateGeometry();
    };
    connect(noteSide, &QStackedWidget::currentChanged, this, fitShownPage);
    fitShownPage();
}

void MainWindow::wireNoteView()
{
    connect(noteView, &NoteView::noteSaved, this, [this](const store::NoteSummary &summary) {
        listModel->updateNote(summary);
        if (syncService)
            syncService->libraryChanged();
    });
    connect(noteView, &NoteView::restoreRequested, this, &MainWindow::restoreNotes);
    connect(noteView, &NoteView::noteLinkRequested, this, &MainWindow::openNoteLink);
    connect(noteView, &NoteView::organized, this, [this] {
        refillSidebar();
        reloadNoteList(noteView->shownNoteId());
    });
    wireLocationCommands();
    wireConflictBanner();
}

void MainWindow::buildTaskCenter()
{
    taskCenter = new TaskCenter(library, this);
    taskCenter->setEditor(noteView);
    taskCenter->setWindow(this);
    connect(taskCenter, &TaskCenter::openNoteRequested, this, &MainWindow::openTask);
    connect(taskCenter, &TaskCenter::detailsRequested, this,
            [this](const QString &taskId) { tasksWindow()->selectTask(taskId); });
    connect(taskCenter, &TaskCenter::followUpRequested, this, [this](const QString &taskId) { newTask(taskId); });
    connect(taskCenter, &TaskCenter::notesChanged, this, [this] { reloadNoteList(noteView->shownNoteId()); });
    connect(taskCenter, &TaskCenter::noteMade, this, [this] {
        refillSidebar();
        reloadNoteList(noteView->shownNoteId());
    });
    connect(taskCenter, &TaskCenter::tasksChanged, this, &MainWindow::refreshTaskCount);
    connect(taskCenter, &TaskCenter::taskTableFilled, this, &MainWindow::refreshTaskCount);
    connect(taskCenter, &TaskCenter::viewCountsMade, this, &MainWindow::refreshTaskCount);
}

bool MainWindow::canMakeNotes() const
{
    return library != nullptr;
}

void MainWindow::refillSidebar()
{
    runCommand(this, readFailureText(), [this] { reloadSidebar(); });
}

void MainWindow::buildSidebarColumn()
{
    sidebarPane = new QWidget(this);
    sidebarPane->setObjectName(QStringLiteral("sidebarPane"));
    auto *layout = new QVBoxLayout(sidebarPane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar->setParent(sidebarPane);
    layout->addWidget(sidebar, 1);

    sidebarFooter = new QWidget(sidebarPane);
    // The buttons share a row; the sync status, added below them once there is a sync service,
    // has the column's whole width, so that "1 conflict to review" is never cut.
    auto *rows = new QVBoxLayout(sidebarFooter);
    rows->setContentsMargins(8, 4, 8, 6);
    rows->setSpacing(2);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    rows->addLayout(footer);

    settingsButton = toolButton(sidebarFooter, tr("Settings (Ctrl+,)"), tr("Settings"));
    settingsButton->setAutoRaise(true);
    settingsButton->setObjectName(QStringLiteral("sidebarSettings"));
    connect(settingsButton, &QToolButton::clicked, this, [this] { showSettings(false); });

    sidebarNewButton = toolButton(sidebarFooter, tr("New notebook, stack or tag"), tr("New"));
    sidebarNewButton->setObjectName(QStringLiteral("sidebarNew"));
    sidebarNewButton->setAutoRaise(true);
    sidebarNewButton->setText(tr("+ New"));
    sidebarNewButton->setPopupMode(QToolButton::InstantPopup);
    auto *newMenu = new QMenu(sidebarNewButton);
    connect(newMenu->addAction(tr("New Notebook…")), &QAction::triggered, this, &MainWindow::newNotebook);
    connect(newMenu->addAction(tr("New Stack…")), &QAction::triggered, this, [this] { newStack({}); });
    connect(newMenu->addAction(tr("New Tag…")), &QAction::triggered, this, [this] { newTag({}); });
    sidebarNewButton->setMenu(newMenu);

    footer->addWidget(settingsButton);
    footer->addWidget(sidebarNewButton);
    footer->addStretch();
    layout->addWidget(sidebarFooter);

    redrawIcons();
}

void MainWindow::applyPanels()
{
    // The sidebar column's footer stays in every layout; only the tree and the list go.
    const bool focus = focusNoteAction->isChecked();
    listPane->setVisible(!focus);
    sidebar->setVisible(!focus && showSidebarAction->isChecked());
}

void MainWindow::savePanelLayout()
{
    QString layout = QStringLiteral("noSidebar");
    if (focusNoteAction->isChecked())
        layout = QStringLiteral("noteOnly");
    else if (showSidebarAction->isChecked())
        layout = QStringLiteral("all");
    QSettings().setValue(kPanelLayoutKey, layout);
}

void MainWindow::restoreLayout()
{
    QSettings settings;
    const QVariant geometry = settings.value(kGeometryKey);
    restoreGeometry(geometry.toByteArray());
    splitter->restoreState(settings.value(kSplitterKey).toByteArray());

    const QString layout = settings.value(kPanelLayoutKey).toString();
    if (layout == QLatin1String("noteOnly"))
        focusNoteAction->setChecked(true);
    else if (layout == QLatin1String("noSidebar"))
        showSidebarAction->setChecked(false);

    if (!geometry.isValid())
        resize(1280, 800);
}

void MainWindow::readListStyle()
{
    const QString style = QSettings().value(kListStyleKey).toString();
    listStyle = style == QLatin1String("compact") ? 1 : style == QLatin1String("cards") ? 2 : 0;
    listDelegate->setListStyle(listStyle);
    noteList->setUniformItemSizes(listStyle != 2);
}

void MainWindow::readSortOrder()
{
    const Preferences &preferences = Preferences::instance();
    const QString sort = preferences.value(Preferences::noteSort).toString();
    sortField = sort == QLatin1String("created") ? 1 : sort == QLatin1String("title") ? 2 : 0;
    sortAscending = preferences.value(Preferences::sortAscending).toBool();
}

void MainWindow::applyEditorPreferences()
{
    const Preferences &preferences = Preferences::instance();
    vim::VimOptions options;
    options.displayLines = preferences.value(Preferences::vimDisplayLines).toBool() ? 1 : 0;
    options.lineNumbers = preferences.value(Preferences::vimLineNumbers).toBool() ? 1 : 0;
    options.relativeNumbers = preferences.value(Preferences::vimRelativeNumbers).toBool() ? 1 : 0;
    editor::NoteEditor *editor = noteView->editor();
    editor->setTextSize(preferences.value(Preferences::textSize).toInt());
    editor->setHighContrastColors(preferences.value(Preferences::highContrastColors).toBool());
    editor->setPastedTodoMode(preferences.value(Preferences::pastedTodoLists).toString());
    noteView->setVimMode(preferences.value(Preferences::vimMode).toBool(), options);
}

void MainWindow::preferenceChanged(const QString &key)
{
    applyEditorPreferences();
    if (key == Preferences::appearance) {
        listDelegate->greenScreen =
            Preferences::instance().value(Preferences::appearance).toString() == QLatin1String("greenScreen");
        noteList->viewport()->update();
    }
    // The window's own sort setter refills once itself.
    if (!writingSort && (key == Preferences::noteSort || key == Preferences::sortAscending)) {
        const int oldField = sortField;
        const bool oldAscending = sortAscending;
        readSortOrder();
        if (sortField != oldField || sortAscending != oldAscending)
            reloadNoteList();
    }
}

void MainWindow::showStatusAlert(const QString &text, const QString &detail)
{
    statusBar()->showMessage(detail.isEmpty() ? text : text + QStringLiteral(" — ") + detail, 15000);
    QApplication::alert(this, 0);
}

void MainWindow::redrawIcons()
{
    const QColor text = palette().color(QPalette::Text);
    newNoteButton->setIcon(look::glyphIcon(glyph::add, text, kIconSize));
    if (auto *paper = findChild<QToolButton *>(QStringLiteral("newPaperNoteButton")))
        paper->setIcon(look::glyphIcon(glyph::ink, text, kIconSize));
    if (settingsButton)
        settingsButton->setIcon(look::glyphIcon(glyph::settings, text, kIconSize));
    saveSearchButton->setIcon(look::glyphIcon(glyph::save, text, kIconSize));
    viewButton->setIcon(look::glyphIcon(glyph::listView, text, kIconSize));
    // The filter menu draws its own icon by the filters in force once it exists.
    filterButton->setIcon(look::glyphIcon(glyph::filter, text, kIconSize));
    sortButton->setIcon(look::glyphIcon(glyph::sort, text, kIconSize));
    if (searchAction)
        searchAction->setIcon(
            look::glyphIcon(glyph::search, palette().color(QPalette::PlaceholderText), kIconSize));
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    const bool paletteChange =
        event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
    if (paletteChange && newNoteButton && !rebuilding) {
        redrawIcons();
        // The sidebar's glyphs and the Filter button's icon are drawn in the palette's colours too.
        runCommand(this, readFailureText(), [this] {
            reloadSidebar();
            refreshListMenus();
        });
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!noteView->save()) {
        const auto answer = QMessageBox::warning(
            this, tr("Quit Velmora"), tr("Your latest changes couldn't be saved. Quit anyway and lose them?"),
            QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Discard) {
            event->ignore();
            return;
        }
    }
    QSettings settings;
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kSplitterKey, splitter->saveState());
    event->accept();
}

QString MainWindow::imagePathOf(const QString &resourceId) const
{
    if (!resourceLibrary)
        return {};
    const std::optional<editor::ResourceRecord> record = resourceLibrary->resource(resourceId);
    if (!record || record->kind != QLatin1String("image"))
        return {};
    if (!record->thumbnailPath.isEmpty() && QFileInfo::exists(record->thumbnailPath))
        return record->thumbnailPath;
    return record->path;
}

void MainWindow::setAccount(AccountService *account)
{
    accountService = account;
    if (!account)
        return;
    account->notice = [window = QPointer<MainWindow>(this)](const QString &text) {
        if (window)
            window->inform(text);
    };
    connect(account, &AccountService::libraryAsked, this, &MainWindow::queueLibraryQuestion);
    connect(account, &AccountService::openLibraryRequested, this, &MainWindow::showAccountLibraryHelp);
    if (account->question())
        queueLibraryQuestion();
}

void MainWindow::queueLibraryQuestion()
{
    QTimer::singleShot(0, this, [this] {
        if (!accountService || !accountService->question() || askingLibrary)
            return;
        askingLibrary = true;
        const auto asked = qScopeGuard([this] { askingLibrary = false; });
        // An answer may open Settings, which reads the library: a failure there is told here, not
        // left to the event loop.
        runCommand(this, tr("Velmora couldn't finish answering your account's question."),
                   [this] { accountService->askLibrary(this); });
    });
}

void MainWindow::setSealing(SealingService *sealing)
{
    sealingService = sealing;
    if (sealing && !sealingAnnouncer) {
        sealingAnnouncer = new SealingAnnouncer(sealing, this);
        if (noteView->editor())
            noteView->editor()->viewport()->installEventFilter(this);
    }
}

void MainWindow::setSyncService(storage::SyncService *service, const QString &databasePath)
{
    storage::SyncService *previous = syncService;
    syncService = service;
    libraryFile = databasePath;
    followSyncConflicts(previous);
    placeSyncStatus();
    followStorageChoice(previous);
}

bool MainWindow::saveForSessionEnd()
{
    const bool saved = noteView->save();
    // An encrypted library's changes are on disk only once the working copy wrote them.
    VaultSession *vault = VaultSession::instance();
    const bool written = !vault || vault->flush();
    return saved && written;
}

void MainWindow::startReminders()
{
    if (reminders || !taskCenter)
        return;
    reminders = new ReminderScheduler(taskCenter, this);
    const VaultSession *vault = VaultSession::instance();
    if (vault && vault->highRisk()) {
        reminders->fallbackNotice = [this](const QString &title, const QString &body, const QString &taskId,
                                           const QString &key) { showReminderNotice(title, body, taskId, key); };
        toasts::client()->withdrawAll();
    } else {
        reminders->client = toasts::client();
        // A clicked notification or button comes back as the reminder URL a toast would send.
        // The client outlives the window; a click that arrives after it is gone does nothing.
        toasts::setActivationHandler([window = QPointer<MainWindow>(this)](const QString &url) {
            if (window)
                window->handleUrl(url);
        });
    }
    // An encrypted library's titles never leave the program.
    reminders->showTitles = [] { return showTaskTitlesInReminders() && VaultSession::instance() == nullptr; };
    connect(reminders, &ReminderScheduler::taskRequested, this,
            [this](const QString &taskId) { tasksWindow()->selectTask(taskId); });
    connect(reminders, &ReminderScheduler::notice, this, [this](const QString &text) { showNotice(this, text); });
    connect(reminders, &ReminderScheduler::missed, this, &MainWindow::showMissedReminders);
    reminders->start();
}

void MainWindow::withdrawReminders()
{
    if (reminders)
        reminders->withdrawAll();
    else
        toasts::client()->withdrawAll();
}

void MainWindow::showReminderNotice(const QString &title, const QString &body, const QString &, const QString &)
{
    const QString text = body.isEmpty() ? title : title + QStringLiteral(" — ") + body;
    showNotice(this, text);
    statusBar()->showMessage(text, 15000);
    QApplication::alert(this);
}

void MainWindow::startJobs()
{
    // An encrypted library's working copy keeps its files sealed: no text is read from them and no
    // thumbnails are drawn.
    const store::ResourceFiles *files = library->resourceFiles();
    if (jobService || libraryFile.isEmpty() || (files && files->cipher()))
        return;
    jobService = new jobs::JobService(libraryFile, {}, this);
    connect(jobService, &jobs::JobService::textFound, this, [this] { textFoundInFile(); });
    connect(jobService, &jobs::JobService::thumbnailMade, this, &MainWindow::thumbnailMade);
    jobService->start();
}

void MainWindow::startGlobalHotkey()
{
    if (hotkey)
        return;
    hotkey = new clipnote::GlobalHotkey(this);
    connect(hotkey, &clipnote::GlobalHotkey::pressed, this, &MainWindow::newNoteFromClipboard);
}

void MainWindow::startClipInbox(const QString &dataFolder)
{
    if (clipInbox || dataFolder.isEmpty())
        return;
    clipDataFolder = dataFolder;
    clipInbox = new ClipInbox(library, dataFolder, this);
    connect(clipInbox, &ClipInbox::clipped, this,
            [this](const QString &, const QString &title, bool tagsChanged) {
                if (tagsChanged) {
                    // The inbox's worker counted the library just after the clip; counting it
                    // again here would hold the window for as long.
                    countedSidebar = clipInbox->countsAfterClip();
                    refillSidebar();
                    countedSidebar.reset();
                } else {
                    // The tree stays as it is, but the note is counted in All Notes and its notebook.
                    runCommand(this, readFailureText(), [this] {
                        const std::optional<store::SidebarCounts> &counted = clipInbox->countsAfterClip();
                        showSidebarCounts(counted ? *counted : library->sidebarCounts());
                    });
                }
                // Likewise the list's order, read on the worker just after the clip.
                clipOrderOffered = true;
                runCommand(this, readFailureText(), [this] { reloadNoteList(); });
                clipOrderOffered = false;
                showNotice(this, tr("Clipped \u201c%1\u201d.").arg(title.isEmpty() ? tr("Untitled") : title));
            });
    connect(clipInbox, &ClipInbox::failed, this, [this] {
        showNotice(this, tr("A web clip couldn't be read. It's kept in Velmora's Clips folder."));
    });
    clipInbox->followList(listedFromLibrary);
    clipInbox->start();
}

QString MainWindow::libraryPath() const
{
    return libraryFile;
}

bool MainWindow::flushPendingEdits()
{
    return noteView->save();
}

void MainWindow::libraryChangedBySync(const sync::SyncReport &report)
{
    // The window's own reloads are no local change for the next pass.
    hostReloading = true;
    const QString shown = noteView->shownNoteId();
    refillSidebar();
    reloadNoteList(shown);
    if (!shown.isEmpty() && report.changedNotes.contains(shown) && noteView->shownNoteId() == shown)
        noteView->reload();
    hostReloading = false;
    taskCenter->notifyChanged();
    // Event links may have come with the pass: the cards look them up again.
    if (calendarService)
        calendarService->reloadConnections();
}

void MainWindow::inform(const QString &text)
{
    auto *box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("Velmora"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void MainWindow::warn(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Velmora"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void MainWindow::showError(const QString &text)
{
    warn(text);
}

} // namespace velm::app
