#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace velm::platform {

// Hands a file or address to the application the desktop associates with it. Tests replace the
// hook to see what would be opened; an empty hook restores the desktop.
bool openWithDesktop(const QUrl &url);
std::function<bool(const QUrl &)> &desktopOpenHook();

// The origin written on files that came from outside, as browsers mark downloads whose
// address is unknown.
inline const QByteArray kUnknownOrigin = QByteArrayLiteral("about:internet");

// Marks a file as downloaded from the Internet: the "user.xdg.origin.url" extended attribute
// that file managers and desktops read. False where the file system keeps no such attributes.
bool markAsDownloaded(const QString &path);
// The mark, or nothing when the file has none.
std::optional<QByteArray> downloadMark(const QString &path);

} // namespace velm::platform
