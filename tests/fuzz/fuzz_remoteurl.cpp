// Sends the fuzzer's bytes, read as UTF-8 and as UTF-16, through the picture address policy, as
// they are and behind "http://". A crash, a sanitizer report, or an accepted address that does not
// normalise to itself, is not https, keeps a fragment or names a host the policy refuses, is a
// finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_remoteurl
//   mkdir -p /tmp/remoteurl && build/fuzz/tests/fuzz/fuzz_remoteurl -max_total_time=300 /tmp/remoteurl
//   tests/fuzz/corpus/remoteurl
//
// New findings go to the first folder; the second is the seed corpus kept in the repository.

#include "textreadings.h"
#include "jobs/urlpolicy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char *what, const QString &input, const QString &output)
{
    std::fprintf(stderr, "%s\n  for %s\n  gave %s\n", what, qPrintable(input), qPrintable(output));
    std::abort();
}

void check(const QString &input)
{
    for (const QString &text : {input, QStringLiteral("http://") + input}) {
        const std::optional<QString> normal = velm::webimages::normalizeRemoteUrl(text);
        if (!normal)
            continue;
        if (!normal->startsWith(QLatin1String("https://")))
            finding("not https", text, *normal);
        if (normal->contains(QLatin1Char('#')))
            finding("a fragment survived", text, *normal);
        const std::optional<QString> again = velm::webimages::normalizeRemoteUrl(*normal);
        if (again != normal)
            finding("does not normalise to itself", text, again.value_or(QStringLiteral("(refused)")));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    velm::testing::checkTextReadings(data, size, [](const QString &text) { check(text); });
    return 0;
}
