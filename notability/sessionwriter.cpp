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

const Color kBlack{0, 0, 0, 1};

QString printed(const char *format, double value)
{
    const int length = std::snprintf(nullptr, 0, format, value);
    QByteArray text(length, '\0');
    std::snprintf(text.data(), std::size_t(length) + 1, format, value);
    return QString::fromLatin1(text);
}

Element objectOf(plist::ArchiveBuilder &builder, const QString &className, const plist::ArchiveBuilder::Members &members)
{
    return builder.object(className, classChain(className), members);
}

} // namespace

QString numberText(double value)
{
    if (!std::isfinite(value))
        value = 0;
    if (value == std::round(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return printed("%.17g", value);
}

Element SessionWriter::array(std::vector<Element> elements, bool isMutable)
{
    return objectOf(builder, isMutable ? QStringLiteral("NSMutableArray") : QStringLiteral("NSArray"), [&] {
        return plist::Entries{{QStringLiteral("NS.objects"), plist::array(std::move(elements))}};
    });
}

Element SessionWriter::dictionary(const ValueEntries &entries)
{
    return objectOf(builder, QStringLiteral("NSMutableDictionary"), [&] {
        std::vector<Element> keys;
        std::vector<Element> values;
        keys.reserve(entries.size());
        values.reserve(entries.size());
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
    return objectOf(builder, QStringLiteral("NSMutableString"), [&] {
        return plist::Entries{{QStringLiteral("NS.bytes"), plist::data(text.toUtf8())}};
    });
}

Element SessionWriter::date(const QDateTime &time)
{
    return objectOf(builder, QStringLiteral("NSDate"), [&] {
        return plist::Entries{
            {QStringLiteral("NS.time"), plist::real(double(time.toMSecsSinceEpoch()) / 1000.0 - kAppleEpoch)}};
    });
}

Element SessionWriter::color(const Color &c)
{
    return objectOf(builder, QStringLiteral("UIColor"), [&] {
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
             std::vector<Element> runs;
             if (!text.isEmpty())
                 runs.push_back(styleRun(text.size()));
             return array(std::move(runs), true);
         }},
    });
}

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

} // namespace velm::notability
