/*
 * Follows a typed search from text to results: tokens, the parsed tree, the SQL with its bound
 * values, and at the end the notes a sample library returns. Most tests are tables, where a _data
 * function lists inputs and expected outcomes and the function of the same name runs once for each
 * row. Trees are compared as short strings made by describe, and compiled queries against a small
 * hand-made context of notebooks, stacks and tags. Only the tests of results and of the library's
 * context open a real library; the first of these shares one sample among all its rows, so a query
 * must leave it unchanged.
 */
#include "notefixture.h"

#include "store/search/querylanguage.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

namespace tst_querylanguage {

using namespace velm::store;

namespace {

// A compact picture of a tree: words as w, exact phrases as "w", fields as key:value, and
// NOT(..), AND(..), OR(..) around their operands.
QString describe(const QueryNode &node)
{
    // Indexed by the numeric value of node.field, so the order here has to be that of the
    // enumerators. A field added or moved there needs the same change here, or the trees show the
    // wrong key.
    static const char *const keywords[] = {"tag", "notebook", "stack",   "intitle", "is",
                                           "has", "created",  "updated", "near"};
    // Describes the children in their stored order, so the expected strings also fix the order of
    // the operands.
    auto joined = [&](const char *op) {
        QStringList parts;
        for (const auto &child : node.children)
            parts.append(describe(child));
        return QString::fromLatin1(op) + u'(' + parts.join(u',') + u')';
    };
    switch (node.kind) {
    case QueryNodeKind::term:
        // The text stands between the quotes as it is, without escapes, so a phrase holding a
        // quote reads as "a"b c" in the tables.
        return node.exact ? u'"' + node.text + u'"' : node.text;
    case QueryNodeKind::field:
        // The square brackets tell a recognised field from a plain word that has a colon in it:
        // [tag:work] against foo:bar.
        return u'[' + QString::fromLatin1(keywords[int(node.field)]) + u':' + node.text + u']';
    case QueryNodeKind::negation:
        return joined("NOT");
    case QueryNodeKind::conjunction:
        return joined("AND");
    case QueryNodeKind::disjunction:
        return joined("OR");
    }
    return {};
}

QString describe(const std::optional<QueryNode> &node)
{
    return node ? describe(*node) : QStringLiteral("<none>");
}

// Counts words and fields but not the operators around them. The limit maxQueryNodes is checked
// against this number.
int leafCount(const QueryNode &node)
{
    if (node.kind == QueryNodeKind::term || node.kind == QueryNodeKind::field)
        return 1;
    int count = 0;
    for (const auto &child : node.children)
        count += leafCount(child);
    return count;
}

// A single word has depth 1 and each operator around it adds one, so NOT(AND(a,b)) has depth 3.
int treeDepth(const QueryNode &node)
{
    int deepest = 0;
    for (const auto &child : node.children)
        deepest = std::max(deepest, treeDepth(child));
    return deepest + 1;
}

QueryContext sampleContext()
{
    // Each entry is an id, a name and the id of its parent, empty for none. The data has two
    // notebooks whose names differ only in case, a chain of three tags from Work through Meetings
    // to Q1, and two tags that are each other's parent.
    QueryContext context;
    context.notebooks = {{"nb-default", "My Notebook", ""},
                         {"nb-work", "Work", "st-office"},
                         {"nb-work2", "WORK", ""},
                         {"nb-plans", "Plans", "st-office"},
                         {"nb-home", "Home", "st-house"}};
    context.stacks = {{"st-house", "House", ""}, {"st-office", "Office", ""}};
    context.tags = {{"t-meet", "Meetings", "t-work"}, {"t-q1", "Q1", "t-meet"},
                    {"t-work", "Work", ""},           {"t-two", "Two Words", ""},
                    {"t-cyc-a", "Loop A", "t-cyc-b"}, {"t-cyc-b", "Loop B", "t-cyc-a"}};
    return context;
}

// Unpacks a bound value that holds a JSON array of ids. Sorting makes the comparison independent
// of the order in which the compiler lists them; text that is not an array gives an empty list.
QStringList jsonIds(const QVariant &value)
{
    QStringList ids;
    for (const auto &v : QJsonDocument::fromJson(value.toString().toUtf8()).array())
        ids.append(v.toString());
    ids.sort();
    return ids;
}

} // namespace

class TestQueryLanguage : public QObject {
    Q_OBJECT
private slots:
    void parsing_data();
    void parsing();
    void leafLimit();
    void depthLimit_data();
    void depthLimit();
    void quotedNamesReadBack_data();
    void quotedNamesReadBack();
    void matchExpressions_data();
    void matchExpressions();
    void dates_data();
    void dates();
    void fieldsCompile_data();
    void fieldsCompile();
    void placeholdersMatchValues_data();
    void placeholdersMatchValues();
    void tagDescendants_data();
    void tagDescendants();
    void termsForHighlighting();
    void resultsOnLibrary_data();
    void resultsOnLibrary();
    void contextOfLibrary();
    void folding();
    // Qt Test calls this by its name, once, after the last test function.
    void cleanupTestCase() { sample.reset(); }

private:
    // Built by the first row of resultsOnLibrary that runs and kept for the rows after it.
    std::unique_ptr<velm::testing::SampleLibrary> sample;
};

void TestQueryLanguage::parsing_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("tree");

