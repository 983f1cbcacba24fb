#pragma once

#include "vim/vimtypes.h"

#include <QString>
#include <QStringList>
#include <optional>

// How the Vim engine reads its text: grapheme clusters, character classes and lines.
namespace velm::vim {

// The code point of a text that is exactly one (one unit or a surrogate pair; a lone surrogate
// counts as U+FFFD); none for any other text.
std::optional<char32_t> singleCodePoint(const QString &text);

// The cluster holding offset; out of range, {offset clamped to 0..size, 0}.
VimRange graphemeAt(const QString &text, int offset);
int graphemeCount(const QString &text);
QStringList graphemes(const QString &text);
QString lastGrapheme(const QString &text);
QString withoutLastGrapheme(const QString &text);

// 0 blank, 1 punctuation, 2 word, 3 emoji.
int charClass(char32_t codePoint);

bool isUpperCase(const QString &text);
bool isLowerCase(const QString &text);
bool isAlphabetic(const QString &text);
bool isNumber(const QString &text);
QString trimmed(const QString &text);

// A snapshot of the buffer's text for one computation; never kept across an edit.
class TextView {
public:
    explicit TextView(const QString &text) : text(&text), size(int(text.size())) {}

    const QString *text;
    int size;

    QChar at(int offset) const { return text->at(offset); }
    bool isNewline(int offset) const { return offset < size && text->at(offset) == u'\n'; }
    int clamp(int offset) const { return offset < 0 ? 0 : (offset > size ? size : offset); }

    int classAt(int offset, bool bigWord) const;
    int softClassAt(int offset, bool bigWord) const;

    int lineStartAt(int offset) const;
    int lineEndAt(int offset) const;
    int firstNonBlankOfLine(int offset, bool avoidLineEnd) const;
    int graphemeStart(int offset) const;
    int nextGrapheme(int offset) const;
    int previousGrapheme(int offset) const;
    int nextChar(int &offset) const;
    int prevChar(int &offset) const;
    int advance(int offset, int n, int limit) const;
    int clusterCount(int from, int to) const;
    int columnPosition(int column, int lineStartOffset, bool allowLineEnd) const;
    std::optional<int> moveLines(int offset, int n) const;
    int lineStartOfLine(int n) const;
    std::optional<int> nextLineStart(int lineStartOffset) const;
    std::optional<int> previousLineStart(int lineStartOffset) const;
    bool isBlankFrom(int offset) const;
    bool isBlankBefore(int offset, int extra) const;
    bool graphemeEquals(int offset, const QString &cluster) const;
    int runStart(int offset, bool bigWord) const;
    int runEnd(int offset, bool bigWord) const;
    // 1-based line number of the offset.
    int lineNumberAt(int offset) const;
    // The normal-mode caret rule: clamped, on a cluster start, never on the '\n' of a
    // non-empty line.
    int normalize(int offset) const;
};

// From a motion's two ends to the range an operator acts on.
VimRange spanRange(const TextView &view, int start, int end, bool inclusive, bool linewise);

} // namespace velm::vim
