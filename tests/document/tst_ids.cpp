/*
 * Checks how ids are made and how ids, note links and hrefs are read. The generator tests pull the
 * time and counter out of the id text and, where exact values matter, hold the process-wide id
 * clock with a fixture. The generator keeps its last time between tests, so each held clock must
 * start later than the ones before it. The remaining tests are tables: a _data slot fills the rows
 * and the slot of the same name runs once per row.
 */
#include "document/ids.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QSet>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace tst_ids {

using velm::ids::NoteLink;

namespace {

// The time is the first 12 hex digits, with the dash at index 8 left out: "0190a1b2-c3d4-..." is
// read as 0190a1b2c3d4, in milliseconds since the epoch.
qint64 idTime(const QString &id)
{
    return (id.left(8) + id.mid(9, 4)).toLongLong(nullptr, 16);
}

// The counter is the three hex digits after the version digit at index 14, so it runs from 0 to
// 4095. In "7e5f" it is e5f, or 3679.
int idCounter(const QString &id)
{
    return id.mid(15, 3).toInt(nullptr, 16);
}

// Each test that holds the clock still starts from a time no earlier test has used, far
// enough ahead of the real clock that no id made so far carries it.
qint64 freshTime()
{
    static qint64 next = QDateTime::currentMSecsSinceEpoch() + qint64(3650) * 86'400'000;
    // A day between calls leaves room for the few milliseconds by which a test moves past its own
    // start time.
    next += 86'400'000;
    return next;
}

// Holds the id clock at a settable time for the life of the fixture.
class FrozenClock {
public:
    explicit FrozenClock(qint64 start) : now_(std::make_shared<std::atomic<qint64>>(start))
    {
        // The lambda takes its own copy of the pointer, not the fixture's this, so the time it
        // reads stays alive for as long as the installed function does.
        auto now = now_;
        velm::ids::setClockForTesting([now] { return now->load(); });
    }
    // The hook is shared by the whole process; without this the held time would carry over into
    // later tests.
    ~FrozenClock() { velm::ids::setClockForTesting({}); }
    void set(qint64 ms) { now_->store(ms); }

private:
    std::shared_ptr<std::atomic<qint64>> now_;
};

// Both ids hold the letters a to f, so toUpper() really changes them, and they differ from each
// other, so a swap of note and block would show.
const QString kNote = QStringLiteral("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
const QString kBlock = QStringLiteral("0190a1b2-c3d4-7e5f-9a6b-7c8d9e0f1a2c");

} // namespace

class TestIds : public QObject {
    Q_OBJECT
private slots:
    void newIdShape();
    void sameMillisecond();
    void counterRunsOut();
    void clockGoesBack();
    void threadsKeepOrder();
    void uuidChecks_data();
    void uuidChecks();
    void noteLink_data();
    void noteLink();
    void parseNoteLink_data();
    void parseNoteLink();
    void isAllowedHref_data();
    void isAllowedHref();
    void cleanHref_data();
    void cleanHref();
};

// Uses the real clock, so the time has only a lower bound: ids may run ahead of the clock when a
// millisecond's counter is used up. Comparing ids as strings compares their age, since the width
// is fixed, the time and counter come first, and '0' to '9' sort before 'a' to 'f'.
void TestIds::newIdShape()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QString previous;
    for (int k = 0; k < 2000; ++k) {
        const QString id = velm::ids::newId();
        QVERIFY2(velm::ids::isLowercaseUuid(id), qPrintable(id));
        QCOMPARE(id[14], QChar(u'7'));
        QVERIFY2(QStringLiteral("89ab").contains(id[19]), qPrintable(id));
        QVERIFY(idTime(id) >= before);
        QVERIFY2(id > previous, qPrintable(id));
        previous = id;
    }
}

void TestIds::sameMillisecond()
{
    const qint64 t = freshTime();
    FrozenClock clock(t);
    const QString first = velm::ids::newId();
    const QString second = velm::ids::newId();
    QCOMPARE(idTime(first), t);
    QCOMPARE(first.left(13), second.left(13));
    // A fresh millisecond starts its counter in the lower quarter of the range, which leaves at
    // least 3072 further ids before 4095.
    QVERIFY(idCounter(first) <= 1023);
    QCOMPARE(idCounter(second), idCounter(first) + 1);
    // From index 19 on comes the variant digit and the rest of the id, which must change too and
    // not just the counter.
    QVERIFY(first.mid(19) != second.mid(19));
}

