#pragma once

#include <QString>
#include <functional>
#include <optional>

// Identifiers (lowercase UUID text of version 7) and the program's internal note links.
namespace velm::ids {

// Every note link starts with this text.
inline const QString noteLinkPrefix = QStringLiteral("velmora://note/");

// A note link taken apart; blockId is empty when the link names no block.
struct NoteLink {
    QString noteId;
    QString blockId;
    friend bool operator==(const NoteLink &, const NoteLink &) = default;
};

// A new id; later ids sort after earlier ones within the process, also when the clock goes back.
// Safe from any thread.
QString newId();

// A UUID text in lower case (version digit 1-8, variant 8, 9, a or b).
bool isLowercaseUuid(const QString &text);
// The same check, accepting upper-case hexadecimal digits too.
bool isUuid(const QString &text);

// The prefix, the note id and, when blockId is not empty, "#" and the block id. Not validated.
QString noteLink(const NoteLink &link);
// Empty unless the text is the prefix, a lowercase UUID and optionally "#" and another one.
std::optional<NoteLink> parseNoteLink(const QString &text);

// The longest link target that may be stored, in UTF-16 units.
inline constexpr qsizetype kMaxHrefLength = 2048;

// Whether a text may be stored as a link target: a note link, or an http, https, mailto or
// tel target of at most kMaxHrefLength characters without spaces or control characters.
bool isAllowedHref(const QString &text);
// A typed, pasted or imported target trimmed and with inner spaces as %20; empty when the
// result is not an allowed target.
std::optional<QString> cleanHref(const QString &text);

// Replaces the clock newId() reads (epoch milliseconds), so tests can hold it still or set it
// back; an empty function restores the system clock.
void setClockForTesting(std::function<qint64()> clock);

} // namespace velm::ids
