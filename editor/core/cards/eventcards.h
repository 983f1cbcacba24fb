#pragma once

#include "calendar/eventprovider.h"
#include "document/blocks.h"
#include "editor/core/atoms/atomobject.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QStringList>
#include <QTextBlock>

class QMenu;
class QMouseEvent;
class QWidget;

namespace velm::editor {

class NoteEditor;

// The "calendarEvent" atom of a card: {"type": "calendarEvent", "attrs": {"linkId", "collapsed"}}.
QJsonObject eventCardNode(const QString &linkId, bool collapsed);
// The node's link id; empty when missing or not a string.
QString eventLinkId(const QJsonObject &node);
bool isEventCard(const velm::blocks::Block &block);

// The editor's calendar-event cards: each is a paragraph holding one atom that names an event
// link, shown with what the calendar says about the event now. Sizes and paints the atoms,
// turns "/event" + Enter into a pick from the calendar, and handles presses and menus on cards.
class EventCards : public QObject, public EventCardPainter {
    Q_OBJECT
public:
    explicit EventCards(NoteEditor *editor);

    // Not owned; null detaches.
    void setProvider(EventProvider *provider) { source = provider; }
    EventProvider *provider() const { return source; }

    bool handleEnter();
    void insertCard(const QString &linkId);
    void pickEvent();
    bool revealCard(const QString &linkId);
    QStringList linkIds() const;
    void refresh();
    void reset();
    // The calendar's picker was closed without a choice: a later card goes to the cursor.
    void clearPending() { triggerPending = false; }
    bool mousePress(QMouseEvent *event);
    bool contextMenu(const QTextBlock &block, const QPoint &globalPosition);
    void toggleDetails(const QString &linkId);
    void unlinkEvent(const QString &linkId);
    bool isCardCollapsed(const QString &linkId) const;
    EventLookup lookup(const QString &linkId) const;

    QSizeF cardSize(const QJsonObject &node, double width) override;
    void paintCard(QPainter *painter, const QRectF &rect, const QJsonObject &node, const Style &style) override;

    // The card's rectangle in viewport coordinates; empty before the block is laid out.
    QRectF cardRect(const QTextBlock &block);
    QTextBlock findCardBlock(const QString &linkId) const;
    // The card's menu, or null when it would be empty; the caller owns it.
    QMenu *cardMenu(const QString &linkId, QWidget *parent);

private:
    QTextBlock cardBlockAt(const QPoint &point);
    bool isCollapsed(const QJsonObject &node) const;
    void markDirty(const QTextBlock &block);

    NoteEditor *editor;
    EventProvider *source = nullptr;
    int triggerPosition = -1;
    bool triggerPending = false;
    // Cards opened or closed in a read-only note: the note itself is never changed for it.
    QSet<QString> toggled;
    // How many detail lines each card was last sized with, so a refresh can tell which cards
    // must be laid out again.
    QHash<QString, int> detailCounts;
};

} // namespace velm::editor
