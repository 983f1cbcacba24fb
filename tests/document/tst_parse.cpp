/*
 * Gives JSON texts and trees built in memory to the document parser and checks the tree or the
 * exact refusal that comes back. Small builders at the top paste fragments into whole documents,
 * and the data methods fill tables whose rows Qt Test hands to the method of the same name. Ids
 * come from a counter that starts again for each read, which lets two reads of one input be
 * compared as text. The refused and accepted rows are used again as trees through parseWritten,
 * and accepted results are read back from their JSON and their stored text. Further tests read
 * pages and table rows with several reader counts and expect the outcome of a single reader.
 */
#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "document/paperrules.h"
#include "document/schema.h"

#include "paperfixture.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

namespace tst_parse {
// A tree as a row of a data table.
struct Tree {
    // The node sits in a type of this test's own, so that the meta-type can be declared for that
    // type and a data column can hold a whole tree.
    velm::doc::Node node;
};
} // namespace tst_parse

// The macro specialises a Qt template and has to stand at global scope, which is why the namespace
// is closed above and opened again below. Without it, addColumn and QFETCH could not carry a Tree.
Q_DECLARE_METATYPE(tst_parse::Tree)

namespace tst_parse {

using velm::doc::ParseOptions;
using velm::doc::ParseResult;

namespace {

// Ids "00000000-0000-7000-8000-00000000000N": lowercase UUIDs, so a second parse keeps them.
QString countedId(int n)
{
    // The number is padded with zeros to twelve decimal digits, so countedId(7) ends in
    // 000000000007. Being digits throughout, the ids have no letter whose case could matter.
    return QStringLiteral("00000000-0000-7000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

ParseOptions countingOptions()
{
    // The counter is shared, so copies of the options keep counting in one sequence. A new call of
    // this function starts again, and the first id made is countedId(1). Two reads that are to be
    // compared therefore need options of their own.
    auto counter = std::make_shared<int>(0);
    return ParseOptions{[counter] { return countedId(++*counter); }};
}

// Placeholders ID1..ID9 in expected texts stand for the counted ids.
QByteArray withIds(QByteArray text)
{
    // The placeholders have one digit. An "ID10" in an expected text would be taken for ID1
    // followed by a zero, so a text can use nine ids at most.
    for (int n = 9; n >= 1; --n)
        text.replace("ID" + QByteArray::number(n), countedId(n).toUtf8());
    return text;
}

// Both ids contain hexadecimal letters, so upper-casing them gives a different text. The rows on
// upper-case ids depend on that.
const QByteArray U1 = "01890a5d-ac96-774b-bcce-b302099a8057";
const QByteArray U2 = "01890a5d-ac96-774b-bcce-b302099a8058";

// The content is pasted in unchecked, as nodes separated by commas. Empty text gives an empty
// content array, and broken JSON stays broken, which some refused rows want.
QByteArray doc(const QByteArray &content)
{
    return R"({"type":"doc","content":[)" + content + "]}";
}

QByteArray para(const QByteArray &text)
{
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}

// A paragraph without content or attributes is its own canonical form, so it can stand in inputs
// and in expected texts alike.
const QByteArray P = R"({"type":"paragraph"})";

// The items are joined, so no comma trails after the last one, and a count of 0 gives empty text.
QByteArray repeat(const QByteArray &item, int count)
{
    QByteArrayList items;
    for (int i = 0; i < count; ++i)
        items.append(item);
    return items.join(',');
}

// One step adds as many JSON levels as open has brackets. A blockquote adds two, its object and
// its content array, so 95 of them inside doc's own two levels make 192.
QByteArray nested(const QByteArray &open, const QByteArray &inner, const QByteArray &close, int depth)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

// attrs is a complete JSON object, with "{}" for a cell without attributes. content is a list of
// nodes and is one empty paragraph when left out.
QByteArray cell(const QByteArray &attrs, const QByteArray &content = P)
{
    return R"({"type":"tableCell","attrs":)" + attrs + R"(,"content":[)" + content + "]}";
}

// The cells all go into a single row, so their colspans add up against the limit on columns.
QByteArray table(const QByteArray &cells)
{
    return doc(R"({"type":"table","content":[{"type":"tableRow","content":[)" + cells + "]}]}");
}

QByteArray step(const QByteArray &attrs)
{
    return R"({"type":"processStep","attrs":)" + attrs + "}";
}

// Steps are joined by the caller with commas. Links are looked up among the steps of the same
// diagram, so a row that tests a link also has to supply its target here.
QByteArray diagram(const QByteArray &steps)
{
    return doc(R"({"type":"processDiagram","content":[)" + steps + "]}");
}

QByteArray image(const QByteArray &attrs)
{
    return doc(R"({"type":"image","attrs":)" + attrs + "}");
}

// Used for comparing as well as for failure messages: two trees with the same compact text are
// stored the same way.
QByteArray compactOf(const velm::doc::Node &node)
{
    return velm::json::compact(node.toJson());
}

// Any JSON value taken as a tree without a check, the way a tree built in memory can be anything:
// an object with a string type is a node; its attrs, marks and text are kept when of the right
// kind, and its content holds the elements that are nodes themselves.
std::optional<velm::doc::Node> looseTree(const QJsonValue &value)
{
    // toObject gives an empty object for a value of another kind, so it can be called before the
    // kind is tested on the next line.
    const QJsonObject object = value.toObject();
    if (!value.isObject() || !object.value(QLatin1String("type")).isString())
        return std::nullopt;
    velm::doc::Node node;
    node.type = object.value(QLatin1String("type")).toString();
    // attrs stays unset when the value is absent or not an object. An empty object is kept as an
    // empty object, and the tree then tells the two apart.
    if (object.value(QLatin1String("attrs")).isObject())
        node.attrs = object.value(QLatin1String("attrs")).toObject();
    if (object.value(QLatin1String("text")).isString())
        node.text = object.value(QLatin1String("text")).toString();
    // A marks value that isn't an array gives no marks at all, and a mark without a text type is
    // left out. The attributes of a mark become an empty object when they are missing or of
    // another kind.
    for (const QJsonValue &mark : object.value(QLatin1String("marks")).toArray()) {
        if (mark.toObject().value(QLatin1String("type")).isString())
            node.marks.append({mark.toObject().value(QLatin1String("type")).toString(),
                               mark.toObject().value(QLatin1String("attrs")).toObject()});
    }
    // Children that aren't nodes are dropped, so the tree can differ from the JSON it came from: a
    // doc holding the number 5 becomes a doc with no content. For that reason the tree is compared
    // with its own written text and not with the row's message.
    for (const QJsonValue &child : object.value(QLatin1String("content")).toArray()) {
        if (auto tree = looseTree(child))
            node.content.push_back(std::move(*tree));
    }
    return node;
}

// What reading a tree gives is what reading the text written from it gives: the same tree or the
// same refusal, with the same ids made along the way, and that text.
void compareTreeRead(const velm::doc::Node &tree)
{
    // Both reads get fresh counting options. Ids made in another order, or one id more on either
    // side, would show up as different trees.
    QByteArray text;
    const ParseResult fromTree = velm::doc::parseWritten(tree, text, countingOptions());
    const QByteArray written = velm::doc::compactText(tree);
    const ParseResult fromText = velm::doc::parseBytes(written, countingOptions());
    // The text handed back through the parameter must be byte for byte what the writer gives for
    // the tree, also when the read itself is refused.
    QCOMPARE(text, written);
    QCOMPARE(fromTree.error, fromText.error);
    // Compared before the documents are used, because reading an empty optional below would be
    // undefined. A failed check leaves this helper only, and the test that called it goes on.
    QCOMPARE(fromTree.document.has_value(), fromText.document.has_value());
    if (fromText.document) {
        // The trees are compared as nodes first and as text after that, so a difference that one
        // of the two forms doesn't show can still be caught by the other.
        QVERIFY2(*fromTree.document == *fromText.document, compactOf(*fromTree.document).constData());
        QCOMPARE(compactOf(*fromTree.document), compactOf(*fromText.document));
    }
}

// Pages with the ids first + 1000000 onwards; pictures with the ids first onwards.
QByteArrayList numberedPages(int count, int first)
{
    namespace pf = velm::testing::paper;
    // The million added to the numbers keeps page ids apart from the small numbers used for papers
    // and pictures. A row about the number of pages would otherwise fail on a repeated id.
    QByteArrayList pages;
    for (int i = 0; i < count; ++i)
        pages.append(pf::page({}, R"({"id":")" + pf::uuid(1000000 + first + i) + R"("})"));
    return pages;
}

// Pictures for several pages stay distinct when first moves on by count from page to page, as the
// row with 21 full pages does.
QByteArrayList numberedImages(int count, int first)
{
    QByteArrayList images;
    for (int i = 0; i < count; ++i)
        images.append(velm::testing::paper::numberedImage(first + i));
    return images;
}

// Every rule of the paper nodes as a note reaches the parser, each message in full.
void addPaperRefusedRows()
{
    namespace pf = velm::testing::paper;
    // The three helpers put one change into an otherwise valid paper, so the message can come from
    // the changed value alone. In the overrides the text "<absent>" stands for an attribute that
    // isn't there, as in the rows without an id.
    const auto onePage = [](const QByteArray &object) { return pf::onePage({object}); };
    const auto paper = [](const QByteArray &overrides) { return pf::paperDocument({pf::page({})}, overrides); };
    const auto page = [](const QByteArray &overrides) { return pf::paperDocument({pf::page({}, overrides)}); };
    // An id made of digits would look the same after upper-casing, so a letter A is put in after
    // the version digit. That works as long as the fixture's id contains "0000-4000"; otherwise
    // the rows using it would test a valid id.
    const QByteArray upperId = pf::uuid(1).toUpper().replace("0000-4000", "0000-4A00");

    // The paper.
    const QString paperId = QStringLiteral("paper id must be a lowercase UUID");
    QTest::newRow("paper without id") << paper(R"({"id":"<absent>"})") << paperId;
    QTest::newRow("paper id null") << paper(R"({"id":null})") << paperId;
    // Five attributes break their rules here and the message names the id, which fixes the id as
    // the first one checked.
    QTest::newRow("paper id upper-case, everything else wrong too")
        << paper(R"({"id":")" + upperId + R"(","size":"A4","template":7,"spacing":1,"tint":"Red"})") << paperId;
    // The id is lowercase and has the right shape, but its third group begins with 0, and that is
    // enough for a refusal.
    QTest::newRow("paper id of another version digit") << paper(R"({"id":"00000000-0000-0000-8000-000000000001"})")
                                                      << paperId;
    QTest::newRow("paper size capital") << paper(R"({"size":"A4"})") << QStringLiteral("paper size must be a name");
    QTest::newRow("paper template number") << paper(R"({"template":7})")
                                           << QStringLiteral("paper template must be a name");
    const QString paperSpacing = QStringLiteral("paper spacing must be 4–100 points");
    // The value lies just under the range. The ends themselves are allowed: an accepted paper has
    // spacing 4 and an accepted page has 100.
    QTest::newRow("paper spacing 3.99") << paper(R"({"spacing":3.99})") << paperSpacing;
    QTest::newRow("paper spacing 100.01") << paper(R"({"spacing":100.01})") << paperSpacing;
    // A number written as a string is refused and not converted. The rows on w, y and n given as
    // strings hold the other numbers to the same rule.
    QTest::newRow("paper spacing string") << paper(R"({"spacing":"10"})") << paperSpacing;
    const QString paperTint = QStringLiteral("paper tint must be a name or a #RRGGBB color");
    // A tint may take two forms. "White" fails as a name because of its capital, and "#abcde"
    // fails as a colour because it has five digits instead of six.
    QTest::newRow("paper tint capital name") << paper(R"({"tint":"White"})") << paperTint;
    QTest::newRow("paper tint five digits") << paper(R"({"tint":"#abcde"})") << paperTint;

    // Pages.
    const QString pageW = QStringLiteral("paperPage w must be 36–14400 points");
    const QString pageH = QStringLiteral("paperPage h must be 36–14400 points");
    QTest::newRow("page id not a UUID") << page(R"({"id":"p1"})")
                                        << QStringLiteral("paperPage id must be a lowercase UUID");
    QTest::newRow("page without w") << page(R"({"w":"<absent>"})") << pageW;
    // 35.9 and 14400.5 sit just outside the range, whose ends 36 and 14400 appear in an accepted
    // row.
    QTest::newRow("page w 35.9") << page(R"({"w":35.9})") << pageW;
    QTest::newRow("page w string") << page(R"({"w":"612"})") << pageW;
    QTest::newRow("page h 14400.5") << page(R"({"h":14400.5})") << pageH;
    QTest::newRow("page h null") << page(R"({"h":null})") << pageH;
    QTest::newRow("page template hyphen") << page(R"({"template":"a-b"})")
                                          << QStringLiteral("paperPage template must be a name");
    QTest::newRow("page spacing 101") << page(R"({"spacing":101})")
                                      << QStringLiteral("paperPage spacing must be 4–100 points");
    QTest::newRow("page tint five digits") << page(R"({"tint":"#12345"})")
                                           << QStringLiteral("paperPage tint must be a name or a #RRGGBB color");
    // Booleans are taken strictly: neither the number 1 nor the text "true" stands for true.
    QTest::newRow("page margin 1") << page(R"({"margin":1})") << QStringLiteral("paperPage margin must be a boolean");
    QTest::newRow("page bookmark string") << page(R"({"bookmark":"true"})")
                                          << QStringLiteral("paperPage bookmark must be a boolean");
    const QString label = QStringLiteral("paperPage label must be one line of 1–80 characters");
    // One character over the limit of 80.
    QTest::newRow("label 81") << page(R"({"label":")" + QByteArray(81, 'x') + R"("})") << label;
    QTest::newRow("label empty") << page(R"({"label":""})") << label;
    QTest::newRow("label line feed") << page(R"({"label":"a\nb"})") << label;
    QTest::newRow("label tab") << page(R"({"label":"a\tb"})") << label;
    QTest::newRow("label delete") << page(R"({"label":"a\u007fb"})") << label;
    // U+2028 and U+2029 break a line just as a line feed does, so a label holding one of them
    // isn't a single line.
    QTest::newRow("label line separator") << page(R"({"label":"a\u2028b"})") << label;
    QTest::newRow("label paragraph separator") << page(R"({"label":"a\u2029b"})") << label;
    QTest::newRow("label number") << page(R"({"label":5})") << label;
    // Length is counted in UTF-16 units. An emoji outside the basic plane takes two, so 41 of them
    // make 82 and are refused, while the accepted rows have 40 of them for exactly 80.
    QTest::newRow("label of 41 emoji is 82 units") << page(R"({"label":")" + QByteArray("\\ud83d\\ude00").repeated(41) + R"("})")
                                                  << label;

    // Text boxes and sticky notes.
    QTest::newRow("text without id") << onePage(pf::textBox(R"({"id":"<absent>"})"))
                                     << QStringLiteral("paperText id must be a lowercase UUID");
    // Coordinates run from -100000 to 100000 with both ends included; an accepted text box sits on
    // both.
    QTest::newRow("text x -100000.5") << onePage(pf::textBox(R"({"x":-100000.5})"))
                                      << QStringLiteral("paperText x must be a coordinate");
    QTest::newRow("text y string") << onePage(pf::textBox(R"({"y":"1"})"))
                                   << QStringLiteral("paperText y must be a coordinate");
    const QString textW = QStringLiteral("paperText w must be a positive length");
    // A length has to be above 0 and at most 100000. The accepted box with h 0.001 shows that a
    // very small length is fine.
    QTest::newRow("text w 0") << onePage(pf::textBox(R"({"w":0})")) << textW;
    QTest::newRow("text w 100000.5") << onePage(pf::textBox(R"({"w":100000.5})")) << textW;
    QTest::newRow("text h negative") << onePage(pf::textBox(R"({"h":-1})"))
                                     << QStringLiteral("paperText h must be a positive length");
    const QString textM = QStringLiteral("paperText m must be an invertible transform");
    // With six numbers a, b, c, d, e and f, the transform can be undone when a*d - b*c isn't 0.
    // Here the first four are 0, so the result is 0 whatever the last two say.
    QTest::newRow("text m singular") << onePage(pf::textBox(R"({"m":[0,0,0,0,5,5]})")) << textM;
    // The determinant is 0.0009 * 0.001 = 0.0000009. It isn't zero, but it lies below the smallest
    // size allowed, 0.000001.
    QTest::newRow("text m determinant below 1e-6") << onePage(pf::textBox(R"({"m":[0.0009,0,0,0.001,0,0]})")) << textM;
    // The first number may reach 1000 in size, and the row below shows that the fifth may reach
    // 100000. An accepted text box uses -1000, 1000 and 100000 in these places.
    QTest::newRow("text m a 1001") << onePage(pf::textBox(R"({"m":[1001,0,0,1,0,0]})")) << textM;
    QTest::newRow("text m e 100001") << onePage(pf::textBox(R"({"m":[1,0,0,1,100001,0]})")) << textM;
    QTest::newRow("text m five numbers") << onePage(pf::textBox(R"({"m":[1,0,0,1,0]})")) << textM;
    QTest::newRow("text m string element") << onePage(pf::textBox(R"({"m":[1,0,0,"1",0,0]})")) << textM;
    QTest::newRow("sticky beginning with a digit") << onePage(pf::textBox(R"({"sticky":"1yellow"})"))
                                                   << QStringLiteral("paperText sticky must be a colour name");
    // This message has no node type in front, so the rows for text boxes, pictures, strokes and
    // shapes share it.
    const QString group = QStringLiteral("group must be a lowercase UUID");
    QTest::newRow("text group") << onePage(pf::textBox(R"({"group":"g1"})")) << group;

    // Pictures.
    QTest::newRow("picture id upper-case") << onePage(pf::image(R"({"id":")" + upperId + R"("})"))
                                           << QStringLiteral("paperImage id must be a lowercase UUID");
    const QString resource = QStringLiteral("paperImage resourceId must be a resource id");
    // A resource id has 1 to 128 letters, digits, "_" or "-". The three rows break this by length
    // 0, by a space and by length 129.
    QTest::newRow("picture resource empty") << onePage(pf::image(R"({"resourceId":""})")) << resource;
    QTest::newRow("picture resource with a space") << onePage(pf::image(R"({"resourceId":"a b"})")) << resource;
    QTest::newRow("picture resource 129") << onePage(pf::image(R"({"resourceId":")" + QByteArray(129, 'r') + R"("})"))
                                          << resource;
    QTest::newRow("picture without x") << onePage(pf::image(R"({"x":"<absent>"})"))
                                       << QStringLiteral("paperImage x must be a coordinate");
    QTest::newRow("picture y 100001") << onePage(pf::image(R"({"y":100001})"))
                                      << QStringLiteral("paperImage y must be a coordinate");
    QTest::newRow("picture w 0") << onePage(pf::image(R"({"w":0})"))
                                 << QStringLiteral("paperImage w must be a positive length");
    QTest::newRow("picture without h") << onePage(pf::image(R"({"h":"<absent>"})"))
                                       << QStringLiteral("paperImage h must be a positive length");
    QTest::newRow("picture m seven numbers") << onePage(pf::image(R"({"m":[1,0,0,1,0,0,0]})"))
                                             << QStringLiteral("paperImage m must be an invertible transform");
    QTest::newRow("picture alt number") << onePage(pf::image(R"({"alt":5})"))
                                        << QStringLiteral("paperImage alt must be a string");
    QTest::newRow("picture group") << onePage(pf::image(R"({"group":7})")) << group;

    // Ink strokes.
    const auto stroke = [&](const QByteArray &overrides) { return onePage(pf::stroke(overrides)); };
    // From here on the base is the fixture's valid stroke, alone on a single page.
    QTest::newRow("stroke without id") << stroke(R"({"id":"<absent>"})")
                                       << QStringLiteral("inkStroke id must be a lowercase UUID");
    QTest::newRow("stroke brush capital") << stroke(R"({"brush":"Pen"})")
                                          << QStringLiteral("inkStroke brush must be a name");
    // A stroke's colour has to be written in hexadecimal. A colour name, which a paper's tint may
    // have, is refused here, and so are eight digits.
    const QString color = QStringLiteral("inkStroke color must be a #RRGGBB color");
    QTest::newRow("stroke color name") << stroke(R"({"color":"red"})") << color;
    QTest::newRow("stroke color not hexadecimal") << stroke(R"({"color":"#12345g"})") << color;
    QTest::newRow("stroke color eight digits") << stroke(R"({"color":"#11223344"})") << color;
    const QString width = QStringLiteral("inkStroke width must be 0.1–200 points");
    QTest::newRow("stroke width 0.09") << stroke(R"({"width":0.09})") << width;
    QTest::newRow("stroke width 200.5") << stroke(R"({"width":200.5})") << width;
    // The range is open at its lower end and closed at its upper end: 0 is refused and 1 is
    // accepted.
    const QString opacity = QStringLiteral("inkStroke opacity must be more than 0 and at most 1");
    QTest::newRow("stroke opacity 0") << stroke(R"({"opacity":0})") << opacity;
    QTest::newRow("stroke opacity 1.01") << stroke(R"({"opacity":1.01})") << opacity;
    // x and y may reach 100000 in size, w and h 200000. An accepted stroke has the box [-100000,
    // -100000, 200000, 200000], which spans the whole coordinate range.
    const QString box = QStringLiteral("inkStroke box must be [x, y, w, h] within the page limits");
    QTest::newRow("box negative width") << stroke(R"({"box":[0,0,-1,1]})") << box;
    QTest::newRow("box three numbers") << stroke(R"({"box":[0,0,1]})") << box;
    QTest::newRow("box x 100001") << stroke(R"({"box":[100001,0,1,1]})") << box;
    QTest::newRow("box h 200001") << stroke(R"({"box":[0,0,1,200001]})") << box;
    QTest::newRow("box missing") << stroke(R"({"box":"<absent>"})") << box;
    // The number of points is a whole number from 1 to 50000, and an accepted stroke has the full
    // 50000.
    const QString count = QStringLiteral("inkStroke n must be 1–50000");
    QTest::newRow("n 0") << stroke(R"({"n":0})") << count;
    QTest::newRow("n 50001") << stroke(R"({"n":50001})") << count;
    QTest::newRow("n 2.5") << stroke(R"({"n":2.5})") << count;
    QTest::newRow("n string") << stroke(R"({"n":"3"})") << count;
    // ch names the channels stored beside the coordinates. Leaving some out is fine, and "t",
    // "tpa" and the empty text are accepted, but "pt" breaks the fixed order.
    const QString layout = QStringLiteral("inkStroke ch must be the channels t, p, a in order");
    QTest::newRow("ch out of order") << stroke(R"({"ch":"pt"})") << layout;
    QTest::newRow("ch capital") << stroke(R"({"ch":"T"})") << layout;
    QTest::newRow("ch number") << stroke(R"({"ch":3})") << layout;
    const QString exactlyOne = QStringLiteral("inkStroke has exactly one of pts and ink");
    QTest::newRow("both pts and ink") << stroke(R"({"ink":["chunk1",0]})") << exactlyOne;
    QTest::newRow("neither pts nor ink") << stroke(R"({"pts":"<absent>"})") << exactlyOne;
    // A null counts as missing. The stroke is left with neither of the two and gets the same
    // message as if the key weren't there.
    QTest::newRow("null pts and no ink") << stroke(R"({"pts":null})") << exactlyOne;
    const QString points = QStringLiteral("inkStroke pts must be n points of its channels (VLP1, base64)");
    // The fixture's points stay as they are and n is lowered to 1, so the data holds more points
    // than n says.
    QTest::newRow("pts holds n + 1 points") << stroke(R"({"n":1})") << points;
    // The two literals join into one before fromHex reads them. The byte at the end belongs to no
    // point, and left-over bytes are refused.
    QTest::newRow("pts one byte more")
        << stroke(R"({"pts":")" + QByteArray::fromHex("1428000409" "0a00").toBase64() + R"("})") << points;
    // The base64 has to be strict: padding that doesn't fit the length and padding left out are
    // both refused.
    QTest::newRow("pts wrong padding") << stroke(R"({"pts":"FCgABAk="})") << points;
    QTest::newRow("pts unpadded") << stroke(R"({"pts":"FCgABA"})") << points;
    QTest::newRow("pts number") << stroke(R"({"pts":5})") << points;
    // The channels decide how many numbers belong to a point. Data that fits n points with the
    // channel t is too short once p has to be in it as well.
    QTest::newRow("pts read with ch tp") << stroke(R"({"ch":"tp"})") << points;
    // The lists given to pointsText hold one number per point: x first, then y, then the channels.
    // The limit for x and y is 2000000 in either direction, and an accepted stroke sits exactly on
    // it.
    QTest::newRow("pts x 2000001")
        << stroke(R"({"n":1,"pts":")" + pf::pointsText("t", {{2000001}, {0}, {0}}) + R"("})") << points;
    QTest::newRow("pts y -2000001")
        << stroke(R"({"n":1,"ch":"","pts":")" + pf::pointsText("", {{0}, {-2000001}}) + R"("})") << points;
    // ch is empty, so the single point has just x and y. A zero spelled with more bytes than it
    // needs is refused.
    QTest::newRow("pts two-byte zero") << stroke(R"({"n":1,"ch":"","pts":")" + QByteArray::fromHex("008000").toBase64() + R"("})")
                                       << points;
    // The entry is a whole number from 0 to 99999. pts is taken out in these rows, because a
    // stroke holding both would be refused for that reason instead.
    const QString ink = QStringLiteral("inkStroke ink must be [resourceId, entry]");
    QTest::newRow("ink entry 100000") << stroke(R"({"pts":"<absent>","ink":["chunk1",100000]})") << ink;
    QTest::newRow("ink entry -1") << stroke(R"({"pts":"<absent>","ink":["chunk1",-1]})") << ink;
    QTest::newRow("ink entry 1.5") << stroke(R"({"pts":"<absent>","ink":["chunk1",1.5]})") << ink;
    QTest::newRow("ink resource with a space") << stroke(R"({"pts":"<absent>","ink":["a b",1]})") << ink;
    QTest::newRow("ink one element") << stroke(R"({"pts":"<absent>","ink":["chunk1"]})") << ink;
    QTest::newRow("ink object") << stroke(R"({"pts":"<absent>","ink":{"r":1}})") << ink;
    // The determinant is 1*4 - 2*2 = 0, although none of the first four numbers is 0.
    QTest::newRow("stroke m singular") << stroke(R"({"m":[1,2,2,4,0,0]})")
                                       << QStringLiteral("inkStroke m must be an invertible transform");
    // Positions count from 0 and a stroke has at most 50000 points, so the last possible position
    // is 49999. They needn't be whole: an accepted stroke runs from 0.5 to 1.5.
    const QString src = QStringLiteral("inkStroke src must be [strokeId, from, to] with from < to");
    QTest::newRow("src from equals to") << stroke(R"({"src":[")" + pf::uuid(99) + R"(",3,3]})") << src;
    QTest::newRow("src to 50000") << stroke(R"({"src":[")" + pf::uuid(99) + R"(",0,50000]})") << src;
    QTest::newRow("src from negative") << stroke(R"({"src":[")" + pf::uuid(99) + R"(",-1,1]})") << src;
    QTest::newRow("src id not a UUID") << stroke(R"({"src":["s",0,1]})") << src;
    QTest::newRow("src two elements") << stroke(R"({"src":[")" + pf::uuid(99) + R"(",0]})") << src;
    QTest::newRow("stroke group") << stroke(R"({"group":"G"})") << group;

    // Shapes.
    const auto shape = [&](const QByteArray &overrides) { return onePage(pf::shape(overrides)); };
    QTest::newRow("shape id") << shape(R"({"id":5})") << QStringLiteral("paperShape id must be a lowercase UUID");
    QTest::newRow("shape name capital") << shape(R"({"shape":"Line"})") << QStringLiteral("paperShape shape must be a name");
    const QString shapePoints = QStringLiteral("paperShape pts must be the shape's number of points [x, y]");
    // Gives count points along a line, so corners(3) is [[0,0],[1,0],[2,0]]. The coordinates are
    // valid by themselves, which leaves the number of points as the thing that is wrong.
    const auto corners = [](int count) {
        QByteArrayList list;
        for (int i = 0; i < count; ++i)
            list.append("[" + QByteArray::number(i) + ",0]");
        return "[" + list.join(',') + "]";
    };
    // Together with the accepted rows this fixes the numbers: 2 for line and arrow, 3 for
    // triangle, 4 for rect, ellipse and diamond, and 3 to 12 for polygon.
    QTest::newRow("rect of 5 points") << shape(R"({"shape":"rect","pts":)" + corners(5) + "}") << shapePoints;
    QTest::newRow("ellipse of 3 points") << shape(R"({"shape":"ellipse","pts":)" + corners(3) + "}") << shapePoints;
    QTest::newRow("diamond of 5 points") << shape(R"({"shape":"diamond","pts":)" + corners(5) + "}") << shapePoints;
    QTest::newRow("triangle of 4 points") << shape(R"({"shape":"triangle","pts":)" + corners(4) + "}") << shapePoints;
    QTest::newRow("arrow of 3 points") << shape(R"({"shape":"arrow","pts":)" + corners(3) + "}") << shapePoints;
    QTest::newRow("polygon of 13 points") << shape(R"({"shape":"polygon","pts":)" + corners(13) + "}") << shapePoints;
    QTest::newRow("polygon of 2 points") << shape(R"({"shape":"polygon","pts":)" + corners(2) + "}") << shapePoints;
    // A shape name that has no count of its own is accepted with 2 to 64 points. These two rows
    // lie one outside either end.
    QTest::newRow("unknown shape of 65 points") << shape(R"({"shape":"star","pts":)" + corners(65) + "}") << shapePoints;
    QTest::newRow("unknown shape of 1 point") << shape(R"({"shape":"star","pts":)" + corners(1) + "}") << shapePoints;
    // A point is exactly [x, y]. A further number is refused and not ignored.
    QTest::newRow("point with a third element") << shape(R"({"pts":[[0,0],[1,1,1]]})") << shapePoints;
    QTest::newRow("point coordinate 100001") << shape(R"({"pts":[[0,0],[100001,1]]})") << shapePoints;
    QTest::newRow("point not a list") << shape(R"({"pts":[[0,0],5]})") << shapePoints;
    QTest::newRow("shape pts missing") << shape(R"({"pts":"<absent>"})") << shapePoints;
    QTest::newRow("shape color") << shape(R"({"color":"#00000"})") << QStringLiteral("paperShape color must be a #RRGGBB color");
    QTest::newRow("shape width 0.09") << shape(R"({"width":0.09})") << QStringLiteral("paperShape width must be 0.1–200 points");
    QTest::newRow("shape opacity 0") << shape(R"({"opacity":0})")
                                     << QStringLiteral("paperShape opacity must be more than 0 and at most 1");
    QTest::newRow("shape fill") << shape(R"({"fill":"#GGGGGG"})") << QStringLiteral("paperShape fill must be a #RRGGBB color");
    QTest::newRow("shape heads left") << shape(R"({"heads":"left"})")
                                      << QStringLiteral("paperShape heads must be \"start\", \"end\" or \"both\"");
    QTest::newRow("sourceInk string") << shape(R"({"sourceInk":"stroke"})")
                                      << QStringLiteral("paperShape sourceInk must be an ink stroke");
    // The stroke inside a shape is held to the stroke rules, so the messages speak of inkStroke
    // although the node is a paperShape.
    QTest::newRow("sourceInk without n") << onePage(pf::shapeWithSource(R"({"n":"<absent>"})")) << count;
    QTest::newRow("sourceInk points that are not n points") << onePage(pf::shapeWithSource(R"({"n":3})")) << points;
    QTest::newRow("sourceInk with both pts and ink")
        << onePage(pf::shapeWithSource(R"({"ink":["chunk1",0]})")) << exactlyOne;
    QTest::newRow("shape group") << shape(R"({"group":"g"})") << group;

    // Paper-wide limits.
    const QString unique = QStringLiteral("Paper id %1 is not unique in its note");
    // Both pages hold the fixture's picture with the same id. The second page gets an id of its
    // own, since two equal page ids would be a repeat as well and could be reported instead.
    QTest::newRow("objects on two pages share an id")
        << pf::paperDocument({pf::page({pf::image()}), pf::page({pf::image()}, R"({"id":")" + pf::uuid(3) + R"("})")})
        << unique.arg(QString::fromLatin1(pf::uuid(13)));
    // The paper's id and the ids of its pages belong to one set, so a page can't repeat the id of
    // the paper around it.
    QTest::newRow("page id equals the paper's")
        << pf::paperDocument({pf::page({}, R"({"id":")" + pf::uuid(1) + R"("})")}) << unique.arg(QString::fromLatin1(pf::uuid(1)));
    QTest::newRow("two pages share an id")
        << pf::paperDocument({pf::page({}), pf::page({})}) << unique.arg(QString::fromLatin1(pf::uuid(2)));
    // The second stroke claims to come from the first, which is still on the page. The same src is
    // accepted when it names an id that isn't in the note.
    QTest::newRow("fragment names a stroke in its note")
        << pf::onePage({pf::stroke(), pf::stroke(R"({"id":")" + pf::uuid(20) + R"(","src":[")" + pf::uuid(10) + R"(",0,1]})")})
        << QStringLiteral("An erased stroke's fragment can't name a stroke in its note");
    // Page ids are numbered apart here, so the limit is what gets reported and not a repeated id.
    QTest::newRow("1001 pages") << pf::paperDocument(numberedPages(1001, 0)) << QStringLiteral("A paper has at most 1000 pages");
    QTest::newRow("5001 objects on a page")
        << pf::paperDocument({pf::page(numberedImages(5001, 100))}) << QStringLiteral("A page has at most 5000 objects");
    // Each page holds 5000 pictures, which one page may have, but 21 pages make 105000 and go over
    // the 100000 for a whole paper. Picture ids start at 100 and move on by 5000 a page, and page
    // ids run from 10 to 30, so no id comes twice.
    QByteArrayList full;
    for (int i = 0; i < 21; ++i)
        full.append(pf::page(numberedImages(5000, 100 + 5000 * i), R"({"id":")" + pf::uuid(10 + i) + R"("})"));
    QTest::newRow("21 pages of 5000 objects") << pf::paperDocument(full) << QStringLiteral("A paper has at most 100000 objects");
}

// The canonical spelling of paper nodes and the values at the ends of each range.
// The plain form the parser's shortcut for paper attributes stands in for: every attribute of
// the type's list put into a new object, given or its fallback, then the paper rules. Walks the
// given JSON and the parsed tree together and compares each paper node's attributes.
void comparePaperAttributesWithPlainForm(const QJsonValue &given, const velm::doc::Node &parsed)
{
    // Values of the wrong kind turn into empty objects here, so a broken input would fail on the
    // type comparison below and not crash.
    const QJsonObject object = given.toObject();
    const QString type = object.value(QLatin1String("type")).toString();
    QCOMPARE(parsed.type, type);
    if (velm::paper::isPaperNodeType(type)) {
        const QJsonObject in = object.value(QLatin1String("attrs")).toObject();
        QJsonObject plain;
        // Goes through the schema's list of attributes and not through what was given. Unknown
        // keys are thereby left out, and a missing attribute gets the schema's fallback before the
        // rules see it.
        for (const auto &[name, fallback] : velm::doc::schema().value(type).attributes)
            plain.insert(name, in.contains(name) ? in.value(name) : fallback);
        QString error;
        const auto expected = velm::paper::canonical(type, plain, error);
        // The input was accepted by the parser, so the rules have to accept the plain object as
        // well. A refusal here means that the two disagree.
        QVERIFY2(expected, qPrintable(error));
        const QJsonObject got = parsed.attrs.value_or(QJsonObject());
        // The message shows both forms in full, because the helper walks many nodes and wouldn't
        // say otherwise which one differs.
        QVERIFY2(velm::json::equal(got, *expected),
                 (velm::json::compact(got) + " against " + velm::json::compact(*expected)).constData());
    }
    const QJsonArray content = object.value(QLatin1String("content")).toArray();
    // The walk goes down from doc and from paper nodes. Blocks of other types end it, since this
    // comparison has nothing to check in them.
    if (type != QLatin1String("doc") && !velm::paper::isPaperNodeType(type))
        return;
    // Children are paired by position, which works when nothing was merged or split. A text box
    // holds ordinary blocks, whose runs the parser may join, so the walk stops there.
    if (qsizetype(parsed.content.size()) != content.size() || type == QLatin1String("paperText"))
        return;
    for (qsizetype i = 0; i < content.size(); ++i)
        comparePaperAttributesWithPlainForm(content.at(i), parsed.content[size_t(i)]);
}

// Pages and objects with ids of their own, for papers of many pages.
QByteArray idOverride(int n)
{
    // Gives an override object with an id alone, to be laid over a fixture that is valid
    // otherwise.
    return R"({"id":")" + velm::testing::paper::uuid(n) + R"("})";
}

// Page ids start at 5000. Objects are numbered from 100 upwards in the tests using this, and
// broken objects from 9001, so the ranges stay apart.
QByteArray numberedPage(int n, const QByteArrayList &objects)
{
    return velm::testing::paper::page(objects, idOverride(5000 + n));
}

// An object of the kind k (0 to 3) numbered n.
QByteArray numberedObject(int kind, int n)
{
    namespace pf = velm::testing::paper;
    // Taking the kind modulo 4 lets a caller pass a page number and get the four kinds in turn:
    // page 5 gets a shape, as page 1 does.
    switch (kind % 4) {
    case 0:
        return pf::stroke(idOverride(n));
    case 1:
        return pf::shape(idOverride(n));
    case 2:
        return pf::textBox(idOverride(n));
    default:
        return pf::image(idOverride(n));
    }
}

// Objects a page may not hold, each refused with a message of its own, and nodes whose ids
// depend on the ids met before them.
QByteArrayList brokenObjects()
{
    namespace pf = velm::testing::paper;
    // The order counts: the tests pair an entry with the one after it, and the row with a paper
    // inside a quote picks entry 10, the nested quotes. A new entry belongs at the end, or that
    // index has to move with it.
    return {
        pf::stroke(R"({"id":")" + pf::uuid(9001) + R"(","color":"red"})"),
        pf::shape(R"({"id":")" + pf::uuid(9002) + R"(","width":0})"),
        pf::textBox(R"({"id":")" + pf::uuid(9003) + R"(","x":"a"})"),
        pf::image(R"({"id":")" + pf::uuid(9004) + R"(","resourceId":7})"),
        R"({"type":"nope"})",
        "7",
        R"({"type":"paragraph"})",
        R"({"type":"heading","attrs":{"level":1,"anchorId":"a"},"content":[{"type":"text","text":"h"}]})",
        R"({"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"h"}]})",
        R"({"type":"task","attrs":{"taskId":null}})",
        R"({"type":"blockquote","content":[{"type":"blockquote","content":[{"type":"paragraph"}]}]})",
        R"({"type":"paperText","attrs":{"id":")" + pf::uuid(9005) +
            R"(","x":0,"y":0,"w":10},"content":[{"type":"heading","attrs":{"level":1},"content":[]}]})",
        // An id already taken on another page.
        pf::image(idOverride(7)),
    };
}

// The result of a parse as one comparable text: the error, or the stored form of the tree.
QByteArray outcome(const ParseResult &result)
{
    // A stored tree starts with a brace, so the prefix can't be mistaken for one. The test with
    // random pages uses it to count refusals.
    return result.document ? compactOf(*result.document)
                           : "refused: " + result.error.toUtf8();
}

// The options are made anew for each call, so the ids start from 1 again and two outcomes differ
// only when the reads do.
QByteArray parsedWith(const QByteArray &input, int readers)
{
    ParseOptions options = countingOptions();
    options.pageReaders = readers;
    return outcome(velm::doc::parseBytes(input, options));
}

// A row has the input and the text expected for it. Where both are the same, the row says that the
// value is canonical as given and has to come through unchanged.
void addPaperAcceptedRows()
{
    namespace pf = velm::testing::paper;
    const auto onePage = [](const QByteArray &object) { return pf::onePage({object}); };
    const auto paper = [](const QByteArray &overrides) { return pf::paperDocument({pf::page({})}, overrides); };
    const auto page = [](const QByteArray &overrides) { return pf::paperDocument({pf::page({}, overrides)}); };
    // A paper and a page from the fixture with nothing changed. The rows on defaults have to come
    // down to exactly this text.
    const QByteArray plain = pf::paperDocument({pf::page({})});

    // "blank" and "white" are the defaults and are left out of the stored form, as a null is.
    // Writing them out would give two texts for the same paper.
    QTest::newRow("paper defaults and nulls dropped")
        << paper(R"({"template":"blank","tint":"white","size":null,"spacing":null})") << plain;
    // Hex digits get one spelling, the upper-case one. Names such as "letter" and "grid" aren't
    // touched.
    QTest::newRow("paper names kept, hex tint upper-cased")
        << paper(R"({"size":"letter","template":"grid","spacing":4,"tint":"#a1b2c3"})")
        << paper(R"({"size":"letter","template":"grid","spacing":4,"tint":"#A1B2C3"})");
    QTest::newRow("page defaults and nulls dropped")
        << page(R"({"template":"blank","tint":"white","margin":false,"bookmark":false,"spacing":null,"label":null})")
        << plain;
    // 40 emoji of two UTF-16 units each make 80 units, the longest label allowed.
    const QByteArray label80 = QByteArray("\\ud83d\\ude00").repeated(40);
    QTest::newRow("page values kept at their limits")
        << page(R"({"w":36,"h":14400,"template":"ruled","tint":"cream","margin":true,"bookmark":true,"spacing":100,"label":")" + label80 + R"("})")
        << page(R"({"w":36,"h":14400,"template":"ruled","tint":"cream","margin":true,"bookmark":true,"spacing":100,"label":")" + label80 + R"("})");
    QTest::newRow("page tint upper-cased") << page(R"({"tint":"#abcdef"})") << page(R"({"tint":"#ABCDEF"})");

    // "t" is the default for ch, so it goes, along with the unknown key and both nulls. The points
    // are still read as having that channel.
    QTest::newRow("stroke color upper-cased, ch t and unknown keys dropped")
        << onePage(pf::stroke(R"({"color":"#aabbcc","ch":"t","foo":1,"opacity":null,"ink":null})"))
        << onePage(pf::stroke(R"({"color":"#AABBCC"})"));
    // An unknown key is dropped before its text matters, so broken text under it doesn't refuse
    // the stroke. In a known attribute the same text does, as the refused rows show.
    QTest::newRow("unknown keys holding lone surrogates dropped from a stroke and a shape")
        << onePage(pf::stroke(R"({"x\ud800":"\udc00","note":["\ud800"]})")) << onePage(pf::stroke("{}"));
    // A source stroke keeps no id, because id isn't among the stroke keys. Even an id that isn't
    // valid text does no harm there.
    QTest::newRow("unknown key of a shape's source stroke dropped")
        << onePage(pf::shapeWithSource(R"({"id":"\ud800","alt\udc00":1})"))
        << onePage(pf::shapeWithSource(R"({"id":"<absent>"})"));
    QTest::newRow("shape source stroke normalised")
        << onePage(pf::shapeWithSource(R"({"color":"#aBcDeF","ch":"t","opacity":null,"foo":1})", R"({"fill":"#0A0b0C"})"))
        << onePage(pf::shapeWithSource(R"({"id":"<absent>","color":"#ABCDEF"})", R"({"fill":"#0A0B0C"})"));
    QTest::newRow("mixed-case page tint upper-cased, upper-case kept")
        << pf::paperDocument({pf::page({}, R"({"tint":"#fFfFfF"})")}, R"({"tint":"#ABC123"})")
        << pf::paperDocument({pf::page({}, R"({"tint":"#FFFFFF"})")}, R"({"tint":"#ABC123"})");
    // An empty ch says that there are no channels and differs from a missing one, which means "t".
    // Dropping it would change how the points are read.
    QTest::newRow("stroke with the empty layout keeps ch")
        << onePage(pf::stroke(R"({"ch":"","pts":"FCgECQ=="})")) << onePage(pf::stroke(R"({"ch":"","pts":"FCgECQ=="})"));
    // Values on the edges of their ranges: the smallest width, the full opacity, the largest box,
    // and a src ending at 49999, the last position in a stroke of 50000 points.
    const QByteArray ends = QByteArray(R"({"width":0.1,"opacity":1,"box":[-100000,-100000,200000,200000],)") +
                            R"("m":[1,0,0,1,0,0],"src":[")" + pf::uuid(99) + R"(",0,49999],"group":")" + pf::uuid(98) + R"("})";
    QTest::newRow("stroke values at their limits") << onePage(pf::stroke(ends)) << onePage(pf::stroke(ends));
    // Here ink takes the place of pts. The entry is the highest one allowed, and the src positions
    // are fractions, which are kept as they are.
    const QByteArray chunk = R"({"pts":"<absent>","ink":["chunk_1-a",99999],"src":[")" + pf::uuid(99) + R"(",0.5,1.5]})";
    QTest::newRow("stroke in an ink chunk") << onePage(pf::stroke(chunk)) << onePage(pf::stroke(chunk));
    // The same zeros serve as x, y and t, so the row is about the number of points and not about
    // their values.
    const std::vector<qint32> zeros(50000, 0);
    const QByteArray most = R"({"n":50000,"pts":")" + pf::pointsText("t", {zeros, zeros, zeros}) + R"("})";
    QTest::newRow("stroke of 50000 points") << onePage(pf::stroke(most)) << onePage(pf::stroke(most));
    // x and y jump from one end of the range to the other, a step of 4000000. The limit is on the
    // coordinates, so a step larger than the limit must still be accepted.
    const QByteArray far = R"({"n":2,"ch":"tpa","pts":")" +
                           pf::pointsText("tpa", {{2000000, -2000000}, {-2000000, 2000000}, {1073741823, -1073741823},
                                                  {0, 255}, {255, 0}, {-1073741823, 1073741823}}) + R"("})";
    QTest::newRow("stroke points at the coordinate limit") << onePage(pf::stroke(far)) << onePage(pf::stroke(far));
    // One letter, fifteen times "Z9" and one more letter: 1 + 30 + 1 = 32 characters, the longest
    // name.
    const QByteArray name32 = R"({"brush":"a)" + QByteArray("Z9").repeated(15) + R"(b"})";
    QTest::newRow("brush of 32 characters") << onePage(pf::stroke(name32)) << onePage(pf::stroke(name32));
    // A fragment may outlive the stroke it was cut from. The id it names just mustn't belong to
    // anything in this note.
    QTest::newRow("fragment naming a stroke that is gone")
        << onePage(pf::stroke(R"({"src":[")" + pf::uuid(77) + R"(",0,1]})"))
        << onePage(pf::stroke(R"({"src":[")" + pf::uuid(77) + R"(",0,1]})"));

    QTest::newRow("shape colours upper-cased, null heads dropped")
        << onePage(pf::shape(R"({"color":"#abcdef","fill":"#0a0b0c","heads":null,"opacity":1})"))
        << onePage(pf::shape(R"({"color":"#ABCDEF","fill":"#0A0B0C","opacity":1})"));
    // Built as an object and not as override text, so that the id, an unknown key, a default, a
    // lowercase colour and a null are in the source stroke together.
    QJsonObject source = pf::strokeAttrs();
    source.insert(QStringLiteral("foo"), 1);
    source.insert(QStringLiteral("ch"), QStringLiteral("t"));
    source.insert(QStringLiteral("color"), QStringLiteral("#abcdef"));
    source.insert(QStringLiteral("opacity"), QJsonValue::Null);
    QJsonObject sourceOut = pf::strokeAttrs();
    // The expected stroke loses its id as well as the unknown key, the default ch and the null
    // opacity.
    sourceOut.remove(QStringLiteral("id"));
    sourceOut.insert(QStringLiteral("color"), QStringLiteral("#ABCDEF"));
    QJsonObject withSource = pf::shapeAttrs();
    withSource.insert(QStringLiteral("sourceInk"), source);
    QJsonObject withSourceOut = pf::shapeAttrs();
    withSourceOut.insert(QStringLiteral("sourceInk"), sourceOut);
    QTest::newRow("sourceInk trimmed to stroke keys and normalised")
        << onePage(pf::node("paperShape", withSource)) << onePage(pf::node("paperShape", withSourceOut));
    // y lies at -100000, so these points also stand on the edge of the coordinate range.
    const auto corners = [](int count) {
        QByteArrayList list;
        for (int i = 0; i < count; ++i)
            list.append("[" + QByteArray::number(i) + ",-100000]");
        return "[" + list.join(',') + "]";
    };
    // The shapes with a fixed number appear once; polygon and the unknown "star" appear at both
    // ends of their ranges.
    const QList<QPair<QByteArray, int>> counts = {{"line", 2},    {"arrow", 2},    {"rect", 4},    {"ellipse", 4},
                                                  {"diamond", 4}, {"triangle", 3}, {"polygon", 3}, {"polygon", 12},
                                                  {"star", 2},    {"star", 64}};
    for (const auto &[name, n] : counts) {
        const QByteArray attrs = R"({"shape":")" + name + R"(","pts":)" + corners(n) + R"(,"heads":"both"})";
        // The names become formatted text such as "star of 64 points", since a row needs a name of
        // its own and two of the shapes come twice.
        QTest::addRow("%s of %d points", name.constData(), n) << onePage(pf::shape(attrs)) << onePage(pf::shape(attrs));
    }

    // The determinant is -1000 * 1000 = -1000000. A negative one is allowed, because the limit
    // concerns its size, so a mirrored text box is accepted.
    const QByteArray box = R"({"x":-100000,"y":100000,"w":100000,"h":0.001,"m":[-1000,0,0,1000,-100000,100000],"sticky":"mint"})";
    QTest::newRow("text box values at their limits") << onePage(pf::textBox(box)) << onePage(pf::textBox(box));
    QTest::newRow("1000 pages") << pf::paperDocument(numberedPages(1000, 0)) << pf::paperDocument(numberedPages(1000, 0));
    // Exactly at the limit; one picture more is refused in the other table.
    QTest::newRow("5000 objects on a page") << pf::paperDocument({pf::page(numberedImages(5000, 100))})
                                            << pf::paperDocument({pf::page(numberedImages(5000, 100))});
    // Empty text is a value and stays, unlike a null.
    QTest::newRow("picture with an empty alt") << onePage(pf::image(R"({"alt":""})")) << onePage(pf::image(R"({"alt":""})"));
}

} // namespace

// The private slots are what Qt Test runs, and a slot ending in _data is called first to fill the
// table for its partner. The class has no fields, so the tests pass nothing on to each other.
class TestParse : public QObject {
    Q_OBJECT
private slots:
    void refused_data();
    void refused();
    void accepted_data();
    void accepted();
    void paperAttributesMatchPlainRules();
    void pagesReadApartAsInOrder_data();
    void pagesReadApartAsInOrder();
    void randomPagesReadApartAsInOrder();
    void tableRowsReadApartAsInOrder_data();
    void tableRowsReadApartAsInOrder();
    void headingAnchorIds();
    void taskBlockIds();
    void defaultGeneratorMakesUuids();
    void figureWrapCleared();
    void treeReadAsItsText_data();
    void treeReadAsItsText();
    void nestingLimits_data();
    void nestingLimits();
    void migrate_data();
    void migrate();
};

void TestParse::refused_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    const QString notJson = QStringLiteral("Document is not valid JSON");
    const QString root = QStringLiteral("Document root must be an object of type \"doc\"");
    // The %1 is filled with the type of the node whose content is wrong, which is often the parent
    // of the node that causes it.
    const QString content = QStringLiteral("Invalid content for node %1");
    const QString inCell = QStringLiteral("A table cell holds paragraphs, lists and code blocks only");

    // Hostile or broken bytes.
    QTest::newRow("not json") << QByteArray("{type: doc}") << notJson;
    QTest::newRow("empty bytes") << QByteArray() << notJson;
    // A second value after the first makes the whole text invalid. The reader doesn't stop quietly
    // after one document.
    QTest::newRow("two values") << QByteArray(R"({"type":"doc"} {"type":"doc"})") << notJson;
    // Chopping two characters removes the closing bracket and brace of doc.
    QTest::newRow("truncated") << doc(P).chopped(2) << notJson;
    QTest::newRow("193 levels") << QByteArray(193, '[') + QByteArray(193, ']') << notJson;
    // 192 levels are as deep as the reader goes. This text gets through it and fails for its root,
    // while one level more fails as JSON.
    QTest::newRow("192 levels read, then refused as a root")
        << QByteArray(192, '[') + QByteArray(192, ']') << root;
    // doc object and its content array, then 95 quotes of two levels each: 192 levels in all.
    QTest::newRow("192 levels of quotes") << doc(nested(R"({"type":"blockquote","content":[)", "5", "]}", 95))
                                          << QStringLiteral("Containers are nested too deeply");
    // 120 quotes make 240 levels on top of doc's two, so the reader gives up before the limit on
    // nested containers is looked at, and the message is the one for bad JSON.
    QTest::newRow("deep nesting inside content")
        << doc(nested(R"({"type":"blockquote","content":[)", P, "]}", 120)) << notJson;
    // The literal is split because a hex escape in C++ takes in every hex digit that follows.
    // Written in one piece, the letter b would become part of the last escape.
    QTest::newRow("invalid utf-8") << doc(para("a\xff\xfe"
                                               "b"))
                                   << notJson;
    // These three bytes encode a surrogate, which UTF-8 doesn't allow, so the reader refuses the
    // text. The next rows write a surrogate as a JSON escape, which is read and then refused for
    // its text node.
    QTest::newRow("utf-8 encoded surrogate") << doc(para("a\xed\xa0\x80"
                                                         "b"))
                                             << notJson;
    QTest::newRow("escaped lone high surrogate")
        << doc(para("a\\ud800b")) << QStringLiteral("Invalid text node in JSON");
    QTest::newRow("escaped lone low surrogate")
        << doc(para("\\udc00")) << QStringLiteral("Invalid text node in JSON");

    // The root.
    QTest::newRow("array root") << QByteArray("[]") << root;
    QTest::newRow("number root") << QByteArray("5") << root;
    QTest::newRow("null root") << QByteArray("null") << root;
    QTest::newRow("paragraph root") << P << root;
    // Type names are compared with their case, here for the root and further down for an ordinary
    // node.
    QTest::newRow("DOC root") << QByteArray(R"({"type":"DOC","content":[{"type":"paragraph"}]})") << root;
    QTest::newRow("doc without content") << QByteArray(R"({"type":"doc"})") << content.arg("doc");
    // An empty array is the same failure as no content at all: a doc needs at least one block.
    QTest::newRow("doc with empty content") << doc("") << content.arg("doc");
    QTest::newRow("doc content object") << QByteArray(R"({"type":"doc","content":{}})") << content.arg("doc");
    QTest::newRow("doc content true") << QByteArray(R"({"type":"doc","content":true})") << content.arg("doc");
    QTest::newRow("doc inside doc") << doc(doc(P)) << content.arg("doc");

    // Wrong node shapes and types.
    QTest::newRow("node is a number") << doc("5") << QStringLiteral("Node must be an object");
    QTest::newRow("node is an array") << doc("[]") << QStringLiteral("Node must be an object");
    // The list is long so that a refusal which first worked through everything would be felt. The
    // answer is that of a single bad element.
    QTest::newRow("huge array of non-nodes")
        << doc(repeat("1", 200000)) << QStringLiteral("Node must be an object");
    // The second bold is already a repeat, and the rest of the list doesn't change the message.
    QTest::newRow("huge mark list")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[)" +
               repeat(R"({"type":"bold"})", 100000) + "]}]}")
        << QStringLiteral("Invalid collection of marks: duplicate bold");
    QTest::newRow("unknown node type") << doc(R"({"type":"marquee"})") << QStringLiteral("Unknown node type");
    QTest::newRow("node type number") << doc(R"({"type":7})") << QStringLiteral("Unknown node type");
    QTest::newRow("node without type") << doc("{}") << QStringLiteral("Unknown node type");
    QTest::newRow("node type case") << doc(R"({"type":"Paragraph"})") << QStringLiteral("Unknown node type");
    QTest::newRow("text not a string") << doc(R"({"type":"paragraph","content":[{"type":"text","text":5}]})")
                                       << QStringLiteral("Invalid text node in JSON");
    QTest::newRow("text missing") << doc(R"({"type":"paragraph","content":[{"type":"text"}]})")
                                  << QStringLiteral("Invalid text node in JSON");
    // A text node has to hold something. A line feed alone is fine, because it turns into a hard
    // break.
    QTest::newRow("empty text") << doc(para("")) << QStringLiteral("Empty text nodes are not allowed");
    QTest::newRow("text at block level") << doc(R"({"type":"text","text":"a"})") << content.arg("doc");
    QTest::newRow("paragraph in paragraph")
        << doc(R"({"type":"paragraph","content":[{"type":"paragraph"}]})") << content.arg("paragraph");
    QTest::newRow("content is an object")
        << doc(R"({"type":"paragraph","content":{"a":1}})") << content.arg("paragraph");
    QTest::newRow("content is a string")
        << doc(R"({"type":"blockquote","content":"x"})") << content.arg("blockquote");
    // The message names doc, the parent, because the parent decides whether its children may have
    // marks.
    QTest::newRow("marks on a block") << doc(R"({"type":"paragraph","marks":[{"type":"bold"}]})")
                                      << QStringLiteral("Marks are not allowed inside doc");
    QTest::newRow("marked text in code")
        << doc(R"({"type":"codeBlock","content":[{"type":"text","text":"x","marks":[{"type":"bold"}]}]})")
        << QStringLiteral("Marks are not allowed inside codeBlock");
    QTest::newRow("hard break in code")
        << doc(R"({"type":"codeBlock","content":[{"type":"hardBreak"}]})") << content.arg("codeBlock");
    QTest::newRow("unknown mark")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"blink"}]}]})")
        << QStringLiteral("Unknown mark");
    QTest::newRow("marks not an array")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":{"type":"bold"}}]})")
        << QStringLiteral("Invalid marks");
    QTest::newRow("empty list") << doc(R"({"type":"bulletList","content":[]})") << content.arg("bulletList");
    // An item has to begin with a paragraph. This row and the next start it with a heading and
    // with a list, and both are refused as content of listItem.
    QTest::newRow("item starting with heading")
        << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"heading"}]}]})")
        << content.arg("listItem");
    QTest::newRow("item starting with list")
        << doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]})")
        << content.arg("listItem");
    QTest::newRow("task item in bullet list")
        << doc(R"({"type":"bulletList","content":[{"type":"taskItem","content":[{"type":"paragraph"}]}]})")
        << content.arg("bulletList");
    // A figure is an image followed by its caption. The image alone and the two in the other order
    // are refused.
    QTest::newRow("figure with image alone")
        << doc(R"({"type":"figure","content":[{"type":"image","attrs":{"resourceId":"r1"}}]})")
        << content.arg("figure");
    QTest::newRow("figure caption first")
        << doc(R"({"type":"figure","content":[{"type":"figureCaption"},{"type":"image","attrs":{"resourceId":"r1"}}]})")
        << content.arg("figure");
    QTest::newRow("rule with children")
        << doc(R"({"type":"horizontalRule","content":[{"type":"paragraph"}]})")
        << content.arg("horizontalRule");
    QTest::newRow("paper object in page of doc") << doc(R"({"type":"paperPage","attrs":{"id":")" + U2 + R"(","w":100,"h":100}})")
        << content.arg("doc");

