// What changed in the repository, from the account's events stream, and removing the repository.

#include "document/json.h"
#include "sync/providers/boxinternal.h"
#include "sync/providers/boxprovider.h"
#include "sync/transport/jsonreaders.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

namespace velm::sync {

using namespace box;

namespace {

// Turns the account-wide Box events stream into the changes below one folder of the repository,
// and deletes the repository folder on request. changesUnder() resumes from the position in its
// cursor; when there is no cursor with this prefix, or changesFromEvents() gives up with nullopt,
// it lists the folder tree instead. Both routes return this prefix plus a stream position, which
// the next call can resume from. repositoryPath() tells where an event's file lies, if need be
// from m_folderIds, which removeRepository() clears. changes(), changesUnder() and
// removeRepository() hold m_mutex while they work.
const QString cursorPrefix = QStringLiteral("box-events:");
constexpr int maxEventPages = 200;

// Box writes stream positions as JSON numbers that may need more digits than a double keeps, so
// the digits are taken from the answer's text when they agree with the parsed number.
std::optional<QString> streamPosition(const QJsonValue &value, const QByteArray &rawBody)
{
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        return std::nullopt;
    // Above 2^53 a double skips integers: 9007199254740993 parses as 9007199254740992, and
    // resuming there would be a different position. The captured text converts to that same
    // double, so its exact digits are returned.
    static const QRegularExpression digits(QStringLiteral("\"next_stream_position\"\\s*:\\s*(\\d+)"));
    const QRegularExpressionMatch match = digits.match(QString::fromUtf8(rawBody));
    if (match.hasMatch()) {
        const QString captured = match.captured(1);
        if (captured.toDouble() == value.toDouble())
            return captured;
    }
    // Reached when the text has no such digits or they disagree with the parsed value. Format 'f'
    // with no decimals keeps exponent notation out of the cursor.
    return QString::number(value.toDouble(), 'f', 0);
}

// A missing event type or status compares unequal to the literals, so an event without either
// counts as a change, not as a removal.
bool isTrashEvent(const QJsonValue &event, const QJsonValue &source)
{
    const std::optional<QString> type = stringMember(event, QStringLiteral("event_type"));
    return type == QLatin1String("ITEM_TRASH") || type == QLatin1String("ITEM_DELETE") ||
           stringMember(source, QStringLiteral("item_status")) == QLatin1String("trashed");
}

} // namespace

QUrl BoxStorageProvider::eventsUrl(const QString &position) const
{
    QUrl url = apiUrl(QStringLiteral("events"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("stream_type"), QStringLiteral("changes"));
    // Encoded first because QUrlQuery takes values as already encoded: a '+' in a position has to
    // travel as %2B, or a server may read it as a space.
    query.addQueryItem(QStringLiteral("stream_position"),
                       QString::fromLatin1(QUrl::toPercentEncoding(position)));
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("500"));
    url.setQuery(query);
    return url;
}

QString BoxStorageProvider::streamPositionNow()
{
    const auto [body, response] = get(eventsUrl(QStringLiteral("now")));
    throwForStatus(response, body);
    const std::optional<QString> position =
        streamPosition(optionalMember(body, QStringLiteral("next_stream_position")), response.body);
    // An answer without a usable position ends the call here; otherwise changesUnder() would hand
    // out a cursor that no later call could resume from.
    if (!position || !isJsonAnswer(response))
        throw StorageError(StorageError::corrupt, QStringLiteral("Box events"));
    return *position;
}

RemoteChanges BoxStorageProvider::changes(const std::optional<QString> &cursor)
{
    // changesUnder() locks m_mutex again on the same thread, so it has to be a mutex that its
    // owner may lock repeatedly.
    std::lock_guard lock(m_mutex);
    return changesUnder(cursor, QStringLiteral("items"));
}

RemoteChanges BoxStorageProvider::changesUnder(const std::optional<QString> &cursor, const QString &prefix)
{
    std::lock_guard lock(m_mutex);
    if (!isSafeRelativePath(prefix))
        throw StorageError(StorageError::corrupt, QStringLiteral("path"));
    if (cursor && cursor->startsWith(cursorPrefix)) {
        const QString position = cursor->mid(cursorPrefix.size());
        std::optional<RemoteChanges> changes =
            withFolderRetry([&] { return changesFromEvents(position, prefix); });
        if (changes)
            return std::move(*changes);
    }
    // Taken before the listing, and the order matters: a file written while the tree is being
    // listed then has its event after this position and shows up in the next call. Asked for
    // afterwards, the position could already lie past that event, and the change would be lost.
    const QString position = streamPositionNow();
    RemoteChanges changes;
    changes.entries = withFolderRetry([&] { return listTree(prefix); });
    changes.cursor = cursorPrefix + position;
    changes.full = true;
    return changes;
}

std::optional<RemoteChanges> BoxStorageProvider::changesFromEvents(const QString &start,
                                                                   const QString &prefix)
{
    const std::optional<QString> repositoryId = resolveFolder(QString(), false);
    if (!repositoryId)
        return std::nullopt;
    // The slash keeps sibling names out: with prefix "items", "items/a" matches and "items2/a"
    // doesn't.
    const QString under = prefix + u'/';
    QHash<QString, RemoteEntry> changed;
    QSet<QString> removed;
    QString position = start;
    for (int pages = 0;;) {
        const auto [body, response] = get(eventsUrl(position));
        // The position itself was refused, so nullopt sends the caller to a full listing; other
        // failures throw in throwForStatus().
        if (response.status == 400 || response.status == 404)
            return std::nullopt;
        throwForStatus(response, body);
        // A page that isn't the stream's (a sign-in page, an error object) says nothing about
        // the position, so it ends the pass rather than send it to a full listing.
        const QJsonArray entries = pageEntries(body, response, QStringLiteral("Box events"));
        const std::optional<QString> next =
            streamPosition(optionalMember(body, QStringLiteral("next_stream_position")), response.body);
        if (!next)
            return std::nullopt;
        // Events move the position on; a stream that hands them out at the same place again
        // would be read round and round.
        if (!entries.isEmpty() && *next == position)
            throw StorageError(StorageError::corrupt, QStringLiteral("Box events"));
        for (const QJsonValue &event : entries) {
            const QJsonValue source = storage::jsonMember(event, QStringLiteral("source"));
            const std::optional<QString> id = stringMember(source, QStringLiteral("id"));
            const std::optional<QString> name = stringMember(source, QStringLiteral("name"));
            if (stringMember(source, QStringLiteral("type")) != QLatin1String("file") || !id || !name)
                continue;
            const auto [placement, path] = repositoryPath(source, *name, *repositoryId);
            // The file may or may not belong to the repository. Skipping it could lose a change
            // for good once the cursor moves on, so the whole stream is given up for a full
            // listing. A file known to be outside is just passed over.
            if (placement == Placement::unplaced)
                return std::nullopt;
            if (placement == Placement::outside)
                continue;
            if (!path.startsWith(under) || !isSafeRelativePath(path) || name->startsWith(u'.'))
                continue;
            if (isTrashEvent(event, source)) {
                // Events are applied in stream order and the last one for a path wins, so a path
                // is never in both sets: upload, trash, upload ends as one changed entry with the
                // latest revision.
                removed.insert(path);
                changed.remove(path);
                continue;
            }
            const std::optional<QString> etag = stringMember(source, QStringLiteral("etag"));
            if (!etag)
                continue;
            removed.remove(path);
            // The revision joins file id and etag, as in "123.4" for id 123 and etag 4. A file
            // deleted and created anew under the same path has another id, so its revision differs
            // even when the etags are equal.
            changed.insert(path, RemoteEntry{path, *id + u'.' + *etag,
                                             int64Member(source, QStringLiteral("size")).value_or(0)});
        }
        // Moved on before the loop can end, so the cursor covers the page just handled. At the
        // page limit the rest of the stream is left for the next call, which resumes from here.
        position = *next;
        if (entries.isEmpty() || ++pages >= maxEventPages)
            break;
    }
    RemoteChanges changes;
    changes.entries.reserve(std::size_t(changed.size()));
    for (auto entry = changed.cbegin(); entry != changed.cend(); ++entry)
        changes.entries.push_back(*entry);
    for (const QString &path : std::as_const(removed))
        changes.removed.append(path);
    changes.cursor = cursorPrefix + position;
    return changes;
}

std::pair<BoxStorageProvider::Placement, QString>
BoxStorageProvider::repositoryPath(const QJsonValue &source, const QString &name,
                                   const QString &repositoryFolderId) const
{
    const QJsonArray folders = jsonArray(storage::jsonMember(
        storage::jsonMember(source, QStringLiteral("path_collection")), QStringLiteral("entries")));
    // Without the chain of parent folders, the direct parent's id is looked up among the known
    // folders. m_folderIds maps repository paths to ids, hence the search by value; the empty path
    // is the repository folder itself, whose files are named without a slash. An unknown parent
    // proves nothing about the place, so the answer is unplaced, not outside.
    if (folders.isEmpty()) {
        const std::optional<QString> parentId =
            stringMember(storage::jsonMember(source, QStringLiteral("parent")), QStringLiteral("id"));
        if (!parentId)
            return {Placement::unplaced, QString()};
        for (auto folder = m_folderIds.cbegin(); folder != m_folderIds.cend(); ++folder) {
            if (folder.value() == *parentId)
                return {Placement::found, folder.key().isEmpty() ? name : folder.key() + u'/' + name};
        }
        return {Placement::unplaced, QString()};
    }
    qsizetype start = -1;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        if (stringMember(folders.at(i), QStringLiteral("id")) == repositoryFolderId) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return {Placement::outside, QString()};
    QStringList segments;
    // The chain runs from the account's root downwards, and only what follows the repository
    // folder belongs to the path: root, repository, items, notes with the file name "a" gives
    // "items/notes/a".
    for (qsizetype i = start + 1; i < folders.size(); ++i) {
        if (std::optional<QString> segment = stringMember(folders.at(i), QStringLiteral("name")))
            segments.append(*segment);
    }
    segments.append(name);
    return {Placement::found, segments.join(u'/')};
}

// Looks for the folder by name, ignoring case, among the direct children of the account's root
// (folder id "0"), page by page. The first match is deleted with its contents; when no page has
// one, it returns without an error.
void BoxStorageProvider::removeRepository()
{
    std::lock_guard lock(m_mutex);
    const QString wanted = m_folderName.toLower();
    std::optional<QString> marker;
    PageGuard pages(QStringLiteral("Box marker"));
    for (;;) {
        const auto [body, response] = get(itemsUrl(QStringLiteral("0"), marker));
        throwForStatus(response, body);
        // Taken for an empty account, a page that isn't a listing would report the repository gone.
        const QJsonArray entries = pageEntries(body, response, QStringLiteral("Box listing"));
        for (const QJsonValue &entry : entries) {
            if (stringMember(entry, QStringLiteral("type")) != QLatin1String("folder"))
                continue;
            const std::optional<QString> name = stringMember(entry, QStringLiteral("name"));
            const std::optional<QString> id = stringMember(entry, QStringLiteral("id"));
            if (!name || !id || name->toLower() != wanted)
                continue;
            const QUrl url =
                apiUrl(QStringLiteral("folders/") + percentEncode(*id) + QStringLiteral("?recursive=true"));
            const HttpResponse deleted = sendAuthorized(*m_transport, *m_tokens, [&] {
                return HttpRequest(QByteArrayLiteral("DELETE"), url, requestTimeout);
            });
            // Cleared before the status is checked, so that even when the delete throws, no later
            // call relies on ids of folders that may be gone.
            m_folderIds.clear();
            m_folderFiles.clear();
            // A 404 means the folder is already gone, which is the result wanted.
            if (deleted.status != 404)
                throwForStatus(deleted, parseBody(deleted.body));
            return;
        }
        marker = nextMarker(body);
        if (!marker)
            return;
        pages.next(*marker, entries);
    }
}

} // namespace velm::sync
