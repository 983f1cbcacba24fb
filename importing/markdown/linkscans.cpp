/*
 * Answers where a link title, a bare destination or a bare web link ends on one line, reusing what
 * earlier scans found. The classes work on a borrowed list of the line's clusters, so that list
 * must outlive them and stay unchanged while their stored positions are in use. A question inside
 * a known stretch is answered from stored state; one outside it starts a new walk that replaces
 * that state. Positions are cluster indices, not character offsets.
 */
#include "importing/markdown/linkscans.h"

#include "document/text.h"

#include <QString>

#include <algorithm>

namespace velm::markdown {

bool isWhiteSpaceBeyondAscii(QStringView cluster)
{
    // Clusters of several characters come here too, even when the first is ASCII, so a space with
    // a combining mark counts as white space.
    return QChar::isSpace(velm::text::firstCodePoint(cluster));
}

bool isTrailingPunctuation(QStringView cluster)
{
    // The ")" is left out because trimmedEnd weighs it against the opening ones.
    static const QString trailing = QStringLiteral("?!.,:*_~'\";");
    return cluster.size() == 1 && trailing.contains(cluster.at(0));
}

qsizetype TitleScans::closerFrom(qsizetype q, char16_t closer)
{
    // A slot per closer keeps a search for one from replacing the result of another.
    Scan &scan = m_scans[closer == u'"' ? 0 : (closer == u'\'' ? 1 : 2)];
    if (scan.from >= 0 && q >= scan.from && q <= scan.end)
        return scan.end;
    qsizetype end = q;
    while (end < m_clusters.size() && !isCharacter(m_clusters.at(end), closer))
        end += isCharacter(m_clusters.at(end), u'\\') ? 2 : 1;
    // A backslash as the last cluster moves end one past the size, so it is clamped before it is
    // stored.
    scan = {q, std::min(end, m_clusters.size())};
    return scan.end;
}

void DestinationScans::restartAt(qsizetype q)
{
    m_positions.clear();
    m_depths.clear();
    // The outer list keeps its size, so a depth may be left with an empty list; endFrom allows for
    // that.
    for (std::vector<qsizetype> &closers : m_closers)
        closers.clear();
    m_next = q;
    m_depth = 0;
    m_stopped = false;
    m_whiteStep = -1;
}

void DestinationScans::walkTo(qsizetype step)
{
    const qsizetype n = m_clusters.size();
    while (!m_stopped && qsizetype(m_positions.size()) <= step) {
        if (m_next >= n) {
            m_stopped = true;
            break;
        }
        const QStringView c = m_clusters.at(m_next);
        const qsizetype index = qsizetype(m_positions.size());
        m_positions.push_back(m_next);
        m_depths.push_back(m_depth);
        if (isWhiteSpace(c)) {
            m_whiteStep = index;
            m_stopped = true;
            break;
        }
        if (isCharacter(c, u'(')) {
            ++m_depth;
        } else if (isCharacter(c, u')')) {
            if (qsizetype(m_closers.size()) <= m_depth)
                m_closers.resize(std::size_t(m_depth) + 1);
            // In "a(b)c)" the ")" at step 3 is listed under depth 1 and the one at step 5 under
            // depth 0, so a start at "b", at depth 1, finds step 3.
            m_closers[std::size_t(m_depth)].push_back(index);
            if (m_depth == 0) {
                m_stopped = true; // no later start inside the walk gets past its own depth 0
                break;
            }
            --m_depth;
        }
        // An escaped cluster gets no step of its own, so an escaped parenthesis leaves the depth
        // alone.
        m_next += isCharacter(c, u'\\') && m_next + 1 < n && isEscapable(m_clusters.at(m_next + 1)) ? 2 : 1;
    }
}

qsizetype DestinationScans::endFrom(qsizetype q)
{
    // Walk on towards q while the walk may still reach it.
    while (!m_stopped && !m_positions.empty() && m_positions.back() < q)
        walkTo(qsizetype(m_positions.size()));
    auto at = std::lower_bound(m_positions.begin(), m_positions.end(), q);
    if (at == m_positions.end() || *at != q) {
        restartAt(q);
        walkTo(0);
        at = m_positions.begin();
        if (m_positions.empty())
            return -1; // q is the line's end
    }
    const qsizetype start = qsizetype(at - m_positions.begin());
    const qsizetype depth = m_depths[std::size_t(start)];
    // Any step past start + maxClusters means no destination, so the walk need go no further.
    const qsizetype limit = start + maxClusters;
    walkTo(limit);
    qsizetype end = -1;
    if (depth < qsizetype(m_closers.size())) {
        const std::vector<qsizetype> &closers = m_closers[std::size_t(depth)];
        const auto closer = std::lower_bound(closers.begin(), closers.end(), start);
        if (closer != closers.end())
            end = *closer;
    }
    // White space before the closer wins; at q itself it makes the destination end where it
    // starts.
    if (m_whiteStep >= start && (end < 0 || m_whiteStep < end))
        end = m_whiteStep;
    if (end < 0 || end > limit)
        return -1;
    return m_positions[std::size_t(end)];
}

BareLinkScans::Reach BareLinkScans::reach(qsizetype at)
{
    if (at < m_from || at >= m_reach.end) {
        m_from = at;
        m_reach = {at, 0, 0, 0};
        while (m_reach.end < m_clusters.size() && !isWhiteSpace(m_clusters.at(m_reach.end)) &&
               !isCharacter(m_clusters.at(m_reach.end), u'<')) {
            tally(m_reach.end, +1);
            ++m_reach.end;
        }
    } else {
        // The end stays put; just the clusters left of the new start are taken out of the tallies.
        for (; m_from < at; ++m_from)
            tally(m_from, -1);
    }
    return m_reach;
}

qsizetype BareLinkScans::trimmedEnd(qsizetype at, const Reach &reach)
{
    if (m_cutsFor != reach.end) {
        m_parens.clear();
        qsizetype q = reach.end;
        while (q > 0 &&
               (isTrailingPunctuation(m_clusters.at(q - 1)) || isCharacter(m_clusters.at(q - 1), u')'))) {
            if (isCharacter(m_clusters.at(q - 1), u')'))
                m_parens.push_back(q - 1);
            --q;
        }
        m_cutStart = q;
        m_cutsFor = reach.end;
    }
    // Cutting from the end, punctuation always goes and a ")" goes while the excess of ")" lasts:
    // the cut stops just after the first ")" (from the end) that the excess no longer covers.
    const qsizetype excess = std::max<qsizetype>(0, reach.closes - reach.opens);
    // For "(a))." the excess is 1 and m_parens is {3, 2}, so the end is 2 + 1 = 3 and "(a)"
    // remains.
    const qsizetype end =
        excess < qsizetype(m_parens.size()) ? m_parens[std::size_t(excess)] + 1 : m_cutStart;
    // The walk back serves the whole stretch and may have passed this link's start.
    return std::max(end, at);
}

void BareLinkScans::tally(qsizetype q, int step)
{
    const QStringView cluster = m_clusters.at(q);
    if (isCharacter(cluster, u'('))
        m_reach.opens += step;
    else if (isCharacter(cluster, u')'))
        m_reach.closes += step;
    else if (cluster.at(0).category() == QChar::Other_Control)
        m_reach.controls += step;
}

} // namespace velm::markdown
