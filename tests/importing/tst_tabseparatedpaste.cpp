/*
 * Feeds pasted text to the functions that split it into rows, decide whether the rows look like a
 * table and build a table node, and tests separately the guess whether clipboard content comes
 * from a spreadsheet. The main table sends one text through parse, looksLikeTable and tableNode in
 * turn, so a row shows at which step a paste drops out. The two describe overloads flatten results
 * into strings, which keeps expectations short and makes a missing value visible as "none". Size
 * limits are tested from both sides, at the last accepted value and one past it.
 */
#include "importing/tabseparatedpaste.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>

namespace tst_tabseparatedpaste {

namespace {

// Rows written as cells joined by "|" and rows by "/"; "none" for no value.
QString describe(const std::optional<velm::tsv::Rows> &rows)
{
    if (!rows)
        return QStringLiteral("none");
    QStringList out;
    for (const QStringList &row : *rows)
        out.append(row.join(u'|'));
    return out.join(u'/');
}

// QJsonObject keeps its keys sorted, so the compact text is the same for equal tables and can be
// compared as a plain string.
QString describe(const std::optional<QJsonObject> &table)
{
    if (!table)
        return QStringLiteral("none");
    return QString::fromUtf8(QJsonDocument(*table).toJson(QJsonDocument::Compact));
}

// The last row ends in a line feed too. The parser must not count an empty row after it, or the
// 1000-row case would come out as 1001 and be refused.
QString manyRows(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("a\tb\n");
    return text;
}

} // namespace

class TestTabSeparatedPaste : public QObject {
    Q_OBJECT

private slots:
    void parsesAndRecognises_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("spreadsheet");
        QTest::addColumn<QString>("parsed");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<bool>("makesTable");

        // Recognised as tab-separated rows, yet no table: a single row is not enough for
        // tableNode, though looksLikeTable still returns it.
        QTest::newRow("one row of two") << "a\tb" << false << "a|b"
                                        << "a|b" << false;
        QTest::newRow("two by two") << "a\tb\r\nc\td\r\n"
                                    << false << "a|b/c|d"
                                    << "a|b/c|d" << true;
        QTest::newRow("lines without tabs") << "one\ntwo" << false << "one/two"
                                            << "none" << false;
        // The same text as in the row before, now with the spreadsheet flag. Without tabs the text
        // alone gives no hint of a table, so the known origin decides, and one column of two rows
        // is enough.
        QTest::newRow("lines from a spreadsheet") << "one\ntwo" << true << "one/two"
                                                  << "one/two" << true;
        QTest::newRow("one cell from a spreadsheet") << "word" << true << "word"
                                                     << "none" << false;
        // The second row has one cell and the first has two. The short row is returned as it is,
        // not padded, and no table is made from it.
        QTest::newRow("ragged rows") << "a\tb\nc" << false << "a|b/c"
                                     << "a|b/c" << false;
        QTest::newRow("empty first column") << "\tb\n\td" << false << "|b/|d"
                                            << "|b/|d" << false;
        // The fourth line holds a lone tab, which makes two empty cells, and the line after it
        // holds nothing. Both go, because empty rows at the end are cut off; an empty cell beside
        // a filled one stays, as the row above shows.
        QTest::newRow("trailing empty rows") << "a\tb\nc\td\n\t\n\n"
                                             << false << "a|b/c|d"
                                             << "a|b/c|d" << true;
        QTest::newRow("only breaks and tabs") << "\t\n\t\n"
                                              << false << "none"
                                              << "none" << false;
        // Inside quotes a tab and a line feed belong to the cell, so this text has two rows and
        // not three.
        QTest::newRow("quoted tab and line feed") << "\"x\ty\nz\"\tb\nc\td" << false << "x\ty\nz|b/c|d"
                                                  << "x\ty\nz|b/c|d" << true;
        QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\"\tb" << false << "say \"hi\"|b"
                                       << "say \"hi\"|b" << false;
        // A quote opens a quoted cell just at the start of the cell. Here it comes after "a" and
        // stays an ordinary character.
        QTest::newRow("quote inside a cell") << "a\"b\tc" << false << "a\"b|c"
                                             << "a\"b|c" << false;
        QTest::newRow("text after a closing quote") << "\"ab\"c\td" << false << "abc|d"
                                                    << "abc|d" << false;
        // With no closing quote the cell runs to the end of the text and takes the tab and the
        // line feed with it. One cell is left, which is no table.
        QTest::newRow("unclosed quote") << "\"a\tb\nc" << false << "a\tb\nc"
                                        << "none" << false;
        // The empty expectation is a signal to parsesAndRecognises: it checks the row count of
        // 1000 instead of a description that would be thousands of characters long.
        QTest::newRow("1000 rows") << manyRows(1000) << false << ""
                                   << "" << true;
        // One row over the limit gives no value at all, not the first 1000 rows, so a long paste
        // is not cut short unnoticed.
        QTest::newRow("1001 rows") << manyRows(1001) << false << "none"
                                   << "none" << false;
    }

