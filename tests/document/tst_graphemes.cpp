#include "document/text.h"
#include "tests/testmain.h"

#include <QFile>
#include <QSet>
#include <QTest>
#include <QTextBoundaryFinder>

// Grapheme clusters checked against the Unicode consortium's own break tests, read from Debian's
// unicode-data package at test time.

namespace tst_graphemes {

namespace {

const QString kTestFile = QStringLiteral("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");

// Cases where Qt's boundary finder follows an older Unicode version than the test data: the code
// points of the case, as written in the file. Each must still differ, so that a Qt that catches
// up shows here and the entry can go.
const QSet<QString> kKnownDifferences = {
    // Qt 6.4's finder treats U+0903 (DEVANAGARI SIGN VISARGA) by an older property than the data
    // does, so sequences holding it split differently; everything else agrees.
    QStringLiteral("0020 0903"),      QStringLiteral("0020 0308 0903"),  QStringLiteral("000D 0308 0903"),
    QStringLiteral("000A 0308 0903"), QStringLiteral("0001 0308 0903"),  QStringLiteral("034F 0903"),
    QStringLiteral("034F 0308 0903"), QStringLiteral("1F1E6 0903"),      QStringLiteral("1F1E6 0308 0903"),
    QStringLiteral("0903 0308 0020"), QStringLiteral("0903 0308 000D"),  QStringLiteral("0903 0308 000A"),
    QStringLiteral("0903 0308 0001"), QStringLiteral("0903 034F"),       QStringLiteral("0903 0308 034F"),
    QStringLiteral("0903 1F1E6"),     QStringLiteral("0903 0308 1F1E6"), QStringLiteral("0903 0308 0600"),
    QStringLiteral("0903 0903"),      QStringLiteral("0903 0308 0903"),  QStringLiteral("0903 0308 1100"),
    QStringLiteral("0903 0308 1160"), QStringLiteral("0903 0308 11A8"),  QStringLiteral("0903 0308 AC00"),
    QStringLiteral("0903 0308 AC01"), QStringLiteral("0903 0308 231A"),  QStringLiteral("0903 0300"),
    QStringLiteral("0903 0308 0300"), QStringLiteral("0903 200D"),       QStringLiteral("0903 0308 200D"),
    QStringLiteral("0903 0308 0378"), QStringLiteral("231A 0903"),       QStringLiteral("231A 0308 0903"),
    QStringLiteral("0300 0903"),      QStringLiteral("0300 0308 0903"),  QStringLiteral("200D 0903"),
    QStringLiteral("200D 0308 0903"), QStringLiteral("0378 0903"),       QStringLiteral("0378 0308 0903"),
};

struct Case {
    int line = 0;
    QString source; // the code points, e.g. "0020 0308"
    QString text;
    QStringList clusters;
};

QList<Case> readCases(QString *error)
{
    QFile file(kTestFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QList<Case> cases;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine());
        const QString data = line.section(QLatin1Char('#'), 0, 0).trimmed();
        if (data.isEmpty())
            continue;
        Case c;
        c.line = lineNumber;
        QStringList codes;
        QString cluster;
        for (const QString &token : data.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (token == QStringLiteral("÷")) {
                if (!cluster.isEmpty())
                    c.clusters.append(cluster);
                cluster.clear();
            } else if (token == QStringLiteral("×")) {
                continue;
            } else {
                codes.append(token);
                const char32_t code = token.toUInt(nullptr, 16);
                const QString unit = QString::fromUcs4(&code, 1);
                cluster += unit;
                c.text += unit;
            }
        }
        c.source = codes.join(QLatin1Char(' '));
        cases.append(c);
    }
    return cases;
}

} // namespace

class TestGraphemes : public QObject {
    Q_OBJECT
private slots:
    void unicodeBreakTests()
    {
        QString error;
        const QList<Case> cases = readCases(&error);
        QVERIFY2(!cases.isEmpty(), qPrintable(kTestFile + QStringLiteral(": ") + error));
        QStringList unexpected, fixed;
        for (const Case &c : cases) {
            const bool same = velm::text::graphemes(c.text) == c.clusters &&
                              velm::text::graphemeCount(c.text) == c.clusters.size();
            const bool known = kKnownDifferences.contains(c.source);
            if (!same && !known)
                unexpected << QStringLiteral("line %1: %2").arg(c.line).arg(c.source);
            if (same && known)
                fixed << c.source;
        }
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));
        QVERIFY2(fixed.isEmpty(),
                 qPrintable(QStringLiteral("no longer different: ") + fixed.join(QStringLiteral(", "))));
    }

    // ASCII text takes a shorter way than the boundary finder; every pair and a sample of
    // triples of ASCII characters must split the same both ways.
    void asciiMatchesTheBoundaryFinder()
    {
        const auto finderClusters = [](const QString &text) {
            QStringList clusters;
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
            qsizetype previous = 0;
            for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
                clusters.append(text.mid(previous, next - previous));
                previous = next;
            }
            return clusters;
        };
        const auto of = [](std::initializer_list<char16_t> units) {
            return QString(reinterpret_cast<const QChar *>(units.begin()), qsizetype(units.size()));
        };
        QStringList texts;
        for (char16_t a = 0; a < 0x80; ++a) {
            for (char16_t b = 0; b < 0x80; ++b)
                texts.append(of({a, b}));
            texts.append(of({a, u'\r', u'\n'}));
            texts.append(of({u'\r', u'\n', a}));
            texts.append(of({u'\r', a, u'\n'}));
        }
        texts.append(QStringLiteral("\r\r\n\n\r"));
        for (const QString &text : texts) {
            QCOMPARE(velm::text::graphemes(text), finderClusters(text));
            QCOMPARE(velm::text::graphemeViews(text).size(), finderClusters(text).size());
        }
    }

    // One buffer split into line after line, longer and shorter, ASCII or not, holds what a
    // fresh list would.
    void reusedBufferSplitsAlike()
    {
        const QStringList texts = {
            QString(300, QLatin1Char('a')),
            QStringLiteral("ab\r\ncd"),
            QString(),
            QStringLiteral("e\u0301\U0001F600x"),
            QStringLiteral("short"),
            QString(300, QChar(0x00E9)),
            QStringLiteral("a"),
        };
        QList<QStringView> buffer;
        for (const QString &text : texts) {
            velm::text::graphemeViews(text, buffer);
            QCOMPARE(buffer, velm::text::graphemeViews(text));
        }
    }

    void cuttingNeverSplitsACluster()
    {
        QString error;
        const QList<Case> cases = readCases(&error);
        QVERIFY(!cases.isEmpty());
        for (const Case &c : cases) {
            if (kKnownDifferences.contains(c.source))
                continue;
            for (qint64 n = 0; n <= c.clusters.size(); ++n)
                QCOMPARE(velm::text::truncateGraphemes(c.text, n), c.clusters.mid(0, n).join(QString()));
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestGraphemes)

#include "tst_graphemes.moc"

} // namespace tst_graphemes
