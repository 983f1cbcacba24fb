#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>

// Snapshots are packed before they are sealed: cut into 1 MiB chunks, each compressed on its own
// with raw deflate so that chunks can be handled in any order and on every core, and padded with
// zeros to a Padmé length so that the sealed size tells little about the content.
namespace velm::crypto::packing {

inline constexpr quint32 chunkSize = 1048576;
inline constexpr quint64 largestContent = 0x80000000ull; // 2 GiB

QByteArray pack(QByteArrayView content);
QByteArray unpack(QByteArrayView packed);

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
