/*
 * Turns the tokens of one line into runs with marks, in two passes. resolveEmphasis pairs
 * delimiter tokens by way of a stack of openers, lowers their counts in place and records as
 * events where a mark begins and ends. buildRuns then walks the same tokens with those events,
 * keeps a counter per mark and writes what is left of a delimiter run as plain text. The second
 * pass relies on the lowered counts and on unchanged token positions, so no token may be added or
 * removed in between.
 */
#include "importing/markdown/inline.h"

#include <QJsonObject>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace velm::markdown {

namespace {

// For each delimiter character ("*", "_", "~"), the stack depth its closers never search below.
using Bottoms = std::array<qsizetype, 3>;

std::size_t delimiterSlot(char16_t c)
{
    return c == u'*' ? 0 : (c == u'_' ? 1 : 2);
}

// Bits of a work run's marks.
enum : unsigned { boldBit = 1, italicBit = 2, strikeBit = 4, codeBit = 8 };

struct WorkRun {
    QString text;
    unsigned bits = 0;
    std::optional<QString> link;
    bool hardBreak = false;
};

unsigned bitOf(EmphasisEvent::Mark mark)
{
    switch (mark) {
    case EmphasisEvent::Mark::bold:
        return boldBit;
    case EmphasisEvent::Mark::italic:
        return italicBit;
    case EmphasisEvent::Mark::strike:
        return strikeBit;
    }
    return 0;
}

// Joins a run to the one before it when marks and link are equal, so "a", a leftover "_" and "b"
// end as one run "a_b". A hard break is kept though its text is empty, and it also stops the
// joining.
void addWorkRun(QList<WorkRun> &runs, WorkRun run)
{
    if (run.text.isEmpty() && !run.hardBreak)
        return;
    if (!run.hardBreak && !runs.isEmpty()) {
        WorkRun &last = runs.last();
        if (!last.hardBreak && last.bits == run.bits && last.link == run.link) {
            last.text += run.text;
            return;
        }
    }
    runs.append(std::move(run));
}

// The marks of each combination of bits, made once: runs with the same marks share one list.
const QList<velm::doc::Mark> &plainMarks(unsigned bits)
{
    static const std::array<QList<velm::doc::Mark>, 16> lists = [] {
        std::array<QList<velm::doc::Mark>, 16> out;
        for (unsigned b = 0; b < out.size(); ++b) {
            if (b & boldBit)
                out[b].append(velm::doc::Mark{QStringLiteral("bold"), QJsonObject()});
            if (b & italicBit)
                out[b].append(velm::doc::Mark{QStringLiteral("italic"), QJsonObject()});
            if (b & strikeBit)
                out[b].append(velm::doc::Mark{QStringLiteral("strike"), QJsonObject()});
            if (b & codeBit)
                out[b].append(velm::doc::Mark{QStringLiteral("code"), QJsonObject()});
        }
        return out;
    }();
    return lists[bits & 15u];
}

} // namespace

QList<EmphasisEvent> resolveEmphasis(QList<InlineToken> &tokens)
{
    QList<EmphasisEvent> events;
    QList<qsizetype> stack;
    Bottoms bottoms{0, 0, 0};
    Bottoms bottomsAtLink{0, 0, 0};
    qsizetype linkFloor = 0;

    for (qsizetype k = 0; k < tokens.size(); ++k) {
        InlineToken &token = tokens[k];
        if (token.kind == InlineToken::Kind::linkOpen) {
            // Inside a link the search stops at the stack depth reached here, so a span cannot
            // begin before the link and end within it.
            linkFloor = stack.size();
            bottomsAtLink = bottoms;
            continue;
        }
        if (token.kind == InlineToken::Kind::linkClose) {
            // Openers left unmatched inside the link are dropped, as a closer after it would
            // otherwise make a span that crosses its end. The bottoms found inside go with them,
            // so openers before the link can be matched again.
            if (stack.size() > linkFloor)
                stack.resize(linkFloor);
            bottoms = bottomsAtLink;
            linkFloor = 0;
            continue;
        }
        if (token.kind != InlineToken::Kind::delimiters)
            continue;

        const char16_t c = token.character.unicode();
        const bool tilde = c == u'~';
        if (token.canClose) {
            while (token.count > 0) {
                const qsizetype floor = std::max(linkFloor, bottoms[delimiterSlot(c)]);
                qsizetype found = -1;
                for (qsizetype i = stack.size() - 1; i >= floor; --i) {
                    const InlineToken &candidate = tokens.at(stack.at(i));
                    if (candidate.character != token.character || candidate.count <= 0)
                        continue;
                    if (tilde && (candidate.count != 2 || token.count != 2))
                        continue;
                    found = i;
                    break;
                }
                if (found < 0) {
                    // Closers of this character never search below here again.
                    bottoms[delimiterSlot(c)] = stack.size();
                    break;
                }
                InlineToken &opener = tokens[stack.at(found)];
                // For "*" and "_" two characters make bold and one makes italic: "***a***" takes 2
                // from both sides, then the loop runs again and takes the last 1. With "**a*" just
                // 1 is used, and the opener's other "*" stays as text.
                const qsizetype used = tilde ? 2 : (opener.count >= 2 && token.count >= 2 ? 2 : 1);
                const EmphasisEvent::Mark mark =
                    tilde ? EmphasisEvent::Mark::strike
                          : (used == 2 ? EmphasisEvent::Mark::bold : EmphasisEvent::Mark::italic);
                // The mark begins after the opener's token and ends before the closer's, so what
                // is left of either run lies outside the span.
                events.append({stack.at(found) + 1, mark, +1});
                events.append({k, mark, -1});
                opener.count -= used;
                token.count -= used;
                // Openers above the matched one lie inside the finished span and are dropped,
                // which keeps spans nested. The matched one stays while it has characters left.
                stack.resize(opener.count == 0 ? found : found + 1);
                // The stack has shrunk, and an opener pushed later at a lower depth must not fall
                // under an old bottom.
                for (qsizetype &bottom : bottoms)
                    bottom = std::min(bottom, stack.size());
            }
        }
        // What a closer could not use may still open a span, with the lowered count.
        if (token.count > 0 && token.canOpen)
            stack.append(k);
    }
    return events;
}

