// The keyed archive writer: where objects, strings and class dictionaries land in "$objects", the
// order of members, and the archive's top dictionary as plistlib reads it.
#include "notability/plist/archivebuilder.h"
#include "notability/plist/plist.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_archivebuilder {

namespace plist = velm::plist;
using namespace velm::testing::plist;
using Element = plist::Element;
using Type = plist::Object::Type;

namespace {

// Goes into "$classes" as it stands, so the class's own name has to be in it. std::nullopt in its
// place leaves "$classes" out.
const plist::ArchiveBuilder::Chain kChain = std::vector<QString>{QStringLiteral("Thing"), QStringLiteral("NSObject")};

// The archive read back: the "$objects" array's members as objects of the list.
struct Read {
    // Two numberings meet here: objects maps a position in "$objects", which is what UIDs hold, to
    // an index in document.objects, which is what refs and valueRefs hold.
    plist::Document document;
    std::vector<qint32> objects;

    // Neither step checks its range, so the position must be below objects.size().
    const plist::Object &at(qint64 position) const { return document.objects[std::size_t(objects[std::size_t(position)])]; }
    QStringList keysAt(qint64 position) const
    {
        // Keys in stored order. The tests need this because plistlibReading comes back as a
        // QJsonObject, which sorts its keys and so cannot show the order.
        QStringList keys;
        for (const qint32 key : at(position).refs)
            keys << document.objects[std::size_t(key)].string;
        return keys;
    }
    // The value of a dictionary's member.
    const plist::Object &member(qint64 position, const QString &key) const
    {
        // Gives the value as stored: a UID is not followed, so its integer can be compared with a
        // position. The key must be present, since indexOf gives -1 otherwise and the result is
        // used unchecked.
        const plist::Object &o = at(position);
        const qsizetype i = keysAt(position).indexOf(key);
        return document.objects[std::size_t(o.valueRefs[std::size_t(i)])];
    }
};

// Reads with plist::read and not with unarchive, so that the raw positions and UIDs stay visible.
// Without an "$objects" key the objects vector stays empty.
Read readBack(const QByteArray &bytes)
{
    Read read{plist::read(bytes, roomyLimits()), {}};
    const plist::Object &top = read.document.objects[std::size_t(read.document.top)];
    for (std::size_t i = 0; i < top.refs.size(); ++i)
        if (read.document.objects[std::size_t(top.refs[i])].string == QStringLiteral("$objects"))
            read.objects = read.document.objects[std::size_t(top.valueRefs[i])].refs;
    return read;
}

} // namespace

class TestArchiveBuilder : public QObject {
    Q_OBJECT

private slots:
    void freshBuilder()
    {
        // The builder is const: archive takes what it needs without adding to it.
        const plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        // A new builder already holds "$null" at position 0, but does not list it among the shared
        // strings.
        QCOMPARE(builder.objects.size(), std::size_t(1));
        QVERIFY(builder.strings.isEmpty());
        QVERIFY(builder.classes.isEmpty());
        const QByteArray bytes = plist::archive(builder, {});
        QCOMPARE(plistlibReading(bytes), dict(QJsonObject{{"$version", integer(100000)},
                                                          {"$archiver", str("GLKeyedArchiver")},
                                                          {"$top", dict({})},
                                                          {"$objects", QJsonArray{str("$null")}}}));
        // The comparison above ignores the order of keys, so the bytes are read once more to check
        // it.
        const plist::Document document = plist::read(bytes, roomyLimits());
        QStringList keys;
        for (const qint32 key : document.objects[std::size_t(document.top)].refs)
            keys << document.objects[std::size_t(key)].string;
        QCOMPARE(keys, (QStringList{"$version", "$archiver", "$top", "$objects"}));
    }

