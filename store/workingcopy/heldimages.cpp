/*
 * Freezes images of an in-memory SQLite database while writes to it go on, through a VFS wrapped
 * around memdb. hold() registers an image under the database's name; storeWrite and storeTruncate
 * then have keepBefore copy the old blocks before memdb replaces them. read() joins those copies
 * with untouched blocks from the live file, and a connection opened by readerName() arrives there
 * through heldRead. One mutex guards the registry, and each Hold has another for its blocks. The
 * file passed to hold() must stay open until release(), which also wakes writes waiting for room.
 */
#include "store/workingcopy/heldimages.h"

#include "vault/crypto/primitives.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include <sqlite3.h>

namespace velm::store::heldimages {

namespace {

// Writes change pages of a few KiB, scattered over the library; what a write replaces is kept in
// blocks of one such page, so that the limit holds as many of them as it can.
constexpr qint64 kBlock = 4 * 1024;
// Blocks no write kept are read where they lie this many bytes at a time.
constexpr qint64 kRun = 1024 * 1024;
// vfsOpen sends names that begin like this to held images. hold() appends a running number, so the
// first reader is /velmora-held-1.
const std::string kReaderPrefix = "/velmora-held-";

} // namespace

// One image of size bytes. While it lasts, a block is either in kept or still unchanged in source.
// The fields above the mutex are set before the hold is registered and not changed afterwards, so
// they are read without it; those below need it.
class Hold {
public:
    std::string store;
    std::string reader;
    // Not owned: it is the real file inside the StoreFile given to hold(), and reads and copies go
    // through it.
    sqlite3_file *source = nullptr;
    qint64 size = 0;
    qint64 limit = 0;

    std::mutex mutex;
    // Signalled when the hold ends and also when a reader takes its marks off blocks, so each wait
    // checks its own condition again.
    std::condition_variable ended;
    bool over = false;
    // Keyed by block number, not by byte offset: block 2 starts at byte 8192.
    std::unordered_map<qint64, QByteArray> kept;
    // Blocks being read where they lie, with how many readers: a write waits for them rather than
    // every write waiting for whole reads.
    std::unordered_map<qint64, int> reading;
    qint64 keptSize = 0;
    // The peak of keptSize; end() resets keptSize but leaves this.
    qint64 mostKept = 0;
    int waited = 0;

    // The last block may be short: in an image of 10000 bytes, block 2 runs from 8192 to 10000 and
    // holds 1808 bytes.
    qint64 blockEnd(qint64 block) const { return std::min(size, (block + 1) * kBlock); }

    // Keeps every block of [from, to) within the image that no write changed yet. Called with the
    // mutex held; waits (letting it go) while the blocks wouldn't fit in the limit.
    bool keepBefore(std::unique_lock<std::mutex> &guard, qint64 from, qint64 to)
    {
        // Bytes past the image's end aren't part of it, so a write that only appends has nothing
        // to keep.
        to = std::min(to, size);
        if (from >= to)
            return true;
        // Counts whole blocks, even those touched in part: the range 5000 to 9000 touches blocks 1
        // and 2, which is 8192 bytes if neither is kept and the image reaches that far.
        const auto missing = [&] {
            qint64 bytes = 0;
            for (qint64 block = from / kBlock; block * kBlock < to; ++block) {
                if (!kept.count(block))
                    bytes += blockEnd(block) - block * kBlock;
            }
            return bytes;
        };
        // Kept blocks aren't dropped one by one, so room comes only when the hold ends: a write
        // that doesn't fit waits for release(). With a limit of 0, that is any write touching a
        // block not yet kept.
        if (!over && keptSize + missing() > limit) {
            ++waited;
            ended.wait(guard, [&] { return over || keptSize + missing() <= limit; });
        }
        // An ended hold needs no more copies, so the write may go ahead.
        if (over)
            return true;
        for (qint64 block = from / kBlock; block * kBlock < to; ++block) {
            if (kept.count(block))
                continue;
            // read() copies from the source without the mutex, so a block it has marked must not
            // be replaced yet. The hold may end during this wait, hence the second look at over.
            ended.wait(guard, [&] { return over || !reading.count(block); });
            if (over)
                return true;
            const qint64 start = block * kBlock;
            QByteArray bytes(qsizetype(blockEnd(block) - start), Qt::Uninitialized);
            // The source still has the old bytes here, because the caller writes only after this
            // method returns. A failed copy makes the caller's write fail too, rather than lose
            // part of the image.
            if (source->pMethods->xRead(source, bytes.data(), int(bytes.size()), start) != SQLITE_OK) {
                crypto::wipe(bytes);
                return false;
            }
            keptSize += bytes.size();
            mostKept = std::max(mostKept, keptSize);
            kept.emplace(block, std::move(bytes));
        }
        return true;
    }

