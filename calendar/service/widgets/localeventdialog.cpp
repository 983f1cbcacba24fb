/*
 * Edits one local event through a draft, m_draft, which holds the truth while the widgets only
 * mirror it. A constructor fills the draft, takes a snapshot of it and calls build(), which makes
 * the widgets and connects them. User edits change the draft; then either showDraft() writes it
 * back to the widgets, where one edit moves other fields, or updateProblem() just checks it again.
 * save() turns the draft into an event for the service and closes the dialog on success, while
 * reject() compares it with the snapshot before giving it up.
 */
#include "calendar/service/widgets/localeventdialog.h"

#include "calendar/datetexts.h"
#include "calendar/localevents.h"
#include "calendar/service/calendarservice.h"
#include "document/ids.h"
#include "document/zones.h"
#include "platform/clocktime.h"
#include "platform/timefields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimeZone>
#include <QVBoxLayout>
#include <algorithm>

namespace velm::app {

namespace {

constexpr int labelWidth = 84;
constexpr qint64 hourMs = 3600000;

// An invalid date, or one that makeLocalDate refuses, becomes a default LocalDate rather than an
// error.
tasks::LocalDate fromQDate(const QDate &date)
{
    if (!date.isValid())
        return {};
    return tasks::makeLocalDate(date.year(), date.month(), date.day()).value_or(tasks::LocalDate{});
}

// The wall-clock time of the instant in the zone, carried as a UTC value so the edit shows it
// as it stands, gaps of daylight saving included.
QDateTime wallClock(qint64 instant, const QTimeZone &zone)
{
    // The result is a different instant that merely reads the same: 08:00 UTC in a zone two hours
    // ahead becomes 10:00 UTC. It is for display, and fromWallClock() with the same zone leads
    // back.
    const QDateTime there = QDateTime::fromMSecsSinceEpoch(instant, zone);
    return QDateTime(there.date(), there.time(), Qt::UTC);
}

// Reads the date and time as local to the zone, ignoring the UTC mark on the value. A time that
// daylight saving skips or repeats has no single instant, so Qt picks one and the edit may then
// show another time than was typed.
qint64 fromWallClock(const QDateTime &wall, const QTimeZone &zone)
{
    return QDateTime(wall.date(), wall.time(), zone).toMSecsSinceEpoch();
}

QLabel *rowLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFixedWidth(labelWidth);
    return label;
}

// Normalized and written as compact JSON, so two events can be compared byte by byte and
// differences that normalizing removes don't count.
QByteArray canonical(const payload::LocalEvent &event)
{
    return QJsonDocument(payload::writeLocalEvent(payload::normalizeLocalEvent(event))).toJson(QJsonDocument::Compact);
}

} // namespace

// The one place where a draft becomes an event; checking, saving and the comparison for changes
// all use it. The draft's last day is included in the event but the event's end day is not, hence
// the added day: 3 to 4 May is stored as 3 May until 5 May.
payload::LocalEvent draftLocalEvent(const LocalEventDraft &draft)
{
    payload::LocalEvent event;
    event.id = draft.id;
    event.title = draft.title;
    if (draft.allDay)
        calendar::setLocalEventTime(event, calendar::EventTime::forDays(draft.firstDay, tasks::addDays(draft.lastDay, 1)));
    else
        calendar::setLocalEventTime(event, calendar::EventTime::timed(draft.startAt, draft.endAt, draft.zoneId));
    event.location = draft.location;
    event.details = draft.details;
    return event;
}

// One hook for the whole process, returned by reference so that it can be set. While it is empty,
// reject() asks with a message box; once set, its result decides, true meaning discard.
std::function<bool()> &LocalEventDialog::confirmDiscardHook()
{
    static std::function<bool()> hook;
    return hook;
}

