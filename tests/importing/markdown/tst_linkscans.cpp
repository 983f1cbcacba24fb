/*
 * Puts the link scans, each of which serves one line and is asked many questions in a row, against
 * slow functions that answer every question from scratch. Each comparison test splits its sample
 * lines into grapheme clusters, builds one scan object per line and asks it about every candidate
 * position, so an answer carried over wrongly from an earlier question shows as a mismatch.
 * Positions are indexes into the clusters, not into the text's UTF-16 units. The random lines come
 * from fixed seeds, so a failure can be repeated.
 */
#include "document/text.h"
#include "importing/markdown/linkscans.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace tst_linkscans {

using velm::markdown::Clusters;

namespace {

// The rules as written, one scan per question: what the kept scans must agree with.
qsizetype plainCloser(const Clusters &clusters, qsizetype q, char16_t closer)
{
    // A backslash takes the next cluster with it, so an escaped closer is passed over: in a\"b"
    // with the closer ", q goes 0, 1, 3, 4 and stops at 4.
    while (q < clusters.size() && !velm::markdown::isCharacter(clusters.at(q), closer))
        q += velm::markdown::isCharacter(clusters.at(q), u'\\') ? 2 : 1;
    // A backslash in the last cluster moves q to one past the size; the minimum brings it back, so
    // "no closer" has the single answer size().
    return std::min(q, clusters.size());
}

qsizetype plainBareEnd(const Clusters &clusters, qsizetype at)
{
    qsizetype end = at;
    qsizetype opens = 0;
    qsizetype closes = 0;
    // The signs are counted over the whole run before trimming, because whether a ")" at the end
    // is surplus depends on every "(" before it.
    while (end < clusters.size() && !velm::markdown::isWhiteSpace(clusters.at(end)) &&
           !velm::markdown::isCharacter(clusters.at(end), u'<')) {
        opens += velm::markdown::isCharacter(clusters.at(end), u'(') ? 1 : 0;
        closes += velm::markdown::isCharacter(clusters.at(end), u')') ? 1 : 0;
        ++end;
    }
    // Trims from the right, one cluster at a time. For "a(b))" opens is 1 and closes 2: the last
    // ")" goes and closes drops to 1, then the next one is matched and stays.
    while (end > at) {
        const QStringView last = clusters.at(end - 1);
        if (velm::markdown::isTrailingPunctuation(last)) {
            --end;
        } else if (velm::markdown::isCharacter(last, u')') && closes > opens) {
            --closes;
            --end;
        } else {
            break;
        }
    }
    return end;
}

// Answers the index of the white space or unmatched ")" that ends the destination, or -1 when the
// line ends first or the bound is passed. Running out of line gives -1 even with all brackets
// matched.
qsizetype plainDestinationEnd(const Clusters &clusters, qsizetype q)
{
    int depth = 0;
    qsizetype count = 0;
    for (;;) {
        if (q >= clusters.size())
            return -1;
        const QStringView c = clusters.at(q);
        if (velm::markdown::isWhiteSpace(c))
            return q;
        if (velm::markdown::isCharacter(c, u'(')) {
            ++depth;
        } else if (velm::markdown::isCharacter(c, u')')) {
            // A ")" with nothing open belongs to the link around the destination. From 0 in
            // "a(b)c)" the depth rises at 1, falls at 3, and the answer is 5.
            if (depth == 0)
                return q;
            --depth;
        }
        // Counts steps, so an escaped pair counts once. The end is tested before the count, so
        // exactly maxClusters steps followed by ")" still give an answer and one step more gives
        // -1.
        if (++count > velm::markdown::DestinationScans::maxClusters)
            return -1;
        // Only a backslash before an escapable cluster skips two. Before a space, for example,
        // skipping would jump over the very cluster that ends the destination.
        q += velm::markdown::isCharacter(c, u'\\') && q + 1 < clusters.size() &&
                     velm::markdown::isEscapable(clusters.at(q + 1))
                 ? 2
                 : 1;
    }
}

// Where destinations start: after a "(" and the spaces that follow it, unless at "<".
QList<qsizetype> destinationStarts(const Clusters &clusters)
{
    QList<qsizetype> starts;
    for (qsizetype q = 0; q < clusters.size(); ++q) {
        if (!velm::markdown::isCharacter(clusters.at(q), u'('))
            continue;
        qsizetype start = q + 1;
        while (start < clusters.size() && velm::markdown::isCharacter(clusters.at(start), u' '))
            ++start;
        // A "(" at the end of the line gives a start equal to size(), which is kept so that the
        // scan is asked there too. The starts come out in rising order.
        if ((start >= clusters.size() || !velm::markdown::isCharacter(clusters.at(start), u'<')) &&
            (starts.isEmpty() || starts.last() < start))
            starts.append(start);
    }
    return starts;
}

// count lines of shortest to longest characters drawn from alphabet, the same on every run.
QStringList randomLines(const QString &alphabet, quint32 seed, int count, int shortest, int longest)
{
    QRandomGenerator random(seed);
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        QString line;
        // The upper bound is exclusive, so a call with 1 and 80 gives lines of 1 to 79 characters.
        const int length = random.bounded(shortest, longest);
        for (int k = 0; k < length; ++k)
            line += alphabet.at(random.bounded(int(alphabet.size())));
        lines.append(line);
    }
    return lines;
}

