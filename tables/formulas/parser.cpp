/*
 * Checks for the leading "=", tokenizes the rest and runs one Parser over the tokens that are not
 * spaces. Control goes from formula() to expression(), which joins operands by precedence, on to
 * unaryOperand() for signs and percents, and to primary(), which branches on the token kind and
 * comes back to expression() for parentheses and arguments. The methods share a cursor that moves
 * forward only and a count of the nesting depth. A failure leaves as a SyntaxError with a position
 * in the body, which tryParse turns into an empty result.
 */
#include "tables/formulas/parser.h"

#include "tables/formulas/codepoints.h"

namespace velm::formulas {

namespace {

// Binding strength of a binary operator. Percent is postfix and gets 0, below the smallest minimum
// that expression() is called with.
int level(Operator op)
{
    switch (op) {
    case Operator::equal:
    case Operator::notEqual:
    case Operator::less:
    case Operator::greater:
    case Operator::lessEqual:
    case Operator::greaterEqual:
        return 1;
    case Operator::concat:
        return 2;
    case Operator::plus:
    case Operator::minus:
        return 3;
    case Operator::times:
    case Operator::divide:
        return 4;
    case Operator::power:
        return 5;
    case Operator::percent:
        break;
    }
    return 0;
}

// Good for one formula: the cursor is not rewound, and a failure leaves the depth count as it
// stood. The tokens are borrowed and must outlive the parser.
class Parser {
public:
    Parser(std::vector<const Token *> tokens, std::int32_t bodyLength)
        : m_tokens(std::move(tokens)), m_bodyLength(bodyLength)
    {}

    Node formula()
    {
        if (m_tokens.empty())
            fail(QStringLiteral("The formula is empty"));
        Node root = expression(1);
        // expression() stops at a token that cannot continue it, so whatever is left is an error:
        // "1 2" fails at the 2.
        if (const Token *left = current()) {
            fail(left->kind == TokenKind::closeParen ? QStringLiteral("A \")\" has no \"(\"")
                                                     : QStringLiteral("Something is missing before this"));
        }
        return root;
    }

private:
    const Token *current() const { return m_next < m_tokens.size() ? m_tokens[m_next] : nullptr; }
    const Token *peek() const { return m_next + 1 < m_tokens.size() ? m_tokens[m_next + 1] : nullptr; }
    bool currentIs(TokenKind kind) const { return current() && current()->kind == kind; }
    const Token &take() { return *m_tokens[m_next++]; }

    [[noreturn]] void fail(const QString &message) const
    {
        throw SyntaxError{message, current() ? current()->start : m_bodyLength};
    }

    // Throws on level 33, which bounds the parser's recursion. Callers take their levels off again
    // once the construct is complete.
    void deeper(int by)
    {
        m_depth += by;
        if (m_depth > nestingLimit)
            fail(QStringLiteral("The formula is nested too deeply"));
    }

    // Takes operators of level minimum or higher and leaves weaker ones to the caller. In 1+2*3-4
    // the "+" has level 3, so its right side is read with minimum 4, takes 2*3 and stops at "-".
    // The "-" then joins the same node, which ends up with + and - between the children 1, 2*3 and
    // 4.
    Node expression(int minimum)
    {
        Node left = unaryOperand();
        for (;;) {
            const Token *token = current();
            if (!token || token->kind != TokenKind::operator_ || token->op == Operator::percent ||
                level(token->op) < minimum)
                return left;
            const Operator op = take().op;
            const int m = level(op);
            // m + 1 keeps operators of equal level out of the right side, so they form one chain,
            // powers too: 2^3^2 is one node with the children 2, 3 and 2.
            Node right = expression(m + 1);
            // Parentheses have a node of their own, so the left side of (1-2)-3 is not merged. An
            // operation has one more child than it has operators.
            if (left.kind == NodeKind::operation && level(left.ops.front()) == m) {
                left.ops.push_back(op);
                left.children.push_back(std::move(right));
            } else {
                Node joined;
                joined.kind = NodeKind::operation;
                joined.ops.push_back(op);
                joined.children.push_back(std::move(left));
                joined.children.push_back(std::move(right));
                left = std::move(joined);
            }
        }
    }

    // Signs bind tighter than binary operators: -2^2 is a power whose first child is the unary
    // node -2. Percents wrap outside the signs, so -5% is the percent of -5.
    Node unaryOperand()
    {
        std::vector<Operator> prefixes;
        while (currentIs(TokenKind::operator_) &&
               (current()->op == Operator::plus || current()->op == Operator::minus)) {
            prefixes.push_back(take().op);
        }
        deeper(int(prefixes.size()));
        Node node = primary();
        // The sign nearest the operand is wrapped first, so the first one typed ends up outermost.
        for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it)
            node = wrapped(NodeKind::unary, std::move(node), *it);
        int percents = 0;
        while (currentIs(TokenKind::operator_) && current()->op == Operator::percent) {
            take();
            ++percents;
            deeper(1);
            node = wrapped(NodeKind::percent, std::move(node), Operator::plus);
        }
        m_depth -= int(prefixes.size()) + percents;
        return node;
    }

    static Node wrapped(NodeKind kind, Node child, Operator op)
    {
        Node node;
        node.kind = kind;
        node.op = op;
        node.children.push_back(std::move(child));
        return node;
    }