    // The object takes its slot before its members run; the class dictionary comes after them.
    void objectPrecedesItsMembers()
    {
        plist::ArchiveBuilder builder(QStringLiteral("NSKeyedArchiver"));
        // Numbers are handed out in the order of the calls: outer takes 1, then its function runs.
        // When that function returns, "$class" is added, and the class dictionary at 4 is found
        // instead of made again.
        const Element outer = builder.object(QStringLiteral("Thing"), kChain, [&] {
            // Making inner ahead of the returned list fixes the numbers below. Written inside the
            // braces after the "z" entry, it would come after the string: string 2, inner 3,
            // integer 4, class dictionary 5.
            const Element inner = builder.object(QStringLiteral("Thing"), kChain, [&] {
                return plist::Entries{{QStringLiteral("n"), builder.integerRef(7)}};
            });
            // The keys are out of alphabetical order on purpose of the check: they must come back
            // as given, with "$class" last. The boolean is stored in place and takes no position.
            return plist::Entries{{QStringLiteral("z"), builder.stringRef(QStringLiteral("text"))},
                                  {QStringLiteral("inner"), inner},
                                  {QStringLiteral("a"), plist::boolean(true)}};
        });
        // What object returns is a reference, a UID element whose integer is the object's
        // position, ready to be used as a member or in "$top".
        QCOMPARE(outer.kind, Element::Kind::Uid);
        QCOMPARE(outer.integer, 1);
        // 1 outer, 2 inner, 3 the integer, 4 the class dictionary (made by the inner object, which
        // finished first), 5 the string.
        QCOMPARE(builder.classes.value(QStringLiteral("Thing")), 4);
        QCOMPARE(builder.strings.value(QStringLiteral("text")), 5);

        const QByteArray bytes = plist::archive(builder, {{QStringLiteral("root"), outer}});
        const Read read = readBack(bytes);
        // "$null" and the five objects listed above.
        QCOMPARE(read.objects.size(), std::size_t(6));
        QCOMPARE(read.keysAt(1), (QStringList{"z", "inner", "a", "$class"}));
        QCOMPARE(read.keysAt(2), (QStringList{"n", "$class"}));
        QCOMPARE(read.member(1, "inner").integer, 2);
        QCOMPARE(read.member(1, "$class").integer, 4);
        // Both objects are of class Thing and share one class dictionary.
        QCOMPARE(read.member(2, "$class").integer, 4);
        QCOMPARE(read.at(3).integer, 7);
        QCOMPARE(read.keysAt(4), (QStringList{"$classname", "$classes"}));
        // The same archive as a whole through plistlib, so that the positions do not rest on our
        // own reader alone.
        QCOMPARE(plistlibReading(bytes),
                 dict(QJsonObject{
                     {"$version", integer(100000)},
                     {"$archiver", str("NSKeyedArchiver")},
                     {"$top", dict({{"root", uid(1)}})},
                     {"$objects",
                      QJsonArray{str("$null"),
                                 dict({{"z", uid(5)}, {"inner", uid(2)}, {"a", true}, {"$class", uid(4)}}),
                                 dict({{"n", uid(3)}, {"$class", uid(4)}}), integer(7),
                                 dict({{"$classname", str("Thing")}, {"$classes", QJsonArray{str("Thing"), str("NSObject")}}}),
                                 str("text")}}}));
    }

    void stringsAreSharedNumbersAreNot()
    {
        plist::ArchiveBuilder builder(QStringLiteral("NSKeyedArchiver"));
        const Element a = builder.stringRef(QStringLiteral("same"));
        const Element b = builder.stringRef(QStringLiteral("same"));
        QCOMPARE(a.integer, b.integer);
        // Sharing goes by the exact text, so a different case makes a new object.
        QVERIFY(builder.stringRef(QStringLiteral("Same")).integer != a.integer);
        // Position 0 is the archive's own "$null", not a shared string.
        const Element null = builder.stringRef(QStringLiteral("$null"));
        QVERIFY(null.integer > 0);
        // The first request added a "$null" string of its own; from then on it is shared like
        // other texts.
        QCOMPARE(builder.stringRef(QStringLiteral("$null")).integer, null.integer);
        const Element one = builder.integerRef(5);
        const Element two = builder.integerRef(5);
        QVERIFY(one.integer != two.integer);
        // "$null", "same", "Same", the added "$null" string and the two fives.
        QCOMPARE(builder.objects.size(), std::size_t(6));
    }

    void objectWithoutMembers()
    {
        plist::ArchiveBuilder builder(QStringLiteral("NSKeyedArchiver"));
        const Element ref = builder.object(QStringLiteral("Bare"), std::nullopt, [] { return plist::Entries{}; });
        // "$top" is empty, yet the object is written: the writer puts out what the builder holds,
        // whether or not something names it.
        const Read read = readBack(plist::archive(builder, {}));
        // The object is at 1, and "$class" is added even when the function returns no entries. The
        // class dictionary follows at 2.
        QCOMPARE(read.keysAt(ref.integer), QStringList{"$class"});
        // No chain: the class dictionary names the class only.
        QCOMPARE(read.keysAt(2), QStringList{"$classname"});
        QCOMPARE(read.member(2, "$classname").string, QStringLiteral("Bare"));
    }

