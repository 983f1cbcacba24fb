/*
 * Turns RGBA images into PNG bytes and PNG bytes back into RGBA images, with its own chunk,
 * checksum and row-filter code around an external deflate and inflate. Encoding builds unfiltered
 * rows, compresses them and wraps the result in three chunks; any failure there yields an empty
 * array. Decoding first walks the chunks to collect header, palette, transparency and compressed
 * data, then inflates, undoes the row filters in place and expands the samples to four bytes per
 * pixel. Each of those stages relies on checks made by the one before, and problems found in the
 * input are thrown as an Error whose kind tells why.
 */
#include "signatures/ink/png.h"

#include "signatures/ink/deflate.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace velm::ink::png {

namespace {

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Built on the first call and shared afterwards; initialisation of a function-local static is
// thread-safe, so callers need no lock. Entry n is the effect of shifting byte n through the
// reflected CRC-32 polynomial, which lets crc32 handle a byte per step instead of a bit.
const std::array<std::uint32_t, 256> &crcTable()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

std::uint32_t bigEndian32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void putBigEndian32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    out.push_back(std::uint8_t(value >> 24));
    out.push_back(std::uint8_t(value >> 16));
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}

[[noreturn]] void fail(Error::Kind kind) { throw Error{kind}; }

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colorType = 0;
};

// Samples per pixel for a PNG colour type. Zero marks a type PNG does not define, which decode
// rejects before it uses the count in any size calculation.
int channelsOf(int colorType)
{
    switch (colorType) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

bool depthAllowed(int colorType, int depth)
{
    switch (colorType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// Picks whichever of left (a), above (b) and upper left (c) lies closest to a + b - c. The
// comparison order settles ties as a, then b, then c, and must stay so, because the encoder made
// the same choice. With a=50, b=60, c=50 the estimate is 60, the distances are 10, 0 and 10, and b
// is returned.
std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    if (pb <= pc)
        return std::uint8_t(b);
    return std::uint8_t(c);
}

// Undoes the filters in place; `data` holds height rows of a filter byte and rowLength bytes.
void unfilter(std::uint8_t *data, std::size_t rowLength, std::size_t height, std::size_t bpp)
{
    // Points at the row above after its filter has been undone, so rows must be handled top to
    // bottom. Null on the first row, where the missing neighbours count as zero.
    const std::uint8_t *previous = nullptr;
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t *row = data + y * (rowLength + 1);
        const std::uint8_t filter = row[0];
        std::uint8_t *x = row + 1;
        switch (filter) {
        case 0:
            break;
        case 1:
            // Starts at bpp because the first pixel has no left neighbour. Going left to right
            // matters: x[i - bpp] must already hold its restored value.
            for (std::size_t i = bpp; i < rowLength; ++i)
                x[i] = std::uint8_t(x[i] + x[i - bpp]);
            break;
        case 2:
            if (previous) {
                for (std::size_t i = 0; i < rowLength; ++i)
                    x[i] = std::uint8_t(x[i] + previous[i]);
            }
            break;
        case 3:
            for (std::size_t i = 0; i < rowLength; ++i) {
                const int a = i >= bpp ? x[i - bpp] : 0;
                const int b = previous ? previous[i] : 0;
                // The sum is taken as int, so it keeps its ninth bit: 200 and 100 average to 150.
                // Only the final addition wraps modulo 256.
                x[i] = std::uint8_t(x[i] + ((a + b) >> 1));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < rowLength; ++i) {
                const int a = i >= bpp ? x[i - bpp] : 0;
                const int b = previous ? previous[i] : 0;
                const int c = previous && i >= bpp ? previous[i - bpp] : 0;
                x[i] = std::uint8_t(x[i] + paeth(a, b, c));
            }
            break;
        default:
            fail(Error::Kind::corrupt);
        }
        previous = x;
    }
}

// Sample `i` of a row packed at `depth` bits (1, 2, 4, 8 or 16), most significant bits first.
inline std::uint32_t sample(const std::uint8_t *row, std::size_t i, int depth)
{
    switch (depth) {
    case 8:
        return row[i];
    case 16:
        return (std::uint32_t(row[2 * i]) << 8) | row[2 * i + 1];
    default: {
        // These depths divide 8, so a sample never straddles two bytes. At depth 2, sample 5
        // starts at bit 10: byte 1, shift 8 - 2 - 2 = 4, mask 3.
        const std::size_t bit = i * std::size_t(depth);
        const int shift = 8 - depth - int(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << depth) - 1);
    }
    }
}