    // Setting over and emptying kept happen under one lock; otherwise a read could miss a block in
    // kept and take the changed bytes in the source for the image's.
    void end()
    {
        std::lock_guard guard(mutex);
        over = true;
        for (auto &[block, bytes] : kept)
            crypto::wipe(bytes);
        kept.clear();
        keptSize = 0;
        ended.notify_all();
    }
};

namespace {

// The registry. byStore is a multimap because one database can have several images held at once;
// reader names are unique. count follows the number of entries in byStore so that holdsOf can look
// at it without the mutex.
struct Holds {
    std::mutex mutex;
    std::atomic<int> count = 0;
    std::multimap<std::string, std::shared_ptr<Hold>> byStore;
    std::map<std::string, std::shared_ptr<Hold>> byReader;
    quint64 next = 0;
};

Holds &holds()
{
    static Holds all;
    return all;
}

// With nothing held, a write costs one atomic load here and no lock. The result shares ownership,
// so a hold released meanwhile stays alive until the write is done with it, and by then keepBefore
// sees that it is over. Files with an empty name match nothing.
std::vector<std::shared_ptr<Hold>> holdsOf(const std::string &store)
{
    std::vector<std::shared_ptr<Hold>> found;
    Holds &all = holds();
    if (all.count.load(std::memory_order_acquire) == 0 || store.empty())
        return found;
    std::lock_guard guard(all.mutex);
    const auto [from, to] = all.byStore.equal_range(store);
    for (auto it = from; it != to; ++it)
        found.push_back(it->second);
    return found;
}

sqlite3_vfs *memdb()
{
    static sqlite3_vfs *found = sqlite3_vfs_find("memdb");
    return found;
}

// A file of the store: memdb's own file, placed after this one in the same allocation.
struct StoreFile {
    sqlite3_file base;
    sqlite3_file *real;
    std::string *store; // the main database's name, empty for any other file
};

// A read-only file over a held image.
struct HeldFile {
    sqlite3_file base;
    std::shared_ptr<Hold> *held;
};

// Rounded up to a multiple of 16 so that memdb's file is aligned: a StoreFile of 24 bytes gives
// (24 + 15) & ~15 = 32. registered() adds the same offset to szOsFile, which makes SQLite allocate
// room for both.
constexpr size_t kRealOffset = (sizeof(StoreFile) + 15) & ~size_t(15);

sqlite3_file *real(sqlite3_file *file)
{
    return reinterpret_cast<StoreFile *>(file)->real;
}

// Both file structures lie in SQLite's allocation, so only the name string is deleted here.
int storeClose(sqlite3_file *file)
{
    auto *own = reinterpret_cast<StoreFile *>(file);
    const int rc = own->real->pMethods ? own->real->pMethods->xClose(own->real) : SQLITE_OK;
    delete own->store;
    own->store = nullptr;
    return rc;
}

int storeRead(sqlite3_file *file, void *into, int amount, sqlite3_int64 offset)
{
    return real(file)->pMethods->xRead(real(file), into, amount, offset);
}

// Whatever a write or a truncation is about to replace within a held image is kept first.
int storeWrite(sqlite3_file *file, const void *from, int amount, sqlite3_int64 offset)
{
    auto *own = reinterpret_cast<StoreFile *>(file);
    // Holds are found by database name, so a write through another connection to the same name is
    // caught as well. Each hold has its own copies and limit, and one that is full delays the
    // write for all.
    for (const std::shared_ptr<Hold> &held : holdsOf(*own->store)) {
        std::unique_lock guard(held->mutex);
        if (!held->keepBefore(guard, offset, offset + amount))
            return SQLITE_IOERR_WRITE;
    }
    // No hold is locked any more, and none needs to be: a read arriving now finds the replaced
    // blocks in kept and leaves the source alone there.
    return own->real->pMethods->xWrite(own->real, from, amount, offset);
}

int storeTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    auto *own = reinterpret_cast<StoreFile *>(file);
    for (const std::shared_ptr<Hold> &held : holdsOf(*own->store)) {
        std::unique_lock guard(held->mutex);
        // Everything from the new size to the image's end is about to vanish. If the new size
        // isn't below the image's, the range is empty and nothing is kept.
        if (!held->keepBefore(guard, size, held->size))
            return SQLITE_IOERR_TRUNCATE;
    }
    return own->real->pMethods->xTruncate(own->real, size);
}

int storeSync(sqlite3_file *file, int flags)
{
    return real(file)->pMethods->xSync(real(file), flags);
}
int storeFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return real(file)->pMethods->xFileSize(real(file), size);
}
int storeLock(sqlite3_file *file, int lock)
{
    return real(file)->pMethods->xLock(real(file), lock);
}
int storeUnlock(sqlite3_file *file, int lock)
{
    return real(file)->pMethods->xUnlock(real(file), lock);
}
int storeCheckReservedLock(sqlite3_file *file, int *out)
{
    return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int storeFileControl(sqlite3_file *file, int op, void *argument)
{
    return real(file)->pMethods->xFileControl(real(file), op, argument);
}
int storeSectorSize(sqlite3_file *file)
{
    return real(file)->pMethods->xSectorSize(real(file));
}
int storeDeviceCharacteristics(sqlite3_file *file)
{
    return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
int storeFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **out)
{
    sqlite3_file *inner = real(file);
    // A null pointer together with SQLITE_OK makes SQLite read the page through xRead instead.
    if (inner->pMethods->iVersion < 3 || !inner->pMethods->xFetch) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return inner->pMethods->xFetch(inner, offset, amount, out);
}
int storeUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
    sqlite3_file *inner = real(file);
    if (inner->pMethods->iVersion < 3 || !inner->pMethods->xUnfetch)
        return SQLITE_OK;
    return inner->pMethods->xUnfetch(inner, offset, pointer);
}

