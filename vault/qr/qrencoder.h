#pragma once

#include <QBitArray>
#include <QByteArrayView>

#include <optional>

// A QR Code Model 2 encoder for the pairing dialog: one segment in numeric, alphanumeric or byte
// mode, the whole symbol drawn. No ECI, Kanji, structured append or Micro QR.
namespace velm::qr {

// This order indexes the codeword tables; the format bits are the standard's.
enum class ErrorCorrection { Low = 0, Medium = 1, Quartile = 2, High = 3 };

struct QrCode {
    int version = 1;
    ErrorCorrection errorCorrection = ErrorCorrection::Medium;
    int mask = 0;
    int size = 21; // 4 · version + 17
    QBitArray modules; // row-major, bit y · size + x, set = dark

    bool isDark(int x, int y) const { return modules.testBit(y * size + x); }
};

// Empty when a forced mask lies outside 0 to 7, minVersion is above 40 (below 2 means 1), or the
// data fits no version from minVersion to 40 at the level. The level is never raised.
std::optional<QrCode> encode(QByteArrayView data, ErrorCorrection errorCorrection, std::optional<int> mask = std::nullopt,
                             int minVersion = 1);

} // namespace velm::qr
