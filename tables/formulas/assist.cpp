#include "tables/formulas/assist.h"

#include "document/schema.h"
#include "document/text.h"
#include "tables/formulas/catalogue.h"
#include "tables/formulas/codepoints.h"
#include "tables/formulas/reference.h"
#include "tables/formulas/rewrite.h"
#include "tables/formulas/tablejson.h"

#include <algorithm>
#include <string>

namespace velm::formulas {

namespace {

using Kind = EditorToken::Kind;

constexpr int lastRow = rowLimit - 1;

bool isIdentifierStart(char32_t c)
{
    return isAsciiLetter(c) || c == U'_' || c == U'$';
}

class EditorScanner {
public:
    EditorScanner(const QString &text, bool decimalComma)
        : m_points(codePoints(text)), m_decimalComma(decimalComma)
    {
        // A lone surrogate is one code point of one unit, a pair one of two.
        m_units.reserve(m_points.size() + 1);
        int unit = 0;
        for (const char32_t c : m_points) {
            m_units.push_back(unit);
            unit += c > 0xFFFF ? 2 : 1;
        }
        m_units.push_back(unit);
    }

    std::vector<EditorToken> tokens()
    {
        std::vector<EditorToken> out;
        size_t i = 0;
        while (i < m_points.size()) {
            EditorToken token;
            const size_t end = scan(i, token);
            token.start = m_units[i];
            token.end = m_units[end];
            out.push_back(std::move(token));
            i = end;
        }
        return out;
    }

private:
    char32_t at(size_t i) const { return i < m_points.size() ? m_points[i] : 0; }

    size_t digits(size_t i) const
    {
        while (isAsciiDigit(at(i)))
            ++i;
        return i;
    }

    size_t identifierEnd(size_t i) const
    {
        while (i < m_points.size() && isNameChar(m_points[i]))
            ++i;
        return i;
    }

    std::u32string_view view(size_t from, size_t to) const
    {
        return std::u32string_view(m_points).substr(from, to - from);
    }

    size_t scan(size_t i, EditorToken &token) const
    {
        const char32_t c = m_points[i];
        if (c == 0x20 || c == 0xA0) {
            token.kind = Kind::space;
            while (at(i) == 0x20 || at(i) == 0xA0)
                ++i;
            return i;
        }
        if (c == U'"') {
            token.kind = Kind::text;
            ++i;
            while (i < m_points.size()) {
                if (m_points[i] == U'"') {
                    if (at(i + 1) == U'"') {
                        i += 2;
                        continue;
                    }
                    return i + 1;
                }
                ++i;
            }
            return i;
        }
        if (isAsciiDigit(c) || (c == U'.' && isAsciiDigit(at(i + 1))))
            return scanNumber(i, token);
        if (isIdentifierStart(c))
            return scanIdentifier(i, token);
        switch (c) {
        case U'(':
            token.kind = Kind::open;
            break;
        case U')':
            token.kind = Kind::close;
            break;
        case U',':
        case U';':
            token.kind = Kind::separator;
            break;
        case U':':
            token.kind = Kind::colon;
            break;
        case U'%':
        case U'&':
        case U'*':
        case U'+':
        case U'-':
        case U'/':
        case U'<':
        case U'=':
        case U'>':
        case U'^':
            token.kind = Kind::operator_;
            break;
        default:
            token.kind = Kind::other;
        }
        return i + 1;
    }

    size_t scanNumber(size_t i, EditorToken &token) const
    {
        token.kind = Kind::number;
        i = digits(i);
        if ((at(i) == U'.' || (m_decimalComma && at(i) == U',')) && isAsciiDigit(at(i + 1)))
            i = digits(i + 1);
        if (at(i) == U'e' || at(i) == U'E') {
            size_t j = i + 1;
            if (at(j) == U'+' || at(j) == U'-')
                ++j;
            if (isAsciiDigit(at(j)))
                i = digits(j);
        }
        return i;
    }