// memdb keeps no shared memory, so neither does this: no write-ahead log, as before.
const sqlite3_io_methods storeMethods = {
    3,           storeClose,         storeRead,     storeWrite,  storeTruncate,
    storeSync,   storeFileSize,      storeLock,     storeUnlock, storeCheckReservedLock,
    storeFileControl, storeSectorSize, storeDeviceCharacteristics,
    nullptr,     nullptr,            nullptr,       nullptr,     storeFetch,
    storeUnfetch};

// Gives up this file's share of the hold; the image itself goes on until release().
int heldClose(sqlite3_file *file)
{
    auto *own = reinterpret_cast<HeldFile *>(file);
    delete own->held;
    own->held = nullptr;
    return SQLITE_OK;
}
int heldRead(sqlite3_file *file, void *into, int amount, sqlite3_int64 offset)
{
    Hold &held = **reinterpret_cast<HeldFile *>(file)->held;
    // With an image of 10000 bytes, a read of 4096 at 8192 gets 1808 bytes, and the other 2288 are
    // zeroed below. An offset past the end clamps to 0.
    const qint64 available = std::clamp<qint64>(held.size - offset, 0, amount);
    if (available > 0 && !read(held, offset, static_cast<char *>(into), qsizetype(available)))
        return SQLITE_IOERR_READ;
    if (available < amount) {
        // SQLite requires the unread part of the buffer to be zeroed on a short read.
        std::memset(static_cast<char *>(into) + available, 0, size_t(amount - available));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}
int heldWrite(sqlite3_file *, const void *, int, sqlite3_int64)
{
    return SQLITE_READONLY;
}
int heldTruncate(sqlite3_file *, sqlite3_int64)
{
    return SQLITE_READONLY;
}
int heldSync(sqlite3_file *, int)
{
    return SQLITE_OK;
}
int heldFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    *size = (*reinterpret_cast<HeldFile *>(file)->held)->size;
    return SQLITE_OK;
}
// Stands for both xLock and xUnlock in heldMethods; an image that doesn't change needs no lock
// state.
int heldLock(sqlite3_file *, int)
{
    return SQLITE_OK;
}
int heldCheckReservedLock(sqlite3_file *, int *out)
{
    *out = 0;
    return SQLITE_OK;
}
int heldFileControl(sqlite3_file *, int, void *)
{
    return SQLITE_NOTFOUND;
}
int heldSectorSize(sqlite3_file *)
{
    return 4096;
}
// Tells SQLite that the file can't change, so it may do without locking and change checks.
int heldDeviceCharacteristics(sqlite3_file *)
{
    return SQLITE_IOCAP_IMMUTABLE;
}

