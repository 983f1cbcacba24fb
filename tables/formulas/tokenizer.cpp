/*
 * Cuts the body of a formula into consecutive tokens in one pass from left to right, without
 * backtracking. A scanner loop asks for the token at the current position and goes on from the end
 * that token reports, so every branch must consume at least one code point. The first character
 * picks the reader: numbers, quoted texts, error literals and names have their own, and the rest
 * are one or two character symbols. Whatever cannot be read leaves by a thrown SyntaxError, and
 * the tokens gathered up to then are dropped. Positions count code points, not the UTF-16 units of
 * a QString.
 */
#include "tables/formulas/tokenizer.h"

#include "document/text.h"
#include "tables/formulas/codepoints.h"

#include <cmath>

namespace velm::formulas {

namespace {

constexpr char32_t noBreakSpace = 0xA0;
// Must not exceed the codes errorText knows: a code beyond them gives an empty text, which would
// match anywhere and make a token of no length, so run would never advance.
constexpr int errorCodeCount = 8;

// Changes ASCII letters only and maps one code point to one, so errorLiteral can compare position
// by position.
char32_t upperAscii(char32_t c)
{
    return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c;
}

QString upperName(std::u32string_view name)
{
    std::u32string upper(name);
    for (char32_t &c : upper)
        c = upperAscii(c);
    return fromCodePoints(upper);
}

QString quoted(std::u32string_view text)
{
    return u'"' + fromCodePoints(text) + u'"';
}

class Scanner {
public:
    Scanner(std::u32string_view body, bool decimalComma) : m_body(body), m_decimalComma(decimalComma) {}

    // Sets the start here, while the readers set only the end. For "1+2" the tokens cover 0 to 1,
    // 1 to 2 and 2 to 3; a space becomes a token too, which keeps the chain free of gaps.
    std::vector<Token> run()
    {
        std::vector<Token> tokens;
        size_t p = 0;
        while (p < m_body.size()) {
            Token token = next(p);
            token.start = std::int32_t(p);
            p = size_t(token.end);
            tokens.push_back(std::move(token));
        }
        return tokens;
    }

private:
    // Past the end this gives 0, which equals none of the characters looked for, so looking ahead
    // needs no bounds check of its own.
    char32_t at(size_t i) const { return i < m_body.size() ? m_body[i] : 0; }

    [[noreturn]] void fail(const QString &message, size_t p) const
    {
        throw SyntaxError{message, std::int32_t(p)};
    }

    size_t digitsFrom(size_t i) const
    {
        while (i < m_body.size() && isAsciiDigit(m_body[i]))
            ++i;
        return i;
    }

    Token next(size_t p) const
    {
        const char32_t c = m_body[p];
        Token token;
        if (c == U' ' || c == noBreakSpace) {
            size_t i = p;
            while (i < m_body.size() && (m_body[i] == U' ' || m_body[i] == noBreakSpace))
                ++i;
            return finished(token, TokenKind::space, i);
        }
        // A point starts a number only with a digit behind it; a lone "." falls through to the
        // default case and is an error.
        if (isAsciiDigit(c) || (c == U'.' && isAsciiDigit(at(p + 1))))
            return number(p);
        if (c == U'"')
            return quotedText(p);
        if (c == U'#')
            return errorLiteral(p);
        if (isAsciiLetter(c) || c == U'_' || c == U'$')
            return name(p);
        switch (c) {
        case U'(':
            return finished(token, TokenKind::openParen, p + 1);
        case U')':
            return finished(token, TokenKind::closeParen, p + 1);
        // A decimal comma never arrives here, because number has already taken it along with its
        // digits.
        case U',':
        case U';':
            return finished(token, TokenKind::separator, p + 1);
        case U':':
            return finished(token, TokenKind::colon, p + 1);
        // The longer operators are tried first; otherwise "<=" would come out as less followed by
        // equal.
        case U'<':
            if (at(p + 1) == U'>')
                return op(Operator::notEqual, p + 2);
            if (at(p + 1) == U'=')
                return op(Operator::lessEqual, p + 2);
            return op(Operator::less, p + 1);
        case U'>':
            if (at(p + 1) == U'=')
                return op(Operator::greaterEqual, p + 2);
            return op(Operator::greater, p + 1);
        case U'+':
            return op(Operator::plus, p + 1);
        case U'-':
            return op(Operator::minus, p + 1);
        case U'*':
            return op(Operator::times, p + 1);
        case U'/':
            return op(Operator::divide, p + 1);
        case U'^':
            return op(Operator::power, p + 1);
        case U'&':
            return op(Operator::concat, p + 1);
        case U'=':
            return op(Operator::equal, p + 1);
        case U'%':
            return op(Operator::percent, p + 1);
        default:
            fail(QStringLiteral("Unexpected ") + quoted(m_body.substr(p, 1)), p);
        }
    }

    static Token finished(Token token, TokenKind kind, size_t end)
    {
        token.kind = kind;
        token.end = std::int32_t(end);
        return token;
    }

    static Token op(Operator which, size_t end)
    {
        Token token;
        token.op = which;
        return finished(token, TokenKind::operator_, end);
    }