void TestIds::counterRunsOut()
{
    const qint64 t = freshTime();
    FrozenClock clock(t);
    QString id = velm::ids::newId();
    QString previous;
    // The held clock stays at t, so the loop ends only when the generator itself moves to another
    // time. previous is then the last id made for t, and id the first one after it.
    while (idTime(id) == t) {
        QVERIFY(id > previous);
        previous = id;
        id = velm::ids::newId();
    }
    QCOMPARE(idCounter(previous), 4095);
    // The time in the id now runs one millisecond ahead of the clock, and the counter starts low
    // again.
    QCOMPARE(idTime(id), t + 1);
    QVERIFY(idCounter(id) <= 1023);
    QVERIFY(id > previous);
}

void TestIds::clockGoesBack()
{
    const qint64 t = freshTime();
    FrozenClock clock(t);
    QString last = velm::ids::newId();
    clock.set(t - 3'600'000);

    // Back in time, ids keep the last time used and move it on by one millisecond only when
    // the counter runs out.
    qint64 latest = t;
    // 6000 ids cannot fit in one millisecond's 4096 counter values. After a start of at most 1023,
    // the first millisecond has 3072 to 4095 ids left, and the remaining 1905 to 2928 go into t +
    // 1.
    for (int k = 0; k < 6000; ++k) {
        const QString id = velm::ids::newId();
        QVERIFY(id > last);
        QVERIFY(idTime(id) == latest || idTime(id) == latest + 1);
        if (idTime(id) == latest)
            QCOMPARE(idCounter(id), idCounter(last) + 1);
        // Updated after the checks, which need the time of the id before this one.
        latest = idTime(id);
        last = id;
    }
    QVERIFY(latest > t);

    // Once the clock is ahead of the last time used, ids follow it again at once, with a new low
    // counter.
    clock.set(latest + 5);
    const QString resumed = velm::ids::newId();
    QCOMPARE(idTime(resumed), latest + 5);
    QVERIFY(idCounter(resumed) <= 1023);
    QVERIFY(resumed > last);
}

// Order is promised within a thread, as each thread sees its own ids rise; across threads the test
// asks only that no id comes twice.
void TestIds::threadsKeepOrder()
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 4000;
    // Sized before the threads start, so the outer vector never moves and each thread writes to
    // its own element without a lock.
    std::vector<std::vector<QString>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            made[t].reserve(kPerThread);
            for (int k = 0; k < kPerThread; ++k)
                made[t].push_back(velm::ids::newId());
        });
    }
    // The lists may be read only after the join. The checks also run here, in the test's own
    // thread.
    for (std::thread &thread : threads)
        thread.join();

    QSet<QString> all;
    for (const std::vector<QString> &ids : made) {
        for (size_t k = 0; k < ids.size(); ++k) {
            if (k > 0 && !(ids[k - 1] < ids[k]))
                QFAIL(qPrintable(QStringLiteral("%1 made after %2").arg(ids[k], ids[k - 1])));
            all.insert(ids[k]);
        }
    }
    // 6 threads with 4000 ids each give 24000; a duplicate would make the set smaller.
    QCOMPARE(all.size(), qsizetype(kThreads) * kPerThread);
}

