// Feeds arbitrary bytes to the binary property list reader with the Notability import's caps. A
// crash, a sanitizer report, a hang, memory past the limit, or an index in the result at or past
// the object count is a finding.
//
//   cmake --build build/fuzz --target fuzz_plist
//   build/fuzz/tests/fuzz/fuzz_plist -max_total_time=300 -timeout=1 -rss_limit_mb=256 corpus/

#include "notability/plist/plist.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const velm::plist::Document document = velm::plist::read(bytes, {536'870'912, 4'000'000, 4'000'000});
        const auto count = qint64(document.objects.size());
        if (document.top < 0 || document.top >= count)
            std::abort();
        for (const velm::plist::Object &object : document.objects) {
            for (const qint32 ref : object.refs)
                if (ref < 0 || ref >= count)
                    std::abort();
            for (const qint32 ref : object.valueRefs)
                if (ref < 0 || ref >= count)
                    std::abort();
        }
    } catch (const velm::plist::Failure &) {
    }
    return 0;
}
