#pragma once

#include <QString>

// The background jobs that the clipboard and text pictures wait for before any window is built.
namespace velm::app {

// Opens a library of its own on the database path and runs its due jobs one after another on the
// calling thread, with the program's own performer (the PDF helper beside the program, Tesseract),
// until none is due. Nothing leaves it: a failure is logged as who + ": the jobs couldn't run: "
// and its text, and the run ends there.
void drainJobsAt(const QString &databasePath, const char *who);

// The same on a thread of its own, which the caller waits for without processing events, so that
// no two threads touch one library object. The standard thread error leaves it when the thread
// can't be started or joined.
void drainJobsOnThread(const QString &databasePath, const char *who);

} // namespace velm::app
