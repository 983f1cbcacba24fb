/*
 * Keeps secrets of varying length in a store of small entries, and keeps OAuth tokens on top of
 * that as JSON. A short value is one entry; a longer one is split into chunks, and the entry under
 * the target's own name becomes a pointer to them. Writing goes chunks, pointer, then removal of
 * old chunks, and readCredential relies on that order. The free functions without a backend
 * argument use the process-wide store, while each vault orders its own calls with a mutex.
 */
#include "storage/credentials.h"

#include "platform/secretservice.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QRandomGenerator64>

#include <algorithm>

#include <cstring>

Q_LOGGING_CATEGORY(velmCredentials, "velm.credentials")

namespace velm::storage {

// One per thread, so a write on another thread can't change the code between a failure and the log
// line that reports it.
thread_local quint32 lastCredentialError = 0;

namespace {

// Forwards to the desktop's store. lookup and erase are overridden as well because the base forms
// can't report a store that failed to answer.
class SecretServiceBackend : public CredentialBackend {
public:
    bool available() const override { return platform::secrets::available(); }
    std::optional<QByteArray> read(const QString &target) override { return platform::secrets::read(target); }
    bool write(const QString &target, const QByteArray &bytes) override
    {
        return platform::secrets::write(target, bytes);
    }
    void remove(const QString &target) override { platform::secrets::remove(target); }
    QStringList targets(const QString &prefix) override { return platform::secrets::list(prefix); }
    std::optional<QByteArray> lookup(const QString &target, bool &failed) override
    {
        platform::secrets::Lookup found = platform::secrets::lookup(target);
        failed = found.failed;
        return std::move(found.value);
    }
    bool erase(const QString &target) override { return platform::secrets::erase(target); }
    std::optional<QList<platform::secrets::Item>> items(const QString &prefix) override
    {
        return platform::secrets::items(prefix);
    }
};

// Guards only the pointer to the store, not calls into it. Callers work on a shared copy, so a
// store that was replaced lives until its last user is done.
std::mutex backendMutex;

std::shared_ptr<CredentialBackend> &currentBackend()
{
    static std::shared_ptr<CredentialBackend> backend = std::make_shared<SecretServiceBackend>();
    return backend;
}

// The first byte of an entry tells its form. The value "abc" is kept as "Dabc"; a value in 3
// chunks under the id 1f has the pointer "P1f:3".
constexpr char directMark = 'D';
constexpr char pointerMark = 'P';

// Any refused write is recorded as credentialStoreMissing, whatever the store's reason was.
bool writeCredentialEntry(CredentialBackend &backend, const QString &target, QByteArray blob)
{
    const bool kept = backend.write(target, blob);
    wipe(blob);
    if (!kept)
        lastCredentialError = credentialStoreMissing;
    return kept;
}

// For the id 1f this gives "target#1f.", to which the chunk number is added. The closing dot keeps
// the id 1f from also matching the chunks of an id such as 1f2.
QString chunkPrefix(const QString &target, const QString &id)
{
    return target + u'#' + id + u'.';
}

// Undoes a write that stopped halfway: only the new set goes, and the chunks the old pointer names
// stay.
void deleteChunks(CredentialBackend &backend, const QString &target, const QString &id)
{
    for (const QString &chunk : backend.targets(chunkPrefix(target, id)))
        backend.remove(chunk);
}

// Every chunk of the target but those of the set named; all of them when the id is empty.
void deleteChunksExcept(CredentialBackend &backend, const QString &target, const QString &id)
{
    const QString kept = id.isEmpty() ? QString() : chunkPrefix(target, id);
    // The "#" keeps the search to this target; without it, entries of a longer name that starts
    // the same would match.
    for (const QString &chunk : backend.targets(target + u'#')) {
        if (kept.isEmpty() || !chunk.startsWith(kept))
            backend.remove(chunk);
    }
}

// The value of a direct blob ("D" + value), wiping the blob; nothing for any other blob.
std::optional<QByteArray> directValue(QByteArray &blob)
{
    // A blob of "D" alone yields an empty value, which is not the same as no value.
    std::optional<QByteArray> value;
    if (!blob.isEmpty() && blob[0] == directMark)
        value = blob.mid(1);
    wipe(blob);
    return value;
}

} // namespace

void wipe(QByteArray &bytes)
{
    // data() would detach a shared buffer and zero a fresh copy, leaving the original as it was,
    // so here only the reference is dropped.
    if (!bytes.isEmpty() && !bytes.isDetached()) {
        bytes = QByteArray();
        return;
    }
    // Unlike a plain memset, explicit_bzero is not optimised away when the buffer is released
    // right after.
    if (!bytes.isEmpty())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// The fallback for stores that can only list and read: each value is read for its size and wiped.
// An entry that disappears between the two steps is skipped, and the order is that of targets().
std::optional<QList<platform::secrets::Item>> CredentialBackend::items(const QString &prefix)
{
    QList<platform::secrets::Item> out;
    for (const QString &target : targets(prefix)) {
        std::optional<QByteArray> value = read(target);
        if (!value)
            continue;
        out.append({target, value->size(), std::nullopt});
        wipe(*value);
    }
    return out;
}

std::optional<QByteArray> MemoryCredentialBackend::read(const QString &target)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(target);
    if (it == m_entries.cend())
        return std::nullopt;
    // The copy shares the stored buffer, so when a caller wipes it the entry here keeps its bytes.
    return it->bytes;
}

bool MemoryCredentialBackend::write(const QString &target, const QByteArray &bytes)
{
    std::lock_guard lock(m_mutex);
    m_entries.insert(target, Entry{bytes, QDateTime::currentDateTimeUtc()});
    return true;
}

std::optional<QList<platform::secrets::Item>> MemoryCredentialBackend::items(const QString &prefix)
{
    std::lock_guard lock(m_mutex);
    QList<platform::secrets::Item> out;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it.key().startsWith(prefix))
            out.append({it.key(), it->bytes.size(), it->written});
    }
    // QHash has no stable order, so the sort is what makes the result sorted by target.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.target < b.target; });
    return out;
}