    // Table cells.
    QTest::newRow("table in cell")
        << table(cell("{}",
                      R"({"type":"table","content":[{"type":"tableRow","content":[)" + cell("{}") + "]}]}"))
        << inCell;
    // The rule for cells reaches through lists: the callout sits in a list item that would be fine
    // elsewhere, and it is still refused because a cell is above it.
    QTest::newRow("callout in item in cell")
        << table(cell("{}", R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + P +
                                R"(,{"type":"callout","content":[)" + P + "]}]}]}"))
        << inCell;
    QTest::newRow("image in item in cell")
        << table(cell("{}", R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + P +
                                R"(,{"type":"image","attrs":{"resourceId":"r"}}]}]})"))
        << inCell;
    QTest::newRow("heading in cell") << table(cell("{}", R"({"type":"heading"})")) << inCell;
    // The spans add up to 50 + 30 + 21 = 101. The accepted row has 20 in place of 21 and lands on
    // the limit of 100.
    QTest::newRow("101 columns") << table(cell(R"({"colspan":50})") + "," + cell(R"({"colspan":30})") + "," +
                                          cell(R"({"colspan":21})"))
                                 << QStringLiteral("A table row spans at most 100 columns");
    QTest::newRow("1001 rows")
        << doc(R"({"type":"table","content":[)" +
               repeat(
                   R"({"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph"}]}]})",
                   1001) +
               "]}")
        << QStringLiteral("A table has at most 1000 rows");
    QTest::newRow("colspan 0") << table(cell(R"({"colspan":0})"))
                               << QStringLiteral("colspan must be an integer from 1 to 1000");
    // Both spans are wrong and the message is about colspan, which fixes the order of the checks.
    QTest::newRow("colspan 1.5 before bad rowspan")
        << table(cell(R"({"colspan":1.5,"rowspan":0})"))
        << QStringLiteral("colspan must be an integer from 1 to 1000");
    QTest::newRow("rowspan 1001") << table(cell(R"({"rowspan":1001})"))
                                  << QStringLiteral("rowspan must be an integer from 1 to 1000");
    const QString colwidth =
        QStringLiteral("colwidth must be null or one width (1–10000) per spanned column");
    // A cell that spans two columns needs two widths, and the list has one.
    QTest::newRow("colwidth count") << table(cell(R"({"colspan":2,"colwidth":[100]})")) << colwidth;
    QTest::newRow("colwidth zero") << table(cell(R"({"colwidth":[0]})")) << colwidth;
    QTest::newRow("colwidth too wide") << table(cell(R"({"colwidth":[10001]})")) << colwidth;
    QTest::newRow("colwidth text") << table(cell(R"({"colwidth":"100"})")) << colwidth;
    // Cells and header cells share the rule, so the type is filled in for each row.
    const QString formula =
        QStringLiteral("%1 formula must be null or start with \"=\", be at most 2000 characters "
                       "and have no control characters or line breaks");
    // A formula needs something after its "=".
    QTest::newRow("formula equals alone") << table(cell(R"({"formula":"="})")) << formula.arg("tableCell");
    QTest::newRow("formula without equals") << table(cell(R"({"formula":"A1"})")) << formula.arg("tableCell");
    QTest::newRow("formula with line feed")
        << table(cell(R"({"formula":"=A1\nB1"})")) << formula.arg("tableCell");
    QTest::newRow("formula with U+2028")
        << table(cell(R"({"formula":"=A1\u2028"})")) << formula.arg("tableCell");
    // The "=" counts too: 1 + 2000 makes 2001 characters.
    QTest::newRow("formula 2001 long")
        << table(cell(R"({"formula":"=)" + QByteArray(2000, '1') + R"("})")) << formula.arg("tableCell");
    QTest::newRow("formula number in header")
        << table(R"({"type":"tableHeader","attrs":{"formula":5},"content":[{"type":"paragraph"}]})")
        << formula.arg("tableHeader");