    void parsesAndRecognises()
    {
        QFETCH(QString, text);
        QFETCH(bool, spreadsheet);
        QFETCH(QString, parsed);
        QFETCH(QString, rows);
        QFETCH(bool, makesTable);

        const std::optional<velm::tsv::Rows> all = velm::tsv::parse(text);
        if (!parsed.isEmpty()) {
            QCOMPARE(describe(all), parsed);
            QCOMPARE(describe(velm::tsv::looksLikeTable(text, spreadsheet)), rows);
        } else {
            QVERIFY(all && all->size() == 1000);
        }
        QCOMPARE(velm::tsv::tableNode(text, spreadsheet).has_value(), makesTable);
    }

    void columnLimit_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("makesTable");

        QTest::newRow("100") << 100 << true;
        QTest::newRow("101") << 101 << false;
    }

    void columnLimit()
    {
        QFETCH(int, columns);
        QFETCH(bool, makesTable);

        QStringList cells;
        for (int i = 0; i < columns; ++i)
            cells.append(QString::number(i));
        const QString row = cells.join(u'\t');
        // Two equal rows meet the demands for a second row and for equal widths, so the number of
        // columns is what decides here.
        QCOMPARE(velm::tsv::tableNode(row + u'\n' + row, false).has_value(), makesTable);
    }

    void overlongTextIsNotRead()
    {
        // The limit is 4194304 characters, which is 4 * 1024 * 1024. The text has no tab or line
        // break, so the row and column limits play no part.
        QVERIFY(!velm::tsv::parse(QString(4194305, u'a')).has_value());
        QVERIFY(velm::tsv::parse(QString(4194304, u'a')).has_value());
    }

    void tableNodeShape()
    {
        // The input has the rows "x, line feed, y" with an empty cell, and "c" with "d". The line
        // feed inside a cell becomes a hardBreak between two text nodes, and the empty cell
        // becomes a paragraph without a content member, not one with an empty text.
        QCOMPARE(
            describe(velm::tsv::tableNode(QStringLiteral("\"x\ny\"\t\nc\td"), false)),
            QStringLiteral(
                R"({"content":[)"
                R"({"content":[{"content":[{"content":[{"text":"x","type":"text"},{"type":"hardBreak"},)"
                R"({"text":"y","type":"text"}],"type":"paragraph"}],"type":"tableCell"},)"
                R"({"content":[{"type":"paragraph"}],"type":"tableCell"}],"type":"tableRow"},)"
                R"({"content":[{"content":[{"content":[{"text":"c","type":"text"}],"type":"paragraph"}],)"
                R"("type":"tableCell"},{"content":[{"content":[{"text":"d","type":"text"}],)"
                R"("type":"paragraph"}],"type":"tableCell"}],"type":"tableRow"}],"type":"table"})"));
    }

    void spreadsheetOrigin_data()
    {
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<bool>("origin");

        const QStringList html{QStringLiteral("text/html")};
        // Two things are needed in the HTML: a mark of the spreadsheet and a table tag. The tag in
        // capitals shows that case does not matter. The row "spreadsheet without table" has the
        // mark alone and fails, the plain web table has the tag alone and fails.
        QTest::newRow("google sheets table")
            << html << "<google-sheets-html-origin><TABLE><tr><td>1</td></tr></TABLE>" << QByteArray()
            << true;
        QTest::newRow("excel meta") << html << "<meta name=ProgId content=Excel.Sheet><table>" << QByteArray()
                                    << true;
        QTest::newRow("excel quoted meta")
            << html << "<meta content=\"Excel.Sheet\"><table>" << QByteArray() << true;
        // The HTML has no mark here; the name of a clipboard format gives the origin away.
        QTest::newRow("format name") << QStringList{QStringLiteral(
                                            "application/x-qt-windows-mime;value=\"Biff12\"")}
                                     << "<table>" << QByteArray() << true;
        QTest::newRow("spreadsheet without table")
            << html << "<google-sheets-html-origin><p>x</p>" << QByteArray() << false;
        // With no HTML, the table is looked for in the RTF instead, where \trowd begins a table
        // row.
        QTest::newRow("rtf table rows") << QStringList{QStringLiteral("application/x-libreoffice-tsvc")} << ""
                                        << QByteArray("{\\rtf1\\trowd\\cell}") << true;
        QTest::newRow("plain web table")
            << html << "<table><tr><td>1</td></tr></table>" << QByteArray() << false;
        // The mark is 25 characters long and 262144 blanks follow, so the tag begins at 262169,
        // past the first 256 * 1024 characters. A table that far in is not found.
        QTest::newRow("table too far in")
            << html << "google-sheets-html-origin" + QString(262144, u' ') + "<table>" << QByteArray()
            << false;
    }

    void spreadsheetOrigin()
    {
        QFETCH(QStringList, formats);
        QFETCH(QString, html);
        QFETCH(QByteArray, rtf);
        QFETCH(bool, origin);

        QCOMPARE(velm::html::spreadsheetOrigin(formats, html, rtf), origin);
    }
};

VELM_TEST_MAIN(TestTabSeparatedPaste)

#include "tst_tabseparatedpaste.moc"

} // namespace tst_tabseparatedpaste
