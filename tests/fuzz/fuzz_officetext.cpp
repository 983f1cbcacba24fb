// Feeds arbitrary bytes to the RTF reader and the Word 97-2003 reader, the first byte choosing
// which, and every page they make to the HTML importer's paste entry. A crash, a sanitizer
// report, a hang (libFuzzer's -timeout), a refused input that still carries a page, or a block
// list that does not make a document the document parser accepts is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_officetext
//   build/fuzz/tests/fuzz/fuzz_officetext -max_total_time=300 -timeout=10 corpus/officetext/

#include "importing/html/importer.h"
#include "importing/office/rtf.h"
#include "importing/office/worddoc.h"

#include "validdocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const velm::office::Converted converted =
        data[0] % 2 ? velm::office::wordDocToHtml(bytes) : velm::office::rtfToHtml(bytes);
    if (!converted.ok) {
        if (!converted.html.isEmpty() || !converted.pictures.isEmpty())
            std::abort();
        return 0;
    }
    velm::html::ImportOptions options;
    options.idGenerator = velm::fuzzing::countingId;
    options.imageResolver = [](const velm::html::PastedImage &) { return velm::html::ImageOutcome{}; };
    velm::fuzzing::requireValid(velm::html::importFragment(converted.html, options));
    return 0;
}