    // The first rows have nothing to search for: blanks, a lone operator, an empty group, and
    // quotes around nothing but spaces.
    QTest::newRow("empty") << ""
                           << "<none>";
    QTest::newRow("spaces") << "   \t "
                            << "<none>";
    QTest::newRow("AND alone") << "AND"
                               << "<none>";
    QTest::newRow("empty group") << "( )"
                                 << "<none>";
    QTest::newRow("empty quotes") << "\"  \""
                                  << "<none>";
    QTest::newRow("one word") << "draft"
                              << "draft";
    QTest::newRow("implicit and") << "a b"
                                  << "AND(a,b)";
    QTest::newRow("explicit and") << "a AND b"
                                  << "AND(a,b)";
    QTest::newRow("minus") << "-draft"
                           << "NOT(draft)";
    QTest::newRow("NOT") << "NOT draft"
                         << "NOT(draft)";
    // Negations in front of one operand cancel in pairs, so two of them leave the plain word and
    // no nested NOT.
    QTest::newRow("NOT minus") << "NOT -draft"
                               << "draft";
    QTest::newRow("double minus") << "--draft"
                                  << "draft";
    QTest::newRow("NOT NOT") << "NOT NOT draft"
                             << "draft";
    // Negations are counted for each operand separately: the first draft has two, which cancel,
    // and the second has one, which stays.
    QTest::newRow("even then odd") << "NOT -draft -draft"
                                   << "AND(draft,NOT(draft))";
    // A minus negates only when something follows it directly. Before a space, at the end or
    // before a closing parenthesis it is dropped.
    QTest::newRow("dangling minus") << "- draft"
                                    << "draft";
    QTest::newRow("minus at end") << "draft -"
                                  << "draft";
    QTest::newRow("minus before close") << "(a -) b"
                                        << "AND(a,b)";
    QTest::newRow("minus inside word") << "e-mail"
                                       << "e-mail";
    // OR joins its two neighbours before the implicit AND does, so a b OR c asks for a together
    // with either b or c.
    QTest::newRow("OR binds tighter") << "a b OR c"
                                      << "AND(a,OR(b,c))";
    QTest::newRow("OR then word") << "a OR b c"
                                  << "AND(OR(a,b),c)";
    QTest::newRow("pipe") << "a | b"
                          << "OR(a,b)";
    // Only the upper-case form is an operator. In lower case it is a word to search for like the
    // others.
    QTest::newRow("lower-case or") << "a or b"
                                   << "AND(a,or,b)";
    QTest::newRow("OR without operand") << "a OR"
                                        << "a";
    QTest::newRow("leading OR") << "OR a"
                                << "a";
    QTest::newRow("group") << "(a OR b) c"
                           << "AND(OR(a,b),c)";
    QTest::newRow("negated group") << "-(a b)"
                                   << "NOT(AND(a,b))";
    // Unbalanced parentheses are no error: an open group ends with the text, and a closing one
    // without a partner is ignored.
    QTest::newRow("unclosed group") << "(a b"
                                    << "AND(a,b)";
    QTest::newRow("stray close") << "a ) b"
                                 << "AND(a,b)";
    QTest::newRow("NOT before close") << "(a NOT) b"
                                      << "AND(a,b)";
    QTest::newRow("phrase") << "\"weekly report\""
                            << "\"weekly report\"";
    // Spaces count inside a phrase that has other text, while a phrase of spaces alone, as in an
    // earlier row, is dropped.
    QTest::newRow("phrase kept untrimmed") << "\" pad \""
                                           << "\" pad \"";
    QTest::newRow("unclosed phrase") << "\"to the end"
                                     << "\"to the end\"";
    // A quote ends a phrase only before a space, a parenthesis or the end. The one after a is
    // followed by b, so it belongs to the text.
    QTest::newRow("quote inside phrase") << "\"a\"b c\""
                                         << "\"a\"b c\"";
    // The quote before hi stays in the text, as a letter follows it. The one after hi stands
    // before a space and closes the phrase, which leaves now as a word of its own.
    QTest::newRow("quote before space closes") << "\"say \"hi\" now"
                                               << "AND(\"say \"hi\",now)";
    // Without the backslash this inner quote would close the phrase, because a space follows it. A
    // backslash escapes only a quote or another backslash; before other characters, as two rows
    // down, it stays as typed.
    QTest::newRow("escaped quote") << "\"a\\\" b\""
                                   << "\"a\" b\"";
    QTest::newRow("escaped backslash") << "\"a\\\\\""
                                       << "\"a\\\"";
    QTest::newRow("lone backslash stays") << "\"a\\b\""
                                          << "\"a\\b\"";
    QTest::newRow("phrase closed by paren") << "(\"x y\")"
                                            << "\"x y\"";
    QTest::newRow("control chars are spaces") << "a\tb\nc"
                                              << "AND(a,b,c)";
    QTest::newRow("field") << "tag:work"
                           << "[tag:work]";
    QTest::newRow("keyword case") << "TAG:Work"
                                  << "[tag:Work]";
    QTest::newRow("quoted field value") << "tag:\"two words\""
                                        << "[tag:two words]";
    // With quotes the field exists and has an empty value. Without them, in the next row, the text
    // is not a field at all but a word that ends in a colon.
    QTest::newRow("empty quoted field") << "tag:\"\""
                                        << "[tag:]";
    QTest::newRow("bare field keyword") << "tag:"
                                        << "tag:";
    QTest::newRow("unknown field") << "foo:bar"
                                   << "foo:bar";
    QTest::newRow("leading colon") << ":tag"
                                   << ":tag";
    // Only the first colon separates the key from its value.
    QTest::newRow("value with colons") << "intitle:a:b"
                                       << "[intitle:a:b]";
    // An unknown key takes no quoted value, so the word ends at the quote and a phrase starts
    // there.
    QTest::newRow("unknown field before quote") << "foo:\"x y\""
                                                << "AND(foo:,\"x y\")";
    QTest::newRow("negated field") << "-notebook:x"
                                   << "NOT([notebook:x])";
    // FTS5 operators mean nothing to this parser: the parenthesis after NEAR opens an ordinary
    // group, and the star, caret and braces stay in their words.
    QTest::newRow("fts syntax is text") << "NEAR(a b) c* ^d {title}:e"
                                        << "AND(NEAR,AND(a,b),c*,^d,{title}:e)";
}

