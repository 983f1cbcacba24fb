#pragma once

#include "tables/formulas/layout.h"
#include "tables/formulas/numbers.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

// The text side of the formula field: reading a half-typed formula for colours, hints and
// completions, inserting picked references, and classifying what the user commits. Positions are
// UTF-16 indices into the field's text. Nothing here fails or throws on any text.
namespace velm::formulas {

struct EditorToken {
    enum class Kind : std::int32_t {
        reference = 0,
        function = 1,
        name = 2,
        text = 3,
        number = 4,
        open = 5,
        close = 6,
        separator = 7,
        colon = 8,
        operator_ = 9,
        space = 10,
        other = 11,
    };
    Kind kind = Kind::other;
    Region region; // the cells of a reference; all zero otherwise
    QString text;  // a reference without "$" marks; a function or name in upper case; else empty
    int start = 0;
    int end = 0;
};

struct ReferenceHighlight {
    int start = 0;
    int length = 0;
    Region region;
    int colour = 0; // 0 to 7; the same reference text always gets the same colour
};

struct ArgumentHint {
    QString name;
    int argumentIndex = 0;
    QString signature;
    int highlightStart = 0;
    int highlightLength = 0;
    bool highlighted = false;
};

struct Completion {
    int start = 0;
    int length = 0;
    QStringList names;
};

struct CellEntry {
    enum class Kind : std::int32_t { formula = 0, clear = 1, text = 2, tooLong = 3 };
    Kind kind = Kind::clear;
    QString text;
};

struct EditedText {
    QString text;
    int cursor = 0;
};

struct InsertedReference {
    QString text;
    int start = 0; // where the reference text now stands
    int length = 0;
};

struct TextReplacement {
    int start = 0;
    int length = 0;
    QString text;
};

struct TextSpan {
    int start = 0;
    int length = 0;
};

// A lenient reading that accepts half-typed formulas; with decimalComma a "," between digits
// belongs to the number.
std::vector<EditorToken> editorTokens(const QString &text, bool decimalComma);
std::vector<ReferenceHighlight> referenceHighlights(const QString &text);
std::optional<ArgumentHint> argumentHint(const QString &text, int cursor, const Conventions &conventions);
std::optional<Completion> functionCompletion(const QString &text, int cursor);
EditedText completeFunctionName(const QString &name, TextSpan span, const QString &text);
InsertedReference insertReferenceText(const QString &reference, const QString &text, TextSpan selection,
                                      std::optional<TextSpan> previousPick);
// The reference at the cursor in its next form: A1, $A$1, A$1, $A1, and back.
std::optional<TextReplacement> cycleAbsolute(const QString &text, int cursor);
QString regionText(const Region &region);
Region rowPickRegion(int row, int editedRow, int editedColumn, int columnCount);
Region columnPickRegion(int column, int editedRow, int editedColumn, int headerRowCount);
const QStringList &autoSumFunctions();
CellEntry readCellEntry(const QString &text, const Conventions &conventions);
bool beginsWithEquals(const QString &text);

} // namespace velm::formulas