void MemoryCredentialBackend::remove(const QString &target)
{
    std::lock_guard lock(m_mutex);
    m_entries.remove(target);
}

QStringList MemoryCredentialBackend::targets(const QString &prefix)
{
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it.key().startsWith(prefix))
            out.append(it.key());
    }
    out.sort();
    return out;
}

void setCredentialBackend(std::shared_ptr<CredentialBackend> backend)
{
    std::lock_guard lock(backendMutex);
    currentBackend() = backend ? std::move(backend) : std::make_shared<SecretServiceBackend>();
}

std::shared_ptr<CredentialBackend> credentialBackend()
{
    std::lock_guard lock(backendMutex);
    return currentBackend();
}

QString credentialTarget(const QString &serviceName)
{
    const QString dataDir = qEnvironmentVariable("VELMORA_DATA_DIR");
    if (dataDir.isEmpty())
        return serviceName;
    // The variable's text is hashed as it stands, so two spellings of the same folder give
    // different targets. Six bytes of the digest make the 12 hex digits.
    const QByteArray digest = QCryptographicHash::hash(dataDir.toUtf8(), QCryptographicHash::Sha256);
    return serviceName + QStringLiteral(".test-") + QString::fromLatin1(digest.left(6).toHex());
}

std::optional<QByteArray> readCredential(const QString &target)
{
    return readCredential(*credentialBackend(), target);
}

