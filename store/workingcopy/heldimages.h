#pragma once

// One moment's image of a working copy, kept while writers go on. Every connection to a working
// copy opens it through the VFS named here, which passes everything to SQLite's memdb and, while an
// image is held, keeps the bytes a write is about to replace first. The held image reads those kept
// bytes where a write changed them and the live ones elsewhere, so it never copies the library whole.

#include <QString>

#include <memory>

struct sqlite3_file;

namespace velm::store::heldimages {

// The VFS's name, registered on first use.
const char *vfsName();

class Hold;

// Holds the image of the store whose main file is given (a file this VFS opened), size bytes long,
// as it is now: the caller keeps every writer out while it is taken. Writes beyond keptLimit bytes of
// kept blocks wait until the hold ends, so the image never costs more than that.
std::shared_ptr<Hold> hold(sqlite3_file *mainFile, qint64 size, qint64 keptLimit);
// Ends the hold: the kept bytes are wiped and freed, and writers waiting for it go on.
void release(const std::shared_ptr<Hold> &held);
// Fills into with length bytes of the held image from offset; false out of its range or when the
// bytes can't be read.
bool read(Hold &held, qint64 offset, char *into, qsizetype length);
// The name by which a read-only connection opens the held image through this VFS.
QString readerName(const Hold &held);
// The most bytes kept at once, and how often a writer had to wait for the hold to end.
qint64 keptBytes(Hold &held);
int waitedWrites(Hold &held);

} // namespace velm::store::heldimages
