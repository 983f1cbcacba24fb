// Pieces cut out of ink strokes: the points they keep, their source ranges, their refusals, and
// their name-based ids against Python's uuid.uuid5.

#include "sync/engine/strokecut.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include "document/inkcodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>
#include <cmath>

namespace tst_strokecut {

using namespace velm::merge;

namespace {

// The expected ids are hashed under this namespace, so it must match the one strokePiece uses; a
// change on either side alone makes the id comparisons fail.
const QString pieceNamespace = QStringLiteral("6f0c2a4e-93d1-5b7a-8e25-1c4d7f9b3a60");
const QString strokeId = QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d");

// n points with x = 10 i, y = 3 i², t = 7 i: interpolated values differ from either neighbour.
velm::paper::Points ramp(int n, int offset = 0)
{
    // The offset moves i, not just the count, so ramp(6, 5) equals points 5 to 10 of ramp(21) and
    // can serve as the expected result of a cut.
    velm::paper::Points points{QStringLiteral("t"), std::vector<std::vector<qint32>>(3)};
    for (int i = offset; i < offset + n; ++i) {
        points.channels[0].push_back(10 * i);
        points.channels[1].push_back(3 * i * i);
        points.channels[2].push_back(7 * i);
    }
    return points;
}

QString encoded(const velm::paper::Points &points)
{
    return velm::ink::toBase64(*velm::ink::encodePoints(points));
}

QJsonObject strokeAttrs(const velm::paper::Points &points)
{
    // There is no "src" here, so the stroke counts as a whole one whose positions run from 0 to n
    // - 1. Tests that need a piece add "src" themselves.
    return QJsonObject{{"id", strokeId},
                       {"n", double(points.channels[0].size())},
                       {"pts", encoded(points)},
                       {"ch", "t"},
                       {"color", "#112233"},
                       {"m", QJsonArray{1, 0, 0, 1, 5, 6}}};
}

velm::paper::Points piecePoints(const QJsonObject &piece)
{
    // Text that does not decode, or an "n" that does not fit it, ends as an empty Points, which
    // equals none of the expected ramps.
    const auto bytes = velm::ink::decodeBase64(piece.value("pts").toString());
    const auto points = velm::ink::decodePoints(bytes.value_or(QByteArray()), piece.value("n").toInteger(), "t");
    return points.value_or(velm::paper::Points{});
}

QString rangeName(const QString &root, double from, double to)
{
    // Builds the name that a piece id is hashed from: the root and both ends in whole millionths,
    // halves rounded up. For 2.5 to 4 the name ends in "2500000 4000000". Integers keep tiny
    // floating-point differences out of the id.
    return root + QLatin1Char(' ') + QString::number(qint64(std::floor(from * 1e6 + 0.5))) + QLatin1Char(' ') +
           QString::number(qint64(std::floor(to * 1e6 + 0.5)));
}

} // namespace

class TestStrokePiece : public QObject {
    Q_OBJECT

private slots:
    void cutsAWholeStroke()
    {
        const QJsonObject attrs = strokeAttrs(ramp(21));
        const auto piece = strokePiece(attrs, strokeId, 5, 10);
        QVERIFY(piece);
        // Both ends are included: positions 5 to 10 make six points.
        QCOMPARE(piece->value("n").toInteger(), 6);
        QCOMPARE(piece->value("src").toArray(), (QJsonArray{strokeId, 5, 10}));
        // The name is spelled out here instead of coming from rangeName, which pins the format
        // independently of that helper.
        QCOMPARE(piece->value("id").toString(),
                 nameBasedId(pieceNamespace, strokeId + QStringLiteral(" 5000000 10000000")));
        QCOMPARE(piecePoints(*piece), ramp(6, 5));
        // Style and transform stay; the points' box is the piece's own.
        QCOMPARE(piece->value("color"), attrs.value("color"));
        QCOMPARE(piece->value("m"), attrs.value("m"));
        // The kept points span x 50 to 100 and y 75 to 300. Divided by 20 this gives left 2.5, top
        // 3.75, width 2.5 and height 11.25. The translation by 5 and 6 in "m" is not applied to
        // the box.
        QCOMPARE(piece->value("box").toArray(), (QJsonArray{2.5, 3.75, 2.5, 11.25}));
    }

