/*
 * Lets the user pick one calendar event or one library note from a searchable list. Both dialogs
 * fill the list while they are built, select the first row found by each search and accept only
 * while a row is chosen. The event picker waits for a pause in typing and finds its event by row
 * number, so its list and m_events must stay in step. The note picker searches on every change of
 * the text and keeps the note's id in each item.
 */
#include "calendar/service/widgets/pickers.h"

#include "calendar/datetexts.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/calendarwidgets.h"
#include "platform/tooltips.h"
#include "store/core/library.h"
#include "store/notes/notepages.h"
#include "store/search/search.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace velm::app {

namespace {

constexpr int searchDelayMs = 150;
constexpr int noteHitLimit = 50;
// Summaries are read in pages of this many row numbers until enough notes are listed.
constexpr int notePage = 256;

// Serves the free functions here; inside the dialogs the tr that Q_OBJECT declares hides this one.
QString tr(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

// Keeps out deleted notes, those of kind paper, and notes without an id, since an empty id means
// no choice to the callers of chosenNoteId.
bool listable(const store::NoteSummary &note)
{
    return !note.id.isEmpty() && note.deletedAt.isEmpty() && note.bodyKind != u"paper";
}

} // namespace

QString eventPickerText(const CalendarService &service, const calendar::Event &event)
{
    QString text = event.title.isEmpty() ? tr("Untitled event") : event.title;
    text += QStringLiteral(" — ") + calendar::timeRangeText(event.time, service.timeZone(), QLocale());
    if (const std::optional<calendar::CalendarInfo> info = service.calendarOf(event))
        text += QStringLiteral(" · ") + info->name;
    // Cancelled is tested first, so an event that is both cancelled and removed is only marked as
    // canceled.
    if (event.status == calendar::EventStatus::cancelled)
        text += tr(" (Canceled)");
    else if (event.removedAt)
        text += calendar::isLocalEvent(event) ? tr(" (Deleted)") : tr(" (No longer in the calendar)");
    return text;
}

// ---- event picker ----

EventPickerDialog::EventPickerDialog(CalendarService *service, QWidget *parent)
    : QDialog(parent), m_service(service)
{
    setWindowTitle(tr("Insert Calendar Event"));
    resize(560, 420);
    auto *layout = new QVBoxLayout(this);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search events"));
    m_search->setClearButtonEnabled(true);
    m_list = new QListWidget(this);
    m_list->setUniformItemSizes(true);
    m_hint = dimLabel(QString(), this);
    auto *buttons = new QDialogButtonBox(this);
    m_insert = buttons->addButton(tr("Insert"), QDialogButtonBox::AcceptRole);
    m_insert->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(m_search);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_hint);
    layout->addWidget(buttons);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(searchDelayMs);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (selectedEvent())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Each change restarts the single-shot timer, so three letters typed 100 ms apart run one
    // search, 150 ms after the last. qOverload picks the start() that takes no interval.
    connect(m_search, &QLineEdit::textChanged, m_timer, qOverload<>(&QTimer::start));
    connect(m_timer, &QTimer::timeout, this, &EventPickerDialog::search);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (selectedEvent())
            accept();
    });
    connect(m_list, &QListWidget::currentRowChanged, this, &EventPickerDialog::updateInsert);

    // Comes last because it uses the list, hint and button made above; called directly, it fills
    // the first list without the delay.
    search();
    m_search->setFocus();
}

EventPickerDialog::~EventPickerDialog() = default;

// The row indexes m_events directly, which works because search adds one item for each event in
// the same order. Gives nothing when no row is current.
std::optional<calendar::Event> EventPickerDialog::selectedEvent() const
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_events.size())
        return std::nullopt;
    return m_events.at(row);
}

void EventPickerDialog::updateInsert()
{
    m_insert->setEnabled(selectedEvent().has_value());
}

