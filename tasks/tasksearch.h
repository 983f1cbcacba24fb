#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>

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

// A text with its folds, made once for every search that looks into it (or looks for it).
struct FoldedText {
    QString text;
    bool plainAscii = false;
    QString whole;               // searchFold of the text
    QString byGraphemes;         // foldByGraphemes of the text
    QList<qsizetype> boundaries; // of byGraphemes; empty for plain ASCII, where every place is one

    explicit FoldedText(const QString &text = {});
};

// textMatches over folds made beforehand: the same answer for the same texts.
bool textMatches(const FoldedText &haystack, const FoldedText &needle);

// The folds of a text, kept for the texts searched lately (task titles are searched again at
// every keystroke, and a title that changes is a new text); safe from any thread.
std::shared_ptr<const FoldedText> foldedText(const QString &text);

} // namespace velm::tasks
