// The transport's own work around each request (the per-thread manager, the local event loop and
// its two timers, the header and redirect handling) against a bare QNetworkAccessManager loop:
// 1,000 small sequential GETs to a keep-alive server on loopback, which should stay within 1.2x.
// The "connections" counter is how many connections the server accepted during the measured run:
// one for the bare loop's fresh manager, none for the transport, whose thread's manager still
// holds the connection it opened in the benchmark's first, estimating run.

#include "sync/transport/httptransport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

constexpr int requestsPerRound = 1000;

// Answers every request on every connection with a two-byte body, one thread per connection.
class KeepAliveServer {
public:
    KeepAliveServer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        std::thread([this] {
            for (;;) {
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection < 0)
                    return;
                ++accepted;
                std::thread(serve, connection).detach();
            }
        }).detach();
    }

    static void serve(int connection)
    {
        static const char answer[] =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(connection, buffer, sizeof buffer);
            if (got <= 0)
                break;
            pending.append(buffer, std::size_t(got));
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
                pending.erase(0, end + 4);
                if (::write(connection, answer, sizeof answer - 1) < 0)
                    break;
            }
        }
        ::close(connection);
    }

    int port = 0;
    std::atomic<int> accepted{0};

private:
    int listener = -1;
};

KeepAliveServer &server()
{
    static KeepAliveServer instance;
    return instance;
}

QUrl target()
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/item").arg(server().port));
}

void transportSequential(benchmark::State &state)
{
    velm::sync::NetworkTransport transport;
    const velm::sync::HttpRequest request(QByteArrayLiteral("GET"), target(), 120000);
    const int acceptedBefore = server().accepted;
    for (auto _ : state) {
        for (int k = 0; k < requestsPerRound; ++k) {
            const velm::sync::HttpResponse response = transport.send(request);
            if (response.status != 200 || response.body != "ok")
                state.SkipWithError("wrong answer");
        }
    }
    state.counters["connections"] = server().accepted - acceptedBefore;
}

void bareManagerSequential(benchmark::State &state)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(target());
    const int acceptedBefore = server().accepted;
    for (auto _ : state) {
        for (int k = 0; k < requestsPerRound; ++k) {
            QNetworkReply *reply = manager.get(request);
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 ||
                reply->readAll() != "ok")
                state.SkipWithError("wrong answer");
            reply->deleteLater();
        }
    }
    state.counters["connections"] = server().accepted - acceptedBefore;
}

} // namespace

BENCHMARK(bareManagerSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(transportSequential)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
