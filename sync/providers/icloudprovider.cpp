/*
 * Keeps repository files as records in one CloudKit zone of the user's private database. A
 * caller's relative path gets the root put before it and is then escaped or hashed into a record
 * name; the record's change tag serves as the file's revision. Small contents travel inside the
 * record, larger ones as an asset uploaded before the record that refers to it is saved. Listings
 * and change queries both walk the zone's change feed, fold its pages into one state per path, and
 * drop what lies outside the root. The zone is created by account(), or when a write or a feed
 * walk is told that it is missing.
 */
#include "sync/providers/icloudprovider.h"

#include "document/json.h"
#include "sync/providers/cloudroot.h"
#include "sync/transport/jsonreaders.h"
#include "sync/transport/pageguard.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <algorithm>

namespace velm::sync {

namespace icloud {

constexpr int jsonDepthLimit = 192;
constexpr int transferTimeout = 300000;
constexpr int feedRequestLimit = 100000;
// Bounds the record names made here and the user record name accepted from the server; a name of
// exactly this length still passes.
constexpr qsizetype nameLimit = 255;
constexpr qsizetype tokenLimit = 16384;

// Written into each saved record and compared on reading, so a record of another type in the same
// zone counts as no file.
const QString recordType = QStringLiteral("RepositoryFile");

// Never returns, so a caller can use it as a guard and go on to use the value it has just checked.
[[noreturn]] void corrupt(const char *message)
{
    throw StorageError(StorageError::corrupt, QString::fromLatin1(message));
}

// A missing or wrongly typed step gives an empty object instead of an error. Callers can therefore
// chain a value lookup and test only the last result: without "fields", the "value" looked up is
// undefined and fails isString().
QJsonObject field(const QJsonObject &record, const char *name)
{
    return record.value(QLatin1String("fields")).toObject().value(QLatin1String(name)).toObject();
}

// The padding sign gives -1 like any other foreign character, so "=" among the data characters is
// refused.
int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

// Standard base64 with its padding and nothing outside the alphabet: no white space, no URL
// alphabet, no missing or surplus "=".
std::optional<QByteArray> decodeBase64(const QString &text)
{
    // Empty text passes this test and decodes to empty bytes, which is how an empty file stored
    // inline comes back.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // At most two signs count as padding. In "A===" the third one stays among the data and is
    // refused there.
    while (padding < 2 && padding < text.size() && text.at(text.size() - 1 - padding) == u'=')
        ++padding;
    const qsizetype data = text.size() - padding;
    QByteArray out;
    out.reserve(data * 3 / 4 + 1);
    quint32 bits = 0;
    int held = 0;
    for (qsizetype i = 0; i < data; ++i) {
        const int value = base64Value(text.at(i).unicode());
        if (value < 0)
            return std::nullopt;
        // Older bits fall off the top of the unsigned word harmlessly, as only the lowest held
        // bits, never more than 12, are still wanted. With "TWE=", 19 and 22 give 1238 with 12
        // bits held; shifted right by 4 that is 77, "M". Adding 4 gives 79236 with 10 held;
        // shifted by 2 and masked that is 97, "a".
        bits = (bits << 6) | quint32(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.append(char((bits >> held) & 0xFF));
        }
    }
    // Two padding characters end a group of two, one a group of three.
    if (padding > 0 && data % 4 != 4 - padding)
        return std::nullopt;
    return out;
}

} // namespace icloud

// Works on the UTF-8 bytes and escapes all but ASCII letters, digits, "-", "." and "~", so "a/b_c"
// becomes "a%2Fb%5Fc". The same path must give the same name for good: reads and writes find a
// record by this name alone, and a change to the escaping would leave stored files unfound.
QString cloudKitRecordName(const QString &zonePath)
{
    const QByteArray bytes = zonePath.toUtf8();
    QString name;
    name.reserve(bytes.size() * 3);
    static const char hex[] = "0123456789ABCDEF";
    for (const char byte : bytes) {
        // A plain char may be signed; without the cast, a byte such as 0xC3 could be negative and
        // index outside the digit table.
        const uchar c = uchar(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '~') {
            name.append(QChar(c));
        } else {
            name.append(u'%');
            name.append(QChar(hex[c >> 4]));
            name.append(QChar(hex[c & 0xF]));
        }
    }
    // A hundred two-byte letters escape to 600 characters, so they get a hashed name of 7 + 64 =
    // 71 characters instead. The path can't be won back from it, which is why writeRecord() also
    // stores the path as a field.
    if (name.size() > icloud::nameLimit)
        return QStringLiteral("sha256-") +
               QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return name;
}

// Undoes the escaping of cloudKitRecordName(). A hashed name gives nothing, so its path has to
// come from the record's own field.
std::optional<QString> pathFromRecordName(const QString &recordName)
{
    if (recordName.startsWith(QLatin1String("sha256-")))
        return std::nullopt;
    return percentDecode(recordName);
}

std::optional<CloudKitRecordInfo> cloudKitRecordInfo(const QJsonObject &record)
{
    const QString recordName = record.value(QLatin1String("recordName")).toString();
    // An entry that carries an error is judged by its name alone and gets an empty revision and
    // size 0.
    if (record.value(QLatin1String("serverErrorCode")).isString()) {
        const std::optional<QString> path = pathFromRecordName(recordName);
        if (!path)
            return std::nullopt;
        return CloudKitRecordInfo{*path, {}, 0};
    }
    if (record.value(QLatin1String("recordType")) != icloud::recordType)
        return std::nullopt;
    CloudKitRecordInfo info;
    // The stored path comes first because it also serves hashed names; the record name is the
    // fallback when the field isn't a string.
    const QJsonValue path = icloud::field(record, "path").value(QLatin1String("value"));
    if (path.isString()) {
        info.zonePath = path.toString();
    } else {
        const std::optional<QString> decoded = pathFromRecordName(recordName);
        if (!decoded)
            return std::nullopt;
        info.zonePath = *decoded;
    }
    // A missing tag becomes an empty revision, and a missing, unreadable or negative size becomes
    // 0, so one incomplete record doesn't end a whole feed walk.
    info.revision = storage::optionalStringFromJson(record.value(QLatin1String("recordChangeTag"))).value_or(QString());
    info.size = std::max<qint64>(0, json::toInt64(icloud::field(record, "size").value(QLatin1String("value"))).value_or(0));
    return info;
}

// Recognises the error by its exact text. write() depends on this to create the zone and try
// again, so the text must stay the same as the one the error is built with.
bool isZoneNotFound(const StorageError &error)
{
    return error.message() == QLatin1String("CloudKit ZONE_NOT_FOUND");
}

ICloudStorageProvider::ICloudStorageProvider(std::shared_ptr<CloudKitSession> session,
                                             std::shared_ptr<HttpTransport> transport, const QString &root,
                                             const CloudKitEndpoint &endpoint)
    : m_session(std::move(session)), m_transport(std::move(transport)), m_root(rootWithoutSlashes(root)),
      m_baseUrl(endpoint.baseUrl), m_allowLoopbackHttp(endpoint.allowLoopbackHttp)
{}

ProviderKind ICloudStorageProvider::kind() const
{
    return ProviderKind::iCloud;
}

// Refuses an unsafe path before a request is made for it. With the root "velm", "a/b" becomes
// "velm/a/b"; an empty root adds no slash.
QString ICloudStorageProvider::remotePath(const QString &path) const
{
    if (!isSafeRelativePath(path))
        icloud::corrupt("path");
    return m_root.isEmpty() ? path : m_root + u'/' + path;
}

std::optional<QString> ICloudStorageProvider::localPath(const QString &zonePath) const
{
    if (m_root.isEmpty())
        return zonePath;
    // The slash belongs to the prefix, so that the root "velm" doesn't claim "velm2/a".
    const QString prefix = m_root + u'/';
    if (!zonePath.startsWith(prefix))
        return std::nullopt;
    return zonePath.mid(prefix.size());
}

// Paths from the feed are checked as strictly as those from callers, but a bad one is passed over
// rather than thrown, so that it can't make the whole listing fail.
std::optional<RemoteEntry> ICloudStorageProvider::entryFor(const CloudKitRecordInfo &info) const
{
    const std::optional<QString> path = localPath(info.zonePath);
    if (!path || !isSafeRelativePath(*path))
        return std::nullopt;
    return RemoteEntry{*path, info.revision, info.size};
}

CloudKitResponse ICloudStorageProvider::request(const QString &operation, const QJsonObject &body)
{
    return cloudKitRequest(*m_session, *m_transport, m_baseUrl, "private", operation, QJsonValue(body));
}

// Picks the object that cloudKitErrorCode() is to look at. A failed status gives the whole body;
// otherwise it is the first element, which is enough because the requests using this send one item
// each. A missing or empty array gives an empty object, since QJsonArray::at() returns undefined
// out of range.
QJsonObject ICloudStorageProvider::itemOf(const CloudKitResponse &response, const char *array)
{
    if (response.status < 200 || response.status > 299)
        return response.json;
    const QJsonValue first = response.json.value(QLatin1String(array)).toArray().at(0);
    return first.toObject();
}

// Always throws, and callers count on it: the code after a call goes on as if there had been no
// error.
void ICloudStorageProvider::fail(const QString &code, const QJsonObject &item, const CloudKitResponse &response)
{
    throw cloudKitError(*m_session, code, item, response);
}

void ICloudStorageProvider::ensureZone()
{
    const QJsonObject body{
        {QStringLiteral("operations"),
         QJsonArray{QJsonObject{{QStringLiteral("operationType"), QStringLiteral("create")},
                                {QStringLiteral("zone"), QJsonObject{{QStringLiteral("zoneID"), cloudKitZoneId()}}}}}}};
    const CloudKitResponse response = request(QStringLiteral("zones/modify"), body);
    const QJsonObject item = itemOf(response, "zones");
    const std::optional<QString> code = cloudKitErrorCode(item, response);
    // A zone that is there already counts as success, so this can be called again at any time.
    if (code && *code != QLatin1String("EXISTS"))
        fail(*code, item, response);
}

std::optional<RemoteFile> ICloudStorageProvider::read(const QString &path)
{
    return readFile(path, std::nullopt);
}

std::optional<QByteArray> ICloudStorageProvider::readHead(const QString &path, qint64 limit)
{
    std::optional<RemoteFile> file = readFile(path, limit);
    if (!file)
        return std::nullopt;
    // The content may arrive whole, either because it was stored inline or because the server
    // passed over the range asked for, so it is cut here in both cases.
    return cutToHead(std::move(file->bytes), limit);
}

std::optional<RemoteFile> ICloudStorageProvider::readFile(const QString &path,
                                                          std::optional<qint64> headLimit)
{
    const QString name = cloudKitRecordName(remotePath(path));
    const QJsonObject body{{QStringLiteral("records"), QJsonArray{QJsonObject{{QStringLiteral("recordName"), name}}}},
                           {QStringLiteral("zoneID"), cloudKitZoneId()}};
    const CloudKitResponse response = request(QStringLiteral("records/lookup"), body);
    const QJsonObject item = itemOf(response, "records");
    if (const std::optional<QString> code = cloudKitErrorCode(item, response)) {
        // A zone not made yet holds no files, so reading from it gives nothing, like a missing
        // record.
        if (*code == QLatin1String("NOT_FOUND") || *code == QLatin1String("ZONE_NOT_FOUND"))
            return std::nullopt;
        fail(*code, item, response);
    }
    if (item.value(QLatin1String("recordType")) != icloud::recordType)
        return std::nullopt;
    const QJsonValue tag = item.value(QLatin1String("recordChangeTag"));
    // The tag is what a later conditional write sends back; a file without one could not be
    // replaced under a condition.
    if (!tag.isString())
        icloud::corrupt("CloudKit record");
    return RemoteFile{path, recordBytes(item, headLimit), tag.toString()};
}

// Looks for the content inline first, then as an asset. A record with neither is an empty file
// only if its size is 0 or not given.
QByteArray ICloudStorageProvider::recordBytes(const QJsonObject &record, std::optional<qint64> headLimit)
{
    const QJsonValue data = icloud::field(record, "data").value(QLatin1String("value"));
    if (data.isString()) {
        std::optional<QByteArray> bytes = icloud::decodeBase64(data.toString());
        if (!bytes)
            icloud::corrupt("CloudKit bytes");
        return *bytes;
    }
    const QJsonValue download =
        icloud::field(record, "asset").value(QLatin1String("value")).toObject().value(QLatin1String("downloadURL"));
    if (download.isString()) {
        QString address = download.toString();
        // CloudKit leaves this placeholder for a file name of the client's choosing. It is filled
        // in before the link check, so the address checked is the one fetched.
        address.replace(QLatin1String("${f}"), QLatin1String("content"));
        const QUrl url = checkCloudKitLink(QJsonValue(address), m_allowLoopbackHttp);
        // No larger than the record says, when it says; an error is a JSON answer.
        const std::optional<qint64> size =
            json::toInt64(icloud::field(record, "size").value(QLatin1String("value")));
        HttpRequest fetch(QByteArrayLiteral("GET"), url, icloud::transferTimeout);
        // The larger of the two bounds leaves room for an error answer even when the file is tiny.
        // A file of 10 bytes can therefore come back longer than recorded without the transport
        // stopping it, and the test against the size further down catches that.
        if (size)
            fetch.largestAnswer = std::max(*size, largestJsonAnswer);
        if (headLimit)
            fetch.setHeader(QByteArrayLiteral("Range"), headRange(*headLimit));
        HttpResponse response;
        try {
            response = m_transport->send(fetch);
        } catch (const TransportError &error) {
            throw storageErrorFromTransport(error);
        }
        // An empty file has no first byte to send.
        if (headLimit && response.status == 416)
            return {};
        if (response.status < 200 || response.status > 299)
            throw cloudKitHttpError(response, "download");
        // A range answer is rightly shorter than the recorded size, so only a surplus is refused.
        if (size && response.body.size() > *size)
            icloud::corrupt("too large");
        return response.body;
    }
    const QJsonObject fields = record.value(QLatin1String("fields")).toObject();
    if (fields.contains(QLatin1String("size"))) {
        const QJsonValue size = fields.value(QLatin1String("size")).toObject().value(QLatin1String("value"));
        // Compares an optional with 0: a size that can't be read is nothing, which also differs
        // from 0 and throws.
        if (json::toInt64(size) != 0)
            throw StorageError(StorageError::corrupt, QStringLiteral("A file in iCloud lost its content."));
    }
    return {};
}

// Tries the write first and creates the zone only when told that it is missing, which saves a
// request on ordinary writes. The second try runs writeRecord() from the start, so a large file is
// uploaded again into the new zone; an error from that try goes to the caller.
QString ICloudStorageProvider::write(const QString &path, const QByteArray &bytes, const WriteCondition &condition)
{
    const QString zonePath = remotePath(path);
    const QString name = cloudKitRecordName(zonePath);
    try {
        return writeRecord(name, zonePath, bytes, condition);
    } catch (const StorageError &error) {
        if (!isZoneNotFound(error))
            throw;
    }
    ensureZone();
    return writeRecord(name, zonePath, bytes, condition);
}

QString ICloudStorageProvider::writeRecord(const QString &recordName, const QString &zonePath,
                                           const QByteArray &bytes, const WriteCondition &condition)
{
    // The size goes out as a double, which holds whole numbers exactly up to 2^53.
    QJsonObject fields{
        {QStringLiteral("path"), QJsonObject{{QStringLiteral("value"), zonePath},
                                             {QStringLiteral("type"), QStringLiteral("STRING")},
                                             {QStringLiteral("isEncrypted"), true}}},
        {QStringLiteral("size"),
         QJsonObject{{QStringLiteral("value"), double(bytes.size())}, {QStringLiteral("type"), QStringLiteral("INT64")}}}};
    // Contents of exactly the limit still go inline. The limit is measured on the raw bytes, not
    // on their base64 text, which is a third longer.
    if (bytes.size() <= cloudKitInlineLimit) {
        fields.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("value"), QString::fromLatin1(bytes.toBase64())},
                                                          {QStringLiteral("type"), QStringLiteral("BYTES")},
                                                          {QStringLiteral("isEncrypted"), true}});
    } else {
        // The upload has to finish before the record is built, because the field's value is the
        // receipt it returns. If the upload fails, the record isn't touched.
        fields.insert(QStringLiteral("asset"), QJsonObject{{QStringLiteral("value"), uploadAsset(recordName, bytes)},
                                                           {QStringLiteral("type"), QStringLiteral("ASSETID")}});
    }
    QJsonObject record{{QStringLiteral("recordName"), recordName},
                       {QStringLiteral("recordType"), icloud::recordType},
                       {QStringLiteral("fields"), fields}};
    // The server tests the condition as part of the save, so there is no gap between test and
    // write: "create" fails on an existing record, "replace" on a tag that is no longer current,
    // and "forceReplace" ignores both.
    QString operation = QStringLiteral("forceReplace");
    if (condition.mode == WriteCondition::createOnly) {
        operation = QStringLiteral("create");
    } else if (condition.mode == WriteCondition::ifRevision) {
        operation = QStringLiteral("replace");
        record.insert(QStringLiteral("recordChangeTag"), condition.revision);
    }
    // The empty key list asks for no fields back, as only the new change tag is read from the
    // answer.
    const QJsonObject body{
        {QStringLiteral("operations"), QJsonArray{QJsonObject{{QStringLiteral("operationType"), operation},
                                                              {QStringLiteral("record"), record}}}},
        {QStringLiteral("zoneID"), cloudKitZoneId()},
        {QStringLiteral("atomic"), false},
        {QStringLiteral("desiredKeys"), QJsonArray()}};
    const CloudKitResponse response = request(QStringLiteral("records/modify"), body);
    const QJsonObject item = itemOf(response, "records");
    if (const std::optional<QString> code = cloudKitErrorCode(item, response)) {
        // The record expected at this revision is gone. That is a conflict without a current
        // revision, not a missing file.
        if (*code == QLatin1String("NOT_FOUND") && condition.mode == WriteCondition::ifRevision)
            throw storage::conflictError(std::nullopt);
        fail(*code, item, response);
    }
    const QJsonValue tag = item.value(QLatin1String("recordChangeTag"));
    if (!tag.isString())
        icloud::corrupt("CloudKit save");
    return tag.toString();
}