void TestQueryLanguage::parsing()
{
    QFETCH(QString, query);
    QFETCH(QString, tree);
    QCOMPARE(describe(parseQuery(query)), tree);
}

void TestQueryLanguage::leafLimit()
{
    QStringList words;
    // Ten words more than the limit, with a field after them, so that fields are shown to count
    // against the same limit as words.
    for (int i = 0; i < maxQueryNodes + 10; ++i)
        words.append(QStringLiteral("w%1").arg(i));
    words.append(QStringLiteral("tag:late"));
    const auto tree = parseQuery(words.join(u' '));
    QVERIFY(tree);
    QCOMPARE(leafCount(*tree), maxQueryNodes);
    // The ones that are kept are the first ones.
    QCOMPARE(tree->children.back().text, QStringLiteral("w%1").arg(maxQueryNodes - 1));

    const auto compiled = compileQuery(*tree, QueryContext());
    // A plain word binds its text twice, once for the note's own index row and once for its files,
    // so the number of leaves also limits the number of bound values.
    QCOMPARE(compiled.values.size(), 2 * maxQueryNodes);
}

void TestQueryLanguage::depthLimit_data()
{
    QTest::addColumn<int>("opened");
    QTest::newRow("one") << 1;
    // The rows around maxQueryDepth catch a limit that is off by one. The last row goes far beyond
    // it to show that deep input neither fails nor builds a deep tree.
    QTest::newRow("below the limit") << maxQueryDepth - 1;
    QTest::newRow("at the limit") << maxQueryDepth;
    QTest::newRow("one more") << maxQueryDepth + 1;
    QTest::newRow("far more") << 500;
}

// Each group nests a conjunction and a disjunction: a0 OR (b0 a1 OR (b1 ... z)).
void TestQueryLanguage::depthLimit()
{
    QFETCH(int, opened);
    QString text;
    // Two rounds give a0 OR (b0 a1 OR (b1 z)). Its five words are twice the rounds plus the final
    // z.
    for (int i = 0; i < opened; ++i)
        text += QStringLiteral("a%1 OR (b%1 ").arg(i);
    text += QStringLiteral("z") + QString(u')').repeated(opened);
    const auto tree = parseQuery(text);
    QVERIFY(tree);
    // Each kept group adds an OR and an AND level above z, so two groups give a depth of 2 * 2 + 1
    // = 5. Beyond the limit only an upper bound is checked, since the remaining words join the
    // innermost group that was kept.
    const int kept = std::min(opened, maxQueryDepth);
    if (opened <= maxQueryDepth)
        QCOMPARE(treeDepth(*tree), 2 * opened + 1);
    else
        QVERIFY(treeDepth(*tree) <= 2 * kept + 1);
    // Dropped parentheses lose no words; only the node limit does.
    QCOMPARE(leafCount(*tree), std::min(2 * opened + 1, maxQueryNodes));
}

void TestQueryLanguage::quotedNamesReadBack_data()
{
    // The names hold the characters that could end a quoted text early or spoil its end. A
    // backslash or a quote in last place is the hardest case, because it stands right before the
    // closing quote.
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "Work";
    QTest::newRow("space") << "two words";
    QTest::newRow("quote and backslash") << "say \"hi\" \\o/";
    QTest::newRow("ends in backslash") << "dir\\";
    QTest::newRow("ends in quote") << "a \"";
    QTest::newRow("paren") << "(x) y";
}

