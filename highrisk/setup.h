#pragma once

#include "highrisk/gate.h"
#include "highrisk/samplenotes.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velm::store {
class Library;
class LibraryFileLock;
} // namespace velm::store
namespace velm::vault {
struct SpaceCheck;
}

// Turning High-Risk Security Mode on for an open plain library.
namespace velm::app::highrisk {

using NoteText = std::pair<QString, QString>; // title, body with lines joined by line feeds

struct SetupRequest {
    QString privateCredential;
    QString secondCredential;
    hrsm::CredentialKind credentialKind = hrsm::CredentialKind::pin;
    QList<NoteText> otherNotes;
    // Typing the second credential destroys the private notes' keys.
    bool destroysOnSecond = false;
};

// Given by the main window; either may be empty.
struct SetupHooks {
    // Stops everything else that uses the library (reminders, sync, jobs, calendar).
    std::function<void()> suspend;
    // Undoes suspend after a failure.
    std::function<void()> resume;
};

// Why set-up can't start here, or nothing.
std::optional<QString> setupBlocker(const QString &dataFolder, bool syncing);
// Why the library's size or the free space refuses encryption, or nothing.
std::optional<QString> spaceProblem(const vault::SpaceCheck &space);

// Runs on the GUI thread; the program must be restarted after a success. The plain library's
// file stays locked against writes until then.
Outcome setUp(const SetupRequest &request, store::Library &library, const QString &dataFolder, bool syncing,
              const SetupHooks &hooks, const Environment &environment);

// The lock set-up keeps on the plain library's file until the program restarts.
std::unique_ptr<store::LibraryFileLock> &libraryLockUntilRestart();

std::optional<QString> checkAccountPassword();
// One note per (title, body): the title trimmed, each non-blank line a paragraph; a note without
// title or lines is skipped.
void addOtherNotes(store::Library &library, const QList<NoteText> &notes);
// A shuffled draw of the built-in sample notes; count 0 or less draws 3, 4 or 5.
QList<NoteText> sampleNotes(int count);

QString previewNotice();
QString destructionNotice();
QString turnOffNotice();
QString deviceCheckNotice();

} // namespace velm::app::highrisk
