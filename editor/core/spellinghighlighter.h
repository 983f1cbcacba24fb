#pragma once

#include "editor/core/spellchecker.h"

#include <QHash>
#include <QList>
#include <QSyntaxHighlighter>
#include <QTimer>

namespace velm::editor {

// Underlines misspelled words of every paragraph that is not a code block. Paragraphs are checked
// a slice at a time from the event loop, never while a key is handled: a paragraph not checked yet
// shows no underline until its slice has run, and results are kept by paragraph text so that
// unchanged paragraphs are not checked again.
class SpellingHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit SpellingHighlighter(QTextDocument *document, SpellChecker *checker = nullptr);

    // Forgets every result and checks the whole document again (after Ignore or Learn, or when
    // checking is switched on or off).
    void recheck();
    // Whether paragraphs still wait for their slice.
    bool isChecking() const { return !waiting.isEmpty(); }
    // The misspellings to underline in the block, as of its last check; empty before it.
    QList<SpellingRange> underlinedRanges(const QTextBlock &block) const;

protected:
    void highlightBlock(const QString &text) override;

private:
    void checkSlice();
    SpellChecker &spellChecker() const;
    QList<SpellingRange> shownRanges(const QTextBlock &block, const QList<SpellingRange> &found) const;

    SpellChecker *checker;
    QHash<QString, QList<SpellingRange>> results;
    // Paragraphs to check: block number and the text it had when queued.
    QList<QPair<int, QString>> waiting;
    QTimer slice;
};

} // namespace velm::editor
