/*
 * Checks how velm::doc::readMarks turns a JSON value into an ordered list of marks, and that
 * readMark gives the same outcome for a single mark. Rows hold JSON text, which value() parses;
 * accepted results go back to JSON through toJson() and are compared as values, while refusals are
 * compared by their exact message. The tables together fix the rules: a canonical order that
 * ignores the input order, normalised attributes, no repeated type, and certain marks that cannot
 * stand together.
 */
#include "document/json.h"
#include "document/marks.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_marks {

namespace {

// Reads a JSON text that may be a scalar; "absent" stands for a missing member.
QJsonValue value(const QByteArray &text)
{
    // Undefined is what QJsonObject gives for a key it lacks, so this imitates a node that has no
    // marks member.
    if (text == "absent")
        return QJsonValue(QJsonValue::Undefined);
    // The brackets let QJsonDocument parse a bare scalar such as null, and the first element is
    // then taken out. Text that does not parse gives an empty array, whose at(0) is Undefined, so
    // a misspelt row behaves like "absent".
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

QJsonArray toJson(const QList<velm::doc::Mark> &marks)
{
    // Attrs are written even when empty, so the expected rows spell out "attrs":{} for plain
    // marks. Node::toJson differs: it leaves empty mark attrs off.
    QJsonArray out;
    for (const velm::doc::Mark &mark : marks)
        out.append(QJsonObject{{QStringLiteral("type"), mark.type}, {QStringLiteral("attrs"), mark.attrs}});
    return out;
}

} // namespace

class TestMarks : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void errorUntouchedOnSuccess();
    void oneMarkAsInAList_data();
    void oneMarkAsInAList();
};

void TestMarks::accepted_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // Null, false, zero, the empty string and an absent value all count as no marks and give an
    // empty list. The values true, a filled string and an object are refused instead, as
    // refused_data shows.
    QTest::newRow("absent") << QByteArray("absent") << QByteArray("[]");
    QTest::newRow("null") << QByteArray("null") << QByteArray("[]");
    QTest::newRow("empty string") << QByteArray("\"\"") << QByteArray("[]");
    QTest::newRow("false") << QByteArray("false") << QByteArray("[]");
    QTest::newRow("zero") << QByteArray("0") << QByteArray("[]");
    QTest::newRow("empty array") << QByteArray("[]") << QByteArray("[]");
    QTest::newRow("canonical order") << QByteArray(R"([{"type":"italic"},{"type":"bold"}])")
                                     << QByteArray(
                                            R"([{"type":"bold","attrs":{}},{"type":"italic","attrs":{}}])");
    // The input order fontSize, textColor, bold comes out as bold, textColor, fontSize, and the
    // hex digits are turned to upper case, #00ff00 to #00FF00.
    QTest::newRow("values sorted and normalised")
        << QByteArray(
               R"([{"type":"fontSize","attrs":{"size":12}},{"type":"textColor","attrs":{"color":"#00ff00"}},{"type":"bold"}])")
        << QByteArray(
               R"([{"type":"bold","attrs":{}},{"type":"textColor","attrs":{"color":"#00FF00"}},{"type":"fontSize","attrs":{"size":12}}])");
    // Eight marks go in exactly reversed, so each one has to move. Code and subscript could not
    // join them, because code excludes bold and superscript excludes subscript.
    QTest::newRow("every kind in canonical order")
        << QByteArray(R"([{"type":"superscript"},{"type":"fontFamily","attrs":{"family":"slabSerif"}},
                          {"type":"highlight","attrs":{"color":"#aBcDeF"}},{"type":"link","attrs":{"href":"https://x.org"}},
                          {"type":"strike"},{"type":"underline"},{"type":"italic"},{"type":"bold"}])")
        << QByteArray(
               R"([{"type":"bold","attrs":{}},{"type":"italic","attrs":{}},{"type":"underline","attrs":{}},
                          {"type":"strike","attrs":{}},{"type":"link","attrs":{"href":"https://x.org"}},
                          {"type":"highlight","attrs":{"color":"#ABCDEF"}},{"type":"fontFamily","attrs":{"family":"slabSerif"}},
                          {"type":"superscript","attrs":{}}])");
    QTest::newRow("code alone") << QByteArray(R"([{"type":"code"}])")
                                << QByteArray(R"([{"type":"code","attrs":{}}])");
    QTest::newRow("link keeps only href")
        << QByteArray(R"([{"type":"link","attrs":{"href":"mailto:a@b.c","title":"T"}}])")
        << QByteArray(R"([{"type":"link","attrs":{"href":"mailto:a@b.c"}}])");
    // For a mark without attributes of its own, attrs is neither checked nor kept: both an extra
    // member and, in the next row, the number 5 end as an empty object.
    QTest::newRow("plain mark drops attrs") << QByteArray(R"([{"type":"bold","attrs":{"x":1}}])")
                                            << QByteArray(R"([{"type":"bold","attrs":{}}])");
    QTest::newRow("attrs not an object")
        << QByteArray(R"([{"type":"italic","attrs":5}])") << QByteArray(R"([{"type":"italic","attrs":{}}])");
    QTest::newRow("font size 8") << QByteArray(R"([{"type":"fontSize","attrs":{"size":8}}])")
                                 << QByteArray(R"([{"type":"fontSize","attrs":{"size":8}}])");
    // JSON has a single number type, so 72.0 is whole and accepted, while 12.5 is refused in the
    // other table. The limits 8 and 72 are themselves allowed.
    QTest::newRow("font size 72.0") << QByteArray(R"([{"type":"fontSize","attrs":{"size":72.0}}])")
                                    << QByteArray(R"([{"type":"fontSize","attrs":{"size":72}}])");
    QTest::newRow("note link")
        << QByteArray(
               R"([{"type":"link","attrs":{"href":"velmora://note/01890a5d-ac96-774b-bcce-b302099a8057"}}])")
        << QByteArray(
               R"([{"type":"link","attrs":{"href":"velmora://note/01890a5d-ac96-774b-bcce-b302099a8057"}}])");
}

void TestMarks::accepted()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QString error;
    const auto marks = velm::doc::readMarks(value(input), error);
    QVERIFY2(marks.has_value(), qPrintable(error));
    QVERIFY2(velm::json::equal(toJson(*marks), value(expected)),
             velm::json::compact(toJson(*marks)).constData());
}

