/*
 * Turns a formula's syntax tree into an English phrase by walking it recursively. describeFormula
 * parses the text and hands the root to describe, which joins the phrases of the children; calls
 * go through describeCall, which comes back to describe for each argument. Nothing is evaluated
 * here: describeFormulaCell is given the cell's value or error and puts it together with the
 * spoken formula.
 */
#include "tables/formulas/describe.h"

#include "tables/formulas/evaluator.h"
#include "tables/formulas/numbers.h"

#include <QHash>
#include <QStringList>

namespace velm::formulas {

namespace {

// An operator without words gives an empty string, which leaves just the two spaces around it in
// the phrase.
QString operatorWord(Operator op)
{
    switch (op) {
    case Operator::plus:
        return QStringLiteral("plus");
    case Operator::minus:
        return QStringLiteral("minus");
    case Operator::times:
        return QStringLiteral("times");
    case Operator::divide:
        return QStringLiteral("divided by");
    case Operator::power:
        return QStringLiteral("to the power of");
    case Operator::concat:
        return QStringLiteral("joined with");
    case Operator::equal:
        return QStringLiteral("equals");
    case Operator::notEqual:
        return QStringLiteral("is not equal to");
    case Operator::less:
        return QStringLiteral("is less than");
    case Operator::greater:
        return QStringLiteral("is greater than");
    case Operator::lessEqual:
        return QStringLiteral("is at most");
    case Operator::greaterEqual:
        return QStringLiteral("is at least");
    default:
        return QString();
    }
}

// Every argument is put into words first, so nested calls read from the inside out: the arguments
// A1, B1 and C1 of AVERAGE give "average of A1, B1 and C1".
QString describeCall(const Node &node)
{
    QStringList arguments;
    for (const Node &child : node.children)
        arguments << describe(child);
    // IF reads as a sentence, "if A1 is greater than 0 then 1 else 2", and the else part is left
    // out when there is no third argument. With fewer than two arguments it falls through to the
    // general wording.
    if (node.text == QLatin1String("IF") && arguments.size() >= 2) {
        QString out = QStringLiteral("if ") + arguments[0] + QStringLiteral(" then ") + arguments[1];
        if (arguments.size() >= 3)
            out += QStringLiteral(" else ") + arguments[2];
        return out;
    }
    // A function missing from the table is still spoken, by its own name in lower case.
    QString name = spokenFunctionName(node.text);
    if (name.isEmpty())
        name = node.text.toLower();
    if (arguments.isEmpty())
        return name;
    // The last argument is held apart so that "and" comes before it and commas go between the
    // others. With one argument the list is that argument alone.
    QString list = arguments.back();
    if (arguments.size() > 1)
        list = arguments.mid(0, arguments.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
               list;
    return name + QStringLiteral(" of ") + list;
}

} // namespace

QString spokenFunctionName(const QString &name)
{
    // Built on the first call and kept from then on. The lookup is exact, so a name in lower case
    // is not found and yields an empty string.
    static const QHash<QString, QString> names = [] {
        const char *pairs[][2] = {
            {"SUM", "sum"},
            {"AVERAGE", "average"},
            {"MIN", "minimum"},
            {"MAX", "maximum"},
            {"COUNT", "count"},
            {"COUNTA", "count of values"},
            {"COUNTBLANK", "count of blanks"},
            {"COUNTIF", "count if"},
            {"SUMIF", "sum if"},
            {"AVERAGEIF", "average if"},
            {"PRODUCT", "product"},
            {"MEDIAN", "median"},
            {"ROUND", "round"},
            {"ROUNDUP", "round up"},
            {"ROUNDDOWN", "round down"},
            {"TRUNC", "truncate"},
            {"INT", "integer"},
            {"ABS", "absolute value"},
            {"SIGN", "sign"},
            {"SQRT", "square root"},
            {"MOD", "remainder"},
            {"POWER", "power"},
            {"PI", "pi"},
            {"IF", "if"},
            {"IFERROR", "if error"},
            {"AND", "and"},
            {"OR", "or"},
            {"NOT", "not"},
            {"TRUE", "true"},
            {"FALSE", "false"},
            {"ISBLANK", "is blank"},
            {"ISNUMBER", "is number"},
            {"ISTEXT", "is text"},
            {"ISERROR", "is error"},
            {"CONCAT", "join"},
            {"CONCATENATE", "join"},
            {"TEXTJOIN", "join with separator"},
            {"LEN", "length"},
            {"UPPER", "uppercase"},
            {"LOWER", "lowercase"},
            {"TRIM", "trim"},
            {"LEFT", "left"},
            {"RIGHT", "right"},
            {"MID", "middle"},
        };
        QHash<QString, QString> out;
        for (const auto &pair : pairs)
            out.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
        return out;
    }();
    return names.value(name);
}

// Parentheses stay in the phrase as characters, since the words alone would not show the grouping.
// Nodes that should have a child are checked for one first, so an incomplete tree gives a shorter
// phrase and not a read past the end.
QString describe(const Node &node)
{
    switch (node.kind) {
    case NodeKind::number:
        // Uses fixed conventions and not the reader's, so the same formula is always spoken the
        // same way.
        return numberText(node.number, Conventions{U'.', U','}, false);
    case NodeKind::text:
        return u'"' + node.text + u'"';
    case NodeKind::boolean:
        return node.boolean ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case NodeKind::errorLiteral:
        return errorText(node.errorCode);
    case NodeKind::cell:
        return cellName(node.cell1.row, node.cell1.column);
    case NodeKind::range:
        return cellName(node.cell1.row, node.cell1.column) + QStringLiteral(" to ") +
               cellName(node.cell2.row, node.cell2.column);
    case NodeKind::columnRange:
        // A range over one column is spoken in the singular: "column A" for A:A, but "columns A to
        // C" for A:C.
        if (node.column1.column == node.column2.column)
            return QStringLiteral("column ") + columnName(node.column1.column);
        return QStringLiteral("columns ") + columnName(node.column1.column) + QStringLiteral(" to ") +
               columnName(node.column2.column);
    case NodeKind::name:
        return node.text;
    case NodeKind::unary:
        if (node.children.empty())
            return QString();
        // A unary plus is not spoken; just the operand is.
        return node.op == Operator::minus ? QStringLiteral("minus ") + describe(node.children.front())
                                          : describe(node.children.front());
    case NodeKind::percent:
        return node.children.empty() ? QString()
                                     : describe(node.children.front()) + QStringLiteral(" percent");
    // An operation holds a flat chain in which ops[i - 1] stands between children i - 1 and i. The
    // children A1, B1 and 2 with plus and minus give "A1 plus B1 minus 2". The test on ops keeps
    // the index in range.
    case NodeKind::operation: {
        QString out;
        for (size_t i = 0; i < node.children.size(); ++i) {
            if (i > 0 && i - 1 < node.ops.size())
                out += u' ' + operatorWord(node.ops[i - 1]) + u' ';
            out += describe(node.children[i]);
        }
        return out;
    }
    case NodeKind::call:
        return describeCall(node);
    case NodeKind::emptyArgument:
        // A skipped argument still has to be heard, or the ones after it would seem to move up a
        // place: "if A1 then nothing else 2".
        return QStringLiteral("nothing");
    case NodeKind::parentheses:
        return u'(' + (node.children.empty() ? QString() : describe(node.children.front())) + u')';
    }
    // The switch has no default, so a compiler can warn when a new node kind is not handled; this
    // return serves a value outside the listed kinds.
    return QString();
}

QString describeFormula(const QString &text)
{
    const auto formula = tryParse(text, false);
    return formula ? describe(formula->root) : text;
}

// An error replaces both the value and the formula, so the listener gets the reason first and no
// formula text. Without one, the header Total, the value 12 and =SUM(A1:A3) give "Total, 12,
// formula: sum of A1 to A3". A missing or empty header adds no part, and an empty value is spoken
// as "empty".
QString describeFormulaCell(const std::optional<QString> &header, const QString &valueText,
                            const QString &formula, const std::optional<FormulaError> &error)
{
    QStringList parts;
    if (header && !header->isEmpty())
        parts << *header;
    if (error) {
        parts << QStringLiteral("error: ") + errorMessage(*error);
    } else {
        parts << (valueText.isEmpty() ? QStringLiteral("empty") : valueText);
        parts << QStringLiteral("formula: ") + describeFormula(formula);
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace velm::formulas
