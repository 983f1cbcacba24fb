#pragma once

// Signature pictures are stored and exchanged as PNG. The writer makes one minimal form (8-bit
// RGBA, one IDAT); the reader takes the non-interlaced files of every standard colour type and
// depth and is strict, since pictures arrive from other devices: every CRC is checked, the pixel
// count is bounded before anything is inflated and the inflate is held to the exact raw size.

#include "signatures/ink/rgbaimage.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velm::ink::png {

// Plain value, thrown by value.
struct Error {
    enum class Kind : std::int32_t { notPng = 0, unsupported = 1, corrupt = 2, oversized = 3 };
    Kind kind = Kind::corrupt;
};

constexpr std::int64_t maxPixels = 64000000;

// Empty when the picture can't be compressed (callers treat that as a failure).
QByteArray encode(const RgbaImage &image);
// Throws Error.
RgbaImage decode(const QByteArray &data);
// Width and height from the header alone.
std::optional<std::pair<std::int64_t, std::int64_t>> imageSize(const QByteArray &data);
void appendChunk(std::vector<std::uint8_t> &out, const char (&type)[5], const std::uint8_t *data, std::size_t length);
std::uint32_t crc32(const std::uint8_t *data, std::size_t length, std::uint32_t crc = 0);

} // namespace velm::ink::png

namespace velm::ink {

// What the dialogs call to store a picture; empty on failure.
QByteArray toPng(const RgbaImage &image);

} // namespace velm::ink
