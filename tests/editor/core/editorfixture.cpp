/*
 * Turns JSON text and block lists into documents for the editor tests, and turns the results back
 * into values that are easy to compare. JSON is parsed into a document, which is then printed as
 * compact text or laid out as blocks; blocks go into a QTextDocument and are read out again. The
 * free functions keep no state between calls, while the resource provider counts its lookups.
 */
#include "editorfixture.h"

#include "document/blockconversion.h"
#include "document/json.h"
#include "document/parse.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QJsonDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextDocument>

namespace editorfixture {

QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
    return palette;
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::Text, QColor(230, 230, 230));
    palette.setColor(QPalette::Highlight, QColor(96, 205, 255));
    return palette;
}

void putBlocks(QTextDocument &document, const velm::blocks::BlockList &blocks,
               const velm::editor::Style &style)
{
    velm::editor::buildTextDocument(&document, blocks, style);
}

velm::blocks::BlockList takeBlocks(const QTextDocument &document)
{
    // Code blocks keep their line breaks as text, the way the document model lays them out.
    velm::blocks::BlockList blocks = velm::editor::textDocumentBlocks(document);
    for (velm::blocks::Block &block : blocks) {
        if (block.kind != velm::blocks::BlockKind::codeBlock)
            continue;
        QList<velm::blocks::Run> runs;
        // A hard break turns into an unmarked newline, and neighbours with equal marks are joined,
        // so the unmarked runs "a", break, "b" come out as the single run "a\nb".
        for (velm::blocks::Run run : std::as_const(block.runs)) {
            if (run.hardBreak)
                run = {QStringLiteral("\n"), {}, false};
            if (!runs.isEmpty() && runs.constLast().marks == run.marks)
                runs.last().text += run.text;
            else
                runs.append(run);
        }
        block.runs = runs;
    }
    return blocks;
}

QByteArray docJson(const QByteArray &content)
{
    return R"({"type":"doc","content":[)" + content + "]}";
}

QByteArray paragraphJson(const QByteArray &text)
{
    // The text goes in as it is, so a quote or backslash in it must already be escaped for JSON.
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}

velm::doc::Node parsedDocument(const QByteArray &json)
{
    const velm::doc::ParseResult result = velm::doc::parse(QJsonDocument::fromJson(json).object());
    if (!result.document)
        qFatal("fixture does not parse: %s (%s)", qPrintable(result.error), json.constData());
    return *result.document;
}

QByteArray canonicalJson(const velm::doc::Node &node)
{
    return velm::json::compact(node.toJson());
}

velm::blocks::BlockList blocksOf(const QByteArray &documentJson)
{
    const velm::doc::ParseResult parsed = velm::doc::parse(QJsonDocument::fromJson(documentJson).object());
    // A text that does not parse gives a warning and an empty list here, where parsedDocument()
    // ends the run.
    if (!parsed.document) {
        qWarning("document does not parse: %s", qPrintable(parsed.error));
        return {};
    }
    return velm::blocks::fromDocument(*parsed.document);
}

std::optional<velm::editor::ResourceInfo> FakeResources::resource(const QString &id)
{
    // Counted before the search, so requests for unknown ids count too.
    ++lookups;
    const auto it = records.constFind(id);
    if (it == records.constEnd())
        return std::nullopt;
    return *it;
}

QStringList underlinedWords(const QTextDocument &document)
{
    QStringList words;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // These are the formats laid over the block's layout, not the character formats stored in
        // the text. Their start counts from the beginning of the block, which is why it fits mid()
        // directly.
        for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
            if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                words.append(block.text().mid(range.start, range.length));
        }
    }
    return words;
}

} // namespace editorfixture
