// Text inside one block, word by word with marks per character, and the caret's place in a text
// that was replaced by a merged one.
//
// Words are the unit: a word changed on both sides can't be put together from pieces of each
// without making a word nobody typed, so a change there is an overlap, and this device's text
// stands for the whole block.

#include "sync/engine/mergeparts.h"

#include <QChar>
#include <QHash>
#include <algorithm>

namespace velm::merge {

namespace {

bool sameUnitAndMarks(const InlineUnit &a, const InlineUnit &b, int aClass, int bClass)
{
    return aClass == bClass && jsonEqual(a.marks, b.marks);
}

// Numbers for units that match exactly when they are the same character or node (marks aside):
// characters by code point, nodes by their value, below zero.
std::vector<int> unitClasses(const std::vector<InlineUnit> &units, const std::vector<int> &atomClasses, size_t &next)
{
    std::vector<int> out;
    out.reserve(units.size());
    for (const InlineUnit &unit : units)
        out.push_back(unit.isChar ? unit.codePoint : -1 - atomClasses[next++]);
    return out;
}

bool isSpace(const InlineUnit &unit)
{
    return unit.isChar && QChar::isSpace(char32_t(unit.codePoint));
}

// One word, one run of white space, or one other inline node: units [from, to) of its side.
struct Token {
    int from = 0;
    int to = 0;
};

std::vector<Token> tokensOf(const std::vector<InlineUnit> &units)
{
    std::vector<Token> out;
    int i = 0;
    const int n = int(units.size());
    while (i < n) {
        const int from = i;
        if (!units[size_t(i)].isChar) {
            ++i;
        } else {
            const bool space = isSpace(units[size_t(i)]);
            while (i < n && units[size_t(i)].isChar && isSpace(units[size_t(i)]) == space)
                ++i;
        }
        out.push_back(Token{from, i});
    }
    return out;
}

// Numbers for tokens, equal exactly for tokens of the same units (marks aside).
class TokenInterner {
public:
    std::vector<int> numbers(const std::vector<Token> &tokens, const std::vector<int> &unitClasses)
    {
        std::vector<int> out;
        out.reserve(tokens.size());
        QString key;
        for (const Token &token : tokens) {
            key.clear();
            for (int k = token.from; k < token.to; ++k) {
                const int c = unitClasses[size_t(k)];
                // Two code units per unit keep every class apart, nodes' negative ones included.
                key += QChar(char16_t(quint32(c) >> 16));
                key += QChar(char16_t(quint32(c) & 0xFFFF));
            }
            const auto found = m_numbers.constFind(key);
            out.push_back(found != m_numbers.constEnd() ? *found : *m_numbers.insert(key, int(m_numbers.size())));
        }
        return out;
    }

private:
    QHash<QString, int> m_numbers;
};

// A run of characters with one set of marks, written out as one text node.
struct TextRun {
    QString text;
    QJsonValue marks = QJsonValue(QJsonValue::Undefined);
    bool holds = false;

