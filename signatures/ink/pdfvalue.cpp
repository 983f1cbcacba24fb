/*
 * Reads PDF object syntax into a tree of values and writes such trees back as PDF bytes. Reading
 * is recursive descent: parseValue looks at the next byte, hands over to the reader for that kind
 * of object, and arrays and dictionaries call it again for what they hold, all moving one shared
 * read position. Malformed input leaves by a thrown SyntaxError, so no partial value is returned.
 * Numbers stay as text from reading to writing and are converted only when asked for, while
 * strings and names are held decoded and encoded again on output.
 */
#include "signatures/ink/pdfvalue.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace velm::ink::pdf {

namespace {

const char hexDigits[] = "0123456789ABCDEF";

bool isRegular(std::uint8_t byte) { return !isWhiteSpace(byte) && !isDelimiter(byte); }

// Optional sign, then digits and at most one point, with at least one digit.
bool looksLikeNumber(const std::string &text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // A lone sign, a lone point or empty text reaches this line without a digit and is refused.
    // "5.", ".5" and "-.5" pass, and "1e5" has already failed at the letter.
    return digit;
}

} // namespace

const std::uint8_t *ByteSlice::data() const
{
    return buffer ? buffer.get() + offset : nullptr;
}

// Linear search over keys, whose index also selects the entry in values. The returned pointer goes
// stale when set() adds a key, because the vector may reallocate.
const Value *Dict::find(const std::string &key) const
{
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key)
            return &values[i];
    }
    return nullptr;
}

Value *Dict::find(const std::string &key)
{
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key)
            return &values[i];
    }
    return nullptr;
}

void Dict::set(const std::string &key, Value value)
{
    // An existing key keeps its place and takes the new value, so keys stay unique and the written
    // order is that of first insertion. Keys and values must grow together, as find() and write()
    // use one index for both.
    if (Value *existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    keys.push_back(key);
    values.push_back(std::move(value));
}

void Dict::write(Bytes &out) const
{
    out.push_back('<');
    out.push_back('<');
    for (std::size_t i = 0; i < keys.size(); ++i) {
        writeName(out, keys[i]);
        out.push_back(' ');
        values[i].write(out);
        out.push_back(' ');
    }
    out.push_back('>');
    out.push_back('>');
}

Value Value::fromInteger(std::int64_t value) { return fromNumberText(decimal(value)); }

Value Value::fromReal(double value) { return fromNumberText(formatReal(value)); }

// The text is not checked here and write() copies it out verbatim, so the caller must pass a valid
// PDF number. Keeping the text means a number that was read is written back with its original
// spelling and precision.
Value Value::fromNumberText(std::string text)
{
    Value v;
    v.kind = Kind::number;
    v.text = std::move(text);
    return v;
}

Value Value::fromString(std::string bytes)
{
    Value v;
    v.kind = Kind::string;
    v.text = std::move(bytes);
    return v;
}

Value Value::fromName(std::string name)
{
    Value v;
    v.kind = Kind::name;
    v.text = std::move(name);
    return v;
}

Value Value::fromArray(std::vector<Value> items)
{
    Value v;
    v.kind = Kind::array;
    v.items = std::move(items);
    return v;
}

Value Value::fromDict(Dict dict)
{
    Value v;
    v.kind = Kind::dictionary;
    v.dictionary = std::move(dict);
    return v;
}

Value Value::fromReference(std::int64_t number, std::int64_t generation)
{
    Value v;
    v.kind = Kind::reference;
    v.refNumber = number;
    v.refGeneration = generation;
    return v;
}

Value Value::fromStream(Dict dict, ByteSlice data)
{
    Value v;
    v.kind = Kind::stream;
    v.dictionary = std::move(dict);
    v.streamData = std::move(data);
    return v;
}

const Dict *Value::dict() const
{
    // A stream carries a dictionary too, so callers get it for both kinds and null for the rest.
    return kind == Kind::dictionary || kind == Kind::stream ? &dictionary : nullptr;
}

Dict *Value::dict()
{
    return kind == Kind::dictionary || kind == Kind::stream ? &dictionary : nullptr;
}

std::optional<std::int64_t> Value::asInteger() const
{
    if (kind != Kind::number)
        return std::nullopt;
    if (const auto integer = parseInteger(text))
        return integer;
    // Reached by text such as "3.0", which yields 3, while "3.5" is refused for its fraction. The
    // 1e15 bound keeps the cast in range and within the integers a double holds exactly; it also
    // refuses integer text too long for parseInteger.
    const auto real = parseReal(text);
    if (!real || !std::isfinite(*real) || std::trunc(*real) != *real || std::fabs(*real) >= 1e15)
        return std::nullopt;
    return static_cast<std::int64_t>(*real);
}

std::optional<double> Value::asReal() const
{
    if (kind != Kind::number)
        return std::nullopt;
    return parseReal(text);
}

void Value::write(Bytes &out) const
{
    auto append = [&out](const std::string &s) { out.insert(out.end(), s.begin(), s.end()); };
    switch (kind) {
    case Kind::null:
        append("null");
        break;
    case Kind::boolean:
        append(boolean ? "true" : "false");
        break;
    case Kind::number:
        append(text);
        break;
    case Kind::string:
        // Strings go out in hexadecimal whatever form they were read from, so parentheses,
        // backslashes and binary bytes need no escaping: "A(" becomes <4128>.
        out.push_back('<');
        for (const char c : text) {
            const auto byte = static_cast<std::uint8_t>(c);
            out.push_back(static_cast<std::uint8_t>(hexDigits[byte >> 4]));
            out.push_back(static_cast<std::uint8_t>(hexDigits[byte & 15]));
        }
        out.push_back('>');
        break;
    case Kind::name:
        writeName(out, text);
        break;
    case Kind::array:
        out.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Without the space, neighbouring numbers 1 and 2 would read back as 12.
            if (i > 0)
                out.push_back(' ');
            items[i].write(out);
        }
        out.push_back(']');
        break;
    case Kind::dictionary:
        dictionary.write(out);
        break;
    case Kind::reference:
        append(decimal(refNumber));
        out.push_back(' ');
        append(decimal(refGeneration));
        append(" R");
        break;
    case Kind::stream: {
        // Length is set on a copy from the bytes really held, so a stale or indirect Length from
        // the input can't survive, and the value itself stays unchanged in this const method. The
        // line break before endstream is not counted in it.
        Dict copy = dictionary;
        copy.set("Length", fromInteger(streamData.length));
        copy.write(out);
        append("\nstream\n");
        // An empty slice may have no buffer, in which case data() is null, so nothing is read from
        // it.
        if (streamData.length > 0) {
            const std::uint8_t *bytes = streamData.data();
            out.insert(out.end(), bytes, bytes + streamData.length);
        }
        append("\nendstream");
        break;
    }
    }
}

