/*
 * Reads pasted tab-separated text into rows of cells, writes rows back out, and judges from
 * clipboard data whether a spreadsheet was the source. Both looksLikeTable and tableNode get their
 * rows from parse and then apply their own size tests, refusing by returning nothing. tableNode
 * goes on to build nested JSON, with cellParagraph filling each cell, while fromRows relies on
 * field for quoting that parse can undo. No state is kept between calls, and spreadsheetOrigin
 * works apart from the rest.
 */
#include "importing/tabseparatedpaste.h"

#include <QJsonArray>
#include <algorithm>

namespace velm::tsv {

namespace {

constexpr qsizetype maxTextLength = 4194304;
constexpr std::size_t maxRows = 1000;
constexpr qsizetype maxColumns = 100;

bool allEmpty(const QStringList &row)
{
    return std::all_of(row.begin(), row.end(), [](const QString &cell) { return cell.isEmpty(); });
}

// Line feeds turn into hardBreak nodes and empty parts give no text node, so "a\n\nb" becomes
// text, break, break, text. An empty cell leaves a paragraph without a "content" key.
QJsonObject cellParagraph(const QString &text)
{
    QJsonObject paragraph{{QStringLiteral("type"), QStringLiteral("paragraph")}};
    QJsonArray inline_;
    const QStringList parts = text.split(u'\n');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            inline_.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("hardBreak")}});
        if (!parts[i].isEmpty())
            inline_.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                       {QStringLiteral("text"), parts[i]}});
    }
    if (!inline_.isEmpty())
        paragraph.insert(QStringLiteral("content"), inline_);
    return paragraph;
}

} // namespace

std::optional<Rows> parse(const QString &given)
{
    if (given.size() > maxTextLength)
        return std::nullopt;
    QString text = given;
    // Pairs must go first: replacing lone carriage returns before them would turn each CR LF into
    // two row ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');

    Rows rows;
    QString cell;
    QStringList row;
    bool atFieldStart = true;
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            // A doubled quote inside a quoted cell stands for one quote, and the second is skipped
            // so that it can't close the cell. If no closing quote comes, the rest of the text,
            // tabs and line breaks included, ends up in this cell.
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                cell += c;
            }
            continue;
        }
        // A quote opens quoting only as the first character of a cell; in 5"x it is kept as plain
        // text.
        if (c == u'"' && atFieldStart) {
            inQuotes = true;
            atFieldStart = false;
        } else if (c == u'\t') {
            row.append(std::exchange(cell, QString()));
            atFieldStart = true;
        } else if (c == u'\n') {
            // The pending cell is added even when empty, so no stored row is without cells;
            // tableNode depends on this when it calls front() on each row.
            row.append(std::exchange(cell, QString()));
            rows.push_back(std::exchange(row, QStringList()));
            atFieldStart = true;
        } else {
            cell += c;
            atFieldStart = false;
        }
    }
    // Picks up a last line that has no line break after it. Text ending in a line break leaves
    // both empty and adds no row.
    if (!cell.isEmpty() || !row.isEmpty()) {
        row.append(cell);
        rows.push_back(row);
    }
    while (!rows.empty() && allEmpty(rows.back()))
        rows.pop_back();
    // The row limit is tested after trailing empty rows are gone, so they don't count. Callers may
    // take a returned value to hold at least one row.
    if (rows.empty() || rows.size() > maxRows)
        return std::nullopt;
    return rows;
}

std::optional<Rows> looksLikeTable(const QString &text, bool fromSpreadsheet)
{
    const bool considered =
        text.contains(u'\t') || (fromSpreadsheet && (text.contains(u'\n') || text.contains(u'\r')));
    if (!considered)
        return std::nullopt;
    std::optional<Rows> rows = parse(text);
    if (!rows)
        return std::nullopt;
    qsizetype cells = 0;
    for (const QStringList &row : *rows)
        cells += row.size();
    // Counts cells over all rows, which may differ in length: "a\tb" passes with two, while "a\n"
    // from a spreadsheet has one and is refused.
    if (cells < 2)
        return std::nullopt;
    return rows;
}

std::optional<QJsonObject> tableNode(const QString &text, bool fromSpreadsheet)
{
    if (!fromSpreadsheet && !text.contains(u'\t'))
        return std::nullopt;
    const std::optional<Rows> rows = parse(text);
    if (!rows)
        return std::nullopt;
    const qsizetype columns = rows->front().size();
    const bool rectangular = std::all_of(rows->begin(), rows->end(),
                                         [columns](const QStringList &row) { return row.size() == columns; });
    if (!rectangular || columns > maxColumns)
        return std::nullopt;
    const qsizetype rowCount = qsizetype(rows->size());
    // A spreadsheet may give a single row or column, such as 1 x 2 or 3 x 1, but not a lone cell.
    // Other text needs two of each, so one line with a tab in it makes no table.
    if (fromSpreadsheet ? rowCount * columns < 2 : (rowCount < 2 || columns < 2))
        return std::nullopt;
    if (std::none_of(rows->begin(), rows->end(),
                     [](const QStringList &row) { return !row.front().isEmpty(); }))
        return std::nullopt;

    QJsonArray tableRows;
    for (const QStringList &row : *rows) {
        QJsonArray cells;
        for (const QString &cell : row)
            cells.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tableCell")},
                                     {QStringLiteral("content"), QJsonArray{cellParagraph(cell)}}});
        tableRows.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tableRow")},
                                     {QStringLiteral("content"), cells}});
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("table")},
                       {QStringLiteral("content"), tableRows}};
}

QString field(const QString &text)
{
    QString out = text;
    // Done before the quoting test, so a line feed alone never causes quotes. With quotes, 5"x
    // becomes "5""x", which parse reads back as 5"x.
    out.replace(u'\n', u' ');
    if (!out.contains(u'\t') && !out.contains(u'"'))
        return out;
    out.replace(QLatin1String("\""), QLatin1String("\"\""));
    return u'"' + out + u'"';
}

QString fromRows(const Rows &rows)
{
    QString out;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                out += u'\t';
            out += field(row[i]);
        }
        out += u'\n';
    }
    return out;
}

} // namespace velm::tsv

namespace velm::html {

bool spreadsheetOrigin(const QStringList &formats, const QString &html, const QByteArray &rtf)
{
    // Both the origin marks and the table tag are looked for in this lowered prefix only.
    const QString lowered = html.left(262144).toLower();
    bool marked = lowered.contains(QLatin1String("google-sheets-html-origin")) ||
                  lowered.contains(QLatin1String("urn:schemas-microsoft-com:office:excel")) ||
                  lowered.contains(QLatin1String("content=excel.sheet")) ||
                  lowered.contains(QLatin1String("content=\"excel.sheet"));
    if (!marked) {
        static const char *const names[] = {"excel",       "openoffice", "libreoffice",
                                            "spreadsheet", "biff",       "com.apple.iwork"};
        // Names match on any part, whatever the case: a format called "Biff8" counts through
        // "biff".
        for (const QString &format : formats) {
            const QString name = format.toLower();
            if (std::any_of(std::begin(names), std::end(names),
                            [&name](const char *part) { return name.contains(QLatin1String(part)); })) {
                marked = true;
                break;
            }
        }
    }
    if (!marked)
        return false;
    if (lowered.contains(QLatin1String("<table")))
        return true;
    // A marked origin isn't enough without a table: when the HTML shows none, an RTF row
    // definition will do.
    return rtf.left(4194304).contains("\\trowd");
}

} // namespace velm::html
