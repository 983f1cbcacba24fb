/*
 * Draws one day's events as a column of cards and redraws it from the service when the day or the
 * service's state changes. showDay stores the day, asks the service to cover it and calls rebuild,
 * which reads events, connections and note counts afresh and makes the cards through eventCard.
 * The panel holds no events between redraws: card buttons carry their own copy of the event and
 * hand its key back to the service. Opening a note or the settings is left to whoever listens to
 * the panel's signals. The labels and the list layout must exist before the first rebuild, so the
 * constructor ends with it.
 */
#include "calendar/service/widgets/agendapanel.h"

#include "calendar/agenda.h"
#include "calendar/datetexts.h"
#include "calendar/meetinglink.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/calendarwidgets.h"
#include "calendar/service/widgets/pickers.h"
#include "document/zones.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// One minute: how often today's list is redrawn so that the Now line and the age in the status
// line move on without a signal from the service.
constexpr int tickMs = 60000;
// One hour. The comparison is strict, so a refresh exactly 3600000 ms old still reads as updated.
constexpr qint64 staleAfterMs = 3600000;

// Cancellation is tested first, so an event both cancelled and removed reads "Canceled". An empty
// result means the event still stands, and eventCard then leaves this part out of the details.
QString removedText(const calendar::Event &event)
{
    if (event.status == calendar::EventStatus::cancelled)
        return AgendaPanel::tr("Canceled");
    if (event.removedAt)
        return calendar::isLocalEvent(event) ? AgendaPanel::tr("Deleted") : AgendaPanel::tr("No longer in the calendar");
    return {};
}

} // namespace

AgendaPanel::AgendaPanel(CalendarService *service, QWidget *parent) : QWidget(parent), m_service(service)
{
    setMinimumWidth(260);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);

    auto *header = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    header->addWidget(m_title, 1);
    // The buttons show just a glyph, so the name goes in twice: as the tooltip and as the
    // accessible name, without which a screen reader would have only "‹" to read.
    const auto arrow = [this](const QString &text, const QString &name) {
        auto *button = new QToolButton(this);
        button->setText(text);
        button->setToolTip(name);
        button->setAccessibleName(name);
        button->setFixedSize(30, 26);
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 1.3);
        button->setFont(font);
        return button;
    };
    QToolButton *previous = arrow(QStringLiteral("‹"), tr("Previous Day"));
    auto *todayButton = new QPushButton(tr("Today"), this);
    QToolButton *next = arrow(QStringLiteral("›"), tr("Next Day"));
    auto *calendars = new QToolButton(this);
    calendars->setObjectName(QStringLiteral("agendaCalendars"));
    calendars->setText(tr("Calendars"));
    calendars->setToolTip(tr("Choose calendars"));
    calendars->setAccessibleName(tr("Choose calendars"));
    calendars->setPopupMode(QToolButton::InstantPopup);
    m_calendarsMenu = new QMenu(calendars);
    calendars->setMenu(m_calendarsMenu);
    header->addWidget(previous);
    header->addWidget(todayButton);
    header->addWidget(next);
    header->addWidget(calendars);
    layout->addLayout(header);

    auto *scroll = new QScrollArea(this);
    // Lets the list follow the width of the viewport, so long titles wrap instead of making the
    // column scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget(scroll);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(6);
    // m_list already has its layout here. QScrollArea expects that order; a layout set afterwards
    // can leave the content unseen.
    scroll->setWidget(m_list);
    layout->addWidget(scroll, 1);

    m_status = dimLabel(QString(), this);
    layout->addWidget(m_status);

    m_timer = new QTimer(this);
    m_timer->setInterval(tickMs);
    m_timer->start();

    // The arrows step from the day on show, not from today, so repeated clicks walk on through the
    // calendar.
    connect(previous, &QToolButton::clicked, this, [this] { showDay(tasks::addDays(m_day, -1)); });
    connect(todayButton, &QPushButton::clicked, this, [this] { showDay(today()); });
    connect(next, &QToolButton::clicked, this, [this] { showDay(tasks::addDays(m_day, 1)); });
    // Just today's list depends on the minute, through the Now line, and a hidden panel need not
    // be redrawn.
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (isVisible() && m_day == today())
            rebuild();
    });
    connect(m_calendarsMenu, &QMenu::aboutToShow, this, &AgendaPanel::fillCalendarsMenu);
    // Both signals lead straight into rebuild, so rebuild must not do anything that makes the
    // service emit them, or it would call itself again.
    connect(m_service, &CalendarService::changed, this, &AgendaPanel::rebuild);
    connect(m_service, &CalendarService::refreshingChanged, this, &AgendaPanel::rebuild);

    // Set directly rather than through showDay, so creating the panel does not ask the service to
    // fetch a range.
    m_day = today();
    rebuild();
}

