// A note written by the program's RTF writer and read back by the RTF reader and the HTML importer
// must give the same blocks wherever RTF carries them: headings, lists and their nesting, checked
// and open tasks, quotes, code, links, colours, marks and tables. What RTF has no form for is left
// out of the notes below: list and heading ids (made fresh on reading; which blocks share a list
// is compared), toggles and callouts (written as a quote's border), fonts and sizes, captions.

#include "blockfixture.h"
#include "officefixtures.h"

#include "exporting/rtfwriter.h"
#include "importing/html/importer.h"
#include "importing/office/rtf.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace tst_rtfroundtrip {

using namespace velm;

namespace {

// The notation of the blocks with level ids numbered by first use, anchors left out and a node
// kept as its types and texts.
QJsonValue nodeShape(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(nodeShape(item));
        return out;
    }
    const QJsonObject object = value.toObject();
    QJsonObject out{{QStringLiteral("type"), object.value(QLatin1String("type"))}};
    for (const char *key : {"text", "content", "marks"}) {
        if (object.contains(QLatin1String(key)))
            out.insert(QLatin1String(key), qstrcmp(key, "text") == 0 ? object.value(QLatin1String(key))
                                                                         : nodeShape(object.value(QLatin1String(key))));
    }
    if (object.value(QLatin1String("type")).toString() == QLatin1String("link"))
        out.insert(QStringLiteral("href"), object.value(QLatin1String("attrs")).toObject().value(QLatin1String("href")));
    return out;
}

QByteArray shape(const blocks::BlockList &list)
{
    QHash<QString, int> ids;
    QJsonArray out;
    for (const QJsonValue &value : QJsonDocument::fromJson(blockfixture::describe(list)).array()) {
        QJsonObject block = value.toObject();
        block.remove(QStringLiteral("anchor"));
        QJsonArray levels;
        for (const QJsonValue &level : block.value(QLatin1String("levels")).toArray()) {
            QJsonObject l = level.toObject();
            const QString id = l.value(QLatin1String("id")).toString();
            if (!ids.contains(id))
                ids.insert(id, int(ids.size()));
            l.insert(QStringLiteral("id"), ids.value(id));
            levels.append(l);
        }
        if (!levels.isEmpty())
            block.insert(QStringLiteral("levels"), levels);
        if (block.contains(QLatin1String("node")))
            block.insert(QStringLiteral("node"), nodeShape(block.value(QLatin1String("node"))));
        out.append(block);
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

blocks::BlockList readBack(const QByteArray &rtf)
{
    const office::Converted converted = office::rtfToHtml(rtf);
    if (!converted.ok)
        return {};
    html::ImportOptions options;
    int next = 0;
    options.idGenerator = [&next] { return QStringLiteral("id%1").arg(++next); };
    return html::importFragment(converted.html, options);
}

} // namespace

class TestRtfRoundTrip : public QObject {
    Q_OBJECT

private slots:
    void notesReadBack_data();
    void notesReadBack();
};

void TestRtfRoundTrip::notesReadBack_data()
{
    QTest::addColumn<QByteArray>("note");
    QTest::newRow("heading levels and a paragraph")
        << QByteArray(R"([{"k":"h","level":1,"runs":["Title"]},{"k":"h","level":3,"runs":["Part"]},)"
                      R"({"runs":["Body text"]}])");
    QTest::newRow("ordered list, then a bullet list nested in it")
        << QByteArray(R"([{"runs":["one"],"levels":["ordered:O"]},{"runs":["two"],"levels":["ordered:O"]},)"
                      R"({"runs":["inner"],"levels":["ordered:O","bullet:B"]},{"runs":["after"]}])");
    QTest::newRow("checked and open tasks")
        << QByteArray(R"([{"runs":["done"],"levels":["task:T"],"checked":true},)"
                      R"({"runs":["open"],"levels":["task:T"]}])");
    QTest::newRow("quote and code")
        << QByteArray(R"([{"runs":["said"],"levels":["quote:Q"]},{"k":"code","runs":["int x = 1;"]},)"
                      R"({"runs":["plain"]}])");
    QTest::newRow("marks, link and colours")
        << QByteArray(R"([{"runs":[{"t":"bold","m":["bold"]}," ",{"t":"it","m":["italic"]}," ",)"
                      R"({"t":"under","m":["underline"]}," ",{"t":"gone","m":["strike"]}," x",)"
                      R"({"t":"2","m":["superscript"]}," ",)"
                      R"({"t":"site","m":[{"type":"link","attrs":{"href":"https://example.com/a"}}]}," ",)"
                      R"({"t":"red","m":[{"type":"textColor","attrs":{"color":"#FF0000"}}]}," ",)"
                      R"({"t":"lit","m":[{"type":"highlight","attrs":{"color":"#FFFF00"}}]}]}])");
    QTest::newRow("line break in a paragraph")
        << QByteArray(R"([{"runs":["first",{"br":true},"second"]}])");
    QTest::newRow("table of two rows")
        << QByteArray(
               R"([{"k":"node","node":{"type":"table","content":[)"
               R"({"type":"tableRow","content":[)"
               R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},)"
               R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]},)"
               R"({"type":"tableRow","content":[)"
               R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]},)"
               R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"d"}]}]}]}]}},)"
               R"({"runs":["after"]}])");
}

void TestRtfRoundTrip::notesReadBack()
{
    QFETCH(QByteArray, note);
    const blocks::BlockList written = blockfixture::blocks(note);
    const QByteArray rtf = rtf::fromBlocks(written, true, {});
    const blocks::BlockList read = readBack(rtf);
    QCOMPARE(shape(read), shape(written));
}
VELM_TEST_GUILESS_MAIN(TestRtfRoundTrip)

#include "tst_rtfroundtrip.moc"

} // namespace tst_rtfroundtrip
