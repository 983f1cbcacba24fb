#include "exporting/markdownparts.h"

#include "document/text.h"
#include "document/hexcolor.h"

#include <algorithm>

namespace velm::markdown::detail {

namespace {

using velm::exporting::RunAttributes;

const QString kHardBreak = QStringLiteral("\\\n");

int longestBacktickRun(const QString &text)
{
    int longest = 0;
    int current = 0;
    for (const QChar c : text) {
        current = c == u'`' ? current + 1 : 0;
        longest = std::max(longest, current);
    }
    return longest;
}

// A fence one backtick longer than any run inside, so the span cannot end early; one space on
// both sides where the text would otherwise merge with the fence or lose its own outer spaces.
QString codeSpan(const QString &text, bool inTableCell)
{
    if (text.isEmpty())
        return {};
    const QString fence(longestBacktickRun(text) + 1, u'`');
    const bool allSpaces = std::all_of(text.begin(), text.end(), [](QChar c) { return c == u' '; });
    const bool pad = text.startsWith(u'`') || text.endsWith(u'`') ||
                     (!allSpaces && text.startsWith(u' ') && text.endsWith(u' '));
    QString body = pad ? u' ' + text + u' ' : text;
    if (inTableCell)
        body.replace(u'|', QLatin1String("\\|"));
    return fence + body + fence;
}

// The two classes of CommonMark's flanking rules; a character outside both is like a letter.
// Readers differ on symbols (newer rules count them as punctuation), so a marker's inner side
// counts as punctuation when any reader takes it so, and an outer neighbour is safe only when
// every reader does.
bool isWhiteSpace(char32_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || QChar::category(c) == QChar::Separator_Space;
}

bool isAsciiPunctuation(char32_t c)
{
    return c < 0x80 && (QChar::isPunct(c) || QChar::isSymbol(c));
}

// A character a flanking test takes as white space or punctuation, whichever reader runs it.
bool isSafeNeighbour(char32_t c)
{
    return isWhiteSpace(c) || isAsciiPunctuation(c) || QChar::isPunct(c);
}

// Punctuation for at least one reader: the newer rules count symbols too.
bool mayBePunctuation(char32_t c)
{
    return isAsciiPunctuation(c) || QChar::isPunct(c) || QChar::isSymbol(c);
}

char32_t codePointAt(const QString &text, qsizetype i)
{
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    return text[i].unicode();
}

char32_t lastCodePoint(const QString &text)
{
    const qsizetype i = text.size() - 1;
    if (i > 0 && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate())
        return QChar::surrogateToUcs4(text[i - 1], text[i]);
    return text[i].unicode();
}

// The character starting at i as a numeric character reference, which a reader turns back into
// that character but whose "&" and ";" are punctuation beside a marker.
void referenceAt(QString &text, qsizetype i)
{
    const char32_t c = codePointAt(text, i);
    text.replace(i, QChar::requiresSurrogates(c) ? 2 : 1, QLatin1String("&#") + QString::number(c) + u';');
}

char32_t codePointBefore(const QString &text, qsizetype end)
{
    return lastCodePoint(text.left(end));
}

// After a reference stands in for a character, a "www." that followed it starts a bare link for
// readers that link one after any character that is not a letter.
void guardBareLinkAt(QString &text, qsizetype i)
{
    if (QStringView(text).mid(i, 4).compare(QLatin1String("www."), Qt::CaseInsensitive) == 0)
        text.insert(i + 3, u'\\');
}

// One run's Markdown. Where its bold, italic or strike markers stand outside any HTML element,
// the piece keeps where they are: blanks (lead, trail) outside them, then the marker runs, then
// the text they hold.
struct Piece {
    QString text;
    QChar marker = QChar();   // "*" or "_" for bold and italic, "~" for strike alone; none without
    bool tildeInside = false; // strike markers nest inside the bold or italic ones
    qsizetype leadLength = 0;
    qsizetype openLength = 0;
    qsizetype closeLength = 0;
    qsizetype trailLength = 0;
};

// A marker run opens only when the character inside is no punctuation or the one outside is white
// space or punctuation; an underscore run, which may not open or close inside a word, needs the
// latter always. Tildes inside are punctuation to our reader.
bool needsSafeOutside(const Piece &piece, char32_t inside)
{
    return piece.marker == u'_' || piece.tildeInside || mayBePunctuation(inside);
}

bool openerNeedsSafeOutside(const Piece &piece)
{
    return !piece.marker.isNull() &&
           needsSafeOutside(piece, codePointAt(piece.text, piece.leadLength + piece.openLength));
}

bool closerNeedsSafeOutside(const Piece &piece)
{
    return !piece.marker.isNull() &&
           needsSafeOutside(
               piece, codePointBefore(piece.text, piece.text.size() - piece.trailLength - piece.closeLength));
}

// Where the character ending just before end starts.
qsizetype startBefore(const QString &text, qsizetype end)
{
    qsizetype i = end - 1;
    if (i > 0 && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate())
        --i;
    return i;
}

// The character at i of the piece as a reference, the blanks around the markers kept in step.
void referenceIn(Piece &piece, qsizetype i)
{
    const qsizetype before = piece.text.size();
    const bool inTrail = i >= before - piece.trailLength;
    referenceAt(piece.text, i);
    const qsizetype grown = piece.text.size() - before;
    if (i < piece.leadLength)
        piece.leadLength += grown;
    else if (inTrail)
        piece.trailLength += grown;
    guardBareLinkAt(piece.text, piece.text.indexOf(u';', i) + 1);
}

// Makes the character at i safe beside a marker; true when it had to change.
bool makeSafe(Piece &piece, qsizetype i)
{
    if (i < 0 || i >= piece.text.size() || isSafeNeighbour(codePointAt(piece.text, i)))
        return false;
    referenceIn(piece, i);
    return true;
}

// star: the character written for bold and italic, "*" or "_"; "_" keeps the run apart from a
// "*" run it would otherwise touch and merge with.
Piece runPiece(const RunAttributes &run, bool inTableCell, QChar star)
{
    if (run.hardBreak)
        return {kHardBreak};
    if (run.href) {
        RunAttributes inner = run;
        inner.href.reset();
        QString destination = linkDestination(*run.href);
        // A table row is split at every unescaped bar before any link is read.
        if (inTableCell)
            destination.replace(u'|', QLatin1String("\\|"));
        return {u'[' + inlineMarkdown({inner}, inTableCell) + QLatin1String("](") + destination + u')'};
    }
    const bool code = run.marks.contains(QLatin1String("code"));
    if (!code && (run.textColor || run.highlight)) {
        RunAttributes plain = run;
        plain.textColor.reset();
        plain.highlight.reset();
        QString inner = inlineMarkdown({plain}, inTableCell);
        if (const auto color = run.textColor ? velm::editor::parseHexColor(*run.textColor) : std::nullopt)
            inner = QLatin1String("<span style=\"color:") + *color + QLatin1String("\">") + inner +
                    QLatin1String("</span>");
        if (const auto color = run.highlight ? velm::editor::parseHexColor(*run.highlight) : std::nullopt)
            inner = QLatin1String("<mark style=\"background-color:") + *color + QLatin1String("\">") + inner +
                    QLatin1String("</mark>");
        return {inner};
    }
    if (code)
        return {codeSpan(run.text, inTableCell)};

    const QString core = velm::text::trimBlank(run.text);
    if (core.isEmpty() || run.marks.isEmpty())
        return {escapeText(run.text)};
    const qsizetype start = run.text.indexOf(core);
    QString lead = run.text.left(start);
    QString trail = run.text.mid(start + core.size());
    QString out = escapeText(core);
    const auto has = [&run](const char *mark) { return run.marks.contains(QLatin1String(mark)); };
    const bool emphasis = has("bold") || has("italic");
    // Inside an HTML element the markers sit beside its "<" and ">", which are punctuation.
    const bool markersOutside =
        (has("strike") || emphasis) && !has("underline") && !has("superscript") && !has("subscript");
    const qsizetype coreLength = out.size();
    if (has("strike"))
        out = QLatin1String("~~") + out + QLatin1String("~~");
    if (has("italic"))
        out = star + out + star;
    if (has("bold"))
        out = QString(2, star) + out + QString(2, star);
    Piece piece;
    if (markersOutside) {
        piece.marker = emphasis ? star : QChar(u'~');
        piece.tildeInside = emphasis && has("strike");
        piece.leadLength = lead.size();
        piece.trailLength = trail.size();
        piece.openLength = piece.closeLength = (out.size() - coreLength) / 2;
    }
    if (has("underline"))
        out = QLatin1String("<u>") + out + QLatin1String("</u>");
    if (has("superscript"))
        out = QLatin1String("<sup>") + out + QLatin1String("</sup>");
    else if (has("subscript"))
        out = QLatin1String("<sub>") + out + QLatin1String("</sub>");
    piece.text = lead + out + trail;
    return piece;
}

// Whether the text ends with a "!" that no backslash escapes.
bool endsWithBang(const QString &text)
{
    if (!text.endsWith(u'!'))
        return false;
    qsizetype backslashes = 0;
    for (qsizetype i = text.size() - 2; i >= 0 && text[i] == u'\\'; --i)
        ++backslashes;
    return backslashes % 2 == 0;
}

} // namespace

bool sameFormatting(const RunAttributes &a, const RunAttributes &b)
{
    // Fonts and sizes are never written: runs that differ only there must not become two
    // touching spans, which a reader takes as one span with the markers inside.
    return a.marks == b.marks && a.href == b.href && a.textColor == b.textColor && a.highlight == b.highlight;
}

std::vector<RunAttributes> mergeRuns(const std::vector<RunAttributes> &runs)
{
    std::vector<RunAttributes> merged;
    merged.reserve(runs.size());
    for (const RunAttributes &run : runs) {
        if (!run.hardBreak && !merged.empty() && !merged.back().hardBreak &&
            sameFormatting(merged.back(), run))
            merged.back().text += run.text;
        else
            merged.push_back(run);
    }
    return merged;
}

QString inlineMarkdown(const std::vector<RunAttributes> &runs, bool inTableCell)
{
    std::vector<Piece> pieces;
    for (const RunAttributes &run : mergeRuns(runs)) {
        Piece piece = runPiece(run, inTableCell, u'*');
        // Two marker runs of one character that touch are one run to a reader: "**a.**" and
        // "*b*" would read "***" that can only open.
        if (!pieces.empty() && piece.marker == u'*' && piece.leadLength == 0 &&
            pieces.back().marker == u'*' && pieces.back().trailLength == 0)
            piece = runPiece(run, inTableCell, u'_');
        if (!piece.text.isEmpty())
            pieces.push_back(std::move(piece));
    }
    // A marker beside punctuation inside must have white space or punctuation outside, or it
    // reads back as a literal asterisk: the touching character outside becomes a reference.
    // cmark-gfm looks through the tildes of a neighbouring strike to the character beyond them,
    // so a struck neighbour offers that one too. A reference is punctuation on both sides, which
    // may in turn ask the same of the next neighbour: repeat until nothing changes.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            Piece &piece = pieces[i];
            if (openerNeedsSafeOutside(piece)) {
                if (piece.leadLength > 0) {
                    changed |= makeSafe(piece, startBefore(piece.text, piece.leadLength));
                } else if (i > 0) {
                    Piece &before = pieces[i - 1];
                    changed |= makeSafe(before, startBefore(before.text, before.text.size()));
                    if (before.marker == u'~' && before.trailLength == 0)
                        changed |= makeSafe(
                            before, startBefore(before.text, before.text.size() - before.closeLength));
                }
            }
            if (closerNeedsSafeOutside(piece)) {
                if (piece.trailLength > 0) {
                    changed |= makeSafe(piece, piece.text.size() - piece.trailLength);
                } else if (i + 1 < pieces.size()) {
                    Piece &after = pieces[i + 1];
                    changed |= makeSafe(after, 0);
                    if (after.marker == u'~' && after.leadLength == 0)
                        changed |= makeSafe(after, after.openLength);
                }
            }
        }
    }
    QString out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // "!" before a link's "[" would make it a picture.
        if (i > 0 && pieces[i].text.startsWith(u'[') && endsWithBang(out))
            out.insert(out.size() - 1, u'\\');
        out += pieces[i].text;
    }
    return out;
}

