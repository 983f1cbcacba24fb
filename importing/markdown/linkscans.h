#pragma once

#include "importing/markdown/inline.h"

#include <QStringView>

#include <array>
#include <vector>

// The scans of a line's links that could otherwise rescan the same stretch once for every
// candidate, kept so that each stretch is walked a bounded number of times.
namespace velm::markdown {

// A cluster that is exactly the character c.
inline bool isCharacter(QStringView cluster, char16_t c)
{
    return cluster.size() == 1 && cluster.at(0).unicode() == c;
}

bool isWhiteSpaceBeyondAscii(QStringView cluster);

// A cluster whose first code point is white space. Most clusters are one ASCII character, and
// the destination and link scans ask about every cluster they pass.
inline bool isWhiteSpace(QStringView cluster)
{
    if (cluster.size() == 1 && cluster.at(0).unicode() < 0x80) {
        const char16_t c = cluster.at(0).unicode();
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    }
    return isWhiteSpaceBeyondAscii(cluster);
}

// One of the clusters cut from the end of a bare link: ? ! . , : * _ ~ ' " ;
bool isTrailingPunctuation(QStringView cluster);

// Where a link title closes. A scan goes from the cluster after the opener to the next cluster
// equal to closer, a backslash skipping the cluster after it; a title's opener is never a
// backslash, so a scan starting inside an earlier scan's stretch steps on the same clusters and
// ends where that one did. "(" titles that never close cost one scan of the line, not one each.
class TitleScans {
public:
    explicit TitleScans(const Clusters &clusters) : m_clusters(clusters) {}

    // The closer's position, or the line's size when none follows; q is just after an opener.
    qsizetype closerFrom(qsizetype q, char16_t closer);

private:
    struct Scan {
        qsizetype from = -1;
        qsizetype end = -1;
    };
    const Clusters &m_clusters;
    std::array<Scan, 3> m_scans; // for a double quote, an apostrophe and ")"
};

// What the bare autolinks of a line share. A link reaches to the end of its stretch (up to white
// space or "<"), and every candidate inside one stretch reaches the same end, so each stretch is
// walked once: its "(" and ")" tallies are kept from the latest candidate on, and what may be cut
// from its end is listed once. Candidates are asked about from left to right.
class BareLinkScans {
public:
    explicit BareLinkScans(const Clusters &clusters) : m_clusters(clusters) {}

    struct Reach {
        qsizetype end = 0; // the first white-space cluster or "<" from the start, or the line's end
        qsizetype opens = 0;
        qsizetype closes = 0;
        qsizetype controls = 0; // control characters, which the address check trims or refuses
    };

    // The stretch of a link starting at at, with its "(" and ")" tallies.
    Reach reach(qsizetype at);

    // The end once trailing punctuation is cut, and a ")" while the ")" tally exceeds the "("
    // tally, each cut ")" lowering it; never before at.
    qsizetype trimmedEnd(qsizetype at, const Reach &reach);

private:
    void tally(qsizetype q, int step);

    const Clusters &m_clusters;
    qsizetype m_from = -1;
    Reach m_reach;
    qsizetype m_cutsFor = -1;
    qsizetype m_cutStart = 0;
    std::vector<qsizetype> m_parens; // the ")" that may be cut, from the end backwards
};

} // namespace velm::markdown
