/*
 * Reads a line, cut into grapheme clusters, from left to right and turns it into tokens for text,
 * code, breaks, links and delimiter runs; parseInline hands these to resolveEmphasis and
 * buildRuns. Code spans are paired first and brackets second, because a bracket inside code must
 * not count, and the main loop then looks both up by position. The helpers for references,
 * destinations and autolinks return nothing when the text does not fit, and the loop goes on to
 * the next rule, down to plain text. Positions in the line count clusters, not UTF-16 units.
 */
#include "importing/markdown/inline.h"
#include "importing/markdown/linkscans.h"

#include "document/ids.h"
#include "document/text.h"
#include "importing/html/tokenizer.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace velm::markdown {

namespace {

// Clusters looked at after an "&" for its ";", so a name of at most 32 clusters is read and a line
// full of "&" stays cheap.
constexpr qsizetype maxReferenceScan = 33;
// Distance from "<" to ">" in clusters, which leaves at most 2048 between them.
constexpr qsizetype maxAutolink = 2049;

// Symbols count as well as punctuation, which decides whether a delimiter run beside them may open
// or close.
bool isPunctuation(QStringView cluster)
{
    if (isEscapable(cluster))
        return true;
    const char32_t c = velm::text::firstCodePoint(cluster);
    return QChar::isPunct(c) || QChar::isSymbol(c);
}

// Letter numbers, such as the Roman numeral characters, count as letters. Used both for the names
// of references and for the cluster before a bare web address.
bool isLetterLike(QStringView cluster)
{
    const char32_t c = velm::text::firstCodePoint(cluster);
    return QChar::isLetter(c) || QChar::category(c) == QChar::Number_Letter;
}

bool isLineBreakCharacter(QStringView cluster)
{
    const char32_t c = velm::text::firstCodePoint(cluster);
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Clusters from..to as one view: they lie one after another in the line.
QStringView stretch(const Clusters &clusters, qsizetype from, qsizetype to)
{
    // Keeps clusters.at() away from an empty range, such as the alternative text of "![](a)".
    if (from >= to)
        return {};
    const QChar *begin = clusters.at(from).data();
    const QStringView last = clusters.at(to - 1);
    return QStringView(begin, last.data() + last.size() - begin);
}

QString joined(const Clusters &clusters, qsizetype from, qsizetype to)
{
    return stretch(clusters, from, to).toString();
}

qsizetype runLength(const Clusters &clusters, qsizetype position, char16_t c)
{
    qsizetype end = position;
    while (end < clusters.size() && isCharacter(clusters.at(end), c))
        ++end;
    return end - position;
}

// Line positions mapped to values, sorted once filled. A line holds few entries, and a hash
// table's first insert allocates far more than they need, once for every line.
template <typename T> class PositionMap {
public:
    void insert(qsizetype position, T value) { m_entries.push_back({position, std::move(value)}); }
    void sort()
    {
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
    }
    // Only after sort().
    const T *find(qsizetype position) const
    {
        const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), position,
                                         [](const auto &entry, qsizetype p) { return entry.first < p; });
        return it != m_entries.end() && it->first == position ? &it->second : nullptr;
    }

private:
    // Pointers from find() point in here, so an insert or a sort makes them stale.
    std::vector<std::pair<qsizetype, T>> m_entries;
};

struct CodeSpan {
    qsizetype closer = 0;
    qsizetype length = 0;
};

