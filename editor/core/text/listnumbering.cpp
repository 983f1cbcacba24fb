/*
 * Works out the numbers that ordered list items show and the facts a paint needs of a paragraph,
 * both from its block format. Parsed formats are remembered by index in a cache object that is a
 * child of the document. Numbers come from a running count that starts at the top, stops after the
 * paragraph asked about and resumes there on a later call; the document's change signal cuts it
 * back. A paint uses a table of its own, indexed the same way.
 */
#include "editor/core/text/listnumbering.h"

#include "editor/core/text/textproperty.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <utility>
#include <vector>

namespace velm::editor {

namespace {

const QString cacheName = QStringLiteral("velmListNumbering");

// Lives as a child of its document. A format index can be reused after the document is cleared,
// so each entry keeps its format and is only trusted while that still matches.
class NumberingCache : public QObject {
public:
    explicit NumberingCache(QTextDocument *document) : QObject(document)
    {
        setObjectName(cacheName);
        connect(document, &QTextDocument::contentsChange, this,
                [this, document](int from, int, int) { forgetFrom(document, from); });
    }

    // Appended in document order, so the items stay sorted by position; both binary searches over
    // them depend on that.
    struct Item {
        int position = 0;
        QString id;
        qint64 number = 0;
    };

    struct Facts {
        ListNumbering numbering;
        bool decorated = false;
    };

    QHash<int, std::pair<QTextBlockFormat, Facts>> formats;
    // The ordered items among the paragraphs before counted, in document order, and the last
    // number of each list there.
    std::vector<Item> items;
    // The start of the first paragraph not counted yet.
    int counted = 0;
    QHash<QString, qint64> last;

private:
    // Everything from the paragraph holding from down may have moved or changed its format.
    void forgetFrom(QTextDocument *document, int from)
    {
        // An edit inside a paragraph cuts at that paragraph's start, since its own format may have
        // changed. With 30 positions counted, a change at 14 in a paragraph starting at 10 leaves
        // only the items before 10.
        const QTextBlock block = document->findBlock(from);
        const int cut = block.isValid() ? std::min(from, block.position()) : from;
        if (cut >= counted)
            return;
        counted = cut;
        items.erase(std::lower_bound(items.begin(), items.end(), cut,
                                     [](const Item &item, int at) { return item.position < at; }),
                    items.end());
        // Rebuilt from the items that remain, because a dropped item may have held its list's last
        // number. Later items overwrite earlier ones of the same list.
        last.clear();
        for (const Item &item : items)
            last.insert(item.id, item.number);
    }
};

NumberingCache::Facts readFacts(const QTextBlockFormat &format)
{
    using velm::blocks::LevelKind;
    const velm::blocks::Block record = readBlock(format);
    NumberingCache::Facts facts;
    for (const velm::blocks::Level &level : record.levels)
        facts.decorated |= level.kind == LevelKind::quote || level.kind == LevelKind::callout;
    // A further paragraph of a list item has no marker of its own, so it isn't counted and keeps
    // the default start of 1.
    if (record.continuation || record.levels.isEmpty())
        return facts;
    const velm::blocks::Level &innermost = record.levels.constLast();
    facts.decorated |= velm::blocks::isListKind(innermost.kind);
    if (innermost.kind != LevelKind::ordered)
        return facts;
    facts.numbering.ordered = true;
    facts.numbering.id = innermost.id;
    facts.numbering.start = innermost.start;
    return facts;
}

NumberingCache *cacheOf(QTextDocument *document)
{
    // A paint asks for every paragraph in view, nearly always of one document, whose children
    // (its frames and lists) are many in a large note.
    static thread_local QPointer<NumberingCache> recent;
    // The pointer clears itself when the document deletes its children, so a new document at the
    // same address can't be taken for the old one.
    if (recent && recent->parent() == document)
        return recent;
    // Looked up by name as a plain QObject, since the class has no Q_OBJECT; the cast relies on no
    // other child of the document using this name.
    auto *cache =
        static_cast<NumberingCache *>(document->findChild<QObject *>(cacheName, Qt::FindDirectChildrenOnly));
    recent = cache ? cache : new NumberingCache(document);
    return recent;
}

NumberingCache::Facts factsIn(NumberingCache *cache, const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    const int index = block.blockFormatIndex();
    const auto found = cache->formats.constFind(index);
    if (found != cache->formats.constEnd() && found->first == format)
        return found->second;
    const NumberingCache::Facts facts = readFacts(format);
    cache->formats.insert(index, {format, facts});
    return facts;
}

NumberingCache::Facts factsOf(const QTextBlock &block)
{
    auto *document = const_cast<QTextDocument *>(block.document());
    return document ? factsIn(cacheOf(document), block) : readFacts(block.blockFormat());
}

} // namespace

ListNumbering listNumbering(const QTextBlock &block)
{
    return factsOf(block).numbering;
}

PaintedParagraphs::PaintedParagraphs(const QTextDocument *document)
    : formats(document ? document->allFormats() : QList<QTextFormat>()), facts(size_t(formats.size()), unread)
{
}

unsigned char PaintedParagraphs::factsOf(const QTextBlock &block)
{
    const auto readOf = [](const QTextBlockFormat &format) -> unsigned char {
        const bool code = format.intProperty(TextProperty::BlockKind) == int(velm::blocks::BlockKind::codeBlock);
        // The read bit keeps a plain paragraph's value at 1 instead of 0, so its format isn't
        // parsed again. A code block inside a quote gives 1 + 2 + 4 = 7.
        return read | (readFacts(format).decorated ? decoratedFact : 0) | (code ? codeFact : 0);
    };
    if (!block.isValid())
        return unread;
    const int index = block.blockFormatIndex();
    if (index < 0 || index >= formats.size())
        return readOf(block.blockFormat());
    unsigned char &known = facts[size_t(index)];
    if (known == unread)
        known = readOf(formats.at(index).toBlockFormat());
    return known;
}

bool PaintedParagraphs::decorated(const QTextBlock &block)
{
    return factsOf(block) & decoratedFact;
}

bool PaintedParagraphs::codeBlock(const QTextBlock &block)
{
    return factsOf(block) & codeFact;
}

qint64 orderedNumber(const QTextBlock &block)
{
    auto *document = const_cast<QTextDocument *>(block.document());
    if (!document)
        return readFacts(block.blockFormat()).numbering.start;
    NumberingCache *cache = cacheOf(document);
    const int position = block.position();
    // Resumes where the last call stopped and runs through the paragraph asked about; for one
    // already counted the loop body doesn't run.
    for (QTextBlock next = document->findBlock(cache->counted); next.isValid() && cache->counted <= position;
         next = next.next()) {
        if (const ListNumbering numbering = factsIn(cache, next).numbering; numbering.ordered) {
            const auto previous = cache->last.constFind(numbering.id);
            // The start counts only for the first item of a list. One starting at 3 numbers its
            // items 3, 4, 5, even with items of another id between them.
            const qint64 n = previous == cache->last.constEnd() ? numbering.start : *previous + 1;
            cache->last.insert(numbering.id, n);
            cache->items.push_back({next.position(), numbering.id, n});
        }
        // The length includes the paragraph separator, so this is where the next paragraph starts.
        cache->counted = next.position() + next.length();
    }
    const auto found = std::lower_bound(cache->items.begin(), cache->items.end(), position,
                                        [](const NumberingCache::Item &item, int at) { return item.position < at; });
    if (found != cache->items.end() && found->position == position)
        return found->number;
    // Reached for a paragraph that isn't an ordered item, which gets the default start of 1.
    return listNumbering(block).start;
}

} // namespace velm::editor
