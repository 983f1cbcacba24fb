/*
 * Creates or checks a folder by its owner and mode, both functions sharing one lstat test.
 */
#include "platform/privatefolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::platform {

namespace {

bool ownRealFolder(const QByteArray &path, struct stat &info)
{
    // lstat doesn't follow a link, so a link to a folder fails S_ISDIR.
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

} // namespace

bool preparePrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).path());
    // EEXIST covers any kind of file; the check below sorts them out.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (!ownRealFolder(path, info))
        return false;
    return (info.st_mode & 0777) == 0700 || ::chmod(path.constData(), 0700) == 0;
}

bool isPrivateFolder(const QString &folder)
{
    struct stat info {};
    // 0500 passes, while 0750 leaves 0050 and fails.
    return ownRealFolder(QFile::encodeName(folder), info) && (info.st_mode & 0077) == 0;
}

} // namespace velm::platform
