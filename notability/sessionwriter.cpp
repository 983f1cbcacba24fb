/*
 * Turns numbers, texts, dates, colors and pictures into keyed-archive objects. The text helpers at
 * the bottom of the chain format doubles and geometry. The methods above them describe one object
 * each as a function that yields its members, and object() passes that function to the builder
 * with the class name and chain. Composite values come from nesting: a member's value is often
 * another method's returned Element, so the order of members is also the order in which objects
 * and UUIDs are requested. The member functions capture arguments by reference and therefore have
 * to run before the method that created them returns.
 */
#include "notability/sessionwriter.h"

#include "notability/classes.h"

#include <QStringList>
#include <cmath>
#include <cstdio>

namespace velm::notability {

namespace plist = velm::plist;
using Element = plist::Element;

namespace {

// Seconds from 1970-01-01 to 2001-01-01, where Apple's dates count from.
constexpr double kAppleEpoch = 978307200.0;

// Both carry all four components, because color() indexes 0 to 3 without checking the size.
const Color kBlack{0, 0, 0, 1};
const Color kClear{0, 0, 0, 0};

// The first snprintf only measures, the second writes. Its terminating NUL lands on the byte that
// QByteArray keeps behind its contents, so the text's size stays the number of visible characters.
QString printed(const char *format, double value)
{
    const int length = std::snprintf(nullptr, 0, format, value);
    QByteArray text(length, '\0');
    std::snprintf(text.data(), std::size_t(length) + 1, format, value);
    return QString::fromLatin1(text);
}


} // namespace

// The name serves both as the object's class and as the key to its chain, so the two can't
// disagree.
Element SessionWriter::object(const QString &className, const plist::ArchiveBuilder::Members &members)
{
    return builder.object(className, classChain(className), members);
}

QString numberText(double value)
{
    // Has to come before the integer test: converting an infinity or NaN to qint64 would be
    // undefined.
    if (!std::isfinite(value))
        value = 0;
    // 12.0 gives "12" and -0.0 gives "0". The 1e15 bound keeps the cast far inside the range of
    // qint64 and within the whole numbers a double holds exactly.
    if (value == std::round(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    // Seventeen significant digits let any double be read back unchanged, at the price of texts
    // such as "0.10000000000000001" for 0.1.
    return printed("%.17g", value);
}

QString pointText(double a, double b)
{
    return QStringLiteral("{%1, %2}").arg(numberText(a), numberText(b));
}

QString rectText(double a, double b, double c, double d)
{
    // Nests two points: 0, 0, 1, 1 becomes "{{0, 0}, {1, 1}}".
    return QStringLiteral("{%1, %2}").arg(pointText(a, b), pointText(c, d));
}

Element SessionWriter::array(std::vector<Element> elements, bool isMutable)
{
    // The function moves the elements out, so it yields the full list only the first time it runs.
    return object(isMutable ? QStringLiteral("NSMutableArray") : QStringLiteral("NSArray"), [&] {
        return plist::Entries{{QStringLiteral("NS.objects"), plist::array(std::move(elements))}};
    });
}

Element SessionWriter::dictionary(const ValueEntries &entries)
{
    return object(QStringLiteral("NSMutableDictionary"), [&] {
        std::vector<Element> keys;
        std::vector<Element> values;
        keys.reserve(entries.size());
        values.reserve(entries.size());
        // Two separate loops, not one: all key strings reach the builder before the first value
        // function can add objects of its own. Keys and values are matched by position alone, and
        // equal keys aren't merged.
        for (const auto &entry : entries)
            keys.push_back(builder.stringRef(entry.first));
        for (const auto &entry : entries)
            values.push_back(entry.second());
        return plist::Entries{{QStringLiteral("NS.keys"), plist::array(std::move(keys))},
                              {QStringLiteral("NS.objects"), plist::array(std::move(values))}};
    });
}

Element SessionWriter::mutableString(const QString &text)
{
    return object(QStringLiteral("NSMutableString"), [&] {
        return plist::Entries{{QStringLiteral("NS.bytes"), plist::data(text.toUtf8())}};
    });
}

Element SessionWriter::date(const QDateTime &time)
{
    // Milliseconds since 1970 become seconds since 2001 with the fraction kept: 978307201500 ms
    // gives 1.5. Earlier times come out negative.
    return object(QStringLiteral("NSDate"), [&] {
        return plist::Entries{
            {QStringLiteral("NS.time"), plist::real(double(time.toMSecsSinceEpoch()) / 1000.0 - kAppleEpoch)}};
    });
}

Element SessionWriter::color(const Color &c)
{
    return object(QStringLiteral("UIColor"), [&] {
        // The text form lists alpha only when it isn't exactly 1, so kBlack gives "0 0 0" and
        // kClear "0 0 0 0". The separate component members are written in either case.
        QStringList numbers{numberText(c[0]), numberText(c[1]), numberText(c[2])};
        if (c[3] != 1.0)
            numbers << numberText(c[3]);
        return plist::Entries{{QStringLiteral("UIColorComponentCount"), plist::integer(4)},
                              {QStringLiteral("UIGreen"), plist::real(c[1])},
                              {QStringLiteral("UIBlue"), plist::real(c[2])},
                              {QStringLiteral("UIAlpha"), plist::real(c[3])},
                              {QStringLiteral("NSRGB"), plist::data(numbers.join(u' ').toUtf8())},
                              {QStringLiteral("UIRed"), plist::real(c[0])},
                              {QStringLiteral("NSColorSpace"), plist::integer(2)}};
    });
}

Element SessionWriter::crossPlatformColor(const Color &c)
{
    // Takes as many numbers as the color has, so a four-component color is what makes the text
    // "r,g,b,a".
    QStringList values;
    for (const double v : c)
        values << printed("%.15f", v);
    return builder.stringRef(values.join(u','));
}

Element SessionWriter::stringDictionary(const QString &text, bool isMutable)
{
    return dictionary({
        {QStringLiteral("stringKey"), [&] { return isMutable ? mutableString(text) : builder.stringRef(text); }},
        {QStringLiteral("subRangesKey"),
         [&] {
             // An empty text still gets its subRangesKey array, just without a run, so no run of
             // length zero is written.
             std::vector<Element> runs;
             if (!text.isEmpty())
                 runs.push_back(styleRun(text.size()));
             return array(std::move(runs), true);
         }},
    });
}

// The run starts at 0 and its range text is location, then length: a text of five units gives "{0,
// 5}". Font and other attributes are dictionaries of their own, each built when its value function
// is reached, after all the keys of this one.
Element SessionWriter::styleRun(qint64 length)
{
    return dictionary({
        {QStringLiteral("subRangeColorCrossPlatformKey"), [&] { return crossPlatformColor(kBlack); }},
        {QStringLiteral("subRangeRangeKey"),
         [&] { return builder.stringRef(QStringLiteral("{0, %1}").arg(length)); }},
        {QStringLiteral("subRangeFontKey"),
         [&] {
             return dictionary({{QStringLiteral("NSFontSizeAttribute"), [] { return plist::real(12.0); }},
                                {QStringLiteral("NSFontNameAttribute"),
                                 [&] { return builder.stringRef(QStringLiteral("HelveticaNeue")); }}});
         }},
        {QStringLiteral("subRangeOtherAttributesKey"),
         [&] { return dictionary({{QStringLiteral("checklist-checked"), [] { return plist::integer(0); }}}); }},
        {QStringLiteral("subRangeColorKey"), [&] { return color(kBlack); }},
    });
}

// The local functions only describe the nested objects; nothing is added until the member that
// needs one calls it. The nesting runs from the media object through figure and background to the
// snapshot, which holds the file's path.
Element SessionWriter::mediaObject(const Image &image)
{
    const auto snapshot = [&] {
        return object(QStringLiteral("GLSnapshot"), [&] {
            return plist::Entries{{QStringLiteral("saveAsJPEG"), plist::boolean(false)},
                                  {QStringLiteral("imageIsMissing"), plist::boolean(false)},
                                  {QStringLiteral("relativePath"), builder.stringRef(image.path)}};
        });
    };
    const auto background = [&] {
        return object(QStringLiteral("ImageObject"), [&] {
            plist::Entries members;
            members.emplace_back(QStringLiteral("kImageObjectSnapshotKey"), snapshot());
            members.emplace_back(QStringLiteral("fillColorCrossPlatform"), crossPlatformColor(kClear));
            members.emplace_back(QStringLiteral("fillColor"), color(kClear));
            members.emplace_back(QStringLiteral("strokeAlpha"), plist::real(1.0));
            members.emplace_back(QStringLiteral("strokeWidth"), plist::real(1.0));
            members.emplace_back(QStringLiteral("strokeColor"), color(kBlack));
            members.emplace_back(QStringLiteral("fillAlpha"), plist::real(1.0));
            members.emplace_back(QStringLiteral("strokeColorCrossPlatform"), crossPlatformColor(kBlack));
            members.emplace_back(QStringLiteral("rect"), builder.stringRef(QStringLiteral("{{0, 0}, {0, 0}}")));
            return members;
        });
    };
    const auto figure = [&] {
        return object(QStringLiteral("Figure"), [&] {
            // Without a crop the whole picture is used, written as "{{0, 0}, {1, 1}}". A given
            // crop needs four numbers, since at() throws std::out_of_range on a shorter one.
            const std::vector<double> crop = image.cropRect.value_or(std::vector<double>{0, 0, 1, 1});
            plist::Entries members;
            members.emplace_back(QStringLiteral("kFigurePrimitiveObjectsArrayKey"), array({}, true));
            members.emplace_back(QStringLiteral("FigureObjectTypeKey"), plist::integer(1));
            members.emplace_back(QStringLiteral("FigureCanvasSizeKey"), builder.stringRef(QStringLiteral("{0, 0}")));
            members.emplace_back(QStringLiteral("FigureCropRectKey"),
                                 builder.stringRef(rectText(crop.at(0), crop.at(1), crop.at(2), crop.at(3))));
            members.emplace_back(QStringLiteral("$0"), plist::uid(0));
            members.emplace_back(QStringLiteral("FigureBackgroundObjectKey"), background());
            return members;
        });
    };
    const auto uuid = [&] {
        // toRfc4122 gives the UUID as 16 raw bytes, while the assets id further down is stored as
        // text.
        return object(QStringLiteral("NSUUID"), [&] {
            return plist::Entries{{QStringLiteral("NS.uuidbytes"), plist::data(newUuid().toRfc4122())}};
        });
    };

    // Members are appended one statement at a time, which fixes the order of the builder and
    // newUuid calls. Moving a line changes the order of the archive's objects, and swapping the
    // two UUID members would swap which UUID each receives.
    return object(QStringLiteral("ImageMediaObject"), [&] {
        plist::Entries members;
        members.emplace_back(QStringLiteral("isFlippedHorizontal"), plist::boolean(image.flippedHorizontally));
        members.emplace_back(QStringLiteral("unscaledContentSize"),
                             builder.stringRef(pointText(image.width, image.height)));
        members.emplace_back(QStringLiteral("captionFontColorCrossPlatform"), crossPlatformColor(kBlack));
        // Made once and stored under two keys, so both origins refer to the same string and can't
        // differ.
        const Element origin = builder.stringRef(pointText(image.x, image.y));
        members.emplace_back(QStringLiteral("documentOrigin"), origin);
        members.emplace_back(QStringLiteral("isCaptionEnabled"), plist::boolean(false));
        members.emplace_back(QStringLiteral("rotationDegrees"), plist::real(image.rotation));
        members.emplace_back(QStringLiteral("captionIsUnderlined"), plist::boolean(false));
        members.emplace_back(QStringLiteral("documentContentOrigin"), origin);
        members.emplace_back(QStringLiteral("isFlippedVertical"), plist::boolean(image.flippedVertically));
        // Uid 0 is the "$null" entry of a keyed archive, so the caption has no text object at all,
        // not an empty one.
        members.emplace_back(QStringLiteral("captionFieldText"), plist::uid(0));
        members.emplace_back(QStringLiteral("minDimension"), plist::real(8.0));
        members.emplace_back(QStringLiteral("figure"), figure());
        members.emplace_back(QStringLiteral("textWrapMode"), plist::integer(1));
        members.emplace_back(QStringLiteral("indexable"), plist::boolean(false));
        members.emplace_back(QStringLiteral("cornerMode"), plist::integer(1));
        members.emplace_back(QStringLiteral("UUID"), uuid());
        members.emplace_back(QStringLiteral("captionFontName"), builder.stringRef(QStringLiteral("HelveticaNeue")));
        // Thirty-six characters with hyphens, in upper case and without braces. It is a mutable
        // string, so it stays an object of its own.
        members.emplace_back(QStringLiteral("assetsIdKey"),
                             mutableString(newUuid().toString(QUuid::WithoutBraces).toUpper()));
        members.emplace_back(QStringLiteral("handwritingZIndecesKey"), array({}, true));
        members.emplace_back(QStringLiteral("captionFontSize"), plist::real(12.0));
        members.emplace_back(QStringLiteral("zIndex"), plist::integer(image.zIndex));
        members.emplace_back(QStringLiteral("captionFontColor"), color(kBlack));
        members.emplace_back(QStringLiteral("maxDimension"), plist::real(1024.0));
        return members;
    });
}

} // namespace velm::notability
