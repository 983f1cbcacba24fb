/*
 * Builds small pieces of sample content for the screenshot sequences: document nodes as JSON, a
 * task and a PNG picture. The node builders nest, with text nodes going into paragraphs and
 * paragraphs into list items or table cells. They keep no state and don't check node names or
 * nesting, so the caller must pass names the document format knows.
 */
#include "harness/samplebuilders.h"

#include "document/ids.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>

namespace velm::app {

// Empty attributes and content are left out altogether: sampleNode("paragraph") gives just
// {"type": "paragraph"}.
QJsonObject sampleNode(const char *type, const QJsonArray &content, const QJsonObject &attrs)
{
    QJsonObject node{{QStringLiteral("type"), QString::fromLatin1(type)}};
    if (!attrs.isEmpty())
        node.insert(QStringLiteral("attrs"), attrs);
    if (!content.isEmpty())
        node.insert(QStringLiteral("content"), content);
    return node;
}

QJsonObject sampleMark(const char *name)
{
    return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(name)}};
}

// The text is written even when empty, so callers that want no text node must skip the call, as
// sampleTableCell does.
QJsonObject sampleText(const QString &text, const QJsonArray &marks)
{
    QJsonObject node{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
    if (!marks.isEmpty())
        node.insert(QStringLiteral("marks"), marks);
    return node;
}

QJsonObject sampleListItem(const QJsonArray &inlineContent, std::optional<bool> checked)
{
    const QJsonArray paragraph{sampleNode("paragraph", inlineContent)};
    // This tests whether a value was given, not whether it is true: no value makes a plain list
    // item, while false makes a task item with "checked" set to false.
    if (!checked)
        return sampleNode("listItem", paragraph);
    return sampleNode("taskItem", paragraph, QJsonObject{{QStringLiteral("checked"), *checked}});
}

QJsonObject sampleTableCell(const QString &text, bool header, const QString &formula)
{
    QJsonObject attrs{{QStringLiteral("colspan"), 1}, {QStringLiteral("rowspan"), 1}};
    if (!formula.isEmpty())
        attrs.insert(QStringLiteral("formula"), formula);
    // With empty text the list stays empty, and the cell still gets its paragraph, only without
    // content.
    QJsonArray inlineContent;
    if (!text.isEmpty())
        inlineContent.append(sampleText(text));
    return sampleNode(header ? "tableHeader" : "tableCell", QJsonArray{sampleNode("paragraph", inlineContent)},
                      attrs);
}

payload::Task sampleTask(const QString &noteId, const QString &title, qint64 nowMs)
{
    // Each call takes a new id, so two tasks with the same title stay distinct; the time comes
    // from the caller.
    return payload::Task(noteId, ids::newId(), title, nowMs);
}

QByteArray cranePicture()
{
    QImage image(960, 420, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The gradient ends at y 300, exactly where the dark band below begins; that band is 120
        // high and fills the rest of the 420.
        QLinearGradient sky(QPointF(0, 0), QPointF(0, 300));
        sky.setColorAt(0, QColor(30, 58, 95));
        sky.setColorAt(1, QColor(242, 158, 107));
        painter.fillRect(image.rect(), sky);
        painter.fillRect(QRectF(0, 300, 960, 120), QColor(22, 43, 64));
        const QColor steel(11, 21, 32);
        painter.setPen(QPen(steel, 10, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(640, 300), QPointF(640, 80));
        painter.drawLine(QPointF(560, 90), QPointF(860, 90));
        painter.setPen(QPen(steel, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(820, 90), QPointF(820, 220));
        // The load is 40 wide from x 800, which centres it under the cable at 820, and its top
        // meets the cable's end at y 220.
        painter.fillRect(QRectF(800, 220, 40, 26), QColor(217, 140, 0));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace velm::app
