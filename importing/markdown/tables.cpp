/*
 * Recognises the lines of a pipe table, cuts them into cell texts and builds the table's document
 * node from them. The line tests and the splitter work on plain strings and keep no state, so the
 * caller decides which lines belong together. The rows it collects go to the node builder, which
 * parses each cell's text as inline Markdown. A separate helper sends a single JSON node through
 * the document parser and returns the parser's form of it.
 */
#include "importing/markdown/tables.h"

#include "document/blocks.h"
#include "document/parse.h"
#include "document/text.h"
#include "importing/markdown/inline.h"

#include <QJsonArray>

namespace velm::markdown {

namespace {

constexpr qsizetype maxRows = 1000;
constexpr qsizetype maxCells = 100;

} // namespace

bool isTableRow(const QString &text)
{
    return text.startsWith(QLatin1Char('|')) && text.indexOf(QLatin1Char('|'), 1) > 0;
}

// Outer pipes are optional here, unlike in isTableRow: "---|---" passes, while "---" fails for
// want of a pipe. One bad cell rejects the whole line.
bool isDelimiterRow(const QString &line)
{
    QString text = velm::text::trimBlank(line);
    if (!text.contains(QLatin1Char('|')) || !text.contains(QLatin1Char('-')))
        return false;
    if (text.startsWith(QLatin1Char('|')))
        text.remove(0, 1);
    if (text.endsWith(QLatin1Char('|')))
        text.chop(1);
    for (const QString &part : text.split(QLatin1Char('|'))) {
        QString cell = velm::text::trimBlank(part);
        if (cell.startsWith(QLatin1Char(':')))
            cell.remove(0, 1);
        if (cell.endsWith(QLatin1Char(':')))
            cell.chop(1);
        // Colons are already gone, so only hyphens count towards the three: ":---:" passes, ":--:"
        // leaves "--" and fails.
        if (cell.size() < 3 || cell.count(QLatin1Char('-')) != cell.size())
            return false;
    }
    return true;
}

QStringList splitTableRow(const QString &line)
{
    QString text = velm::text::trimBlank(line);
    if (text.startsWith(QLatin1Char('|')))
        text.remove(0, 1);
    // A closing "\|" is cell text, so it stays for the loop to unescape.
    if (text.endsWith(QLatin1Char('|')) && !text.endsWith(QLatin1String("\\|")))
        text.chop(1);
    QStringList cells;
    QString cell;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('|')) {
            cell += c;
            continue;
        }
        if (i > 0 && text.at(i - 1) == QLatin1Char('\\')) {
            // The backslash was added to the cell one step earlier; it is taken off again so that
            // "a \| b" becomes "a | b".
            cell.chop(1);
            cell += QLatin1Char('|');
            continue;
        }
        cells.append(velm::text::trimBlank(cell));
        cell.clear();
    }
    // The last cell has no pipe after it. This also means that an empty line gives one empty cell,
    // never an empty list.
    cells.append(velm::text::trimBlank(cell));
    return cells;
}

// Built as the document parser reads such a table back (a cell's defaults filled in, a paragraph
// without attributes), so the tree is kept as it is rather than written as JSON and read again;
// the rows, cells and inline nodes made here are all ones the parser accepts.
std::optional<velm::doc::Node> tableNode(const QList<QStringList> &rows)
{
    const QJsonObject cellAttrs{{QStringLiteral("colspan"), 1},
                                {QStringLiteral("rowspan"), 1},
                                {QStringLiteral("colwidth"), QJsonValue::Null}};
    velm::doc::Node table;
    table.type = QStringLiteral("table");
    table.content.reserve(std::size_t(std::min(rows.size(), maxRows)));
    // Rows past the limit are dropped without failing the table, and so are cells past theirs.
    for (qsizetype r = 0; r < std::min(rows.size(), maxRows); ++r) {
        const QStringList &row = rows.at(r);
        velm::doc::Node tableRow;
        tableRow.type = QStringLiteral("tableRow");
        tableRow.content.reserve(std::size_t(std::min(row.size(), maxCells)));
        for (qsizetype c = 0; c < std::min(row.size(), maxCells); ++c) {
            velm::doc::Node paragraph;
            paragraph.type = QStringLiteral("paragraph");
            paragraph.content = velm::blocks::inlineText(parseInline(row.at(c)));
            velm::doc::Node cell;
            cell.type = r == 0 ? QStringLiteral("tableHeader") : QStringLiteral("tableCell");
            cell.attrs = cellAttrs;
            cell.content.push_back(std::move(paragraph));
            tableRow.content.push_back(std::move(cell));
        }
        if (!tableRow.content.empty())
            table.content.push_back(std::move(tableRow));
    }
    if (table.content.empty())
        return std::nullopt;
    return table;
}

std::optional<QJsonObject> validatedNode(const QJsonObject &node)
{
    // The parser takes whole documents, so the node is wrapped as the only child of one and
    // unwrapped afterwards.
    const QJsonObject document{{QStringLiteral("type"), QStringLiteral("doc")},
                               {QStringLiteral("content"), QJsonArray{node}}};
    const velm::doc::ParseResult parsed = velm::doc::parse(document);
    if (!parsed.document || parsed.document->content.size() != 1)
        return std::nullopt;
    return parsed.document->content.front().toJson();
}

} // namespace velm::markdown