// Takes two requests: the first gets an upload address for one field of one record, the second
// posts the raw bytes there. The receipt is returned unchanged, and writeRecord() must save it
// under the same record name and field.
QJsonObject ICloudStorageProvider::uploadAsset(const QString &recordName, const QByteArray &bytes)
{
    const QJsonObject body{{QStringLiteral("zoneID"), cloudKitZoneId()},
                           {QStringLiteral("tokens"), QJsonArray{QJsonObject{{QStringLiteral("recordName"), recordName},
                                                                            {QStringLiteral("recordType"), icloud::recordType},
                                                                            {QStringLiteral("fieldName"), QStringLiteral("asset")}}}}};
    const CloudKitResponse response = request(QStringLiteral("assets/upload"), body);
    const QJsonObject item = itemOf(response, "tokens");
    if (const std::optional<QString> code = cloudKitErrorCode(item, response))
        fail(*code, item, response);
    const QJsonValue address = item.value(QLatin1String("url"));
    if (!address.isString())
        icloud::corrupt("CloudKit upload URL");
    HttpRequest upload(QByteArrayLiteral("POST"), checkCloudKitLink(address, m_allowLoopbackHttp),
                       icloud::transferTimeout);
    upload.largestAnswer = largestJsonAnswer;
    upload.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream"));
    upload.body = bytes;
    HttpResponse answer;
    try {
        answer = m_transport->send(upload);
    } catch (const TransportError &error) {
        throw storageErrorFromTransport(error);
    }
    if (answer.status < 200 || answer.status > 299)
        throw cloudKitHttpError(answer, "upload");
    // An answer that doesn't parse becomes a null value, has no such member, and ends in the same
    // error as a missing receipt.
    const QJsonValue receipt = storage::jsonMember(json::parse(answer.body, icloud::jsonDepthLimit).value_or(QJsonValue()),
                                                   QStringLiteral("singleFile"));
    if (!receipt.isObject())
        icloud::corrupt("CloudKit asset receipt");
    return receipt.toObject();
}