void EventPickerDialog::search()
{
    const QString query = m_search->text();
    m_events = m_service->searchEvents(query);
    m_list->clear();
    for (const calendar::Event &event : m_events) {
        const std::optional<calendar::CalendarInfo> info = m_service->calendarOf(event);
        auto *item = new QListWidgetItem(m_list);
        item->setIcon(calendarSwatch(info ? info->color : std::nullopt, 12));
        const QString text = eventPickerText(*m_service, event);
        item->setText(text);
        item->setToolTip(plainToolTip(text));
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    QString hint;
    if (m_events.isEmpty()) {
        // Spaces alone count as no query here, although the service was given the text as typed,
        // so they lead to one of the two hints for an empty search.
        if (!query.trimmed().isEmpty())
            hint = tr("No events match.");
        else if (m_service->connections().isEmpty())
            hint = tr("Add events in the Calendar window, or connect your calendars in Settings › Calendar to take "
                      "meeting notes.");
        else
            hint = tr("No upcoming events.");
    }
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
    // Needed besides the currentRowChanged signal: when the first search finds nothing, the row
    // stays -1, no signal comes, and the button would stay enabled.
    updateInsert();
}

// ---- note picker ----

NotePickerDialog::NotePickerDialog(store::Library *library, const QString &title, QWidget *parent)
    : QDialog(parent), m_library(library)
{
    setWindowTitle(title);
    resize(480, 400);
    auto *layout = new QVBoxLayout(this);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search notes"));
    m_search->setClearButtonEnabled(true);
    m_list = new QListWidget(this);
    auto *buttons = new QDialogButtonBox(this);
    m_link = buttons->addButton(tr("Link"), QDialogButtonBox::AcceptRole);
    m_link->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(m_search);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (!chosenNoteId().isEmpty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_search, &QLineEdit::textChanged, this, &NotePickerDialog::search);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (!chosenNoteId().isEmpty())
            accept();
    });
    connect(m_list, &QListWidget::currentRowChanged, this,
            [this] { m_link->setEnabled(!chosenNoteId().isEmpty()); });

    search();
    m_search->setFocus();
}

NotePickerDialog::~NotePickerDialog() = default;

// Reads the id from the item, not by row number, because search skips some notes. Empty when no
// row is current.
QString NotePickerDialog::chosenNoteId() const
{
    const QListWidgetItem *item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void NotePickerDialog::search()
{
    m_list->clear();
    const QString query = m_search->text().trimmed();
    int listed = 0;
    // The cap is tested here too, since a page can hold more notes than there is room for: with
    // 190 listed, a page of 256 adds at most 10.
    const auto add = [&](const store::NoteSummary &note) {
        if (!listable(note) || listed >= maxListed)
            return;
        auto *item = new QListWidgetItem(note.title.isEmpty() ? tr("Untitled") : note.title, m_list);
        item->setData(Qt::UserRole, note.id);
        ++listed;
    };
    try {
        if (query.isEmpty()) {
            // The whole list can be long; its order is read at once, its summaries only as far
            // as the notes shown need.
            const QList<qint64> order =
                store::noteOrder(*m_library, store::Scope{}, QString(), store::NoteSort::updated, false);
            // With 600 listable notes the first page of 256 fills all 200 places and the other 344
            // summaries are never read; notes that add skips make the loop read on.
            for (qsizetype at = 0; at < order.size() && listed < maxListed; at += notePage) {
                for (const store::NoteSummary &note : store::noteSummariesAt(*m_library, order.mid(at, notePage)))
                    add(note);
            }
        } else {
            for (const store::SearchHit &hit : m_library->search(query, store::Scope{}, noteHitLimit))
                add(hit.summary);
        }
    } catch (const std::exception &) {
        // A reading that fails midway may have listed some notes already; they are dropped, which
        // leaves the list empty and Link disabled.
        m_list->clear();
        listed = 0;
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    m_link->setEnabled(!chosenNoteId().isEmpty());
}

} // namespace velm::app