AgendaPanel::~AgendaPanel() = default;

// Uses the service's clock and time zone, not the system's, so that "today" here matches the times
// on the cards and the Now line.
tasks::LocalDate AgendaPanel::today() const
{
    return tasks::localDayAt(m_service->now(), m_service->timeZone());
}

// The list is drawn at once from what the service already has; events it announces later arrive
// through the changed signal and a further rebuild.
void AgendaPanel::showDay(const tasks::LocalDate &day)
{
    m_day = day;
    m_service->ensureRange(day);
    rebuild();
}

// Replaces the whole list instead of updating cards in place. No card is kept in a member, and
// code added here should not keep one, since the next pass makes a new set.
void AgendaPanel::rebuild()
{
    const QTimeZone zone = m_service->timeZone();
    m_title->setText(calendar::dayLabel(m_day, QLocale()));
    clearLayout(m_listLayout);

    // A missing result is treated like a day without events.
    const QList<calendar::Event> events = m_service->eventsOn(m_day).value_or(QList<calendar::Event>{});
    const QList<calendar::Connection> connections = m_service->connections();
    // The invitation to connect needs both no events and no accounts: events can also be local
    // ones, which a user without accounts may have.
    if (events.isEmpty()) {
        if (connections.isEmpty()) {
            m_listLayout->addWidget(dimLabel(
                tr("Add events in the Calendar window, or connect your calendars to take meeting notes."), m_list));
            auto *connect = new QPushButton(tr("Connect a Calendar…"), m_list);
            // The local variable connect hides QObject::connect in this block, hence the qualified
            // call.
            QObject::connect(connect, &QPushButton::clicked, this, &AgendaPanel::settingsRequested);
            m_listLayout->addWidget(connect, 0, Qt::AlignLeft);
        } else {
            m_listLayout->addWidget(dimLabel(tr("No scheduled events."), m_list));
        }
    }

    QStringList keys;
    for (const calendar::Event &event : events)
        keys.append(event.key);
    // One call fetches the counts for the whole day, and none is made for an empty day. A key
    // missing from the result counts as 0 when the card is made.
    const QHash<QString, int> counts = events.isEmpty() ? QHash<QString, int>{} : m_service->linkedNoteCounts(keys);

    // Read once, so that the check for today, the Now line and the age in the status all refer to
    // the same moment.
    const qint64 now = m_service->now();
    const bool isToday = m_day == tasks::localDayAt(now, zone);
    QList<calendar::Event> timed;
    for (const calendar::Event &event : events) {
        if (!event.time.allDay)
            timed.append(event);
    }
    // The index, among timed events alone, of the card that the Now line goes above; a value equal
    // to the size puts it below the last one. Other days get size + 1, which nothing below
    // matches: with three timed events that is 4, while the loop compares 0 to 2 and the check
    // after it compares 3.
    const qsizetype nowIndex = isToday ? calendar::firstEventAfter(timed, now, zone) : timed.size() + 1;

    bool allDayShown = false;
    bool scheduledShown = false;
    qsizetype timedIndex = 0;
    for (const calendar::Event &event : events) {
        if (event.time.allDay) {
            if (!allDayShown) {
                m_listLayout->addWidget(sectionLabel(tr("All Day"), m_list));
                allDayShown = true;
            }
        } else {
            // "Scheduled" appears just to close an all-day section, so a day of timed events alone
            // has no headings. The loop keeps the order of eventsOn, so the headings fit only when
            // all-day events come first.
            if (allDayShown && !scheduledShown) {
                m_listLayout->addWidget(sectionLabel(tr("Scheduled"), m_list));
                scheduledShown = true;
            }
            // timedIndex must skip all-day cards because nowIndex counts within timed. With one
            // all-day and two timed events and nowIndex 1, the line falls between the two timed
            // cards.
            if (timedIndex == nowIndex)
                addNowLine(now);
            ++timedIndex;
        }
        m_listLayout->addWidget(eventCard(event, counts.value(event.key, 0)));
    }
    // Now lies past the last timed event, a place the loop cannot reach. A day with nothing but
    // all-day events gets no line, although its index 0 equals the size.
    if (!timed.isEmpty() && nowIndex == timed.size())
        addNowLine(now);
    m_listLayout->addStretch(1);

    QString status;
    if (connections.isEmpty()) {
        status.clear();
    } else if (m_service->refreshing()) {
        status = tr("Refreshing calendars…");
    } else if (const std::optional<qint64> last = m_service->lastRefreshed()) {
        // One account in trouble is enough to call the events saved, even if another has just been
        // refreshed.
        const bool troubled = std::any_of(connections.begin(), connections.end(), [](const calendar::Connection &c) {
            return c.state != calendar::ConnectionState::connected;
        });
        // The parentheses make arg apply to whichever text is chosen. With every account
        // connected, a refresh 20 minutes ago reads "Updated", and one 90 minutes ago (5400000 ms)
        // reads "Saved events".
        status = (troubled || now - *last > staleAfterMs ? tr("Saved events, last updated %1") : tr("Updated %1"))
                     .arg(relativeTimeText(*last, now));
    } else {
        status = tr("Not refreshed yet");
    }
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
}

