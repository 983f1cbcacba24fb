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

SpellingHighlighter::SpellingHighlighter(QTextDocument *document, SpellChecker *checker, QObject *parent)
    : QObject(parent ? parent : document), document(document), checker(checker)
{
    slice.setSingleShot(true);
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
    waiting.clear();
    emit cleared();
}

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
    const auto found = results.constFind(block.text());
    return found == results.cend() ? QList<SpellingRange>() : shownRanges(block, *found);
}

QList<SpellingRange> SpellingHighlighter::rangesToUnderline(const QTextBlock &block, const QString &text,
                                                            SpellChecker &checker)
{
    this->checker = &checker;
    if (text.isEmpty() || !checker.isActive() || isCodeBlock(block))
        return {};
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
    while (!waiting.isEmpty() && clock.elapsed() < sliceMilliseconds) {
        const auto [number, text] = waiting.takeFirst();
        const QTextBlock block = document ? document->findBlockByNumber(number) : QTextBlock();
        // A paragraph edited or moved since it was queued was queued again under its new text.
        if (!block.isValid() || block.text() != text)
            continue;
        if (!results.contains(text)) {
            if (results.size() >= resultLimit)
                results.clear();
            results.insert(text, spelling.isActive() ? spelling.check(text) : QList<SpellingRange>());
        }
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
