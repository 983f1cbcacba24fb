/*
 * Checks the highlighting engine against highlight.js run by node on the same bundle, comparing
 * the language and the scope of every UTF-16 unit. The spans of a result and the HTML read by the
 * node script are both flattened to one scope per unit, so that they can be compared as plain
 * lists. Smaller tests cover name lookup, detection on long code, the length limit and the order
 * of the language list. Those share one engine, made before the first of them runs. The prelude
 * script is tested apart from it, in a bare QJSEngine.
 */
#include "editor/companions/highlight/engine.h"

#include "editor/companions/highlight/languages.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace tst_engine {

using velm::highlight::Engine;
using velm::highlight::Result;

namespace {

// highlight.js itself, run by node on the same bundle: for each piece of code, the language it
// used and the scope of every UTF-16 unit, read from its HTML by a reader of its own.
const char *oracleScript = R"JS(
const fs = require("fs"), vm = require("vm");
const [bundle, input] = process.argv.slice(1);
const context = {};
vm.createContext(context);
vm.runInContext(fs.readFileSync(bundle, "utf8"), context);
const hljs = context.hljs;
hljs.configure({ classPrefix: "hljs-" });
const { candidates, pieces } = JSON.parse(fs.readFileSync(input, "utf8"));
const scopeOf = cls => {
  const parts = cls.split(" ").filter(p => p);
  if (!parts.length || !parts[0].startsWith("hljs-") || parts[0].length === 5) return "";
  return [parts[0].slice(5)].concat(parts.slice(1).map(p => p.replace(/_+$/, "")).filter(p => p)).join(".");
};
const entities = { amp: "&", lt: "<", gt: ">", quot: "\"", apos: "'" };
const units = html => {
  const out = [], stack = [];
  const re = /<span class="([^"]*)">|<\/span>|&(#x[0-9a-f]+|#[0-9]+|[a-z]+);|([^<&])/gi;
  let m;
  while ((m = re.exec(html))) {
    if (m[1] !== undefined) { const s = scopeOf(m[1]); stack.push(s || (stack.length ? stack[stack.length - 1] : "")); }
    else if (m[0] === "</span>") stack.pop();
    else {
      const text = m[2] === undefined ? m[3]
        : m[2][0] === "#" ? String.fromCodePoint(m[2][1].toLowerCase() === "x" ? parseInt(m[2].slice(2), 16) : parseInt(m[2].slice(1), 10))
        : entities[m[2]];
      for (let i = 0; i < text.length; ++i) out.push(stack.length ? stack[stack.length - 1] : "");
    }
  }
  return out;
};
const answers = pieces.map(({ code, language }) => {
  const result = language ? hljs.highlight(code, { language, ignoreIllegals: true }) : hljs.highlightAuto(code, candidates);
  return { language: result.language || "", scopes: units(result.value) };
});
process.stdout.write(JSON.stringify(answers));
)JS";

// Spreads the spans over a list with one entry per UTF-16 unit, the shape the node script answers
// in. With length 5 and one span of start 1 and length 2, entries 1 and 2 get its scope and the
// other three stay empty. Each span must end within the length, as the index isn't checked; where
// two overlap, the later one wins.
QStringList unitScopes(const Result &result, int length)
{
    QStringList scopes(length, QString());
    for (const velm::highlight::Span &span : result.spans)
        for (int i = span.start; i < span.start + span.length; ++i)
            scopes[i] = span.scope;
    return scopes;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void resolves_data();
    void resolves();
    void matchesHighlightJs_data();
    void matchesHighlightJs();
    void longCodeIsDetectedOnASample();
    void codePastTheLimitStaysPlain();
    void languagesAreSortedByName();
    void missingBundle();
    void prelude_data();
    void prelude();

private:
    // Set by initTestCase, which Qt Test runs first. If that fails, Qt Test runs none of the other
    // tests, so they use the pointer without checking it.
    std::unique_ptr<Engine> engine;
};

void TestEngine::initTestCase()
{
    engine = Engine::create();
    QVERIFY(engine);
}

