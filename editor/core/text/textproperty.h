#pragma once

#include "document/blocks.h"
#include "document/node.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QTextBlock>
#include <QTextFormat>

class QTextBlockFormat;
class QTextCharFormat;

// A note's structure lives in user properties of Qt's text formats: the block record of each
// paragraph, the containers of a table, the marks of each run and the data of table cells.
// These ids are the only user properties the program sets on text formats.
//
// Qt 6.4 hashes a JSON-valued format property by its type alone, so formats that differ only in
// their JSON (every list with its own id, every atom with its node) would share one bucket of
// the document's format collection, and each new format would be compared with all of them.
// JsonKey, a number derived from the format's JSON values, gives them distinct hashes; equal
// JSON gives an equal key, so equal formats stay equal. Readers never look at it.
namespace velm::editor {

enum TextProperty : int {
    BlockKind = QTextFormat::UserProperty + 1,
    HeadingLevel = QTextFormat::UserProperty + 2,
    AnchorId = QTextFormat::UserProperty + 3,
    Collapsed = QTextFormat::UserProperty + 4,
    TextAlign = QTextFormat::UserProperty + 5,
    CodeLanguage = QTextFormat::UserProperty + 6,
    Levels = QTextFormat::UserProperty + 7,
    NodeJson = QTextFormat::UserProperty + 8,
    Marks = QTextFormat::UserProperty + 9,
    TableLevels = QTextFormat::UserProperty + 20,
    CellHeader = QTextFormat::UserProperty + 21,
    CellFormula = QTextFormat::UserProperty + 22,
    CellFormulaText = QTextFormat::UserProperty + 23,
    CellColWidth = QTextFormat::UserProperty + 24,
    CellCovered = QTextFormat::UserProperty + 25,
    CellRowSpan = QTextFormat::UserProperty + 26,
    CellAppliedRowSpan = QTextFormat::UserProperty + 27,
    TableEvenColumns = QTextFormat::UserProperty + 28,
    TableBand = QTextFormat::UserProperty + 29,
    BandJoint = QTextFormat::UserProperty + 30,
    // The room a table keeps below itself for the paragraph after it (keepRoomBelowTables).
    TableRoomBelow = QTextFormat::UserProperty + 31,
    TableMarginWithRoom = QTextFormat::UserProperty + 32,
    JsonKey = QTextFormat::UserProperty + 48,
};

// The object type of the one character an atom block holds.
inline constexpr int kAtomObjectType = QTextFormat::UserObject + 1;

// The containers of a paragraph (outermost first) with its continuation and checked flags.
struct LevelPath {
    QList<velm::blocks::Level> levels;
    bool continuation = false;
    bool checked = false;

    friend bool operator==(const LevelPath &a, const LevelPath &b) = default;
};

// Stores the block record (everything but its runs) on the format; other properties stay.
void writeBlock(QTextBlockFormat &format, const velm::blocks::Block &block);
// The block record of a format, runs empty; missing properties read as their defaults.
velm::blocks::Block readBlock(const QTextBlockFormat &format);
// Whether the text block is a code block.
bool isCodeBlock(const QTextBlock &block);
// The resource an image or attachment record shows; empty for any other record.
QString resourceIdOf(const velm::blocks::Block &record);

// Sets a JSON-valued property (an invalid or null value removes it) and the format's key.
void setJsonProperty(QTextFormat &format, int property, const QJsonValue &value);
// Sets the key from the format's JSON-valued properties; removes it when there are none.
void updateJsonKey(QTextFormat &format);

LevelPath parseLevels(const QJsonObject &json);
QJsonObject levelsToJson(const QList<velm::blocks::Level> &levels, bool continuation, bool checked);

QList<velm::doc::Mark> parseMarks(const QJsonArray &json);
QJsonArray marksToJson(const QList<velm::doc::Mark> &marks);
// The marks of a run; empty when it has none.
QList<velm::doc::Mark> readMarks(const QTextCharFormat &format);
bool hasMarkType(const QList<velm::doc::Mark> &marks, const QString &type);

} // namespace velm::editor
