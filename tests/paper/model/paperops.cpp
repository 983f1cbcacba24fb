/*
 * Converts papers between JSON text, nodes and short strings, so that a test can build a paper,
 * apply operations and compare the outcome as text. Functions that read fixtures report a bad one
 * through qFail, which does not leave the function, and then return an empty node. The views only
 * read the nodes given to them.
 */
#include "paperops.h"

#include "document/json.h"
#include "document/parse.h"
#include "paper/model/papers.h"
#include "paperfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace velm::testing::paperops {

namespace {

// An id ending in 000000000012 after the prefix becomes "12". A different prefix, or a tail that
// is not a decimal number, leaves the id whole, so unexpected ids stay visible in a layout.
QString shortId(const QString &id)
{
    const QString prefix = QStringLiteral("00000000-0000-4000-8000-");
    if (!id.startsWith(prefix))
        return id;
    bool ok = false;
    const int n = id.mid(prefix.size()).toInt(&ok);
    return ok ? QString::number(n) : id;
}

} // namespace

QString id(int n)
{
    return QString::fromLatin1(velm::testing::paper::uuid(n));
}

velm::doc::Node parsedPaper(const QByteArray &document)
{
    const auto result = velm::doc::parseBytes(document);
    if (!result.document) {
        QTest::qFail(qPrintable(QStringLiteral("fixture refused: ") + result.error), __FILE__, __LINE__);
        return {};
    }
    // The paper is the first child of the document node, the reverse of the wrapping done in
    // parseError().
    return result.document->content.front();
}

// Page 1 with objects 2 and 3 followed by an empty page 4 gives "1:2,3|4:".
QString layout(const velm::doc::Node &paper)
{
    QStringList pages;
    for (const velm::doc::Node &page : paper.content) {
        QStringList objects;
        for (const velm::doc::Node &object : page.content)
            objects.append(shortId(velm::paper::nodeId(object)));
        pages.append(shortId(velm::paper::nodeId(page)) + QLatin1Char(':') + objects.join(QLatin1Char(',')));
    }
    return pages.join(QLatin1Char('|'));
}

QByteArray describe(const std::vector<velm::paper::ops::Op> &ops)
{
    QJsonArray list;
    for (const velm::paper::ops::Op &op : ops)
        list.append(velm::paper::ops::toJson(op));
    return velm::json::compact(list);
}

// Goes through JSON so that a node edited in memory meets the same parser as a stored document.
QString parseError(const velm::doc::Node &paper)
{
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(paper);
    return velm::doc::parse(document.toJson()).error;
}

velm::doc::Node nodeFrom(const QByteArray &json)
{
    // Text that is not valid JSON becomes an empty object here, so it is readNode that has to
    // refuse it.
    const auto node = velm::paper::readNode(QJsonDocument::fromJson(json).object());
    if (!node)
        QTest::qFail("fixture node unreadable", __FILE__, __LINE__);
    return node.value_or(velm::doc::Node{});
}

} // namespace velm::testing::paperops
