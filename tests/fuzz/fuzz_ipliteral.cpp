// Reads the fuzzer's bytes as a host and parses it as an IP address. A crash, a sanitizer report,
// a result that is neither 4 nor 16 bytes, an accepted host with brackets, a zone index, a prefix
// or a character above U+007F, or a result that Qt's own parser reads differently from the same
// text, is a finding. Every accepted address also goes through the public-address check.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_ipliteral
//   mkdir -p /tmp/ipliteral && build/fuzz/tests/fuzz/fuzz_ipliteral -max_total_time=300 /tmp/ipliteral
//   tests/fuzz/corpus/ipliteral
//
// New findings go to the first folder; the second is the seed corpus kept in the repository.

#include "jobs/urlpolicy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char *what, const QString &input)
{
    std::fprintf(stderr, "%s\n  for %s\n", what, qPrintable(input));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256)
        return 0;
    const QString host = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QByteArray> bytes = velm::webimages::parseIpLiteral(host);
    if (!bytes)
        return 0;
    if (bytes->size() != 4 && bytes->size() != 16)
        finding("neither 4 nor 16 bytes", host);
    for (const QChar c : host)
        if (c.unicode() > 0x7f || c == u'[' || c == u']' || c == u'%' || c == u'/')
            finding("accepted a host with a character no address has", host);
    // Qt reads every strict literal the same way (it also reads looser forms, which are refused
    // here).
    QHostAddress parsed;
    if (!parsed.setAddress(host) || velm::webimages::addressBytes(parsed) != *bytes)
        finding("Qt reads the address differently", host);
    (void)velm::webimages::isPublicAddress(*bytes);
    return 0;
}
