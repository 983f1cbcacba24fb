// Feeds the fuzzer's bytes to the framed-message reader that the clipper host and the PDF helper
// share, in slices whose sizes come from the input's first byte, and answers every whole message as
// the clipper host would (against an empty data folder). A crash, a sanitizer report, a message
// longer than the limit or a frame read past its end is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_clippermessage
//   mkdir -p /tmp/clippermessage && build/fuzz/tests/fuzz/fuzz_clippermessage -max_total_time=300 \
//     /tmp/clippermessage tests/fuzz/corpus/clippermessage

#include "clipper/host.h"
#include "document/framing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qint64 slice = 1 + data[0] % 16;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    qsizetype at = 0;
    const velm::clipper::ByteReader reader = [&](qint64 wanted) {
        const QByteArray chunk = input.mid(at, qMin(wanted, slice));
        at += chunk.size();
        return chunk;
    };
    constexpr qint64 limit = 4096;
    for (;;) {
        const velm::clipper::ReadResult result = velm::clipper::readMessage(limit, reader);
        if (at > input.size())
            std::abort();
        if (!result.message)
            break;
        if (result.message->size() > limit)
            std::abort();
        (void)velm::clipper::handleRequest(*result.message, QStringLiteral("/nonexistent/velmora-fuzz"),
                                           [](const QString &) {});
    }
    return 0;
}
