#pragma once

#include "store/workingcopy/workingcopy.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>

// The file operations by which a library changes form: every write, rename and removal passes a
// hook first, so that a test can stop the process at any one of them and check what the next
// launch makes of the folder it left.
namespace velm::vault {

enum class FileStep { write, rename, removal };

// Called just before the step takes effect (for a write: with the new bytes written but not yet
// in place). Empty by default; process-wide.
using FileStepHook = std::function<void(FileStep step, const QString &path)>;
void setFileStepHook(FileStepHook hook);
void fileStep(FileStep step, const QString &path);

// Renames a file or folder; never replaces anything already at the target.
bool renamePath(const QString &from, const QString &to);
// A folder is removed with everything in it (a symbolic link is removed, never followed), anything
// else as a file; a missing path is no error. False when something stayed.
bool removePath(const QString &path);

// Copies a plain file into a copy being built, as writeNewFile writes one: whole or absent, and
// not flushed. Refuses a source that is a symbolic link or larger than the limit. False on any
// failure.
bool copyFile(const QString &from, const QString &to, qint64 largest);

// Writes a file of a copy being built beside the live one: whole or absent, like writeVaultFile,
// but not flushed one by one. What makes such a copy durable is flushNewCopy, once, before the
// rename that puts it in place. Throws as writeVaultFile does.
void writeNewFile(const QString &path, QByteArrayView bytes);
// The same for bytes that come in pieces: produce hands them, in order, to the writer it is given.
void writeNewFile(const QString &path, const std::function<void(const std::function<void(QByteArrayView)> &write)> &produce);
// Makes the copy's files and folders (each path a file or a folder with all below it) reach the
// disk; throws VaultError kind 1 "a vault file couldn't be written" when the system can't say they
// did. Only the copy is flushed, so a busy disk elsewhere doesn't hold it up.
void flushNewCopy(const QStringList &paths);

// The whole file; throws VaultError kind 1 "a file can't be read".
QByteArray readWholeFile(const QString &path);
// Whether the file holds exactly these bytes, read a block at a time so that the file is never
// held whole beside them; throws as readWholeFile does.
bool fileHolds(const QString &path, QByteArrayView bytes);
// The same for an image read where it lies.
bool fileHolds(const QString &path, const store::ImageReader &image);
// Where a vault keeps a sealed attachment: blobs/<first two characters>/<stored name>.
QString sealedFilePath(const QString &vaultFolder, const QString &storedName);
// 64 lower-case hexadecimal digits.
bool isContentAddress(QStringView text);

} // namespace velm::vault
