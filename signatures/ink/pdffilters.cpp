#include "signatures/ink/pdffilters.h"

#include <cstdlib>

namespace velm::ink::pdf {

namespace {

std::int64_t lengthOf(const Bytes &bytes) { return static_cast<std::int64_t>(bytes.size()); }

std::optional<std::int64_t> integerParameter(const Dict &parameters, const char *key)
{
    const Value *value = parameters.find(key);
    return value ? value->asInteger() : std::nullopt;
}

} // namespace

Bytes asciiHexDecode(const Bytes &input)
{
    Bytes out;
    out.reserve(input.size() / 2 + 1);
    int high = -1;
    for (const std::uint8_t byte : input) {
        if (byte == '>')
            break;
        if (isWhiteSpace(byte))
            continue;
        const auto digit = hexDigit(byte);
        if (!digit)
            throw Unreadable{};
        if (high < 0) {
            high = *digit;
        } else {
            out.push_back(static_cast<std::uint8_t>((high << 4) | *digit));
            high = -1;
        }
    }
    if (high >= 0)
        out.push_back(static_cast<std::uint8_t>(high << 4));
    return out;
}

void ascii85Group(std::vector<int> &digits, int count, Bytes &out)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 5; ++i)
        value = value * 85 + static_cast<std::uint64_t>(i < digits.size() ? digits[i] : 84);
    if (value > 0xFFFFFFFFu)
        throw Unreadable{};
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
    digits.clear();
}

Bytes ascii85Decode(const Bytes &input, std::int64_t limit)
{
    Bytes out;
    std::vector<int> digits;
    digits.reserve(5);
    for (const std::uint8_t byte : input) {
        if (byte == '~')
            break;
        if (isWhiteSpace(byte))
            continue;
        if (byte == 'z') {
            if (!digits.empty())
                throw Unreadable{};
            out.insert(out.end(), 4, 0);
        } else if (byte >= '!' && byte <= 'u') {
            digits.push_back(byte - '!');
            if (digits.size() == 5)
                ascii85Group(digits, 4, out);
        } else {
            throw Unreadable{};
        }
        if (lengthOf(out) > limit)
            throw Unreadable{};
    }
    if (digits.size() == 1)
        throw Unreadable{};
    if (!digits.empty()) {
        ascii85Group(digits, static_cast<int>(digits.size()) - 1, out);
        if (lengthOf(out) > limit)
            throw Unreadable{};
    }
    return out;
}

Bytes runLengthDecode(const Bytes &input, std::int64_t limit)
{
    Bytes out;
    std::size_t i = 0;
    while (i < input.size()) {
        const std::uint8_t length = input[i++];
        if (length == 128)
            break;
        if (length < 128) {
            const std::size_t count = std::min<std::size_t>(length + 1u, input.size() - i);
            out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(i),
                       input.begin() + static_cast<std::ptrdiff_t>(i + count));
            i += count;
        } else {
            if (i >= input.size())
                break;
            out.insert(out.end(), 257u - length, input[i++]);
        }
        if (lengthOf(out) > limit)
            throw Unreadable{};
    }
    return out;
}

Bytes unpredict(Bytes data, const Dict &parameters)
{
    const auto predictor = integerParameter(parameters, "Predictor");
    if (!predictor || *predictor <= 1)
        return data;
    const std::int64_t columns = integerParameter(parameters, "Columns").value_or(1);
    const std::int64_t colors = integerParameter(parameters, "Colors").value_or(1);
    const std::int64_t bits = integerParameter(parameters, "BitsPerComponent").value_or(8);
    if (columns < 1 || columns > 16777216 || colors < 1 || colors > 32)
        throw Unreadable{};
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        throw Unreadable{};
    const std::int64_t bpp = std::max<std::int64_t>(1, colors * bits / 8);
    const std::int64_t rowLength = (colors * bits * columns + 7) / 8;

    if (*predictor == 2) {
        if (bits != 8)
            throw Unreadable{};
        for (std::int64_t row = 0; row < lengthOf(data); row += rowLength) {
            const std::int64_t end = std::min(row + rowLength, lengthOf(data));
            for (std::int64_t i = row + bpp; i < end; ++i)
                data[i] = static_cast<std::uint8_t>(data[i] + data[i - bpp]);
        }
        return data;
    }

    Bytes out;
    if (rowLength >= lengthOf(data))
        return out;
    const std::int64_t rows = lengthOf(data) / (rowLength + 1);
    out.reserve(static_cast<std::size_t>(rows * rowLength));
    Bytes previous(static_cast<std::size_t>(rowLength), 0);
    Bytes current(static_cast<std::size_t>(rowLength), 0);
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint8_t *source = data.data() + r * (rowLength + 1);
        const std::uint8_t type = source[0];
        if (type > 4)
            throw Unreadable{};
        for (std::int64_t i = 0; i < rowLength; ++i) {
            const int x = source[1 + i];
            const int a = i >= bpp ? current[i - bpp] : 0;
            const int b = previous[i];
            const int c = i >= bpp ? previous[i - bpp] : 0;
            int add = 0;
            switch (type) {
            case 1:
                add = a;
                break;
            case 2:
                add = b;
                break;
            case 3:
                add = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a);
                const int pb = std::abs(p - b);
                const int pc = std::abs(p - c);
                add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
            }
            current[i] = static_cast<std::uint8_t>(x + add);
        }
        out.insert(out.end(), current.begin(), current.end());
        std::swap(previous, current);
    }
    return out;
}

} // namespace velm::ink::pdf
