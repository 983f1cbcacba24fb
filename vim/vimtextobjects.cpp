/*
 * Computes the span of text that a Vim text object covers: words, quoted strings, bracket pairs
 * and paragraphs. textObjectRange clamps the position and hands it, with the count, to one helper
 * per kind; the helpers only read a TextView and keep no state. They answer with offsets plus
 * flags telling whether the end offset is itself included and whether the span is made of whole
 * lines, or with nothing when no object fits. selectTextObject turns that answer into the visual
 * anchor, head and mode, and returns before assigning them when the search fails.
 */
#include "vim/vimengine.h"

#include <QList>
#include <algorithm>
#include <utility>
#include <vector>

namespace velm::vim {

namespace {

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Inside, each count step takes one run, blank or not; around, a step also takes the next run if
// its blankness differs. In "foo bar" from offset 0, inside gives [0, 3) and around gives [0, 4).
// A caret on a line break or at the end of the text yields an empty range, not a failure.
std::optional<VimObjectRange> wordObject(const TextView &view, int p, int n, bool bigWord, bool around)
{
    if (p >= view.size || view.isNewline(p))
        return VimObjectRange{p, p, false, false};
    const int lineStart = view.lineStartAt(p);
    const int lineEnd = view.lineEndAt(p);
    int start = view.runStart(p, bigWord);
    int end = view.runEnd(p, bigWord);
    const bool firstBlank = view.softClassAt(p, bigWord) == 0;
    bool blank = firstBlank;
    // Around takes the white space after a word, or the word after white space.
    const auto addAround = [&] {
        if (end >= lineEnd)
            return;
        const bool nextBlank = view.softClassAt(end, bigWord) == 0;
        if (nextBlank != blank) {
            end = view.runEnd(end, bigWord);
            blank = nextBlank;
        }
    };
    if (around)
        addAround();
    for (int i = 1; i < n; ++i) {
        if (end >= lineEnd)
            break;
        blank = view.softClassAt(end, bigWord) == 0;
        end = view.runEnd(end, bigWord);
        if (around)
            addAround();
    }
    // No blanks followed the last word, so those before the first are taken instead. In "foo bar"
    // from offset 5 the end is already the line end, and start moves from 4 back to 3.
    if (around && !firstBlank && !blank && start > lineStart && view.softClassAt(start - 1, bigWord) == 0) {
        const int spaces = view.runStart(start - 1, bigWord);
        // Indentation is never part of a word.
        if (spaces != lineStart)
            start = spaces;
    }
    return VimObjectRange{start, end, false, false};
}

// A mark between two characters of class 2, as in "don't", must not open or close a pair. The
// first and last characters of a line never qualify, which also keeps both lookups inside the
// line.
bool isApostrophe(const TextView &view, int i, int lineStart, int lineEnd)
{
    if (i <= lineStart || i + 1 >= lineEnd)
        return false;
    return view.classAt(view.graphemeStart(i - 1), false) == 2 && view.classAt(i + 1, false) == 2;
}

// Collects the pairs of the caret's line, then picks one. Straight marks pair up in order from the
// line start, so the text between two strings belongs to neither: in `"a" b "c"` the pairs are (0,
// 2) and (6, 8), and a caret at 4 selects the second.
std::optional<VimObjectRange> quoteObject(const TextView &view, int p, int n, bool doubleQuote, bool around)
{
    const QChar straight = doubleQuote ? QChar(u'"') : QChar(u'\'');
    const QChar opening = doubleQuote ? QChar(0x201C) : QChar(0x2018);
    const QChar closing = doubleQuote ? QChar(0x201D) : QChar(0x2019);
    const int lineStart = view.lineStartAt(p);
    const int lineEnd = view.lineEndAt(p);
    std::vector<std::pair<int, int>> pairs;
    std::optional<int> openStraight;
    QList<int> openCurly;
    for (int i = lineStart; i < lineEnd; ++i) {
        const QChar c = view.at(i);
        if (c == straight) {
            if (i > lineStart && view.at(i - 1) == u'\\')
                continue;
            if (!doubleQuote && isApostrophe(view, i, lineStart, lineEnd))
                continue;
            if (openStraight) {
                pairs.emplace_back(*openStraight, i);
                openStraight.reset();
            } else {
                openStraight = i;
            }
        } else if (c == opening) {
            openCurly << i;
        } else if (c == closing) {
            if (!doubleQuote && isApostrophe(view, i, lineStart, lineEnd))
                continue;
            // Curly marks nest, so a closing one takes the latest opening; without an opening it
            // is ignored.
            if (!openCurly.isEmpty())
                pairs.emplace_back(openCurly.takeLast(), i);
        }
    }
    std::optional<std::pair<int, int>> chosen;
    for (const auto &pair : pairs) {
        if (pair.first <= p && p <= pair.second) {
            // The shortest enclosing pair wins, and the leftmost of equals.
            if (!chosen || pair.second - pair.first < chosen->second - chosen->first
                || (pair.second - pair.first == chosen->second - chosen->first && pair.first < chosen->first))
                chosen = pair;
        }
    }
    if (!chosen) {
        for (const auto &pair : pairs) {
            if (pair.first > p && (!chosen || pair.first < chosen->first))
                chosen = pair;
        }
    }
    if (!chosen)
        return std::nullopt;
    const auto [open, close] = *chosen;
    if (around) {
        int start = open;
        int end = close + 1;
        while (end < lineEnd && isSpaceOrTab(view.at(end)))
            ++end;
        // Blanks before the opening mark are taken only when none followed the closing one.
        if (end == close + 1) {
            while (start > lineStart && isSpaceOrTab(view.at(start - 1)))
                --start;
        }
        return VimObjectRange{start, end, false, false};
    }
    // A count of two or more includes the marks themselves but, unlike around, no blanks.
    if (n < 2)
        return VimObjectRange{open + 1, close, false, false};
    return VimObjectRange{open, close + 1, false, false};
}

// The scan starts just before from, so a bracket at from itself is not seen. depth counts closing
// brackets whose partners have yet to be passed.
std::optional<int> unmatchedOpenBefore(const TextView &view, int from, QChar open, QChar close)
{
    int depth = 0;
    for (int i = from - 1; i >= 0; --i) {
        const QChar c = view.at(i);
        if (c == close) {
            ++depth;
        } else if (c == open) {
            if (depth == 0)
                return i;
            --depth;
        }
    }
    return std::nullopt;
}

bool onlyBlanksThrough(const TextView &view, int offset)
{
    for (int i = view.lineStartAt(offset); i <= offset; ++i) {
        if (!isSpaceOrTab(view.at(i)))
            return false;
    }
    return true;
}

std::optional<VimObjectRange> pairObject(const TextView &view, int p, int n, QChar open, QChar close, bool around)
{
    if (n < 1)
        return std::nullopt;
    if (open == u'{') {
        // A caret in the indentation acts as if it stood on the first non-blank.
        p = qMax(p, view.firstNonBlankOfLine(p, false));
    }
    // Stepping past an opening bracket under the caret lets the backward scan find it. A closing
    // bracket needs no step, as the scan starts before it and does not count it.
    if (p < view.size && view.at(p) == open)
        ++p;
    std::optional<int> opening = unmatchedOpenBefore(view, p, open, close);
    if (opening) {
        // Each further level restarts from the bracket just found, which the scan leaves out, so
        // it reaches the next one outwards.
        for (int level = 1; level < n && opening; ++level)
            opening = unmatchedOpenBefore(view, *opening, open, close);
        if (!opening)
            return std::nullopt;
    } else {
        // With no enclosing pair, the first opening bracket further along the line is used, and
        // the count plays no part.
        const int lineEnd = view.lineEndAt(p);
        for (int i = p; i < lineEnd; ++i) {
            if (view.at(i) == open) {
                opening = i;
                break;
            }
        }
        if (!opening)
            return std::nullopt;
    }
    std::optional<int> closing;
    int depth = 0;
    for (int i = *opening + 1; i < view.size; ++i) {
        const QChar c = view.at(i);
        if (c == open) {
            ++depth;
        } else if (c == close) {
            if (depth == 0) {
                closing = i;
                break;
            }
            --depth;
        }
    }
    if (!closing)
        return std::nullopt;
    if (around)
        return VimObjectRange{*opening, *closing, true, false};

    // Inside a block, the line break after the opening bracket and the indentation before the
    // closing one are left out. In "{\n  a\n  }" start becomes 2, candidate walks from 7 back to
    // the "a" at 4, and the result is [2, 6), the whole middle line with its break.
    int start = *opening + 1;
    if (view.isNewline(start))
        ++start;
    const bool closeBeganLine = *closing == view.lineStartAt(*closing);
    int candidate;
    if (closeBeganLine) {
        const int lineBreak = *closing - 1;
        candidate = lineBreak == view.lineStartAt(lineBreak) ? lineBreak : view.previousGrapheme(lineBreak);
    } else {
        candidate = view.previousGrapheme(*closing);
    }
    bool moved = false;
    // Only blanks that reach back to their line's start are skipped. In "( )" the bracket precedes
    // the space, so the space stays part of the object.
    while (candidate > 0 && !view.isNewline(candidate) && onlyBlanksThrough(view, candidate)) {
        if (candidate == view.lineStartAt(candidate)) {
            const int lineBreak = candidate - 1;
            // The walk does not climb past an empty line.
            if (lineBreak == view.lineStartAt(lineBreak))
                break;
            candidate = view.previousGrapheme(lineBreak);
        } else {
            candidate = view.previousGrapheme(candidate);
        }
        moved = true;
    }
    // Nothing lies between the brackets, as in "{}" or "{\n}", so the range is empty but still
    // marks a place.
    if (candidate < start)
        return VimObjectRange{start, start, false, false};
    if (closeBeganLine || moved) {
        int end = view.isNewline(candidate) ? candidate + 1 : view.nextGrapheme(candidate);
        if (view.isNewline(end))
            ++end;
        return VimObjectRange{start, qMin(end, view.size), false, false};
    }
    return VimObjectRange{start, candidate, true, false};
}

// Works on runs of lines that are all blank or all not blank. Inside, each count step takes one
// run; around, a step takes a text run together with the blank run beside it. Running out of lines
// before the count is used up fails the whole object.
std::optional<VimObjectRange> paragraphObject(const TextView &view, int p, int n, bool around)
{
    QList<int> starts{0};
    // The bound stops a final line break from starting an extra, empty line.
    for (int i = 0; i + 1 < view.size; ++i) {
        if (view.at(i) == u'\n')
            starts << i + 1;
    }
    const int lines = int(starts.size());
    const auto blank = [&](int line) { return view.isBlankFrom(starts.at(line)); };
    const auto runEnd = [&](int line) {
        const bool kind = blank(line);
        while (line + 1 < lines && blank(line + 1) == kind)
            ++line;
        return line;
    };
    const int line = int(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin()) - 1;
    const bool startBlank = blank(line);
    int first = line;
    while (first > 0 && blank(first - 1) == startBlank)
        --first;
    std::optional<int> last;
    // The blank run under the caret is taken at once. Inside, it uses up one count; around, it
    // pairs with the paragraph that follows.
    if (startBlank) {
        last = runEnd(line);
        if (!around)
            --n;
    }
    for (int rep = 0; rep < n; ++rep) {
        const int next = last ? *last + 1 : first;
        if (next >= lines)
            return std::nullopt;
        last = runEnd(next);
        if (around && !(rep == n - 1 && startBlank) && *last + 1 < lines && blank(*last + 1))
            last = runEnd(*last + 1);
    }
    if (!last)
        return std::nullopt;
    // The last paragraph has no blank lines after it, so those before the first are taken.
    if (around && !startBlank && !blank(*last)) {
        while (first > 0 && blank(first - 1))
            --first;
    }
    // The end is the last line's own final character, hence the inclusive flag.
    const int end = *last + 1 < lines ? starts.at(*last + 1) - 1 : view.size - 1;
    return VimObjectRange{starts.at(first), end, true, true};
}

} // namespace

std::optional<VimObjectRange> VimEngine::textObjectRange(const VimTextObject &object, int position, int count) const
{
    const TextView view(text());
    if (view.size == 0)
        return std::nullopt;
    const int p = view.clamp(position);
    switch (object.kind) {
    case 0: return wordObject(view, p, count, object.bigWord, object.around);
    case 1: return quoteObject(view, p, count, object.doubleQuote, object.around);
    case 2: return pairObject(view, p, count, QChar(object.open), QChar(object.close), object.around);
    case 3: return paragraphObject(view, p, count, object.around);
    }
    return std::nullopt;
}

void VimEngine::selectTextObject(const VimTextObject &object)
{
    const int n = effectiveCount().first;
    clearPending();
    // The search starts from the head alone; the old anchor has no influence, and a found object
    // replaces the selection instead of extending it.
    const auto found = textObjectRange(object, visualHead, n);
    if (!found)
        return;
    const TextView view(text());
    const VimRange range = spanRange(view, found->start, found->end, found->inclusive, found->linewise);
    if (range.length == 0)
        return;
    visualAnchor = range.start;
    // range.end() is one past the last character, while the head stands on the start of the last
    // grapheme.
    visualHead = view.normalize(view.graphemeStart(range.end() - 1));
    // As in Vim, the object decides the kind of selection: a word or a pair chosen in V-LINE
    // selects characters, a paragraph chosen in VISUAL selects lines.
    mode = found->linewise ? VimMode::visualLine : VimMode::visual;
    clearPreferred();
    showVisual();
}

} // namespace velm::vim