    size_t scanIdentifier(size_t i, EditorToken &token) const
    {
        const size_t end = identifierEnd(i);
        const std::u32string_view identifier = view(i, end);
        if (at(end) == U'(') {
            token.kind = Kind::function;
            token.text = fromCodePoints(identifier).toUpper();
            return end;
        }
        const bool rangeFollows = at(end) == U':' && isNameChar(at(end + 1));
        const size_t secondEnd = rangeFollows ? identifierEnd(end + 1) : end;
        const std::u32string_view second = view(std::min(end + 1, secondEnd), secondEnd);
        if (const auto cell = parseCellRef(identifier)) {
            token.kind = Kind::reference;
            const auto other = rangeFollows ? parseCellRef(second) : std::nullopt;
            if (!other) {
                token.region = Region{cell->row, cell->column, cell->row, cell->column};
                token.text = cellName(cell->row, cell->column);
                return end;
            }
            token.region = Region{std::min(cell->row, other->row), std::min(cell->column, other->column),
                                  std::max(cell->row, other->row), std::max(cell->column, other->column)};
            token.text = regionText(token.region);
            return secondEnd;
        }
        const ColumnRef column = parseColumnRef(identifier);
        if (column.column >= 0 && rangeFollows) {
            const ColumnRef other = parseColumnRef(second);
            if (other.column >= 0) {
                token.kind = Kind::reference;
                const int first = std::min(column.column, other.column);
                const int last = std::max(column.column, other.column);
                token.region = Region{0, first, lastRow, last};
                token.text = columnName(first) + u':' + columnName(last);
                return secondEnd;
            }
        }
        token.kind = Kind::name;
        token.text = fromCodePoints(identifier).toUpper();
        return end;
    }

    std::u32string m_points;
    std::vector<int> m_units; // UTF-16 position of each code point, then the text's length
    bool m_decimalComma = false;
};

// The token that ends exactly at the cursor and starts before it.
const EditorToken *tokenEndingAt(const std::vector<EditorToken> &tokens, int cursor,
                                 size_t *position = nullptr)
{
    for (size_t k = 0; k < tokens.size(); ++k)
        if (tokens[k].end == cursor && tokens[k].start < cursor) {
            if (position)
                *position = k;
            return &tokens[k];
        }
    return nullptr;
}

bool isControl(char16_t u)
{
    return u <= 0x08 || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F) || (u >= 0x7F && u <= 0x9F);
}

struct ReferencePart {
    bool columnMark = false;
    QString letters;
    bool rowMark = false;
    QString rest;
};

ReferencePart splitReferencePart(const QString &part)
{
    ReferencePart out;
    qsizetype i = 0;
    if (i < part.size() && part[i] == u'$') {
        out.columnMark = true;
        ++i;
    }
    while (i < part.size() && isAsciiLetter(part[i].unicode()))
        out.letters += part[i++];
    if (i < part.size() && part[i] == u'$') {
        out.rowMark = true;
        ++i;
    }
    out.rest = part.mid(i);
    return out;
}

} // namespace

std::vector<EditorToken> editorTokens(const QString &text, bool decimalComma)
{
    return EditorScanner(text, decimalComma).tokens();
}

std::vector<ReferenceHighlight> referenceHighlights(const QString &text)
{
    std::vector<ReferenceHighlight> out;
    QStringList seen;
    for (const EditorToken &token : editorTokens(text, true)) {
        if (token.kind != Kind::reference)
            continue;
        qsizetype colour = seen.indexOf(token.text);
        if (colour < 0) {
            colour = seen.size();
            seen << token.text;
        }
        out.push_back(
            ReferenceHighlight{token.start, token.end - token.start, token.region, int(colour % 8)});
    }
    return out;
}