void TestEngine::resolves_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::newRow("canonical") << "python"
                               << "python";
    QTest::newRow("alias") << "py"
                           << "python";
    QTest::newRow("alias of C++") << "c++"
                                  << "cpp";
    QTest::newRow("HTML is xml") << "html"
                                 << "xml";
    QTest::newRow("upper case") << "JSON"
                                << "json";
    // A name that matches nothing gives an empty id, as does an empty name.
    QTest::newRow("unknown") << "klingon"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestEngine::resolves()
{
    QFETCH(QString, name);
    QFETCH(QString, id);
    QCOMPARE(engine->resolve(name), id);
}

// An empty language asks for detection, both from the engine and from the node script, which then
// calls highlightAuto.
void TestEngine::matchesHighlightJs_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("language");
    QTest::newRow("C++")
        << "#include <vector>\nint main() {\n  std::vector<int> v{1, 2};\n  return 0; // done\n}\n"
        << "cpp";
    QTest::newRow("Python")
        << "def greet(name):\n    \"\"\"Say hi.\"\"\"\n    return f'Hi {name}' if name else None\n"
        << "python";
    QTest::newRow("JavaScript with a regular expression")
        << "const re = /a+b/g;\nclass Foo extends Bar { m() { return `x${1}`; } }\n"
        << "javascript";
    // The code holds a literal "&amp;", which highlight.js escapes once more in its HTML. The
    // script's reader undoes one level only, so these stay five units.
    QTest::newRow("HTML with script") << "<p class=\"x\">a &amp; b</p>\n<script>let a = 1 < 2;</script>"
                                      << "xml";
    QTest::newRow("SQL") << "SELECT name, COUNT(*) FROM users WHERE age > 21 GROUP BY name;"
                         << "sql";
    // The two letters in the string take five bytes in UTF-8 but two UTF-16 units, so offsets
    // counted in bytes would shift every scope after them.
    QTest::newRow("Rust") << "fn main() { let s: &str = \"é中\"; println!(\"{}\", s); }"
                          << "rust";
    QTest::newRow("Bash") << "#!/bin/bash\nfor f in *.txt; do echo \"$f\"; done\n"
                          << "bash";
    QTest::newRow("detected JSON") << "{\n  \"name\": \"velmora\",\n  \"count\": 3,\n  \"ok\": true\n}"
                                   << "";
    QTest::newRow("detected Python") << "import os\n\ndef main():\n    print(os.getcwd())\n"
                                     << "";
    QTest::newRow("detected diff") << "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n"
                                   << "";
    QTest::newRow("detected nothing") << "hello"
                                      << "";
}