// Opening backtick runs to their closers: the closer of an opening run is the next run of the
// same length, found for every run at once by sorting the runs by length, so the pairing stays
// linear however many runs stay unmatched.
PositionMap<CodeSpan> findCodeSpans(const Clusters &clusters)
{
    struct BacktickRun {
        qsizetype start;
        qsizetype length;
    };
    QList<BacktickRun> runs;
    for (qsizetype i = 0; i < clusters.size();) {
        // A backslash takes the next cluster with it, so an escaped backtick starts no run: "\``"
        // gives a run of one.
        if (isCharacter(clusters.at(i), u'\\')) {
            i += 2;
            continue;
        }
        if (isCharacter(clusters.at(i), u'`')) {
            const qsizetype length = runLength(clusters, i, u'`');
            runs.append({i, length});
            i += length;
            continue;
        }
        ++i;
    }

    PositionMap<CodeSpan> spans;
    if (runs.isEmpty())
        return spans;
    std::vector<qsizetype> byLength(std::size_t(runs.size()));
    for (qsizetype r = 0; r < runs.size(); ++r)
        byLength[std::size_t(r)] = r;
    // Stable, so runs of equal length stay in line order and a neighbour here is the next such run
    // in the line.
    std::stable_sort(byLength.begin(), byLength.end(),
                     [&](qsizetype a, qsizetype b) { return runs.at(a).length < runs.at(b).length; });
    std::vector<qsizetype> nextSame(std::size_t(runs.size()), -1);
    for (std::size_t i = 0; i + 1 < byLength.size(); ++i) {
        if (runs.at(byLength[i]).length == runs.at(byLength[i + 1]).length)
            nextSame[std::size_t(byLength[i])] = byLength[i + 1];
    }
    // An opening run always lies past every closer used so far, so the next run of its length
    // has not been used yet.
    qsizetype lastEnd = -1;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const BacktickRun &run = runs.at(r);
        // Runs up to lastEnd lie inside the last span or are its closer. In "`a``b`" the runs
        // start at 0, 2 and 5; 0 pairs with 5, and the double run at 2 is part of the code.
        if (run.start <= lastEnd || nextSame[std::size_t(r)] < 0)
            continue;
        const BacktickRun &closer = runs.at(nextSame[std::size_t(r)]);
        spans.insert(run.start, {closer.start, run.length});
        lastEnd = closer.start + closer.length - 1;
    }
    spans.sort();
    return spans;
}

// Pairs brackets with a stack, so "[a [b] c]" gives 3 to 5 and then 0 to 8; as inner pairs come
// first, the map has to be sorted at the end. Brackets without a partner get no entry, and code
// spans are jumped over whole.
PositionMap<qsizetype> findBrackets(const Clusters &clusters, const PositionMap<CodeSpan> &spans)
{
    PositionMap<qsizetype> pairs;
    QList<qsizetype> open;
    for (qsizetype i = 0; i < clusters.size();) {
        if (const CodeSpan *span = spans.find(i)) {
            i = span->closer + span->length;
            continue;
        }
        const QStringView cluster = clusters.at(i);
        if (isCharacter(cluster, u'\\')) {
            i += 2;
            continue;
        }
        if (isCharacter(cluster, u'[')) {
            open.append(i);
        } else if (isCharacter(cluster, u']') && !open.isEmpty()) {
            pairs.insert(open.takeLast(), i);
        }
        ++i;
    }
    pairs.sort();
    return pairs;
}

struct Reference {
    QString character;
    qsizetype end = 0; // position after the ";"
};