std::optional<ArgumentHint> argumentHint(const QString &text, int cursor, const Conventions &conventions)
{
    struct Call {
        QString name;
        int index = 0;
    };
    std::vector<Call> calls;
    const EditorToken *previous = nullptr;
    for (const EditorToken &token : editorTokens(text, conventions.decimal == U',')) {
        if (token.end > cursor)
            break;
        if (token.kind == Kind::open) {
            const bool call = previous && previous->kind == Kind::function && previous->end == token.start;
            calls.push_back(Call{call ? previous->text : QString(), 0});
        } else if (token.kind == Kind::close) {
            if (!calls.empty())
                calls.pop_back();
        } else if (token.kind == Kind::separator) {
            if (!calls.empty())
                ++calls.back().index;
        }
        previous = &token;
    }
    const auto named =
        std::find_if(calls.rbegin(), calls.rend(), [](const Call &c) { return !c.name.isEmpty(); });
    if (named == calls.rend())
        return std::nullopt;
    const FunctionInfo *info = functionInfo(named->name);
    if (!info)
        return std::nullopt;

    ArgumentHint hint;
    hint.name = info->name;
    hint.argumentIndex = named->index;
    const QStringList items = displayArguments(*info);
    const QString separator = argumentSeparator(conventions) + u' ';
    hint.signature = info->name + u'(';
    int current = named->index;
    if (info->variadic && !items.isEmpty())
        current = std::min(current, int(items.size()) - 1);
    for (qsizetype k = 0; k < items.size(); ++k) {
        if (k > 0)
            hint.signature += separator;
        if (k == current) {
            hint.highlightStart = int(hint.signature.size());
            hint.highlightLength = int(items[k].size());
            hint.highlighted = true;
        }
        hint.signature += items[k];
    }
    hint.signature += u')';
    return hint;
}

std::optional<Completion> functionCompletion(const QString &text, int cursor)
{
    const std::vector<EditorToken> tokens = editorTokens(text, true);
    size_t position = 0;
    const EditorToken *token = tokenEndingAt(tokens, cursor, &position);
    if (!token)
        return std::nullopt;
    const bool unknownCall = token->kind == Kind::function && !functionInfo(token->text);
    if (token->kind != Kind::name && !unknownCall)
        return std::nullopt;
    if (token->text.isEmpty() || !isAsciiLetter(token->text.front().unicode()))
        return std::nullopt;
    if (position > 0) {
        const Kind before = tokens[position - 1].kind;
        if (before != Kind::open && before != Kind::separator && before != Kind::operator_ &&
            before != Kind::space)
            return std::nullopt;
    }
    // The token may have been cut at the cursor: only what stands before it is the prefix.
    const QString prefix = token->text;
    QStringList names;
    for (const QString &name : functionNames())
        if (name.startsWith(prefix, Qt::CaseSensitive))
            names << name;
    if (names.isEmpty())
        return std::nullopt;
    return Completion{token->start, cursor - token->start, names};
}

EditedText completeFunctionName(const QString &name, TextSpan span, const QString &text)
{
    const int start = std::clamp(span.start, 0, int(text.size()));
    const int length = std::clamp(span.length, 0, int(text.size()) - start);
    const bool parenthesis = start + length < text.size() && text[start + length] == u'(';
    QString out = text;
    out.replace(start, length, parenthesis ? name : name + u'(');
    return EditedText{out, start + int(name.size()) + 1};
}

InsertedReference insertReferenceText(const QString &reference, const QString &text, TextSpan selection,
                                      std::optional<TextSpan> previousPick)
{
    const int start = std::clamp(selection.start, 0, int(text.size()));
    const int length = std::clamp(selection.length, 0, int(text.size()) - start);
    TextSpan replaced{start, length};
    if (length == 0) {
        const int cursor = start;
        if (previousPick && previousPick->start >= 0 && previousPick->length >= 0 &&
            previousPick->start + previousPick->length <= text.size() &&
            previousPick->start + previousPick->length == cursor) {
            replaced = *previousPick;
        } else {
            const std::vector<EditorToken> tokens = editorTokens(text, true);
            const EditorToken *token = tokenEndingAt(tokens, cursor);
            if (token && token->kind == Kind::reference)
                replaced = TextSpan{token->start, token->end - token->start};
        }
    }
    QString out = text;
    out.replace(replaced.start, replaced.length, reference);
    return InsertedReference{out, replaced.start, int(reference.size())};
}

