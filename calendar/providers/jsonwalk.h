#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// A forward walk over a JSON text in UTF-8 that hands out the members a reader asks for and
// skips the rest, without building a tree. A provider's page is read for a dozen members of each
// item; building the whole tree first and then copying those members out of it cost twice the
// parse itself.
//
// The walk accepts only a plain part of JSON: the four white-space characters, ASCII keys
// without escapes, strings of valid UTF-8 without control characters, noncharacters or \u
// escapes below U+0020 or in the surrogate range, numbers of at most 15 digits without an
// exponent, and nesting at most 64 deep. Everything it accepts velm::json::parse reads the same
// way. Anything else, well-formed or not, makes it give up (failed()), and the caller reads the
// text again through velm::json::parse, which has the last word on what the text holds.
namespace velm::calendar {

class JsonWalk {
public:
    explicit JsonWalk(const QByteArray &text);

    bool failed() const { return m_failed; }
    // Gives up; for a caller that meets something its reading doesn't cover (a repeated key).
    void fail() { m_failed = true; }

    // When the next value is an object (or array), steps into it and answers true; otherwise
    // leaves the value to be read or skipped and answers false.
    bool enterObject();
    bool enterArray();
    // The next member's key, positioned at its value, which the caller must then read or skip;
    // false once the object ends (its closing brace is taken) or the walk failed.
    bool nextMember(QByteArrayView &key);
    // Positions at the next element of the array; false once it ends or the walk failed.
    bool nextElement();

    // The next value as text when it is a string; any other value is skipped and gives nothing.
    std::optional<QString> readString();
    void skipValue();

    // True when only white space follows the value read last; the end of a well-read text.
    bool atEnd();

private:
    struct RawString {
        const char *begin = nullptr;
        const char *end = nullptr;
        bool escaped = false;
        bool ascii = true;
    };

    void skipSpace();
    bool scanString(RawString &raw);
    QString decode(const RawString &raw) const;
    bool skipNumber();
    bool skipLiteral(const char *word, int length);
    bool open(char bracket);
    bool nextItem(char close);

    static constexpr int maxDepth = 64;
    const char *m_p;
    const char *m_end;
    int m_depth = 0;
    bool m_failed = false;
    // Whether the container at each depth has had no member yet (no comma expected).
    bool m_first[maxDepth + 1] = {};
};

} // namespace velm::calendar
