#include "tables/formulas/catalogue.h"

#include <QHash>

#include <map>
#include <utility>

namespace velm::formulas {

namespace {

constexpr int manyArguments = 255; // the limit of the variadic functions

struct Row {
    const char *name;
    std::vector<const char *> arguments;
    int minimum;
    int maximum;
    const char16_t *description;
    const char16_t *example;
};

// One row per function: catalogue entry and argument counts together, so the two tables cannot
// drift apart.
const std::vector<Row> &rows()
{
    static const std::vector<Row> table = {
        {"SUM", {"number1", "[number2]"}, 1, manyArguments, u"Adds numbers.", u"=SUM(B2:B5)"},
        {"AVERAGE",
         {"number1", "[number2]"},
         1,
         manyArguments,
         u"The average of numbers.",
         u"=AVERAGE(B2:B5)"},
        {"MIN", {"number1", "[number2]"}, 1, manyArguments, u"The smallest number.", u"=MIN(B2:B5)"},
        {"MAX", {"number1", "[number2]"}, 1, manyArguments, u"The largest number.", u"=MAX(B2:B5)"},
        {"PRODUCT", {"number1", "[number2]"}, 1, manyArguments, u"Multiplies numbers.", u"=PRODUCT(B2;C2)"},
        {"MEDIAN", {"number1", "[number2]"}, 1, manyArguments, u"The middle number.", u"=MEDIAN(B2:B9)"},
        {"COUNT", {"value1", "[value2]"}, 1, manyArguments, u"Counts the numbers.", u"=COUNT(B2:B9)"},
        {"COUNTA",
         {"value1", "[value2]"},
         1,
         manyArguments,
         u"Counts the cells that aren\u2019t empty.",
         u"=COUNTA(A2:A9)"},
        {"COUNTBLANK", {"range"}, 1, 1, u"Counts the empty cells.", u"=COUNTBLANK(B2:B9)"},
        {"COUNTIF",
         {"range", "criteria"},
         2,
         2,
         u"Counts the cells that meet a condition.",
         u"=COUNTIF(C2:C9;\"home\")"},
        {"SUMIF",
         {"range", "criteria", "[sum_range]"},
         2,
         3,
         u"Adds the cells that meet a condition.",
         u"=SUMIF(C2:C9;\"home\";B2:B9)"},
        {"AVERAGEIF",
         {"range", "criteria", "[average_range]"},
         2,
         3,
         u"The average of the cells that meet a condition.",
         u"=AVERAGEIF(B2:B9;\">0\")"},
        {"ROUND", {"number", "num_digits"}, 2, 2, u"Rounds to a number of decimals.", u"=ROUND(B2;2)"},
        {"ROUNDUP", {"number", "num_digits"}, 2, 2, u"Rounds away from zero.", u"=ROUNDUP(B2;0)"},
        {"ROUNDDOWN", {"number", "num_digits"}, 2, 2, u"Rounds toward zero.", u"=ROUNDDOWN(B2;0)"},
        {"TRUNC", {"number", "[num_digits]"}, 1, 2, u"Cuts off the decimals.", u"=TRUNC(B2)"},
        {"INT", {"number"}, 1, 1, u"Rounds down to a whole number.", u"=INT(B2)"},
        {"ABS", {"number"}, 1, 1, u"The number without its sign.", u"=ABS(B2)"},
        {"SIGN", {"number"}, 1, 1, u"1, 0 or -1, by the number\u2019s sign.", u"=SIGN(B2)"},
        {"SQRT", {"number"}, 1, 1, u"The square root.", u"=SQRT(B2)"},
        {"MOD", {"number", "divisor"}, 2, 2, u"The remainder after dividing.", u"=MOD(B2;7)"},
        {"POWER", {"number", "power"}, 2, 2, u"A number to a power.", u"=POWER(B2;2)"},
        {"PI", {}, 0, 0, u"\u03C0, 3.14159\u2026", u"=PI()*B2^2"},
        {"IF",
         {"logical_test", "value_if_true", "[value_if_false]"},
         2,
         3,
         u"One value when a condition holds, another when it doesn\u2019t.",
         u"=IF(B2>100;\"high\";\"low\")"},
        {"IFERROR",
         {"value", "value_if_error"},
         2,
         2,
         u"A value, or another when it\u2019s an error.",
         u"=IFERROR(B2/C2;0)"},
        {"AND",
         {"logical1", "[logical2]"},
         1,
         manyArguments,
         u"TRUE when all of them are true.",
         u"=AND(B2>0;C2>0)"},
        {"OR",
         {"logical1", "[logical2]"},
         1,
         manyArguments,
         u"TRUE when any of them is true.",
         u"=OR(B2>0;C2>0)"},
        {"NOT", {"logical"}, 1, 1, u"The opposite of TRUE or FALSE.", u"=NOT(B2>0)"},
        {"TRUE", {}, 0, 0, u"The value TRUE.", u"=TRUE()"},
        {"FALSE", {}, 0, 0, u"The value FALSE.", u"=FALSE()"},
        {"ISBLANK", {"value"}, 1, 1, u"TRUE when the cell is empty.", u"=ISBLANK(B2)"},
        {"ISNUMBER", {"value"}, 1, 1, u"TRUE when the value is a number.", u"=ISNUMBER(B2)"},
        {"ISTEXT", {"value"}, 1, 1, u"TRUE when the value is text.", u"=ISTEXT(B2)"},
        {"ISERROR", {"value"}, 1, 1, u"TRUE when the value is an error.", u"=ISERROR(B2)"},
        {"CONCAT", {"text1", "[text2]"}, 1, manyArguments, u"Joins texts.", u"=CONCAT(A2;\" \";B2)"},
        {"CONCATENATE",
         {"text1", "[text2]"},
         1,
         manyArguments,
         u"Joins texts.",
         u"=CONCATENATE(A2;\" \";B2)"},
        {"TEXTJOIN",
         {"delimiter", "ignore_empty", "text1", "[text2]"},
         3,
         manyArguments,
         u"Joins texts with a separator.",
         u"=TEXTJOIN(\", \";TRUE;A2:A9)"},
        {"LEN", {"text"}, 1, 1, u"The number of characters.", u"=LEN(A2)"},
        {"UPPER", {"text"}, 1, 1, u"The text in capitals.", u"=UPPER(A2)"},
        {"LOWER", {"text"}, 1, 1, u"The text in small letters.", u"=LOWER(A2)"},
        {"TRIM", {"text"}, 1, 1, u"The text without extra spaces.", u"=TRIM(A2)"},
        {"LEFT", {"text", "[num_chars]"}, 1, 2, u"The first characters.", u"=LEFT(A2;3)"},
        {"RIGHT", {"text", "[num_chars]"}, 1, 2, u"The last characters.", u"=RIGHT(A2;3)"},
        {"MID", {"text", "start_num", "num_chars"}, 3, 3, u"Characters from the middle.", u"=MID(A2;2;3)"},
    };
    return table;
}

const QHash<QString, FunctionInfo> &catalogue()
{
    static const QHash<QString, FunctionInfo> table = [] {
        QHash<QString, FunctionInfo> out;
        for (const Row &row : rows()) {
            const QString name = QString::fromLatin1(row.name);
            QStringList arguments;
            for (const char *argument : row.arguments)
                arguments << QString::fromLatin1(argument);
            out.insert(name,
                       FunctionInfo{name, arguments, row.maximum == manyArguments,
                                    QString::fromUtf16(row.description), QString::fromUtf16(row.example)});
        }
        return out;
    }();
    return table;
}

const std::map<QString, std::pair<int, int>> &arityTable()
{
    static const std::map<QString, std::pair<int, int>> table = [] {
        std::map<QString, std::pair<int, int>> out;
        for (const Row &row : rows())
            out.emplace(QString::fromLatin1(row.name), std::make_pair(row.minimum, row.maximum));
        return out;
    }();
    return table;
}

QString countText(int k)
{
    return QString::number(k) + (k == 1 ? QStringLiteral(" argument") : QStringLiteral(" arguments"));
}

} // namespace

const FunctionInfo *functionInfo(const QString &name)
{
    const auto &table = catalogue();
    const auto it = table.constFind(name.toUpper());
    return it == table.constEnd() ? nullptr : &it.value();
}

const QStringList &functionNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const auto &entry : arityTable())
            out << entry.first;
        return out;
    }();
    return names;
}

