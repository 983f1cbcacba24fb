/*
 * Keeps the edits of a paper note between whole saves, and its ink as chunks addressed by their
 * own hash. Edits are appended to a journal table, read back in seq order, and dropped in the
 * transaction that saves the document holding them. Sealing encodes strokes, hashes the bytes,
 * derives the resource id from that hash and stores the file; reading goes from id to resource row
 * to file. Both ink paths feed one small cache of decoded chunks, keyed by hash, with a separate
 * list holding the order of use.
 */
#include "store/content/paperjournal.h"

#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/inkcodec.h"

#include <QBuffer>
#include <QCryptographicHash>

namespace velm::store {

namespace {

QString sha256Text(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Two of the 32 digits are overwritten, so the id carries a little less than half of the hash.
// Different hashes could in theory share an id, which is why sealInkChunk compares the whole hash
// before it reuses a row.
QString inkChunkId(const QString &sha256)
{
    QString digits = sha256.left(32).toLower();
    // A shorter hash is padded with zeros on the right, so the positions written and cut below
    // exist.
    if (digits.size() < 32)
        digits = digits.leftJustified(32, QLatin1Char('0'));
    digits[12] = QLatin1Char('8');
    bool ok = false;
    const int variant = QString(digits[16]).toInt(&ok, 16);
    // The two low bits of the digit pick one of the four variant digits: e is 14, 14 & 3 is 2,
    // giving a; 5 gives 9. A character that isn't hexadecimal counts as 0 and gives 8.
    digits[16] = QLatin1Char("89ab"[(ok ? variant : 0) & 3]);
    return digits.mid(0, 8) + QLatin1Char('-') + digits.mid(8, 4) + QLatin1Char('-') + digits.mid(12, 4) +
           QLatin1Char('-') + digits.mid(16, 4) + QLatin1Char('-') + digits.mid(20, 12);
}

void Library::appendPaperJournal(const QString &noteId, const std::vector<PaperJournalEntry> &entries)
{
    // An empty batch returns before the note is looked up, so it succeeds even for a note that
    // doesn't exist.
    if (entries.empty())
        return;
    transaction([&] {
        if (!queryValue(m_connection, QStringLiteral("SELECT 1 FROM notes WHERE id = ?"), {noteId}).isValid())
            throw StoreError(StoreError::notFound, QStringLiteral("No such note."));
        const QString time = now();
        // REPLACE lets an entry overwrite a row it clashes with instead of failing the batch. The
        // whole batch carries one time, so only seq gives the order.
        for (const PaperJournalEntry &entry : entries)
            execute(m_connection,
                    QStringLiteral("INSERT OR REPLACE INTO paper_journal (note_id, seq, op_json, created_at) "
                                   "VALUES (?, ?, ?, ?)"),
                    {noteId, entry.seq, entry.opJson, time});
    });
}

std::vector<PaperJournalEntry> Library::paperJournal(const QString &noteId) const
{
    std::vector<PaperJournalEntry> entries;
    for (const QList<QVariant> &row :
         queryRows(m_connection,
                   QStringLiteral("SELECT seq, op_json FROM paper_journal WHERE note_id = ? ORDER BY seq"),
                   {noteId}))
        entries.push_back({row[0].toLongLong(), row[1].toString()});
    return entries;
}

// journalSeq is the last edit the prepared document contains. With 7, entries up to 7 go and an 8
// written meanwhile stays; without a value the journal is left alone.
EditorSave Library::savePaperNote(const QString &noteId, const PreparedNote &prepared, int outsideVersion,
                                  std::optional<qint64> journalSeq, bool keepModified)
{
    return transaction([&] {
        EditorSave save = saveFromEditor(noteId, std::nullopt, prepared, outsideVersion, keepModified);
        // The saved document holds every edit up to journalSeq: those entries are no longer
        // needed, and dropping them in the same transaction means a crash keeps one or the other.
        if (journalSeq)
            execute(m_connection, QStringLiteral("DELETE FROM paper_journal WHERE note_id = ? AND seq <= ?"),
                    {noteId, *journalSeq});
        return save;
    });
}

// A given title is used as it is, even an empty one; without one, a source called Plan becomes
// "Plan copy" and an untitled one "Untitled copy". The document is prepared before the transaction
// opens.
NoteSummary Library::duplicatePaperNote(const QString &noteId, const std::optional<QString> &title)
{
    const Note source = note(noteId);
    if (source.summary.bodyKind != u"paper")
        throw StoreError(StoreError::invalidContent, QStringLiteral("Only a Paper Note is duplicated here."));
    const PreparedNote prepared = prepareNote(source.document);
    return transaction([&] {
        const QString sourceTitle =
            source.summary.title.isEmpty() ? QStringLiteral("Untitled") : source.summary.title;
        const QString newTitle = title ? *title : sourceTitle + QStringLiteral(" copy");
        const NoteSummary created = createNote(source.summary.notebookId, newTitle, prepared);
        if (source.summary.tagIds.isEmpty())
            return created;
        // created was taken before the tags were set, so the summary is read again for the caller.
        setNoteTags(created.id, source.summary.tagIds);
        return noteSummary(created.id);
    });
}

SealedInkChunk Library::sealInkChunk(const std::vector<QByteArray> &entries)
{
    if (entries.empty())
        throw StoreError(StoreError::invalidContent, QStringLiteral("There is no ink to seal."));
    const std::optional<QByteArray> bytes = ink::writeChunk(entries);
    if (!bytes)
        throw StoreError(StoreError::invalidContent, QStringLiteral("Too many strokes for one ink chunk."));
    const QString sha256 = sha256Text(*bytes);
    const QString id = inkChunkId(sha256);

    transaction([&] {
        const std::optional<Resource> existing = resource(id);
        // The id alone doesn't prove that this is the same chunk: the full hash and the ink role
        // must match too, or the call ends in alreadyExists below.
        if (existing && existing->sha256 == sha256 && existing->role == u"ink") {
            // Sealed before. Only a file that went missing is written again.
            if (!m_files->exists(sha256)) {
                QBuffer buffer;
                buffer.setData(*bytes);
                buffer.open(QIODevice::ReadOnly);
                QString error;
                if (!m_files->store(buffer, &error))
                    throw StoreError(StoreError::databaseFailure, error);
            }
            // Leaves only the lambda: the chunk is still cached and returned as on a first
            // sealing.
            return;
        }
        if (existing)
            throw StoreError(StoreError::alreadyExists,
                             QStringLiteral("The ink chunk's id is taken by another file."));
        QBuffer buffer;
        buffer.setData(*bytes);
        buffer.open(QIODevice::ReadOnly);
        const Resource stored =
            addResource(buffer, QStringLiteral("ink.vlk"), QString(), id, QStringLiteral("ink"));
        // The id was derived from the hash computed above, so a row with another hash would break
        // the tie between id and content.
        if (stored.sha256 != sha256)
            throw StoreError(StoreError::databaseFailure,
                             QStringLiteral("The ink chunk wasn't stored as it was sealed."));
    });
    // Cached only after the transaction has finished, so a failed sealing leaves no entries in
    // memory.
    cacheInkChunk(sha256, entries);
    return {id, sha256, qint64(entries.size()), qint64(bytes->size())};
}

// A missing row or unreadable file gives nothing, while bytes that fail the hash or the codec
// throw, so callers can tell absent from damaged.
std::optional<std::vector<QByteArray>> Library::inkChunk(const QString &id)
{
    const std::optional<Resource> found = resource(id);
    if (!found)
        return std::nullopt;
    const auto cached = m_inkChunks.constFind(found->sha256);
    if (cached != m_inkChunks.cend()) {
        // A hit moves its hash to the end of the order list, the end that is evicted last.
        m_inkChunkOrder.removeAll(found->sha256);
        m_inkChunkOrder.append(found->sha256);
        return *cached;
    }
    const std::optional<QByteArray> bytes = m_files->read(found->sha256);
    if (!bytes)
        return std::nullopt;
    // The hash is checked before the codec sees a byte: a file changed on disk or by another
    // device is refused, never decoded.
    std::optional<std::vector<QByteArray>> entries;
    if (sha256Text(*bytes) == found->sha256)
        entries = ink::readChunk(*bytes);
    if (!entries)
        throw StoreError(StoreError::invalidContent, QStringLiteral("This ink chunk is damaged."));
    cacheInkChunk(found->sha256, *entries);
    return entries;
}

void Library::cacheInkChunk(const QString &sha256, const std::vector<QByteArray> &entries)
{
    // The hash is taken out before it is appended, so it stands in the list once; an older second
    // copy would reach the front and evict a chunk used recently. The 33rd distinct hash pushes
    // out the first.
    m_inkChunkOrder.removeAll(sha256);
    m_inkChunkOrder.append(sha256);
    m_inkChunks.insert(sha256, entries);
    while (m_inkChunkOrder.size() > kInkChunkCacheSize)
        m_inkChunks.remove(m_inkChunkOrder.takeFirst());
}

} // namespace velm::store