QString ICloudStorageProvider::userRecordName()
{
    const CloudKitResponse response =
        cloudKitRequest(*m_session, *m_transport, m_baseUrl, "public", QStringLiteral("users/caller"), std::nullopt);
    // This answer has no item array around its error, so the whole body is passed as the item.
    if (const std::optional<QString> code = cloudKitErrorCode(response.json, response))
        fail(*code, response.json, response);
    // The user is read from the top level of the answer unless "users" holds a non-empty object,
    // which then takes precedence.
    QJsonObject user = response.json;
    const QJsonValue first = response.json.value(QLatin1String("users")).toArray().at(0);
    if (first.isObject() && !first.toObject().isEmpty())
        user = first.toObject();
    const QJsonValue name = user.value(QLatin1String("userRecordName"));
    if (!name.isString() || name.toString().isEmpty() || name.toString().size() > icloud::nameLimit)
        icloud::corrupt("CloudKit user");
    return name.toString();
}

ProviderAccount ICloudStorageProvider::account()
{
    // Asked first, so that a failure to learn the user ends the call before a zone is created.
    const QString user = userRecordName();
    ensureZone();
    return ProviderAccount{QStringLiteral("iCloud"), user};
}

// Follows the feed from the given token, or from the beginning without one, until no more is
// coming. Pages are folded in order, so that a path ends up with its last state only.
ICloudStorageProvider::Feed ICloudStorageProvider::fetchChanges(const std::optional<QString> &start)
{
    Feed feed;
    std::optional<QString> token = start;
    // Tells the caller whether the result is the whole state or only what changed since the token.
    feed.full = !token;
    bool reset = false;
    // A token met before while more is coming, or a walk past the limit, is a feed going round.
    const auto freshWalk = [](const std::optional<QString> &from) {
        PageGuard walk(QStringLiteral("CloudKit change feed"), icloud::feedRequestLimit);
        if (from)
            walk.start(*from);
        return walk;
    };
    PageGuard pages = freshWalk(token);
    for (;;) {
        QJsonObject zone{{QStringLiteral("zoneID"), cloudKitZoneId()}};
        if (token)
            zone.insert(QStringLiteral("syncToken"), *token);
        const QJsonObject body{{QStringLiteral("zones"), QJsonArray{zone}},
                               {QStringLiteral("desiredKeys"), QJsonArray{QStringLiteral("path"), QStringLiteral("size")}}};
        const CloudKitResponse response = request(QStringLiteral("changes/zone"), body);
        const QJsonObject item = itemOf(response, "zones");
        if (const std::optional<QString> code = cloudKitErrorCode(item, response)) {
            // Built before it is known whether to throw it, because its kind helps to decide. A
            // refused request without a token is thrown at once, as there is no earlier point to
            // go back to; a missing zone is worth a restart even then.
            const StorageError error = cloudKitError(*m_session, *code, item, response);
            const bool zoneMissing = *code == QLatin1String("ZONE_NOT_FOUND");
            // An expired or unknown sync token reads as a refused request: start over from the
            // beginning once, but never twice in one walk.
            if (reset || !(zoneMissing || (token && error.kind() == StorageError::corrupt)))
                throw error;
            if (zoneMissing)
                ensureZone();
            token.reset();
            // What was gathered so far belongs to the abandoned walk and would mix with the new
            // one. The result is now a full state even though the caller gave a token.
            feed = Feed{};
            feed.full = true;
            reset = true;
            // A new guard forgets the tokens of the abandoned walk.
            pages = freshWalk(token);
        } else {
            const QJsonArray records = item.value(QLatin1String("records")).toArray();
            for (const QJsonValue &value : records) {
                if (!value.isObject())
                    continue;
                const QJsonObject record = value.toObject();
                // Changed and deleted never share a path: each insertion removes it from the
                // other. A file changed on page 1, deleted on page 2 and made again on page 3 ends
                // up only in changed. Only the record name is used for a deletion, so a hashed
                // name adds nothing here.
                if (record.value(QLatin1String("deleted")).toBool()) {
                    if (const std::optional<QString> path =
                            pathFromRecordName(record.value(QLatin1String("recordName")).toString())) {
                        feed.deleted.insert(*path);
                        feed.changed.erase(*path);
                    }
                } else if (const std::optional<CloudKitRecordInfo> info = cloudKitRecordInfo(record)) {
                    feed.changed[info->zonePath] = *info;
                    feed.deleted.erase(info->zonePath);
                }
            }
            const QJsonValue next = item.value(QLatin1String("syncToken"));
            // Checked on the last page too, because that token becomes the cursor the next call
            // starts from.
            if (!next.isString() || next.toString().isEmpty() || next.toString().size() > icloud::tokenLimit)
                icloud::corrupt("CloudKit sync token");
            const bool more = item.value(QLatin1String("moreComing")).toBool();
            token = next.toString();
            feed.token = *token;
            // Returns before the guard sees the token, so a last page may repeat the token the
            // walk began with, as when nothing has changed.
            if (!more)
                return feed;
            pages.next(*token, records);
        }
    }
}

