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
#include "sync/service/icloudcallback.h"
#include "sync/service/syncservice.h"
#include "tasks/tasklink.h"
#include "sealing/app/sealingdevice.h"
#include "tasks/toasts.h"
#include "webclip/clipinbox.h"

#include <QApplication>
#include <QMessageBox>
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
    if (listModel->rowOf(noteId) < 0)
        setFilter(store::Scope{});
    selectNote(noteId);
}

} // namespace velm::app
