/*
 * Checks a reader that walks highlighted HTML beside the source code it was made from and turns
 * the class spans into scoped ranges of that code. Rows from the _data slots give the markup and
 * the code; reads expects an exact list of ranges, refuses expects no result at all. Markup whose
 * text disagrees with the code in even one character belongs to the second group. A last pair of
 * slots tests the step from a class attribute to a dotted scope name by itself.
 */
#include "editor/companions/highlight/htmlreader.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_htmlreader {

using velm::highlight::classScope;
using velm::highlight::readHighlightHtml;
using velm::highlight::Span;

using Spans = std::vector<Span>;

namespace {

// Flattens the ranges to one string, so a row can state its expectation as text and a failure
// prints both sides readably. A range at 2 of length 1 in scope params becomes 2+1:params; ranges
// are parted by a space, and no ranges give an empty string.
QString spansText(const Spans &spans)
{
    QStringList parts;
    for (const Span &span : spans)
        parts.append(QStringLiteral("%1+%2:%3").arg(span.start).arg(span.length).arg(span.scope));
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestHtmlReader : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row,
    // so a rename has to touch both.
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
    void scopes_data();
    void scopes();
};

void TestHtmlReader::reads_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("spans");
    QTest::newRow("escaped text without tags") << "a &lt; b &lt;&lt; c"
                                               << "a < b << c"
                                               << "";
    QTest::newRow("apostrophe in hex") << "it&#x27;s"
                                       << "it's"
                                       << "";
    QTest::newRow("apostrophe in decimal") << "it&#39;s"
                                           << "it's"
                                           << "";
    QTest::newRow("apostrophe by name") << "it&apos;s"
                                        << "it's"
                                        << "";
    QTest::newRow("upper-case hex") << "&#X41;"
                                    << "A"
                                    << "";
    // Ten characters stand between the ampersand and the semicolon here, and the reference is
    // still read; the refused row with twelve is its counterpart.
    QTest::newRow("longest reference name") << "&#x00000041;"
                                            << "A"
                                            << "";
    QTest::newRow("named references") << "<span class=\"hljs-string\">&quot;&amp;&gt;&quot;</span>"
                                      << "\"&>\""
                                      << "0+4:string";
    QTest::newRow("touching spans of one scope merge")
        << "<span class=\"hljs-string\">ab</span><span class=\"hljs-string\">cd</span>"
        << "abcd"
        << "0+4:string";
    QTest::newRow("a plain space keeps them apart")
        << "<span class=\"hljs-string\">ab</span> <span class=\"hljs-string\">cd</span>"
        << "ab cd"
        << "0+2:string 3+2:string";
    // The inner scope replaces the outer one instead of overlapping it: function covers f( at 0
    // and 1, params covers x at 2, and function resumes at 3. The ranges stay in order and
    // disjoint.
    QTest::newRow("nested scopes")
        << "<span class=\"hljs-function\">f(<span class=\"hljs-params\">x</span>)</span>"
        << "f(x)"
        << "0+2:function 2+1:params 3+1:function";
    // A class without the prefix adds no scope of its own, so b keeps keyword and the three
    // letters merge into one range.
    QTest::newRow("embedded language continues its parent")
        << "<span class=\"hljs-keyword\">a<span class=\"language-xml\">b</span>c</span>"
        << "abc"
        << "0+3:keyword";
    QTest::newRow("embedded language at top level is plain") << "<span class=\"language-xml\">b</span>"
                                                             << "b"
                                                             << "";
    QTest::newRow("prefix alone has no scope") << "<span class=\"hljs-\">x</span>"
                                               << "x"
                                               << "";
    QTest::newRow("first class without the prefix") << "<span class=\"custom hljs-keyword\">x</span>"
                                                    << "x"
                                                    << "";
    QTest::newRow("multi-part scope") << "<span class=\"hljs-title function_\">go</span>"
                                      << "go"
                                      << "0+2:title.function";
    // Lengths count UTF-16 units as QString does, so this single character beyond the basic plane
    // has length 2.
    QTest::newRow("astral text") << QString::fromUtf8("<span class=\"hljs-string\">\xF0\x9F\x98\x80</span>")
                                 << QString::fromUtf8("\xF0\x9F\x98\x80") << "0+2:string";
    QTest::newRow("astral reference") << "&#x1F600;" << QString::fromUtf8("\xF0\x9F\x98\x80") << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestHtmlReader::reads()
{
    QFETCH(QString, html);
    QFETCH(QString, code);
    QFETCH(QString, spans);
    const std::optional<Spans> read = readHighlightHtml(html, code);
    // QVERIFY leaves the slot when there is no result, so the dereference below is reached only
    // with a value.
    QVERIFY(read);
    QCOMPARE(spansText(*read), spans);
}

void TestHtmlReader::refuses_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("code");
    QTest::newRow("semicolon too far") << "&#x0000000041;"
                                       << "A";
    // The code holds the very character the name stands for in HTML, so the refusal comes from the
    // name and not from a text mismatch.
    QTest::newRow("unknown name") << "&nbsp;" << QString(QChar(0xA0));
    QTest::newRow("number without digits") << "&#;"
                                           << "";
    QTest::newRow("hex without digits") << "&#x;"
                                        << "";
    QTest::newRow("surrogate") << "&#xD800;" << QString(QChar(0xD800));
    QTest::newRow("past the last code point") << "&#x110000;"
                                              << "";
    // 65 is A, so a number parser that accepts a sign would let this through.
    QTest::newRow("signed number") << "&#+65;"
                                   << "A";
    QTest::newRow("no semicolon") << "a &amp b"
                                  << "a & b";
    QTest::newRow("text differs") << "abd"
                                  << "abc";
    QTest::newRow("reference differs") << "&lt;"
                                       << ">";
    QTest::newRow("ends before the code") << "ab"
                                          << "abc";
    QTest::newRow("runs past the code") << "abcd"
                                        << "abc";
    QTest::newRow("close with nothing open") << "a</span>"
                                             << "a";
    QTest::newRow("span left open") << "<span class=\"hljs-string\">a"
                                    << "a";
    QTest::newRow("other tag") << "<b>a</b>"
                               << "a";
    QTest::newRow("span without class") << "<span>a</span>"
                                        << "a";
    QTest::newRow("angle bracket in class") << "<span class=\"hljs-<x\">a</span>"
                                            << "a";
    // The tag has to match character for character; a space before the closing bracket, legal in
    // HTML, is enough to refuse it.
    QTest::newRow("class not closed by quote and bracket") << "<span class=\"hljs-string\" >a</span>"
                                                           << "a";
}