LocalEventDialog::LocalEventDialog(CalendarService *service, const tasks::LocalDate &day, QWidget *parent)
    : QDialog(parent), m_service(service)
{
    m_draft.id = ids::newId();
    m_draft.firstDay = day;
    m_draft.lastDay = day;
    m_draft.zoneId = QString::fromUtf8(service->timeZone().id());
    m_draft.now = service->now();
    const auto times = calendar::defaultNewEventTime(day, m_draft.now, service->timeZone());
    m_draft.startAt = times.first;
    m_draft.endAt = times.second;
    // Remembers the day asked for along with the proposed times. If the times are still untouched
    // when the user picks all day, setAllDay() goes back to this day, even where the proposed
    // times fall on another one.
    m_draft.rememberedDay = day;
    m_draft.rememberedTimes = times;
    // Taken once the draft is complete, so an untouched dialog has no changes and closes without a
    // question.
    m_draft.snapshot = draftLocalEvent(m_draft);
    setWindowTitle(tr("New Event"));
    // Comes last: build() reads the window title for its heading, the draft's zone for the list of
    // zones and the original for the text of the save button.
    build();
}

LocalEventDialog::LocalEventDialog(CalendarService *service, const calendar::Event &event, QWidget *parent)
    : QDialog(parent), m_service(service)
{
    const QTimeZone zone = service->timeZone();
    m_draft.id = event.providerEventId;
    m_draft.original = event;
    m_draft.title = event.title;
    m_draft.location = event.location.value_or(QString());
    m_draft.details = event.details.value_or(QString());
    m_draft.now = service->now();
    m_draft.allDay = event.time.allDay;
    if (event.time.allDay) {
        m_draft.firstDay = event.time.startDate;
        const tasks::LocalDate before = tasks::addDays(event.time.endDate, -1);
        // The event's end day is not part of it, so the last day is the one before, but never
        // earlier than the start. From 3 May until 4 May gives 3 May for both.
        m_draft.lastDay = tasks::dayNumber(before) > tasks::dayNumber(event.time.startDate) ? before : event.time.startDate;
        m_draft.zoneId = QString::fromUtf8(zone.id());
        // An all-day event has no times of its own; these stand ready in case the user turns all
        // day off.
        const auto times = calendar::defaultNewEventTime(m_draft.firstDay, m_draft.now, zone);
        m_draft.startAt = times.first;
        m_draft.endAt = times.second;
    } else {
        m_draft.startAt = event.time.startAt;
        m_draft.endAt = event.time.endAt;
        // An event without a zone of its own is edited in the service's zone.
        m_draft.zoneId = event.time.timeZone && !event.time.timeZone->isEmpty() ? *event.time.timeZone
                                                                                : QString::fromUtf8(zone.id());
        m_draft.firstDay = tasks::localDayAt(event.time.startAt, zone);
        m_draft.lastDay = m_draft.firstDay;
    }
    m_draft.snapshot = draftLocalEvent(m_draft);
    setWindowTitle(tr("Edit Event"));
    build();
}

LocalEventDialog::~LocalEventDialog() = default;

// Lists the system's zone first, then the draft's if it differs, then the rest in alphabetical
// order. Ids without a slash, such as "UTC", are left out unless they are one of those first two,
// so the current zone can always be found in the list.
QStringList LocalEventDialog::zoneChoices() const
{
    QStringList choices{tasks::systemZoneId()};
    if (!choices.contains(m_draft.zoneId))
        choices.append(m_draft.zoneId);
    QStringList listed;
    for (const QByteArray &id : QTimeZone::availableTimeZoneIds()) {
        const QString text = QString::fromUtf8(id);
        if (text.contains(u'/'))
            listed.append(text);
    }
    std::sort(listed.begin(), listed.end());
    for (const QString &id : listed) {
        if (!choices.contains(id))
            choices.append(id);
    }
    return choices;
}

