/*
 * Shows calendar events as cards in the note, where a card's paragraph stores just a link id and a
 * collapsed flag. Titles, times and detail lines are looked up from the provider again whenever a
 * card is sized, painted or pressed, so a new answer needs a refresh but no edit of the note.
 * Sizing, painting and hit testing feed the same lookup, detail lines and collapsed state to the
 * content functions, which keeps the press areas where they were drawn. Inserting can span two
 * calls: Enter on the trigger text remembers its position, and the card that arrives later
 * replaces that text. In a read-only note the open or closed state lives in a set of link ids
 * instead of the document.
 */
#include "editor/core/cards/eventcards.h"

#include "calendar/meetinglink.h"
#include "editor/core/atoms/placing.h"
#include "editor/core/cards/eventcardcontent.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <memory>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

// Limits for the width offered by the text column: 100 becomes 160, 900 becomes 560 and 300 stays
// 300.
constexpr double minCardWidth = 160;
constexpr double maxCardWidth = 560;
const QString calendarEventType = QStringLiteral("calendarEvent");
const QString eventTrigger = QStringLiteral("/event");

QJsonObject attrsOf(const QJsonObject &node)
{
    return node.value(QLatin1String("attrs")).toObject();
}

// A block that is no card gives an empty object, which reads on as an empty link id and not
// collapsed.
QJsonObject nodeOf(const QTextBlock &block)
{
    const Block record = readBlock(block.blockFormat());
    if (!isEventCard(record))
        return {};
    return record.node;
}

// A font sized in points reports a pixel size of -1, so the size it really gets is asked from
// QFontInfo.
int pixelSizeOf(const QFont &font)
{
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

} // namespace

// toggleDetails replaces a card's whole node with this one, so an attribute added to cards has to
// be carried here as well or a toggle drops it.
QJsonObject eventCardNode(const QString &linkId, bool collapsed)
{
    return QJsonObject{{QStringLiteral("type"), calendarEventType},
                       {QStringLiteral("attrs"),
                        QJsonObject{{QStringLiteral("linkId"), linkId}, {QStringLiteral("collapsed"), collapsed}}}};
}

QString eventLinkId(const QJsonObject &node)
{
    return attrsOf(node).value(QLatin1String("linkId")).toString();
}

bool isEventCard(const Block &block)
{
    return block.kind == BlockKind::node && block.objectType() == calendarEventType;
}

EventCards::EventCards(NoteEditor *editor) : QObject(editor), editor(editor) {}

// Without a provider the answer is "missing", so cards can still be sized and painted while no
// calendar is attached.
EventLookup EventCards::lookup(const QString &linkId) const
{
    if (!source)
        return EventLookup{}; // missing, with empty fields
    return source->lookup(linkId);
}

bool EventCards::isCollapsed(const QJsonObject &node) const
{
    const bool stored = attrsOf(node).value(QLatin1String("collapsed")).toBool(false);
    // The set holds exceptions to the stored flag: a card stored as collapsed whose id is in the
    // set shows as expanded, and the other way round.
    return toggled.contains(eventLinkId(node)) ? !stored : stored;
}

bool EventCards::isCardCollapsed(const QString &linkId) const
{
    const QTextBlock block = findCardBlock(linkId);
    return block.isValid() && isCollapsed(nodeOf(block));
}

// Walks the document from its start, so if two cards name the same link, the first one is
// returned. Gives an invalid block when there is none.
QTextBlock EventCards::findCardBlock(const QString &linkId) const
{
    for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next()) {
        const Block record = readBlock(block.blockFormat());
        if (isEventCard(record) && eventLinkId(record.node) == linkId)
            return block;
    }
    return {};
}

// One entry for each card, so an event that has two cards is listed twice.
QStringList EventCards::linkIds() const
{
    QStringList ids;
    for (const Block &block : textDocumentBlocks(*editor->document()))
        if (isEventCard(block))
            ids.append(eventLinkId(block.node));
    return ids;
}

// A repaint alone would keep the old height; marking the block's range dirty makes the document
// layout handle it again.
void EventCards::markDirty(const QTextBlock &block)
{
    editor->document()->markContentsDirty(block.position(), block.length());
}

// ---- sizing and painting ----

