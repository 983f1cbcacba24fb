// Keyed archives: the frame unarchive checks, the resolution of references through UIDs, and the
// lenient accessors over archives that plistlib wrote.
#include "notability/plist/archive.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_archive {

namespace plist = velm::plist;
using namespace velm::testing::plist;

namespace {

// Turns the outcome of unarchive into text that a data row can hold: the Failure's message, or
// "(read)" when nothing was thrown. An exception of another type is not caught here, so it fails
// the test by itself.
QString unarchiveFailure(const QByteArray &bytes)
{
    try {
        plist::unarchive(bytes, roomyLimits());
    } catch (const plist::Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
    return QStringLiteral("(read)");
}

// A class dictionary for "$class" UIDs to name. Its name and chain are plain strings held in
// place, with the class's own name first in "$classes" and NSObject after it.
QJsonValue classOf(const QString &name)
{
    return dict({{QStringLiteral("$classname"), str(name)},
                 {QStringLiteral("$classes"), QJsonArray{str(name), str(QStringLiteral("NSObject"))}}});
}

// Position 1 is the root; "$top" names it as "root".
plist::Archive archiveOf(const QJsonArray &objects)
{
    // uid(n) in a test counts from the front of this array, so an object put in the middle shifts
    // the target of the UIDs behind it. The callers keep "$null" at position 0.
    return plist::unarchive(keyedArchive(objects, {{QStringLiteral("root"), uid(1)}}), roomyLimits());
}

// The optional is dereferenced unchecked, so the archive must have "root" in its "$top". Nodes are
// made from an archive's address, so hold the archive in a local that outlives them.
plist::Node root(const plist::Archive &archive)
{
    return *archive.topNode(QStringLiteral("root"));
}

} // namespace

class TestArchive : public QObject {
    Q_OBJECT

private slots:
    void frame_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("failure");
        // Here the list's own top object is the array; the rows below have a dictionary at the top
        // and damage what it holds.
        QTest::newRow("top is an array") << plistlibBytes(QJsonArray{str("a")}) << "not a keyed archive";
        QTest::newRow("objects is a dictionary")
            << plistlibBytes(dict({{"$objects", dict({})}, {"$top", dict({})}})) << "not a keyed archive";
        QTest::newRow("top is an array of roots")
            << plistlibBytes(dict({{"$objects", QJsonArray{}}, {"$top", QJsonArray{}}})) << "not a keyed archive";
        QTest::newRow("no $top") << plistlibBytes(dict({{"$objects", QJsonArray{}}})) << "not a keyed archive";
        QTest::newRow("no $objects") << plistlibBytes(dict({{"$top", dict({})}})) << "not a keyed archive";
        // A header of 8 bytes and a trailer of 32 need 40 bytes, so 39 is one short. The reader's
        // failure must come through unarchive with its own text, not as "not a keyed archive".
        QTest::newRow("a list's own failure") << QByteArray("bplist00").leftJustified(39, '\0')
                                              << "not a binary property list";
        // Empty "$objects" and "$top" of the right kinds are enough; "$version" and "$archiver"
        // are not asked for.
        QTest::newRow("a frame alone") << plistlibBytes(dict({{"$objects", QJsonArray{}}, {"$top", dict({})}}))
                                       << "(read)";
    }

