/*
 * Supplies the underlines for misspelled words from cached results and does the full checks later,
 * on a zero-interval timer. While a block is formatted, rangesToUnderline answers from the cache
 * or queues the block; checkSlice then works through the queue and emits checked for each block
 * whose text still matches. Short paragraphs share results by text, while long ones keep one
 * result per block number, which recheckChange patches after an edit. Whether a word lies in code
 * or a link is decided on each lookup, not stored.
 */
#include "editor/core/spelling/spellinghighlighter.h"

#include "editor/companions/highlight/codehighlighter.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QElapsedTimer>
#include <QTextDocument>

namespace velm::editor {

namespace {

// How long one slice may check before it gives the event loop back.
constexpr qint64 sliceMilliseconds = 8;
// Results kept before the cache starts over.
constexpr qsizetype resultLimit = 20000;
// Paragraphs from this length on are checked again only around a change, and the change's words
// are checked at once; what a key changes beyond that window is left to a slice.
constexpr qsizetype longParagraph = 4096;
// Bounds the text checked at once during formatting; a wider change makes recheckChange give up.
constexpr qsizetype changeWindow = 4096;

bool excludesSpelling(const QTextCharFormat &format)
{
    if (format.isAnchor())
        return true;
    for (const velm::doc::Mark &mark : readMarks(format)) {
        if (mark.type == QLatin1String("code") || mark.type == QLatin1String("link"))
            return true;
    }
    return false;
}

} // namespace

// Strips the common prefix and suffix, widens what is left to white space and checks only that.
// From "a teh cat" to "a tehx cat" the prefix is 5 and the suffix 4, so the window is 2 to 6,
// "tehx"; old ranges ending by 2 stay, and those starting at 5 or later move by 1.
std::optional<QList<SpellingRange>> recheckChange(const QString &before, const QList<SpellingRange> &found,
                                                  const QString &after, const SpellChecker &checker)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before.at(prefix) == after.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    // Stopping at shorter - prefix keeps the two from overlapping: "aa" to "aaa" has prefix 2, so
    // the suffix must be 0.
    while (suffix < shorter - prefix && before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    // Words never hold white space, so a window cut at white space checks the same words a whole
    // check would.
    qsizetype start = prefix;
    while (start > 0 && !after.at(start - 1).isSpace()) {
        // Tested inside the loop so that a huge run without white space is not walked to its end.
        if (prefix - start > changeWindow)
            return std::nullopt;
        --start;
    }
    qsizetype end = after.size() - suffix;
    while (end < after.size() && !after.at(end).isSpace()) {
        if (end - start > changeWindow)
            return std::nullopt;
        ++end;
    }
    if (end - start > changeWindow)
        return std::nullopt;
    const qsizetype shift = after.size() - before.size();
    // From end on both texts are the same, so this is the window's end in the old text.
    const qsizetype oldEnd = end - shift;
    QList<SpellingRange> result;
    for (const SpellingRange &range : found) {
        if (range.start + range.length <= start)
            result.append(range);
    }
    for (SpellingRange range : checker.check(after.mid(start, end - start))) {
        range.start += int(start);
        result.append(range);
    }
    for (SpellingRange range : found) {
        if (range.start >= oldEnd) {
            range.start += int(shift);
            result.append(range);
        }
    }
    return result;
}

SpellingHighlighter::SpellingHighlighter(QTextDocument *document, SpellChecker *checker, QObject *parent)
    : QObject(parent ? parent : document), document(document), checker(checker)
{
    slice.setSingleShot(true);
    // With an interval of 0 the slice runs once the event loop has handled what is pending.
    slice.setInterval(0);
    connect(&slice, &QTimer::timeout, this, &SpellingHighlighter::checkSlice);
}

SpellChecker &SpellingHighlighter::spellChecker() const
{
    return checker ? *checker : SpellChecker::instance();
}

void SpellingHighlighter::recheck()
{
    results.clear();
    longResults.clear();
    waiting.clear();
    // Emitted after the caches are empty, since a block formatted in response must not find an old
    // result.
    emit cleared();
}

// Filters by the block's present formatting. Cached results are shared by text, and the same words
// may be a link in one paragraph and plain in another.
QList<SpellingRange> SpellingHighlighter::shownRanges(const QTextBlock &block,
                                                      const QList<SpellingRange> &found) const
{
    QList<SpellingRange> shown;
    for (const SpellingRange &range : found) {
        bool excluded = false;
        for (auto it = block.begin(); !it.atEnd() && !excluded; ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = fragment.position() - block.position();
            const int end = start + fragment.length();
            // Both ranges exclude their end, so a link that ends exactly where the word starts
            // does not exclude it.
            if (start < range.start + range.length && range.start < end)
                excluded = excludesSpelling(fragment.charFormat());
        }
        if (!excluded)
            shown.append(range);
    }
    return shown;
}

QList<SpellingRange> SpellingHighlighter::underlinedRanges(const QTextBlock &block) const
{
    if (!spellChecker().isActive() || isCodeBlock(block))
        return {};
    const QString text = block.text();
    if (text.size() >= longParagraph) {
        // Block numbers shift when paragraphs are added or removed, so the kept text must match
        // before its result counts.
        const auto kept = longResults.constFind(block.blockNumber());
        return kept != longResults.cend() && kept->text == text ? shownRanges(block, kept->found)
                                                                 : QList<SpellingRange>();
    }
    const auto found = results.constFind(text);
    return found == results.cend() ? QList<SpellingRange>() : shownRanges(block, *found);
}

QList<SpellingRange> SpellingHighlighter::rangesToUnderline(const QTextBlock &block, const QString &text,
                                                            SpellChecker &checker)
{
    // Remembered because checkSlice runs later, without a caller to hand it a checker.
    this->checker = &checker;
    if (text.isEmpty() || !checker.isActive() || isCodeBlock(block))
        return {};
    if (text.size() >= longParagraph) {
        const auto kept = longResults.find(block.blockNumber());
        if (kept != longResults.end()) {
            if (kept->text == text)
                return shownRanges(block, kept->found);
            // When the change is too wide the old result stays in place, and the paragraph is
            // queued below for a full check.
            if (std::optional<QList<SpellingRange>> found = recheckChange(kept->text, kept->found, text, checker)) {
                kept->text = text;
                kept->found = std::move(*found);
                return shownRanges(block, kept->found);
            }
        }
    }
    const auto found = results.constFind(text);
    if (found != results.cend())
        return shownRanges(block, *found);
    waiting.append({block.blockNumber(), text});
    if (!slice.isActive())
        slice.start();
    return {};
}

void SpellingHighlighter::checkSlice()
{
    QElapsedTimer clock;
    clock.start();
    SpellChecker &spelling = spellChecker();
    // The clock is read between paragraphs, so one that has been started is always finished.
    while (!waiting.isEmpty() && clock.elapsed() < sliceMilliseconds) {
        const auto [number, text] = waiting.takeFirst();
        const QTextBlock block = document ? document->findBlockByNumber(number) : QTextBlock();
        // A paragraph edited or moved since it was queued was queued again under its new text.
        if (!block.isValid() || block.text() != text)
            continue;
        if (text.size() >= longParagraph)
            longResults.insert(number, {text, spelling.isActive() ? spelling.check(text) : QList<SpellingRange>()});
        else if (!results.contains(text))
        {
            // Dropping everything needs no record of age; paragraphs formatted later are simply
            // queued again.
            if (results.size() >= resultLimit)
                results.clear();
            results.insert(text, spelling.isActive() ? spelling.check(text) : QList<SpellingRange>());
        }
        // Also emitted when the result was there already: of two queued paragraphs with equal
        // text, the second still waits for its underline.
        emit checked(block);
    }
    if (!waiting.isEmpty())
        slice.start();
}

void NoteEditor::recheckSpelling()
{
    highlighter->spelling()->recheck();
}

} // namespace velm::editor
