#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <utility>

namespace velm::testing {

// Runs syncpeer's single pass on each library in turn, (library path, device name), until a round
// in which no pass pulled, pushed, recorded a conflict or merged anything. Empty when such a round
// came within the given number; otherwise what went wrong.
inline QString settleWithPasses(const QString &syncpeer, const QString &provider, const QString &location,
                                const QList<std::pair<QString, QString>> &libraries, int rounds = 12)
{
    for (int round = 0; round < rounds; ++round) {
        bool quiet = true;
        for (const auto &[library, device] : libraries) {
            QProcess pass;
            pass.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            pass.start(syncpeer, {QStringLiteral("pass"), provider, location, library, device});
            if (!pass.waitForFinished(120000) || pass.exitStatus() != QProcess::NormalExit || pass.exitCode() != 0)
                return QStringLiteral("the pass of %1 failed").arg(device);
            const QByteArray said = pass.readAllStandardOutput().trimmed();
            const QList<QByteArray> words = said.split(' ');
            if (words.size() != 10)
                return QStringLiteral("the pass of %1 said: %2").arg(device, QString::fromUtf8(said));
            for (int counter : {1, 3, 5, 7}) {
                if (words.at(counter) != "0")
                    quiet = false;
            }
        }
        if (quiet)
            return {};
    }
    return QStringLiteral("no quiet round");
}

} // namespace velm::testing