// Appends at the current end of the list, so rebuild has to call it at the very point between
// cards where the line belongs.
void AgendaPanel::addNowLine(qint64 now)
{
    const QString time = calendar::timeText(now, m_service->timeZone(), QLocale());
    auto *line = new QLabel(tr("Now %1").arg(time), m_list);
    line->setObjectName(QStringLiteral("agendaNow"));
    line->setTextFormat(Qt::PlainText);
    line->setStyleSheet(QStringLiteral("color: #D70015; border-top: 1px solid #D70015; padding-top: 2px;"));
    line->setAccessibleName(tr("Current time, %1").arg(time));
    m_listLayout->addWidget(line);
}

// Builds the card but leaves adding it to the layout to rebuild. The button handlers capture the
// event by value, because the list it came from is gone by the time of a click.
QWidget *AgendaPanel::eventCard(const calendar::Event &event, int linkedCount)
{
    auto *card = new QFrame(m_list);
    card->setObjectName(QStringLiteral("agendaCard"));
    card->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);
    const std::optional<calendar::CalendarInfo> info = m_service->calendarOf(event);

    auto *header = new QHBoxLayout;
    auto *swatch = new QLabel(card);
    swatch->setPixmap(calendarSwatch(info ? info->color : std::nullopt, 12).pixmap(10, 10));
    auto *title = new QLabel(event.title.isEmpty() ? tr("Untitled event") : event.title, card);
    title->setObjectName(QStringLiteral("agendaTitle"));
    // Titles come from calendars. Left to itself, QLabel would detect markup in the text and
    // render it.
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont font = title->font();
    font.setWeight(QFont::Medium);
    font.setStrikeOut(event.status == calendar::EventStatus::cancelled);
    title->setFont(font);
    header->addWidget(swatch);
    header->addWidget(title, 1);
    layout->addLayout(header);

    // Parts that are absent leave no stray separator: a cancelled event without a location in a
    // calendar named Work shows its time, then Work, then Canceled.
    QStringList parts{calendar::shortTimeRangeText(event.time, m_service->timeZone(), QLocale())};
    if (info)
        parts.append(info->name);
    if (event.location && !event.location->isEmpty())
        parts.append(*event.location);
    if (const QString state = removedText(event); !state.isEmpty())
        parts.append(state);
    QLabel *details = dimLabel(parts.join(QStringLiteral(" · ")), card);
    details->setObjectName(QStringLiteral("agendaDetails"));
    layout->addWidget(details);

    auto *buttons = new QHBoxLayout;
    auto *create = new QPushButton(tr("Create Note"), card);
    connect(create, &QPushButton::clicked, this, [this, event] { createNote(event); });
    buttons->addWidget(create);
    if (linkedCount > 0) {
        auto *linked = new QPushButton(linkedCount == 1 ? tr("1 note") : tr("%1 notes").arg(linkedCount), card);
        linked->setObjectName(QStringLiteral("agendaLinked"));
        linked->setFlat(true);
        // The button passes itself as the anchor, so that a menu of several notes opens right
        // below it.
        connect(linked, &QPushButton::clicked, this, [this, event, linked] { showLinkedNotes(event, linked); });
        buttons->addWidget(linked);
    }
    if (event.conferenceUrl) {
        const std::optional<QString> safe = calendar::safeMeetingLink(event.conferenceUrl);
        // Join appears just when the check hands the link back unchanged. A link that it rejects
        // or would alter gets no button, so what opens is exactly what the event holds.
        if (safe && *safe == *event.conferenceUrl) {
            auto *join = new QPushButton(tr("Join"), card);
            const QString url = *safe;
            connect(join, &QPushButton::clicked, this, [this, url] { m_service->openLink(url); });
            buttons->addWidget(join);
        }
    }
    buttons->addStretch(1);
    auto *more = new QToolButton(card);
    more->setObjectName(QStringLiteral("agendaMore"));
    more->setText(QStringLiteral("…"));
    more->setPopupMode(QToolButton::InstantPopup);
    // Parented to the button because setMenu does not take ownership; the menu then goes when the
    // card does.
    auto *menu = new QMenu(more);
    connect(menu->addAction(tr("Create Note")), &QAction::triggered, this, [this, event] { createNote(event); });
    connect(menu->addAction(tr("Link Existing Note…")), &QAction::triggered, this,
            [this, event] { linkExistingNote(event); });
    if (linkedCount >= 1)
        connect(menu->addAction(tr("Show Linked Notes")), &QAction::triggered, this,
                [this, event, more] { showLinkedNotes(event, more); });
    more->setMenu(menu);
    buttons->addWidget(more);
    layout->addLayout(buttons);
    return card;
}

