#pragma once

#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

// A library on disk whose clock the test sets, with small helpers for the rows that note changes
// refer to (notebooks, tags, files, tasks) and for documents.
namespace velm::testing {

class ClockedLibrary {
public:
    ClockedLibrary();
    ~ClockedLibrary();

    store::Library &library() { return *m_library; }
    store::Library *operator->() { return m_library.get(); }
    // The database file, for a second connection to the same library.
    QString path() const { return m_dir.filePath(QStringLiteral("velmora.sqlite3")); }

    // The time the library reads, in epoch milliseconds; starts at 2025-06-01T12:00:00Z.
    qint64 now = 0;
    void setNow(const QString &iso);
    QString nowText() const;

    QString notebook(const QString &name);
    QString tag(const QString &name);
    void resource(const QString &id);
    void task(const QString &noteId, const QString &title);

    // The first column of the first row; invalid when there is no row.
    QVariant value(const QString &sql, const QVariantList &values = {});
    void run(const QString &sql, const QVariantList &values = {});
    int count(const QString &table, const QString &where, const QVariantList &values = {});

    // A document of one paragraph per line.
    static QJsonObject documentOf(const QString &body);
    static store::PreparedNote prepared(const QString &body);
    static store::PreparedNote prepared(const QJsonObject &document);
    // A note as another device sends it: unpinned, untagged, in no notebook of its own.
    static QJsonObject notePayload(const QString &id, const QString &title, const QJsonValue &document,
                                   const QString &createdAt, const QString &updatedAt);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<store::Library> m_library;
};

} // namespace velm::testing
