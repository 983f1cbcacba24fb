#include "store/content/filetexts.h"

#include "store/core/library.h"
#include "store/content/resourcefiles.h"
#include "store/core/statements.h"

#include <QDir>
#include <QFileInfo>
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

} // namespace velm::store
