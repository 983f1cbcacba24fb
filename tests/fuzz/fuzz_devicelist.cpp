// Feeds arbitrary bytes to the readers of device lists, confirmations, key entries as the account
// service sends them, known lists and the pinned lists' entry, with the checks of devicelistcheck.h;
// a crash or a sanitizer report is a finding too.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_devicelist
//   build/fuzz/tests/fuzz/fuzz_devicelist -max_total_time=300 tests/fuzz/corpus/devicelist/

#include "tests/fuzz/devicelistcheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes are copied into an array of exactly their size, so a read past them is reported.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!velm::testing::devicelistfuzz::check(bytes).isEmpty())
        std::abort();
    return 0;
}
