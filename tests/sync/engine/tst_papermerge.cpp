// Paper Notes merged page by page and object by object: key groups, point data that both sides
// moved, strokes cut or turned into shapes on one side, pages and objects matched by id with
// their order.

#include "sync/engine/mergeparts.h"
#include "tests/testmain.h"

#include "document/inkcodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

namespace tst_papermerge {

using namespace velm::merge;

namespace {

// The cut-stroke tests use this as the whole stroke's id. A piece's id is worked out from this
// text and the piece's range, as the last check in throughTheDocument spells out.
const QString rootId = QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d");

// A stroke of n points along x (x = 20 i, y = 0), inline.
QJsonObject stroke(const QString &id, int n, const QJsonObject &extra = {})
{
    // Three channels: x, y, and a third that simply holds the point's index. The "ch" attribute
    // below carries the same "t" as this channel string, so the two have to change together.
    velm::paper::Points points{QStringLiteral("t"), std::vector<std::vector<qint32>>(3)};
    for (int i = 0; i < n; ++i) {
        points.channels[0].push_back(20 * i);
        points.channels[1].push_back(0);
        points.channels[2].push_back(i);
    }
    // The box is in units 20 times coarser than the point channels: with n = 5 the last point has
    // x = 80 while the box ends at 4.
    QJsonObject attrs{{"id", id},
                      {"n", n},
                      {"ch", "t"},
                      {"pts", velm::ink::toBase64(*velm::ink::encodePoints(points))},
                      {"box", QJsonArray{0, 0, n - 1, 0}},
                      {"color", "#000000"},
                      {"width", 2}};
    // Extras go in last, so they replace a default of the same name, for example another colour.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        attrs.insert(it.key(), it.value());
    return QJsonObject{{"type", "inkStroke"}, {"attrs", attrs}};
}

QJsonObject attrsOf(const QJsonValue &node)
{
    return node.toObject().value("attrs").toObject();
}

// Gives a changed copy and leaves the node passed in as it was. A null value in changes means
// "remove this key", so a row can turn an inline stroke into a chunked one in a single call; it
// also means this helper can't store a null. The attrs object is put back even if nothing is left
// in it.
QJsonObject withAttrs(QJsonValue node, const QJsonObject &changes)
{
    QJsonObject object = node.toObject();
    QJsonObject attrs = object.value("attrs").toObject();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            attrs.remove(it.key());
        else
            attrs.insert(it.key(), it.value());
    }
    object.insert("attrs", attrs);
    return object;
}

// The piece of the stroke covering from..to, as the eraser makes it.
QJsonObject piece(const QJsonObject &whole, double from, double to, const QJsonObject &extra = {})
{
    // The range is in point indexes and may be fractional: 4.5 ends halfway between points 4 and
    // 5. The cut gets the whole stroke's own id, so an expected piece built here has the id that
    // the merge must arrive at by itself.
    const auto attrs = strokePiece(attrsOf(whole), attrsOf(whole).value("id").toString(), from, to);
    // A range that yields no piece is a mistake in the test data, not a merge result, so the run
    // is aborted instead of comparing against something empty.
    if (!attrs)
        qFatal("no piece %f..%f", from, to);
    return withAttrs(QJsonObject{{"type", "inkStroke"}, {"attrs", *attrs}}, extra);
}

QJsonObject page(const QString &id, const NodeList &objects, const QJsonObject &extra = {})
{
    QJsonObject attrs{{"id", id}, {"w", 600}, {"h", 800}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        attrs.insert(it.key(), it.value());
    QJsonObject out{{"type", "paperPage"}, {"attrs", attrs}};
    // An empty page has no "content" key at all. Comparisons are on exact JSON, so the merge has
    // to leave the key out as well; an empty array would not compare equal.
    if (!objects.empty())
        out.insert("content", toArray(objects));
    return out;
}

QJsonObject paper(const NodeList &pages)
{
    return QJsonObject{{"type", "paper"}, {"attrs", QJsonObject{{"id", "paper"}}}, {"content", toArray(pages)}};
}

// The objects of the merged paper's first page.
NodeList firstPageObjects(const QJsonValue &merged)
{
    // Needs a merged paper with at least one page, so callers check the merge result first. Rows
    // that expect no pieces left count on a page without content giving an empty list.
    return arrayItems(member(arrayItems(member(merged, "content")).at(0), "content"));
}

// The value is empty when the merge gave up as a whole. That is different from a merge that
// succeeded with clashes, which has a value and a count above zero.
struct PaperResult {
    std::optional<QJsonValue> value;
    int overlaps = 0;
};

PaperResult mergeOnePage(const NodeList &base, const NodeList &local, const NodeList &remote)
{
    // A new context for each call, so the count starts from zero. The page's own attributes are
    // the same on all three sides, which leaves the objects as the only source of overlaps.
    Context context;
    PaperResult out;
    out.value = mergePaper(paper({page("p", base)}), paper({page("p", local)}), paper({page("p", remote)}), context);
    out.overlaps = context.overlaps;
    return out;
}

QJsonObject image(const QString &id, const QJsonObject &extra = {})
{
    QJsonObject attrs{{"id", id}, {"resourceId", "r1"}, {"x", 10}, {"y", 20}, {"w", 100}, {"h", 50}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        attrs.insert(it.key(), it.value());
    return QJsonObject{{"type", "paperImage"}, {"attrs", attrs}};
}

// An object without an id shows up as "?" instead of being skipped, so the list keeps its length
// and a missing id fails the comparison visibly.
QStringList idsOf(const NodeList &list)
{
    QStringList out;
    for (const QJsonValue &node : list)
        out.append(attrId(node).value_or(QStringLiteral("?")));
    return out;
}

} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The cases go from single objects through one page to whole papers and a document,
// and end with random pages. Expected values are compared as exact JSON, so keys that should be
// gone must be absent. An overlaps value of 1 marks a clash in which one side's change gave way; 0
// means that the changes fitted together or a fixed rule settled them.
class TestPaperMerge : public QObject {
    Q_OBJECT

private slots:
    // Each row is one object on its three sides. The row names matter to the code: attributes()
    // looks for words in them to decide which rows are also merged with the sides exchanged.
    void attributes_data()
    {
        QTest::addColumn<QJsonObject>("base");
        QTest::addColumn<QJsonObject>("local");
        QTest::addColumn<QJsonObject>("remote");
        QTest::addColumn<QJsonObject>("expected");
        QTest::addColumn<int>("overlaps");

        const QJsonObject s = stroke("s", 3);
        // Colour and width are separate groups, so a change to each from different sides is kept
        // without an overlap.
        QTest::newRow("recoloured here, width there")
            << s << withAttrs(s, {{"color", "#ff0000"}}) << withAttrs(s, {{"width", 5}})
            << withAttrs(s, {{"color", "#ff0000"}, {"width", 5}}) << 0;
        QTest::newRow("recoloured on both sides")
            << s << withAttrs(s, {{"color", "#ff0000"}}) << withAttrs(s, {{"color", "#00ff00"}})
            << withAttrs(s, {{"color", "#ff0000"}}) << 1;
        // The points move from the inline "pts" to an "ink" pair of chunk id and entry number.
        // Only where they are stored changes, so remote's colour is added to local's new location
        // with no clash.
        const QJsonObject inChunk = withAttrs(s, {{"pts", QJsonValue::Null}, {"ink", QJsonArray{"chunk", 5}}});
        QTest::newRow("points into a chunk here, recoloured there")
            << s << inChunk << withAttrs(s, {{"color", "#ff0000"}}) << withAttrs(inChunk, {{"color", "#ff0000"}}) << 0;
        // "another" sorts before "chunk", so remote's location is expected although local usually
        // wins. Choosing by id and not by side lets both devices reach the same answer.
        const QJsonObject remoteChunk = withAttrs(s, {{"pts", QJsonValue::Null}, {"ink", QJsonArray{"another", 9}}});
        QTest::newRow("different chunks settle on the smaller id")
            << s << withAttrs(s, {{"pts", QJsonValue::Null}, {"ink", QJsonArray{"chunk", 5}}}) << remoteChunk
            << remoteChunk << 0;
        // With the same chunk on both sides the entry number decides: 3 is below 5, so remote's
        // pair is taken.
        QTest::newRow("one chunk, smaller entry there")
            << s << inChunk << withAttrs(s, {{"pts", QJsonValue::Null}, {"ink", QJsonArray{"chunk", 3}}})
            << withAttrs(s, {{"pts", QJsonValue::Null}, {"ink", QJsonArray{"chunk", 3}}}) << 0;
        // The ink pairs are identical here, so the smaller entry can't decide, and local's
        // differing box is expected. The result depends on which side is local, which is why
        // attributes() leaves this row out of the exchanged merge.
        QTest::newRow("one chunk, equal entries")
            << s << withAttrs(inChunk, {{"box", QJsonArray{1, 1, 1, 1}}}) << inChunk
            << withAttrs(inChunk, {{"box", QJsonArray{1, 1, 1, 1}}}) << 0;
        // Local has 4 points and remote still has 3, so these are no longer two locations of the
        // same points. Local's stroke stands whole and the clash is counted.
        QTest::newRow("point data with different counts")
            << s << stroke("s", 4) << withAttrs(s, {{"pts", QJsonValue::Null}, {"ink", QJsonArray{"chunk", 1}}})
            << stroke("s", 4) << 1;
        // The two sides now have different node types under one id, so their attributes aren't
        // combined: local's shape is taken as it is and remote's width 4 is lost, at the cost of
        // one overlap. Compare turnedIntoAShapeHere, where the shape has its own id and keeps its
        // source stroke.
        const QJsonObject shape{{"type", "paperShape"}, {"attrs", QJsonObject{{"id", "s"}, {"shape", "line"}}}};
        QTest::newRow("turned into a shape here, kept a stroke there")
            << s << shape << withAttrs(s, {{"width", 4}}) << shape << 1;
        // For a type the merge has no key groups for, the attributes count as one unit. Local
        // changes k and remote adds j, which are different keys, yet local's set is taken whole
        // and j is dropped with one overlap.
        const QJsonObject other{{"type", "sticker"}, {"attrs", QJsonObject{{"id", "s"}, {"k", 1}}}};
        QTest::newRow("unknown object type")
            << other << withAttrs(other, {{"k", 2}}) << withAttrs(other, {{"j", 2}}) << withAttrs(other, {{"k", 2}})
            << 1;
        // Position and size form one group. Local's x = 30, y = 40 stand together with the old 100
        // by 50, and remote's 200 by 90 is dropped, so the result is never a mix that neither side
        // saw.
        const QJsonObject picture = image("i");
        QTest::newRow("moved here, resized there")
            << picture << withAttrs(picture, {{"x", 30}, {"y", 40}}) << withAttrs(picture, {{"w", 200}, {"h", 90}})
            << withAttrs(picture, {{"x", 30}, {"y", 40}}) << 1;
        // The picture shown is outside the geometry group, so the move and the new resource are
        // both kept.
        QTest::newRow("moved here, other picture there")
            << picture << withAttrs(picture, {{"x", 30}, {"y", 40}}) << withAttrs(picture, {{"resourceId", "r2"}})
            << withAttrs(picture, {{"x", 30}, {"y", 40}, {"resourceId", "r2"}}) << 0;
        // Local removes a and id, remote removes b, and nothing remains. The node must then lose
        // its "attrs" key altogether, not keep an empty object.
        const QJsonObject bare{{"type", "paperShape"}, {"attrs", QJsonObject{{"id", "s"}, {"a", 1}, {"b", 1}}}};
        QTest::newRow("attrs emptied")
            << bare << withAttrs(bare, {{"a", QJsonValue::Null}, {"id", QJsonValue::Null}})
            << withAttrs(bare, {{"b", QJsonValue::Null}}) << QJsonObject{{"type", "paperShape"}} << 0;
    }
    void attributes()
    {
        QFETCH(QJsonObject, base);
        QFETCH(QJsonObject, local);
        QFETCH(QJsonObject, remote);
        QFETCH(QJsonObject, expected);
        QFETCH(int, overlaps);
        Context context;
        // Calls the object merge directly, without any matching by id, so the row whose id is
        // removed can be tested as well.
        const auto merged = mergePaperObject(base, local, remote, context);
        QVERIFY(merged);
        QCOMPARE(*merged, QJsonValue(expected));
        QCOMPARE(context.overlaps, overlaps);
        // The sides exchanged settle point data the same way.
        const QByteArray tag = QTest::currentDataTag();
        // Of the rows above, two pass this filter: "different chunks settle on the smaller id" and
        // "one chunk, smaller entry there". The others either don't mention a chunk or have a
        // result that isn't checked for both directions. Renaming a row can add it to this check
        // or silently take it out.
        if (tag.contains("chunk") && !tag.contains("recoloured") && !tag.contains("equal")) {
            Context swapped;
            QCOMPARE(*mergePaperObject(base, remote, local, swapped), QJsonValue(expected));
        }
    }

    void pageSize()
    {
        Context context;
        const auto merged = mergePage(page("p", {}), page("p", {}, {{"w", 700}}), page("p", {}, {{"h", 900}}), {}, {},
                                      context);
        QVERIFY(merged);
        // Width and height are one group: local's 700 is kept with the old height 800, and
        // remote's 900 is dropped and counted.
        QCOMPARE(attrsOf(*merged), (QJsonObject{{"id", "p"}, {"w", 700}, {"h", 800}}));
        QCOMPARE(context.overlaps, 1);
        QVERIFY(!merged->toObject().contains("content"));
    }

    // Local cut the stroke while remote edited the whole of it. The first and last rows expect
    // remote's edit on both pieces. In the middle row both pieces were recoloured here too, so
    // local's colour stays, and the clash counts once for the stroke, not once per piece.
    void erasedHereEditedThere_data()
    {
        QTest::addColumn<QJsonObject>("localExtra");  // added to local's pieces
        QTest::addColumn<QJsonObject>("remoteEdit");  // the whole stroke's edit there
        QTest::addColumn<QJsonObject>("expectedExtra");
        QTest::addColumn<int>("overlaps");
        QTest::newRow("recoloured there") << QJsonObject{} << QJsonObject{{"color", "#ff0000"}}
                                          << QJsonObject{{"color", "#ff0000"}} << 0;
        QTest::newRow("pieces recoloured here too") << QJsonObject{{"color", "#00ff00"}} << QJsonObject{{"color", "#ff0000"}}
                                                    << QJsonObject{{"color", "#00ff00"}} << 1;
        QTest::newRow("moved there") << QJsonObject{} << QJsonObject{{"m", QJsonArray{1, 0, 0, 1, 10, 0}}}
                                     << QJsonObject{{"m", QJsonArray{1, 0, 0, 1, 10, 0}}} << 0;
    }
    void erasedHereEditedThere()
    {
        QFETCH(QJsonObject, localExtra);
        QFETCH(QJsonObject, remoteEdit);
        QFETCH(QJsonObject, expectedExtra);
        QFETCH(int, overlaps);
        // The 21 points have indexes 0 to 20. The eraser took out 4.5 to 7.2, leaving two pieces
        // with ids of their own, while remote still has the whole stroke under rootId. The merge
        // has to see that the pieces come from that stroke; otherwise the whole would come back
        // next to them or remote's edit would be lost.
        const QJsonObject s = stroke(rootId, 21);
        const NodeList localPieces{piece(s, 0, 4.5, localExtra), piece(s, 7.2, 20, localExtra)};
        const auto merged = mergeOnePage({s}, localPieces, {withAttrs(s, remoteEdit)});
        QVERIFY(merged.value);
        const NodeList expected{withAttrs(localPieces[0], expectedExtra), withAttrs(localPieces[1], expectedExtra)};
        QCOMPARE(firstPageObjects(*merged.value), expected);
        QCOMPARE(merged.overlaps, overlaps);
    }

    // The mirror of the previous case: the cut comes from remote. Local's whole stroke must give
    // way to remote's two pieces, each with local's new width.
    void erasedThereWidenedHere()
    {
        const QJsonObject s = stroke(rootId, 21);
        const NodeList remotePieces{piece(s, 2, 9), piece(s, 12, 20)};
        const auto merged = mergeOnePage({s}, {withAttrs(s, {{"width", 6}})}, remotePieces);
        QVERIFY(merged.value);
        QCOMPARE(firstPageObjects(*merged.value),
                 (NodeList{withAttrs(remotePieces[0], {{"width", 6}}), withAttrs(remotePieces[1], {{"width", 6}})}));
        QCOMPARE(merged.overlaps, 0);
    }

    // What survives is what both sides kept, so the expected ranges are intersections: 0 to 10 and
    // 5 to 20 leave 5 to 10. Ranges 0 to 5 and 5 to 9 share only a point, and 0 to 5.3 with 5 to 9
    // share just 0.3, which is too short to remain as a piece.
    void erasedOnBothSides_data()
    {
        QTest::addColumn<QList<double>>("local");  // from, to pairs of local's pieces
        QTest::addColumn<QList<double>>("remote");
        QTest::addColumn<QList<double>>("expected");
        QTest::addColumn<int>("overlaps");
        QTest::newRow("overlapping kept ranges") << QList<double>{0, 10} << QList<double>{5, 20} << QList<double>{5, 10}
                                                 << 0;
        QTest::newRow("the same pieces") << QList<double>{0, 4, 8, 20} << QList<double>{0, 4, 8, 20}
                                         << QList<double>{0, 4, 8, 20} << 0;
        QTest::newRow("kept ranges only touch") << QList<double>{0, 5} << QList<double>{5, 9} << QList<double>{} << 0;
        QTest::newRow("overlap under half a point") << QList<double>{0, 5.3} << QList<double>{5, 9} << QList<double>{}
                                                    << 0;
        // Local's ranges 2 to 6 and 4 to 8 both cover 4 to 6, which plain erasing of one stroke
        // can't produce. No intersection is made: local's pieces stand as they are and one overlap
        // is counted.
        QTest::newRow("local's pieces overlap each other")
            << QList<double>{2, 6, 4, 8} << QList<double>{0, 10} << QList<double>{2, 6, 4, 8} << 1;
    }
    void erasedOnBothSides()
    {
        QFETCH(QList<double>, local);
        QFETCH(QList<double>, remote);
        QFETCH(QList<double>, expected);
        QFETCH(int, overlaps);
        const QJsonObject s = stroke(rootId, 21);
        // Reads the flat list two numbers at a time, so {0, 4, 8, 20} becomes the pieces 0 to 4
        // and 8 to 20. The expected pieces are cut straight from the whole stroke. A merged piece
        // must therefore have the same id and points as one cut in a single step, however the two
        // sides came to it.
        const auto pieces = [&](const QList<double> &ranges) {
            NodeList out;
            for (qsizetype i = 0; i + 1 < ranges.size(); i += 2)
                out.push_back(piece(s, ranges[i], ranges[i + 1]));
            return out;
        };
        // Each side merging as local gives the same pieces, ids included.
        for (const bool swapped : {false, true}) {
            const auto merged = swapped ? mergeOnePage({s}, pieces(remote), pieces(local))
                                        : mergeOnePage({s}, pieces(local), pieces(remote));
            if (swapped && overlaps > 0)
                continue; // local's pieces stand, so the sides differ there
            QVERIFY(merged.value);
            QCOMPARE(firstPageObjects(*merged.value), pieces(expected));
            QCOMPARE(merged.overlaps, overlaps);
        }
    }

    void erasedHereDeletedOrMovedThere()
    {
        const QJsonObject s = stroke(rootId, 21);
        const QJsonObject other = stroke("o", 3);
        const NodeList localPieces{piece(s, 0, 5)};
        // Only "new" remains: remote deleted the stroke, so local's piece of it goes too, and "o"
        // was deleted here and left unchanged there. Erasing part of a stroke doesn't save it from
        // a deletion, unlike an edit to the whole stroke in deletedHereEditedThere.
        const auto deleted = mergeOnePage({s, other}, localPieces, {other, stroke("new", 2)});
        QVERIFY(deleted.value);
        QCOMPARE(idsOf(firstPageObjects(*deleted.value)), QStringList{"new"});
        // Moved to another page there: this page's merge can't follow it.
        Context context;
        // Remote has the stroke on page q while local cut it on page p. The merge must return
        // nothing here; a value would have to lose either the cut or the move.
        const QJsonObject base = paper({page("p", {s}), page("q", {})});
        const QJsonObject local = paper({page("p", localPieces), page("q", {})});
        const QJsonObject remote = paper({page("p", {stroke("x", 2)}), page("q", {s})});
        QVERIFY(!mergePaper(base, local, remote, context));
    }

    // An edit of the stroke there has to reach two places: the shape drawn from it here and the
    // stroke attributes kept inside the shape as sourceInk. When the shape was recoloured here
    // too, it keeps local's green while sourceInk still takes remote's red, with one overlap.
    void turnedIntoAShapeHere_data()
    {
        QTest::addColumn<QJsonObject>("shapeExtra");
        QTest::addColumn<QJsonObject>("remoteEdit");
        QTest::addColumn<QJsonObject>("expectedShape");   // changes to the shape's attrs
        QTest::addColumn<QJsonObject>("expectedSource");  // changes to its sourceInk
        QTest::addColumn<int>("overlaps");
        QTest::newRow("recoloured there") << QJsonObject{} << QJsonObject{{"color", "#ff0000"}}
                                          << QJsonObject{{"color", "#ff0000"}} << QJsonObject{{"color", "#ff0000"}}
                                          << 0;
        QTest::newRow("shape recoloured here too")
            << QJsonObject{{"color", "#00ff00"}} << QJsonObject{{"color", "#ff0000"}}
            << QJsonObject{{"color", "#00ff00"}} << QJsonObject{{"color", "#ff0000"}} << 1;
        // The move is by 10 along x, so the shape's points go from 0 to 10 and from 40 to 50. The
        // second point starts out as [40, 5, 9] and is expected as [50, 5]: a moved point is
        // written with x and y only. The kept source stroke gets the matrix and its points stay as
        // they are.
        QTest::newRow("moved there")
            << QJsonObject{} << QJsonObject{{"m", QJsonArray{1, 0, 0, 1, 10, 0}}}
            << QJsonObject{{"pts", QJsonArray{QJsonArray{10, 0}, QJsonArray{50, 5}}}}
            << QJsonObject{{"m", QJsonArray{1, 0, 0, 1, 10, 0}}} << 0;
    }
    void turnedIntoAShapeHere()
    {
        QFETCH(QJsonObject, shapeExtra);
        QFETCH(QJsonObject, remoteEdit);
        QFETCH(QJsonObject, expectedShape);
        QFETCH(QJsonObject, expectedSource);
        QFETCH(int, overlaps);
        const QJsonObject s = stroke(rootId, 5);
        // The shape has an id of its own, so the stroke's id inside sourceInk is what ties it to
        // the stroke that remote edited.
        QJsonObject shapeAttrs{{"id", "shape"},
                               {"shape", "line"},
                               {"color", "#000000"},
                               {"width", 2},
                               {"pts", QJsonArray{QJsonArray{0, 0}, QJsonArray{40, 5, 9}}},
                               {"sourceInk", attrsOf(s)}};
        for (auto it = shapeExtra.begin(); it != shapeExtra.end(); ++it)
            shapeAttrs.insert(it.key(), it.value());
        const QJsonObject shape{{"type", "paperShape"}, {"attrs", shapeAttrs}};
        const auto merged = mergeOnePage({s}, {shape}, {withAttrs(s, remoteEdit)});
        QVERIFY(merged.value);
        QJsonObject expected = withAttrs(shape, expectedShape);
        // withAttrs replaces a top-level value whole and doesn't reach into nested objects, so the
        // changed sourceInk is built completely before it is put in.
        QJsonObject source = attrsOf(s);
        for (auto it = expectedSource.begin(); it != expectedSource.end(); ++it)
            source.insert(it.key(), it.value());
        expected = withAttrs(expected, {{"sourceInk", source}});
        QCOMPARE(firstPageObjects(*merged.value), NodeList{expected});
        QCOMPARE(merged.overlaps, overlaps);
    }

    void deletedHereEditedThere()
    {
        const QJsonObject s = stroke(rootId, 5);
        const QJsonObject keep = stroke("k", 2);
        // Only moved into a chunk there: the deletion stands.
        const auto chunked = mergeOnePage(
            {s, keep}, {keep}, {withAttrs(s, {{"pts", QJsonValue::Null}, {"ink", QJsonArray{"c", 0}}}), keep});
        QVERIFY(chunked.value);
        QCOMPARE(idsOf(firstPageObjects(*chunked.value)), QStringList{"k"});
        // Recoloured there: the edit wins over the deletion.
        const QJsonObject red = withAttrs(s, {{"color", "#ff0000"}});
        // The stroke comes back in front of "k", where it was, and not at the end of the page. An
        // edit that wins over a deletion is not counted as an overlap.
        const auto recoloured = mergeOnePage({s, keep}, {keep}, {red, keep});
        QVERIFY(recoloured.value);
        QCOMPARE(firstPageObjects(*recoloured.value), (NodeList{red, keep}));
        QCOMPARE(recoloured.overlaps, 0);
    }

    void pages_data()
    {
        QTest::addColumn<QStringList>("base");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("overlaps");
        // Local's new page follows the page it followed there, which remote moved to the front.
        QTest::newRow("remote reorders") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c", "l"}
                                         << QStringList{"c", "a", "b"} << QStringList{"c", "l", "a", "b"} << 0;
        // Two different orders can't both hold, so local's order stands and the clash is counted.
        QTest::newRow("both reorder differently") << QStringList{"a", "b", "c"} << QStringList{"b", "a", "c"}
                                                  << QStringList{"a", "c", "b"} << QStringList{"b", "a", "c"} << 1;
        // The same new order on both sides is no clash, and remote's extra page stays behind the
        // "a" it follows there.
        QTest::newRow("both reorder alike") << QStringList{"a", "b", "c"} << QStringList{"c", "b", "a"}
                                            << QStringList{"c", "b", "a", "r"} << QStringList{"c", "b", "a", "r"} << 0;
        // Both new pages follow p1. Local's comes first and remote's after it, and both are kept.
        QTest::newRow("insertions at one place") << QStringList{"p1", "p2"} << QStringList{"p1", "l1", "p2"}
                                                 << QStringList{"p1", "r1", "p2"} << QStringList{"p1", "l1", "r1", "p2"}
                                                 << 0;
        // Remote didn't touch b, so its deletion stands. The new page r followed b there; with b
        // gone it comes after a.
        QTest::newRow("deleted here, unchanged there") << QStringList{"a", "b"} << QStringList{"a"}
                                                       << QStringList{"a", "b", "r"} << QStringList{"a", "r"} << 0;
    }
    void pages()
    {
        QFETCH(QStringList, base);
        QFETCH(QStringList, local);
        QFETCH(QStringList, remote);
        QFETCH(QStringList, expected);
        QFETCH(int, overlaps);
        // The pages are empty and differ in their ids alone, so the rows test matching and order
        // and nothing else.
        const auto pagesOf = [](const QStringList &ids) {
            NodeList out;
            for (const QString &id : ids)
                out.push_back(page(id, {}));
            return out;
        };
        Context context;
        const auto merged = mergePaper(paper(pagesOf(base)), paper(pagesOf(local)), paper(pagesOf(remote)), context);
        QVERIFY(merged);
        QCOMPARE(idsOf(arrayItems(member(*merged, "content"))), expected);
        QCOMPARE(context.overlaps, overlaps);
    }

    // The base is always pages a and b. In rows with merged false, the last two columns are unused
    // because pagesById() returns before it reads the result.
    void pagesById_data()
    {
        QTest::addColumn<QJsonObject>("local");
        QTest::addColumn<QJsonObject>("remote");
        QTest::addColumn<bool>("merged");
        QTest::addColumn<int>("overlaps");
        QTest::addColumn<QStringList>("expected");
        const QJsonObject a = page("a", {});
        const QJsonObject b = page("b", {});
        const QJsonObject bChanged = page("b", {}, {{"w", 300}});
        QTest::newRow("added alike on both sides") << paper({a, b, page("n", {})}) << paper({a, b, page("n", {}), page("x", {})})
                                                   << true << 0 << QStringList{"a", "b", "n", "x"};
        // Both sides added a page n, one with width 1. It must appear once, with the clash
        // counted; which width is kept isn't checked here, as only ids are compared.
        QTest::newRow("added differently on both sides")
            << paper({a, b, page("n", {})}) << paper({a, b, page("n", {}, {{"w", 1}})}) << true << 1
            << QStringList{"a", "b", "n"};
        // A page changed there wins over its deletion here, without an overlap, just as a
        // recoloured stroke does.
        QTest::newRow("deleted here, changed there") << paper({a}) << paper({a, bChanged}) << true << 0
                                                     << QStringList{"a", "b"};
        // Pages are matched by id, so a page without one makes the whole merge return nothing. The
        // next row expects the same for an id that occurs twice, where the match would be
        // ambiguous.
        QTest::newRow("a page without id") << paper({a, QJsonObject{{"type", "paperPage"}}}) << paper({a, b}) << false
                                           << 0 << QStringList{};
        QTest::newRow("an id twice") << paper({a, b, page("a", {})}) << paper({a, bChanged}) << false << 0
                                     << QStringList{};
    }
    void pagesById()
    {
        QFETCH(QJsonObject, local);
        QFETCH(QJsonObject, remote);
        QFETCH(bool, merged);
        QFETCH(int, overlaps);
        QFETCH(QStringList, expected);
        Context context;
        const auto result = mergePaper(paper({page("a", {}), page("b", {})}), local, remote, context);
        QCOMPARE(result.has_value(), merged);
        if (!result)
            return;
        QCOMPARE(idsOf(arrayItems(member(*result, "content"))), expected);
        QCOMPARE(context.overlaps, overlaps);
    }

    void paperAttrsEmptied()
    {
        QJsonObject base = paper({page("a", {})});
        // Replaces the attrs set by paper(). Local then drops k and remote drops j, so both
        // removals together leave nothing, and the paper node must lose its "attrs" key as a
        // single object does in attributes().
        base.insert("attrs", QJsonObject{{"k", 1}, {"j", 1}});
        QJsonObject local = base;
        local.insert("attrs", QJsonObject{{"j", 1}});
        QJsonObject remote = paper({page("a", {}), page("b", {})});
        remote.insert("attrs", QJsonObject{{"k", 1}});
        Context context;
        const auto merged = mergePaper(base, local, remote, context);
        QVERIFY(merged);
        QVERIFY(!merged->toObject().contains("attrs"));
        QCOMPARE(idsOf(arrayItems(member(*merged, "content"))), (QStringList{"a", "b"}));
    }

    void textBoxes()
    {
        const auto box = [](const QString &first, const QString &second) {
            const auto p = [](const QString &t) {
                return QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", t}}}}};
            };
            return QJsonObject{{"type", "paperText"},
                               {"attrs", QJsonObject{{"id", "t"}, {"x", 1}, {"y", 1}, {"w", 9}, {"h", 9}}},
                               {"content", QJsonArray{p(first), p(second)}}};
        };
        // Each side edits another paragraph of the same box, so the content is merged paragraph by
        // paragraph and both edits are kept.
        const auto merged = mergeOnePage({box("one", "two")}, {box("one!", "two")}, {box("one", "two?")});
        QVERIFY(merged.value);
        QCOMPARE(firstPageObjects(*merged.value), NodeList{box("one!", "two?")});
        QCOMPARE(merged.overlaps, 0);
        // Content that can't be aligned fails the whole merge.
        QJsonObject huge = box("a", "b");
        QJsonArray many;
        for (int i = 0; i < 2100; ++i)
            many.append(QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QString::number(i)}}}}});
        huge.insert("content", many);
        QJsonObject other = huge;
        QJsonArray others;
        for (int i = 0; i < 2100; ++i)
            others.append(QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QStringLiteral("x%1").arg(i)}}}}});
        other.insert("content", others);
        QVERIFY(!mergeOnePage({huge}, {other}, {withAttrs(huge, {{"x", 5}})}).value);
    }

    void objectsWithoutIds()
    {
        // One call has an object without an id, the other the same id twice. Remote has a change
        // of its own in both, so the answer can't simply be local's page taken over.
        const QJsonObject s = stroke("s", 3);
        QVERIFY(!mergeOnePage({s}, {s, QJsonObject{{"type", "inkStroke"}}}, {withAttrs(s, {{"width", 3}})}).value);
        QVERIFY(!mergeOnePage({s}, {s, s}, {withAttrs(s, {{"width", 3}})}).value);
    }

    // The point data must go from a stroke and also from the stroke kept in a shape's sourceInk,
    // while the point count n stays. A value that isn't a node, such as the number 3, comes back
    // unchanged.
    void withoutPointDataForms()
    {
        const QJsonObject s = stroke("s", 3);
        const QJsonObject shape{{"type", "paperShape"}, {"attrs", QJsonObject{{"id", "h"}, {"sourceInk", attrsOf(s)}}}};
        const QJsonObject form = withoutPointData(page("p", {s, shape})).toObject();
        const NodeList objects = arrayItems(form.value("content"));
        QVERIFY(!attrsOf(objects[0]).contains("pts"));
        QVERIFY(attrsOf(objects[0]).contains("n"));
        QVERIFY(!attrsOf(objects[1]).value("sourceInk").toObject().contains("pts"));
        QCOMPARE(withoutPointData(QJsonValue(3)), QJsonValue(3));
    }

    // A note's paper node merged through the document merge; local and remote exchanged give the
    // same pieces for a stroke erased on both sides.
    void throughTheDocument()
    {
        const QJsonObject s = stroke(rootId, 21);
        const auto docOf = [](const QJsonObject &p) { return QJsonObject{{"type", "doc"}, {"content", QJsonArray{p}}}; };
        const QJsonObject base = docOf(paper({page("p", {s})}));
        const QJsonObject local = docOf(paper({page("p", {piece(s, 0, 10)})}));
        const QJsonObject remote = docOf(paper({page("p", {piece(s, 5, 20)})}));
        Context context;
        // Starts from the document node, so this also checks that the general merge hands a paper
        // node on to the paper merge.
        const auto merged = mergeNode(base, local, remote, context);
        QVERIFY(merged);
        // Steps down three levels: the document's first node is the paper, its first child the
        // page, and that page's content the objects.
        const NodeList objects = arrayItems(member(arrayItems(member(arrayItems(member(*merged, "content")).at(0), "content")).at(0), "content"));
        QCOMPARE(objects, NodeList{piece(s, 5, 10)});
        // The piece's name is the root stroke's id, then from and to in millionths of a point: 5
        // to 10 becomes "5000000 10000000". It is written out here so that a change to the scheme
        // fails the test; pieces made on two devices match only while both name them the same way.
        QCOMPARE(attrsOf(objects[0]).value("id").toString(),
                 nameBasedId(QStringLiteral("6f0c2a4e-93d1-5b7a-8e25-1c4d7f9b3a60"), rootId + " 5000000 10000000"));
    }

    // Seeded random pages: (b, b, x) and (b, x, b) give x, (b, x, x) gives x with no overlap, and
    // a merge of two edits gives the same answer each time.
    void randomPaperProperties()
    {
        // The fixed seed gives the same pages on every run, so a failure can be repeated. Adding
        // or removing a draw anywhere shifts all the pages after it.
        QRandomGenerator random(1234);
        // Counts on through all rounds, so no id is used twice and objects added by the two edits
        // can't be taken for each other.
        int next = 0;
        const auto randomObject = [&]() -> QJsonObject {
            const QString id = QStringLiteral("o%1").arg(next++);
            if (random.bounded(3) == 0)
                return image(id, {{"x", random.bounded(100)}});
            return stroke(id, random.bounded(2, 12), {{"color", random.bounded(2) ? "#000000" : "#ff0000"}});
        };
        // Each object is dropped, recoloured, cut, or kept with a new object behind it, with a
        // chance of one in eight for each; in the other cases it stays as it is. A cut drawn for
        // an image or a short stroke also leaves it unchanged.
        const auto edited = [&](const NodeList &objects) {
            NodeList out;
            for (const QJsonValue &o : objects) {
                const int what = random.bounded(8);
                if (what == 0)
                    continue;
                // Images get a colour too, which gives them an attribute that the base didn't
                // have.
                if (what == 1)
                    out.push_back(withAttrs(o, {{"color", "#00ff00"}}));
                else if (what == 2 && member(o, "type") == QLatin1String("inkStroke") && attrsOf(o).value("n").toInt() > 3)
                    out.push_back(piece(o.toObject(), 1, attrsOf(o).value("n").toInt() - 1.5));
                else
                    out.push_back(o);
                if (what == 3)
                    out.push_back(randomObject());
            }
            return out;
        };
        int merged = 0;
        for (int round = 0; round < 200; ++round) {
            NodeList base;
            for (int i = random.bounded(1, 10); i > 0; --i)
                base.push_back(randomObject());
            const NodeList x = edited(base);
            const NodeList y = edited(base);
            // Three cases with a known answer: changed only there, changed only here, and changed
            // alike on both sides. Each must give x exactly, and if the edit removed every object,
            // that is a page without content.
            for (const auto &[local, remote] : {std::pair{base, x}, std::pair{x, base}, std::pair{x, x}}) {
                const auto result = mergeOnePage(base, local, remote);
                QVERIFY(result.value);
                QCOMPARE(*result.value, QJsonValue(paper({page("p", x)})));
                QCOMPARE(result.overlaps, 0);
            }
            // Two independent edits have no simple expected value, and the merge may also give up.
            // What is checked is that the same input gives the same outcome both times.
            const auto first = mergeOnePage(base, x, y);
            const auto second = mergeOnePage(base, x, y);
            QCOMPARE(first.value.has_value(), second.value.has_value());
            if (first.value) {
                ++merged;
                QCOMPARE(*first.value, *second.value);
            }
        }
        // Guards the check above: if most merges returned nothing, comparing the two results would
        // prove little. More than 150 of the 200 rounds have to produce a value.
        QVERIFY(merged > 150);
    }
};

// QtTest finds the slots through the class's meta-object. As the class is declared in a .cpp, the
// generated .moc has to be included here, after the class.
VELM_TEST_GUILESS_MAIN(TestPaperMerge)

#include "tst_papermerge.moc"

} // namespace tst_papermerge
