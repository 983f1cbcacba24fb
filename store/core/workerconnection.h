#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace velm::store {

class Library;

// What a worker thread needs to open a connection of its own to a library, taken on the
// library's thread. The worker's connection keeps the library's clock (tests set one), read
// through that library, whose clock never changes once it is open; so the library must outlive
// every connection opened from this.
class WorkerConnection {
public:
    explicit WorkerConnection(Library &library);
    // Opens it on the calling thread, which alone may use it; nothing when no other connection
    // reaches this very library (a private in-memory one, or a file that has gone, whose path
    // would make a new, empty library) or when the open fails.
    std::unique_ptr<Library> open() const;
    // Whether a connection of another thread may reach the library at all.
    bool reachable() const { return m_reachable; }

private:
    QString m_path;
    QString m_defaultNotebook;
    bool m_reachable = false;
    std::function<qint64()> m_clock;
};

} // namespace velm::store
