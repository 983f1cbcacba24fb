/*
 * Exercises the Markdown table reader at three steps: recognising a delimiter row, splitting a
 * line into cells, and building a document node from rows of cell text. Node building is judged
 * against a reference, plainTableNode, which goes through JSON and validatedNode. Both results are
 * compared as compact JSON, and the reader's node must also equal the tree that the document
 * parser reads back. The reference applies the same caps, 1000 rows and 100 cells a row, that
 * limits() expects of the reader.
 */
#include "importing/markdown/tables.h"

#include "document/blocks.h"
#include "document/parse.h"
#include "importing/markdown/inline.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

namespace tst_tables {

namespace {

// The table built the plain way, as JSON checked by the document parser, which the reader's own
// table building must match.
std::optional<QJsonObject> plainTableNode(const QList<QStringList> &rows)
{
    QJsonArray tableRows;
    // Rows past 1000 and cells past 100 are dropped without an error, so an oversized table still
    // gives a node. These numbers must change together with the reader's, or the two forms part
    // ways.
    for (qsizetype r = 0; r < std::min<qsizetype>(rows.size(), 1000); ++r) {
        QJsonArray cells;
        for (qsizetype c = 0; c < std::min<qsizetype>(rows.at(r).size(), 100); ++c) {
            QJsonObject paragraph{{QStringLiteral("type"), QStringLiteral("paragraph")}};
            QJsonArray content;
            for (const velm::doc::Node &node :
                 velm::blocks::inlineText(velm::markdown::parseInline(rows.at(r).at(c))))
                content.append(node.toJson());
            // A cell without inline content becomes a paragraph that has no "content" key, not one
            // with an empty array.
            if (!content.isEmpty())
                paragraph.insert(QStringLiteral("content"), content);
            // Row 0 is the header by position alone. The rows passed in hold no delimiter row, so
            // row 1 is already body text.
            cells.append(QJsonObject{
                {QStringLiteral("type"),
                 r == 0 ? QStringLiteral("tableHeader") : QStringLiteral("tableCell")},
                {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("colspan"), 1},
                                                      {QStringLiteral("rowspan"), 1},
                                                      {QStringLiteral("colwidth"), QJsonValue::Null}}},
                {QStringLiteral("content"), QJsonArray{paragraph}}});
        }
        // A row with no strings adds no tableRow, while a row holding one empty string adds a row
        // with one empty cell.
        if (!cells.isEmpty())
            tableRows.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tableRow")},
                                         {QStringLiteral("content"), cells}});
    }
    // The optional comes straight from the document's validation, so callers have to check it
    // before they dereference it.
    return velm::markdown::validatedNode(QJsonObject{{QStringLiteral("type"), QStringLiteral("table")},
                                                     {QStringLiteral("content"), tableRows}});
}

} // namespace

