#include "vault/qr/qrencoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace velm::qr {

namespace {

constexpr int minimumVersion = 1;
constexpr int maximumVersion = 40;

// ISO/IEC 18004's error correction characteristics, by level (Low, Medium, Quartile, High) and
// version; index 0 is unused.
constexpr std::array<std::array<int, 41>, 4> eccCodewordsPerBlock{{
    {-1, 7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};
constexpr std::array<std::array<int, 41>, 4> eccBlocks{{
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
     8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};

constexpr char alphanumericSet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

enum class Mode { Numeric, Alphanumeric, Byte };

int levelIndex(ErrorCorrection level)
{
    return static_cast<int>(level);
}

int formatBitsOf(ErrorCorrection level)
{
    switch (level) {
    case ErrorCorrection::Low:
        return 1;
    case ErrorCorrection::Medium:
        return 0;
    case ErrorCorrection::Quartile:
        return 3;
    case ErrorCorrection::High:
        return 2;
    }
    return 0;
}

int alphanumericValue(char c)
{
    for (int i = 0; i < 45; ++i) {
        if (alphanumericSet[i] == c)
            return i;
    }
    return -1;
}

Mode modeOf(QByteArrayView data)
{
    if (data.isEmpty())
        return Mode::Byte;
    const bool digits = std::all_of(data.begin(), data.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
        return Mode::Numeric;
    const bool alphanumeric = std::all_of(data.begin(), data.end(), [](char c) { return alphanumericValue(c) >= 0; });
    return alphanumeric ? Mode::Alphanumeric : Mode::Byte;
}

int modeIndicator(Mode mode)
{
    switch (mode) {
    case Mode::Numeric:
        return 0x1;
    case Mode::Alphanumeric:
        return 0x2;
    case Mode::Byte:
        return 0x4;
    }
    return 0x4;
}

int countBits(Mode mode, int version)
{
    const int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    static constexpr int bits[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
    return bits[static_cast<int>(mode)][band];
}

qint64 dataBitsOf(Mode mode, qsizetype length)
{
    switch (mode) {
    case Mode::Numeric:
        return qint64(length / 3) * 10 + (length % 3 == 1 ? 4 : length % 3 == 2 ? 7 : 0);
    case Mode::Alphanumeric:
        return qint64(length / 2) * 11 + (length % 2) * 6;
    case Mode::Byte:
        return qint64(length) * 8;
    }
    return 0;
}

int rawDataModules(int version)
{
    int result = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int a = version / 7 + 2;
        result -= (25 * a - 10) * a - 55;
        if (version >= 7)
            result -= 36;
    }
    return result;
}

int dataCodewords(int version, ErrorCorrection errorCorrection)
{
    const size_t level = size_t(levelIndex(errorCorrection));
    return rawDataModules(version) / 8 - eccCodewordsPerBlock[level][size_t(version)] * eccBlocks[level][size_t(version)];
}

class BitBuffer {
public:
    void append(quint32 value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            data.push_back((value >> i) & 1);
    }
    int size() const { return int(data.size()); }
    std::vector<quint8> bytes() const
    {
        std::vector<quint8> out(data.size() / 8, 0);
        for (size_t i = 0; i < data.size(); ++i)
            out[i / 8] |= quint8(data[i] << (7 - i % 8));
        return out;
    }

private:
    std::vector<bool> data;
};

quint8 gfMultiply(quint8 x, quint8 y)
{
    int z = 0;
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return quint8(z);
}

// The generator polynomial with roots 2^0 to 2^(degree - 1), leading coefficient left out.
std::vector<quint8> reedSolomonDivisor(int degree)
{
    std::vector<quint8> result(size_t(degree), 0);
    result.back() = 1;
    quint8 root = 1;
    for (int i = 0; i < degree; ++i) {
        for (size_t j = 0; j < result.size(); ++j) {
            result[j] = gfMultiply(result[j], root);
            if (j + 1 < result.size())
                result[j] ^= result[j + 1];
        }
        root = gfMultiply(root, 0x02);
    }
    return result;
}

std::vector<quint8> reedSolomonRemainder(const std::vector<quint8> &data, const std::vector<quint8> &divisor)
{
    std::vector<quint8> result(divisor.size(), 0);
    for (quint8 b : data) {
        const quint8 factor = b ^ result.front();
        result.erase(result.begin());
        result.push_back(0);
        for (size_t i = 0; i < result.size(); ++i)
            result[i] ^= gfMultiply(divisor[i], factor);
    }
    return result;
}

class Symbol {
public:
    Symbol(int version, ErrorCorrection level)
        : version(version), level(level), size(version * 4 + 17), modules(size * size), function(size * size)
    {
    }

    bool dark(int x, int y) const { return modules.testBit(y * size + x); }
    bool isFunction(int x, int y) const { return function.testBit(y * size + x); }

    void setFunctionModule(int x, int y, bool isDark)
    {
        modules.setBit(y * size + x, isDark);
        function.setBit(y * size + x);
    }

    void drawFunctionPatterns()
    {
        for (int i = 0; i < size; ++i) {
            setFunctionModule(6, i, i % 2 == 0);
            setFunctionModule(i, 6, i % 2 == 0);
        }
        drawFinder(3, 3);
        drawFinder(size - 4, 3);
        drawFinder(3, size - 4);
        const std::vector<int> positions = alignmentPositions();
        const size_t count = positions.size();
        for (size_t i = 0; i < count; ++i) {
            for (size_t j = 0; j < count; ++j) {
                const bool onFinder = (i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0);
                if (!onFinder)
                    drawAlignment(positions[i], positions[j]);
            }
        }
        drawFormatBits(0);
        drawVersion();
    }

    void drawFormatBits(int mask)
    {
        const int data = formatBitsOf(level) << 3 | mask;
        int remainder = data;
        for (int i = 0; i < 10; ++i)
            remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
        const int bits = (data << 10 | remainder) ^ 0x5412;
        auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
        for (int i = 0; i <= 5; ++i)
            setFunctionModule(8, i, bit(i));
        setFunctionModule(8, 7, bit(6));
        setFunctionModule(8, 8, bit(7));
        setFunctionModule(7, 8, bit(8));
        for (int i = 9; i < 15; ++i)
            setFunctionModule(14 - i, 8, bit(i));
        for (int i = 0; i < 8; ++i)
            setFunctionModule(size - 1 - i, 8, bit(i));
        for (int i = 8; i < 15; ++i)
            setFunctionModule(8, size - 15 + i, bit(i));
        setFunctionModule(8, size - 8, true);
    }

    void placeCodewords(const std::vector<quint8> &codewords)
    {
        const size_t totalBits = codewords.size() * 8;
        size_t i = 0;
        for (int right = size - 1; right >= 1; right -= 2) {
            if (right == 6)
                right = 5;
            const bool upward = ((right + 1) & 2) == 0;
            for (int step = 0; step < size; ++step) {
                const int y = upward ? size - 1 - step : step;
                for (int j = 0; j < 2; ++j) {
                    const int x = right - j;
                    if (!isFunction(x, y) && i < totalBits) {
                        modules.setBit(y * size + x, ((codewords[i >> 3] >> (7 - (i & 7))) & 1) != 0);
                        ++i;
                    }
                }
            }
        }
    }

    void applyMask(int mask)
    {
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                bool invert = false;
                switch (mask) {
                case 0: invert = (x + y) % 2 == 0; break;
                case 1: invert = y % 2 == 0; break;
                case 2: invert = x % 3 == 0; break;
                case 3: invert = (x + y) % 3 == 0; break;
                case 4: invert = (x / 3 + y / 2) % 2 == 0; break;
                case 5: invert = x * y % 2 + x * y % 3 == 0; break;
                case 6: invert = (x * y % 2 + x * y % 3) % 2 == 0; break;
                case 7: invert = ((x + y) % 2 + x * y % 3) % 2 == 0; break;
                }
                if (invert && !isFunction(x, y))
                    modules.toggleBit(y * size + x);
            }
        }
    }

    long penaltyScore() const
    {
        long result = 0;
        for (int line = 0; line < size; ++line) {
            for (bool columns : {false, true}) {
                bool runDark = false;
                int runLength = 0;
                std::array<int, 7> history{};
                for (int k = 0; k < size; ++k) {
                    const bool module = columns ? dark(line, k) : dark(k, line);
                    if (module == runDark) {
                        ++runLength;
                        if (runLength == 5)
                            result += 3;
                        else if (runLength > 5)
                            ++result;
                    } else {
                        pushRun(runLength, history);
                        if (!runDark)
                            result += finderLikePatterns(history) * 40;
                        runDark = module;
                        runLength = 1;
                    }
                }
                if (runDark) {
                    pushRun(runLength, history);
                    runLength = 0;
                }
                pushRun(runLength + size, history);
                result += finderLikePatterns(history) * 40;
            }
        }
        for (int y = 0; y < size - 1; ++y) {
            for (int x = 0; x < size - 1; ++x) {
                const bool color = dark(x, y);
                if (color == dark(x + 1, y) && color == dark(x, y + 1) && color == dark(x + 1, y + 1))
                    result += 3;
            }
        }
        const long total = long(size) * size;
        const long darkCount = modules.count(true);
        const long k = (std::labs(darkCount * 20 - total * 10) + total - 1) / total - 1;
        result += k * 10;
        return result;
    }

    QBitArray takeModules() { return modules; }

    const int version;
    const ErrorCorrection level;
    const int size;

private:
    void drawFinder(int cx, int cy)
    {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                const int distance = std::max(std::abs(dx), std::abs(dy));
                const int x = cx + dx, y = cy + dy;
                if (x >= 0 && x < size && y >= 0 && y < size)
                    setFunctionModule(x, y, distance != 2 && distance != 4);
            }
        }
    }

    void drawAlignment(int cx, int cy)
    {
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx)
                setFunctionModule(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
        }
    }