QList<velm::blocks::Run> buildRuns(const QList<InlineToken> &tokens, const QList<EmphasisEvent> &events)
{
    // Per token position, how many marks of each kind open there and how many close; events
    // point at most one past the last token.
    std::vector<std::array<int, 3>> opening(std::size_t(tokens.size()) + 1, {0, 0, 0});
    std::vector<std::array<int, 3>> closing(std::size_t(tokens.size()) + 1, {0, 0, 0});
    for (const EmphasisEvent &event : events) {
        if (event.position < 0 || event.position > tokens.size())
            continue;
        auto &counts = event.step > 0 ? opening : closing;
        counts[std::size_t(event.position)][std::size_t(event.mark)] += 1;
    }

    std::array<int, 3> counters{0, 0, 0};
    const auto counterOf = [&](EmphasisEvent::Mark mark) -> int & { return counters[std::size_t(mark)]; };
    const auto apply = [&](qsizetype position, int step) {
        const auto &counts = (step > 0 ? opening : closing)[std::size_t(position)];
        for (std::size_t mark = 0; mark < counters.size(); ++mark)
            counters[mark] += step * counts[mark];
    };

    QList<WorkRun> work;
    std::optional<QString> link;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        // Closings at k come before token k and openings at k + 1 after it, so a span covers just
        // the tokens between its delimiters. Openings at position 0 are not read; resolveEmphasis
        // gives 1 or more.
        apply(k, -1);
        unsigned bits = 0;
        for (const EmphasisEvent::Mark mark :
             {EmphasisEvent::Mark::bold, EmphasisEvent::Mark::italic, EmphasisEvent::Mark::strike}) {
            // A count above 1 comes from nesting, as in "*a *b* c*": at "b" italic stands at 2,
            // and after its closer " c" still has 1.
            if (counterOf(mark) > 0)
                bits |= bitOf(mark);
        }
        const InlineToken &token = tokens.at(k);
        switch (token.kind) {
        case InlineToken::Kind::text:
            addWorkRun(work, {token.text, bits, link, false});
            break;
        case InlineToken::Kind::code:
            // Code drops the bold, italic and strike around it and keeps the link.
            addWorkRun(work, {token.text, codeBit, link, false});
            break;
        case InlineToken::Kind::hardBreak:
            addWorkRun(work, {QString(), 0, std::nullopt, true});
            break;
        case InlineToken::Kind::linkOpen:
            // A refused address leaves the link's text in place without a link mark.
            link = token.text.isEmpty() ? std::nullopt : std::optional<QString>(token.text);
            break;
        case InlineToken::Kind::linkClose:
            link.reset();
            break;
        case InlineToken::Kind::delimiters:
            if (token.count > 0)
                addWorkRun(work, {QString(token.count, token.character), bits, link, false});
            break;
        }
        apply(k + 1, +1);
    }

    QList<velm::blocks::Run> runs;
    runs.reserve(work.size());
    for (const WorkRun &w : work) {
        velm::blocks::Run run;
        if (w.hardBreak) {
            run.hardBreak = true;
            runs.append(run);
            continue;
        }
        run.text = w.text;
        run.marks = plainMarks(w.bits);
        if (w.link)
            run.marks.append(
                velm::doc::Mark{QStringLiteral("link"), QJsonObject{{QStringLiteral("href"), *w.link}}});
        runs.append(std::move(run));
    }
    return runs;
}

} // namespace velm::markdown
