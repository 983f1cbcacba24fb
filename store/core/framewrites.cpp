/*
 * Puts a layer over SQLite's default file layer (VFS) that joins each write-ahead log frame header
 * with the page after it, so that the two reach the file in one write. Opening a file builds a
 * FrameFile whose tail is the default layer's own file, and calls are passed on to that. For log
 * files a header is held in frameWrite until its page arrives; any other call that could notice
 * the gap sends the header first. Nearly everything else is plain forwarding. installFrameWrites
 * makes the layer the process default, so it belongs before the first connection is opened.
 */
#include "store/core/framewrites.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>

namespace velm::store {

namespace {

// install also looks this name up to see whether the layer is already registered.
constexpr const char *layerName = "velm-frames";
// A log frame's header: page number, size after commit, salts and checksums.
constexpr int frameHeaderBytes = 24;

// What SQLite holds for an open file: this layer's state, then the default layer's own file.
struct FrameFile {
    sqlite3_file base; // first: SQLite sees this, with this layer's methods
    sqlite3_file *real;
    // Set only for the write-ahead log. Database and other files never hold a header, so their
    // writes pass straight through.
    bool log;
    // A frame header waiting for the page that follows it.
    bool holding;
    // File offset of the held header; its page must start exactly 24 bytes further on.
    sqlite3_int64 heldAt;
    unsigned char header[frameHeaderBytes];
    // Where the last read began, or -1: a header written over a frame just read (SQLite
    // rewriting checksums at a commit) has no page after it and goes out at once.
    sqlite3_int64 lastReadAt;
    // Grows to the largest frame seen and is reused for later ones; frameClose frees it.
    unsigned char *joined; // the header and its page, for one call
    int joinedBytes;
};

// The size of FrameFile rounded up to the strictest alignment, because the default layer's file
// begins there in the same block of memory. With a size of 100 and an alignment of 16, (100 + 15)
// / 16 * 16 gives 112.
constexpr std::size_t realOffset = (sizeof(FrameFile) + alignof(std::max_align_t) - 1) /
                                   alignof(std::max_align_t) * alignof(std::max_align_t);

// Valid because base is the first member, so both pointers have the same address.
FrameFile *frameFile(sqlite3_file *file)
{
    return reinterpret_cast<FrameFile *>(file);
}

sqlite3_vfs *realLayer(sqlite3_vfs *vfs)
{
    return static_cast<sqlite3_vfs *>(vfs->pAppData);
}

// A held header goes out alone: whatever comes next is not its page.
int sendHeld(FrameFile *file)
{
    if (!file->holding)
        return SQLITE_OK;
    // Cleared before the write, so a failed header is reported once and not sent again by the next
    // call.
    file->holding = false;
    return file->real->pMethods->xWrite(file->real, file->header, frameHeaderBytes, file->heldAt);
}

// The default layer's file is closed and the buffer freed even if the held header could not be
// written; the earlier error is the one returned.
int frameClose(sqlite3_file *handle)
{
    FrameFile *file = frameFile(handle);
    const int sent = sendHeld(file);
    const int closed = file->real->pMethods->xClose(file->real);
    sqlite3_free(file->joined);
    file->joined = nullptr;
    return sent != SQLITE_OK ? sent : closed;
}

int frameRead(sqlite3_file *handle, void *buffer, int bytes, sqlite3_int64 offset)
{
    FrameFile *file = frameFile(handle);
    if (const int sent = sendHeld(file); sent != SQLITE_OK)
        return sent;
    file->lastReadAt = offset;
    return file->real->pMethods->xRead(file->real, buffer, bytes, offset);
}

// The log's own header takes 32 bytes, so the first frame header comes as 24 bytes at offset 32
// and is held. Its page, say 4096 bytes, comes at 56, which is 32 + 24, and both go out as one
// write of 4120 bytes at 32.
int frameWrite(sqlite3_file *handle, const void *data, int bytes, sqlite3_int64 offset)
{
    FrameFile *file = frameFile(handle);
    const sqlite3_int64 readAt = file->lastReadAt;
    // The mark counts only for the write directly after a read; any write clears it.
    file->lastReadAt = -1;
    if (file->log) {
        if (file->holding && offset == file->heldAt + frameHeaderBytes && bytes > 0) {
            const int total = frameHeaderBytes + bytes;
            if (total > file->joinedBytes) {
                // On failure sqlite3_realloc leaves the old block as it was, so joined and
                // joinedBytes stay correct and are changed only after success.
                auto *grown = static_cast<unsigned char *>(sqlite3_realloc(file->joined, total));
                if (!grown) {
                    // Without room to join them the two go out as SQLite gave them.
                    if (const int sent = sendHeld(file); sent != SQLITE_OK)
                        return sent;
                    return file->real->pMethods->xWrite(file->real, data, bytes, offset);
                }
                file->joined = grown;
                file->joinedBytes = total;
            }
            std::memcpy(file->joined, file->header, frameHeaderBytes);
            std::memcpy(file->joined + frameHeaderBytes, data, std::size_t(bytes));
            // From here the header belongs to the joined write, whose result answers for both
            // parts.
            file->holding = false;
            return file->real->pMethods->xWrite(file->real, file->joined, total, file->heldAt);
        }
        // The write is not the held header's page, so the header goes first and the file receives
        // the bytes in the order SQLite gave them.
        if (const int sent = sendHeld(file); sent != SQLITE_OK)
            return sent;
        // A frame header: SQLite writes its page with the very next call, before anything else
        // touches the file.
        if (bytes == frameHeaderBytes && readAt != offset) {
            std::memcpy(file->header, data, frameHeaderBytes);
            file->heldAt = offset;
            file->holding = true;
            // Success is answered before the bytes reach the file. If writing them fails, the
            // error comes from the later call that sends them.
            return SQLITE_OK;
        }
    }
    return file->real->pMethods->xWrite(file->real, data, bytes, offset);
}

// Everything else sends a held header first, so that no sync, size, lock or read sees the file
// without it.
template <typename Call> int afterHeld(sqlite3_file *handle, Call &&call)
{
    FrameFile *file = frameFile(handle);
    if (const int sent = sendHeld(file); sent != SQLITE_OK)
        return sent;
    return call(file->real);
}

int frameTruncate(sqlite3_file *handle, sqlite3_int64 size)
{
    return afterHeld(handle, [&](sqlite3_file *real) { return real->pMethods->xTruncate(real, size); });
}

int frameSync(sqlite3_file *handle, int flags)
{
    return afterHeld(handle, [&](sqlite3_file *real) { return real->pMethods->xSync(real, flags); });
}

int frameFileSize(sqlite3_file *handle, sqlite3_int64 *size)
{
    return afterHeld(handle, [&](sqlite3_file *real) { return real->pMethods->xFileSize(real, size); });
}

int frameLock(sqlite3_file *handle, int level)
{
    return afterHeld(handle, [&](sqlite3_file *real) { return real->pMethods->xLock(real, level); });
}

int frameUnlock(sqlite3_file *handle, int level)
{
    return afterHeld(handle, [&](sqlite3_file *real) { return real->pMethods->xUnlock(real, level); });
}

int frameCheckReservedLock(sqlite3_file *handle, int *reserved)
{
    return afterHeld(handle,
                     [&](sqlite3_file *real) { return real->pMethods->xCheckReservedLock(real, reserved); });
}

int frameFileControl(sqlite3_file *handle, int op, void *argument)
{
    return afterHeld(handle,
                     [&](sqlite3_file *real) { return real->pMethods->xFileControl(real, op, argument); });
}

// Asks about the device, not the file's contents, so a held header can wait. The result is a size,
// which leaves no room for a write error either.
int frameSectorSize(sqlite3_file *handle)
{
    FrameFile *file = frameFile(handle);
    return file->real->pMethods->xSectorSize(file->real);
}

int frameDeviceCharacteristics(sqlite3_file *handle)
{
    FrameFile *file = frameFile(handle);
    return file->real->pMethods->xDeviceCharacteristics(file->real);
}

// SQLite calls the shared memory methods on the database file, not on the log. No header is held
// there, so this and the three that follow simply forward.
int frameShmMap(sqlite3_file *handle, int region, int size, int extend, void volatile **mapped)
{
    return afterHeld(handle, [&](sqlite3_file *real) {
        return real->pMethods->xShmMap(real, region, size, extend, mapped);
    });
}

int frameShmLock(sqlite3_file *handle, int offset, int count, int flags)
{
    return afterHeld(
        handle, [&](sqlite3_file *real) { return real->pMethods->xShmLock(real, offset, count, flags); });
}

// Returns nothing, so there is no way to pass on a result from sendHeld.
void frameShmBarrier(sqlite3_file *handle)
{
    FrameFile *file = frameFile(handle);
    sendHeld(file);
    file->real->pMethods->xShmBarrier(file->real);
}

int frameShmUnmap(sqlite3_file *handle, int deleteFlag)
{
    return afterHeld(handle, [&](sqlite3_file *real) { return real->pMethods->xShmUnmap(real, deleteFlag); });
}

int frameFetch(sqlite3_file *handle, sqlite3_int64 offset, int bytes, void **page)
{
    return afterHeld(handle,
                     [&](sqlite3_file *real) { return real->pMethods->xFetch(real, offset, bytes, page); });
}

// Only gives back memory obtained through frameFetch and does not look at the file, so nothing
// needs sending first.
int frameUnfetch(sqlite3_file *handle, sqlite3_int64 offset, void *page)
{
    FrameFile *file = frameFile(handle);
    return file->real->pMethods->xUnfetch(file->real, offset, page);
}

// One table for each version of the methods the default layer's files have, so that SQLite sees
// the same abilities through this layer.
sqlite3_io_methods methodsOfVersion(int version)
{
    // Starts all null, so the entries a lower version lacks stay null.
    sqlite3_io_methods methods{};
    methods.iVersion = version;
    methods.xClose = frameClose;
    methods.xRead = frameRead;
    methods.xWrite = frameWrite;
    methods.xTruncate = frameTruncate;
    methods.xSync = frameSync;
    methods.xFileSize = frameFileSize;
    methods.xLock = frameLock;
    methods.xUnlock = frameUnlock;
    methods.xCheckReservedLock = frameCheckReservedLock;
    methods.xFileControl = frameFileControl;
    methods.xSectorSize = frameSectorSize;
    methods.xDeviceCharacteristics = frameDeviceCharacteristics;
    // Version 2 adds the shared memory methods, which write-ahead logging between processes
    // depends on.
    if (version >= 2) {
        methods.xShmMap = frameShmMap;
        methods.xShmLock = frameShmLock;
        methods.xShmBarrier = frameShmBarrier;
        methods.xShmUnmap = frameShmUnmap;
    }
    if (version >= 3) {
        methods.xFetch = frameFetch;
        methods.xUnfetch = frameUnfetch;
    }
    return methods;
}

// Indexed by version minus one. SQLite keeps a pointer to a table for as long as a file is open,
// so these must live as long as the process.
const sqlite3_io_methods methodsByVersion[3] = {methodsOfVersion(1), methodsOfVersion(2),
                                                methodsOfVersion(3)};

// SQLite supplies one block of szOsFile bytes: FrameFile at the front, the default layer's file at
// realOffset.
int frameOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *handle, int flags, int *outFlags)
{
    sqlite3_vfs *real = realLayer(vfs);
    auto *file = frameFile(handle);
    // Clears this layer's part only. It also leaves joined null, which makes the first
    // sqlite3_realloc an ordinary allocation.
    std::memset(file, 0, sizeof(FrameFile));
    file->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(handle) + realOffset);
    file->log = (flags & SQLITE_OPEN_WAL) != 0;
    file->lastReadAt = -1;
    const int opened = real->xOpen(real, name, file->real, flags, outFlags);
    // SQLite closes a file whose methods are set, even after a failed open: as the default
    // layer's file is.
    const sqlite3_io_methods *methods = file->real->pMethods;
    if (!methods) {
        handle->pMethods = nullptr;
        return opened;
    }
    // Held within 1 to 3 to fit the table: a default layer at version 4 would be presented as
    // version 3.
    const int version = methods->iVersion < 1 ? 1 : methods->iVersion > 3 ? 3 : methods->iVersion;
    handle->pMethods = &methodsByVersion[version - 1];
    return opened;
}

