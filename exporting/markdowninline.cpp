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

// The first or last character of the text as a numeric character reference, which a reader turns
// back into that character but whose "&" and ";" are punctuation beside a marker.
void referenceFirst(QString &text)
{
    const char32_t c = codePointAt(text, 0);
    text.replace(0, QChar::requiresSurrogates(c) ? 2 : 1, QLatin1String("&#") + QString::number(c) + u';');
}

void referenceLast(QString &text)
{
    qsizetype i = text.size() - 1;
    if (i > 0 && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate())
        --i;
    const char32_t c = codePointAt(text, i);
    text.replace(i, text.size() - i, QLatin1String("&#") + QString::number(c) + u';');
}

// One run's Markdown, and whether its emphasis markers stand at its ends beside punctuation:
// such a marker only opens after, or closes before, white space or punctuation.
struct Piece {
    QString text;
    bool openerNeedsSafeNeighbour = false;
    bool closerNeedsSafeNeighbour = false;
};

Piece runPiece(const RunAttributes &run, bool inTableCell)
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
    const bool punctuationFirst = mayBePunctuation(codePointAt(out, 0));
    const bool punctuationLast = mayBePunctuation(lastCodePoint(out));
    const auto has = [&run](const char *mark) { return run.marks.contains(QLatin1String(mark)); };
    if (has("strike"))
        out = QLatin1String("~~") + out + QLatin1String("~~");
    if (has("italic"))
        out = u'*' + out + u'*';
    if (has("bold"))
        out = QLatin1String("**") + out + QLatin1String("**");
    // Inside an HTML element the markers sit beside its "<" and ">", which are punctuation.
    const bool markersOutside = (has("strike") || has("italic") || has("bold")) && !has("underline") &&
                                !has("superscript") && !has("subscript");
    if (has("underline"))
        out = QLatin1String("<u>") + out + QLatin1String("</u>");
    if (has("superscript"))
        out = QLatin1String("<sup>") + out + QLatin1String("</sup>");
    else if (has("subscript"))
        out = QLatin1String("<sub>") + out + QLatin1String("</sub>");
    Piece piece;
    if (markersOutside && punctuationFirst) {
        // A blank that is not white space (U+200B) would keep the opener from opening.
        if (!lead.isEmpty() && !isSafeNeighbour(lastCodePoint(lead)))
            referenceLast(lead);
        piece.openerNeedsSafeNeighbour = lead.isEmpty();
    }
    if (markersOutside && punctuationLast) {
        if (!trail.isEmpty() && !isSafeNeighbour(codePointAt(trail, 0)))
            referenceFirst(trail);
        piece.closerNeedsSafeNeighbour = trail.isEmpty();
    }
    piece.text = lead + out + trail;
    return piece;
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
    for (const RunAttributes &run : mergeRuns(runs))
        pieces.push_back(runPiece(run, inTableCell));
    // A marker beside punctuation inside must have white space or punctuation outside, or it
    // reads back as a literal asterisk: the touching character of the neighbour becomes a
    // reference.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].openerNeedsSafeNeighbour && i > 0 && !pieces[i - 1].text.isEmpty()) {
            QString &before = pieces[i - 1].text;
            if (!isSafeNeighbour(lastCodePoint(before)))
                referenceLast(before);
        }
        if (pieces[i].closerNeedsSafeNeighbour && i + 1 < pieces.size() && !pieces[i + 1].text.isEmpty()) {
            QString &after = pieces[i + 1].text;
            if (!isSafeNeighbour(codePointAt(after, 0)))
                referenceFirst(after);
        }
    }
    QString out;
    for (const Piece &piece : pieces)
        out += piece.text;
    return out;
}

namespace {

bool endsWithWord(const QString &text, qsizetype end, QLatin1String word)
{
    return end >= word.size() && QStringView(text).mid(end - word.size(), word.size()).compare(word, Qt::CaseInsensitive) == 0;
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
