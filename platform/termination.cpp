/*
 * Carries termination signals out of the signal handler to the GUI thread, as bytes through a
 * socket pair whose other end a QSocketNotifier watches.
 */
#include "platform/termination.h"

#include <QObject>

#if defined(Q_OS_UNIX)
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace velm::platform {

#if defined(Q_OS_UNIX)

namespace {

int signalPipe[2] = {-1, -1};

void forwardSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the GUI thread picks the byte up.
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

void onTerminationRequest(QObject *context, std::function<void()> handler)
{
    // If no pair can be made, the signals keep the action they had.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char buffer[16];
        // Unread bytes would make the notifier fire again; up to 16 waiting signals become one
        // handler call.
        [[maybe_unused]] const auto read = ::read(signalPipe[1], buffer, sizeof buffer);
        handler();
    });
    // Installed last, because forwardSignal needs the pair to exist.
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

#else

void onTerminationRequest(QObject *, std::function<void()>) {}

#endif

} // namespace velm::platform