void TestIds::uuidChecks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("lowercase");
    QTest::addColumn<bool>("anyCase");
    const QString valid = kNote;
    // Swaps in a digit at index 8 and a dash at index 9, giving "0190a1b20-3d4-...": still 36
    // characters and four dashes, so only the dash's place is wrong.
    QString dashMoved = valid;
    dashMoved[8] = u'0';
    dashMoved[9] = u'-';

    QTest::newRow("valid") << valid << true << true;
    QTest::newRow("upper case") << valid.toUpper() << false << true;
    QTest::newRow("one upper-case digit") << QString(valid).replace(0, 1, u'A') << false << true;
    QTest::newRow("35 characters") << valid.left(35) << false << false;
    QTest::newRow("37 characters") << valid + u'0' << false << false;
    QTest::newRow("dash moved") << dashMoved << false << false;
    // Index 14 is the version digit. The rows take both sides of each end of the range: 0 and 9
    // are refused, 1 and 8 accepted.
    QTest::newRow("version 0") << QString(valid).replace(14, 1, u'0') << false << false;
    QTest::newRow("version 9") << QString(valid).replace(14, 1, u'9') << false << false;
    QTest::newRow("version 1") << QString(valid).replace(14, 1, u'1') << true << true;
    QTest::newRow("version 8") << QString(valid).replace(14, 1, u'8') << true << true;
    // Index 19 is the variant digit, which must be 8, 9, a or b; c and 7 lie just outside.
    QTest::newRow("variant c") << QString(valid).replace(19, 1, u'c') << false << false;
    QTest::newRow("variant 7") << QString(valid).replace(19, 1, u'7') << false << false;
    QTest::newRow("variant B") << QString(valid).replace(19, 1, u'B') << false << true;
    QTest::newRow("not hex") << QString(valid).replace(0, 1, u'g') << false << false;
    // The nil and all-ones ids have the right shape but fail on the version and variant digits.
    QTest::newRow("nil") << QStringLiteral("00000000-0000-0000-0000-000000000000") << false << false;
    QTest::newRow("all ones") << QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff") << false << false;
    QTest::newRow("empty") << QString() << false << false;
}

void TestIds::uuidChecks()
{
    QFETCH(QString, text);
    QFETCH(bool, lowercase);
    QFETCH(bool, anyCase);
    QCOMPARE(velm::ids::isLowercaseUuid(text), lowercase);
    QCOMPARE(velm::ids::isUuid(text), anyCase);
}

void TestIds::noteLink_data()
{
    QTest::addColumn<QString>("noteId");
    QTest::addColumn<QString>("blockId");
    QTest::addColumn<QString>("expected");
    // The prefix is spelled out here, so a changed prefix in the links fails this table.
    QTest::newRow("note only") << kNote << QString() << QStringLiteral("velmora://note/") + kNote;
    QTest::newRow("with block") << kNote << kBlock
                                << QStringLiteral("velmora://note/") + kNote + u'#' + kBlock;
    // noteLink joins what it is given; checking the ids is left to parseNoteLink.
    QTest::newRow("not validated") << QStringLiteral("x") << QStringLiteral("y")
                                   << QStringLiteral("velmora://note/x#y");
}

void TestIds::noteLink()
{
    QFETCH(QString, noteId);
    QFETCH(QString, blockId);
    QFETCH(QString, expected);
    QCOMPARE(velm::ids::noteLink({noteId, blockId}), expected);
}

void TestIds::parseNoteLink_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("noteId");
    QTest::addColumn<QString>("blockId");
    const QString prefix = velm::ids::noteLinkPrefix;
    QTest::newRow("note") << prefix + kNote << true << kNote << QString();
    QTest::newRow("note and block") << prefix + kNote + u'#' + kBlock << true << kNote << kBlock;
    QTest::newRow("upper-case note id") << prefix + kNote.toUpper() << false << QString() << QString();
    QTest::newRow("upper-case prefix")
        << QStringLiteral("VELMORA://NOTE/") + kNote << false << QString() << QString();
    // A trailing hash is refused, not read as a link to the note alone.
    QTest::newRow("hash and nothing") << prefix + kNote + u'#' << false << QString() << QString();
    QTest::newRow("block not a uuid")
        << prefix + kNote + QStringLiteral("#heading") << false << QString() << QString();
    QTest::newRow("second hash") << prefix + kNote + u'#' + kBlock + u'#' + kBlock << false << QString()
                                 << QString();
    QTest::newRow("nothing after prefix") << prefix << false << QString() << QString();
    QTest::newRow("other scheme") << QStringLiteral("https://note/") + kNote << false << QString()
                                  << QString();
    QTest::newRow("trailing space") << prefix + kNote + u' ' << false << QString() << QString();
}

void TestIds::parseNoteLink()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, noteId);
    QFETCH(QString, blockId);
    const std::optional<NoteLink> link = velm::ids::parseNoteLink(text);
    QCOMPARE(link.has_value(), accepted);
    // Reading through an empty optional is undefined, so refused rows stop here.
    if (!accepted)
        return;
    QCOMPARE(link->noteId, noteId);
    QCOMPARE(link->blockId, blockId);
    // An accepted link must be written back as the same text, so a link has one spelling only.
    QCOMPARE(velm::ids::noteLink(*link), text);
}

