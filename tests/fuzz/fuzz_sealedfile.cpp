// Feeds arbitrary bytes to the reader of sealed-note files, as anyone may send one: the container,
// the header's strict JSON and its slots. A crash, a sanitizer report, or any exception but
// SealedNoteError malformed, unsupported, parametersOutOfBounds or tooLarge is a finding. Files that
// parse are searched for a slot of a fixed device, which may only answer.
// tests/sealing/tst_sealedfuzz replays the corpus with the same check.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_sealedfile
//   build/fuzz/tests/fuzz/fuzz_sealedfile -max_total_time=300 tests/fuzz/corpus/sealedfile/

#include "tests/fuzz/sealedcheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!velm::testing::sealedfuzz::checkFile(bytes).isEmpty())
        std::abort();
    return 0;
}
