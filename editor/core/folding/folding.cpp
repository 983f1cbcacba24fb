/*
 * Works out what the folds of a note hide and where search words occur, without changing the
 * document. FoldWalker reads the records once in document order, keeping a stack of the sections
 * still open and the ids of the toggles already met. The list functions each run a fresh walker
 * from the first record, because an entry's state depends on everything before it. Section extents
 * use the same closing rule as the walker, so the two agree. The word search stands apart and
 * works on the raw text with accents and case folded.
 */
#include "editor/core/folding/folding.h"

#include <QTextDocument>

#include <algorithm>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::LevelKind;

// The ids run from the outermost container to the innermost, so relation can compare them as a
// prefix.
QStringList pathIds(const Block &record)
{
    QStringList ids;
    ids.reserve(record.levels.size());
    for (const velm::blocks::Level &level : record.levels)
        ids.append(level.id);
    return ids;
}

// Whether the entry ends the section: it leaves the section's container path, or, at the
// section's own depth, is a heading of the same or a higher rank or the next item of its list.
// Deeper entries lie inside the section.
enum class Relation { closes, inside };

Relation relation(const FoldSection &section, const Block &record)
{
    const qsizetype n = section.pathIds.size();
    // A shorter path has left at least one of the section's containers.
    if (record.levels.size() < n)
        return Relation::closes;
    for (qsizetype i = 0; i < n; ++i) {
        if (record.levels.at(i).id != section.pathIds.at(i))
            return Relation::closes;
    }
    // The paths agree up to the section's depth here. What lies deeper belongs to the section,
    // even a heading of a higher rank inside a quote or a list.
    if (record.levels.size() > n)
        return Relation::inside;
    // A smaller number is a higher rank: a level 2 section ends at a heading of level 1 or 2 and
    // goes on over level 3.
    if (record.kind == velm::blocks::BlockKind::heading && record.level <= section.level)
        return Relation::closes;
    if (section.inList && isListItem(record))
        return Relation::closes;
    return Relation::inside;
}

FoldSection sectionOf(int entry, const Block &record)
{
    return {entry, static_cast<int>(record.level), pathIds(record),
            !record.levels.isEmpty() && velm::blocks::isListKind(record.levels.constLast().kind),
            record.collapsed};
}

bool isLetterLike(QChar c)
{
    // Combining marks count as part of a word, so an accent written as its own character does not
    // split it.
    return c.isLetterOrNumber() || c.isMark();
}

// The first character of the canonical decomposition, case-folded.
QChar folded(QChar c)
{
    // One character gives exactly one, so a place in the folded text is the same place in the raw
    // text. An é becomes e.
    const QString decomposition = c.decomposition();
    const QChar base = decomposition.isEmpty() ? c : decomposition.at(0);
    return base.toCaseFolded();
}

// The limit is shared by all words and counted before overlapping ranges are merged, so words late
// in the list may get fewer ranges or none.
constexpr int kMaxRanges = 2000;

} // namespace

bool FoldWalker::startsToggle(const Block &record) const
{
    for (const velm::blocks::Level &level : record.levels) {
        if (level.kind == LevelKind::toggle && !seenToggles.contains(level.id))
            return true;
    }
    return false;
}

FoldStep FoldWalker::step(const Block &record)
{
    // Sections nest, so closing from the top is enough. After a level 1 and a level 2 heading, a
    // new level 1 heading takes both off the stack.
    while (!sections.empty() && relation(sections.back(), record) == Relation::closes)
        sections.pop_back();

    FoldStep result;
    for (const FoldSection &section : sections) {
        if (section.collapsed) {
            result.hidden = true;
            result.sections.append(section.entry);
        }
    }
    for (const velm::blocks::Level &level : record.levels) {
        if (level.kind != LevelKind::toggle)
            continue;
        // The first record with a toggle's id is its head and stays visible when the toggle is
        // closed. Later records with that id are hidden.
        if (!seenToggles.contains(level.id)) {
            seenToggles.insert(level.id);
        } else if (!level.open) {
            result.hidden = true;
            result.toggles.append(level.id);
        }
    }
    // The heading is pushed after its own result is made, so a collapsed heading does not hide
    // itself.
    if (record.kind == velm::blocks::BlockKind::heading)
        sections.push_back(sectionOf(next, record));
    ++next;
    return result;
}