void TestQueryLanguage::quotedNamesReadBack()
{
    QFETCH(QString, name);
    // The name has to come back as one quoted word with the same characters, or a name put into a
    // query by quoteQueryTerm would search for something else.
    const auto tokens = tokenizeQuery(quoteQueryTerm(name));
    QCOMPARE(tokens.size(), 1);
    QCOMPARE(tokens[0].kind, QueryTokenKind::word);
    QVERIFY(tokens[0].quoted);
    QCOMPARE(tokens[0].text, name);

    // The extra word shows that the value ends at its closing quote: if a quote in the name were
    // misread, the value would stop early or swallow next.
    const auto field = tokenizeQuery(QStringLiteral("tag:") + quoteQueryTerm(name) + QStringLiteral(" next"));
    QCOMPARE(field.size(), 2);
    QCOMPARE(field[0].kind, QueryTokenKind::fieldValue);
    QCOMPARE(field[0].value, name);
}

void TestQueryLanguage::matchExpressions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("expected"); // "<none>" for no expression

    // A word that is not exact gets a star, so report also finds reports.
    QTest::newRow("prefix") << "report" << false << ""
                            << "\"report\"*";
    // A single character gets no star and matches only as a whole token.
    QTest::newRow("one code point") << "x" << false << ""
                                    << "\"x\"";
    QTest::newRow("two letters") << "xy" << false << ""
                                 << "\"xy\"*";
    // This letter takes two UTF-16 units in a QString but is one code point, so it is treated like
    // the single letter above.
    QTest::newRow("one astral letter")
        << QString::fromUcs4(U"\U00020000") << false << "" << QString::fromUcs4(U"\"\U00020000\"");
    QTest::newRow("exact") << "report" << true << ""
                           << "\"report\"";
    // Text with a space inside becomes an exact phrase even when the caller did not ask for one.
    // Spaces at the ends are cut off first and do not count, as the row two below shows.
    QTest::newRow("space means phrase") << "weekly report" << false << ""
                                        << "\"weekly report\"";
    QTest::newRow("trimmed") << "  report " << false << ""
                             << "\"report\"*";
    // FTS5 writes a quote inside a string as two quotes, so a"b becomes "a""b" and the text cannot
    // end its string.
    QTest::newRow("quotes doubled") << "a\"b" << false << ""
                                    << "\"a\"\"b\"*";
    QTest::newRow("fts operators stay text") << "NEAR(a" << false << ""
                                             << "\"NEAR(a\"*";
    // The column filter stands outside the quotes, where FTS5 reads it as syntax and not as text
    // to find.
    QTest::newRow("column") << "plan" << false << "title"
                            << "title : \"plan\"*";
    // Text without a letter, digit or other token character gives no expression, which the caller
    // has to handle separately from one that matches nothing.
    QTest::newRow("no token char") << "--- !?" << false << ""
                                   << "<none>";
    QTest::newRow("only quotes") << "\"\"" << false << ""
                                 << "<none>";
    QTest::newRow("private use counts")
        << QString(QChar(0xE000)) << true << "" << QString("\"") + QChar(0xE000) + "\"";
    QTest::newRow("empty") << "" << false << "tags"
                           << "<none>";
}

void TestQueryLanguage::matchExpressions()
{
    QFETCH(QString, text);
    QFETCH(bool, exact);
    QFETCH(QString, column);
    QFETCH(QString, expected);
    const auto got = matchExpression(text, exact, column);
    QCOMPARE(got.value_or(QStringLiteral("<none>")), expected);
    // hasTokenCharacter has to agree with matchExpression for each row, whatever the exact flag
    // and the column are.
    QCOMPARE(hasTokenCharacter(text), expected != u"<none>");
}

void TestQueryLanguage::dates_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("before");
    QTest::addColumn<QDate>("date");

    // A missing sign and > mean the same thing here: both leave before false. Only < sets it.
    QTest::newRow("plain") << "2024-01-05" << true << false << QDate(2024, 1, 5);
    QTest::newRow("short parts") << "2024-1-5" << true << false << QDate(2024, 1, 5);
    QTest::newRow("before") << "<2024-01-05" << true << true << QDate(2024, 1, 5);
    QTest::newRow("after sign") << ">2024-12-31" << true << false << QDate(2024, 12, 31);
    QTest::newRow("leap day") << "2024-02-29" << true << false << QDate(2024, 2, 29);
    // The year needs four digits, while month and day may have one or two. The digits have to be
    // ASCII, and a day that the calendar does not have is refused, not moved to the next month.
    QTest::newRow("two-digit year") << "24-01-05" << false << false << QDate();
    QTest::newRow("no such day") << "2024-02-30" << false << false << QDate();
    QTest::newRow("not a leap year") << "2023-02-29" << false << false << QDate();
    QTest::newRow("with time") << "2024-01-05T10:00" << false << false << QDate();
    QTest::newRow("three-digit month") << "2024-001-05" << false << false << QDate();
    QTest::newRow("empty part") << "2024--05" << false << false << QDate();
    QTest::newRow("non-ascii digits") << QString::fromUtf8("２０２４-01-05") << false << false << QDate();
    QTest::newRow("sign twice") << "<<2024-01-05" << false << false << QDate();
    QTest::newRow("empty") << "" << false << false << QDate();
}