    std::vector<int> alignmentPositions() const
    {
        if (version == 1)
            return {};
        const int count = version / 7 + 2;
        const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
        std::vector<int> positions{6};
        std::vector<int> rest;
        for (int i = 0, position = size - 7; i < count - 1; ++i, position -= step)
            rest.push_back(position);
        positions.insert(positions.end(), rest.rbegin(), rest.rend());
        return positions;
    }

    void drawVersion()
    {
        if (version < 7)
            return;
        int remainder = version;
        for (int i = 0; i < 12; ++i)
            remainder = (remainder << 1) ^ ((remainder >> 11) * 0x1F25);
        const long bits = long(version) << 12 | remainder;
        for (int i = 0; i < 18; ++i) {
            const bool bit = ((bits >> i) & 1) != 0;
            const int a = size - 11 + i % 3;
            const int b = i / 3;
            setFunctionModule(a, b, bit);
            setFunctionModule(b, a, bit);
        }
    }

    // A run that opens the line also covers the light margin before it.
    void pushRun(int length, std::array<int, 7> &history) const
    {
        if (history[0] == 0)
            length += size;
        std::copy_backward(history.begin(), history.end() - 1, history.end());
        history[0] = length;
    }

    static int finderLikePatterns(const std::array<int, 7> &h)
    {
        const int n = h[1];
        const bool core = n > 0 && h[2] == n && h[3] == n * 3 && h[4] == n && h[5] == n;
        return (core && h[0] >= n * 4 && h[6] >= n ? 1 : 0) + (core && h[6] >= n * 4 && h[0] >= n ? 1 : 0);
    }

