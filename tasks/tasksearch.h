#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// The task search: case, accents and other combining marks are ignored, but a match never
// begins or ends inside a character as the reader sees it (a grapheme cluster).
namespace velm::tasks {

// Every character in 32 to 126.
bool isPlainAscii(QStringView text);

// Canonical decomposition, except for the precomposed characters whose marks are part of the
// letter for a reader (voiced kana, negated symbols, two-part Indic vowels and the like).
QString decomposeForSearch(const QString &text);

// Without the combining marks (categories Mn and Me) and the other extenders.
QString dropExtenders(const QString &text);

// Upper then lower case, leaving the dotless i as it is; sharp s as "ss", final sigma as sigma.
QString caseFold(const QString &text);

// The whole-text fold: decomposed, marks dropped, case folded, then the same again.
QString searchFold(const QString &text);

// The fold done one grapheme cluster at a time; boundaries (if given) receives 0 and the folded
// length after each cluster.
QString foldByGraphemes(const QString &text, QList<qsizetype> *boundaries = nullptr);

// Whether needle occurs in haystack under the search rules. An empty needle matches nothing.
bool textMatches(const QString &haystack, const QString &needle);

} // namespace velm::tasks
