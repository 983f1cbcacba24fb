/*
 * Pins down how texts and titles are cleaned, and which dates, instants and time zone names are
 * accepted. Most tests are tables: a slot ending in _data declares typed columns and rows, then Qt
 * Test runs the slot of the same name once per row, where QFETCH reads the columns by name. The
 * zone tests look beyond single answers: they repeat questions, flood isKnownZone with invented
 * names and call it from several threads, because its answers are held between calls.
 */
#include "document/payload.h"
#include "document/text.h"
#include "tests/testmain.h"

#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <limits>

namespace tst_payload_cleaning {

using namespace velm;

namespace {

// For rows about characters rather than length: no text here comes near this many clusters, so
// whatever is missing from a result was removed by cleaning and not by cutting.
constexpr qint64 noLimit = std::numeric_limits<qint64>::max();

} // namespace

class PayloadCleaningTest : public QObject {
    Q_OBJECT

private slots:
    // The present column tells a missing text from an empty one. In expected, null and empty
    // differ too: a row that expects no result has to use QString(), since an empty literal is not
    // null and would demand a present, empty text.
    void cleanText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("keepLineBreaks");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<QString>("expected"); // null: absent
        QTest::newRow("spaces and zero-width space")
            << QStringLiteral(" \u200B \u200B") << true << false << noLimit << QString();
        // CR and LF are treated one by one, not as a pair: CR turns into a space and LF stays,
        // which leaves a space before the break.
        QTest::newRow("CR LF with breaks kept")
            << QStringLiteral("a\r\nb") << true << true << noLimit << QStringLiteral("a \nb");
        QTest::newRow("LF without breaks")
            << QStringLiteral("a\nb") << true << false << noLimit << QStringLiteral("a b");
        QTest::newRow("isolates around a word")
            << QStringLiteral("\u2066word\u2069") << true << false << noLimit << QStringLiteral("word");
        QTest::newRow("bidi embeddings and word joiner")
            << QStringLiteral("\u202Aa\u2060b\u202E") << true << false << noLimit << QStringLiteral("ab");
        // Keeping line breaks covers LF but not these: U+2028, tab, U+0085 and U+2029 become
        // spaces although keepLineBreaks is true, and the outer two are then trimmed away.
        QTest::newRow("separators become spaces, then trimmed")
            << QStringLiteral("\u2028a\tb\u0085c\u2029") << true << true << noLimit
            << QStringLiteral("a b c");
        // Tab, LF, CR and U+0085 are not in this list because they become spaces instead; U+0084
        // and U+0086 probe both sides of U+0085. QStringLiteral takes its length from the array,
        // so the text goes on past U+0000.
        QTest::newRow("controls dropped")
            << QStringLiteral("a\u0000\u0008\u000B\u000C\u001F\u007F\u0084\u0086\u009Fb") << true << false
            << noLimit << QStringLiteral("ab");
        QTest::newRow("byte-order mark dropped")
            << QStringLiteral("\uFEFFtitle") << true << false << noLimit << QStringLiteral("title");
        QTest::newRow("outer line breaks trimmed when kept")
            << QStringLiteral("\n\nline one\nline two\n") << true << true << noLimit
            << QStringLiteral("line one\nline two");
        // The limit counts grapheme clusters, not UTF-16 units. Each accented letter is one
        // cluster of two units, so a limit of 2 keeps four units; counting units would leave a
        // single letter.
        QTest::newRow("cut to clusters") << QStringLiteral("e\u0301e\u0301e\u0301") << true << false
                                         << qint64(2) << QStringLiteral("e\u0301e\u0301");
        QTest::newRow("within the limit")
            << QStringLiteral("abc") << true << false << qint64(3) << QStringLiteral("abc");
        // In UTF-16 the emoji is a surrogate pair, so a filter that judged each half as a
        // character of its own could drop or break it.
        QTest::newRow("astral kept") << QStringLiteral(" \U0001F600 ") << true << false << noLimit
                                     << QStringLiteral("\U0001F600");
        QTest::newRow("absent") << QString() << false << false << noLimit << QString();
    }
    void cleanText()
    {
        QFETCH(QString, input);
        QFETCH(bool, present);
        QFETCH(bool, keepLineBreaks);
        QFETCH(qint64, max);
        QFETCH(QString, expected);
        const auto result =
            payload::cleanText(present ? std::optional<QString>(input) : std::nullopt, max, keepLineBreaks);
        // Presence is compared first. QCOMPARE leaves the function on failure, so the dereference
        // below is reached with a value on both sides or skipped when both are absent.
        QCOMPARE(result.has_value(), !expected.isNull());
        if (result)
            QCOMPARE(*result, expected);
    }

