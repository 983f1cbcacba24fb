/*
 * Checks the folding and search-match helpers of the editor core. For folding, small JSON builders
 * assemble a document, editorfixture::blocksOf turns it into a flat record list, and a helper's
 * answer for those records is compared with a fixed expectation. Indexes in the tables count text
 * blocks and rules in document order, whatever their nesting; quotes, lists and toggles get no
 * record of their own. The match tests search a plain QTextDocument instead and need no JSON.
 */
#include "editorfixture.h"

#include "editor/core/folding/folding.h"
#include "editor/core/text/textdocument.h"
#include "tests/testmain.h"

#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_folding {

using velm::blocks::Block;

namespace {

// The content is pasted in as it is, so callers put the commas between blocks themselves.
QByteArray doc(const QByteArray &content)
{
    return R"({"type":"doc","content":[)" + content + "]}";
}

// The text goes into the JSON unescaped, so it must hold no quotes or backslashes. The collapsed
// attribute is written only when set, so open headings are tested with the attribute absent.
QByteArray heading(int level, const QByteArray &text, bool collapsed = false)
{
    return R"({"type":"heading","attrs":{"level":)" + QByteArray::number(level) +
           (collapsed ? R"(,"collapsed":true)" : "") + R"(},"content":[{"type":"text","text":")" + text +
           R"("}]})";
}

QByteArray para(const QByteArray &text)
{
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}

// The texts of the hidden entries, for readable comparisons.
QStringList hiddenTexts(const velm::blocks::BlockList &records)
{
    const QList<bool> hidden = velm::editor::hiddenEntries(records);
    QStringList out;
    for (size_t i = 0; i < records.size(); ++i) {
        // The two lists run in step: flag i belongs to record i. The cast is there because the
        // records count in size_t while QList is indexed by qsizetype.
        if (hidden[qsizetype(i)])
            out.append(records[i].plainText());
    }
    return out;
}

} // namespace

// Qt Test runs the private slots and calls a test once for each row of the slot with the same name
// plus _data. Column names are looked up as strings at run time, so they must match the QFETCH
// names exactly.
class FoldingTest : public QObject {
    Q_OBJECT

private slots:
    void hidden_data();
    void hidden();
    void toggleHeadsMarkFirstBlocks();
    void sectionExtents_data();
    void sectionExtents();
    void hidersName_data();
    void hidersName();
    void matches_data();
    void matches();
    void matchesStopAt2000();
};

void FoldingTest::hidden_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("hidden");
    QTest::newRow("nothing folded") << doc(heading(1, "A") + "," + para("a")) << QStringList();
    // B is level 3, deeper than the folded 2, so it goes with the section. C is level 2 again and
    // ends it.
    QTest::newRow("collapsed h2 hides h3 and stops at next h2")
        << doc(heading(2, "A", true) + "," + para("a") + "," + heading(3, "B") + "," + para("b") + "," +
               heading(2, "C") + "," + para("c"))
        << QStringList{"a", "B", "b"};
    QTest::newRow("collapsed h2 stops at h1")
        << doc(heading(2, "A", true) + "," + para("a") + "," + heading(1, "C") + "," + para("c"))
        << QStringList{"a"};
    // B is hidden by A, not by its own flag. The paragraph falls under both folds and is still
    // listed once.
    QTest::newRow("inner collapsed heading stays hidden under an outer one")
        << doc(heading(1, "A", true) + "," + heading(2, "B", true) + "," + para("b") + "," + heading(1, "C"))
        << QStringList{"B", "b"};
    QTest::newRow("open outer, collapsed inner") << doc(heading(1, "A") + "," + heading(2, "B", true) + "," +
                                                        para("b") + "," + heading(2, "C") + "," + para("c"))
                                                 << QStringList{"b"};
    // Q has the same level as A but sits inside the quote, so it does not end A's section. The
    // section runs on past the quote and takes "after" with it.
    QTest::newRow("heading in a quote is deeper")
        << doc(heading(2, "A", true) + R"(,{"type":"blockquote","content":[)" + heading(2, "Q") + "," +
               para("q") + "]}," + para("after"))
        << QStringList{"Q", "q", "after"};
    // The section of H cannot leave its list item: the nested list below it is hidden, while the
    // next item stays visible although no heading stands in between.
    QTest::newRow("heading in a list item ends at the next item")
        << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + para("item") + "," +
               heading(3, "H", true) + "," + para("cont") +
               R"(,{"type":"bulletList","content":[{"type":"listItem","content":[)" + para("deeper") +
               "]}]}]}," + R"({"type":"listItem","content":[)" + para("next item") + "]}]}")
        << QStringList{"cont", "deeper"};
    QTest::newRow("closed toggle keeps its first block")
        << doc(R"({"type":"toggle","attrs":{"open":false},"content":[)" + para("summary") + "," +
               para("body") + R"(,{"type":"callout","content":[)" + para("nested") + "]}]}," +
               para("outside"))
        << QStringList{"body", "nested"};
    // A toggle without an open attribute counts as open.
    QTest::newRow("open toggle hides nothing")
        << doc(R"({"type":"toggle","content":[)" + para("summary") + "," + para("body") + "]}")
        << QStringList();
    QTest::newRow("collapsed heading hides a whole toggle")
        << doc(heading(1, "A", true) + R"(,{"type":"toggle","content":[)" + para("summary") + "," +
               para("body") + "]}")
        << QStringList{"summary", "body"};
}

