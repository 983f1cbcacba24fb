#include "platform/hostregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::platform {

namespace {

constexpr qsizetype largestEntry = 65536;

} // namespace

QString nativeHostEntry(const QString &base, const QString &vendor, bool firefox, const QString &hostName)
{
    const QString folder = firefox ? QStringLiteral("native-messaging-hosts") : QStringLiteral("NativeMessagingHosts");
    return base + u'/' + vendor + u'/' + folder + u'/' + hostName + QStringLiteral(".json");
}

QString readNativeHostEntry(const QString &entry)
{
    const QByteArray path = QFile::encodeName(entry);
    QByteArray target(largestEntry + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
    if (length <= 0 || length > largestEntry)
        return {};
    target.truncate(length);
    return QFile::decodeName(target);
}

bool writeNativeHostEntry(const QString &entry, const QString &manifest)
{
    const QFileInfo info(entry);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // Made beside the entry and renamed over it, so that a browser never finds the entry missing or
    // half made while it is replaced.
    const QString temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".new");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    ::unlink(temporaryName.constData());
    if (::symlink(QFile::encodeName(manifest).constData(), temporaryName.constData()) != 0)
        return false;
    if (::rename(temporaryName.constData(), QFile::encodeName(entry).constData()) != 0) {
        ::unlink(temporaryName.constData());
        return false;
    }
    return true;
}

bool removeNativeHostEntry(const QString &entry)
{
    const QByteArray path = QFile::encodeName(entry);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    // Only a link is an entry; a folder of that name is something else and stays.
    if (S_ISDIR(status.st_mode))
        return false;
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

} // namespace velm::platform
