/*
 * Feeds small document trees to prepareNote and checks what it derives from them: body kind, text,
 * snippet, headings, file names, resources, note links, task positions and calendar links. Rows
 * are written as JSON and turned into Node trees by doc(), which bypasses the parser, so a row may
 * hold attributes of the wrong type or leave them out. The later tests bring the parser in:
 * documentFromJson and prepareNoteJson must produce the same stored text, and readableNoteOf must
 * match the result of parsing, preparing and checking in separate steps.
 */
#include "store/notes/preparation.h"
#include "store/notes/readablenote.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Qt Test columns and QFETCH need Node as a metatype. The macro belongs at global scope, outside
// the namespaces, and before the first column of this type.
Q_DECLARE_METATYPE(velm::doc::Node)

namespace tst_preparation {

using namespace velm::store;
using velm::doc::Node;

namespace {

// Builds a tree straight from its JSON form, without the parser's checks, so that each row can
// show exactly the shape it is about.
Node nodeFromJson(const QJsonObject &object)
{
    // Attribute values are taken as they are, whatever their type. Where content or marks is
    // missing or isn't an array, toArray() returns an empty array and the node simply gets no
    // children or marks.
    Node node;
    node.type = object.value("type").toString();
    if (object.contains("attrs"))
        node.attrs = object.value("attrs").toObject();
    for (const auto &child : object.value("content").toArray())
        node.content.push_back(nodeFromJson(child.toObject()));
    for (const auto &mark : object.value("marks").toArray())
        node.marks.append(
            {mark.toObject().value("type").toString(), mark.toObject().value("attrs").toObject()});
    // Assigned only when the key is present, so a node without text keeps its default, while an
    // empty text in a row is still set.
    if (object.contains("text"))
        node.text = object.value("text").toString();
    return node;
}

// Documents in the rows are written with single quotes for readability.
Node doc(const char *children)
{
    // children is the inside of the content array: one or more nodes separated by commas. Each
    // single quote becomes a double quote, so a text in a row can't contain an apostrophe.
    QByteArray json = QByteArray("{'type':'doc','content':[") + children + "]}";
    json.replace('\'', '"');
    QJsonParseError error;
    const auto parsed = QJsonDocument::fromJson(json, &error);
    // A typing mistake in a row stops the program and prints the JSON. Without this the parse
    // would yield an empty object and the row would test a node with no type.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test document: %s", json.constData());
    return nodeFromJson(parsed.object());
}

// The text is pasted in unescaped, so a quote or backslash in it would alter the JSON.
QString para(const QString &text)
{
    return QStringLiteral("{'type':'paragraph','content':[{'type':'text','text':'%1'}]}").arg(text);
}

QString task(const QString &taskId, const QString &blockId)
{
    return QStringLiteral("{'type':'task','attrs':{'taskId':'%1','blockId':'%2'}}").arg(taskId, blockId);
}

QString linked(const QString &href)
{
    return QStringLiteral(
               "{'type':'paragraph','content':[{'type':'text','text':'x','marks':[{'type':'link','attrs':"
               "{'href':'%1'}}]}]}")
        .arg(href);
}

QStringList listedTasks(const PreparedNote &note)
{
    QStringList out;
    for (const auto &ref : note.tasks)
        out.append(QStringLiteral("%1/%2@%3").arg(ref.taskId, ref.blockId).arg(ref.position));
    return out;
}

// The separator is written even when there is no block, so a link to the whole note reads abc# and
// a link to its block b1 reads abc#b1.
QStringList linkKeys(const PreparedNote &note)
{
    QStringList out;
    for (const auto &ref : note.noteLinks)
        out.append(ref.noteId + u'#' + ref.blockId);
    return out;
}

} // namespace

class TestPreparation : public QObject {
    Q_OBJECT
private slots:
    void emptyDocument();
    void taskPositions_data();
    void taskPositions();
    void noteLinks_data();
    void noteLinks();
    void resources_data();
    void resources();
    void headingsAndFiles_data();
    void headingsAndFiles();
    void snippet_data();
    void snippet();
    void bodyKind_data();
    void bodyKind();
    void storedTextIsCanonical();
    void unreadableJson_data();
    void unreadableJson();
    void readableNoteAsTheParsedTree_data();
    void readableNoteAsTheParsedTree();
};

void TestPreparation::emptyDocument()
{
    const PreparedNote note = prepareNote(velm::doc::emptyDocument());
    // The number is pinned here, so raising the schema version means changing this line too.
    QCOMPARE(note.schemaVersion, 19);
    QCOMPARE(note.bodyKind, QStringLiteral("text"));
    QVERIFY(note.bodyText.isEmpty());
    QVERIFY(note.snippet.isEmpty());
    QVERIFY(note.headingsText.isEmpty());
    QVERIFY(note.filesText.isEmpty());
    QVERIFY(note.coverResourceId.isEmpty());
    QVERIFY(note.resourceIds.isEmpty() && note.noteLinks.isEmpty() && note.tasks.isEmpty());
    QVERIFY(note.calendarLinkIds.isEmpty() && note.signatureResourceIds.isEmpty());
    // The stored bytes are fixed exactly: one bare paragraph, keys in alphabetical order, and no
    // attrs key where there are no attributes.
    QCOMPARE(note.documentJson, QByteArray(R"({"content":[{"type":"paragraph"}],"type":"doc"})"));
    QCOMPARE(note.document, velm::doc::emptyDocument());
}

void TestPreparation::taskPositions_data()
{
    QTest::addColumn<Node>("document");
    QTest::addColumn<QStringList>("tasks");

    const QString list =
        "{'type':'bulletList','content':[{'type':'listItem','content':[" + para("i") + "]}]}";
    // Paragraph a takes position 0, t1 takes 1, the paragraph in the list 2 and t2 takes 3. The
    // list and its item take no number of their own.
    QTest::newRow("through a list") << doc(qPrintable(para("a") + ',' + task("t1", "b1") + ',' + list + ',' +
                                                      task("t2", "b2")))
                                    << QStringList{"t1/b1@1", "t2/b2@3"};
    const QString table =
        "{'type':'table','content':[{'type':'tableRow','content':[{'type':'tableCell','content':[" +
        task("t1", "b1") + ',' + para("c") + "]}]}]}";
    // The whole table moves the outer count on by one. So t1 inside it and t2 after it both report
    // 1, and the blocks in the cells don't push t2 further.
    QTest::newRow("inside a table") << doc(qPrintable(table + ',' + task("t2", "b2")))
                                    << QStringList{"t1/b1@1", "t2/b2@1"};
    const QString figure = "{'type':'figure','content':[{'type':'image'},{'type':'figureCaption'}]}";
    // The image takes 0 and the caption 1, which leaves 2 for the task. The figure around them
    // adds nothing.
    QTest::newRow("figure parts count")
        << doc(qPrintable(figure + ',' + task("t1", "b1"))) << QStringList{"t1/b1@2"};
    const QString taskList =
        "{'type':'taskList','content':[{'type':'taskItem','content':[" + para("x") + ',' + para("y") + "]}]}";
    QTest::newRow("task items look through")
        << doc(qPrintable(taskList + ',' + task("t1", "b1"))) << QStringList{"t1/b1@2"};
    // t0 has no blockId and so isn't listed, yet it uses up position 0.
    QTest::newRow("unnamed task still counts")
        << doc(qPrintable("{'type':'task','attrs':{'taskId':'t0'}}," + task("t1", "b1")))
        << QStringList{"t1/b1@1"};
    QTest::newRow("duplicates all listed")
        << doc(qPrintable(task("t1", "b1") + ',' + task("t1", "b1"))) << QStringList{"t1/b1@0", "t1/b1@1"};
    QTest::newRow("no tasks") << doc(qPrintable(para("a"))) << QStringList();
}

void TestPreparation::taskPositions()
{
    QFETCH(Node, document);
    QFETCH(QStringList, tasks);
    QCOMPARE(listedTasks(prepareNote(document)), tasks);
}

void TestPreparation::noteLinks_data()
{
    QTest::addColumn<Node>("document");
    QTest::addColumn<QStringList>("links");

    const QString p = velm::ids::noteLinkPrefix;
    // An id alone and an id with a trailing # both mean the whole note, so they merge into one
    // link.
    QTest::newRow("whole note once") << doc(qPrintable(linked(p + "abc") + ',' + linked(p + "abc#")))
                                     << QStringList{"abc#"};
    QTest::newRow("block is another link")
        << doc(qPrintable(linked(p + "abc") + ',' + linked(p + "abc#b1") + ',' + linked(p + "abc#b1")))
        << QStringList{"abc#", "abc#b1"};
    // Links keep the order of the document, unlike resource ids, which come out sorted.
    QTest::newRow("first appearance order")
        << doc(qPrintable(linked(p + "zz") + ',' + linked(p + "aa"))) << QStringList{"zz#", "aa#"};
    QTest::newRow("block after second hash") << doc(qPrintable(linked(p + "n#a#b"))) << QStringList{"n#a#b"};
    QTest::newRow("no note id") << doc(qPrintable(linked(p + "#b1"))) << QStringList();
    QTest::newRow("prefix in another case") << doc(qPrintable(linked(p.toUpper() + "abc"))) << QStringList();
    QTest::newRow("web link") << doc(qPrintable(linked("https://example.com/note/abc"))) << QStringList();
    // A process step carries its link in the note attribute, not in a mark on text. The step whose
    // note is the number 5 is passed over.
    const QString diagram = "{'type':'processDiagram','content':[{'type':'processStep','attrs':{'note':'" +
                            p + "n1#s'}},{'type':'processStep','attrs':{'note':5}}]}";
    QTest::newRow("process step") << doc(qPrintable(diagram)) << QStringList{"n1#s"};
}

void TestPreparation::noteLinks()
{
    QFETCH(Node, document);
    QFETCH(QStringList, links);
    QCOMPARE(linkKeys(prepareNote(document)), links);
}

void TestPreparation::resources_data()
{
    QTest::addColumn<Node>("document");
    QTest::addColumn<QStringList>("resources");
    QTest::addColumn<QString>("cover");
    QTest::addColumn<QStringList>("signatures");
    QTest::addColumn<QStringList>("calendarLinks");

    // The cover goes by document order and the list by sort order. The image without an id is
    // skipped, r2 is met first and becomes the cover, and r1 still sorts before it.
    QTest::newRow("cover is first image with an id")
        << doc("{'type':'image'},{'type':'image','attrs':{'resourceId':'r2'}},{'type':'image','attrs':{"
               "'resourceId':'r1'}}")
        << QStringList{"r1", "r2"} << "r2" << QStringList() << QStringList();
    QTest::newRow("attachment is no cover")
        << doc("{'type':'attachment','attrs':{'resourceId':'a1'}},{'type':'image','attrs':{'resourceId':'i1'}"
               "}")
        << QStringList{"a1", "i1"} << "i1" << QStringList() << QStringList();
    // The boolean true marks a signature and the string 'true' does not. Both images count as
    // resources, and a signature image can still be the cover.
    QTest::newRow("signature only when true")
        << doc("{'type':'image','attrs':{'resourceId':'s1','signature':true}},{'type':'image','attrs':{"
               "'resourceId':'s2','signature':'true'}}")
        << QStringList{"s1", "s2"} << "s1" << QStringList{"s1"} << QStringList();
    // B is 0x42 and b is 0x62, so the capital comes first. The second b is dropped as a duplicate,
    // and the number 3 isn't accepted as an id.
    QTest::newRow("distinct and sorted by code unit")
        << doc("{'type':'attachment','attrs':{'resourceId':'b'}},{'type':'attachment','attrs':{'resourceId':'"
               "B'}},"
               "{'type':'attachment','attrs':{'resourceId':'b'}},{'type':'attachment','attrs':{'resourceId':"
               "3}}")
        << QStringList{"B", "b"} << "" << QStringList() << QStringList();
    QTest::newRow("calendar links")
        << doc("{'type':'calendarEvent','attrs':{'linkId':'l2'}},{'type':'calendarEvent','attrs':{'linkId':'"
               "l1'}},"
               "{'type':'calendarEvent','attrs':{'linkId':'l2'}},{'type':'calendarEvent'}")
        << QStringList() << "" << QStringList() << QStringList{"l1", "l2"};
}

void TestPreparation::resources()
{
    QFETCH(Node, document);
    QFETCH(QStringList, resources);
    QFETCH(QString, cover);
    QFETCH(QStringList, signatures);
    QFETCH(QStringList, calendarLinks);
    const PreparedNote note = prepareNote(document);
    QCOMPARE(note.resourceIds, resources);
    QCOMPARE(note.coverResourceId, cover);
    QCOMPARE(note.signatureResourceIds, signatures);
    QCOMPARE(note.calendarLinkIds, calendarLinks);
}

void TestPreparation::headingsAndFiles_data()
{
    QTest::addColumn<Node>("document");
    QTest::addColumn<QString>("headings");
    QTest::addColumn<QString>("files");

    // The text runs of a heading are joined before trimming, so ' One ' and 'Two' give 'One Two'
    // with the inner space kept. A heading inside a blockquote counts too, and a newline separates
    // the headings.
    QTest::newRow("headings in order, trimmed")
        << doc("{'type':'heading','content':[{'type':'text','text':' One '},{'type':'text','text':'Two'}]},"
               "{'type':'blockquote','content':[{'type':'heading','content':[{'type':'text','text':'Deep'}]}]"
               "}")
        << "One Two\nDeep"
        << "";
    // A heading with nothing left after trimming is dropped altogether, so it leaves no blank line
    // behind.
    QTest::newRow("break-only heading adds nothing") << doc("{'type':'heading','content':[{'type':'hardBreak'"
                                                            "}]},{'type':'heading','content':[{'type':'text',"
                                                            "'text':'  '}]}")
                                                     << ""
                                                     << "";
    // Image alt texts and attachment file names share one field in document order. The missing alt
    // and the number 7 add nothing.
    QTest::newRow("alt and file names") << doc("{'type':'image','attrs':{'alt':' Sunset "
                                               "'}},{'type':'image'},{'type':'image','attrs':{'alt':7}},"
                                               "{'type':'attachment','attrs':{'filename':'plan.pdf'}}")
                                        << ""
                                        << "Sunset\nplan.pdf";
    QTest::newRow("inside tables") << doc("{'type':'table','content':[{'type':'tableRow','content':[{'type':'"
                                          "tableCell','content':[{'type':"
                                          "'heading','content':[{'type':'text','text':'H'}]},{'type':'"
                                          "attachment','attrs':{'filename':'f'}}]}]}]}")
                                   << "H"
                                   << "f";
}

void TestPreparation::headingsAndFiles()
{
    QFETCH(Node, document);
    QFETCH(QString, headings);
    QFETCH(QString, files);
    const PreparedNote note = prepareNote(document);
    QCOMPARE(note.headingsText, headings);
    QCOMPARE(note.filesText, files);
}

void TestPreparation::snippet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("snippet");

