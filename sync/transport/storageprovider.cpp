/*
 * Holds what storage providers have in common: the texts and capability bits of each kind, the
 * path check, and default versions of the bulk, head and filtered reads. The defaults are built on
 * a provider's own read, list and changes, so a provider works once it has those.
 * LocalStorageProvider has no remote store behind it, and its storage operations throw
 * notConfigured.
 */
#include "sync/transport/storageprovider.h"

#include "sync/transport/storageerror.h"

#include <QCoreApplication>

#include <algorithm>

namespace velm::sync {

namespace {

// A kind's number is its index here, and both conversions rely on that, so the order must match
// ProviderKind.
const QLatin1String kindTexts[] = {
    QLatin1String("local"),  QLatin1String("dropbox"),        QLatin1String("oneDrive"), QLatin1String("box"),
    QLatin1String("iCloud"), QLatin1String("orrindaleCloud"), QLatin1String("folder"),
};
constexpr int kindTextCount = int(std::size(kindTexts));

constexpr int maxPathBytes = 512;

StorageError notConfigured()
{
    return StorageError(StorageError::notConfigured);
}

} // namespace

QString providerKindText(ProviderKind kind)
{
    const int value = int(kind);
    if (value < 0 || value >= kindTextCount)
        return QString();
    return kindTexts[value];
}

std::optional<ProviderKind> providerKindFromText(const QString &text)
{
    for (int value = 0; value < kindTextCount; ++value) {
        if (text == kindTexts[value])
            return ProviderKind(value);
    }
    return std::nullopt;
}

int providerCapabilities(ProviderKind kind)
{
    switch (kind) {
    case ProviderKind::dropbox:
    case ProviderKind::oneDrive:
    case ProviderKind::box:
        return 0x7B;
    case ProviderKind::iCloud:
        return 0x3E;
    case ProviderKind::orrindaleCloud:
        return 0x3F;
    case ProviderKind::folder:
        return 0x6A;
    case ProviderKind::local:
        break;
    }
    return 0;
}

bool isSafeRelativePath(QStringView path)
{
    if (path.isEmpty() || path.front() == u'/')
        return false;
    // Counted in UTF-8 bytes, not characters: 200 characters of three bytes each make 600 and are
    // refused.
    if (path.toUtf8().size() > maxPathBytes)
        return false;
    // The split keeps empty parts, so "a//b" and "a/" are refused along with "a/../b".
    for (const QStringView part : path.split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u".." || part.contains(u'\\'))
            return false;
    }
    return true;
}

std::vector<RemoteEntry> StorageProvider::listEveryItem()
{
    return list(QStringLiteral("items"));
}

std::vector<ReadOutcome> StorageProvider::readMany(const QStringList &paths)
{
    std::vector<ReadOutcome> outcomes;
    outcomes.reserve(std::size_t(paths.size()));
    for (const QString &path : paths) {
        // Added before the read, so a failed path has its outcome too. A corrupt file leaves the
        // rest readable, but any other failure ends the batch: if the second of three paths is
        // unavailable, two outcomes come back, and callers must not expect one per path.
        ReadOutcome &outcome = outcomes.emplace_back();
        try {
            outcome.file = read(path);
        } catch (const StorageError &error) {
            outcome.failed = std::current_exception();
            if (error.kind() != StorageError::corrupt)
                break;
        } catch (...) {
            outcome.failed = std::current_exception();
            break;
        }
    }
    return outcomes;
}

QByteArray headRange(qint64 limit)
{
    // Both ends of an HTTP byte range are inclusive, so a limit of 100 asks for 101 bytes. The
    // extra byte shows that the file goes on past the limit.
    return QByteArrayLiteral("bytes=0-") + QByteArray::number(std::max<qint64>(limit, 0));
}

QByteArray cutToHead(QByteArray bytes, qint64 limit)
{
    // Keeps that extra byte when a service sends more than was asked: with a limit of 100, 150
    // bytes become 101 and 100 stay as they are.
    bytes.truncate(qsizetype(std::min<qint64>(std::max<qint64>(limit, 0) + 1, bytes.size())));
    return bytes;
}

std::optional<QByteArray> StorageProvider::readHead(const QString &path, qint64 limit)
{
    std::optional<RemoteFile> file = read(path);
    if (!file)
        return std::nullopt;
    file->bytes.truncate(qsizetype(std::min<qint64>(limit + 1, file->bytes.size())));
    return std::move(file->bytes);
}

RemoteChanges StorageProvider::changesUnder(const std::optional<QString> &cursor, const QString &prefix)
{
    RemoteChanges all = changes(cursor);
    // The slash keeps "items" from matching "items2/a".
    const QString start = prefix + u'/';
    RemoteChanges kept;
    for (RemoteEntry &entry : all.entries) {
        if (entry.path.startsWith(start))
            kept.entries.push_back(std::move(entry));
    }
    for (const QString &path : std::as_const(all.removed)) {
        if (path.startsWith(start))
            kept.removed.append(path);
    }
    // The cursor belongs to the whole feed and moves on even when nothing under the prefix was
    // kept.
    kept.cursor = all.cursor;
    kept.full = all.full;
    return kept;
}

bool RepositoryRemoval::revoke()
{
    return false;
}

ProviderKind LocalStorageProvider::kind() const
{
    return ProviderKind::local;
}

ProviderAccount LocalStorageProvider::account()
{
    return ProviderAccount{QCoreApplication::translate("Storage", "This PC"), std::nullopt};
}

std::optional<RemoteFile> LocalStorageProvider::read(const QString &)
{
    throw notConfigured();
}

QString LocalStorageProvider::write(const QString &, const QByteArray &, const WriteCondition &)
{
    throw notConfigured();
}

std::vector<RemoteEntry> LocalStorageProvider::list(const QString &)
{
    throw notConfigured();
}

RemoteChanges LocalStorageProvider::changes(const std::optional<QString> &)
{
    throw notConfigured();
}

// Any kind but anotherLibrary gets the text "newerVersion", while the number is kept as given.
SyncError::SyncError(int kind)
    : std::runtime_error(kind == anotherLibrary ? "anotherLibrary" : "newerVersion"), m_kind(kind)
{}

} // namespace velm::sync
