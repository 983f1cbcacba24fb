/*
 * Lays out one event from top to bottom in a popup: title, time, state, calendar, place, meeting
 * link, description, linked notes and actions. All of it is built once in the constructor, and
 * parts the event lacks get no widget, so a later change to the event doesn't show here. Joining a
 * meeting goes straight to the service; the other buttons emit a signal for the owner to act on.
 * Each button closes the popup after its work, which also deletes it.
 */
#include "calendar/service/widgets/eventdetailspopup.h"

#include "calendar/datetexts.h"
#include "calendar/meetinglink.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/calendarwidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

EventDetailsPopup::EventDetailsPopup(CalendarService *service, const calendar::Event &event, QWidget *parent)
    : QFrame(parent, Qt::Popup), m_service(service), m_event(event)
{
    // Closing destroys the popup, so it has to be created with new, and its owner must not keep a
    // plain pointer to it past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(320);
    setMaximumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);

    const QTimeZone zone = service->timeZone();
    const bool local = calendar::isLocalEvent(event);

    auto *title = new QLabel(event.title.isEmpty() ? tr("Untitled event") : event.title, this);
    title->setObjectName(QStringLiteral("popupTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    title->setFont(titleFont);
    layout->addWidget(title);

    layout->addWidget(dimLabel(calendar::timeRangeText(event.time, zone, QLocale()), this));
    if (const auto other = calendar::otherZoneLabel(event.time, zone))
        layout->addWidget(dimLabel(tr("Set in %1").arg(*other), this));

    // Cancelled wins over removed: an event that is both shows just "Canceled".
    if (event.status == calendar::EventStatus::cancelled)
        layout->addWidget(dimLabel(tr("Canceled"), this));
    else if (event.removedAt)
        layout->addWidget(dimLabel(local ? tr("Deleted") : tr("No longer in the calendar"), this));

    if (const auto info = service->calendarOf(event)) {
        auto *calendarLabel = new QLabel(local ? info->name : tr("%1 · Read-only").arg(info->name), this);
        calendarLabel->setTextFormat(Qt::PlainText);
        calendarLabel->setWordWrap(true);
        layout->addWidget(calendarLabel);
    }
    if (event.location && !event.location->isEmpty())
        layout->addWidget(dimLabel(*event.location, this));

    if (event.conferenceUrl && !event.conferenceUrl->isEmpty()) {
        const std::optional<QString> safe = calendar::safeMeetingLink(*event.conferenceUrl);
        // The button appears only if the check hands the link back unchanged. A link it rejects or
        // would alter gets no button, so what opens is exactly what the event carries.
        if (safe && *safe == *event.conferenceUrl) {
            auto *join = new QPushButton(tr("Join Meeting"), this);
            // The link is captured by value because the click comes long after the constructor's
            // locals are gone.
            connect(join, &QPushButton::clicked, this, [this, link = *safe] {
                m_service->openLink(link);
                close();
            });
            layout->addWidget(join, 0, Qt::AlignLeft);
        }
    }

    if (event.details && !event.details->isEmpty()) {
        QLabel *details = dimLabel(*event.details, this);
        details->setMaximumHeight(120);
        layout->addWidget(details);
    }

    const QList<store::NoteSummary> notes = service->linkedNotes(event.key);
    if (!notes.isEmpty()) {
        auto *heading = new QLabel(notes.size() == 1 ? tr("Linked note") : tr("Linked notes"), this);
        QFont headingFont = heading->font();
        headingFont.setWeight(QFont::DemiBold);
        heading->setFont(headingFont);
        layout->addWidget(heading);
        for (const store::NoteSummary &note : notes) {
            // A button reads "&" as the mark of a shortcut key: "Q&A" has to be passed as "Q&&A"
            // to show as written.
            auto *button = new QPushButton(mnemonicSafe(note.title.isEmpty() ? tr("Untitled") : note.title), this);
            button->setFlat(true);
            button->setStyleSheet(QStringLiteral("text-align: left;"));
            connect(button, &QPushButton::clicked, this, [this, id = note.id] {
                emit openNoteRequested(id);
                close();
            });
            layout->addWidget(button);
        }
    }

    auto *actions = new QHBoxLayout;
    // Takes the signal as a member pointer, so one helper serves all four actions. The click
    // handler copies that pointer and sends m_event, the popup's own copy, since the constructor's
    // arguments may be gone by then. It returns the button for further setup.
    auto addAction = [&](const QString &text, void (EventDetailsPopup::*signal)(const calendar::Event &)) {
        auto *button = new QPushButton(text, this);
        connect(button, &QPushButton::clicked, this, [this, signal] {
            emit(this->*signal)(m_event);
            close();
        });
        actions->addWidget(button);
        return button;
    };
    addAction(tr("Create Note"), &EventDetailsPopup::createNoteRequested);
    addAction(tr("Link Note…"), &EventDetailsPopup::linkNoteRequested);
    // Events from providers are read-only here, and a local event that is already deleted can't be
    // edited or deleted again.
    if (local && !event.removedAt) {
        addAction(tr("Edit…"), &EventDetailsPopup::editRequested);
        addAction(tr("Delete"), &EventDetailsPopup::deleteRequested)
            ->setToolTip(tr("Delete this event (Edit › Undo brings it back)"));
    }
    actions->addStretch(1);
    layout->addLayout(actions);
}

EventDetailsPopup::~EventDetailsPopup() = default;

} // namespace velm::app
