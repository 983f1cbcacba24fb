/*
 * Turns a node tree into compact JSON bytes, a QJsonObject or plain text, and holds helpers that
 * shorten and split text. writeNode writes the bytes straight from the tree without building a
 * QJsonObject, so it and toJson must leave out the same members: empty content, empty marks and
 * empty mark attributes. Plain text is gathered as a list of lines and joined at the end, except
 * for a document that holds just a paper, which has its own routine.
 */
#include "document/output.h"

#include "document/json.h"

#include "document/paperrules.h"

#include <QJsonArray>

namespace velm::doc {

namespace {

QString stringAttr(const Node &node, const QString &key)
{
    if (!node.attrs)
        return {};
    const QJsonValue v = node.attrs->value(key);
    return v.isString() ? v.toString() : QString();
}

// The text of a leaf block that stands for itself; nothing for other types.
std::optional<QString> leafText(const Node &node)
{
    // An empty string and nothing mean different things to collectLines: the first ends the walk
    // at this node without adding a line, the second sends it on to the node's children.
    const QString &t = node.type;
    if (t == QLatin1String("image"))
        return stringAttr(node, QStringLiteral("alt"));
    if (t == QLatin1String("attachment"))
        return stringAttr(node, QStringLiteral("filename"));
    if (t == QLatin1String("horizontalRule") || t == QLatin1String("tableOfContents") ||
        t == QLatin1String("task") || t == QLatin1String("calendarEvent"))
        return QString();
    return std::nullopt;
}

bool isLineBlock(const QString &t)
{
    return t == QLatin1String("paragraph") || t == QLatin1String("heading") ||
           t == QLatin1String("codeBlock") || t == QLatin1String("processStep") ||
           t == QLatin1String("figureCaption");
}

void collectLines(const Node &node, QStringList &lines)
{
    if (const auto leaf = leafText(node)) {
        if (!leaf->isEmpty())
            lines.append(*leaf);
        return;
    }
    if (isLineBlock(node.type)) {
        QString line;
        for (const Node &child : node.content) {
            if (child.type == QLatin1String("text"))
                line += child.text.value_or(QString());
            else if (child.type == QLatin1String("hardBreak"))
                line += QLatin1Char('\n');
        }
        // Added even when empty, so a blank paragraph stays visible: "a", "" and "b" give "a", a
        // blank line and "b". Inline children other than text and hardBreak add nothing.
        lines.append(line);
        return;
    }
    for (const Node &child : node.content)
        collectLines(child, lines);
}

// Members go in canonical key order: attrs, content, marks, text, type.
void writeNode(QByteArray &out, const Node &node)
{
    out.append('{');
    // Tests presence, not emptiness: a node's empty attributes object is still written as {},
    // while a mark's is left out.
    if (node.attrs) {
        // The number is the byte length of the literal, quotes and colon included; here and below
        // the two must change together.
        out.append("\"attrs\":", 8);
        velm::json::writeCompact(out, QJsonValue(*node.attrs));
        out.append(',');
    }
    if (!node.content.empty()) {
        out.append("\"content\":[", 11);
        bool first = true;
        for (const Node &child : node.content) {
            if (!first)
                out.append(',');
            first = false;
            writeNode(out, child);
        }
        out.append("],", 2);
    }
    if (!node.marks.isEmpty()) {
        out.append("\"marks\":[", 9);
        bool first = true;
        for (const Mark &mark : node.marks) {
            if (!first)
                out.append(',');
            first = false;
            out.append('{');
            if (!mark.attrs.isEmpty()) {
                out.append("\"attrs\":", 8);
                velm::json::writeCompact(out, QJsonValue(mark.attrs));
                out.append(',');
            }
            out.append("\"type\":", 7);
            velm::json::writeString(out, mark.type);
            out.append('}');
        }
        out.append("],", 2);
    }
    if (node.text) {
        out.append("\"text\":", 7);
        velm::json::writeString(out, *node.text);
        out.append(',');
    }
    // The type is written for every node and comes last, which is why each member before it can
    // end with a comma.
    out.append("\"type\":", 7);
    velm::json::writeString(out, node.type);
    out.append('}');
}

} // namespace

QByteArray compactText(const Node &node)
{
    QByteArray out;
    writeNode(out, node);
    return out;
}

QJsonObject Node::toJson() const
{
    // The insertion order has no effect on the result, as QJsonObject keeps its keys sorted.
    QJsonObject out;
    out.insert(QStringLiteral("type"), type);
    if (attrs)
        out.insert(QStringLiteral("attrs"), *attrs);
    if (!content.empty()) {
        QJsonArray children;
        for (const Node &child : content)
            children.append(child.toJson());
        out.insert(QStringLiteral("content"), children);
    }
    if (!marks.isEmpty()) {
        QJsonArray list;
        for (const Mark &mark : marks) {
            QJsonObject m{{QStringLiteral("type"), mark.type}};
            if (!mark.attrs.isEmpty())
                m.insert(QStringLiteral("attrs"), mark.attrs);
            list.append(m);
        }
        out.insert(QStringLiteral("marks"), list);
    }
    if (text)
        out.insert(QStringLiteral("text"), *text);
    return out;
}

Node emptyDocument()
{
    Node doc;
    doc.type = QStringLiteral("doc");
    Node paragraph;
    paragraph.type = QStringLiteral("paragraph");
    doc.content.push_back(paragraph);
    return doc;
}

QString plainText(const Node &node)
{
    // Applies only when the paper is the sole child; beside other blocks it is walked by
    // collectLines like any container.
    if (node.type == QLatin1String("doc") && node.content.size() == 1 &&
        node.content.front().type == QLatin1String("paper"))
        return velm::paper::plainText(node.content.front());
    QStringList lines;
    collectLines(node, lines);
    // Trimming drops blank lines at both ends, and also the indentation of the first line.
    return lines.join(QLatin1Char('\n')).trimmed();
}

// The limit includes the ellipsis: "abcdef" with 4 gives "abc" and the ellipsis. White space is
// collapsed first, so even a text that fits can come back changed.
QString elide(const QString &text, int maxCodePoints)
{
    if (maxCodePoints < 1)
        return {};
    const QString simple = text.simplified();
    qsizetype count = 0;
    qsizetype cut = -1; // code unit index where the first n - 1 code points end
    for (qsizetype i = 0; i < simple.size(); ++i) {
        if (count == maxCodePoints - 1)
            cut = i;
        // A surrogate pair counts as one code point, and skipping its low half here keeps the cut
        // from falling inside it.
        if (simple.at(i).isHighSurrogate() && i + 1 < simple.size() && simple.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    if (count <= maxCodePoints)
        return simple;
    return simple.left(cut) + QChar(0x2026);
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        // The \r has already ended the line, so the \n after it only moves the start: "a\r\nb"
        // gives "a" and "b" with no empty line between.
        if (u == u'\n' && i > 0 && text.at(i - 1) == QLatin1Char('\r')) {
            start = i + 1;
            continue;
        }
        if (isLineBreak(text.at(i))) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // Runs for every text, so the list is never empty: an empty text gives one empty line, and a
    // text ending in a line break gets an empty last line.
    lines.append(text.mid(start));
    return lines;
}

} // namespace velm::doc
