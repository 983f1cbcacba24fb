/*
 * Finds a search text inside another text while ignoring case and combining marks, and accepts a
 * hit only if it starts and ends between whole grapheme clusters. Each text is folded twice: as
 * one string, which serves as a first test, and cluster by cluster with the offsets where clusters
 * end, which settles the match. Two printable ASCII texts skip the folding and are compared
 * directly. FoldedText holds the folds of one text, and foldedText shares them between callers
 * through a cache guarded by a mutex; the textMatches that takes plain strings folds afresh on
 * every call.
 */
#include "tasks/tasksearch.h"

#include <QHash>
#include <QMutex>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <iterator>

namespace velm::tasks {

namespace {

// Both ends are inclusive; a single code point has first equal to last.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// Precomposed characters whose decomposition ends in a combining mark that a reader takes as
// part of the letter; decomposing them would let a voiced kana match its unvoiced form.
constexpr CodeRange keepComposed[] = {
    {0x0622, 0x0626}, {0x06C0, 0x06C0}, {0x06C2, 0x06C2}, {0x06D3, 0x06D3}, {0x0929, 0x0929},
    {0x0931, 0x0931}, {0x0934, 0x0934}, {0x09CB, 0x09CC}, {0x0B48, 0x0B48}, {0x0B4B, 0x0B4C},
    {0x0B94, 0x0B94}, {0x0BCA, 0x0BCC}, {0x0D4A, 0x0D4C}, {0x0DDA, 0x0DDA}, {0x0DDC, 0x0DDE},
    {0x1026, 0x1026}, {0x1B06, 0x1B06}, {0x1B08, 0x1B08}, {0x1B0A, 0x1B0A}, {0x1B0C, 0x1B0C},
    {0x1B0E, 0x1B0E}, {0x1B12, 0x1B12}, {0x1B40, 0x1B41}, {0x1FCD, 0x1FCF}, {0x1FDD, 0x1FDF},
    {0x219A, 0x219B}, {0x21AE, 0x21AE}, {0x21CD, 0x21CF}, {0x2204, 0x2204}, {0x2209, 0x2209},
    {0x220C, 0x220C}, {0x2224, 0x2224}, {0x2226, 0x2226}, {0x2241, 0x2241}, {0x2244, 0x2244},
    {0x2247, 0x2247}, {0x2249, 0x2249}, {0x2262, 0x2262}, {0x226D, 0x226D}, {0x2270, 0x2271},
    {0x2274, 0x2275}, {0x2278, 0x2279}, {0x2280, 0x2281}, {0x2284, 0x2285}, {0x2288, 0x2289},
    {0x22AC, 0x22AF}, {0x22E0, 0x22E3}, {0x22EA, 0x22ED}, {0x304C, 0x304C}, {0x304E, 0x304E},
    {0x3050, 0x3050}, {0x3052, 0x3052}, {0x3054, 0x3054}, {0x3056, 0x3056}, {0x3058, 0x3058},
    {0x305A, 0x305A}, {0x305C, 0x305C}, {0x305E, 0x305E}, {0x3060, 0x3060}, {0x3062, 0x3062},
    {0x3065, 0x3065}, {0x3067, 0x3067}, {0x3069, 0x3069}, {0x3070, 0x3071}, {0x3073, 0x3074},
    {0x3076, 0x3077}, {0x3079, 0x307A}, {0x307C, 0x307D}, {0x3094, 0x3094}, {0x309E, 0x309E},
    {0x30AC, 0x30AC}, {0x30AE, 0x30AE}, {0x30B0, 0x30B0}, {0x30B2, 0x30B2}, {0x30B4, 0x30B4},
    {0x30B6, 0x30B6}, {0x30B8, 0x30B8}, {0x30BA, 0x30BA}, {0x30BC, 0x30BC}, {0x30BE, 0x30BE},
    {0x30C0, 0x30C0}, {0x30C2, 0x30C2}, {0x30C5, 0x30C5}, {0x30C7, 0x30C7}, {0x30C9, 0x30C9},
    {0x30D0, 0x30D1}, {0x30D3, 0x30D4}, {0x30D6, 0x30D7}, {0x30D9, 0x30DA}, {0x30DC, 0x30DD},
    {0x30F4, 0x30F4}, {0x30F7, 0x30FA}, {0x30FE, 0x30FE}, {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB1F},
    {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E}, {0xFB40, 0xFB41}, {0xFB43, 0xFB44},
    {0xFB46, 0xFB4E}, {0x1109A, 0x1109A}, {0x1109C, 0x1109C}, {0x110AB, 0x110AB},
    {0x1134B, 0x1134C}, {0x11383, 0x11383}, {0x11385, 0x11385}, {0x1138E, 0x1138E},
    {0x11391, 0x11391}, {0x114BB, 0x114BC}, {0x114BE, 0x114BE}, {0x115BA, 0x115BB},
    {0x11938, 0x11938},
};

// Code points that only extend the character before them without being marks: vowel length
// signs, the zero width non-joiner, half-width voicing marks, skin tones and tag characters.
constexpr CodeRange extenders[] = {
    {0x09BE, 0x09BE}, {0x09D7, 0x09D7}, {0x0B3E, 0x0B3E}, {0x0B57, 0x0B57}, {0x0BBE, 0x0BBE},
    {0x0BD7, 0x0BD7}, {0x0CC2, 0x0CC2}, {0x0CD5, 0x0CD6}, {0x0D3E, 0x0D3E}, {0x0D57, 0x0D57},
    {0x0DCF, 0x0DCF}, {0x0DDF, 0x0DDF}, {0x1B35, 0x1B35}, {0x200C, 0x200C}, {0x302E, 0x302F},
    {0xFF9E, 0xFF9F}, {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0},
    {0x114BD, 0x114BD}, {0x115AF, 0x115AF}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172},
    {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F},
};

// The ranges must be sorted and must not overlap: upper_bound finds the first range that starts
// after c, so only the one before it can hold c. For 0x0930 in keepComposed that is the range
// ending at 0x0929, so the answer is false. A value below the first range has no predecessor,
// hence the test against begin.
template <std::size_t N>
bool inRanges(const CodeRange (&ranges)[N], char32_t c)
{
    const auto *found = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                         [](char32_t value, const CodeRange &range) { return value < range.first; });
    return found != std::begin(ranges) && c <= (found - 1)->last;
}