// Creates the widgets first, then connects them, and fills them last through showDraft(). The
// handlers return early while m_updating is set, because Qt emits the change signals for values
// set by code too, and these would otherwise be taken for edits by the user.
void LocalEventDialog::build()
{
    setMinimumWidth(480);
    auto *layout = new QVBoxLayout(this);

    auto *heading = new QLabel(windowTitle(), this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.25);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_title = new QLineEdit(this);
    m_title->setPlaceholderText(tr("Event title"));
    form->addRow(rowLabel(tr("Title"), this), m_title);
    m_allDay = new QCheckBox(tr("All day"), this);
    form->addRow(rowLabel(QString(), this), m_allDay);

    m_pages = new QStackedWidget(this);
    auto *timedPage = new QWidget(m_pages);
    auto *timedForm = new QFormLayout(timedPage);
    timedForm->setContentsMargins(0, 0, 0, 0);
    timedForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const QString shortFormat = platform::shortDateTimeFormat(QLocale());
    m_starts = new QDateTimeEdit(timedPage);
    m_ends = new QDateTimeEdit(timedPage);
    // Both edits work in UTC to match wallClock(). In local time, the computer's own daylight
    // saving could shift or refuse hours that exist in the event's zone.
    for (QDateTimeEdit *edit : {m_starts, m_ends}) {
        edit->setCalendarPopup(true);
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat(shortFormat);
        platform::selectPartOnClick(edit);
    }
    timedForm->addRow(rowLabel(tr("Starts"), timedPage), m_starts);
    timedForm->addRow(rowLabel(tr("Ends"), timedPage), m_ends);
    m_zone = new QComboBox(timedPage);
    m_zone->setEditable(false);
    m_zone->setMaxVisibleItems(20);
    // The text is for reading and the id travels as item data: "America/New_York" shows as
    // "America/New York". Look entries up by data, not by text.
    for (const QString &id : zoneChoices())
        m_zone->addItem(QString(id).replace(u'_', u' '), id);
    timedForm->addRow(rowLabel(tr("Time zone"), timedPage), m_zone);
    m_hint = new QLabel(timedPage);
    m_hint->setObjectName(QStringLiteral("zoneHint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    m_hint->setWordWrap(true);
    timedForm->addRow(rowLabel(QString(), timedPage), m_hint);
    // Must be added before the day page: showDraft() picks the pages by index, 0 for timed and 1
    // for all day.
    m_pages->addWidget(timedPage);

    auto *dayPage = new QWidget(m_pages);
    auto *dayForm = new QFormLayout(dayPage);
    dayForm->setContentsMargins(0, 0, 0, 0);
    dayForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_firstDay = new QDateEdit(dayPage);
    m_lastDay = new QDateEdit(dayPage);
    for (QDateEdit *edit : {m_firstDay, m_lastDay}) {
        edit->setCalendarPopup(true);
        // Ends a day early so that the day draftLocalEvent() adds to the last one still falls in
        // the year 9999.
        edit->setDateRange(QDate(1, 1, 1), QDate(9999, 12, 30));
    }
    dayForm->addRow(rowLabel(tr("First day"), dayPage), m_firstDay);
    dayForm->addRow(rowLabel(tr("Last day"), dayPage), m_lastDay);
    m_pages->addWidget(dayPage);
    form->addRow(m_pages);

    m_location = new QLineEdit(this);
    m_location->setPlaceholderText(tr("Optional"));
    form->addRow(rowLabel(tr("Location"), this), m_location);
    m_details = new QPlainTextEdit(this);
    m_details->setPlaceholderText(tr("Optional"));
    m_details->setFixedHeight(96);
    m_details->setTabChangesFocus(true);
    form->addRow(rowLabel(tr("Description"), this), m_details);

    auto *calendarRow = new QWidget(this);
    auto *calendarLayout = new QHBoxLayout(calendarRow);
    calendarLayout->setContentsMargins(0, 0, 0, 0);
    auto *swatch = new QWidget(calendarRow);
    swatch->setFixedSize(12, 12);
    swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(calendar::kLocalCalendarColor));
    calendarLayout->addWidget(swatch);
    calendarLayout->addWidget(new QLabel(calendar::kLocalCalendarName, calendarRow), 1);
    form->addRow(rowLabel(tr("Calendar"), this), calendarRow);
    layout->addLayout(form);

    auto *note = new QLabel(tr("Saved in Velmora on this PC. No invitations are sent."), this);
    note->setForegroundRole(QPalette::PlaceholderText);
    note->setWordWrap(true);
    layout->addWidget(note);

    m_problem = new QLabel(this);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #D70015;"));
    m_problem->setAccessibleName(tr("Problem"));
    m_problem->hide();
    layout->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(m_draft.original ? tr("Save") : tr("Create Event"), QDialogButtonBox::AcceptRole);
    m_save->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    // Connected to save() and not to accept(), so the dialog stays open when the event has a
    // problem or the service fails to store it.
    connect(m_save, &QPushButton::clicked, this, &LocalEventDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &LocalEventDialog::reject);
    layout->addWidget(buttons);

    connect(m_title, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_updating)
            return;
        m_draft.title = text;
        updateProblem();
    });
    connect(m_title, &QLineEdit::returnPressed, this, &LocalEventDialog::save);
    connect(m_location, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_updating)
            return;
        m_draft.location = text;
        updateProblem();
    });
    connect(m_details, &QPlainTextEdit::textChanged, this, [this] {
        if (m_updating)
            return;
        m_draft.details = m_details->toPlainText();
        updateProblem();
    });
    connect(m_starts, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime &value) {
        if (m_updating)
            return;
        // Moving the start takes the end along and keeps the length: 10:00 to 11:30 moved to 14:00
        // ends at 15:30. If the end wasn't after the start, the event gets one hour. The length
        // must be read before startAt changes.
        const qint64 duration = m_draft.endAt - m_draft.startAt;
        m_draft.startAt = fromWallClock(value, tasks::timeZone(m_draft.zoneId));
        m_draft.endAt = m_draft.startAt + (duration > 0 ? duration : hourMs);
        showDraft();
    });
    connect(m_ends, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime &value) {
        if (m_updating)
            return;
        // The end moves alone, even to before the start; updateProblem() then checks the result
        // instead of the field being corrected under the user's hands.
        m_draft.endAt = fromWallClock(value, tasks::timeZone(m_draft.zoneId));
        updateProblem();
    });
    connect(m_firstDay, &QDateEdit::dateChanged, this, [this](const QDate &date) {
        if (m_updating)
            return;
        // The last day follows the first by the same number of days: 3 to 5 May moved to 10 May
        // becomes 10 to 12 May. A last day before the first counts as a span of zero.
        const qint64 span = std::max<qint64>(0, tasks::dayNumber(m_draft.lastDay) - tasks::dayNumber(m_draft.firstDay));
        m_draft.firstDay = fromQDate(date);
        m_draft.lastDay = tasks::addDays(m_draft.firstDay, span);
        showDraft();
    });
    connect(m_lastDay, &QDateEdit::dateChanged, this, [this](const QDate &date) {
        if (m_updating)
            return;
        m_draft.lastDay = fromQDate(date);
        updateProblem();
    });
    connect(m_zone, &QComboBox::activated, this, [this](int index) {
        if (!m_updating)
            chooseZone(m_zone->itemData(index).toString());
    });
    connect(m_allDay, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_updating)
            setAllDay(on);
    });

    showDraft();
    m_title->setFocus();
}

