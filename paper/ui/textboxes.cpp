/*
 * Turns the content nodes of a paper text box into a laid-out QTextDocument and back, and edits
 * one in place with a QTextEdit. Drawing and measuring share documents laid out at scale 1 and
 * kept in a cache, while the live editor fills a document of its own at the canvas zoom through
 * the same fillTextDocument. A formatting command writes both the visible format and the record
 * stored beside it. On the way back, textBoxContent reduces whatever the document holds to
 * paragraphs with runs and an alignment.
 */
#include "paper/ui/textboxes.h"

#include "document/blockconversion.h"
#include "document/json.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "paper/model/drawing.h"
#include "paper/model/papers.h"
#include "paper/ui/textboxcache.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace velm::paperui {

namespace paper = velm::paper;
using velm::blocks::Block;
using velm::blocks::BlockKind;

namespace {

const QColor boxTextColor(32, 32, 32);

// Painting and measuring lay a box out once per content and width rather than on every paint.
// Emptying it wholesale past 256 bounds it without tracking use; the documents are shared, so
// one being drawn survives the emptying. Cleared while the application still exists, as a text
// document's fonts do not outlive it.
using DocumentCache = QHash<QByteArray, std::shared_ptr<QTextDocument>>;
// Null until the first layout and again once the application has shut down; textDocumentCache
// creates it, and its post routine deletes it.
DocumentCache *cacheInstance = nullptr;

DocumentCache &textDocumentCache()
{
    // The routine is registered together with each new cache. Setting the pointer back to null
    // lets a later application object in the same process start with a fresh cache and a fresh
    // routine.
    if (!cacheInstance) {
        cacheInstance = new DocumentCache;
        qAddPostRoutine([] {
            delete cacheInstance;
            cacheInstance = nullptr;
        });
    }
    return *cacheInstance;
}

// Holds everything the scale 1 layout depends on, so two boxes with equal text and width share a
// document wherever they lie. A box 200 wide ends its key in "|200"; 17 significant digits keep
// two different widths from ever sharing a key.
QByteArray cacheKey(const paper::PaperTextBox &box)
{
    QJsonArray nodes;
    for (const velm::doc::Node &node : box.content)
        nodes.append(node.toJson());
    return velm::json::compact(nodes) + '|' + QByteArray::number(box.w, 'g', 17);
}

// Fixed light colours in all three groups, so neither a dark application theme nor an inactive
// window changes how a box's text looks. Roles not set here stay as the application has them.
QPalette textPalette()
{
    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Window, Qt::white);
        palette.setColor(group, QPalette::Text, boxTextColor);
        palette.setColor(group, QPalette::WindowText, boxTextColor);
        // Qt 6.4 keeps the accent in the highlight role.
        palette.setColor(group, QPalette::Highlight, QColor(26, 95, 208));
    }
    return palette;
}

// Only the visible side of an alignment. The empty text and any unknown word fall through to left.
Qt::Alignment visibleAlignment(const QString &alignment)
{
    if (alignment == QLatin1String("center"))
        return Qt::AlignHCenter;
    if (alignment == QLatin1String("right"))
        return Qt::AlignRight;
    if (alignment == QLatin1String("justify"))
        return Qt::AlignJustify;
    return Qt::AlignLeft;
}

// Through JSON and back, so the list is in the form a read-back gives.
QList<velm::doc::Mark> normalized(const QList<velm::doc::Mark> &marks)
{
    return velm::editor::parseMarks(velm::editor::marksToJson(marks));
}

// Works on its own copy of the list, so the caller's marks stay as they were.
QList<velm::doc::Mark> withoutType(QList<velm::doc::Mark> marks, const QString &type)
{
    marks.removeIf([&](const velm::doc::Mark &mark) { return mark.type == type; });
    return marks;
}

velm::doc::Node emptyParagraph()
{
    velm::doc::Node paragraph;
    paragraph.type = QStringLiteral("paragraph");
    return paragraph;
}

// The blocks from the one holding start through the last one starting at or before end.
template <class Visit>
void forSelectedBlocks(const QTextDocument &document, int start, int end, Visit visit)
{
    // With no selection start equals end and the one block holding the cursor is visited. A block
    // that begins exactly at end is visited too; toggleMark drops the fragments of such a block
    // itself.
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() <= end;
         block = block.next())
        visit(block);
}

} // namespace

