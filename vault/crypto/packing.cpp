#include "vault/crypto/packing.h"

#include "vault/crypto/primitives.h"

#include "platform/largepages.h"

#include <zlib.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace velm::crypto::packing {

namespace {

constexpr qsizetype packedHeadSize = 16;
constexpr int deflateLevel = 5;
constexpr int rawWindowBits = -15;
constexpr int deflateMemoryLevel = 8;

std::atomic<int> hardwareThreadsOverride{0};

std::function<bool(int)> &threadStartCheck()
{
    static std::function<bool(int)> check;
    return check;
}

int hardwareThreads()
{
    const int forced = hardwareThreadsOverride.load();
    if (forced > 0)
        return forced;
    const unsigned reported = std::thread::hardware_concurrency();
    return reported <= 1 ? 1 : int(reported);
}

quint64 chunkCountFor(quint64 length)
{
    return (length + chunkSize - 1) / chunkSize;
}

quint64 readBigEndian(const char *at, int width)
{
    quint64 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(at[i]);
    return value;
}

// One worker's deflate state, kept across the chunks it takes, so that no chunk costs its worker a
// new stream to allocate and set up.
class ChunkDeflater {
public:
    ChunkDeflater() = default;
    ChunkDeflater(const ChunkDeflater &) = delete;
    ChunkDeflater &operator=(const ChunkDeflater &) = delete;
    ~ChunkDeflater()
    {
        if (ready)
            deflateEnd(&stream);
    }

    // Compresses the chunk as one raw deflate stream into room bytes at into; its length, or 0
    // when deflate did not finish it there.
    qsizetype deflateChunk(QByteArrayView chunk, unsigned char *into, size_t room) noexcept
    {
        if (ready) {
            if (deflateReset(&stream) != Z_OK)
                return 0;
        } else {
            if (deflateInit2(&stream, deflateLevel, Z_DEFLATED, rawWindowBits, deflateMemoryLevel,
                             Z_DEFAULT_STRATEGY) != Z_OK)
                return 0;
            ready = true;
        }
        if (size_t(deflateBound(&stream, uLong(chunk.size()))) > room)
            return 0;
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.data()));
        stream.avail_in = uInt(chunk.size());
        stream.next_out = into;
        stream.avail_out = uInt(room);
        const int result = deflate(&stream, Z_FINISH);
        return result == Z_STREAM_END ? qsizetype(stream.total_out) : 0;
    }

private:
    z_stream stream{};
    bool ready = false;
};

