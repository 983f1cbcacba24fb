// Session.plist decoded: paper, ink arrays checked against their counts, pictures, typed text,
// from archives laid out as a keyed archiver writes them (tests/notability/make_note.py).
#include "notability/session.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>
#include <QtEndian>

namespace tst_session {

namespace notability = velm::notability;
using namespace velm::testing::plist;

namespace {

// The four caps are, in order, strokes, points, pictures and text length, as the failures in
// ink(), pictures() and text() show. These defaults are far above what most plans need, so a test
// about a cap passes its own limits. The third, 2000, is too low for the 20000 elements of the
// sharedMedia plan.
const notability::SessionLimits kLimits{100000, 8000000, 2000, 1000000};

// Malformed text gives an empty object and no error, because the parse result is not checked. A
// typo in a plan therefore shows up only as a plan with nothing set, so check the literal first
// when a test finds a bare session.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// Little-endian int32 values as the script's raw data.
QJsonObject int32Data(const std::vector<qint32> &values, int extraBytes = 0)
{
    QByteArray bytes;
    for (const qint32 v : values) {
        char le[4];
        qToLittleEndian(v, le);
        // The length is passed explicitly because small values contain zero bytes: 1 is stored as
        // 01 00 00 00, and an append that stops at a terminator would keep just the first byte.
        bytes.append(le, 4);
    }
    // Zero bytes after the last value make the length something other than a multiple of four.
    // With the default of 0 nothing is added.
    bytes.append(QByteArray(extraBytes, '\0'));
    return QJsonObject{{"data", QString::fromLatin1(bytes.toBase64())}};
}

// Raw bytes are wrapped in the same "data" object with base64 text that int32Data produces. A
// string literal passed here ends at its first zero byte, so data containing zeros needs a
// QByteArray built with a length.
QJsonObject bytesData(const QByteArray &bytes)
{
    return QJsonObject{{"data", QString::fromLatin1(bytes.toBase64())}};
}

// Turns the outcome into a string, so that one QCOMPARE checks both that decoding was refused and
// why. Only notability::Failure is caught; another exception escapes and fails the test.
QString failureOf(const QByteArray &bytes, const notability::SessionLimits &limits = kLimits)
{
    try {
        notability::decodeSession(bytes, limits);
    } catch (const notability::Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
    // A marker that differs from the messages the tests expect, so an input that unexpectedly
    // decodes appears as "(decoded)" in the comparison output.
    return QStringLiteral("(decoded)");
}

// The base for the plans that break one ink value at a time: two curves holding 2 and 1 points, so
// the matching counts are 2 curves, 3 points and a per-curve list of {2, 1}.
const char *kTwoCurves = R"({"curves": [{"points": [[1, 2], [3, 4]]}, {"points": [[5, 6]]}]})";

} // namespace

// The archives are built once in initTestCase and kept by plan name; the test slots only read
// them, through session() and failure(), so they don't depend on one another's order. Those two
// helpers stand outside the slots section because Qt Test would run a private slot as a test.
class TestSession : public QObject {
    Q_OBJECT

    QHash<QString, QByteArray> plists;

    // A name that is not in the hash gives an empty byte array, not an error here, so a misspelt
    // plan name reaches the decoder as empty input.
    notability::Session session(const char *name, const notability::SessionLimits &limits = kLimits)
    {
        return notability::decodeSession(plists.value(QString::fromLatin1(name)), limits);
    }

