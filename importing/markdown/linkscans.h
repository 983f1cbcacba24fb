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

// One of the ASCII punctuation characters a backslash escapes.
inline bool isEscapable(QStringView cluster)
{
    if (cluster.size() != 1)
        return false;
    const char16_t c = cluster.at(0).unicode();
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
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

// Where bare link destinations end. A destination runs to white space or to a ")" that no "("
// inside it balances; a backslash before an escapable cluster takes that cluster along; more than
// maxClusters clusters, or the line's end, mean no destination. A destination's first cluster
// follows "(" or a space, never a backslash, so a scan starting inside an earlier scan's stretch
// steps on the same clusters, and its closing ")" is the first one met at the depth the earlier
// scan had reached there. One walk of the stretch, with its ")" listed by depth, answers every
// start inside it: "[a](" repeated no longer scans the full bound once for every bracket.
// Starts are asked about from left to right.
class DestinationScans {
public:
    static constexpr qsizetype maxClusters = 2048;

    explicit DestinationScans(const Clusters &clusters) : m_clusters(clusters) {}

    // Where the destination starting at q stops (the white-space cluster or the closing ")"),
    // or -1 when there is no destination.
    qsizetype endFrom(qsizetype q);

private:
    void restartAt(qsizetype q);
    // Walks on until step index `step` is known or the walk has stopped.
    void walkTo(qsizetype step);

    const Clusters &m_clusters;
    std::vector<qsizetype> m_positions;            // the clusters walked, one entry a step
    std::vector<qsizetype> m_depths;               // the depth before each step
    std::vector<std::vector<qsizetype>> m_closers; // by depth: the steps at a ")"
    qsizetype m_next = 0;                          // the next cluster to walk
    qsizetype m_depth = 0;
    bool m_stopped = true;
    qsizetype m_whiteStep = -1; // the step at the white space that stopped the walk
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
