#pragma once

#include <QList>
#include <QString>
#include <QTextFormat>

#include <vector>

class QTextBlock;
class QTextDocument;

namespace velm::editor {

// What numbering ordered lists needs of a paragraph: whether it is an item of an ordered list,
// and that list's id and start.
struct ListNumbering {
    bool ordered = false;
    QString id;
    qint64 start = 1;
};

// Read once per distinct paragraph format of the document and kept with it, so that counting
// the numbers from the top of a long note on every paint parses nothing again.
ListNumbering listNumbering(const QTextBlock &block);

// The number an item of an ordered list shows: its list's start, or one more than the item of the
// same list before it anywhere above. The numbers are counted from the top once and kept with the
// document up to the last paragraph asked about; an edit drops those from its paragraph down, so a
// paint of the middle of a long note counts only what it has not counted yet.
qint64 orderedNumber(const QTextBlock &block);

// What a paint asks of every paragraph it covers, read once for each paragraph format of the
// document: a large table puts thousands of paragraphs in view, nearly all of a few formats.
// Kept for one paint, while the document's formats stay as they are.
class PaintedParagraphs {
public:
    explicit PaintedParagraphs(const QTextDocument *document);
    // Whether a quote or callout bar or a list marker is painted beside the paragraph.
    bool decorated(const QTextBlock &block);
    // Whether the paragraph is a code block's, which shows its language above it.
    bool codeBlock(const QTextBlock &block);

private:
    enum Fact : unsigned char { unread = 0, read = 1, decoratedFact = 2, codeFact = 4 };
    unsigned char factsOf(const QTextBlock &block);

    QList<QTextFormat> formats;
    std::vector<unsigned char> facts;
};

} // namespace velm::editor