QSizeF EventCards::cardSize(const QJsonObject &node, double width)
{
    const QString linkId = eventLinkId(node);
    const auto lines = eventDetailLines(lookup(linkId), isCollapsed(node));
    const int count = int(lines.size());
    detailCounts.insert(linkId, count);
    // A header of 46 and a margin of 6 are always there; detail lines add 18 each plus 4 once.
    // Three lines give 52 + 54 + 4 = 110, and a collapsed card stays at 52.
    const double height = 46 + 6 + (count > 0 ? 18.0 * count + 4 : 0.0);
    return QSizeF(std::clamp(width, minCardWidth, maxCardWidth), height);
}

QRectF EventCards::cardRect(const QTextBlock &block)
{
    const QTextLayout *layout = block.layout();
    // A block that isn't laid out has no line to measure from. The empty rectangle contains no
    // point, so presses can't hit such a card.
    if (!layout || layout->lineCount() == 0)
        return {};
    const QSizeF size = cardSize(nodeOf(block), blockContentWidth(editor->document(), block.position()));
    const QTextLine line = layout->lineAt(0);
    const double x = layout->position().x() + line.cursorToX(0);
    // The card stands on the text baseline like a tall letter, so its top is the baseline minus
    // its height. With the layout at y 200, a line at 0, an ascent of 110 and a height of 110 the
    // top is 200; scrolled down by 50 it is 150 in the viewport.
    const double y = layout->position().y() + line.y() + line.ascent() - size.height();
    return QRectF(QPointF(x - editor->horizontalScrollBar()->value(), y - editor->verticalScrollBar()->value()),
                  size);
}

