// Feeds arbitrary text to the Markdown reader and the paste path. A crash, a sanitizer report, a
// hang (libFuzzer's -timeout) or a document that the document parser refuses is a finding.
//
//   cmake --build build/fuzz --target fuzz_markdown
//   build/fuzz/tests/fuzz/fuzz_markdown -max_total_time=300 -timeout=5 corpus/

#include "importing/markdown/paste.h"
#include "importing/markdown/reader.h"

#include "validdocument.h"

using velm::fuzzing::countingId;
using velm::fuzzing::requireValid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    velm::blocks::ToDocumentOptions options;
    options.newId = countingId;
    requireValid(velm::markdown::importText(text, 5, options));
    if (velm::markdown::looksLikeMarkdown(text))
        requireValid(velm::markdown::pasteBlocks(text, options));
    return 0;
}