    QBitArray modules;
    QBitArray function;
};

std::vector<quint8> withErrorCorrection(const std::vector<quint8> &data, int version, ErrorCorrection level)
{
    const int blocks = eccBlocks[size_t(levelIndex(level))][size_t(version)];
    const int eccLength = eccCodewordsPerBlock[size_t(levelIndex(level))][size_t(version)];
    const int rawCodewords = rawDataModules(version) / 8;
    const int shortBlocks = blocks - rawCodewords % blocks;
    const int shortBlockLength = rawCodewords / blocks;

    const std::vector<quint8> divisor = reedSolomonDivisor(eccLength);
    std::vector<std::vector<quint8>> laidOut;
    size_t at = 0;
    for (int i = 0; i < blocks; ++i) {
        const size_t dataLength = size_t(shortBlockLength - eccLength + (i < shortBlocks ? 0 : 1));
        std::vector<quint8> block(data.begin() + qsizetype(at), data.begin() + qsizetype(at + dataLength));
        at += dataLength;
        const std::vector<quint8> ecc = reedSolomonRemainder(block, divisor);
        if (i < shortBlocks)
            block.push_back(0);
        block.insert(block.end(), ecc.begin(), ecc.end());
        laidOut.push_back(std::move(block));
    }
    std::vector<quint8> result;
    result.reserve(size_t(rawCodewords));
    for (size_t i = 0; i < laidOut[0].size(); ++i) {
        for (int j = 0; j < blocks; ++j) {
            if (i != size_t(shortBlockLength - eccLength) || j >= shortBlocks)
                result.push_back(laidOut[size_t(j)][i]);
        }
    }
    return result;
}

} // namespace

