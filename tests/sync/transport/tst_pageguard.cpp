// Walking a service's pages: a walk ends at its limit or where a position comes round again, and
// only answers that say they are JSON pass for a service that always answers JSON.

#include "sync/transport/pageguard.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJsonObject>
#include <QTest>

namespace tst_pageguard {

using namespace velm::sync;

namespace {

// `count` entries, none of them given before.
QJsonArray newEntries(qsizetype count)
{
    static int made = 0;
    QJsonArray entries;
    for (qsizetype i = 0; i < count; ++i)
        entries.append(QJsonObject{{"id", ++made}});
    return entries;
}

// The number of pages the walk took before it was refused, or -1 when it took them all. Each
// page held `entries` new entries.
int refusedAfter(PageGuard &guard, const QStringList &positions, qsizetype entries = 1)
{
    for (int i = 0; i < positions.size(); ++i) {
        try {
            guard.next(positions.at(i), newEntries(entries));
        } catch (const StorageError &error) {
            if (error.kind() != StorageError::corrupt || error.message() != QLatin1String("Dropbox cursor"))
                return -2;
            return i;
        }
    }
    return -1;
}

// What this process holds in memory now (VmRSS), in bytes; 0 when unknown.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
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

    // A position past the longest any service gives is refused, whether it is the next page's
    // or the one the walk ends at; the one a walk starts at is the caller's own.
    void refusesPositionsTooLong()
    {
        const QString longest(PageGuard::longestPosition, u'c');
        const QString longer = longest + u'c';
        PageGuard guard(QStringLiteral("Dropbox cursor"));
        guard.start(QString(2 * PageGuard::longestPosition, u's'));
        QCOMPARE(refusedAfter(guard, {longest, longer}), 1);
        guard.last(longest);
        bool refused = false;
        try {
            guard.last(longer);
        } catch (const StorageError &error) {
            refused = error.kind() == StorageError::corrupt && error.message() == QLatin1String("Dropbox cursor");
        }
        QVERIFY(refused);
    }

    // Pages with nothing on them may come a few at a time; a long run of them is a service paging
    // on forever, however new each position.
    void endsARunOfEmptyPages()
    {
        QStringList positions;
        for (int i = 0; i < 2 * PageGuard::emptyPageLimit; ++i)
            positions.append(QString::number(i));
        PageGuard empty(QStringLiteral("Dropbox cursor"));
        QCOMPARE(refusedAfter(empty, positions, 0), PageGuard::emptyPageLimit - 1);

        // A page with entries starts the count again.
        PageGuard mixed(QStringLiteral("Dropbox cursor"));
        for (int round = 0; round < 3; ++round) {
            QStringList run;
            for (int i = 0; i < PageGuard::emptyPageLimit - 1; ++i)
                run.append(QStringLiteral("%1.%2").arg(round).arg(i));
            QCOMPARE(refusedAfter(mixed, run, 0), -1);
            QCOMPARE(refusedAfter(mixed, {QStringLiteral("full %1").arg(round)}, 1), -1);
        }
    }

    // Pages that only bring entries given before are pages with nothing on them: a service
    // handing out the same page under new positions ends as a run of empty pages does, and one
    // new entry among the old starts the count again.
    void endsARunOfPagesWithNothingNew()
    {
        const QJsonArray old = newEntries(3);
        PageGuard guard(QStringLiteral("Dropbox cursor"));
        guard.next(QStringLiteral("first"), old);
        const auto refusedAt = [&](const QString &lead, const QJsonArray &entries, int pages) {
            for (int i = 0; i < pages; ++i) {
                try {
                    guard.next(lead + QString::number(i), entries);
                } catch (const StorageError &error) {
                    return error.kind() == StorageError::corrupt ? i : -2;
                }
            }
            return -1;
        };
        // An entry again is no entry, on its own or beside others given before.
        QCOMPARE(refusedAt("a", old, PageGuard::emptyPageLimit - 1), -1);
        QJsonArray mixed = old;
        mixed.append(newEntries(1).first());
        QCOMPARE(refusedAt("b", mixed, 1), -1);
        QCOMPARE(refusedAt("c", QJsonArray{old.at(1)}, PageGuard::emptyPageLimit - 1), -1);
        // The page that was new at "b" is no longer.
        QCOMPARE(refusedAt("d", mixed, 1), 0);
    }

    // A walk keeps a digest of each position, never the position: 20,000 pages of the longest
    // positions (330 MB of text) leave the process within 64 MiB of where it was.
    void keepsDigestsOfPositions()
    {
        PageGuard guard(QStringLiteral("Dropbox cursor"));
        QString position(PageGuard::longestPosition, u'p');
        const qint64 before = residentBytes();
        QVERIFY(before > 0);
        for (int i = 0; i < 20000; ++i) {
            // Written into the same buffer: a walk that kept the text would keep each copy.
            const QString number = QString::number(i);
            for (qsizetype at = 0; at < number.size(); ++at)
                position.data()[at] = number.at(at);
            guard.next(position, newEntries(1));
        }
        const qint64 grown = residentBytes() - before;
        QVERIFY2(grown < qint64(64) * 1024 * 1024, qPrintable(QString::number(grown)));
        // And every position is still told apart from one that came before.
        position.data()[0] = u'0';
        for (qsizetype at = 1; at < 5; ++at)
            position.data()[at] = u'p';
        QCOMPARE(refusedAfter(guard, {position}), 0);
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
