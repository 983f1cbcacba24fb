/*
 * Finds grapheme clusters, character classes and lines in UTF-16 text; offsets count QString
 * units. graphemeAt answers plain characters at once and otherwise runs Qt's boundary finder on a
 * small window. The TextView methods read the text without changing it: line methods search for
 * newlines, caret steps go by whole clusters, and the run methods compare classes from charClass.
 * Class results are cached per thread, so the caches need no lock.
 */
#include "vim/textview.h"

#include "document/text.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace velm::vim {

namespace {

// Characters that never join a cluster with a neighbour.
bool isSimple(char16_t c)
{
    // A base letter passes even though a combining mark can attach to it, so both sides of a
    // position must pass. The carriage return passes too; the callers test for CR LF themselves.
    if (c < 0x0300)
        return true;
    if (c <= 0x036F)
        return false;
    if (c >= 0x0370 && c <= 0x0482)
        return true;
    if (c >= 0x048A && c <= 0x052F)
        return true;
    if (c >= 0x2010 && c <= 0x205E)
        return !(c >= 0x202A && c <= 0x202E);
    if (c >= 0x3000 && c <= 0x30FF)
        return !((c >= 0x302A && c <= 0x3040) || (c >= 0x3097 && c <= 0x30A0));
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF))
        return true;
    if (c >= 0xAC00 && c <= 0xD7A3)
        return true;
    if (c >= 0xFF01 && c <= 0xFF9D)
        return true;
    // False is the careful answer: it costs a boundary search but can't split a cluster.
    // Surrogates end up here.
    return false;
}

// Whether position k (between k-1 and k) is a boundary whatever the neighbours' properties.
bool isCertainBoundary(const QString &text, int k)
{
    const int size = int(text.size());
    if (k <= 0 || k >= size)
        return true;
    const char16_t before = text.at(k - 1).unicode();
    const char16_t after = text.at(k).unicode();
    // This test must come before the next one, which would otherwise split CR LF because of the
    // newline after the position.
    if (before == u'\r')
        return after != u'\n';
    if (before == u'\n' || after == u'\n' || after == u'\r')
        return true;
    return isSimple(before) && isSimple(after);
}

char32_t codePointAt(const QString &text, int offset)
{
    const QChar c = text.at(offset);
    if (c.isHighSurrogate() && offset + 1 < text.size() && text.at(offset + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(offset + 1));
    if (c.isSurrogate())
        return 0xFFFD;
    return c.unicode();
}

bool matchesOnce(const QRegularExpression &pattern, const QString &text)
{
    return pattern.isValid() && pattern.match(text).hasMatch();
}

const QRegularExpression &emojiPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^[\\p{Emoji}\\p{Emoji_Presentation}]$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

bool isEmoji(char32_t c)
{
    thread_local QHash<char32_t, bool> cache;
    const auto found = cache.constFind(c);
    if (found != cache.constEnd())
        return *found;
    const bool emoji = matchesOnce(emojiPattern(), QString::fromUcs4(&c, 1));
    cache.insert(c, emoji);
    return emoji;
}

int classAbove127(char32_t c)
{
    // U+200B and U+FEFF are format characters by category, which the switch below would put in
    // class 1, so the blanks are listed first.
    if (c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029
        || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF)
        return 0;
    if (c >= 0x1F1E6 && c <= 0x1F1FF)
        return 3;
    if (c >= 0x2000 && isEmoji(c))
        return 3;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Punctuation_Connector:
        return 2;
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
        return 0;
    default:
        return 1;
    }
}

bool isCasedOrChanges(const QString &text, const QString &other)
{
    if (const auto c = singleCodePoint(text)) {
        const auto category = QChar::category(*c);
        if (category == QChar::Letter_Uppercase || category == QChar::Letter_Lowercase
            || category == QChar::Letter_Titlecase)
            return true;
    }
    // Text of several code points, such as a letter with a combining mark, counts as cased if the
    // opposite case changes it. Digits don't change, so 12 is neither upper nor lower case.
    return other != text;
}

