/*
 * Stops a paged walk that would not end by itself. start records the opening position, next judges
 * a page's entries and then the position it leads to, and last checks the final position's length.
 * Position digests and entry hashes carry over between pages, so one guard serves one walk.
 */
#include "sync/transport/pageguard.h"

#include "sync/transport/storageerror.h"

#include <QCryptographicHash>
#include <QHashSeed>

namespace velm::sync {

namespace {

QByteArray digestOf(const QString &position)
{
    const QByteArrayView units(reinterpret_cast<const char *>(position.utf16()), position.size() * 2);
    return QCryptographicHash::hash(units, QCryptographicHash::Sha256);
}

} // namespace

PageGuard::PageGuard(QString refusal, int limit) : m_refusal(std::move(refusal)), m_limit(limit) {}

void PageGuard::start(const QString &position)
{
    m_seen.insert(digestOf(position));
}

void PageGuard::next(const QString &position, const QJsonArray &entries)
{
    bool brought = false;
    for (const QJsonValue &entry : entries) {
        // The seed must stay the same between pages, or a repeated entry would look new.
        const size_t key = qHash(entry, QHashSeed::globalSeed());
        if (!m_entries.contains(key)) {
            m_entries.insert(key);
            brought = true;
        }
    }
    m_emptyRun = brought ? 0 : m_emptyRun + 1;
    // One unseen entry resets the run; the 200th page in a row without one throws before its
    // position is recorded.
    if (++m_pages >= m_limit || m_emptyRun >= emptyPageLimit)
        throw StorageError(StorageError::corrupt, m_refusal);
    take(position);
}

void PageGuard::last(const QString &position) const
{
    // A repeat is accepted here, so a walk may end where it started.
    checkLength(position);
}

void PageGuard::checkLength(const QString &position) const
{
    if (position.size() > longestPosition)
        throw StorageError(StorageError::corrupt, m_refusal);
}

void PageGuard::take(const QString &position)
{
    checkLength(position);
    QByteArray digest = digestOf(position);
    if (m_seen.contains(digest))
        throw StorageError(StorageError::corrupt, m_refusal);
    m_seen.insert(std::move(digest));
}

bool isJsonAnswer(const HttpResponse &response)
{
    const QByteArray type =
        response.header(QByteArrayLiteral("Content-Type")).split(';').first().trimmed().toLower();
    return type == "application/json" || (type.startsWith("application/") && type.endsWith("+json"));
}

} // namespace velm::sync