    const QString ellipsis(QChar(0x2026));
    const QString a200 = QString(u'a').repeated(200);
    // The limit of 200 includes the ellipsis: 200 characters stay whole, while 201 are cut to 199
    // plus the ellipsis.
    QTest::newRow("exactly 200") << a200 << a200;
    QTest::newRow("201") << a200 + u'b' << QString(u'a').repeated(199) + ellipsis;
    // The raw text is 9 + 196 = 205 characters long, but simplified it is 4 + 196 = 200 and fits.
    // Measuring before simplifying would cut it.
    QTest::newRow("spaces simplified first") << "  a   b  " + a200.left(196) << "a b " + a200.left(196);
    // This character takes two UTF-16 units, so 201 of them are 402 units. Counting code points
    // keeps 199 whole characters, or 398 units, and splits no surrogate pair.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    QTest::newRow("code points, not units") << astral.repeated(201) << astral.repeated(199) + ellipsis;
}

void TestPreparation::snippet()
{
    QFETCH(QString, text);
    QFETCH(QString, snippet);
    // The text is set on the finished tree and not in the JSON, so it reaches prepareNote exactly
    // as the row gives it, with no quoting to mind.
    Node document = doc("{'type':'paragraph','content':[{'type':'text','text':''}]}");
    document.content.front().content.front().text = text;
    const PreparedNote note = prepareNote(document);
    QCOMPARE(note.snippet, snippet);
}

