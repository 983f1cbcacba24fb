#include "editor/companions/highlight/codehighlighter.h"

#include "editor/companions/highlight/highlighter.h"
#include "editor/companions/highlight/languages.h"
#include "editor/core/spelling/spellchecker.h"
#include "editor/core/spelling/spellinghighlighter.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <utility>

namespace velm::editor {

namespace {

// The language detection found for a code block.
class CodeData : public QTextBlockUserData {
public:
    QString language;
};

constexpr QChar keySeparator(0x1F);

// The block's own language, when it names one.
QString ownLanguage(const QTextBlock &block)
{
    const QJsonValue language = readBlock(block.blockFormat()).language;
    return language.isString() ? language.toString() : QString();
}

QString cacheKey(const QString &language, const QString &code)
{
    return language + keySeparator + code;
}

} // namespace

CodeHighlighter::CodeHighlighter(QTextDocument *document, std::function<bool()> isDark)
    : QSyntaxHighlighter(document), isDark(std::move(isDark)),
      spellingChecks(new SpellingHighlighter(document, nullptr, this))
{
    // A document reports its changes only once it has a layout: without one, edits of a document
    // no view shows yet would never be re-formatted.
    if (document)
        document->documentLayout();
    connect(spellingChecks, &SpellingHighlighter::checked, this, &CodeHighlighter::rehighlightOwnBlock);
    connect(spellingChecks, &SpellingHighlighter::cleared, this, &CodeHighlighter::rehighlightAll);
    cache.setMaxCost(512);
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(60);
    connect(&flushTimer, &QTimer::timeout, this, &CodeHighlighter::flushPending);
    layoutWait.setInterval(50);
    connect(&layoutWait, &QTimer::timeout, this, &CodeHighlighter::rehighlightLaidOut);
    connect(velm::highlight::Highlighter::instance(), &velm::highlight::Highlighter::finished, this,
            &CodeHighlighter::onFinished);
}

CodeHighlighter::~CodeHighlighter()
{
    for (auto it = outstanding.cbegin(); it != outstanding.cend(); ++it)
        velm::highlight::Highlighter::instance()->cancel(it.key());
}

QString CodeHighlighter::codeText(const QTextBlock &block)
{
    QString text = block.text();
    text.replace(QChar(0x2028), QLatin1Char('\n'));
    return text;
}

QString CodeHighlighter::requestedLanguage(const QTextBlock &block, const QString &code)
{
    const QString own = ownLanguage(block);
    if (!own.isEmpty())
        return own;
    if (code.count(QLatin1Char('\n')) < 2)
        return {};
    const auto *data = static_cast<const CodeData *>(block.userData());
    return data ? data->language : QString();
}

QString CodeHighlighter::languageOf(const QTextBlock &block) const
{
    const auto *data = block.isValid() ? static_cast<const CodeData *>(block.userData()) : nullptr;
    return data ? data->language : QString();
}

void CodeHighlighter::rehighlightAll()
{
    rehighlighting = true;
    rehighlight();
    rehighlighting = false;
}

bool CodeHighlighter::detachFromChanges()
{
    QTextDocument *text = document();
    if (!text || detached)
        return false;
    // Qt's highlighter takes the changes through this slot of its own; should it ever be named
    // otherwise, nothing is detached and the edit is formatted as any other.
    detached = QObject::disconnect(text, SIGNAL(contentsChange(int,int,int)), this,
                                   SLOT(_q_reformatBlocks(int,int,int)));
    return detached;
}

void CodeHighlighter::formatChanged(const QList<QTextBlock> &changed)
{
    QTextDocument *text = document();
    if (!text)
        return;
    // Inside the edit the new formats join its change, which Qt lays out as the edit ends.
    rehighlighting = true;
    for (const QTextBlock &block : changed) {
        if (block.isValid() && block.document() == text && !keepsNoFormats(block))
            rehighlightBlock(block);
    }
    rehighlighting = false;
}

bool CodeHighlighter::keepsNoFormats(const QTextBlock &block)
{
    // The results written down a table are mostly numbers, in cells that had nothing underlined:
    // Qt's pass over each (a cursor, an edit of its own) found nothing to change and was most of
    // the time the highlighter took after a key.
    if (isCodeBlock(block) || !block.layout() || !block.layout()->formats().isEmpty())
        return false;
    const QString text = block.text();
    if (!spellChecker || !spellChecker->isActive() || text.isEmpty())
        return true;
    return spellingChecks->rangesToUnderline(block, text, *spellChecker).isEmpty();
}

void CodeHighlighter::reattach()
{
    if (!detached)
        return;
    detached = false;
    if (QTextDocument *text = document())
        QObject::connect(text, SIGNAL(contentsChange(int,int,int)), this, SLOT(_q_reformatBlocks(int,int,int)),
                         Qt::UniqueConnection);
}

void CodeHighlighter::rehighlightOwnBlock(const QTextBlock &block)
{
    // Underlines and colours arrive from timers, while Qt may still be laying a freshly opened
    // note out a step at a time. Qt re-lays only the block whose formats change, passes over the
    // blocks below it that it has not reached yet as if they were laid out, and then counts the
    // note as done: they would stay blank. Laying the rest out at once would hold the window for
    // seconds in a long note: the block waits until Qt's own steps have finished.
    QTextDocument *text = document();
    if (text && !layoutFinished(text->documentLayout())) {
        waitingForLayout.append(block);
        if (!layoutWait.isActive())
            layoutWait.start();
        return;
    }
    rehighlighting = true;
    rehighlightBlock(block);
    rehighlighting = false;
}

void CodeHighlighter::rehighlightLaidOut()
{
    QTextDocument *text = document();
    if (text && !layoutFinished(text->documentLayout()))
        return;
    layoutWait.stop();
    const QList<QTextBlock> blocks = std::exchange(waitingForLayout, {});
    QSet<int> done;
    for (const QTextBlock &block : blocks) {
        // A block edited away meanwhile is no longer the document's.
        if (!text || !block.isValid() || block.document() != text || done.contains(block.blockNumber()))
            continue;
        done.insert(block.blockNumber());
        rehighlighting = true;
        rehighlightBlock(block);
        rehighlighting = false;
    }
}

void CodeHighlighter::markMisspellings(const QString &text)
{
    // Asked for every paragraph a change reaches, a table's cells among them: most have nothing
    // to underline, and making the format for them was most of the time.
    const QList<SpellingRange> ranges = spellingChecks->rangesToUnderline(currentBlock(), text, *spellChecker);
    if (ranges.isEmpty())
        return;
    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    underline.setUnderlineColor(QColor(220, 38, 38));
    for (const SpellingRange &range : ranges)
        setFormat(range.start, range.length, underline);
}

void CodeHighlighter::highlightBlock(const QString &text)
{
    const QTextBlock block = currentBlock();
    if (!isCodeBlock(block)) {
        if (spellChecker && spellChecker->isActive() && !text.isEmpty())
            markMisspellings(text);
        return;
    }
    if (text.isEmpty())
        return;
    const QString code = codeText(block);
    const QString key = cacheKey(requestedLanguage(block, code), code);
    const velm::highlight::Result *result = cache.object(key);
    if (!result) {
        if (!pendingBlocks.contains(block.fragmentIndex())) {
            pendingBlocks.insert(block.fragmentIndex());
            pending.append(block);
        }
        flushTimer.start();
        return;
    }
    const bool dark = isDark && isDark();
    for (const velm::highlight::Span &span : result->spans) {
        const QColor color = velm::highlight::scopeColor(span.scope, dark);
        if (!color.isValid() || span.start + span.length > text.size())
            continue;
        QTextCharFormat format;
        format.setForeground(QBrush(color));
        setFormat(span.start, span.length, format);
    }
    if (ownLanguage(block).isEmpty() && !result->language.isEmpty()) {
        auto *data = static_cast<CodeData *>(currentBlockUserData());
        if (!data) {
            data = new CodeData;
            setCurrentBlockUserData(data);
        }
        data->language = result->language;
    }
}

void CodeHighlighter::flushPending()
{
    const QList<QTextBlock> blocks = std::exchange(pending, {});
    pendingBlocks.clear();
    velm::highlight::Highlighter *service = velm::highlight::Highlighter::instance();
    for (const QTextBlock &block : blocks) {
        if (!isCodeBlock(block))
            continue;
        const QString code = codeText(block);
        const QString language = requestedLanguage(block, code);
        if (const auto older = ticketOfBlock.constFind(block.fragmentIndex());
            older != ticketOfBlock.cend()) {
            service->cancel(*older);
            outstanding.remove(*older);
        }
        const quint64 ticket = velm::highlight::Highlighter::nextTicket();
        outstanding.insert(ticket, Request{block, cacheKey(language, code)});
        ticketOfBlock.insert(block.fragmentIndex(), ticket);
        service->request(ticket, code, language);
    }
    if (outstanding.isEmpty())
        emit idle();
}

void CodeHighlighter::onFinished(quint64 ticket, const QString &code, const velm::highlight::Result &result)
{
    const auto found = outstanding.constFind(ticket);
    if (found == outstanding.cend())
        return;
    const Request request = *found;
    outstanding.erase(found);
    if (ticketOfBlock.value(request.block.fragmentIndex()) == ticket)
        ticketOfBlock.remove(request.block.fragmentIndex());
    cache.insert(request.key, new velm::highlight::Result(result), 1);
    if (!result.language.isEmpty() && request.key.startsWith(keySeparator))
        cache.insert(cacheKey(result.language, code), new velm::highlight::Result(result), 1);
    if (isCodeBlock(request.block) && codeText(request.block) == code)
        rehighlightOwnBlock(request.block);
    if (outstanding.isEmpty() && pending.isEmpty())
        emit idle();
}

} // namespace velm::editor
