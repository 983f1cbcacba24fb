#include "sync/engine/merge.h"

#include <algorithm>

namespace velm::merge {

std::optional<Merged> mergeDocument(const QJsonValue &, const QJsonValue &, const QJsonValue &)
{
    // The three-way document merge isn't built yet. Declining is always safe: the library then
    // keeps the other version apart instead of guessing how the two combine.
    return std::nullopt;
}

std::optional<Merged> mergeNote(const QJsonValue &, const QJsonValue &, const QJsonValue &)
{
    // Nor is the note merge: a note changed on both sides keeps the received version as a conflict.
    return std::nullopt;
}

int mapPosition(int position, QStringView oldText, QStringView newText)
{
    // Without the character matcher every text counts as unaligned: the caret keeps its place,
    // within the new text.
    const int clamped = std::clamp(position, 0, int(oldText.size()));
    return std::min(clamped, int(newText.size()));
}

} // namespace velm::merge
