#pragma once

#include "editor/companions/highlight/engine.h"

#include <QCache>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTimer>
#include <functional>

namespace velm::editor {

class SpellChecker;
class SpellingHighlighter;

// The one syntax highlighter of a note editor's document. It colours the code blocks with results
// of the highlighting service, asking for the ones it lacks 60 ms after the last change, remembers
// per code block the language detection found, and underlines the misspelled words of the other
// blocks. A document must have no other highlighter: each one's formats replace the other's.
class CodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    CodeHighlighter(QTextDocument *document, std::function<bool()> isDark);
    ~CodeHighlighter() override;

    // The language detection last found for a code block; empty when none yet, or when the
    // block names its language.
    QString languageOf(const QTextBlock &block) const;
    // Re-colours the whole document, for a palette change.
    void rehighlightAll();
    // Finds the misspellings of the blocks that are not code blocks, a slice at a time.
    SpellingHighlighter *spelling() const { return spellingChecks; }
    // Raised while the highlighter itself re-formats blocks: such changes are not edits.
    bool isRehighlighting() const { return rehighlighting; }
    // Qt formats again every paragraph from an edit's first change to its last. An edit that
    // knows the few paragraphs it changes takes the highlighter off the document's changes
    // before it ends (false when it could not), and gives it those paragraphs once it has.
    bool detachFromChanges();
    // Before the edit ends: formats the paragraphs it changed, as Qt would have as it ended.
    void formatChanged(const QList<QTextBlock> &changed);
    // Once it has ended.
    void reattach();

    // The block's text with its line separators as line feeds (offsets unchanged).
    static QString codeText(const QTextBlock &block);
    // The language a code block is highlighted in: its own, else (from three lines on) the one
    // detected before, else empty for fresh detection.
    static QString requestedLanguage(const QTextBlock &block, const QString &code);

    // The checker misspellings are underlined with; none: no underlines. Not owned.
    SpellChecker *spellChecker = nullptr;

signals:
    // No request is outstanding.
    void idle();

protected:
    void highlightBlock(const QString &text) override;

private:
    struct Request {
        QTextBlock block;
        QString key;
    };

    void markMisspellings(const QString &text);
    // Whether formatting the block would leave it as it is: no formats now, and none to give.
    bool keepsNoFormats(const QTextBlock &block);
    void rehighlightOwnBlock(const QTextBlock &block);
    void rehighlightLaidOut();
    void flushPending();
    void onFinished(quint64 ticket, const QString &code, const velm::highlight::Result &result);

    std::function<bool()> isDark;
    QCache<QString, velm::highlight::Result> cache;
    QList<QTextBlock> pending;
    QSet<int> pendingBlocks;
    QHash<quint64, Request> outstanding;
    // The outstanding ticket of each block, so a long note's many blocks are looked up at once.
    QHash<int, quint64> ticketOfBlock;
    QTimer flushTimer;
    // Blocks whose underlines or colours came while Qt was still laying the note out, and the
    // timer that looks whether it has finished.
    QList<QTextBlock> waitingForLayout;
    QTimer layoutWait;
    SpellingHighlighter *spellingChecks;
    bool detached = false;
    bool rehighlighting = false;
};

} // namespace velm::editor