// Reads "&name;", "&#65;" or "&#x41;" from the ampersand and returns the text it stands for.
// Without a result the caller keeps the "&" as text and goes on right after it.
std::optional<Reference> characterReference(const Clusters &clusters, qsizetype ampersand)
{
    qsizetype semicolon = -1;
    for (qsizetype i = ampersand + 1; i < clusters.size() && i <= ampersand + maxReferenceScan; ++i) {
        if (isCharacter(clusters.at(i), u';')) {
            semicolon = i;
            break;
        }
    }
    // Covers both a missing ";" (-1) and the empty "&;".
    if (semicolon <= ampersand + 1)
        return std::nullopt;
    QString name;
    for (qsizetype i = ampersand + 1; i < semicolon; ++i) {
        const QStringView cluster = clusters.at(i);
        if (!isLetterLike(cluster) && !QChar::isNumber(velm::text::firstCodePoint(cluster)) &&
            !isCharacter(cluster, u'#'))
            return std::nullopt;
        name += cluster;
    }
    if (name.startsWith(QLatin1Char('#'))) {
        int base = 10;
        qsizetype digits = 1;
        if (name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'))) {
            base = 16;
            digits = 2;
        }
        // Refuses "&#;" and "&#x;", which have no digits.
        if (digits >= name.size())
            return std::nullopt;
        quint64 value = 0;
        for (qsizetype i = digits; i < name.size(); ++i) {
            const char16_t c = name.at(i).unicode();
            int digit = -1;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (base == 16 && c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (base == 16 && c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            if (digit < 0)
                return std::nullopt;
            value = value * quint64(base) + quint64(digit);
            // Checked after each digit, so value fits in 32 bits before the next multiplication
            // and the 64-bit sum cannot overflow. A larger number makes the whole reference plain
            // text.
            if (value > 0xFFFFFFFFull)
                return std::nullopt;
        }
        char32_t code = char32_t(value);
        // Zero, surrogates and numbers past the last code point become the replacement character:
        // "&#x110000;" gives U+FFFD, while "&#x100000000;" was already refused above.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            code = 0xFFFD;
        return Reference{QString::fromUcs4(&code, 1), semicolon + 1};
    }
    if (const std::optional<QString> character = velm::html::namedCharacter(name))
        return Reference{*character, semicolon + 1};
    return std::nullopt;
}

// address has no value when velm::ids::cleanHref refuses the destination; the brackets still form
// a link or image then, and raw keeps what was written.
struct Destination {
    std::optional<QString> address;
    QString raw; // as written, unescaped
    qsizetype end = 0; // position after ")"
};

qsizetype skipSpaces(const Clusters &clusters, qsizetype i)
{
    while (i < clusters.size() && isCharacter(clusters.at(i), u' '))
        ++i;
    return i;
}

// The destination written in clusters from..to; a backslash before an escapable cluster gives
// that cluster.
QString unescapedDestination(const Clusters &clusters, qsizetype from, qsizetype to)
{
    QString destination;
    for (qsizetype q = from; q < to; ++q) {
        if (isCharacter(clusters.at(q), u'\\') && q + 1 < to && isEscapable(clusters.at(q + 1)))
            ++q;
        destination += clusters.at(q);
    }
    return destination;
}

// The scans the links of one line share.
struct LinkScans {
    explicit LinkScans(const Clusters &clusters) : titles(clusters), destinations(clusters) {}
    TitleScans titles;
    DestinationScans destinations;
};

// The "(destination "title")" after a link's "]" at position q.
std::optional<Destination> linkDestination(const Clusters &clusters, qsizetype q, LinkScans &scans)
{
    // Takes the position right after "]", where the "(" has to stand without a space. The title is
    // scanned for its end and then dropped. A result means that the form is right, not that the
    // address was accepted.
    const qsizetype n = clusters.size();
    if (q >= n || !isCharacter(clusters.at(q), u'('))
        return std::nullopt;
    q = skipSpaces(clusters, q + 1);
    QString destination;
    if (q < n && isCharacter(clusters.at(q), u'<')) {
        const qsizetype from = ++q;
        for (;;) {
            if (q >= n)
                return std::nullopt;
            const QStringView c = clusters.at(q);
            if (isCharacter(c, u'>'))
                break;
            if (isCharacter(c, u'<') || isLineBreakCharacter(c))
                return std::nullopt;
            // An escaped cluster is stepped over together with its backslash, so "\>" does not end
            // the destination.
            q += isCharacter(c, u'\\') && q + 1 < n && isEscapable(clusters.at(q + 1)) ? 2 : 1;
        }
        destination = unescapedDestination(clusters, from, q);
        ++q;
    } else {
        // Found first and copied only once it stands, as most scans of hostile text fail.
        const qsizetype from = q;
        q = scans.destinations.endFrom(q);
        if (q < 0)
            return std::nullopt;
        destination = unescapedDestination(clusters, from, q);
    }
    q = skipSpaces(clusters, q);
    if (q < n && (isCharacter(clusters.at(q), u'"') || isCharacter(clusters.at(q), u'\'') ||
                  isCharacter(clusters.at(q), u'('))) {
        // The title ends with the mark it began with, except that "(" ends with ")".
        const char16_t closer = isCharacter(clusters.at(q), u'(') ? u')' : clusters.at(q).at(0).unicode();
        q = scans.titles.closerFrom(q + 1, closer);
        if (q >= n)
            return std::nullopt;
        q = skipSpaces(clusters, q + 1);
    }
    if (q >= n || !isCharacter(clusters.at(q), u')'))
        return std::nullopt;
    // Has to come before the return, which moves destination away.
    std::optional<QString> address = velm::ids::cleanHref(destination);
    return Destination{std::move(address), std::move(destination), q + 1};
}

struct Autolink {
    QString address;
    QString text;
    qsizetype end = 0;
};

// Takes what stands between "<" and ">" when cleanHref accepts it, and otherwise tries it as a
// mail address if it has an "@" and no ":". White space, another "<" or a missing ">" leaves the
// "<" as text.
std::optional<Autolink> angleAutolink(const Clusters &clusters, qsizetype at)
{
    qsizetype j = at + 1;
    for (;; ++j) {
        if (j >= clusters.size() || j - at > maxAutolink)
            return std::nullopt;
        const QStringView c = clusters.at(j);
        if (isCharacter(c, u'>'))
            break;
        if (isCharacter(c, u'<') || isWhiteSpace(c))
            return std::nullopt;
    }
    const QString content = joined(clusters, at + 1, j);
    std::optional<QString> address = velm::ids::cleanHref(content);
    if (!address && content.contains(QLatin1Char('@')) && !content.contains(QLatin1Char(':')))
        address = velm::ids::cleanHref(QStringLiteral("mailto:") + content);
    if (!address)
        return std::nullopt;
    // An address that got "mailto:" added shows without it: 7 is the length of that prefix. If the
    // prefix was written in the line, the text stays as written.
    const bool mailto = address->startsWith(QLatin1String("mailto:"));
    const QString text = mailto && !content.startsWith(QLatin1String("mailto:")) ? address->mid(7) : content;
    return Autolink{*address, text, j + 1};
}

std::optional<Autolink> bareAutolink(const Clusters &clusters, qsizetype at, BareLinkScans &scans)
{
    const qsizetype n = clusters.size();
    const auto startsWith = [&](const char *prefix) {
        const qsizetype length = qsizetype(qstrlen(prefix));
        if (at + length > n)
            return false;
        for (qsizetype i = 0; i < length; ++i) {
            if (clusters.at(at + i).compare(QLatin1Char(prefix[i]), Qt::CaseInsensitive) != 0)
                return false;
        }
        return true;
    };
    const bool www = startsWith("www.");
    if (!www && !startsWith("https://") && !startsWith("http://"))
        return std::nullopt;
    const BareLinkScans::Reach reach = scans.reach(at);
    const qsizetype end = scans.trimmedEnd(at, reach);
    const qsizetype length = end - at;
    if (length <= (www ? 4 : 8))
        return std::nullopt;
    // An address keeps every cluster but control characters (trimmed from its end, refused
    // inside), so one with more of them than an address may hold is refused without copying
    // it: in a long stretch, every later candidate would otherwise copy the rest of it again.
    if (length - reach.controls > velm::ids::kMaxHrefLength)
        return std::nullopt;
    const QString link = joined(clusters, at, end);
    const std::optional<QString> address =
        velm::ids::cleanHref(www ? QStringLiteral("https://") + link : link);
    if (!address)
        return std::nullopt;
    return Autolink{*address, link, end};
}

// "<br>", "<BR >", "<br/>": the one HTML tag a Markdown line may hold. Returns the position after ">".
std::optional<qsizetype> lineBreakTag(const Clusters &clusters, qsizetype at)
{
    const qsizetype n = clusters.size();
    qsizetype i = at + 1;
    if (i + 1 >= n || clusters.at(i).compare(QLatin1String("b"), Qt::CaseInsensitive) != 0 ||
        clusters.at(i + 1).compare(QLatin1String("r"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Spaces may stand before the "/" but not after it, and attributes are not read, so "<br / >"
    // stays text.
    i = skipSpaces(clusters, i + 2);
    if (i < n && isCharacter(clusters.at(i), u'/'))
        ++i;
    if (i < n && isCharacter(clusters.at(i), u'>'))
        return i + 1;
    return std::nullopt;
}

// Text gathered between tokens. Clusters mostly follow one another in the line, so a stretch of
// them is kept as one view and copied once, rather than grown a cluster at a time.
class PendingText {
public:
    void add(QStringView view)
    {
        if (m_stretch.isEmpty()) {
            // Views that touch in the line are joined without copying. In "a\*b" the backslash
            // parts "a" from "*", so "a" is copied to m_text, while "*" and "b" form one view.
            m_stretch = view;
        } else if (m_stretch.data() + m_stretch.size() == view.data()) {
            m_stretch = QStringView(m_stretch.data(), m_stretch.size() + view.size());
        } else {
            m_text += m_stretch;
            m_stretch = view;
        }
    }
    void add(const QString &text)
    {
        // This text, such as a decoded reference, does not lie in the line, so the view gathered
        // so far is copied first to keep the order.
        m_text += m_stretch;
        m_stretch = {};
        m_text += text;
    }
    bool isEmpty() const { return m_text.isEmpty() && m_stretch.isEmpty(); }
    // Returns the text and leaves both members empty for the next token. With nothing in m_text
    // this is a single copy of the view.
    QString take()
    {
        QString text;
        if (m_text.isEmpty()) {
            text = m_stretch.toString();
        } else {
            m_text += m_stretch;
            text = std::move(m_text);
            m_text = QString();
        }
        m_stretch = {};
        return text;
    }

private:
    QString m_text;
    // Points into the line, which has to stay in place until take().
    QStringView m_stretch;
};

InlineToken textToken(QString text)
{
    InlineToken token;
    token.kind = InlineToken::Kind::text;
    token.text = std::move(text);
    return token;
}

InlineToken simpleToken(InlineToken::Kind kind, QString text = {})
{
    InlineToken token;
    token.kind = kind;
    token.text = std::move(text);
    return token;
}

// Whether any inline rule can apply: a line without a character that starts one, and without a
// web address, is a single plain run.
bool mayHoldMarkup(QStringView line)
{
    // A new inline rule needs its first character here, or lines with nothing else skip
    // tokenizeInline. "!" is not listed because an image also needs a "[".
    for (const QChar c : line) {
        switch (c.unicode()) {
        case u'\\':
        case u'&':
        case u'`':
        case u'<':
        case u'[':
        case u'*':
        case u'_':
        case u'~':
            return true;
        default:
            break;
        }
    }
    return line.contains(u"www.", Qt::CaseInsensitive) || line.contains(u"http", Qt::CaseInsensitive);
}

} // namespace

// The order of the rules matters: the end of an open link comes first, then escapes, and
// delimiters come last before plain text. With inLink set, further links and autolinks are not
// read, so in "[a [b](c) d](e)" the outer brackets make the link and "[b](c)" stays text.
QList<InlineToken> tokenizeInline(const Clusters &clusters, QList<InlineImage> *images)
{
    const qsizetype n = clusters.size();
    const PositionMap<CodeSpan> spans = findCodeSpans(clusters);
    const PositionMap<qsizetype> brackets = findBrackets(clusters, spans);
    LinkScans linkScans(clusters);
    BareLinkScans bareLinks(clusters);

    QList<InlineToken> tokens;
    PendingText pending;
    // Has to run before another token is appended, or the gathered text would land after it.
    const auto flush = [&] {
        if (!pending.isEmpty())
            tokens.append(textToken(pending.take()));
    };
    bool inLink = false;
    qsizetype linkClose = -1;
    qsizetype linkAfter = -1;

    for (qsizetype pos = 0; pos < n;) {
        const QStringView cluster = clusters.at(pos);
        if (inLink && pos == linkClose) {
            flush();
            tokens.append(simpleToken(InlineToken::Kind::linkClose));
            inLink = false;
            pos = linkAfter;
            continue;
        }
        if (isCharacter(cluster, u'\\') && pos + 1 < n && isEscapable(clusters.at(pos + 1))) {
            pending.add(clusters.at(pos + 1));
            pos += 2;
            continue;
        }
        if (isCharacter(cluster, u'&')) {
            // The decoded character goes in as text and is not read again, so "&#42;a&#42;" shows
            // "*a*" and not an italic "a".
            if (const std::optional<Reference> reference = characterReference(clusters, pos)) {
                pending.add(reference->character);
                pos = reference->end;
                continue;
            }
        }
        if (isCharacter(cluster, u'`')) {
            const qsizetype length = runLength(clusters, pos, u'`');
            const CodeSpan *span = spans.find(pos);
            // A run without a closer is taken whole as text, so its clusters are not counted again
            // one by one.
            if (!span) {
                pending.add(stretch(clusters, pos, pos + length));
                pos += length;
                continue;
            }
            QString code = joined(clusters, pos + length, span->closer);
            code.replace(QLatin1Char('\n'), QLatin1Char(' '));
            // One space is removed from both ends when the code has something besides spaces: "` a
            // `" gives "a", while code of two spaces stays.
            if (code.size() > 1 && code.startsWith(QLatin1Char(' ')) && code.endsWith(QLatin1Char(' ')) &&
                code.count(QLatin1Char(' ')) != code.size())
                code = code.mid(1, code.size() - 2);
            flush();
            tokens.append(simpleToken(InlineToken::Kind::code, code));
            pos = span->closer + span->length;
            continue;
        }
        if (isCharacter(cluster, u'<')) {
            // A break is read inside links too; the autolink below is not, as links do not nest.
            if (const std::optional<qsizetype> after = lineBreakTag(clusters, pos)) {
                flush();
                tokens.append(simpleToken(InlineToken::Kind::hardBreak));
                pos = *after;
                continue;
            }
            if (!inLink) {
                if (const std::optional<Autolink> link = angleAutolink(clusters, pos)) {
                    flush();
                    tokens.append(simpleToken(InlineToken::Kind::linkOpen, link->address));
                    tokens.append(textToken(link->text));
                    tokens.append(simpleToken(InlineToken::Kind::linkClose));
                    pos = link->end;
                    continue;
                }
            }
        }
        // Taken at the "!", or the next step would read the brackets as a link after a loose "!".
        // An image counts even if its address is refused, and it is read inside a link as well.
        if (isCharacter(cluster, u'!') && pos + 1 < n && isCharacter(clusters.at(pos + 1), u'[')) {
            if (const qsizetype *close = brackets.find(pos + 1)) {
                if (const std::optional<Destination> destination =
                        linkDestination(clusters, *close + 1, linkScans)) {
                    if (images) {
                        static const QString marker = QString(QChar(imageMarker));
                        images->append({stretch(clusters, pos + 2, *close).toString(), destination->raw});
                        pending.add(marker);
                    } else {
                        // An image is reduced to its alt text, written as it stands.
                        pending.add(stretch(clusters, pos + 2, *close));
                    }
                    pos = destination->end;
                    continue;
                }
            }
        }
        if (isCharacter(cluster, u'[') && !inLink) {
            if (const qsizetype *close = brackets.find(pos)) {
                if (const std::optional<Destination> destination =
                        linkDestination(clusters, *close + 1, linkScans)) {
                    flush();
                    // A refused address goes in as an empty text, which buildRuns reads as no
                    // link, so the words between the brackets stay.
                    tokens.append(
                        simpleToken(InlineToken::Kind::linkOpen, destination->address.value_or(QString())));
                    inLink = true;
                    linkClose = *close;
                    linkAfter = destination->end;
                    // Steps over the "[" alone: the link's text runs through the same rules until
                    // pos reaches linkClose, and linkAfter then skips the destination.
                    ++pos;
                    continue;
                }
            }
        }
        // A letter before it, as in "xwww.", means the middle of a word and no address.
        if (!inLink && (isCharacter(cluster, u'h') || isCharacter(cluster, u'w')) &&
            (pos == 0 || !isLetterLike(clusters.at(pos - 1)))) {
            if (const std::optional<Autolink> link = bareAutolink(clusters, pos, bareLinks)) {
                flush();
                tokens.append(simpleToken(InlineToken::Kind::linkOpen, link->address));
                tokens.append(textToken(link->text));
                tokens.append(simpleToken(InlineToken::Kind::linkClose));
                pos = link->end;
                continue;
            }
        }
        if (isCharacter(cluster, u'*') || isCharacter(cluster, u'_') || isCharacter(cluster, u'~')) {
            const char16_t c = cluster.at(0).unicode();
            const qsizetype count = runLength(clusters, pos, c);
            // Strikethrough takes exactly two; "~" and "~~~" stay text.
            if (c == u'~' && count != 2) {
                pending.add(stretch(clusters, pos, pos + count));
                pos += count;
                continue;
            }
            const QStringView *before = pos > 0 ? &clusters.at(pos - 1) : nullptr;
            const QStringView *after = pos + count < n ? &clusters.at(pos + count) : nullptr;
            // The line's ends count as white space. A run may open when what follows is not white
            // space and close when what stands before it is not; beside punctuation the other side
            // has to be white space or punctuation too.
            const bool beforeWhite = !before || isWhiteSpace(*before);
            const bool afterWhite = !after || isWhiteSpace(*after);
            const bool beforePunct = before && isPunctuation(*before);
            const bool afterPunct = after && isPunctuation(*after);
            const bool left = !afterWhite && (!afterPunct || beforeWhite || beforePunct);
            const bool right = !beforeWhite && (!beforePunct || afterWhite || afterPunct);
            InlineToken token;
            token.kind = InlineToken::Kind::delimiters;
            token.character = QChar(c);
            token.count = count;
            // Within a word "_" does neither: in "snake_case" left and right are both true and no
            // punctuation is near, so it stays text, while "*" in the same place could open or
            // close.
            if (c == u'_') {
                token.canOpen = left && (!right || beforePunct);
                token.canClose = right && (!left || afterPunct);
            } else {
                token.canOpen = left;
                token.canClose = right;
            }
            flush();
            tokens.append(token);
            pos += count;
            continue;
        }
        pending.add(cluster);
        ++pos;
    }
    flush();
    // pos can jump past linkClose, for example when an image's "<...>" destination holds that
    // bracket, so the link is closed here to keep the tokens paired.
    if (inLink)
        tokens.append(simpleToken(InlineToken::Kind::linkClose));
    return tokens;
}

namespace {

QList<velm::blocks::Run> inlineRuns(const QString &line, QList<InlineImage> *images)
{
    // Most lines of prose and most table cells hold no markup at all.
    if (!mayHoldMarkup(line))
        return line.isEmpty() ? QList<velm::blocks::Run>() : QList{velm::blocks::Run{line, {}, false}};
    // Lines are read one after another; one buffer of clusters serves them all.
    thread_local Clusters clusters;
    velm::text::graphemeViews(line, clusters);
    // The tokens hold their own strings, so the clusters are not needed once this returns.
    QList<InlineToken> tokens = tokenizeInline(clusters, images);
    // A very long line's buffer is not kept for the lines after it.
    if (clusters.capacity() > 4096)
        clusters = Clusters();
    const QList<EmphasisEvent> events = resolveEmphasis(tokens);
    return buildRuns(tokens, events);
}

} // namespace

QList<velm::blocks::Run> parseInline(const QString &line)
{
    return inlineRuns(line, nullptr);
}

QList<velm::blocks::Run> parseInline(const QString &line, QList<InlineImage> &images)
{
    // A caller that matches markers to images by order would take the line's own marker for an
    // image, so images is left untouched here.
    if (line.contains(QChar(imageMarker)))
        return inlineRuns(line, nullptr);
    return inlineRuns(line, &images);
}

} // namespace velm::markdown
