#pragma once

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

namespace velm::platform {

// The folder a file dialog starts in: the desktop's folder of that kind when it exists, else the
// home folder. A dialog handed a folder that isn't there takes its name for the file's name.
inline QString startFolder(QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

} // namespace velm::platform
