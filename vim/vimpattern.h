#pragma once

#include "vim/vimtypes.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Vim patterns on PCRE2: a Vim pattern is first rewritten into the ICU regular-expression
// dialect, which is then read into PCRE2 text with its position anchors left symbolic, since
// what "^" or "\A" may match depends on where the searched range lies in the buffer.
namespace velm::vim {

enum class PatternPieceKind : std::int32_t {
    literal = 0,
    startOfLine = 1,
    endOfLine = 2,
    startOfText = 3,
    endOfText = 4,
    endOfTextOrFinalBreak = 5,
    // "\b" and "\B": at the end of a searched range they depend on the character after it.
    wordBoundary = 6,
    notWordBoundary = 7,
};

struct PatternPiece {
    PatternPieceKind kind = PatternPieceKind::literal;
    // PCRE2 text for a literal piece; empty for the anchors.
    QString text;

    friend bool operator==(const PatternPiece &, const PatternPiece &) = default;
};

struct ParsedPattern {
    std::vector<PatternPiece> pieces;
    std::int32_t groupCount = 0;
};

struct IcuPattern {
    QString text;
    bool ignoreCase = false;
};

// Never fails: whatever Vim syntax it does not rewrite reaches the ICU dialect as it stands.
IcuPattern toIcuPattern(const QString &vimPattern);

// Throws (a type of its own, with no message) on text it does not accept.
ParsedPattern parseIcuPattern(const QString &icuText);

// The word-boundary assertion as PCRE2 text, for tests that run it outside a pattern.
QString wordBoundaryText();

class IcuRegex {
    struct Token {};

public:
    struct RangeContext {
        bool startsAtLineStart = false;
        bool endsAtLineEnd = false;
        bool startsAtTextStart = false;
        bool endsAtTextEnd = false;
        bool endsBeforeFinalBreak = false;
        // What stands just past the range's end, as a word boundary there sees it: 0 nothing
        // or a character of no word (the text's end, a space, a line break), 1 a word
        // character, 2 a grapheme-extend or format character.
        int followedBy = 0;

        int key() const;
        friend bool operator==(const RangeContext &, const RangeContext &) = default;
    };

    struct Match {
        VimRange range;
        // Group 0 and each capturing group; empty where the group took no part.
        std::vector<std::optional<VimRange>> groups;
    };

    IcuRegex(Token, ParsedPattern parsed, bool ignoreCase);

    static std::shared_ptr<IcuRegex> create(const QString &icuText, bool ignoreCase);

    // Used at once: adding another context may move the stored expressions.
    const QRegularExpression &expressionFor(const RangeContext &context);
    std::optional<Match> firstMatch(const QString &text, VimRange range);
    std::vector<Match> allMatches(const QString &text, VimRange range);
    // The first of allMatches that accept takes, found without collecting the rest.
    std::optional<Match> firstMatchWhere(const QString &text, VimRange range,
                                         const std::function<bool(const Match &)> &accept);
    // "$n" is group n, a backslash makes the next character literal.
    QString expandTemplate(const Match &match, const QString &text, const QString &templateText) const;

    std::vector<PatternPiece> pieces;
    std::int32_t groupCount = 0;
    bool ignoreCase = false;
    QHash<int, QRegularExpression> expressions;

private:
    // Calls take with each match left to right until it answers false.
    void eachMatch(const QString &text, VimRange range, const std::function<bool(Match &&)> &take);
    Match makeMatch(const QRegularExpressionMatch &found, int offset) const;
};

IcuRegex::RangeContext rangeContext(const QString &text, VimRange range);

// Empty when the pattern is rejected.
std::shared_ptr<IcuRegex> compileVimPattern(const QString &vimPattern);

} // namespace velm::vim
