// Undoes the TIFF and PNG predictors on arbitrary rows, with the parameters taken from the first
// four bytes. Rejections are expected; a crash, a sanitizer report, a hang or an output longer
// than its input is a finding.
//
//   cmake --build build/fuzz --target fuzz_pdfpredictor
//   build/fuzz/tests/fuzz/fuzz_pdfpredictor -max_total_time=60 -timeout=1 -rss_limit_mb=256 corpus/pdfpredictor

#include "signatures/ink/pdffilters.h"

#include <cstdint>
#include <cstdlib>

using namespace velm::ink::pdf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    Dict parameters;
    parameters.set("Predictor", Value::fromInteger(data[0] % 17));
    parameters.set("Colors", Value::fromInteger(data[1] % 34));
    parameters.set("BitsPerComponent", Value::fromInteger(data[2] % 17));
    parameters.set("Columns", Value::fromInteger(data[3] * 3 % 300));
    const Bytes rows(data + 4, data + size);
    try {
        if (unpredict(rows, parameters).size() > rows.size())
            std::abort();
    } catch (const Unreadable &) {
    }
    return 0;
}