    // Titles follow other rules than cleanText: a zero-width space goes at the ends but stays
    // inside, the byte-order mark and bidi controls stay, and U+000B becomes a space instead of
    // being dropped. The result is a plain QString, so a title with nothing left is empty rather
    // than absent.
    void normalizeTitle_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("inner zero-width space kept, outer ones trimmed")
            << QStringLiteral("\u200Ba\u200Bb\u200B") << QStringLiteral("a\u200Bb");
        QTest::newRow("byte-order mark kept") << QStringLiteral("\uFEFFa") << QStringLiteral("\uFEFFa");
        QTest::newRow("breaks become spaces")
            << QStringLiteral("a\nb\rc\u000Bd\u2029e") << QStringLiteral("a b c d e");
        QTest::newRow("controls dropped") << QStringLiteral("a\u0001\u001B\u0080b") << QStringLiteral("ab");
        QTest::newRow("bidi controls kept") << QStringLiteral("a\u202Eb") << QStringLiteral("a\u202Eb");
        QTest::newRow("unicode spaces trimmed")
            << QStringLiteral("\u3000\u00A0 task \u2003") << QStringLiteral("task");
        QTest::newRow("only breaks") << QStringLiteral(" \t\n\r ") << QString();
    }
    void normalizeTitle()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(payload::normalizeTitle(input), expected);
    }

    // The title is one cluster over the limit of 1000. Each emoji is two code points and four
    // UTF-16 units, so the kept part is 4000 units long; a limit counted in units or code points
    // would cut far earlier and could part a hand from its skin tone.
    void longTitleIsCutBetweenClusters()
    {
        const QString emoji = QStringLiteral("\U0001F44B\U0001F3FD"); // waving hand with a skin tone
        QString title;
        for (int i = 0; i < 1001; ++i)
            title += emoji;
        const QString cut = payload::normalizeTitle(title);
        QCOMPARE(text::graphemeCount(cut), 1000);
        QCOMPARE(cut, title.left(emoji.size() * 1000));

        // The limit is inclusive: exactly 1000 clusters come back unchanged.
        const QString exact = title.left(emoji.size() * 1000);
        QCOMPARE(payload::normalizeTitle(exact), exact);
    }

    // Both the form and the calendar count. "2024-6-30" names a real day but lacks a digit, while
    // "2024-04-31" has the right form but no such day exists. 1900 is divisible by 100 and not by
    // 400, so it has no leap day; 2000 has one.
    void isIsoDate_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain") << "2024-06-30" << true;
        QTest::newRow("one-digit month") << "2024-6-30" << false;
        QTest::newRow("trailing space") << "2024-06-30 " << false;
        QTest::newRow("year 0000") << "0000-01-01" << false;
        QTest::newRow("year 0001") << "0001-01-01" << true;
        QTest::newRow("year 9999") << "9999-12-31" << true;
        QTest::newRow("leap day 2000") << "2000-02-29" << true;
        QTest::newRow("leap day 1900") << "1900-02-29" << false;
        QTest::newRow("leap day 2024") << "2024-02-29" << true;
        QTest::newRow("April 31") << "2024-04-31" << false;
        QTest::newRow("month 13") << "2024-13-01" << false;
        QTest::newRow("day 0") << "2024-01-00" << false;
        QTest::newRow("slashes") << "2024/01/01" << false;
        // U+FF11 is a digit to Unicode-aware tests such as QChar::isDigit, so this row fails if
        // the check accepts more than ASCII digits.
        QTest::newRow("full-width digit") << QStringLiteral("2024-01-0\uFF11") << false;
        QTest::newRow("with time") << "2024-01-01T00:00" << false;
    }
    void isIsoDate()
    {
        QFETCH(QString, input);
        QFETCH(bool, expected);
        QCOMPARE(payload::isIsoDate(input), expected);
    }

    // The range runs from 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z, both included. The upper
    // end is a whole second, so the last 999 milliseconds of year 9999 are already outside.
    void isSupportedMs_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("expected");
        QTest::newRow("epoch") << qint64(0) << true;
        QTest::newRow("first instant of year 1") << qint64(-62135596800000) << true;
        QTest::newRow("before year 1") << qint64(-62135596800001) << false;
        QTest::newRow("last whole second of 9999") << qint64(253402300799000) << true;
        QTest::newRow("one millisecond later") << qint64(253402300799001) << false;
    }
    void isSupportedMs()
    {
        QFETCH(qint64, ms);
        QFETCH(bool, expected);
        QCOMPARE(time::isSupportedMs(ms), expected);
    }

    void knownZones()
    {
        QVERIFY(!payload::isKnownZone(QString()));
        QVERIFY(payload::isKnownZone(QStringLiteral("UTC")));
        QVERIFY(payload::isKnownZone(QStringLiteral("Europe/Berlin")));
        QVERIFY(!payload::isKnownZone(QStringLiteral("Europe/Atlantis")));
        QVERIFY(!payload::isKnownZone(QStringLiteral("europe/berlin ")));
        // A cached answer is the same answer.
        QVERIFY(payload::isKnownZone(QStringLiteral("Europe/Berlin")));
        // A refusal has to survive being asked again as well, not just an acceptance.
        QVERIFY(!payload::isKnownZone(QStringLiteral("Europe/Atlantis")));
        QVERIFY(payload::isKnownZone(payload::systemZone()));
    }

    // Zone texts from servers are endless: the answers kept stay bounded by the zones that exist,
    // and every answer stays right after older ones were let go.
    void zoneAnswersStayBounded()
    {
        // Asking for each real zone first fills the store with the known answers, which gives the
        // baseline for the bound checked after the flood.
        QStringList real;
        for (const QByteArray &id : QTimeZone::availableTimeZoneIds())
            real.append(QString::fromUtf8(id));
        real.append(QStringLiteral("Etc/GMT+5"));
        real.append(QStringLiteral("US/Eastern"));
        for (const QString &zone : real)
            QVERIFY2(payload::isKnownZone(zone), qPrintable(zone));
        const qsizetype afterReal = payload::zoneAnswersHeld();
        QVERIFY(afterReal >= real.size());
        // Each i gives a new text, so no question repeats: odd ones are shaped like a zone name
        // ("Mars/Crater_1"), even ones are not ("not a zone 0"). A real zone is asked after each,
        // to show that the flood does not spoil known answers.
        for (int i = 0; i < 20000; ++i) {
            const QString sent = i % 2 ? QStringLiteral("Mars/Crater_%1").arg(i) : QStringLiteral("not a zone %1").arg(i);
            QVERIFY(!payload::isKnownZone(sent));
            QVERIFY(payload::isKnownZone(real.at(i % real.size())));
        }
        // Known answers must not grow past the baseline, and unknown ones may add at most
        // unknownZoneAnswersHeld, however many texts were sent.
        QVERIFY2(payload::zoneAnswersHeld() <= afterReal + payload::unknownZoneAnswersHeld,
                 qPrintable(QString::number(payload::zoneAnswersHeld())));
        // This name was asked at i = 1, near the start of the flood, so its answer may have been
        // let go and has to come out the same when worked out anew.
        QVERIFY(!payload::isKnownZone(QStringLiteral("Mars/Crater_1")));
        QVERIFY(!payload::isKnownZone(QStringLiteral("Europe/Atlantis")));
        QVERIFY(payload::isKnownZone(QStringLiteral("Europe/Berlin")));
    }

    // Links and "Etc/" zones are in the zone database though Qt may not list them; nothing that
    // is not shaped like a zone name reaches the database as a path.
    void zoneIdsOfTheDatabase_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<bool>("known");
        QTest::newRow("Etc/UTC") << QStringLiteral("Etc/UTC") << true;
        QTest::newRow("link US/Eastern") << QStringLiteral("US/Eastern") << true;
        QTest::newRow("link Asia/Calcutta") << QStringLiteral("Asia/Calcutta") << true;
        QTest::newRow("Etc/GMT+5") << QStringLiteral("Etc/GMT+5") << true;
        // As a file path this leads to the real Europe/Berlin, so a bare file lookup would say
        // yes; the refusal has to come from the shape of the name. The same holds for the doubled
        // slash below.
        QTest::newRow("dot segments") << QStringLiteral("Europe/../Europe/Berlin") << false;
        QTest::newRow("absolute path") << QStringLiteral("/usr/share/zoneinfo/UTC") << false;
        QTest::newRow("relative climb") << QStringLiteral("../zoneinfo/UTC") << false;
        QTest::newRow("empty segment") << QStringLiteral("Europe//Berlin") << false;
        QTest::newRow("trailing slash") << QStringLiteral("Europe/") << false;
        QTest::newRow("space") << QStringLiteral("Europe/Berlin ") << false;
        QTest::newRow("unknown") << QStringLiteral("Mars/Olympus_Mons") << false;
    }
    void zoneIdsOfTheDatabase()
    {
        QFETCH(QString, zone);
        QFETCH(bool, known);
        QCOMPARE(payload::isKnownZone(zone), known);
    }

    // Eight threads ask the same four zones 200 times each, so first lookups and held answers
    // overlap, for known and unknown names alike.
    void knownZonesFromManyThreads()
    {
        const QStringList zones{QStringLiteral("Asia/Tokyo"), QStringLiteral("No/Such_Zone"),
                                QStringLiteral("America/Sao_Paulo"), QStringLiteral("Africa/Nairobi")};
        QList<QThread *> threads;
        // Wrong answers are counted instead of checked with QVERIFY in the thread, where a failure
        // would return from the lambda and not from the test.
        QAtomicInt mistakes = 0;
        for (int t = 0; t < 8; ++t) {
            threads.append(QThread::create([&] {
                for (int i = 0; i < 200; ++i) {
                    for (const QString &zone : zones) {
                        const bool expected = zone != u"No/Such_Zone";
                        if (payload::isKnownZone(zone) != expected)
                            mistakes.fetchAndAddRelaxed(1);
                    }
                }
            }));
            threads.last()->start();
        }
        // Each thread must finish before it is deleted, since destroying a running QThread aborts
        // the program. Waiting also keeps zones and mistakes alive while the lambdas still refer
        // to them, and makes the final count complete.
        for (QThread *thread : threads) {
            thread->wait();
            delete thread;
        }
        QCOMPARE(mistakes.loadRelaxed(), 0);
    }
};

VELM_TEST_GUILESS_MAIN(PayloadCleaningTest)

#include "tst_payload_cleaning.moc"

} // namespace tst_payload_cleaning