// Qt Test runs the private slots. A slot named X_data fills the table for slot X, which then runs
// once per row, and the column names and types there must match the QFETCH calls in X.
class TablesTest : public QObject {
    Q_OBJECT

private slots:
    void delimiterRow_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain") << "|---|---|" << true;
        QTest::newRow("colons") << "| :--- | ---: | :---: |" << true;
        QTest::newRow("no outer pipes") << "--- | ---" << true;
        QTest::newRow("two hyphens") << "|--|---|" << false;
        // The cell ":-:" is three characters long and is still refused, so colons don't stand in
        // for hyphens. ":---" passes above because it has three hyphens besides its colon.
        QTest::newRow("colon counts against length") << "|:-:|" << false;
        // In Markdown a bare "---" can also be a thematic break or a heading underline, so a pipe
        // is required.
        QTest::newRow("no pipe") << "---" << false;
        QTest::newRow("other character") << "|-x-|" << false;
        // The second cell is empty, and one bad cell refuses the whole row even though the first
        // is valid.
        QTest::newRow("empty cell") << "|---||" << false;
    }
    void delimiterRow()
    {
        QFETCH(QString, line);
        QFETCH(bool, expected);
        QCOMPARE(velm::markdown::isDelimiterRow(line), expected);
    }

    void splitRow_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two cells") << "| a | b |" << QStringList{"a", "b"};
        // The C++ literal holds one backslash before the pipe. The split resolves the escape, so
        // the cell comes out as "a | b" without the backslash.
        QTest::newRow("escaped pipe") << "| a \\| b | c |" << QStringList{"a | b", "c"};
        // The last pipe is escaped, so it belongs to the cell and isn't taken for the closing
        // pipe. The spaces around the cell's text are trimmed.
        QTest::newRow("escaped pipe at the end") << "| a \\|" << QStringList{"a |"};
        // The two pipes count as the outer ones with empty text between them, which makes one
        // empty cell rather than none.
        QTest::newRow("two pipes only") << "||" << QStringList{""};
        QTest::newRow("empty cells kept") << "| a || c |" << QStringList{"a", "", "c"};
        QTest::newRow("no closing pipe") << "| a | b" << QStringList{"a", "b"};
    }
    void splitRow()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        QCOMPARE(velm::markdown::splitTableRow(line), expected);
    }

    void nodeKeepsRowLengthsAndMarks()
    {
        // The rows have two, one and three cells. They must stay that way: short rows are not
        // padded to the header's width and long ones are not cut to it.
        const auto node = velm::markdown::tableNode({{"a", "**b**"}, {"1"}, {"1", "2", "3"}});
        QVERIFY(node.has_value());
        const QJsonArray rows = node->toJson().value(QLatin1String("content")).toArray();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(1).toObject().value(QLatin1String("content")).toArray().size(), 1);
        QCOMPARE(rows.at(2).toObject().value(QLatin1String("content")).toArray().size(), 3);
        const QJsonObject header =
            rows.at(0).toObject().value(QLatin1String("content")).toArray().at(1).toObject();
        QCOMPARE(header.value(QLatin1String("type")).toString(), QStringLiteral("tableHeader"));
        // Steps from the header cell to its paragraph and on to the text node. The asterisks must
        // be gone from the text and show up as a bold mark instead.
        const QJsonObject text = header.value(QLatin1String("content"))
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value(QLatin1String("content"))
                                     .toArray()
                                     .at(0)
                                     .toObject();
        QCOMPARE(text.value(QLatin1String("text")).toString(), QStringLiteral("b"));
        QCOMPARE(text.value(QLatin1String("marks"))
                     .toArray()
                     .at(0)
                     .toObject()
                     .value(QLatin1String("type"))
                     .toString(),
                 QStringLiteral("bold"));
    }

    void nodeEqualsThePlainForm_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        // Cells reach tableNode already split, so the bare pipe inside `a|b` is ordinary text here
        // and no longer a separator.
        QTest::newRow("marks, links, code")
            << QList<QStringList>{{"**a**", "_b_ ~~c~~"},
                                  {"[x](https://e.org/a)", "`a|b`", "<https://e.org>"},
                                  {"www.example.org", "a  \\\\ b", "&amp; &copy; &#x1F600;"}};
        // Covers rows of one and two empty cells, a lone surrogate that isn't valid UTF-16 by
        // itself, an "e" followed by a combining accent, and an emoji outside the basic plane.
        QTest::newRow("empty and odd cells") << QList<QStringList>{
            {""}, {"", ""}, {QString(QChar(0xD800)) + "x", QString::fromUtf8("e\xCC\x81 😀")}};
        // No expected output is written for this case. It asks that both builders treat the script
        // link and the raw tag alike.
        QTest::newRow("refused link scheme")
            << QList<QStringList>{{"[x](javascript:alert(1))", "<b>raw</b>"}};
        // Cells drawn from the characters inline Markdown reacts to.
        const QString alphabet = QStringLiteral("ab *_~`[]()<>!&#;:/\\.w");
        // The fixed seed gives the same table on each run, so a failure can be repeated. Adding or
        // moving a draw changes the cells generated after it.
        QRandomGenerator random(7);
        QList<QStringList> generated;
        for (int r = 0; r < 40; ++r) {
            QStringList row;
            // The bound is drawn afresh at each check. c = 0 always passes and c = 4 never does,
            // so a row has one to four cells.
            for (int c = 0; c < 1 + int(random.bounded(4)); ++c) {
                QString cell;
                // The first draw may be 0, which leaves the cell empty. The longest possible cell
                // has 23 characters.
                for (int i = 0; i < int(random.bounded(24)); ++i)
                    cell += alphabet.at(random.bounded(int(alphabet.size())));
                row.append(cell);
            }
            generated.append(row);
        }
        QTest::newRow("generated") << generated;
    }
    void nodeEqualsThePlainForm()
    {
        QFETCH(QList<QStringList>, rows);
        const auto fast = velm::markdown::tableNode(rows);
        const auto plain = plainTableNode(rows);
        QVERIFY(plain.has_value());
        QVERIFY(fast.has_value());
        // QJsonObject keeps its keys sorted, so the order in which the two builders insert them
        // can't cause a difference.
        QCOMPARE(QJsonDocument(fast->toJson()).toJson(QJsonDocument::Compact),
                 QJsonDocument(*plain).toJson(QJsonDocument::Compact));
        // Documents take the tree as it is, so it must be the very tree the parser reads back.
        const velm::doc::ParseResult read =
            velm::doc::parse(QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")},
                                         {QStringLiteral("content"), QJsonArray{fast->toJson()}}});
        // The parser's own error text becomes the failure message, which says why the tree was
        // refused.
        QVERIFY2(read.document, qPrintable(read.error));
        QCOMPARE(read.document->content.size(), std::size_t(1));
        QVERIFY(read.document->content.front() == *fast);
    }

    void limits()
    {
        QList<QStringList> rows;
        QStringList wide;
        // Goes one past each cap: 101 cells in the first row and 1001 rows. The other rows have a
        // single cell each, which keeps the table small.
        for (int c = 0; c < 101; ++c)
            wide.append(QString::number(c));
        for (int r = 0; r < 1001; ++r)
            rows.append(r == 0 ? wide : QStringList{QString::number(r)});
        const auto node = velm::markdown::tableNode(rows);
        QVERIFY(node.has_value());
        // The surplus row and cell are cut off, and the rest still makes a table.
        QCOMPARE(node->content.size(), std::size_t(1000));
        QCOMPARE(node->content.front().content.size(), std::size_t(100));
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included below
// it, in the same namespace.
VELM_TEST_GUILESS_MAIN(TablesTest)

#include "tst_tables.moc"

} // namespace tst_tables
