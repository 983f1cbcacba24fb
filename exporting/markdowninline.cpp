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

QString runMarkdown(const RunAttributes &run, bool inTableCell)
{
    if (run.hardBreak)
        return kHardBreak;
    if (run.href) {
        RunAttributes inner = run;
        inner.href.reset();
        return u'[' + inlineMarkdown({inner}, inTableCell) + QLatin1String("](") +
               linkDestination(*run.href) + u')';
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
        return inner;
    }
    if (code)
        return codeSpan(run.text, inTableCell);

    const QString core = velm::text::trimBlank(run.text);
    if (core.isEmpty() || run.marks.isEmpty())
        return escapeText(run.text);
    const qsizetype start = run.text.indexOf(core);
    const QString lead = run.text.left(start);
    const QString trail = run.text.mid(start + core.size());
    QString out = escapeText(core);
    const auto has = [&run](const char *mark) { return run.marks.contains(QLatin1String(mark)); };
    if (has("strike"))
        out = QLatin1String("~~") + out + QLatin1String("~~");
    if (has("italic"))
        out = u'*' + out + u'*';
    if (has("bold"))
        out = QLatin1String("**") + out + QLatin1String("**");
    if (has("underline"))
        out = QLatin1String("<u>") + out + QLatin1String("</u>");
    if (has("superscript"))
        out = QLatin1String("<sup>") + out + QLatin1String("</sup>");
    else if (has("subscript"))
        out = QLatin1String("<sub>") + out + QLatin1String("</sub>");
    return lead + out + trail;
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
    QString out;
    for (const RunAttributes &run : mergeRuns(runs))
        out += runMarkdown(run, inTableCell);
    return out;
}

QString escapeText(const QString &text)
{
    static const QString special = QStringLiteral("\\`*_[]<>#|~&");
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (special.contains(c))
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
    static const QString special = QStringLiteral(" ()<>\\\n\u000B\u000C\r\u0085\u2028\u2029");
    if (std::none_of(destination.begin(), destination.end(), [](QChar c) { return special.contains(c); }))
        return destination;
    QString out = destination;
    out.replace(u'\\', QLatin1String("\\\\"));
    out.replace(u'<', QLatin1String("\\<"));
    out.replace(u'>', QLatin1String("\\>"));
    out.replace(u'\n', QLatin1String("%0A"));
    return u'<' + out + u'>';
}

} // namespace velm::markdown::detail
