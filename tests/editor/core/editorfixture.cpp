#include "editorfixture.h"

#include "document/blockconversion.h"
#include "document/parse.h"
#include "editor/core/textproperty.h"

#include <QJsonDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace editorfixture {

namespace {

const QChar kLineSeparator(0x2028);
const QChar kObject(0xFFFC);

} // namespace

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
    QTextCursor cursor(&document);
    bool first = true;
    for (const velm::blocks::Block &block : blocks) {
        QTextBlockFormat format;
        velm::editor::writeBlock(format, block);
        format = velm::editor::applyBlockLayout(format, block, style);
        const QTextCharFormat plain = velm::editor::applyMarks({}, block, style);
        if (first) {
            cursor.setBlockFormat(format);
            cursor.setBlockCharFormat(plain);
            first = false;
        } else {
            cursor.insertBlock(format, plain);
        }
        if (block.kind == velm::blocks::BlockKind::node) {
            QTextCharFormat object = plain;
            object.setObjectType(velm::editor::kAtomObjectType);
            cursor.insertText(QString(kObject), object);
            continue;
        }
        for (const velm::blocks::Run &run : block.runs) {
            if (run.hardBreak) {
                cursor.insertText(QString(kLineSeparator), plain);
                continue;
            }
            QString text = run.text;
            text.replace(QLatin1String("\r\n"), QString(kLineSeparator));
            text.replace(u'\n', kLineSeparator).replace(u'\r', kLineSeparator);
            cursor.insertText(text, velm::editor::applyMarks(run.marks, block, style));
        }
    }
}

velm::blocks::BlockList takeBlocks(const QTextDocument &document)
{
    velm::blocks::BlockList blocks;
    for (QTextBlock textBlock = document.begin(); textBlock.isValid(); textBlock = textBlock.next()) {
        velm::blocks::Block block = velm::editor::readBlock(textBlock.blockFormat());
        const bool code = block.kind == velm::blocks::BlockKind::codeBlock;
        if (block.kind != velm::blocks::BlockKind::node) {
            for (auto it = textBlock.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QList<velm::doc::Mark> marks = velm::editor::readMarks(fragment.charFormat());
                const QStringList pieces = fragment.text().split(kLineSeparator);
                for (qsizetype i = 0; i < pieces.size(); ++i) {
                    if (i > 0 && !code)
                        block.runs.append({QString(), {}, true});
                    QString text = (i > 0 && code ? QStringLiteral("\n") : QString()) + pieces.at(i);
                    if (text.isEmpty())
                        continue;
                    if (!block.runs.isEmpty() && !block.runs.constLast().hardBreak &&
                        block.runs.constLast().marks == marks)
                        block.runs.last().text += text;
                    else
                        block.runs.append({text, marks, false});
                }
            }
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

velm::blocks::BlockList blocksOf(const QByteArray &documentJson)
{
    const velm::doc::ParseResult parsed = velm::doc::parse(QJsonDocument::fromJson(documentJson).object());
    if (!parsed.document) {
        qWarning("document does not parse: %s", qPrintable(parsed.error));
        return {};
    }
    return velm::blocks::fromDocument(*parsed.document);
}

std::optional<velm::editor::ResourceInfo> FakeResources::resource(const QString &id)
{
    ++lookups;
    const auto it = records.constFind(id);
    if (it == records.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace editorfixture