namespace textboxcache {

std::shared_ptr<QTextDocument> documentFor(const paper::PaperTextBox &box)
{
    DocumentCache &cache = textDocumentCache();
    const QByteArray key = cacheKey(box);
    if (const auto found = cache.constFind(key); found != cache.cend() && *found)
        return *found;
    auto document = std::make_shared<QTextDocument>();
    // Scale 1 makes the document's units page points, which is what textHeight returns and
    // textDrawer paints in.
    fillTextDocument(*document, box.content, box.w, 1);
    // The size is tested before the insert: the cache can reach 257 documents, and the next new
    // one empties it and is then the only entry.
    if (cache.size() > 256)
        cache.clear();
    cache.insert(key, document);
    return document;
}

qsizetype count()
{
    // Asking for the count does not create the cache.
    return cacheInstance ? cacheInstance->size() : 0;
}

} // namespace textboxcache

std::function<bool(const paper::PaperTextBox &, QPainter &, const QRectF &)> textDrawer()
{
    return [](const paper::PaperTextBox &box, QPainter &painter, const QRectF &rect) {
        // Blank boxes are answered before any layout, so they take no place in the cache.
        if (paper::textBoxPlainText(box).isEmpty())
            return true;
        const std::shared_ptr<QTextDocument> document = textboxcache::documentFor(box);
        painter.save();
        // A clip already on the painter is narrowed, not replaced, so the text stays inside it as
        // well as inside the box. The restore below gives the caller's clip back.
        painter.setClipRect(rect, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        QAbstractTextDocumentLayout::PaintContext context;
        // No caret is painted.
        context.cursorPosition = -1;
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            context.palette.setColor(group, QPalette::Text, boxTextColor);
        context.clip = rect;
        document->documentLayout()->draw(&painter, context);
        velm::editor::paintTableGrids(&painter, document.get(), rect, QPointF());
        painter.restore();
        return true;
    };
}

std::function<double(const paper::PaperTextBox &)> textHeight()
{
    return [](const paper::PaperTextBox &box) {
        // The document's size includes its margin of 4 above and below. A layout 20 high is
        // reported as 24, one 60 high as 60.
        return std::max(textboxcache::documentFor(box)->size().height(), 24.0);
    };
}

velm::editor::Style textBoxStyle(double scale)
{
    velm::editor::Style style = velm::editor::editorFont(textPalette(), 14 * scale);
    // Fonts take whole pixels here: a scale of 1.25 gives 17.5 and so 18. The floor of 1 matters
    // at tiny scales, where 14 * 0.02 would round to 0, a size QFont refuses.
    style.font.setPixelSize(std::max(1, int(std::lround(14 * scale))));
    return style;
}

void fillTextDocument(QTextDocument &document, const std::vector<velm::doc::Node> &content, double width,
                      double scale)
{
    velm::doc::Node root;
    root.type = QStringLiteral("doc");
    root.content = content;
    // Keeps at least one block in the document, so there is always a line to measure and to type
    // in.
    if (root.content.empty())
        root.content.push_back(emptyParagraph());
    const velm::editor::Style style = textBoxStyle(scale);
    velm::editor::buildTextDocument(&document, velm::blocks::fromDocument(root), style);
    document.setDefaultFont(style.font);
    // Margin and text width grow by the same factor as the font, which keeps the proportions of
    // the box at any zoom.
    document.setDocumentMargin(4 * scale);
    document.setTextWidth(width * scale);
    // Paragraphs sit directly under one another, so the height is that of the lines plus the
    // document margin. setBlockFormat replaces the whole format, hence the change to a copy of the
    // block's own: a new format would lose the alignment and the stored block record.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        format.setTopMargin(0.0);
        format.setBottomMargin(0.0);
        QTextCursor(block).setBlockFormat(format);
    }
    document.setUndoRedoEnabled(true);
    // Must come after the last change above; otherwise the user's first undo would take the box's
    // own text apart.
    document.clearUndoRedoStacks();
}

std::vector<velm::doc::Node> textBoxContent(const QTextDocument &document)
{
    velm::blocks::BlockList paragraphs;
    for (const Block &block : velm::editor::textDocumentBlocks(document)) {
        // Blocks of this kind are left out. Those of every other kind lose it, because the new
        // Block takes over only the runs and the alignment.
        if (block.kind == BlockKind::node)
            continue;
        Block paragraph;
        paragraph.textAlign = block.textAlign;
        paragraph.runs = block.runs;
        paragraphs.push_back(std::move(paragraph));
    }
    const velm::doc::Node root = velm::blocks::toDocument(paragraphs);
    std::vector<velm::doc::Node> content;
    for (velm::doc::Node node : root.content) {
        node.type = QStringLiteral("paragraph");
        // Left is written as no attribute at all, so a paragraph centred and then set back to left
        // equals one never aligned. "center" gives {"textAlign": "center"}; other attributes are
        // dropped in both cases.
        const QJsonValue align = node.attrs ? node.attrs->value(QLatin1String("textAlign")) : QJsonValue();
        if (align.isString() && !align.toString().isEmpty() && align.toString() != QLatin1String("left"))
            node.attrs = QJsonObject{{QStringLiteral("textAlign"), align.toString()}};
        else
            node.attrs.reset();
        content.push_back(std::move(node));
    }
    if (content.empty())
        content.push_back(emptyParagraph());
    return content;
}

