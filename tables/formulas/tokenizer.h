#pragma once

#include "tables/formulas/reference.h"
#include "tables/formulas/value.h"

#include <QString>
#include <cstdint>
#include <string_view>
#include <vector>

// Splits the body of a formula (the text after "=") into tokens that cover it without gaps,
// spaces included, so that formulas can be rewritten token by token and keep their look.
namespace velm::formulas {

enum class TokenKind : std::int8_t {
    number,
    text,
    errorLiteral,
    boolean,
    cellRef,
    name,
    functionName, // a name directly followed by "("
    operator_,
    openParen,
    closeParen,
    separator, // "," or ";"
    colon,
    space, // a run of U+0020 and U+00A0
};

enum class Operator : std::int8_t {
    plus,
    minus,
    times,
    divide,
    power,
    concat,
    equal,
    notEqual,
    less,
    greater,
    lessEqual,
    greaterEqual,
    percent,
};

struct Token {
    TokenKind kind = TokenKind::space;
    double number = 0;
    QString text; // quoted text's content; upper-cased name of a name or function name
    ErrorCode errorCode = ErrorCode::error;
    bool boolean = false;
    CellRef cell;
    ColumnRef column; // a name's reading as a column name
    Operator op = Operator::plus;
    std::int32_t start = 0; // code points into the body
    std::int32_t end = 0;
};

// A formula that cannot be read, with the message shown to the user and its place in the body.
// Thrown by value inside the engine and caught only by handlers written for it.
struct SyntaxError {
    QString message;
    std::int32_t position = 0;
};

// decimalComma: a "," between two digits is a decimal point rather than an argument separator.
// Throws SyntaxError at the first lexical error.
std::vector<Token> tokenize(std::u32string_view body, bool decimalComma);

} // namespace velm::formulas
