// Random paragraphs of marked runs, written as Markdown, must read back with the same text and
// marks: through cmark-gfm (its HTML read by html5lib) for every mark the writer writes, and
// through our own Markdown reader for the marks it reads (inline HTML stays text there). The
// paragraphs are seeded, so a failure names a paragraph that fails again on every run.
//
// Left out on purpose: bare e-mail addresses, which cmark-gfm links wherever they stand (no
// escape keeps it from linking one), blanks at the very ends of a paragraph, which both readers
// trim, and paragraphs of line breaks alone.

#include "document/hexcolor.h"
#include "document/node.h"
#include "document/text.h"
#include "exporting/markdownwriter.h"
#include "importing/markdown/reader.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>

namespace tst_markdownagreement {

namespace {

using velm::doc::Mark;
using velm::doc::Node;

// cmark-gfm's reading of the Markdown on standard input, one entry per top-level element: for a
// paragraph its text in segments of equal marks, each [text, sorted marks]; any other element
// stands as its tag, so that a paragraph read as something else shows.
const char *cmarkReading = R"PY(
import sys, json, subprocess, html5lib
from urllib.parse import unquote
markdown = sys.stdin.buffer.read()
html = subprocess.run(['cmark-gfm', '-e', 'table', '-e', 'strikethrough', '-e', 'autolink', '-e', 'tasklist',
                       '--unsafe'], input=markdown, capture_output=True, check=True).stdout
body = html5lib.parse(html.decode('utf-8'), namespaceHTMLElements=False).find('body')
names = {'strong': 'bold', 'em': 'italic', 'del': 'strike', 'code': 'code', 'u': 'underline',
         'sup': 'superscript', 'sub': 'subscript'}
def add(out, text, marks):
    key = ','.join(sorted(marks))
    if out and out[-1][1] == key:
        out[-1][0] += text
    elif text:
        out.append([text, key])
def walk(element, marks, out):
    if element.text:
        add(out, element.text, marks)
    for child in element:
        tail = child.tail or ''
        if child.tag == 'br':
            add(out, '\n', marks)
            if tail.startswith('\n'):
                tail = tail[1:]
        else:
            own = set(marks)
            if child.tag in names:
                own.add(names[child.tag])
            elif child.tag == 'a':
                own.add('link:' + unquote(child.get('href', '')))
            elif child.tag in ('span', 'mark'):
                own.add(child.get('style', ''))
            else:
                own.add('<' + child.tag + '>')
            walk(child, own, out)
        add(out, tail, marks)
result = []
for element in body:
    if element.tag == 'p':
        out = []
        walk(element, set(), out)
        result.append(out)
    else:
        result.append(element.tag)
sys.stdout.write(json.dumps(result))
)PY";

enum class Reader { cmark, own };

// A text in segments of equal marks, as the oracle writes it.
class Segments {
public:
    void add(const QString &text, QStringList marks)
    {
        if (text.isEmpty())
            return;
        marks.sort();
        const QString key = marks.join(QLatin1Char(','));
        if (!m_list.isEmpty() && m_list.last().toArray().at(1).toString() == key) {
            QJsonArray last = m_list.last().toArray();
            last[0] = last.at(0).toString() + text;
            m_list[m_list.size() - 1] = last;
        } else {
            m_list.append(QJsonArray{text, key});
        }
    }
    QJsonArray list() const { return m_list; }

private:
    QJsonArray m_list;
};

QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// What Markdown can carry of a paragraph: blanks at the ends of a run stand outside its markers
// and keep only its link and colours.
QJsonArray expectedSegments(const Node &paragraph)
{
    // Neighbouring runs of equal marks are one run to the writer.
    std::vector<Node> runs;
    for (const Node &child : paragraph.content) {
        if (child.type == QLatin1String("text") && !runs.empty() && runs.back().type == child.type &&
            velm::doc::sameMarks(runs.back().marks, child.marks))
            *runs.back().text += *child.text;
        else
            runs.push_back(child);
    }
    Segments segments;
    for (const Node &child : runs) {
        if (child.type == QLatin1String("hardBreak")) {
            segments.add(QStringLiteral("\n"), {});
            continue;
        }
        QStringList all;
        QStringList outer; // what stays on blanks outside the markers
        for (const Mark &mark : child.marks) {
            if (mark.type == QLatin1String("link")) {
                all.append(QStringLiteral("link:") + mark.attrs.value(QLatin1String("href")).toString());
                outer.append(all.last());
            } else if (mark.type == QLatin1String("textColor")) {
                all.append(QStringLiteral("color:") +
                           *velm::editor::parseHexColor(mark.attrs.value(QLatin1String("color")).toString()));
                outer.append(all.last());
            } else if (mark.type == QLatin1String("highlight")) {
                all.append(QStringLiteral("background-color:") +
                           *velm::editor::parseHexColor(mark.attrs.value(QLatin1String("color")).toString()));
                outer.append(all.last());
            } else {
                all.append(mark.type);
            }
        }
        const QString text = child.text.value_or(QString());
        if (all.contains(QLatin1String("code"))) {
            segments.add(text, all);
            continue;
        }
        const QString core = velm::text::trimBlank(text);
        const qsizetype start = core.isEmpty() ? text.size() : text.indexOf(core);
        segments.add(text.left(start), outer);
        segments.add(core, all);
        segments.add(text.mid(start + core.size()), outer);
    }
    return segments.list();
}

// Our reader's paragraphs in the same form.
QJsonArray ownReading(const QString &markdown)
{
    QJsonArray result;
    for (const velm::blocks::Block &block : velm::markdown::importText(markdown, 5, {})) {
        if (block.kind != velm::blocks::BlockKind::paragraph || !block.levels.isEmpty()) {
            result.append(QStringLiteral("block %1").arg(int(block.kind)));
            continue;
        }
        Segments segments;
        for (const velm::blocks::Run &run : block.runs) {
            QStringList marks;
            for (const Mark &mark : run.marks)
                marks.append(mark.type == QLatin1String("link")
                                 ? QStringLiteral("link:") +
                                       mark.attrs.value(QLatin1String("href")).toString()
                                 : mark.type);
            segments.add(run.hardBreak ? QStringLiteral("\n") : run.text, marks);
        }
        result.append(segments.list());
    }
    return result;
}

// Random paragraphs of runs over words, the punctuation that means something to Markdown, blanks,
// emoji and symbols and bare web addresses. Marks combine as a document allows: code alone,
// superscript or subscript, and inline HTML marks only for the reader that reads them.
class Corpus {
public:
    Corpus(quint32 seed, Reader reader) : m_random(seed), m_reader(reader) {}

