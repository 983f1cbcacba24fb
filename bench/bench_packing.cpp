// Snapshot packing and attachment streams against the bare work they wrap.
//
// Packing a 512 MiB snapshot image on every hardware thread should take at most 1.3 times what one
// thread's raw deflate of the same 1 MiB chunks takes divided by the thread count, and unpacking
// likewise against raw inflate. Sealing and opening a 256 MiB attachment should stay within 1.2
// times a bare libsodium secret-stream loop over the same 64 KiB chunks.
//
// The rows that run on every thread report the CPU time of all the process's threads: on a machine
// that other work loads, their wall times swing widely while the work done stays comparable.

#include "platform/largepages.h"
#include "vault/crypto/packing.h"
#include "vault/crypto/stream.h"
#include "vault/crypto/vaultkeys.h"

#include <sodium.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace velm::crypto;

constexpr qsizetype snapshotSize = qsizetype(512) << 20;
constexpr qsizetype attachmentSize = qsizetype(256) << 20;
constexpr qsizetype chunk = 1048576;

// Something like a library database: pages of words from a small vocabulary, with a little
// binary in between.
QByteArray snapshotImage(qsizetype size)
{
    static const char *const words[] = {"note", "the", "meeting", "agenda", "task", "due", "tomorrow", "project",
                                        "velmora", "paper", "ink", "stroke", "calendar", "event", "reminder", "list",
                                        "and", "of", "to", "in", "a", "with", "for", "on"};
    QByteArray image;
    image.reserve(size);
    quint32 state = 12345;
    while (image.size() < size) {
        state = state * 1664525u + 1013904223u;
        if ((state >> 29) == 0) {
            for (int i = 0; i < 16; ++i) {
                state = state * 1664525u + 1013904223u;
                image.append(char(state >> 24));
            }
        } else {
            image.append(words[(state >> 16) % 24]);
            image.append(' ');
        }
    }
    image.truncate(size);
    return image;
}

const QByteArray &snapshot()
{
    static const QByteArray image = snapshotImage(snapshotSize);
    return image;
}

const VaultKeys &keys()
{
    static const VaultKeys vault(Key::fromBytes(QByteArray(32, 'k')), QUuid::createUuid(), 1);
    return vault;
}

const QByteArray objectId(32, 'o');

void threadsCounter(benchmark::State &state)
{
    state.counters["threads"] = double(std::thread::hardware_concurrency());
}

// One chunk's raw deflate from at, as pack makes it, into out; the compressed size.
size_t rawDeflate(const QByteArray &content, qsizetype at, std::vector<unsigned char> &out)
{
    z_stream stream{};
    deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data() + at));
    stream.avail_in = uInt(qMin(chunk, content.size() - at));
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    deflateEnd(&stream);
    return produced;
}

