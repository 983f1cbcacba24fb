#pragma once

#include <QString>
#include <QTextCursor>
#include <vector>

class QTextDocument;

namespace velm::editor {

struct FindOptions {
    bool matchCase = false;
    bool wholeWords = false;
};

// Document positions in UTF-16 units, end exclusive.
struct FindMatch {
    int start = 0;
    int end = 0;
    bool operator==(const FindMatch &other) const = default;
};

// A search stops at this many matches.
inline constexpr int maxFindMatches = 5000;

// Every occurrence of the query, in document order, never across a paragraph, never overlapping,
// at most maxFindMatches. Without matchCase, case and accents are ignored.
std::vector<FindMatch> findInDocument(const QTextDocument &document, const QString &query,
                                      const FindOptions &options);

// The same search without the shortcut for plain ASCII paragraphs: every character folded and
// traced back on its own. Tests hold the two together.
std::vector<FindMatch> findInDocumentCharacterByCharacter(const QTextDocument &document, const QString &query,
                                                          const FindOptions &options);

// Without matchCase: canonical decomposition, marks dropped, lower case. With it, the text itself.
QString foldForFind(const QString &text, bool matchCase);

// The folding of one character (one code point), the same as foldForFind's but quick for the
// ASCII that most notes are made of.
QString foldCharacterForFind(char32_t codePoint, bool matchCase);

// A letter, number, mark or underscore; false for an empty string.
bool isWordCharacter(const QString &character);

// The first match ending after position; 0 when all end before it (the search wraps); -1 for none.
int matchIndexAt(const std::vector<FindMatch> &matches, int position);

// Replaces one match as one undo step; the new text takes the format of the match's first
// character, and an empty replacement deletes the match. The cursor stands after the new text.
QTextCursor replaceMatch(QTextDocument &document, const FindMatch &match, const QString &replacement);

// Replaces every match, last first, as one undo step; how many were replaced.
int replaceAllMatches(QTextDocument &document, const std::vector<FindMatch> &matches,
                      const QString &replacement);

} // namespace velm::editor
