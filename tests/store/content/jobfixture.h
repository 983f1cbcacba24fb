#pragma once

#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/ids.h"
#include "document/timecodec.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

// A library on disk with a clock the test sets, and the rows the jobs queue works on: resources
// written straight into the table (so that no job is queued behind the test's back) or stored
// through the store.
namespace velm::testing {

class JobLibrary {
    // Declared first, so it is removed after the library has closed.
    QTemporaryDir m_dir;

public:
    JobLibrary()
    {
        if (!m_dir.isValid())
            qFatal("no temporary folder");
        setNow(QStringLiteral("2025-06-01T12:00:00.000Z"));
        library = store::Library::open(path(), [this] { return now.load(); });
    }

    QString path() const { return m_dir.filePath(QStringLiteral("velmora.sqlite3")); }
    QString folder() const { return m_dir.path(); }

    void setNow(const QString &iso) { now = *time::parseIsoUtc(iso); }
    QString nowText() const { return time::isoUtc(now); }

    static QString hashOf(const QString &label)
    {
        return QString::fromLatin1(QCryptographicHash::hash(label.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    // A resources row of its own; the same label gives the same bytes.
    QString resourceRow(const QString &label, const QString &kind, const QString &fileName,
                        const QString &createdAt, const QString &role = {}, const QString &typeIdentifier = {},
                        const QString &mimeType = QStringLiteral("application/octet-stream"))
    {
        const QString id = ids::newId();
        run(QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, type_identifier, byte_size, "
                           "kind, created_at, role) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?)"),
            {id, hashOf(label), fileName, mimeType, typeIdentifier.isEmpty() ? QVariant() : QVariant(typeIdentifier),
             kind, createdAt, role.isEmpty() ? QVariant() : QVariant(role)});
        return id;
    }

    qint64 jobRow(const QString &kind, const QString &subject, const QString &createdAt,
                  const QString &notBefore = {}, const QString &state = QStringLiteral("queued"), int attempts = 0)
    {
        run(QStringLiteral("INSERT INTO jobs (kind, subject, state, attempts, not_before, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {kind, subject, state, attempts, notBefore.isEmpty() ? createdAt : notBefore, createdAt, createdAt});
        return value(QStringLiteral("SELECT max(id) FROM jobs")).toLongLong();
    }

    // A file stored the way the program stores one: its jobs are queued by the store.
    store::Resource store(const QByteArray &bytes, const QString &fileName)
    {
        QBuffer buffer;
        buffer.setData(bytes);
        return library->addResource(buffer, fileName, QString(), QString(), QString());
    }

    QVariant value(const QString &sql, const QVariantList &values = {})
    {
        return store::queryValue(library->database(), sql, values);
    }
    void run(const QString &sql, const QVariantList &values = {}) { store::execute(library->database(), sql, values); }
    QString jobState(const QString &kind, const QString &subject)
    {
        return value(QStringLiteral("SELECT state FROM jobs WHERE kind = ? AND subject = ?"), {kind, subject})
            .toString();
    }

    std::atomic<qint64> now{0};
    std::unique_ptr<store::Library> library;
};

inline QByteArray pngBytes(int width, int height, bool alpha)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? QColor(10, 20, 30, 128) : QColor(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray pdfBytes(const QByteArray &marker)
{
    return QByteArrayLiteral("%PDF-1.4\n% ") + marker + QByteArrayLiteral("\n%%EOF\n");
}

} // namespace velm::testing
