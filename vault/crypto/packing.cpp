#include "vault/crypto/packing.h"

#include "vault/crypto/primitives.h"

#include "platform/largepages.h"

#include <zlib.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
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

// One worker's deflate state and room for one chunk's output, kept across the chunks it takes, so
// that no chunk costs its worker a new stream and a new megabyte to allocate and touch.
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

    // The chunk's raw deflate stream, or an empty array when deflate did not finish it.
    QByteArray deflateChunk(QByteArrayView chunk) noexcept
    {
        try {
            if (ready) {
                if (deflateReset(&stream) != Z_OK)
                    return {};
            } else {
                if (deflateInit2(&stream, deflateLevel, Z_DEFLATED, rawWindowBits, deflateMemoryLevel,
                                 Z_DEFAULT_STRATEGY) != Z_OK)
                    return {};
                ready = true;
            }
            const size_t bound = size_t(deflateBound(&stream, uLong(chunk.size())));
            if (scratch.size() < bound)
                scratch.resize(bound);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.data()));
            stream.avail_in = uInt(chunk.size());
            stream.next_out = scratch.data();
            stream.avail_out = uInt(scratch.size());
            const int result = deflate(&stream, Z_FINISH);
            const qsizetype produced = qsizetype(stream.total_out);
            if (result != Z_STREAM_END || produced < 1)
                return {};
            return QByteArray(reinterpret_cast<const char *>(scratch.data()), produced);
        } catch (...) {
            return {};
        }
    }

private:
    z_stream stream{};
    bool ready = false;
    std::vector<unsigned char> scratch;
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
    std::vector<QByteArray> compressed;
    compressed.resize(size_t(count));
    parallelFor(count, [&](qsizetype i) {
        const qsizetype start = i * qsizetype(chunkSize);
        thread_local ChunkDeflater deflater;
        compressed[size_t(i)] =
            deflater.deflateChunk(content.sliced(start, qMin<qsizetype>(chunkSize, content.size() - start)));
    });

    quint64 total = quint64(packedHeadSize) + 4 * quint64(count);
    for (const QByteArray &chunk : compressed) {
        if (chunk.isEmpty())
            throw CryptoError::systemFailure("compression failed");
        total += quint64(chunk.size());
    }
    const quint64 padded = padmeLength(total);
    QByteArray head;
    head.reserve(packedHeadSize + 4 * count);
    appendU64(head, length);
    appendU32(head, chunkSize);
    appendU32(head, quint32(count));
    std::vector<qsizetype> offsets(static_cast<size_t>(count));
    qsizetype offset = head.size() + 4 * count;
    for (qsizetype i = 0; i < count; ++i) {
        appendU32(head, quint32(compressed[size_t(i)].size()));
        offsets[size_t(i)] = offset;
        offset += compressed[size_t(i)].size();
    }
    // The chunks are copied into place by the workers too: a snapshot's worth of copying and of
    // first touches of fresh memory on one thread would cost as much as the compression itself.
    QByteArray out(qsizetype(padded), Qt::Uninitialized);
    char *into = out.data();
    std::memcpy(into, head.constData(), size_t(head.size()));
    parallelFor(count, [&](qsizetype i) {
        QByteArray &chunk = compressed[size_t(i)];
        std::memcpy(into + offsets[size_t(i)], chunk.constData(), size_t(chunk.size()));
        chunk = QByteArray();
    });
    std::memset(into + total, 0, size_t(padded - total));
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
