#pragma once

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

} // namespace velm::platform