void TestQueryLanguage::dates()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QFETCH(bool, before);
    QFETCH(QDate, date);
    const auto got = parseQueryDate(value);
    QCOMPARE(bool(got), valid);
    // A refused date has no fields to compare, and reading them from an empty optional would be
    // undefined.
    if (!got)
        return;
    QCOMPARE(got->before, before);
    // The expected value is local midnight at the start of the day, so it follows the time zone of
    // the machine that runs the test.
    QCOMPARE(got->ms, QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch());
}

void TestQueryLanguage::fieldsCompile_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("ids"); // ids expected in a bound JSON list, if any

    // The ids travel as one JSON list in one bound value, so the SQL has the same text and a
    // single placeholder however many tags or notebooks match.
    const QString tagSql = "EXISTS (SELECT 1 FROM note_tags nt WHERE nt.note_id = n.id AND nt.tag_id IN "
                           "(SELECT value FROM json_each(?)))";
    const QString nbSql = "n.notebook_id IN (SELECT value FROM json_each(?))";

    // A tag stands for its whole subtree: Work brings in Meetings, and through it Q1.
    QTest::newRow("tag with descendants") << "tag:work" << tagSql << QStringList{"t-meet", "t-q1", "t-work"};
    QTest::newRow("sub tag") << "tag:meetings" << tagSql << QStringList{"t-meet", "t-q1"};
    QTest::newRow("tag fullwidth") << QString::fromUtf8("tag:ＷＯＲＫ") << tagSql
                                   << QStringList{"t-meet", "t-q1", "t-work"};
    QTest::newRow("quoted tag") << "tag:\"two words\"" << tagSql << QStringList{"t-two"};
    // The two tags are each other's parent. The walk has to stop at a tag it has already taken,
    // and each is listed once.
    QTest::newRow("tag cycle ends") << "tag:\"loop a\"" << tagSql << QStringList{"t-cyc-a", "t-cyc-b"};
    // A name that matches nothing compiles to the constant 0, so the condition is false for each
    // note and needs no bound value.
    QTest::newRow("unknown tag") << "tag:nothing"
                                 << "0" << QStringList();
    QTest::newRow("empty tag") << "tag:\"\""
                               << "0" << QStringList();
    // Names are compared after folding, so two notebooks that differ only in case are both
    // searched.
    QTest::newRow("notebooks by folded name")
        << "notebook:work" << nbSql << QStringList{"nb-work", "nb-work2"};
    QTest::newRow("unknown notebook") << "notebook:x"
                                      << "0" << QStringList();
    // The negation of a condition that is false everywhere is true everywhere, so excluding an
    // unknown notebook excludes nothing.
    QTest::newRow("negated unknown notebook") << "-notebook:x"
                                              << "NOT (0)" << QStringList();
    QTest::newRow("stack") << "stack:OFFICE" << nbSql << QStringList{"nb-plans", "nb-work"};
    QTest::newRow("unknown stack") << "stack:garage"
                                   << "0" << QStringList();
    QTest::newRow("is pinned") << "is:PINNED"
                               << "n.is_pinned = 1" << QStringList();
    QTest::newRow("is paper") << "is:paper"
                              << "n.body_kind = 'paper'" << QStringList();
    QTest::newRow("is untagged") << "is:untagged"
                                 << "NOT EXISTS (SELECT 1 FROM note_tags nt WHERE nt.note_id = n.id)"
                                 << QStringList();
    // A value that the field does not know gives no notes and no error.
    QTest::newRow("is starred") << "is:starred"
                                << "0" << QStringList();
    QTest::newRow("has location") << "has:location"
                                  << "n.location IS NOT NULL" << QStringList();
    QTest::newRow("has files") << "has:Attachments"
                               << "EXISTS (SELECT 1 FROM note_resources r WHERE r.note_id = n.id)"
                               << QStringList();
    QTest::newRow("has video") << "has:video"
                               << "0" << QStringList();
    QTest::newRow("bad date") << "created:2024-02-30"
                              << "0" << QStringList();
    QTest::newRow("intitle") << "intitle:weekly"
                             << "n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)"
                             << QStringList();
    // With nothing readable to look for, near falls back to any note that has a location.
    QTest::newRow("near without letters") << "near:\"...\""
                                          << "n.location IS NOT NULL" << QStringList();
    QTest::newRow("word without letters") << "!!!"
                                          << "1" << QStringList();
    // A word without letters is no condition at all, so its negation is not one either. A plain
    // NOT (1) would hide all the notes because of a stray symbol.
    QTest::newRow("negated word without letters") << "-!!!"
                                                  << "1" << QStringList();
    QTest::newRow("intitle without letters") << "intitle:%"
                                             << "1" << QStringList();
}