// This and the functions below hand the default layer its own pointer instead of this one, since a
// layer may find its data through the pointer it is given.
int frameDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xDelete(real, name, syncDir);
}

int frameAccess(sqlite3_vfs *vfs, const char *name, int flags, int *result)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xAccess(real, name, flags, result);
}

int frameFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xFullPathname(real, name, size, out);
}

void *frameDlOpen(sqlite3_vfs *vfs, const char *name)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xDlOpen(real, name);
}

void frameDlError(sqlite3_vfs *vfs, int size, char *message)
{
    sqlite3_vfs *real = realLayer(vfs);
    real->xDlError(real, size, message);
}

void (*frameDlSym(sqlite3_vfs *vfs, void *library, const char *symbol))(void)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xDlSym(real, library, symbol);
}

void frameDlClose(sqlite3_vfs *vfs, void *library)
{
    sqlite3_vfs *real = realLayer(vfs);
    real->xDlClose(real, library);
}

int frameRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xRandomness(real, size, out);
}

int frameSleep(sqlite3_vfs *vfs, int microseconds)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xSleep(real, microseconds);
}

int frameCurrentTime(sqlite3_vfs *vfs, double *now)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xCurrentTime(real, now);
}

// The default layer may have no such method; 0 then stands for no error code.
int frameGetLastError(sqlite3_vfs *vfs, int size, char *message)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xGetLastError ? real->xGetLastError(real, size, message) : 0;
}

