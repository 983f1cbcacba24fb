#include "store/core/library.h"
#include "store/core/statements.h"

namespace velm::store {

NoteSummary Library::setNoteLocation(const QString &noteId,
                                     const std::optional<payload::NoteLocation> &location)
{
    return transaction([&] {
        if (!rowExists(QStringLiteral("notes"), noteId))
            throw StoreError(StoreError::notFound, QStringLiteral("No such note."));
        const QVariant value = location ? QVariant(payload::encodeLocation(*location)) : QVariant();
        // IS NOT treats NULL as a value, so setting what is already there writes nothing and
        // leaves the note's time, revision and sync queue alone.
        const int changed =
            execute(m_connection,
                    QStringLiteral("UPDATE notes SET location = ?, updated_at = ?, revision = revision + 1 "
                                   "WHERE id = ? AND location IS NOT ?"),
                    {value, now(), noteId, value});
        if (changed > 0)
            reindexNote(noteId);
        return noteSummary(noteId);
    });
}

std::optional<payload::NoteLocation> Library::noteLocation(const QString &noteId) const
{
    const QVariant text =
        queryValue(m_connection, QStringLiteral("SELECT location FROM notes WHERE id = ?"), {noteId});
    if (!text.isValid() || text.isNull())
        return std::nullopt;
    return payload::decodeLocation(text.toString());
}

} // namespace velm::store
