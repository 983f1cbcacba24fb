#pragma once

#include "document/blocks.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <vector>

class QTextDocument;

// Which parts of a note a fold hides. A collapsed heading hides its section; a closed toggle
// hides everything of the toggle but its first block. The input is the record of every
// top-level paragraph or table of the document, in order.
namespace velm::editor {

struct FoldSection {
    int entry = 0;
    int level = 0;
    QStringList pathIds;
    bool inList = false;
    bool collapsed = false;
};

struct FoldStep {
    bool hidden = false;
    // Entry indexes of the collapsed sections that hide the entry, in stack order.
    QList<int> sections;
    // Ids of the closed toggles that hide it, outermost first.
    QStringList toggles;
};

class FoldWalker {
public:
    FoldStep step(const velm::blocks::Block &record);
    // Whether the record starts a toggle not met before (without advancing).
    bool startsToggle(const velm::blocks::Block &record) const;

private:
    std::vector<FoldSection> sections;
    QSet<QString> seenToggles;
    int next = 0;
};

QList<bool> hiddenEntries(const velm::blocks::BlockList &records);
QList<bool> toggleHeads(const velm::blocks::BlockList &records);
// The half-open range of entries in a heading's section; (index, index) for anything else.
QPair<int, int> sectionExtent(int index, const velm::blocks::BlockList &records);
// What hides the entry at index; an empty step outside the list.
FoldStep hidersOf(int index, const velm::blocks::BlockList &records);

// Where the words of the search terms start words of the document's text (accents and case
// folded), ordered and merged; at most 2000 occurrences are looked at.
QList<QPair<int, int>> matchRanges(const QTextDocument &document, const QStringList &terms);

} // namespace velm::editor