std::optional<std::int64_t> parseInteger(const std::string &text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range reaches 2^63.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tests for overflow before it happens; the division rounds toward zero, which makes the
        // limit exact. With value at -922337203685477580, a next digit of 8 just fits and reaches
        // the lowest 64-bit number, while for 9 the limit is -922337203685477579 and the text is
        // refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // 2^63 exists only as a negative number, so "-9223372036854775808" is accepted and the same
    // digits without the minus are not; negating it would overflow.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

std::optional<double> parseReal(const std::string &text)
{
    // This check guarantees at least one digit, which the text[0], front() and back() accesses
    // below depend on.
    if (!looksLikeNumber(text))
        return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    // The sign is taken off first because from_chars accepts no leading plus. The rest is brought
    // to a form with digits around any point: "-.5" is converted as "0.5" and negated at the end,
    // and "5." as "5".
    std::string digits = text.substr(i);
    if (digits.front() == '.')
        digits.insert(digits.begin(), '0');
    if (digits.back() == '.')
        digits.pop_back();
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                        std::chars_format::fixed);
    // from_chars leaves value untouched when the result is out of range, so it is chosen here. The
    // infinity given for a huge number is turned away later by asInteger.
    if (result.ec == std::errc::result_out_of_range) {
        // Too large shows as a non-zero digit before the point; anything else underflowed.
        bool large = false;
        for (const char c : digits) {
            if (c == '.')
                break;
            if (c != '0')
                large = true;
        }
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string formatReal(double value)
{
    // Works in ten-thousandths, so at most four decimals come out and never an exponent, which PDF
    // numbers don't allow: 12.34567 gives 123457 and then "12.3457".
    const double d = std::round(value * 10000.0);
    // Infinities, NaN and magnitudes from 1e13 up are written as "0"; the bound also keeps the
    // cast below in range. Testing for zero after rounding stops a tiny negative value from
    // becoming "-0".
    if (!std::isfinite(d) || std::fabs(d) >= 1e17 || d == 0)
        return "0";
    const auto scaled = static_cast<std::int64_t>(std::fabs(d));
    std::string out = d < 0 ? "-" : "";
    out += std::to_string(scaled / 10000);
    std::int64_t fraction = scaled % 10000;
    if (fraction == 0)
        return out;
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros lost in the integer: 1.05 leaves a fraction of 500, padded to
    // "0500" and trimmed to "05". The trimming loop ends because a zero fraction has already
    // returned.
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0')
        digits.pop_back();
    return out + "." + digits;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

void writeName(Bytes &out, const std::string &name)
{
    out.push_back('/');
    for (const char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        // The number sign must be escaped as well, or Lexer::name would take it for the start of
        // an escape when reading back. A name holding "A B" is written /A#20B.
        if (byte < 0x21 || byte > 0x7E || byte == '#' || isDelimiter(byte)) {
            out.push_back('#');
            out.push_back(static_cast<std::uint8_t>(hexDigits[byte >> 4]));
            out.push_back(static_cast<std::uint8_t>(hexDigits[byte & 15]));
        } else {
            out.push_back(byte);
        }
    }
}

ByteSlice shareBytes(Bytes bytes)
{
    ByteSlice slice;
    // The length must be taken before the bytes are moved away.
    slice.length = static_cast<std::int64_t>(bytes.size());
    const auto owner = std::make_shared<const Bytes>(std::move(bytes));
    // This pointer aims at the first byte but shares ownership of the whole vector, so the storage
    // lives as long as any slice copied from this one.
    slice.buffer = std::shared_ptr<const std::uint8_t>(owner, owner->data());
    return slice;
}

bool isWhiteSpace(std::uint8_t byte)
{
    return byte == 0 || byte == 9 || byte == 10 || byte == 12 || byte == 13 || byte == 32;
}

bool isDelimiter(std::uint8_t byte)
{
    switch (byte) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
        return true;
    default:
        return false;
    }
}

std::optional<int> hexDigit(std::uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return std::nullopt;
}

void Lexer::fail(std::int64_t offset) const
{
    // Always throws; callers carry on after the call without a return and rely on that.
    throw SyntaxError{SyntaxError::Kind::malformed, offset};
}

void Lexer::skipSpace()
{
    while (pos < size) {
        const std::uint8_t byte = data[pos];
        if (isWhiteSpace(byte)) {
            ++pos;
        } else if (byte == '%') {
            // Stops at the line end without consuming it; the outer loop then skips that byte as
            // white space.
            while (pos < size && data[pos] != '\n' && data[pos] != '\r')
                ++pos;
        } else {
            break;
        }
    }
}

// Returns an empty string at the end of input or in front of a delimiter, which callers must
// handle; leading white space and comments are consumed even then.
std::string Lexer::token()
{
    skipSpace();
    const std::int64_t start = pos;
    while (pos < size && isRegular(data[pos]))
        ++pos;
    return std::string(reinterpret_cast<const char *>(data) + start, static_cast<std::size_t>(pos - start));
}

bool Lexer::keyword(const std::string &word)
{
    // Compares a whole token, so a longer word that merely begins with the keyword doesn't match.
    // On a mismatch the position goes back to before the skipped space.
    const std::int64_t saved = pos;
    if (token() == word)
        return true;
    pos = saved;
    return false;
}

Value Lexer::parseValue(int depth)
{
    // Each nested array or dictionary passes depth + 1, so this bounds the recursion and deeply
    // nested input can't exhaust the stack.
    if (depth >= maxDepth)
        throw SyntaxError{SyntaxError::Kind::tooDeep, pos};
    skipSpace();
    if (pos >= size)
        fail(pos);
    const std::uint8_t byte = data[pos];
    if (byte == '(') {
        ++pos;
        return Value::fromString(literalString());
    }
    if (byte == '/') {
        ++pos;
        return Value::fromName(name());
    }
    if (byte == '<') {
        // Must be tested before the hexadecimal string, since both begin with the same byte.
        if (pos + 1 < size && data[pos + 1] == '<') {
            pos += 2;
            return dictionary(depth);
        }
        ++pos;
        return Value::fromString(hexString());
    }
    if (byte == '[') {
        ++pos;
        return array(depth);
    }
    const std::int64_t start = pos;
    std::string word = token();
    // An empty word means a stray delimiter, such as a closing bracket where a value was expected.
    if (word.empty())
        fail(start);
    if (word == "true" || word == "false") {
        Value v;
        v.kind = Value::Kind::boolean;
        v.boolean = word == "true";
        return v;
    }
    if (word == "null")
        return Value();
    if (!looksLikeNumber(word))
        fail(start);
    if (word.find('.') == std::string::npos) {
        const auto number = parseInteger(word);
        if (number && *number >= 0 && *number <= maxObjectNumber) {
            // A number may begin a reference, which takes two more tokens to tell. "12 0 R"
            // becomes one reference; for "12 0 5" the position returns to just after 12, and 0 is
            // read again as the next value.
            const std::int64_t afterNumber = pos;
            const std::string second = token();
            const bool integerText = looksLikeNumber(second) && second.find('.') == std::string::npos;
            const auto generation = integerText ? parseInteger(second) : std::nullopt;
            if (generation && *generation >= 0 && *generation <= 65535 && token() == "R")
                return Value::fromReference(*number, *generation);
            pos = afterNumber;
        }
    }
    return Value::fromNumberText(std::move(word));
}

std::string Lexer::literalString()
{
    std::string out;
    // Counts the opening parenthesis the caller has consumed. Balanced inner pairs belong to the
    // text, so (a(b)c) yields a(b)c.
    int nesting = 1;
    while (true) {
        if (pos >= size)
            fail(size);
        const std::uint8_t byte = data[pos++];
        if (byte == '(') {
            ++nesting;
            out.push_back('(');
        } else if (byte == ')') {
            if (--nesting == 0)
                return out;
            out.push_back(')');
        } else if (byte == '\r') {
            // An unescaped CR or CR LF inside a string counts as a single line feed.
            if (pos < size && data[pos] == '\n')
                ++pos;
            out.push_back('\n');
        } else if (byte == '\\') {
            if (pos >= size)
                fail(size);
            const std::uint8_t escaped = data[pos++];
            switch (escaped) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            // A backslash before a line end continues the string, and neither of them is kept.
            case '\n':
                break;
            case '\r':
                if (pos < size && data[pos] == '\n')
                    ++pos;
                break;
            default:
                if (escaped >= '0' && escaped <= '7') {
                    int value = escaped - '0';
                    // Takes at most three octal digits, so \0533 gives the byte 43 followed by the
                    // character 3. Values above 255 lose their high bit: \400 becomes 0.
                    for (int n = 1; n < 3 && pos < size && data[pos] >= '0' && data[pos] <= '7'; ++n)
                        value = value * 8 + (data[pos++] - '0');
                    out.push_back(static_cast<char>(value & 0xFF));
                } else {
                    // The backslash is dropped and the character kept. Escaped parentheses and
                    // backslashes come through here too, so they leave the nesting count alone.
                    out.push_back(static_cast<char>(escaped));
                }
            }
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
}

std::string Lexer::hexString()
{
    std::string out;
    // Holds the first digit of a pair, or -1 when none is waiting.
    int high = -1;
    while (true) {
        if (pos >= size)
            fail(size);
        const std::uint8_t byte = data[pos];
        if (isWhiteSpace(byte)) {
            ++pos;
            continue;
        }
        if (byte == '>') {
            ++pos;
            // An odd last digit is completed with a zero: <4A7> yields the bytes 4A and 70.
            if (high >= 0)
                out.push_back(static_cast<char>(high << 4));
            return out;
        }
        const auto digit = hexDigit(byte);
        if (!digit)
            fail(pos);
        ++pos;
        if (high < 0) {
            high = *digit;
        } else {
            out.push_back(static_cast<char>((high << 4) | *digit));
            high = -1;
        }
    }
}

std::string Lexer::name()
{
    std::string out;
    while (pos < size && isRegular(data[pos])) {
        // Only a number sign followed by two hexadecimal digits is an escape; otherwise it is kept
        // as an ordinary character. A decoded byte isn't tested as a delimiter, so #2F puts a
        // slash inside the name.
        if (data[pos] == '#' && pos + 2 < size) {
            const auto high = hexDigit(data[pos + 1]);
            const auto low = hexDigit(data[pos + 2]);
            if (high && low) {
                out.push_back(static_cast<char>((*high << 4) | *low));
                pos += 3;
                continue;
            }
        }
        out.push_back(static_cast<char>(data[pos++]));
    }
    return out;
}

Value Lexer::array(int depth)
{
    std::vector<Value> items;
    while (true) {
        skipSpace();
        if (pos >= size)
            fail(size);
        if (data[pos] == ']') {
            ++pos;
            return Value::fromArray(std::move(items));
        }
        // Elements need no count or separator, as parseValue settles where each one ends: [1 2 0
        // R] gives two items, the number 1 and a reference to object 2.
        items.push_back(parseValue(depth + 1));
    }
}

Value Lexer::dictionary(int depth)
{
    Dict dict;
    while (true) {
        skipSpace();
        // The shortest valid continuation is the two-byte closing mark, so fewer bytes mean a
        // truncated dictionary, and both reads below stay in bounds.
        if (size - pos < 2)
            fail(pos);
        if (data[pos] == '>' && data[pos + 1] == '>') {
            pos += 2;
            return Value::fromDict(std::move(dict));
        }
        if (data[pos] != '/')
            fail(pos);
        ++pos;
        std::string key = name();
        // A key without a value fails here, because parseValue finds no word in front of the
        // closing mark. An explicit null is stored like any other value.
        Value value = parseValue(depth + 1);
        // For a repeated key the last value wins, in the position of the first.
        dict.set(key, std::move(value));
    }
}

} // namespace velm::ink::pdf
