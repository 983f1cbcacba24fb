/*
 * Tests what velm::doc produces from a Node tree, namely its JSON object, its compact JSON bytes
 * and its plain text, and the string helpers elide and splitLines. Trees are either built by hand
 * or read from JSON fixtures through parsed(), so a fixture must pass the parser's own checks and
 * comes back with defaults filled in.
 */
#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace tst_output {

using velm::doc::Node;

namespace {

Node textNode(const QString &text, QList<velm::doc::Mark> marks = {})
{
    Node node;
    node.type = QStringLiteral("text");
    node.text = text;
    node.marks = std::move(marks);
    return node;
}

Node parsed(const QByteArray &json)
{
    // QVERIFY returns without a value, so it cannot be used in a function that returns a Node.
    // qFatal stops the whole test program instead and prints the parser's message.
    const auto result = velm::doc::parseBytes(json);
    if (!result.document)
        qFatal("fixture does not parse: %s", qPrintable(result.error));
    return *result.document;
}

} // namespace

class TestOutput : public QObject {
    Q_OBJECT
private slots:
    void toJsonMembers();
    void canonicalText();
    void compactTextIsTheCanonicalText_data();
    void compactTextIsTheCanonicalText();
    void emptyDocument();
    void plainText_data();
    void plainText();
    void paperPlainText();
    void elide_data();
    void elide();
    void splitLines_data();
    void splitLines();
};

void TestOutput::compactTextIsTheCanonicalText_data()
{
    QTest::addColumn<Node>("node");

    Node bare;
    bare.type = QStringLiteral("paragraph");
    QTest::newRow("type only") << bare;

    Node emptyAttrs = bare;
    emptyAttrs.attrs = QJsonObject();
    QTest::newRow("empty attrs") << emptyAttrs;

    // Members are written in order of their keys, by character code: Zeta, big, colspan, colwidth,
    // rowspan, z10, z9. The value of big cannot be held exactly by a double and becomes
    // 9007199254740992, and -0.0 and 1e21 are number forms that two writers could easily print
    // differently.
    Node numbers;
    numbers.type = QStringLiteral("tableCell");
    numbers.attrs = QJsonObject{{"colspan", 1},
                                {"rowspan", 2.5},
                                {"colwidth", QJsonArray{120, -0.0, 1e21}},
                                {"z10", true},
                                {"z9", false},
                                {"Zeta", QJsonValue::Null},
                                {"big", 9007199254740993.0}};
    QTest::newRow("numbers and key order") << numbers;

    // The text mixes characters that JSON must escape (quote, backslash, tab, a control character)
    // with others it may leave as they are, among them an emoji that takes two UTF-16 units.
    QTest::newRow("escaped text") << textNode(
        QStringLiteral("\"quoted\" \\ tab\t nul\x01 \u2028 \U0001F600 é"));
    QTest::newRow("lone surrogate") << textNode(QString(QChar(0xD800)) + QStringLiteral("x"));
    QTest::newRow("marks") << textNode(
        QStringLiteral("x"), {{QStringLiteral("bold"), {}},
                              {QStringLiteral("link"), {{"href", "https://a.b/?q=\"1\""}, {"title", ""}}}});

    QTest::newRow("document") << parsed(R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Title"}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph",
            "content":[{"type":"text","marks":[{"type":"italic"}],"text":"item"},{"type":"hardBreak"}]}]}]},
        {"type":"table","content":[{"type":"tableRow","content":[{"type":"tableHeader",
            "attrs":{"colspan":1,"rowspan":1,"colwidth":null},"content":[{"type":"paragraph"}]}]}]},
        {"type":"paragraph"}]})");
}

// The direct writer must give exactly the bytes of the plain form it replaces, since stored
// documents are compared and hashed by those bytes.
void TestOutput::compactTextIsTheCanonicalText()
{
    QFETCH(Node, node);
    QCOMPARE(velm::doc::compactText(node), velm::json::compact(node.toJson()));
}

