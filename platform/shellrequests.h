#pragma once

#include <QString>
#include <QStringList>

namespace velm::platform {

// Requests to the Windows shell that have no counterpart here. Each is recorded, so tests can see
// that the program asked, and otherwise does nothing.
void setAppUserModelId(const QString &id);
void allowSetForegroundWindow();
void registerApplicationRestart(const QString &commandLine, unsigned flags);
// Keeps a window out of screen captures, and the taskbar from showing it as a live thumbnail or
// in a peek at the desktop.
void excludeFromCapture(quint64 windowId);
void hideLivePreview(quint64 windowId);
// Removes every recent and frequent entry of the program's jump list.
void removeJumpListEntries();

// The requests made so far in this process, oldest first, as "name:argument" texts.
QStringList shellRequests();
void clearShellRequests();

// Whether the file system treats names that differ only in letter case as one name.
bool fileNamesIgnoreCase();

} // namespace velm::platform