PaperTextBoxEditor::PaperTextBoxEditor(const paper::PaperTextBox &edited, const std::optional<QString> &pageTint,
                                       double shownZoom, QWidget *parent)
    : QTextEdit(parent), box(edited), zoom(shownZoom)
{
    setFrameStyle(QFrame::NoFrame);
    // No scroll bars are needed, as fitSize makes the widget as tall as its text.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Pasted text arrives plain, so it cannot bring in formatting a text box does not store.
    setAcceptRichText(false);
    setTabChangesFocus(false);

    // A sticky note's own colour wins over the page tint, and a page without a tint counts as
    // white.
    const QColor background =
        box.sticky ? paper::stickyColor(*box.sticky) : paper::tintColor(pageTint.value_or(QStringLiteral("white")));
    QPalette shown = palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        shown.setColor(group, QPalette::Base, background);
        shown.setColor(group, QPalette::Text, boxTextColor);
        shown.setColor(group, QPalette::Highlight, QColor(179, 212, 255));
        shown.setColor(group, QPalette::HighlightedText, boxTextColor);
    }
    setPalette(shown);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QTextEdit{border:1px solid rgba(26,95,208,0.6);}"));
    setAccessibleName(box.sticky ? tr("Sticky note") : tr("Text box"));

    // Filled before contentsChanged is connected, so the many changes of the filling do not each
    // resize the widget; the single fitSize below does it once.
    fillTextDocument(*document(), box.content, box.w, zoom);
    setUndoRedoEnabled(true);
    connect(document(), &QTextDocument::contentsChanged, this, &PaperTextBoxEditor::fitSize);
    fitSize();
}

PaperTextBoxEditor::~PaperTextBoxEditor() = default;

std::vector<velm::doc::Node> PaperTextBoxEditor::content() const
{
    return textBoxContent(*document());
}

void PaperTextBoxEditor::place(const QPointF &widgetPoint, double shownZoom)
{
    // The zoom has to be stored first, because fitSize multiplies by it.
    zoom = shownZoom;
    move(int(std::lround(widgetPoint.x())), int(std::lround(widgetPoint.y())));
    fitSize();
}

void PaperTextBoxEditor::fitSize()
{
    // The width is set before the height is asked for, as wrapping decides the height. A box 200
    // wide without a height, at zoom 1.5 and with text 60 high, gets a text width of 300, a
    // smallest height of 28 * 1.5 = 42 and a widget of 302 by 64. The 2 added to each side's
    // length makes room for the 1 px border.
    document()->setTextWidth(box.w * zoom);
    const double smallest = std::max(box.h.value_or(0), 28.0);
    const int height = int(std::ceil(std::max(document()->size().height() + 2, smallest * zoom)));
    resize(int(std::ceil(box.w * zoom)) + 2, height + 2);
}

void PaperTextBoxEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // Nothing touches the editor after this signal, because its receiver may delete it.
        emit ended();
        return;
    }
    // Drops the keypad flag and other modifiers, so they do not keep a shortcut from matching.
    // Returning from a matched case keeps QTextEdit from acting on the same key as well.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (modifiers == Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_B:
            return toggleMark(QStringLiteral("bold"));
        case Qt::Key_I:
            return toggleMark(QStringLiteral("italic"));
        case Qt::Key_U:
            return toggleMark(QStringLiteral("underline"));
        case Qt::Key_E:
            return setTextAlign(QStringLiteral("center"));
        case Qt::Key_R:
            return setTextAlign(QStringLiteral("right"));
        case Qt::Key_J:
            return setTextAlign(QStringLiteral("justify"));
        case Qt::Key_L:
            return setTextAlign(QString());
        default:
            break;
        }
    } else if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (event->key() == Qt::Key_X)
            return toggleMark(QStringLiteral("strike"));
        if (event->key() == Qt::Key_C)
            return toggleMark(QStringLiteral("code"));
    }
    QTextEdit::keyPressEvent(event);
}