    // Attribute rules.
    const QByteArray heading = R"({"type":"heading","attrs":)";
    // The shared beginning opens the node and leaves the attributes to follow, so the text added
    // here closes two objects. Level 4, the highest accepted, has its row in the other table.
    QTest::newRow("heading level 5") << doc(heading + R"({"level":5}})")
                                     << QStringLiteral("Unsupported heading level");
    QTest::newRow("heading level 0") << doc(heading + R"({"level":0}})")
                                     << QStringLiteral("Unsupported heading level");
    QTest::newRow("heading level text")
        << doc(heading + R"({"level":"2"}})") << QStringLiteral("Unsupported heading level");
    // The level has to be a whole number, not a certain spelling: 2.0 is accepted and stored as 2.
    QTest::newRow("heading level 2.5")
        << doc(heading + R"({"level":2.5}})") << QStringLiteral("Unsupported heading level");
    // A null isn't taken for the default here. Leaving the key out gives false, but a null that is
    // written out is refused.
    QTest::newRow("heading collapsed null") << doc(heading + R"({"collapsed":null}})")
                                            << QStringLiteral("heading collapsed must be true or false");
    QTest::newRow("heading collapsed text") << doc(heading + R"({"collapsed":"true"}})")
                                            << QStringLiteral("heading collapsed must be true or false");
    QTest::newRow("heading textAlign number")
        << doc(heading + R"({"textAlign":5}})")
        << QStringLiteral("heading textAlign must be null, \"center\", \"right\" or \"justify\"");
    QTest::newRow("paragraph textAlign middle")
        << doc(R"({"type":"paragraph","attrs":{"textAlign":"middle"}})")
        << QStringLiteral("paragraph textAlign must be null, \"center\", \"right\" or \"justify\"");
    QTest::newRow("toggle open text")
        << doc(R"({"type":"toggle","attrs":{"open":"true"},"content":[{"type":"paragraph"}]})")
        << QStringLiteral("toggle open must be true or false");
    QTest::newRow("code language number") << doc(R"({"type":"codeBlock","attrs":{"language":5}})")
                                          << QStringLiteral("codeBlock language must be null or a string");
    // Images and attachments share this message, so no node type stands in front of it.
    const QString resource = QStringLiteral("resourceId must be 1–128 letters, digits, \"_\" or \"-\"");
    QTest::newRow("image without resource") << image("{}") << resource;
    QTest::newRow("image resource with space") << image(R"({"resourceId":"a b"})") << resource;
    QTest::newRow("image resource 129")
        << image(R"({"resourceId":")" + QByteArray(129, 'a') + R"("})") << resource;
    QTest::newRow("image alt number")
        << image(R"({"resourceId":"r","alt":5})") << QStringLiteral("image alt must be null or a string");
    const QString width = QStringLiteral("image displayWidth must be null or a positive number");
    QTest::newRow("display width 0") << image(R"({"resourceId":"r","displayWidth":0})") << width;
    QTest::newRow("display width text") << image(R"({"resourceId":"r","displayWidth":"10"})") << width;
    // Alignment and wrap have lists of their own: "center" is a valid alignment and is refused as
    // a wrap in the next row.
    QTest::newRow("alignment justify")
        << image(R"({"resourceId":"r","alignment":"justify"})")
        << QStringLiteral("image alignment must be null, \"left\", \"center\" or \"right\"");
    QTest::newRow("wrap center") << image(R"({"resourceId":"r","wrap":"center"})")
                                 << QStringLiteral("image wrap must be null, \"left\" or \"right\"");
    QTest::newRow("signature text") << image(R"({"resourceId":"r","signature":"yes"})")
                                    << QStringLiteral("image signature must be null, true or false");
    QTest::newRow("attachment filename false")
        << doc(R"({"type":"attachment","attrs":{"resourceId":"r","filename":false}})")
        << QStringLiteral("attachment filename must be null or a string");
    QTest::newRow("attachment without resource") << doc(R"({"type":"attachment"})") << resource;
    QTest::newRow("checked null")
        << doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":null},"content":[{"type":"paragraph"}]}]})")
        << QStringLiteral("taskItem checked must be true or false");
    // The taskId isn't made up when it is missing. That differs from the blockId of a task, which
    // gets a new id.
    QTest::newRow("task without taskId")
        << doc(R"({"type":"task"})") << QStringLiteral("task taskId must be a lowercase UUID");
    QTest::newRow("task upper-case taskId")
        << doc(R"({"type":"task","attrs":{"taskId":")" + U1.toUpper() + R"("}})")
        << QStringLiteral("task taskId must be a lowercase UUID");
    QTest::newRow("event without linkId") << doc(R"({"type":"calendarEvent"})")
                                          << QStringLiteral("calendarEvent linkId must be a lowercase UUID");
    QTest::newRow("event collapsed text")
        << doc(R"({"type":"calendarEvent","attrs":{"linkId":")" + U1 + R"(","collapsed":"no"}})")
        << QStringLiteral("calendarEvent collapsed must be true or false");
    // A missing tone gives "info", but a null one is refused. The value has to be one of the five
    // names in lowercase.
    QTest::newRow("callout tone null")
        << doc(R"({"type":"callout","attrs":{"tone":null},"content":[{"type":"paragraph"}]})")
        << QStringLiteral("callout tone must be info, note, success, warning or danger");
    QTest::newRow("callout tone case")
        << doc(R"({"type":"callout","attrs":{"tone":"Info"},"content":[{"type":"paragraph"}]})")
        << QStringLiteral("callout tone must be info, note, success, warning or danger");
    // Starts with the comma after the attributes and closes the list node itself. The rows below
    // therefore supply the beginning up to the end of attrs and nothing more.
    const QByteArray item = R"(,"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})";
    QTest::newRow("start null") << doc(R"({"type":"orderedList","attrs":{"start":null})" + item)
                                << QStringLiteral("orderedList start must be an integer");
    QTest::newRow("start text") << doc(R"({"type":"orderedList","attrs":{"start":"1"})" + item)
                                << QStringLiteral("orderedList start must be an integer");
    QTest::newRow("list type number") << doc(R"({"type":"orderedList","attrs":{"type":5})" + item)
                                      << QStringLiteral("orderedList type must be null or a string");
    QTest::newRow("direction up")
        << doc(R"({"type":"processDiagram","attrs":{"direction":"up"},"content":[{"type":"processStep"}]})")
        << QStringLiteral("processDiagram direction must be null, \"right\" or \"down\"");

    // Process steps.
    QTest::newRow("step colour pink") << diagram(step(R"({"color":"pink"})"))
                                      << QStringLiteral("processStep color must be null or one of blue, "
                                                        "teal, green, yellow, orange, red, purple, gray");
    // A number isn't taken as a boolean here either.
    QTest::newRow("step filled number")
        << diagram(step(R"({"filled":1})")) << QStringLiteral("processStep filled must be true or false");
    const QString stepId =
        QStringLiteral("processStep id must be null or 1–32 letters, digits, \"_\" or \"-\"");
    QTest::newRow("step id with space") << diagram(step(R"({"id":"a b"})")) << stepId;
    // One character over the limit of 32, and the next row is one under the lower limit of 1.
    QTest::newRow("step id 33") << diagram(step(R"({"id":")" + QByteArray(33, 'a') + R"("})")) << stepId;
    QTest::newRow("step id empty") << diagram(step(R"({"id":""})")) << stepId;
    const QString shape = QStringLiteral(
        "processStep shape must be null or a lowercase letter then up to 31 letters or digits");
    // A shape needn't be a known one, and "diamond2" is accepted. Only its spelling is checked: a
    // capital, a digit in front and a hyphen are refused.
    QTest::newRow("shape capital") << diagram(step(R"({"shape":"Circle"})")) << shape;
    QTest::newRow("shape digit first") << diagram(step(R"({"shape":"1a"})")) << shape;
    QTest::newRow("shape hyphen") << diagram(step(R"({"shape":"a-b"})")) << shape;
    QTest::newRow("step note web link")
        << diagram(step(R"({"note":"https://x.org"})"))
        << QStringLiteral("processStep note must be null or a link to a note");
    const QString links = QStringLiteral("processStep links must be null or a list of at most 8 links");
    QTest::newRow("links object") << diagram(step(R"({"links":{}})")) << links;
    // The target "a" doesn't exist in this diagram, yet the message is about the length of the
    // list, so the length is checked before the targets.
    QTest::newRow("nine links") << diagram(step(R"({"links":[)" + repeat(R"({"to":"a"})", 9) + "]}"))
                                << links;
    const QString linkTarget = QStringLiteral("A processStep link must go to a step of its diagram");
    QTest::newRow("link without to") << diagram(step(R"({"links":[{"label":"x"}]})")) << linkTarget;
    QTest::newRow("link is text") << diagram(step(R"({"links":["a"]})")) << linkTarget;
    // The step has an id and the link has a target, but no step is called "b".
    QTest::newRow("link to nowhere") << diagram(step(R"({"id":"a","links":[{"to":"b"}]})")) << linkTarget;
    // A step may link to itself, as an accepted row shows. Wrong here is the second link to the
    // same target.
    QTest::newRow("link twice") << diagram(step(R"({"id":"a","links":[{"to":"a"},{"to":"a"}]})"))
                                << QStringLiteral("A processStep links to a step only once");
    const QString label = QStringLiteral("A link's label must be one line of at most 80 characters");
    // The target is valid, so the label of 81 characters is all that can be refused.
    QTest::newRow("label 81") << diagram(step(R"({"id":"a","links":[{"to":"a","label":")" +
                                              QByteArray(81, 'x') + R"("}]})"))
                              << label;
    QTest::newRow("label line feed") << diagram(step(R"({"id":"a","links":[{"to":"a","label":"x\ny"}]})"))
                                     << label;
    QTest::newRow("label number") << diagram(step(R"({"id":"a","links":[{"to":"a","label":5}]})")) << label;
    // The link goes to a step that exists, so the refusal comes from the shape alone. An empty
    // list on an end step is accepted and dropped.
    QTest::newRow("end step with a link") << diagram(step(R"({"id":"a","shape":"end","links":[{"to":"a"}]})"))
                                          << QStringLiteral("An end step has no links");
    QTest::newRow("step ids repeat") << diagram(step(R"({"id":"a"})") + "," + step(R"({"id":"a"})"))
                                     << QStringLiteral("processStep id \"a\" is not unique in its diagram");
    // Steps without an id don't clash with each other, so 101 of them break the limit and nothing
    // else.
    QTest::newRow("101 steps") << diagram(repeat(R"({"type":"processStep"})", 101))
                               << QStringLiteral("A process diagram has at most 100 steps");
    QTest::newRow("empty diagram") << diagram("") << content.arg("processDiagram");

    // Papers.
    const QByteArray paper = R"({"type":"paper","attrs":{"id":")" + U1 +
                             R"("},"content":[{"type":"paperPage","attrs":{"id":")" + U2 +
                             R"(","w":100,"h":100}}]})";
    QTest::newRow("paper beside a paragraph")
        << doc(paper + "," + P) << QStringLiteral("A paper must be the only block of its document");
    // The only block of the quote, but the rule asks for the only block of the document, so a
    // paper can't sit inside a container.
    QTest::newRow("paper in a quote") << doc(R"({"type":"blockquote","content":[)" + paper + "]}")
                                      << QStringLiteral("A paper must be the only block of its document");
    // The id is valid, so it is the lack of a page that gets refused.
    QTest::newRow("paper without pages") << doc(R"({"type":"paper","attrs":{"id":")" + U1 + R"("}})") << content.arg("paper");

    // A lone surrogate has no UTF-8 form: every string is held to the rule of a text node's text.
    const QString unpaired = QStringLiteral("%1 %2 must not hold an unpaired surrogate");
    QTest::newRow("lone surrogate in text")
        << doc(para("a\\ud800")) << QStringLiteral("Invalid text node in JSON");
    // The two placeholders are the node type and the attribute. The backslash stays in the raw
    // literal, so the JSON reader is the one that turns the escape into a surrogate.
    QTest::newRow("lone surrogate in alt")
        << image(R"({"resourceId":"r","alt":"a\ud800"})") << unpaired.arg("image", "alt");
    QTest::newRow("lone surrogate in filename")
        << doc(R"({"type":"attachment","attrs":{"resourceId":"r","filename":"\udc00.txt"}})")
        << unpaired.arg("attachment", "filename");
    QTest::newRow("lone surrogate in language")
        << doc(R"({"type":"codeBlock","attrs":{"language":"c\ud800"}})")
        << unpaired.arg("codeBlock", "language");
    QTest::newRow("lone surrogate in list type")
        << doc(R"({"type":"orderedList","attrs":{"type":"\udbff"},"content":[{"type":"listItem","content":[)" +
               P + "]}]}")
        << unpaired.arg("orderedList", "type");
    QTest::newRow("lone surrogate in formula")
        << table(cell(R"({"formula":"=\ud800"})")) << unpaired.arg("tableCell", "formula");
    // The bad text is in a label inside a link, and the message names the attribute of the step
    // that contains it, links.
    QTest::newRow("lone surrogate in link label")
        << diagram(step(R"({"id":"a","links":[{"to":"b","label":"\ud800"}]})") + "," + step(R"({"id":"b"})"))
        << unpaired.arg("processStep", "links");
    // A page label has a rule on length and line breaks as well. The message shows that the
    // surrogate is what gets reported.
    QTest::newRow("lone surrogate in paper page label")
        << doc(R"({"type":"paper","attrs":{"id":")" + U1 +
               R"("},"content":[{"type":"paperPage","attrs":{"id":")" + U2 +
               R"(","w":100,"h":100,"label":"p\ude00"}}]})")
        << unpaired.arg("paperPage", "label");
    // A stroke's and a shape's values are held to rules that admit ASCII text only, so a lone
    // surrogate there is refused by the value's own rule, and under an unknown key it is dropped.
    namespace pf = velm::testing::paper;
    // The expected message is the one a wrongly spelled brush gets. The same goes for the other
    // rows on strokes and shapes below.
    QTest::newRow("lone surrogate in stroke brush")
        << pf::onePage({pf::stroke(R"({"brush":"pen\ud800"})")}) << QStringLiteral("inkStroke brush must be a name");
    QTest::newRow("lone surrogate in stroke color")
        << pf::onePage({pf::stroke(R"({"color":"#12345\udc00"})")})
        << QStringLiteral("inkStroke color must be a #RRGGBB color");
    QTest::newRow("lone surrogate in stroke ch")
        << pf::onePage({pf::stroke(R"({"ch":"t\ud800"})")})
        << QStringLiteral("inkStroke ch must be the channels t, p, a in order");
    QTest::newRow("lone surrogate in stroke pts")
        << pf::onePage({pf::stroke(R"({"pts":"FCg\ud800"})")})
        << QStringLiteral("inkStroke pts must be n points of its channels (VLP1, base64)");
    QTest::newRow("lone surrogate in stroke ink")
        << pf::onePage({pf::stroke(R"({"pts":"<absent>","ink":["c\ud800",0]})")})
        << QStringLiteral("inkStroke ink must be [resourceId, entry]");
    QTest::newRow("lone surrogate in stroke src")
        << pf::onePage({pf::stroke(R"({"src":["\ud800",0,1]})")})
        << QStringLiteral("inkStroke src must be [strokeId, from, to] with from < to");
    QTest::newRow("lone surrogate in stroke group")
        << pf::onePage({pf::stroke(R"({"group":"\udbff"})")}) << QStringLiteral("group must be a lowercase UUID");
    QTest::newRow("lone surrogate in shape name")
        << pf::onePage({pf::shape(R"({"shape":"line\ud800"})")})
        << QStringLiteral("paperShape shape must be a name");
    QTest::newRow("lone surrogate in shape heads")
        << pf::onePage({pf::shape(R"({"heads":"end\ud800"})")})
        << QStringLiteral("paperShape heads must be \"start\", \"end\" or \"both\"");
    QTest::newRow("lone surrogate in shape fill")
        << pf::onePage({pf::shape(R"({"fill":"\ud800"})")})
        << QStringLiteral("paperShape fill must be a #RRGGBB color");
    // The brush belongs to the stroke inside the shape, so the stroke's message is expected.
    QTest::newRow("lone surrogate in shape source brush")
        << pf::onePage({pf::shapeWithSource(R"({"brush":"\ud800"})")})
        << QStringLiteral("inkStroke brush must be a name");
    // An address is refused as a whole by the rule for links, and the message doesn't mention the
    // surrogate.
    QTest::newRow("lone surrogate in link target")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[)"
               R"({"type":"link","attrs":{"href":"https://e.org/\ud800"}}]}]})")
        << QStringLiteral("link href must be an http(s), mailto or tel URL of at most 2048 characters");

    // The rows go into the table whose columns were added at the top of this method, so the call
    // can't come before them.
    addPaperRefusedRows();
}

void TestParse::refused()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    // Ids may already have been made when the refusal comes. A counter keeps the run the same each
    // time.
    const ParseResult result = velm::doc::parseBytes(input, countingOptions());
    // The document is looked at for the message only when there is one, as an empty optional
    // mustn't be read.
    QVERIFY2(!result.document.has_value(), result.document ? compactOf(*result.document).constData() : "");
    QCOMPARE(result.error, message);

    // The same input as a tree built in memory is read as its text would be.
    if (const auto value = velm::json::parse(input, 1000)) {
        // Inputs that aren't JSON, or whose root isn't an object with a type, give no tree and are
        // left out. The depth of 1000 used for reading lets in texts that the parser's own limit
        // of 192 refuses, so deep trees are compared too.
        if (const auto tree = looseTree(*value))
            compareTreeRead(*tree);
    }
}

void TestParse::accepted_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // The fewest nodes a valid document can have, and nothing is added to it.
    QTest::newRow("smallest document") << doc(P) << doc(P);
    // A proper pair of surrogates is ordinary text. The expected form also shows that missing
    // image attributes are filled in as null, except signature, which stays away.
    QTest::newRow("surrogate pairs in attributes")
        << image(R"({"resourceId":"r","alt":"\ud83d\ude00"})")
        << image(
               R"({"resourceId":"r","alt":"\ud83d\ude00","displayWidth":null,"alignment":null,"wrap":null})");
    // A broken anchor isn't a reason to refuse a heading. It is replaced by a new id, the first
    // one from the counter.
    QTest::newRow("anchor id with a lone surrogate replaced")
        << doc(R"({"type":"heading","attrs":{"anchorId":"a\ud800"}})")
        << withIds(doc(R"({"type":"heading","attrs":{"level":1,"anchorId":"ID1","collapsed":false}})"));
    // Unknown keys go whether or not the type's own keys are all there beside them, and keys
    // that are all the type's own stay.
    QTest::newRow("unknown key beside every heading attribute dropped")
        << doc(R"({"type":"heading","attrs":{"level":2,"anchorId":"h","collapsed":true,"textAlign":"center","zz":1}})")
        << doc(R"({"type":"heading","attrs":{"level":2,"anchorId":"h","collapsed":true,"textAlign":"center"}})");
    // "Alt" differs from "alt" in its case and is therefore unknown.
    QTest::newRow("unknown key beside some image attributes dropped")
        << image(R"({"resourceId":"r","alt":"a","Alt":1})")
        << image(R"({"resourceId":"r","alt":"a","displayWidth":null,"alignment":null,"wrap":null})");
    QTest::newRow("every image attribute given")
        << image(R"({"resourceId":"r","alt":"a","displayWidth":9,"alignment":"left","wrap":"right","signature":true})")
        << image(R"({"resourceId":"r","alt":"a","displayWidth":9,"alignment":"left","wrap":"right","signature":true})");
    // null, false, 0 and the empty text count as no content. The refused rows show the other side:
    // true, an object and a text that isn't empty are invalid content.
    QTest::newRow("empty content values")
        << doc(R"({"type":"paragraph","content":null},{"type":"paragraph","content":false},)"
               R"({"type":"paragraph","content":0},{"type":"paragraph","content":""})")
        << doc(P + "," + P + "," + P + "," + P);
    QTest::newRow("unmarked runs merge")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})")
        << doc(para("ab"));
    // The marks differ, so the two runs aren't joined. The empty list of marks on the second one
    // is left out of the result.
    QTest::newRow("marked runs stay apart")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"}]},{"type":"text","text":"b","marks":[]}]})")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"}]},{"type":"text","text":"b"}]})");
    // Marks are first put into a fixed order, bold before italic. The two runs then have equal
    // marks and become one.
    QTest::newRow("equal marks in another order merge")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"italic"},{"type":"bold"}]},)"
               R"({"type":"text","text":"b","marks":[{"type":"bold"},{"type":"italic"}]}]})")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"ab","marks":[{"type":"bold"},{"type":"italic"}]}]})");
    // The carriage return and line feed make one break, not two. The break at the end leaves no
    // text after it, and no empty text node is made for it.
    QTest::newRow("line breaks become hard breaks")
        << doc(para(R"(one\r\ntwo\n)"))
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"one"},{"type":"hardBreak"},)"
               R"({"type":"text","text":"two"},{"type":"hardBreak"}]})");
    // U+2029 splits the run as a line feed does. The marks stay on both pieces of text, while the
    // break between them has none.
    QTest::newRow("marked line breaks leave the break unmarked")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a\u2029b","marks":[{"type":"bold"}]}]})")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"}]},)"
               R"({"type":"hardBreak"},{"type":"text","text":"b","marks":[{"type":"bold"}]}]})");
    QTest::newRow("lone line feed") << doc(para(R"(\n)"))
                                    << doc(R"({"type":"paragraph","content":[{"type":"hardBreak"}]})");
    // In code a line break stays a character: both other spellings become a line feed. After that
    // the two runs are joined into one.
    QTest::newRow("code keeps line feeds")
        << doc(R"({"type":"codeBlock","content":[{"type":"text","text":"one\r\ntwo\n"},{"type":"text","text":"x\ry"}]})")
        << doc(R"({"type":"codeBlock","attrs":{"language":null},"content":[{"type":"text","text":"one\ntwo\nx\ny"}]})");
    // Marks that were given on a hard break are kept. It is the breaks made by splitting text that
    // have none.
    QTest::newRow("marked hard break allowed inline")
        << doc(R"({"type":"paragraph","content":[{"type":"hardBreak","marks":[{"type":"bold"}]}]})")
        << doc(R"({"type":"paragraph","content":[{"type":"hardBreak","marks":[{"type":"bold"}]}]})");
    // Content and attributes of a text node are dropped unread, so even a number as content
    // doesn't matter.
    QTest::newRow("text attributes and content dropped")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a","attrs":{"x":1},"content":5}]})")
        << doc(para("a"));
    // "left", "start" and null all mean the default and go. The paragraph then has no attributes
    // left and is written without attrs.
    QTest::newRow("textAlign left and start vanish")
        << doc(R"({"type":"paragraph","attrs":{"textAlign":"left"}},{"type":"paragraph","attrs":{"textAlign":"start"}},)"
               R"({"type":"paragraph","attrs":{"textAlign":null}})")
        << doc(P + "," + P + "," + P);
    QTest::newRow("textAlign center stays") << doc(R"({"type":"paragraph","attrs":{"textAlign":"center"}})")
                                            << doc(R"({"type":"paragraph","attrs":{"textAlign":"center"}})");
    QTest::newRow("attrs not an object") << doc(R"({"type":"paragraph","attrs":5})") << doc(P);
    QTest::newRow("attrs on a type without any")
        << doc(R"({"type":"horizontalRule","attrs":{"x":1}})") << doc(R"({"type":"horizontalRule"})");
    // The level 2.0 equals 2, the unknown key goes, and the missing values are filled in:
    // collapsed as false and the anchor with the first counted id.
    QTest::newRow("heading defaults")
        << doc(R"({"type":"heading","attrs":{"level":2.0,"colour":"red"}})")
        << withIds(doc(R"({"type":"heading","attrs":{"level":2,"anchorId":"ID1","collapsed":false}})"));
    QTest::newRow("heading level 4")
        << doc(R"({"type":"heading","attrs":{"level":4,"anchorId":"h"}})")
        << doc(R"({"type":"heading","attrs":{"level":4,"anchorId":"h","collapsed":false}})");
    // The attributes are put in after the node type by replacing text, as the builder has no place
    // for them. "right" is the default direction and disappears, while the step gets its own
    // defaults.
    QTest::newRow("direction right vanishes")
        << diagram(R"({"type":"processStep"})")
               .replace(R"("processDiagram",)", R"("processDiagram","attrs":{"direction":"right"},)")
        << diagram(step(R"({"color":null,"filled":false})"));
    QTest::newRow("direction down stays")
        << diagram(R"({"type":"processStep"})")
               .replace(R"("processDiagram",)", R"("processDiagram","attrs":{"direction":"down"},)")
        << diagram(step(R"({"color":null,"filled":false})"))
               .replace(R"("processDiagram",)", R"("processDiagram","attrs":{"direction":"down"},)");
    // An empty list is a value and stays, unlike on an end step, where it is dropped.
    QTest::newRow("empty links stay on an ordinary step")
        << diagram(step(R"({"links":[]})")) << diagram(step(R"({"color":null,"filled":false,"links":[]})"));
    // The link is built anew from its target and label, so the extra key is lost and an empty
    // label goes. The shape "process" is the default and goes as well. A step that links to itself
    // is allowed.
    QTest::newRow("step link rebuilt")
        << diagram(step(R"({"id":"a","shape":"process","links":[{"to":"a","label":"","extra":1}]})"))
        << diagram(step(R"({"color":null,"filled":false,"id":"a","links":[{"to":"a"}]})"));
    // The first step links to one that comes after it, so a target can't be judged before the
    // later steps are known.
    QTest::newRow("step link with label")
        << diagram(step(R"({"id":"a","color":"teal","links":[{"to":"b","label":"yes"}]})") + "," +
                   step(R"({"id":"b","shape":"diamond2"})"))
        << diagram(step(R"({"color":"teal","filled":false,"id":"a","links":[{"to":"b","label":"yes"}]})") +
                   "," + step(R"({"color":null,"filled":false,"id":"b","shape":"diamond2"})"));
    // The empty list goes here, so that an end step has no links key in its stored form.
    QTest::newRow("end step without links")
        << diagram(step(R"({"shape":"end","links":[]})"))
        << diagram(step(R"({"color":null,"filled":false,"shape":"end"})"));
    QTest::newRow("step note link")
        << diagram(step(R"({"note":"velmora://note/)" + U1 + R"("})"))
        << diagram(step(R"({"color":null,"filled":false,"note":"velmora://note/)" + U1 + R"("})"));
    QTest::newRow("step text keeps line feeds")
        << diagram(R"({"type":"processStep","content":[{"type":"text","text":"a\r\nb"}]})")
        << diagram(
               R"({"type":"processStep","attrs":{"color":null,"filled":false},"content":[{"type":"text","text":"a\nb"}]})");
    QTest::newRow("image signature true")
        << image(R"({"resourceId":"r","signature":true})")
        << image(
               R"({"resourceId":"r","alt":null,"displayWidth":null,"alignment":null,"wrap":null,"signature":true})");
    // false means the same as a missing signature and isn't stored. The other values given are
    // kept, and a display width may be a fraction.
    QTest::newRow("image signature false vanishes")
        << image(R"({"resourceId":"r","signature":false,"displayWidth":12.5,"wrap":"left"})")
        << image(R"({"resourceId":"r","alt":null,"displayWidth":12.5,"alignment":null,"wrap":"left"})");
    QTest::newRow("formula stays with paragraphs")
        << table(cell(R"({"formula":"=A1"})"))
        << table(cell(R"({"colspan":1,"rowspan":1,"colwidth":null,"formula":"=A1"})"));
    // A formula stays in a cell that holds paragraphs alone. Beside a list it is taken away and
    // the cell is still accepted.
    QTest::newRow("formula removed beside a list")
        << table(cell(
               R"({"formula":"=A1"})",
               P + R"(,{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})"))
        << table(cell(
               R"({"colspan":1,"rowspan":1,"colwidth":null})",
               P + R"(,{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})"));
    // 50 + 30 + 20 = 100 columns, the most a row may span. The last cell has one width for each of
    // its 20 columns.
    QTest::newRow("100 columns") << table(cell(R"({"colspan":50})") + "," + cell(R"({"colspan":30})") + "," +
                                          cell(R"({"colspan":20,"colwidth":[)" + repeat("10", 20) + "]}"))
                                 << table(cell(R"({"colspan":50,"rowspan":1,"colwidth":null})") + "," +
                                          cell(R"({"colspan":30,"rowspan":1,"colwidth":null})") + "," +
                                          cell(R"({"colspan":20,"rowspan":1,"colwidth":[)" +
                                               repeat("10", 20) + "]}"));
    // A start below zero is fine, and the missing type is filled in as null.
    QTest::newRow("ordered list attributes")
        << doc(R"({"type":"orderedList","attrs":{"start":-3},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})")
        << doc(R"({"type":"orderedList","attrs":{"start":-3,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})");
    QTest::newRow("item with nested list")
        << doc(R"({"type":"taskList","content":[{"type":"taskItem","content":[{"type":"paragraph"},)"
               R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]})")
        << doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph"},)"
               R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]})");
    QTest::newRow("callout default tone")
        << doc(R"({"type":"callout","content":[{"type":"paragraph"}]})")
        << doc(R"({"type":"callout","attrs":{"tone":"info"},"content":[{"type":"paragraph"}]})");
    // Both ids of the task are kept because they are valid and new to the document. The event gets
    // its collapsed value filled in.
    QTest::newRow("task and event") << doc(R"({"type":"task","attrs":{"taskId":")" + U1 + R"(","blockId":")" +
                                           U2 +
                                           R"("}},)"
                                           R"({"type":"calendarEvent","attrs":{"linkId":")" +
                                           U1 + R"("}})")
                                    << doc(R"({"type":"task","attrs":{"taskId":")" + U1 + R"(","blockId":")" +
                                           U2 +
                                           R"("}},)"
                                           R"({"type":"calendarEvent","attrs":{"linkId":")" +
                                           U1 + R"(","collapsed":false}})");

    // Uses the columns added above, so it has to come after them.
    addPaperAcceptedRows();
}

