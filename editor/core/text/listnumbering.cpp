#include "editor/core/text/listnumbering.h"

#include "editor/core/text/textproperty.h"

#include <QHash>
#include <QObject>
#include <QTextBlock>
#include <QTextDocument>
#include <utility>

namespace velm::editor {

namespace {

const QString cacheName = QStringLiteral("velmListNumbering");

// Lives as a child of its document. A format index can be reused after the document is cleared,
// so each entry keeps its format and is only trusted while that still matches.
class NumberingCache : public QObject {
public:
    explicit NumberingCache(QObject *document) : QObject(document) { setObjectName(cacheName); }
    QHash<int, std::pair<QTextBlockFormat, ListNumbering>> formats;
};

ListNumbering readNumbering(const QTextBlockFormat &format)
{
    const velm::blocks::Block record = readBlock(format);
    ListNumbering numbering;
    if (record.continuation || record.levels.isEmpty() ||
        record.levels.constLast().kind != velm::blocks::LevelKind::ordered)
        return numbering;
    numbering.ordered = true;
    numbering.id = record.levels.constLast().id;
    numbering.start = record.levels.constLast().start;
    return numbering;
}

} // namespace

ListNumbering listNumbering(const QTextBlock &block)
{
    auto *document = const_cast<QTextDocument *>(block.document());
    const QTextBlockFormat format = block.blockFormat();
    if (!document)
        return readNumbering(format);
    auto *cache =
        static_cast<NumberingCache *>(document->findChild<QObject *>(cacheName, Qt::FindDirectChildrenOnly));
    if (!cache)
        cache = new NumberingCache(document);
    const int index = block.blockFormatIndex();
    const auto found = cache->formats.constFind(index);
    if (found != cache->formats.constEnd() && found->first == format)
        return found->second;
    const ListNumbering numbering = readNumbering(format);
    cache->formats.insert(index, {format, numbering});
    return numbering;
}

} // namespace velm::editor
