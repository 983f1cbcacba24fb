#include "store/content/filetexts.h"

#include "store/content/jobs.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/statements.h"


#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <mutex>

namespace velm::store {

namespace {

std::mutex &wakeMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()> &wakeHandler()
{
    static std::function<void()> handler;
    return handler;
}

bool isContentName(const QString &name)
{
    if (name.size() != 64)
        return false;
    for (const QChar c : name)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

} // namespace

QString shardedPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || !isContentName(name))
        return {};
    return folder + u'/' + name.left(2) + u'/' + name;
}

bool hasThumbnail(const QString &folder, const QString &sha256)
{
    const QString path = shardedPath(folder, sha256);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool saveThumbnail(const QString &folder, const QImage &image, const QString &sha256, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString path = shardedPath(folder, sha256);
    if (path.isEmpty() || image.isNull())
        return fail(QStringLiteral("invalid"));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("folder"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QImageWriter writer(&file, image.hasAlphaChannel() ? QByteArrayLiteral("PNG") : QByteArrayLiteral("JPEG"));
    bool written = false;
    if (image.hasAlphaChannel()) {
        written = writer.write(image);
    } else {
        writer.setQuality(82);
        written = writer.write(image.convertToFormat(QImage::Format_RGB32));
    }
    if (!written) {
        file.cancelWriting();
        return fail(writer.errorString());
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

void setJobWakeHandler(std::function<void()> handler)
{
    const std::lock_guard lock(wakeMutex());
    wakeHandler() = std::move(handler);
}

void wakeJobRunner()
{
    std::function<void()> handler;
    {
        const std::lock_guard lock(wakeMutex());
        handler = wakeHandler();
    }
    if (handler)
        handler();
}

QString Library::thumbnailsFolder() const
{
    if (!m_files || m_files->cipher())
        return {};
    // Beside the file store's "resources" folder, in the folder of the library file.
    return QFileInfo(m_files->folder()).absoluteDir().filePath(QStringLiteral("thumbnails"));
}

std::optional<FileText> Library::fileText(const QString &resourceId) const
{
    const std::vector<QList<QVariant>> rows = queryRows(
        m_connection,
        QStringLiteral("SELECT r.kind, t.source, t.text, (SELECT state FROM jobs WHERE kind = 'extract_text' "
                       "AND subject = r.sha256) FROM resources r LEFT JOIN resource_text t ON t.sha256 = "
                       "r.sha256 WHERE r.id = ?"),
        {resourceId});
    if (rows.empty())
        return std::nullopt;
    const QList<QVariant> &row = rows.front();
    FileText result;
    if (row[1].isNull() || row[2].isNull()) {
        const QString job = row[3].toString();
        if (job == QLatin1String("queued") || job == QLatin1String("running"))
            result.state = FileTextState::pending;
        else if (job == QLatin1String("failed"))
            result.state = FileTextState::failed;
        return result;
    }
    const QString text = row[2].toString();
    if (!text.isEmpty()) {
        result.state = FileTextState::ready;
        result.source = row[1].toString();
        result.text = text;
    }
    return result;
}

bool Library::retryTextExtraction(const QString &resourceId)
{
    const QVariant sha256 =
        queryValue(m_connection, QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {resourceId});
    if (!sha256.isValid() || sha256.isNull())
        return false;
    const QString time = now();
    const int changed = execute(
        m_connection,
        QStringLiteral("UPDATE jobs SET state = 'queued', attempts = 0, last_error = NULL, not_before = ?, "
                       "updated_at = ? WHERE kind = 'extract_text' AND subject = ? AND state = 'failed'"),
        {time, time, sha256.toString()});
    if (changed <= 0)
        return false;
    wakeJobRunner();
    return true;
}

namespace {

const QString kFileRowColumns =
    QStringLiteral("SELECT id, sha256, kind, filename, mime_type, coalesce(type_identifier, ''), created_at FROM "
                   "resources ");

FileRow fileRowOf(const QList<QVariant> &row)
{
    return FileRow{row[0].toString(), row[1].toString(), row[2].toString(), row[3].toString(),
                   row[4].toString(), row[5].toString(), row[6].toString()};
}

} // namespace

std::optional<FileRow> fileRow(const Library &library, const QString &resourceId)
{
    const auto rows = queryRows(library.database(), kFileRowColumns + QStringLiteral("WHERE id = ?"), {resourceId});
    if (rows.empty())
        return std::nullopt;
    return fileRowOf(rows.front());
}

std::vector<FileRow> fileRows(const Library &library, const QString &sha256)
{
    std::vector<FileRow> result;
    for (const auto &row : queryRows(library.database(),
                                     kFileRowColumns + QStringLiteral("WHERE sha256 = ? ORDER BY created_at, id"),
                                     {sha256}))
        result.push_back(fileRowOf(row));
    return result;
}

std::vector<FileRow> allFileRows(const Library &library)
{
    std::vector<FileRow> result;
    for (const auto &row :
         queryRows(library.database(), kFileRowColumns + QStringLiteral("ORDER BY created_at, id")))
        result.push_back(fileRowOf(row));
    return result;
}

void finishTextJob(Library &library, const ClaimedJob &job, const ExtractedText &result)
{
    const QString now = library.now();
    const QSqlDatabase &db = library.database();
    library.immediateTransaction([&] {
        execute(db,
                QStringLiteral("UPDATE jobs SET state = 'done', last_error = NULL, updated_at = ? WHERE id = ? AND "
                               "kind = ? AND subject = ? AND state = 'running'"),
                {now, job.id, job.kind, job.subject});
        if (queryValue(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM resources WHERE sha256 = ?)"), {job.subject})
                .toInt() != 1)
            return;
        if (isSignatureFile(library, job.subject))
            return;
        const QString source = result.source.isEmpty() ? QStringLiteral("none") : result.source;
        // Text only: whatever the stranger's file held, it is bound as a value.
        execute(db,
                QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES (?, "
                               "?, ?, ?, ?) ON CONFLICT (sha256) DO UPDATE SET source = excluded.source, text = "
                               "excluded.text, version = excluded.version, extracted_at = excluded.extracted_at"),
                {job.subject, source, result.text.isNull() ? QStringLiteral("") : result.text,
                 kTextExtractionVersion, now});
    });
}

QStringList notesUsingFile(const Library &library, const QString &sha256)
{
    QStringList notes;
    for (const auto &row :
         queryRows(library.database(),
                   QStringLiteral("SELECT DISTINCT nr.note_id FROM note_resources nr JOIN resources r ON r.id = "
                                  "nr.resource_id WHERE r.sha256 = ?"),
                   {sha256}))
        notes.append(row.at(0).toString());
    return notes;
}

} // namespace velm::store