    void firstClassDictionaryWins()
    {
        plist::ArchiveBuilder builder(QStringLiteral("NSKeyedArchiver"));
        const Element first = builder.classRef(QStringLiteral("Thing"), kChain);
        // The name alone decides. A later request gets the first dictionary back, whether it drops
        // the chain, as here, or brings one, as "Other" does below.
        const Element again = builder.classRef(QStringLiteral("Thing"), std::nullopt);
        QCOMPARE(again.integer, first.integer);
        // "$null" and the one class dictionary; the repeated request added nothing.
        QCOMPARE(builder.objects.size(), std::size_t(2));
        const Element bare = builder.classRef(QStringLiteral("Other"), std::nullopt);
        QCOMPARE(builder.classRef(QStringLiteral("Other"), kChain).integer, bare.integer);
        const Read read = readBack(plist::archive(builder, {}));
        QCOMPARE(read.keysAt(first.integer), (QStringList{"$classname", "$classes"}));
        QCOMPARE(read.keysAt(bare.integer), QStringList{"$classname"});
    }

    void reserveAndSet()
    {
        plist::ArchiveBuilder builder(QStringLiteral("NSKeyedArchiver"));
        // Takes the next position at once and fills it with "$null" until set puts the real value
        // there, so the position can be referred to before the value is known.
        const int slot = builder.reserve();
        QCOMPARE(slot, 1);
        QCOMPARE(builder.objects[1].string, QStringLiteral("$null"));
        // An object added in between goes to position 2 and leaves the reserved one alone.
        builder.add(plist::integer(1));
        builder.set(slot, plist::real(2.5));
        QCOMPARE(builder.objects[1].kind, Element::Kind::Real);
        // set replaces in place, so the count stays at "$null", the reserved position and the
        // integer.
        QCOMPARE(builder.objects.size(), std::size_t(3));
    }

    void emptyMembersFunctionThrows()
    {
        plist::ArchiveBuilder builder(QStringLiteral("NSKeyedArchiver"));
        // A default-constructed Members holds no function, and calling it throws
        // std::bad_function_call. The builder must let that through instead of treating it as an
        // object without members.
        QVERIFY_THROWS_EXCEPTION(std::bad_function_call,
                                 builder.object(QStringLiteral("Thing"), kChain, plist::ArchiveBuilder::Members()));
    }

    // Writing leaves the builder as it was, and shares the texts that many objects repeat.
    void archiveSharesTextsAndKeepsTheBuilder()
    {
        // The key has the same text as the class, so "Thing" is wanted five times: as a key in
        // three objects, in "$classname" and in "$classes".
        plist::ArchiveBuilder builder(QStringLiteral("NSKeyedArchiver"));
        for (int i = 0; i < 3; ++i)
            builder.object(QStringLiteral("Thing"), kChain, [&] {
                return plist::Entries{{QStringLiteral("Thing"), builder.integerRef(i)}};
            });
        const std::size_t before = builder.objects.size();
        // plist::uid makes an Element. Without the prefix, uid would be the fixture's builder of
        // tagged JSON.
        const QByteArray bytes = plist::archive(builder, {{QStringLiteral("root"), plist::uid(1)}});
        QCOMPARE(builder.objects.size(), before);
        // A second run gives the same bytes, so the first one left nothing behind that changes the
        // result.
        QCOMPARE(plist::archive(builder, {{QStringLiteral("root"), plist::uid(1)}}), bytes);
        const plist::Document document = plist::read(bytes, roomyLimits());
        int things = 0;
        // Counts in the whole list and not in "$objects", because the keys and the names in the
        // class dictionary are objects of the list too.
        for (const plist::Object &o : document.objects)
            things += o.type == Type::String && o.string == QStringLiteral("Thing");
        QCOMPARE(things, 1);
    }
};

VELM_TEST_APPLESS_MAIN(TestArchiveBuilder)

#include "tst_archivebuilder.moc"

} // namespace tst_archivebuilder