// The code point at i and its length in UTF-16 units; a lone surrogate stands for itself.
char32_t codePointAt(QStringView text, qsizetype i, qsizetype &length)
{
    const QChar c = text[i];
    // The caller must pass an index inside the text; the next unit is read only after its index is
    // checked. Loops advance by the returned length, so a surrogate pair is never split.
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        length = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    length = 1;
    return c.unicode();
}

bool isExtender(char32_t c)
{
    // Spacing marks are not taken by category, since many are vowel signs that readers tell apart;
    // those that do count are listed in extenders.
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || inRanges(extenders, c);
}

QString foldRun(const QString &run)
{
    // Going through upper case first merges letters that share a capital: the long s (U+017F)
    // becomes "S" and then "s", which lower-casing alone would not do.
    return run.toUpper().toLower();
}

} // namespace

bool isPlainAscii(QStringView text)
{
    // An empty text passes, so callers test for an empty needle themselves. Tabs and line breaks
    // fail and take the folding path.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 32 && c.unicode() <= 126; });
}

QString decomposeForSearch(const QString &text)
{
    QString out;
    qsizetype pieceStart = 0;
    qsizetype length = 1;
    bool cut = false;
    for (qsizetype i = 0; i < text.size(); i += length) {
        const char32_t c = codePointAt(text, i, length);
        if (!inRanges(keepComposed, c))
            continue;
        cut = true;
        // Normalizes the stretch before the kept character, then copies that character untouched.
        // In "éが" the first letter splits into "e" and its accent, while the kana stays one code
        // point and its voicing survives dropExtenders.
        out += text.mid(pieceStart, i - pieceStart).normalized(QString::NormalizationForm_D);
        out += QStringView(text).mid(i, length);
        pieceStart = i + length;
    }
    if (!cut)
        return text.normalized(QString::NormalizationForm_D);
    out += text.mid(pieceStart).normalized(QString::NormalizationForm_D);
    return out;
}

QString dropExtenders(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype length = 1;
    for (qsizetype i = 0; i < text.size(); i += length) {
        const char32_t c = codePointAt(text, i, length);
        if (!isExtender(c))
            out += QStringView(text).mid(i, length);
    }
    return out;
}

QString caseFold(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QChar(0x0131))
            continue;
        // The dotless i (U+0131) is carried around the case mapping, because its capital is "I"
        // and it would come back as a plain "i".
        out += foldRun(text.mid(runStart, i - runStart));
        out += QChar(0x0131);
        runStart = i + 1;
    }
    out += foldRun(text.mid(runStart));
    // The capital sharp s (U+1E9E) lower-cases to U+00DF, so it is expanded here and matches "ss"
    // too. The next line makes the final sigma equal to the ordinary one.
    out.replace(QChar(0x00DF), QLatin1String("ss"));
    out.replace(QChar(0x03C2), QChar(0x03C3));
    return out;
}