// Keeps the clock time and moves the instant: 10:00 in Berlin switched to New York stays 10:00
// there, usually six hours later. The end moves by the same amount, so the length in milliseconds
// is kept. Choosing the current zone again does nothing.
void LocalEventDialog::chooseZone(const QString &zoneId)
{
    if (zoneId.isEmpty() || zoneId == m_draft.zoneId)
        return;
    const QDateTime wall = wallClock(m_draft.startAt, tasks::timeZone(m_draft.zoneId));
    // Drops seconds and milliseconds from the start, so it falls on a full minute in the new zone.
    const QDateTime kept(wall.date(), QTime(wall.time().hour(), wall.time().minute()), Qt::UTC);
    const qint64 start = fromWallClock(kept, tasks::timeZone(zoneId));
    // Has to run before startAt is overwritten, since the shift is measured against the old start.
    m_draft.endAt += start - m_draft.startAt;
    m_draft.startAt = start;
    m_draft.zoneId = zoneId;
    showDraft();
}

// Converts between times and days, and remembers enough that switching there and back gives the
// same times. Days are worked out in the draft's zone, not in the service's.
void LocalEventDialog::setAllDay(bool allDay)
{
    if (allDay == m_draft.allDay)
        return;
    const QTimeZone zone = tasks::timeZone(m_draft.zoneId);
    if (allDay) {
        if (m_draft.rememberedDay && m_draft.rememberedTimes &&
            *m_draft.rememberedTimes == std::pair(m_draft.startAt, m_draft.endAt)) {
            m_draft.firstDay = *m_draft.rememberedDay;
            m_draft.lastDay = *m_draft.rememberedDay;
        } else {
            m_draft.firstDay = tasks::localDayAt(m_draft.startAt, zone);
            // One second is taken off so that an event ending at midnight doesn't reach into the
            // next day: 22:00 on 3 May to 00:00 on 4 May covers 3 May alone. The comparison below
            // keeps the last day from falling before the first.
            const tasks::LocalDate last = tasks::localDayAt(m_draft.endAt - 1000, zone);
            m_draft.lastDay = tasks::dayNumber(last) > tasks::dayNumber(m_draft.firstDay) ? last : m_draft.firstDay;
        }
        // Stored with the first day as its key. The exact times come back only if that day is
        // still the same when all day is turned off; after a move to another day, default times
        // for the new day are used.
        m_draft.rememberedTimed = LocalEventDraft::TimedSpan{m_draft.startAt, m_draft.endAt, m_draft.firstDay};
    } else if (m_draft.rememberedTimed && m_draft.rememberedTimed->day == m_draft.firstDay) {
        m_draft.startAt = m_draft.rememberedTimed->startAt;
        m_draft.endAt = m_draft.rememberedTimed->endAt;
    } else {
        const auto times = calendar::defaultNewEventTime(m_draft.firstDay, m_draft.now, zone);
        m_draft.startAt = times.first;
        m_draft.endAt = times.second;
    }
    m_draft.allDay = allDay;
    showDraft();
}

