// OneDrive's change feed: the delta of the root folder, whose items name their parents by id. The
// folder ids met so far travel in the cursor with the feed's link, so a file under a known folder
// needs no lookup.

#include "sync/providers/onedriveprovider.h"

#include "document/json.h"
#include "sync/transport/jsonreaders.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velm::sync {

namespace onedrive {

// An empty parent is the top level and adds no slash: "" and "a.md" give "a.md", "notes" and
// "a.md" give "notes/a.md".
QString joined(const QString &parent, const QString &name)
{
    return parent.isEmpty() ? name : parent + u'/' + name;
}

// A name as the repository may hold it below a parent path: one segment, and the whole path
// within the path rule.
std::optional<QString> childPath(const QString &parent, const std::optional<QString> &name)
{
    // The slash test comes before the join: a name "a/b" could otherwise pass the path rule as two
    // segments and stand for a file in another folder.
    if (!name || name->contains(u'/'))
        return std::nullopt;
    QString path = joined(parent, *name);
    if (!isSafeRelativePath(path))
        return std::nullopt;
    return path;
}

} // namespace onedrive

// Reads both forms of cursor: the JSON that writeCursor makes, and a bare link. Text that isn't
// JSON with a "link" string is taken as the link itself, with no known folders; changesFrom then
// decides whether it may be followed. A missing or empty cursor gives nothing, which means a feed
// from its beginning.
std::optional<OneDriveStorageProvider::DeltaCursor>
OneDriveStorageProvider::readCursor(const std::optional<QString> &cursor) const
{
    if (!cursor || cursor->isEmpty())
        return std::nullopt;
    const std::optional<QJsonValue> parsed = onedrive::parseBody(cursor->toUtf8());
    const std::optional<QString> link =
        parsed ? onedrive::stringMember(*parsed, QStringLiteral("link")) : std::optional<QString>();
    if (!link)
        return DeltaCursor{*cursor, {}};
    DeltaCursor state{*link, {}};
    const QJsonObject folders = storage::jsonMember(*parsed, QStringLiteral("folders")).toObject();
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it)
        state.folders.insert(it.key(), jsonString(it.value()));
    return state;
}

QString OneDriveStorageProvider::writeCursor(const QString &link, const FolderCache &folders)
{
    QJsonObject cached;
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it)
        cached.insert(it.key(), it.value());
    return QString::fromUtf8(
        json::compact(QJsonObject{{QStringLiteral("folders"), cached}, {QStringLiteral("link"), link}}));
}

// Fetches the repository's own folder for its id and drive path. The path is the parent's path and
// the item's name: "/drive/root:/Apps" and "Velm" give "/drive/root:/Apps/Velm", the base that
// relativeDrivePath strips from other paths. A missing id becomes an empty string; a missing name
// or parent path is an error.
OneDriveStorageProvider::RootFolder OneDriveStorageProvider::rootFolder()
{
    const auto [body, response] = get(itemUrl(QString(), QString()));
    onedrive::checkResponse(response);
    const QJsonValue item = body.value_or(QJsonValue());
    const std::optional<QString> name = onedrive::stringMember(item, QStringLiteral("name"));
    const std::optional<QString> parent =
        onedrive::stringMember(storage::jsonMember(item, QStringLiteral("parentReference")), QStringLiteral("path"));
    if (!name || !parent)
        throw StorageError(StorageError::corrupt, QStringLiteral("app folder"));
    return RootFolder{onedrive::stringMember(item, QStringLiteral("id")).value_or(QString()), *parent + u'/' + *name};
}

// Finds an item's parent as a path below the root, cheapest way first: the cache, then the path in
// the item's own reference, then a request for the parent by id. An empty string is the root
// itself, while nothing means outside the root or unknown, so callers must test the optional and
// not the string.
std::optional<QString> OneDriveStorageProvider::parentPath(const QJsonValue &item, FolderCache &folders,
                                                           const RootFolder &root)
{
    const QJsonValue reference = storage::jsonMember(item, QStringLiteral("parentReference"));
    const std::optional<QString> parentId = onedrive::stringMember(reference, QStringLiteral("id"));
    if (parentId) {
        const auto cached = folders.constFind(*parentId);
        if (cached != folders.cend())
            return *cached;
    }
    if (const std::optional<QString> drivePath = onedrive::stringMember(reference, QStringLiteral("path")))
        return onedrive::relativeDrivePath(*drivePath, root.path);
    if (!parentId)
        return std::nullopt;
    const auto [body, response] =
        get(resolveUrl(m_base, QStringLiteral("me/drive/items/") + percentEncode(*parentId)));
    // A parent that is gone has no path, so the item is passed over and the feed goes on.
    if (response.status == 404)
        return std::nullopt;
    onedrive::checkResponse(response);
    const QJsonValue parent = body.value_or(QJsonValue());
    const std::optional<QString> above = onedrive::stringMember(
        storage::jsonMember(parent, QStringLiteral("parentReference")), QStringLiteral("path"));
    if (!above)
        return std::nullopt;
    const std::optional<QString> relative = onedrive::relativeDrivePath(*above, root.path);
    if (!relative)
        return std::nullopt;
    const std::optional<QString> path = onedrive::childPath(*relative, onedrive::stringMember(parent, QStringLiteral("name")));
    if (path)
        folders.insert(*parentId, *path);
    return path;
}

