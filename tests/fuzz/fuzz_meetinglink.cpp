// Sends the fuzzer's bytes, read as UTF-8 and as UTF-16, through the meeting-link gate, behind
// "https://" and as they are. A crash, a sanitizer report or an accepted link that breaks
// meetingLinkFinding's rules is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_meetinglink
//   mkdir -p /tmp/links && build/fuzz/tests/fuzz/fuzz_meetinglink -max_total_time=300 /tmp/links
//   tests/fuzz/corpus/meetinglink
//
// New findings go to the first folder; the second is the seed corpus kept in the repository.

#include "textreadings.h"
#include "tests/fuzz/meetinglinkcheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(const QString &input)
{
    for (const QString &link : {input, QStringLiteral("https://") + input}) {
        const QString finding = velm::testing::meetingLinkFinding(link);
        if (!finding.isEmpty()) {
            std::fprintf(stderr, "%s\n  for %s\n", qPrintable(finding), qPrintable(link));
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    velm::testing::checkTextReadings(data, size, [](const QString &text) { check(text); });
    return 0;
}
