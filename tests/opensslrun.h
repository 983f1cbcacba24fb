#pragma once

// Runs the openssl command (installed by scripts/install-deps) in a folder, for tests that make
// their own certificates.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace velm::testing {

inline bool runOpenssl(const QStringList &arguments, const QString &folder)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

} // namespace velm::testing
