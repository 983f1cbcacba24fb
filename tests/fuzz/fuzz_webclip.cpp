// Reads the fuzzer's bytes as a web clip. A crash, a sanitizer report, or an accepted clip that does
// not pass the check again unchanged, is a finding: what the clipper host keeps, the program's inbox
// must read the same way.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_webclip
//   mkdir -p /tmp/webclip && build/fuzz/tests/fuzz/fuzz_webclip -max_total_time=300 /tmp/webclip
//   tests/fuzz/corpus/webclip
//
// New findings go to the first folder; the second is the seed corpus kept in the repository.

#include "webclip/core/clip.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool sameImages(const std::vector<velm::webclip::ClipImage> &a, const std::vector<velm::webclip::ClipImage> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].hash != b[i].hash || a[i].mimeType != b[i].mimeType || a[i].data != b[i].data)
            return false;
    }
    return true;
}

// The first field in which the two differ, or nothing.
const char *difference(const velm::webclip::Clip &a, const velm::webclip::Clip &b)
{
    if (a.version != b.version || a.noteID != b.noteID || a.mode != b.mode || a.capturedAt != b.capturedAt)
        return "the clip's identity changes when checked again";
    if (a.url != b.url)
        return "the url changes when checked again";
    if (a.title != b.title)
        return "the title changes when checked again";
    if (a.siteName != b.siteName || a.byline != b.byline || a.excerpt != b.excerpt)
        return "a text changes when checked again";
    if (a.html != b.html || !sameImages(a.images, b.images))
        return "the content changes when checked again";
    if (a.notebookID != b.notebookID)
        return "the notebook changes when checked again";
    if (a.tags != b.tags)
        return "the tags change when checked again";
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const velm::webclip::ParseResult result = velm::webclip::parse(bytes);
    if (!result.clip)
        return 0;
    velm::webclip::ClipFailure failure = velm::webclip::ClipFailure::tooLarge;
    const std::optional<velm::webclip::Clip> again = velm::webclip::validate(*result.clip, &failure);
    if (!again)
        finding("an accepted clip fails its own check");
    if (const char *what = difference(*again, *result.clip))
        finding(what);
    (void)result.clip->headerBlocks();
    (void)result.clip->displayTitle();
    (void)result.clip->referencedImageHashes();
    return 0;
}