void TestPreparation::bodyKind_data()
{
    QTest::addColumn<Node>("document");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("resources");

    // An ink id is the first element of the ink array when that is a string, so chunk1 is taken
    // and 5 is not. The shape is read through sourceInk, which passes over its own ink, and the
    // image nested in paperText isn't reached. Sorted, this leaves chunk1, chunk2 and img.
    const char *paper =
        "{'type':'paper','content':[{'type':'paperPage','content':["
        "{'type':'paperImage','attrs':{'resourceId':'img'}},"
        "{'type':'inkStroke','attrs':{'ink':['chunk1',0,10]}},"
        "{'type':'inkStroke','attrs':{'ink':[5,'x']}},"
        "{'type':'paperShape','attrs':{'sourceInk':{'ink':['chunk2',3]},'ink':['ignored']}},"
        "{'type':'paperText','content':[{'type':'paperImage','attrs':{'resourceId':'too-deep'}}]}]}]}";
    QTest::newRow("paper") << doc(paper) << "paper" << QStringList{"chunk1", "chunk2", "img"};
    // A paragraph beside the paper turns the kind into text, and then none of the paper's
    // resources are gathered.
    QTest::newRow("paper beside a paragraph")
        << doc(qPrintable(QString(paper) + ',' + para("p"))) << "text" << QStringList();
    QTest::newRow("text") << doc(qPrintable(para("p"))) << "text" << QStringList();
}

