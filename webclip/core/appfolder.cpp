#include "webclip/core/appfolder.h"

#include "platform/shellrequests.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace velm::app {

QString dataFolder()
{
    const QString overridden = qEnvironmentVariable("VELMORA_DATA_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Velmora"));
}

QString instanceServerName(const QString &dataFolder)
{
    QString path = QDir(dataFolder).absolutePath();
    // One folder, one channel: fold case only where the file system does, so that two folders that
    // differ only in case stay two channels on a case-sensitive file system.
    if (platform::fileNamesIgnoreCase())
        path = path.toLower();
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("Velmora-") + QString::fromLatin1(digest.left(24));
}

bool sendToRunningInstance(const QString &dataFolder, const QString &line)
{
    platform::allowSetForegroundWindow();
    QLocalSocket socket;
    socket.connectToServer(instanceServerName(dataFolder), QIODevice::ReadWrite);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(line.toUtf8() + '\n');
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

} // namespace velm::app