// Long lines, deep in "(", that run past a destination's bound.
QStringList longLines()
{
    // The alphabet holds more "(" than ")", so the depth tends to grow along the line and many
    // destinations stay open until the bound or the end.
    QStringList lines = randomLines(QStringLiteral("((((()))aaa\\ ["), 2048, 20, 2000, 4500);
    // Just inside and just past the bound, closed by ")" and by white space.
    for (const int length : {2047, 2048, 2049}) {
        lines.append(QLatin1Char('(') + QString(length, QLatin1Char('a')) + QLatin1Char(')'));
        lines.append(QLatin1Char('(') + QString(length, QLatin1Char('a')) + QLatin1Char(' '));
    }
    lines.append(QStringLiteral("[a](").repeated(1200));
    // The last opener meets its ")" at once, while the first has 2995 steps to its own: 2396
    // characters of further openers and 599 matched ")". One line thus mixes near and far ends.
    lines.append(QStringLiteral("[a](").repeated(600) + QString(600, QLatin1Char(')')));
    return lines;
}

// Lines drawn from the characters the scans care about, the same lines on every run.
QStringList sampleLines()
{
    // The combining accent joins the character before it into one cluster, so that cluster indexes
    // and character indexes drift apart within a line.
    QStringList lines = randomLines(QStringLiteral("htp:/w.()!?,;*_~ <x\"'\\\u0301"), 45, 3000, 1, 80);
    lines.append(QStringLiteral("http://x.org/a(b)).)) http://y.org(((c)) www.z.org!!!"));
    // Without any "(" each ")" is surplus. From position 0 the end goes back over 300 of them to
    // just after "b", at 210; from inside the tail it goes back to the position asked.
    lines.append(QString(200, QLatin1Char(')')) + QStringLiteral("http://a.b") +
                 QString(300, QLatin1Char(')')));
    return lines;
}

} // namespace

class LinkScansTest : public QObject {
    Q_OBJECT

private slots:
    // ASCII clusters take a short way; every one of them answers as the character tables do.
    void whiteSpaceAsTheTablesHaveIt()
    {
        // The loop runs past ASCII to 0xFF, where 0x85 and 0xA0 are white space as well.
        for (char16_t u = 0; u < 0x100; ++u) {
            const QChar c(u);
            QCOMPARE(velm::markdown::isWhiteSpace(QStringView(&c, 1)), c.isSpace());
        }
        QVERIFY(velm::markdown::isWhiteSpace(u"\u3000"));
        QVERIFY(!velm::markdown::isWhiteSpace(u"e\u0301"));
    }

    // Every position of every line, asked in order, as a bare link start.
    void bareLinkEndsAsWritten()
    {
        for (const QString &line : sampleLines()) {
            const Clusters clusters = velm::text::graphemeViews(line);
            velm::markdown::BareLinkScans scans(clusters);
            // Positions where no link could start are asked too; at white space or "<" the run is
            // empty and the answer is the position itself.
            for (qsizetype at = 0; at < clusters.size(); ++at) {
                const qsizetype kept = scans.trimmedEnd(at, scans.reach(at));
                if (kept != plainBareEnd(clusters, at))
                    QFAIL(qPrintable(QStringLiteral("%1 at %2: %3, not %4")
                                         .arg(line)
                                         .arg(at)
                                         .arg(kept)
                                         .arg(plainBareEnd(clusters, at))));
            }
        }
    }

    // Every destination start of every line, asked in order.
    void destinationsEndAsWritten()
    {
        // The long lines are added only here, since of the plain rules only the one for
        // destinations has a length bound.
        for (const QString &line : sampleLines() + longLines()) {
            const Clusters clusters = velm::text::graphemeViews(line);
            velm::markdown::DestinationScans scans(clusters);
            for (const qsizetype start : destinationStarts(clusters)) {
                const qsizetype kept = scans.endFrom(start);
                if (kept != plainDestinationEnd(clusters, start))
                    QFAIL(qPrintable(QStringLiteral("%1 from %2: %3, not %4")
                                         .arg(line.left(80))
                                         .arg(start)
                                         .arg(kept)
                                         .arg(plainDestinationEnd(clusters, start))));
            }
        }
    }

    // Every title opener of every line, asked in order and in a shuffled order.
    void titlesCloseAsWritten_data()
    {
        QTest::addColumn<bool>("shuffled");
        QTest::newRow("left to right") << false;
        QTest::newRow("any order") << true;
    }
    void titlesCloseAsWritten()
    {
        QFETCH(bool, shuffled);
        // The generator stands outside the loop, so each line gets a different shuffle, yet the
        // same one on every run.
        QRandomGenerator random(12);
        for (const QString &line : sampleLines()) {
            const Clusters clusters = velm::text::graphemeViews(line);
            QList<qsizetype> openers;
            for (qsizetype q = 0; q < clusters.size(); ++q) {
                const QStringView c = clusters.at(q);
                if (velm::markdown::isCharacter(c, u'"') || velm::markdown::isCharacter(c, u'\'') ||
                    velm::markdown::isCharacter(c, u'('))
                    openers.append(q);
            }
            if (shuffled)
                std::shuffle(openers.begin(), openers.end(), random);
            // One object answers for all three closers in turn, so what it keeps for one closer
            // must not leak into the answer for another.
            velm::markdown::TitleScans scans(clusters);
            for (const qsizetype opener : std::as_const(openers)) {
                const char16_t c = clusters.at(opener).at(0).unicode();
                const char16_t closer = c == u'(' ? u')' : c;
                // The search begins after the opener; from the opener itself a quote sign would be
                // taken as its own closer.
                QCOMPARE(scans.closerFrom(opener + 1, closer), plainCloser(clusters, opener + 1, closer));
            }
        }
    }
};

VELM_TEST_GUILESS_MAIN(LinkScansTest)

#include "tst_linkscans.moc"

} // namespace tst_linkscans
