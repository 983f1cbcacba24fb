/*
 * Checks the import of note content with its own elements for media, to-dos, encrypted text, code
 * blocks and task groups. The importer asks two callbacks for what the markup only refers to:
 * media by its attributes and tasks by group id. hooks() supplies fixed answers for them, and
 * enex() wraps a snippet in the root element. The table rows compare block descriptions; the other
 * tests cover the clip article import, the id passed to the task hook, and hooks that are not set.
 */
#include "importing/html/importer.h"

#include "blockdescription.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_htmlenex {

using velm::blocks::BlockList;

namespace {

QJsonObject imageNode(const QString &resourceId)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), resourceId}}}};
}

QJsonObject taskNode(const QString &id)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("task")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("taskId"), id}}}};
}

// Media known by hash "h1"; task group "g1" holds two tasks and an invalid node.
velm::html::EnexHooks hooks(QStringList *groups = nullptr)
{
    velm::html::EnexHooks enex;
    // Gives three kinds of answer: an image for "h1", a paragraph node for "bad", which is not
    // accepted as media, and nothing for other hashes.
    enex.media = [](const velm::html::Attributes &attributes) -> std::optional<QJsonObject> {
        if (attributes.value(QStringLiteral("hash")) == QLatin1String("h1"))
            return imageNode(QStringLiteral("r1"));
        if (attributes.value(QStringLiteral("hash")) == QLatin1String("bad"))
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}};
        return std::nullopt;
    };
    // The lambda keeps the raw pointer, so the list passed to hooks() must outlive the returned
    // object.
    enex.tasks = [groups](const QString &id) {
        // The id is recorded before it is checked, so a group that has no tasks is logged as well.
        if (groups)
            groups->append(id);
        if (id != QLatin1String("g1"))
            return QList<QJsonObject>{};
        // The text node between the two tasks must be dropped without losing its neighbours; the
        // "task group" row therefore expects exactly two tasks.
        return QList<QJsonObject>{taskNode(QStringLiteral("018f0000-0000-7000-8000-0000000000a1")),
                                  QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}},
                                  taskNode(QStringLiteral("018f0000-0000-7000-8000-0000000000a2"))};
    };
    return enex;
}

QString enex(const QString &content)
{
    return QStringLiteral("<en-note>") + content + QStringLiteral("</en-note>");
}

} // namespace

class TestHtmlEnex : public QObject {
    Q_OBJECT

private slots:
    void content_data();
    void content();
    void clipArticleTakesOnlyMedia();
    void taskGroupIdReachesTheHook();
    void emptyHooks();
};

