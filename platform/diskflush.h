#pragma once

#include <QStringList>

namespace velm::platform {

// Makes everything already written to the file system that holds the path reach the disk, in one
// call rather than one flush per file. False when the system can't say it did.
bool flushFileSystemOf(const QString &path);
// Makes the files and folders at and below each path reach the disk, one flush each and nothing
// else of the file system. False when any of them could not be flushed.
bool flushTrees(const QStringList &paths);
// Asks the system to start writing an open file's data to the disk now, without waiting for it:
// a flush later (flushTrees) then finds most of it written. Only a hint; nothing is promised.
void startWriteBack(int fd);

} // namespace velm::platform

class QByteArrayView;

namespace velm::platform {

// Creates a file that must not exist yet, readable and writable by its owner alone, writes every
// byte and flushes them to the disk. False when any of it failed; the caller removes the file.
bool writeNewFileDurably(const QString &path, QByteArrayView bytes);
// Moves the file over the target in one step and flushes the folder that holds both, so the move
// itself survives a power cut. False when the move failed or the folder could not be flushed.
bool replaceFileDurably(const QString &from, const QString &to);

} // namespace velm::platform
