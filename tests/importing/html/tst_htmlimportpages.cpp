/*
 * Imports clipboard fragments and whole sample pages as HTML and checks the result in two ways.
 * One test compares a description of the blocks with the text stored beside each fragment. The
 * other gives fragments and pages to a Python script in one run and demands that the words of the
 * imported blocks equal the words in html5lib's tree of the same page. Both sides of that
 * comparison collapse whitespace, so the kind and nesting of blocks do not count there, while the
 * order of the text does.
 */
#include "importing/html/importer.h"
#include "tests/pythonoracle.h"

#include "blockdescription.h"
#include "clipboard.h"
#include "pages.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_htmlimportpages {

namespace {

// html5lib's tree of each page, read as text the way a note shows it: the body's text in
// document order, with elements that are never note text (scripts, styles, hidden elements, Word
// list markers, svg and math, comments) left out and a space where a block element or line break stands.
const char *html5libText = R"PY(
import sys, json, re
import html5lib
skipped = {'script', 'style', 'template', 'noscript', 'svg', 'math', 'title', 'textarea', 'iframe',
           'noembed', 'noframes', 'xmp', 'head', 'select', 'object'}
blocks = {'p', 'div', 'section', 'article', 'header', 'footer', 'main', 'aside', 'nav', 'figure',
          'figcaption', 'address', 'center', 'blockquote', 'dl', 'dt', 'dd', 'details', 'summary',
          'form', 'fieldset', 'legend', 'table', 'caption', 'thead', 'tbody', 'tfoot', 'tr', 'td',
          'th', 'ul', 'ol', 'li', 'pre', 'hr', 'br', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'body', 'html'}
def hidden(element):
    style = (element.get('style') or '').lower().replace(' ', '')
    return element.get('hidden') is not None or 'display:none' in style or 'mso-list:ignore' in style
def text(element, out):
    name = element.tag.split('}')[-1] if isinstance(element.tag, str) else None
    if name is None or name in skipped or hidden(element):
        if element.tail: out.append(element.tail)
        return
    boundary = name in blocks
    if boundary: out.append(' ')
    if element.text: out.append(element.text)
    for child in element:
        text(child, out)
    if boundary: out.append(' ')
    if element.tail: out.append(element.tail)
result = []
for page in json.loads(sys.stdin.read()):
    tree = html5lib.parse(page, namespaceHTMLElements=False)
    out = []
    text(tree.find('body'), out)
    result.append(' '.join(''.join(out).split()))
print(json.dumps(result))
)PY";

// Every text of a node, with a space between its parts (table cells, paragraphs in them).
void nodeTexts(const QJsonObject &node, QStringList &texts)
{
    // Text and hard breaks gather here; any other child is walked by recursion and adds its own
    // entries to texts first.
    QString inlineText;
    for (const QJsonValue &child : node.value(QLatin1String("content")).toArray()) {
        const QJsonObject object = child.toObject();
        const QString type = object.value(QLatin1String("type")).toString();
        if (type == QLatin1String("text"))
            inlineText += object.value(QLatin1String("text")).toString();
        else if (type == QLatin1String("hardBreak"))
            inlineText += QLatin1Char(' ');
        else
            nodeTexts(object, texts);
    }
    // Appended even when empty: a table row holds no text of its own and adds an empty string,
    // which ends up as a surplus space that importedText collapses.
    texts.append(inlineText);
}

// Node blocks keep their text inside JSON, so they are walked with nodeTexts, while the other
// kinds give theirs through plainText().
QString importedText(const velm::blocks::BlockList &blocks)
{
    QStringList texts;
    for (const velm::blocks::Block &block : blocks) {
        if (block.kind == velm::blocks::BlockKind::node)
            nodeTexts(block.node.toObject(), texts);
        else
            texts.append(block.plainText());
    }
    // The join puts a space between blocks, as the script does around block elements, and
    // simplified() trims and collapses whitespace like the script's split and join.
    return texts.join(QLatin1Char(' ')).simplified();
}

} // namespace

class TestHtmlImportPages : public QObject {
    Q_OBJECT

private slots:
    void clipboard_data();
    void clipboard();
    void textAgainstHtml5lib();
};

void TestHtmlImportPages::clipboard_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    for (const ClipboardFragment &fragment : clipboardFragments())
        QTest::newRow(fragment.name) << fragment.html << fragment.blocks;
}

void TestHtmlImportPages::clipboard()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    const velm::blocks::BlockList blocks = velm::html::importFragment(html, countingOptions());
    QCOMPARE(describeBlocks(blocks), expected);
    QCOMPARE(documentProblem(blocks), QString());
}

void TestHtmlImportPages::textAgainstHtml5lib()
{
    QStringList names;
    QJsonArray pages;
    for (const ClipboardFragment &fragment : clipboardFragments()) {
        names.append(QString::fromUtf8(fragment.name));
        // names and pages grow together, so index i means the same page in both and in the
        // script's answer.
        pages.append(fragment.html);
    }
    for (const SamplePage &page : samplePages()) {
        names.append(QString::fromUtf8(page.name));
        pages.append(page.html);
    }
    const velm::testing::PythonRun run =
        velm::testing::runPython(QString::fromUtf8(html5libText), {}, QJsonDocument(pages).toJson());
    QVERIFY2(run.ok, qPrintable(run.error));
    const QJsonArray expected = QJsonDocument::fromJson(run.output).array();
    // Without this a short answer would read as empty strings in the loop below, since at() past
    // the end of a QJsonArray gives an undefined value.
    QCOMPARE(expected.size(), pages.size());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const velm::blocks::BlockList blocks =
            velm::html::importFragment(pages.at(i).toString(), countingOptions());
        // An import that yields nothing fails here, even where html5lib found no text either.
        QVERIFY2(!blocks.empty(), qPrintable(names.at(i)));
        QCOMPARE(documentProblem(blocks), QString());
        const QString ours = importedText(blocks);
        const QString theirs = expected.at(i).toString();
        QVERIFY2(ours == theirs,
                 qPrintable(QStringLiteral("%1:\n ours    %2\n html5lib %3").arg(names.at(i), ours, theirs)));
    }
}

VELM_TEST_GUILESS_MAIN(TestHtmlImportPages)

#include "tst_htmlimportpages.moc"

} // namespace tst_htmlimportpages