std::optional<QrCode> encode(QByteArrayView data, ErrorCorrection errorCorrection, std::optional<int> mask, int minVersion)
{
    if (mask && (*mask < 0 || *mask > 7))
        return std::nullopt;
    const Mode mode = modeOf(data);
    int version = 0;
    for (int v = std::max(minimumVersion, minVersion); v <= maximumVersion; ++v) {
        const int count = countBits(mode, v);
        if (data.size() >= (qsizetype(1) << count))
            continue;
        if (qint64(dataCodewords(v, errorCorrection)) * 8 >= 4 + count + dataBitsOf(mode, data.size())) {
            version = v;
            break;
        }
    }
    if (version == 0)
        return std::nullopt;

    BitBuffer bits;
    bits.append(quint32(modeIndicator(mode)), 4);
    bits.append(quint32(data.size()), countBits(mode, version));
    switch (mode) {
    case Mode::Numeric:
        for (qsizetype i = 0; i < data.size(); i += 3) {
            const qsizetype group = std::min<qsizetype>(3, data.size() - i);
            quint32 value = 0;
            for (qsizetype k = 0; k < group; ++k)
                value = value * 10 + quint32(data[i + k] - '0');
            bits.append(value, group == 3 ? 10 : group == 2 ? 7 : 4);
        }
        break;
    case Mode::Alphanumeric:
        for (qsizetype i = 0; i + 1 < data.size(); i += 2)
            bits.append(quint32(alphanumericValue(data[i]) * 45 + alphanumericValue(data[i + 1])), 11);
        if (data.size() % 2)
            bits.append(quint32(alphanumericValue(data.back())), 6);
        break;
    case Mode::Byte:
        for (char c : data)
            bits.append(quint8(c), 8);
        break;
    }
    const int capacity = dataCodewords(version, errorCorrection) * 8;
    bits.append(0, std::min(4, capacity - bits.size()));
    bits.append(0, (8 - bits.size() % 8) % 8);
    for (quint8 pad = 0xEC; bits.size() < capacity; pad ^= 0xEC ^ 0x11)
        bits.append(pad, 8);

    Symbol symbol(version, errorCorrection);
    symbol.drawFunctionPatterns();
    symbol.placeCodewords(withErrorCorrection(bits.bytes(), version, errorCorrection));

    int chosen = mask.value_or(-1);
    if (chosen < 0) {
        long best = 0;
        for (int m = 0; m < 8; ++m) {
            symbol.applyMask(m);
            symbol.drawFormatBits(m);
            const long penalty = symbol.penaltyScore();
            if (chosen < 0 || penalty < best) {
                chosen = m;
                best = penalty;
            }
            symbol.applyMask(m);
        }
    }
    symbol.applyMask(chosen);
    symbol.drawFormatBits(chosen);

    QrCode code;
    code.version = version;
    code.errorCorrection = errorCorrection;
    code.mask = chosen;
    code.size = symbol.size;
    code.modules = symbol.takeModules();
    return code;
}

} // namespace velm::qr
