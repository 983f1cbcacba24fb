#include "editor/companions/highlight/highlighter.h"

#include <QSignalSpy>
#include <QTest>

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
    const auto first = service->languages();
    QVERIFY(first.size() > 100);
    const auto second = service->languages();
    QCOMPARE(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        QCOMPARE(second[i].id, first[i].id);
}

QTEST_GUILESS_MAIN(TestHighlighter)
#include "tst_highlighter.moc"