    // Collects the digits in a spelling with "." whatever the separator was, then parses that.
    // With decimalComma "1,2,3" reads as 1.2, a separator and 3, since a number takes one fraction
    // at most; without it, the same text is three numbers.
    Token number(size_t p) const
    {
        size_t i = digitsFrom(p);
        std::u32string text(m_body.substr(p, i - p));
        const char32_t point = at(i);
        if ((point == U'.' || (m_decimalComma && point == U',')) && isAsciiDigit(at(i + 1))) {
            const size_t fractionEnd = digitsFrom(i + 1);
            text += U'.';
            text += m_body.substr(i + 1, fractionEnd - i - 1);
            i = fractionEnd;
        }
        if (at(i) == U'e' || at(i) == U'E') {
            size_t j = i + 1;
            if (at(j) == U'+' || at(j) == U'-')
                ++j;
            // The exponent counts only when it has a digit. In "2e+" the number ends after 2, and
            // "e" and "+" are left for the following tokens.
            if (isAsciiDigit(at(j))) {
                const size_t exponentEnd = digitsFrom(j);
                text += m_body.substr(i, exponentEnd - i);
                i = exponentEnd;
            }
        }
        // For ".5" no digits were read before the point, so the text becomes "0.5". It cannot be
        // empty here, as next calls this only for a digit or a point with a digit behind it.
        if (text.front() == U'.')
            text.insert(text.begin(), U'0');
        const std::optional<double> value = text::parseNumber(fromCodePoints(text));
        // Covers both ways a literal such as 1e999 can fail, no value or an infinite one; the
        // error points at the start of the number.
        if (!value || !std::isfinite(*value))
            fail(QStringLiteral("The number is too large"), p);
        Token token;
        token.number = *value;
        return finished(token, TokenKind::number, i);
    }

    // The body "a""b" with its outer quotes yields a"b: at a doubled quote the first is skipped
    // and the second kept. An unclosed text is reported at its opening quote, not at the end of
    // the body.
    Token quotedText(size_t p) const
    {
        std::u32string content;
        size_t i = p + 1;
        for (;;) {
            if (i >= m_body.size())
                fail(QStringLiteral("A text in quotes is not closed"), p);
            if (m_body[i] == U'"') {
                if (at(i + 1) != U'"')
                    break;
                ++i; // two quotes stand for one
            }
            content += m_body[i];
            ++i;
        }
        Token token;
        token.text = fromCodePoints(content);
        return finished(token, TokenKind::text, i + 1);
    }

    // Letter case does not matter, so "#n/a" is read as code 5. Nothing is asked of the character
    // after the literal; it simply starts the next token.
    Token errorLiteral(size_t p) const
    {
        for (int code = 0; code < errorCodeCount; ++code) {
            const std::u32string literal = codePoints(errorText(code));
            if (p + literal.size() > m_body.size())
                continue;
            bool same = true;
            for (size_t k = 0; k < literal.size() && same; ++k)
                same = upperAscii(m_body[p + k]) == literal[k];
            if (same) {
                Token token;
                token.errorCode = ErrorCode(code);
                return finished(token, TokenKind::errorLiteral, p + literal.size());
            }
        }
        fail(QStringLiteral("Unknown error value"), p);
    }

    // The order of the tests decides the kind. A "(" directly behind makes a function name, even
    // of TRUE or of a name shaped like a cell; then come cell references, then booleans, then
    // plain names. isNameChar must accept the letters, "_" and "$" that next sends here, or the
    // name would be empty.
    Token name(size_t p) const
    {
        size_t i = p;
        while (i < m_body.size() && isNameChar(m_body[i]))
            ++i;
        const std::u32string_view written = m_body.substr(p, i - p);
        Token token;
        if (at(i) == U'(') {
            const bool valid = (isAsciiLetter(written.front()) || written.front() == U'_') &&
                               written.find(U'$') == std::u32string_view::npos;
            if (!valid)
                fail(quoted(written) + QStringLiteral(" is not a function name"), p);
            token.text = upperName(written);
            return finished(token, TokenKind::functionName, i);
        }
        if (const std::optional<CellRef> cell = parseCellRef(written)) {
            token.cell = *cell;
            return finished(token, TokenKind::cellRef, i);
        }
        token.text = upperName(written);
        if (token.text == QStringLiteral("TRUE") || token.text == QStringLiteral("FALSE")) {
            token.boolean = token.text == QStringLiteral("TRUE");
            token.text.clear();
            return finished(token, TokenKind::boolean, i);
        }
        // Both readings of a plain name are kept, its upper-cased text and its column. A default
        // ColumnRef has to hold a negative column, since the test below relies on it to tell that
        // there is none.
        const ColumnRef column = parseColumnRef(written);
        token.column = column.column >= 0 ? column : ColumnRef{};
        // A "$" has a meaning only in references, so a name containing one must at least read as a
        // column.
        if (token.column.column < 0 && written.find(U'$') != std::u32string_view::npos)
            fail(quoted(written) + QStringLiteral(" is not a reference"), p);
        return finished(token, TokenKind::name, i);
    }

    // A view, not a copy: the characters must outlive the scanner. The tokens' texts are strings
    // of their own.
    std::u32string_view m_body;
    bool m_decimalComma;
};

} // namespace

std::vector<Token> tokenize(std::u32string_view body, bool decimalComma)
{
    return Scanner(body, decimalComma).run();
}

} // namespace velm::formulas
