// The window's side of Paper Notes: the note view's hooks that make, print and export paper panes,
// the Paper menu and the File menu's paper entries, the Edit and Format shortcuts handed to the
// pane, and the commands on the open Paper Note. Also the export folder's users here, Rebuild
// Search Index and the answers to the job service's reports.

#include "apps/windows/mainwindow.h"
#include "preferences/preferences.h"
#include "jobs/runner/jobservice.h"
#include "notability/notability.h"
#include "notes/exportgate.h"
#include "notes/noteview.h"
#include "notes/paperpane.h"
#include "notes/resourcelibrary.h"
#include "paper/model/papers.h"
#include "paper/ui/pane.h"
#include "paper/ui/paperexport.h"
#include "store/content/filetexts.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "transfer/export/noteexport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>

namespace velm::app {

namespace {

// New Paper Notes start on engineering paper with this ruling.
const QString kNewPaperTemplate = QStringLiteral("engineering");
constexpr double kNewPaperSpacing = 20;
// Text found in attachments refreshes a shown search at most this often.
constexpr int kTextRefreshMs = 500;

// The wait cursor for the length of a scope, taken back however the scope is left.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so scopes can nest as long as each one set is restored
    // once.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and take away one that another scope had set.
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// A standard key can have several bindings on a platform, so the action matches if its main
// shortcut is any one of them. An action without a shortcut never matches.
bool primaryIs(const QAction *action, QKeySequence::StandardKey key)
{
    const QKeySequence shortcut = action->shortcut();
    return !shortcut.isEmpty() && QKeySequence::keyBindings(key).contains(shortcut);
}

bool primaryIs(const QAction *action, const QString &keys)
{
    const QKeySequence shortcut = action->shortcut();
    return !shortcut.isEmpty() && shortcut == QKeySequence(keys);
}

} // namespace

bool MainWindow::paperNotesOn() const
{
    return Preferences::instance().paperNotesEnabled();
}

// Runs after the other menus are on the menu bar, since it passes those it finds there to
// routeToPaperPane. From then on the hooks, the Paper menu and the preference handler work without
// further setup.
void MainWindow::setUpPaperNotes()
{
    // Asked afresh on each call, so the note view follows the Labs setting without being told of a
    // change.
    noteView->paperEditingEnabled = [] { return Preferences::instance().paperNotesEnabled(); };
    noteView->createPaperPane = [this](const store::Note &note, bool editable) {
        return paperui::createPane(*library, resourceLibrary, note, editable, noteView);
    };
    noteView->printPaperNote = [this](const QString &noteId) { printPaperNote(noteId); };
    noteView->exportPaperPdf = [this](const QString &noteId) { exportPaperPdf(noteId); };
    connect(noteView, &NoteView::paperShown, this, &MainWindow::updatePaperActions);

    QMenuBar *bar = menuBar();
    // Taken before the Paper menu is added, so that menu isn't routed to the pane itself, and so
    // that the last entry is the one the new menu goes in front of. On an empty bar it is simply
    // appended.
    const QList<QAction *> tops = bar->actions();
    QList<QMenu *> others;
    for (QAction *top : tops) {
        if (top->menu())
            others.append(top->menu());
    }
    paperMenu = new QMenu(tr("&Paper"), this);
    bar->insertMenu(tops.isEmpty() ? nullptr : tops.last(), paperMenu);
    // The pane knows its tools and state; the menu keeps nothing between showings.
    connect(paperMenu, &QMenu::aboutToShow, this, [this] {
        paperMenu->clear();
        if (PaperPane *pane = noteView->paperPane())
            pane->fillMenu(paperMenu);
    });

    routeToPaperPane(others);

    connect(&Preferences::instance(), &Preferences::changed, this, [this](const QString &key) {
        if (key != Preferences::labsPaperNotes)
            return;
        updatePaperActions();
        // The open Paper Note's pane is made editable or read-only only when it is made.
        const QString noteId = noteView->shownNoteId();
        // Showing the note again makes a new pane, so the old one has to be saved first. If the
        // save fails the pane stays as it is, since replacing it would lose what couldn't be
        // stored.
        if (noteView->showsPaperNote() && !noteId.isEmpty() && noteView->save())
            noteView->showNote(noteId);
    });
    updatePaperActions();
}

// Connects the entries that are in the menus now, recognised by their main shortcut and not by
// their text. A shortcut changed before this call leaves its entry unconnected, and so does an
// entry added later.
void MainWindow::routeToPaperPane(const QList<QMenu *> &menus)
{
    const std::pair<QKeySequence::StandardKey, PaperPane::EditCommand> commands[] = {
        {QKeySequence::Undo, PaperPane::Undo},   {QKeySequence::Redo, PaperPane::Redo},
        {QKeySequence::Cut, PaperPane::Cut},     {QKeySequence::Copy, PaperPane::Copy},
        {QKeySequence::Paste, PaperPane::Paste}, {QKeySequence::SelectAll, PaperPane::SelectAll}};
    const std::pair<QKeySequence::StandardKey, const char *> standardMarks[] = {
        {QKeySequence::Bold, "bold"}, {QKeySequence::Italic, "italic"}, {QKeySequence::Underline, "underline"}};
    const std::pair<const char *, const char *> otherMarks[] = {{"Ctrl+Shift+X", "strike"},
                                                                {"Ctrl+Shift+C", "code"},
                                                                {"Ctrl+Shift+=", "superscript"},
                                                                {"Ctrl+=", "subscript"}};
    // Left is passed as an empty name; the other three go by their own.
    const std::pair<const char *, const char *> alignments[] = {
        {"Ctrl+L", ""}, {"Ctrl+E", "center"}, {"Ctrl+R", "right"}, {"Ctrl+J", "justify"}};

    // Each entry keeps its own command for text notes; with a pane shown, the pane gets the key too.
    for (QMenu *menu : menus) {
        for (QAction *action : menu->actions()) {
            // Submenus aren't entered, so just the entries directly in each menu are connected.
            if (action->isSeparator() || action->menu())
                continue;
            for (const auto &[key, command] : commands) {
                if (primaryIs(action, key)) {
                    // The pane is looked up when the key is pressed, because it comes and goes
                    // with the note shown. With no pane nothing happens here and the entry's own
                    // command stands alone.
                    connect(action, &QAction::triggered, this, [this, command = command] {
                        if (PaperPane *pane = noteView->paperPane())
                            pane->command(command);
                    });
                }
            }
            // Used while this action is being looked at, so taking it by reference is enough here;
            // the connection lives longer and copies the mark's name.
            const auto toMark = [&](const QString &mark) {
                connect(action, &QAction::triggered, this, [this, mark] {
                    if (PaperPane *pane = noteView->paperPane())
                        pane->toggleMark(mark);
                });
            };
            for (const auto &[key, mark] : standardMarks) {
                if (primaryIs(action, key))
                    toMark(QString::fromLatin1(mark));
            }
            for (const auto &[keys, mark] : otherMarks) {
                if (primaryIs(action, QString::fromLatin1(keys)))
                    toMark(QString::fromLatin1(mark));
            }
            for (const auto &[keys, alignment] : alignments) {
                if (!primaryIs(action, QString::fromLatin1(keys)))
                    continue;
                const QString name = QString::fromLatin1(alignment);
                connect(action, &QAction::triggered, this, [this, name] {
                    if (PaperPane *pane = noteView->paperPane())
                        pane->setTextAlign(name);
                });
            }
        }
    }
}

// Called in two ways: with noteActions false it adds the entry that makes a Paper Note, otherwise
// the commands on the open one. updatePaperActions later switches the entries kept here on and
// off.
void MainWindow::addPaperActions(QMenu *menu, bool noteActions)
{
    if (!noteActions) {
        newPaperNoteAction = menu->addAction(tr("New &Paper Note"));
        newPaperNoteAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+N")));
        connect(newPaperNoteAction, &QAction::triggered, this, &MainWindow::newPaperNote);
        // Brought up to date just before the menu shows, so a change since the last update, such
        // as moving to the trash, is taken in.
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::updatePaperActions);
        // An entry that is off says what turns it on.
        menu->setToolTipsVisible(true);
        return;
    }
    // The order matters: updatePaperActions takes the first entry to be the duplicate command, the
    // one that is also off in the trash. Another entry put in front would get that rule instead.
    const std::pair<QString, void (MainWindow::*)()> entries[] = {
        {tr("D&uplicate Paper Note"), &MainWindow::duplicatePaperNote},
        {tr("Export Pages as P&NG…"), &MainWindow::exportPaperPng},
        {tr("Export as N&otability Note…"), &MainWindow::exportNotability}};
    paperNoteActions.clear();
    for (const auto &[text, command] : entries) {
        QAction *action = menu->addAction(text);
        connect(action, &QAction::triggered, this, command);
        paperNoteActions.append(action);
    }
}

