// Import Files, Import Folder, the Evernote import, files handed over by another program, files
// dropped on the note list, and the report every import ends with.

#include "apps/windows/mainwindow.h"
#include "editor/core/noteeditor.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "notes/sidebartree.h"
#include "platform/startfolders.h"
#include "tasks/center/taskcenter.h"
#include "sealing/app/sealingdevice.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/notepages.h"
#include "transfer/archive/library/libraryarchive.h"
#include "transfer/import/fileimport.h"
#include "transfer/import/importthread.h"

#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace velm::app {

namespace {

// The wait cursor of a long command, given back however the command ends.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// A modal box with only OK. File names and paths come from outside: it shows them as plain text.
void tell(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// A box titled "Import".
void tellAboutImport(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    tell(parent, icon, MainWindow::tr("Import"), text);
}

void tellWhatFailed(QWidget *parent, const QStringList &failedFiles)
{
    tellAboutImport(parent, QMessageBox::Warning,
                    MainWindow::tr("Not everything came in: %1.").arg(failedFiles.join(QStringLiteral(", "))));
}

// How long an import runs before its progress shows: a few files come in without a flash.
constexpr int progressDelayMs = 400;

// Runs a file import with its progress shown. The import writes on a thread of its own while the
// window goes on drawing and answering; it tells how far it has come between its batches, and
// Cancel stops it at the next of them, keeping what was committed.
transfer::Report importWithProgress(QWidget *parent, store::Library &library, const transfer::ImportRun &import)
{
    QProgressDialog progress(MainWindow::tr("Importing\u2026"), MainWindow::tr("Cancel"), 0, 0, parent);
    progress.setWindowTitle(MainWindow::tr("Import"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(progressDelayMs);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // Escape closes the dialog as a rejection; it stops the import as Cancel does.
    QObject::connect(&progress, &QDialog::rejected, &progress, &QProgressDialog::cancel);
    const WaitCursor waiting;
    return transfer::importOnThread(
        library, import, [&progress](const transfer::Report &report, int filesDone, int filesKnown) {
            progress.setMaximum(std::max(filesKnown, 1));
            progress.setValue(std::clamp(filesDone, 0, std::max(filesKnown, 1)));
            progress.setLabelText(MainWindow::tr("Importing\u2026 %1").arg(report.summary()));
            return !progress.wasCanceled();
        });
}

} // namespace

qint64 MainWindow::changeMark(const store::Library &library)
{
    return store::queryValue(library.database(),
                             QStringLiteral("SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = "
                                            "'sync_changes'), 0)"))
        .toLongLong();
}

void MainWindow::importFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Import Folder"), platform::startFolder(QStandardPaths::DocumentsLocation));
    if (folder.isEmpty())
        return;
    noteView->save();
    const transfer::Report report = importWithProgress(
        this, *library, [&](store::Library &writer, const transfer::ImportProgress &progress) {
            return transfer::importFiles(writer, {folder}, QString(), progress);
        });
    showImportReport(report, true);
}

void MainWindow::showImportReport(const transfer::Report &report, bool showAllNotes)
{
    refillSidebar();
    // Imported notes may carry tasks that the task views don't know yet.
    taskCenter->notifyChanged();
    if (!report.lastNoteId.isEmpty()) {
        if (filter.kind == store::Scope::Kind::trash || showAllNotes)
            setFilter(store::Scope{});
        else
            reloadNoteList();
        selectNote(report.lastNoteId);
    }
    if (!report.failedFiles.isEmpty()) {
        tellWhatFailed(this, report.failedFiles);
        return;
    }
    if (report.notes > 0 || report.unreadable > 0 || report.damaged)
        tellAboutImport(this, QMessageBox::Information,
                        report.cancelled ? tr("Import cancelled. Imported %1").arg(report.summary())
                                         : tr("Imported %1").arg(report.summary()));
}

QString MainWindow::importTargetNotebook() const
{
    return filter.kind == store::Scope::Kind::notebook ? filter.id : QString();
}

void MainWindow::importFilesFromDialog()
{
    QFileDialog dialog(this, tr("Import Files"),
                       platform::startFolder(QStandardPaths::DocumentsLocation));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({tr("All files (*)"),
                           tr("Notes and documents (*.md *.markdown *.txt *.html *.htm *.docx *.doc *.odt "
                              "*.rtf *.pdf *.json)"),
                           tr("Notability notes (*.note)"), tr("Evernote exports (*.enex)"),
                           tr("Archives (*.zip)")});
    dialog.setLabelText(QFileDialog::Accept, tr("Import"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return;
    noteView->save();
    const QString notebookId = importTargetNotebook();
    const transfer::Report report = importWithProgress(
        this, *library, [&](store::Library &writer, const transfer::ImportProgress &progress) {
            return transfer::importFiles(writer, files, notebookId, progress);
        });
    showImportReport(report, false);
}

void MainWindow::importNoteFiles(bool evernote)
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, evernote ? tr("Import from Evernote") : tr("Import Notes from JSON"),
        platform::startFolder(QStandardPaths::DocumentsLocation),
        evernote ? tr("Evernote export (*.enex)") : tr("Velmora note (*.json)"));
    if (files.isEmpty())
        return;
    noteView->save();
    const QString notebookId = importTargetNotebook();
    transfer::Report report = importWithProgress(
        this, *library, [&](store::Library &writer, const transfer::ImportProgress &progress) {
            return evernote ? transfer::importEnex(writer, files, progress)
                            : transfer::importNoteJson(writer, files, notebookId, progress);
        });
    if (!report.failedFiles.isEmpty()) {
        const QString list = report.failedFiles.join(QStringLiteral(", "));
        tellAboutImport(this, QMessageBox::Warning,
                        evernote ? tr("These files aren't Evernote exports this version can read: %1.").arg(list)
                                 : tr("These files aren't Velmora notes this version can read: %1.").arg(list));
        report.failedFiles.clear();
    }
    showImportReport(report, evernote);
}

void MainWindow::importFiles(const QStringList &paths)
{
    // The paths come from another program: only absolute paths of things that exist are imported.
    QStringList kept;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!path.isEmpty() && info.isAbsolute() && info.exists())
            kept.append(info.absoluteFilePath());
    }
    if (kept.isEmpty())
        return;
    noteView->save();
    bringToFront();
    // The window shows all notes afterwards. Counting a large library and reading its order take
    // longer than a frame, so the import's thread reads both as it ends, on its own connection;
    // the window takes them unless something was written since.
    ReadAfterImport afterImport;
    afterImport.listing = store::NoteListing{store::Scope{}, QString(), store::NoteSort(sortField), sortAscending};
    bool listKnown = true;
    try {
        // The list's filters stay only when the list shows all notes already.
        if (filter.kind == store::Scope::Kind::all)
            afterImport.listing.query = listFilterQuery();
    } catch (const std::exception &) {
        // The list then reads its own order, and says what failed.
        listKnown = false;
    }
    const transfer::Report report = importWithProgress(
        this, *library, [&](store::Library &writer, const transfer::ImportProgress &progress) {
            transfer::Report imported = transfer::importFiles(writer, kept, QString(), progress);
            if (imported.lastNoteId.isEmpty() || imported.cancelled)
                return imported;
            try {
                const qint64 before = changeMark(writer);
                std::optional<store::SidebarCounts> counts = writer.sidebarCounts();
                std::optional<QList<qint64>> order;
                if (listKnown)
                    order = store::noteOrder(writer, afterImport.listing);
                if (changeMark(writer) == before) {
                    afterImport.mark = before;
                    afterImport.counts = std::move(counts);
                    afterImport.order = std::move(order);
                }
            } catch (const std::exception &) {
                // The window counts and lists for itself.
            }
            return imported;
        });
    try {
        if (afterImport.counts && changeMark(*library) != afterImport.mark) {
            afterImport.counts.reset();
            afterImport.order.reset();
        }
    } catch (const std::exception &) {
        afterImport.counts.reset();
        afterImport.order.reset();
    }
    countedSidebar = afterImport.counts;
    refillSidebar();
    countedSidebar.reset();
    if (!report.lastNoteId.isEmpty()) {
        searchField->clear();
        searchTimer->stop();
        importOrderOffered = &afterImport;
        const auto offered = qScopeGuard([this] { importOrderOffered = nullptr; });
        // The list and the counts are shown this turn, the note that came in opens in the next:
        // both in one held the window past three frames at 100,000 notes.
        listFilter(store::Scope{});
        const QString lastNoteId = report.lastNoteId;
        const QStringList selectedThen = selectedNoteIds();
        QTimer::singleShot(0, this, [this, lastNoteId, selectedThen] {
            // A note the user chose meanwhile stays chosen.
            if (selectedNoteIds() != selectedThen)
                return;
            if (listModel->rowOf(lastNoteId) >= 0)
                selectNote(lastNoteId);
            else
                openFirstRow();
        });
    }
    if (!report.failedFiles.isEmpty())
        tellWhatFailed(this, report.failedFiles);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Events reach the list's viewport between the constructor's steps, before the note view is made.
    if (!noteView)
        return QMainWindow::eventFilter(watched, event);
    if (watched == noteView->editor() && event->type() == QEvent::ShortcutOverride) {
        // Left unaccepted, the key goes to the menu entry of that shortcut instead of the editor.
        if (editorShortcutWanted(static_cast<QKeyEvent *>(event)))
            return true;
    }
    if (sealingService && noteView->editor() && watched == noteView->editor()->viewport() && sealedFileDrop(event))
        return true;
    if (watched == noteList->viewport() && filter.kind != store::Scope::Kind::trash)
        return fileDropEvent(event) || QMainWindow::eventFilter(watched, event);
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::fileDropEvent(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    auto *drop = static_cast<QDropEvent *>(event);
    const QMimeData *data = drop->mimeData();
    if (!data || !data->hasUrls() || data->hasFormat(SidebarTree::noteIdsMimeType))
        return false;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return false;
    if (type != QEvent::Drop) {
        for (const QUrl &url : urls) {
            if (!url.isLocalFile())
                return false;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        return true;
    }
    QStringList paths;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    if (paths.isEmpty())
        return false;
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // The import runs once the drop has finished: the program the files came from waits for the
    // drop to end, and would wait out the whole import.
    QTimer::singleShot(0, this, [this, paths] { importDroppedFiles(paths); });
    return true;
}

void MainWindow::importDroppedFiles(const QStringList &paths)
{
    // A sealed note dropped alone opens in its own dialog rather than coming in as an attachment.
    if (paths.size() == 1 && sealingService && isSealedNoteFile(paths.first())) {
        openSealedNote(paths.first());
        return;
    }
    noteView->save();
    const QString notebookId = importTargetNotebook();
    const transfer::Report report = importWithProgress(
        this, *library, [&](store::Library &writer, const transfer::ImportProgress &progress) {
            return transfer::importAsAttachments(writer, paths, notebookId, progress);
        });
    showImportReport(report, false);
}

transfer::Report MainWindow::importForSettings(const QStringList &chosen, const QString &notebookId)
{
    // A sealed note never comes in as an attachment: each goes to its own dialog once Settings
    // has its report.
    QStringList paths;
    for (const QString &path : chosen) {
        if (isSealedNoteFile(path))
            QTimer::singleShot(0, this, [this, path] { openSealedNote(path); });
        else
            paths.append(path);
    }
    if (paths.isEmpty())
        return {};
    // The import runs on its thread while the Settings window waits for its report; the window goes on
    // drawing and the import can be cancelled.
    noteView->save();
    const transfer::Report report = importWithProgress(
        this, *library, [&](store::Library &writer, const transfer::ImportProgress &progress) {
            return transfer::importFiles(writer, paths, notebookId, progress);
        });
    refillSidebar();
    runCommand(this, readFailureText(), [this] { reloadNoteList(); });
    if (report.tasks > 0)
        taskCenter->notifyChanged();
    return report;
}

void MainWindow::exportLibrary()
{
    const QString parent = QFileDialog::getExistingDirectory(
        this, tr("Choose where to put the library folder"),
        platform::startFolder(QStandardPaths::DocumentsLocation), QFileDialog::ShowDirsOnly);
    if (parent.isEmpty())
        return;
    noteView->save();
    const QString target = archive::archiveName(parent, QDateTime::currentDateTime());
    QString summary;
    try {
        const WaitCursor waiting;
        summary = archive::exportArchive(*library, target, QDateTime::currentMSecsSinceEpoch()).summary();
    } catch (...) {
        tell(this, QMessageBox::Warning, tr("Export Library"),
             tr("The library couldn't be exported completely. Nothing in your notes was changed."));
        return;
    }
    tell(this, QMessageBox::Information, tr("Export Library"),
         tr("Exported %1\n\nThe library is in \u201c%2\u201d.").arg(summary, QDir::toNativeSeparators(target)));
}

void MainWindow::importLibrary()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, tr("Import Library"), platform::startFolder(QStandardPaths::DocumentsLocation),
        tr("Velmora library (library.json *.zip)"));
    if (chosen.isEmpty())
        return;
    const QFileInfo file(chosen);
    const QString source =
        file.fileName().compare(QLatin1String("library.json"), Qt::CaseInsensitive) == 0 ? file.absolutePath() : chosen;
    noteView->save();
    QString summary;
    QString problem;
    {
        const WaitCursor waiting;
        try {
            summary = archive::importArchive(*library, source).summary();
        } catch (const archive::LibraryReadError &error) {
            problem = error.kind() == archive::LibraryReadError::newerFormat
                          ? tr("That library was exported by a newer version of Velmora. Update Velmora to import it.")
                          : tr("That isn't a Velmora library this version can read. Nothing was imported.");
        } catch (...) {
            problem = tr("The library couldn't be imported completely. What was imported before the problem was kept.");
        }
    }
    refillSidebar();
    reloadNoteList();
    taskCenter->notifyChanged();
    if (problem.isEmpty())
        tell(this, QMessageBox::Information, tr("Import Library"), tr("Imported %1").arg(summary));
    else
        tell(this, QMessageBox::Warning, tr("Import Library"), problem);
}

} // namespace velm::app
