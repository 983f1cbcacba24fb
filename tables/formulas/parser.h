#pragma once

#include "tables/formulas/reference.h"
#include "tables/formulas/tokenizer.h"
#include "tables/formulas/value.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Formula text to syntax tree, by recursive descent with operator precedence and a nesting limit.
namespace velm::formulas {

enum class NodeKind : std::int8_t {
    number,
    text,
    boolean,
    errorLiteral,
    cell,
    range,
    columnRange,
    name, // neither a reference nor a function
    unary,
    percent, // postfix "%"
    operation,
    call,
    emptyArgument,
    parentheses,
};

struct Node {
    NodeKind kind = NodeKind::emptyArgument;
    double number = 0;
    QString text; // a text's content; the upper-case name of a name or call
    bool boolean = false;
    ErrorCode errorCode = ErrorCode::error;
    CellRef cell1; // the cell, or the corners of a range as written
    CellRef cell2;
    ColumnRef column1{0, false};
    ColumnRef column2{0, false};
    std::int32_t start = 0; // body positions of a reference; 0 for other kinds
    std::int32_t end = 0;
    Operator op = Operator::plus; // of a unary node
    std::vector<Operator> ops;    // between the children of an operation, all of one level
    std::vector<Node> children;
};

struct Formula {
    std::u32string body;       // the text after "="
    std::vector<Token> tokens; // spaces included
    Node root;
};

// Parentheses, calls, prefix signs and "%" may nest this deep.
constexpr int nestingLimit = 32;

// decimalComma is handed to the tokenizer. Throws SyntaxError.
Formula parse(const QString &text, bool decimalComma);
// None when the text does not parse.
std::optional<Formula> tryParse(const QString &text, bool decimalComma);

} // namespace velm::formulas
