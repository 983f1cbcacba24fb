// The lines that reach the running program from outside (the command line, the single-instance
// socket, the velmora: links) and the ways of bringing a note into view.

#include "account/accountcallback.h"
#include "account/accountservice.h"
#include "apps/windows/mainwindow.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"
#include "document/ids.h"
#include "editor/core/noteeditor.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/core/workerconnection.h"
#include "store/notes/notepages.h"
#include "sync/service/icloudcallback.h"
#include "sync/service/syncservice.h"
#include "tasks/tasklink.h"
#include "sealing/app/sealingdevice.h"
#include "tasks/toasts.h"
#include "webclip/clipinbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace velm::app {

namespace {

const QString kSendToPrefix = QStringLiteral("velmora-send-to:");
const QString kClipUrl = QStringLiteral("velmora://clip");
// A burst of send-to lines becomes one import this long after its last line.
constexpr int kSendToDelayMs = 400;
// Past this many pending paths a further line no longer postpones the import.
constexpr int kSendToPostponeLimit = 1000;

} // namespace

void MainWindow::handleUrl(const QString &line)
{
    // The line comes from another program: whatever goes wrong stays here.
    try {
        dispatchLine(line);
    } catch (const std::exception &error) {
        qWarning("A line handed to Velmora couldn't be handled: %s", error.what());
    }
}

void MainWindow::dispatchLine(const QString &raw)
{
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty())
        return;
    if (storage::isAccountCallback(trimmed)) {
        if (accountService && accountService->handleCallback(trimmed))
            bringToFront();
        return;
    }
    if (storage::icloud::isWebAuthCallback(trimmed)) {
        // Only a waiting iCloud sign-in takes it; the URL carries a token and is never logged.
        if (syncService && syncService->handleICloudCallback(trimmed))
            bringToFront();
        return;
    }
    if (trimmed.compare(kClipUrl, Qt::CaseInsensitive) == 0) {
        if (clipInbox)
            clipInbox->scan();
        return;
    }
    if (raw.startsWith(kSendToPrefix)) {
        queueSendTo(raw.mid(kSendToPrefix.size()).trimmed());
        return;
    }
    if (toasts::isReminderUrl(trimmed)) {
        // The action runs where the reminder is; the window stays where it is.
        if (const std::optional<toasts::ReminderAction> action = toasts::parseReminderUrl(trimmed))
            if (reminders)
                reminders->handleAction(action->action, action->key);
        return;
    }
    bringToFront();
    const QUrl asUrl(trimmed);
    const QString sealedPath = asUrl.isLocalFile() ? asUrl.toLocalFile() : trimmed;
    if (isSealedNoteFile(sealedPath)) {
        // Opened after this line is handled: the dialog waits for the user, and the line's sender
        // and the lines behind it must not wait with it.
        QTimer::singleShot(0, this, [this, sealedPath] { openSealedNote(sealedPath); });
        return;
    }
    if (ids::parseNoteLink(trimmed)) {
        openNoteLink(trimmed);
        return;
    }
    if (const std::optional<QString> taskId = parseTaskLink(trimmed)) {
        tasksWindow()->selectTask(*taskId);
        return;
    }
}

void MainWindow::queueSendTo(const QString &path)
{
    pendingSendTo.append(path);
    if (!sendToTimer) {
        sendToTimer = new QTimer(this);
        sendToTimer->setSingleShot(true);
        sendToTimer->setInterval(kSendToDelayMs);
        connect(sendToTimer, &QTimer::timeout, this, [this] {
            const QStringList paths = std::exchange(pendingSendTo, {});
            importFiles(paths);
        });
    }
    if (pendingSendTo.size() <= kSendToPostponeLimit)
        sendToTimer->start();
}

void MainWindow::openNoteLink(const QString &link)
{
    if (const std::optional<QString> taskId = parseTaskLink(link)) {
        tasksWindow()->selectTask(*taskId);
        return;
    }
    const std::optional<ids::NoteLink> target = ids::parseNoteLink(link);
    if (!target)
        return;
    store::NoteSummary summary;
    try {
        summary = library->noteSummary(target->noteId);
    } catch (const store::StoreError &) {
        QMessageBox::information(this, QStringLiteral("Velmora"), tr("The linked note doesn't exist anymore."));
        return;
    }
    noteView->save();
    setSearchText(QString());
    const bool trashed = !summary.deletedAt.isEmpty();
    const bool inTrash = filter.kind == store::Scope::Kind::trash;
    if (!trashed && (inTrash || listModel->rowOf(target->noteId) < 0))
        setFilter(store::Scope{});
    else if (trashed && !inTrash)
        setFilter(store::Scope{store::Scope::Kind::trash, {}});
    else
        reloadNoteList();
    selectNote(target->noteId);
    if (!target->blockId.isEmpty() && noteView->shownNoteId() == target->noteId &&
        !noteView->editor()->revealAnchor(target->blockId))
        QApplication::beep();
}

void MainWindow::openNote(const QString &noteId)
{
    if (listModel->rowOf(noteId) >= 0) {
        selectNote(noteId);
        return;
    }
    // The note is in another notebook, or was written since the list was read (by a sync, a clip,
    // another connection): All Notes shows it. Reading the order of a hundred thousand notes holds
    // the window for tens of milliseconds, so it is read on a worker's connection, and the window
    // takes it unless something was written or another list was asked for since; failing that,
    // the list reads it here.
    const auto connection = std::make_shared<store::WorkerConnection>(*library);
    const auto read = std::make_shared<ReadAfterImport>();
    read->listing = store::NoteListing{store::Scope{}, QString(), store::NoteSort(sortField), sortAscending};
    bool aside = connection->reachable();
    if (aside) {
        try {
            // The list's filters stay only when it shows all notes already.
            if (filter.kind == store::Scope::Kind::all)
                read->listing.query = listFilterQuery();
        } catch (const std::exception &) {
            aside = false;
        }
    }
    // Stored first, as the list's reload does, so that nothing is written while the order is read.
    if (!aside || !noteView->save()) {
        setFilter(store::Scope{});
        selectNote(noteId);
        return;
    }
    const quint64 asked = ++listGeneration;
    QThread *thread = QThread::create([connection, read] {
        try {
            if (const std::unique_ptr<store::Library> own = connection->open()) {
                const qint64 before = changeMark(*own);
                QList<qint64> order = store::noteOrder(*own, read->listing);
                if (changeMark(*own) == before) {
                    read->mark = before;
                    read->order = std::move(order);
                }
            }
        } catch (const std::exception &) {
            // Read on the window's connection instead, whose failure is reported.
        }
    });
    thread->setObjectName(QStringLiteral("Velmora note order"));
    searchesAside.append(thread);
    connect(thread, &QThread::finished, this, [this, thread, read, asked, noteId] {
        searchesAside.removeAll(thread);
        if (asked != listGeneration)
            return; // another list was asked for since: the user has moved on
        try {
            if (read->order && changeMark(*library) != read->mark)
                read->order.reset();
        } catch (const std::exception &) {
            read->order.reset();
        }
        importOrderOffered = read.get();
        const auto offered = qScopeGuard([this] { importOrderOffered = nullptr; });
        setFilter(store::Scope{});
        selectNote(noteId);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace velm::app
