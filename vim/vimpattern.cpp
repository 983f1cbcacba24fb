/*
 * Turns a Vim search pattern into a compiled Qt regular expression and runs it over a range of a
 * text. The pattern passes through two rewrites: first from Vim's syntax to the ICU dialect, then
 * into a list of pieces in which plain PCRE2 text is ready and anchors stay symbolic. The anchors
 * get their final form when a search starts, since PCRE2 sees just the slice being searched and
 * can't tell whether a line or the text really begins or ends there. Expressions are cached by
 * that context, and matches come back in offsets of the full text.
 */
#include "vim/vimpattern.h"

#include "platform/regexview.h"
#include "vim/textview.h"

#include <QRegularExpression>
#include <QStringList>

namespace velm::vim {

namespace {

// Thrown by the ICU-dialect reader; it carries nothing, the caller only needs to know.
struct SyntaxError {};

// Bare class members without brackets, so a caller can write either `[...]` or `[^...]` around
// them. The set has to stay equal to the one in isLineTerminator: that function judges the
// characters just outside a range, this text the ones inside it.
const QString &lineBreakCharacters()
{
    static const QString text = QStringLiteral(R"(\n\x{0B}\f\r\x{85}\x{2028}\x{2029})");
    return text;
}

const QString &wordCharacters()
{
    static const QString text = QStringLiteral(R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\x{200C}\x{200D})");
    return text;
}

// Unlike the two sets above, this one carries its own brackets, so it can stand alone or take a
// count such as `{3}` directly.
const QString &extendCharacters()
{
    static const QString text = QStringLiteral(R"([\p{Grapheme_Extend}\p{Cf}])");
    return text;
}

// A word character that is not itself an extend or format character, followed by up to eight
// of them. PCRE2 10.42 takes no lookbehind of variable length, so the cluster is written as
// nine alternatives of fixed length, each a top-level branch of the lookbehind.
QString wordClusterLookbehind(bool negative)
{
    QStringList alternatives;
    for (int extra = 0; extra <= 8; ++extra) {
        // The lookahead is needed because the two sets overlap: a combining mark is in `\p{M}` and
        // would otherwise pass as the base of the cluster. It consumes nothing, so the branch for
        // extra = 3 is exactly four code points long.
        QString alternative = QStringLiteral("(?!%1)[%2]").arg(extendCharacters(), wordCharacters());
        if (extra == 1)
            alternative += extendCharacters();
        else if (extra > 1)
            alternative += QStringLiteral("%1{%2}").arg(extendCharacters()).arg(extra);
        alternatives << alternative;
    }
    return (negative ? QStringLiteral("(?<!") : QStringLiteral("(?<=")) + alternatives.join(u'|')
        + u')';
}

// Refuses a position in front of an extend character, which would split a cluster. Elsewhere it
// compares both sides: with a word character ahead there must be no word cluster behind, otherwise
// there must be one. In "ab cd", offset 2 has a space ahead and "b" behind, so it is a boundary;
// offset 1 has word characters on both sides and is not.
const QString &wordBoundary()
{
    static const QString text = QStringLiteral("(?:(?!%1)(?:(?=[%2])%3|(?![%2])%4))")
                                    .arg(extendCharacters(), wordCharacters(),
                                         wordClusterLookbehind(true), wordClusterLookbehind(false));
    return text;
}

// The word boundary where the range may end before more text: the lookaheads above see the
// range's end as the end of the text, so there the test is made with the character that really
// follows. Without that, "foo\>" searched backward from the middle of "foofoo" would end a
// word at the caret.
QString wordBoundaryFor(int followedBy)
{
    // `[\s\S]` ahead means the position is still inside the range, where the usual test holds. At
    // the range's end, 1 stands for a word character that follows, so a boundary needs no word
    // cluster behind; 2 stands for an extend character, which would be split off, so there is no
    // boundary at all; 0 leaves the usual test, with the end taken as a non-word.
    switch (followedBy) {
    case 1:
        return QStringLiteral(R"((?:(?=[\s\S])%1|(?![\s\S])%2))").arg(wordBoundary(), wordClusterLookbehind(true));
    case 2:
        return QStringLiteral(R"((?:(?=[\s\S])%1))").arg(wordBoundary());
    default:
        return wordBoundary();
    }
}

// 0, 1 or 2 for what stands at an offset, as RangeContext::followedBy counts it.
int followerAt(const QString &text, qsizetype offset)
{
    if (offset < 0 || offset >= text.size())
        return 0;
    // The extend set is tried first and captured, since a combining mark belongs to both sets and
    // must count as 2. When the second branch matched, group 1 has no start and reports -1, which
    // gives 1.
    static const QRegularExpression follower(QStringLiteral("(%1)|[%2]").arg(extendCharacters(), wordCharacters()),
                                             QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch found = platform::matchView(follower, QStringView(text), offset,
                                                              QRegularExpression::AnchorAtOffsetMatchOption);
    if (!found.hasMatch())
        return 0;
    return found.capturedStart(1) >= 0 ? 2 : 1;
}

const QString quotedCharacters = QStringLiteral("^$\\.*+?()[]{}|/");

bool isAsciiDigit(const QString &token)
{
    return token.size() == 1 && token.at(0) >= u'0' && token.at(0) <= u'9';
}

bool isLetterOrNumberToken(const QString &token)
{
    const auto cp = singleCodePoint(token);
    return cp && QChar::isLetterOrNumber(*cp);
}

// Gives -1 for anything that is not one hexadecimal digit, including a token of two UTF-16 units,
// so callers can use the sign as the end of the digits.
int hexValue(const QString &token)
{
    if (token.size() != 1)
        return -1;
    const char16_t c = token.at(0).unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Tokens are code points, so a surrogate pair is one token of size 2 and a quantifier or class
// member never cuts it in half. A surrogate without its partner becomes a token of its own.
QStringList splitCodePoints(const QString &text)
{
    QStringList tokens;
    tokens.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            tokens << text.mid(i, 2);
            ++i;
        } else {
            tokens << QString(text.at(i));
        }
    }
    return tokens;
}

// The braces end the number, so a digit that follows in the pattern is not drawn into it: 10 gives
// `\x{a}`.
QString codePointEscape(quint32 value)
{
    return QStringLiteral("\\x{%1}").arg(value, 0, 16);
}

// With `inside` set the text goes into a class that is already open, so the positive sets come
// back as bare members; otherwise they form a class of their own. An empty result means the letter
// names no class and lets translateEscape try its other meanings.
std::optional<QString> classEscape(const QString &letter, bool inside)
{
    const QString words = wordCharacters();
    const QString breaks = lineBreakCharacters();
    if (letter == u"d")
        return QStringLiteral(R"(\p{Nd})");
    if (letter == u"D")
        return QStringLiteral(R"(\P{Nd})");
    if (letter == u"s")
        return QStringLiteral(R"(\p{White_Space})");
    if (letter == u"S")
        return QStringLiteral(R"(\P{White_Space})");
    if (letter == u"w")
        return inside ? words : u'[' + words + u']';
    if (letter == u"W")
        return inside ? QStringLiteral(R"(\W)") : QStringLiteral("[^") + words + u']';
    if (letter == u"h")
        return inside ? QStringLiteral(R"(\t\p{Zs})") : QStringLiteral(R"([\t\p{Zs}])");
    if (letter == u"H")
        return inside ? QStringLiteral(R"(\S)") : QStringLiteral(R"([^\t\p{Zs}])");
    if (letter == u"v")
        return inside ? breaks : u'[' + breaks + u']';
    if (letter == u"V")
        return inside ? QStringLiteral(R"(\S)") : QStringLiteral("[^") + breaks + u']';
    return std::nullopt;
}

// "space" and "cntrl" leave out the line feed: as in Vim, a class matches inside a line and
// never joins two. "punct" is the POSIX set of ASCII punctuation, which holds symbols such as
// "$", "+" and "<" that Unicode's punctuation category leaves out.
std::optional<QString> posixClass(const QString &name)
{
    // The values are bare members, since a name such as `[:alpha:]` occurs within an open bracket
    // and may have other members beside it.
    static const QHash<QString, QString> table = {
        {QStringLiteral("alpha"), QStringLiteral(R"(\p{Alphabetic})")},
        {QStringLiteral("digit"), QStringLiteral(R"(\p{Nd})")},
        {QStringLiteral("alnum"), QStringLiteral(R"(\p{Alphabetic}\p{Nd})")},
        {QStringLiteral("upper"), QStringLiteral(R"(\p{Uppercase})")},
        {QStringLiteral("lower"), QStringLiteral(R"(\p{Lowercase})")},
        {QStringLiteral("space"),
         QStringLiteral(R"(\t\x{0b}\f\r\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})")},
        {QStringLiteral("blank"), QStringLiteral(R"(\t\p{Zs})")},
        {QStringLiteral("punct"), QStringLiteral(R"(\x{21}-\x{2f}\x{3a}-\x{40}\x{5b}-\x{60}\x{7b}-\x{7e})")},
        {QStringLiteral("xdigit"), QStringLiteral(R"(\p{Nd}\p{Hex_Digit})")},
        {QStringLiteral("cntrl"), QStringLiteral(R"(\x{00}-\x{09}\x{0b}-\x{1f}\x{7f}-\x{9f})")},
    };
    const auto found = table.constFind(name);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

// Within a class a hyphen between two members would make a range, so `[a\-z]` has to keep its
// backslash to mean the three characters.
QString escapeLiteral(const QString &token, bool inside)
{
    if (token.size() == 1 && quotedCharacters.contains(token.at(0)))
        return u'\\' + token;
    if (inside && token == u"-")
        return QStringLiteral("\\-");
    return token;
}

// Goes through UTF-16 units rather than code points, which does no harm: the metacharacters are
// all ASCII and can't equal half of a surrogate pair.
QString escapeForIcu(const QString &cluster)
{
    static const QString metacharacters = QStringLiteral("$()*+./?[\\^{|}");
    QString out;
    for (const QChar c : cluster) {
        if (metacharacters.contains(c))
            out += u'\\';
        out += c;
    }
    return out;
}

// A single pass over the tokens, with `pos` at the next unread one. Each method starts after the
// token that selected it and leaves `pos` after what it used. Pieces are later joined in order, so
// a quantifier is simply a piece after the one it repeats. One reader serves one read, as the
// result is moved out at the end.
class IcuReader {
public:
    explicit IcuReader(const QString &text) : tokens(splitCodePoints(text)) {}

    ParsedPattern read()
    {
        while (pos < tokens.size()) {
            const QString token = tokens.at(pos++);
            if (token == u"\\") {
                topLevelEscape();
            } else if (token == u"[") {
                literal(translateBracket());
            } else if (token == u".") {
                // A dot leaves out all the line breaks, not just the line feed, so it stays within
                // one line without any option on the expression.
                literal(QStringLiteral("[^") + lineBreakCharacters() + u']');
            } else if (token == u"^") {
                anchor(PatternPieceKind::startOfLine);
            } else if (token == u"$") {
                anchor(PatternPieceKind::endOfLine);
            } else if (token == u"(") {
                group();
            } else if (token == u"{") {
                interval();
            } else if (token == u"}") {
                throw SyntaxError{};
            } else if (token == u"]") {
                literal(QStringLiteral("\\]"));
            } else if (token == u"*" || token == u"+" || token == u"?") {
                // A plus directly after a quantifier is skipped, so `a*+` is read as `a*`. A
                // question mark there comes round the loop as a token of its own and makes `a*?`.
                literal(token);
                dropPossessive();
            } else if (token == u")" || token == u"|") {
                // Passed on unchecked; whether the parentheses balance is left to PCRE2, whose
                // verdict create looks at.
                literal(token);
            } else {
                literal(escapeLiteral(token, false));
            }
        }
        // The move has to be spelled out, because returning a member would copy it.
        return std::move(parsed);
    }

private:
    QStringList tokens;
    qsizetype pos = 0;
    ParsedPattern parsed;

    bool at(const QString &token) const { return pos < tokens.size() && tokens.at(pos) == token; }
    void literal(const QString &text) { parsed.pieces.push_back({PatternPieceKind::literal, text}); }
    void anchor(PatternPieceKind kind) { parsed.pieces.push_back({kind, QString()}); }
    void dropPossessive()
    {
        if (at(QStringLiteral("+")))
            ++pos;
    }

    void topLevelEscape()
    {
        if (pos >= tokens.size())
            throw SyntaxError{};
        // Looks at the letter without consuming it, since translateEscape in the last branch reads
        // it again. The other branches therefore step over it themselves.
        const QString x = tokens.at(pos);
        // Quoted text runs up to `\E` or, without one, to the end of the pattern. Operators in it
        // get a backslash, so `\Qa+b\E` gives `a\+b`.
        if (x == u"Q") {
            ++pos;
            while (pos < tokens.size()) {
                if (tokens.at(pos) == u"\\" && pos + 1 < tokens.size() && tokens.at(pos + 1) == u"E") {
                    pos += 2;
                    return;
                }
                const QString t = tokens.at(pos++);
                literal(t.size() == 1 && quotedCharacters.contains(t.at(0)) ? u'\\' + t : t);
            }
            return;
        }
        // The escapes whose PCRE2 form depends on where the searched range lies.
        static const QHash<QString, PatternPieceKind> symbolic = {
            {QStringLiteral("A"), PatternPieceKind::startOfText},
            {QStringLiteral("z"), PatternPieceKind::endOfText},
            {QStringLiteral("Z"), PatternPieceKind::endOfTextOrFinalBreak},
            {QStringLiteral("b"), PatternPieceKind::wordBoundary},
            {QStringLiteral("B"), PatternPieceKind::notWordBoundary},
        };
        if (const auto kind = symbolic.constFind(x); kind != symbolic.constEnd()) {
            ++pos;
            anchor(*kind);
        } else if (x == u"G") {
            ++pos;
            // Holds where nothing precedes in the subject. As the subject is the slice being
            // searched, that is the start of the range, not the end of the previous match.
            literal(QStringLiteral(R"((?<![\s\S]))"));
        } else if (x == u"E") {
            ++pos;
        } else {
            literal(translateEscape(false));
        }
    }

    // Reads the letter after a backslash and whatever belongs to it, and returns PCRE2 text.
    // Classes and top-level text share the code up to the `inside` branch; from there the same
    // letter can mean different things.
    QString translateEscape(bool inside)
    {
        if (pos >= tokens.size())
            throw SyntaxError{};
        const QString x = tokens.at(pos++);
        if (const auto escaped = classEscape(x, inside))
            return *escaped;
        if (x == u"n")
            return QStringLiteral("\\n");
        if (x == u"t")
            return QStringLiteral("\\t");
        if (x == u"r")
            return QStringLiteral("\\r");
        if (x == u"f")
            return QStringLiteral("\\f");
        if (x == u"e")
            return QStringLiteral("\\x{1B}");
        if (x == u"a")
            return QStringLiteral("\\x{07}");
        if (x == u"x" || x == u"u" || x == u"U")
            return hexEscape(x);
        if (x == u"p" || x == u"P") {
            if (!at(QStringLiteral("{")))
                throw SyntaxError{};
            ++pos;
            QString name;
            while (pos < tokens.size() && tokens.at(pos) != u"}")
                name += tokens.at(pos++);
            if (pos >= tokens.size())
                throw SyntaxError{};
            ++pos;
            // The property name goes through as written, so one that PCRE2 does not know makes the
            // compiled expression invalid rather than failing here.
            return u'\\' + x + u'{' + name + u'}';
        }
        if (x == u"N")
            throw SyntaxError{};
        // Takes up to three octal digits after the zero: `\012` gives 1 * 8 + 2 = 10, written
        // `\x{a}`. With no digit after it the value stays 0.
        if (x == u"0") {
            quint32 value = 0;
            for (int i = 0; i < 3 && pos < tokens.size(); ++i) {
                const QString d = tokens.at(pos);
                if (d.size() != 1 || d.at(0) < u'0' || d.at(0) > u'7')
                    break;
                value = value * 8 + (d.at(0).unicode() - u'0');
                ++pos;
            }
            return codePointEscape(value);
        }
        if (inside) {
            // Backspace within a class. Outside one, topLevelEscape has already taken `\b` as a
            // word boundary, so it doesn't get here.
            if (x == u"b")
                return QStringLiteral("\\x{08}");
            // A letter or digit without a meaning of its own loses its backslash, because PCRE2
            // could give the escaped form a meaning.
            if (isLetterOrNumberToken(x))
                return x;
            return escapeLiteral(x, true);
        }
        if (x == u"R")
            return QStringLiteral(R"((?:\r\n|[%1]))").arg(lineBreakCharacters());
        if (x == u"X")
            return QStringLiteral(R"((?:\r\n|\P{M}\p{M}*))");
        if (x == u"k") {
            if (!at(QStringLiteral("<")))
                throw SyntaxError{};
            ++pos;
            QString name;
            while (pos < tokens.size() && tokens.at(pos) != u">")
                name += tokens.at(pos++);
            if (pos < tokens.size())
                ++pos;
            return QStringLiteral("\\k<") + name + u'>';
        }
        // Further digits join the number only while it still names a group opened so far. After
        // one group `\12` is group 1 followed by the character "2"; after twelve it is group 12,
        // as 1 * 10 + 2 <= 12. The non-capturing group around the reference keeps such a following
        // digit from joining it again in PCRE2.
        if (x.size() == 1 && x.at(0) >= u'1' && x.at(0) <= u'9') {
            qint64 number = x.at(0).unicode() - u'0';
            while (number < parsed.groupCount && pos < tokens.size() && isAsciiDigit(tokens.at(pos))
                   && number * 10 + (tokens.at(pos).at(0).unicode() - u'0') <= parsed.groupCount) {
                number = number * 10 + (tokens.at(pos).at(0).unicode() - u'0');
                ++pos;
            }
            return QStringLiteral("(?:\\%1)").arg(number);
        }
        if (isLetterOrNumberToken(x))
            return x;
        return escapeLiteral(x, false);
    }

    QString hexEscape(const QString &letter)
    {
        quint64 value = 0;
        if (letter == u"x" && at(QStringLiteral("{"))) {
            ++pos;
            int digits = 0;
            while (pos < tokens.size() && tokens.at(pos) != u"}") {
                const int v = hexValue(tokens.at(pos++));
                if (v < 0)
                    throw SyntaxError{};
                value = value * 16 + quint64(v);
                // Tested after each digit, so a long run of digits is refused before the value can
                // overflow. 0x10FFFF is the last Unicode code point.
                if (value > 0x10FFFF)
                    throw SyntaxError{};
                ++digits;
            }
            if (pos >= tokens.size() || digits == 0)
                throw SyntaxError{};
            ++pos;
            return codePointEscape(quint32(value));
        }
        const int most = letter == u"x" ? 2 : (letter == u"u" ? 4 : 8);
        const int least = letter == u"x" ? 1 : most;
        int digits = 0;
        while (digits < most && pos < tokens.size() && hexValue(tokens.at(pos)) >= 0) {
            value = value * 16 + quint64(hexValue(tokens.at(pos++)));
            ++digits;
        }
        if (digits < least || value > 0x10FFFF)
            throw SyntaxError{};
        return codePointEscape(quint32(value));
    }

    // Starts after the opening bracket and returns the whole class. A closing bracket in first
    // place, also after `^`, is a member and not the end: `[]a]` becomes `[\]a]`. Running out of
    // tokens before the end is a syntax error.
    QString translateBracket()
    {
        QString out = QStringLiteral("[");
        if (at(QStringLiteral("^"))) {
            out += u'^';
            ++pos;
        }
        static const QRegularExpression posixName(QStringLiteral(R"(^\[:(\^?)([a-z]+):\])"));
        bool first = true;
        for (;; first = false) {
            if (pos >= tokens.size())
                throw SyntaxError{};
            const QString token = tokens.at(pos);
            if (token == u"]" && !first) {
                ++pos;
                break;
            }
            if (token == u"\\") {
                ++pos;
                out += translateEscape(true);
            } else if (token == u"[") {
                // Twelve tokens are enough for the longest name in the table, as `[:xdigit:]`
                // takes ten. An unknown name falls through to a literal bracket, and the rest is
                // then read as ordinary members.
                const QString window = tokens.mid(pos, 12).join(QString());
                const auto found = posixName.match(window);
                const auto members = found.hasMatch() && found.capturedLength(1) == 0
                    ? posixClass(found.captured(2)) : std::nullopt;
                if (members) {
                    out += *members;
                    // Every character of "[:name:]" is ASCII, so its length counts tokens too.
                    pos += found.capturedLength(0);
                } else {
                    out += QStringLiteral("\\[");
                    ++pos;
                }
            } else if (token == u"]") {
                out += QStringLiteral("\\]");
                ++pos;
            } else {
                // Added without escaping, so that the hyphen in `[a-z]` still makes a range.
                out += token;
                ++pos;
            }
        }
        return out + u']';
    }

    // `groupCount` must agree with PCRE2's own numbering, because makeMatch asks for the groups by
    // index. So plain and named groups count, and non-capturing groups and lookarounds don't.
    // Comments are dropped up to their closing parenthesis, and other `(?` forms are refused.
    void group()
    {
        if (!at(QStringLiteral("?"))) {
            ++parsed.groupCount;
            literal(QStringLiteral("("));
            return;
        }
        const QString second = pos + 1 < tokens.size() ? tokens.at(pos + 1) : QString();
        const QString third = pos + 2 < tokens.size() ? tokens.at(pos + 2) : QString();
        if (second == u"#") {
            pos += 2;
            while (pos < tokens.size() && tokens.at(pos) != u")")
                ++pos;
            if (pos < tokens.size())
                ++pos;
        } else if (second == u":" || second == u"=" || second == u"!") {
            literal(u'(' + QStringLiteral("?") + second);
            pos += 2;
        } else if (second == u"<" && (third == u"=" || third == u"!")) {
            literal(QStringLiteral("(?<") + third);
            pos += 3;
        } else if (second == u"<") {
            ++parsed.groupCount;
            // Only the opening is written here; the name and its `>` then pass through the main
            // loop as ordinary characters.
            literal(QStringLiteral("(?<"));
            pos += 2;
        } else {
            throw SyntaxError{};
        }
    }

    // Needs a lower bound, so `{2}`, `{2,}` and `{2,5}` are read and `{,5}` is refused. The
    // matched text is all ASCII, so its length is also the number of tokens to step over.
    void interval()
    {
        static const QRegularExpression shape(QStringLiteral(R"(^([0-9]+)(,([0-9]*))?\})"));
        const QString window = tokens.mid(pos, 24).join(QString());
        const auto found = shape.match(window);
        if (!found.hasMatch())
            throw SyntaxError{};
        literal(u'{' + found.captured(0));
        pos += found.capturedLength(0);
        dropPossessive();
    }
};

bool isLineTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

QString wordBoundaryText()
{
    return wordBoundary();
}

// Swaps the roles of bare and escaped operators, since in Vim `\(` groups and `(` is a character:
// `\(ab\)+` becomes `(ab)\+`. It goes by graphemes, so a base letter with its marks is handled as
// one. Case is ignored unless the pattern holds an upper-case character; `\c` or `\C` overrides
// that, and the last one wins.
IcuPattern toIcuPattern(const QString &vimPattern)
{
    const QStringList clusters = graphemes(vimPattern);
    QString out;
    std::optional<bool> explicitIgnore;
    bool hasUpper = false;
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const QString &cluster = clusters.at(i);
        if (cluster == u"\\") {
            if (i + 1 >= clusters.size()) {
                // A lone backslash at the end stands for itself, and is escaped because the reader
                // refuses an unfinished escape.
                out += QStringLiteral("\\\\");
                break;
            }
            const QString t = clusters.at(++i);
            if (t == u"<" || t == u">")
                out += QStringLiteral("\\b");
            else if (t.size() == 1 && QStringLiteral("(){}+?|").contains(t.at(0)))
                out += t;
            else if (t == u"=")
                out += u'?';
            else if (t == u"c")
                explicitIgnore = true;
            else if (t == u"C")
                explicitIgnore = false;
            else if (t == u"s")
                out += QStringLiteral("[ \\t]");
            else if (t == u"W")
                out += QStringLiteral("[^\\w\\n]");
            else if (t == u"D")
                out += QStringLiteral("[^\\d\\n]");
            else if (t == u"S" || t == u"d" || t == u"w" || t == u"n" || t == u"t")
                out += u'\\' + t;
            else if (t == u"a")
                out += QStringLiteral("[A-Za-z]");
            else if (t == u"e")
                out += QStringLiteral("\\x{1B}");
            else if (t == u"r")
                out += QStringLiteral("\\n");
            else if (isAlphabetic(t) || isNumber(t))
                out += u'\\' + t;
            else
                out += escapeForIcu(t);
            // Skips the upper-case test below, so `\S` or `\W` does not make a lower-case pattern
            // sensitive to case.
            continue;
        }
        if (isUpperCase(cluster))
            hasUpper = true;
        // The line feed joins the excluded members, so `[^a]` becomes `[^\na]` and a negated class
        // does not run on into the next line.
        if (cluster == u"[" && i + 1 < clusters.size() && clusters.at(i + 1) == u"^") {
            out += QStringLiteral("[^\\n");
            ++i;
        } else if (cluster.size() == 1 && QStringLiteral("(){}+?|").contains(cluster.at(0))) {
            out += u'\\' + cluster;
        } else {
            out += cluster;
        }
    }
    return {out, explicitIgnore.value_or(!hasUpper)};
}

// A pattern the reader refuses leaves as a SyntaxError, which create turns into a null pointer.
ParsedPattern parseIcuPattern(const QString &icuText)
{
    return IcuReader(icuText).read();
}

// The five flags take bits 0 to 4 and `followedBy` the bits from 5 up, so two different contexts
// can't share a cached expression. A new flag needs a bit of its own, with `followedBy` moved up.
int IcuRegex::RangeContext::key() const
{
    return (startsAtLineStart ? 1 : 0) | (endsAtLineEnd ? 2 : 0) | (startsAtTextStart ? 4 : 0)
        | (endsAtTextEnd ? 8 : 0) | (endsBeforeFinalBreak ? 16 : 0) | (followedBy << 5);
}

// Looks at the full text around the range, which the expression won't see. For "ab\ncd\n" and the
// range of "cd", start is 3 and end 5: a break stands before and after, and the one after is the
// last character. That sets the line start, line end and final break flags, giving key 1 + 2 + 16
// = 19.
IcuRegex::RangeContext rangeContext(const QString &text, VimRange range)
{
    const qsizetype size = text.size();
    const qsizetype start = range.start;
    const qsizetype end = qsizetype(range.start) + range.length;
    IcuRegex::RangeContext context;
    // A start at the very end of a non-empty text is not a line start, even after a break; the
    // startOfLine piece follows the same rule.
    context.startsAtLineStart = start == 0 || (start > 0 && start < size && isLineTerminator(text.at(start - 1)));
    context.endsAtLineEnd = end >= size || (end >= 0 && isLineTerminator(text.at(end)));
    context.startsAtTextStart = start == 0;
    context.endsAtTextEnd = end >= size;
    context.endsBeforeFinalBreak = end == size - 1 && end >= 0 && isLineTerminator(text.at(end));
    context.followedBy = followerAt(text, end);
    return context;
}

IcuRegex::IcuRegex(Token, ParsedPattern parsed, bool ignoreCase)
    : pieces(std::move(parsed.pieces)), groupCount(parsed.groupCount), ignoreCase(ignoreCase)
{
}

// Returns null both when the reader refuses the pattern and when PCRE2 does.
std::shared_ptr<IcuRegex> IcuRegex::create(const QString &icuText, bool ignoreCase)
{
    ParsedPattern parsed;
    try {
        parsed = parseIcuPattern(icuText);
    } catch (const SyntaxError &) {
        return nullptr;
    }
    auto regex = std::make_shared<IcuRegex>(Token{}, std::move(parsed), ignoreCase);
    // Compiles once before any search, so that errors the reader lets through, such as the open
    // group in `(a`, show up here. The four start and end flags are set, which gives those anchors
    // their live form instead of one that can't match.
    if (!regex->expressionFor({true, true, true, true, false}).isValid())
        return nullptr;
    return regex;
}

// Renders the pieces for one context, or finds the expression made earlier for the same key. The
// returned reference points into the cache, so it lasts only as long as that entry stays in place.
const QRegularExpression &IcuRegex::expressionFor(const RangeContext &context)
{
    const int key = context.key();
    const auto cached = expressions.constFind(key);
    if (cached != expressions.constEnd())
        return *cached;
    const QString breaks = lineBreakCharacters();
    QString rendered;
    for (const PatternPiece &piece : pieces) {
        switch (piece.kind) {
        case PatternPieceKind::literal:
            rendered += piece.text;
            break;
        // Matches after a break, and at the start of the slice if a line really starts there. When
        // the slice reaches the end of the text, something must still follow the break: in "a\n",
        // `^` matches at 0 but not at 2.
        case PatternPieceKind::startOfLine:
            rendered += QStringLiteral("(?:(?<=[%1])%2%3)")
                            .arg(breaks,
                                 context.endsAtTextEnd ? QStringLiteral(R"((?=[\s\S]))") : QString(),
                                 context.startsAtLineStart ? QStringLiteral(R"(|(?<![\s\S]))") : QString());
            break;
        case PatternPieceKind::endOfLine:
            // The end of the slice counts as a line end only if the text ends or breaks there;
            // otherwise `$` would match in the middle of a line where the range happens to stop.
            rendered += QStringLiteral("(?:(?=[%1])%2)")
                            .arg(breaks, context.endsAtLineEnd ? QStringLiteral(R"(|(?![\s\S]))") : QString());
            break;
        case PatternPieceKind::startOfText:
            // `(?!)` can't match anywhere. It stands in when the range does not begin where the
            // text does, so the anchor fails while the rest of the pattern, such as another
            // alternative, still works.
            rendered += context.startsAtTextStart ? QStringLiteral(R"((?<![\s\S]))") : QStringLiteral("(?!)");
            break;
        case PatternPieceKind::endOfText:
            rendered += context.endsAtTextEnd ? QStringLiteral(R"((?![\s\S]))") : QStringLiteral("(?!)");
            break;
        case PatternPieceKind::endOfTextOrFinalBreak:
            // A range that reaches the end of the text has the final break inside the slice, so
            // the lookahead steps over it. One that stops right before that break can't see it,
            // and there the end of the slice is the place.
            if (context.endsAtTextEnd)
                rendered += QStringLiteral(R"((?=(?:\r\n|[%1])?(?![\s\S])))").arg(breaks);
            else if (context.endsBeforeFinalBreak)
                rendered += QStringLiteral(R"((?![\s\S]))");
            else
                rendered += QStringLiteral("(?!)");
            break;
        case PatternPieceKind::wordBoundary:
            rendered += wordBoundaryFor(context.followedBy);
            break;
        case PatternPieceKind::notWordBoundary:
            rendered += QStringLiteral("(?!") + wordBoundaryFor(context.followedBy) + u')';
            break;
        }
    }
    // No multiline or dot-matches-all option is set, since line anchors and dots are already
    // written out as lookarounds and classes.
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression expression(rendered, options);
    expression.optimize();
    return *expressions.insert(key, expression);
}

namespace {

// Clamps the range to the text, and its end to no less than its start, so a range outside the text
// gives an empty view. The view borrows from `text`, which must outlive the search.
QStringView subjectOf(const QString &text, VimRange range)
{
    const qsizetype size = text.size();
    const qsizetype start = qBound<qsizetype>(0, qsizetype(range.start), size);
    const qsizetype end = qBound<qsizetype>(start, qsizetype(range.start) + range.length, size);
    return QStringView(text).mid(start, end - start);
}

} // namespace

// The expression counts from the start of the slice, so `offset` brings positions back to the full
// text. A group that took no part becomes nullopt, unlike one that matched nothing, which keeps a
// range of length 0. For `(a)|(b)` finding "b" at offset 4, the groups are {4, 1}, nullopt and {4,
// 1}.
IcuRegex::Match IcuRegex::makeMatch(const QRegularExpressionMatch &found, int offset) const
{
    Match match;
    match.groups.reserve(std::size_t(groupCount) + 1);
    for (int i = 0; i <= groupCount; ++i) {
        if (found.capturedStart(i) < 0)
            match.groups.emplace_back(std::nullopt);
        else
            match.groups.emplace_back(VimRange{offset + int(found.capturedStart(i)), int(found.capturedLength(i))});
    }
    match.range = match.groups.front().value_or(VimRange{offset, 0});
    return match;
}

std::optional<IcuRegex::Match> IcuRegex::firstMatch(const QString &text, VimRange range)
{
    const QRegularExpression &expression = expressionFor(rangeContext(text, range));
    const QStringView subject = subjectOf(text, range);
    const QRegularExpressionMatch found = platform::matchView(expression, subject);
    if (!found.hasMatch())
        return std::nullopt;
    return makeMatch(found, range.start);
}

std::vector<IcuRegex::Match> IcuRegex::allMatches(const QString &text, VimRange range)
{
    std::vector<Match> matches;
    eachMatch(text, range, [&matches](Match &&match) {
        matches.push_back(std::move(match));
        return true;
    });
    return matches;
}

// Answering true to eachMatch means carry on, so a refused match returns true and the first
// accepted one stops the search.
std::optional<IcuRegex::Match> IcuRegex::firstMatchWhere(const QString &text, VimRange range,
                                                         const std::function<bool(const Match &)> &accept)
{
    std::optional<Match> found;
    eachMatch(text, range, [&found, &accept](Match &&match) {
        if (!accept(match))
            return true;
        found = std::move(match);
        return false;
    });
    return found;
}

// Hands over the matches from left to right until `take` returns false. Each attempt starts at an
// offset in the same subject rather than on a shorter one, so lookbehinds still see the text
// before it.
void IcuRegex::eachMatch(const QString &text, VimRange range, const std::function<bool(Match &&)> &take)
{
    const QRegularExpression &expression = expressionFor(rangeContext(text, range));
    const QStringView subject = subjectOf(text, range);
    qsizetype p = 0;
    // PCRE2 checks the whole subject's UTF-16 on every attempt; the first attempt has checked
    // it, so the later ones on the same subject skip that (it would make a pass over a long
    // note quadratic).
    auto options = QRegularExpression::NoMatchOption;
    // The offset equal to the size is tried too, because an empty match such as `$` can lie at the
    // very end.
    while (p <= subject.size()) {
        const QRegularExpressionMatch found = platform::matchView(expression, subject, p, options);
        if (!found.hasMatch())
            break;
        options = QRegularExpression::DontCheckSubjectStringMatchOption;
        const qsizetype end = found.capturedEnd(0);
        const bool empty = end == found.capturedStart(0);
        if (!take(makeMatch(found, range.start)))
            return;
        // After an empty match the search must move on by itself or it would find the same one
        // forever. `a*` on "baa" gives an empty match at 0, then 1 to 3, then an empty one at 3. A
        // surrogate pair is stepped over whole, since later attempts skip the UTF-16 check and
        // must start on a character boundary.
        if (empty) {
            p = end + ((end + 1 < subject.size() && subject.at(end).isHighSurrogate()
                        && subject.at(end + 1).isLowSurrogate()) ? 2 : 1);
        } else {
            p = end;
        }
    }
}

// Replaces `$` and a number with the text of that group, `$0` being the whole match. `text` must
// be the one the match was found in, as groups are stored as ranges. A backslash makes the next
// character literal, so `\$1` gives "$1", and one at the very end is dropped.
QString IcuRegex::expandTemplate(const Match &match, const QString &text, const QString &templateText) const
{
    const QStringList tokens = splitCodePoints(templateText);
    QString out;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString &token = tokens.at(i);
        if (token == u"\\") {
            if (i + 1 < tokens.size())
                out += tokens.at(++i);
            continue;
        }
        if (token == u"$" && i + 1 < tokens.size() && isAsciiDigit(tokens.at(i + 1))) {
            qint64 number = tokens.at(++i).at(0).unicode() - u'0';
            // Takes another digit only while the number still names a group: with one group `$12`
            // is group 1 followed by "2".
            while (i + 1 < tokens.size() && isAsciiDigit(tokens.at(i + 1))
                   && number * 10 + (tokens.at(i + 1).at(0).unicode() - u'0') <= groupCount) {
                number = number * 10 + (tokens.at(++i).at(0).unicode() - u'0');
            }
            // A number without a group adds nothing, and neither does a group that took no part in
            // the match.
            if (number > groupCount || std::size_t(number) >= match.groups.size())
                continue;
            if (const auto &group = match.groups.at(std::size_t(number)))
                out += QStringView(text).mid(group->start, group->length);
            continue;
        }
        out += token;
    }
    return out;
}

// Null means the pattern could not be compiled, so callers must test the result. For `\<foo` the
// text in between is `\bfoo` with case ignored, which the reader splits into a word boundary and
// three literals.
std::shared_ptr<IcuRegex> compileVimPattern(const QString &vimPattern)
{
    const IcuPattern icu = toIcuPattern(vimPattern);
    return IcuRegex::create(icu.text, icu.ignoreCase);
}

} // namespace velm::vim
