#include "sync/service/progressrelay.h"

#include "tests/testmain.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <vector>

namespace tst_progressrelay {

using velm::storage::ProgressRelay;
using Relay = ProgressRelay<int>;

namespace {

// Reports 1..count from a thread of its own, as an engine on the sync worker does, while the
// receiver's thread keeps its event loop turning; returns once the reporting thread ended.
void reportFromWorker(const std::shared_ptr<Relay> &relay, int count)
{
    std::atomic<bool> finished{false};
    QThread *worker = QThread::create([relay, count, &finished] {
        const std::function<void(const int &)> report = relay->reporter();
        for (int k = 1; k <= count; ++k)
            report(k);
        finished = true;
    });
    worker->start();
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker->wait();
    delete worker;
}

} // namespace

class ProgressRelayTest : public QObject {
    Q_OBJECT

private slots:
    // Every report applied in order, as the plain form (one queued call per report) would, ends
    // where the coalesced relay ends; the relay applies a rising subsequence of those values, far
    // fewer of them, and its newest reaches the receiver.
    void theNewestReachesTheReceiver_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("one report") << 1 << 50;
        QTest::newRow("a move's worth") << 200000 << 50;
        QTest::newRow("no rest between deliveries") << 50000 << 0;
    }
    void theNewestReachesTheReceiver()
    {
        QFETCH(int, count);
        QFETCH(int, intervalMs);
        QObject receiver;

        std::vector<int> plain;
        std::function<void(const int &)> plainReport = [&receiver, &plain](const int &value) {
            QMetaObject::invokeMethod(&receiver, [&plain, value] { plain.push_back(value); }, Qt::QueuedConnection);
        };
        QThread *plainWorker = QThread::create([&] {
            for (int k = 1; k <= count; ++k)
                plainReport(k);
        });
        plainWorker->start();
        plainWorker->wait();
        delete plainWorker;
        QCoreApplication::processEvents();
        QCOMPARE(int(plain.size()), count);

        std::vector<int> applied;
        const auto relay = Relay::make(&receiver, [&applied](const int &value) { applied.push_back(value); }, intervalMs);
        reportFromWorker(relay, count);
        // Without close, the newest still arrives once the interval passed.
        QTRY_VERIFY_WITH_TIMEOUT(!applied.empty() && applied.back() == plain.back(), 5000);
        relay->close();
        QCOMPARE(applied.back(), plain.back());
        for (std::size_t k = 1; k < applied.size(); ++k)
            QVERIFY(applied[k] > applied[k - 1]);
        QCOMPARE(relay->applied(), int(applied.size()));
        // Each delivery rests 50 ms, and reporting takes far longer than a few of those.
        if (intervalMs > 0 && count > 1000)
            QVERIFY2(applied.size() * 20 < std::size_t(count), qPrintable(QString::number(applied.size())));
    }

    // The work's result closes the relay: what waits is handed over first, once, and nothing the
    // work reported arrives after it; closing without handing over applies nothing more.
    void closingEndsTheRelay_data()
    {
        QTest::addColumn<bool>("handOver");
        QTest::newRow("handing over") << true;
        QTest::newRow("dropping") << false;
    }
    void closingEndsTheRelay()
    {
        QFETCH(bool, handOver);
        QObject receiver;
        std::vector<int> applied;
        const auto relay = Relay::make(&receiver, [&applied](const int &value) { applied.push_back(value); }, 10000);
        relay->report(1);
        QCoreApplication::processEvents();
        QCOMPARE(applied, std::vector<int>{1});
        // Resting: these wait for the interval.
        relay->report(2);
        relay->report(3);
        QCoreApplication::processEvents();
        QCOMPARE(applied, std::vector<int>{1});
        relay->close(handOver);
        QCOMPARE(applied, handOver ? (std::vector<int>{1, 3}) : std::vector<int>{1});
        relay->close();
        relay->report(4);
        QTest::qWait(20);
        QCOMPARE(applied.back(), handOver ? 3 : 1);
    }

    // After a quiet while the next report goes at once rather than waiting for anything.
    void aReportAfterRestGoesAtOnce()
    {
        QObject receiver;
        std::vector<int> applied;
        const auto relay = Relay::make(&receiver, [&applied](const int &value) { applied.push_back(value); }, 20);
        relay->report(1);
        QTRY_COMPARE(applied.size(), std::size_t(1));
        QTest::qWait(60);
        relay->report(2);
        QCoreApplication::processEvents();
        QCOMPARE(applied, (std::vector<int>{1, 2}));
        relay->close();
    }
};

} // namespace tst_progressrelay

VELM_TEST_GUILESS_MAIN(tst_progressrelay::ProgressRelayTest)
#include "tst_progressrelay.moc"