void TestHtmlEnex::content_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    QTest::newRow("media splits a paragraph")
        << enex("<div>before <en-media hash=\"h1\" type=\"image/png\"/> after</div>")
        << "p:before ; image ; p:after";
    // The element itself vanishes, but it still splits the text into two paragraphs, and the
    // spaces at the split are trimmed.
    QTest::newRow("unknown hash leaves no trace")
        << enex("<div>before <en-media hash=\"zz\"/> after</div>") << "p:before ; p:after";
    QTest::newRow("invalid media node") << enex("<div>a<en-media hash=\"bad\"/>b</div>") << "p:a ; p:b";
    QTest::newRow("media in a list item")
        << enex("<ul><li>x<en-media hash=\"h1\"/></li></ul>") << "b1 p:x ; b1 +image";
    QTest::newRow("TRUE to-do in a list item")
        << enex("<ul><li><en-todo checked=\"TRUE\"/>done</li><li>open</li></ul>")
        << "t1 [x]p:done ; t1 p:open";
    // The mark need not come first: the whole line "ab" becomes one checked task.
    QTest::newRow("to-do after text in a div") << enex("<div>a<en-todo checked=\"true\"/>b</div>")
                                               << "t1 [x]p:ab";
    QTest::newRow("to-do in a div") << enex("<div><en-todo checked=\"false\"/>Buy milk</div>")
                                    << "t1 p:Buy milk";
    QTest::newRow("consecutive to-dos share a list")
        << enex("<div><en-todo checked=\"true\"/>a</div><div><en-todo/>b</div>") << "t1 [x]p:a ; t1 p:b";
    // The paragraph ends the first task list, so the second to-do starts another, shown as t1 and
    // t2.
    QTest::newRow("to-do, paragraph, to-do") << enex("<div><en-todo/>a</div><div>x</div><div><en-todo/>b</div>")
                                             << "t1 p:a ; p:x ; t2 p:b";
    QTest::newRow("two to-dos in one line")
        << enex("<div><en-todo checked=\"true\"/>a <en-todo/>b</div>") << "t1 [x]p:a ; t1 p:b";
    QTest::newRow("to-do without text") << enex("<div><en-todo/></div><div>x</div>") << "t1 p ; p:x";
    // In a cell the to-dos become plain characters, U+2611 for checked and U+2610 for open.
    QTest::newRow("to-do in a table cell")
        << enex("<table><tr><td><en-todo checked=\"true\"/>a</td><td><en-todo/>b</td></tr></table>")
        << QString::fromUtf8("table{\u2611 a | \u2610 b}");
    // The encrypted text must survive unchanged, including its outer spaces and the line break,
    // because trimming would alter the data. It goes into a code block after an italic notice that
    // carries the hint.
    QTest::newRow("crypt with hint")
        << enex("<en-crypt hint=\"my pet\" cipher=\"AES\">  U2FsdGVk\nX19  </en-crypt>")
        << "p:[italic|Encrypted text from Evernote (decrypt it in Evernote to read it). Hint: my pet] ; "
           "code(-):  U2FsdGVk\nX19  ";
    QTest::newRow("crypt with empty hint")
        << enex("<div>a</div><en-crypt hint=\"\">QUJD</en-crypt><div>b</div>")
        << "p:a ; p:[italic|Encrypted text from Evernote (decrypt it in Evernote to read it)] ; code(-):QUJD ; p:b";
    // Each inner div is one line and a br starts another, so the div with only a br gives the
    // empty line before "e". Leading spaces stay, and the non-breaking space becomes an ordinary
    // one.
    QTest::newRow("--en-codeblock")
        << enex("<div style=\"--en-codeblock:true\"><div>int a;</div><div>  b&nbsp;c<br/>d</div><div><br/></div><div>e</div></div>")
        << "code(-):int a;\n  b c\nd\n\ne";
    QTest::newRow("-en-codeblock")
        << enex("<div style=\"-en-codeblock: true\"><div>int a;</div><div>  b&nbsp;c<br/>d</div><div><br/></div><div>e</div></div>")
        << "code(-):int a;\n  b c\nd\n\ne";
    // The line breaks and indentation between the divs are not code and must add no lines.
    QTest::newRow("code block blank text between lines")
        << enex("<div style=\"--en-codeblock:true\">\n  <div>a</div>\n  <div>b</div>\n</div><div>after</div>")
        << "code(-):a\nb ; p:after";
    QTest::newRow("task group")
        << enex("<div>a</div><div style=\"--en-task-group:true;--en-id:g1\"></div><div>b</div>")
        << "p:a ; task ; task ; p:b";
    QTest::newRow("task group without id is a plain div")
        << enex("<div style=\"--en-task-group:true\">x</div>") << "p:x";
    // The image and the notice are moved in front of the table. The cells keep the rest: "a" and
    // "b" as two paragraphs, and the encrypted text as code.
    QTest::newRow("ENEX block in a table comes before it")
        << enex("<table><tr><td>a<en-media hash=\"h1\"/>b</td><td><en-crypt>Q</en-crypt></td></tr></table>")
        << "image ; p:[italic|Encrypted text from Evernote (decrypt it in Evernote to read it)] ; "
           "table{a¶b | code[Q]}";
}

void TestHtmlEnex::content()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    const BlockList blocks = velm::html::importEnexContent(html, hooks(), countingOptions());
    QCOMPARE(describeBlocks(blocks), expected);
    QCOMPARE(documentProblem(blocks), QString());
}

// Without the other rules, the encrypted text, the to-do and the code lines are read as ordinary
// paragraphs, while the image is still placed between "a" and "b".
void TestHtmlEnex::clipArticleTakesOnlyMedia()
{
    const auto media = hooks().media;
    const BlockList blocks = velm::html::importClipArticle(
        QStringLiteral("<p>a<en-media hash=\"h1\"/>b</p><en-crypt hint=\"h\">SECRET</en-crypt>"
                       "<div><en-todo/>c</div><div style=\"--en-codeblock:true\"><div>x</div><div>y</div></div>"),
        media);
    QCOMPARE(describeBlocks(blocks), QStringLiteral("p:a ; image ; p:b ; p:SECRET ; p:c ; p:x ; p:y"));
}

// The spaces after the colons in the style must not end up in the id. Comparing the whole list
// also shows that the hook is called once only.
void TestHtmlEnex::taskGroupIdReachesTheHook()
{
    QStringList groups;
    velm::html::importEnexContent(enex(QStringLiteral("<div style=\"--en-task-group: true; --en-id: g2\"></div>")),
                                  hooks(&groups), countingOptions());
    QCOMPARE(groups, QStringList{QStringLiteral("g2")});
}

// With neither callback set, media and task groups are skipped, yet the text around the media is
// still split.
void TestHtmlEnex::emptyHooks()
{
    const BlockList blocks = velm::html::importEnexContent(
        enex(QStringLiteral("<div>a<en-media hash=\"h1\"/>b</div><div style=\"--en-task-group:true;--en-id:g1\"/>")),
        velm::html::EnexHooks{}, countingOptions());
    QCOMPARE(describeBlocks(blocks), QStringLiteral("p:a ; p:b"));
}

VELM_TEST_GUILESS_MAIN(TestHtmlEnex)

#include "tst_htmlenex.moc"

} // namespace tst_htmlenex
