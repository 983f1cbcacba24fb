// Sealed notes in the main window: File › Send Encrypted… and the note list's entry, File › Open
// Sealed Note…, sealed-note files dropped or handed over, and the questions about the account's
// device list.

#include "apps/windows/mainwindow.h"
#include "calendar/service/calendarservice.h"
#include "notes/exportgate.h"
#include "notes/noteview.h"
#include "platform/startfolders.h"
#include "sealing/app/sealingdevice.h"
#include "sealing/app/sealingservice.h"
#include "sealing/ui/opensealednotedialog.h"
#include "sealing/ui/sealednotessection.h"
#include "sealing/ui/sendencrypteddialog.h"
#include "store/core/library.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace velm::app {

// An empty result means sending is possible; otherwise the text is the reason to show the user.
QString MainWindow::cantSendSealedText() const
{
    // Only High-Risk Security Mode runs the window without a sealing service.
    if (!sealingService)
        return tr("Sealed notes aren't available while High-Risk Security Mode is on.");
    return sealingService->canSend() ? QString() : SealingService::cantSendText();
}

void MainWindow::sendEncrypted(const QString &noteId)
{
    // Returns without a message; cantSendSealedText is where the wording for a missing service or
    // one that can't send comes from.
    if (!sealingService || !sealingService->canSend() || noteId.isEmpty())
        return;
    // Only the note on show can have edits waiting in the view, so for other notes there is
    // nothing to save.
    if (noteView->shownNoteId() == noteId)
        noteView->save();
    QString title;
    try {
        const store::NoteSummary note = library->noteSummary(noteId);
        // A deletion date marks a deleted note, which isn't sent.
        if (!note.deletedAt.isEmpty())
            return;
        title = note.title;
    } catch (const std::exception &) {
        return;
    }
    // Asked after the checks above, so the export gate isn't consulted for a note that couldn't be
    // sent anyway.
    if (!exportsAllowed(this))
        return;
    // The dialog runs its own event loop, during which the calendar service could be destroyed.
    // The guarded pointer then turns null and the callback returns nothing instead of calling a
    // dead object.
    QPointer<CalendarService> calendar = calendarService;
    SendEncryptedDialog dialog(*sealingService, library, noteId, title,
                               [calendar](const QString &linkId) -> std::optional<QString> {
                                   if (!calendar)
                                       return std::nullopt;
                                   return calendar->describeEventLink(linkId);
                               },
                               this);
    dialog.exec();
}

void MainWindow::chooseSealedNote()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open Sealed Note"), platform::startFolder(QStandardPaths::DownloadLocation),
        tr("Sealed notes (*.velmseal)"));
    // The dialog's filter limits what is listed, but a typed name can still be some other file, so
    // the choice is checked again.
    if (!path.isEmpty() && isSealedNoteFile(path))
        openSealedNote(path);
}

void MainWindow::openSealedNote(const QString &path)
{
    // While one dialog is open its event loop still delivers drops and other events, so
    // sealedNoteOpen makes a second request return here.
    if (!sealingService || sealedNoteOpen || !isSealedNoteFile(path))
        return;
    sealedNoteOpen = true;
    bringToFront();
    std::optional<QString> added;
    {
        // The inner block destroys the dialog before the sidebar and list are refilled, so the
        // note id is copied out first.
        OpenSealedNoteDialog dialog(*sealingService, library, path, std::nullopt, this);
        dialog.exec();
        added = dialog.noteId();
    }
    sealedNoteOpen = false;
    if (!added)
        return;
    refillSidebar();
    runCommand(this, readFailureText(), [this, &added] {
        // A negative row means the current scope doesn't list the added note. Switching to the
        // default scope comes before the reload and selection.
        if (listModel->rowOf(*added) < 0)
            setFilter(store::Scope{});
        reloadNoteList(*added);
        selectNote(*added);
    });
}

bool MainWindow::sealedFileDrop(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    // Qt's drag-enter and drag-move events derive from QDropEvent, so one cast serves all three
    // types let through above.
    auto *drop = static_cast<QDropEvent *>(event);
    const QMimeData *data = drop->mimeData();
    // Takes exactly one local file. Two files or a web link return false and are left to other
    // handling.
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().first().isLocalFile())
        return false;
    const QString path = data->urls().first().toLocalFile();
    if (!isSealedNoteFile(path))
        return false;
    // Enter and move events are accepted too, since Qt delivers a drop only where the drag was
    // accepted. Copy tells the source program to keep its file.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // Opened once the drop has finished, so the program the file came from isn't kept waiting.
    if (type == QEvent::Drop)
        QTimer::singleShot(0, this, [this, path] { openSealedNote(path); });
    return true;
}

QWidget *MainWindow::makeSealedNotesSection()
{
    // Returns null without a sealing service, so the caller has to allow for there being no
    // section.
    return sealingService ? new SealedNotesSection(sealingService) : nullptr;
}

} // namespace velm::app
