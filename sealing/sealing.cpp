/*
 * Names and clears the temporary folder of sealed notes; the device and service here hold nothing.
 */
#include "sealing/sealing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

namespace velm::app {

QString sealedTempFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString dataDir = qEnvironmentVariable("VELMORA_DATA_DIR");
    QString name = QStringLiteral("Velmora Sealed");
    if (!dataDir.isEmpty()) {
        // Twelve hex digits of the path's hash keep the name short and the same on each run. The
        // text is hashed as given, so two spellings of one path give two folders.
        const QByteArray hash =
            QCryptographicHash::hash(dataDir.toUtf8(), QCryptographicHash::Sha256).toHex();
        name += QLatin1Char(' ') + QString::fromLatin1(hash.left(12));
    }
    return QDir(base).filePath(name);
}

void wipeSealedTemp()
{
    QDir(sealedTempFolder()).removeRecursively();
}

SealingDevice SealingDevice::forApp()
{
    return {};
}

SealingService::SealingService(AccountService *, SealingDevice, QObject *parent) : QObject(parent) {}

} // namespace velm::app
