/*
 * Finds a query in a text document and replaces the matches. Query and text are compared in folded
 * form, without case and accents unless case must match, one block at a time, so a match never
 * crosses a paragraph break. A block of plain ASCII is searched directly; any other goes through a
 * table that leads each folded unit back to its place in the source, so that matches are reported
 * as document positions. Both ways stop at maxFindMatches for the whole document. Replacing relies
 * on the order of the result, ascending and without overlap.
 */
#include "editor/companions/findmatching.h"

#include <QHash>
#include <QTextBlock>
#include <QTextDocument>

namespace velm::editor {

namespace {

constexpr char16_t objectCharacter = 0xFFFC;
constexpr char16_t lineSeparator = 0x2028;

bool isMark(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// The code point starting at index; a lone surrogate stands for itself.
char32_t codePointAt(const QString &text, qsizetype index, int *units)
{
    const QChar first = text.at(index);
    if (first.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(first, text.at(index + 1));
    }
    *units = 1;
    return first.unicode();
}

} // namespace

// Decomposes, drops the marks and lowers the case: "É" becomes "E" plus U+0301, then "E", then
// "e". With matchCase the text comes back unchanged, so accents count too.
QString foldForFind(const QString &text, bool matchCase)
{
    if (matchCase)
        return text;
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size();) {
        int units = 1;
        const char32_t codePoint = codePointAt(decomposed, i, &units);
        if (!isMark(codePoint))
            kept.append(decomposed.mid(i, units));
        i += units;
    }
    return kept.toLower();
}

// Must agree with foldForFind, since the query is folded by that and the text by this. Without
// matchCase the result can be empty, for a lone accent, or several units, as when a Hangul
// syllable decomposes.
QString foldCharacterForFind(char32_t codePoint, bool matchCase)
{
    if (codePoint < 0x80) {
        char16_t unit = char16_t(codePoint);
        if (!matchCase && unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit + (u'a' - u'A'));
        return QString(QChar(unit));
    }
    const char32_t units[] = {codePoint};
    return foldForFind(QString::fromUcs4(units, 1), matchCase);
}

bool isWordCharacter(const QString &character)
{
    if (character.isEmpty())
        return false;
    int units = 1;
    const char32_t codePoint = codePointAt(character, 0, &units);
    // An accent stored as its own code point belongs to the letter before it, so it doesn't end
    // the word.
    if (codePoint == U'_' || isMark(codePoint))
        return true;
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

namespace {

bool isAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Walks the hits of folded in text, never overlapping: fits(c, d) tells whether the hit from unit c
// to d counts, and a hit that doesn't lets the search go on one unit later.
template<typename Fits, typename Found>
void searchFolded(const QString &text, const QString &folded, std::vector<FindMatch> &matches, Fits fits,
                  Found found)
{
    qsizetype from = 0;
    while (int(matches.size()) < maxFindMatches) {
        const qsizetype c = text.indexOf(folded, from, Qt::CaseSensitive);
        if (c < 0)
            break;
        const qsizetype d = c + folded.size();
        if (!fits(c, d)) {
            // A refused hit may overlap a good one, so only one unit is skipped. After an accepted
            // hit the search resumes at its end: "aa" in "aaaa" gives 0 to 2 and 2 to 4.
            from = c + 1;
            continue;
        }
        matches.push_back(found(c, d));
        from = d;
    }
}

// Most paragraphs are plain ASCII: their folding keeps every position, so they are searched as
// they stand. Both roads give the same matches.
void findInAsciiBlock(const QString &blockText, int base, const QString &folded, const FindOptions &options,
                      QString &text, std::vector<FindMatch> &matches)
{
    if (options.matchCase) {
        text = blockText;
    } else {
        // The caller's buffer is reused from block to block; folding writes one unit for each
        // unit, so positions in it are positions in the block.
        text.resize(blockText.size());
        QChar *out = text.data();
        for (qsizetype i = 0; i < blockText.size(); ++i) {
            const char16_t unit = blockText.at(i).unicode();
            out[i] = QChar(unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit);
        }
    }
    const qsizetype size = text.size();
    searchFolded(
        text, folded, matches,
        [&](qsizetype c, qsizetype d) {
            // "cat" in "cat_1" is refused, because the underscore counts as a word character.
            return !options.wholeWords
                || !((c > 0 && isWordCharacter(blockText.mid(c - 1, 1)))
                     || (d < size && isWordCharacter(blockText.mid(d, 1))));
        },
        [&](qsizetype c, qsizetype d) { return FindMatch{base + int(c), base + int(d)}; });
}

void findInBlock(const QString &blockText, int base, const QString &folded, const FindOptions &options,
                 QHash<char32_t, QString> &foldings, std::vector<FindMatch> &matches)
{
    // One entry per folded unit: where its source character stands in the block.
    QString text;
    // An "e" followed by U+0301 and "x" folds to "ex" with indexes 0 and 2, so a hit on "ex"
    // covers units 0 to 3 of the block, accent included.
    std::vector<int> sourceIndex;
    text.reserve(blockText.size());
    sourceIndex.reserve(size_t(blockText.size()));
    for (qsizetype i = 0; i < blockText.size();) {
        int units = 1;
        const char32_t codePoint = codePointAt(blockText, i, &units);
        if (codePoint < 0x80) {
            char16_t unit = char16_t(codePoint);
            if (!options.matchCase && unit >= u'A' && unit <= u'Z')
                unit = char16_t(unit + (u'a' - u'A'));
            text.append(QChar(unit));
            sourceIndex.push_back(int(i));
        } else {
            auto known = foldings.constFind(codePoint);
            // Each distinct character beyond ASCII is folded once per search. Line breaks inside a
            // block become U+FFFC, like embedded objects, so they still separate the words around
            // them.
            if (known == foldings.constEnd())
                known = foldings.insert(codePoint, codePoint == objectCharacter || codePoint == lineSeparator
                                                       ? QString(QChar(objectCharacter))
                                                       : foldCharacterForFind(codePoint, options.matchCase));
            text.append(*known);
            // One entry for every folded unit: none for an accent that folds away, two equal ones
            // for a Hangul syllable that folds to two units. Equal neighbours are how a hit that
            // would split a character is recognised.
            sourceIndex.insert(sourceIndex.end(), size_t(known->size()), int(i));
        }
        i += units;
    }

    const auto sourceCharacter = [&](qsizetype unit) {
        const int at = sourceIndex[size_t(unit)];
        const int length = blockText.at(at).isHighSurrogate() && at + 1 < blockText.size()
                && blockText.at(at + 1).isLowSurrogate()
            ? 2
            : 1;
        return blockText.mid(at, length);
    };
    const qsizetype size = text.size();
    searchFolded(
        text, folded, matches,
        [&](qsizetype c, qsizetype d) {
            if (options.wholeWords
                && ((c > 0 && isWordCharacter(sourceCharacter(c - 1)))
                    || (d < size && isWordCharacter(sourceCharacter(d)))))
                return false;
            // A hit may not start or end inside a character that folded to several units.
            return !(c > 0 && sourceIndex[size_t(c - 1)] == sourceIndex[size_t(c)])
                && !(d < size && sourceIndex[size_t(d - 1)] == sourceIndex[size_t(d)]);
        },
        [&](qsizetype c, qsizetype d) {
            // The end comes from the last character hit plus its own length of one or two units,
            // because d may lie past the end of the table.
            return FindMatch{base + sourceIndex[size_t(c)],
                             base + sourceIndex[size_t(d - 1)] + int(sourceCharacter(d - 1).size())};
        });
}

std::vector<FindMatch> find(const QTextDocument &document, const QString &query, const FindOptions &options,
                            bool asciiShortcut)
{
    std::vector<FindMatch> matches;
    const QString folded = foldForFind(query, options.matchCase);
    // Covers an empty query and one of accents alone. searchFolded needs this, as an empty text
    // would be hit at the same place again and again.
    if (folded.isEmpty())
        return matches;
    const bool asciiQuery = isAscii(folded);
    QHash<char32_t, QString> foldings;
    QString scratch;
    for (QTextBlock block = document.begin(); block.isValid() && int(matches.size()) < maxFindMatches;
         block = block.next()) {
        const QString blockText = block.text();
        if (asciiShortcut && isAscii(blockText)) {
            // Folded ASCII stays ASCII, so a query that isn't can't be in it.
            if (asciiQuery)
                findInAsciiBlock(blockText, block.position(), folded, options, scratch, matches);
            continue;
        }
        findInBlock(blockText, block.position(), folded, options, foldings, matches);
    }
    return matches;
}

} // namespace

std::vector<FindMatch> findInDocument(const QTextDocument &document, const QString &query,
                                      const FindOptions &options)
{
    return find(document, query, options, true);
}

std::vector<FindMatch> findInDocumentCharacterByCharacter(const QTextDocument &document, const QString &query,
                                                          const FindOptions &options)
{
    return find(document, query, options, false);
}

// Picks the first match that ends after position, so one that surrounds it counts, and wraps to
// the first when none does. With matches 2 to 5 and 9 to 12, position 4 gives 0, 5 gives 1 and 12
// gives 0 again.
int matchIndexAt(const std::vector<FindMatch> &matches, int position)
{
    if (matches.empty())
        return -1;
    for (size_t i = 0; i < matches.size(); ++i)
        if (matches[i].end > position)
            return int(i);
    return 0;
}

namespace {

void replaceOne(QTextCursor &cursor, const FindMatch &match, const QString &replacement)
{
    // charFormat describes the character before the cursor, so standing one past the start reads
    // the format of the first matched character. It must be read before the text is removed.
    cursor.setPosition(match.start + 1);
    const QTextCharFormat format = cursor.charFormat();
    cursor.setPosition(match.start);
    cursor.setPosition(match.end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (!replacement.isEmpty())
        cursor.insertText(replacement, format);
}

} // namespace

// The edit block makes removal and insertion one undo step, and the position is capped to the last
// one the document has.
QTextCursor replaceMatch(QTextDocument &document, const FindMatch &match, const QString &replacement)
{
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    replaceOne(cursor, match, replacement);
    cursor.endEditBlock();
    // An editor may settle its paragraphs after the edit, which can carry this cursor along; the
    // new text ends where it was put.
    cursor.setPosition(std::min(match.start + int(replacement.size()), document.characterCount() - 1));
    return cursor;
}

int replaceAllMatches(QTextDocument &document, const std::vector<FindMatch> &matches,
                      const QString &replacement)
{
    if (matches.empty())
        return 0;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // Back to front, so that a change in length doesn't move the matches still to come. With 0 to
    // 1 and 4 to 5 and a replacement of three units, starting at the front would push the second
    // to 6 to 7.
    for (auto match = matches.rbegin(); match != matches.rend(); ++match)
        replaceOne(cursor, *match, replacement);
    cursor.endEditBlock();
    return int(matches.size());
}

} // namespace velm::editor
