// Feeds arbitrary bytes to the body reader of sealed-note files as the plaintext a content key
// opened: the note JSON, the resources with their hashes and offsets, the MAC list and the padding.
// Reached through the reader's own entry for a known key, behind a fixed header of ten slots. A
// crash, a sanitizer report, or any exception but SealedNoteError malformed, unsupported or damaged
// is a finding; so is a note whose signed region or resources do not lie inside the input.
// tests/sealing/tst_sealedfuzz replays the corpus with the same check.
//
//   cmake --build build/fuzz --target fuzz_sealedbody
//   build/fuzz/tests/fuzz/fuzz_sealedbody -max_total_time=300 tests/fuzz/corpus/sealedbody/

#include "tests/fuzz/sealedcheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!velm::testing::sealedfuzz::checkBody(input).isEmpty())
        std::abort();
    return 0;
}