void TestPreparation::bodyKind()
{
    QFETCH(Node, document);
    QFETCH(QString, kind);
    QFETCH(QStringList, resources);
    const PreparedNote note = prepareNote(document);
    QCOMPARE(note.bodyKind, kind);
    QCOMPARE(note.resourceIds, resources);
}

// What is stored is the canonical text, and reading it back prepares the same note.
void TestPreparation::storedTextIsCanonical()
{
    // The line breaks, the spaces and the order of the keys differ from the canonical form, which
    // is why the inequality check below holds.
    const QByteArray written = R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":2,"anchorId":"h1"},"content":[{"type":"text","text":"Plan"}]},
        {"type":"paragraph","content":[{"text":"Body text","type":"text"}]}]})";
    const auto parsed = velm::doc::parseBytes(written);
    QVERIFY2(parsed.document, qPrintable(parsed.error));
    const auto note = documentFromJson(written);
    QVERIFY(note);
    QCOMPARE(note->documentJson, velm::json::compact(QJsonValue(parsed.document->toJson())));
    QVERIFY(note->documentJson != written);
    QCOMPARE(note->headingsText, QStringLiteral("Plan"));
    QCOMPARE(note->bodyText, QStringLiteral("Plan\nBody text"));

    // Canonical text is a fixed point: reading and preparing it once more changes neither the
    // bytes nor the tree.
    const auto again = documentFromJson(note->documentJson);
    QVERIFY(again);
    QCOMPARE(again->documentJson, note->documentJson);
    QCOMPARE(again->document, note->document);

    // On success the error argument isn't written at all. The marker text would show even a mere
    // clearing of the string.
    QString error = QStringLiteral("untouched");
    const auto viaValue = prepareNoteJson(QJsonDocument::fromJson(written).object(), &error);
    QVERIFY(viaValue);
    QCOMPARE(viaValue->documentJson, note->documentJson);
    QCOMPARE(error, QStringLiteral("untouched"));
}