// The most one chunk of this length can deflate to, as the streams pack uses report it.
size_t chunkBound(qsizetype length)
{
    z_stream stream{};
    if (deflateInit2(&stream, deflateLevel, Z_DEFLATED, rawWindowBits, deflateMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw CryptoError::systemFailure("compression failed");
    const size_t bound = size_t(deflateBound(&stream, uLong(length)));
    deflateEnd(&stream);
    return bound;
}

// Compression rooms lent to the workers of one pass and taken back, so that no chunk costs a fresh
// allocation of its own.
class RoomPool {
public:
    explicit RoomPool(size_t room) : room(room) {}
    std::unique_ptr<unsigned char[]> take() noexcept
    {
        {
            std::lock_guard guard(mutex);
            if (!spare.empty()) {
                std::unique_ptr<unsigned char[]> taken = std::move(spare.back());
                spare.pop_back();
                return taken;
            }
        }
        return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[room]);
    }
    void give(std::unique_ptr<unsigned char[]> bytes) noexcept
    {
        if (!bytes)
            return;
        std::lock_guard guard(mutex);
        try {
            spare.push_back(std::move(bytes));
        } catch (...) {
        }
    }
    const size_t room;

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<unsigned char[]>> spare;
};

// Places compressed chunks at their final offsets in the output as soon as every chunk before them
// is done. A worker compresses into a room of its own; when the chunks ahead of its chunk are not
// all done yet, it leaves that room behind and takes another, and the worker that completes the run
// copies the waiting rooms into place. No worker ever waits on another, no chunk gets a buffer of
// its own, and the output is written once, by the workers.
class ChunkPlacer {
public:
    ChunkPlacer(qsizetype count, size_t room, char *out, qsizetype firstOffset)
        : results(size_t(count)), rooms(room), out(out), nextOffset(firstOffset)
    {
    }

    // An empty room on failure to allocate one.
    std::unique_ptr<unsigned char[]> takeRoom() noexcept { return rooms.take(); }

    // Hands over chunk i's compressed bytes (length 0: it failed) and places every chunk whose
    // offset is now known.
    void finished(qsizetype i, std::unique_ptr<unsigned char[]> bytes, qsizetype length) noexcept
    {
        size_t first = 0;
        size_t last = 0;
        {
            std::lock_guard guard(mutex);
            Slot &slot = results[size_t(i)];
            slot.bytes = std::move(bytes);
            slot.length = length;
            slot.done = true;
            first = placed;
            while (placed < results.size() && results[placed].done) {
                Slot &next = results[placed];
                next.offset = nextOffset;
                nextOffset += next.length;
                ++placed;
            }
            last = placed;
        }
        // The chunks from first to last belong to this call alone now, and their ranges are disjoint.
        for (size_t k = first; k < last; ++k) {
            Slot &ready = results[k];
            if (ready.length > 0)
                std::memcpy(out + ready.offset, ready.bytes.get(), size_t(ready.length));
            rooms.give(std::move(ready.bytes));
        }
    }

    // After every task ended: the chunk lengths in order, or nothing when a chunk failed.
    std::optional<std::vector<qsizetype>> lengths() const
    {
        std::vector<qsizetype> found;
        found.reserve(results.size());
        for (const Slot &slot : results) {
            if (!slot.done || slot.length < 1)
                return std::nullopt;
            found.push_back(slot.length);
        }
        return found;
    }
    qsizetype end() const { return nextOffset; }

private:
    struct Slot {
        std::unique_ptr<unsigned char[]> bytes;
        qsizetype length = 0;
        qsizetype offset = 0;
        bool done = false;
    };
    std::mutex mutex;
    std::vector<Slot> results;
    RoomPool rooms;
    char *const out;
    size_t placed = 0;
    qsizetype nextOffset;
};

// Inflates one chunk into exactly room bytes; the chunk must end its stream there and be used up.
bool inflateChunk(QByteArrayView chunk, char *into, qsizetype room) noexcept
{
    z_stream stream{};
    if (inflateInit2(&stream, rawWindowBits) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.data()));
    stream.avail_in = uInt(chunk.size());
    stream.next_out = reinterpret_cast<Bytef *>(into);
    stream.avail_out = uInt(room);
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole;
}

} // namespace

quint64 padmeLength(quint64 length)
{
    if (length <= 1)
        return length;
    const int e = std::bit_width(length) - 1;
    const int s = std::bit_width(quint64(e));
    const quint64 mask = (quint64(1) << (e - s)) - 1;
    return (length + mask) & ~mask;
}

