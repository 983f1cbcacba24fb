/*
 * Builds the JSON text of paper documents from the inside out: attributes are merged with a row's
 * overrides, node() turns them into text, and pages, papers and the document wrap the text of
 * their children. Children are joined as text without being parsed again, so a row can place
 * broken or very many objects without this code objecting. The stroke and shape attributes serve
 * twice, since a shape can carry a stroke as its source.
 */
#include "paperfixture.h"

#include "document/inkcodec.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velm::testing::paper {

QByteArray uuid(int n)
{
    // The number is padded with zeros to twelve decimal digits, so 10 gives a last group of
    // 000000000010, not the hexadecimal 00000000000a.
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')).toLatin1();
}

QJsonObject with(QJsonObject base, const QByteArray &overrides)
{
    // Overrides that are not a JSON object read as an empty one and leave the base unchanged. The
    // merge covers the top level alone: a nested array or object is replaced as a whole.
    const QJsonObject changes = QJsonDocument::fromJson(overrides).object();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value() == QJsonValue(QStringLiteral("<absent>")))
            base.remove(it.key());
        else
            base.insert(it.key(), it.value());
    }
    return base;
}

QJsonObject paperAttrs()
{
    return {{"id", QString::fromLatin1(uuid(1))}};
}

QJsonObject pageAttrs()
{
    return {{"id", QString::fromLatin1(uuid(2))}, {"w", 612}, {"h", 792}};
}

QJsonObject strokeAttrs()
{
    // Two points (10, 20, 0) and (12, 15, 5) of the layout "t".
    return {{"id", QString::fromLatin1(uuid(10))},
            {"brush", "pen"},
            {"color", "#112233"},
            {"width", 2},
            {"box", QJsonArray{0.5, 0.75, 0.1, 0.25}},
            {"n", 2},
            {"pts", "FCgABAkK"}};
}

QJsonObject shapeAttrs()
{
    return {{"id", QString::fromLatin1(uuid(11))},
            {"shape", "line"},
            {"pts", QJsonArray{QJsonArray{0, 0}, QJsonArray{10, 10}}},
            {"color", "#000000"},
            {"width", 1}};
}

QJsonObject textAttrs()
{
    return {{"id", QString::fromLatin1(uuid(12))}, {"x", 10}, {"y", 20}, {"w", 100}};
}

QJsonObject imageAttrs()
{
    return {{"id", QString::fromLatin1(uuid(13))}, {"resourceId", "img1"}, {"x", 0},
            {"y", 0},                                {"w", 10},           {"h", 10}};
}

QByteArray node(const QByteArray &type, const QJsonObject &attrs, const QByteArrayList &content)
{
    // The type goes into the text unescaped, so it must need no JSON escaping. With no children
    // the "content" member is left out instead of being written as an empty array.
    QByteArray out = R"({"type":")" + type + R"(","attrs":)" + QJsonDocument(attrs).toJson(QJsonDocument::Compact);
    if (!content.isEmpty())
        out += R"(,"content":[)" + content.join(',') + "]";
    return out + "}";
}

QByteArray stroke(const QByteArray &overrides)
{
    return node("inkStroke", with(strokeAttrs(), overrides));
}

QByteArray shape(const QByteArray &overrides)
{
    return node("paperShape", with(shapeAttrs(), overrides));
}

QByteArray shapeWithSource(const QByteArray &sourceOverrides, const QByteArray &overrides)
{
    QJsonObject attrs = with(shapeAttrs(), overrides);
    // Inserted after the overrides, so a "sourceInk" given there is replaced by this one.
    attrs.insert(QStringLiteral("sourceInk"), with(strokeAttrs(), sourceOverrides));
    return node("paperShape", attrs);
}

QByteArray textBox(const QByteArray &overrides)
{
    // The text box holds one empty paragraph as its content.
    return node("paperText", with(textAttrs(), overrides), {R"({"type":"paragraph"})"});
}

QByteArray image(const QByteArray &overrides)
{
    return node("paperImage", with(imageAttrs(), overrides));
}

QByteArray numberedImage(int id)
{
    // Written directly as text, without the attribute merge, which matters when a row needs a
    // great many objects.
    return R"({"type":"paperImage","attrs":{"id":")" + uuid(id) + R"(","resourceId":"r","x":0,"y":0,"w":1,"h":1}})";
}

QByteArray page(const QByteArrayList &objects, const QByteArray &overrides)
{
    return node("paperPage", with(pageAttrs(), overrides), objects);
}

QByteArray paperDocument(const QByteArrayList &pages, const QByteArray &overrides)
{
    return R"({"type":"doc","content":[)" + node("paper", with(paperAttrs(), overrides), pages) + "]}";
}

QByteArray onePage(const QByteArrayList &objects)
{
    return paperDocument({page(objects)});
}

QByteArray pointsText(const QByteArray &layout, const std::vector<std::vector<qint32>> &channels)
{
    const auto bytes = velm::ink::encodePoints({QString::fromLatin1(layout), channels});
    // The fallback text contains characters outside the base64 alphabet, so it cannot be mistaken
    // for encoded points.
    return bytes ? velm::ink::toBase64(*bytes).toLatin1() : QByteArray("<not encodable>");
}

} // namespace velm::testing::paper
