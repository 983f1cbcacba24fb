#include "editor/core/text/changedspans.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>
#include <vector>

// The stretches an edit touched, held against a note of every character: each one a change put
// in, and each place text was taken from, must lie in a stretch wherever later changes moved it.
namespace tst_changedspans {

using velm::editor::ChangedSpans;

namespace {

struct Plain {
    std::vector<bool> touched; // per character of the text as it is now
    std::vector<int> points;   // where recorded changes took text away and put none in

    void apply(int position, int removed, int added, bool record)
    {
        touched.erase(touched.begin() + position, touched.begin() + position + removed);
        touched.insert(touched.begin() + position, size_t(added), record);
        for (int &point : points) {
            if (point > position + removed)
                point += added - removed;
            else if (point > position)
                point = position;
        }
        if (record && added == 0)
            points.push_back(position);
    }
};

QString described(const QList<ChangedSpans::Span> &spans)
{
    QStringList parts;
    for (const ChangedSpans::Span &span : spans)
        parts.append(QStringLiteral("%1..%2").arg(span.from).arg(span.to));
    return parts.join(u' ');
}

} // namespace

class ChangedSpansTest : public QObject {
    Q_OBJECT

private slots:
    void coversWhatChanged_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("changes");
        QTest::addColumn<bool>("shiftsOnly"); // a third of the changes only move the others
        for (quint32 seed = 1; seed <= 40; ++seed) {
            const int changes = int(1 + seed % 3 * 12); // 1, 13 and 25: under and past the kept number
            QTest::addRow("seed %u, %d changes", seed, changes) << seed << changes << (seed % 2 == 0);
        }
    }
    void coversWhatChanged()
    {
        QFETCH(quint32, seed);
        QFETCH(int, changes);
        QFETCH(bool, shiftsOnly);
        QRandomGenerator random(seed);
        Plain plain;
        plain.touched.assign(400, false);
        ChangedSpans spans;
        for (int i = 0; i < changes; ++i) {
            const int size = int(plain.touched.size());
            const int position = int(random.bounded(size + 1));
            const int removed = int(random.bounded(std::min(size - position, 12) + 1));
            const int added = int(random.bounded(12));
            const bool record = !shiftsOnly || random.bounded(3) != 0;
            plain.apply(position, removed, added, record);
            spans.note(position, removed, added, record);
        }
        const QList<ChangedSpans::Span> taken = spans.take();
        QVERIFY(spans.isEmpty());
        QVERIFY(taken.size() <= ChangedSpans::kept);
        const QString shown = described(taken);
        for (int i = 0; i < taken.size(); ++i) {
            QVERIFY2(taken[i].from <= taken[i].to, qPrintable(shown));
            QVERIFY2(i == 0 || taken[i - 1].to <= taken[i].from, qPrintable(shown));
        }
        const auto within = [&](int from, int to) {
            return std::any_of(taken.begin(), taken.end(),
                               [&](const ChangedSpans::Span &span) { return span.from <= from && to <= span.to; });
        };
        for (int at = 0; at < int(plain.touched.size()); ++at) {
            if (plain.touched[size_t(at)])
                QVERIFY2(within(at, at + 1), qPrintable(QStringLiteral("%1 outside %2").arg(at).arg(shown)));
        }
        for (const int point : plain.points)
            QVERIFY2(within(point, point), qPrintable(QStringLiteral("%1 outside %2").arg(point).arg(shown)));
    }

    // Kept apart, two changes far from each other stay as short as they were, moved by the
    // changes between them; only past the kept number do the closest ones join.
    void farChangesStayApart()
    {
        ChangedSpans spans;
        spans.note(10, 2, 3);
        spans.note(900, 1, 1);
        spans.note(500, 0, 4, false); // moves the one after it, makes none of its own
        const QList<ChangedSpans::Span> taken = spans.take();
        QCOMPARE(described(taken), QStringLiteral("10..13 904..905"));

        for (int i = 0; i <= ChangedSpans::kept; ++i)
            spans.note(i * 100 + (i == 3 ? 1 : 0) * 90, 0, 1);
        const QList<ChangedSpans::Span> joined = spans.take();
        QCOMPARE(joined.size(), ChangedSpans::kept);
        QCOMPARE(described(joined.mid(2, 2)), QStringLiteral("200..201 390..401"));
    }
};

VELM_TEST_MAIN(ChangedSpansTest)

#include "tst_changedspans.moc"

} // namespace tst_changedspans