void MainWindow::updatePaperActions()
{
    const bool paperNote = noteView->showsPaperNote() && !noteView->shownNoteId().isEmpty();
    const bool trash = filter.kind == store::Scope::Kind::trash;
    for (qsizetype i = 0; i < paperNoteActions.size(); ++i) {
        QAction *action = paperNoteActions.at(i);
        // The exports stay available for a Paper Note in the trash; duplicating, at place 0,
        // doesn't.
        const bool inTrash = i == 0 && trash;
        action->setEnabled(paperNote && !inTrash);
        // An entry that is off says what turns it on.
        const QString why = !paperNote ? tr("Open a Paper Note to use this.")
                            : inTrash  ? tr("Restore the Paper Note from the Trash to duplicate it.")
                                       : QString();
        // An entry that is on gets its own text without the mnemonic sign, so "D&uplicate Paper
        // Note" reads "Duplicate Paper Note". The removal works on a copy and leaves the menu text
        // alone.
        action->setToolTip(why.isEmpty() ? action->text().remove(QLatin1Char('&')) : why);
        action->setStatusTip(why);
    }
    const bool on = paperNotesOn();
    // The entry doesn't exist until addPaperActions has made it, and the same holds for the Paper
    // menu below, hence the null checks.
    if (newPaperNoteAction) {
        newPaperNoteAction->setEnabled(on);
        const QString why = on ? QString() : tr("Turn on Settings \u203a Labs \u203a Create and edit Paper Notes to make Paper Notes.");
        newPaperNoteAction->setToolTip(on ? newPaperNoteAction->text().remove(QLatin1Char('&')) : why);
        newPaperNoteAction->setStatusTip(why);
    }
    if (auto *button = findChild<QToolButton *>(QStringLiteral("newPaperNoteButton")))
        button->setVisible(on);
    // This follows the pane and not the setting.
    if (paperMenu)
        paperMenu->menuAction()->setVisible(noteView->paperPane() != nullptr);
}

