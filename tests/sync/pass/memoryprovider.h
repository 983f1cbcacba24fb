#pragma once

#include "sync/transport/storageprovider.h"

#include <QMap>
#include <QStringList>
#include <functional>

// A repository in memory for the pass's tests: changes since a cursor, a count of what was read,
// and a hook that runs before every operation and may throw to stand for a failing service.
namespace velm::testing {

class MemoryProvider : public sync::StorageProvider {
public:
    struct File {
        QByteArray bytes;
        QString revision;
        qint64 changedAt = 0; // the change counter when it was last written
    };

    QMap<QString, File> files;
    // Runs first in every operation: "read", "readHead", "write", "list" or "changes", and the path.
    std::function<void(const QString &operation, const QString &path)> before;
    QStringList reads;
    QList<std::optional<QString>> cursors;
    // Every write asked for, in order, with the condition it carried.
    QList<std::pair<QString, sync::WriteCondition>> writes;

    sync::ProviderKind kind() const override { return sync::ProviderKind::folder; }
    sync::ProviderAccount account() override { return {QStringLiteral("memory"), std::nullopt}; }
    std::optional<sync::RemoteFile> read(const QString &path) override;
    // Only the first bytes, as a provider that can read part of a file gives them ("readHead").
    std::optional<QByteArray> readHead(const QString &path, qint64 limit) override;
    QString write(const QString &path, const QByteArray &bytes,
                  const sync::WriteCondition &condition) override;
    std::vector<sync::RemoteEntry> list(const QString &prefix) override;
    sync::RemoteChanges changes(const std::optional<QString> &cursor) override;

    // Stores a file as another device would, outside any condition.
    void put(const QString &path, const QByteArray &bytes);
    void remove(const QString &path) { files.remove(path); }

private:
    qint64 m_changes = 0;
    int m_revisions = 0;
};

} // namespace velm::testing