// Version 1 has neither shared memory nor xFetch, so pages can reach a reader only through
// heldRead.
const sqlite3_io_methods heldMethods = {
    1,          heldClose,        heldRead,       heldWrite,
    heldTruncate, heldSync,       heldFileSize,   heldLock,
    heldLock,   heldCheckReservedLock, heldFileControl, heldSectorSize,
    heldDeviceCharacteristics};

int vfsOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    // SQLite calls xClose whenever pMethods is set, even after a failed open. It therefore stays
    // null until the open has succeeded, and the failure paths clean up for themselves.
    file->pMethods = nullptr;
    const std::string named = name ? std::string(name) : std::string();
    if (named.rfind(kReaderPrefix, 0) == 0) {
        Holds &all = holds();
        std::shared_ptr<Hold> found;
        {
            std::lock_guard guard(all.mutex);
            const auto it = all.byReader.find(named);
            if (it != all.byReader.end())
                found = it->second;
        }
        // A name that was released or never given out can't be opened, and a reader must ask for
        // read-only access.
        if (!found || (flags & SQLITE_OPEN_READWRITE))
            return SQLITE_CANTOPEN;
        auto *own = reinterpret_cast<HeldFile *>(file);
        own->held = new (std::nothrow) std::shared_ptr<Hold>(std::move(found));
        if (!own->held)
            return SQLITE_NOMEM;
        if (outFlags)
            *outFlags = flags | SQLITE_OPEN_MEMORY;
        file->pMethods = &heldMethods;
        return SQLITE_OK;
    }
    auto *own = reinterpret_cast<StoreFile *>(file);
    own->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kRealOffset);
    own->real->pMethods = nullptr;
    // Journals and temporary files get an empty name, so their writes pass by the holds.
    own->store = new (std::nothrow) std::string((flags & SQLITE_OPEN_MAIN_DB) ? named : std::string());
    if (!own->store)
        return SQLITE_NOMEM;
    // memdb's answer passes through: its "in memory" flag is what keeps the journal in memory.
    const int rc = memdb()->xOpen(memdb(), name, own->real, flags, outFlags);
    if (rc != SQLITE_OK || !own->real->pMethods) {
        if (own->real->pMethods)
            own->real->pMethods->xClose(own->real);
        delete own->store;
        own->store = nullptr;
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    file->pMethods = &storeMethods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return memdb()->xDelete(memdb(), name, syncDir);
}
int vfsAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    // Reports names under the reader prefix as absent, so a reader finds no journal beside its
    // image.
    if (name && std::string(name).rfind(kReaderPrefix, 0) == 0) {
        *out = 0;
        return SQLITE_OK;
    }
    return memdb()->xAccess(memdb(), name, flags, out);
}
int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return memdb()->xFullPathname(memdb(), name, size, out);
}
void *vfsDlOpen(sqlite3_vfs *, const char *name)
{
    return memdb()->xDlOpen(memdb(), name);
}
void vfsDlError(sqlite3_vfs *, int size, char *out)
{
    memdb()->xDlError(memdb(), size, out);
}
void (*vfsDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return memdb()->xDlSym(memdb(), handle, symbol);
}
void vfsDlClose(sqlite3_vfs *, void *handle)
{
    memdb()->xDlClose(memdb(), handle);
}
int vfsRandomness(sqlite3_vfs *, int size, char *out)
{
    return memdb()->xRandomness(memdb(), size, out);
}
int vfsSleep(sqlite3_vfs *, int microseconds)
{
    return memdb()->xSleep(memdb(), microseconds);
}
int vfsCurrentTime(sqlite3_vfs *, double *out)
{
    return memdb()->xCurrentTime(memdb(), out);
}
int vfsGetLastError(sqlite3_vfs *, int size, char *out)
{
    return memdb()->xGetLastError ? memdb()->xGetLastError(memdb(), size, out) : 0;
}
int vfsCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return memdb()->xCurrentTimeInt64(memdb(), out);
}

