/*
 * Looks for either of two directories, so an unfinished set-up counts as on; plain files do not.
 */
#include "highrisk/highrisk.h"

#include <QDir>
#include <QFileInfo>

namespace velm::app::highrisk {

bool isOn(const QString &dataFolder)
{
    const QDir folder(dataFolder);
    return QFileInfo(folder.filePath(QStringLiteral("hrsm"))).isDir() ||
           QFileInfo(folder.filePath(QStringLiteral("hrsm-setup"))).isDir();
}

} // namespace velm::app::highrisk
