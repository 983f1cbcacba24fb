#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <vector>

// Snapshots are packed before they are sealed: cut into 1 MiB chunks, each compressed on its own
// with raw deflate so that chunks can be handled in any order and on every core, and padded with
// zeros to a Padmé length so that the sealed size tells little about the content.
namespace velm::crypto::packing {

inline constexpr quint32 chunkSize = 1048576;
inline constexpr quint64 largestContent = 0x80000000ull; // 2 GiB

QByteArray pack(QByteArrayView content);
QByteArray unpack(QByteArrayView packed);

// The bytes pack gives, handed to write in order and in pieces, never all held at once: the
// chunks compressed beyond keptBytes are compressed a second time when their turn comes, so at
// most keptBytes of compressed chunks and a batch of them are held. A snapshot is written while
// the library itself is held in memory beside it, so what is kept stays small next to that: the
// rest costs a second compression on cores that are otherwise idle.
inline constexpr qsizetype defaultKeptBytes = 16 << 20;
void packTo(QByteArrayView content, const std::function<void(QByteArrayView piece)> &write,
            qsizetype keptBytes = defaultKeptBytes);

// Content that is read a piece at a time where it lies rather than lent whole: read fills into
// with size bytes from offset, and answers false when it can't. Any number of threads may call
// read at once, and the content must not change while it is used.
struct ContentReader {
    quint64 length = 0;
    std::function<bool(quint64 offset, char *into, qsizetype size)> read;
};
// The same bytes as packTo from a view; each chunk is read once more for the second pass when it
// wasn't kept. A failed read throws CryptoError systemFailure "the content couldn't be read".
void packTo(const ContentReader &content, const std::function<void(QByteArrayView piece)> &write,
            qsizetype keptBytes = defaultKeptBytes);

// Reads packed bytes as they come, in pieces of any size, and hands each chunk's content to
// chunk(index, bytes) in order; finish says the bytes have ended. Throws CryptoError as unpack
// does, at the first piece that shows the fault.
class Unpacker {
public:
    using ChunkSink = std::function<void(quint64 index, QByteArrayView content)>;
    explicit Unpacker(ChunkSink chunk);
    ~Unpacker();
    Unpacker(const Unpacker &) = delete;
    Unpacker &operator=(const Unpacker &) = delete;

    void feed(QByteArrayView piece);
    void finish();
    // The content length the head declares, once it has been read.
    quint64 contentLength() const { return length; }

private:
    void takeHead();
    void takeChunk();

    // Inflates the chunks waiting in batch on every core and hands them on in order.
    void inflateBatch();

    ChunkSink chunk;
    QByteArray pending; // the part of the head or of a chunk read so far
    // Whole compressed chunks not yet inflated, from index batchStart on: one for each core, all
    // inflated at once, so that no more than that many chunks wait in memory.
    std::vector<QByteArray> batch;
    quint64 batchStart = 0;
    std::vector<QByteArray> inflated;
    std::vector<quint32> lengths;
    quint64 length = 0;
    quint64 count = 0;
    quint64 nextChunk = 0;
    quint64 offset = 0; // packed bytes read so far
    quint64 dataEnd = 0; // where the last chunk ends, once the head is read
    bool countRead = false;
    bool headRead = false;
};

// X itself for 0 and 1; otherwise X rounded up to a multiple of 2^(E - S), with E = floor(log2 X)
// and S the number of bits of E. The padding stays below one eighth of X.
quint64 padmeLength(quint64 length);

// Runs task(i) for every i from 0 to count - 1 on up to one thread per hardware thread and returns
// when all have finished. Tasks must not throw: they report failure through their own result slots.
void parallelFor(qsizetype count, const std::function<void(qsizetype)> &task);

namespace seams {
// Stands in for the number of hardware threads; 0 gives the real number back.
void setHardwareThreads(int count);
// Called before each worker thread would start; false makes that start fail as if the system had
// refused the thread. An empty function gives the real behaviour back.
void setThreadStartCheck(std::function<bool(int worker)> check);
} // namespace seams

} // namespace velm::crypto::packing
