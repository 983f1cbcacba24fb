#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

// One strict reading and one canonical writing of the small formats sealed notes share with other
// devices: every byte that is signed or compared is produced and read the same way everywhere.
// The JSON readers throw SealedNoteError malformed (empty detail) at the first fault; the other
// functions answer with no value or false.
namespace velm::seal {

QString toBase64Url(const QByteArray &bytes);
QString toBase64UrlView(QByteArrayView bytes);
// Only the one text toBase64Url writes for some bytes is accepted.
std::optional<QByteArray> fromBase64Url(QStringView text);
QString toHex(QByteArrayView bytes);

// Lower-cased, trimmed, plain-ASCII address of a strict form; no value for anything else.
std::optional<QString> normalizeEmail(const QString &text);
bool isNormalizedEmail(const QString &text);
// Without control and format characters, trimmed of separators, at most 200 grapheme clusters.
QString cleanDeviceName(const QString &text);
// The first n grapheme clusters.
QString truncateGraphemes(const QString &text, int n);

[[noreturn]] void throwMalformed();
// The same bytes when they are well-formed UTF-8.
QByteArray checkUtf8(const QByteArray &bytes);

namespace json {

// Byte positions [begin, end) into one document.
struct Span {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool operator==(const Span &) const = default;
};

// At most this many containers open at once.
inline constexpr int maxDepth = 256;

// The one value of a whole document, white space around it allowed.
Span valueSpan(const QByteArray &bytes);
// The end of the value starting at the position (after optional white space).
qsizetype scanValue(const QByteArray &bytes, qsizetype position);
// An object's members, which must be exactly the expected names, each once.
QHash<QString, Span> objectMembers(const QByteArray &bytes, Span span, const QSet<QString> &expected);
std::vector<Span> arrayElements(const QByteArray &bytes, Span span);
QString decodeString(const QByteArray &bytes, Span span);
// 1 to 15 digits, no leading zero.
quint64 parseInteger(const QByteArray &bytes, Span span);

QByteArray writeString(const QString &text);
// Members in the given order, values as given.
QByteArray writeObject(const std::vector<std::pair<QString, QByteArray>> &members);
QByteArray writeArray(const std::vector<QByteArray> &values);
QByteArray writeInteger(qint64 value);

} // namespace json

// "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC, for years 1 to 9999.
std::optional<QString> formatTimestamp(qint64 ms);
// Only the text formatTimestamp writes.
std::optional<qint64> parseTimestamp(const QString &text);

bool constantTimeEqual(QByteArrayView a, QByteArrayView b);
// False when two entries have the same UTF-8 bytes.
bool allDistinct(const QStringList &texts);
QByteArray bigEndian32(int value);
// The caller guarantees the 4 bytes exist.
quint32 readBigEndian32(const QByteArray &bytes, qsizetype offset);

} // namespace velm::seal