// The way out when the feed can't be used: the listing becomes the entries, marked full, and no
// cursor is set.
RemoteChanges OneDriveStorageProvider::fullListing()
{
    RemoteChanges changes;
    changes.entries = list(QString());
    changes.full = true;
    return changes;
}

RemoteChanges OneDriveStorageProvider::changes(const std::optional<QString> &cursor)
{
    return changesFrom(cursor, false);
}

// Gathers the feed's pages into one result. Only startAgain passes true for restarted, which
// limits the recursion to one level. What was gathered before a restart is dropped, and a failure
// throws before a new cursor is returned, so the caller's old one still holds.
RemoteChanges OneDriveStorageProvider::changesFrom(const std::optional<QString> &cursor, bool restarted)
{
    std::optional<DeltaCursor> state = readCursor(cursor);
    QUrl url = itemUrl(QString(), QStringLiteral("/delta"));
    if (state) {
        // The token goes only where the base URL points; a link elsewhere, or none, starts afresh.
        const std::optional<QUrl> link = onedrive::urlFromJson(QJsonValue(state->link));
        if (link && isTrustedLink(*link))
            url = *link;
        else
            state.reset();
    }
    FolderCache folders = state ? state->folders : FolderCache();
    RemoteChanges changes;
    changes.full = !state;

    const RootFolder root = rootFolder();
    // The root's id stands for the empty path, so a file directly in it resolves from the cache.
    folders.insert(root.id, QString());

    // A feed that keeps answering "start again" ends after one fresh start, in a full listing.
    const auto startAgain = [&] { return restarted ? fullListing() : changesFrom(std::nullopt, true); };
    PageGuard pages(QStringLiteral("OneDrive change feed"));
    pages.start(url.toString(QUrl::FullyEncoded));
    for (;;) {
        const auto [body, response] = get(url);
        if (response.status == 410)
            return startAgain();
        // With a saved link, the link may be what was refused, so the feed is tried from its
        // beginning; without one, only a listing is left.
        if (response.status == 400)
            return state ? startAgain() : fullListing();
        if (response.status == 404)
            return fullListing();
        onedrive::checkResponse(response);
        for (const QJsonValue &item : onedrive::pageValues(body, response, "OneDrive change feed")) {
            const std::optional<QString> name = onedrive::stringMember(item, QStringLiteral("name"));
            if (!name)
                continue;
            const bool deleted = onedrive::hasMember(item, QStringLiteral("deleted"));
            if (onedrive::hasMember(item, QStringLiteral("folder"))) {
                const std::optional<QString> id = onedrive::stringMember(item, QStringLiteral("id"));
                if (!id || *id == root.id)
                    continue;
                if (deleted) {
                    folders.remove(*id);
                    continue;
                }
                const std::optional<QString> parent = parentPath(item, folders, root);
                if (!parent)
                    continue;
                // insert replaces the value of a known id, so a renamed or moved folder gets its
                // new path.
                if (const std::optional<QString> path = onedrive::childPath(*parent, name))
                    folders.insert(*id, *path);
                continue;
            }
            const std::optional<QString> parent = parentPath(item, folders, root);
            if (!parent)
                continue;
            // With "F1" cached as "notes", a file "b.md" whose parent id is "F1" becomes
            // "notes/b.md" without a request.
            const std::optional<QString> path = onedrive::childPath(*parent, name);
            if (!path)
                continue;
            // A removal needs only the path, so it is settled before the eTag is asked for.
            if (deleted) {
                changes.removed.append(*path);
                continue;
            }
            const std::optional<QString> etag = onedrive::stringMember(item, QStringLiteral("eTag"));
            if (etag && !name->startsWith(u'.'))
                changes.entries.push_back(RemoteEntry{
                    *path, *etag, json::toInt64(storage::jsonMember(item, QStringLiteral("size"))).value_or(0)});
        }
        const QUrl next = nextPage(body, pages);
        // No next link means the last page. The cursor is written only here, so it takes along the
        // folder ids gathered from all pages.
        if (!next.isValid()) {
            const QString deltaLink = jsonString(optionalMember(body, QStringLiteral("@odata.deltaLink")));
            pages.last(deltaLink);
            changes.cursor = writeCursor(deltaLink, folders);
            return changes;
        }
        url = next;
    }
}

} // namespace velm::sync
