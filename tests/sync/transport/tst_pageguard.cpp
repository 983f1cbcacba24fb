// Walking a service's pages: a walk ends at its limit or where a position comes round again, and
// only answers that say they are JSON pass for a service that always answers JSON.

#include "sync/transport/pageguard.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_pageguard {

using namespace velm::sync;

namespace {

// The number of pages the walk took before it was refused, or -1 when it took them all.
int refusedAfter(PageGuard &guard, const QStringList &positions)
{
    for (int i = 0; i < positions.size(); ++i) {
        try {
            guard.next(positions.at(i));
        } catch (const StorageError &error) {
            if (error.kind() != StorageError::corrupt || error.message() != QLatin1String("Dropbox cursor"))
                return -2;
            return i;
        }
    }
    return -1;
}

} // namespace

class PageGuardTest : public QObject {
    Q_OBJECT

private slots:
    void refusesPositionsThatComeRound_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("positions");
        QTest::addColumn<int>("refusedAt");
        QTest::newRow("each new") << "a" << QStringList{"b", "c", "d"} << -1;
        QTest::newRow("the same again") << "a" << QStringList{"b", "b"} << 1;
        QTest::newRow("back to the start") << "a" << QStringList{"b", "c", "a"} << 2;
        QTest::newRow("two in turn") << "a" << QStringList{"b", "c", "b", "c"} << 2;
        QTest::newRow("no start") << QString() << QStringList{"a", "b", "a"} << 2;
        // Positions are compared exactly: a service may tell two apart by letter case alone.
        QTest::newRow("other letter case") << "a" << QStringList{"A", "b"} << -1;
    }

    void refusesPositionsThatComeRound()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, positions);
        QFETCH(int, refusedAt);
        PageGuard guard(QStringLiteral("Dropbox cursor"));
        if (!start.isNull())
            guard.start(start);
        QCOMPARE(refusedAfter(guard, positions), refusedAt);
    }

    // A walk of new positions that never ends is refused at its limit, and not before.
    void endsAtItsLimit()
    {
        QStringList positions;
        for (int i = 0; i < 12; ++i)
            positions.append(QString::number(i));
        PageGuard guard(QStringLiteral("Dropbox cursor"), 10);
        QCOMPARE(refusedAfter(guard, positions), 9); // the first page and nine more

        // The default lets a repository of a million files through at ten files a page.
        PageGuard large(QStringLiteral("Dropbox cursor"));
        QStringList many;
        for (int i = 0; i < 100000; ++i)
            many.append(QString::number(i));
        many.removeLast();
        QCOMPARE(refusedAfter(large, many), -1);
        QCOMPARE(refusedAfter(large, {QStringLiteral("one more")}), 0);
    }

    void knowsJsonAnswers_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("json");
        QTest::newRow("json") << QByteArray("application/json") << true;
        QTest::newRow("with a charset") << QByteArray("application/json; charset=utf-8") << true;
        QTest::newRow("Graph's") << QByteArray("application/json;odata.metadata=minimal;odata.streaming=true")
                                 << true;
        QTest::newRow("capitals and spaces") << QByteArray(" Application/JSON ") << true;
        QTest::newRow("a +json type") << QByteArray("application/problem+json") << true;
        QTest::newRow("a sign-in page") << QByteArray("text/html; charset=utf-8") << false;
        QTest::newRow("plain text") << QByteArray("text/plain") << false;
        QTest::newRow("bytes") << QByteArray("application/octet-stream") << false;
        QTest::newRow("json in a parameter") << QByteArray("text/html; x=application/json") << false;
        QTest::newRow("none") << QByteArray() << false;
    }

    void knowsJsonAnswers()
    {
        QFETCH(QByteArray, type);
        QFETCH(bool, json);
        HttpResponse response;
        response.status = 200;
        if (!type.isNull())
            response.headers.append({QByteArrayLiteral("content-type"), type});
        QCOMPARE(isJsonAnswer(response), json);
    }
};

VELM_TEST_APPLESS_MAIN(PageGuardTest)

#include "tst_pageguard.moc"

} // namespace tst_pageguard