void TestIds::isAllowedHref_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allowed");
    const QString longTail(2048 - 8, u'a');
    QTest::newRow("https") << QStringLiteral("https://example.com/a?b=c") << true;
    QTest::newRow("scheme in upper case") << QStringLiteral("HTTPS://EXAMPLE.COM") << true;
    QTest::newRow("http mixed case") << QStringLiteral("HtTp://x") << true;
    QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.com") << true;
    QTest::newRow("tel") << QStringLiteral("tel:+4912345") << true;
    QTest::newRow("note link") << velm::ids::noteLinkPrefix + kNote << true;
    QTest::newRow("non-ASCII") << QStringLiteral("https://b\u00fccher.example/\u4e2d") << true;
    QTest::newRow("2048 characters") << QStringLiteral("https://") + longTail << true;
    QTest::newRow("2049 characters") << QStringLiteral("https://") + longTail + u'a' << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.com") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("no scheme") << QStringLiteral("example.com") << false;
    QTest::newRow("space") << QStringLiteral("https://a.com/x y") << false;
    QTest::newRow("tab") << QStringLiteral("https://a.com/\tx") << false;
    QTest::newRow("DEL") << QStringLiteral("https://a.com/\x7f") << false;
    QTest::newRow("NUL") << QStringLiteral("https://a.com/") + QChar(0) << false;
    // The note prefix alone is not enough: what follows must be a valid note id.
    QTest::newRow("broken note link") << velm::ids::noteLinkPrefix + QStringLiteral("nope") << false;
}

void TestIds::isAllowedHref()
{
    QFETCH(QString, text);
    QFETCH(bool, allowed);
    QCOMPARE(velm::ids::isAllowedHref(text), allowed);
}

void TestIds::cleanHref_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("expected");
    // White space at the ends is trimmed, while a plain space inside is kept as %20.
    QTest::newRow("pasted with breaks and spaces") << QStringLiteral("\nhttps://example.com/a b ") << true
                                                   << QStringLiteral("https://example.com/a%20b");
    QTest::newRow("inner line breaks and tabs dropped")
        << QStringLiteral("https://example.com/\r\nlong\tpath") << true
        << QStringLiteral("https://example.com/longpath");
    QTest::newRow("control characters trimmed")
        << QStringLiteral("\x01 mailto:a@b.c \x02") << true << QStringLiteral("mailto:a@b.c");
    // Unlike a plain space, a no-break space inside is refused and not escaped; at the end of the
    // text it is trimmed.
    QTest::newRow("no-break space inside")
        << QStringLiteral("https://example.com/a\u00a0b") << false << QString();
    QTest::newRow("next-line control inside")
        << QStringLiteral("https://example.com/a\u0085b") << false << QString();
    QTest::newRow("no-break space at the end trimmed")
        << QStringLiteral("https://example.com/\u00a0") << true << QStringLiteral("https://example.com/");
    QTest::newRow("note link") << QStringLiteral("  ") + velm::ids::noteLinkPrefix + kNote + u'\n' << true
                               << velm::ids::noteLinkPrefix + kNote;
    QTest::newRow("javascript") << QStringLiteral(" javascript:alert(1)") << false << QString();
    QTest::newRow("only white space") << QStringLiteral(" \t\n") << false << QString();
    // The limit applies to the escaped text: 8 + 2036 + 2 + 1 is 2047 characters as given, but
    // each space grows to three, which makes 2051.
    QTest::newRow("too long after escaping")
        << QStringLiteral("https://") + QString(2036, u'a') + QStringLiteral("  b") << false << QString();
}

void TestIds::cleanHref()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(QString, expected);
    const std::optional<QString> cleaned = velm::ids::cleanHref(text);
    QCOMPARE(cleaned.has_value(), accepted);
    if (accepted)
        QCOMPARE(*cleaned, expected);
}

VELM_TEST_GUILESS_MAIN(TestIds)

#include "tst_ids.moc"

} // namespace tst_ids