// Runs its setup once, on first use, and remembers a null result if memdb is missing or the
// registration fails.
sqlite3_vfs *registered()
{
    static sqlite3_vfs *vfs = [] {
        sqlite3_initialize();
        static sqlite3_vfs own{};
        sqlite3_vfs *base = memdb();
        own.iVersion = 2;
        // One allocation has to fit either kind of file, since vfsOpen picks the kind only after
        // SQLite has allocated it.
        own.szOsFile = int(std::max(kRealOffset + size_t(base ? base->szOsFile : 0), sizeof(HeldFile)));
        own.mxPathname = base ? base->mxPathname : 1024;
        own.zName = "velmora-memdb";
        own.xOpen = vfsOpen;
        own.xDelete = vfsDelete;
        own.xAccess = vfsAccess;
        own.xFullPathname = vfsFullPathname;
        own.xDlOpen = vfsDlOpen;
        own.xDlError = vfsDlError;
        own.xDlSym = vfsDlSym;
        own.xDlClose = vfsDlClose;
        own.xRandomness = vfsRandomness;
        own.xSleep = vfsSleep;
        own.xCurrentTime = vfsCurrentTime;
        own.xGetLastError = vfsGetLastError;
        own.xCurrentTimeInt64 = vfsCurrentTimeInt64;
        // The 0 keeps this from becoming the default VFS; connections have to ask for it by name.
        if (!base || sqlite3_vfs_register(&own, 0) != SQLITE_OK)
            return static_cast<sqlite3_vfs *>(nullptr);
        return &own;
    }();
    return vfs;
}

} // namespace

const char *vfsName()
{
    // Without memdb there is no working copy at all; its own name then makes the open fail.
    return registered() ? "velmora-memdb" : "memdb";
}

// The image is what the source contains at this call, so no write may be under way: one that has
// already looked up its holds would not keep anything for this one.
std::shared_ptr<Hold> hold(sqlite3_file *mainFile, qint64 size, qint64 keptLimit)
{
    // Only a file opened through storeMethods is a StoreFile, which is what makes the cast below
    // valid.
    if (!mainFile || mainFile->pMethods != &storeMethods)
        return nullptr;
    auto *own = reinterpret_cast<StoreFile *>(mainFile);
    auto held = std::make_shared<Hold>();
    held->store = *own->store;
    held->source = own->real;
    held->size = size;
    held->limit = std::max<qint64>(keptLimit, 0);
    Holds &all = holds();
    std::lock_guard guard(all.mutex);
    // Numbered under the registry mutex, so no two holds share a reader name.
    held->reader = kReaderPrefix + std::to_string(++all.next);
    all.byStore.emplace(held->store, held);
    all.byReader.emplace(held->reader, held);
    all.count.fetch_add(1, std::memory_order_release);
    return held;
}