void EventCards::paintCard(QPainter *painter, const QRectF &rect, const QJsonObject &node, const Style &style)
{
    painter->save();
    const EventLookup answer = lookup(eventLinkId(node));
    const bool found = answer.state == EventLookup::found;
    // A cancelled event still counts as found: it keeps its chevron and details, and just the
    // title is muted and struck through.
    const bool cancelled = found && answer.event.status == calendar::EventStatus::cancelled;
    const auto lines = eventDetailLines(answer, isCollapsed(node));
    const EventCardLayout layout = eventCardLayout(rect, lines);
    const EventCardTexts texts = eventCardTexts(answer);

    painter->setRenderHint(QPainter::Antialiasing, true);
    QPainterPath frame;
    frame.addRoundedRect(layout.frame, 8, 8);
    // The card's surface is the same shade code blocks sit on.
    painter->fillPath(frame, style.codeBackground);
    QPen outline(style.borderColor, 1);
    outline.setCapStyle(Qt::SquareCap);
    outline.setJoinStyle(Qt::BevelJoin);
    painter->strokePath(frame, outline);

    // Muted at 40 percent when the event isn't found, muted when the calendar names no colour,
    // otherwise the calendar's own colour.
    QColor strip = style.mutedColor;
    if (found) {
        // The colour comes from the calendar account: one that doesn't parse gives the accent.
        if (answer.calendarColor)
            strip = QColor::fromString(*answer.calendarColor);
    } else {
        strip.setAlphaF(0.4);
    }
    // The inner save and restore confine the clip to the strip. It makes the 4 pixel bar follow
    // the frame's rounded corners, and left in place it would cut everything drawn later.
    painter->save();
    painter->setClipPath(frame);
    painter->fillRect(QRectF(rect.left(), rect.top(), 4, rect.height()), strip.isValid() ? strip : style.accentColor);
    painter->restore();

    if (found) {
        QPen pen(style.mutedColor, 1.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const QPointF c = layout.chevron.center();
        // Half-width 2 and half-height 4 around the centre: for a centre of (10, 10) the collapsed
        // arrow runs (8, 6), (12, 10), (8, 14) and points right. The expanded one swaps the two
        // extents and points down.
        const QPointF collapsedPoints[] = {{c.x() - 2, c.y() - 4}, {c.x() + 2, c.y()}, {c.x() - 2, c.y() + 4}};
        const QPointF expandedPoints[] = {{c.x() - 4, c.y() - 2}, {c.x(), c.y() + 2}, {c.x() + 4, c.y() - 2}};
        painter->drawPolyline(isCollapsed(node) ? collapsedPoints : expandedPoints, 3);
    }
    // The dots appear exactly when cardMenu has something to offer: a found event has its actions,
    // and an editable note can at least unlink.
    if (found || !editor->isReadOnly()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(style.mutedColor);
        const QPointF c = layout.menu.center();
        for (const double dx : {-5.0, 0.0, 5.0})
            painter->drawEllipse(QPointF(c.x() + dx, c.y()), 1.5, 1.5);
    }

    QFont titleFont = style.font;
    const int basePixels = pixelSizeOf(style.font);
    // Sizes follow the note's font but stop at a readable minimum. A base of 14 gives a title of
    // 13 (12.6 rounded) and small text of 11 (11.48 rounded); a base of 10 gives the minimums 11
    // and 10.
    titleFont.setPixelSize(std::max(int(std::lround(0.9 * basePixels)), 11));
    titleFont.setWeight(QFont::Bold);
    QFont smallFont = style.font;
    smallFont.setPixelSize(std::max(int(std::lround(0.82 * basePixels)), 10));

    QRectF titleRect = layout.title;
    if (!texts.badge.isEmpty()) {
        QFont badgeFont = smallFont;
        badgeFont.setWeight(QFont::DemiBold);
        // The badge takes the width it needs beside the menu, and the title gets the rest. With
        // the menu at 300 and a badge 50 wide, the badge spans 244 to 294 and the title ends at
        // 236.
        const double w = QFontMetricsF(badgeFont).horizontalAdvance(texts.badge);
        const QRectF badge(layout.menu.left() - 6 - w, titleRect.top(), w, titleRect.height());
        painter->setFont(badgeFont);
        painter->setPen(style.mutedColor);
        painter->drawText(badge, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, texts.badge);
        titleRect.setRight(badge.left() - 8);
    }

    // Everything below comes from other people's invitations: drawn as plain, elided text.
    painter->setFont(titleFont);
    painter->setPen(found && !cancelled ? style.textColor : style.mutedColor);
    const QFontMetricsF titleMetrics(titleFont);
    // A wide badge on a narrow card can push the title's right edge past its left, so a negative
    // width is treated as 0.
    const QString title = titleMetrics.elidedText(texts.title, Qt::ElideRight, std::max(titleRect.width(), 0.0));
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    if (cancelled) {
        // The strike-through is measured on the elided title, so it ends where the visible text
        // ends. It uses the muted pen set for the title.
        const double y = titleRect.center().y() + 1;
        painter->drawLine(QPointF(titleRect.left(), y), QPointF(titleRect.left() + titleMetrics.horizontalAdvance(title), y));
    }

    painter->setFont(smallFont);
    painter->setPen(style.mutedColor);
    const QFontMetricsF smallMetrics(smallFont);
    painter->drawText(layout.subtitle, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      smallMetrics.elidedText(texts.subtitle, Qt::ElideRight, layout.subtitle.width()));

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const EventDetailLine &line = lines[i];
        // Lines and rectangles pair up by index, because the layout was computed from this same
        // vector.
        QRectF lineRect = layout.lines[i];
        // The button leaves a white pen and an accent brush behind, which is why the text lines
        // set their pen again on each pass.
        if (line.kind == EventDetailLine::meetingLink) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(style.accentColor);
            painter->drawRoundedRect(layout.joinButton, 5, 5);
            painter->setPen(Qt::white);
            painter->drawText(layout.joinButton, Qt::AlignCenter | Qt::TextSingleLine, tr("Join Meeting"));
            continue;
        }
        // Kinds 1 to 4 have an icon 14 wide plus a gap of 4, so their text starts 18 further
        // right. A description line has none and starts at the edge.
        if (line.kind >= EventDetailLine::location && line.kind <= EventDetailLine::timeZone) {
            drawDetailIcon(painter, line.kind, QRectF(lineRect.left(), lineRect.top(), 14, 16), style.mutedColor);
            lineRect.setLeft(lineRect.left() + 18);
        }
        painter->setPen(style.mutedColor);
        painter->setFont(smallFont);
        painter->drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          smallMetrics.elidedText(line.text, Qt::ElideRight, std::max(lineRect.width(), 0.0)));
    }
    painter->restore();
}

// ---- inserting ----

bool EventCards::handleEnter()
{
    if (editor->isReadOnly() || !source)
        return false;
    const QTextBlock block = commandParagraph(*editor, eventTrigger);
    if (!block.isValid())
        return false;
    // Recorded before the provider is called, so that a card inserted during that very call
    // already finds its trigger.
    triggerPosition = block.position();
    triggerPending = true;
    // The text stays until the calendar answers with a card for it.
    source->insertEvent(editor);
    return true;
}

// Records no trigger position, unlike handleEnter, since there is no typed text to replace.
void EventCards::pickEvent()
{
    if (!editor->isReadOnly() && source)
        source->insertEvent(editor);
}

