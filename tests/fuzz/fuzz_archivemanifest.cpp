// Feeds arbitrary bytes to the library archive's manifest reader. A crash, a sanitizer report, an
// exception, or an accepted manifest that does not write back into one that reads equal is a
// finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_archivemanifest
//   build/fuzz/tests/fuzz/fuzz_archivemanifest -max_total_time=300 tests/fuzz/corpus/archivemanifest/

#include "transfer/archive/manifest.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const velm::archive::ReadResult result = velm::archive::readManifest(bytes, 1700000000000LL);
        if (result.manifest.has_value() != (result.status == velm::archive::ReadStatus::ok))
            std::abort();
        if (result.manifest) {
            const QByteArray written = velm::archive::writeManifest(*result.manifest);
            const velm::archive::ReadResult again = velm::archive::readManifest(written, 0);
            if (!again.manifest || !(*again.manifest == *result.manifest))
                std::abort();
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
