/*
 * Builds note locations from raw numbers or JSON and turns them into stored text, labels and a map
 * link. Values from a caller, a JSON record or the stored text all pass through the same range
 * checks, rounding and text cleaning, so reading back repeats them. Bad numbers or a missing
 * capture time refuse the location, whereas an unusable place or source only costs that detail.
 * The display functions trust the record they get and check nothing again.
 */
#include "document/payloadlocation.h"

#include "document/json.h"
#include "document/payload.h"
#include "document/timecodec.h"

#include <cmath>

namespace velm::payload {

namespace {

constexpr qsizetype maxPlaceUnits = 200;

bool isFoldedChar(char32_t c)
{
    return QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control;
}

// Keeps trailing zeros, so 12.5 gives "12.500", and uses a decimal point whatever the user's
// locale, which the map link depends on.
QString threeDecimals(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

double roundCoordinate(double value)
{
    // Adding a half before floor sends halves upward for both signs: 0.0625 becomes 62.5, then 63,
    // giving 0.063, while -0.0625 gives -0.062. The zero test below returns plain 0.0, so no text
    // shows "-0.000".
    const double rounded = std::floor(value * 1000 + 0.5) / 1000;
    return rounded == 0 ? 0.0 : rounded;
}

std::optional<QString> cleanPlace(const QString &place)
{
    QString out;
    out.reserve(place.size());
    bool pendingSpace = false;
    for (qsizetype i = 0; i < place.size(); ++i) {
        char32_t c = place.at(i).unicode();
        qsizetype width = 1;
        if (place.at(i).isHighSurrogate() && i + 1 < place.size() && place.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(place.at(i), place.at(i + 1));
            width = 2;
        }
        if (isFoldedChar(c)) {
            // The space is only noted here and written before the next kept character. Leading
            // runs find out empty and trailing runs are never followed by one, so both vanish: " A
            // \t B " becomes "A B".
            pendingSpace = !out.isEmpty();
        } else {
            if (pendingSpace)
                out.append(u' ');
            pendingSpace = false;
            out.append(QStringView(place).mid(i, width));
        }
        i += width - 1;
    }
    if (out.size() > maxPlaceUnits) {
        // The limit counts UTF-16 units, so a cut between units 199 and 200 could split a
        // surrogate pair; stepping back one drops the whole character instead. The cut may also
        // expose an inner space at the end, which is then removed.
        qsizetype cut = maxPlaceUnits;
        if (out.at(cut - 1).isHighSurrogate() && out.at(cut).isLowSurrogate())
            --cut;
        out.truncate(cut);
        while (out.endsWith(u' '))
            out.chop(1);
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

QString cleanSource(const QString &source)
{
    const QByteArray utf8 = source.toUtf8();
    // The emptiness test must come first, as at(0) needs a byte to read. Counting UTF-8 bytes
    // equals counting characters here, because the loop rejects every non-ASCII byte.
    bool ok = !utf8.isEmpty() && utf8.size() <= 32 && utf8.at(0) >= 'a' && utf8.at(0) <= 'z';
    for (const char c : utf8)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    return ok ? source : QStringLiteral("unknown");
}

std::optional<NoteLocation> makeLocation(double latitude, double longitude, double accuracy,
                                         qint64 capturedAt, const std::optional<QString> &place,
                                         const QString &source)
{
    // NaN must be caught before the range test, where each comparison with it would be false and
    // let it through.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || !std::isfinite(accuracy))
        return std::nullopt;
    if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180 || accuracy < 0 ||
        accuracy > 10000000)
        return std::nullopt;
    NoteLocation location;
    location.latitude = roundCoordinate(latitude);
    location.longitude = roundCoordinate(longitude);
    // Accuracy is rounded up, never down, so the stated radius isn't understated: 120.2 becomes
    // 121, and 35 is raised to the minimum of 100.
    location.accuracy = std::max(100.0, std::ceil(accuracy));
    location.capturedAt = capturedAt;
    if (place)
        location.place = cleanPlace(*place);
    location.source = cleanSource(source);
    return location;
}

std::optional<NoteLocation> noteLocation(double latitude, double longitude, double accuracy,
                                         qint64 capturedAt, const std::optional<QString> &place,
                                         const QString &source)
{
    return makeLocation(latitude, longitude, accuracy, capturedAt, place, source);
}

std::optional<NoteLocation> readLocation(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto latitude = json::toFiniteDouble(o.value(QStringLiteral("latitude")));
    const auto longitude = json::toFiniteDouble(o.value(QStringLiteral("longitude")));
    const auto accuracy = json::toFiniteDouble(o.value(QStringLiteral("accuracy")));
    const auto capturedAt = optionalInstant(o, QStringLiteral("capturedAt"));
    if (!latitude || !longitude || !accuracy || !capturedAt)
        return std::nullopt;
    std::optional<QString> place;
    if (const QJsonValue p = o.value(QStringLiteral("place")); p.isString())
        place = p.toString();
    // A source that is missing or not a string is passed on empty, which cleanSource turns into
    // "unknown".
    const QJsonValue source = o.value(QStringLiteral("source"));
    return makeLocation(*latitude, *longitude, *accuracy, *capturedAt, place,
                        source.isString() ? source.toString() : QString());
}

std::optional<NoteLocation> locationFromValue(const QJsonValue &value)
{
    return readLocation(value);
}

QJsonObject locationToJson(const NoteLocation &location)
{
    QJsonObject o;
    o.insert(QStringLiteral("latitude"), location.latitude);
    o.insert(QStringLiteral("longitude"), location.longitude);
    o.insert(QStringLiteral("accuracy"), location.accuracy);
    o.insert(QStringLiteral("capturedAt"), time::isoUtc(location.capturedAt));
    o.insert(QStringLiteral("source"), location.source);
    if (location.place)
        o.insert(QStringLiteral("place"), *location.place);
    return o;
}

QJsonValue locationValue(const NoteLocation &location)
{
    return locationToJson(location);
}

QString encodeLocation(const NoteLocation &location)
{
    return QString::fromUtf8(json::compact(locationToJson(location)));
}

std::optional<NoteLocation> decodeLocation(const QString &text)
{
    // Empty text means no location, the same answer as text that doesn't parse or holds an
    // unacceptable record.
    if (text.isEmpty())
        return std::nullopt;
    const auto value = json::parse(text.toUtf8(), 192);
    if (!value)
        return std::nullopt;
    return readLocation(*value);
}

QString locationLabel(const NoteLocation &location)
{
    const QString coordinates =
        threeDecimals(location.latitude) + QStringLiteral(", ") + threeDecimals(location.longitude);
    if (location.place)
        return *location.place + QStringLiteral(" (") + coordinates + u')';
    return coordinates;
}

QString locationShortText(const NoteLocation &location)
{
    if (location.place)
        return *location.place;
    // The sign moves into the letter, so the numbers are printed without it: -12.345 and 6.789
    // read "12.345° S, 6.789° E". Zero counts as N and E.
    const QString degree = QStringLiteral("\u00B0 ");
    return threeDecimals(std::abs(location.latitude)) + degree + (location.latitude < 0 ? u'S' : u'N') +
           QStringLiteral(", ") + threeDecimals(std::abs(location.longitude)) + degree +
           (location.longitude < 0 ? u'W' : u'E');
}

QString mapLink(const NoteLocation &location)
{
    // Both texts appear twice in the address, once for the marker and once for the map's centre,
    // so the two always agree.
    const QString lat = threeDecimals(location.latitude);
    const QString lon = threeDecimals(location.longitude);
    return QStringLiteral("https://www.openstreetmap.org/?mlat=%1&mlon=%2#map=15/%1/%2").arg(lat, lon);
}

} // namespace velm::payload