    Node paragraph()
    {
        Node node{QStringLiteral("paragraph"), std::nullopt, {}, {}, std::nullopt};
        const int runs = m_random.bounded(1, 7);
        for (int i = 0; i < runs; ++i) {
            if (i > 0 && m_random.bounded(12) == 0)
                node.content.push_back(Node{QStringLiteral("hardBreak"), std::nullopt, {}, {}, std::nullopt});
            node.content.push_back(run());
        }
        // The ends of a paragraph are trimmed by every reader.
        trimEnds(node);
        return node;
    }

private:
    QString token()
    {
        static const QStringList words{"a", "Note", "text", "x1", "über", "b2b", "Read", "more"};
        static const QString punctuation = QStringLiteral("!\"#*()_[]~|<>&:.");
        static const QStringList others{"\U0001F600", "\U0001F44D", "\u2713", "\u20AC", "\u2014", "\u00BF"};
        static const QStringList addresses{"https://example.com/a", "www.example.org", "http://a.b/c?d=1",
                                           "WWW.x.org"};
        const int kind = m_random.bounded(20);
        if (kind < 7)
            return words.at(m_random.bounded(int(words.size())));
        if (kind < 13)
            return QString(punctuation.at(m_random.bounded(int(punctuation.size()))));
        if (kind < 16)
            return QStringLiteral(" ");
        if (kind < 18)
            return others.at(m_random.bounded(int(others.size())));
        return addresses.at(m_random.bounded(int(addresses.size())));
    }

    Node run()
    {
        QString text;
        const int tokens = m_random.bounded(1, 5);
        for (int i = 0; i < tokens; ++i)
            text += token();
        Node node{QStringLiteral("text"), std::nullopt, {}, {}, text};
        const auto mark = [&node](const char *type, const QJsonObject &attrs = {}) {
            node.marks.append(Mark{QString::fromLatin1(type), attrs});
        };
        if (m_random.bounded(8) == 0) {
            mark("code");
            return node;
        }
        const bool html = m_reader == Reader::cmark;
        if (m_random.bounded(3) == 0)
            mark("bold");
        if (m_random.bounded(3) == 0)
            mark("italic");
        if (m_random.bounded(5) == 0)
            mark("strike");
        if (html && m_random.bounded(7) == 0)
            mark("underline");
        if (html && m_random.bounded(9) == 0)
            mark(m_random.bounded(2) ? "superscript" : "subscript");
        if (m_random.bounded(7) == 0) {
            static const QStringList hrefs{"https://example.com/", "https://example.org/a_b*c(d)",
                                           "https://x.example/p?q=1&r=2"};
            mark("link", {{QStringLiteral("href"), hrefs.at(m_random.bounded(int(hrefs.size())))}});
        }
        if (html && m_random.bounded(10) == 0)
            mark("textColor", {{QStringLiteral("color"), QStringLiteral("#ff0000")}});
        if (html && m_random.bounded(12) == 0)
            mark("highlight", {{QStringLiteral("color"), QStringLiteral("#00aa00")}});
        return node;
    }