void TestParse::accepted()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // The counter makes the ids predictable, so an expected text can name them through its
    // placeholders.
    const ParseResult result = velm::doc::parseBytes(input, countingOptions());
    QVERIFY2(result.document.has_value(), qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    // Read with the parser's own depth, 192. The expected text is written by hand, so it is
    // compared as JSON and not byte by byte.
    const QJsonValue want = *velm::json::parse(expected, 192);
    QVERIFY2(velm::json::equal(result.document->toJson(), want), compactOf(*result.document).constData());

    // Its JSON form reads back as the same tree, and writes the same canonical text again.
    const ParseResult again = velm::doc::parse(result.document->toJson(), countingOptions());
    QVERIFY2(again.document.has_value(), qPrintable(again.error));
    // Canonical form has to be stable: a second read that changed anything would alter a note each
    // time it is opened and saved.
    QVERIFY(*again.document == *result.document);
    QCOMPARE(compactOf(*again.document), compactOf(*result.document));

    // And what is stored is what was parsed: the stored text reads back as the same tree.
    const ParseResult stored = velm::doc::parseBytes(compactOf(*result.document), countingOptions());
    // This goes through bytes, unlike the read above, so writing and reading the text are checked
    // as well.
    QVERIFY2(stored.document.has_value(), qPrintable(stored.error));
    QVERIFY2(*stored.document == *result.document, compactOf(*stored.document).constData());

    // Uses the input and not the expected text, because the comparison applies the paper rules
    // itself. For documents without paper nodes it does little more than compare types.
    comparePaperAttributesWithPlainForm(*velm::json::parse(input, 192), *result.document);

    // Read from a tree, the input as given and the tree the parser made give what their texts give.
    compareTreeRead(*looseTree(*velm::json::parse(input, 192)));
    // The parser's result already has its ids and defaults filled in, while the tree above may
    // lack them. The two give parseWritten a finished tree and an unfinished one.
    compareTreeRead(*result.document);
}