namespace {

// The value the entry read as blob names, or nothing when it names none or one of its chunks is
// missing or empty.
std::optional<QByteArray> valueOf(CredentialBackend &backend, const QString &target, const QByteArray &blob)
{
    if (blob.isEmpty())
        return std::nullopt;
    if (blob.at(0) != pointerMark) {
        // directValue wipes what it is given; working on a copy leaves the caller's blob intact
        // for the comparison in readCredential.
        QByteArray direct = blob;
        return directValue(direct);
    }
    const QList<QByteArray> parts = blob.mid(1).split(':');
    if (parts.size() != 2)
        return std::nullopt;
    bool ok = false;
    const int count = parts[1].toInt(&ok, 10);
    // toInt takes a sign and surrounding blanks; the count is plain digits.
    const bool digitsOnly = std::all_of(parts[1].cbegin(), parts[1].cend(), [](char c) { return c >= '0' && c <= '9'; });
    // The upper limit keeps a damaged count from starting a long run of reads.
    if (!ok || !digitsOnly || count < 1 || count > credentialMaxChunks)
        return std::nullopt;
    const QString id = QString::fromLatin1(parts[0]);
    QByteArray value;
    // Chunks are numbered from 1, as writeCredential names them, and each must be a direct blob; a
    // pointer inside a chunk is not followed.
    for (int i = 1; i <= count; ++i) {
        std::optional<QByteArray> chunk = backend.read(chunkPrefix(target, id) + QString::number(i));
        std::optional<QByteArray> bytes = chunk ? directValue(*chunk) : std::nullopt;
        // The writer makes no empty chunks, so an empty one means damage. What was gathered so far
        // is wiped rather than returned in part.
        if (!bytes || bytes->isEmpty()) {
            wipe(value);
            return std::nullopt;
        }
        value.append(*bytes);
        wipe(*bytes);
    }
    return value;
}

} // namespace

std::optional<QByteArray> readCredential(CredentialBackend &backend, const QString &target)
{
    std::optional<QByteArray> blob = backend.read(target);
    // A writer puts its new chunks and pointer in place before it deletes the old chunks, so a read
    // that meets a missing chunk may have read the pointer just before another process replaced
    // it: the entry is read again while it keeps changing, a few times.
    for (int look = 0; blob; ++look) {
        std::optional<QByteArray> value = valueOf(backend, target, *blob);
        // The fifth look is the last, so an entry that keeps changing can't hold the reader here
        // for ever.
        if (value || look == 4) {
            wipe(*blob);
            return value;
        }
        std::optional<QByteArray> again = backend.read(target);
        // An unchanged entry means real damage, not a race, and reads as absent. An entry deleted
        // meanwhile counts as changed; blob then holds nothing and the loop ends.
        const bool changed = again != blob;
        wipe(*blob);
        if (!changed) {
            if (again)
                wipe(*again);
            return std::nullopt;
        }
        blob = std::move(again);
    }
    return std::nullopt;
}

bool writeCredential(const QString &target, const QByteArray &value)
{
    return writeCredential(*credentialBackend(), target, value);
}

bool writeCredential(CredentialBackend &backend, const QString &target, const QByteArray &value)
{
    lastCredentialError = 0;
    // Up to 2,559 bytes fit in one entry beside the mark. Chunks left by an earlier, longer value
    // are removed only once the new entry is in place.
    if (value.size() <= credentialChunkBytes) {
        if (!writeCredentialEntry(backend, target, directMark + value))
            return false;
        deleteChunksExcept(backend, target, QString());
        return true;
    }
    // Rounds up: 2,560 bytes give 5,118 / 2,559 = 2 chunks, of 2,559 bytes and 1 byte.
    const qsizetype count = (value.size() + credentialChunkBytes - 1) / credentialChunkBytes;
    if (count > credentialMaxChunks) {
        lastCredentialError = credentialValueTooLong;
        return false;
    }
    // A fresh random id keeps the new chunks from overwriting the old ones, which the pointer
    // still names until it is replaced. Hex digits hold no ":", so the pointer splits cleanly.
    const QString id = QString::number(QRandomGenerator64::system()->generate(), 16);
    for (qsizetype i = 0; i < count; ++i) {
        if (!writeCredentialEntry(backend, chunkPrefix(target, id) + QString::number(i + 1),
                                  directMark + value.mid(i * credentialChunkBytes, credentialChunkBytes))) {
            // The old entry has not been touched yet, so after this the previous value still reads
            // whole.
            deleteChunks(backend, target, id);
            return false;
        }
    }
    // The pointer goes last and the old chunks only after it: a reader finds the old value or the
    // new one, whatever moment the writer stops at.
    if (!writeCredentialEntry(backend, target, pointerMark + id.toLatin1() + ':' + QByteArray::number(count))) {
        deleteChunks(backend, target, id);
        return false;
    }
    deleteChunksExcept(backend, target, id);
    return true;
}