    // The next token when it starts exactly where the current one ends.
    const Token *adjacent(TokenKind kind) const
    {
        // Spaces are not in the token list, so the body positions have to tell "A:B" from "A :B".
        // There must be a current token.
        const Token *next = peek();
        return next && next->kind == kind && next->start == current()->end ? next : nullptr;
    }

    Node primary()
    {
        const Token *token = current();
        if (!token)
            fail(QStringLiteral("Something is missing at the end"));
        Node node;
        switch (token->kind) {
        case TokenKind::number:
            node.kind = NodeKind::number;
            node.number = take().number;
            return node;
        case TokenKind::text:
            node.kind = NodeKind::text;
            node.text = take().text;
            return node;
        case TokenKind::boolean:
            node.kind = NodeKind::boolean;
            node.boolean = take().boolean;
            return node;
        case TokenKind::errorLiteral:
            node.kind = NodeKind::errorLiteral;
            node.errorCode = take().errorCode;
            return node;
        case TokenKind::cellRef:
            return reference();
        case TokenKind::name:
            return columnsOrName();
        case TokenKind::functionName:
            return call();
        case TokenKind::openParen: {
            deeper(1);
            take();
            Node inner = expression(1);
            if (!currentIs(TokenKind::closeParen))
                fail(QStringLiteral("A \"(\" has no \")\""));
            take();
            --m_depth;
            return wrapped(NodeKind::parentheses, std::move(inner), Operator::plus);
        }
        default:
            fail(QStringLiteral("Something is missing before this"));
        }
    }

    Node reference()
    {
        const Token &first = take();
        Node node;
        node.cell1 = first.cell;
        node.start = first.start;
        node.end = first.end;
        // In "A1 :B2" the colon does not touch the cell, so the reference ends at A1 and formula()
        // then rejects the colon. Once a colon is taken, a cell must follow directly.
        if (!currentIs(TokenKind::colon) || current()->start != first.end) {
            node.kind = NodeKind::cell;
            return node;
        }
        const Token &colon = take();
        if (!currentIs(TokenKind::cellRef) || current()->start != colon.end)
            fail(QStringLiteral("A range needs a cell after \":\""));
        const Token &second = take();
        node.kind = NodeKind::range;
        node.cell2 = second.cell;
        node.end = second.end;
        return node;
    }

    Node columnsOrName()
    {
        const Token &first = *current();
        Node node;
        // A name token with a column of 0 or more can be a column or a plain name; a colon
        // directly after it decides for the range.
        if (first.column.column >= 0 && adjacent(TokenKind::colon)) {
            take();
            const Token &colon = take();
            if (!currentIs(TokenKind::name) || current()->column.column < 0 || current()->start != colon.end)
                fail(QStringLiteral("A range of columns needs a column after \":\""));
            const Token &second = take();
            node.kind = NodeKind::columnRange;
            node.column1 = first.column;
            node.column2 = second.column;
            node.start = first.start;
            node.end = second.end;
            return node;
        }
        if (first.column.column >= 0 && first.column.absolute)
            fail(u'"' + first.text + QStringLiteral("\" is not a reference"));
        take();
        node.kind = NodeKind::name;
        node.text = first.text;
        return node;
    }

    Node call()
    {
        const QString name = take().text;
        deeper(1);
        take(); // the "(" that made the name a function name
        Node node;
        node.kind = NodeKind::call;
        node.text = name;
        // Without this case the loop below would give F() one empty argument.
        if (currentIs(TokenKind::closeParen)) {
            take();
            --m_depth;
            return node;
        }
        for (;;) {
            // A default Node is an empty argument. F(1,,) gets three children, the last two empty,
            // because a separator announces one more argument even when ")" follows.
            if (currentIs(TokenKind::separator) || currentIs(TokenKind::closeParen))
                node.children.push_back(Node{});
            else
                node.children.push_back(expression(1));
            if (!currentIs(TokenKind::separator))
                break;
            take();
        }
        if (!currentIs(TokenKind::closeParen))
            fail(name + QStringLiteral(" needs a \")\""));
        take();
        --m_depth;
        return node;
    }

    std::vector<const Token *> m_tokens;
    std::int32_t m_bodyLength;
    size_t m_next = 0;
    int m_depth = 0;
};

} // namespace

Formula parse(const QString &text, bool decimalComma)
{
    if (text.isEmpty() || text.front() != u'=')
        throw SyntaxError{QStringLiteral("A formula starts with \"=\""), 0};
    Formula formula;
    formula.body = codePoints(QStringView(text).mid(1));
    formula.tokens = tokenize(formula.body, decimalComma);
    // These point into formula.tokens, which must not change while the parser runs.
    std::vector<const Token *> meaningful;
    meaningful.reserve(formula.tokens.size());
    for (const Token &token : formula.tokens) {
        if (token.kind != TokenKind::space)
            meaningful.push_back(&token);
    }
    formula.root = Parser(std::move(meaningful), std::int32_t(formula.body.size())).formula();
    return formula;
}

std::optional<Formula> tryParse(const QString &text, bool decimalComma)
{
    try {
        return parse(text, decimalComma);
    } catch (const SyntaxError &) {
        return std::nullopt;
    }
}

} // namespace velm::formulas