void FoldingTest::hidden()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, hidden);
    QCOMPARE(hiddenTexts(editorfixture::blocksOf(document)), hidden);
}

void FoldingTest::toggleHeadsMarkFirstBlocks()
{
    // The records are 0 summary heading, 1 body, 2 inner summary, 3 inner body, 4 after, so the
    // heads are 0 and 2. The first block of a toggle is marked whether the toggle is open or
    // closed, and also when it is a heading.
    const velm::blocks::BlockList records = editorfixture::blocksOf(
        doc(R"({"type":"toggle","attrs":{"open":false},"content":[)" + heading(2, "Summary heading", true) +
            "," + para("body") + R"(,{"type":"toggle","content":[)" + para("inner summary") + "," +
            para("inner body") + "]}]}," + para("after")));
    QCOMPARE(velm::editor::toggleHeads(records), (QList<bool>{true, false, true, false, false}));
    // The toggle folds the body; the heading's own flag hides the rest of its section too.
    QCOMPARE(hiddenTexts(records), (QStringList{"body", "inner summary", "inner body"}));
}

// An extent is a half-open pair: the record after the heading, and one past the last record of the
// section. Equal numbers mean an empty section. An index that is no heading, or lies outside the
// list, comes back paired with itself.
void FoldingTest::sectionExtents_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("end");
    // 0 H1, 1 p, 2 H2, 3 H2, 4 p, 5 H1
    QTest::newRow("h1 to next h1") << 0 << 1 << 5;
    QTest::newRow("h2 followed by h2 is empty") << 2 << 3 << 3;
    QTest::newRow("last h2 runs to h1") << 3 << 4 << 5;
    // There are six records, so 6 is valid as a bound but not as an index.
    QTest::newRow("final heading runs to the end") << 5 << 6 << 6;
    QTest::newRow("paragraph") << 1 << 1 << 1;
    QTest::newRow("outside") << 9 << 9 << 9;
    QTest::newRow("negative") << -1 << -1 << -1;
}

void FoldingTest::sectionExtents()
{
    QFETCH(int, index);
    QFETCH(int, first);
    QFETCH(int, end);
    // A collapsed heading before them must not change the extents.
    const velm::blocks::BlockList records =
        editorfixture::blocksOf(doc(heading(1, "A", true) + "," + para("a") + "," + heading(2, "B") + "," +
                                    heading(2, "C") + "," + para("c") + "," + heading(1, "D")));
    QCOMPARE(velm::editor::sectionExtent(index, records), qMakePair(first, end));
}

void FoldingTest::hidersName_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<int>>("sections");
    QTest::addColumn<int>("toggles");
    // 0 toggle summary (closed), 1 H1 collapsed in the toggle, 2 p in both, 3 outside
    QTest::newRow("visible summary") << 0 << QList<int>{} << 0;
    // A heading's own fold does not hide the heading, so only the toggle is counted.
    QTest::newRow("heading hidden by the toggle") << 1 << QList<int>{} << 1;
    // Sections are named by the record index of their heading, here 1.
    QTest::newRow("paragraph hidden by both") << 2 << QList<int>{1} << 1;
    QTest::newRow("after everything") << 3 << QList<int>{} << 0;
    QTest::newRow("outside the list") << 7 << QList<int>{} << 0;
}