void BM_RawDeflateOneThread(benchmark::State &state)
{
    const QByteArray &content = snapshot();
    std::vector<unsigned char> out(deflateBound(nullptr, chunk) + 64);
    for (auto _ : state) {
        size_t total = 0;
        for (qsizetype at = 0; at < content.size(); at += chunk)
            total += rawDeflate(content, at, out);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * snapshotSize);
}
BENCHMARK(BM_RawDeflateOneThread)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same raw deflate shared by every hardware thread, with nothing of packing around it: what the
// machine itself gives when all its threads compress at once. Where this is well above one thread's
// time divided by the thread count, the threads don't scale, whatever pack does.
void BM_RawDeflateAllThreads(benchmark::State &state)
{
    const QByteArray &content = snapshot();
    const unsigned threadCount = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype count = (content.size() + chunk - 1) / chunk;
    for (auto _ : state) {
        std::atomic<qsizetype> next{0};
        std::atomic<size_t> total{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < threadCount; ++t) {
            threads.emplace_back([&] {
                std::vector<unsigned char> out(deflateBound(nullptr, chunk) + 64);
                size_t mine = 0;
                for (qsizetype i = next++; i < count; i = next++)
                    mine += rawDeflate(content, i * chunk, out);
                total += mine;
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        benchmark::DoNotOptimize(total.load());
    }
    state.SetBytesProcessed(state.iterations() * snapshotSize);
    threadsCounter(state);
}
BENCHMARK(BM_RawDeflateAllThreads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

void BM_Pack(benchmark::State &state)
{
    const QByteArray &content = snapshot();
    for (auto _ : state) {
        QByteArray packed = packing::pack(content);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(state.iterations() * snapshotSize);
    threadsCounter(state);
}
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

const QByteArray &packedSnapshot()
{
    static const QByteArray packed = packing::pack(snapshot());
    return packed;
}

void BM_RawInflateOneThread(benchmark::State &state)
{
    const QByteArray &packed = packedSnapshot();
    // The chunks as pack laid them out: lengths after the 16-byte head.
    const qsizetype count = (snapshotSize + chunk - 1) / chunk;
    std::vector<quint32> lengths;
    for (qsizetype i = 0; i < count; ++i) {
        const auto *at = reinterpret_cast<const unsigned char *>(packed.data()) + 16 + 4 * i;
        lengths.push_back(quint32(at[0]) << 24 | quint32(at[1]) << 16 | quint32(at[2]) << 8 | at[3]);
    }
    QByteArray out(snapshotSize, Qt::Uninitialized);
    // As unpack's own output, so that the two meet the same page faults.
    velm::platform::preferLargePages(out.data(), out.size());
    for (auto _ : state) {
        qsizetype in = 16 + 4 * count;
        for (qsizetype i = 0; i < count; ++i) {
            z_stream stream{};
            inflateInit2(&stream, -15);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data() + in));
            stream.avail_in = lengths[size_t(i)];
            stream.next_out = reinterpret_cast<Bytef *>(out.data() + i * chunk);
            stream.avail_out = uInt(qMin(chunk, snapshotSize - i * chunk));
            inflate(&stream, Z_FINISH);
            inflateEnd(&stream);
            in += lengths[size_t(i)];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * snapshotSize);
}
BENCHMARK(BM_RawInflateOneThread)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Unpack(benchmark::State &state)
{
    const QByteArray &packed = packedSnapshot();
    for (auto _ : state) {
        QByteArray content = packing::unpack(packed);
        benchmark::DoNotOptimize(content.data());
    }
    state.SetBytesProcessed(state.iterations() * snapshotSize);
    threadsCounter(state);
}
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

const QByteArray &attachment()
{
    static const QByteArray content = snapshot().first(attachmentSize);
    return content;
}

// The secret-stream work alone: one state, every 64 KiB chunk pushed with its 180 bytes of
// additional data into a new buffer of the final size, as the entry points must return one.
void BM_BareSecretStreamPush(benchmark::State &state)
{
    const QByteArray &content = attachment();
    unsigned char key[32] = {1};
    unsigned char header[24];
    unsigned char additional[180] = {};
    const size_t sealedSize = size_t(content.size()) + 17 * size_t(content.size() / 65536 + 1);
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> out(new unsigned char[sealedSize]);
        crypto_secretstream_xchacha20poly1305_state stream;
        crypto_secretstream_xchacha20poly1305_init_push(&stream, header, key);
        size_t written = 0;
        for (qsizetype at = 0; at < content.size(); at += 65536) {
            const qsizetype piece = qMin<qsizetype>(65536, content.size() - at);
            unsigned long long length = 0;
            additional[179] = static_cast<unsigned char>(at >> 16);
            crypto_secretstream_xchacha20poly1305_push(
                &stream, out.get() + written, &length, reinterpret_cast<const unsigned char *>(content.data() + at),
                quint64(piece), additional, sizeof additional,
                at + piece == content.size() ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
            written += length;
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(state.iterations() * attachmentSize);
}
BENCHMARK(BM_BareSecretStreamPush)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SealBytes(benchmark::State &state)
{
    const QByteArray &content = attachment();
    for (auto _ : state) {
        QByteArray sealed = stream::sealBytes(content, objectId, keys());
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(state.iterations() * attachmentSize);
}
BENCHMARK(BM_SealBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSecretStreamPull(benchmark::State &state)
{
    const QByteArray &content = attachment();
    unsigned char key[32] = {1};
    unsigned char header[24];
    unsigned char additional[180] = {};
    std::vector<unsigned char> sealed(size_t(content.size()) + 17 * size_t(content.size() / 65536 + 1));
    crypto_secretstream_xchacha20poly1305_state pushing;
    crypto_secretstream_xchacha20poly1305_init_push(&pushing, header, key);
    size_t total = 0;
    for (qsizetype at = 0; at < content.size(); at += 65536) {
        unsigned long long length = 0;
        additional[179] = static_cast<unsigned char>(at >> 16);
        crypto_secretstream_xchacha20poly1305_push(&pushing, sealed.data() + total, &length,
                                                   reinterpret_cast<const unsigned char *>(content.data() + at), 65536,
                                                   additional, sizeof additional, 0);
        total += length;
    }
    for (auto _ : state) {
        QByteArray out(content.size(), Qt::Uninitialized);
        crypto_secretstream_xchacha20poly1305_state pulling;
        crypto_secretstream_xchacha20poly1305_init_pull(&pulling, header, key);
        size_t in = 0;
        for (qsizetype at = 0; at < content.size(); at += 65536) {
            unsigned long long length = 0;
            unsigned char tag = 0;
            additional[179] = static_cast<unsigned char>(at >> 16);
            crypto_secretstream_xchacha20poly1305_pull(&pulling, reinterpret_cast<unsigned char *>(out.data() + at), &length,
                                                       &tag, sealed.data() + in, 65536 + 17, additional, sizeof additional);
            in += 65536 + 17;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * attachmentSize);
}
BENCHMARK(BM_BareSecretStreamPull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenBytes(benchmark::State &state)
{
    const QByteArray sealed = stream::sealBytes(attachment(), objectId, keys());
    for (auto _ : state) {
        QByteArray content = stream::openBytes(sealed, objectId, keys());
        benchmark::DoNotOptimize(content.data());
    }
    state.SetBytesProcessed(state.iterations() * attachmentSize);
}
BENCHMARK(BM_OpenBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
