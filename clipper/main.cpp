#include "clipper/host.h"
#include "platform/leavingthreads.h"
#include "webclip/core/appfolder.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    // Before any of Qt's global objects.
    velm::platform::waitAtExitForLeavingThreads();
    // A browser that goes away closes the pipe: the write fails and the host ends with 1 instead
    // of being killed by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orrindale"));
    QCoreApplication app(argc, argv);

    const auto caller = velm::clipper::callerFromArguments(QCoreApplication::arguments());
    if (!caller) {
        const QByteArray usage = velm::clipper::usageLine.toUtf8();
        std::fwrite(usage.constData(), 1, size_t(usage.size()), stderr);
        return 2;
    }
    const QString folder = velm::app::dataFolder();
    return velm::clipper::serve(*caller, folder, [&folder](const QString &url) { velm::clipper::wakeApp(url, folder); });
}
