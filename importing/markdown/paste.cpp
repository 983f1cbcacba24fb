/*
 * Decides whether pasted plain text reads as Markdown and turns such text into blocks. The
 * decision takes the lines in order and collects evidence: structural lines, bold text, web links
 * and code spans speak for Markdown, code-like lines against it. A fence settles the question at
 * once; otherwise the totals are weighed after the last examined line. The conversion does not
 * repeat this test, so a caller that depends on it must ask first.
 */
#include "importing/markdown/paste.h"

#include "document/text.h"
#include "importing/markdown/reader.h"

#include <algorithm>

namespace velm::markdown {

namespace {

constexpr qsizetype maxTextLength = 0x400000;
constexpr int maxExaminedLines = 400;

bool hasNonSpace(QStringView text)
{
    // Tabs count as content here, and an empty view gives false.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c != QLatin1Char(' '); });
}

bool isHeadingLine(const QString &line)
{
    int marks = 0;
    while (marks < line.size() && line.at(marks) == QLatin1Char('#'))
        ++marks;
    // The size is tested before at(marks), so a line of marks alone is refused without reading
    // past its end.
    if (marks < 1 || marks > 6 || marks >= line.size() || line.at(marks) != QLatin1Char(' '))
        return false;
    return hasNonSpace(QStringView(line).mid(marks + 1));
}

bool isListLine(const QString &line)
{
    if (line.isEmpty())
        return false;
    const QChar first = line.at(0);
    if (first == QLatin1Char('-') || first == QLatin1Char('*') || first == QLatin1Char('+')) {
        if (line.size() < 3 || line.at(1) != QLatin1Char(' '))
            return false;
        return hasNonSpace(QStringView(line).mid(2));
    }
    int digits = 0;
    // isDigit accepts digits of other scripts, so the code unit is also held to ASCII.
    while (digits < line.size() && line.at(digits).isDigit() && line.at(digits).unicode() < 0x80)
        ++digits;
    // For "12) a" digits is 2, with ")" at 2 and the space at 3; the size test covers both reads.
    return digits >= 1 && digits <= 9 && digits + 1 < line.size() &&
           (line.at(digits) == QLatin1Char('.') || line.at(digits) == QLatin1Char(')')) &&
           line.at(digits + 1) == QLatin1Char(' ');
}

bool isSpaceTabOrStar(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('*');
}

// "**word**": an opening pair followed by a character that is not blank or a star, then a
// closing pair preceded by one.
bool hasBold(const QString &line)
{
    bool opened = false;
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        if (line.at(i) != QLatin1Char('*') || line.at(i + 1) != QLatin1Char('*'))
            continue;
        if (!opened) {
            if (i + 2 < line.size() && !isSpaceTabOrStar(line.at(i + 2))) {
                opened = true;
                ++i;
            }
            continue;
        }
        // A pair after a blank closes nothing and the search goes on: "**a ** b**" is bold by its
        // last pair.
        if (i > 0 && !isSpaceTabOrStar(line.at(i - 1)))
            return true;
    }
    return false;
}

bool hasCodeSpan(const QString &line)
{
    const qsizetype first = line.indexOf(QLatin1Char('`'));
    if (first < 0)
        return false;
    const qsizetype second = line.indexOf(QLatin1Char('`'), first + 1);
    // Something must lie between the first two backticks, so a doubled backtick at the front gives
    // false, as does a missing second one.
    return second > first + 1;
}

} // namespace

velm::blocks::BlockList pasteBlocks(const QString &text, const velm::blocks::ToDocumentOptions &options)
{
    return velm::blocks::normalize(importText(text, 4, options), {}, {}, options);
}

bool looksLikeMarkdown(const QString &text)
{
    if (text.size() > maxTextLength || text.startsWith(QLatin1String("#!")))
        return false;
    int examined = 0;
    int structure = 0;
    int code = 0;
    bool bold = false;
    bool webLink = false;
    bool codeSpan = false;
    for (QStringView rawLine : QStringView(text).split(QLatin1Char('\n'))) {
        // A carriage return before the line feed is no part of the line.
        if (rawLine.endsWith(QLatin1Char('\r')))
            rawLine.chop(1);
        // Lines made of blanks are not empty here and still count as examined.
        if (rawLine.isEmpty())
            continue;
        if (++examined > maxExaminedLines) {
            // The line over the limit was counted but not classified, so the count goes back to
            // 400 for the ratio below.
            examined = maxExaminedLines;
            break;
        }
        qsizetype lead = 0;
        while (lead < rawLine.size() &&
               (rawLine.at(lead) == QLatin1Char(' ') || rawLine.at(lead) == QLatin1Char('\t')))
            ++lead;
        const QString line = rawLine.mid(lead).toString();
        // A fence returns before the code ratio is looked at, whatever the lines above it held.
        if (line.startsWith(QLatin1String("```")) || line.startsWith(QLatin1String("~~~")))
            return true;
        if (isHeadingLine(line) || isListLine(line) || line.startsWith(QLatin1String("> ")))
            ++structure;
        if (isCodeLine(line))
            ++code;
        if (!bold && hasBold(line))
            bold = true;
        if (!webLink && hasWebLink(line))
            webLink = true;
        if (!codeSpan && hasCodeSpan(line))
            codeSpan = true;
    }
    // With 3 code lines of 6 the text is taken as code; with 3 of 7 it is not, as 6 is less than
    // 7.
    if (code > 0 && code * 2 >= examined)
        return false;
    // A single heading or list line is not enough by itself; a code span beside it tips the scale.
    return structure >= 2 || bold || webLink || (codeSpan && structure >= 1);
}

bool isCodeLine(const QString &line)
{
    const QString text = velm::text::trimBlank(line);
    if (text.endsWith(QLatin1Char(';')) || text.endsWith(QLatin1Char('{')) || text.endsWith(QLatin1Char('}')))
        return true;
    if (text.endsWith(QLatin1Char(':')) && text.contains(QLatin1Char('(')) && text.contains(QLatin1Char(')')))
        return true;
    // Prose such as "let us see" matches as well, so looksLikeMarkdown weighs the share of such
    // lines rather than trusting one.
    for (const char *prefix : {"def ", "class ", "import ", "from ", "var ", "let ", "const ", "function ",
                               "return ", "#include"}) {
        if (text.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

bool hasWebLink(const QString &line)
{
    qsizetype open = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) == QLatin1Char('[')) {
            open = i;
            continue;
        }
        if (line.at(i) != QLatin1Char(']'))
            continue;
        if (open >= 0 && i - open >= 2 && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('(')) {
            const QString target = line.mid(i + 2, 8).toLower();
            if (target.startsWith(QLatin1String("http://")) || target.startsWith(QLatin1String("https://")) ||
                target.startsWith(QLatin1String("mailto:")))
                return true;
        }
        open = -1;
    }
    return false;
}

} // namespace velm::markdown
