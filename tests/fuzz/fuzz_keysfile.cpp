// Feeds arbitrary bytes to the three readers of the High-Risk keys file: the file, one envelope
// and one vault payload, as a damaged or planted file may hold. A crash, a sanitizer report, an
// exception that is not a format failure, or a parsed value that encodes to other bytes is a
// finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_keysfile
//   build/fuzz/tests/fuzz/fuzz_keysfile -max_total_time=300 tests/fuzz/corpus/keysfile/

#include "tests/fuzz/keysfilecheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!velm::fuzzing::keysFileCheck(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size))))
        std::abort();
    return 0;
}
