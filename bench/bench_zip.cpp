// Reading a deflated entry must run at zlib's own speed: BM_ReadEntry goes through the zip reader
// (file reads, CRC, size checks), BM_PlainInflate inflates the same stream from memory.

#include "transfer/zip/zip.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

constexpr qint64 entryBytes = 16 * 1024 * 1024;

// Zip stores numbers low byte first whatever the machine's own order. put32 builds on this, so
// 0x04034b50 comes out as the bytes 50 4b 03 04.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF)).append(char(v >> 8));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xFFFF));
    put16(out, quint16(v >> 16));
}

// Text of the kind attachments hold: words from a small vocabulary, compressible about 3:1.
QByteArray sampleText()
{
    static const char *words[] = {"meeting", "budget", "the",  "quarterly", "review", "and",
                                  "draft",   "notes",  "2024", "plan",      "of",     "customer",
                                  "report",  "with",   "a",    "library"};
    // The fixed seed gives the same text, and so the same deflated stream, on every run. The bound
    // of 16 below must match the number of words in the array.
    QRandomGenerator random(1234);
    QByteArray text;
    text.reserve(entryBytes);
    while (text.size() < entryBytes) {
        text.append(words[random.bounded(16)]);
        text.append(random.bounded(12) == 0 ? '\n' : ' ');
    }
    // The last word can run past the end by a few bytes. The cut makes the text exactly entryBytes
    // long, the size the limits and the throughput figures use.
    text.truncate(entryBytes);
    return text;
}

QByteArray rawDeflate(const QByteArray &data)
{
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib's header and checksum, the form
    // a zip entry holds. BM_PlainInflate must pass the same value to read it.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // With deflateBound bytes of room, a single Z_FINISH call can complete the stream, so no
    // output loop is needed.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Writes a one-entry archive by hand and keeps its deflated stream too, so the zip reader and
// plain zlib work on identical data. The temporary folder lives as long as the fixture, which
// keeps path valid.
struct Fixture {
    QTemporaryDir folder;
    QString path;
    QByteArray deflated;
    velm::zip::Entry entry;

    Fixture()
    {
        const QByteArray text = sampleText();
        deflated = rawDeflate(text);
        // The checksum covers the text before compression, as zip requires. Both headers repeat it
        // with the two sizes, compressed first.
        const quint32 crc = quint32(crc32(
            crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(text.constData()), uInt(text.size())));
        const QByteArray name("big.txt");
        QByteArray zip;
        put32(zip, 0x04034b50);
        put16(zip, 20), put16(zip, 0), put16(zip, 8), put32(zip, 0);
        put32(zip, crc), put32(zip, quint32(deflated.size())), put32(zip, quint32(text.size()));
        put16(zip, quint16(name.size())), put16(zip, 0);
        zip += name + deflated;
        // Taken before the directory is appended: a 30-byte local header, the 7-byte name and the
        // deflated data put it at 37 plus the deflated size.
        const quint32 directoryOffset = quint32(zip.size());
        put32(zip, 0x02014b50);
        put16(zip, 20), put16(zip, 20), put16(zip, 0), put16(zip, 8), put32(zip, 0);
        put32(zip, crc), put32(zip, quint32(deflated.size())), put32(zip, quint32(text.size()));
        put16(zip, quint16(name.size())), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0);
        // The second zero is the offset of the local header, since the only entry starts the file.
        put32(zip, 0), put32(zip, 0);
        zip += name;
        // Must be worked out before the end record is added; here it is 46 + 7 = 53 bytes.
        const quint32 directorySize = quint32(zip.size()) - directoryOffset;
        put32(zip, 0x06054b50);
        put16(zip, 0), put16(zip, 0), put16(zip, 1), put16(zip, 1);
        put32(zip, directorySize), put32(zip, directoryOffset), put16(zip, 0);

        path = folder.filePath(QStringLiteral("big.zip"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(zip);
        file.close();
        entry = velm::zip::entries(path, {10, entryBytes, entryBytes}).first();
    }
};

Fixture &fixture()
{
    // Built on the first call and shared afterwards. Each benchmark fetches it before its loop, so
    // building the archive is never timed.
    static Fixture f;
    return f;
}

void BM_ReadEntry(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        QByteArray bytes = velm::zip::read(f.path, f.entry, entryBytes);
        benchmark::DoNotOptimize(bytes);
    }
    // Counts inflated bytes, as the other two benchmarks do, so the three rates compare directly.
    state.SetBytesProcessed(qint64(state.iterations()) * entryBytes);
}
BENCHMARK(BM_ReadEntry)->Unit(benchmark::kMillisecond);

void BM_ExtractEntry(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        // A new folder each round means no extraction meets the previous round's file; making and
        // removing it is part of the measured time.
        QTemporaryDir target;
        benchmark::DoNotOptimize(velm::zip::extract(f.path, target.path(), {10, entryBytes, entryBytes}));
    }
    state.SetBytesProcessed(qint64(state.iterations()) * entryBytes);
}
BENCHMARK(BM_ExtractEntry)->Unit(benchmark::kMillisecond);

// zlib alone: the same stream inflated from memory through a 64 KiB buffer, as extraction does.
void BM_PlainInflate(benchmark::State &state)
{
    Fixture &f = fixture();
    QByteArray out(65536, Qt::Uninitialized);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        z.next_in = reinterpret_cast<Bytef *>(f.deflated.data());
        z.avail_in = uInt(f.deflated.size());
        int result = Z_OK;
        // Each pass overwrites the same buffer, so 16 MiB takes at least 256 passes. The stream's
        // end returns Z_STREAM_END, which leaves the loop.
        while (result == Z_OK) {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = uInt(out.size());
            result = inflate(&z, Z_NO_FLUSH);
            benchmark::DoNotOptimize(out.data());
        }
        inflateEnd(&z);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * entryBytes);
}
BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