    void interpolatesFractionalEnds()
    {
        const auto piece = strokePiece(strokeAttrs(ramp(21)), strokeId, 2.5, 4);
        QVERIFY(piece);
        // The kept positions are 2.5, 3 and 4: one interpolated point, then two stored points
        // taken over unchanged.
        QCOMPARE(piece->value("n").toInteger(), 3);
        // At 2.5: x halfway between 20 and 30, y between 12 and 27 (19.5, halves up), t between 14 and 21.
        const velm::paper::Points expected{QStringLiteral("t"), {{25, 30, 40}, {20, 27, 48}, {18, 21, 28}}};
        QCOMPARE(piecePoints(*piece), expected);
        // The range keeps the exact fraction even though the point values at that end were rounded
        // to integers.
        QCOMPARE(piece->value("src").toArray(), (QJsonArray{strokeId, 2.5, 4}));
    }

    void recutsAPieceUnderItsRoot()
    {
        const auto first = strokePiece(strokeAttrs(ramp(21)), strokeId, 2.5, 4);
        QVERIFY(first);
        // The range is given in positions of the root stroke, not in indices of the piece. The
        // first piece stores positions 2.5, 3 and 4, so 3 to 4 selects its last two points; read
        // as an index, 3 would already lie past its end.
        const auto second = strokePiece(*first, strokeId, 3, 4);
        QVERIFY(second);
        QCOMPARE(second->value("n").toInteger(), 2);
        QCOMPARE(second->value("src").toArray(), (QJsonArray{strokeId, 3, 4}));
        QCOMPARE(second->value("id").toString(), nameBasedId(pieceNamespace, rangeName(strokeId, 3, 4)));
        QCOMPARE(piecePoints(*second), ramp(2, 3));
        // Cut from the whole stroke, the same stretch is the same piece.
        QCOMPARE(strokePiece(strokeAttrs(ramp(21)), strokeId, 3, 4), second);
    }

    void storedLayouts_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<double>>("positions");
        // A stored piece does not say which layout it uses, so the point count decides. The range
        // 2 to 4.5 has the positions 2, 3, 4 and 4.5; four points fit that directly, and five fit
        // only if the whole start 2 is stored twice.
        QTest::newRow("whole first end listed twice") << 5 << QList<double>{2, 2, 3, 4, 4.5};
        QTest::newRow("plain layout") << 4 << QList<double>{2, 3, 4, 4.5};
        // An empty list stands for "no layout fits": six points match neither reading, so both the
        // lookup and the cut must refuse.
        QTest::newRow("neither") << 6 << QList<double>{};
    }
    void storedLayouts()
    {
        QFETCH(int, n);
        QFETCH(QList<double>, positions);
        const auto at = pointPositions(2, 4.5, n);
        QCOMPARE(at.has_value(), !positions.isEmpty());
        if (at)
            QCOMPARE(QList<double>(at->begin(), at->end()), positions);

        // A stroke standing for those positions can be cut; its values are the stored ones.
        QJsonObject attrs = strokeAttrs(ramp(n));
        attrs.insert("src", QJsonArray{"r", 2, 4.5});
        const auto piece = strokePiece(attrs, "r", 3, 4.5);
        QCOMPARE(piece.has_value(), !positions.isEmpty());
        if (piece) {
            const velm::paper::Points all = ramp(n);
            const velm::paper::Points kept = piecePoints(*piece);
            // Positions 3, 4 and 4.5 are the last three stored points in both layouts. Picking the
            // wrong layout would shift the values, which the comparison with the tail of the ramp
            // reveals.
            QCOMPARE(kept.channels[0].size(), size_t(3));
            for (size_t c = 0; c < 3; ++c)
                QCOMPARE(kept.channels[c], (std::vector<qint32>(all.channels[c].end() - 3, all.channels[c].end())));
        }
    }

