// A device of its own beside the settings tests: it keeps changing its synced settings and
// reconciling them with "settings.json" in a shared folder, as several devices syncing one
// repository do at once.
//
//   settingspeer <root> <name> <rounds>
//       round r sets "peer<name>" to r (changed at time r) and "shared" to the name (changed now),
//       then syncs; it prints "written r", "unchanged r" or "conflict r" per round. After the
//       last round it syncs until a pass gets through and prints "refused n" (the writes that
//       failed on their condition) and "done".

#include "platform/leavingthreads.h"
#include "storage/settingsfile.h"
#include "sync/providers/folderprovider.h"
#include "sync/transport/storageerror.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

using namespace velm;

namespace {

// The folder, counting the writes that another device's write came before.
struct CountingProvider : sync::FolderStorageProvider {
    using FolderStorageProvider::FolderStorageProvider;
    int refused = 0;
    QString write(const QString &path, const QByteArray &bytes, const sync::WriteCondition &condition) override
    {
        try {
            return FolderStorageProvider::write(path, bytes, condition);
        } catch (const sync::StorageError &error) {
            if (error.kind() == sync::StorageError::conflict)
                ++refused;
            throw;
        }
    }
};

// True when the pass got through.
bool syncOnce(sync::StorageProvider &provider, storage::SettingsMap &entries, int round)
{
    try {
        const storage::SettingsFileSync result = storage::syncSettingsFile(provider, entries);
        std::printf("%s %d\n", result.status == storage::SettingsFileSync::written ? "written" : "unchanged", round);
        std::fflush(stdout);
        return true;
    } catch (const sync::StorageError &error) {
        if (error.kind() != sync::StorageError::conflict)
            throw;
        std::printf("conflict %d\n", round);
        std::fflush(stdout);
        return false;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any of Qt's global objects.
    velm::platform::waitAtExitForLeavingThreads();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: settingspeer <root> <name> <rounds>\n");
        return 2;
    }
    try {
        CountingProvider provider(arguments.at(1));
        const QString own = QStringLiteral("peer") + arguments.at(2);
        const int rounds = arguments.at(3).toInt();
        storage::SettingsMap entries;
        for (int round = 1; round <= rounds; ++round) {
            entries[own] = {QJsonValue(round), round};
            entries[QStringLiteral("shared")] = {QJsonValue(arguments.at(2)), QDateTime::currentMSecsSinceEpoch()};
            syncOnce(provider, entries, round);
            // Devices sync now and then, not in a tight loop: a tight loop would take the
            // folder's lock again before a waiting device's next look at it.
            QThread::msleep(QRandomGenerator::global()->bounded(1, 6));
        }
        for (int tries = 0; tries < 200; ++tries) {
            if (syncOnce(provider, entries, rounds)) {
                std::printf("refused %d\ndone\n", provider.refused);
                std::fflush(stdout);
                return 0;
            }
        }
        return 1;
    } catch (const sync::StorageError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.describe()));
        return 1;
    }
}
