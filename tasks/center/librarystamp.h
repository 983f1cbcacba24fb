#pragma once

#include <QString>

namespace velm::store {
class Library;
}

namespace velm::app {

// Where a library stands: any commit since, by this connection or another, gives another stamp,
// so what was read under one stamp can be reused while the library still shows it.
struct LibraryStamp {
    QString connection;
    qint64 dataVersion = -1;  // moves with commits of other connections
    qint64 totalChanges = -1; // moves with this connection's own

    // Both counters are read before whatever the caller reads next: a commit landing in between
    // shows as a change at the next stamp, never as a stale reading taken for current.
    static LibraryStamp of(const store::Library &library);

    friend bool operator==(const LibraryStamp &, const LibraryStamp &) = default;
};

} // namespace velm::app
