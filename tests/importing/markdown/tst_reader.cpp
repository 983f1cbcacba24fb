/*
 * Imports Markdown and compares the resulting blocks with short descriptions written by hand, then
 * compares whole documents with the output of cmark-gfm. For the first kind, read imports with a
 * fresh id counter and describe turns the flat block list into one string. For the second, the
 * blocks are built into a nested document that toTree writes in the notation the Python script
 * uses for cmark-gfm's XML, so a change to either writer has to be made in the other as well.
 */
#include "document/blockconversion.h"
#include "importing/markdown/reader.h"
#include "tests/pythonoracle.h"

#include "countingids.h"
#include "tests/testmain.h"
#include <QJsonArray>
#include <QJsonDocument>

#include <QTest>

namespace tst_reader {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;
using velm::blocks::LevelKind;

namespace {

// One line per block: its container path (b, o, t, q, c with the container's number; an ordered
// list's start when not 1; a callout's tone), "+" for a continuation, "[x]" when checked, then
// the kind and the plain text.
QString describe(const BlockList &blocks)
{
    QStringList lines;
    for (const Block &block : blocks) {
        QStringList path;
        // Levels run from the outermost container inwards, so "b1/b2" is list 2 inside list 1.
        for (const velm::blocks::Level &level : block.levels) {
            // Indexed by the numeric value of LevelKind, so the letters must stay in the order of
            // that enumeration. A kind added there needs its letter here, or the index picks a
            // wrong one or runs past the end.
            static const char *letters[] = {"b", "o", "t", "q", "c", "g"};
            // Drops the first character of the id and keeps its number behind the letter. One
            // counter serves all kinds of container, so a quote inside the first list is "q2", not
            // "q1".
            QString part = QString::fromLatin1(letters[int(level.kind)]) + level.id.mid(1);
            if (level.kind == LevelKind::ordered && level.start != 1)
                part += QStringLiteral("(%1)").arg(level.start);
            if (level.kind == LevelKind::callout)
                part += QStringLiteral("(%1)").arg(level.tone);
            path.append(part);
        }
        QString kind;
        switch (block.kind) {
        case BlockKind::paragraph:
            kind = QStringLiteral("p");
            break;
        case BlockKind::heading:
            kind = QStringLiteral("h%1").arg(block.level);
            break;
        case BlockKind::codeBlock:
            // A block without a language prints "-", which keeps it apart from one whose language
            // is an empty string.
            kind = QStringLiteral("code(%1)")
                       .arg(block.language.isNull() ? QStringLiteral("-") : block.language.toString());
            break;
        case BlockKind::caption:
            kind = QStringLiteral("caption");
            break;
        case BlockKind::node:
            // A node block is named by its own type, such as "horizontalRule", "image" or
            // "processDiagram".
            kind = block.objectType();
            break;
        }
        QString line = path.join(QLatin1Char('/'));
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        if (block.continuation)
            line += QLatin1Char('+');
        if (block.checked)
            line += QStringLiteral("[x]");
        line += kind;
        // A table is printed as its whole JSON, so the rows check cell kinds and attributes as
        // well as text. QJsonObject keeps its keys sorted, which is why the expected text has them
        // in alphabetical order.
        const QString text = block.kind == BlockKind::node && block.objectType() == QLatin1String("table")
                                 ? QString::fromUtf8(QJsonDocument(block.node).toJson(QJsonDocument::Compact))
                                 : block.plainText();
        // The colon is left out with the text, so an empty heading is just "h1" and an empty task
        // "t1 p".
        if (!text.isEmpty())
            line += QLatin1Char(':') + text;
        lines.append(line);
    }
    return lines.join(QLatin1String(" ; "));
}

QString read(const QString &text, int maxHeading = 5)
{
    // A new counter for every call makes the container numbers start at 1 in each row, whatever
    // rows ran before.
    return describe(velm::markdown::importText(text, maxHeading, countingIds()));
}

// cmark-gfm's block tree, written the way toTree writes this reader's document.
const char *cmarkTree = R"PY(
import sys, json, subprocess
import xml.etree.ElementTree as ET
ns = '{http://commonmark.org/xml/1.0}'
def text(node):
    out = ''
    for n in node.iter():
        tag = n.tag.replace(ns, '')
        if tag in ('text', 'code'): out += n.text or ''
        elif tag in ('softbreak', 'linebreak'): out += '\n'
    return out
def tree(node):
    tag = node.tag.replace(ns, '')
    kids = lambda: ','.join(tree(c) for c in node)
    if tag == 'paragraph': return 'p:' + text(node)
    if tag == 'heading': return 'h%s:%s' % (node.get('level'), text(node))
    if tag == 'code_block': return 'code(%s):%s' % (node.get('info') or '-', (node.text or '').rstrip('\n'))
    if tag == 'thematic_break': return 'hr'
    if tag == 'block_quote': return 'quote[' + kids() + ']'
    if tag == 'list':
        items = list(node)
        task = items and all(i.tag.replace(ns, '') == 'tasklist' for i in items)
        if task: return 'tasks[' + ','.join(('x' if i.get('completed') == 'true' else 'o') + '[' + ','.join(tree(c) for c in i) + ']' for i in items) + ']'
        if node.get('type') == 'ordered': return 'ol%s[' % node.get('start') + kids() + ']'
        return 'ul[' + kids() + ']'
    if tag == 'item': return 'li[' + kids() + ']'
    if tag == 'table': return 'table%dx%d' % (len(list(node)), len(list(list(node)[0])))
    return tag + '[' + kids() + ']'
out = []
for doc in json.loads(sys.stdin.read()):
    xml = subprocess.run(['cmark-gfm', '-e', 'table', '-e', 'tasklist', '-e', 'strikethrough', '--hardbreaks', '-t', 'xml'],
                         input=doc.encode(), capture_output=True, check=True).stdout
    out.append(','.join(tree(c) for c in ET.fromstring(xml)))
print(json.dumps(out))
)PY";

// Collects text through nested nodes and writes a line break for each hard break. The script does
// the same for cmark-gfm's soft and hard breaks, so the two texts can be compared directly.
QString inlineText(const velm::doc::Node &node)
{
    QString out;
    for (const velm::doc::Node &child : node.content) {
        if (child.type == QLatin1String("text"))
            out += child.text.value_or(QString());
        else if (child.type == QLatin1String("hardBreak"))
            out += QLatin1Char('\n');
        else
            out += inlineText(child);
    }
    return out;
}

QString toTree(const velm::doc::Node &node)
{
    QStringList kids;
    // Children are written first, for every type. Paragraphs, headings and code blocks then leave
    // this result aside and take their text from inlineText.
    for (const velm::doc::Node &child : node.content)
        kids.append(toTree(child));
    const QString inner = kids.join(QLatin1Char(','));
    const QString &type = node.type;
    const QJsonObject attrs = node.attrs.value_or(QJsonObject());
    if (type == QLatin1String("paragraph"))
        return QStringLiteral("p:") + inlineText(node);
    if (type == QLatin1String("heading"))
        return QStringLiteral("h%1:%2")
            .arg(attrs.value(QLatin1String("level")).toInt())
            .arg(inlineText(node));
    // The code is written as it stands. The script strips the line breaks that cmark-gfm leaves at
    // the end of a code block, and without that every code block would differ.
    if (type == QLatin1String("codeBlock")) {
        const QJsonValue language = attrs.value(QLatin1String("language"));
        return QStringLiteral("code(%1):%2")
            .arg(language.isString() ? language.toString() : QStringLiteral("-"), inlineText(node));
    }
    if (type == QLatin1String("horizontalRule"))
        return QStringLiteral("hr");
    if (type == QLatin1String("blockquote"))
        return QStringLiteral("quote[") + inner + QLatin1Char(']');
    if (type == QLatin1String("bulletList"))
        return QStringLiteral("ul[") + inner + QLatin1Char(']');
    // A list with no start attribute counts as starting at 1, which the script prints as "ol1[".
    if (type == QLatin1String("orderedList"))
        return QStringLiteral("ol%1[").arg(attrs.value(QLatin1String("start")).toInt(1)) + inner +
               QLatin1Char(']');
    if (type == QLatin1String("listItem"))
        return QStringLiteral("li[") + inner + QLatin1Char(']');
    if (type == QLatin1String("taskList"))
        return QStringLiteral("tasks[") + inner + QLatin1Char(']');
    // The letter for the state stands where other lists have "li": one open and one checked task
    // give "tasks[o[p:open],x[p:done]]".
    if (type == QLatin1String("taskItem"))
        return (attrs.value(QLatin1String("checked")).toBool() ? QStringLiteral("x[")
                                                               : QStringLiteral("o[")) +
               inner + QLatin1Char(']');
    // Rows by columns, with the header counted as a row and the width taken from the first row. A
    // header and two rows of two cells give "table3x2". An empty table has no first row to ask,
    // hence the check.
    if (type == QLatin1String("table"))
        return QStringLiteral("table%1x%2")
            .arg(node.content.size())
            .arg(node.content.empty() ? 0 : node.content.front().content.size());
    // Any other type is written with its name and children, so an unexpected node shows up in the
    // failure message instead of vanishing.
    return type + QLatin1Char('[') + inner + QLatin1Char(']');
}

} // namespace