void TestPreparation::unreadableJson_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not json") << QByteArray("{\"type\":");
    QTest::newRow("root is no doc") << QByteArray(R"({"type":"paragraph"})");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("unknown node") << QByteArray(R"({"type":"doc","content":[{"type":"blink"}]})");
}

void TestPreparation::unreadableJson()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!documentFromJson(bytes));

    // prepareNoteJson takes a JSON value, which can't hold malformed text, so those bytes go in as
    // a string. The other rows go in as the array or object they parse to.
    const QJsonValue value = QJsonDocument::fromJson(bytes).isNull()
                                 ? QJsonValue(QString::fromUtf8(bytes))
                                 : (QJsonDocument::fromJson(bytes).isArray()
                                        ? QJsonValue(QJsonDocument::fromJson(bytes).array())
                                        : QJsonValue(QJsonDocument::fromJson(bytes).object()));
    QString error;
    QVERIFY(!prepareNoteJson(value, &error));
    QCOMPARE(error, velm::doc::parse(value).error);
    QVERIFY(!error.isEmpty());
    QVERIFY(!prepareNoteJson(value)); // no error text wanted: no crash
}

void TestPreparation::readableNoteAsTheParsedTree_data()
{
    QTest::addColumn<Node>("document");
    // True when the stored text differs from the compact text of the tree that was handed in.
    QTest::addColumn<bool>("changedByReading");
    const QString image =
        QStringLiteral("{'type':'image','attrs':{'resourceId':'%1','alt':null,'displayWidth':%2,"
                       "'alignment':null,'wrap':null}}");
    const Node shown =
        doc(qPrintable(para("Words") + u',' + image.arg(velm::ids::newId(), QStringLiteral("33.5"))));
    // This tree has already been through the parser, so reading it again changes nothing. The
    // dereference relies on the parser accepting shown.
    QTest::newRow("as the parser gives it")
        << *velm::doc::parse(QJsonValue(shown.toJson())).document << false;
    // doc() gives the heading just its level and anchorId. The parser's heading is written
    // differently, so the stored text no longer equals that of the input tree.
    QTest::newRow("heading the parser completes")
        << doc("{'type':'heading','attrs':{'level':2,'anchorId':'h1'},'content':[{'type':'text','text':'Plan'"
               "}]},"
               "{'type':'paragraph','content':[{'type':'text','text':'Body'}]}")
        << true;
    // 0.1 has no exact binary form, yet the number must be written the same after being read.
    QTest::newRow("picture with a width the parser reads again")
        << doc(qPrintable(image.arg(velm::ids::newId(), QStringLiteral("0.1")))) << false;
    // doc() still wraps this in a document, so it is the blink child that gets refused. Both
    // routes then give nothing, and the flag in this row isn't compared.
    QTest::newRow("not a document") << doc("{'type':'blink'}") << false;
}