// Paper nodes of each type with one or two attributes changed, removed or added at random,
// known names and unknown ones, to values of every kind a rule reads: the parser, which reads
// each node's values once as it meets them, refuses exactly when the paper rules refuse the
// plain attribute object (every listed name, given or null) and with the same message, and
// otherwise stores what they make of it.
void TestParse::paperAttributesMatchPlainRules()
{
    namespace pf = velm::testing::paper;
    // An id that nothing else in the sample papers is meant to have. Drawn for the id attribute,
    // it is a valid change.
    const QByteArray fresh = "\"" + pf::uuid(60) + "\"";
    // Each rule finds values here that it takes and many that it doesn't, as the same pool serves
    // all attributes. The text "<absent>" takes the attribute away.
    const QByteArrayList pool = {
        "null", "\"<absent>\"", "\"\"", "\"t\"", "\"tp\"", "\"tpa\"", "\"x\"", "\"pen\"", "\"#abcdef\"",
        "\"#ABC123\"", "\"#abcde\"", "\"white\"", "\"blank\"", "\"start\"", "\"Grid\"", "0", "1", "0.05",
        "2.5", "36", "-1", "200", "14400", "100001", "true", "false", fresh, "[1,2,3,4]", "[0,0,10,10]",
        "[1,0,0,1,0,0]", "[0,0,0,0,5,5]", R"(["chunk_1",3])", "[\"" + pf::uuid(77) + "\",0,1]", "[[0,0],[1,1]]",
        "{}", R"({"n":1})", "\"FCgECQ==\"", "\"QUJD\""};
    const QStringList types = {"paper", "paperPage", "inkStroke", "paperShape", "paperText", "paperImage"};
    // A fixed seed gives the same 1500 inputs in every run, so a failure can be repeated and the
    // counts at the end don't vary.
    QRandomGenerator random(0x5107);
    int accepted = 0;
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        const QString type = types[random.bounded(int(types.size()))];
        QStringList keys = velm::paper::attributeNames(type);
        // Three more names are mixed in, among them ones that a type doesn't list. The parser has
        // to drop those, and sourceInk on a shape gets more chances to be drawn.
        keys << QStringLiteral("foo") << QStringLiteral("sourceInk") << QStringLiteral("p");
        QByteArrayList members;
        // The upper end isn't included, so there are one or two changes.
        const int changes = int(random.bounded(1, 3));
        for (int i = 0; i < changes; ++i)
            members.append("\"" + keys[random.bounded(int(keys.size()))].toLatin1() + "\":" +
                           pool[random.bounded(int(pool.size()))]);
        // The same name can be drawn twice. That does no harm, because the attributes given to the
        // rules are read back from the finished input and not from this text.
        const QByteArray overrides = "{" + members.join(',') + "}";
        QByteArray input;
        if (type == QLatin1String("paper"))
            input = pf::paperDocument({pf::page({})}, overrides);
        else if (type == QLatin1String("paperPage"))
            input = pf::paperDocument({pf::page({}, overrides)});
        else if (type == QLatin1String("inkStroke"))
            input = pf::onePage({pf::stroke(overrides)});
        else if (type == QLatin1String("paperShape"))
            input = pf::onePage({pf::shape(overrides)});
        else if (type == QLatin1String("paperText"))
            input = pf::onePage({pf::textBox(overrides)});
        else
            input = pf::onePage({pf::image(overrides)});

        // The node's attributes as the rules see them in their plain form.
        const QJsonValue given = *velm::json::parse(input, 192);
        // The first step lands on the paper. A page is one level further down and an object two,
        // which is what the two conditions below add.
        QJsonValue node = given.toObject().value(QLatin1String("content")).toArray().at(0);
        if (type != QLatin1String("paper"))
            node = node.toObject().value(QLatin1String("content")).toArray().at(0);
        if (type != QLatin1String("paper") && type != QLatin1String("paperPage"))
            node = node.toObject().value(QLatin1String("content")).toArray().at(0);
        // Makes sure that the walk ended on the node that was changed. On another node the
        // comparison would pass without testing anything.
        QCOMPARE(node.toObject().value(QLatin1String("type")).toString(), type);
        const QJsonObject in = node.toObject().value(QLatin1String("attrs")).toObject();
        // A name that wasn't given becomes null, and names outside the list are left behind. This
        // is the object the rules are asked about.
        QJsonObject plain;
        for (const QString &name : velm::paper::attributeNames(type))
            plain.insert(name, in.contains(name) ? in.value(name) : QJsonValue(QJsonValue::Null));
        QString error;
        const auto expected = velm::paper::canonical(type, plain, error);

        const ParseResult result = velm::doc::parseBytes(input, countingOptions());
        // The rules refused the plain object, so the parser must refuse the document with the same
        // text. The changed attributes serve as the failure message.
        if (!expected) {
            ++refused;
            QVERIFY2(!result.document, overrides.constData());
            QCOMPARE(result.error, error);
            continue;
        }
        ++accepted;
        QVERIFY2(result.document, qPrintable(result.error + QLatin1Char(' ') + QString::fromLatin1(overrides)));
        // The whole document is compared and not just the changed node, so a change that leaked
        // into its neighbours would be noticed.
        comparePaperAttributesWithPlainForm(given, *result.document);
        // A failed check inside the helper leaves the helper alone. Without this test the loop
        // would carry on and report the same fault many times.
        if (QTest::currentTestFailed())
            return;
    }
    // Both answers come up often enough to mean something.
    QVERIFY(accepted > 200);
    // Together with the check above this guards the pool and the seed: if nearly all rounds ended
    // the same way, one side of the comparison would hardly be tested.
    QVERIFY(refused > 500);
}

