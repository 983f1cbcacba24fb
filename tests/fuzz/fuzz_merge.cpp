// Merges three related documents or Paper Notes built from arbitrary bytes, or three JSON texts
// read as another device's payloads would be (tests/fuzz/mergecheck.h). A crash, a sanitizer
// report, an exception, or a merged document that the document reader refuses or changes is a
// finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_merge
//   build/fuzz/tests/fuzz/fuzz_merge -max_total_time=300 tests/fuzz/corpus/merge/

#include "tests/fuzz/mergecheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        if (!velm::testing::mergefuzz::check(data, size))
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
