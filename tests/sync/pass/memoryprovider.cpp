/*
 * Keeps a sync repository in a map from path to bytes, revision and change number, and answers the
 * provider calls from it. Each operation runs the hook first, so a hook that throws leaves the map
 * and the logs untouched. Conditional writes and direct puts both end in put(), which moves the
 * two counters that revisions and cursors are made from.
 */
#include "memoryprovider.h"

#include "sync/transport/storageerror.h"

namespace velm::testing {

using namespace sync;

std::optional<RemoteFile> MemoryProvider::read(const QString &path)
{
    if (before)
        before(QStringLiteral("read"), path);
    if (!isSafeRelativePath(path))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    reads.append(path);
    const auto file = files.constFind(path);
    if (file == files.cend())
        return std::nullopt;
    return RemoteFile{path, file->bytes, file->revision};
}

std::optional<QByteArray> MemoryProvider::readHead(const QString &path, qint64 limit)
{
    if (before)
        before(QStringLiteral("readHead"), path);
    if (!isSafeRelativePath(path))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    const auto file = files.constFind(path);
    if (file == files.cend())
        return std::nullopt;
    // One byte more than the limit, so the caller can tell a longer file: with limit 4, a 10-byte
    // file gives 5 bytes and a 4-byte file gives 4.
    return file->bytes.left(qsizetype(limit + 1));
}

QString MemoryProvider::write(const QString &path, const QByteArray &bytes, const WriteCondition &condition)
{
    if (before)
        before(QStringLiteral("write"), path);
    if (!isSafeRelativePath(path))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    // Logged before the condition is checked, so refused writes are listed too.
    writes.append({path, condition});
    const auto file = files.constFind(path);
    const bool exists = file != files.cend();
    const std::optional<QString> current = exists ? std::optional<QString>(file->revision) : std::nullopt;
    if (condition.mode == WriteCondition::createOnly && exists)
        throw StorageError(StorageError::conflict, QString(), current);
    // A missing file also conflicts, with no current revision to report.
    if (condition.mode == WriteCondition::ifRevision && (!exists || file->revision != condition.revision))
        throw StorageError(StorageError::conflict, QString(), current);
    put(path, bytes);
    return files.value(path).revision;
}

std::vector<RemoteEntry> MemoryProvider::list(const QString &prefix)
{
    if (before)
        before(QStringLiteral("list"), prefix);
    std::vector<RemoteEntry> entries;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // The slash keeps "items" from matching "items-old/a".
        if (prefix.isEmpty() || it.key().startsWith(prefix + u'/'))
            entries.push_back(RemoteEntry{it.key(), it->revision, it->bytes.size()});
    }
    return entries;
}

RemoteChanges MemoryProvider::changes(const std::optional<QString> &cursor)
{
    if (before)
        before(QStringLiteral("changes"), QString());
    cursors.append(cursor);
    bool known = false;
    const qint64 since = cursor ? cursor->toLongLong(&known) : 0;
    RemoteChanges changes;
    // No cursor, or one that isn't a number, gives a full listing; cursor "3" gives files with
    // change number 4 and up.
    changes.full = !known;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (changes.full || it->changedAt > since)
            changes.entries.push_back(RemoteEntry{it.key(), it->revision, it->bytes.size()});
    }
    changes.cursor = QString::number(m_changes);
    return changes;
}

void MemoryProvider::put(const QString &path, const QByteArray &bytes)
{
    // Equal bytes still get a new revision.
    files.insert(path, File{bytes, QStringLiteral("r%1").arg(++m_revisions), ++m_changes});
}

} // namespace velm::testing
