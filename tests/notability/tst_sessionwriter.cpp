// The builders of the export's archive values: the objects they make as make_note.py resolves
// them, where those objects land in "$objects", and the number texts against Python's own.
#include "notability/sessionwriter.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <bit>
#include <cmath>
#include <limits>

// The crop column of mediaObjectTree_data passes this type through Qt's metatype system. The macro
// specialises a template of the global namespace, so it has to stand before the test's namespace
// opens.
Q_DECLARE_METATYPE(std::optional<std::vector<double>>)

namespace tst_sessionwriter {

namespace notability = velm::notability;
namespace plist = velm::plist;
using namespace velm::testing::plist;
using Element = plist::Element;

namespace {

// An empty std::function throws when it is called. The tests that pass it thereby also show that
// the builder they exercise draws no UUID.
const std::function<QUuid()> kNoIds;

// An archived object in the form checkArchive resolves it to. The members are an array of pairs,
// so comparing two of these compares the order of the members as well as their values.
QJsonValue object(const QString &className, const QJsonArray &members)
{
    return QJsonObject{{QStringLiteral("class"), className}, {QStringLiteral("members"), members}};
}

QJsonValue member(const QString &key, const QJsonValue &value)
{
    return QJsonArray{key, value};
}

// Keys and values are two parallel lists, as NSKeyedArchiver stores a dictionary: the value at
// index i belongs to the key at index i. Callers must pass both in archive order and equally long.
QJsonValue nsDictionary(const QStringList &keys, const QJsonArray &values)
{
    QJsonArray keyTexts;
    for (const QString &key : keys)
        keyTexts.append(str(key));
    return object(QStringLiteral("NSMutableDictionary"),
                  {member(QStringLiteral("NS.keys"), keyTexts), member(QStringLiteral("NS.objects"), values)});
}

// The parameters come as red, green, blue, alpha, while the members follow the archive's order,
// with red near the end. rgb is passed on its own because it can't always be derived from the
// numbers: an infinite red stays infinite in UIRed but is "0" in NSRGB.
QJsonValue uiColor(double r, double g, double b, double a, const QByteArray &rgb)
{
    return object(QStringLiteral("UIColor"),
                  {member("UIColorComponentCount", integer(4)), member("UIGreen", real(g)), member("UIBlue", real(b)),
                   member("UIAlpha", real(a)), member("NSRGB", data(rgb)), member("UIRed", real(r)),
                   member("NSColorSpace", integer(2))});
}

// The fixed style of a run: black, both as text and as a UIColor, in HelveticaNeue 12, with the
// checklist flag at 0. Only the range varies, given as "{start, length}".
QJsonValue styleRunOf(const QString &range)
{
    return nsDictionary({"subRangeColorCrossPlatformKey", "subRangeRangeKey", "subRangeFontKey",
                         "subRangeOtherAttributesKey", "subRangeColorKey"},
                        {str("0.000000000000000,0.000000000000000,0.000000000000000,1.000000000000000"), str(range),
                         nsDictionary({"NSFontSizeAttribute", "NSFontNameAttribute"}, {real(12.0), str("HelveticaNeue")}),
                         nsDictionary({"checklist-checked"}, {integer(0)}), uiColor(0, 0, 0, 1, "0 0 0")});
}

// The archive with one "$top" entry per element, checked; the resolved entries.
QJsonObject resolved(const plist::ArchiveBuilder &builder, const plist::Entries &top)
{
    // The builder is serialised and read back, so a test compares what a reader of the file gets
    // and not the builder's memory. Some tests call this and drop the result: they want just the
    // check of the archive.
    const QJsonObject checked = checkArchive(plist::archive(builder, top));
    const QJsonArray errors = checked.value(QStringLiteral("errors")).toArray();
    // This records the failure without ending the test, as qFail does not return from the caller.
    // The entries are handed back even when there are errors.
    if (!errors.isEmpty())
        QTest::qFail(QJsonDocument(errors).toJson().constData(), __FILE__, __LINE__);
    return checked.value(QStringLiteral("top")).toObject();
}

// The bits of the double as 16 hex digits, so 1.0 becomes 3ff0000000000000. Python rebuilds
// exactly the same number from them, with no decimal text in between that could round it.
QString hexOf(double value)
{
    return QString::fromLatin1(bigEndian(std::bit_cast<quint64>(value), 8).toHex());
}

// What each object of the archive is: a string's text, "class X" for a class dictionary, or the
// class name of an archived object.
QStringList objectLabels(const plist::ArchiveBuilder &builder, std::size_t from)
{
    QStringList labels;
    // Starting at 1 skips "$null". Starting at the builder's size before a call lists just the
    // objects which that call added.
    for (std::size_t i = from; i < builder.objects.size(); ++i) {
        const Element &o = builder.objects[i];
        if (o.kind == Element::Kind::String) {
            // The members are an ordered list, so the two kinds of dictionary are told apart by
            // their ends: a class dictionary begins with "$classname", an archived object ends
            // with "$class".
            labels << o.string;
        } else if (o.kind == Element::Kind::Dictionary && o.dictionary.front().first == QLatin1String("$classname")) {
            labels << QStringLiteral("class ") + o.dictionary.front().second.string;
        } else if (o.kind == Element::Kind::Dictionary && o.dictionary.back().first == QLatin1String("$class")) {
            // A reference is an element whose integer is the index of its target in
            // builder.objects. One step leads from the object to its class dictionary, whose first
            // member is the name.
            const Element &cls = builder.objects[std::size_t(o.dictionary.back().second.integer)];
            labels << cls.dictionary.front().second.string;
        } else {
            labels << QStringLiteral("?");
        }
    }
    return labels;
}

// ref must be a reference to a dictionary object. The result refers into builder.objects, so read
// it at once and don't hold it while the builder makes more objects.
const Element &memberOf(const plist::ArchiveBuilder &builder, const Element &ref, const QString &key)
{
    for (const auto &[name, value] : builder.objects[std::size_t(ref.integer)].dictionary)
        if (name == key)
            return value;
    // Returned by reference, so it has to outlive the call. The failure is recorded and the caller
    // goes on with this empty element.
    static const Element none;
    QTest::qFail(qPrintable(QStringLiteral("no member ") + key), __FILE__, __LINE__);
    return none;
}

// A picture with crop, rotation, flips and zIndex as constructed. Two of them at the same place
// are equal in all they pass to the writer, which leaves the UUIDs as the one difference.
notability::Image pictureAt(double x, double y)
{
    notability::Image image;
    image.path = QStringLiteral("Images/Image 1.png");
    image.x = x;
    image.y = y;
    image.width = 640;
    image.height = 480;
    return image;
}

} // namespace

// Each test starts a fresh ArchiveBuilder, which already holds "$null" at 0, so the first object a
// writer makes is number 1. The tests that state exact indices rely on this.
class TestSessionWriter : public QObject {
    Q_OBJECT

private slots:
    void numberTexts_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("3") << 3.0 << "3";
        QTest::newRow("-12") << -12.0 << "-12";
        // The sign of a zero is dropped; '%.17g' alone would give "-0".
        QTest::newRow("-0") << -0.0 << "0";
        QTest::newRow("0.1") << 0.1 << "0.10000000000000001";
        QTest::newRow("2.5") << 2.5 << "2.5";
        QTest::newRow("1e15 - 1") << 999999999999999.0 << "999999999999999";
        // 1e15 is where the integer rule ends, yet the text looks the same: 16 digits still fit in
        // the 17 of '%.17g'. 1e17 needs 18 and turns to an exponent.
        QTest::newRow("1e15") << 1e15 << "1000000000000000";
        QTest::newRow("-1e15") << -1e15 << "-1000000000000000";
        QTest::newRow("1e17") << 1e17 << "1e+17";
        // Values that are not finite become "0", so no "nan" or "inf" can reach a text in the
        // archive.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "0";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "0";
        QTest::newRow("-infinity") << -std::numeric_limits<double>::infinity() << "0";
    }