std::optional<TextReplacement> cycleAbsolute(const QString &text, int cursor)
{
    for (const EditorToken &token : editorTokens(text, true)) {
        if (token.kind != Kind::reference || token.start > cursor || cursor > token.end)
            continue;
        const QStringList sources = text.mid(token.start, token.end - token.start).split(u':');
        std::vector<ReferencePart> parts;
        bool anyRow = false;
        for (const QString &source : sources) {
            parts.push_back(splitReferencePart(source));
            anyRow = anyRow || !parts.back().rest.isEmpty();
        }
        const bool columnMark = !parts.front().columnMark;
        const bool rowMark = anyRow && parts.front().rowMark != columnMark;
        QStringList rebuilt;
        for (const ReferencePart &part : parts) {
            QString piece = columnMark ? u'$' + part.letters : part.letters;
            if (!part.rest.isEmpty())
                piece += rowMark ? u'$' + part.rest : part.rest;
            rebuilt << piece;
        }
        return TextReplacement{token.start, token.end - token.start, rebuilt.join(u':')};
    }
    return std::nullopt;
}

QString regionText(const Region &region)
{
    const int firstRow = std::min(region.firstRow, region.lastRow);
    const int lastRow_ = std::max(region.firstRow, region.lastRow);
    const int firstColumn = std::min(region.firstColumn, region.lastColumn);
    const int lastColumn = std::max(region.firstColumn, region.lastColumn);
    if (firstRow == 0 && lastRow_ >= lastRow)
        return columnName(firstColumn) + u':' + columnName(lastColumn);
    if (firstRow == lastRow_ && firstColumn == lastColumn)
        return cellName(firstRow, firstColumn);
    return cellName(firstRow, firstColumn) + u':' + cellName(lastRow_, lastColumn);
}

Region rowPickRegion(int row, int editedRow, int editedColumn, int columnCount)
{
    const int last = row == editedRow && editedColumn > 0 ? editedColumn - 1 : std::max(columnCount - 1, 0);
    return Region{row, 0, row, last};
}

Region columnPickRegion(int column, int editedRow, int editedColumn, int headerRowCount)
{
    if (column == editedColumn && headerRowCount < editedRow)
        return Region{headerRowCount, column, editedRow - 1, column};
    return Region{0, column, lastRow, column};
}

const QStringList &autoSumFunctions()
{
    static const QStringList names = stringList({"SUM", "AVERAGE", "COUNT", "MIN", "MAX"});
    return names;
}

CellEntry readCellEntry(const QString &text, const Conventions &conventions)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x09 || u == 0x0A || u == 0x0D || u == 0x2028 || u == 0x2029)
            clean += u' ';
        else if (!isControl(u))
            clean += c;
    }
    const QString trimmed = velm::text::trimBlank(clean);
    if (trimmed.isEmpty() || trimmed == QLatin1String("="))
        return CellEntry{CellEntry::Kind::clear, QString()};
    if (beginsWithEquals(trimmed)) {
        const QString stored = storedFormula(trimmed, conventions);
        if (stored.size() <= velm::doc::kMaxFormulaLength && isFormulaText(stored))
            return CellEntry{CellEntry::Kind::formula, stored};
        return CellEntry{CellEntry::Kind::tooLong, QString()};
    }
    return CellEntry{CellEntry::Kind::text, trimmed};
}

bool beginsWithEquals(const QString &text)
{
    return text.startsWith(u'=');
}

} // namespace velm::formulas