void parallelFor(qsizetype count, const std::function<void(qsizetype)> &task)
{
    if (count <= 0)
        return;
    const int workers = int(qMin<qsizetype>(hardwareThreads(), count));
    if (workers <= 1) {
        for (qsizetype i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::atomic<qsizetype> next{0};
    auto work = [&] {
        for (qsizetype i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            task(i);
    };
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers));
    for (int w = 0; w < workers; ++w) {
        const auto &check = threadStartCheck();
        if (check && !check(w))
            break;
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    // The threads that did start take every index there is; with none started the caller does.
    if (threads.empty())
        work();
    for (std::thread &thread : threads)
        thread.join();
}

QByteArray pack(QByteArrayView content)
{
    const quint64 length = quint64(content.size());
    if (length > largestContent)
        throw CryptoError::parametersOutOfBounds("content too large");
    const qsizetype count = qsizetype(chunkCountFor(length));
    const qsizetype chunksAt = packedHeadSize + 4 * count;
    if (count == 0) {
        QByteArray out;
        out.reserve(packedHeadSize);
        appendU64(out, 0);
        appendU32(out, chunkSize);
        appendU32(out, 0);
        return out;
    }

    // Sized once for chunks that don't compress at all: the pages past what the chunks fill are
    // never touched, and the unused end is handed back below.
    const size_t room = chunkBound(qMin<qsizetype>(chunkSize, content.size()));
    const quint64 largest = padmeLength(quint64(chunksAt) + quint64(count) * room);
    QByteArray out(qsizetype(largest), Qt::Uninitialized);
    char *into = out.data();
    platform::preferLargePages(into, out.size());
    ChunkPlacer placer(count, room, into, chunksAt);
    parallelFor(count, [&](qsizetype i) {
        const qsizetype start = i * qsizetype(chunkSize);
        std::unique_ptr<unsigned char[]> bytes = placer.takeRoom();
        qsizetype produced = 0;
        if (bytes) {
            thread_local ChunkDeflater deflater;
            produced = deflater.deflateChunk(content.sliced(start, qMin<qsizetype>(chunkSize, content.size() - start)),
                                             bytes.get(), room);
        }
        placer.finished(i, std::move(bytes), produced);
    });
    const auto lengths = placer.lengths();
    if (!lengths)
        throw CryptoError::systemFailure("compression failed");

    QByteArray head;
    head.reserve(chunksAt);
    appendU64(head, length);
    appendU32(head, chunkSize);
    appendU32(head, quint32(count));
    for (const qsizetype chunkLength : *lengths)
        appendU32(head, quint32(chunkLength));
    std::memcpy(into, head.constData(), size_t(head.size()));
    const quint64 total = quint64(placer.end());
    const quint64 padded = padmeLength(total);
    std::memset(into + total, 0, size_t(padded - total));
    out.truncate(qsizetype(padded));
    out.squeeze();
    return out;
}

QByteArray unpack(QByteArrayView packed)
{
    const quint64 size = quint64(packed.size());
    if (size < quint64(packedHeadSize))
        throw CryptoError::malformed("short packed content");
    const char *head = packed.data();
    const quint64 length = readBigEndian(head, 8);
    if (length > largestContent)
        throw CryptoError::parametersOutOfBounds("content too large");
    if (readBigEndian(head + 8, 4) != chunkSize)
        throw CryptoError::malformed("chunk size");
    const quint64 count = readBigEndian(head + 12, 4);
    if (count != chunkCountFor(length))
        throw CryptoError::malformed("chunk count");
    if (size < quint64(packedHeadSize) + 4 * count)
        throw CryptoError::malformed("short packed content");

    std::vector<QByteArrayView> chunks;
    chunks.reserve(size_t(count));
    quint64 offset = quint64(packedHeadSize) + 4 * count;
    for (quint64 i = 0; i < count; ++i) {
        const quint64 chunkLength = readBigEndian(head + packedHeadSize + 4 * i, 4);
        if (chunkLength == 0 || chunkLength > size - offset)
            throw CryptoError::malformed("chunk length");
        chunks.push_back(packed.sliced(qsizetype(offset), qsizetype(chunkLength)));
        offset += chunkLength;
    }
    if (size != padmeLength(offset))
        throw CryptoError::malformed("padding");
    for (quint64 i = offset; i < size; ++i) {
        if (head[i] != 0)
            throw CryptoError::malformed("padding");
    }

    // Every byte is written by its chunk's inflate, which must fill its room exactly; left
    // uninitialised here, the pages are first touched by the workers rather than this thread, and
    // in large pages where the system has them, or the workers wait on each other's page faults.
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    std::unique_ptr<bool[]> done(new bool[count ? count : 1]());
    char *into = out.data();
    platform::preferLargePages(into, out.size());
    parallelFor(qsizetype(count), [&](qsizetype i) {
        const qsizetype start = i * qsizetype(chunkSize);
        done[size_t(i)] = inflateChunk(chunks[size_t(i)], into + start, qMin<qsizetype>(qsizetype(length) - start, chunkSize));
    });
    for (quint64 i = 0; i < count; ++i) {
        if (!done[i]) {
            wipe(out);
            throw CryptoError::malformed("chunk content");
        }
    }
    return out;
}

namespace {

qsizetype compressInto(QByteArrayView chunk, unsigned char *into, size_t room) noexcept
{
    if (!into)
        return 0;
    thread_local ChunkDeflater deflater;
    return deflater.deflateChunk(chunk, into, room);
}

} // namespace

namespace {

// Chunk i's content: a view of the content where it lies, or of scratch (chunkSize bytes) once the
// reader has filled it; nothing when the reader failed.
using ChunkSource = std::function<std::optional<QByteArrayView>(qsizetype index, unsigned char *scratch)>;

void packChunksTo(quint64 length, const ChunkSource &chunkAt, bool needsScratch,
                  const std::function<void(QByteArrayView piece)> &write, qsizetype keptBytes)
{
    if (length > largestContent)
        throw CryptoError::parametersOutOfBounds("content too large");
    const qsizetype count = qsizetype(chunkCountFor(length));
    QByteArray head;
    head.reserve(packedHeadSize + 4 * count);
    appendU64(head, length);
    appendU32(head, chunkSize);
    appendU32(head, quint32(count));
    if (count == 0) {
        write(head);
        return;
    }
    // A content read in pieces is read into rooms of its own, one per worker at work.
    RoomPool scratchRooms(needsScratch ? chunkSize : 0);
    std::atomic<bool> unread{false};
    const auto compressChunk = [&](qsizetype i, unsigned char *into, size_t room) -> qsizetype {
        std::unique_ptr<unsigned char[]> scratch;
        if (needsScratch) {
            scratch = scratchRooms.take();
            if (!scratch)
                return 0;
        }
        const std::optional<QByteArrayView> chunk = chunkAt(i, scratch.get());
        qsizetype produced = 0;
        if (chunk)
            produced = compressInto(*chunk, into, room);
        else
            unread = true;
        if (scratch) {
            std::memset(scratch.get(), 0, chunkSize);
            scratchRooms.give(std::move(scratch));
        }
        return produced;
    };
    const auto failed = [&] {
        if (unread)
            throw CryptoError::systemFailure("the content couldn't be read");
        throw CryptoError::systemFailure("compression failed");
    };

    // The head, which comes first, holds every chunk's compressed length: all are compressed once
    // to learn them, and as many as fit in keptBytes are kept for the second pass.
    RoomPool rooms(chunkBound(qsizetype(qMin<quint64>(chunkSize, length))));
    std::vector<QByteArray> kept(static_cast<size_t>(count));
    std::vector<qsizetype> lengths(size_t(count), 0);
    std::atomic<qsizetype> keptTotal{0};
    parallelFor(count, [&](qsizetype i) {
        std::unique_ptr<unsigned char[]> room = rooms.take();
        const qsizetype produced = room ? compressChunk(i, room.get(), rooms.room) : 0;
        lengths[size_t(i)] = produced;
        if (produced > 0 && keptTotal.fetch_add(produced) + produced <= keptBytes) {
            try {
                kept[size_t(i)] = QByteArray(reinterpret_cast<const char *>(room.get()), produced);
            } catch (...) {
                // Compressed again when its turn comes.
            }
        }
        rooms.give(std::move(room));
    });
    quint64 total = quint64(packedHeadSize) + 4 * quint64(count);
    for (const qsizetype chunkLength : lengths) {
        if (chunkLength < 1)
            failed();
        appendU32(head, quint32(chunkLength));
        total += quint64(chunkLength);
    }
    write(head);
    head.clear();

    std::vector<qsizetype> missing;
    for (qsizetype i = 0; i < count; ++i) {
        if (kept[size_t(i)].isEmpty())
            missing.push_back(i);
    }
    // A batch keeps every core busy while its output waits to be written in order.
    const qsizetype batch = qMax<qsizetype>(8, 2 * qsizetype(hardwareThreads()));
    std::vector<std::unique_ptr<unsigned char[]>> batchRooms;
    std::vector<qsizetype> batchLengths;
    size_t batchStart = 0;
    size_t batchEnd = 0;
    size_t nextMissing = 0;
    for (qsizetype i = 0; i < count; ++i) {
        QByteArray &ready = kept[size_t(i)];
        if (!ready.isEmpty()) {
            write(ready);
            ready = QByteArray();
            continue;
        }
        if (nextMissing >= batchEnd) {
            for (auto &room : batchRooms)
                rooms.give(std::move(room));
            batchStart = nextMissing;
            batchEnd = qMin(missing.size(), batchStart + size_t(batch));
            batchRooms.clear();
            batchRooms.resize(batchEnd - batchStart);
            batchLengths.assign(batchEnd - batchStart, 0);
            parallelFor(qsizetype(batchEnd - batchStart), [&](qsizetype k) {
                std::unique_ptr<unsigned char[]> room = rooms.take();
                batchLengths[size_t(k)] = room ? compressChunk(missing[batchStart + size_t(k)], room.get(), rooms.room) : 0;
                batchRooms[size_t(k)] = std::move(room);
            });
        }
        const size_t k = nextMissing - batchStart;
        if (batchLengths[k] < 1)
            failed();
        // Deflate gives the same bytes for the same chunk; a length that differs would break the head.
        if (batchLengths[k] != lengths[size_t(i)])
            throw CryptoError::systemFailure("compression failed");
        write(QByteArrayView(reinterpret_cast<const char *>(batchRooms[k].get()), batchLengths[k]));
        ++nextMissing;
    }
    batchRooms.clear();

    const quint64 padded = padmeLength(total);
    const QByteArray zeros(qsizetype(qMin<quint64>(padded - total, chunkSize)), '\0');
    for (quint64 left = padded - total; left > 0;) {
        const qsizetype piece = qsizetype(qMin<quint64>(left, quint64(zeros.size())));
        write(QByteArrayView(zeros.constData(), piece));
        left -= quint64(piece);
    }
}

} // namespace

void packTo(QByteArrayView content, const std::function<void(QByteArrayView piece)> &write, qsizetype keptBytes)
{
    const auto chunkAt = [&](qsizetype i, unsigned char *) -> std::optional<QByteArrayView> {
        const qsizetype start = i * qsizetype(chunkSize);
        return content.sliced(start, qMin<qsizetype>(chunkSize, content.size() - start));
    };
    packChunksTo(quint64(content.size()), chunkAt, false, write, keptBytes);
}

void packTo(const ContentReader &content, const std::function<void(QByteArrayView piece)> &write, qsizetype keptBytes)
{
    const auto chunkAt = [&](qsizetype i, unsigned char *scratch) -> std::optional<QByteArrayView> {
        const quint64 start = quint64(i) * chunkSize;
        const qsizetype size = qsizetype(qMin<quint64>(chunkSize, content.length - start));
        if (!content.read(start, reinterpret_cast<char *>(scratch), size))
            return std::nullopt;
        return QByteArrayView(reinterpret_cast<const char *>(scratch), size);
    };
    packChunksTo(content.length, chunkAt, true, write, keptBytes);
}

Unpacker::Unpacker(ChunkSink chunk) : chunk(std::move(chunk)) {}

Unpacker::~Unpacker()
{
    wipe(pending);
    for (QByteArray &waiting : batch)
        wipe(waiting);
    for (QByteArray &room : inflated)
        wipe(room);
}

void Unpacker::takeHead()
{
    const char *at = pending.constData();
    if (!countRead && pending.size() == packedHeadSize) {
        countRead = true;
        length = readBigEndian(at, 8);
        if (length > largestContent)
            throw CryptoError::parametersOutOfBounds("content too large");
        if (readBigEndian(at + 8, 4) != chunkSize)
            throw CryptoError::malformed("chunk size");
        count = readBigEndian(at + 12, 4);
        if (count != chunkCountFor(length))
            throw CryptoError::malformed("chunk count");
    }
    if (pending.size() < packedHeadSize + qsizetype(4 * count))
        return;
    lengths.reserve(size_t(count));
    dataEnd = quint64(packedHeadSize) + 4 * count;
    for (quint64 i = 0; i < count; ++i) {
        const quint64 chunkLength = readBigEndian(at + packedHeadSize + 4 * i, 4);
        if (chunkLength == 0)
            throw CryptoError::malformed("chunk length");
        lengths.push_back(quint32(chunkLength));
        dataEnd += chunkLength;
    }
    pending.clear();
    headRead = true;
}

void Unpacker::takeChunk()
{
    if (batch.empty())
        batchStart = nextChunk;
    batch.push_back(std::move(pending));
    pending = QByteArray();
    ++nextChunk;
    const size_t batchSize = size_t(qMax(4, hardwareThreads()));
    if (batch.size() >= batchSize || nextChunk == count)
        inflateBatch();
}

void Unpacker::inflateBatch()
{
    const size_t n = batch.size();
    if (inflated.size() < n)
        inflated.resize(n);
    std::vector<char> done(n, 0);
    parallelFor(qsizetype(n), [&](qsizetype k) {
        const quint64 index = batchStart + quint64(k);
        const qsizetype start = qsizetype(index) * qsizetype(chunkSize);
        const qsizetype room = qMin<qsizetype>(qsizetype(length) - start, chunkSize);
        QByteArray &into = inflated[size_t(k)];
        try {
            into.resize(room);
        } catch (...) {
            return;
        }
        done[size_t(k)] = inflateChunk(batch[size_t(k)], into.data(), room) ? 1 : 0;
    });
    // Handed on in order up to the first chunk that didn't inflate, which stops the rest.
    for (size_t k = 0; k < n; ++k) {
        wipe(batch[k]);
        if (!done[k]) {
            batch.clear();
            throw CryptoError::malformed("chunk content");
        }
        chunk(batchStart + quint64(k), inflated[k]);
    }
    batch.clear();
}

void Unpacker::feed(QByteArrayView piece)
{
    while (!piece.isEmpty()) {
        if (!headRead) {
            const qsizetype wanted = (pending.size() < packedHeadSize ? packedHeadSize : packedHeadSize + qsizetype(4 * count))
                - pending.size();
            const qsizetype taken = qMin(wanted, piece.size());
            pending.append(piece.first(taken));
            piece = piece.sliced(taken);
            offset += quint64(taken);
            takeHead();
            continue;
        }
        if (nextChunk < count) {
            const qsizetype wanted = qsizetype(lengths[size_t(nextChunk)]) - pending.size();
            const qsizetype taken = qMin(wanted, piece.size());
            pending.append(piece.first(taken));
            piece = piece.sliced(taken);
            offset += quint64(taken);
            if (pending.size() == qsizetype(lengths[size_t(nextChunk)]))
                takeChunk();
            continue;
        }
        // Past the last chunk only zeros, up to the padded length.
        if (offset + quint64(piece.size()) > padmeLength(dataEnd))
            throw CryptoError::malformed("padding");
        for (const char c : piece) {
            if (c != 0)
                throw CryptoError::malformed("padding");
        }
        offset += quint64(piece.size());
        piece = {};
    }
}

void Unpacker::finish()
{
    if (!headRead)
        throw CryptoError::malformed("short packed content");
    if (nextChunk < count)
        throw CryptoError::malformed("chunk length");
    if (offset != padmeLength(dataEnd))
        throw CryptoError::malformed("padding");
}

namespace seams {

void setHardwareThreads(int count)
{
    hardwareThreadsOverride.store(qMax(0, count));
}

void setThreadStartCheck(std::function<bool(int worker)> check)
{
    threadStartCheck() = std::move(check);
}

} // namespace seams

} // namespace velm::crypto::packing