void PaperTextBoxEditor::focusOutEvent(QFocusEvent *event)
{
    QTextEdit::focusOutEvent(event);
    // The editor's own context menu takes the focus for a moment; editing goes on under it.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    // Waits until the focus has settled: if it has come back by then, editing goes on. It also
    // lets this handler return before a receiver deletes the editor, and with the editor as
    // context the timer dies with it.
    QTimer::singleShot(0, this, [this] {
        if (!hasFocus())
            emit ended();
    });
}

void PaperTextBoxEditor::setTextAlign(const QString &alignment)
{
    QTextCursor cursor = textCursor();
    // One edit block makes the change a single undo step, however many paragraphs it reaches.
    cursor.beginEditBlock();
    forSelectedBlocks(*document(), cursor.selectionStart(), cursor.selectionEnd(), [&](const QTextBlock &block) {
        QTextBlockFormat format = block.blockFormat();
        // The alignment is stored twice: in the block record, as the text given, and as the Qt
        // alignment that shows. Changing only one would let the two disagree.
        Block record = velm::editor::readBlock(format);
        record.textAlign = alignment;
        velm::editor::writeBlock(format, record);
        format.setAlignment(visibleAlignment(alignment));
        QTextCursor(block).setBlockFormat(format);
    });
    cursor.endEditBlock();
}

void PaperTextBoxEditor::toggleMark(const QString &type)
{
    const velm::editor::Style style = textBoxStyle(zoom);
    QTextCursor cursor = textCursor();
    // With nothing selected only the format for the next typed characters changes; the text and
    // the undo stack stay as they are.
    if (!cursor.hasSelection()) {
        QList<velm::doc::Mark> marks = velm::editor::readMarks(currentCharFormat());
        if (velm::editor::hasMarkType(marks, type))
            marks = withoutType(marks, type);
        else
            marks.append(velm::doc::Mark{type, {}});
        marks = normalized(marks);
        QTextCharFormat format = velm::editor::applyMarks(marks, Block{}, style);
        velm::editor::setJsonProperty(format, velm::editor::Marks, velm::editor::marksToJson(marks));
        setCurrentCharFormat(format);
        return;
    }

    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    struct Piece {
        int from = 0;
        int to = 0;
        Block record;
    };
    // Pieces are collected first and changed afterwards, since setCharFormat splits and joins the
    // fragments the iterator walks over.
    std::vector<Piece> pieces;
    bool everyHasIt = true;
    forSelectedBlocks(*document(), start, end, [&](const QTextBlock &block) {
        const Block record = velm::editor::readBlock(block.blockFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = fragment.position();
            const int to = from + fragment.length();
            // A selection from 5 to 12 over fragments 0 to 8 and 8 to 20 gives the pieces 5 to 8
            // and 8 to 12.
            if (to <= start || from >= end)
                continue;
            if (!velm::editor::hasMarkType(velm::editor::readMarks(fragment.charFormat()), type))
                everyHasIt = false;
            const int pieceFrom = std::max(from, start);
            const int pieceTo = std::min(to, end);
            if (pieceTo > pieceFrom)
                pieces.push_back({pieceFrom, pieceTo, record});
        }
    });
    // A mixed selection gets the mark everywhere; it is removed only when every selected fragment
    // already has it.
    const bool adding = !everyHasIt;

    cursor.beginEditBlock();
    for (const Piece &piece : pieces) {
        QTextCursor part(document());
        part.setPosition(piece.from);
        // Selecting forwards matters: charFormat reads the character before the cursor's position,
        // here the last one of the piece. From the piece's start it could read the neighbour
        // before it.
        part.setPosition(piece.to, QTextCursor::KeepAnchor);
        // The type is taken out in either case, so adding never gives a piece the same mark twice.
        QList<velm::doc::Mark> marks = withoutType(velm::editor::readMarks(part.charFormat()), type);
        if (adding) {
            // Code stands alone: it replaces bold, italic and the other marks of the piece.
            if (type == QLatin1String("code"))
                marks = {velm::doc::Mark{type, {}}};
            else
                marks.append(velm::doc::Mark{type, {}});
        }
        marks = normalized(marks);
        QTextCharFormat format = velm::editor::applyMarks(marks, piece.record, style);
        if (marks.isEmpty())
            velm::editor::setJsonProperty(format, velm::editor::Marks, QJsonArray());
        part.setCharFormat(format);
    }
    cursor.endEditBlock();
}

} // namespace velm::paperui