// Reduces a sample to eight bits by keeping the top byte of a 16-bit one, so 0xABCD becomes 0xAB.
// Samples below eight bits would pass through unscaled, which is why decode scales grey ones
// itself.
inline std::uint8_t high(std::uint32_t value, int depth) { return std::uint8_t(depth == 16 ? value >> 8 : value); }

} // namespace

// The inversion on entry and exit makes calls chainable: start with 0, and pass an earlier result
// as `crc` to continue over the bytes that follow.
std::uint32_t crc32(const std::uint8_t *data, std::size_t length, std::uint32_t crc)
{
    const auto &table = crcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Writes length, type, data and checksum. `length` must fit in 32 bits, and `data` must not point
// into `out`, which may reallocate while growing. The array type admits a four-letter literal,
// whose terminating zero is not copied.
void appendChunk(std::vector<std::uint8_t> &out, const char (&type)[5], const std::uint8_t *data, std::size_t length)
{
    putBigEndian32(out, std::uint32_t(length));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0)
        out.insert(out.end(), data, data + length);
    // The checksum covers type and data but not the length field, hence the start at typeAt and
    // the four extra bytes.
    putBigEndian32(out, crc32(out.data() + typeAt, length + 4));
}

QByteArray encode(const RgbaImage &image)
{
    if (image.isNull())
        return {};
    const std::size_t rowBytes = std::size_t(image.width) * 4;
    // One filter byte precedes each row, so a 3 by 2 image needs 2 * (12 + 1) = 26 bytes. The
    // product is 64-bit so that the limit test below sees the full size.
    const std::uint64_t rawSize = std::uint64_t(image.height) * (rowBytes + 1);
    // zlib takes 32-bit lengths, and a chunk holds at most 2^31 - 1 bytes.
    if (rawSize > std::numeric_limits<std::uint32_t>::max() || image.pixels.size() != rowBytes * std::size_t(image.height))
        return {};
    // Every byte is written below, so the buffer is left uninitialised.
    std::unique_ptr<std::uint8_t[]> raw(new std::uint8_t[rawSize]);
    for (std::size_t y = 0; y < std::size_t(image.height); ++y) {
        std::uint8_t *row = raw.get() + y * (rowBytes + 1);
        // Filter type 0: the pixel bytes are stored as they are.
        row[0] = 0;
        std::memcpy(row + 1, image.pixels.data() + y * rowBytes, rowBytes);
    }
    const std::vector<std::uint8_t> compressed = zlib::deflate(raw.get(), std::uint32_t(rawSize));
    raw.reset();
    if (compressed.empty() || compressed.size() > 0x7FFFFFFFu)
        return {};

    std::vector<std::uint8_t> out;
    // The fixed overhead is 57 bytes: 8 of signature, 12 of framing for each of three chunks and
    // 13 of header. The 64 spare bytes therefore avoid a reallocation.
    out.reserve(compressed.size() + 64);
    out.insert(out.end(), signature, signature + 8);
    std::vector<std::uint8_t> header;
    putBigEndian32(header, std::uint32_t(image.width));
    putBigEndian32(header, std::uint32_t(image.height));
    // Eight bits per sample, colour type 6 (RGBA), then compression, filter method and interlace
    // all zero.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendChunk(out, "IHDR", header.data(), header.size());
    appendChunk(out, "IDAT", compressed.data(), compressed.size());
    appendChunk(out, "IEND", nullptr, 0);
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

// Reads the dimensions from the first 24 bytes without decoding. Checksums, limits and zero sizes
// are not checked here, so a result does not mean that decode will succeed.
std::optional<std::pair<std::int64_t, std::int64_t>> imageSize(const QByteArray &data)
{
    if (data.size() <= 23)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.constData());
    if (std::memcmp(bytes, signature, 8) != 0 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return std::make_pair(std::int64_t(bigEndian32(bytes + 16)), std::int64_t(bigEndian32(bytes + 20)));
}

RgbaImage decode(const QByteArray &data)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.constData());
    const std::size_t size = std::size_t(data.size());
    if (size < 8 || std::memcmp(bytes, signature, 8) != 0)
        fail(Error::Kind::notPng);
    if (size < 20)
        fail(Error::Kind::corrupt);

    Header header;
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> transparency;
    std::vector<std::uint8_t> compressed;
    std::size_t pos = 8;
    while (true) {
        // Twelve bytes is the smallest chunk: length, type and checksum around an empty body.
        // Running out before IEND ends here as corrupt.
        if (size - pos < 12)
            fail(Error::Kind::corrupt);
        const std::uint32_t length = bigEndian32(bytes + pos);
        // Subtracting from the remaining size, known to be at least 12, cannot wrap, whereas
        // adding 12 to a hostile length could where size_t is 32 bits. The reads of body and
        // checksum below depend on this test.
        if (length > size - pos - 12)
            fail(Error::Kind::corrupt);
        const std::uint8_t *type = bytes + pos + 4;
        const std::uint8_t *body = type + 4;
        if (crc32(type, std::size_t(length) + 4) != bigEndian32(body + length))
            fail(Error::Kind::corrupt);
        pos += std::size_t(length) + 12;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13)
                fail(Error::Kind::corrupt);
            header.width = bigEndian32(body);
            header.height = bigEndian32(body + 4);
            header.depth = body[8];
            header.colorType = body[9];
            // A nonzero last byte means an interlaced image, whose rows are laid out differently
            // from what the code below expects.
            if (body[10] != 0 || body[11] != 0 || body[12] != 0)
                fail(Error::Kind::unsupported);
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            palette.assign(body, body + length);
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            transparency.assign(body, body + length);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The compressed stream may be split over several IDAT chunks at arbitrary points, so
            // the pieces are joined before inflating. Chunk types not named here are skipped once
            // their checksum has matched.
            compressed.insert(compressed.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
    }
    // The header fields start at zero, so this also catches a file without IHDR.
    if (header.width == 0 || header.height == 0 || compressed.empty())
        fail(Error::Kind::corrupt);
    const std::uint64_t width = header.width, height = header.height;
    // Must come before the buffers are sized, since a tiny file can declare enormous dimensions.
    if (width > std::uint64_t(maxPixels) || height > std::uint64_t(maxPixels) || width * height > std::uint64_t(maxPixels))
        fail(Error::Kind::oversized);
    const int channels = channelsOf(header.colorType);
    if (channels == 0 || !depthAllowed(header.colorType, header.depth))
        fail(Error::Kind::unsupported);
    if (header.colorType == 3 && palette.empty())
        fail(Error::Kind::corrupt);

    const int depth = header.depth;
    // Rows are padded to whole bytes: 10 one-bit grey pixels take (10 + 7) / 8 = 2.
    const std::size_t rowLength = std::size_t((width * std::uint64_t(channels) * std::uint64_t(depth) + 7) / 8);
    const std::uint64_t expected = height * (rowLength + 1);
    std::vector<std::uint8_t> raw;
    try {
        raw = zlib::inflate(compressed.data(), compressed.size(), expected);
    } catch (const zlib::Error &) {
        fail(Error::Kind::corrupt);
    }
    compressed = {};
    if (raw.size() < expected)
        fail(Error::Kind::corrupt);
    // The filters work on bytes, at a distance of one whole pixel: 6 for 16-bit RGB, but at least
    // 1 when several pixels share a byte.
    unfilter(raw.data(), rowLength, std::size_t(height), std::size_t(std::max(1, channels * depth / 8)));

    std::vector<std::uint8_t> pixels(std::size_t(width * height * 4));
    std::uint8_t *out = pixels.data();
    // What tRNS holds depends on the colour type: one transparent grey, one transparent RGB
    // colour, or an alpha per palette entry. A chunk too short for its grey or RGB key is ignored.
    const bool greyKey = header.colorType == 0 && transparency.size() >= 2;
    const std::uint32_t grey = greyKey ? (std::uint32_t(transparency[0]) << 8) | transparency[1] : 0;
    const bool rgbKey = header.colorType == 2 && transparency.size() >= 6;
    std::uint32_t keys[3] = {0, 0, 0};
    if (rgbKey) {
        for (int k = 0; k < 3; ++k)
            keys[k] = (std::uint32_t(transparency[2 * k]) << 8) | transparency[2 * k + 1];
    }
    const std::uint32_t maxSample = (1u << std::min(depth, 8)) - 1;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t *row = raw.data() + y * (rowLength + 1) + 1;
        switch (header.colorType) {
        case 0:
            for (std::size_t x = 0; x < width; ++x, out += 4) {
                const std::uint32_t s = sample(row, x, depth);
                // Scales s from 0..maxSample to 0..255, rounded to nearest. At depth 2, s=1 gives
                // (510 + 3) / 6 = 85 and s=3 gives 255.
                const std::uint8_t v = depth < 8 ? std::uint8_t((s * 510 + maxSample) / (2 * maxSample)) : high(s, depth);
                out[0] = out[1] = out[2] = v;
                // The key is compared with the full sample, not with v, because different 16-bit
                // greys can share a top byte.
                out[3] = greyKey && s == grey ? 0 : 255;
            }
            break;
        case 2:
            if (depth == 8 && !rgbKey) {
                for (std::size_t x = 0; x < width; ++x, out += 4, row += 3) {
                    out[0] = row[0];
                    out[1] = row[1];
                    out[2] = row[2];
                    out[3] = 255;
                }
                break;
            }
            for (std::size_t x = 0; x < width; ++x, out += 4) {
                const std::uint32_t r = sample(row, 3 * x, depth), g = sample(row, 3 * x + 1, depth),
                                    b = sample(row, 3 * x + 2, depth);
                out[0] = high(r, depth);
                out[1] = high(g, depth);
                out[2] = high(b, depth);
                out[3] = rgbKey && r == keys[0] && g == keys[1] && b == keys[2] ? 0 : 255;
            }
            break;
        case 3:
            for (std::size_t x = 0; x < width; ++x, out += 4) {
                const std::size_t index = sample(row, x, depth);
                // Palette indices come from the file. With a 6-byte palette index 1 passes (5 < 6)
                // and index 2 fails (8 >= 6).
                if (index * 3 + 2 >= palette.size())
                    fail(Error::Kind::corrupt);
                out[0] = palette[index * 3];
                out[1] = palette[index * 3 + 1];
                out[2] = palette[index * 3 + 2];
                // tRNS may list fewer entries than the palette; the remaining colours are opaque.
                out[3] = index < transparency.size() ? transparency[index] : 255;
            }
            break;
        case 4:
            for (std::size_t x = 0; x < width; ++x, out += 4) {
                out[0] = out[1] = out[2] = high(sample(row, 2 * x, depth), depth);
                out[3] = high(sample(row, 2 * x + 1, depth), depth);
            }
            break;
        case 6:
            if (depth == 8) {
                std::memcpy(out, row, std::size_t(width) * 4);
                out += width * 4;
                break;
            }
            for (std::size_t x = 0; x < width; ++x, out += 4) {
                // Samples are big-endian 16-bit here, so every second byte, starting with the
                // first, is the high one.
                for (int k = 0; k < 4; ++k)
                    out[k] = row[(4 * x + std::size_t(k)) * 2];
            }
            break;
        }
    }
    raw = {};
    auto image = RgbaImage::make(std::int32_t(width), std::int32_t(height), std::move(pixels));
    if (!image)
        fail(Error::Kind::corrupt);
    return std::move(*image);
}

} // namespace velm::ink::png

namespace velm::ink {

QByteArray toPng(const RgbaImage &image) { return png::encode(image); }

} // namespace velm::ink