// Writes the whole draft to the widgets with m_updating set, so none of these calls feeds back
// into the draft. Call it after changes that touch more than the field being edited.
void LocalEventDialog::showDraft()
{
    m_updating = true;
    // Set only when different, because setting the text again would move the cursor and clear the
    // field's undo history. The location and description below are treated the same way.
    if (m_title->text() != m_draft.title)
        m_title->setText(m_draft.title);
    m_allDay->setChecked(m_draft.allDay);
    m_pages->setCurrentIndex(m_draft.allDay ? 1 : 0);
    const QTimeZone zone = tasks::timeZone(m_draft.zoneId);
    m_starts->setDateTime(wallClock(m_draft.startAt, zone));
    m_ends->setDateTime(wallClock(m_draft.endAt, zone));
    const int zoneIndex = m_zone->findData(m_draft.zoneId);
    if (zoneIndex >= 0)
        m_zone->setCurrentIndex(zoneIndex);
    m_firstDay->setDate(toQDate(m_draft.firstDay));
    m_lastDay->setDate(toQDate(m_draft.lastDay));
    if (m_location->text() != m_draft.location)
        m_location->setText(m_draft.location);
    if (m_details->toPlainText() != m_draft.details)
        m_details->setPlainText(m_draft.details);
    // Cleared before the check below, which reads the draft and changes no input field.
    m_updating = false;
    updateProblem();
}