void TestParse::pagesReadApartAsInOrder_data()
{
    namespace pf = velm::testing::paper;
    QTest::addColumn<QByteArray>("input");
    const QByteArrayList broken = brokenObjects();
    // Calls objects once for each page number and builds the paper straight away, so functions
    // passed in may refer to the variables of the loop around them.
    const auto pages = [](int count, const std::function<QByteArrayList(int)> &objects) {
        QByteArrayList list;
        for (int p = 0; p < count; ++p)
            list.append(numberedPage(p, objects(p)));
        return pf::paperDocument(list);
    };
    // One object per page, its kind following the page number. Nine pages go through the four
    // kinds twice and start again, with the ids 100 to 108.
    const auto plain = [](int p) { return QByteArrayList{numberedObject(p, 100 + p)}; };
    QTest::newRow("nine pages of every kind") << pages(9, plain);
    QTest::newRow("empty pages") << pages(12, [](int) { return QByteArrayList{}; });
    QTest::newRow("two pages") << pages(2, plain);
    for (qsizetype b = 0; b < broken.size(); ++b) {
        // The first page, the middle one and the last, so the failure falls at either end of the
        // pages and between them.
        for (const int at : {0, 4, 8}) {
            QTest::addRow("broken object %lld on page %d of nine", static_cast<long long>(b), at)
                << pages(9, [&](int p) {
                       // The broken object comes after a sound one, so the page has already been
                       // partly read when it fails.
                       QByteArrayList objects = plain(p);
                       if (p == at)
                           objects.append(broken[b]);
                       return objects;
                   });
        }
        // Two different failures: the earlier page's is the one told.
        QTest::addRow("broken object %lld on page 6, another on page 2", static_cast<long long>(b))
            << pages(9, [&](int p) {
                   QByteArrayList objects = plain(p);
                   if (p == 6)
                       objects.append(broken[b]);
                   // The next entry of the list, with the last one paired with the first through
                   // the modulo. The two messages can then be told apart.
                   if (p == 2)
                       objects.append(broken[(b + 1) % broken.size()]);
                   return objects;
               });
    }
    // Page 1 has object 100 + 1 = 101 and page 7 is given 101 as well. The two pages are fine by
    // themselves, so the repeat shows only when they are seen together.
    QTest::newRow("the same id on pages 1 and 7") << pages(9, [](int p) {
        return QByteArrayList{numberedObject(p, p == 7 ? 101 : 100 + p)};
    });
    // The middle page is a number, so the pages can't all be taken for objects before they are
    // read.
    QTest::newRow("a page that is no page") << pf::paperDocument({numberedPage(0, {}), "7", numberedPage(2, {})});
    QTest::newRow("a page without its size")
        << pf::paperDocument({numberedPage(0, {}), pf::page({}, R"({"id":")" + pf::uuid(4999) + R"(","w":"<absent>"})"),
                              numberedPage(2, {})});
    QByteArrayList many;
    for (int p = 0; p < 1001; ++p)
        many.append(numberedPage(p, {}));
    QTest::newRow("a page over the limit") << pf::paperDocument(many);
    // Leaves 1000 pages, so the same list serves for the row over the limit and for the one
    // exactly on it.
    many.removeLast();
    QTest::newRow("pages up to the limit") << pf::paperDocument(many);
    // The paper isn't the only block of the document and one of its pages holds a broken object,
    // so there is more than one reason to refuse. The one that is told mustn't depend on the
    // number of readers.
    QTest::newRow("a paper inside a quote")
        << R"({"type":"doc","content":[{"type":"blockquote","content":[)" +
               pf::node("paper", pf::paperAttrs(),
                        {numberedPage(0, {}), numberedPage(1, {broken[10]}), numberedPage(2, {})}) +
               "]}]}";
}

