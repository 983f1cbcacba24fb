// Feeds arbitrary text to the Markdown reader and the paste path. A crash, a sanitizer report, a
// hang (libFuzzer's -timeout) or a document that the document parser refuses is a finding.
//
//   cmake --build build/fuzz --target fuzz_markdown
//   build/fuzz/tests/fuzz/fuzz_markdown -max_total_time=300 -timeout=5 corpus/

#include "document/blockconversion.h"
#include "document/parse.h"
#include "importing/markdown/paste.h"
#include "importing/markdown/reader.h"

#include <atomic>
#include <cstdlib>

namespace {

QString countingId()
{
    static std::atomic<quint64> next{0};
    return QStringLiteral("018f0000-0000-7000-8000-%1").arg(++next, 12, 16, QLatin1Char('0'));
}

void requireValid(const velm::blocks::BlockList &blocks)
{
    velm::blocks::ToDocumentOptions options;
    options.newId = countingId;
    const velm::doc::Node document = velm::blocks::toDocument(blocks, options);
    velm::doc::ParseOptions parseOptions;
    parseOptions.idGenerator = countingId;
    if (!velm::doc::parse(document.toJson(), parseOptions).document)
        std::abort();
}

} // namespace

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