void TestOutput::toJsonMembers()
{
    // Attrs that are set but empty are still written, while a node whose attrs were never set has
    // no such member. Marks differ: the bold mark below has empty attrs and is written without
    // them.
    Node withEmptyAttrs;
    withEmptyAttrs.type = QStringLiteral("paragraph");
    withEmptyAttrs.attrs = QJsonObject();
    QVERIFY(velm::json::equal(withEmptyAttrs.toJson(),
                              QJsonObject{{"type", "paragraph"}, {"attrs", QJsonObject()}}));

    Node bare;
    bare.type = QStringLiteral("paragraph");
    QVERIFY(velm::json::equal(bare.toJson(), QJsonObject{{"type", "paragraph"}}));

    Node marked = textNode(QStringLiteral("x"), {{QStringLiteral("bold"), {}},
                                                 {QStringLiteral("link"), {{"href", "https://a.b"}}}});
    const QJsonObject expected{
        {"type", "text"},
        {"text", "x"},
        {"marks",
         QJsonArray{QJsonObject{{"type", "bold"}},
                    QJsonObject{{"type", "link"}, {"attrs", QJsonObject{{"href", "https://a.b"}}}}}}};
    QVERIFY2(velm::json::equal(marked.toJson(), expected), velm::json::compact(marked.toJson()).constData());

    Node emptyText = textNode(QString());
    QVERIFY(emptyText.toJson().contains(QLatin1String("text")));
}

void TestOutput::canonicalText()
{
    const Node doc = parsed(R"({"type":"doc","content":[{"type":"heading","attrs":{"anchorId":"a1"},)"
                            R"("content":[{"type":"text","text":"Plan"}]},{"type":"paragraph"}]})");
    // The parser adds the defaults collapsed false and level 1 to the heading, which gave only
    // anchorId, and the keys come out sorted at each depth. A paragraph without content gets no
    // content member.
    QCOMPARE(
        velm::json::compact(doc.toJson()),
        QByteArray(R"({"content":[{"attrs":{"anchorId":"a1","collapsed":false,"level":1},)"
                   R"("content":[{"text":"Plan","type":"text"}],"type":"heading"},{"type":"paragraph"}],)"
                   R"("type":"doc"})"));
}

void TestOutput::emptyDocument()
{
    const Node doc = velm::doc::emptyDocument();
    // An empty document holds one empty paragraph and not an empty content array.
    QCOMPARE(velm::json::compact(doc.toJson()),
             QByteArray(R"({"content":[{"type":"paragraph"}],"type":"doc"})"));
    QCOMPARE(velm::doc::plainText(doc), QString());
    // The empty document is itself a valid document.
    const auto again = velm::doc::parse(doc.toJson());
    QVERIFY(again.document && *again.document == doc);
}

void TestOutput::plainText_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("text");

    // Each block starts a new line, so the empty paragraph leaves a blank one, and the hard break
    // splits A and B inside one paragraph.
    QTest::newRow("heading, empty line, hard break")
        << QByteArray(
               R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":"Plan"}]},)"
               R"({"type":"paragraph"},{"type":"paragraph","content":[{"type":"text","text":"A"},)"
               R"({"type":"hardBreak"},{"type":"text","text":"B"}]}]})")
        << QStringLiteral("Plan\n\nA\nB");
    QTest::newRow("image alt and file name")
        << QByteArray(
               R"({"type":"doc","content":[{"type":"image","attrs":{"resourceId":"r","alt":"Diagram of the flow"}},)"
               R"({"type":"attachment","attrs":{"resourceId":"r","filename":"report.pdf"}},)"
               R"({"type":"image","attrs":{"resourceId":"r"}}]})")
        << QStringLiteral("Diagram of the flow\nreport.pdf");
    // Trimming applies to the whole text, so the spaces around x go together with the empty lines.
    QTest::newRow("leading and trailing empty lines vanish")
        << QByteArray(
               R"({"type":"doc","content":[{"type":"paragraph"},{"type":"paragraph","content":[{"type":"text","text":" x "}]},)"
               R"({"type":"horizontalRule"},{"type":"paragraph"}]})")
        << QStringLiteral("x");
    QTest::newRow("marks do not show, table by rows")
        << QByteArray(
               R"({"type":"doc","content":[{"type":"table","content":[)"
               R"({"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"}]}]}]},)"
               R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]},)"
               R"({"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"codeBlock","content":[{"type":"text","text":"c\nd"}]}]}]}]}]})")
        << QStringLiteral("a\nb\nc\nd");
    // List items get no bullet, and both paragraphs of one item take a line each. The figure gives
    // the image's alt text first, then the caption.
    QTest::newRow("lists, captions and steps")
        << QByteArray(
               R"({"type":"doc","content":[{"type":"bulletList","content":[{"type":"listItem","content":[)"
               R"({"type":"paragraph","content":[{"type":"text","text":"one"}]},{"type":"paragraph","content":[{"type":"text","text":"two"}]}]}]},)"
               R"({"type":"figure","content":[{"type":"image","attrs":{"resourceId":"r","alt":"pic"}},)"
               R"({"type":"figureCaption","content":[{"type":"text","text":"cap"}]}]},)"
               R"({"type":"processDiagram","content":[{"type":"processStep","content":[{"type":"text","text":"s"}]}]}]})")
        << QStringLiteral("one\ntwo\npic\ncap\ns");
}

