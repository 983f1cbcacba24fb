// Feeds arbitrary bytes to the strict readers that sealed notes use on what other devices send:
// the UTF-8 check, the JSON scanner with its member and element readers, string decoding and whole
// numbers. A crash, a sanitizer report (a read past the input, a stack overflow), or any exception
// but the readers' own "malformed" is a finding; so is a decoded string that the canonical writer
// does not give back.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_sealingjson
//   build/fuzz/tests/fuzz/fuzz_sealingjson -max_total_time=300 tests/fuzz/corpus/sealingjson/

#include "sealing/sealednoteerror.h"
#include "sealing/sealingtext.h"

#include <cstdlib>

namespace {

using velm::seal::json::Span;

// Each reader either answers or throws malformed.
template <typename Call> void strictly(Call &&call)
{
    try {
        call();
    } catch (const velm::seal::SealedNoteError &error) {
        if (error.kind() != velm::seal::SealedNoteError::Malformed)
            std::abort();
    }
}

bool hasUnpairedSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

void readString(const QByteArray &bytes, Span span)
{
    strictly([&] {
        const QString text = velm::seal::json::decodeString(bytes, span);
        if (hasUnpairedSurrogate(text))
            return;
        const QByteArray written = velm::seal::json::writeString(text);
        if (velm::seal::json::decodeString(written, {0, written.size()}) != text)
            std::abort();
    });
}

// Reads every part of a value the scanner accepted, depth first; the scanner caps the depth.
void walk(const QByteArray &bytes, Span span)
{
    const char first = bytes[span.begin];
    if (first == '[') {
        strictly([&] {
            for (const Span element : velm::seal::json::arrayElements(bytes, span)) {
                if (element.begin < span.begin || element.end > span.end || element.begin >= element.end)
                    std::abort();
                walk(bytes, element);
            }
        });
    } else if (first == '{') {
        strictly([&] { velm::seal::json::objectMembers(bytes, span, {}); });
    } else if (first == '"') {
        readString(bytes, span);
    } else {
        strictly([&] { velm::seal::json::parseInteger(bytes, span); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes are copied into an array of exactly their size, so a read past them is reported.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        strictly([&] {
            if (velm::seal::checkUtf8(bytes) != bytes)
                std::abort();
        });
        readString(bytes, {0, bytes.size()});
        strictly([&] { velm::seal::json::parseInteger(bytes, {0, bytes.size()}); });
        strictly([&] { velm::seal::json::scanValue(bytes, 0); });
        strictly([&] {
            const Span span = velm::seal::json::valueSpan(bytes);
            if (span.begin < 0 || span.end > bytes.size() || span.begin >= span.end)
                std::abort();
            walk(bytes, span);
        });
    } catch (...) {
        std::abort();
    }
    return 0;
}
