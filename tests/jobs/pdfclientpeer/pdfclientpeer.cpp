// A process that holds a PDF client with a running helper until it is killed, so that the client's
// tests can kill it and see whether its helper goes with it.
// pdfclientpeer HELPER PDF: opens PDF through HELPER, prints "open" and waits.
#include "jobs/pdfworkerclient.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3)
        return 2;
    velm::jobs::PdfWorkerClient client(QString::fromLocal8Bit(argv[1]), velm::jobs::PdfWorkerClient::Options{});
    if (client.open(QString::fromLocal8Bit(argv[2]), {}) != velm::jobs::PdfWorkerClient::Status::ok)
        return 1;
    std::printf("open\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}
