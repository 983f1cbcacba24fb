#pragma once

// zlib for PDF streams and PNG data, with three decisions fixed: inflating accepts raw deflate
// data as well as data with a zlib header, every inflate has a hard output limit, and deflating
// never throws.

#include <cstdint>
#include <vector>

#include <zlib.h>

namespace velm::ink::zlib {

// Plain value, thrown by value.
struct Error {
    enum class Kind : std::int32_t { damaged = 0, tooLarge = 1 };
    Kind kind = Kind::damaged;
};

// Never returns more than `limit` bytes, and never holds more than `limit` plus one.
std::vector<std::uint8_t> inflate(const std::uint8_t *data, std::uint64_t length, std::uint64_t limit);

// zlib format at the default level; empty when compression fails.
std::vector<std::uint8_t> deflate(const std::uint8_t *data, std::uint32_t length);

void endInflate(z_stream *stream);

// While one lives, every deflate on the creating thread fails, so that tests can reach the paths
// that handle a failed compression.
class FailingDeflate {
public:
    FailingDeflate();
    ~FailingDeflate();
    FailingDeflate(const FailingDeflate &) = delete;
    FailingDeflate &operator=(const FailingDeflate &) = delete;
};

} // namespace velm::ink::zlib
