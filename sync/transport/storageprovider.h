#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

// A repository of files by relative path, as the sync engine, the migration and the encrypting
// provider see every storage: a folder, a cloud app folder, or nothing at all for a library kept
// on this PC only. Every operation reports failure by throwing StorageError.
namespace velm::sync {

// Stored in the storage configuration by their texts, so the values and texts never change.
enum class ProviderKind : int {
    local = 0,
    dropbox = 1,
    oneDrive = 2,
    box = 3,
    iCloud = 4,
    orrindaleCloud = 5,
    folder = 6,
};

namespace ProviderCapability {
inline constexpr int tokenSignIn = 0x01;
inline constexpr int acrossDevices = 0x02;
inline constexpr int quickChanges = 0x10;
inline constexpr int redundantCopy = 0x40;
} // namespace ProviderCapability

// An empty text for a value outside the table.
QString providerKindText(ProviderKind kind);
// Exact, case-sensitive comparison with the texts of the table.
std::optional<ProviderKind> providerKindFromText(const QString &text);
int providerCapabilities(ProviderKind kind);

// Not empty, no leading "/", at most 512 bytes of UTF-8, and no part between slashes that is
// empty, ".", ".." or holds a backslash. Providers refuse every other path before touching
// anything.
bool isSafeRelativePath(QStringView path);

struct RemoteFile {
    QString path;
    QByteArray bytes;
    QString revision;
};

// What reading one path of many came to: the file, nothing when no file is there, or what the
// read threw.
struct ReadOutcome {
    std::optional<RemoteFile> file;
    std::exception_ptr failed;
};

struct RemoteEntry {
    QString path;
    QString revision; // empty when the provider doesn't know it
    qint64 size = 0;  // 0 when the provider doesn't know it
    friend bool operator==(const RemoteEntry &, const RemoteEntry &) = default;
};

struct RemoteChanges {
    std::vector<RemoteEntry> entries;
    QStringList removed;
    QString cursor;
    // The entries are everything the repository holds: any file not among them is gone.
    bool full = false;
};

struct WriteCondition {
    enum Mode : int {
        createOnly = 0,
        ifRevision = 1,
        overwrite = 2,
    };
    int mode = createOnly;
    QString revision; // read for ifRevision only
};

struct ProviderAccount {
    QString label;
    std::optional<QString> accountId;
    friend bool operator==(const ProviderAccount &, const ProviderAccount &) = default;
};

// The Range header that asks for a file's first limit + 1 bytes, as readHead wants them.
QByteArray headRange(qint64 limit);
// An answer to a ranged read kept to limit + 1 bytes: a server may send the whole file anyway.
QByteArray cutToHead(QByteArray bytes, qint64 limit);

class StorageProvider {
public:
    virtual ~StorageProvider() = default;
    virtual ProviderKind kind() const = 0;
    // Who is signed in, after proving that the repository can be written and read back.
    virtual ProviderAccount account() = 0;
    // Nothing when no file is there; a missing file is never a failure.
    virtual std::optional<RemoteFile> read(const QString &path) = 0;
    // The paths read as read() reads each, one outcome per path in their order. A failure that
    // isn't a corrupt file is the last outcome: nothing after it is read. This reads one path after
    // another on the caller's thread; providers that can read several files at once do.
    virtual std::vector<ReadOutcome> readMany(const QStringList &paths);
    // At most limit + 1 of the file's first bytes, so that a longer file shows as longer, for a
    // file that is small when it is sound; nothing when no file is there. Providers that can read
    // the start of a file do; the others read it whole and cut it.
    virtual std::optional<QByteArray> readHead(const QString &path, qint64 limit);
    // Stores the file whole and returns its new revision. A failed condition throws conflict and
    // writes nothing.
    virtual QString write(const QString &path, const QByteArray &bytes, const WriteCondition &condition) = 0;
    // Every file below the folder prefix at any depth, sorted by path in code-unit order.
    virtual std::vector<RemoteEntry> list(const QString &prefix) = 0;
    // Every item file the repository holds, under its item path, for the proof that leaving the
    // storage loses nothing: the listing of "items", unless the provider's list shows less.
    virtual std::vector<RemoteEntry> listEveryItem();
    // changes() kept to the paths below prefix + "/"; the cursor and full pass through.
    virtual RemoteChanges changesUnder(const std::optional<QString> &cursor, const QString &prefix);
    // What changed since the cursor; everything, with full set, without one.
    virtual RemoteChanges changes(const std::optional<QString> &cursor) = 0;
};

// Providers that can delete their whole repository, or give their sign-in back.
class RepositoryRemoval {
public:
    virtual ~RepositoryRemoval() = default;
    // Quiet when there is nothing to remove.
    virtual void removeRepository() = 0;
    virtual bool revoke();
};

// The storage of a library that isn't synced: there is no repository to reach.
class LocalStorageProvider : public StorageProvider {
public:
    ProviderKind kind() const override;
    ProviderAccount account() override;
    std::optional<RemoteFile> read(const QString &path) override;
    QString write(const QString &path, const QByteArray &bytes, const WriteCondition &condition) override;
    std::vector<RemoteEntry> list(const QString &prefix) override;
    RemoteChanges changes(const std::optional<QString> &cursor) override;
};

// The failure of a sync pass that no retry mends: the repository holds another library, or was
// written by a newer version of the program.
class SyncError : public std::runtime_error {
public:
    enum Kind : int {
        anotherLibrary = 0,
        newerVersion = 1,
    };
    explicit SyncError(int kind);
    int kind() const { return m_kind; }

private:
    int m_kind;
};

} // namespace velm::sync