void EventCards::insertCard(const QString &linkId)
{
    if (editor->isReadOnly())
        return;
    QTextDocument *document = editor->document();
    QTextBlock target;
    if (triggerPending) {
        const QTextBlock trigger = document->findBlock(triggerPosition);
        // The remembered position may be out of date by now. The trigger counts only if a block
        // still starts exactly there and still reads "/event" in any letter case; otherwise the
        // card goes to the cursor.
        if (triggerPosition >= 0 && trigger.isValid() && trigger.position() == triggerPosition &&
            trigger.text().toLower() == eventTrigger)
            target = trigger;
        // Cleared whether or not the trigger was found, so one Enter can steer one card at most.
        triggerPending = false;
    }
    bool replace = target.isValid();
    if (!target.isValid()) {
        const QTextCursor at = editor->textCursor();
        // Cards aren't put into tables: a beep, and the document stays as it was.
        if (at.currentTable()) {
            QApplication::beep();
            return;
        }
        target = at.block();
        // An empty paragraph at the cursor is turned into the card; one with text is kept and the
        // card is inserted as a block of its own.
        replace = readBlock(target.blockFormat()).kind == BlockKind::paragraph && target.text().isEmpty();
    }
    const Block card = nodeParagraphBeside(eventCardNode(linkId, false), readBlock(target.blockFormat()));

    QTextCursor cursor(document);
    cursor.setPosition(target.position());
    // Groups removing the text, changing the block's record and inserting the atom into one undo
    // step.
    cursor.beginEditBlock();
    if (replace) {
        // A block's length includes its separator. For "/event" it is 7, so 6 characters are
        // selected and the paragraph itself survives.
        cursor.setPosition(target.position() + target.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        editor->setBlockRecord(cursor, document->findBlock(target.position()), card);
        cursor.setPosition(target.position());
        insertRuns(cursor, card, editor->style());
    } else {
        insertBlock(cursor, card, editor->style());
    }
    cursor.endEditBlock();
    // Ends with the card selected; if no card with this id can be found, the cursor goes where the
    // insertion left it.
    if (!revealCard(linkId))
        editor->setTextCursor(cursor);
}

bool EventCards::revealCard(const QString &linkId)
{
    const QTextBlock block = findCardBlock(linkId);
    if (!block.isValid())
        return false;
    const int position = block.position();
    editor->revealPosition(position);
    QTextCursor cursor(editor->document());
    cursor.setPosition(position);
    // The atom takes up one character, so position to position + 1 selects the whole card.
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    editor->ensureCursorVisible();
    return true;
}

// ---- changing cards ----

void EventCards::toggleDetails(const QString &linkId)
{
    const QTextBlock block = findCardBlock(linkId);
    if (!block.isValid())
        return;
    if (editor->isReadOnly()) {
        // remove() returns false when the id wasn't in the set, and then it is added. Two toggles
        // therefore cancel out, and the document stays untouched.
        if (!toggled.remove(linkId))
            toggled.insert(linkId);
        markDirty(block);
        editor->viewport()->update();
        return;
    }
    Block record = readBlock(block.blockFormat());
    const bool stored = attrsOf(record.node).value(QLatin1String("collapsed")).toBool(false);
    // In an editable note the flag is written into the node, so the change is part of the document
    // and can be undone.
    record.node = eventCardNode(linkId, !stored);
    QTextCursor cursor(editor->document());
    cursor.beginEditBlock();
    editor->setBlockRecord(cursor, block, record);
    cursor.endEditBlock();
    markDirty(block);
}

void EventCards::unlinkEvent(const QString &linkId)
{
    if (editor->isReadOnly())
        return;
    const QTextBlock block = findCardBlock(linkId);
    if (!block.isValid())
        return;
    removeAtomParagraph(*editor, block);
}

// To be called when the calendar's answers may have changed. Laying out again is needed just where
// the number of detail lines differs, because nothing else in the answer affects a card's height.
void EventCards::refresh()
{
    for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next()) {
        const Block record = readBlock(block.blockFormat());
        if (!isEventCard(record))
            continue;
        const QString linkId = eventLinkId(record.node);
        const int lines = int(eventDetailLines(lookup(linkId), isCollapsed(record.node)).size());
        // A card that was never sized reads as -1, which no line count equals, so it is marked
        // too.
        if (lines != detailCounts.value(linkId, -1))
            markDirty(block);
    }
    // Catches changes that keep the height, such as a new title or colour.
    editor->viewport()->update();
}

