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

// Windows-1252 as browsers and Python's cp1252 read it, its five undefined bytes as the C1
// controls of the same value (as Latin-1 reads them).
QString decodeWindows1252(const QByteArray &bytes);

// File bytes to text; never fails. A UTF-16 byte-order mark wins; text without one whose zero
// bytes all fall on one side of its 16-bit units is UTF-16 in that order; then UTF-8. Bytes
// that are not UTF-8 are read as Windows-1252 when no well-formed multi-byte sequence is among
// them or when more than one replacement per 1000 bytes was needed.
QString decodeText(const QByteArray &bytes);

// The encoding label an HTML page declares in its first 1024 bytes, found the way browsers
// prescan them (meta charset, or http-equiv content-type); lower-case, empty when there is none
// that can be decoded.
QByteArray declaredCharset(const QByteArray &bytes);

// The bytes of an HTML file: a byte-order mark wins, then the declared charset (a declared
// UTF-16 is read as UTF-8, as browsers do), then decodeText.
QString decodeHtml(const QByteArray &bytes);

} // namespace velm::importing