RemoteChanges ICloudStorageProvider::changes(const std::optional<QString> &cursor)
{
    // An empty cursor means none and gives a full walk.
    const Feed feed = fetchChanges(cursor && !cursor->isEmpty() ? cursor : std::nullopt);
    RemoteChanges result;
    for (const auto &[zonePath, info] : feed.changed) {
        if (std::optional<RemoteEntry> entry = entryFor(info))
            result.entries.push_back(std::move(*entry));
    }
    std::sort(result.entries.begin(), result.entries.end(),
              [](const RemoteEntry &a, const RemoteEntry &b) { return a.path < b.path; });
    // Deletions pass the same root and safety tests as entries, so the caller is never told to
    // remove a path outside the root.
    for (const QString &zonePath : feed.deleted) {
        const std::optional<QString> path = localPath(zonePath);
        if (path && isSafeRelativePath(*path))
            result.removed.append(*path);
    }
    std::sort(result.removed.begin(), result.removed.end());
    result.cursor = feed.token;
    result.full = feed.full;
    return result;
}

// Walks the whole feed whatever the prefix, so a narrow listing costs as many requests as a full
// one. Deleted paths need no handling, as fetchChanges() has already taken them out of the changed
// ones.
std::vector<RemoteEntry> ICloudStorageProvider::list(const QString &prefix)
{
    const QString base = prefix.isEmpty() ? m_root : remotePath(prefix);
    const Feed feed = fetchChanges(std::nullopt);
    std::vector<RemoteEntry> entries;
    for (const auto &[zonePath, info] : feed.changed) {
        // Takes the prefix itself, should it be a file, and what lies below it. With the base
        // "velm/a", "velm/a/x" is kept and "velm/ab" is not; an empty base keeps everything.
        if (!base.isEmpty() && zonePath != base && !zonePath.startsWith(base + u'/'))
            continue;
        if (std::optional<RemoteEntry> entry = entryFor(info))
            entries.push_back(std::move(*entry));
    }
    std::sort(entries.begin(), entries.end(), [](const RemoteEntry &a, const RemoteEntry &b) { return a.path < b.path; });
    return entries;
}

} // namespace velm::sync