// A paper's pages read by several threads give what reading them one after another gives: the
// same tree, or the same refusal, whatever the number of threads.
void TestParse::pagesReadApartAsInOrder()
{
    QFETCH(QByteArray, input);
    // One reader gives the outcome that the others are measured against. Counted ids are part of
    // the text, so ids given out in another order count as a difference.
    const QByteArray inOrder = parsedWith(input, 1);
    // The numbers include more readers than some of the papers have pages.
    for (const int readers : {0, 2, 3, 4, 16})
        QCOMPARE(parsedWith(input, readers), inOrder);
}

// Papers of random pages with, here and there, an object a page may not hold.
void TestParse::randomPagesReadApartAsInOrder()
{
    namespace pf = velm::testing::paper;
    const QByteArrayList broken = brokenObjects();
    int refused = 0;
    // The seed is the number of the round and appears in the failure message, so a single paper
    // can be built again from it.
    for (quint32 seed = 1; seed <= 60; ++seed) {
        QRandomGenerator random(seed);
        // Between 2 and 41 pages.
        const int pageCount = 2 + int(random.bounded(40));
        // Some papers with no broken object at all; in the others, about one object in twelve.
        const bool clean = random.bounded(4) == 0;
        QByteArrayList pages;
        int next = 100;
        for (int p = 0; p < pageCount; ++p) {
            QByteArrayList objects;
            // Up to four objects, so empty pages come up among the others.
            const int count = int(random.bounded(5));
            for (int o = 0; o < count; ++o) {
                // The counter for ids moves on for sound objects only. Starting at 100 it stays
                // clear of the id 7 that one of the broken objects has.
                if (!clean && random.bounded(12) == 0)
                    objects.append(broken[random.bounded(int(broken.size()))]);
                else
                    objects.append(numberedObject(int(random.bounded(4)), next++));
            }
            pages.append(numberedPage(p, objects));
        }
        const QByteArray input = pf::paperDocument(pages);
        const QByteArray inOrder = parsedWith(input, 1);
        // Adds 1 for a refusal and 0 for a tree.
        refused += inOrder.startsWith("refused: ");
        for (const int readers : {0, 2, 3, 5})
            QVERIFY2(parsedWith(input, readers) == inOrder, qPrintable(QStringLiteral("seed %1").arg(seed)));
    }
    // Both outcomes were met.
    QVERIFY(refused > 5);
    // Too many refusals would mean that hardly any whole paper was compared; too few would leave
    // the choice of the first failure untested.
    QVERIFY(refused < 55);
}

void TestParse::tableRowsReadApartAsInOrder_data()
{
    QTest::addColumn<QByteArray>("input");
    // A row has three cells whose text says where they are, such as "r12c1", so a row that ends up
    // in the wrong place changes the outcome. The extra cell comes last.
    const auto row = [](int r, const QByteArray &extra = QByteArray()) {
        QByteArrayList cells;
        for (int c = 0; c < 3; ++c) {
            const QByteArray text = "r" + QByteArray::number(r) + "c" + QByteArray::number(c);
            // The third cell of rows 3, 13, 23 and so on has a formula, so some rows have
            // attributes that need reading.
            cells.append(cell(c == 2 && r % 10 == 3 ? R"({"formula":"=A1+1"})" : "{}",
                              R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})"));
        }
        if (!extra.isEmpty())
            cells.append(extra);
        return R"({"type":"tableRow","content":[)" + cells.join(',') + "]}";
    };
    const auto rows = [&](int count, const std::function<QByteArray(int)> &rowOf) {
        QByteArrayList list;
        for (int r = 0; r < count; ++r)
            list.append(rowOf(r));
        return R"({"type":"table","content":[)" + list.join(',') + "]}";
    };
    const auto plainRow = [&](int r) { return row(r); };
    QTest::newRow("300 rows") << doc(rows(300, plainRow));
    // Every tenth row gets a fourth cell that reaches down over two further rows, so these rows
    // say something about the ones below them.
    QTest::newRow("rows spanning rows below them")
        << doc(rows(300, [&](int r) { return r % 10 == 0 ? row(r, cell(R"({"rowspan":3})")) : row(r); }));
    // The heading needs an id made before the first table is read, and a second table of 70 rows
    // follows the first.
    QTest::newRow("a heading before, a table after")
        << doc(R"({"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"h"}]},)" +
               rows(300, plainRow) + "," + rows(70, plainRow));
    QTest::newRow("inside a quote") << doc(R"({"type":"blockquote","content":[)" + rows(300, plainRow) + "]}");
    // The cells fail at different points: by their content, by a span, by the formula and by an
    // unknown type.
    const QByteArrayList broken = {
        cell("{}", R"({"type":"heading"})"),
        cell("{}", R"({"type":"image","attrs":{"resourceId":"r"}})"),
        cell(R"({"colspan":0})"),
        cell(R"({"rowspan":1001})"),
        cell(R"({"formula":"="})"),
        R"({"type":"nope"})",
    };
    for (qsizetype b = 0; b < broken.size(); ++b) {
        // The first row, one in the middle and the last of the 300.
        for (const int at : {0, 150, 299}) {
            QTest::addRow("broken cell %lld in row %d of 300", static_cast<long long>(b), at)
                << doc(rows(300, [&](int r) { return r == at ? row(r, broken[b]) : row(r); }));
        }
        // Two different failures: the earlier row's is the one told.
        QTest::addRow("broken cell %lld in row 200, another in row 50", static_cast<long long>(b))
            << doc(rows(300, [&](int r) {
                   // Row 50 has the next entry of the list, the last one being paired with the
                   // first, so the two messages can differ.
                   return r == 200 ? row(r, broken[b]) : r == 50 ? row(r, broken[(b + 1) % broken.size()]) : row(r);
               }));
    }
    // Here the row itself isn't a node, so the failure comes before any cell of it.
    QTest::newRow("a row that is no row") << doc(rows(300, [&](int r) { return r == 100 ? QByteArray("7") : row(r); }));
    QTest::newRow("a row over the limit") << doc(rows(1001, plainRow));
}

// A large table's rows read by several threads give what reading them one after another gives:
// the same tree, or the same refusal, whatever the number of threads.
void TestParse::tableRowsReadApartAsInOrder()
{
    QFETCH(QByteArray, input);
    // The same options that give several readers to pages are used for rows, and a single reader
    // is again the one to measure by.
    const QByteArray inOrder = parsedWith(input, 1);
    for (const int readers : {0, 2, 3, 4, 16})
        QCOMPARE(parsedWith(input, readers), inOrder);
}

