/*
 * Pins down the HTML tokenizer's behaviour in two ways: with fixed tables of input and expected
 * output, and by comparison with Python's html module and html5lib run through runPython. Most
 * cases drain a tokenizer into a token list and then reduce the list to one comparable value: a
 * one-line string, the joined text, or a JSON array. The string keeps token boundaries visible,
 * while the other two hide how text was split, so a change in splitting alone shows up just in the
 * string-based table. The oracle comparisons stop early when Python fails or returns too little,
 * so that an empty reply can't pass as agreement.
 */
#include "importing/html/tokenizer.h"
#include "pages.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace tst_tokenizer {

using velm::html::Token;
using velm::html::Tokenizer;

namespace {

// Builds a new Tokenizer for each call, so no skipping state or leftover input passes from one
// case to the next. The loop ends only when next() returns an empty optional, so a tokenizer that
// stopped making progress would hang here rather than fail.
QList<Token> tokenize(const QString &html)
{
    Tokenizer tokenizer;
    tokenizer.setInput(html);
    QList<Token> tokens;
    while (std::optional<Token> token = tokenizer.next())
        tokens.append(std::move(*token));
    return tokens;
}

// One line per stream: S:name{a=1,b=2}/ for a start tag (the slash when self-closing), E:name,
// T:[data].
QString describe(const QList<Token> &tokens)
{
    QStringList parts;
    for (const Token &token : tokens) {
        switch (token.kind) {
        case Token::Kind::startTag: {
            QString part = QStringLiteral("S:") + token.name;
            if (!token.attributes.isEmpty()) {
                QStringList attributes;
                // Attributes come out in key order, not source order, so expected strings must
                // list them sorted: title='...' b="..." is written as {b=...,title=...}.
                for (auto it = token.attributes.cbegin(); it != token.attributes.cend(); ++it)
                    attributes.append(it.key() + QLatin1Char('=') + it.value());
                part += QLatin1Char('{') + attributes.join(QLatin1Char(',')) + QLatin1Char('}');
            }
            if (token.selfClosing)
                part += QLatin1Char('/');
            parts.append(part);
            break;
        }
        case Token::Kind::endTag:
            parts.append(QStringLiteral("E:") + token.name);
            break;
        case Token::Kind::text:
            // The brackets show where each text token starts and ends, so leading or trailing
            // spaces and splits such as T:[1 ] T:[<] T:[ 2] can be told apart from one run.
            parts.append(QStringLiteral("T:[") + token.data + QLatin1Char(']'));
            break;
        }
    }
    // No tokens gives an empty string, which is what the "empty" row expects.
    return parts.join(QLatin1Char(' '));
}

// Text tokens joined, as a caller that wants running text does.
QString joinedText(const QList<Token> &tokens)
{
    QString text;
    for (const Token &token : tokens) {
        if (token.kind == Token::Kind::text)
            text += token.data;
    }
    return text;
}

// The same stream as the oracle script prints it: adjacent text joined, one JSON array a token.
QJsonArray asJson(const QList<Token> &tokens)
{
    QJsonArray out;
    QString pendingText;
    // Emits the collected text as one entry and skips empty runs, so two neighbouring tags don't
    // get an empty T between them. It must run before each tag is appended, to keep the order, and
    // once more after the loop, or text at the end of the page would be lost.
    const auto flush = [&] {
        if (!pendingText.isEmpty())
            out.append(QJsonArray{QStringLiteral("T"), pendingText});
        pendingText.clear();
    };
    for (const Token &token : tokens) {
        if (token.kind == Token::Kind::text) {
            // Where a text run is cut differs between tokenizers, so cuts are erased before
            // comparing: the tokens "a" and "b" from a</>b become the single entry ["T","ab"].
            pendingText += token.data;
            continue;
        }
        flush();
        if (token.kind == Token::Kind::endTag) {
            out.append(QJsonArray{QStringLiteral("E"), token.name});
            continue;
        }
        // QJsonObject sorts its keys, and the oracle's output goes through the same type when
        // parsed, so attribute order can't cause a mismatch.
        QJsonObject attributes;
        for (auto it = token.attributes.cbegin(); it != token.attributes.cend(); ++it)
            attributes.insert(it.key(), it.value());
        out.append(QJsonArray{QStringLiteral("S"), token.name, attributes, token.selfClosing});
    }
    flush();
    return out;
}

// html5lib's tokenizer, driven the way its tree builder drives it for raw-text elements, with
// the elements this program drops removed and text runs joined.
const char *html5libTokens = R"PY(
import sys, json
from html5lib._tokenizer import HTMLTokenizer
text = sys.stdin.buffer.read().decode('utf-8')
raw = {'script': 'scriptDataState', 'style': 'rawtextState', 'xmp': 'rawtextState',
       'iframe': 'rawtextState', 'noembed': 'rawtextState', 'noframes': 'rawtextState',
       'noscript': 'rawtextState', 'title': 'rcdataState', 'textarea': 'rcdataState'}
dropped = set(raw) | {'template', 'svg', 'math', 'object'}
nesting = {'svg', 'math'}
tokenizer = HTMLTokenizer(text)
out, pending, skipping, depth = [], '', None, 0
def flush():
    global pending
    if pending:
        out.append(['T', pending])
    pending = ''
for token in tokenizer:
    kind = token['type']
    if skipping:
        if kind == 3 and token['name'] == skipping and skipping in nesting and not token['selfClosing']:
            depth += 1
        elif kind == 4 and token['name'] == skipping:
            depth -= 1
            if depth == 0 or skipping not in nesting:
                skipping = None
        continue
    if kind in (1, 2):
        pending += token['data']
    elif kind == 3:
        if token['name'] in dropped:
            if token['name'] in nesting and token['selfClosing']:
                continue
            skipping, depth = token['name'], 1
            if token['name'] in raw:
                tokenizer.state = getattr(tokenizer, raw[token['name']])
            continue
        flush()
        out.append(['S', token['name'], dict(token['data']), token['selfClosing']])
    elif kind == 4:
        flush()
        out.append(['E', token['name']])
flush()
print(json.dumps(out))
)PY";

} // namespace

