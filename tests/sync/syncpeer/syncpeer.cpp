// A second process beside the sync tests, for what one process can't show: several writers of one
// folder at once, and a lock holder killed at any moment.
//
//   syncpeer hold-lock <root>        takes the folder's lock file, says "held", and waits to be killed
//   syncpeer count <root> <rounds>   adds 1 to the number in the file "counter", rounds times, each by
//                                    reading it and writing it back under its revision

#include "sync/providers/folderprovider.h"
#include "sync/transport/storageerror.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QThread>

#include <cstdio>

namespace {

int holdLock(const QString &root)
{
    QLockFile lock(root + u'/' + QLatin1String(velm::sync::FolderStorageProvider::lockFileName));
    if (!lock.lock())
        return 2;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

int count(const QString &root, int rounds)
{
    using namespace velm::sync;
    FolderStorageProvider provider(root);
    const QString path = QStringLiteral("counter");
    for (int round = 0; round < rounds; ++round) {
        for (;;) {
            const std::optional<RemoteFile> file = provider.read(path);
            const qint64 value = file ? file->bytes.toLongLong() : 0;
            WriteCondition condition;
            if (file) {
                condition.mode = WriteCondition::ifRevision;
                condition.revision = file->revision;
            }
            try {
                provider.write(path, QByteArray::number(value + 1), condition);
                break;
            } catch (const StorageError &error) {
                if (error.kind() != StorageError::conflict)
                    throw;
            }
        }
    }
    std::fputs("counted\n", stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    try {
        if (arguments.size() == 3 && arguments.at(1) == QLatin1String("hold-lock"))
            return holdLock(arguments.at(2));
        if (arguments.size() == 4 && arguments.at(1) == QLatin1String("count"))
            return count(arguments.at(2), arguments.at(3).toInt());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "syncpeer: %s\n", error.what());
        return 1;
    }
    std::fputs("usage: syncpeer hold-lock <root> | count <root> <rounds>\n", stderr);
    return 2;
}