    QString failure(const char *name, const notability::SessionLimits &limits = kLimits)
    {
        return failureOf(plists.value(QString::fromLatin1(name)), limits);
    }

private slots:
    // Qt Test runs this before the other slots and skips them if it fails. The plans are gathered
    // first and converted by one sessionPlists call. Values under "ink" replace what the listed
    // curves would give, which is how counts and arrays are made to disagree.
    void initTestCase()
    {
        QJsonObject plans;
        plans["basic"] = json(R"({"name": "Bio", "created": 86400, "text": "Hello", "pageWidth": 1190.56,
            "highlighterBehind": false, "pdfFiles": ["a.pdf", "b.pdf"],
            "paper": {"paperSize": "letter", "paperOrientation": "landscape", "lineStyle2": "grid:0.25",
                      "paperIdentifier": "Legacy:13"},
            "curves": [{"points": [[1, 2], [3, 4], [5, 6], [7, 8]], "style": 5, "width": 2.5, "color": [1, 2, 3, 4]}],
            "images": [{"path": "Images/a.png", "origin": [10, 20], "size": [300, 200], "rotation": 90,
                        "flipH": true, "zIndex": 3, "crop": [1, 2, 30, 40]}]})");
        plans["pageWidthTooSmall"] = json(R"({"pageWidth": 35.9})");
        QJsonObject noPoints = json(kTwoCurves);
        noPoints["ink"] = QJsonObject{{"numpoints", QJsonValue::Null}};
        plans["noNumpoints"] = noPoints;
        // A point count of 5 with no curves listed, so the stated number of points has no strokes
        // to belong to.
        plans["zeroCurves"] = json(R"({"ink": {"numpoints": 5}})");
        plans["twoCurves"] = json(kTwoCurves);
        QJsonObject negative = json(kTwoCurves);
        negative["ink"] = QJsonObject{{"numcurves", -1}};
        plans["negativeCurves"] = negative;
        QJsonObject longCounts = json(kTwoCurves);
        // Two counts take 8 bytes; the extra one makes 9. The values themselves, 2 and 1, are
        // right, so only the length can cause the refusal.
        longCounts["ink"] = QJsonObject{{"curvesnumpoints", int32Data({2, 1}, 1)}};
        plans["countsOneByteLong"] = longCounts;
        QJsonObject noWidths = json(kTwoCurves);
        noWidths["ink"] = QJsonObject{{"curveswidth", QJsonValue::Null}};
        plans["noWidths"] = noWidths;
        QJsonObject zeroCount = json(kTwoCurves);
        // The counts add up to the 3 points present, so a check of the sum alone would accept
        // them. What is wrong is the stroke with no points.
        zeroCount["ink"] = QJsonObject{{"curvesnumpoints", int32Data({3, 0})}};
        plans["zeroCount"] = zeroCount;
        QJsonObject badSum = json(kTwoCurves);
        // Here each count is positive but they add up to 2, while 3 points are stored.
        badSum["ink"] = QJsonObject{{"curvesnumpoints", int32Data({1, 1})}};
        plans["badSum"] = badSum;
        QJsonObject shortStyles = json(R"({"curves": [{"points": [[1, 2]], "style": 4}, {"points": [[5, 6]], "style": 5}]})");
        // One style byte for two curves. It replaces the styles 4 and 5 given in the plan.
        shortStyles["ink"] = QJsonObject{{"curvesstyles", bytesData("\x04")}};
        plans["shortStyles"] = shortStyles;
        // The first curve has 7 points and 3 widths, the second 2 points and 2 widths, following
        // onCurvePointCount. The whole list therefore holds 5 widths.
        const char *fractional = R"({"curves": [
            {"points": [[0, 0], [1, 1], [2, 2], [3, 3], [4, 4], [5, 5], [6, 6]], "fractionalWidths": [0, 1, 2]},
            {"points": [[7, 7], [8, 8]], "fractionalWidths": [3, 4]}]})";
        plans["fractional"] = json(fractional);
        QJsonObject fractionalNine = json(fractional);
        // Nine is the number of all points, 7 + 2, and not the 5 widths that the on-curve points
        // call for.
        fractionalNine["ink"] = QJsonObject{{"numfractionalwidths", 9}};
        plans["fractionalNine"] = fractionalNine;
        // The middle curve has a coordinate of 10000000 and a width entry of its own, 12. Distinct
        // values throughout make it visible if a later curve picks up a neighbour's entry.
        plans["farPoint"] = json(R"({"curves": [
            {"points": [[1, 1], [2, 2]], "width": 1, "fractionalWidths": [10, 11]},
            {"points": [[10000000, 1]], "width": 2, "fractionalWidths": [12]},
            {"points": [[3, 3], [4, 4]], "width": 3, "fractionalWidths": [13, 14]}]})");
        // Pictures a, e, f and g are kept. The others are skipped: b for its class, c for an
        // origin of three numbers, d for a width of 0. The crops of e, with zero width, and f,
        // with five numbers, are unusable, but that costs only the crop. The zIndex values of a
        // and g lie outside 32 bits.
        plans["images"] = json(R"({"images": [
            {"path": "a.png", "origin": [1, 2], "size": [3, 4], "class": "XYZImageMediaObject", "zIndex": 3000000000},
            {"path": "b.png", "origin": [1, 2], "size": [3, 4], "class": "VideoMediaObject"},
            {"path": "c.png", "originText": "{1, 2, 3}", "size": [3, 4]},
            {"path": "d.png", "origin": [1, 2], "size": [0, 4]},
            {"path": "e.png", "origin": [1, 2], "size": [3, 4], "cropText": "{{0, 0}, {0, 10}}"},
            {"path": "f.png", "origin": [1, 2], "size": [3, 4], "cropText": "{{0, 0}, {5, 10}, {1}}"},
            {"path": "g.png", "origin": [-1, -2], "size": [3, 4], "zIndex": -3000000000}]})");
        plans["textFallback"] = json(R"({"text": "", "backingText": "from the backing string"})");
        plans["text"] = json(R"({"text": "12345"})");
        plans["noRichText"] = json(R"({"noRichText": true})");
        plans["sharedMedia"] = json(R"({"sharedMedia": 20000,
            "sharedImage": {"path": "Images/a.png", "origin": [1, 2], "size": [3, 4]}})");
        plists = sessionPlists(plans);
        // A plan that produced no archive is caught here, before a test reads it as empty bytes.
        QCOMPARE(plists.size(), plans.size());
    }

    void basic()
    {
        const notability::Session s = session("basic");
        QCOMPARE(s.name, QStringLiteral("Bio"));
        QCOMPARE(s.creationDate, 86400.0);
        QCOMPARE(s.paperSize, QStringLiteral("letter"));
        QCOMPARE(s.paperOrientation, QStringLiteral("landscape"));
        QCOMPARE(s.lineStyle, QStringLiteral("grid:0.25"));
        QCOMPARE(s.paperIdentifier, QStringLiteral("Legacy:13"));
        QCOMPARE(s.pageWidth, 1190.56);
        QCOMPARE(s.highlighterBehindText, false);
        QCOMPARE(s.text, QStringLiteral("Hello"));
        QCOMPARE(s.pdfFileCount, 2);
        QCOMPARE(s.curves.size(), std::size_t(1));
        const notability::Curve &c = s.curves[0];
        QCOMPARE(int(c.style), 5);
        QCOMPARE(c.color, (std::vector<quint8>{1, 2, 3, 4}));
        QCOMPARE(c.width, 2.5);
        QCOMPARE(c.points, (std::vector<std::pair<double, double>>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
        QVERIFY(!c.fractionalWidths && !c.forces);
        QCOMPARE(s.images.size(), std::size_t(1));
        const notability::Image &i = s.images[0];
        QCOMPARE(i.path, QStringLiteral("Images/a.png"));
        QCOMPARE(std::vector<double>({i.x, i.y, i.width, i.height, i.rotation}),
                 (std::vector<double>{10, 20, 300, 200, 90}));
        QVERIFY(i.flippedHorizontally && !i.flippedVertically);
        QCOMPARE(i.zIndex, 3);
        QCOMPARE(i.cropRect, (std::vector<double>{1, 2, 30, 40}));
        QCOMPARE(s.skippedMediaObjects, 0);
        // Stated nowhere: highlighter lies behind, no page width.
        const notability::Session plain = session("zeroCurves");
        QVERIFY(plain.highlighterBehindText);
        // The plan's width of 35.9 is read as no width at all; the session still decodes.
        QVERIFY(!session("pageWidthTooSmall").pageWidth);
    }

    void ink()
    {
        // Missing or strokeless ink is a session without curves, not a failure.
        QVERIFY(session("noNumpoints").curves.empty());
        QVERIFY(session("zeroCurves").curves.empty());
        // Both caps are inclusive: 2 strokes and 3 points pass under caps of 2 and 3, and lowering
        // either by one is refused with its own message.
        QCOMPARE(session("twoCurves", {2, 3, 1, 1}).curves.size(), std::size_t(2));
        QCOMPARE(failure("twoCurves", {1, 3, 1, 1}), QStringLiteral("too many strokes"));
        QCOMPARE(failure("twoCurves", {2, 2, 1, 1}), QStringLiteral("too many points"));
        // A count of -1 must be refused as well; a check against the upper cap alone would let it
        // through.
        QCOMPARE(failure("negativeCurves"), QStringLiteral("too many strokes"));
        QCOMPARE(failure("countsOneByteLong"), QStringLiteral("the ink's arrays don't match its counts"));
        QCOMPARE(failure("noWidths"), QStringLiteral("the ink's arrays don't match its counts"));
        QCOMPARE(failure("zeroCount"), QStringLiteral("the strokes' point counts don't add up"));
        QCOMPARE(failure("badSum"), QStringLiteral("the strokes' point counts don't add up"));
        const notability::Session styles = session("shortStyles");
        // When the style array doesn't fit the curve count, none of it is used: the first curve
        // gets 3 too, although a byte 4 was there for it. Unlike a wrong widths array, this
        // doesn't refuse the session.
        QCOMPARE(int(styles.curves.at(0).style), 3);
        QCOMPARE(int(styles.curves.at(1).style), 3);
    }

    void widthsAndForcesFollowTheOnCurvePoints()
    {
        // A count of the form 3k + 1 is taken as a chain of cubic segments sharing end points,
        // giving k + 1: 7 gives 3 and 4 gives 2. Other counts, such as 2 and 5, are returned
        // unchanged.
        QCOMPARE(notability::onCurvePointCount(7), 3);
        QCOMPARE(notability::onCurvePointCount(2), 2);
        QCOMPARE(notability::onCurvePointCount(4), 2);
        QCOMPARE(notability::onCurvePointCount(5), 5);
        const notability::Session s = session("fractional");
        QCOMPARE(s.curves.at(0).fractionalWidths, (std::vector<double>{0, 1, 2}));
        // The second curve's values start after the 3 used by the first, not after its 7 points.
        QCOMPARE(s.curves.at(1).fractionalWidths, (std::vector<double>{3, 4}));
        QCOMPARE(s.curves.at(1).forces, (std::vector<double>{3, 4}));
        const notability::Session nine = session("fractionalNine");
        // A total that doesn't match leaves out widths and forces, but the curves themselves
        // remain.
        QVERIFY(!nine.curves.at(0).fractionalWidths && !nine.curves.at(0).forces);
    }

    void aCurveOutOfRangeIsDroppedAndTheRestStayInStep()
    {
        const notability::Session s = session("farPoint");
        QCOMPARE(s.curves.size(), std::size_t(2));
        // Index 1 is now the plan's third curve. Its widths are 13 and 14, so the dropped curve's
        // 12 was stepped over; without that step this curve would start at 12.
        QCOMPARE(s.curves[1].width, 3.0);
        QCOMPARE(s.curves[1].points, (std::vector<std::pair<double, double>>{{3, 3}, {4, 4}}));
        QCOMPARE(s.curves[1].fractionalWidths, (std::vector<double>{13, 14}));
    }

    void pictures()
    {
        const notability::Session s = session("images");
        QStringList paths;
        for (const notability::Image &image : s.images)
            paths.append(image.path);
        QCOMPARE(paths, (QStringList{"a.png", "e.png", "f.png", "g.png"}));
        QCOMPARE(s.skippedMediaObjects, 3);
        // 3000000000 is above the largest 32-bit value, 2147483647, and is clamped to it rather
        // than wrapped to a negative number, which would move the picture to the other end of the
        // stacking order.
        QCOMPARE(s.images[0].zIndex, std::numeric_limits<qint32>::max());
        QCOMPARE(s.images[3].zIndex, std::numeric_limits<qint32>::min());
        QVERIFY(!s.images[1].cropRect);
        QVERIFY(!s.images[2].cropRect);
        // Skipped elements don't use up the cap: seven are listed, four decode, and a cap of 4 is
        // enough.
        QCOMPARE(session("images", {1, 1, 4, 1}).images.size(), std::size_t(4));
        QCOMPARE(failure("images", {1, 1, 3, 1}), QStringLiteral("too many pictures"));
    }

    // Many elements naming one media object with many members: each look-up by key costs the
    // same however many members there are.
    void aSharedMediaObjectIsDecodedForEveryElement()
    {
        // The cap equals the number of elements, so the shared picture is counted 20000 times and
        // still fits.
        const notability::Session s = session("sharedMedia", {1, 1, 20000, 1});
        QCOMPARE(s.images.size(), std::size_t(20000));
        QCOMPARE(s.images.back().path, QStringLiteral("Images/a.png"));
    }

    // Elements naming the same objects again, in turn with others: each element counts as its
    // object decodes, a picture again each time it is named, a skipped object each time too.
    void mediaObjectsNamedAgainCountEachTime()
    {
        // Builds one media object with its members written inline. Members in extra are inserted
        // last and so replace a default of the same name; the third object uses this to get a
        // $class.
        const auto media = [](const char *path, const char *origin, const QJsonObject &extra = {}) {
            QJsonObject members{
                {"documentOrigin", str(QString::fromLatin1(origin))},
                {"unscaledContentSize", str("{3, 4}")},
                {"figure", dict({{"FigureBackgroundObjectKey",
                                  dict({{"kImageObjectSnapshotKey", dict({{"relativePath", str(QString::fromLatin1(path))}})}})}})}};
            for (auto it = extra.begin(); it != extra.end(); ++it)
                members.insert(it.key(), it.value());
            return dict(members);
        };
        // A uid is an index into this array: 1 is the session, 2 the rich text, 3 the element
        // list, 4 to 6 the media objects a, b and c, and 7 the class that makes c a skipped one.
        // Inserting an entry shifts the indexes after it, so the uids must be changed along with
        // it.
        const QByteArray bytes = keyedArchive(
            QJsonArray{str("$null"), dict({{"richText", uid(2)}}), dict({{"mediaObjects", uid(3)}}),
                       QJsonArray{uid(4), uid(5), uid(4), uid(6), uid(4), uid(6), uid(5)}, media("a.png", "{1, 2}"),
                       media("b.png", "{5, 6}"), media("c.png", "{7, 8}", {{"$class", uid(7)}}),
                       dict({{"$classname", str("VideoMediaObject")}})},
            {{"$0", uid(1)}});
        const notability::Session s = notability::decodeSession(bytes, {1, 1, 5, 1});
        QStringList paths;
        // Adding y to the path shows that a repeated picture brings its own origin along, not that
        // of the element before it.
        for (const notability::Image &image : s.images)
            paths.append(image.path + QStringLiteral("@%1").arg(image.y));
        // The list 4, 5, 4, 6, 4, 6, 5 reads a, b, a, c, a, c, b: five pictures in element order,
        // with c skipped twice.
        QCOMPARE(paths, (QStringList{"a.png@2", "b.png@6", "a.png@2", "a.png@2", "b.png@6"}));
        QCOMPARE(s.skippedMediaObjects, 2);
        // A cap of four refuses the fifth picture, b.png named again.
        QCOMPARE(failureOf(bytes, {1, 1, 4, 1}), QStringLiteral("too many pictures"));
    }

    void text()
    {
        // An empty string counts as no text, so the backing string is used.
        QCOMPARE(session("textFallback").text, QStringLiteral("from the backing string"));
        // The text cap is inclusive too: five characters pass under 5 and fail under 4.
        QCOMPARE(session("text", {1, 1, 1, 5}).text, QStringLiteral("12345"));
        QCOMPARE(failure("text", {1, 1, 1, 4}), QStringLiteral("too much text"));
    }

    void refusals()
    {
        QCOMPARE(failure("noRichText"), QStringLiteral("Session.plist has no richText"));
        // The refusals go from the outside in: not a binary property list, a valid list that is no
        // archive, no usable top object, and lastly a session object lacking its rich text.
        QCOMPARE(failureOf("garbage"), QStringLiteral("Session.plist isn't a keyed archive: not a binary property list"));
        QCOMPARE(failureOf(plistlibBytes(QJsonArray{})), QStringLiteral("Session.plist isn't a keyed archive: not a keyed archive"));
        QCOMPARE(failureOf(keyedArchive(QJsonArray{str("$null"), dict({})}, {{"other", uid(1)}})),
                 QStringLiteral("Session.plist has no session"));
        // The top entry exists but leads to a string, which is refused like a missing one.
        QCOMPARE(failureOf(keyedArchive(QJsonArray{str("$null"), str("x")}, {{"$0", uid(1)}})),
                 QStringLiteral("Session.plist has no session"));
        // "$0" is chosen over "root".
        QCOMPARE(failureOf(keyedArchive(QJsonArray{str("$null"), str("x"), dict({})}, {{"$0", uid(1)}, {"root", uid(2)}})),
                 QStringLiteral("Session.plist has no session"));
        // The reverse case: "$0" leads to an empty dictionary and "root" to a string. Getting as
        // far as the richText message shows which of them was followed.
        QCOMPARE(failureOf(keyedArchive(QJsonArray{str("$null"), dict({}), str("x")}, {{"$0", uid(1)}, {"root", uid(2)}})),
                 QStringLiteral("Session.plist has no richText"));
    }

    // Qt Test pairs this with parseNumbers() by the _data suffix and runs that slot once per row.
    // In rows with parsed false the numbers column is not compared.
    void parseNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QList<double>>("numbers");
        QTest::newRow("rectangle") << "{{10, 20}, {300, 200}}" << true << QList<double>{10, 20, 300, 200};
        QTest::newRow("point") << "{10, 20}" << true << QList<double>{10, 20};
        // Braces with nothing inside succeed with an empty list, whereas empty text fails, so
        // callers must check the count as well as the result.
        QTest::newRow("braces only") << "{}" << true << QList<double>{};
        QTest::newRow("decimals and signs") << "{-1.5, 2e3}" << true << QList<double>{-1.5, 2000};
        QTest::newRow("empty") << "" << false << QList<double>{};
        QTest::newRow("a word") << "{1, x}" << false << QList<double>{};
        // 1e999 is beyond the range of a double, and one such number rejects the whole text.
        QTest::newRow("infinite") << "{1e999, 1}" << false << QList<double>{};
        // As a number, 201 ones would be about 1.1e200, which a double can hold, so it is the
        // length that refuses this row. The next row shows that 200 is still accepted.
        QTest::newRow("201 bytes") << QString(201, u'1') << false << QList<double>{};
        QTest::newRow("200 bytes") << QString(200, u' ') << true << QList<double>{};
    }

    void parseNumbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, parsed);
        QFETCH(QList<double>, numbers);
        const std::optional<std::vector<double>> result = notability::parseNumbers(text);
        QCOMPARE(bool(result), parsed);
        if (result)
            QCOMPARE(QList<double>(result->begin(), result->end()), numbers);
    }
};

VELM_TEST_GUILESS_MAIN(TestSession)

#include "tst_session.moc"

} // namespace tst_session
