#pragma once

#include "calendar/event.h"
#include "document/node.h"

#include <QString>
#include <QStringList>
#include <optional>

class QTextEdit;
class QWidget;

// How an editor's event cards reach the calendar without knowing it: the cards ask a provider
// for the event behind a link id, for an event to insert, to open a meeting link and for the
// menu of the other notes that show the event.
namespace velm::editor {

struct EventLookup {
    // loading: the calendar hasn't answered yet; missing: the link or its calendar isn't known on
    // this PC or account (or no calendar is attached).
    enum State : int { loading = 0, found = 1, missing = 2 };
    int state = missing;
    calendar::Event event;
    std::optional<QString> calendarName;
    std::optional<QString> calendarColor;
    // The card shows the event as no longer current: deleted, or its calendar hidden or gone.
    bool unavailable = false;
};

class EventProvider {
public:
    virtual ~EventProvider() = default;
    virtual EventLookup lookup(const QString &linkId) = 0;
    virtual void insertEvent(QTextEdit *editor) = 0;
    virtual void openLink(const QString &url) = 0;
    virtual void showMenu(const QString &linkId, QWidget *editor) = 0;
};

// What the calendar needs of an editor that shows event cards: the note it holds, the cards it
// shows, and a place to put a new one. An editor without it takes no cards from the calendar.
class EventCardHost {
public:
    virtual ~EventCardHost() = default;
    // The note the editor holds; empty when none is loaded.
    virtual QString cardNoteId() const = 0;
    virtual bool cardsReadOnly() const = 0;
    virtual QStringList cardLinkIds() const = 0;
    // Scrolls to the card of the link and puts the cursor there; false when no such card shows.
    virtual bool revealCard(const QString &linkId) = 0;
    virtual void insertCard(const QString &linkId) = 0;
    virtual void refreshCards() = 0;
    // Leaves a typed "/event" as it stands instead of replacing it with a card.
    virtual void clearPendingEvent() = 0;
    // The editor's content as a document; empty when it can't be read.
    virtual std::optional<doc::Node> cardDocument() const = 0;
};

} // namespace velm::editor
