// Feeds arbitrary bytes to the PDF helper's document layer: load (with a password), page sizes,
// drawing at 64 x 64, text and lines. A crash, a sanitizer report or a broken promise of the layer
// (pdfdocumentcheck.h) is a finding. The helper runs this code on any file a user opens.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_pdfdocument
//   QT_QPA_PLATFORM=offscreen build/fuzz/tests/fuzz/fuzz_pdfdocument -max_total_time=300 -rss_limit_mb=4096 \
//         tests/fuzz/corpus/pdfdocument/
//
// Qt Pdf and poppler themselves are not instrumented; the layer's own code is.

#include "tests/fuzz/pdfdocumentcheck.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        if (!velm::fuzzing::pdfDocumentHolds(bytes))
            std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
