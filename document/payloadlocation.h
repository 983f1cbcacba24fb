#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Where a note was written: the record with its range checks and rounding, its JSON, the
// compact text kept with the note, and the texts and map link the note view shows.
namespace velm::payload {

struct NoteLocation {
    double latitude = 0;   // -90 to 90, three decimals
    double longitude = 0;  // -180 to 180, three decimals
    double accuracy = 100; // metres, whole, at least 100
    qint64 capturedAt = 0;
    std::optional<QString> place;               // at most 200 UTF-16 units
    QString source = QStringLiteral("unknown"); // [a-z][a-z0-9]{0,31}, else "unknown"
    friend bool operator==(const NoteLocation &, const NoteLocation &) = default;
};

// Nothing when a value is not finite or out of range; otherwise the rounded, cleaned location.
std::optional<NoteLocation> makeLocation(double latitude, double longitude, double accuracy,
                                         qint64 capturedAt, const std::optional<QString> &place,
                                         const QString &source);
std::optional<NoteLocation> noteLocation(double latitude, double longitude, double accuracy,
                                         qint64 capturedAt, const std::optional<QString> &place,
                                         const QString &source);

// Three decimals, halves rounded upward, never negative zero.
double roundCoordinate(double value);
// White space and control runs folded to single inner spaces, cut to 200 UTF-16 units.
std::optional<QString> cleanPlace(const QString &place);
// The source when it is 1 to 32 lowercase ASCII letters and digits starting with a letter.
QString cleanSource(const QString &source);

std::optional<NoteLocation> readLocation(const QJsonValue &value);
std::optional<NoteLocation> locationFromValue(const QJsonValue &value);
QJsonObject locationToJson(const NoteLocation &location);
QJsonValue locationValue(const NoteLocation &location);

// The canonical compact JSON text stored with the note, and its reader.
QString encodeLocation(const NoteLocation &location);
std::optional<NoteLocation> decodeLocation(const QString &text);

// "lat, lon", or "place (lat, lon)".
QString locationLabel(const NoteLocation &location);
// The place, or "12.345° N, 6.789° E".
QString locationShortText(const NoteLocation &location);
QString mapLink(const NoteLocation &location);

} // namespace velm::payload
