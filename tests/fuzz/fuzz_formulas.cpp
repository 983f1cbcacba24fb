// Feeds arbitrary text to the formula tokenizer and parser, and to the typed-number reader, and
// evaluates what compiles over a small table. A crash, a sanitizer report, tokens that leave a
// gap in the formula, a reference whose place lies outside it, or a number that is not finite is
// a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_formulas
//   build/fuzz/tests/fuzz/fuzz_formulas -max_total_time=300 corpus/
//
// Debian packages: clang and libclang-rt-14-dev (libFuzzer's runtime).

#include "tables/formulas/catalogue.h"
#include "tables/formulas/evaluator.h"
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

// Three rows: numbers with styles, texts, an empty cell, a boolean, an error and a merged cell.
struct SmallTable {
    velm::formulas::TableLayout layout;
    std::vector<velm::formulas::Value> values;

    SmallTable()
    {
        using velm::formulas::CellInput;
        using velm::formulas::Value;
        const velm::formulas::Conventions conventions{U'.', U','};
        std::vector<std::vector<CellInput>> rows(3, std::vector<CellInput>(4));
        rows[1][0].colspan = 2;
        rows[2][3].rowspan = 5;
        layout = velm::formulas::layoutTable(rows);
        for (const char *typed : {"1,234.5", "$5", "12 %", "-0.5", "x", "", "ap*", "3 \u20AC"}) {
            const QString text = QString::fromUtf8(typed);
            if (const auto number = velm::formulas::parseNumber(text, conventions))
                values.push_back(Value::number(number->value, number->style));
            else
                values.push_back(text.isEmpty() ? Value() : Value::text(text));
        }
        values.push_back(Value::boolean(true));
        values.push_back(Value::error(velm::formulas::ErrorCode::na, QString()));
        values.push_back(Value::text(QString(40, u'y')));
        values.resize(layout.placements.size());
    }
};

void checkValue(const velm::formulas::Value &value)
{
    if (value.isNumber() &&
        (!std::isfinite(value.number()) || (std::signbit(value.number()) && value.number() == 0)))
        std::abort();
    const velm::formulas::Conventions conventions{U',', U'\u00A0'};
    if (value.isNumber() && velm::formulas::valueText(value, conventions).isEmpty())
        std::abort();
    if (value.isError() && velm::formulas::errorMessage(value.error()).isEmpty())
        std::abort();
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

    if (const velm::formulas::CompiledFormula compiled = velm::formulas::compile(u'=' + text);
        compiled.node) {
        static const SmallTable table;
        const velm::formulas::Conventions pointComma{U'.', U','};
        const velm::formulas::Evaluator evaluator(
            pointComma, table.layout,
            [](int placement) -> const velm::formulas::Value & { return table.values[size_t(placement)]; });
        checkValue(evaluator.evaluate(*compiled.node));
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