void TestQueryLanguage::fieldsCompile()
{
    QFETCH(QString, query);
    QFETCH(QString, sql);
    QFETCH(QStringList, ids);
    const auto tree = parseQuery(query);
    QVERIFY(tree);
    const auto compiled = compileQuery(*tree, sampleContext());
    QCOMPARE(compiled.sql, sql);
    // For rows that list ids the bound JSON is unpacked and compared. For the others it is enough
    // that the values and placeholders agree in number.
    if (!ids.isEmpty()) {
        QCOMPARE(compiled.values.size(), 1);
        QCOMPARE(jsonIds(compiled.values[0]), ids);
    } else {
        QCOMPARE(compiled.values.size(), compiled.sql.count(u'?'));
    }
}

// Whatever the user types, the statement only has the shapes the compiler writes itself, and every
// piece of their text travels as a bound value.
void TestQueryLanguage::placeholdersMatchValues_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expectedValue");

    QTest::newRow("sql quote") << "it's"
                               << "\"it's\"*";
    QTest::newRow("sql comment") << "a--b"
                                 << "\"a--b\"*";
    // An empty expected value means that the first bound value is not compared; the general checks
    // in the test still apply.
    QTest::newRow("statement break") << "x'); DROP TABLE notes; --"
                                     << "";
    QTest::newRow("fts column filter") << "title:secret"
                                       << "\"title:secret\"*";
    QTest::newRow("fts star and caret") << "^abc*"
                                        << "\"^abc*\"*";
    QTest::newRow("fts NEAR") << "\"NEAR(a b, 2)\""
                              << "\"NEAR(a b, 2)\"";
    // The space splits the input into two words, and the first bound value is the first of them,
    // brace included.
    QTest::newRow("fts braces") << "{title body}:x"
                                << "\"{title\"*";
    QTest::newRow("doubled quotes") << "\"he said \"\"no\"\"\""
                                    << "";
    QTest::newRow("intitle injection") << "intitle:\"a\" OR body:b\""
                                       << "";
    QTest::newRow("created injection") << "created:2024-01-01'--"
                                       << "";
}

void TestQueryLanguage::placeholdersMatchValues()
{
    QFETCH(QString, query);
    QFETCH(QString, expectedValue);
    const auto tree = parseQuery(query);
    QVERIFY(tree);
    const auto compiled = compileQuery(*tree, sampleContext());
    // A missing or extra value would shift the later ones to the wrong placeholders.
    QCOMPARE(compiled.values.size(), compiled.sql.count(u'?'));

    // The SQL text is built only from the compiler's own pieces: no user text in it.
    QString skeleton = compiled.sql;
    // The order matters: the long pieces go first, since removing the brackets, 1 and 0 earlier
    // would break them up so that they no longer matched. Whatever is left at the end did not come
    // from the compiler.
    for (const QString &piece :
         {QStringLiteral("(n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) OR ") +
              noteFilesMatchCondition() + u')',
          QStringLiteral("n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)"), QStringLiteral("NOT ("),
          QStringLiteral(" AND "), QStringLiteral(" OR "), QStringLiteral("("), QStringLiteral(")"),
          QStringLiteral("1"), QStringLiteral("0")})
        skeleton.remove(piece);
    QVERIFY2(skeleton.isEmpty(), qPrintable(compiled.sql));

    // Every FTS value is exactly one FTS5 string, optionally with a column and a prefix star.
    for (const auto &value : compiled.values) {
        QString text = value.toString();
        // The prefix "title : " is eight characters long, which is what mid drops. This is the
        // only column the queries in the table can ask for.
        if (text.startsWith(u"title : "))
            text = text.mid(8);
        if (text.endsWith(u'*'))
            text.chop(1);
        QVERIFY2(text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"'), qPrintable(text));
        // After the doubled quotes are removed no quote may remain, since a single one would end
        // the FTS5 string and let the rest be read as syntax. For "a""b" the inner text a""b
        // becomes ab and passes.
        QString inner = text.mid(1, text.size() - 2);
        QVERIFY2(!inner.replace(QStringLiteral("\"\""), QString()).contains(u'"'), qPrintable(text));
    }
    if (!expectedValue.isEmpty())
        QCOMPARE(compiled.values.value(0).toString(), expectedValue);
}

void TestQueryLanguage::tagDescendants_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("root") << "Work" << QStringList{"t-meet", "t-q1", "t-work"};
    // The name is trimmed and folded before it is looked up, so neither the spaces nor the case
    // matter.
    QTest::newRow("middle") << " meetings " << QStringList{"t-meet", "t-q1"};
    QTest::newRow("leaf") << "q1" << QStringList{"t-q1"};
    QTest::newRow("cycle") << "loop b" << QStringList{"t-cyc-a", "t-cyc-b"};
    QTest::newRow("none") << "nope" << QStringList();
}

void TestQueryLanguage::tagDescendants()
{
    QFETCH(QString, name);
    QFETCH(QStringList, ids);
    QStringList got = tagWithDescendantIds(name, sampleContext());
    // Checked before sorting and comparing, so that an id listed twice, as a cycle could cause,
    // gives a failure of its own.
    QCOMPARE(got.size(), QSet<QString>(got.begin(), got.end()).size());
    got.sort();
    QCOMPARE(got, ids);
}

