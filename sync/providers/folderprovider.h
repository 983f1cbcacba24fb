#pragma once

#include "sync/transport/storageprovider.h"

#include <QRecursiveMutex>
#include <QString>
#include <optional>

// A repository kept as plain files in a folder: a local disk, a network share, or a folder that
// another program syncs. Other devices and programs write the same folder, so nothing in it is
// trusted: paths never leave the root through a symbolic link, oversized files are refused, and
// the test of a write condition and the write happen under a lock file that every process using
// the folder takes.
namespace velm::sync {

class FolderStorageProvider : public StorageProvider, public RepositoryRemoval {
public:
    // The lock file at the root; its name begins with a dot, so no listing shows it.
    static constexpr const char *lockFileName = ".velm-lock";
    // read() refuses larger files as corrupt; listings hash any size as a stream.
    static constexpr qint64 maxReadBytes = qint64(256) * 1024 * 1024;

    explicit FolderStorageProvider(const QString &path, ProviderKind kind = ProviderKind::folder,
                                   const std::optional<QString> &label = std::nullopt);

    const QString &root() const { return m_root; }

    ProviderKind kind() const override;
    ProviderAccount account() override;
    std::optional<RemoteFile> read(const QString &path) override;
    // On a few threads, each read as read() reads it.
    std::vector<ReadOutcome> readMany(const QStringList &paths) override;
    std::optional<QByteArray> readHead(const QString &path, qint64 limit) override;
    QString write(const QString &path, const QByteArray &bytes, const WriteCondition &condition) override;
    std::vector<RemoteEntry> list(const QString &prefix) override;
    RemoteChanges changes(const std::optional<QString> &cursor) override;

    void removeRepository() override;

    // The revision of content: the first 16 bytes of its SHA-256 as lowercase hexadecimal.
    static QString revisionOf(const QByteArray &bytes);

private:
    // read() with the mutex held; safe on several threads at once.
    std::optional<RemoteFile> readHeld(const QString &path) const;
    QString resolve(const QString &path) const;
    // Throws unavailable "folder", with the path in the way as its detail, when a file stands where
    // the root or one of the folders above it must be: nothing there can be read or written.
    void checkReachable() const;

    QString m_root;
    ProviderKind m_kind;
    QString m_label;
    QRecursiveMutex m_mutex;
};

} // namespace velm::sync
