// Feeds arbitrary bytes to the PNG reader. An error is the expected answer to most inputs; a
// picture it returns must encode and decode again to the same pixels. A crash, a sanitizer report,
// a hang or an allocation beyond the reader's bounds is a finding.
//
//   cmake --build build/fuzz --target fuzz_png
//   build/fuzz/tests/fuzz/fuzz_png -max_total_time=60 -timeout=2 -rss_limit_mb=512 corpus/png

#include "signatures/ink/png.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    velm::ink::RgbaImage image;
    try {
        image = velm::ink::png::decode(bytes);
    } catch (const velm::ink::png::Error &) {
        return 0;
    }
    const QByteArray again = velm::ink::png::encode(image);
    if (again.isEmpty())
        std::abort();
    try {
        const velm::ink::RgbaImage back = velm::ink::png::decode(again);
        if (back.width != image.width || back.height != image.height || back.pixels != image.pixels)
            std::abort();
    } catch (const velm::ink::png::Error &) {
        std::abort();
    }
    return 0;
}
