#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace velm::platform {

// A small file that exists only while one process holds it, as a lock file does.
class HeldFile {
public:
    enum Outcome { held, exists, failed };

    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // Creates the file, which must not exist yet, with the bytes already in it when it appears,
    // and holds an exclusive flock on it, the lock QLockFile holds on its files so that another
    // process's stale-lock check (which must take that lock before it removes a file) can't remove
    // one still held. A holder killed at any moment leaves no file or a whole one (where the file
    // system can't make an unnamed file first, an empty one, judged by its age). The bytes are not
    // flushed to the disk: the file is gone again long before that would matter, and after a crash
    // of the machine a stale-lock check judges it by its age. "exists" when a file is already
    // there; "failed" when it could not be made or written (nothing is left).
    Outcome create(const QString &path, QByteArrayView bytes);
    bool isHeld() const { return m_fd >= 0; }
    // Removes the file while its locks are still held, then closes it.
    void release();

private:
    QString m_path;
    int m_fd = -1;
};

// A lock on a file that stays: an exclusive flock, which the kernel lets go when the holder ends,
// however it ends. A holder killed at any step of taking or holding it leaves at most a file that
// the next taker simply locks again; there is no stale lock to judge. The file is never removed,
// since a taker that opened it just before the removal would lock a file nobody else can see.
// QLockFile sets the same flock on its files, so one of its holders keeps this out and the other
// way round; the file names its holder as QLockFile's do, so that an earlier copy of the program,
// which judges the file as QLockFile, takes it over once that holder is gone.
class HeldLock {
public:
    explicit HeldLock(QString path);
    ~HeldLock();
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

    // Takes the lock, waiting up to timeoutMs while another holder has it (another HeldLock or
    // QLockFile, in this process or another). False when it wasn't taken; heldElsewhere() then
    // tells another holder from a file that couldn't be made or locked.
    bool tryLock(int timeoutMs = 0);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    bool heldElsewhere() const { return m_heldElsewhere; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_heldElsewhere = false;
};

// What QLockFile writes into its files for this process (its id, program and machine); empty
// when it can't be learnt.
const QByteArray &lockFileContents();

} // namespace velm::platform