void TestQueryLanguage::termsForHighlighting()
{
    const auto tree = parseQuery(QStringLiteral("alpha (beta OR \"gamma delta\") -omega tag:work NOT zeta"));
    QVERIFY(tree);
    // Both sides of an OR are kept, and a phrase stays one term. Negated words and field values
    // are left out, as they are not text that a matching note is expected to show.
    QCOMPARE(queryTerms(*tree), (QStringList{"alpha", "beta", "gamma delta"}));
}

void TestQueryLanguage::folding()
{
    // foldText drops case and diacritics but keeps the spaces at the ends. foldName also trims,
    // and turns full-width letters and signs into their ASCII forms.
    QCOMPARE(foldText(QString::fromUtf8("Crème BRÛLÉE")), QStringLiteral("creme brulee"));
    QCOMPARE(foldText(QStringLiteral(" A ")), QStringLiteral(" a "));
    QCOMPARE(foldName(QString::fromUtf8("  Ｗｏｒｋ！ ")), QStringLiteral("work!"));
    // Composed and decomposed forms of one name fold alike.
    QCOMPARE(foldName(QString::fromUtf8("Caf\u00e9")), foldName(QString::fromUtf8("Cafe\u0301")));
}

void TestQueryLanguage::resultsOnLibrary_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("titles"); // live notes that match, in title order

    // The sample has eight notes, and these are the seven that a listing shows. Queries that put
    // no real condition on the notes have to return this list.
    const QStringList live{"Holiday", "Index",  "Meeting notes", "Q1 planning",
                           "Recipe",  "Sketch", "Weekly report"};
    QTest::newRow("word") << "report" << QStringList{"Index", "Weekly report"};
    QTest::newRow("prefix") << "fig" << QStringList{"Weekly report"};
    QTest::newRow("prefix of title and file name") << "rec" << QStringList{"Recipe"};
    QTest::newRow("one letter is no prefix") << "r" << QStringList();
    QTest::newRow("phrase") << "\"sales figures\"" << QStringList{"Weekly report"};
    QTest::newRow("phrase in another order") << "\"figures sales\"" << QStringList();
    // A phrase gets no prefix star even when its closing quote is missing, so fig does not reach
    // figures.
    QTest::newRow("unclosed phrase is exact") << "\"sales fig" << QStringList();
    QTest::newRow("OR") << "roadmap OR fjords" << QStringList{"Holiday", "Meeting notes"};
    QTest::newRow("parentheses") << "(roadmap OR budget) -tag:q1" << QStringList{"Meeting notes"};
    QTest::newRow("unbalanced open") << "(roadmap" << QStringList{"Meeting notes"};
    QTest::newRow("unbalanced close") << "roadmap ) )" << QStringList{"Meeting notes"};
    QTest::newRow("ann and not roadmap") << "ann -roadmap" << QStringList{"Q1 planning"};
    QTest::newRow("trash never listed") << "secret" << QStringList();
    QTest::newRow("diacritics folded") << "creme brulee" << QStringList{"Recipe"};
    QTest::newRow("file text") << "caramel" << QStringList{"Recipe"};
    QTest::newRow("alt text") << "beach" << QStringList{"Holiday"};
    QTest::newRow("heading") << "packing" << QStringList{"Holiday"};
    QTest::newRow("tag name is text too") << "meetings" << QStringList{"Meeting notes"};
    QTest::newRow("tag tree") << "tag:work" << QStringList{"Meeting notes", "Q1 planning", "Weekly report"};
    QTest::newRow("tag fullwidth") << QString::fromUtf8("tag:ＭＥＥＴＩＮＧＳ")
                                   << QStringList{"Meeting notes", "Q1 planning"};
    // The exact complement of the row for tag:work: three notes there and four here make up the
    // seven live ones.
    QTest::newRow("not tag") << "-tag:work" << QStringList{"Holiday", "Index", "Recipe", "Sketch"};
    QTest::newRow("notebook") << "notebook:OFFICE" << QStringList{"Meeting notes", "Weekly report"};
    QTest::newRow("unknown notebook") << "notebook:x" << QStringList();
    QTest::newRow("not unknown notebook") << "-notebook:x" << live;
    QTest::newRow("stack") << "stack:company" << QStringList{"Meeting notes", "Q1 planning", "Weekly report"};
    QTest::newRow("is pinned") << "is:pinned" << QStringList{"Weekly report"};
    QTest::newRow("is paper") << "is:paper" << QStringList{"Sketch"};
    QTest::newRow("is untagged") << "is:untagged" << QStringList{"Holiday", "Index", "Sketch"};
    QTest::newRow("has image") << "has:image" << QStringList{"Holiday"};
    QTest::newRow("has pdf") << "has:pdfs" << QStringList{"Recipe"};
    QTest::newRow("has attachments") << "has:attachments" << QStringList{"Holiday", "Recipe"};
    QTest::newRow("has location") << "has:location" << QStringList{"Holiday"};
    QTest::newRow("near place") << "near:oslo" << QStringList{"Holiday"};
    QTest::newRow("near nothing readable") << "near:\"...\"" << QStringList{"Holiday"};
    QTest::newRow("intitle prefix") << "intitle:plan" << QStringList{"Q1 planning"};
    QTest::newRow("intitle phrase") << "intitle:\"weekly report\"" << QStringList{"Weekly report"};
    QTest::newRow("intitle is only the title") << "intitle:roadmap" << QStringList();
    // The day given is itself excluded after < and included without a sign, since both compare
    // with the start of that day.
    QTest::newRow("created before") << "created:<2024-01-15" << QStringList{"Weekly report"};
    QTest::newRow("created on or after") << "created:2024-02-15" << QStringList{"Holiday", "Sketch"};
    QTest::newRow("updated after") << "updated:>2024-03-02" << QStringList{"Holiday", "Q1 planning"};
    QTest::newRow("bad date") << "created:2024-02-30" << QStringList();
    // The whole text goes to FTS5 as one string, which its tokenizer splits at the colon, so the
    // note has to hold owner followed by ann.
    QTest::newRow("unknown field is a word") << "owner:ann" << QStringList{"Q1 planning"};
    QTest::newRow("symbols only match all") << "!!! ***" << live;
    QTest::newRow("fts star typed") << "roadmap*" << QStringList{"Meeting notes"};
    QTest::newRow("fts caret typed") << "^sales" << QStringList{"Weekly report"};
    // Taken as a column filter this would find Meeting notes. As quoted text it asks for body
    // followed by roadmap, which no note has.
    QTest::newRow("fts column filter typed") << "body:roadmap" << QStringList();
    QTest::newRow("fts NEAR typed") << "\"NEAR(roadmap ann)\"" << QStringList();
    // The plus sign has no token character and becomes a condition that is always true, so the two
    // words around it decide.
    QTest::newRow("fts plus typed") << "budget + 5000" << QStringList{"Q1 planning"};
    QTest::newRow("quote in phrase") << "\"see \"plan\" (draft)\"" << QStringList{"Q1 planning"};
    QTest::newRow("sql text typed") << "x'); DROP TABLE notes; --" << QStringList();
    // The words within the limit all match one note. Were the last one not dropped, the implicit
    // AND would leave the list empty.
    QTest::newRow("65th word dropped")
        << QStringLiteral("sales ").repeated(maxQueryNodes) + "nonexistent" << QStringList{"Weekly report"};
}