// Qt Test pairs each slot with the slot of the same name plus _data: the latter fills a table, and
// the former runs once per row and reads it with QFETCH. The strings given to addColumn and QFETCH
// must therefore match, as must the column types.
class TokenizerTest : public QObject {
    Q_OBJECT

private slots:
    void tokens_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("crlf kept") << QStringLiteral("a\r\nb\tc  d") << QStringLiteral("T:[a\r\nb\tc  d]");
        QTest::newRow("upper-case tag and attribute")
            << QStringLiteral("<P CLASS=Note>x</P>") << QStringLiteral("S:p{class=Note} T:[x] E:p");
        QTest::newRow("repeated attribute keeps first")
            << QStringLiteral("<a href=x href=y>") << QStringLiteral("S:a{href=x}");
        QTest::newRow("attribute without value")
            << QStringLiteral("<input disabled>") << QStringLiteral("S:input{disabled=}");
        // An equals sign where a name should begin becomes the name's first character. The name is
        // "=b" with an empty value, and describe() adds its own "=" after it.
        QTest::newRow("attribute named =b") << QStringLiteral("<a =b>") << QStringLiteral("S:a{=b=}");
        QTest::newRow("quoted values hold > and quotes")
            << QStringLiteral("<a title='say \"hi\" > bye' b=\"it's\">")
            << QStringLiteral("S:a{b=it's,title=say \"hi\" > bye}");
        QTest::newRow("spaces around =")
            << QStringLiteral("<a href = \"x\" >") << QStringLiteral("S:a{href=x}");
        QTest::newRow("self-closing") << QStringLiteral("<br/>") << QStringLiteral("S:br/");
        QTest::newRow("self-closing after space") << QStringLiteral("<br />") << QStringLiteral("S:br/");
        // A slash marks a tag as self-closing only when > follows directly; with a space between,
        // it is ignored.
        QTest::newRow("slash then space is not self-closing")
            << QStringLiteral("<br/ >") << QStringLiteral("S:br");
        QTest::newRow("unquoted value takes the slash")
            << QStringLiteral("<a href=x/>") << QStringLiteral("S:a{href=x/}");
        QTest::newRow("less-than inside tag name") << QStringLiteral("<a<b>") << QStringLiteral("S:a<b");
        QTest::newRow("end tag with attributes")
            << QStringLiteral("</div class=x>y") << QStringLiteral("E:div T:[y]");
        // The bogus end tag yields no token, yet the text on either side is not merged: two text
        // tokens come out.
        QTest::newRow("empty end tag") << QStringLiteral("a</>b") << QStringLiteral("T:[a] T:[b]");
        QTest::newRow("end tag starting with digit")
            << QStringLiteral("a</1>b") << QStringLiteral("T:[a] T:[b]");
        // Running out of input finishes a tag that has been opened, so the name read so far is
        // still reported. The cut-off start tags further down follow the same rule.
        QTest::newRow("end tag cut off") << QStringLiteral("a</div") << QStringLiteral("T:[a] E:div");
        QTest::newRow("processing instruction")
            << QStringLiteral("<?xml version=\"1.0\"?>x") << QStringLiteral("T:[x]");
        QTest::newRow("doctype") << QStringLiteral("<!DOCTYPE html>x") << QStringLiteral("T:[x]");
        QTest::newRow("comment with dashes") << QStringLiteral("<!-- a -- b -->x") << QStringLiteral("T:[x]");
        // A comment may close on the dashes that opened it, so <!--> and <!---> are complete
        // comments and x is text. Requiring two further dashes would swallow the rest of the
        // input.
        QTest::newRow("comment closed at once") << QStringLiteral("<!-->x") << QStringLiteral("T:[x]");
        QTest::newRow("comment of three dashes") << QStringLiteral("<!--->x") << QStringLiteral("T:[x]");
        QTest::newRow("comment closed by --!>") << QStringLiteral("<!--a--!>b") << QStringLiteral("T:[b]");
        QTest::newRow("unterminated comment") << QStringLiteral("a<!-- b") << QStringLiteral("T:[a]");
        // CDATA gets no special end marker: everything up to the first > is dropped, here
        // "<![CDATA[x>", and "y]]>" is left as text.
        QTest::newRow("cdata ends at first >")
            << QStringLiteral("<![CDATA[x>y]]>") << QStringLiteral("T:[y]]>]");
        // A dropped element leaves no trace in the stream, neither its tags nor its content.
        // Inside script, "< b" must not be read as markup.
        QTest::newRow("script with less-than")
            << QStringLiteral("a<script>if (a < b) {}</script>b") << QStringLiteral("T:[a] T:[b]");
        // The whole name must match, not just a prefix: "</scripts>" is still script content, so y
        // is skipped too and only z remains.
        QTest::newRow("scripts end tag does not end script")
            << QStringLiteral("<script>x</scripts>y</script>z") << QStringLiteral("T:[z]");
        QTest::newRow("upper-case end with space ends script")
            << QStringLiteral("<script>x</SCRIPT >y") << QStringLiteral("T:[y]");
        // The first </script> ends the element even inside a JavaScript string. What follows is
        // ordinary input again, so "; becomes text and the second </script>, with nothing left to
        // close, is reported as a plain end tag.
        QTest::newRow("end tag inside a string ends script")
            << QStringLiteral("<script>var s=\"</script>\";</script>") << QStringLiteral("T:[\";] E:script");
        QTest::newRow("title skipped")
            << QStringLiteral("<title>T &amp; x</title>body") << QStringLiteral("T:[body]");
        // Without an end tag the skipping runs to the end of the input, so the <p> and the b after
        // it are lost as well.
        QTest::newRow("unclosed style swallows the rest")
            << QStringLiteral("a<style>p { color: red }<p>b") << QStringLiteral("T:[a]");
        // Skipping must not start for a self-closing svg, since no end tag will come to stop it
        // and x would vanish.
        QTest::newRow("self-closing svg skips nothing")
            << QStringLiteral("<svg/>x") << QStringLiteral("T:[x]");
        QTest::newRow("svg with inner self-closing g")
            << QStringLiteral("<svg><g/></svg>x") << QStringLiteral("T:[x]");
        // Skipping counts depth for svg and math: the two start tags bring it to 2, the first end
        // tag to 1, so "in" is still skipped, and the second to 0, so "out" is text.
        QTest::newRow("nested svg") << QStringLiteral("<svg><svg></svg>in</svg>out")
                                    << QStringLiteral("T:[out]");
        QTest::newRow("nested math") << QStringLiteral("<math><math><mi>x</mi></math>in</math>out")
                                     << QStringLiteral("T:[out]");
        // Depth is not counted for object, so the first end tag stops the skipping. Then x is text
        // and the second end tag is reported as a token.
        QTest::newRow("object does not nest") << QStringLiteral("<object><object></object>x</object>y")
                                              << QStringLiteral("T:[x] E:object T:[y]");
        QTest::newRow("template skipped")
            << QStringLiteral("<template><p>x</p></template>y") << QStringLiteral("T:[y]");
        // A < that can't open a tag becomes a text token of its own, giving three tokens for one
        // run. A caller that wants running text has to join them.
        QTest::newRow("stray less-than") << QStringLiteral("1 < 2") << QStringLiteral("T:[1 ] T:[<] T:[ 2]");
        QTest::newRow("less-than at the end") << QStringLiteral("a<") << QStringLiteral("T:[a] T:[<]");
        QTest::newRow("start tag cut off") << QStringLiteral("<div") << QStringLiteral("S:div");
        QTest::newRow("start tag cut off in a value")
            << QStringLiteral("<div a=\"b") << QStringLiteral("S:div{a=b}");
        // The slash needs its > to count, so at the end of the input the tag is reported as not
        // self-closing.
        QTest::newRow("slash at the end of a cut-off tag")
            << QStringLiteral("<br/") << QStringLiteral("S:br");
    }
    void tokens()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(describe(tokenize(html)), expected);
    }

    void attributeCap()
    {
        // Names run downwards while values run upwards: the first attribute is n69=0 and the last
        // is n00=69. The 64 kept must be the first in the source, n69=0 to n06=63. Since they are
        // the highest names in sort order, an implementation that kept the first 64 sorted names
        // would fail.
        QString html = QStringLiteral("<p");
        QMap<QString, QString> expected;
        for (int i = 0; i < 70; ++i) {
            const QString name = QStringLiteral("n%1").arg(69 - i, 2, 10, QLatin1Char('0'));
            html += QStringLiteral(" %1=%2").arg(name).arg(i);
            if (i < 64)
                expected.insert(name, QString::number(i));
        }
        html += QLatin1Char('>');
        const QList<Token> tokens = tokenize(html);
        // The attributes beyond the cap must be consumed with the tag, not spill out as text or
        // further tokens.
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(tokens.first().attributes, expected);
    }

    void characterReferences_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");

        QTest::newRow("basic five") << QStringLiteral("&amp;&lt;&gt;&quot;&apos;")
                                    << QStringLiteral("&<>\"'");
        // Names are case-sensitive, so &AMP; is not taken for &amp; and stays as written.
        QTest::newRow("upper-case name unknown") << QStringLiteral("&AMP;") << QStringLiteral("&AMP;");
        QTest::newRow("legacy without semicolon") << QStringLiteral("&para 1") << QStringLiteral("\u00B6 1");
        // In text, the longest run of letters need not be a name: when "paragraph" is unknown, the
        // legacy name "para" at its start is decoded and "graph" stays.
        QTest::newRow("legacy prefix of longer run")
            << QStringLiteral("&paragraph") << QStringLiteral("\u00B6graph");
        QTest::newRow("apos needs semicolon") << QStringLiteral("&apos") << QStringLiteral("&apos");
        QTest::newRow("non-legacy without semicolon")
            << QStringLiteral("&hellipx") << QStringLiteral("&hellipx");
        QTest::newRow("notin falls back to not") << QStringLiteral("&notin;") << QStringLiteral("\u00ACin;");
        QTest::newRow("beyond Latin-1")
            << QStringLiteral("&check;&star;&loz;&cross;") << QStringLiteral("\u2713\u2606\u25CA\u2717");
        QTest::newRow("lone ampersand") << QStringLiteral("a & b &") << QStringLiteral("a & b &");
        QTest::newRow("apostrophe decimal") << QStringLiteral("&#39;") << QStringLiteral("'");
        QTest::newRow("hex lower x") << QStringLiteral("&#x41;") << QStringLiteral("A");
        QTest::newRow("hex upper X") << QStringLiteral("&#X41;") << QStringLiteral("A");
        QTest::newRow("decimal without semicolon") << QStringLiteral("&#65x") << QStringLiteral("Ax");
        QTest::newRow("zero") << QStringLiteral("&#0;") << QStringLiteral("\uFFFD");
        QTest::newRow("surrogate") << QStringLiteral("&#xD800;") << QStringLiteral("\uFFFD");
        QTest::newRow("above Unicode") << QStringLiteral("&#x110000;") << QStringLiteral("\uFFFD");
        // The number is far too large for 32 or 64 bits. It must still count as out of range and
        // not wrap round to some valid code point.
        QTest::newRow("huge decimal")
            << QStringLiteral("&#99999999999999999999999;") << QStringLiteral("\uFFFD");
        // Values from 128 to 159 are read as Windows-1252 where that has a character: 150 is 0x96,
        // the en dash U+2013. 0x81 has none there, so the next row keeps it as U+0081.
        QTest::newRow("Windows-1252 dash") << QStringLiteral("&#150;") << QStringLiteral("\u2013");
        QTest::newRow("unassigned 0x81 stays") << QStringLiteral("&#x81;") << QStringLiteral("\u0081");
        QTest::newRow("astral") << QStringLiteral("&#x1F600;") << QStringLiteral("\U0001F600");
        QTest::newRow("no digits") << QStringLiteral("&#;") << QStringLiteral("&#;");
        QTest::newRow("no hex digits") << QStringLiteral("&#x;") << QStringLiteral("&#x;");
        QTest::newRow("hex digits after x missing") << QStringLiteral("&#xg") << QStringLiteral("&#xg");
        // The same input inside an attribute value stays undecoded, as the attribute table shows,
        // so text and attributes need separate handling.
        QTest::newRow("legacy before non-ASCII letter in text")
            << QStringLiteral("&copy\u00E9") << QStringLiteral("\u00A9\u00E9");
    }
    void characterReferences()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(joinedText(tokenize(html)), expected);
    }

    void attributeReferences_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");

        // In an attribute, a legacy name without a semicolon is left alone when = or a letter
        // follows, so that the parameter "para" in a query string survives. Before a space, as in
        // the next row, it is decoded.
        QTest::newRow("query keeps legacy name")
            << QStringLiteral("?a=1&para=2") << QStringLiteral("?a=1&para=2");
        QTest::newRow("legacy before space") << QStringLiteral("a&para b") << QStringLiteral("a\u00B6 b");
        QTest::newRow("with semicolon") << QStringLiteral("a&para;b") << QStringLiteral("a\u00B6b");
        QTest::newRow("legacy before letter") << QStringLiteral("&copyx") << QStringLiteral("&copyx");
        QTest::newRow("legacy before non-ASCII letter")
            << QStringLiteral("&copy\u00E9") << QStringLiteral("&copy\u00E9");
        QTest::newRow("encoded ampersand") << QStringLiteral("a=1&amp;b=2") << QStringLiteral("a=1&b=2");
        // The decoded result contains both quote characters, and neither may end the value,
        // whichever quote delimits it. References must thus be decoded after the value's end is
        // found, or without looking at the result for delimiters.
        QTest::newRow("numeric") << QStringLiteral("&#x27;x&#34;") << QStringLiteral("'x\"");
    }
    void attributeReferences()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QStringList forms = {QStringLiteral("<a v=\"%1\">").arg(value),
                             QStringLiteral("<a v='%1'>").arg(value)};
        // A space would end an unquoted value, so rows with one are tried in the two quoted forms
        // only.
        if (!value.contains(QLatin1Char(' ')))
            forms.append(QStringLiteral("<a v=%1>").arg(value));
        for (const QString &html : forms) {
            const QList<Token> tokens = tokenize(html);
            QCOMPARE(tokens.size(), 1);
            QCOMPARE(tokens.first().attributes.value(QStringLiteral("v")), expected);
        }
        // A legacy name that ends the input is decoded even inside an attribute.
        QCOMPARE(tokenize(QStringLiteral("<a v=&copy")).first().attributes.value(QStringLiteral("v")),
                 QStringLiteral("\u00A9"));
    }

    void byteOrderMarkIsText()
    {
        // U+FEFF is kept both at the very start of the input, where decoders often strip it, and
        // after a tag.
        QCOMPARE(joinedText(tokenize(QStringLiteral("\uFEFFa<p>\uFEFF"))), QStringLiteral("\uFEFFa\uFEFF"));
        QCOMPARE(joinedText(tokenize(QStringLiteral("&#xFEFF;x"))), QStringLiteral("\uFEFFx"));
    }

    void loneSurrogateBecomesReplacement()
    {
        QString html = QStringLiteral("a");
        html.append(QChar(char16_t(0xD800)));
        html.append(QStringLiteral("b\U0001F600"));
        QCOMPARE(joinedText(tokenize(html)), QStringLiteral("a\uFFFDb\U0001F600"));
    }

    void restartsOnNewInput()
    {
        Tokenizer tokenizer;
        tokenizer.setInput(QStringLiteral("<p>first"));
        // Takes just the <p>, so "first" is still unread when the input is replaced. It must not
        // appear after that.
        QVERIFY(tokenizer.next().has_value());
        tokenizer.setInput(QStringLiteral("second"));
        const std::optional<Token> token = tokenizer.next();
        QVERIFY(token.has_value());
        QCOMPARE(token->data, QStringLiteral("second"));
        QVERIFY(!tokenizer.next().has_value());
    }

    // Every named reference of the HTML standard, with and without its semicolon: the names this
    // program knows must decode as Python's html.unescape does; the others stay as written.
    void namedReferencesAgainstPython()
    {
        // The script's import binds json and e but not the name html, so the replace() turns both
        // html.unescape calls into ones that import the module in place. For each name, the script
        // returns the character, the text decoded without a semicolon before " x", and the text
        // decoded with one before "x".
        const velm::testing::PythonRun run = velm::testing::runPython(
            QStringLiteral(R"PY(
import json, html.entities as e
print(json.dumps({n: [e.html5[n + ';'], html.unescape('&' + n + ' x'), html.unescape('&' + n + ';x')]
                  for n in (k[:-1] for k in e.html5 if k.endswith(';'))}))
)PY")
                .replace(QLatin1String("html.unescape"), QLatin1String("__import__('html').unescape")));
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonObject names = QJsonDocument::fromJson(run.output).object();
        // Output that isn't valid JSON parses to an empty object, and the loop below would then
        // check nothing.
        QVERIFY(names.size() > 2000);
        int known = 0;
        int legacy = 0;
        for (auto it = names.begin(); it != names.end(); ++it) {
            const QString name = it.key();
            const QJsonArray expected = it.value().toArray();
            const std::optional<QString> character = velm::html::namedCharacter(name);
            const QString withSemicolon =
                joinedText(tokenize(QLatin1Char('&') + name + QStringLiteral(";x")));
            const QString without = joinedText(tokenize(QLatin1Char('&') + name + QStringLiteral(" x")));
            if (!character) {
                // Not ours: it stays as written, or only a shorter legacy name in it decodes
                // ("&notin;" gives "\u00ACin;"), never to the character the standard gives it.
                QVERIFY2(withSemicolon != expected.at(2).toString(), qPrintable(name));
                continue;
            }
            ++known;
            QCOMPARE(*character, expected.at(0).toString());
            QCOMPARE(withSemicolon, expected.at(2).toString());
            QCOMPARE(without, expected.at(1).toString());
            // Here the name is known, so any change from the written form means it was decoded
            // without its semicolon, which marks it as a legacy name.
            if (without != QLatin1Char('&') + name + QStringLiteral(" x"))
                ++legacy;
        }
        // A name missing from the table takes the "not ours" branch above and passes there, so
        // these fixed counts are what catches a lost entry. Both must be updated when the table
        // changes on purpose.
        QCOMPARE(known, 181);
        QCOMPARE(legacy, 100);
        // The lookup takes the bare name: exact case, and no semicolon.
        QVERIFY(!velm::html::namedCharacter(QStringLiteral("AMP")));
        QVERIFY(!velm::html::namedCharacter(QStringLiteral("amp;")));
    }

    // Numeric references against html.unescape. Python drops the code points that the HTML
    // standard calls invalid (C0 and C1 controls without a Windows-1252 meaning, noncharacters);
    // this program hands them on as written.
    void numericReferencesAgainstPython()
    {
        QList<uint> values;
        for (uint v = 0; v <= 0x260; ++v)
            values.append(v);
        // These values sit on the edges: either side of the surrogate range, noncharacters, the
        // last value in 16 bits and the first beyond it, the last code point and the first past
        // it, and the largest 32-bit number.
        for (uint v : {0xD7FFu, 0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0xE000u, 0xFDD0u, 0xFEFFu, 0xFFFDu,
                       0xFFFEu, 0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFEu, 0x10FFFFu, 0x110000u, 0xFFFFFFFFu})
            values.append(v);
        QStringList arguments;
        for (uint v : values)
            arguments.append(QString::number(v));
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"PY(
import sys, json, html
print(json.dumps([[html.unescape('&#%s;' % v), html.unescape('&#x%x' % int(v))] for v in sys.argv[1:]]))
)PY"),
                                                                      arguments);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray expected = QJsonDocument::fromJson(run.output).array();
        // Must come before the loop: reading past the end of a QJsonArray gives an undefined
        // value, whose string is empty, and the loop would take that for a code point Python had
        // dropped.
        QCOMPARE(expected.size(), values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            const uint v = values.at(i);
            // Decimal is tried with a semicolon and hexadecimal without one, ended by the end of
            // the input. Both must give the same character.
            const QString decimal = joinedText(tokenize(QStringLiteral("&#%1;").arg(v)));
            const QString hex = joinedText(tokenize(QStringLiteral("&#x%1").arg(v, 0, 16)));
            QString python = expected.at(i).toArray().at(0).toString();
            // An empty result means Python dropped the code point, so the expectation becomes the
            // character itself: for 1, Python gives "" and U+0001 is expected. Surrogates, zero
            // and values above 0x10FFFF don't get here, as Python gives U+FFFD for them.
            if (python.isEmpty()) {
                const char32_t c = v;
                python = QString::fromUcs4(&c, 1);
            }
            QCOMPARE(decimal, python);
            QCOMPARE(hex, python);
        }
    }

    // Realistic pages against html5lib's tokenizer. Differences on purpose, kept out of these
    // pages and covered above: the smaller named table, CR LF kept as written (html5lib turns it
    // into LF), and script content that hides its end tag in an escaped comment.
    void pagesAgainstHtml5lib_data()
    {
        QTest::addColumn<QString>("html");
        for (const SamplePage &page : samplePages())
            QTest::newRow(page.name) << page.html;
    }
    void pagesAgainstHtml5lib()
    {
        QFETCH(QString, html);
        // The page goes in on standard input as UTF-8, matching the decode('utf-8') at the top of
        // the script.
        const velm::testing::PythonRun run =
            velm::testing::runPython(QString::fromUtf8(html5libTokens), {}, html.toUtf8());
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray expected = QJsonDocument::fromJson(run.output).array();
        const QJsonArray actual = asJson(tokenize(html));
        QVERIFY(expected.size() > 10);
        // Walks the common part first, so that a failure names the first differing token and shows
        // both versions, which says more than two unequal sizes.
        for (qsizetype i = 0; i < std::min(expected.size(), actual.size()); ++i) {
            const QByteArray want = QJsonDocument(expected.at(i).toArray()).toJson(QJsonDocument::Compact);
            const QByteArray got = QJsonDocument(actual.at(i).toArray()).toJson(QJsonDocument::Compact);
            // The two JSON strings are put in by a single arg() call, so a sequence like %3 inside
            // page content is not mistaken for a placeholder.
            QVERIFY2(want == got, qPrintable(QStringLiteral("token %1: html5lib %2, ours %3")
                                                 .arg(i)
                                                 .arg(QString::fromUtf8(want), QString::fromUtf8(got))));
        }
        // Catches the case the loop can't see, where one stream is just the beginning of the
        // other.
        QCOMPARE(actual.size(), expected.size());
    }
};

VELM_TEST_GUILESS_MAIN(TokenizerTest)

#include "tst_tokenizer.moc"

} // namespace tst_tokenizer
