/*
 * Holds in memory what a working copy gives its journal, and wraps file contents in a readable
 * header in place of a cipher. Tests set flags that make the writes throw, and then read back what
 * was taken. The journal's state is guarded by one mutex and its getters return copies, so a test
 * can look while another thread writes. TestCipher has no lock, and its methods agree through the
 * shared header().
 */
#include "memoryjournal.h"

#include <QCryptographicHash>

#include <stdexcept>

namespace velm::store::testing {

QString MemoryJournal::failureText()
{
    return QStringLiteral("the journal's disk is full");
}

void MemoryJournal::appendChangeset(const ChangesetEntry &entry)
{
    std::lock_guard guard(mutex_);
    // Checked before anything is stored, so a refused entry leaves the journal as it was.
    if (failing_ || refusingChangesets_)
        throw std::runtime_error(failureText().toStdString());
    entries_.push_back(entry);
}

void MemoryJournal::writeSnapshot(const QByteArray &image)
{
    std::lock_guard guard(mutex_);
    // refusingChangesets_ is not looked at here, which lets a test refuse changesets and still
    // have a snapshot accepted.
    if (failing_)
        throw std::runtime_error(failureText().toStdString());
    snapshot_ = image;
    // The new image takes the place of the entries before it. After three changesets, a snapshot
    // and one more changeset, contents() holds the image and one entry.
    entries_.clear();
    ++snapshotsWritten_;
}

bool MemoryJournal::wantsSnapshot()
{
    std::lock_guard guard(mutex_);
    // Writing a snapshot does not clear this flag; it stays until setWantsSnapshot changes it.
    return wantsSnapshot_;
}

void MemoryJournal::writeSchemaBackup(const QByteArray &image, int userVersion)
{
    std::lock_guard guard(mutex_);
    if (failing_)
        throw std::runtime_error(failureText().toStdString());
    backups_.emplace_back(image, userVersion);
}

void MemoryJournal::reportWriteState(const std::optional<QString> &problem)
{
    std::lock_guard guard(mutex_);
    // Does not look at failing_, so a problem can be reported while the writes are failing. A
    // report without a problem is kept as an entry too.
    reports_.push_back(problem);
}

void MemoryJournal::setFailing(bool failing)
{
    std::lock_guard guard(mutex_);
    failing_ = failing;
}

void MemoryJournal::setRefusingChangesets(bool refusing)
{
    std::lock_guard guard(mutex_);
    refusingChangesets_ = refusing;
}

void MemoryJournal::setWantsSnapshot(bool wants)
{
    std::lock_guard guard(mutex_);
    wantsSnapshot_ = wants;
}

JournalContents MemoryJournal::contents() const
{
    std::lock_guard guard(mutex_);
    // Both are copied under one lock and so belong together; separate calls to snapshot() and
    // entries() could have a writeSnapshot between them.
    return JournalContents{snapshot_, entries_, false};
}

std::vector<ChangesetEntry> MemoryJournal::entries() const
{
    std::lock_guard guard(mutex_);
    return entries_;
}

std::optional<QByteArray> MemoryJournal::snapshot() const
{
    std::lock_guard guard(mutex_);
    return snapshot_;
}

int MemoryJournal::snapshotsWritten() const
{
    std::lock_guard guard(mutex_);
    return snapshotsWritten_;
}

std::vector<std::pair<QByteArray, int>> MemoryJournal::schemaBackups() const
{
    std::lock_guard guard(mutex_);
    return backups_;
}

std::vector<std::optional<QString>> MemoryJournal::reports() const
{
    std::lock_guard guard(mutex_);
    return reports_;
}

QString TestCipher::storedName(const QString &sha256Hex)
{
    // The prefix makes the stored name differ from the content's hash, while the same hash still
    // gives the same name.
    return QString::fromLatin1(
        QCryptographicHash::hash("name:" + sha256Hex.toLatin1(), QCryptographicHash::Sha256).toHex());
}

QByteArray TestCipher::header(const QString &sha256Hex)
{
    return "sealed:" + sha256Hex.toLatin1() + ":";
}

qint64 TestCipher::sealedSize(qint64 plainLength)
{
    // Only the header's length counts, so any 64 characters will do: 7 + 64 + 1 = 72 bytes, and 10
    // plain bytes become 82.
    return plainLength + header(QString(64, QLatin1Char('0'))).size();
}

QByteArray TestCipher::seal(const QString &sha256Hex, const QByteArray &plain)
{
    if (refusing_)
        throw std::runtime_error("the cipher refuses to seal");
    return header(sha256Hex) + plain;
}

QByteArray TestCipher::open(const QString &sha256Hex, const QByteArray &sealed)
{
    const QByteArray head = header(sha256Hex);
    // Content sealed under another hash has another header and is refused here, before its bytes
    // are hashed.
    if (refusing_ || !sealed.startsWith(head))
        throw std::runtime_error("the file can't be opened");
    const QByteArray plain = sealed.mid(head.size());
    // Catches content changed behind a matching header. toHex gives lower-case digits, so the hash
    // passed in must be lower case.
    if (QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex() != sha256Hex.toLatin1())
        throw std::runtime_error("the file doesn't belong to its hash");
    return plain;
}

} // namespace velm::store::testing