// Leaves the registry first, so new writes and opens no longer find the hold, and then ends it,
// which lets waiting writes go on. Readers still open get read errors from then on. A null hold or
// a second call changes nothing.
void release(const std::shared_ptr<Hold> &held)
{
    if (!held)
        return;
    {
        Holds &all = holds();
        std::lock_guard guard(all.mutex);
        const auto [from, to] = all.byStore.equal_range(held->store);
        for (auto it = from; it != to; ++it) {
            if (it->second == held) {
                all.byStore.erase(it);
                all.count.fetch_sub(1, std::memory_order_release);
                break;
            }
        }
        all.byReader.erase(held->reader);
    }
    held->end();
}

// Each pass of the loop takes either one kept block or a run of unchanged ones. The lock may be
// let go between passes because the image stays the same however many writes come in. On false,
// the buffer may be partly filled.
bool read(Hold &held, qint64 offset, char *into, qsizetype length)
{
    if (offset < 0 || length < 0 || offset + length > held.size)
        return false;
    for (qint64 at = offset; at < offset + length;) {
        const qint64 block = at / kBlock;
        qint64 end = std::min(held.blockEnd(block), offset + length);
        std::unique_lock guard(held.mutex);
        if (held.over)
            return false;
        const auto it = held.kept.find(block);
        if (it != held.kept.end()) {
            // The first block may be entered midway: for offset 5000 the copy starts 904 bytes
            // into block 1.
            std::memcpy(into + (at - offset), it->second.constData() + (at - block * kBlock), size_t(end - at));
        } else {
            // Unchanged since the hold began, with the blocks after it that no write changed either,
            // and no write reaches them while they are marked as read.
            qint64 last = block;
            // The length is checked before the run grows, so one that starts within a block can
            // exceed kRun by less than a block.
            while (end < offset + length && end - at < kRun && !held.kept.count(last + 1)) {
                ++last;
                end = std::min(held.blockEnd(last), offset + length);
            }
            // Marked under the same lock as the lookup in kept; otherwise a write could replace a
            // block between the two.
            for (qint64 marked = block; marked <= last; ++marked)
                held.reading[marked] += 1;
            // Writes to blocks outside the run can go on during this read.
            guard.unlock();
            const bool read = held.source->pMethods->xRead(held.source, into + (at - offset), int(end - at), at) ==
                              SQLITE_OK;
            // The marks come off even when the read failed, or a write waiting for one of these
            // blocks would not wake until the hold ends.
            guard.lock();
            for (qint64 marked = block; marked <= last; ++marked) {
                if (--held.reading[marked] == 0)
                    held.reading.erase(marked);
            }
            held.ended.notify_all();
            if (!read)
                return false;
        }
        at = end;
    }
    return true;
}

// For the first hold this gives file:/velmora-held-1?vfs=velmora-memdb&immutable=1. It works only
// where SQLite treats names as URIs, as the vfs parameter is what leads to vfsOpen.
QString readerName(const Hold &held)
{
    return QStringLiteral("file:") + QString::fromStdString(held.reader) + QStringLiteral("?vfs=") +
           QString::fromUtf8(vfsName()) + QStringLiteral("&immutable=1");
}

// Gives the peak, not the present amount, so it can still be asked after release().
qint64 keptBytes(Hold &held)
{
    std::lock_guard guard(held.mutex);
    return held.mostKept;
}

// Counts writes and truncations that waited for room under the limit; waiting for a reader to
// leave a block isn't included.
int waitedWrites(Hold &held)
{
    std::lock_guard guard(held.mutex);
    return held.waited;
}

} // namespace velm::store::heldimages
