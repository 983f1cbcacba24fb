// Adding, replacing and removing the location of a note, and the state of the menu's location
// actions.
#include "apps/windows/mainwindow.h"

#include "notes/notelocation.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "sync/service/syncservice.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace velm::app {

namespace {

// A box titled "Location"; store and system texts are shown as they are.
void tell(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    // A free function has no tr() of its own; going through MainWindow keeps the title in that
    // class's translation context.
    QMessageBox box(icon, MainWindow::tr("Location"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void MainWindow::wireLocationCommands()
{
    LocationChip *chip = noteView->locationChip();
    // The shown note is looked up at the click, not when the signal is wired, so the chip acts on
    // whichever note is open by then.
    connect(chip, &LocationChip::locateRequested, this, [this] { addLocation(noteView->shownNoteId()); });
    connect(chip, &LocationChip::removeRequested, this, [this] { removeLocation(noteView->shownNoteId()); });
}

// Looks the place up on a worker thread and hands the result to locationRequestEnded. Only one
// lookup runs at a time; a request made during it is dropped.
void MainWindow::addLocation(const QString &noteId)
{
    if (noteId.isEmpty() || locating)
        return;
    // Cleared only in locationRequestEnded, so the worker has to post its result after a failure
    // too, or no further lookup could start.
    locating = true;
    if (noteView->shownNoteId() == noteId)
        noteView->locationChip()->setFinding(true);
    // The worker's lambda holds a share of the fixer, which keeps it alive until the lookup is
    // over.
    std::shared_ptr<LocationFixing> fixer = locationFixer ? locationFixer : makeLocationFixer();

    // The worker touches no widget: it reaches the window only through the queued call, which
    // finds it gone when it was closed meanwhile.
    QThread *thread = QThread::create([window = QPointer<MainWindow>(this), fixer, noteId]() mutable {
        std::optional<payload::NoteLocation> location;
        QString errorText;
        // An exception leaving a thread's function would end the program. A LocationError brings
        // its own message; other standard exceptions are shown as “not found”.
        try {
            location = currentLocation(fixer.get(), QStringLiteral("windows"));
        } catch (const LocationError &error) {
            errorText = error.message();
        } catch (const std::exception &) {
            errorText = LocationError(LocationError::notFound).message();
        }
        // The call is posted to the application object, which outlives the window, and runs on the
        // GUI thread. There the window can't be destroyed between the test of the pointer and its
        // use.
        QMetaObject::invokeMethod(
            qApp,
            [window = std::move(window), noteId, location, errorText] {
                if (window)
                    window->locationRequestEnded(noteId, location, errorText);
            },
            Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("Velmora location"));
    // The thread has no parent and deletes itself once it has finished. This is connected before
    // start() so that a quick end isn't missed.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Stores the place in the note it was asked for, even if another one has been opened since.
void MainWindow::locationRequestEnded(const QString &noteId,
                                      const std::optional<payload::NoteLocation> &location,
                                      const QString &errorText)
{
    // Reset before any box opens, because events are still served while a box is up and would
    // otherwise find a lookup that seems to be running.
    locating = false;
    noteView->locationChip()->setFinding(false);
    if (location) {
        try {
            library->setNoteLocation(noteId, *location);
        } catch (const std::exception &error) {
            tell(this, QMessageBox::Warning,
                 tr("Couldn't add the location: %1").arg(QString::fromUtf8(error.what())));
        }
    } else {
        tell(this, QMessageBox::Information, errorText);
    }
    // Also runs after a failure, so the view shows what is stored.
    showLocationChange(noteId);
}

// Shared by adding and removing: refreshes the tag bar if the note is open, then the list, then
// tells the sync service, if there is one.
void MainWindow::showLocationChange(const QString &noteId)
{
    if (noteView->shownNoteId() == noteId)
        noteView->updateTagBar();
    reloadNoteList(noteView->shownNoteId());
    if (syncService)
        syncService->libraryChanged();
}

void MainWindow::removeLocation(const QString &noteId)
{
    if (noteId.isEmpty())
        return;
    try {
        // An empty value through the same setter clears the location.
        library->setNoteLocation(noteId, std::nullopt);
    } catch (const std::exception &error) {
        tell(this, QMessageBox::Warning,
             tr("Couldn't remove the location: %1").arg(QString::fromUtf8(error.what())));
    }
    showLocationChange(noteId);
}

void MainWindow::addLocationActions(QMenu *noteMenu)
{
    QAction *add = noteMenu->addAction(tr("Add L&ocation"));
    QAction *remove = noteMenu->addAction(tr("Remove Location"));
    connect(add, &QAction::triggered, this, [this] { addLocation(noteView->shownNoteId()); });
    connect(remove, &QAction::triggered, this, [this] { removeLocation(noteView->shownNoteId()); });
    // The state is worked out afresh each time the menu opens. For a note with a location while a
    // lookup runs, the first action reads “Replace with Current Location” but is off, and Remove
    // stays on.
    connect(noteMenu, &QMenu::aboutToShow, this, [this, add, remove] {
        const QString noteId = noteView->shownNoteId();
        bool blocked = noteId.isEmpty();
        bool present = false;
        if (!blocked) {
            try {
                // A note with a deletion time is in the Trash, and both actions are off for it.
                blocked = !library->noteSummary(noteId).deletedAt.isEmpty();
                present = library->noteLocation(noteId).has_value();
            } catch (const std::exception &) {
                // A note that can't be read turns both actions off without a message, since the
                // user has only opened a menu.
                blocked = true;
            }
        }
        add->setText(present ? tr("Replace with Current L&ocation") : tr("Add L&ocation"));
        add->setEnabled(!noteId.isEmpty() && !blocked && !locating);
        remove->setEnabled(present && !blocked);
    });
}

} // namespace velm::app