// Drops what belongs to the current document. Link ids left in the toggled set would flip cards
// with the same ids in the next one. The provider stays attached.
void EventCards::reset()
{
    triggerPending = false;
    triggerPosition = -1;
    toggled.clear();
    detailCounts.clear();
}

// ---- mouse and menus ----

QTextBlock EventCards::cardBlockAt(const QPoint &point)
{
    const QTextBlock at = editor->cursorForPosition(point).block();
    // The nearest text position to a point on a tall card may belong to a neighbouring block, so
    // the blocks before and after are tried as well and the card's rectangle decides.
    for (const QTextBlock &block : {at, at.previous(), at.next()}) {
        if (block.isValid() && isEventCard(readBlock(block.blockFormat())) && cardRect(block).contains(point))
            return block;
    }
    return {};
}

bool EventCards::mousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    const QPointF point = event->position();
    const QTextBlock block = cardBlockAt(point.toPoint());
    if (!block.isValid())
        return false;
    const QJsonObject node = nodeOf(block);
    const QString linkId = eventLinkId(node);
    const EventLookup answer = lookup(linkId);
    const QRectF rect = cardRect(block);
    const EventCardLayout layout = eventCardLayout(rect, eventDetailLines(answer, isCollapsed(node)));
    // The areas are tested in order, chevron, join button, menu, and a press elsewhere on the card
    // selects it. Chevron and menu accept presses up to 4 pixels outside their drawn shape.
    if (answer.state == EventLookup::found && layout.chevron.adjusted(-4, -4, 4, 4).contains(point)) {
        toggleDetails(linkId);
    } else if (!layout.joinButton.isEmpty() && layout.joinButton.contains(point)) {
        // The link is checked again at the moment of the press; if it no longer qualifies, nothing
        // opens but the press still counts as handled.
        const std::optional<QString> link = joinableLink(answer.event);
        if (link && source)
            source->openLink(*link);
    } else if (layout.menu.adjusted(-4, -4, 4, 4).contains(point)) {
        revealCard(linkId);
        // cardMenu hands over ownership, so the menu is deleted when exec returns.
        const std::unique_ptr<QMenu> menu(cardMenu(linkId, editor));
        if (menu)
            menu->exec(editor->viewport()->mapToGlobal(layout.menu.bottomLeft().toPoint()));
    } else {
        revealCard(linkId);
    }
    return true;
}

bool EventCards::contextMenu(const QTextBlock &block, const QPoint &globalPosition)
{
    if (!block.isValid() || !isEventCard(readBlock(block.blockFormat())))
        return false;
    const QString linkId = eventLinkId(nodeOf(block));
    revealCard(linkId);
    const std::unique_ptr<QMenu> menu(cardMenu(linkId, editor));
    if (menu)
        menu->exec(globalPosition);
    // True even when there was no menu to show, because the request did land on a card.
    return true;
}

QMenu *EventCards::cardMenu(const QString &linkId, QWidget *parent)
{
    auto menu = std::make_unique<QMenu>(parent);
    const EventLookup answer = lookup(linkId);
    if (answer.state == EventLookup::found) {
        // The action keeps a copy of the link, so it opens the one the menu was built with even if
        // the calendar's answer changes meanwhile.
        if (const std::optional<QString> link = joinableLink(answer.event))
            menu->addAction(tr("Join Meeting"), this, [this, url = *link] {
                if (source)
                    source->openLink(url);
            });
        menu->addAction(tr("Linked Notes…"), this, [this, linkId] {
            if (source)
                source->showMenu(linkId, editor);
        });
        menu->addAction(isCardCollapsed(linkId) ? tr("Show Details") : tr("Hide Details"), this,
                        [this, linkId] { toggleDetails(linkId); });
    }
    // A card whose event isn't found offers just this action in an editable note, and then needs
    // no separator above it.
    if (!editor->isReadOnly()) {
        if (!menu->isEmpty())
            menu->addSeparator();
        menu->addAction(tr("Unlink Event"), this, [this, linkId] { unlinkEvent(linkId); });
    }
    // Happens for a card that isn't found in a read-only note. The unused menu is freed by its
    // unique_ptr.
    if (menu->isEmpty())
        return nullptr;
    return menu.release();
}

} // namespace velm::editor