void TestQueryLanguage::resultsOnLibrary()
{
    QFETCH(QString, query);
    QFETCH(QStringList, titles);
    // Created once and then shared, so the rows do not each pay for building a library.
    if (!sample)
        sample = std::make_unique<velm::testing::SampleLibrary>();
    const auto notes = sample->library().notes(Scope{}, query, NoteSort::title, true);
    QStringList got = velm::testing::SampleLibrary::titles(notes);
    // Sorted here to compare with the expected lists, so this test does not check the order in
    // which the library returns the notes.
    got.sort();
    QCOMPARE(got, titles);
    // Whatever was typed, the library is intact.
    QCOMPARE(queryValue(sample->library().database(), "SELECT count(*) FROM notes").toInt(), 8);
}

void TestQueryLanguage::contextOfLibrary()
{
    velm::testing::NoteFixture fixture;
    // The stacks, notebooks and tags are each created against their alphabetical order or with
    // mixed case, so a context in creation order or in plain code point order would fail the
    // comparison.
    const QString stack = fixture.stack("Zed stack");
    fixture.stack("alpha stack");
    const QString zebra = fixture.notebook("zebra", stack);
    fixture.notebook("Apple");
    const QString parent = fixture.tag("b-parent");
    fixture.tag("A-child", parent);

    const QueryContext context = fixture.library().queryContext();
    QStringList notebooks, stacks, tags;
    // The ids are made at run time, so a known parent is replaced by a fixed label before the
    // lists are compared. An unexpected parent would show up as its raw id.
    for (const auto &e : context.notebooks)
        notebooks.append(e.name + u'/' + (e.parentId == stack ? QStringLiteral("stack") : e.parentId));
    for (const auto &e : context.stacks)
        stacks.append(e.name);
    for (const auto &e : context.tags)
        tags.append(e.name + u'/' + (e.parentId == parent ? QStringLiteral("parent") : e.parentId));
    // My Notebook was not created here and comes first, ahead of Apple. The others follow by name
    // without regard to case, which is also why alpha stack stands before Zed stack.
    QCOMPARE(notebooks, (QStringList{"My Notebook/", "Apple/", "zebra/stack"}));
    QCOMPARE(stacks, (QStringList{"alpha stack", "Zed stack"}));
    QCOMPARE(tags, (QStringList{"A-child/parent", "b-parent/"}));
    // Ties the name to its id: the lists above would not notice if the entries carried the wrong
    // ids.
    QCOMPARE(context.notebooks.last().id, zebra);
}

VELM_TEST_GUILESS_MAIN(TestQueryLanguage)

#include "tst_querylanguage.moc"

} // namespace tst_querylanguage