    void piecePositionsList_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QList<double>>("positions");
        QTest::newRow("whole ends") << 5.0 << 10.0 << QList<double>{5, 6, 7, 8, 9, 10};
        QTest::newRow("fractional ends") << 2.5 << 4.25 << QList<double>{2.5, 3, 4, 4.25};
        // No whole position lies between the ends, so only the two ends remain. A whole end, as in
        // the first row, is listed once.
        QTest::newRow("inside one step") << 2.25 << 2.75 << QList<double>{2.25, 2.75};
    }
    void piecePositionsList()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QList<double>, positions);
        const std::vector<double> at = piecePositions(from, to);
        QCOMPARE(QList<double>(at.begin(), at.end()), positions);
    }

    void boxIsInPageUnits()
    {
        // The largest x and the smallest y sit in the middle, so a box built from the first and
        // last points would be wrong. x spans 100 to 300 and y 40 to 90, which at 20 units each
        // gives 5, 2, 10 and 2.5.
        const velm::paper::Points points{QStringLiteral("t"), {{100, 300, 200}, {90, 40, 60}, {0, 1, 2}}};
        const auto piece = strokePiece(strokeAttrs(points), strokeId, 0, 2);
        QVERIFY(piece);
        QCOMPARE(piece->value("box").toArray(), (QJsonArray{5, 2, 10, 2.5}));
    }

    void idsDependOnRootAndRangeOnly()
    {
        QJsonObject other = strokeAttrs(ramp(21));
        other.insert("color", "#ff0000");
        // The id stored in the attributes differs from the root passed in; only the latter may
        // enter the piece id.
        other.insert("id", "another");
        const auto a = strokePiece(strokeAttrs(ramp(21)), strokeId, 5, 10);
        const auto b = strokePiece(other, strokeId, 5, 10);
        // In millionths 5.0000001 rounds to 5000000, the same as 5, so the id stays the same. The
        // 5.000001 below gives 5000001 and must give another id.
        const auto c = strokePiece(other, strokeId, 5.0000001, 10);
        QVERIFY(a && b && c);
        QCOMPARE(b->value("id"), a->value("id"));
        QCOMPARE(c->value("id"), a->value("id"));
        QVERIFY(strokePiece(other, strokeId, 5.000001, 10)->value("id") != a->value("id"));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<bool>("made");
        // The overrides are applied to an eleven-point stroke, so without a "src" the valid
        // positions are 0 to 10, and cutting the full range is allowed.
        QTest::newRow("whole stroke") << QByteArray("{}") << 0.0 << 10.0 << true;
        QTest::newRow("from not below to") << QByteArray("{}") << 4.0 << 4.0 << false;
        QTest::newRow("starts before") << QByteArray("{}") << -0.5 << 4.0 << false;
        QTest::newRow("past the end") << QByteArray("{}") << 2.0 << 10.5 << false;
        QTest::newRow("points in an ink chunk") << QByteArray(R"({"pts":null,"ink":["res",3]})") << 0.0 << 1.0 << false;
        QTest::newRow("pts not text") << QByteArray(R"({"pts":5})") << 0.0 << 1.0 << false;
        QTest::newRow("pts not base64") << QByteArray(R"({"pts":"no base64!"})") << 0.0 << 1.0 << false;
        QTest::newRow("n not whole") << QByteArray(R"({"n":10.5})") << 0.0 << 1.0 << false;
        QTest::newRow("n negative") << QByteArray(R"({"n":-1})") << 0.0 << 1.0 << false;
        // The encoded text holds eleven points, so a count of ten contradicts it.
        QTest::newRow("n wrong") << QByteArray(R"({"n":10})") << 0.0 << 1.0 << false;
        QTest::newRow("bad layout") << QByteArray(R"({"ch":"q"})") << 0.0 << 1.0 << false;
        QTest::newRow("src without numbers") << QByteArray(R"({"src":["a"]})") << 0.0 << 1.0 << false;
        QTest::newRow("src not numbers") << QByteArray(R"({"src":["a", "0", 10]})") << 0.0 << 1.0 << false;
        // Positions 1 to 9 are nine points; with both whole ends stored twice they make the eleven
        // that the stroke has.
        QTest::newRow("src ends repeated") << QByteArray(R"({"src":["a", 1, 9]})") << 1.5 << 3.0 << true;
        // Positions 0 to 5 give six points, or eight with both ends doubled, so eleven cannot be
        // placed. The next row fails the other way, needing at least 21.
        QTest::newRow("src too short") << QByteArray(R"({"src":["a", 0, 5]})") << 1.0 << 2.0 << false;
        QTest::newRow("src too long") << QByteArray(R"({"src":["a", 0, 20]})") << 1.0 << 2.0 << false;
        // The ends 0.5 and 9.25 with the whole positions 1 to 9 between them make exactly eleven.
        QTest::newRow("src with ends") << QByteArray(R"({"src":["a", 0.5, 9.25]})") << 0.75 << 9.0 << true;
        // At this size adding 1 to a double changes nothing, so a walk through the whole positions
        // would never end. The refusal has to come before any such loop.
        QTest::newRow("src far away") << QByteArray(R"({"src":["a", 1e300, 1.0000000000000002e300]})") << 1e300
                                      << 1.0000000000000002e300 << false;
        // The count fits here, as the range has eleven positions. But 1e13 in millionths is 1e19,
        // above the largest qint64 of about 9.2e18, so no id name could be formed.
        QTest::newRow("src beyond millionths") << QByteArray(R"({"src":["a", 1e13, 10000000000010]})") << 1e13
                                               << 1e13 + 1 << false;
    }
    void refusals()
    {
        QFETCH(QByteArray, overrides);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(bool, made);
        QJsonObject attrs = strokeAttrs(ramp(11));
        const QJsonObject changes = QJsonDocument::fromJson(overrides).object();
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            // A null in the overrides removes the key, which lets a row test a missing attribute
            // as well as a changed one.
            if (it.value().isNull())
                attrs.remove(it.key());
            else
                attrs.insert(it.key(), it.value());
        }
        QCOMPARE(strokePiece(attrs, "a", from, to).has_value(), made);
    }

    void sourceRanges_data()
    {
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("root");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("whole stroke") << QByteArray(R"({"attrs":{"id":"s","n":21}})") << true << "s" << 0.0 << 20.0;
        // An empty stroke gives 0 to 0, not an end of -1.
        QTest::newRow("no points") << QByteArray(R"({"attrs":{"id":"s","n":0}})") << true << "s" << 0.0 << 0.0;
        // "src" takes precedence over "id" and "n", and elements after the third are ignored.
        QTest::newRow("piece") << QByteArray(R"({"attrs":{"id":"p","n":3,"src":["r",2.5,4,"more"]}})") << true << "r"
                               << 2.5 << 4.0;
        QTest::newRow("short src") << QByteArray(R"({"attrs":{"id":"p","n":3,"src":["r",2.5]}})") << false << ""
                                   << 0.0 << 0.0;
        QTest::newRow("src root not text") << QByteArray(R"({"attrs":{"id":"p","n":3,"src":[1,2,4]}})") << false
                                           << "" << 0.0 << 0.0;
        // A "src" that is not an array is treated as absent, so the stroke's own id and count give
        // 0 to 2. An array of the wrong shape, as in the two rows above, is refused instead.
        QTest::newRow("src not an array") << QByteArray(R"({"attrs":{"id":"p","n":3,"src":"r"}})") << true << "p"
                                          << 0.0 << 2.0;
        QTest::newRow("no id") << QByteArray(R"({"attrs":{"n":3}})") << false << "" << 0.0 << 0.0;
        QTest::newRow("n not a number") << QByteArray(R"({"attrs":{"id":"s","n":"3"}})") << false << "" << 0.0 << 0.0;
        QTest::newRow("not an object") << QByteArray(R"([1])") << false << "" << 0.0 << 0.0;
    }
    void sourceRanges()
    {
        QFETCH(QByteArray, node);
        QFETCH(bool, found);
        QFETCH(QString, root);
        QFETCH(double, from);
        QFETCH(double, to);
        const QJsonDocument parsed = QJsonDocument::fromJson(node);
        const QJsonValue value = parsed.isObject() ? QJsonValue(parsed.object()) : QJsonValue(parsed.array());
        const auto range = sourceRange(value);
        QCOMPARE(range.has_value(), found);
        // Root and ends are compared only when a range is found; in the other rows they are mere
        // fillers.
        if (range)
            QCOMPARE(*range, (SourceRange{root, from, to}));
    }

    // Every device must compute the same piece ids: the ids against RFC 4122 as Python has it,
    // over random names and ranges, directly and through cut pieces.
    void idsAreUuid5()
    {
        // The fixed seed gives the same names and ranges on every run, so a failure can be
        // repeated.
        QRandomGenerator random(4122);
        QList<QByteArray> questions;
        QStringList ids;
        const QJsonObject attrs = strokeAttrs(ramp(101));
        for (int k = 0; k < 200; ++k) {
            QString name;
            // A length of 0 is possible, so empty names are covered too.
            const int length = random.bounded(0, 12);
            for (int c = 0; c < length; ++c) {
                const char32_t code = random.bounded(4) == 0 ? char32_t(random.bounded(0x80, 0x2FFFF))
                                                             : char32_t(random.bounded(0x20, 0x7F));
                // Surrogate code points are not characters and have no valid UTF-8 form, so Python
                // could not decode them. Skipping them just makes the name shorter.
                if (code >= 0xD800 && code <= 0xDFFF)
                    continue;
                name += QString::fromUcs4(&code, 1);
            }
            const QString ns = k % 2 ? pieceNamespace : QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
            ids.append(nameBasedId(ns, name));
            // Names may contain spaces, and base64 keeps these from being taken for the separator
            // in the line protocol.
            questions.append(ns.toLatin1() + ' ' + name.toUtf8().toBase64());

            // The start is at most 49.999 and the end at most 99.999, within the positions 0 to
            // 100 of the 101-point stroke. The extra 0.001 keeps the end above the start even when
            // the second draw is 0.
            const double from = random.bounded(0, 50000) / 1000.0;
            const double to = from + 0.001 + random.bounded(0, 50000) / 1000.0;
            const auto piece = strokePiece(attrs, name, from, to);
            QVERIFY(piece);
            ids.append(piece->value("id").toString());
            // Each round adds two ids and two questions in the same order; answers are matched by
            // index alone, so the lists must grow together.
            questions.append(pieceNamespace.toLatin1() + ' ' + rangeName(name, from, to).toUtf8().toBase64());
        }
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"(
import sys, uuid, base64
for line in sys.stdin:
    ns, name = (line.rstrip('\n').split(' ') + [''])[:2]
    print(uuid.uuid5(uuid.UUID(ns), base64.b64decode(name).decode('utf-8')))
)"),
                                                                  {}, questions.join('\n') + '\n');
        QVERIFY2(run.ok, qPrintable(run.error));
        // Trimming drops the final newline, which would otherwise yield an extra empty answer.
        const QList<QByteArray> answers = run.output.trimmed().split('\n');
        // The counts must agree first, because the loop indexes the answers by the position of
        // each id.
        QCOMPARE(answers.size(), ids.size());
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(ids[i], QString::fromLatin1(answers[i]));
    }
};

VELM_TEST_GUILESS_MAIN(TestStrokePiece)

#include "tst_strokecut.moc"

} // namespace tst_strokecut
