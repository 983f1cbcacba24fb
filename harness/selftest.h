#pragma once

#include <QString>

namespace velm::store {
class Library;
}

// The persistence self-test: one start of the program types a known note into the main window
// ("write"), a later start against the same data folder reads it back and checks every part of it
// ("verify"). Each run reports on standard output and ends with its exit code: 0 done, 1 a step or
// check failed, 2 refused.
namespace velm::app {

inline constexpr char selfTestNoteTitle[] = "Self-test note";
inline constexpr char selfTestAttachmentName[] = "Self-test report.txt";
inline constexpr char selfTestAttachmentBytes[] = "Velmora self-test attachment\n";
inline constexpr char selfTestTaskTitle[] = "Call the plumber";
inline constexpr char selfTestTagName[] = "e2e";

// The value of VELMORA_SELF_TEST; empty when unset.
QString selfTestMode();

// Runs the mode over the library the program opened in its data folder: refuses (2) without
// VELMORA_DATA_DIR or with a mode other than "write" and "verify"; an exception that escapes a
// run fails it (1).
int runSelfTest(const QString &mode, store::Library &library);

// Creates the note, types it in a main window with the editor's own keys and commands, and closes
// the window, which saves it. 0, or 1 at the first step that failed.
int writeSelfTestNote(store::Library &library);
// Checks the least recently updated note of the test's title: heading, marks, list, attachment
// with its file, task, tag and shortcut. 0, or 1 at the first check that failed.
int verifySelfTestNote(store::Library &library);

// "[self-test] " and the message as one line on standard output, flushed at once.
void selfTestPrint(const QString &message);
// Prints "FAILED: " and the reason, and returns 1.
int selfTestFail(const QString &reason);

} // namespace velm::app
