/*
 * Runs outside HTML readers as child processes and turns their answers into plain results for
 * tests to compare. One path hands the text to a Python script that prints JSON, the other pipes a
 * page into the tidy program and collects its exit code and messages. In both, the ran flag
 * separates a tool that could not be used from one that had complaints, so it has to be looked at
 * before the rest. A separate helper cuts a page down to its body content.
 */
#include "htmloracle.h"

#include "tests/pythonoracle.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace htmloracle {

namespace {

// A parse error is printed as JSON with exit code 0, so it arrives as an answer and not as a
// failed run. Namespaces are turned off so that find('body') matches the bare tag name. The walk
// emits a child's tail text after the child's own content, which keeps document order, and does so
// even for nodes without a string tag, such as comments, which are themselves left out.
const char *kScript = R"PY(
import json, sys
import html5lib
data = sys.stdin.buffer.read().decode('utf-8')
parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
try:
    if sys.argv[1] == 'fragment':
        root = parser.parseFragment(data)
    else:
        root = parser.parse(data).find('body')
except Exception as error:
    print(json.dumps({'error': '%s: %s' % (type(error).__name__, error)}))
    sys.exit(0)
out = []
def walk(element):
    if element.text:
        out.append({'text': element.text})
    for child in element:
        if isinstance(child.tag, str):
            out.append({'tag': child.tag, 'attrs': dict(child.attrib)})
            walk(child)
        if child.tail:
            out.append({'text': child.tail})
walk(root)
print(json.dumps({'body': out}))
)PY";

} // namespace

Html5libResult html5lib(const QString &html, bool fragment)
{
    Html5libResult result;
    const velm::testing::PythonRun run = velm::testing::runPython(
        QString::fromUtf8(kScript), {fragment ? QStringLiteral("fragment") : QStringLiteral("page")},
        html.toUtf8());
    if (!run.ok) {
        result.error = run.error;
        return result;
    }
    result.ran = true;
    const QJsonObject answer = QJsonDocument::fromJson(run.output).object();
    // The fallback is set first and then serves as the default below: an answer without an "error"
    // key keeps it, while a parse error from the script replaces it. A good answer such as
    // {"body": []} is not an empty object, so its error stays empty.
    if (answer.isEmpty())
        result.error = QStringLiteral("no answer from html5lib");
    result.error = answer.value("error").toString(result.error);
    result.body = answer.value("body").toArray();
    return result;
}

TidyResult tidy(const QString &page)
{
    TidyResult result;
    QProcess process;
    process.start(QStringLiteral("tidy"),
                  {QStringLiteral("-e"), QStringLiteral("-q"), QStringLiteral("-utf8")});
    if (!process.waitForStarted(10000))
        return result;
    process.write(page.toUtf8());
    // Closing the channel gives tidy its end of input; without it the process would go on waiting
    // for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return result;
    // Reached once the process has finished, whatever its exit code, so warnings and errors still
    // count as a run.
    result.ran = true;
    result.exitCode = process.exitCode();
    result.messages = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString bodyContent(const QString &page)
{
    qsizetype start = page.indexOf(QLatin1String("<body"));
    // Expects the body tag to end its line. With "<body>\n<p>a</p>\n</body></html>\n" the start is
    // 7, the closing part is found at 15, and the 8 characters "<p>a</p>" are returned without the
    // final line break.
    start = page.indexOf(QLatin1Char('\n'), start) + 1;
    while (page.mid(start).startsWith(QLatin1String("<h1 class=\"title\">")) ||
           page.mid(start).startsWith(QLatin1String("<p class=\"subtitle\">")))
        start = page.indexOf(QLatin1Char('\n'), start) + 1;
    const qsizetype end = page.lastIndexOf(QLatin1String("\n</body></html>\n"));
    return page.mid(start, end - start);
}

} // namespace htmloracle
