// Feeds arbitrary text, at arbitrary grid positions, to the reader of spreadsheet R1C1 formulas.
// A crash, a sanitizer report, a result that does not start with "=", or one that the engine
// then cannot be asked about without failing is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_spreadsheetformula
//   build/fuzz/tests/fuzz/fuzz_spreadsheetformula -max_total_time=300
//
// Debian packages: clang and libclang-rt-14-dev (libFuzzer's runtime).

#include "tables/formulas/spreadsheetimport.h"
#include "tables/formulas/tablejson.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    // The first four bytes give the cell's place, as far out as a sheet reaches and beyond.
    std::uint16_t row = 0;
    std::uint16_t column = 0;
    std::memcpy(&row, data, 2);
    std::memcpy(&column, data + 2, 2);
    const QString source = QString::fromUtf8(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));
    const auto converted = velm::formulas::importSpreadsheetFormula(source, int(row) * 16, int(column));
    if (converted) {
        if (!converted->startsWith(u'='))
            std::abort();
        if (velm::formulas::isFormulaText(*converted))
            (void)velm::formulas::isValidFormula(*converted);
    }
    return 0;
}
