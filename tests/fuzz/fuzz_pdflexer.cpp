// Parses arbitrary bytes as one PDF value. A SyntaxError is the expected answer to most inputs;
// a crash, a sanitizer report, a hang, an offset outside the input, or a value whose written form
// does not parse back to the same form is a finding.
//
//   cmake --build build/fuzz --target fuzz_pdflexer
//   build/fuzz/tests/fuzz/fuzz_pdflexer -max_total_time=60 -timeout=1 -rss_limit_mb=256 corpus/pdflexer

#include "signatures/ink/pdfvalue.h"

#include <cstdint>
#include <cstdlib>

using velm::ink::pdf::Bytes;
using velm::ink::pdf::Lexer;
using velm::ink::pdf::SyntaxError;
using velm::ink::pdf::Value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Lexer lexer{data, static_cast<std::int64_t>(size), 0};
    Value value;
    try {
        value = lexer.parseValue(0);
    } catch (const SyntaxError &error) {
        if (error.offset < 0 || error.offset > static_cast<std::int64_t>(size))
            std::abort();
        return 0;
    }
    if (lexer.pos < 1 || lexer.pos > static_cast<std::int64_t>(size))
        std::abort();
    Bytes once;
    value.write(once);
    Lexer again{once.data(), static_cast<std::int64_t>(once.size()), 0};
    Bytes twice;
    try {
        again.parseValue(0).write(twice);
    } catch (const SyntaxError &) {
        std::abort();
    }
    if (once != twice)
        std::abort();
    return 0;
}