    void frame()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        QCOMPARE(unarchiveFailure(bytes), failure);
    }

    void resolution()
    {
        // Positions: 0 "$null", 1 the root, 2 a UID naming 3, 3 "hello". UID 9 lies past the last
        // position.
        const plist::Archive archive = plist::unarchive(
            keyedArchive(QJsonArray{str("$null"),
                                    dict({{"nullMember", uid(0)}, {"chain", uid(2)}, {"far", uid(9)}, {"text", uid(3)}}),
                                    uid(3), str("hello")},
                         {{"root", uid(1)}, {"nothing", uid(0)}, {"plain", str("direct")}}),
            roomyLimits());
        // "$top" does not filter "$null"; members do.
        const std::optional<plist::Node> nothing = archive.topNode(QStringLiteral("nothing"));
        QVERIFY(nothing);
        QVERIFY(nothing->isNull());
        // A "$top" value that is not a UID is taken as the node itself.
        QCOMPARE(archive.topNode(QStringLiteral("plain"))->toString(), QStringLiteral("direct"));
        QVERIFY(!archive.topNode(QStringLiteral("absent")));
        const plist::Node r = root(archive);
        QVERIFY(!r.member(QStringLiteral("nullMember")));
        // memberIndex still finds the member that names "$null"; the filtering belongs to member.
        // Together the two tell a null member from an absent one.
        QVERIFY(r.memberIndex(QStringLiteral("nullMember")));
        // A UID whose target is a UID, and one past "$objects", resolve to nothing.
        QVERIFY(!r.member(QStringLiteral("chain")));
        // Resolution takes one step. Following 2 on to 3 would give "hello", and memberIndex must
        // not do that either.
        QVERIFY(!r.memberIndex(QStringLiteral("chain")));
        QVERIFY(!r.member(QStringLiteral("far")));
        QCOMPARE(r.member(QStringLiteral("text"))->toString(), QStringLiteral("hello"));
        // Keys are compared with case.
        QVERIFY(!r.member(QStringLiteral("Text")));
        // The indices just outside either end of archive.objects. That vector holds the list's own
        // objects, dictionary keys among them, so its indices are not positions in "$objects".
        QVERIFY(!archive.node(-1));
        QVERIFY(!archive.node(qint64(archive.objects.size())));
    }

    void theFirstEqualKeyDecides()
    {
        // plistlib can't write a key twice: the second "k" is put in by hand over "z".
        plist::Archive archive =
            archiveOf(QJsonArray{str("$null"), dict({{"k", uid(9)}, {"z", uid(2)}}), str("second")});
        // A dictionary's refs are the indices of its key strings, in stored order. QJsonObject
        // sorts its keys, so "k" comes before "z" here.
        plist::Object &top = archive.objects[std::size_t(root(archive).index())];
        for (const qint32 key : top.refs)
            if (archive.objects[std::size_t(key)].string == u"z")
                archive.objects[std::size_t(key)].string = QStringLiteral("k");
        // With both keys named "k", the first names UID 9, past the three objects, and the second
        // names "second". The dangling first one decides, so the lookup gives nothing instead of
        // moving on to the later match.
        QVERIFY(!root(archive).member(QStringLiteral("k")));
    }

    // Big dictionaries are looked up through an index; it answers as the scan in stored order
    // does, also for repeated keys, non-string keys and keys that are missing.
    void theKeyIndexAnswersAsTheScan()
    {
        // QJsonObject orders keys as strings: key0, key1, key10 to key19, key2 and so on. A
        // position in refs is therefore not the number in the key's name.
        QJsonObject members;
        for (int i = 0; i < 40; ++i)
            members.insert(QStringLiteral("key%1").arg(i), integer(i));
        plist::Archive archive = archiveOf(QJsonArray{str("$null"), dict(members)});
        plist::Object &top = archive.objects[std::size_t(root(archive).index())];
        // Guards the premise: the forty keys must sit in one dictionary big enough to go through
        // the index.
        QVERIFY(top.refs.size() > 16);
        // Two keys renamed to one already there, and one key made an integer.
        archive.objects[std::size_t(top.refs[30])].string = QStringLiteral("key3");
        // In string order position 5 was key13, key3 itself stands at 23 and position 30 was
        // key36. The name now occurs three times, and the earliest, at 5, has to win over the
        // original.
        archive.objects[std::size_t(top.refs[5])].string = QStringLiteral("key3");
        // The type changes but the text stays in the object, so a lookup that compared the strings
        // without looking at the type would still find this key.
        archive.objects[std::size_t(top.refs[7])].type = plist::Object::Type::Integer;
        // The copy is made after the edits and before the first keyPosition call, so both archives
        // must give the same answers from their own objects.
        const plist::Archive copy = archive;
        for (const plist::Archive *a : {static_cast<const plist::Archive *>(&archive), &copy}) {
            // Keys -1, 40 and 41 were not in the dictionary to begin with, and the renamed keys
            // are gone, so misses are compared as well as hits.
            for (int i = -1; i < 42; ++i) {
                const QString key = QStringLiteral("key%1").arg(i);
                QCOMPARE(a->keyPosition(root(*a).index(), key), plist::scanKeys(*a, root(*a).index(), key));
            }
        }
        // The loop would also pass if both lookups found nothing throughout; this shows that the
        // repeated key is found.
        QVERIFY(plist::scanKeys(archive, root(archive).index(), QStringLiteral("key3")) >= 0);
    }

    void elementsAndEntries()
    {
        // Positions: 2 the plain array, 3 the NSArray, 4 "a", 5 the NSDictionary, 6 "b", 7 the
        // short dictionary, 8 the class, 9 "c", 10 the key kept as NS.bytes.
        const plist::Archive archive = archiveOf(QJsonArray{
            str("$null"),
            dict({{"array", uid(2)},
                  {"nsArray", uid(3)},
                  {"nsDictionary", uid(5)},
                  {"short", uid(7)},
                  {"notAnArray", uid(4)}}),
            QJsonArray{uid(4), uid(0), uid(99), uid(6)},
            dict({{"NS.objects", QJsonArray{uid(4), uid(0)}}, {"$class", uid(8)}}),
            str("a"),
            dict({{"NS.keys", QJsonArray{uid(4), uid(6), uid(4), uid(0), uid(10)}},
                  {"NS.objects", QJsonArray{uid(6), uid(4), uid(4), uid(6), uid(6)}}}),
            str("b"),
            dict({{"NS.keys", QJsonArray{uid(4), uid(6), uid(9)}}, {"NS.objects", QJsonArray{uid(6), uid(4)}}}),
            classOf(QStringLiteral("NSArray")),
            str("c"),
            dict({{"NS.bytes", data("bytes key")}})});
        const plist::Node r = root(archive);
        // A node without text shows up as "?", so an element that should have been skipped makes
        // the comparison fail instead of vanishing.
        const auto texts = [](const std::vector<plist::Node> &nodes) {
            QStringList result;
            for (const plist::Node &node : nodes)
                result.append(node.toString().value_or(QStringLiteral("?")));
            return result;
        };
        // Of the UIDs 4, 0, 99 and 6, the null and the one past the end are dropped and the rest
        // keep their order.
        QCOMPARE(texts(r.member(QStringLiteral("array"))->elements()), (QStringList{"a", "b"}));
        QCOMPARE(texts(r.member(QStringLiteral("nsArray"))->elements()), QStringList{"a"});
        QVERIFY(r.member(QStringLiteral("notAnArray"))->elements().empty());

        // A repeated key keeps its later value; a "$null" key is skipped; an NSString-style key
        // counts.
        const QHash<QString, plist::Node> entries = r.member(QStringLiteral("nsDictionary"))->entries();
        // The pairs by position are a to b, b to a, a to a, null to b and "bytes key" to b.
        // Dropping the null and letting the second "a" win leaves three.
        QCOMPARE(entries.size(), 3);
        // The root is the default for a missing key. It has no text of its own, so a lost entry
        // fails here.
        QCOMPARE(entries.value(QStringLiteral("a"), r).toString(), QStringLiteral("a"));
        QCOMPARE(entries.value(QStringLiteral("b"), r).toString(), QStringLiteral("a"));
        QCOMPARE(entries.value(QStringLiteral("bytes key"), r).toString(), QStringLiteral("b"));
        // Three keys and two objects.
        QCOMPARE(r.member(QStringLiteral("short"))->entries().size(), 2);
        // elements accepts a plain array as well as an object with NS.objects, but entries does
        // not read an array as a dictionary.
        QVERIFY(r.member(QStringLiteral("array"))->entries().isEmpty());
    }

    void conversions()
    {
        // The objects after the root start at position 2 with real(3.9). The string "unused" fills
        // position 14, which keeps the last dictionary at 15, where "nullString" expects it.
        const plist::Archive archive = archiveOf(QJsonArray{
            str("$null"),
            dict({{"real", uid(2)},
                  {"negative", uid(3)},
                  {"huge", uid(4)},
                  {"seven", uid(5)},
                  {"nsString", uid(6)},
                  {"nsBytes", uid(7)},
                  {"nullText", uid(0)},
                  {"nsDate", uid(8)},
                  {"nsDateInteger", uid(9)},
                  {"date", uid(10)},
                  {"nsData", uid(11)},
                  {"typed", uid(12)},
                  {"true", true},
                  {"zero", integer(0)},
                  {"nullString", uid(15)},
                  {"bytes", data("raw")}}),
            real(3.9), real(-3.9), real(1e19), integer(7), dict({{"NS.string", str("plain")}}),
            dict({{"NS.bytes", data("abc")}}), dict({{"NS.time", integer(0)}}), dict({{"NS.time", integer(5)}}),
            QJsonObject{{"date", "86400.000000"}}, dict({{"NS.data", data("wrapped")}}),
            dict({{"$class", uid(13)}}), classOf(QStringLiteral("NSDate")), str("unused"),
            dict({{"NS.string", uid(0)}, {"NS.bytes", data("fallback")}})});
        const plist::Node r = root(archive);
        // Dereferences unchecked, so it is for members that must resolve. "nullText" names "$null"
        // and goes through r.member instead.
        const auto m = [&](const char *key) { return *r.member(QString::fromLatin1(key)); };
        // Reals are cut toward zero: 3.9 gives 3 and -3.9 gives -3, where rounding down would give
        // -4.
        QCOMPARE(m("real").toInteger(), 3);
        QCOMPARE(m("negative").toInteger(), -3);
        QVERIFY(!m("huge").toInteger());
        QCOMPARE(m("huge").toDouble(), 1e19);
        QCOMPARE(m("seven").toDouble(), 7.0);
        // Numbers and dates do not stand in for each other: a bare 7 is no date, and the date
        // further down is no double.
        QVERIFY(!m("seven").toDate());
        QCOMPARE(m("nsString").toString(), QStringLiteral("plain"));
        QCOMPARE(m("nsBytes").toString(), QStringLiteral("abc"));
        // NS.string names "$null" here, which counts as absent, so the text comes from NS.bytes.
        QCOMPARE(m("nullString").toString(), QStringLiteral("fallback"));
        QVERIFY(!r.member(QStringLiteral("nullText")));
        // Node takes an index into archive.objects, not a position in "$objects".
        QVERIFY(!plist::Node(&archive, 0).toString());
        // Zero is a date like others and must not be taken for a missing value.
        QCOMPARE(m("nsDate").toDate(), 0.0);
        QCOMPARE(m("nsDateInteger").toDate(), 5.0);
        QCOMPARE(m("date").toDate(), 86400.0);
        QVERIFY(!m("date").toDouble());
        QCOMPARE(m("nsData").toData(), QByteArray("wrapped"));
        QCOMPARE(m("bytes").toData(), QByteArray("raw"));
        // Bytes become text inside an NS.bytes member, as in "nsBytes", but not when the data
        // object is the member itself.
        QVERIFY(!m("bytes").toString());
        QCOMPARE(m("typed").className(), QStringLiteral("NSDate"));
        QVERIFY(!m("nsString").className());
        // This member holds its boolean in place, without a UID. An integer also converts, zero to
        // false, but a real gives nothing.
        QCOMPARE(m("true").toBool(), true);
        QCOMPARE(m("zero").toBool(), false);
        QVERIFY(!m("real").toBool());
    }

    void nonFiniteNumbersAreNothing()
    {
        // Marker 0x23 is a real of eight bytes. In IEEE 754, 7ff8 followed by zeros is a NaN and
        // 7ff0 followed by zeros is infinity.
        const QByteArray nan = QByteArray::fromHex("237ff8000000000000");
        const QByteArray infinity = QByteArray::fromHex("237ff0000000000000");
        plist::Document document = plist::read(bplist({nan, infinity}), roomyLimits());
        // The Archive is built straight from the document, without unarchive, since these bytes
        // have no "$objects" or "$top" for its frame check.
        plist::Archive archive(document);
        for (qint32 i : {0, 1}) {
            const plist::Node node(&archive, i);
            QVERIFY(!node.toDouble());
            QVERIFY(!node.toInteger());
        }
        // Dates and reals keep their number in the same field, so changing the type is enough to
        // put the NaN in a date.
        archive.objects[0].type = plist::Object::Type::Date;
        QVERIFY(!plist::Node(&archive, 0).toDate());
    }
};

VELM_TEST_APPLESS_MAIN(TestArchive)

#include "tst_archive.moc"

} // namespace tst_archive