QString searchFold(const QString &text)
{
    // Reads from the inside out. Marks are split off and dropped before case folding, and the same
    // two steps run again on its result, so that marks or composed letters produced by case
    // mapping go as well. "É" ends as "e".
    return dropExtenders(decomposeForSearch(caseFold(dropExtenders(decomposeForSearch(text)))));
}

// The boundaries are offsets into the folded result, not into text, and come out in ascending
// order, as the binary searches need. "Aß" folds to "ass" with boundaries 0, 1 and 3, so a search
// for "as" is refused: it would end at 2, inside the sharp s.
QString foldByGraphemes(const QString &text, QList<qsizetype> *boundaries)
{
    QString out;
    if (boundaries) {
        boundaries->clear();
        boundaries->append(0);
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        if (end <= start)
            continue;
        const QString cluster = decomposeForSearch(text.mid(start, end - start));
        start = end;
        qsizetype length = 1;
        // A cluster that begins with an extender has no base letter, and searchFold could reduce
        // it to nothing. Case folding alone keeps it, so a lone mark can still be searched for.
        if (isExtender(codePointAt(cluster, 0, length)))
            out += caseFold(cluster);
        else
            out += searchFold(cluster);
        if (boundaries)
            boundaries->append(out.size());
    }
    return out;
}

FoldedText::FoldedText(const QString &text) : text(text), plainAscii(isPlainAscii(text))
{
    // In printable ASCII every character is a cluster of its own and folds to its lower case.
    if (plainAscii) {
        // The boundaries stay empty on this path, so readers must check plainAscii before using
        // them.
        whole = text.toLower();
        byGraphemes = whole;
        return;
    }
    whole = searchFold(text);
    byGraphemes = foldByGraphemes(text, &boundaries);
}

bool textMatches(const FoldedText &haystack, const FoldedText &needle)
{
    if (haystack.plainAscii && needle.plainAscii)
        return !needle.text.isEmpty() && haystack.text.contains(needle.text, Qt::CaseInsensitive);
    // Both folds must agree. A needle made only of marks has an empty whole, which every text
    // contains, so the cluster fold below decides that case.
    if (!haystack.whole.contains(needle.whole))
        return false;
    const QString &folded = needle.byGraphemes;
    if (folded.isEmpty())
        return false;
    const QString &within = haystack.byGraphemes;
    const auto isBoundary = [&haystack](qsizetype at) {
        return haystack.plainAscii ||
               std::binary_search(haystack.boundaries.cbegin(), haystack.boundaries.cend(), at);
    };
    // Moves on by one unit, not by the needle's length, so a refused hit cannot hide a later one.
    // Searching "s" in "ßs" looks through "sss" with boundaries 0, 2 and 3: the hits at 0 and 1
    // fail, the one at 2 matches.
    for (qsizetype at = within.indexOf(folded); at >= 0; at = within.indexOf(folded, at + 1)) {
        if (isBoundary(at) && isBoundary(at + folded.size()))
            return true;
    }
    return false;
}

std::shared_ptr<const FoldedText> foldedText(const QString &text)
{
    // Enough for every title of a large library; past it the folds start over.
    constexpr qsizetype kept = 65536;
    static QMutex lock;
    static QHash<QString, std::shared_ptr<const FoldedText>> folds;
    {
        const QMutexLocker locker(&lock);
        if (const auto found = folds.constFind(text); found != folds.cend())
            return *found;
    }
    // The folding runs without the lock, so a long text does not hold up other threads. Two
    // threads may fold the same text at once; the later insert replaces an equal value.
    auto made = std::make_shared<const FoldedText>(text);
    const QMutexLocker locker(&lock);
    // Clearing releases only the cache's own references; folds already handed out live on through
    // their shared pointers.
    if (folds.size() >= kept)
        folds.clear();
    folds.insert(text, made);
    return made;
}

bool textMatches(const QString &haystack, const QString &needle)
{
    if (isPlainAscii(haystack) && isPlainAscii(needle))
        return !needle.isEmpty() && haystack.contains(needle, Qt::CaseInsensitive);
    if (!searchFold(haystack).contains(searchFold(needle)))
        return false;
    const QString folded = foldByGraphemes(needle);
    if (folded.isEmpty())
        return false;
    QList<qsizetype> boundaries;
    // Here the boundaries are filled for an ASCII haystack too, so no separate case is needed: "é"
    // is found in "Cafe" as "e" between 3 and 4.
    const QString within = foldByGraphemes(haystack, &boundaries);
    for (qsizetype at = within.indexOf(folded); at >= 0; at = within.indexOf(folded, at + 1)) {
        if (std::binary_search(boundaries.cbegin(), boundaries.cend(), at) &&
            std::binary_search(boundaries.cbegin(), boundaries.cend(), at + folded.size()))
            return true;
    }
    return false;
}

} // namespace velm::tasks
