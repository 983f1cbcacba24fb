/*
 * Turns imported blocks and document nodes into short strings, so that a test can compare a whole
 * import with one line of text. describeBlocks walks the list in order and writes the containers,
 * the kind and the runs of each block; for tables and process diagrams it goes on into nodeText,
 * which descends through the node's JSON. Runs and JSON text share markText, so a mark looks the
 * same on both routes. Container ids are replaced by numbers in order of appearance, and
 * countingOptions supplies repeatable ids to the import and to the document check.
 */
#include "blockdescription.h"

#include "document/blockconversion.h"
#include "document/parse.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <memory>

namespace {

// The link test comes first, so a link always shows its target. Any other mark with a color
// attribute shows that, as in "highlight=#FFFF00", and the rest give their bare type, such as
// "bold".
QString markText(const velm::doc::Mark &mark)
{
    if (mark.type == QLatin1String("link"))
        return QStringLiteral("link=") + mark.attrs.value(QLatin1String("href")).toString();
    if (mark.attrs.contains(QLatin1String("color")))
        return mark.type + QLatin1Char('=') + mark.attrs.value(QLatin1String("color")).toString();
    return mark.type;
}

QString runsText(const QList<velm::blocks::Run> &runs)
{
    QString out;
    for (const velm::blocks::Run &run : runs) {
        // A hard break stands for itself: text or marks on such a run are not written.
        if (run.hardBreak) {
            out += QStringLiteral("<br>");
            continue;
        }
        if (run.marks.isEmpty()) {
            out += run.text;
            continue;
        }
        QStringList marks;
        for (const velm::doc::Mark &mark : run.marks)
            marks.append(markText(mark));
        // The text is not escaped, so plain text "[edit]" looks much like a marked run. The bar
        // after the mark names tells them apart: bold "Hi" gives "[bold|Hi]".
        out +=
            QLatin1Char('[') + marks.join(QLatin1Char(',')) + QLatin1Char('|') + run.text + QLatin1Char(']');
    }
    return out;
}

// Declared ahead because nodeText and childrenText call each other.
QString nodeText(const QJsonObject &node);

// A node without content gives an empty string, since a missing value reads as an empty array.
QString childrenText(const QJsonObject &node, const QString &separator)
{
    QStringList parts;
    for (const QJsonValue &child : node.value(QLatin1String("content")).toArray())
        parts.append(nodeText(child.toObject()));
    return parts.join(separator);
}

// The JSON counterpart of runsText, for text inside table cells, diagram steps and code blocks. A
// child that is neither a hard break nor text adds an empty string.
QString inlineText(const QJsonObject &node)
{
    QString out;
    for (const QJsonValue &value : node.value(QLatin1String("content")).toArray()) {
        const QJsonObject child = value.toObject();
        if (child.value(QLatin1String("type")).toString() == QLatin1String("hardBreak")) {
            out += QStringLiteral("<br>");
            continue;
        }
        const QString text = child.value(QLatin1String("text")).toString();
        const QJsonArray marks = child.value(QLatin1String("marks")).toArray();
        if (marks.isEmpty()) {
            out += text;
            continue;
        }
        QStringList names;
        for (const QJsonValue &mark : marks) {
            const QJsonObject object = mark.toObject();
            names.append(markText(velm::doc::Mark{object.value(QLatin1String("type")).toString(),
                                                  object.value(QLatin1String("attrs")).toObject()}));
        }
        out += QLatin1Char('[') + names.join(QLatin1Char(',')) + QLatin1Char('|') + text + QLatin1Char(']');
    }
    return out;
}

// Tables and diagrams by their content: rows split by " / ", cells by " | ", a header cell marked
// "!", spans as (colspan x rowspan), a formula as "=..." before a space, cell paragraphs split by
// "¶" with "@align" in front; other nodes as type[children].
QString nodeText(const QJsonObject &node)
{
    // Example: a row with one header cell "A" over two columns, then a row with cells 1 and 2,
    // gives "{!(2x1)A / 1 | 2}".
    const QString type = node.value(QLatin1String("type")).toString();
    const QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
    if (type == QLatin1String("table"))
        return QLatin1Char('{') + childrenText(node, QStringLiteral(" / ")) + QLatin1Char('}');
    if (type == QLatin1String("tableRow"))
        return childrenText(node, QStringLiteral(" | "));
    if (type == QLatin1String("tableCell") || type == QLatin1String("tableHeader")) {
        QString out = type == QLatin1String("tableHeader") ? QStringLiteral("!") : QString();
        const int colspan = attrs.value(QLatin1String("colspan")).toInt(1);
        const int rowspan = attrs.value(QLatin1String("rowspan")).toInt(1);
        // Both numbers are written as soon as one differs from 1, so the order is never in doubt.
        // Absent spans count as 1 and stay hidden.
        if (colspan != 1 || rowspan != 1)
            out += QStringLiteral("(%1x%2)").arg(colspan).arg(rowspan);
        if (attrs.value(QLatin1String("formula")).isString())
            out += attrs.value(QLatin1String("formula")).toString() + QLatin1Char(' ');
        return out + childrenText(node, QStringLiteral("¶"));
    }
    if (type == QLatin1String("paragraph")) {
        const QString align = attrs.value(QLatin1String("textAlign")).toString();
        return (align.isEmpty() ? QString() : QLatin1Char('@') + align + QLatin1Char(':')) + inlineText(node);
    }
    if (type == QLatin1String("processDiagram")) {
        QString out = attrs.value(QLatin1String("direction")).toString() == QLatin1String("down")
                          ? QStringLiteral("(down)")
                          : QString();
        return out + QLatin1Char('{') + childrenText(node, QStringLiteral(" / ")) + QLatin1Char('}');
    }
    if (type == QLatin1String("processStep")) {
        // Works on a copy from which a null color and an unset filled are taken out, so a default
        // step shows just ":" and its text. Other attributes stay, which makes an unexpected one
        // visible in the comparison.
        QJsonObject shown = attrs;
        if (shown.value(QLatin1String("color")).isNull())
            shown.remove(QStringLiteral("color"));
        if (!shown.value(QLatin1String("filled")).toBool())
            shown.remove(QStringLiteral("filled"));
        QString out = shown.isEmpty() ? QString()
                                      : QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
        return out + QLatin1Char(':') + inlineText(node);
    }
    if (type == QLatin1String("codeBlock"))
        return QStringLiteral("code[") + inlineText(node) + QLatin1Char(']');
    // The fallback for any other node keeps the nesting but drops the attributes.
    return type + QLatin1Char('[') + childrenText(node, QStringLiteral(",")) + QLatin1Char(']');
}

QString kindText(const velm::blocks::Block &block)
{
    using velm::blocks::BlockKind;
    switch (block.kind) {
    case BlockKind::paragraph:
        return QStringLiteral("p");
    case BlockKind::heading:
        return QStringLiteral("h%1").arg(block.level);
    case BlockKind::codeBlock:
        // A null language gives "-", which keeps it apart from a language that is an empty string.
        return QStringLiteral("code(%1)")
            .arg(block.language.isNull() ? QStringLiteral("-") : block.language.toString());
    case BlockKind::caption:
        return QStringLiteral("caption");
    case BlockKind::node: {
        // Only tables and process diagrams are written with their content; another node, such as a
        // horizontalRule, shows its type alone.
        const QString type = block.objectType();
        if (type == QLatin1String("table") || type == QLatin1String("processDiagram"))
            return type + nodeText(block.node.toObject());
        return type;
    }
    }
    return QString();
}

} // namespace

