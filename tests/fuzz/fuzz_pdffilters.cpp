// Runs arbitrary bytes through the PDF reader's stream decoders: the first byte picks the decoder
// (inflate, ASCIIHex, ASCII85 or run length), the rest is its input. Rejections are expected; a
// crash, a sanitizer report, a hang or an output longer than the limit passed is a finding.
//
//   cmake --build build/fuzz --target fuzz_pdffilters
//   build/fuzz/tests/fuzz/fuzz_pdffilters -max_total_time=60 -timeout=1 -rss_limit_mb=256 corpus/pdffilters

#include "signatures/ink/deflate.h"
#include "signatures/ink/pdffilters.h"

#include <cstdint>
#include <cstdlib>

using namespace velm::ink::pdf;

namespace {

constexpr std::int64_t limit = 1 << 20;

void check(const Bytes &out)
{
    if (static_cast<std::int64_t>(out.size()) > limit)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const Bytes input(data + 1, data + size);
    try {
        switch (data[0] % 4) {
        case 0:
            check(velm::ink::zlib::inflate(input.data(), input.size(), limit));
            break;
        case 1:
            check(asciiHexDecode(input));
            break;
        case 2:
            check(ascii85Decode(input, limit));
            break;
        default:
            check(runLengthDecode(input, limit));
            break;
        }
    } catch (const Unreadable &) {
    } catch (const velm::ink::zlib::Error &) {
    }
    return 0;
}
