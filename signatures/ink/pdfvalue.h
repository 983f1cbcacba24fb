#pragma once

// The object layer of the signature code's PDF support: one in-memory value of any PDF kind, the
// ordered dictionary, a lexer over bytes it does not own and the serialiser. Nothing here knows
// about files, cross-reference tables or filters.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::ink::pdf {

using Bytes = std::vector<std::uint8_t>;

// A view into a shared, immutable buffer, so that streams read from one file share its bytes.
struct ByteSlice {
    // The buffer's first byte; the pointer keeps the buffer's owner (a byte vector, or the bytes
    // of an opened file) alive.
    std::shared_ptr<const std::uint8_t> buffer;
    std::int64_t offset = 0;
    std::int64_t length = 0;

    const std::uint8_t *data() const;
};

class Value;

// Keys are names without the solidus; insertion order is kept because the writer reproduces it.
struct Dict {
    std::vector<std::string> keys;
    std::vector<Value> values;

    const Value *find(const std::string &key) const;
    Value *find(const std::string &key);
    void set(const std::string &key, Value value);
    void write(Bytes &out) const;
};

class Value {
public:
    enum class Kind : std::int32_t {
        null = 0,
        boolean = 1,
        number = 2,
        string = 3,
        name = 4,
        array = 5,
        dictionary = 6,
        reference = 7,
        stream = 8,
    };

    Kind kind = Kind::null;
    bool boolean = false;
    std::string text; // a number's literal text, a string's or a name's bytes
    std::vector<Value> items;
    Dict dictionary;
    std::int64_t refNumber = 0;
    std::int64_t refGeneration = 0;
    ByteSlice streamData;

    static Value fromInteger(std::int64_t value);
    static Value fromReal(double value);
    static Value fromNumberText(std::string text);
    static Value fromString(std::string bytes);
    static Value fromName(std::string name);
    static Value fromArray(std::vector<Value> items);
    static Value fromDict(Dict dict);
    static Value fromReference(std::int64_t number, std::int64_t generation);
    static Value fromStream(Dict dict, ByteSlice data);

    // The dictionary of a dictionary or of a stream, so that callers can treat both alike.
    const Dict *dict() const;
    Dict *dict();
    std::optional<std::int64_t> asInteger() const;
    std::optional<double> asReal() const;
    void write(Bytes &out) const;
};

// Plain value, thrown by value: the lexer's only failure.
struct SyntaxError {
    enum class Kind : std::int32_t { malformed = 0, tooDeep = 1 };
    Kind kind = Kind::malformed;
    std::int64_t offset = 0;
};

std::optional<std::int64_t> parseInteger(const std::string &text);
std::optional<double> parseReal(const std::string &text);
std::string formatReal(double value);
std::string decimal(std::int64_t value);
void writeName(Bytes &out, const std::string &name);
ByteSlice shareBytes(Bytes bytes);
bool isWhiteSpace(std::uint8_t byte);
bool isDelimiter(std::uint8_t byte);
std::optional<int> hexDigit(std::uint8_t byte);

// A cursor over a byte range; one is made on the stack per parse and `pos` read afterwards.
struct Lexer {
    // Arrays and dictionaries around a value; hostile files nest without end.
    static constexpr int maxDepth = 64;
    // Object numbers a reference may carry.
    static constexpr std::int64_t maxObjectNumber = 0x7FFFFF;

    const std::uint8_t *data = nullptr;
    std::int64_t size = 0;
    std::int64_t pos = 0;

    void skipSpace();
    std::string token();
    bool keyword(const std::string &word);
    Value parseValue(int depth);

    // Each is entered with `pos` just after its opening character or characters.
    std::string literalString();
    std::string hexString();
    std::string name();
    Value dictionary(int depth);

private:
    Value array(int depth);
    [[noreturn]] void fail(std::int64_t offset) const;
};

} // namespace velm::ink::pdf
