// Feeds arbitrary bytes to the document reader and, for what it accepts, the block-list
// conversion both ways. A crash, a sanitizer report, or a converted document that the reader
// then refuses is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_document
//   build/fuzz/tests/fuzz/fuzz_document -max_total_time=300 corpus/

#include "document/blockconversion.h"
#include "document/parse.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>

namespace {

QString countingId()
{
    static std::atomic<quint64> next{0};
    return QStringLiteral("018f0000-0000-7000-8000-%1").arg(++next, 12, 16, QLatin1Char('0'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    velm::doc::ParseOptions options;
    options.idGenerator = countingId;
    const velm::doc::ParseResult parsed = velm::doc::parseBytes(bytes, options);
    if (!parsed.document)
        return 0;
    const velm::blocks::BlockList blocks = velm::blocks::fromDocument(*parsed.document);
    velm::blocks::ToDocumentOptions toOptions;
    toOptions.newId = countingId;
    const velm::doc::Node rebuilt = velm::blocks::toDocument(blocks, toOptions);
    const velm::doc::ParseResult again = velm::doc::parse(rebuilt.toJson(), options);
    if (!again.document)
        std::abort(); // the conversion made a document the reader refuses
    return 0;
}
