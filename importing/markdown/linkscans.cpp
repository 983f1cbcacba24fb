#include "importing/markdown/linkscans.h"

#include "document/text.h"

#include <QString>

#include <algorithm>

namespace velm::markdown {

bool isWhiteSpaceBeyondAscii(QStringView cluster)
{
    return QChar::isSpace(velm::text::firstCodePoint(cluster));
}

bool isTrailingPunctuation(QStringView cluster)
{
    static const QString trailing = QStringLiteral("?!.,:*_~'\";");
    return cluster.size() == 1 && trailing.contains(cluster.at(0));
}

qsizetype TitleScans::closerFrom(qsizetype q, char16_t closer)
{
    Scan &scan = m_scans[closer == u'"' ? 0 : (closer == u'\'' ? 1 : 2)];
    if (scan.from >= 0 && q >= scan.from && q <= scan.end)
        return scan.end;
    qsizetype end = q;
    while (end < m_clusters.size() && !isCharacter(m_clusters.at(end), closer))
        end += isCharacter(m_clusters.at(end), u'\\') ? 2 : 1;
    scan = {q, std::min(end, m_clusters.size())};
    return scan.end;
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
        while (q > 0 && (isTrailingPunctuation(m_clusters.at(q - 1)) || isCharacter(m_clusters.at(q - 1), u')'))) {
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
    const qsizetype end =
        excess < qsizetype(m_parens.size()) ? m_parens[std::size_t(excess)] + 1 : m_cutStart;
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
