#pragma once

#include "editor/core/spelling/spellchecker.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QTextBlock>
#include <QTimer>
#include <optional>

class QTextDocument;

namespace velm::editor {

// The misspellings of after, from those found in before, checking only the words around where the
// two texts differ; nothing when the change reaches over more than a few thousand characters.
std::optional<QList<SpellingRange>> recheckChange(const QString &before, const QList<SpellingRange> &found,
                                                  const QString &after, const SpellChecker &checker);

// Finds the misspelled words of the paragraphs that are not code blocks, for the document's one
// highlighter to underline. Paragraphs are checked a slice at a time from the event loop, never
// while a key is handled: a paragraph not checked yet shows no underline until its slice has run,
// and results are kept by paragraph text so that unchanged paragraphs are not checked again.
class SpellingHighlighter : public QObject {
    Q_OBJECT
public:
    explicit SpellingHighlighter(QTextDocument *document, SpellChecker *checker = nullptr,
                                 QObject *parent = nullptr);

    // Forgets every result so that every paragraph is checked again (after Ignore or Learn, or
    // when checking is switched on or off); the highlighter re-formats the document on `cleared`.
    void recheck();
    // Whether paragraphs still wait for their slice.
    bool isChecking() const { return !waiting.isEmpty(); }
    // The misspellings to underline in the block, as of its last check; empty before it.
    QList<SpellingRange> underlinedRanges(const QTextBlock &block) const;
    // The same for the highlighter while it formats the block, with the checker it was given:
    // a paragraph without a result yet is queued for a slice and gets none now.
    QList<SpellingRange> rangesToUnderline(const QTextBlock &block, const QString &text,
                                           SpellChecker &checker);

signals:
    // A slice checked the block: its underlines are ready.
    void checked(const QTextBlock &block);
    // Every result was forgotten.
    void cleared();

private:
    void checkSlice();
    SpellChecker &spellChecker() const;
    QList<SpellingRange> shownRanges(const QTextBlock &block, const QList<SpellingRange> &found) const;

    // A long paragraph's last result, by block number: a key changes a few of its characters, so
    // only the words around the change are checked again (and the text is never a cache key).
    struct LongResult {
        QString text;
        QList<SpellingRange> found;
    };
    QHash<int, LongResult> longResults;

    QTextDocument *document;
    SpellChecker *checker;
    QHash<QString, QList<SpellingRange>> results;
    // Paragraphs to check: block number and the text it had when queued.
    QList<QPair<int, QString>> waiting;
    QTimer slice;
};

} // namespace velm::editor