void FoldingTest::hidersName()
{
    QFETCH(int, index);
    QFETCH(QList<int>, sections);
    QFETCH(int, toggles);
    const velm::blocks::BlockList records = editorfixture::blocksOf(
        doc(R"({"type":"toggle","attrs":{"open":false},"content":[)" + para("summary") + "," +
            heading(1, "H", true) + "," + para("p") + "]}," + R"({"type":"horizontalRule"})"));
    const velm::editor::FoldStep step = velm::editor::hidersOf(index, records);
    QCOMPARE(step.sections, sections);
    // The table can give only a count of toggles, because their ids exist only once the records
    // are built.
    QCOMPARE(step.toggles.size(), qsizetype(toggles));
    QCOMPARE(step.hidden, !sections.isEmpty() || toggles > 0);
    // first() needs a non-empty list, hence the condition. Record 0 is the toggle's summary, so
    // its outermost level carries the expected id.
    if (toggles)
        QCOMPARE(step.toggles.first(), records[0].levels.first().id);
}

void FoldingTest::matches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("terms");
    QTest::addColumn<QList<QPair<int, int>>>("ranges");
    using R = QList<QPair<int, int>>;
    // Ranges are start and end offsets with the end excluded. CAFÉS matches on its first four
    // letters, {6, 10}, leaving the S outside. The last word has no match, because the term would
    // begin in mid-word.
    QTest::newRow("accents and case folded")
        << QString::fromUtf8("Café, CAFÉS and décafé") << QStringList{"cafe"} << R{{0, 4}, {6, 10}};
    // "red-green" gives red and green, and "RED" folds to the same red, so each place in the text
    // is reported once.
    QTest::newRow("terms split into words, repeats dropped")
        << "red green red" << QStringList{"red-green", "RED"} << R{{0, 3}, {4, 9}, {10, 13}};
    // The terms cover 0 to 4 and 0 to 6, which come back as one range.
    QTest::newRow("overlaps merged") << "notebook" << QStringList{"note", "notebo"} << R{{0, 6}};
    QTest::newRow("no word characters") << "a b" << QStringList{"--"} << R{};
    QTest::newRow("not inside a word") << "xab ab" << QStringList{"ab"} << R{{4, 6}};
}

void FoldingTest::matches()
{
    QFETCH(QString, text);
    QFETCH(QStringList, terms);
    using R = QList<QPair<int, int>>;
    // QFETCH is a macro, so the comma in QPair<int, int> would split the type into two arguments;
    // the alias keeps it whole.
    QFETCH(R, ranges);
    QTextDocument document;
    document.setPlainText(text);
    QCOMPARE(velm::editor::matchRanges(document, terms), ranges);
}

void FoldingTest::matchesStopAt2000()
{
    QTextDocument document;
    QStringList words;
    for (int i = 0; i < 2500; ++i)
        words.append("zeta");
    words.append("omega");
    document.setPlainText(words.join(' '));
    const auto ranges = velm::editor::matchRanges(document, {"zeta", "omega"});
    QCOMPARE(ranges.size(), 2000);
    // A word takes four letters and a space, so word i begins at 5 * i and the last one kept, word
    // 1999, at 9995. "omega" begins at 12500 and gets no range: the limit holds for all terms
    // together.
    QCOMPARE(ranges.last().first, 1999 * 5);

    // An atom never matches.
    QTextDocument atoms;
    // U+FFFC is the character QTextDocument stores in place of an embedded object. Here it is in
    // both the text and the term, and still must give no range.
    QTextCursor(&atoms).insertText(QStringLiteral("\uFFFC x"));
    QVERIFY(velm::editor::matchRanges(atoms, {QStringLiteral("\uFFFC")}).isEmpty());
}

VELM_TEST_MAIN(FoldingTest)

#include "tst_folding.moc"

} // namespace tst_folding
