// Feeds arbitrary bytes to the single-note JSON reader. A crash, a sanitizer report, an exception,
// or a returned note whose document the document reader then refuses is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_notejson
//   build/fuzz/tests/fuzz/fuzz_notejson -max_total_time=300 tests/fuzz/corpus/notejson/

#include "document/parse.h"
#include "importing/notejson.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const velm::importing::NoteFileResult result = velm::importing::readNoteJson(bytes);
        if (result.note) {
            if (result.problem != velm::importing::NoteFileProblem::notNoteFile)
                std::abort();
            if (!velm::doc::parse(result.note->document.toJson()).document)
                std::abort();
            // What is written from it reads back as a note too.
            if (!velm::importing::readNoteJson(velm::importing::writeNoteJson(*result.note)).note)
                std::abort();
        } else if (!result.detail.isEmpty() && result.problem != velm::importing::NoteFileProblem::unusable) {
            std::abort();
        }
    } catch (...) {
        std::abort();
    }
    return 0;
}