void TestEngine::matchesHighlightJs()
{
    QFETCH(QString, code);
    QFETCH(QString, language);
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QVERIFY2(!node.isEmpty(), "node is needed as the oracle (scripts/install-deps installs it)");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Node is a separate process and can't open Qt resources, so the bundle is written out as an
    // ordinary file.
    QFile resource(QString::fromLatin1(velm::highlight::bundleResource));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QFile bundle(dir.filePath(QStringLiteral("bundle.js")));
    QVERIFY(bundle.open(QIODevice::WriteOnly));
    bundle.write(resource.readAll());
    // Closing flushes the buffered text; node could otherwise read a cut-off bundle.
    bundle.close();
    QJsonArray candidates;
    // Detection picks the best of the languages it is offered, so node has to choose from the
    // engine's own list.
    for (const QString &id : velm::highlight::autoDetectCandidates())
        candidates.append(id);
    const QJsonObject input{
        {QStringLiteral("candidates"), candidates},
        {QStringLiteral("pieces"),
         QJsonArray{QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("language"), language}}}}};
    QFile inputFile(dir.filePath(QStringLiteral("input.json")));
    QVERIFY(inputFile.open(QIODevice::WriteOnly));
    inputFile.write(QJsonDocument(input).toJson());
    inputFile.close();

    QProcess oracle;
    // With -e there is no script path among the arguments: the bundle comes right after node
    // itself, which is why the script reads them from slice(1).
    oracle.start(node, {QStringLiteral("-e"), QString::fromUtf8(oracleScript), bundle.fileName(),
                        inputFile.fileName()});
    QVERIFY(oracle.waitForFinished(60000));
    // An exception in the script ends node with a nonzero code, which stops the test here, before
    // the output is parsed.
    QCOMPARE(oracle.exitCode(), 0);
    const QJsonObject expected =
        QJsonDocument::fromJson(oracle.readAllStandardOutput()).array().at(0).toObject();
    QStringList expectedScopes;
    for (const QJsonValue &scope : expected.value(QStringLiteral("scopes")).toArray())
        expectedScopes.append(scope.toString());
    // Checks the script's HTML reader first: a wrongly decoded entity would add or drop units and
    // shift every later scope, which would look like a fault of the engine.
    QCOMPARE(expectedScopes.size(), code.size());

    const std::optional<Result> result = engine->highlight(code, language);
    QVERIFY(result);
    // Qt 6.4's regular expressions match some of these grammars' rules differently from a
    // browser's (no lookbehind among them), so these runs differ from highlight.js in node.
    QEXPECT_FAIL("detected Python", "Qt 6.4's JavaScript regular expressions change the relevance", Abort);
    QCOMPARE(result->language, expected.value(QStringLiteral("language")).toString());
    // The first argument has to equal the whole row name, so "Python" leaves "detected Python"
    // alone. Abort ends the row at the expected mismatch, and a row that matches after all is
    // reported as an unexpected pass. The language was compared before this and has to be right
    // for these rows too.
    QEXPECT_FAIL("Python", "Qt 6.4's JavaScript regular expressions: parameters run on", Abort);
    QEXPECT_FAIL("JavaScript with a regular expression", "Qt 6.4's JavaScript regular expressions", Abort);
    QEXPECT_FAIL("HTML with script", "Qt 6.4's JavaScript regular expressions: attributes", Abort);
    QEXPECT_FAIL("Bash", "Qt 6.4's JavaScript regular expressions: the shebang line", Abort);
    QCOMPARE(unitScopes(*result, int(code.size())), expectedScopes);
    // Two lists of empty scopes would compare equal, so a named language must also have coloured
    // something. Detection may rightly find nothing to colour.
    if (!language.isEmpty())
        QVERIFY(!result->spans.empty());
}

// Long code is detected on its first lines only, then highlighted whole in that language.
void TestEngine::longCodeIsDetectedOnASample()
{
    QString code = QStringLiteral("[\n");
    // Stops at the first whole line that takes the code past the sample length, so the text is
    // longer than the sample whatever that length is.
    while (code.size() <= velm::highlight::detectionSampleLength)
        code += QStringLiteral("  {\"name\": \"velmora\", \"count\": 3, \"ok\": true},\n");
    // Each line before ends in a comma; the null after the last one keeps the array valid JSON.
    code += QStringLiteral("  null\n]\n");
    const std::optional<Result> whole = engine->highlight(code, QString());
    QVERIFY(whole);
    QCOMPARE(whole->language, QStringLiteral("json"));
    const std::optional<Result> named = engine->highlight(code, QStringLiteral("json"));
    QVERIFY(named);
    // Naming the language needs no detection, so equal spans show that the detected run also went
    // on past the sample to the end.
    QCOMPARE(whole->spans, named->spans);
}

void TestEngine::codePastTheLimitStaysPlain()
{
    // One unit over is the shortest code the limit applies to.
    const QString code(velm::highlight::highlightLimit + 1, QLatin1Char('x'));
    const std::optional<Result> result = engine->highlight(code, QStringLiteral("cpp"));
    QVERIFY(result);
    QVERIFY(result->spans.empty());
    // The language stays empty although "cpp" was asked for; the result itself is present, just
    // with nothing in it.
    QVERIFY(result->language.isEmpty());
}

void TestEngine::languagesAreSortedByName()
{
    const std::vector<velm::highlight::LanguageInfo> languages = engine->languages();
    // The list must hold more than the detection candidates. This also rules out an empty list.
    QVERIFY(languages.size() > size_t(velm::highlight::autoDetectCandidates().size()));
    for (size_t i = 1; i < languages.size(); ++i) {
        const int order = QString::compare(languages[i - 1].name, languages[i].name, Qt::CaseInsensitive);
        // Names are compared without case and ties are settled by id. The order is strict, so two
        // neighbours with the same name and id fail as well.
        QVERIFY2(order < 0 || (order == 0 && languages[i - 1].id < languages[i].id),
                 qPrintable(languages[i - 1].name + QStringLiteral(" / ") + languages[i].name));
    }
    const auto python = std::find_if(languages.begin(), languages.end(), [](const auto &language) {
        return language.id == QLatin1String("python");
    });
    QVERIFY(python != languages.end());
    QCOMPARE(python->name, QStringLiteral("Python"));
    QVERIFY(python->aliases.contains(QStringLiteral("py")));
}

