/*
 * Opens addresses through a replaceable hook, and writes and reads the origin mark of downloaded
 * files as an extended attribute.
 */
#include "platform/desktopfiles.h"

#include <QDesktopServices>
#include <QFile>

#include <sys/xattr.h>

namespace velm::platform {

namespace {

constexpr char kOriginAttribute[] = "user.xdg.origin.url";

} // namespace

std::function<bool(const QUrl &)> &desktopOpenHook()
{
    static std::function<bool(const QUrl &)> hook;
    return hook;
}

bool openWithDesktop(const QUrl &url)
{
    if (const auto &hook = desktopOpenHook())
        return hook(url);
    return QDesktopServices::openUrl(url);
}

bool markAsDownloaded(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Flags of 0 create the attribute or replace an existing one. The stored value has no
    // terminating null.
    return ::setxattr(name.constData(), kOriginAttribute, kUnknownOrigin.constData(),
                      size_t(kUnknownOrigin.size()), 0) == 0;
}

std::optional<QByteArray> downloadMark(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    char buffer[256];
    // A value longer than the buffer makes the call fail, so it gives nullopt just like a missing
    // mark.
    const ssize_t size = ::getxattr(name.constData(), kOriginAttribute, buffer, sizeof buffer);
    if (size < 0)
        return std::nullopt;
    return QByteArray(buffer, qsizetype(size));
}

} // namespace velm::platform
