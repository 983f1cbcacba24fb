#pragma once

// Completions for the word being typed in the search field, and title matching for note pickers.
// Both work on values the caller already holds; neither touches the database.

#include "store/notes/notes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace velm::store {

enum class SuggestionKind : qint32 {
    notes = 0,
    tags = 1,
    notebooks = 2,
    stacks = 3,
    savedSearches = 4,
};

struct SuggestionSource {
    QList<std::pair<QString, QString>> notes; // (note id, title) in list order
    QStringList tagNames;
    QStringList notebookNames;
    QStringList stackNames;
    QList<std::pair<QString, QString>> savedSearches; // (name, query text)

    // The folded titles of notes, kept by the caller between key presses so that typing does
    // not fold every title again; filled by foldTitles(). They are used only while notes is the
    // very list they were made from (sharing its data), so any refill or edit of notes, even one
    // of the same length, makes them fold anew.
    QStringList foldedTitles;
    void foldTitles();
    bool foldedTitlesFit() const;

private:
    QList<std::pair<QString, QString>> m_foldedFrom;
};

struct Suggestion {
    SuggestionKind kind = SuggestionKind::notes;
    QString label;
    QString completion; // replaces the search field's content when picked
    QString extra;      // the note id of a note item
};

struct SuggestionSection {
    SuggestionKind kind = SuggestionKind::notes;
    std::vector<Suggestion> items;
};

std::vector<SuggestionSection> querySuggestions(const QString &text, const SuggestionSource &source);

// The notes whose titles hold the filter: titles starting with it first, then those where it starts
// a word, then the rest; the latest updated first within each.
std::vector<NoteSummary> titleMatches(const std::vector<NoteSummary> &notes, const QString &filter,
                                      const QString &excludedNoteId, int limit,
                                      const QHash<QString, QString> &notebookNameById);

} // namespace velm::store