void TestEngine::missingBundle()
{
    // Has to be set before the call that warns. Qt Test also fails the test if this exact message
    // never comes.
    QTest::ignoreMessage(QtWarningMsg, "highlight.js unavailable: the bundle is missing");
    QVERIFY(!Engine::create(QStringLiteral(":/highlight/nothing.js")));
}

void TestEngine::prelude_data()
{
    QTest::addColumn<QString>("expression");
    QTest::newRow("freezing a number gives the number") << "Object.freeze(5) === 5";
    QTest::newRow("null counts as frozen") << "Object.isFrozen(null) === true";
    QTest::newRow("a primitive is not extensible") << "Object.isExtensible('a') === false";
    QTest::newRow("objects are frozen for real") << "(function(){ var o = Object.freeze({a: 1}); return "
                                                    "Object.isFrozen(o) && Object.isExtensible({}); })()";
    // In these rows C++ and then the JavaScript string each take away one level of backslashes, so
    // four leave the single one of \p. Without the u flag, standard JavaScript reads \p{L} as the
    // plain text "p{L}", so the row passes only if the prelude changes the pattern.
    QTest::newRow("letters match accented Latin and CJK") << "new RegExp('^\\\\p{L}+$').test('é中a')";
    QTest::newRow("letters inside a class") << "new RegExp('^[\\\\p{L}0-9]+$').test('é9中')";
    QTest::newRow("letters don't match digits") << "!new RegExp('^\\\\p{L}$').test('1')";
    QTest::newRow("punctuation escapes its brackets") << "new RegExp('^\\\\p{P}+$').test('[]!')";
    QTest::newRow("unicode flag kept") << "new RegExp('\\\\p{XID_Start}', 'u').flags.indexOf('u') >= 0";
    QTest::newRow("escaped bracket doesn't open a class") << "new RegExp('\\\\[\\\\p{L}').test('[a')";
    QTest::newRow("other patterns unchanged") << "new RegExp('a\\\\d', 'g').source === 'a\\\\d'";
    QTest::newRow("a regular expression as the pattern") << "new RegExp(/\\p{L}/).test('ä')";
    QTest::newRow("instanceof still works") << "new RegExp('x') instanceof RegExp";
    QTest::newRow("console is silent") << "console.log('x') === undefined";
    QTest::newRow("sorting after an unshift")
        << "(function(){ var r = [{r: 2}]; r.unshift({r: 0}); r.sort(function(x, y) { return y.r - x.r; }); "
           "return r[0].r === 2; })()";
    // The keys of 3, 1, 2, 0 are 1, 1, 0, 0, and 9 goes in front with key 0. A stable sort of 9,
    // 3, 1, 2, 0 puts key 0 first as 9, 2, 0, then key 1 as 3, 1.
    QTest::newRow("ties keep their order")
        << "(function(){ var r = [3, 1, 2, 0].map(function(v) { return {k: v % 2, v: v}; }); r.unshift({k: "
           "0, v: 9}); r.sort(function(x, y) { return x.k - y.k; }); return r.map(function(e) { return e.v; "
           "}).join() === '9,2,0,3,1'; })()";
    QTest::newRow("default order is by text") << "[10, 9, 1].sort().join() === '1,10,9'";
}

void TestEngine::prelude()
{
    QFETCH(QString, expression);
    // A new engine for each row, so what one expression changes in the globals can't reach the
    // next.
    QJSEngine js;
    const QJSValue prelude = js.evaluate(velm::highlight::preludeScript());
    // evaluate() returns a thrown exception as an error value, so both calls are checked. An error
    // object converts to true and would otherwise pass the last line.
    QVERIFY2(!prelude.isError(), qPrintable(prelude.toString()));
    const QJSValue answer = js.evaluate(expression);
    QVERIFY2(!answer.isError(), qPrintable(answer.toString()));
    QVERIFY(answer.toBool());
}

VELM_TEST_GUILESS_MAIN(TestEngine)

#include "tst_engine.moc"

} // namespace tst_engine