void TestHtmlReader::refuses()
{
    QFETCH(QString, html);
    QFETCH(QString, code);
    QVERIFY(!readHighlightHtml(html, code));
}

void TestHtmlReader::scopes_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("scope");
    QTest::newRow("one class") << "hljs-string"
                               << "string";
    // The first class loses its prefix, later ones lose their trailing underscores, and the parts
    // are joined with dots.
    QTest::newRow("title function") << "hljs-title function_"
                                    << "title.function";
    QTest::newRow("inherited class") << "hljs-title class_ inherited__"
                                     << "title.class.inherited";
    QTest::newRow("meta prompt") << "hljs-meta prompt_"
                                 << "meta.prompt";
    QTest::newRow("extra spaces") << "  hljs-title   function_ "
                                  << "title.function";
    // Stripping leaves nothing of the second class, and an empty part is dropped, so no trailing
    // dot appears.
    QTest::newRow("underscores only") << "hljs-title __"
                                      << "title";
    QTest::newRow("embedded language") << "language-xml"
                                       << "";
    QTest::newRow("prefix alone") << "hljs-"
                                  << "";
    QTest::newRow("prefix is case-sensitive") << "HLJS-string"
                                              << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestHtmlReader::scopes()
{
    QFETCH(QString, attribute);
    QFETCH(QString, scope);
    QCOMPARE(classScope(attribute), scope);
}

VELM_TEST_APPLESS_MAIN(TestHtmlReader)

#include "tst_htmlreader.moc"

} // namespace tst_htmlreader