// What the inbox stores for a clip's tree is what the parser makes of the tree's JSON, prepared and
// read back: the same text and everything prepared from it, or nothing for both.
void TestPreparation::readableNoteAsTheParsedTree()
{
    QFETCH(Node, document);
    QFETCH(bool, changedByReading);
    // plain is built step by step: tree to JSON, through prepareNoteJson, then checkReadable. It
    // stays empty when prepareNoteJson refuses the tree. readableNoteOf gets the tree itself and
    // has to arrive at the same note.
    std::optional<ReadableNote> plain;
    if (std::optional<PreparedNote> prepared = prepareNoteJson(document.toJson()))
        plain = checkReadable(std::move(*prepared));
    const std::optional<ReadableNote> note = readableNoteOf(document);
    QCOMPARE(note.has_value(), plain.has_value());
    // The comparison above leaves the test unless both sides are empty or both are filled, so past
    // this point both can be dereferenced.
    if (!plain)
        return;
    const PreparedNote &got = note->prepared();
    const PreparedNote &want = plain->prepared();
    QCOMPARE(QString::fromUtf8(got.documentJson), QString::fromUtf8(want.documentJson));
    QCOMPARE(got.documentJson != velm::doc::compactText(document), changedByReading);
    // Fields are compared one at a time, so a failure names the one that differs. A field added to
    // PreparedNote isn't covered until it gets its own line here.
    QCOMPARE(got.schemaVersion, want.schemaVersion);
    QCOMPARE(got.bodyText, want.bodyText);
    QCOMPARE(got.snippet, want.snippet);
    QCOMPARE(got.headingsText, want.headingsText);
    QCOMPARE(got.filesText, want.filesText);
    QCOMPARE(got.resourceIds, want.resourceIds);
    QCOMPARE(got.coverResourceId, want.coverResourceId);
    QCOMPARE(got.noteLinks, want.noteLinks);
    QCOMPARE(got.tasks, want.tasks);
    QCOMPARE(got.calendarLinkIds, want.calendarLinkIds);
    QCOMPARE(got.signatureResourceIds, want.signatureResourceIds);
    QCOMPARE(got.bodyKind, want.bodyKind);
    QVERIFY(velm::doc::parseBytes(got.documentJson).document);
}

VELM_TEST_GUILESS_MAIN(TestPreparation)

#include "tst_preparation.moc"

} // namespace tst_preparation