// Checks the draft and brings the message, the save button and the zone hint in line with it. An
// error from the service takes the place of the check's message until the next save() clears it.
void LocalEventDialog::updateProblem()
{
    const payload::LocalEvent event = draftLocalEvent(m_draft);
    const std::optional<payload::LocalEventProblem> problem = payload::checkLocalEvent(event);
    QString message;
    // A missing title isn't reported until the user has tried to save, so a new event doesn't open
    // with an error.
    if (problem && (*problem != payload::LocalEventProblem::emptyTitle || m_draft.triedToSave))
        message = CalendarService::problemText(qint32(*problem), m_draft.allDay);
    const QString shown = m_saveError.isEmpty() ? message : m_saveError;
    m_problem->setText(shown);
    m_problem->setVisible(!shown.isEmpty());
    // Stays enabled for a missing title, since the click on it is what brings up that message;
    // other problems disable it.
    m_save->setEnabled(!problem || *problem == payload::LocalEventProblem::emptyTitle);

    const QString serviceZone = QString::fromUtf8(m_service->timeZone().id());
    // The hint translates the time into the service's zone, so it shows only for a timed event set
    // in another zone. It needs an event without problems to have a time range worth showing.
    const bool hinted = !m_draft.allDay && m_draft.zoneId != serviceZone && !problem;
    if (hinted)
        m_hint->setText(tr("In your time zone: %1")
                            .arg(calendar::timeRangeText(calendar::localEventTime(event), m_service->timeZone(), QLocale())));
    m_hint->setVisible(hinted);
}

void LocalEventDialog::save()
{
    // Set before updateProblem() runs, which from now on also reports a missing title.
    m_draft.triedToSave = true;
    m_saveError.clear();
    const payload::LocalEvent event = draftLocalEvent(m_draft);
    // Checked here again because the button can be clicked while the title is missing.
    if (payload::checkLocalEvent(event)) {
        updateProblem();
        return;
    }
    QString error;
    // With an original the event is updated, otherwise it is created under the id the draft was
    // given when the dialog opened, so a second try after a failure uses the same id.
    const std::optional<calendar::Event> saved = m_draft.original
                                                     ? m_service->updateLocalEvent(*m_draft.original, event, &error)
                                                     : m_service->createLocalEvent(event, m_draft.id, &error);
    if (!saved) {
        m_saveError = error.isEmpty() ? tr("Couldn't save the event.") : error;
        updateProblem();
        return;
    }
    // Stored before accept(), so that whoever reacts to the dialog being accepted finds the event
    // in place.
    m_savedEvent = saved;
    accept();
}

// Compares contents, not whether fields were touched: text typed and removed again leaves no
// change.
bool LocalEventDialog::hasChanges() const
{
    return canonical(m_draft.snapshot) != canonical(draftLocalEvent(m_draft));
}

// Cancel, Escape and closing the window all end up here, because QDialog turns the last two into
// reject(). The base version is called only if nothing changed or the user agrees to discard;
// otherwise the dialog stays open with its draft.
void LocalEventDialog::reject()
{
    if (!hasChanges()) {
        QDialog::reject();
        return;
    }
    bool discard = false;
    if (const auto &hook = confirmDiscardHook()) {
        discard = hook();
    } else {
        QMessageBox box(QMessageBox::Question, tr("Discard this event?"),
                        m_draft.original ? tr("Your changes haven't been saved.") : tr("It hasn't been created."),
                        QMessageBox::NoButton, this);
        box.setWindowTitle(tr("Discard this event?"));
        QPushButton *discardButton = box.addButton(tr("Discard"), QMessageBox::DestructiveRole);
        box.addButton(tr("Keep Editing"), QMessageBox::RejectRole);
        box.exec();
        // Only a click on Discard counts. Closing the box in some other way keeps the dialog open.
        discard = box.clickedButton() == discardButton;
    }
    if (discard)
        QDialog::reject();
}

} // namespace velm::app