    static void trimEnds(Node &paragraph)
    {
        auto &content = paragraph.content;
        while (!content.empty() && content.front().type == QLatin1String("text")) {
            QString &text = *content.front().text;
            while (!text.isEmpty() && velm::text::isBlankChar(text.front().unicode()))
                text.remove(0, 1);
            if (!text.isEmpty())
                break;
            content.erase(content.begin());
        }
        while (!content.empty() && content.back().type == QLatin1String("text")) {
            QString &text = *content.back().text;
            while (!text.isEmpty() && velm::text::isBlankChar(text.back().unicode()))
                text.chop(1);
            if (!text.isEmpty())
                break;
            content.pop_back();
        }
        // A paragraph of line breaks alone is a block matter (a lone "<br>" line is an HTML
        // block to CommonMark), not one of marks.
        if (std::none_of(content.begin(), content.end(), [](const Node &n) { return n.text.has_value(); }))
            content.push_back(Node{QStringLiteral("text"), std::nullopt, {}, {}, QStringLiteral("a")});
    }

    QRandomGenerator m_random;
    Reader m_reader;
};

Node documentOf(std::vector<Node> paragraphs)
{
    return Node{QStringLiteral("doc"), std::nullopt, std::move(paragraphs), {}, std::nullopt};
}

// Paragraphs whose reading differs from what was written, each with its Markdown, for the failure
// message; the number of them comes first.
QString disagreements(const std::vector<Node> &paragraphs, const QJsonArray &readings, qsizetype &count)
{
    QStringList shown;
    count = 0;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const QJsonValue got = qsizetype(i) < readings.size() ? readings.at(qsizetype(i)) : QJsonValue();
        const QJsonArray wanted = expectedSegments(paragraphs[i]);
        if (got == QJsonValue(wanted))
            continue;
        ++count;
        if (shown.size() < 5)
            shown.append(
                QStringLiteral("paragraph %1: %2\n  written: %3\n  wanted: %4\n  read:   %5")
                    .arg(i)
                    .arg(compact(paragraphs[i].toJson()),
                         velm::markdown::exportNote(std::nullopt, documentOf({paragraphs[i]}), {}).trimmed(),
                         compact(wanted), compact(got)));
    }
    if (qsizetype(paragraphs.size()) != readings.size())
        shown.append(
            QStringLiteral("%1 paragraphs written, %2 read").arg(paragraphs.size()).arg(readings.size()));
    return shown.join(QLatin1Char('\n'));
}

constexpr int paragraphCount = 3000;

} // namespace

class TestMarkdownAgreement : public QObject {
    Q_OBJECT
private slots:
    void readers_data()
    {
        QTest::addColumn<int>("reader");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("cmark-gfm") << int(Reader::cmark) << 116u;
        QTest::newRow("own reader") << int(Reader::own) << 611u;
    }

    void readers()
    {
        QFETCH(int, reader);
        QFETCH(quint32, seed);
        Corpus corpus(seed, Reader(reader));
        std::vector<Node> paragraphs;
        for (int i = 0; i < paragraphCount; ++i)
            paragraphs.push_back(corpus.paragraph());
        const QString markdown = velm::markdown::exportNote(std::nullopt, documentOf(paragraphs), {});

        QJsonArray readings;
        if (Reader(reader) == Reader::cmark) {
            const velm::testing::PythonRun run =
                velm::testing::runPython(QString::fromUtf8(cmarkReading), {}, markdown.toUtf8());
            QVERIFY2(run.ok, qPrintable(run.error));
            readings = QJsonDocument::fromJson(run.output).array();
        } else {
            readings = ownReading(markdown);
        }
        qsizetype count = 0;
        const QString message = disagreements(paragraphs, readings, count);
        QVERIFY2(count == 0, qPrintable(QStringLiteral("%1 of %2 paragraphs read back otherwise:\n%3")
                                            .arg(count)
                                            .arg(paragraphCount)
                                            .arg(message)));
    }
};

VELM_TEST_GUILESS_MAIN(TestMarkdownAgreement)

#include "tst_markdownagreement.moc"

} // namespace tst_markdownagreement