void MainWindow::newPaperNote()
{
    // Checked here too, since the command can be called in other ways than through the menu entry.
    // If the note being written can't be saved, it stays open and no new one is made.
    if (!paperNotesOn() || !noteView->save())
        return;
    QString noteId;
    QString notebookId;
    QString madeIn;
    const bool made = runCommand(this, tr("The Paper Note couldn't be made."), [&] {
        // The new note goes where the user is looking: into the chosen notebook, or into the first
        // notebook found in the chosen stack. Elsewhere the id stays empty, the library picks the
        // notebook, and the summary tells which it was.
        if (filter.kind == store::Scope::Kind::notebook) {
            notebookId = filter.id;
        } else if (filter.kind == store::Scope::Kind::stack) {
            for (const store::Notebook &notebook : library->notebooks()) {
                if (notebook.stackId == filter.id) {
                    notebookId = notebook.id;
                    break;
                }
            }
        }
        // The program sets no default locale of its own, so this is the system's.
        const QString region = QLocale::territoryToCode(QLocale().territory());
        const doc::Node document =
            paper::newDocument(paper::defaultPageSize(region), kNewPaperTemplate, kNewPaperSpacing);
        const store::PreparedNote prepared = store::prepareNote(document);
        const store::NoteSummary summary = library->createNote(notebookId, QString(), prepared);
        noteId = summary.id;
        madeIn = summary.notebookId;
        // Without the tag the new note would be missing from the list of that tag, which is the
        // one showing.
        if (filter.kind == store::Scope::Kind::tag)
            library->setNoteTags(noteId, {filter.id});
    });
    if (!made)
        return;
    store::Scope scope = filter;
    // A stack without notebooks can't show it either: the notebook it went to does.
    if (scope.kind == store::Scope::Kind::stack && notebookId.isEmpty())
        scope = store::Scope{store::Scope::Kind::notebook, madeIn};
    showMadeNote(noteId, scope);
}