namespace {

bool endsWithWord(const QString &text, qsizetype end, QLatin1String word)
{
    return end >= word.size() &&
           QStringView(text).mid(end - word.size(), word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// Readers link a bare "www." address and a bare "http://", "https://" or "ftp://" one. An escaped
// full stop or colon keeps plain text plain and reads back as the same character.
bool startsBareLink(const QString &text, qsizetype i)
{
    if (text[i] == u'.') {
        if (!endsWithWord(text, i, QLatin1String("www")))
            return false;
        return i == 3 || !text[i - 4].isLetter();
    }
    if (text[i] != u':' || QStringView(text).mid(i + 1, 2) != QLatin1String("//"))
        return false;
    return endsWithWord(text, i, QLatin1String("http")) || endsWithWord(text, i, QLatin1String("https")) ||
           endsWithWord(text, i, QLatin1String("ftp"));
}

} // namespace

QString escapeText(const QString &text)
{
    static const QString reserved = QStringLiteral("\\`*_[]<>#|~&");
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (reserved.contains(c) || startsBareLink(text, i))
            out += u'\\';
        out += c;
    }
    return out;
}

QString guardLineStart(const QString &line)
{
    if (line.isEmpty())
        return line;
    const QChar first = line[0];
    if (first == u' ')
        return QLatin1String("&#32;") + line.mid(1);
    if (first == u'\t')
        return QLatin1String("&#9;") + line.mid(1);
    if (first == u'+' || first == u'-' || first == u'=')
        return u'\\' + line;
    qsizetype digits = 0;
    while (digits < line.size() && line[digits] >= u'0' && line[digits] <= u'9')
        ++digits;
    if (digits > 0 && digits < line.size() && (line[digits] == u'.' || line[digits] == u')'))
        return line.left(digits) + u'\\' + line.mid(digits);
    return line;
}

QString linkDestination(const QString &destination)
{
    static const QString reserved = QStringLiteral(" ()<>\\\n\u000B\u000C\r\u0085\u2028\u2029");
    if (std::none_of(destination.begin(), destination.end(), [](QChar c) { return reserved.contains(c); }))
        return destination;
    QString out = destination;
    out.replace(u'\\', QLatin1String("\\\\"));
    out.replace(u'<', QLatin1String("\\<"));
    out.replace(u'>', QLatin1String("\\>"));
    out.replace(u'\n', QLatin1String("%0A"));
    return u'<' + out + u'>';
}

} // namespace velm::markdown::detail
