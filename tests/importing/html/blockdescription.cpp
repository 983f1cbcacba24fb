#include "blockdescription.h"

#include "document/blockconversion.h"
#include "document/parse.h"

#include <QHash>
#include <QStringList>
#include <memory>

namespace {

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
        out +=
            QLatin1Char('[') + marks.join(QLatin1Char(',')) + QLatin1Char('|') + run.text + QLatin1Char(']');
    }
    return out;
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
        return QStringLiteral("code(%1)")
            .arg(block.language.isNull() ? QStringLiteral("-") : block.language.toString());
    case BlockKind::caption:
        return QStringLiteral("caption");
    case BlockKind::node:
        return block.objectType();
    }
    return QString();
}

} // namespace

QString describeBlocks(const velm::blocks::BlockList &blocks)
{
    QHash<QString, int> numbers;
    QStringList lines;
    for (const velm::blocks::Block &block : blocks) {
        QStringList path;
        for (const velm::blocks::Level &level : block.levels) {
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
        if (block.continuation)
            line += QLatin1Char('+');
        if (block.checked)
            line += QStringLiteral("[x]");
        line += kindText(block);
        if (!block.textAlign.isEmpty())
            line += QLatin1Char('@') + block.textAlign;
        const QString text = runsText(block.runs);
        if (!text.isEmpty())
            line += QLatin1Char(':') + text;
        lines.append(line);
    }
    return lines.join(QLatin1String(" ; "));
}

QString documentProblem(const velm::blocks::BlockList &blocks)
{
    velm::blocks::ToDocumentOptions options;
    options.newId = countingOptions().idGenerator;
    const velm::doc::Node document = velm::blocks::toDocument(blocks, options);
    const velm::doc::ParseResult parsed = velm::doc::parse(document.toJson());
    return parsed.document ? QString() : parsed.error;
}

velm::html::ImportOptions countingOptions()
{
    velm::html::ImportOptions options;
    auto next = std::make_shared<quint64>(0);
    options.idGenerator = [next] {
        return QStringLiteral("018f0000-0000-7000-8000-%1").arg(++*next, 12, 16, QLatin1Char('0'));
    };
    return options;
}

QString importedFragment(const QString &html)
{
    return describeBlocks(velm::html::importFragment(html, countingOptions()));
}