void MainWindow::duplicatePaperNote()
{
    const QString noteId = noteView->shownNoteId();
    // The menu entry is off in these cases, but the command checks for itself as well.
    if (noteId.isEmpty() || !noteView->showsPaperNote() || filter.kind == store::Scope::Kind::trash)
        return;
    // The copy is made from the stored note, so what is still unsaved in the pane has to be
    // written first.
    if (!noteView->save())
        return;
    QString copyId;
    if (!runCommand(this, tr("The note couldn't be duplicated. Nothing was changed."),
                    [&] { copyId = library->duplicatePaperNote(noteId, std::nullopt).id; }))
        return;
    // The list is refilled after the note exists and is given its id, so the copy becomes the
    // selected and open note.
    refillSidebar();
    reloadNoteList(copyId);
    selectNote(copyId);
}

void MainWindow::exportPaperPng()
{
    const QString noteId = noteView->shownNoteId();
    if (noteId.isEmpty() || !noteView->showsPaperNote())
        return;
    // The export reads the note from the library, so the pane's latest changes are written there
    // first.
    noteView->save();
    if (!exportsAllowed(this))
        return;

    const QString title = tr("Export Pages as PNG");
    const QStringList items{tr("150 dpi"), tr("300 dpi")};
    bool accepted = false;
    // The list can't be edited, so the answer is one of the two items. The resolution used last is
    // preselected: 300 gives place 1, anything else place 0.
    const QString chosen = QInputDialog::getItem(this, title, tr("Resolution:"), items,
                                                 paperui::pngResolution() == 300 ? 1 : 0, false, &accepted);
    if (!accepted)
        return;
    const qint32 resolution = chosen == items.at(1) ? 300 : 150;
    paperui::setPngResolution(resolution);

    const QString folder = QFileDialog::getExistingDirectory(this, title, exportFolder(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    // Kept before the pages are written, so the next export starts there even if this one fails.
    setExportFolder(folder);

    // A failure can show in two ways: an exception, which runCommand reports, or an empty list of
    // files with the reason in error, which is reported below.
    QStringList written;
    QString error;
    if (!runCommand(this, tr("The pages couldn't be exported."), [&] {
            const store::Note note = library->note(noteId);
            // Ends with the function passed to runCommand, so the normal cursor is back before a
            // message box opens.
            const WaitCursor wait;
            written = paperui::exportPng(*library, note.document, folder, transfer::fileNameFor(note.summary.title),
                                         resolution, &error);
        }))
        return;
    if (written.isEmpty())
        QMessageBox::warning(this, title, tr("The pages couldn't be written there.\n\n%1").arg(error));
}

void MainWindow::exportNotability()
{
    const QString noteId = noteView->shownNoteId();
    if (noteId.isEmpty() || !noteView->showsPaperNote())
        return;
    noteView->save();
    if (!exportsAllowed(this))
        return;

    const QString title = tr("Export as Notability Note");
    QString failure;
    // Tells a failure from a cancelled dialog: both leave the function early without an exception,
    // but cancelling keeps this false and nothing is said.
    bool failed = false;
    if (!runCommand(this, tr("The note couldn't be exported for Notability."), [&] {
            const store::NoteSummary summary = library->noteSummary(noteId);
            const QString start =
                QDir(exportFolder()).filePath(notability::noteFileName(summary.title) + QStringLiteral(".note"));
            const QString path = transfer::saveFileDialog()(this, title, start, tr("Notability note (*.note)"));
            if (path.isEmpty())
                return;
            setExportFolder(QFileInfo(path).absolutePath());
            const std::optional<QByteArray> bytes = paperui::notabilityExport(*library, noteId, &failure);
            if (!bytes) {
                failed = true;
                return;
            }
            // Whatever was at the path stays as it was unless the whole package is written.
            QSaveFile file(path);
            // The steps run in order and stop at the first that fails: commit is reached only
            // after all bytes were taken. Without a commit QSaveFile discards what it wrote.
            failed = !file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit();
        }))
        return;
    if (!failed)
        return;
    QString text = tr("The note couldn't be exported for Notability. Nothing in the note was changed.");
    // The reason is filled in when the note can't be converted; a file that can't be written
    // leaves it empty and the message stands alone.
    if (!failure.isEmpty())
        text += QStringLiteral("\n\n") + failure;
    QMessageBox::warning(this, title, text);
}

void MainWindow::printPaperNote(const QString &noteId)
{
    // Asked before the note is read, so nothing is loaded when exports aren't allowed. The export
    // methods ask in the same way.
    if (!exportsAllowed(this))
        return;
    runCommand(this, tr("The note couldn't be printed."), [&] {
        const store::Note note = library->note(noteId);
        paperui::printPaper(*library, note.summary.title, note.document, this);
    });
}

void MainWindow::exportPaperPdf(const QString &noteId)
{
    if (!exportsAllowed(this))
        return;
    const QString title = tr("Export Note as PDF");
    QString error;
    // Stays false when the save dialog is cancelled, so that ends without a message; an exception
    // is reported by runCommand instead.
    bool failed = false;
    if (!runCommand(this, tr("The note couldn't be exported."), [&] {
            const store::Note note = library->note(noteId);
            const QString start = QDir(exportFolder())
                                      .filePath(transfer::fileNameFor(note.summary.title) + QStringLiteral(".pdf"));
            const QString path = transfer::saveFileDialog()(this, title, start, tr("PDF (*.pdf)"));
            if (path.isEmpty())
                return;
            setExportFolder(QFileInfo(path).absolutePath());
            // Set after the dialog has closed, so the user never picks a file under a wait cursor.
            const WaitCursor wait;
            failed = !paperui::exportPdf(*library, note.summary.title, note.document, path, &error);
        }))
        return;
    if (failed)
        QMessageBox::warning(this, title, tr("The PDF couldn't be written there.\n\n%1").arg(error));
}

// Rebuilds through the job service when it is running and otherwise right here. Both ways end in
// searchIndexRebuilt, where a negative count means failure. The open note is saved first, so its
// newest text is indexed too.
void MainWindow::rebuildSearchIndex()
{
    noteView->save();
    if (jobService && jobService->isRunning()) {
        // The job thread rebuilds with its own connection while the window stays usable; the
        // answer comes back as a queued call, which goes with the service if the window closes.
        jobService->reindex([this](int count) { searchIndexRebuilt(count); });
        return;
    }
    // Without background jobs (an in-memory library) the rebuild runs here and the window waits.
    int count = -1;
    try {
        // Inside the try block, so the cursor is restored before searchIndexRebuilt opens its
        // message box.
        const WaitCursor wait;
        count = store::prepareBackgroundWork(*library);
    } catch (const std::exception &) {
        count = -1;
    }
    searchIndexRebuilt(count);
}

void MainWindow::searchIndexRebuilt(int count)
{
    const QString title = tr("Rebuild Search Index");
    // Zero is a success, as it is with an empty library; only a negative count is a failure.
    if (count < 0) {
        QMessageBox::warning(this, title, tr("The search index couldn't be rebuilt."));
        return;
    }
    // Refilled before the message, which holds this method until it is closed, so the list behind
    // it is already up to date.
    reloadNoteList();
    QMessageBox::information(this, title,
                             tr("The search index was rebuilt from %n note(s). Text in pictures, PDFs and "
                                "documents that hasn't been read yet is read in the background.",
                                nullptr, count));
}

// Gathers a burst of reports into one refresh: reports at 0, 100 and 400 ms give a single refresh
// at about 500 ms, and one at 600 ms starts a new wait.
void MainWindow::textFoundInFile()
{
    if (textRefreshPending)
        return;
    textRefreshPending = true;
    QTimer::singleShot(kTextRefreshMs, this, [this] {
        // Cleared before the reload, so text reported from then on starts a wait of its own
        // instead of being missed.
        textRefreshPending = false;
        // Only a search can gain matches from text just read.
        if (!searchField->text().trimmed().isEmpty())
            reloadNoteList();
    });
}

void MainWindow::thumbnailMade(const QString &resourceId)
{
    if (resourceLibrary)
        resourceLibrary->thumbnailMade(resourceId);
    // The rows themselves haven't changed, so repainting what is visible is enough and the list
    // isn't refilled.
    noteList->viewport()->update();
}

} // namespace velm::app
