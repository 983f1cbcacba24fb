/*
 * Runs zlib's streaming calls over whole buffers. Inflating feeds the input in pieces, grows the
 * output block by block and throws on bad data or too much output, while deflating takes a single
 * call and reports failure as an empty vector.
 */
#include "signatures/ink/deflate.h"

#include <algorithm>
#include <climits>

namespace velm::ink::zlib {

namespace {

// zlib counts input and output in 32-bit units.
constexpr std::uint64_t maxPiece = INT_MAX;

// Frees zlib's state on the throwing exits as well as on return.
struct InflateGuard {
    z_stream *stream;
    ~InflateGuard() { endInflate(stream); }
};

[[noreturn]] void damaged() { throw Error{Error::Kind::damaged}; }

// A count rather than a flag, so that nested FailingDeflate objects work.
thread_local int failingDeflates = 0;

} // namespace

void endInflate(z_stream *stream)
{
    if (stream)
        inflateEnd(stream);
}

std::vector<std::uint8_t> inflate(const std::uint8_t *data, std::uint64_t length, std::uint64_t limit)
{
    // The zlib header test: 0x78 0x9C has method 8 and reads as 30876, which is 31 times 996.
    if (length >= 2 && (data[0] & 0x0F) == 8 && ((data[0] << 8) | data[1]) % 31 == 0) {
        // This bit asks for a preset dictionary, and none can be supplied.
        if (data[1] & 0x20)
            damaged();
        data += 2;
        length -= 2;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        damaged();
    InflateGuard guard{&stream};

    std::vector<std::uint8_t> out;
    std::uint64_t handed = 0;
    while (true) {
        if (stream.avail_in == 0 && handed < length) {
            const std::uint64_t piece = std::min(length - handed, maxPiece);
            stream.next_in = const_cast<Bytef *>(data + handed);
            stream.avail_in = static_cast<uInt>(piece);
            handed += piece;
        }
        const std::uint64_t produced = out.size();
        const std::uint64_t remaining = produced >= limit ? 0 : limit - produced;
        // One byte beyond the limit is offered so that an overrun shows: with limit 10, an
        // eleventh byte throws while exactly 10 pass.
        const std::uint64_t room = remaining > 65535 ? 65536 : remaining + 1;
        out.resize(produced + room);
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        const int status = ::inflate(&stream, Z_NO_FLUSH);
        out.resize(produced + (room - stream.avail_out));
        if (out.size() > limit)
            throw Error{Error::Kind::tooLarge};
        if (status == Z_STREAM_END)
            return out;
        if (status == Z_BUF_ERROR) {
            // No progress is only acceptable when another piece of input is still to be handed
            // over.
            if (stream.avail_in > 0 || handed >= length)
                damaged();
            continue;
        }
        if (status != Z_OK)
            damaged();
        // Input used up with output room to spare means a truncated stream; a full output block
        // may have more pending, so the loop goes on.
        if (stream.avail_in == 0 && handed >= length && stream.avail_out > 0)
            damaged();
    }
}

std::vector<std::uint8_t> deflate(const std::uint8_t *data, std::uint32_t length)
{
    if (failingDeflates > 0)
        return {};
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    // deflateBound makes the buffer large enough for one Z_FINISH call.
    std::vector<std::uint8_t> out(deflateBound(&stream, length) + 16, 0);
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = length;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = ::deflate(&stream, Z_FINISH);
    if (status == Z_STREAM_END)
        out.resize(stream.total_out);
    else
        out.clear();
    deflateEnd(&stream);
    return out;
}

FailingDeflate::FailingDeflate() { ++failingDeflates; }

FailingDeflate::~FailingDeflate() { --failingDeflates; }

} // namespace velm::ink::zlib