    void flush(NodeList &out)
    {
        if (holds && !text.isEmpty()) {
            QJsonObject node{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
            if (!marks.isUndefined())
                node.insert(QStringLiteral("marks"), marks);
            out.push_back(node);
        }
        text.clear();
        marks = QJsonValue(QJsonValue::Undefined);
        holds = false;
    }
};

NodeList writeUnits(const std::vector<InlineUnit> &units)
{
    NodeList nodes;
    TextRun run;
    for (const InlineUnit &unit : units) {
        if (unit.isChar) {
            if (!run.holds || !jsonEqual(run.marks, unit.marks)) {
                run.flush(nodes);
                run.marks = unit.marks;
                run.holds = true;
            }
            const char32_t code = char32_t(unit.codePoint);
            run.text += QString::fromUcs4(&code, 1);
            continue;
        }
        run.flush(nodes);
        if (unit.atom.isObject()) {
            QJsonObject node = unit.atom.toObject();
            if (!unit.marks.isUndefined())
                node.insert(QStringLiteral("marks"), unit.marks);
            nodes.push_back(node);
        }
    }
    run.flush(nodes);
    return nodes;
}

// Moves every match as early as equal tokens let it: where a side put in a space and a word
// beside a space, or took out one of two equal tokens, the match goes to the first of them. Two
// sides that made one change then show it at one place against the base, and the change is met
// once instead of in two stretches, each side's in its own.
void earliestMatches(std::vector<int> &matched, const std::vector<int> &base, const std::vector<int> &side)
{
    int previousBase = -1;
    int previousSide = -1;
    for (int i = 0; i < int(matched.size()); ++i) {
        const int j = matched[size_t(i)];
        if (j < 0)
            continue;
        // Every side token between the previous match and this one is unmatched, as is every
        // base token.
        int to = j;
        for (int k = previousSide + 1; k < j; ++k)
            if (side[size_t(k)] == side[size_t(j)]) {
                to = k;
                break;
            }
        int at = i;
        for (int k = previousBase + 1; k < i; ++k)
            if (base[size_t(k)] == base[size_t(i)]) {
                at = k;
                break;
            }
        matched[size_t(i)] = -1;
        matched[size_t(at)] = to;
        previousBase = at;
        previousSide = to;
    }
}

// The white space (and the words left unpaired) between base tokens [baseFrom, baseTo) and the
// side's [sideFrom, sideTo), matched again once the words around have moved: spaces only pair
// with spaces, each as early as it can go.
void matchSpacesBetween(std::vector<int> &matched, const std::vector<int> &base,
                        const std::vector<char> &baseSpace, const std::vector<int> &side,
                        const std::vector<char> &sideSpace, int baseFrom, int baseTo, int sideFrom,
                        int sideTo)
{
    if (baseTo <= baseFrom || sideTo <= sideFrom)
        return;
    std::vector<int> x;
    std::vector<int> y;
    for (int at = baseFrom; at < baseTo; ++at)
        x.push_back(baseSpace[size_t(at)] ? base[size_t(at)] : -1 - at);
    for (int at = sideFrom; at < sideTo; ++at)
        y.push_back(sideSpace[size_t(at)] ? side[size_t(at)] : -1 - int(base.size()) - at);
    auto gap = matchClasses(x, y);
    if (!gap)
        return;
    earliestMatches(*gap, x, y);
    for (size_t g = 0; g < gap->size(); ++g)
        if ((*gap)[g] >= 0)
            matched[size_t(baseFrom) + g] = sideFrom + (*gap)[g];
}

// Where a side's word pairs with one of two equal base words and could as well pair with the
// other (nothing the side kept stands between them), and the other side kept only that other
// one, the word pairs with it: both sides then keep the same word, and took out the same one,
// instead of each taking out a different one of the two and the merge losing both. The white
// space the side kept between the two is matched again around the word's new place.
void pairWithWhatTheOtherKept(std::vector<int> &matched, const std::vector<int> &other,
                              const std::vector<int> &base, const std::vector<char> &baseSpace,
                              const std::vector<int> &side, const std::vector<char> &sideSpace)
{
    const int n = int(base.size());
    for (int i = 0; i < n; ++i) {
        if (baseSpace[size_t(i)] || matched[size_t(i)] < 0 || other[size_t(i)] >= 0)
            continue;
        int k = -1;
        for (const int step : {1, -1}) {
            for (int at = i + step; at >= 0 && at < n; at += step) {
                if (baseSpace[size_t(at)])
                    continue;
                if (matched[size_t(at)] >= 0)
                    break;
                if (base[size_t(at)] == base[size_t(i)] && other[size_t(at)] >= 0) {
                    k = at;
                    break;
                }
            }
            if (k >= 0)
                break;
        }
        if (k < 0)
            continue;
        const int j = matched[size_t(i)];
        for (int at = std::min(i, k); at <= std::max(i, k); ++at)
            matched[size_t(at)] = -1;
        matched[size_t(k)] = j;
        // Spaces only: the words around were matched as they stand. Each as early as it can
        // go, as everywhere else, so that a word this side put in after the word it gave up
        // stands where the other side put in the same word.
        int before = k - 1;
        while (before >= 0 && matched[size_t(before)] < 0)
            --before;
        int after = k + 1;
        while (after < n && matched[size_t(after)] < 0)
            ++after;
        matchSpacesBetween(matched, base, baseSpace, side, sideSpace, before + 1, k,
                           before >= 0 ? matched[size_t(before)] + 1 : 0, j);
        matchSpacesBetween(matched, base, baseSpace, side, sideSpace, k + 1, after, j + 1,
                           after < n ? matched[size_t(after)] : int(side.size()));
    }
}

// Where a run of a side's words pairs with base words of which the other side changed the first,
// and the same run of words stands again further on in the base, unpaired here and kept there,
// with nothing this side kept between the two, the run pairs with that one: both sides then keep
// the same words, and the first run is what each changed, instead of the merge taking out the
// words each kept at a different place (a merge met again, which took the other side's change
// of two equal words in, reads as its own change of the others).
void shiftRunsToWhatTheOtherKept(std::vector<int> &matched, const std::vector<int> &other,
                                 const std::vector<int> &base, const std::vector<char> &baseSpace,
                                 const std::vector<int> &side, const std::vector<char> &sideSpace)
{
    std::vector<int> wordAt;
    for (int i = 0; i < int(base.size()); ++i)
        if (!baseSpace[size_t(i)])
            wordAt.push_back(i);
    const int n = int(wordAt.size());
    const auto here = [&](int w) { return matched[size_t(wordAt[size_t(w)])]; };
    for (int p = 0; p < n; ++p) {
        if (here(p) < 0 || other[size_t(wordAt[size_t(p)])] >= 0)
            continue;
        int q = p;
        while (q + 1 < n && here(q + 1) >= 0)
            ++q;
        const int length = q - p + 1;
        // The first word past the run that this side kept (n: none): the run can go no further.
        int limit = q + 1;
        while (limit < n && here(limit) < 0)
            ++limit;
        int shift = 0;
        for (int d = length; q + d < limit && shift == 0; ++d) {
            bool same = true;
            for (int k = 0; k < length && same; ++k) {
                const int w = wordAt[size_t(p + d + k)];
                same = base[size_t(w)] == base[size_t(wordAt[size_t(p + k)])] && matched[size_t(w)] < 0 &&
                       other[size_t(w)] >= 0;
            }
            if (same)
                shift = d;
        }
        if (shift == 0) {
            p = q;
            continue;
        }
        std::vector<int> at(static_cast<size_t>(length), -1);
        for (int k = 0; k < length; ++k)
            at[size_t(k)] = here(p + k);
        const int from = wordAt[size_t(p)];
        const int to = wordAt[size_t(q + shift)];
        for (int t = from; t <= to; ++t)
            matched[size_t(t)] = -1;
        for (int k = 0; k < length; ++k)
            matched[size_t(wordAt[size_t(p + shift + k)])] = at[size_t(k)];
        // The white space between is matched again around the words' new places, each as
        // early as it can go.
        int before = from - 1;
        while (before >= 0 && matched[size_t(before)] < 0)
            --before;
        int after = to + 1;
        while (after < int(base.size()) && matched[size_t(after)] < 0)
            ++after;
        int previousBase = before;
        int previousSide = before >= 0 ? matched[size_t(before)] : -1;
        for (int t = from; t <= after && t <= int(base.size()); ++t) {
            if (t < int(base.size()) && t != after && matched[size_t(t)] < 0)
                continue;
            const int sideAt = t < int(base.size()) ? matched[size_t(t)] : int(side.size());
            matchSpacesBetween(matched, base, baseSpace, side, sideSpace, previousBase + 1, t,
                               previousSide + 1, sideAt);
            previousBase = t;
            previousSide = sideAt;
        }
        p = q + shift;
    }
}

// Base's tokens matched to a side's: words (and other nodes) first, then the white space and
// the words left between two matched words. Matched together, the many equal spaces would
// outweigh the words, and a word typed at one place could pair a space across another's change.
std::optional<std::vector<int>> matchTokens(const std::vector<int> &base, const std::vector<char> &baseSpace,
                                            const std::vector<int> &side, const std::vector<char> &sideSpace)
{
    std::vector<int> baseWords;
    std::vector<int> sideWords;
    std::vector<int> baseAt;
    std::vector<int> sideAt;
    for (size_t i = 0; i < base.size(); ++i)
        if (!baseSpace[i]) {
            baseWords.push_back(base[i]);
            baseAt.push_back(int(i));
        }
    for (size_t j = 0; j < side.size(); ++j)
        if (!sideSpace[j]) {
            sideWords.push_back(side[j]);
            sideAt.push_back(int(j));
        }
    auto words = matchAroundUnique(baseWords, sideWords);
    if (!words)
        return std::nullopt;
    // A word each holds once can pair across a run of equal words that would pair more of them
    // (one of two paragraphs split off past them): then the most words pair, as git's diff does.
    // Where every word of the shorter already pairs, none can pair more.
    const auto paired = [](const std::vector<int> &match) {
        return std::count_if(match.begin(), match.end(), [](int j) { return j >= 0; });
    };
    const qsizetype pairedNow = paired(*words);
    if (pairedNow < qsizetype(std::min(baseWords.size(), sideWords.size())))
        if (const auto most = matchClasses(baseWords, sideWords); most && paired(*most) > pairedNow)
            words = most;
    earliestMatches(*words, baseWords, sideWords);
    std::vector<int> out(base.size(), -1);
    int fromBase = 0;
    int fromSide = 0;
    const auto fillGap = [&](int toBase, int toSide) {
        if (toBase > fromBase && toSide > fromSide) {
            const auto gap = matchClasses(std::vector<int>(base.begin() + fromBase, base.begin() + toBase),
                                          std::vector<int>(side.begin() + fromSide, side.begin() + toSide));
            if (!gap)
                return false;
            for (size_t k = 0; k < gap->size(); ++k)
                if ((*gap)[k] >= 0)
                    out[size_t(fromBase) + k] = fromSide + (*gap)[k];
        }
        return true;
    };
    for (size_t k = 0; k < words->size(); ++k) {
        if ((*words)[k] < 0)
            continue;
        const int i = baseAt[k];
        const int j = sideAt[size_t((*words)[k])];
        if (!fillGap(i, j))
            return std::nullopt;
        out[size_t(i)] = j;
        fromBase = i + 1;
        fromSide = j + 1;
    }
    if (!fillGap(int(base.size()), int(side.size())))
        return std::nullopt;
    return out;
}

// One side's stretch of tokens: its units with their classes, its tokens with their numbers, and
// the range [from, to) of tokens.
struct Stretch {
    const std::vector<InlineUnit> &units;
    const std::vector<Token> &tokens;
    const std::vector<int> &numbers;
    int from = 0;
    int to = 0;
};

bool sameMarks(const Stretch &x, int i, const Stretch &y, int j)
{
    const Token &a = x.tokens[size_t(i)];
    const Token &b = y.tokens[size_t(j)];
    for (int k = 0; k < a.to - a.from; ++k)
        if (!jsonEqual(x.units[size_t(a.from + k)].marks, y.units[size_t(b.from + k)].marks))
            return false;
    return true;
}

// Moves the side's word j from base word i to the equal base word k, with nothing this side kept
// between them. The white space out to the words kept on either side is matched again as a whole:
// matched only up to the nearest space still paired, a word put in beside the word would stand
// on the other side of a space than the same word put in there.
void movePair(std::vector<int> &matched, int i, int k, const std::vector<int> &base,
              const std::vector<char> &baseSpace, const std::vector<int> &side, const std::vector<char> &sideSpace)
{
    const int n = int(base.size());
    const int j = matched[size_t(i)];
    for (int at = std::min(i, k); at <= std::max(i, k); ++at)
        matched[size_t(at)] = -1;
    matched[size_t(k)] = j;
    int before = k - 1;
    while (before >= 0 && (matched[size_t(before)] < 0 || baseSpace[size_t(before)]))
        matched[size_t(before--)] = -1;
    int after = k + 1;
    while (after < n && (matched[size_t(after)] < 0 || baseSpace[size_t(after)]))
        matched[size_t(after++)] = -1;
    matchSpacesBetween(matched, base, baseSpace, side, sideSpace, before + 1, k,
                       before >= 0 ? matched[size_t(before)] + 1 : 0, j);
    matchSpacesBetween(matched, base, baseSpace, side, sideSpace, k + 1, after, j + 1,
                       after < n ? matched[size_t(after)] : int(side.size()));
}

// The equal base word, past i in the direction step with nothing this side kept between, that
// accepts(at) picks; -1 for none.
template<typename Accept>
int equalWordBeyond(const std::vector<int> &matched, const std::vector<int> &base,
                    const std::vector<char> &baseSpace, int i, int step, Accept accepts)
{
    for (int at = i + step; at >= 0 && at < int(base.size()); at += step) {
        if (baseSpace[size_t(at)])
            continue;
        if (matched[size_t(at)] >= 0)
            return -1;
        if (base[size_t(at)] == base[size_t(i)] && accepts(at))
            return at;
    }
    return -1;
}

// Where a side's word pairs with one of two equal base words that the other side both kept, and
// could as well pair with the other one (nothing this side kept stands between), and the words
// this side put in on the far side of the word hold a word that the other side put in between
// the two, the word pairs with the other one: the side holds that insertion, met again, and it
// stands on the same side of the word as the other side has it. Paired otherwise, the side reads
// as having taken out the word the other side kept and put the other's word in elsewhere.
void pairBesideWhatTheOtherPutIn(std::vector<int> &matched, const std::vector<int> &other,
                                 const std::vector<int> &base, const std::vector<char> &baseSpace,
                                 const std::vector<int> &side, const std::vector<char> &sideSpace,
                                 const std::vector<int> &otherSide, const std::vector<char> &otherSpace)
{
    const int n = int(base.size());
    std::vector<char> sidePutIn(side.size(), 1);
    std::vector<char> otherPutIn(otherSide.size(), 1);
    for (const int j : matched)
        if (j >= 0)
            sidePutIn[size_t(j)] = 0;
    for (const int j : other)
        if (j >= 0)
            otherPutIn[size_t(j)] = 0;
    // The base tokens around a version's token: the last one matched before it and the first
    // one matched after it.
    const auto placeOf = [&](const std::vector<int> &match, int at) {
        std::pair<int, int> place{-1, n};
        for (int p = 0; p < n; ++p) {
            if (match[size_t(p)] >= 0 && match[size_t(p)] < at)
                place.first = p;
            if (match[size_t(p)] > at) {
                place.second = p;
                break;
            }
        }
        return place;
    };
    // A word that side put in over [from, to) and other over [otherFrom, otherTo): the positions
    // of both, or -1 for none.
    const auto sharedPutIn = [&](int from, int to, int otherFrom, int otherTo) {
        for (int a = from; a < to; ++a) {
            if (!sidePutIn[size_t(a)] || sideSpace[size_t(a)])
                continue;
            for (int c = otherFrom; c < otherTo; ++c)
                if (otherPutIn[size_t(c)] && !otherSpace[size_t(c)] && otherSide[size_t(c)] == side[size_t(a)])
                    return std::pair{a, c};
        }
        return std::pair{-1, -1};
    };
    for (int i = 0; i < n; ++i) {
        const int j = matched[size_t(i)];
        if (baseSpace[size_t(i)] || j < 0 || other[size_t(i)] < 0)
            continue;
        for (const int step : {1, -1}) {
            const int k = equalWordBeyond(matched, base, baseSpace, i, step,
                                          [&](int at) { return other[size_t(at)] >= 0; });
            if (k < 0)
                continue;
            // The side's words between its word and the word it kept next on the far side from
            // k, where the other's word would stand were the word k.
            int far = j;
            while (far - step >= 0 && far - step < int(side.size()) &&
                   (sidePutIn[size_t(far - step)] || sideSpace[size_t(far - step)]))
                far -= step;
            const auto [a, c] = step > 0 ? sharedPutIn(far, j, other[size_t(i)] + 1, other[size_t(k)])
                                         : sharedPutIn(j + 1, far + 1, other[size_t(k)] + 1, other[size_t(i)]);
            if (a < 0)
                continue;
            // Only where the word then stands between the same base tokens as the other's: the
            // white space matched again around the moved word may put it elsewhere, against
            // a base word the other side kept, and it would be taken twice.
            const std::vector<int> before = matched;
            movePair(matched, i, k, base, baseSpace, side, sideSpace);
            if (placeOf(matched, a) == placeOf(other, c))
                break;
            matched = before;
        }
    }
}

// Whether side's change of the base's stretch already stands in other's version of it: every
// word it put in (or gave other marks) is there, in its order and with its marks, and no word it
// took out is there more often than on side. The change was met twice, as when other holds a
// merge that took it in, and other's version holds all of it and more.
bool holdsChange(const Stretch &base, const Stretch &side, const Stretch &other)
{
    const auto slice = [](const Stretch &x) {
        return std::vector<int>(x.numbers.begin() + x.from, x.numbers.begin() + x.to);
    };
    const auto count = [](const Stretch &x, int number) {
        return std::count(x.numbers.begin() + x.from, x.numbers.begin() + x.to, number);
    };
    const auto spaceAt = [](const Stretch &x, int k) { return isSpace(x.units[size_t(x.tokens[size_t(k)].from)]); };
    const auto matched = matchClasses(slice(base), slice(side));
    if (!matched)
        return false;
    enum : char { putIn, kept, marked };
    std::vector<char> state(size_t(side.to - side.from), putIn);
    for (size_t k = 0; k < matched->size(); ++k) {
        const int baseAt = base.from + int(k);
        if (const int j = (*matched)[k]; j >= 0) {
            state[size_t(j)] = sameMarks(base, baseAt, side, side.from + j) ? kept : marked;
            continue;
        }
        // A word side took out here and put in elsewhere in the stretch was moved: where the
        // matcher's pick of what stayed decides which, the change can't be checked word by word.
        const int number = base.numbers[size_t(baseAt)];
        if (!spaceAt(base, baseAt) && (count(side, number) >= count(base, number) || count(other, number) > count(side, number)))
            return false;
    }
    int at = other.from;
    for (int j = side.from; j < side.to; ++j) {
        const char how = state[size_t(j - side.from)];
        const int number = side.numbers[size_t(j)];
        if (how == kept || spaceAt(side, j))
            continue;
        if (how == putIn && count(side, number) <= count(base, number))
            return false;
        while (at < other.to && !(other.numbers[size_t(at)] == number && sameMarks(side, j, other, at)))
            ++at;
        if (at == other.to)
            return false;
        ++at;
    }
    return true;
}

// Whether side's version of the base's stretch holds the same words (and other nodes), marks
// and all, in their order, and differs only in what stands between them: white space, or the
// break between the paragraphs of a split or a joined one.
bool onlySeparators(const Stretch &base, const std::vector<char> &baseSpace, const Stretch &side,
                    const std::vector<char> &sideSpace)
{
    int j = side.from;
    for (int i = base.from; i < base.to; ++i) {
        if (baseSpace[size_t(i)])
            continue;
        while (j < side.to && sideSpace[size_t(j)])
            ++j;
        if (j == side.to || side.numbers[size_t(j)] != base.numbers[size_t(i)] || !sameMarks(base, i, side, j))
            return false;
        ++j;
    }
    while (j < side.to && sideSpace[size_t(j)])
        ++j;
    return j == side.to;
}

// Whether side's change of the base's stretch stands among the words mover put in elsewhere in
// the block, where mover took the stretch out: mover moved the stretch and its copy already holds
// side's edit, as in a merge met again. Every word side put in (or gave other marks) is there, in
// its order and with its marks, and so are most of the words side kept. (A change that only took
// words out is held by any version that took the stretch out: met before this.)
bool movedWithChange(const Stretch &base, const Stretch &side, const Stretch &mover,
                     const std::vector<char> &putIn)
{
    const auto spaceAt = [](const Stretch &x, int k) {
        return isSpace(x.units[size_t(x.tokens[size_t(k)].from)]);
    };
    const auto matched =
        matchClasses(std::vector<int>(base.numbers.begin() + base.from, base.numbers.begin() + base.to),
                     std::vector<int>(side.numbers.begin() + side.from, side.numbers.begin() + side.to));
    if (!matched)
        return false;
    std::vector<char> kept(size_t(side.to - side.from), 0);
    for (size_t k = 0; k < matched->size(); ++k)
        if (const int j = (*matched)[k]; j >= 0 && sameMarks(base, base.from + int(k), side, side.from + j))
            kept[size_t(j)] = 1;
    const auto find = [&](int j, int from) {
        for (int at = from; at < mover.to; ++at)
            if (putIn[size_t(at)] && mover.numbers[size_t(at)] == side.numbers[size_t(j)] &&
                sameMarks(side, j, mover, at))
                return at;
        return -1;
    };
    int at = mover.from;
    int keptWords = 0;
    int keptThere = 0;
    for (int j = side.from; j < side.to; ++j) {
        if (spaceAt(side, j))
            continue;
        const int found = find(j, at);
        if (kept[size_t(j - side.from)]) {
            ++keptWords;
            if (found >= 0) {
                ++keptThere;
                at = found + 1;
            }
            continue;
        }
        if (found < 0)
            return false;
        at = found + 1;
    }
    return keptThere * 2 > keptWords;
}

// Whether a stretch holds nothing but what stands between words.
bool onlySeparators(const Stretch &stretch, const std::vector<char> &space)
{
    for (int j = stretch.from; j < stretch.to; ++j)
        if (!space[size_t(j)])
            return false;
    return true;
}

} // namespace

std::vector<InlineUnit> inlineUnits(const NodeList &nodes)
{
    std::vector<InlineUnit> out;
    const QString marksKey = QStringLiteral("marks");
    for (const QJsonValue &node : nodes) {
        const QJsonObject object = node.toObject();
        const QJsonValue text = object.value(QStringLiteral("text"));
        if (node.isObject() && equalsString(object.value(QStringLiteral("type")), QStringLiteral("text")) &&
            text.isString()) {
            const QString chars = text.toString();
            const QJsonValue marks = object.value(marksKey);
            for (qsizetype i = 0; i < chars.size(); ++i) {
                int code = chars.at(i).unicode();
                if (chars.at(i).isHighSurrogate() && i + 1 < chars.size() && chars.at(i + 1).isLowSurrogate()) {
                    code = int(QChar::surrogateToUcs4(chars.at(i), chars.at(i + 1)));
                    ++i;
                }
                out.push_back(InlineUnit{true, code, QJsonValue(), marks});
            }
            continue;
        }
        QJsonObject atom = node.isObject() ? object : QJsonObject{{QStringLiteral("value"), node}};
        const QJsonValue marks = atom.value(marksKey);
        atom.remove(marksKey);
        out.push_back(InlineUnit{false, 0, atom, marks});
    }
    return out;
}

std::optional<NodeList> mergeInline(const NodeList &base, const NodeList &local, const NodeList &remote,
                                    Context &context)
{
    const std::vector<InlineUnit> b = inlineUnits(base);
    const std::vector<InlineUnit> l = inlineUnits(local);
    const std::vector<InlineUnit> r = inlineUnits(remote);

    NodeList baseAtoms;
    NodeList sideAtoms;
    for (const InlineUnit &unit : b)
        if (!unit.isChar)
            baseAtoms.push_back(unit.atom);
    for (const auto *side : {&l, &r})
        for (const InlineUnit &unit : *side)
            if (!unit.isChar)
                sideAtoms.push_back(unit.atom);
    const auto [baseAtomClasses, sideAtomClasses] = valueClasses(baseAtoms, sideAtoms);
    size_t nextBase = 0;
    size_t nextSide = 0;
    const std::vector<int> bc = unitClasses(b, baseAtomClasses, nextBase);
    const std::vector<int> lc = unitClasses(l, sideAtomClasses, nextSide);
    const std::vector<int> rc = unitClasses(r, sideAtomClasses, nextSide);

    const std::vector<Token> bt = tokensOf(b);
    const std::vector<Token> lt = tokensOf(l);
    const std::vector<Token> rt = tokensOf(r);
    TokenInterner interner;
    const std::vector<int> bn = interner.numbers(bt, bc);
    const std::vector<int> ln = interner.numbers(lt, lc);
    const std::vector<int> rn = interner.numbers(rt, rc);

    // What stands between words: white space, and the break between the paragraphs of a split
    // or a joined one, which takes a space's place. Matched after the words, a break one side
    // moved past a word leaves the word matched, not the break.
    const auto spaces = [](const std::vector<InlineUnit> &units, const std::vector<Token> &tokens) {
        std::vector<char> out;
        out.reserve(tokens.size());
        for (const Token &token : tokens) {
            const InlineUnit &unit = units[size_t(token.from)];
            out.push_back(isSpace(unit) || (!unit.isChar && isPieceBreak(unit.atom)) ? 1 : 0);
        }
        return out;
    };
    const std::vector<char> bs = spaces(b, bt);
    const std::vector<char> ls = spaces(l, lt);
    const std::vector<char> rs = spaces(r, rt);
    auto matchedLocal = matchTokens(bn, bs, ln, ls);
    auto matchedRemote = matchTokens(bn, bs, rn, rs);
    if (!matchedLocal || !matchedRemote)
        return std::nullopt;
    earliestMatches(*matchedLocal, bn, ln);
    earliestMatches(*matchedRemote, bn, rn);
    pairBesideWhatTheOtherPutIn(*matchedLocal, *matchedRemote, bn, bs, ln, ls, rn, rs);
    pairBesideWhatTheOtherPutIn(*matchedRemote, *matchedLocal, bn, bs, rn, rs, ln, ls);
    pairWithWhatTheOtherKept(*matchedLocal, *matchedRemote, bn, bs, ln, ls);
    pairWithWhatTheOtherKept(*matchedRemote, *matchedLocal, bn, bs, rn, rs);
    shiftRunsToWhatTheOtherKept(*matchedLocal, *matchedRemote, bn, bs, ln, ls);
    shiftRunsToWhatTheOtherKept(*matchedRemote, *matchedLocal, bn, bs, rn, rs);

    // Whether the side's tokens [sideFrom, sideTo) are base's tokens [baseFrom, baseTo) unit by
    // unit, marks included.
    const auto sameStretch = [](const std::vector<InlineUnit> &x, const std::vector<int> &xc,
                                const std::vector<Token> &xt, int xFrom, int xTo, const std::vector<InlineUnit> &y,
                                const std::vector<int> &yc, const std::vector<Token> &yt, int yFrom, int yTo) {
        if (xTo - xFrom != yTo - yFrom)
            return false;
        const int xu = xFrom < xTo ? xt[size_t(xFrom)].from : 0;
        const int xe = xFrom < xTo ? xt[size_t(xTo - 1)].to : 0;
        const int yu = yFrom < yTo ? yt[size_t(yFrom)].from : 0;
        const int ye = yFrom < yTo ? yt[size_t(yTo - 1)].to : 0;
        if (xe - xu != ye - yu)
            return false;
        for (int k = 0; k < xe - xu; ++k)
            if (!sameUnitAndMarks(x[size_t(xu + k)], y[size_t(yu + k)], xc[size_t(xu + k)], yc[size_t(yu + k)]))
                return false;
        return true;
    };
    const auto appendTokens = [](std::vector<InlineUnit> &out, const std::vector<InlineUnit> &side,
                                 const std::vector<Token> &tokens, int from, int to) {
        if (from < to)
            out.insert(out.end(), side.begin() + tokens[size_t(from)].from, side.begin() + tokens[size_t(to - 1)].to);
    };

    // Which of a side's tokens it put in, matched to no base token.
    const auto putInBy = [](const std::vector<int> &matched, size_t count) {
        std::vector<char> flags(count, 1);
        for (const int j : matched)
            if (j >= 0)
                flags[size_t(j)] = 0;
        return flags;
    };

    // Where the last stretch that one side alone changed began, in each version and in the
    // output, and which side that was: -1 local, 1 remote, 0 none yet (or a stretch both changed
    // since).
    struct ChangedStretch {
        int base = 0;
        int local = 0;
        int remote = 0;
        size_t out = 0;
        int by = 0;
    };
    // Whether, from that stretch through the anchors after it to the end of this one, that
    // side's version holds the other side's change: the matcher put the one word all three
    // hold, of two equal ones in the base, on one side before the change and on the other after
    // it, and cut one change in two.
    // A change the matcher cut apart at a shared word lies close to it.
    constexpr int reach = 64;
    const auto heldAcrossAnchor = [&](const ChangedStretch &from, int i, int u, int t) {
        if (from.by == 0 || i - from.base > reach)
            return false;
        // Only across words the base holds more than once: past one it holds once, the two
        // changes stand apart, and a word the other side typed there is its own.
        for (int k = from.base; k < i; ++k)
            if (!bs[size_t(k)] && (*matchedLocal)[size_t(k)] >= 0 && (*matchedRemote)[size_t(k)] >= 0 &&
                std::count(bn.begin(), bn.end(), bn[size_t(k)]) < 2)
                return false;
        const Stretch baseWide{b, bt, bn, from.base, i};
        const Stretch localWide{l, lt, ln, from.local, u};
        const Stretch remoteWide{r, rt, rn, from.remote, t};
        return from.by < 0 ? holdsChange(baseWide, remoteWide, localWide)
                           : holdsChange(baseWide, localWide, remoteWide);
    };

    const auto wordAnchored = [&] {
        for (size_t i = 0; i < bt.size(); ++i)
            if (!bs[i] && (*matchedLocal)[i] >= 0 && (*matchedRemote)[i] >= 0)
                return true;
        return false;
    };
    // What the block comes to where a stretch both changed stays unsettled. Where no base word
    // stands on both sides, only spaces pair the three, and they cut a change that one side's
    // version took in whole (a merge met again, typed on since) into pieces that each look
    // changed twice: the block is one stretch, and whole it may still hold it. Else this
    // device's text stands for the block, with an overlap.
    const auto unsettledBlock = [&]() -> NodeList {
        if (!wordAnchored()) {
            const Stretch wholeBase{b, bt, bn, 0, int(bt.size())};
            const Stretch wholeLocal{l, lt, ln, 0, int(lt.size())};
            const Stretch wholeRemote{r, rt, rn, 0, int(rt.size())};
            if (holdsChange(wholeBase, wholeRemote, wholeLocal))
                return local;
            if (holdsChange(wholeBase, wholeLocal, wholeRemote))
                return remote;
        }
        ++context.overlaps;
        return local;
    };

    std::vector<InlineUnit> out;
    int lastBase = -1;
    int lastLocal = -1;
    int lastRemote = -1;
    bool markOverlap = false;
    ChangedStretch previous;
    // A stretch both changed that nothing above settled, where it began, while the stretches
    // after it are changed by one side alone (`by`; 0 until one is): with them that side's
    // version may hold the other's change.
    std::optional<ChangedStretch> unsettled;
    const int baseCount = int(bt.size());
    for (int i = 0; i <= baseCount; ++i) {
        const int u = i < baseCount ? (*matchedLocal)[size_t(i)] : int(lt.size());
        const int t = i < baseCount ? (*matchedRemote)[size_t(i)] : int(rt.size());
        if (u < 0 || t < 0)
            continue;
        const int baseFrom = lastBase + 1;
        const int localFrom = lastLocal + 1;
        const int remoteFrom = lastRemote + 1;
        ChangedStretch here{baseFrom, localFrom, remoteFrom, out.size(), 0};
        if (sameStretch(l, lc, lt, localFrom, u, b, bc, bt, baseFrom, i)) {
            // Local left this stretch alone: remote's stands.
            appendTokens(out, r, rt, remoteFrom, t);
            here.by = 1;
        } else {
            if (!sameStretch(r, rc, rt, remoteFrom, t, b, bc, bt, baseFrom, i) &&
                !sameStretch(l, lc, lt, localFrom, u, r, rc, rt, remoteFrom, t)) {
                // Both changed the same stretch. Merged on its own, against the base's words
                // there alone, it may still hold what both typed alike beside what only one
                // did; else this device's text stands for the block, the other version goes to
                // the conflict copy whole.
                const bool heldBefore = heldAcrossAnchor(previous, i, u, t);
                std::optional<NodeList> stretch;
                Context inner;
                if (!heldBefore && i - baseFrom < baseCount) {
                    const auto slice = [&](const std::vector<InlineUnit> &units, const std::vector<Token> &tokens,
                                           int from, int to) {
                        std::vector<InlineUnit> part;
                        appendTokens(part, units, tokens, from, to);
                        return writeUnits(part);
                    };
                    stretch = mergeInline(slice(b, bt, baseFrom, i), slice(l, lt, localFrom, u),
                                          slice(r, rt, remoteFrom, t), inner);
                }
                const Stretch baseStretch{b, bt, bn, baseFrom, i};
                const Stretch localStretch{l, lt, ln, localFrom, u};
                const Stretch remoteStretch{r, rt, rn, remoteFrom, t};
                if (heldBefore) {
                    // That side's change stands whole, from where it began. Asked first: the
                    // stretch merged alone may take the other side's word in a second time,
                    // beside the one that side's version holds before the anchor.
                    out.resize(previous.out);
                    if (previous.by < 0)
                        appendTokens(out, l, lt, previous.local, u);
                    else
                        appendTokens(out, r, rt, previous.remote, t);
                } else if (stretch && inner.overlaps == 0) {
                    const std::vector<InlineUnit> units = inlineUnits(*stretch);
                    out.insert(out.end(), units.begin(), units.end());
                } else if (holdsChange(baseStretch, remoteStretch, localStretch)) {
                    // The other side's change is in this device's version already.
                    appendTokens(out, l, lt, localFrom, u);
                } else if (holdsChange(baseStretch, localStretch, remoteStretch)) {
                    appendTokens(out, r, rt, remoteFrom, t);
                } else if (onlySeparators(baseStretch, bs, remoteStretch, rs) && onlySeparators(localStretch, ls)) {
                    // The other side only split or joined the paragraph here, and this side took
                    // the words out (or moved them to another paragraph): a split between words
                    // no longer there is moot.
                    appendTokens(out, l, lt, localFrom, u);
                } else if (onlySeparators(baseStretch, bs, localStretch, ls) && onlySeparators(remoteStretch, rs)) {
                    appendTokens(out, r, rt, remoteFrom, t);
                } else if (onlySeparators(localStretch, ls) &&
                           movedWithChange(baseStretch, remoteStretch, Stretch{l, lt, ln, 0, int(lt.size())},
                                           putInBy(*matchedLocal, lt.size()))) {
                    // This side moved the stretch elsewhere in the block, the other side's edit
                    // of it already in the moved copy: it stands there, and only there.
                    appendTokens(out, l, lt, localFrom, u);
                } else if (onlySeparators(remoteStretch, rs) &&
                           movedWithChange(baseStretch, localStretch, Stretch{r, rt, rn, 0, int(rt.size())},
                                           putInBy(*matchedRemote, rt.size()))) {
                    appendTokens(out, r, rt, remoteFrom, t);
                } else if (!unsettled) {
                    unsettled = here;
                } else {
                    return unsettledBlock();
                }
            } else {
                appendTokens(out, l, lt, localFrom, u);
                here.by = sameStretch(r, rc, rt, remoteFrom, t, b, bc, bt, baseFrom, i) ? -1 : 0;
            }
        }
        // One side alone changed this stretch, the other side alone the one before: where that
        // side's version from there already holds this change (a word typed over there, the
        // same word put in just past it here: a merge met again that took it in), the two are
        // one change met twice, and that version stands whole, not the word a second time. Not
        // for the break of a split or a join: one a word further on is another split.
        const auto breakIn = [](const std::vector<InlineUnit> &units, const std::vector<Token> &tokens, int from,
                                int to) {
            for (int k = from; k < to; ++k) {
                const InlineUnit &unit = units[size_t(tokens[size_t(k)].from)];
                if (!unit.isChar && isPieceBreak(unit.atom))
                    return true;
            }
            return false;
        };
        // Each word this side put in here the other side put in too, from where its change
        // began: one of the words both sides kept is no such word.
        const auto putInThere = [](const std::vector<int> &side, const std::vector<char> &sideSpace,
                                   const std::vector<int> &sideMatched, int from, int to,
                                   const std::vector<int> &other, const std::vector<int> &otherMatched,
                                   int otherFrom, int otherTo) {
            std::vector<char> otherKept(other.size(), 0);
            for (const int j : otherMatched)
                if (j >= 0)
                    otherKept[size_t(j)] = 1;
            std::vector<char> sideKept(side.size(), 0);
            for (const int j : sideMatched)
                if (j >= 0)
                    sideKept[size_t(j)] = 1;
            for (int k = from; k < to; ++k) {
                if (sideSpace[size_t(k)] || sideKept[size_t(k)])
                    continue;
                bool found = false;
                for (int j = otherFrom; j < otherTo && !found; ++j)
                    found = !otherKept[size_t(j)] && other[size_t(j)] == side[size_t(k)];
                if (!found)
                    return false;
            }
            return true;
        };
        if (!unsettled && here.by != 0 && previous.by == -here.by &&
            !(here.by < 0 ? breakIn(l, lt, localFrom, u) : breakIn(r, rt, remoteFrom, t)) &&
            (here.by < 0 ? putInThere(ln, ls, *matchedLocal, localFrom, u, rn, *matchedRemote, previous.remote, t)
                         : putInThere(rn, rs, *matchedRemote, remoteFrom, t, ln, *matchedLocal, previous.local, u)) &&
            heldAcrossAnchor(previous, i, u, t)) {
            out.resize(previous.out);
            if (previous.by < 0)
                appendTokens(out, l, lt, previous.local, u);
            else
                appendTokens(out, r, rt, previous.remote, t);
            here = previous;
        }
        if (unsettled && unsettled->base != baseFrom && (i > baseFrom || u > localFrom || t > remoteFrom)) {
            if (here.by == 0 || (unsettled->by != 0 && unsettled->by != here.by) ||
                i - unsettled->base > reach)
                return unsettledBlock();
            unsettled->by = here.by;
            if (heldAcrossAnchor(*unsettled, i, u, t)) {
                // That side's change stands whole, from the stretch both changed on.
                out.resize(unsettled->out);
                if (unsettled->by < 0)
                    appendTokens(out, l, lt, unsettled->local, u);
                else
                    appendTokens(out, r, rt, unsettled->remote, t);
                // What stands from there on is that side's: a change of the other side met
                // further on is looked for in it from there, where the output holds it.
                here = *unsettled;
                unsettled.reset();
            }
        }
        if (i > baseFrom || u > localFrom || t > remoteFrom)
            markOverlap = false;

        if (i < baseCount) {
            // The token is the same on all three sides; its marks merge character by character.
            const Token &bw = bt[size_t(i)];
            const Token &lw = lt[size_t(u)];
            const Token &rw = rt[size_t(t)];
            for (int k = 0; k < bw.to - bw.from; ++k) {
                InlineUnit unit = l[size_t(lw.from + k)];
                const QJsonValue &baseMarks = b[size_t(bw.from + k)].marks;
                const QJsonValue &remoteMarks = r[size_t(rw.from + k)].marks;
                if (jsonEqual(unit.marks, baseMarks))
                    unit.marks = remoteMarks;
                if (!jsonEqual(unit.marks, baseMarks) && !jsonEqual(remoteMarks, baseMarks) &&
                    !jsonEqual(unit.marks, remoteMarks)) {
                    // A run of characters whose marks both sides changed differently is one place.
                    if (!markOverlap)
                        ++context.overlaps;
                    markOverlap = true;
                } else {
                    markOverlap = false;
                }
                out.push_back(unit);
            }
        }
        lastBase = i;
        lastLocal = u;
        lastRemote = t;
        if (i > baseFrom || u > localFrom || t > remoteFrom)
            previous = here;
    }
    if (unsettled)
        return unsettledBlock();
    return writeUnits(out);
}

int mapPosition(int position, QStringView oldText, QStringView newText)
{
    const int clamped = std::clamp(position, 0, int(oldText.size()));
    std::vector<int> before(size_t(oldText.size()));
    std::vector<int> after(size_t(newText.size()));
    for (qsizetype i = 0; i < oldText.size(); ++i)
        before[size_t(i)] = oldText[i].unicode();
    for (qsizetype i = 0; i < newText.size(); ++i)
        after[size_t(i)] = newText[i].unicode();
    const auto matched = matchClasses(before, after);
    if (!matched)
        return std::min(clamped, int(newText.size()));
    // Right after the nearest earlier character that survived.
    for (int i = clamped - 1; i >= 0; --i)
        if ((*matched)[size_t(i)] >= 0)
            return (*matched)[size_t(i)] + 1;
    return 0;
}

} // namespace velm::merge