void TestMarks::refused_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    // The messages are compared whole, so a change of wording in the reader has to be made here
    // too.
    const QString dupe = QStringLiteral("Invalid collection of marks: duplicate %1");
    const QString exclusive = QStringLiteral(
        "Invalid collection of marks: code excludes other marks, superscript excludes subscript");
    const QString color = QStringLiteral("%1 color must be a #RRGGBB hex color");
    const QString size = QStringLiteral("fontSize size must be a whole number of points from 8 to 72");
    const QString href =
        QStringLiteral("link href must be an http(s), mailto or tel URL of at most 2048 characters");

    QTest::newRow("object") << QByteArray(R"({"type":"bold"})") << QStringLiteral("Invalid marks");
    QTest::newRow("true") << QByteArray("true") << QStringLiteral("Invalid marks");
    QTest::newRow("text") << QByteArray("\"bold\"") << QStringLiteral("Invalid marks");
    // Type names are case-sensitive. An element that is no object, or whose type is no string,
    // gets the same message as an unknown name.
    QTest::newRow("capital Bold") << QByteArray(R"([{"type":"Bold"}])") << QStringLiteral("Unknown mark");
    QTest::newRow("element is a string") << QByteArray(R"(["bold"])") << QStringLiteral("Unknown mark");
    QTest::newRow("type is a number") << QByteArray(R"([{"type":1}])") << QStringLiteral("Unknown mark");
    QTest::newRow("unknown name") << QByteArray(R"([{"type":"blink"}])") << QStringLiteral("Unknown mark");
    QTest::newRow("two bold") << QByteArray(R"([{"type":"bold"},{"type":"bold"}])") << dupe.arg("bold");
    // Repeats are judged by type alone: two highlights clash although their colors differ, and so
    // do two links with the same href.
    QTest::newRow("two highlights")
        << QByteArray(
               R"([{"type":"highlight","attrs":{"color":"#000000"}},{"type":"highlight","attrs":{"color":"#FFFFFF"}}])")
        << dupe.arg("highlight");
    QTest::newRow("two links")
        << QByteArray(
               R"([{"type":"link","attrs":{"href":"https://a"}},{"type":"link","attrs":{"href":"https://a"}}])")
        << QStringLiteral("Invalid collection of marks: duplicate link");
    QTest::newRow("two subscripts") << QByteArray(R"([{"type":"subscript"},{"type":"subscript"}])")
                                    << dupe.arg("subscript");
    QTest::newRow("code with bold") << QByteArray(R"([{"type":"code"},{"type":"bold"}])") << exclusive;
    QTest::newRow("super with sub") << QByteArray(R"([{"type":"superscript"},{"type":"subscript"}])")
                                    << exclusive;
    QTest::newRow("code with link") << QByteArray(
                                           R"([{"type":"code"},{"type":"link","attrs":{"href":"tel:1"}}])")
                                    << QStringLiteral("Invalid collection of marks: code excludes link");
    // Code comes second here, so the exclusion does not depend on the order. A font size is
    // reported under the word colors.
    QTest::newRow("code with font size")
        << QByteArray(R"([{"type":"fontSize","attrs":{"size":12}},{"type":"code"}])")
        << QStringLiteral("Invalid collection of marks: code excludes colors");
    // 7 and 73 lie just outside the limits. The text "12" is not converted to a number, and a
    // missing size is refused rather than given a default.
    QTest::newRow("font size 7") << QByteArray(R"([{"type":"fontSize","attrs":{"size":7}}])") << size;
    QTest::newRow("font size 73") << QByteArray(R"([{"type":"fontSize","attrs":{"size":73}}])") << size;
    QTest::newRow("font size 12.5") << QByteArray(R"([{"type":"fontSize","attrs":{"size":12.5}}])") << size;
    QTest::newRow("font size text") << QByteArray(R"([{"type":"fontSize","attrs":{"size":"12"}}])") << size;
    QTest::newRow("font size missing") << QByteArray(R"([{"type":"fontSize"}])") << size;
    QTest::newRow("family case")
        << QByteArray(R"([{"type":"fontFamily","attrs":{"family":"Serif"}}])")
        << QStringLiteral(
               "fontFamily family must be one of serif, slabSerif, monospace, script, handwritten");
    // The value has seven hex digits after the sign, so it is eight characters long where seven
    // are wanted.
    QTest::newRow("eight hex digits")
        << QByteArray(R"([{"type":"textColor","attrs":{"color":"#ABCDEFF"}}])") << color.arg("textColor");
    QTest::newRow("no sign") << QByteArray(R"([{"type":"highlight","attrs":{"color":"ABCDEF"}}])")
                             << color.arg("highlight");
    QTest::newRow("short form") << QByteArray(R"([{"type":"textColor","attrs":{"color":"#abc"}}])")
                                << color.arg("textColor");
    QTest::newRow("colour word") << QByteArray(R"([{"type":"textColor","attrs":{"color":"red"}}])")
                                 << color.arg("textColor");
    QTest::newRow("ftp link") << QByteArray(R"([{"type":"link","attrs":{"href":"ftp://x.org"}}])") << href;
    // The raw string needs the delimiter j, because the text itself contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    QTest::newRow("javascript link") << QByteArray(
                                            R"j([{"type":"link","attrs":{"href":"javascript:alert(1)"}}])j")
                                     << href;
    QTest::newRow("href number") << QByteArray(R"([{"type":"link","attrs":{"href":5}}])") << href;
    QTest::newRow("href missing") << QByteArray(R"([{"type":"link"}])") << href;
}

void TestMarks::refused()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    QString error;
    const auto marks = velm::doc::readMarks(value(input), error);
    QVERIFY(!marks.has_value());
    QCOMPARE(error, message);
}

void TestMarks::errorUntouchedOnSuccess()
{
    // The error is an out parameter that a successful read leaves alone, so a caller must look at
    // the returned optional and not at the text to learn whether it worked.
    QString error = QStringLiteral("before");
    QVERIFY(velm::doc::readMarks(value(R"([{"type":"bold"}])"), error).has_value());
    QCOMPARE(error, QStringLiteral("before"));
}

// A mark read on its own gives what a list holding only that mark gives, or the same refusal.
void TestMarks::oneMarkAsInAList_data()
{
    // No expected column is needed: the list reader's answer for the same mark is the expectation.
    QTest::addColumn<QByteArray>("mark");
    QTest::newRow("bold") << QByteArray(R"({"type":"bold"})");
    QTest::newRow("bold with attrs") << QByteArray(R"({"type":"bold","attrs":{"x":1}})");
    QTest::newRow("link") << QByteArray(R"({"type":"link","attrs":{"href":"https://x.org","title":"t"}})");
    QTest::newRow("refused link") << QByteArray(R"({"type":"link","attrs":{"href":"javascript:x"}})");
    QTest::newRow("link without href") << QByteArray(R"({"type":"link"})");
    QTest::newRow("colour") << QByteArray(R"({"type":"highlight","attrs":{"color":"#abcdef"}})");
    QTest::newRow("bad colour") << QByteArray(R"({"type":"textColor","attrs":{"color":"red"}})");
    QTest::newRow("font size") << QByteArray(R"({"type":"fontSize","attrs":{"size":12.0}})");
    QTest::newRow("bad font size") << QByteArray(R"({"type":"fontSize","attrs":{"size":7}})");
    QTest::newRow("family") << QByteArray(R"({"type":"fontFamily","attrs":{"family":"script"}})");
    QTest::newRow("bad family") << QByteArray(R"({"type":"fontFamily","attrs":{"family":"Comic"}})");
    QTest::newRow("unknown") << QByteArray(R"({"type":"blink"})");
}

void TestMarks::oneMarkAsInAList()
{
    QFETCH(QByteArray, mark);
    const QJsonObject object = value(mark).toObject();
    QString listError;
    const auto list = velm::doc::readMarks(QJsonArray{object}, listError);
    QString error;
    // readMark takes the type and the attributes separately. When attrs is missing, toObject()
    // turns the Undefined value into an empty object, so the rows without attrs reach it as {}.
    const auto one = velm::doc::readMark(object.value(QLatin1String("type")).toString(),
                                         object.value(QLatin1String("attrs")).toObject(), error);
    QCOMPARE(one.has_value(), list.has_value());
    // Both strings start empty, so this comparison works for refused and accepted marks alike.
    QCOMPARE(error, listError);
    if (one)
        QVERIFY(velm::json::equal(toJson({*one}), toJson(*list)));
}

VELM_TEST_GUILESS_MAIN(TestMarks)

#include "tst_marks.moc"

} // namespace tst_marks