void deleteCredential(const QString &target)
{
    credentialBackend()->remove(target);
}

void removeCredential(const QString &target)
{
    // The entry goes before its chunks, so a reader that comes in between finds nothing rather
    // than a pointer to missing chunks.
    deleteCredential(target);
    deleteChunksExcept(*credentialBackend(), target, QString());
}

QStringList listCredentials(const QString &prefix)
{
    return credentialBackend()->targets(prefix);
}

std::optional<OAuthTokens> MemoryVault::load(const QString &key)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.constFind(key);
    if (it == m_tokens.cend())
        return std::nullopt;
    return *it;
}

bool MemoryVault::store(const QString &key, const OAuthTokens &tokens)
{
    std::lock_guard lock(m_mutex);
    m_tokens.insert(key, tokens);
    return true;
}

bool MemoryVault::replace(const QString &key, const OAuthTokens &tokens)
{
    // The lock spans the search and the overwrite, so a remove can't slip in between and be
    // undone.
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.find(key);
    if (it == m_tokens.end())
        return false;
    *it = tokens;
    return true;
}

void MemoryVault::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    m_tokens.remove(key);
}

QStringList MemoryVault::keys()
{
    std::lock_guard lock(m_mutex);
    QStringList out = m_tokens.keys();
    out.sort();
    return out;
}

QString CredentialVault::entry(const QString &key) const
{
    return m_prefix + QStringLiteral("/tokens.") + key;
}

std::optional<OAuthTokens> CredentialVault::load(const QString &key)
{
    // This orders calls on this vault object only. Another vault or process on the same entries is
    // not held back, and for those the write order in writeCredential counts.
    std::lock_guard lock(m_mutex);
    std::optional<QByteArray> bytes = readCredential(entry(key));
    if (!bytes)
        return std::nullopt;
    std::optional<OAuthTokens> tokens = OAuthTokens::fromJson(*bytes);
    wipe(*bytes);
    return tokens;
}

bool CredentialVault::store(const QString &key, const OAuthTokens &tokens)
{
    std::lock_guard lock(m_mutex);
    QByteArray json = tokens.toJson();
    const bool kept = writeCredential(entry(key), json);
    wipe(json);
    if (!kept)
        qCWarning(velmCredentials, "Saving storage credentials to the keyring failed (error %lu)",
                  static_cast<unsigned long>(lastCredentialError));
    return kept;
}

bool CredentialVault::replace(const QString &key, const OAuthTokens &tokens)
{
    std::lock_guard lock(m_mutex);
    // Reads the whole value just to learn whether it is there, so an entry with damaged chunks
    // counts as absent too and is not overwritten.
    std::optional<QByteArray> old = readCredential(entry(key));
    if (!old)
        return false;
    wipe(*old);
    QByteArray json = tokens.toJson();
    const bool kept = writeCredential(entry(key), json);
    wipe(json);
    return kept;
}

void CredentialVault::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    // Token JSON can be long enough to be split, so the chunks have to go along with the entry.
    removeCredential(entry(key));
}

QStringList CredentialVault::keys()
{
    std::lock_guard lock(m_mutex);
    const QString prefix = m_prefix + QStringLiteral("/tokens.");
    QStringList out;
    for (const QString &target : listCredentials(prefix)) {
        // A long value also lists names such as "prefix/tokens.key#1f.1"; skipping them leaves one
        // name for each key.
        if (!target.contains(u'#'))
            out.append(target.mid(prefix.size()));
    }
    return out;
}

} // namespace velm::storage
