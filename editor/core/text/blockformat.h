#pragma once

#include "editor/core/text/style.h"

#include <QRectF>

#include <optional>

class QAbstractTextDocumentLayout;
class QPainter;
class QTextBlock;
class QTextCursor;
class QTextDocument;

// A paragraph's look is never stored: it is derived again from its record and marks whenever
// either or the style changes. Decorations Qt does not draw (bars, list markers, checkboxes)
// are painted beside the text.
namespace velm::editor {

// Rewrites the paragraph's layout and every character format from its record and marks;
// formatting that no mark expresses is dropped. Only the cursor's document is used.
void applyBlockFormat(const QTextCursor &cursor, const QTextBlock &block, const Style &style);

// Gives a paragraph its block character format; the first paragraph of a table cell merges it
// into the cell's format instead, so that the cell keeps its own properties. A cell takes only
// what differs from a plain paragraph's format (see cellCharFormat).
void applyBlockCharFormat(const QTextCursor &cursor, const QTextBlock &block, const QTextCharFormat &format,
                          const Style &style);

// The cell format with the character format of its first paragraph merged in. Qt copies a cell's
// format several times per cell whenever it lays the table out, so the cell carries only what
// differs from a plain paragraph's format (plain): the rest Qt gives the paragraph by itself, the
// font being the document's default and the text colour the palette's, as the style's are.
QTextCharFormat cellCharFormat(QTextCharFormat cell, const QTextCharFormat &paragraph, const QTextCharFormat &plain);

// cellCharFormat for the many cells of a table: what a paragraph format adds to the plain one is
// worked out once for each paragraph format in a row, which most cells share.
class CellCharFormats {
public:
    explicit CellCharFormats(QTextCharFormat plain);
    QTextCharFormat merged(QTextCharFormat cell, const QTextCharFormat &paragraph);

private:
    QTextCharFormat plain;
    QList<int> plainKeys;
    std::optional<QTextCharFormat> lastParagraph;
    QList<QPair<int, QVariant>> lastAdded;
};

// The character format of a plain paragraph in this style.
QTextCharFormat plainParagraphFormat(const Style &style);

// The format of text typed into the paragraph with these marks, as applyBlockFormat would give it.
QTextCharFormat typingFormat(const QTextBlock &block, const QList<velm::doc::Mark> &marks,
                             const Style &style);

// The paragraph lies in a header cell of a table.
bool isHeaderCellBlock(const QTextBlock &block);

// Derives every paragraph's formats and the tables' colours again without touching the modified
// flag. A document with undo history keeps it, the restyle being one step of its own; one without
// history gets no undo step.
void restyleDocument(QTextDocument *document, const Style &style);

// The box left of a list item's first line where its marker is drawn; empty for other
// paragraphs.
QRectF blockLineRect(const QTextBlock &block, const Style &style, const QPointF &offset);

// Whether Qt has laid the whole document out; false while it still lays a note out in steps.
bool layoutFinished(const QAbstractTextDocumentLayout *layout);

// The position a point of the document (its coordinates) hits, as Qt's fuzzy hit test finds it;
// -1 for none. While Qt lays a note out in steps, a point in its margins or between two
// paragraphs may hit a paragraph it hasn't reached yet, far down the note: such a hit (on a
// paragraph without lines) is none, or what starts from it would have the rest laid out.
int laidOutHit(QTextDocument *document, const QPointF &point);
// The position the bottom edge of an area (document coordinates) hits, as laidOutHit tells it.
int laidOutHitAtBottom(QTextDocument *document, const QRectF &area);

// Quote and callout bars, list numbers, bullets and checkboxes of the paragraphs within clip
// (document coordinates), painted moved by offset.
void paintBlockDecorations(QPainter *painter, QTextDocument *document, const Style &style, const QRectF &clip,
                           const QPointF &offset);

} // namespace velm::editor