void TestOutput::plainText()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, text);
    QCOMPARE(velm::doc::plainText(parsed(document)), text);
}

void TestOutput::paperPlainText()
{
    // Attributes that the paper model's own checks accept, so the fixture stays valid.
    const auto id = [](int n) {
        // Adding 10 keeps the suffix at two digits for n from 0 to 89, which completes the last
        // group of the UUID to twelve.
        return QByteArray("01890a5d-ac96-774b-bcce-b302099a80") + QByteArray::number(n + 10);
    };
    const auto box = [&](int n, int x, int y, const QByteArray &content) {
        return R"({"type":"paperText","attrs":{"id":")" + id(n) + R"(","x":)" + QByteArray::number(x) +
               R"(,"y":)" + QByteArray::number(y) + R"(,"w":50},"content":[{"type":"paragraph","content":[)" +
               content + "]}]}";
    };
    // Boxes are listed in the order low, right, a, but are read from top to bottom and then from
    // left to right: y 100 comes before y 200, and at y 100 the box at x 0 comes before the one at
    // x 5. The page label is put first.
    const QByteArray page =
        R"({"type":"paperPage","attrs":{"id":")" + id(1) +
        R"(","w":400,"h":400,"label":"Title"},"content":[)" +
        box(2, 0, 200, R"({"type":"text","text":"low"})") + "," +
        box(3, 5, 100, R"({"type":"text","text":"right"})") + "," +
        box(4, 0, 100, R"({"type":"text","text":"a"},{"type":"hardBreak"},{"type":"text","text":"b"})") +
        "]}";
    const Node doc = parsed(R"({"type":"doc","content":[{"type":"paper","attrs":{"id":")" + id(0) +
                            R"("},"content":[)" + page + "]}]}");
    QCOMPARE(velm::doc::plainText(doc), QStringLiteral("Title\na\nb\nright\nlow"));
}

void TestOutput::elide_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("result");
    QTest::newRow("white space simplified") << "a  b   c" << 5 << "a b c";
    // The limit n includes the ellipsis, so five leaves four letters and the sign.
    QTest::newRow("cut with ellipsis") << "abcdefgh" << 5 << QStringLiteral("abcd\u2026");
    QTest::newRow("exactly n") << "abcde" << 5 << "abcde";
    QTest::newRow("trimmed first") << "\n  abcde \t" << 5 << "abcde";
    // Length is counted in code points: this text has six UTF-16 units but five characters, so it
    // fits.
    QTest::newRow("surrogate pair counts once")
        << QStringLiteral("ab\U0001F600cd") << 5 << QStringLiteral("ab\U0001F600cd");
    // With n of 3 the ellipsis takes one place, leaving two for the letter and the whole emoji.
    QTest::newRow("pair kept whole when cut")
        << QStringLiteral("a\U0001F600cdef") << 3 << QStringLiteral("a\U0001F600\u2026");
    QTest::newRow("n of one") << "abc" << 1 << QStringLiteral("\u2026");
    QTest::newRow("empty") << "" << 5 << "";
    // With no room even for the ellipsis, the result is empty.
    QTest::newRow("no room at all") << "abc" << 0 << "";
}

void TestOutput::elide()
{
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, result);
    QCOMPARE(velm::doc::elide(text, n), result);
}

void TestOutput::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << "" << QStringList{""};
    QTest::newRow("no break") << "abc" << QStringList{"abc"};
    // CR LF is one break only as a pair in that order: here the first CR stands alone and the
    // second joins the LF, giving two breaks and three lines.
    QTest::newRow("CR then CR LF") << "a\r\r\nb" << QStringList{"a", "", "b"};
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringList{"a", "b"};
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringList{"a", "b"};
    // A break at the end opens one more, empty line, so the lines outnumber the breaks by one.
    QTest::newRow("trailing line feed") << "a\n" << QStringList{"a", ""};
    QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
    QTest::newRow("leading CR LF") << "\r\nx" << QStringList{"", "x"};
}

void TestOutput::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(velm::doc::splitLines(text), lines);
}

VELM_TEST_GUILESS_MAIN(TestOutput)

#include "tst_output.moc"

} // namespace tst_output