bool isBlankChar(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

std::optional<char32_t> singleCodePoint(const QString &text)
{
    if (text.size() == 1)
        return text.at(0).isSurrogate() ? char32_t(0xFFFD) : char32_t(text.at(0).unicode());
    if (text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return std::nullopt;
}

VimRange graphemeAt(const QString &text, int offset)
{
    const int size = int(text.size());
    if (offset < 0 || offset >= size)
        return {offset < 0 ? 0 : size, 0};
    if (isCertainBoundary(text, offset) && isCertainBoundary(text, offset + 1))
        return {offset, 1};
    int from = offset;
    // The window grows to the nearest certain boundaries, so the finder sees whole clusters. In a,
    // e, U+0301, b with offset 2 it runs from 1 to 4; the finder's first boundary is 2, and the
    // result is start 1, length 2.
    while (!isCertainBoundary(text, from))
        --from;
    int to = offset + 1;
    while (!isCertainBoundary(text, to))
        ++to;
    const QString window = text.mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    int start = 0;
    finder.toStart();
    for (int next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        if (from + next > offset)
            return {from + start, next - start};
        start = next;
    }
    return {offset, 1};
}

namespace {

bool allSimple(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isSimple(c))
            return false;
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            return false;
    }
    return true;
}

} // namespace

int graphemeCount(const QString &text)
{
    // When each unit is simple and no CR LF pair occurs, units and clusters are the same and no
    // finder is needed.
    if (allSimple(text))
        return int(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toStart();
    int clusters = 0;
    while (finder.toNextBoundary() > 0)
        ++clusters;
    return clusters;
}

QStringList graphemes(const QString &text)
{
    QStringList clusters;
    for (int at = 0; at < text.size();) {
        const VimRange cluster = graphemeAt(text, at);
        clusters.append(text.mid(cluster.start, cluster.length));
        at = cluster.end();
    }
    return clusters;
}

QString lastGrapheme(const QString &text)
{
    if (text.isEmpty())
        return {};
    const VimRange cluster = graphemeAt(text, int(text.size()) - 1);
    return text.mid(cluster.start);
}

QString withoutLastGrapheme(const QString &text)
{
    if (text.isEmpty())
        return {};
    return text.left(graphemeAt(text, int(text.size()) - 1).start);
}

// Class 0 is blank, 1 punctuation and other symbols, 2 word characters, 3 emoji and regional
// indicators. ASCII is settled by comparisons, so the cache is used from U+0080 up.
int charClass(char32_t c)
{
    if (c <= 0x20 || c == 0x7F)
        return 0;
    if (c < 0x80) {
        if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
            || c == u'_')
            return 2;
        return 1;
    }
    thread_local QHash<char32_t, int> cache;
    const auto found = cache.constFind(c);
    if (found != cache.constEnd())
        return *found;
    const int result = classAbove127(c);
    cache.insert(c, result);
    return result;
}

bool isUpperCase(const QString &text)
{
    if (const auto c = singleCodePoint(text); c && QChar::isUpper(*c))
        return true;
    return !text.isEmpty() && text == text.toUpper() && isCasedOrChanges(text, text.toLower());
}

bool isLowerCase(const QString &text)
{
    if (const auto c = singleCodePoint(text); c && QChar::isLower(*c))
        return true;
    return !text.isEmpty() && text == text.toLower() && isCasedOrChanges(text, text.toUpper());
}