QList<bool> hiddenEntries(const velm::blocks::BlockList &records)
{
    QList<bool> hidden;
    hidden.reserve(static_cast<qsizetype>(records.size()));
    FoldWalker walker;
    for (const Block &record : records)
        hidden.append(walker.step(record).hidden);
    return hidden;
}

QList<bool> toggleHeads(const velm::blocks::BlockList &records)
{
    QList<bool> heads;
    heads.reserve(static_cast<qsizetype>(records.size()));
    FoldWalker walker;
    for (const Block &record : records) {
        // The question must come before step, which marks the record's toggles as seen.
        heads.append(walker.startsToggle(record));
        walker.step(record);
    }
    return heads;
}

QPair<int, int> sectionExtent(int index, const velm::blocks::BlockList &records)
{
    const int count = static_cast<int>(records.size());
    if (index < 0 || index >= count || records[index].kind != velm::blocks::BlockKind::heading)
        return {index, index};
    const FoldSection section = sectionOf(index, records[index]);
    // The heading itself is left out. With a heading at 2 and the next one of its rank at 6, the
    // result is 3 and 6; with nothing below it, both numbers are equal.
    int end = index + 1;
    while (end < count && relation(section, records[end]) == Relation::inside)
        ++end;
    return {index + 1, end};
}

FoldStep hidersOf(int index, const velm::blocks::BlockList &records)
{
    if (index < 0 || index >= static_cast<int>(records.size()))
        return {};
    FoldWalker walker;
    for (int i = 0; i < index; ++i)
        walker.step(records[i]);
    return walker.step(records[index]);
}

QList<QPair<int, int>> matchRanges(const QTextDocument &document, const QStringList &terms)
{
    // Terms are cut into runs of letters, digits and marks, and repeats are dropped regardless of
    // case: "foo-bar Foo" gives foo and bar.
    QStringList words;
    QSet<QString> seen;
    for (const QString &term : terms) {
        qsizetype i = 0;
        while (i < term.size()) {
            while (i < term.size() && !isLetterLike(term.at(i)))
                ++i;
            const qsizetype start = i;
            while (i < term.size() && isLetterLike(term.at(i)))
                ++i;
            if (i == start)
                continue;
            const QString word = term.mid(start, i - start);
            const QString key = word.toCaseFolded();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            words.append(word);
        }
    }

    // The raw text has one character for each document position, so an index in it can be used as
    // a cursor position.
    const QString raw = document.toRawText();
    QString text(raw.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < raw.size(); ++i)
        text[i] = folded(raw.at(i));

    QList<QPair<int, int>> ranges;
    for (const QString &word : std::as_const(words)) {
        QString needle(word.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < word.size(); ++i)
            needle[i] = folded(word.at(i));
        qsizetype from = 0;
        while (ranges.size() < kMaxRanges) {
            const qsizetype at = text.indexOf(needle, from, Qt::CaseSensitive);
            if (at < 0)
                break;
            // The start moves on before the test below, so a rejected match cannot be found again
            // without end.
            from = at + needle.size();
            // A match must begin a word but need not end it: "art" is found in "article" but not
            // in "smart".
            if (at > 0 && isLetterLike(raw.at(at - 1)))
                continue;
            if (raw.at(at) == QChar::ObjectReplacementCharacter)
                continue;
            ranges.append({static_cast<int>(at), static_cast<int>(at + needle.size())});
        }
    }

    std::sort(ranges.begin(), ranges.end());
    QList<QPair<int, int>> merged;
    for (const auto &range : std::as_const(ranges)) {
        // Ranges that overlap or touch become one: 3 to 6 and 3 to 9 give 3 to 9. This needs the
        // order made by the sort.
        if (!merged.isEmpty() && range.first <= merged.last().second)
            merged.last().second = std::max(merged.last().second, range.second);
        else
            merged.append(range);
    }
    return merged;
}

} // namespace velm::editor