    void numberTexts()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(notability::numberText(value), text);
    }

    // Outside the integer rule the text is Python's '%.17g'.
    void numberTextsArePythonsG17()
    {
        // The fixed seed makes a failure repeatable.
        QRandomGenerator random(164);
        // Chosen edges: the smallest subnormal, very large and very small exponents, and 1e15 +
        // 0.5, which a double still holds exactly and which needs all 17 digits.
        std::vector<double> values{0.5, -0.5, 1.5e-300, 4.9e-324, 1e300, 123456.789, 1e15 + 0.5, -7.25};
        for (int i = 0; i < 300; ++i) {
            // Random bits reach all exponents, but some patterns are NaN or infinity, which
            // numberText turns into "0" and Python does not. Those are left out.
            const quint64 bits = random.generate64();
            const double v = std::bit_cast<double>(bits);
            if (std::isfinite(v))
                values.push_back(v);
            // Nearly all random bit patterns are huge or tiny numbers. This adds ordinary ones,
            // below 1 before scaling by a power of ten from -20 to 19.
            values.push_back(random.generateDouble() * std::pow(10.0, random.bounded(-20, 20)));
        }
        QJsonArray hexes;
        for (const double v : values)
            hexes.append(hexOf(v));
        const QJsonObject python = QJsonDocument::fromJson(
            runMakeNote({QStringLiteral("numbers")},
                        QJsonDocument(QJsonObject{{"values", hexes}}).toJson(QJsonDocument::Compact))).object();
        const QJsonArray g17 = python.value(QStringLiteral("g17")).toArray();
        // The texts are matched to the values by index, so a missing one would shift the rest.
        QCOMPARE(g17.size(), qsizetype(values.size()));
        int compared = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double v = values[i];
            // This is the integer rule of numberText. Negative zero falls under it, and there the
            // two texts differ: "0" against "-0".
            if (v == std::round(v) && std::fabs(v) < 1e15)
                continue;
            ++compared;
            QCOMPARE(notability::numberText(v), g17.at(qsizetype(i)).toString());
        }
        // Guards against a loop that skips nearly everything and passes. Of at most 608 values,
        // few are whole numbers below 1e15 or not finite.
        QVERIFY(compared > 500);
    }

    void styleRunMembersInOrder()
    {
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, kNoIds};
        // The argument is the length of the run; the start is always 0, so 42 gives "{0, 42}".
        const Element run = writer.styleRun(42);
        QCOMPARE(resolved(builder, {{"run", run}}).value("run"), styleRunOf("{0, 42}"));
    }

    void stringDictionaries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isMutable");
        QTest::addColumn<QString>("range");
        QTest::newRow("mutable") << "Hello" << true << "{0, 5}";
        QTest::newRow("shared") << "Hello" << false << "{0, 5}";
        // Ranges count UTF-16 units, as QString::size() does. This character is a surrogate pair,
        // so the range has length 2, though it is one character and four bytes of UTF-8.
        QTest::newRow("one character outside the BMP") << QStringLiteral("\U0001F600") << true << "{0, 2}";
        // An empty range column means that no run is expected, which is not the same as a run "{0,
        // 0}".
        QTest::newRow("empty, mutable") << "" << true << "";
        QTest::newRow("empty, shared") << "" << false << "";
    }

    // The runs array is mutable whatever the dictionary's flag; an empty text has no run.
    void stringDictionaries()
    {
        QFETCH(QString, text);
        QFETCH(bool, isMutable);
        QFETCH(QString, range);
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, kNoIds};
        const Element made = writer.stringDictionary(text, isMutable);
        // The flag decides the form of the text alone: an NSMutableString object with UTF-8 bytes,
        // or a plain string object.
        const QJsonValue stringValue =
            isMutable ? object("NSMutableString", {member("NS.bytes", data(text.toUtf8()))}) : str(text);
        const QJsonArray runs = range.isEmpty() ? QJsonArray{} : QJsonArray{styleRunOf(range)};
        QCOMPARE(resolved(builder, {{"text", made}}).value("text"),
                 nsDictionary({"stringKey", "subRangesKey"},
                              {stringValue, object("NSMutableArray", {member("NS.objects", runs)})}));
    }

    void mutableStringsAreNotShared()
    {
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, kNoIds};
        // Returns the UID of the text itself. Member 1 of the dictionary object is NS.objects,
        // after NS.keys, and its first value belongs to "stringKey". Resolved values would be
        // equal for shared and separate strings, so the UIDs are compared.
        const auto stringKeyOf = [&](const Element &dictionary) {
            const Element &objects = builder.objects[std::size_t(dictionary.integer)].dictionary.at(1).second;
            return objects.array.at(0).integer;
        };
        const Element a = writer.stringDictionary(QStringLiteral("same"), true);
        const Element b = writer.stringDictionary(QStringLiteral("same"), true);
        QVERIFY(stringKeyOf(a) != stringKeyOf(b));
        const Element c = writer.stringDictionary(QStringLiteral("same"), false);
        const Element d = writer.stringDictionary(QStringLiteral("same"), false);
        // Plain strings are pooled by their text, so the second call finds the object of the
        // first.
        QCOMPARE(stringKeyOf(c), stringKeyOf(d));
        resolved(builder, {{"a", a}, {"b", b}, {"c", c}, {"d", d}});
    }

    void colors_data()
    {
        QTest::addColumn<notability::Color>("color");
        QTest::addColumn<QByteArray>("rgb");
        const double inf = std::numeric_limits<double>::infinity();
        // An alpha of exactly 1 is left out of NSRGB, which then has three numbers. Any other
        // alpha is written as a fourth, even 0.999.
        QTest::newRow("opaque black") << notability::Color{0, 0, 0, 1} << QByteArray("0 0 0");
        QTest::newRow("alpha 0.999") << notability::Color{0, 0, 0, 0.999} << QByteArray("0 0 0 0.999");
        QTest::newRow("fractions") << notability::Color{1, 0.5, 0.25, 0.8}
                                   << QByteArray("1 0.5 0.25 0.80000000000000004");
        // NaN is not equal to 1, so the fourth number is written, and the number text makes it
        // "0". The result reads like a fully transparent black.
        QTest::newRow("NaN alpha") << notability::Color{0, 0, 0, std::numeric_limits<double>::quiet_NaN()}
                                   << QByteArray("0 0 0 0");
        QTest::newRow("infinite red") << notability::Color{inf, 0, 0, 1} << QByteArray("0 0 0");
    }

    // The Real members carry the components unchanged; only "NSRGB" goes through the number text.
    void colors()
    {
        QFETCH(notability::Color, color);
        QFETCH(QByteArray, rgb);
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, kNoIds};
        const Element made = writer.color(color);
        // The expected components come straight from the input and the expected bytes from the
        // row, so a builder that cleaned up the components as well would fail on the infinite red.
        QCOMPARE(resolved(builder, {{"color", made}}).value("color"), uiColor(color[0], color[1], color[2], color[3], rgb));
    }

    // Two colours are two objects; the class dictionary follows the first one's inline members.
    void colorClassOnce()
    {
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, kNoIds};
        const Element first = writer.color({0, 0, 0, 1});
        const Element second = writer.color({0, 0, 0, 1});
        QVERIFY(first.integer != second.integer);
        // The members of a UIColor are inline and add no objects, so the class comes directly
        // behind the first colour. In a fresh builder the colours are objects 1 and 3 and the
        // class is 2.
        QCOMPARE(builder.classes.value(QStringLiteral("UIColor")), first.integer + 1);
        QCOMPARE(second.integer, first.integer + 2);
        resolved(builder, {{"first", first}, {"second", second}});
    }

    void crossPlatformColor()
    {
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, kNoIds};
        const Element black = writer.crossPlatformColor({0, 0, 0, 1});
        // "$null" and the one text: this colour is a pooled string, not an object with a class.
        QCOMPARE(builder.objects.size(), std::size_t(2));
        QCOMPARE(builder.objects[std::size_t(black.integer)].string,
                 QStringLiteral("0.000000000000000,0.000000000000000,0.000000000000000,1.000000000000000"));
        // The same colour gives the same text and so the same UID, where two calls of color() make
        // two objects.
        QCOMPARE(writer.crossPlatformColor({0, 0, 0, 1}).integer, black.integer);
        // Each component has 15 decimals and no exponent, whatever its size: 1e6 is written out in
        // full and 1/3 is cut to fifteen threes. Alpha is present even when it is 1, unlike in
        // NSRGB.
        const Element other = writer.crossPlatformColor({0.1, 1.0 / 3, 1e6, 0.5});
        QCOMPARE(builder.objects[std::size_t(other.integer)].string,
                 QStringLiteral("0.100000000000000,0.333333333333333,1000000.000000000000000,0.500000000000000"));
    }

    void dates()
    {
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, kNoIds};
        // One day and 250 ms after 2001-01-01 UTC, the zero of NS.time, which gives 86400.25.
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(978307200000 + 86400250, Qt::UTC);
        // The Unix epoch lies before that zero, so its time is negative and must not be clamped.
        const QDateTime before = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        const QJsonObject top = resolved(builder, {{"t", writer.date(time)}, {"before", writer.date(before)}});
        QCOMPARE(top.value("t"), object("NSDate", {member("NS.time", real(86400.25))}));
        QCOMPARE(top.value("before"), object("NSDate", {member("NS.time", real(-978307200.0))}));
    }

    // The keys' strings come before anything the values make; inline values stay inline.
    void dictionaryKeysBeforeValues()
    {
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, kNoIds};
        // The values are passed as callables so that dictionary() can add the key strings before a
        // value makes its objects. Elements built beforehand would already have taken lower
        // indices than the keys.
        const Element made = writer.dictionary({{"first", [&] { return writer.mutableString("x"); }},
                                                {"second", [] { return plist::real(2.5); }},
                                                {"third", [&] { return builder.integerRef(3); }}});
        const Element &values = builder.objects[std::size_t(made.integer)].dictionary.at(1).second;
        // The mutable string of "first" is the earliest object that the values make, so comparing
        // the keys with it covers the later ones too.
        const qint64 firstValue = values.array.at(0).integer;
        for (const char *key : {"first", "second", "third"})
            QVERIFY(builder.strings.value(QString::fromLatin1(key)) < firstValue);
        // The dictionary takes its own place before it adds its keys, as the other objects do with
        // their members.
        QVERIFY(made.integer < builder.strings.value("first"));
        // A real is stored in the list itself and takes no object. The integer of "third" goes
        // through integerRef and is a reference, yet it resolves to the plain number.
        QCOMPARE(values.array.at(1).kind, Element::Kind::Real);
        QCOMPARE(resolved(builder, {{"d", made}}).value("d"),
                 nsDictionary({"first", "second", "third"},
                              {object("NSMutableString", {member("NS.bytes", data("x"))}), real(2.5), integer(3)}));
    }

    void emptyDictionaryAndArrays()
    {
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, kNoIds};
        const Element first = writer.mutableString("a");
        const Element second = writer.mutableString("b");
        // An empty dictionary still has both of its lists, and an empty array its NS.objects. The
        // flag of array() picks the class: false gives NSArray, true gives NSMutableArray.
        const QJsonObject top = resolved(builder, {{"empty", writer.dictionary({})},
                                                   {"fixed", writer.array({first, second}, false)},
                                                   {"none", writer.array({}, true)}});
        QCOMPARE(top.value("empty"), nsDictionary({}, {}));
        QCOMPARE(top.value("fixed"),
                 object("NSArray", {member("NS.objects", QJsonArray{object("NSMutableString", {member("NS.bytes", data("a"))}),
                                                                    object("NSMutableString", {member("NS.bytes", data("b"))})})}));
        QCOMPARE(top.value("none"), object("NSMutableArray", {member("NS.objects", QJsonArray{})}));
    }

    void mediaObjectTree_data()
    {
        QTest::addColumn<std::optional<std::vector<double>>>("crop");
        QTest::addColumn<bool>("flipped");
        QTest::addColumn<QString>("cropText");
        // Without a crop the text is the unit square. A given crop is written with its own numbers
        // and is not scaled to that square.
        QTest::newRow("no crop") << std::optional<std::vector<double>>() << false << "{{0, 0}, {1, 1}}";
        QTest::newRow("cropped, flipped") << std::optional(std::vector<double>{0, 0, 640, 480}) << true
                                          << "{{0, 0}, {640, 480}}";
    }

    // Five objects, members in their order; the NSUUID takes the first UUID, the assets id the second.
    void mediaObjectTree()
    {
        QFETCH(std::optional<std::vector<double>>, crop);
        QFETCH(bool, flipped);
        QFETCH(QString, cropText);
        int calls = 0;
        const std::function<QUuid()> ids = countingUuids(calls);
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, ids};
        notability::Image image = pictureAt(12, 30.5);
        image.path = QStringLiteral("Images/Image 4.png");
        image.rotation = 90;
        // The two flips are opposite in each row, so a writer that swapped them would fail in
        // both.
        image.flippedHorizontally = !flipped;
        image.flippedVertically = flipped;
        image.zIndex = 3;
        image.cropRect = crop;
        const Element made = writer.mediaObject(image);
        // Checked before the tree, since one draw too many would also shift the UUIDs of the
        // pictures and curves that follow in a session.
        QCOMPARE(calls, 2);

        const QString black = QStringLiteral("0.000000000000000,0.000000000000000,0.000000000000000,1.000000000000000");
        const QString clear = QStringLiteral("0.000000000000000,0.000000000000000,0.000000000000000,0.000000000000000");
        const QJsonValue emptyArray = object("NSMutableArray", {member("NS.objects", QJsonArray{})});
        const QJsonValue snapshot = object("GLSnapshot", {member("saveAsJPEG", false), member("imageIsMissing", false),
                                                          member("relativePath", str("Images/Image 4.png"))});
        // The snapshot with the picture's path sits inside this background object, below the
        // figure. Its rect stays all zero although the picture is 640 by 480; that size appears in
        // unscaledContentSize.
        const QJsonValue background = object(
            "ImageObject",
            {member("kImageObjectSnapshotKey", snapshot), member("fillColorCrossPlatform", str(clear)),
             member("fillColor", uiColor(0, 0, 0, 0, "0 0 0 0")), member("strokeAlpha", real(1)),
             member("strokeWidth", real(1)), member("strokeColor", uiColor(0, 0, 0, 1, "0 0 0")),
             member("fillAlpha", real(1)), member("strokeColorCrossPlatform", str(black)),
             member("rect", str("{{0, 0}, {0, 0}}"))});
        const QJsonValue figure = object(
            "Figure", {member("kFigurePrimitiveObjectsArrayKey", emptyArray), member("FigureObjectTypeKey", integer(1)),
                       member("FigureCanvasSizeKey", str("{0, 0}")), member("FigureCropRectKey", str(cropText)),
                       member("$0", str("$null")), member("FigureBackgroundObjectKey", background)});
        // The first UUID from countingUuids, as raw bytes. The second turns up below as the text
        // ending in 2.
        const QByteArray first = QByteArray(15, '\0') + '\x01';
        // Place and size are texts, while the rotation is a real and zIndex an integer. Comparing
        // the whole tree catches a change of kind as well as of value, and documentOrigin and
        // documentContentOrigin must both carry the picture's place.
        const QJsonValue want = object(
            "ImageMediaObject",
            {member("isFlippedHorizontal", !flipped), member("unscaledContentSize", str("{640, 480}")),
             member("captionFontColorCrossPlatform", str(black)), member("documentOrigin", str("{12, 30.5}")),
             member("isCaptionEnabled", false), member("rotationDegrees", real(90)),
             member("captionIsUnderlined", false), member("documentContentOrigin", str("{12, 30.5}")),
             member("isFlippedVertical", flipped), member("captionFieldText", str("$null")),
             member("minDimension", real(8)), member("figure", figure), member("textWrapMode", integer(1)),
             member("indexable", false), member("cornerMode", integer(1)),
             member("UUID", object("NSUUID", {member("NS.uuidbytes", data(first))})),
             member("captionFontName", str("HelveticaNeue")),
             member("assetsIdKey",
                    object("NSMutableString", {member("NS.bytes", data("00000000-0000-0000-0000-000000000002"))})),
             member("handwritingZIndecesKey", emptyArray), member("captionFontSize", real(12)),
             member("zIndex", integer(3)), member("captionFontColor", uiColor(0, 0, 0, 1, "0 0 0")),
             member("maxDimension", real(1024))});
        QCOMPARE(resolved(builder, {{"picture", made}}).value("picture"), want);
        // A string object with the text "$null" would resolve to the same value as a reference to
        // object 0. The raw member shows that it really is the reference.
        QCOMPARE(memberOf(builder, made, "captionFieldText").kind, Element::Kind::Uid);
        QCOMPARE(memberOf(builder, made, "captionFieldText").integer, 0);
    }

    void mediaObjectsInArchiveOrder()
    {
        int calls = 0;
        const std::function<QUuid()> ids = countingUuids(calls);
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        notability::SessionWriter writer{builder, ids};
        const Element first = writer.mediaObject(pictureAt(12, 30.5));
        QCOMPARE(first.integer, 1);
        const QString black = QStringLiteral("0.000000000000000,0.000000000000000,0.000000000000000,1.000000000000000");
        // Repeated texts appear once: "{12, 30.5}" serves both origins, and the black text serves
        // the caption and the stroke. Classes too are listed at their first use, so the later
        // NSMutableArray and UIColor objects have no class behind them.
        QCOMPARE(objectLabels(builder, 1),
                 (QStringList{"ImageMediaObject", "{640, 480}", black, "{12, 30.5}", "Figure", "NSMutableArray",
                              "class NSMutableArray", "{0, 0}", "{{0, 0}, {1, 1}}", "ImageObject", "GLSnapshot",
                              "Images/Image 1.png", "class GLSnapshot",
                              "0.000000000000000,0.000000000000000,0.000000000000000,0.000000000000000", "UIColor",
                              "class UIColor", "UIColor", "{{0, 0}, {0, 0}}", "class ImageObject", "class Figure",
                              "NSUUID", "class NSUUID", "HelveticaNeue", "NSMutableString", "class NSMutableString",
                              "NSMutableArray", "UIColor", "class ImageMediaObject"}));

        // A second picture at the same place shares the texts, never the UUIDs.
        const std::size_t before = builder.objects.size();
        const Element second = writer.mediaObject(pictureAt(12, 30.5));
        // Eleven objects instead of 28: the strings and the classes are all there already, so just
        // the archived objects are new, in the same order as before.
        QCOMPARE(objectLabels(builder, before),
                 (QStringList{"ImageMediaObject", "Figure", "NSMutableArray", "ImageObject", "GLSnapshot", "UIColor",
                              "UIColor", "NSUUID", "NSMutableString", "NSMutableArray", "UIColor"}));
        QCOMPARE(memberOf(builder, second, "documentOrigin").integer, memberOf(builder, first, "documentOrigin").integer);
        // The UUID objects must be separate even for equal pictures, or two pictures in a note
        // would carry one identity.
        QVERIFY(memberOf(builder, second, "UUID").integer != memberOf(builder, first, "UUID").integer);
        QVERIFY(memberOf(builder, second, "assetsIdKey").integer != memberOf(builder, first, "assetsIdKey").integer);
        // Two draws for each picture, none of them saved by the sharing.
        QCOMPARE(calls, 4);
        resolved(builder, {{"first", first}, {"second", second}});
    }
};

VELM_TEST_APPLESS_MAIN(TestSessionWriter)

#include "tst_sessionwriter.moc"

} // namespace tst_sessionwriter
