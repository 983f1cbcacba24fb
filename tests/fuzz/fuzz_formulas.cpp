// Feeds arbitrary text to the formula tokenizer and parser, and to the typed-number reader. A
// crash, a sanitizer report, tokens that leave a gap in the formula, a reference whose place
// lies outside it, or a number read as something that is not finite is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_formulas
//   build/fuzz/tests/fuzz/fuzz_formulas -max_total_time=300 corpus/
//
// Debian packages: clang and libclang-rt-14-dev (libFuzzer's runtime).

#include "tables/formulas/numbers.h"
#include "tables/formulas/parser.h"

#include <QString>

#include <cmath>
#include <cstdlib>

namespace {

using velm::formulas::Node;
using velm::formulas::NodeKind;

void checkNode(const Node &node, std::int32_t bodyLength)
{
    if (node.kind == NodeKind::cell || node.kind == NodeKind::range || node.kind == NodeKind::columnRange) {
        if (node.start < 0 || node.end <= node.start || node.end > bodyLength)
            std::abort();
    }
    if (node.kind == NodeKind::operation && node.ops.size() + 1 != node.children.size())
        std::abort();
    for (const Node &child : node.children)
        checkNode(child, bodyLength);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the decimal-comma reading, the rest is the formula.
    const bool decimalComma = data[0] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const std::optional<velm::formulas::Formula> formula =
        velm::formulas::tryParse(u'=' + text, decimalComma);
    if (formula) {
        std::int32_t at = 0;
        for (const velm::formulas::Token &token : formula->tokens) {
            if (token.start != at || token.end <= token.start)
                std::abort(); // tokens must cover the body without gaps
            at = token.end;
        }
        if (at != std::int32_t(formula->body.size()))
            std::abort();
        checkNode(formula->root, at);
    }

    const velm::formulas::Conventions conventions{decimalComma ? U',' : U'.',
                                                  decimalComma ? U'\u00A0' : U','};
    if (const auto number = velm::formulas::parseNumber(text, conventions)) {
        if (!std::isfinite(number->value))
            std::abort();
        const QString shown = velm::formulas::formatNumber(number->value, number->style, conventions);
        if (shown.isEmpty())
            std::abort();
    }
    return 0;
}