bool isAlphabetic(const QString &text)
{
    const auto c = singleCodePoint(text);
    if (text.isEmpty() || !c)
        return false;
    if (*c < 0x80)
        return (*c >= u'a' && *c <= u'z') || (*c >= u'A' && *c <= u'Z');
    static const QRegularExpression pattern(QStringLiteral("^\\p{Alphabetic}$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // If the regex engine doesn't accept the property, Qt's letter categories decide instead.
    if (pattern.isValid())
        return pattern.match(text).hasMatch();
    return QChar::isLetter(*c);
}

bool isNumber(const QString &text)
{
    return !text.isEmpty() && QChar::isNumber(codePointAt(text, 0));
}

QString trimmed(const QString &text)
{
    return velm::text::trimBlank(text);
}

int TextView::classAt(int offset, bool bigWord) const
{
    if (offset < 0 || offset >= size || text->at(offset) == u'\n')
        return 0;
    const int cls = charClass(codePointAt(*text, offset));
    // A big word joins all nonblank classes into class 1; blanks stay 0 and still end it.
    return bigWord && cls != 0 ? 1 : cls;
}

int TextView::softClassAt(int offset, bool bigWord) const
{
    // A line separator gets a class of its own, so runStart and runEnd treat each one as a run by
    // itself instead of joining it to blanks.
    if (offset >= 0 && offset < size && text->at(offset) == QChar(0x2028))
        return -1;
    return classAt(offset, bigWord);
}

int TextView::lineStartAt(int offset) const
{
    const int p = clamp(offset);
    if (p == 0)
        return 0;
    if (text->at(p - 1) == u'\n')
        return p;
    // A newline belongs to the line it ends. For ab, newline, cd and offset 4 the search finds the
    // newline at 2 and returns 3.
    const auto before = text->lastIndexOf(u'\n', p - 1);
    return before < 0 ? 0 : int(before) + 1;
}

int TextView::lineEndAt(int offset) const
{
    const int p = clamp(offset);
    if (p == size || text->at(p) == u'\n')
        return p;
    const auto after = text->indexOf(u'\n', p);
    return after < 0 ? size : int(after);
}

int TextView::firstNonBlankOfLine(int offset, bool avoidLineEnd) const
{
    const int start = lineStartAt(offset);
    int i = start;
    while (i < size && isBlankChar(text->at(i)))
        ++i;
    // On a line of blanks alone the scan stops at the line end, and the step back lands on the
    // last blank. An empty line stays at its start.
    if (avoidLineEnd && (i == size || text->at(i) == u'\n') && i > start)
        return previousGrapheme(i);
    return i;
}

int TextView::graphemeStart(int offset) const
{
    if (offset <= 0)
        return 0;
    if (offset >= size)
        return size;
    return graphemeAt(*text, offset).start;
}

int TextView::nextGrapheme(int offset) const
{
    if (offset >= size)
        return size;
    return graphemeAt(*text, offset < 0 ? 0 : offset).end();
}

int TextView::previousGrapheme(int offset) const
{
    if (offset <= 0)
        return 0;
    return graphemeAt(*text, (offset > size ? size : offset) - 1).start;
}

// Moves the offset and tells what happened: -1 if the text has no further position, 1 after
// stepping over a newline, 2 when the step ends on a newline or at the end of the text, 0
// otherwise. For a, newline, b from offset 0 the results are 2, 1, 2, -1.
int TextView::nextChar(int &offset) const
{
    if (offset >= size || text->at(offset) == u'\n') {
        if (offset + 1 >= size)
            return -1;
        offset += 1;
        return 1;
    }
    offset = nextGrapheme(offset);
    return offset >= size || text->at(offset) == u'\n' ? 2 : 0;
}

int TextView::prevChar(int &offset) const
{
    if (offset <= 0)
        return -1;
    if (offset > size)
        offset = size;
    // Result 1 means the offset now stands on the newline that ends the line before.
    if (text->at(offset - 1) == u'\n') {
        offset -= 1;
        return 1;
    }
    offset = previousGrapheme(offset);
    return 0;
}

int TextView::advance(int offset, int n, int limit) const
{
    int p = offset;
    for (int i = 0; i < n && p < limit; ++i)
        p = qMin(nextGrapheme(p), limit);
    return p;
}

int TextView::clusterCount(int from, int to) const
{
    int count = 0;
    for (int p = from; p < to; p = nextGrapheme(p))
        ++count;
    return count;
}

int TextView::columnPosition(int column, int lineStartOffset, bool allowLineEnd) const
{
    const int end = lineEndAt(lineStartOffset);
    int p = lineStartOffset;
    for (int i = 0; i < column && p < end; ++i)
        p = nextGrapheme(p);
    if (p > end)
        p = end;
    // With abc and column 9 the loop stops at the line end, 3, and this steps back to 2. An empty
    // line has no cluster to step back to, so its start is returned.
    if (!allowLineEnd && p == end && end > lineStartOffset)
        p = previousGrapheme(end);
    return p;
}

std::optional<int> TextView::moveLines(int offset, int n) const
{
    int p = lineStartAt(offset);
    int moved = 0;
    if (n > 0) {
        for (; moved < n; ++moved) {
            const auto next = nextLineStart(p);
            if (!next)
                break;
            p = *next;
        }
    } else {
        for (; moved < -n; ++moved) {
            const auto previous = previousLineStart(p);
            if (!previous)
                break;
            p = *previous;
        }
    }
    // A move cut short still counts: down 5 from the second of three lines lands on the third.
    // Null means that not even one line was passed.
    if (moved == 0 && n != 0)
        return std::nullopt;
    return p;
}

// Lines count from 1; a number below 1 gives the first line and one too large the last.
int TextView::lineStartOfLine(int n) const
{
    int p = 0;
    for (int line = 1; line < n; ++line) {
        const auto next = nextLineStart(p);
        if (!next)
            break;
        p = *next;
    }
    return p;
}

std::optional<int> TextView::nextLineStart(int lineStartOffset) const
{
    const int end = lineEndAt(lineStartOffset);
    // For ab and a newline, end is 2 and size 3, so there is no next line: the final newline opens
    // none.
    if (end + 1 >= size)
        return std::nullopt;
    return end + 1;
}

std::optional<int> TextView::previousLineStart(int lineStartOffset) const
{
    if (lineStartOffset <= 0)
        return std::nullopt;
    return lineStartAt(lineStartOffset - 1);
}

bool TextView::isBlankFrom(int offset) const
{
    for (int i = clamp(offset); i < size && text->at(i) != u'\n'; ++i) {
        if (!isBlankChar(text->at(i)))
            return false;
    }
    return true;
}

bool TextView::isBlankBefore(int offset, int extra) const
{
    // A positive extra looks past offset too; a newline in that stretch isn't blank and gives
    // false.
    const int end = clamp(offset + extra);
    for (int i = lineStartAt(offset); i < end; ++i) {
        if (!isBlankChar(text->at(i)))
            return false;
    }
    return true;
}

bool TextView::graphemeEquals(int offset, const QString &cluster) const
{
    const VimRange range = graphemeAt(*text, offset);
    // The whole cluster must match, so e doesn't equal e with a combining mark. The length test
    // makes an offset outside the text false even for an empty cluster.
    return range.length > 0 && QStringView(*text).mid(range.start, range.length) == cluster;
}

int TextView::runStart(int offset, bool bigWord) const
{
    const int cls = softClassAt(offset, bigWord);
    if (cls == -1)
        return offset;
    int p = graphemeStart(offset);
    while (p > 0 && text->at(p - 1) != u'\n') {
        const int previous = previousGrapheme(p);
        if (softClassAt(previous, bigWord) != cls)
            break;
        p = previous;
    }
    return p;
}

int TextView::runEnd(int offset, bool bigWord) const
{
    const int cls = softClassAt(offset, bigWord);
    if (cls == -1)
        return offset + 1;
    int p = nextGrapheme(offset);
    // The end is exclusive: in "foo, bar" offset 1 gives 3, or 4 with bigWord since the comma
    // joins the word.
    while (p < size && text->at(p) != u'\n' && softClassAt(p, bigWord) == cls)
        p = nextGrapheme(p);
    return p;
}

int TextView::lineNumberAt(int offset) const
{
    return int(QStringView(*text).left(clamp(offset)).count(u'\n')) + 1;
}

int TextView::normalize(int offset) const
{
    int p = graphemeStart(clamp(offset));
    // A caret rests on a newline only if its line is empty. For ab and a newline, offset 3 goes to
    // 2 and then back to 1.
    if (p >= size && size > 0)
        p = size - 1;
    if (p < size && text->at(p) == u'\n' && p > lineStartAt(p))
        p = previousGrapheme(p);
    return p;
}

VimRange spanRange(const TextView &view, int start, int end, bool inclusive, bool linewise)
{
    // Linewise takes in the newline after the last line, and qMin covers a last line without one.
    if (linewise) {
        const int from = view.lineStartAt(start);
        const int to = qMin(view.lineEndAt(end) + 1, view.size);
        return {from, qMax(0, to - from)};
    }
    int to = end;
    // An inclusive end takes in the whole cluster there but not a newline. Start 0 and end 1 in ab
    // give length 2.
    if (inclusive && to < view.size && !view.isNewline(to))
        to = view.nextGrapheme(to);
    return {start, qMax(0, to - start)};
}

} // namespace velm::vim
