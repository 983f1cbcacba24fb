#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// The one small model every office reader fills: blocks that are paragraphs or tables, and
// paragraphs made of runs. The writer turns it into a page in a fixed vocabulary of HTML that the
// HTML importer maps one to one onto a note's blocks and marks.
namespace velm::office {

struct Run {
    QString text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool superscript = false;
    bool subscript = false;
    bool code = false; // monospace text
    QString color;      // "#RRGGBB" or empty
    QString background; // "#RRGGBB" or empty
    QString href;
    bool lineBreak = false; // every other field is ignored
    QString image;          // a picture's name; text and formatting are then ignored
    QString alt;
};

enum class ParagraphKind : qint32 { paragraph = 0, heading = 1, quote = 2, code = 3, rule = 4 };

struct Paragraph {
    ParagraphKind kind = ParagraphKind::paragraph;
    qint32 headingLevel = 1;
    qint32 listLevel = -1; // 0 or more: a list item at that depth
    bool ordered = false;
    bool task = false; // wins over ordered
    bool checked = false;
    qint64 start = 1; // counts only on the item that opens its list
    QString align;    // CSS text-align value, empty for the default
    QList<Run> runs;
};

// Whole runs move when a paragraph's list grows, rather than one string at a time.
} // namespace velm::office
Q_DECLARE_TYPEINFO(velm::office::Run, Q_RELOCATABLE_TYPE);
namespace velm::office {

struct Table;

// Exactly one of the two is set.
struct Block {
    std::optional<Paragraph> paragraph;
    std::shared_ptr<Table> table;
};

struct Cell {
    QList<Block> blocks;
    qint32 colspan = 1;
};

struct Table {
    QList<QList<Cell>> rows; // rows may differ in length
};

struct Picture {
    QString name;
    QByteArray data;
};

struct Converted {
    // Pictures appear in it as "velm-part:" followed by their name.
    QString html;
    QList<Picture> pictures;
    bool ok = false;
};

// What a reader builds before it stops: a hostile document can ask for millions of empty blocks
// or characters that the HTML importer refuses anyway, and nests tables or containers deep enough
// to overflow the stack of a recursive reader or writer.
constexpr qint64 maxBlocks = 200000;
constexpr qint64 maxCharacters = 16777216;
constexpr qint32 maxNesting = 32;

QString blocksHtml(const QList<Block> &blocks);
QString runsHtml(const QList<Run> &runs);
QString tableHtml(const Table &table);
QString pageHtml(const QString &title, const QList<Block> &blocks);
// What QString::toHtmlEscaped gives, appended to out without its copies; the writers escape
// with it.
void appendHtmlEscaped(QString &out, QStringView text);

// "#RRGGBB" for six hexadecimal digits in either case; nothing for anything else.
std::optional<QString> hexColor(QStringView value);

Block paragraphBlock(Paragraph paragraph);
Block tableBlock(std::shared_ptr<Table> table);

} // namespace velm::office
