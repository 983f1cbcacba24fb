#pragma once

#include <QString>
#include <QStringList>

namespace velm::app {

// Whether an argument holds a control character or a line or paragraph separator; such arguments are
// neither targets nor files to import.
bool holdsControlCharacters(const QString &argument);

// The URL, sign-in callback or sealed-note file the program was started for; empty when none.
// The arguments are the whole list, program name first.
QString commandLineTarget(const QStringList &arguments);

// The files after "--send-to" that can be imported: absolute paths that are not sealed notes.
QStringList sendToFiles(const QStringList &arguments);

// How long to wait for the data folder's lock, in milliseconds.
int lockWaitMs(const QStringList &arguments);

// The lines a second instance hands to the first, in order.
QStringList handOverLines(const QStringList &sendToFiles, const QString &target);

// Whether the window starts minimised: for a clip started in the background, or a reminder action
// that runs without the window.
bool startsMinimised(const QStringList &arguments, const QString &target);

} // namespace velm::app