class ReaderTest : public QObject {
    Q_OBJECT

private slots:
    void blocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank lines only") << "\n  \n\t\n"
                                          << "";
        QTest::newRow("lines are hard breaks") << "a\nb"
                                               << "p:a\nb";
        // Hyphens under a paragraph are read as a rule. Equals signs, in the next row, have no
        // other meaning and stay in the paragraph.
        QTest::newRow("no setext heading") << "a\n---"
                                           << "p:a ; horizontalRule";
        QTest::newRow("equals line is text") << "a\n==="
                                             << "p:a\n===";
        // Six signs are the most a heading can have; a seventh makes the whole line text.
        QTest::newRow("seven number signs") << "####### a"
                                            << "p:####### a";
        QTest::newRow("number sign glued to text") << "#a"
                                                   << "p:#a";
        QTest::newRow("lone number sign") << "#"
                                          << "h1";
        QTest::newRow("closing sequence") << "# a #"
                                          << "h1:a";
        QTest::newRow("glued closing sign") << "# a#"
                                            << "h1:a#";
        // The limit of 5 is the default of read; deeper headings are lowered to it and keep their
        // text.
        QTest::newRow("heading capped") << "###### six"
                                        << "h5:six";
        // After the nested item the outer list goes on under its old number. A new list there
        // would show as b3.
        QTest::newRow("nested bullets") << "- a\n  - b\n- c"
                                        << "b1 p:a ; b1/b2 p:b ; b1 p:c";
        // The indented line belongs to the item as a further block, marked "+". In the next row
        // the missing indent ends the list, as a blank line came before.
        QTest::newRow("blank then indented continues item") << "- a\n\n  b"
                                                            << "b1 p:a ; b1 +p:b";
        QTest::newRow("blank then unindented leaves list") << "- a\n\nb"
                                                           << "b1 p:a ; p:b";
        // With no blank line between, even an unindented line goes on with the item's paragraph.
        QTest::newRow("lazy line") << "- a\nb"
                                   << "b1 p:a\nb";
        // Only a list starting at 1 may break into a paragraph, so that a wrapped line that
        // happens to begin with a number stays text.
        QTest::newRow("ordered 2 continues paragraph") << "a\n2. b"
                                                       << "p:a\n2. b";
        QTest::newRow("ordered 1 interrupts") << "a\n1. b"
                                              << "p:a ; o1 p:b";
        // The number in brackets is the start of the whole list, so the second item shows 3 as
        // well, not 4.
        QTest::newRow("ordered start 3") << "3. a\n4. b"
                                         << "o1(3) p:a ; o1(3) p:b";
        QTest::newRow("checked task") << "- [x] done"
                                      << "t1 [x]p:done";
        QTest::newRow("empty task box") << "- [ ]"
                                        << "t1 p";
        // A different bullet sign starts a new list, and so does a different delimiter after the
        // number in the next row. There the second list also takes its start from its own first
        // item.
        QTest::newRow("change of bullet") << "- a\n+ b"
                                          << "b1 p:a ; b2 p:b";
        QTest::newRow("change of ordered delimiter") << "1. a\n2) b"
                                                     << "o1 p:a ; o2(2) p:b";
        QTest::newRow("task after bullets") << "- a\n- [ ] b"
                                            << "b1 p:a ; t2 p:b";
        // What follows the marker is read as paragraph text, not as a block of its own. This is
        // one of the differences that the cmark-gfm comparison leaves out.
        QTest::newRow("marker text is paragraph text") << "- # not a heading"
                                                       << "b1 p:# not a heading";
        // The tag line itself leaves no text behind and only sets the tone. In quotes and callouts
        // the first block already carries "+", unlike the first block of a list item.
        QTest::newRow("tip callout") << "> [!tip]\n> be kind"
                                     << "c1(success) +p:be kind";
        // The tag counts only when it is alone on its line; with a title after it the tag stays as
        // ordinary text of the quote.
        QTest::newRow("tag with title is a quote") << "> [!NOTE] Title\n> x"
                                                   << "q1 +p:[!NOTE] Title\nx";
        // A quote goes on only on lines with their own ">", in contrast to the lazy line in a list
        // item above.
        QTest::newRow("no lazy quote lines") << "> a\nb"
                                             << "q1 +p:a ; p:b";
        // A quote without text still holds one empty paragraph, so the container has a block to
        // appear on.
        QTest::newRow("empty quote") << ">\n>"
                                     << "q1 +p";
        QTest::newRow("quote inside list item") << "- a\n\n  > q"
                                                << "b1 p:a ; b1/q2 +p:q";
        // A fence that is not closed takes everything to the end of the text, blank lines
        // included.
        QTest::newRow("unclosed fence") << "```js\nlet a;\n\nb"
                                        << "code(js):let a;\n\nb";
        // Three backticks inside a fence of four are content; the closing fence has to be at least
        // as long as the opening one.
        QTest::newRow("longer fence closes only with four") << "````\n```\nx\n````\nafter"
                                                            << "code(-):```\nx ; p:after";
        // Blank lines and lines of spaces are content here. Only the line break before the closing
        // fence is not part of the code.
        QTest::newRow("fence keeps a leading blank line") << "```\n\n  \n```\n"
                                                      << "code(-):\n  ";
        // An info string in braces does not become a language, so the block has none.
        QTest::newRow("brace info string") << "```{r}\nx\n```"
                                           << "code(-):x";
        QTest::newRow("backtick in info string is no fence") << "``` a`b\nx"
                                                             << "p:``` a`b\nx";
        // A flowchart is turned into a diagram node instead of code. The rows below show what
        // stays code: a subgraph, another kind of diagram, and the same text under another
        // language name.
        QTest::newRow("mermaid flowchart becomes a diagram") << "```mermaid\nflowchart TD\n  A-->B\n```"
                                                             << "processDiagram";
        QTest::newRow("mermaid in a list item") << "- a\n\n  ```mermaid\n  graph LR\n  A-->B\n  ```"
                                                << "b1 p:a ; b1 +processDiagram";
        QTest::newRow("mermaid subgraph stays code") << "```mermaid\nflowchart TD\nsubgraph X\n  A-->B\nend\n```"
                                                     << "code(mermaid):flowchart TD\nsubgraph X\n  A-->B\nend";
        QTest::newRow("mermaid sequence stays code") << "```mermaid\nsequenceDiagram\n  A->>B: hi\n```"
                                                     << "code(mermaid):sequenceDiagram\n  A->>B: hi";
        QTest::newRow("other language stays code") << "```mmd\nflowchart TD\n  A-->B\n```"
                                                   << "code(mmd):flowchart TD\n  A-->B";
        // The opening fence is indented by two, so up to two spaces are taken off each content
        // line: four leave two.
        QTest::newRow("tilde fence indented content") << "  ~~~\n    x\n  ~~~"
                                                      << "code(-):  x";
        // Indented code needs a blank line before it, even after a heading. Without one the indent
        // is dropped and the line is a paragraph.
        QTest::newRow("indented line after heading is paragraph") << "# h\n    code"
                                                                  << "h1:h ; p:code";
        // A blank line between two indented parts is kept in the code, while the one after the
        // last part is dropped.
        QTest::newRow("indented line after blank is code") << "# h\n\n    code\n\n    more\n\nend"
                                                           << "h1:h ; code(-):code\n\nmore ; p:end";
        QTest::newRow("crlf and cr") << "a\r\nb\rc"
                                     << "p:a\nb\nc";
        QTest::newRow("html and reference lines are text") << "<div>x</div>\n\n[a]: http://x.org"
                                                           << "p:<div>x</div> ; p:[a]: http://x.org";
        // The single backslash at the end of the first line disappears because the line break is
        // hard anyway. The two at the end of the second are an escaped backslash and give one.
        QTest::newRow("odd trailing backslash dropped") << "a\\\nb\\\\"
                                                        << "p:a\nb\\";
        // The centred column leaves no trace in the cells, which have only their spans and width.
        // The line without a pipe in front ends the table and starts a paragraph.
        QTest::newRow("table")
            << "| a | b |\n|---|:---:|\n| 1 | 2 |\nafter"
            << "table:{\"content\":[{\"content\":[{\"attrs\":{\"colspan\":1,\"colwidth\":null,"
               "\"rowspan\":1},\"content\":[{\"content\":[{\"text\":\"a\",\"type\":\"text\"}],"
               "\"type\":\"paragraph\"}],\"type\":\"tableHeader\"},{\"attrs\":{\"colspan\":1,"
               "\"colwidth\":null,\"rowspan\":1},\"content\":[{\"content\":[{\"text\":\"b\","
               "\"type\":\"text\"}],\"type\":\"paragraph\"}],\"type\":\"tableHeader\"}],"
               "\"type\":\"tableRow\"},{\"content\":[{\"attrs\":{\"colspan\":1,\"colwidth\":null,"
               "\"rowspan\":1},\"content\":[{\"content\":[{\"text\":\"1\",\"type\":\"text\"}],"
               "\"type\":\"paragraph\"}],\"type\":\"tableCell\"},{\"attrs\":{\"colspan\":1,"
               "\"colwidth\":null,\"rowspan\":1},\"content\":[{\"content\":[{\"text\":\"2\","
               "\"type\":\"text\"}],\"type\":\"paragraph\"}],\"type\":\"tableCell\"}],"
               "\"type\":\"tableRow\"}],\"type\":\"table\"} ; p:after";
        // Each column of the delimiter row needs three hyphens. With two, both lines stay together
        // as one paragraph.
        QTest::newRow("two hyphens make no table") << "| a |\n|--|"
                                                   << "p:| a |\n|--|";
        QTest::newRow("header without leading pipe") << "a | b\n|---|---|"
                                                     << "p:a | b\n|---|---|";
    }
    void blocks()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(read(text), expected);
    }

    // With an image resolver, each picture it answers stands as a block of its own where it was,
    // in the paragraph's containers; every other image keeps its alternative text as before.
    void imagesStandWhereTheyWere_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("alone") << "![a](ok1)" << "image:a";
        // The paragraph is split around the picture and the spaces beside it stay with the text,
        // hence "x " and " y".
        QTest::newRow("inside a line") << "x ![a](ok1) y" << "p:x  ; image:a ; p: y";
        QTest::newRow("refused") << "x ![a](no) y" << "p:x a y";
        // The line breaks on both sides of the picture go away, since the split into blocks
        // already stands for them.
        QTest::newRow("on a line of its own") << "top\n![a](ok1)\nbottom" << "p:top ; image:a ; p:bottom";
        // The angle brackets allow a space in the source, and the resolver gets the source without
        // them.
        QTest::newRow("two in a row") << "![a](ok1)![b](<ok 2>)" << "image:a ; image:b";
        QTest::newRow("answered and refused") << "![a](no)\n![b](ok2)" << "p:a ; image:b";
        // The picture takes the item's first place, so the text after it becomes a continuation of
        // the same item.
        QTest::newRow("in a list item") << "- ![a](ok1) text\n- next" << "b1 image:a ; b1 +p: text ; b1 p:next";
        QTest::newRow("in a quote") << "> ![a](ok1)" << "q1 +image:a";
        // A heading is not split, so its image is text even though the resolver would answer for
        // it.
        QTest::newRow("heading") << "## ![a](ok1) h" << "h2:a h";
        QTest::newRow("code span") << "`![a](ok1)`" << "p:![a](ok1)";
        // Only the exclamation mark is escaped. The rest is no longer an image, and just the text
        // between its brackets is left.
        QTest::newRow("escaped") << "\\![a](ok1)" << "p:!a";
        QTest::newRow("code block") << "```\n![a](ok1)\n```" << "code(-):![a](ok1)";
        // The text already holds U+FFFC, which could be mistaken for the place of a picture, so
        // the image on that line stays text.
        QTest::newRow("a line holding the marker") << QString(QChar(0xFFFC)) + " ![a](ok1)"
                                                   << "p:" + QString(QChar(0xFFFC)) + " a";
        QTest::newRow("emphasis around") << "*x ![a](ok1) y*" << "p:x  ; image:a ; p: y";
    }

    void imagesStandWhereTheyWere()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QStringList asked;
        // Stands in for a store of pictures: sources beginning with "ok" get an image node, and
        // nullopt for the others leaves the alternative text in the paragraph.
        const velm::markdown::ImageResolver resolver = [&](const QString &source,
                                                           const QString &alt) -> std::optional<QJsonObject> {
            asked.append(source);
            if (!source.startsWith(QLatin1String("ok")))
                return std::nullopt;
            // The alternative text goes into the node's attributes, from where it comes back as
            // the text after "image:" in the descriptions.
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                               {QStringLiteral("attrs"),
                                QJsonObject{{QStringLiteral("resourceId"), source}, {QStringLiteral("alt"), alt}}}};
        };
        QCOMPARE(describe(velm::markdown::importText(text, 5, countingIds(), resolver)), expected);
        // Without one, every image is its text, as it always was.
        QVERIFY(!describe(velm::markdown::importText(text, 5, countingIds())).contains(QLatin1String("image")));
    }

    void pasteCapsHeadings() { QCOMPARE(read(QStringLiteral("###### six"), 4), QStringLiteral("h4:six")); }

    void depthIsCapped()
    {
        // Each line is indented two more than the one before, the last by 64, so 33 items would
        // nest 33 deep.
        QString text;
        for (int i = 0; i < 33; ++i)
            text += QString(i * 2, QLatin1Char(' ')) + QStringLiteral("- x\n");
        const BlockList blocks = velm::markdown::importText(text, 5, countingIds());
        // The cap limits the depth and drops no content: the last item still has its own block and
        // just goes no deeper than 32 levels.
        QCOMPARE(blocks.size(), std::size_t(33));
        for (const Block &block : blocks)
            QVERIFY(block.levels.size() <= 32);
        QCOMPARE(blocks.back().levels.size(), 32);

        // Forty quote signs with no spaces between them, to show that the cap holds for quotes on
        // a single line too.
        QString quotes = QString(40, QLatin1Char('>')) + QStringLiteral(" deep");
        const BlockList quoted = velm::markdown::importText(quotes, 5, countingIds());
        QCOMPARE(quoted.size(), std::size_t(1));
        QCOMPARE(quoted.front().levels.size(), 32);
    }

    void oversizedTextGivesNothing()
    {
        // That is 4,194,305 characters, one more than 0x400000. Oversized text is refused whole,
        // not cut to length.
        QVERIFY(velm::markdown::importText(QString(0x400001, QLatin1Char('a')), 5, countingIds()).empty());
    }

    // Documents the reader and cmark-gfm (with --hardbreaks, as every line break here is hard)
    // agree on. Left out on purpose: setext headings, HTML blocks, reference definitions, lazy
    // quote lines and list items whose marker line holds a block other than a paragraph.
    void againstCmarkGfm()
    {
        const QStringList documents = {
            QStringLiteral("# Title\n\nSome text\non two lines.\n\n## Part\n\nMore."),
            QStringLiteral("- one\n- two\n  - nested\n- three"),
            QStringLiteral("1. first\n2. second\n\n   continued\n3. third"),
            QStringLiteral("7. seven\n8. eight"),
            QStringLiteral("- [ ] open\n- [x] done"),
            QStringLiteral("> quoted\n> text\n>\n> - item"),
            QStringLiteral("```python\nprint(1)\n\nprint(2)\n```\n\nafter"),
            QStringLiteral("text\n\n    indented code\n    more\n\nend"),
            QStringLiteral("a\n\n***\n\nb\n\n- - -"),
            QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |"),
            QStringLiteral("- a\n\n- b"),
            QStringLiteral("- a\n+ b\n* c"),
            QStringLiteral("# a #\n### b ###"),
            QStringLiteral("~~~\ncode with ``` inside\n~~~"),
            QStringLiteral("```\n\n  \n```\n"),
        };
        // All documents go to the script as one JSON array, so Python starts once and answers with
        // an array in the same order.
        const velm::testing::PythonRun run = velm::testing::runPython(
            QString::fromUtf8(cmarkTree), {}, QJsonDocument(QJsonArray::fromStringList(documents)).toJson());
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray expected = QJsonDocument::fromJson(run.output).array();
        // The answers are matched by index below, so the counts have to agree first.
        QCOMPARE(expected.size(), documents.size());
        for (qsizetype i = 0; i < documents.size(); ++i) {
            // The blocks are flat with their containers listed, while cmark-gfm gives a nested
            // tree, so they are built into a document first. The heading limit is 6 here, because
            // a lower one would change headings that cmark-gfm keeps.
            const velm::doc::Node document = velm::blocks::toDocument(
                velm::markdown::importText(documents.at(i), 6, countingIds()), countingIds());
            // The top-level nodes are joined without a wrapper, as the script does with the
            // children of its root element.
            QStringList top;
            for (const velm::doc::Node &child : document.content)
                top.append(toTree(child));
            QCOMPARE(top.join(QLatin1Char(',')), expected.at(i).toString());
        }
    }
};

VELM_TEST_GUILESS_MAIN(ReaderTest)

#include "tst_reader.moc"

} // namespace tst_reader
