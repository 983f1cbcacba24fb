#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// Bytes of imported text files to text. Pure functions, safe from any thread.
namespace velm::importing {

enum class ByteOrder { littleEndian, bigEndian };

// UTF-8 as browsers decode it (WHATWG): every ill-formed sequence becomes one U+FFFD. Returns the
// text and how many replacement characters the decoding inserted.
std::pair<QString, qsizetype> decodeUtf8(const QByteArray &bytes);

// The UTF-16 payload (no byte-order mark) in the given order; nothing when a surrogate is unpaired.
std::optional<QString> decodeUtf16(const QByteArray &payload, ByteOrder order);

// File bytes to text; never fails. A UTF-16 byte-order mark wins, then UTF-8; UTF-8 that needed
// more than one replacement per 1000 bytes is read again in the system's 8-bit encoding, or as
// Latin-1 when that encoding also finds invalid bytes.
QString decodeText(const QByteArray &bytes);

} // namespace velm::importing