// Entered in the layer only if the default one has it, so the pointer needs no check here. The
// same holds for the library loading and system call functions.
int frameCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *now)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xCurrentTimeInt64(real, now);
}

int frameSetSystemCall(sqlite3_vfs *vfs, const char *name, sqlite3_syscall_ptr call)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xSetSystemCall(real, name, call);
}

sqlite3_syscall_ptr frameGetSystemCall(sqlite3_vfs *vfs, const char *name)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xGetSystemCall(real, name);
}

const char *frameNextSystemCall(sqlite3_vfs *vfs, const char *name)
{
    sqlite3_vfs *real = realLayer(vfs);
    return real->xNextSystemCall(real, name);
}

bool install()
{
    if (sqlite3_initialize() != SQLITE_OK)
        return false;
    // Registered already, so there is nothing to do. Going on would take this layer for the
    // default one and wrap it in itself.
    if (sqlite3_vfs_find(layerName))
        return true;
    sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
    if (!real || real->iVersion < 1)
        return false;
    // Static because SQLite keeps the pointer after registration instead of copying the structure.
    static sqlite3_vfs layer{};
    // No higher than 3, the newest version whose methods are filled in below, and no higher than
    // what the default layer offers.
    layer.iVersion = real->iVersion < 3 ? real->iVersion : 3;
    // SQLite allocates this much for each open file, so it must cover both this layer's state and
    // the default layer's file behind it.
    layer.szOsFile = int(realOffset) + real->szOsFile;
    layer.mxPathname = real->mxPathname;
    layer.zName = layerName;
    layer.pAppData = real;
    layer.xOpen = frameOpen;
    layer.xDelete = frameDelete;
    layer.xAccess = frameAccess;
    layer.xFullPathname = frameFullPathname;
    // A method the default layer lacks stays null here too, so SQLite does not take it for
    // available.
    layer.xDlOpen = real->xDlOpen ? frameDlOpen : nullptr;
    layer.xDlError = real->xDlError ? frameDlError : nullptr;
    layer.xDlSym = real->xDlSym ? frameDlSym : nullptr;
    layer.xDlClose = real->xDlClose ? frameDlClose : nullptr;
    layer.xRandomness = frameRandomness;
    layer.xSleep = frameSleep;
    layer.xCurrentTime = frameCurrentTime;
    layer.xGetLastError = frameGetLastError;
    if (layer.iVersion >= 2)
        layer.xCurrentTimeInt64 = real->xCurrentTimeInt64 ? frameCurrentTimeInt64 : nullptr;
    if (layer.iVersion >= 3) {
        layer.xSetSystemCall = real->xSetSystemCall ? frameSetSystemCall : nullptr;
        layer.xGetSystemCall = real->xGetSystemCall ? frameGetSystemCall : nullptr;
        layer.xNextSystemCall = real->xNextSystemCall ? frameNextSystemCall : nullptr;
    }
    // The default from now on, for every connection of the process.
    return sqlite3_vfs_register(&layer, 1) == SQLITE_OK;
}

} // namespace

// The work is done once, even if several threads call at the same time, and a failure is
// remembered as well: later calls answer false without trying again. Connections already open keep
// the layer they were opened with.
bool installFrameWrites()
{
    static const bool installed = install();
    return installed;
}

} // namespace velm::store
