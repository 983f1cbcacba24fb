#include "editor/companions/highlight/highlighter.h"
#include "tests/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_highlighter {

using velm::highlight::Highlighter;
using velm::highlight::Result;

namespace {

// The results reported so far, by ticket.
struct Results {
    QHash<quint64, Result> byTicket;
    QList<quint64> order;
};

} // namespace

class TestHighlighter : public QObject {
    Q_OBJECT

private slots:
    void firstTicketIsOne();
    void cancelledJobReportsNothing();
    void cancelledSetIsBounded();
    void languageNames_data();
    void languageNames();
    void languagesAreCached();
    void languagesNeverWaitForJobs();
    void runawayJobIsInterrupted();

private:
    // Requests each piece and waits for all their results.
    bool run(const QList<std::pair<quint64, std::pair<QString, QString>>> &jobs, Results &results,
             int expected);
};

bool TestHighlighter::run(const QList<std::pair<quint64, std::pair<QString, QString>>> &jobs,
                          Results &results, int expected)
{
    Highlighter *service = Highlighter::instance();
    const auto connection = connect(service, &Highlighter::finished, this,
                                    [&results](quint64 ticket, const QString &, const Result &result) {
                                        results.byTicket.insert(ticket, result);
                                        results.order.append(ticket);
                                    });
    for (const auto &[ticket, job] : jobs)
        service->request(ticket, job.first, job.second);
    const bool done = QTest::qWaitFor([&] { return results.order.size() >= expected; }, 60000);
    // Anything more would have to arrive behind a job that is already done.
    const quint64 marker = Highlighter::nextTicket();
    service->request(marker, QStringLiteral("x"), QStringLiteral("plaintext"));
    QTest::qWaitFor([&] { return results.byTicket.contains(marker); }, 60000);
    results.order.removeAll(marker);
    results.byTicket.remove(marker);
    disconnect(connection);
    return done;
}

void TestHighlighter::firstTicketIsOne()
{
    QCOMPARE(Highlighter::nextTicket(), quint64(1));
    QCOMPARE(Highlighter::nextTicket(), quint64(2));
}

void TestHighlighter::cancelledJobReportsNothing()
{
    Highlighter *service = Highlighter::instance();
    const quint64 five = Highlighter::nextTicket();
    const quint64 six = Highlighter::nextTicket();
    service->cancel(five);
    Results results;
    QVERIFY(run({{five, {QStringLiteral("int a;"), QStringLiteral("cpp")}},
                 {six, {QStringLiteral("int b;"), QStringLiteral("cpp")}}},
                results, 1));
    QCOMPARE(results.order, QList<quint64>{six});
    QVERIFY(!results.byTicket.value(six).spans.empty());
    // The job took its ticket out of the set; cancelling after the result changes nothing.
    QCOMPARE(service->cancelledCount(), size_t(0));
    service->cancel(six);
    QCOMPARE(service->cancelledCount(), size_t(1));
}

void TestHighlighter::cancelledSetIsBounded()
{
    Highlighter *service = Highlighter::instance();
    while (service->cancelledCount() < 4096)
        service->cancel(Highlighter::nextTicket());
    QCOMPARE(service->cancelledCount(), size_t(4096));
    service->cancel(Highlighter::nextTicket());
    QCOMPARE(service->cancelledCount(), size_t(1));
}

void TestHighlighter::languageNames_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("reported");
    const QString python = QStringLiteral("import os\n\ndef main():\n    print(os.getcwd())\n");
    QTest::newRow("canonical id") << python << "python"
                                  << "python";
    QTest::newRow("alias gives the canonical id") << python << "py"
                                                  << "python";
    const QString json = QStringLiteral("{\n  \"name\": \"velmora\",\n  \"count\": 3\n}");
    QTest::newRow("unknown language is detected") << json << "klingon" << "json";
    QTest::newRow("empty language is detected") << json << "" << "json";
}

void TestHighlighter::languageNames()
{
    QFETCH(QString, code);
    QFETCH(QString, requested);
    QFETCH(QString, reported);
    const quint64 ticket = Highlighter::nextTicket();
    Results results;
    QSignalSpy finished(Highlighter::instance(), &Highlighter::finished);
    QVERIFY(run({{ticket, {code, requested}}}, results, 1));
    QCOMPARE(results.byTicket.value(ticket).language, reported);
    QVERIFY(!results.byTicket.value(ticket).spans.empty());
    // The code comes back exactly as it was asked for.
    QCOMPARE(finished.first().at(1).toString(), code);
}

void TestHighlighter::languagesAreCached()
{
    Highlighter *service = Highlighter::instance();
    // The list arrives once the engine exists; asking never waits for it.
    QVERIFY(QTest::qWaitFor([service] { return !service->languages().empty(); }, 60000));
    const auto first = service->languages();
    QVERIFY(first.size() > 100);
    const auto second = service->languages();
    QCOMPARE(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        QCOMPARE(second[i].id, first[i].id);
}

namespace {

// C++ that keeps the highlighting thread busy for a while.
QString longCode(int lines)
{
    return QStringLiteral("int f(int a) { return a * 2 + \"text\"[0]; } // note\n").repeated(lines);
}

} // namespace

void TestHighlighter::languagesNeverWaitForJobs()
{
    Highlighter *service = Highlighter::instance();
    QVERIFY(QTest::qWaitFor([service] { return !service->languages().empty(); }, 60000));
    QSignalSpy finished(service, &Highlighter::finished);
    const quint64 busy = Highlighter::nextTicket();
    service->request(busy, longCode(1500), QStringLiteral("cpp"));
    // Give the job time to start, then ask: the answer comes from what the service holds.
    QTest::qWait(50);
    QVERIFY(finished.isEmpty());
    QVERIFY(service->languages().size() > 100);
    // Had the call waited behind the job, its result would be posted already.
    QCoreApplication::processEvents();
    QVERIFY(finished.isEmpty());
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().at(0).toULongLong(), busy);
}

void TestHighlighter::runawayJobIsInterrupted()
{
    Highlighter *service = Highlighter::instance();
    // A short limit stands in for a script that never ends.
    service->setJobLimit(std::chrono::milliseconds(5));
    const quint64 runaway = Highlighter::nextTicket();
    Results first;
    QVERIFY(run({{runaway, {longCode(150), QStringLiteral("cpp")}}}, first, 1));
    service->setJobLimit(Highlighter::defaultJobLimit);
    const Result stopped = first.byTicket.value(runaway);
    QVERIFY(stopped.spans.empty());
    QCOMPARE(stopped.language, QStringLiteral("cpp"));
    // The next job runs as usual.
    const quint64 next = Highlighter::nextTicket();
    Results second;
    QVERIFY(run({{next, {QStringLiteral("int a = 1;"), QStringLiteral("cpp")}}}, second, 1));
    QVERIFY(!second.byTicket.value(next).spans.empty());
    // Without the short limit the same code is highlighted in full. The limit is a long one
    // here: a sanitized build on a busy machine can take longer than the default.
    service->setJobLimit(std::chrono::minutes(1));
    const quint64 again = Highlighter::nextTicket();
    Results third;
    QVERIFY(run({{again, {longCode(150), QStringLiteral("cpp")}}}, third, 1));
    service->setJobLimit(Highlighter::defaultJobLimit);
    QVERIFY(!third.byTicket.value(again).spans.empty());
}

VELM_TEST_GUILESS_MAIN(TestHighlighter)

#include "tst_highlighter.moc"

} // namespace tst_highlighter