// An unset provider gives an empty notebook id. When the service returns no note, nothing is
// opened.
void AgendaPanel::createNote(const calendar::Event &event)
{
    const QString notebook = notebookProvider ? notebookProvider() : QString();
    if (const std::optional<store::NoteSummary> note = m_service->createMeetingNote(event.key, notebook))
        emit openNoteRequested(note->id);
}

void AgendaPanel::linkExistingNote(const calendar::Event &event)
{
    NotePickerDialog picker(m_service->library(), tr("Link “%1” to a Note").arg(event.title), this);
    if (picker.exec() != QDialog::Accepted)
        return;
    // Accepting the dialog without a chosen note leaves the event unlinked.
    const QString noteId = picker.chosenNoteId();
    if (!noteId.isEmpty())
        m_service->linkNote(event.key, noteId);
}

// Asks for the notes again instead of relying on the count on the card, which dates from the last
// rebuild. That is why an empty list is possible here; a single note opens without a menu.
void AgendaPanel::showLinkedNotes(const calendar::Event &event, QWidget *anchor)
{
    const QList<store::NoteSummary> notes = m_service->linkedNotes(event.key);
    if (notes.isEmpty())
        return;
    if (notes.size() == 1) {
        emit openNoteRequested(notes.first().id);
        return;
    }
    QMenu menu(this);
    for (const store::NoteSummary &note : notes) {
        // A copy for the handler, so that it does not refer to the loop's note.
        const QString id = note.id;
        // Menus take an & as the mark of a shortcut letter, so titles pass through mnemonicSafe
        // first.
        connect(menu.addAction(mnemonicSafe(note.title.isEmpty() ? tr("Untitled") : note.title)), &QAction::triggered,
                this, [this, id] { emit openNoteRequested(id); });
    }
    menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

// Runs each time the menu is about to open, so accounts and ticks are current without tracking
// changes. Clearing also deletes the menu's old actions and with them their connections.
void AgendaPanel::fillCalendarsMenu()
{
    m_calendarsMenu->clear();
    const QList<calendar::Connection> connections = m_service->connections();
    if (connections.isEmpty()) {
        m_calendarsMenu->addAction(tr("No connected calendars"))->setEnabled(false);
        m_calendarsMenu->addSeparator();
        connect(m_calendarsMenu->addAction(tr("Connect a Calendar…")), &QAction::triggered, this,
                &AgendaPanel::settingsRequested);
        return;
    }
    for (const calendar::Connection &connection : connections) {
        m_calendarsMenu->addSection(
            mnemonicSafe(tr("%1 — %2").arg(calendar::providerDisplayName(connection.provider), connection.account)));
        for (const calendar::CalendarInfo &info : m_service->calendars(connection.id)) {
            QAction *action = m_calendarsMenu->addAction(mnemonicSafe(info.name));
            action->setCheckable(true);
            // Set before toggled is connected; otherwise filling the menu would itself call
            // setCalendarShown for the selected calendars.
            action->setChecked(info.selected);
            connect(action, &QAction::toggled, this, [this, info](bool on) { m_service->setCalendarShown(info, on); });
        }
    }
}

} // namespace velm::app
