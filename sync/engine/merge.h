#pragma once

// Merging two versions of a note document against the version both started from, and keeping
// a caret on the same character when the text under it is replaced.

#include <QJsonValue>
#include <QStringView>
#include <optional>

namespace velm::merge {

// A merge's outcome: the merged value and how many places both sides changed differently.
struct Merged {
    QJsonValue value;
    int overlaps = 0;
};

// base, local and remote are documents whose root is a "doc" node; no result when they can't
// be merged.
std::optional<Merged> mergeDocument(const QJsonValue &base, const QJsonValue &local,
                                    const QJsonValue &remote);

// base, local and remote are payloads of one note (document, tags, times, location, deletion);
// no result when they can't be merged, and the note then keeps the other version apart.
std::optional<Merged> mergeNote(const QJsonValue &base, const QJsonValue &local, const QJsonValue &remote);

// Whether version (a note's payload, or a document) holds anything that note lacks: a word of
// its title or text more often than note has it, a word with marks (bold, a link) or without
// them where note has it otherwise, a node's attributes (a checked box, a heading's level) or a
// block with an identity (a picture, a task, a heading) that note doesn't have. A copy of the
// other version that adds nothing to the merged note is not worth keeping as a conflict.
bool addsToNote(const QJsonValue &version, const QJsonValue &note);

// The position in newText that stands for position in oldText. Never negative.
int mapPosition(int position, QStringView oldText, QStringView newText);

} // namespace velm::merge