QStringList displayArguments(const FunctionInfo &info)
{
    QStringList out = info.arguments;
    if (info.variadic)
        out << QStringLiteral("\u2026");
    return out;
}

QString argumentSeparator(const Conventions &conventions)
{
    return conventions.decimal == U',' ? QStringLiteral(";") : QStringLiteral(",");
}

std::optional<FormulaError> checkArity(const Node &node)
{
    switch (node.kind) {
    case NodeKind::name:
        return FormulaError{ErrorCode::name, QStringLiteral("Unknown name ") + node.text};
    case NodeKind::call: {
        const auto &table = arityTable();
        const auto it = table.find(node.text);
        if (it == table.end())
            return FormulaError{ErrorCode::name, QStringLiteral("Unknown function ") + node.text};
        const auto [lo, hi] = it->second;
        const qsizetype n = qsizetype(node.children.size());
        if (n < lo || n > hi) {
            const QString allowed = lo == hi ? countText(lo)
                                    : hi == manyArguments
                                        ? QStringLiteral("at least ") + countText(lo)
                                        : QStringLiteral("%1 to %2 arguments").arg(lo).arg(hi);
            return FormulaError{ErrorCode::error, node.text + QStringLiteral(" takes ") + allowed +
                                                      QStringLiteral(", not ") + QString::number(n)};
        }
        break;
    }
    case NodeKind::unary:
    case NodeKind::percent:
    case NodeKind::operation:
    case NodeKind::parentheses:
        break;
    default:
        return std::nullopt;
    }
    for (const Node &child : node.children) {
        if (auto error = checkArity(child))
            return error;
    }
    return std::nullopt;
}

CompiledFormula compile(const QString &text)
{
    CompiledFormula out;
    try {
        Formula formula = parse(text, false);
        if (const std::optional<FormulaError> error = checkArity(formula.root)) {
            out.code = error->code;
            out.message = error->message;
            return out;
        }
        out.node = std::move(formula.root);
    } catch (const SyntaxError &error) {
        out.message = error.message;
    }
    return out;
}

QStringList stringList(std::initializer_list<const char *> items)
{
    QStringList out;
    out.reserve(qsizetype(items.size()));
    for (const char *item : items)
        out << QString::fromLatin1(item);
    return out;
}

} // namespace velm::formulas