void TestParse::headingAnchorIds()
{
    // Six blocks, each with an anchor of its own sort: a good one, the same again, empty text, a
    // number, none at all, and last a task that uses the heading's id.
    const QByteArray input = doc(R"({"type":"heading","attrs":{"anchorId":"intro"}},)"
                                 R"({"type":"heading","attrs":{"anchorId":"intro"}},)"
                                 R"({"type":"heading","attrs":{"anchorId":""}},)"
                                 R"({"type":"heading","attrs":{"anchorId":5}},)"
                                 R"({"type":"heading"},)"
                                 R"({"type":"task","attrs":{"taskId":")" +
                                 U1 + R"(","blockId":"intro"}})");
    const ParseResult result = velm::doc::parseBytes(input, countingOptions());
    QVERIFY2(result.document, qPrintable(result.error));
    QStringList anchors;
    // Takes the headings alone and leaves the task for the last check.
    for (const velm::doc::Node &node : result.document->content) {
        if (node.type == QLatin1String("heading"))
            anchors.append(node.attrs->value(QLatin1String("anchorId")).toString());
    }
    // The first "intro" stays. The repeat, the empty text, the number and the missing anchor get
    // the ids 1 to 4, in the order of the document. An anchor needn't be a UUID to be kept.
    QCOMPARE(anchors,
             (QStringList{QStringLiteral("intro"), countedId(1), countedId(2), countedId(3), countedId(4)}));
    // The task's blockId is not a UUID, so it gets the next id; the two id sets are separate.
    QCOMPARE(result.document->content.back().attrs->value(QLatin1String("blockId")).toString(), countedId(5));
}

void TestParse::taskBlockIds()
{
    // blockId is pasted in as a JSON value, so texts bring their own quotes and null can be passed
    // too.
    const auto task = [](const QByteArray &blockId) {
        return R"({"type":"task","attrs":{"taskId":")" + U1 + R"(","blockId":)" + blockId + "}}";
    };
    // The same id comes four times: valid, repeated, in upper case, and as the anchor of a
    // heading. The fourth task has null in its place.
    const QByteArray input =
        doc(task('"' + U2 + '"') + "," + task('"' + U2 + '"') + "," + task('"' + U2.toUpper() + '"') + "," +
            task("null") + "," + R"({"type":"heading","attrs":{"anchorId":")" + U2 + R"("}})");
    const ParseResult result = velm::doc::parseBytes(input, countingOptions());
    QVERIFY2(result.document, qPrintable(result.error));
    QStringList ids;
    for (const velm::doc::Node &node : result.document->content)
        ids.append(node.attrs
                       ->value(node.type == QLatin1String("task") ? QLatin1String("blockId")
                                                                  : QLatin1String("anchorId"))
                       .toString());
    // The first task keeps the id; the repeat, the upper-case one and the null get 1, 2 and 3. The
    // heading keeps the id too, because anchors aren't compared with block ids.
    QCOMPARE(ids, (QStringList{QString::fromLatin1(U2), countedId(1), countedId(2), countedId(3),
                               QString::fromLatin1(U2)}));
}

void TestParse::defaultGeneratorMakesUuids()
{
    // No options are given, so the ids come from the parser's own generator. The checks look at
    // their form, as the values can't be foreseen.
    const ParseResult result = velm::doc::parseBytes(
        doc(R"({"type":"heading"},{"type":"task","attrs":{"taskId":")" + U1 + R"("}})"));
    QVERIFY2(result.document, qPrintable(result.error));
    const QString anchor = result.document->content[0].attrs->value(QLatin1String("anchorId")).toString();
    const QString block = result.document->content[1].attrs->value(QLatin1String("blockId")).toString();
    QCOMPARE(anchor.size(), 36);
    // The version digit of a UUID comes after 8 + 1 + 4 + 1 = 14 characters, so it has the index
    // 14. The ids are of version 7.
    QCOMPARE(anchor.at(14), QLatin1Char('7'));
    QVERIFY(anchor == anchor.toLower());
    QCOMPARE(block.at(14), QLatin1Char('7'));
    QVERIFY(anchor != block);
}

void TestParse::figureWrapCleared()
{
    // The caption is given a mark, so the test also sees whether the figure's rule touches more
    // than the image.
    const QByteArray input = doc(
        R"({"type":"figure","content":[{"type":"image","attrs":{"resourceId":"r","wrap":"left"}},)"
        R"({"type":"figureCaption","content":[{"type":"text","text":"Cap","marks":[{"type":"italic"}]}]}]})");
    const ParseResult result = velm::doc::parseBytes(input);
    QVERIFY2(result.document, qPrintable(result.error));
    const velm::doc::Node &figure = result.document->content.front();
    // The key has to stay with null as its value and not be removed, as for other image attributes
    // without a value.
    QVERIFY(figure.content[0].attrs->contains(QLatin1String("wrap")));
    QVERIFY(figure.content[0].attrs->value(QLatin1String("wrap")).isNull());
    QCOMPARE(figure.content[1].content.front().marks.size(), 1);
}

void TestParse::treeReadAsItsText_data()
{
    using velm::doc::Node;
    QTest::addColumn<Tree>("tree");
    // Leaves attrs unset, as a text node has none. The text isn't checked, so lone surrogates and
    // empty text can go in.
    const auto text = [](const QString &t, QList<velm::doc::Mark> marks = {}) {
        Node node;
        node.type = QStringLiteral("text");
        node.text = t;
        node.marks = std::move(marks);
        return node;
    };
    // attrs is unset when left out. A row can pass an empty object instead, which is a different
    // tree.
    const auto block = [](const QString &type, std::vector<Node> content, std::optional<QJsonObject> attrs = {}) {
        Node node;
        node.type = type;
        node.content = std::move(content);
        node.attrs = std::move(attrs);
        return node;
    };
    const auto docOf = [&block](std::vector<Node> content) { return block(QStringLiteral("doc"), std::move(content)); };
    const auto link = [](const QString &href) {
        return velm::doc::Mark{QStringLiteral("link"), QJsonObject{{QStringLiteral("href"), href}}};
    };
    // Half of a surrogate pair. A QString can hold it, but UTF-8 has no form for it, so the
    // written text can't give it back.
    const QString lone = QString(QChar(0xD800));
    // width and alt may be any JSON value, including numbers that JSON text can't express.
    const auto picture = [](const QJsonValue &width, const QJsonValue &alt) {
        Node node;
        node.type = QStringLiteral("image");
        node.attrs = QJsonObject{{QStringLiteral("resourceId"), QStringLiteral("r1")},
                                 {QStringLiteral("displayWidth"), width},
                                 {QStringLiteral("alt"), alt}};
        return node;
    };

    // Trees the writer can't hold exactly: the text has "?" or null where the tree has more.
    QTest::newRow("lone surrogate in text") << Tree{docOf({block(QStringLiteral("paragraph"), {text("a" + lone)})})};
    QTest::newRow("lone surrogate in a link") << Tree{docOf({block(QStringLiteral("paragraph"), {text("a", {link("https://example.com/" + lone)})})})};
    QTest::newRow("lone surrogate in an alt text") << Tree{docOf({picture(20, "x" + lone)})};
    // The parser would drop this key anyway, but the tree still can't be written exactly, so the
    // read has to notice text in places it has no use for.
    QTest::newRow("lone surrogate in an unknown key") << Tree{docOf({block(QStringLiteral("paragraph"), {text("a")}, QJsonObject{{lone, 1}})})};
    QTest::newRow("lone surrogate in a mark name") << Tree{docOf({block(QStringLiteral("paragraph"), {text("a", {velm::doc::Mark{"bold" + lone, {}}})})})};
    QTest::newRow("lone surrogate in a type") << Tree{docOf({block("paragraph" + lone, {})})};
    // JSON has no form for infinity or for a value that isn't a number, although a QJsonValue can
    // hold both. What the tree gives has to match what its text gives.
    QTest::newRow("infinite width") << Tree{docOf({picture(std::numeric_limits<double>::infinity(), QJsonValue())})};
    QTest::newRow("not a number as a width") << Tree{docOf({picture(std::nan(""), QJsonValue())})};
    QTest::newRow("infinity deep in an unknown attribute") << Tree{docOf({block(QStringLiteral("paragraph"), {text("a")},
                        QJsonObject{{QStringLiteral("x"), QJsonArray{QJsonObject{
                                                             {QStringLiteral("y"),
                                                              -std::numeric_limits<double>::infinity()}}}}})})};
    // Zero with a sign compares equal to plain zero, so a difference made by writing it can't be
    // found by comparing numbers.
    QTest::newRow("negative zero width") << Tree{docOf({picture(-0.0, QJsonValue())})};
    // Deeper than the reader takes, through an attribute the parser would drop.
    QJsonValue deep = 1;
    // 200 arrays inside each other, more than the 192 levels the reader takes, so the text of this
    // tree is refused as a whole.
    for (int i = 0; i < 200; ++i)
        deep = QJsonArray{deep};
    QTest::newRow("attribute nested past the reader's limit") << Tree{docOf({block(QStringLiteral("paragraph"), {text("a")}, QJsonObject{{QStringLiteral("x"), deep}})})};
    QJsonValue deepEnough = 1;
    // 185 arrays come to 189 levels together with the doc, its content, the paragraph and its
    // attrs, just under the limit of 192.
    for (int i = 0; i < 185; ++i)
        deepEnough = QJsonArray{deepEnough};
    QTest::newRow("attribute nested within the reader's limit") << Tree{docOf({block(QStringLiteral("paragraph"), {text("a")}, QJsonObject{{QStringLiteral("x"), deepEnough}})})};
    Node quotes = block(QStringLiteral("paragraph"), {text("deep")});
    // 100 quotes make 200 levels of JSON and go past the reader's limit as well as the limit on
    // containers. The error has to be the one the text gets.
    for (int i = 0; i < 100; ++i)
        quotes = block(QStringLiteral("blockquote"), {quotes});
    QTest::newRow("quotes nested past the reader's limit") << Tree{docOf({quotes})};

    // Trees the parser changes or refuses, as the text would have them.
    QTest::newRow("runs to merge and lines to split") << Tree{docOf({block(QStringLiteral("paragraph"), {text("a\nb"), text("c"), text("d\r\ne", {link("https://x.example")})})})};
    // Nothing is lost in writing this tree; it is the parser's rule on empty text that refuses it.
    QTest::newRow("empty text") << Tree{docOf({block(QStringLiteral("paragraph"), {text("")})})};
    // The lambda is called on the spot, because the tree needs a change that the builder has no
    // parameter for. A text node with children can be built in memory, and its text has to decide
    // what becomes of them.
    QTest::newRow("text node holding content") << Tree{docOf({block(QStringLiteral("paragraph"), {[&] {
                                                       Node t = text("a");
                                                       t.content.push_back(text("b"));
                                                       return t;
                                                   }()})})};
    // A text on a node that isn't a text node. Both ways of reading have to treat the stray value
    // alike.
    QTest::newRow("text on a paragraph") << Tree{docOf({[&] {
        Node p = block(QStringLiteral("paragraph"), {});
        p.text = QStringLiteral("stray");
        return p;
    }()})};
    // attrs is there but empty, which isn't the same tree as one without attrs.
    QTest::newRow("empty attrs object") << Tree{docOf({block(QStringLiteral("paragraph"), {}, QJsonObject())})};
    QTest::newRow("marks out of order and repeated") << Tree{docOf({block(QStringLiteral("paragraph"),
                        {text("a", {velm::doc::Mark{"italic", {}}, velm::doc::Mark{"bold", {}},
                                    velm::doc::Mark{"italic", {}}})})})};
    QTest::newRow("code with a link") << Tree{docOf({block(QStringLiteral("paragraph"),
                        {text("a", {velm::doc::Mark{"code", {}}, link("https://x.example")})})})};
    // The second heading needs a new anchor, so both reads have to ask the generator, and as often
    // as each other.
    QTest::newRow("headings sharing an anchor") << Tree{docOf({block(QStringLiteral("heading"), {text("one")},
                        QJsonObject{{"level", 1}, {"anchorId", "a"}, {"collapsed", false}}),
                  block(QStringLiteral("heading"), {text("two")},
                        QJsonObject{{"level", 1}, {"anchorId", "a"}, {"collapsed", false}})})};
    // The node is a valid paragraph, but a root has to be a doc.
    QTest::newRow("not a doc") << Tree{block(QStringLiteral("paragraph"), {})};
    // Two things are wrong, the paragraph beside the paper and the paper without id and pages.
    // Both reads have to name the same one first.
    QTest::newRow("paper beside a paragraph") << Tree{docOf({block(QStringLiteral("paper"), {}), block(QStringLiteral("paragraph"), {})})};
    QTest::newRow("empty document") << Tree{docOf({})};
}

// Trees no JSON text gives, built in memory as an importer builds them: read directly only where
// their text would give the reader exactly them, and otherwise read from that text.
void TestParse::treeReadAsItsText()
{
    QFETCH(Tree, tree);
    // Fresh options are made inside for both reads, so rows that need new ids get the same ones.
    compareTreeRead(tree.node);
}

void TestParse::nestingLimits_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("ok");
    // 32 containers are allowed and 33 aren't. The message checked is the parser's own, so these
    // depths stay well within the 192 levels of the JSON reader.
    QTest::newRow("32 quotes") << "blockquote" << 32 << true;
    QTest::newRow("33 quotes") << "blockquote" << 33 << false;
    // A list and its item count as one container together: with two for each, 32 lists would be 64
    // and be refused. In JSON 33 of them take 2 + 33 * 4 + 1 = 135 levels.
    QTest::newRow("32 bullet lists") << "bulletList" << 32 << true;
    QTest::newRow("33 bullet lists") << "bulletList" << 33 << false;
    QTest::newRow("33 toggles") << "toggle" << 33 << false;
}

void TestParse::nestingLimits()
{
    QFETCH(QString, container);
    QFETCH(int, depth);
    QFETCH(bool, ok);
    QByteArray open;
    QByteArray close;
    if (container == QLatin1String("bulletList")) {
        // The item starts with a paragraph because it mustn't begin with a list, and the comma at
        // the end leads to the nested list or, innermost, to the last paragraph.
        open = R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},)";
        close = "]}]}";
    } else {
        // Suits containers that hold blocks directly, which the quote and the toggle do.
        open = R"({"type":")" + container.toUtf8() + R"(","content":[)";
        close = "]}";
    }
    const ParseResult result = velm::doc::parseBytes(doc(nested(open, P, close, depth)));
    QCOMPARE(result.document.has_value(), ok);
    // On success the error has to be empty, so both outcomes are checked in full.
    QCOMPARE(result.error, ok ? QString() : QStringLiteral("Containers are nested too deeply"));
}

void TestParse::migrate_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("ok");
    // The versions accepted lie between 1 and 19. Going from a version to itself is allowed, for
    // 19 as well as for 5.
    QTest::newRow("3 to 19") << 3 << 19 << true;
    QTest::newRow("1 to 19") << 1 << 19 << true;
    QTest::newRow("19 to 19") << 19 << 19 << true;
    QTest::newRow("5 to 5") << 5 << 5 << true;
    QTest::newRow("0 to 19") << 0 << 19 << false;
    QTest::newRow("20 to 19") << 20 << 19 << false;
    QTest::newRow("19 to 20") << 19 << 20 << false;
    // Going back isn't possible, although both numbers are in the range.
    QTest::newRow("10 to 9") << 10 << 9 << false;
    QTest::newRow("negative") << -1 << 19 << false;
}

void TestParse::migrate()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, ok);
    const QJsonValue value = *velm::json::parse(doc(para("kept")), 192);
    const auto migrated = velm::doc::migrate(value, from, to);
    // Checked before the value is used, so the comparison below is reached with a value whenever
    // one was expected.
    QCOMPARE(migrated.has_value(), ok);
    // For this document, a single paragraph with text, the content has to be the same after the
    // change of version.
    if (ok)
        QVERIFY(velm::json::equal(*migrated, value));
}

VELM_TEST_GUILESS_MAIN(TestParse)

#include "tst_parse.moc"

} // namespace tst_parse