QString describeBlocks(const velm::blocks::BlockList &blocks)
{
    // One count runs through all container kinds and the whole list. Blocks in the same container
    // share its number, and a new container takes the next one, hence t1, then b2, then c3.
    QHash<QString, int> numbers;
    QStringList lines;
    for (const velm::blocks::Block &block : blocks) {
        QStringList path;
        for (const velm::blocks::Level &level : block.levels) {
            // Indexed by the numeric value of LevelKind, so the letters must stay in the order of
            // its enumerators, and a new kind needs an entry here.
            static const char *letters[] = {"b", "o", "t", "q", "c", "g"};
            if (!numbers.contains(level.id))
                numbers.insert(level.id, int(numbers.size()) + 1);
            QString part = QLatin1String(letters[int(level.kind)]) + QString::number(numbers.value(level.id));
            if (level.kind == velm::blocks::LevelKind::ordered && level.start != 1)
                part += QStringLiteral("(%1)").arg(level.start);
            if (level.type.isString())
                part += QStringLiteral("[%1]").arg(level.type.toString());
            if (level.kind == velm::blocks::LevelKind::callout)
                part += QStringLiteral("(%1)").arg(level.tone);
            if (level.kind == velm::blocks::LevelKind::toggle && !level.open)
                part += QStringLiteral("(closed)");
            path.append(part);
        }
        QString line = path.join(QLatin1Char('/'));
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        // The order of the parts is fixed, because expected strings spell it out: path, "+",
        // "[x]", kind, alignment, text. A ticked task reads "t1 [x]p:Book".
        if (block.continuation)
            line += QLatin1Char('+');
        if (block.checked)
            line += QStringLiteral("[x]");
        line += kindText(block);
        if (!block.textAlign.isEmpty())
            line += QLatin1Char('@') + block.textAlign;
        const QString text = runsText(block.runs);
        // An empty block ends without the colon, so it reads "p" and not "p:".
        if (!text.isEmpty())
            line += QLatin1Char(':') + text;
        lines.append(line);
    }
    return lines.join(QLatin1String(" ; "));
}

QString describeNode(const QJsonObject &node)
{
    return nodeText(node);
}

QString documentProblem(const velm::blocks::BlockList &blocks)
{
    velm::blocks::ToDocumentOptions options;
    // Copying the generator out of the temporary options is enough, since it holds its own share
    // of the counter.
    options.newId = countingOptions().idGenerator;
    const velm::doc::Node document = velm::blocks::toDocument(blocks, options);
    // The document goes through JSON and back, so it is the parser that judges the blocks, not the
    // code that built them.
    const velm::doc::ParseResult parsed = velm::doc::parse(document.toJson());
    return parsed.document ? QString() : parsed.error;
}

velm::html::ImportOptions countingOptions()
{
    velm::html::ImportOptions options;
    // The counter is shared, not copied: copies of these options go on with the same count instead
    // of repeating ids, and it lives as long as the last copy.
    auto next = std::make_shared<quint64>(0);
    options.idGenerator = [next] {
        // Twelve hex digits padded with zeros, raised before use: the first id ends in 1 and the
        // sixteenth in 10.
        return QStringLiteral("018f0000-0000-7000-8000-%1").arg(++*next, 12, 16, QLatin1Char('0'));
    };
    return options;
}

QString importedFragment(const QString &html)
{
    // Fresh options on each call start the ids from 1 again, so the result does not depend on
    // earlier imports.
    return describeBlocks(velm::html::importFragment(html, countingOptions()));
}
