#pragma once

#include <QStringList>
#include <QtGlobal>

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

// Keeps a large file being written from holding much data the disk hasn't had yet: every step
// bytes it starts the disk writes of what came since and waits for those of the step before.
// The flush at the end then has little left, and other files' flushes meanwhile don't queue
// behind the whole file's data at once. Only a help: failures are left to that flush.
class SteadyWriteBack {
public:
    static constexpr qint64 defaultStep = qint64(1) << 20;
    explicit SteadyWriteBack(qint64 step = defaultStep) : step_(step) {}
    // Whether written bytes in all make the next step.
    bool due(qint64 written) const { return written - started_ >= step_; }
    // The file's descriptor, once written bytes in all have reached it (nothing left in a buffer).
    void written(int fd, qint64 written);

private:
    qint64 step_;
    qint64 started_ = 0; // the disk writes of [0, started_) have been started
    qint64 waited_ = 0;  // and those of [0, waited_) are done
};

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
