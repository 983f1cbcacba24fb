#include "calendar/window/calendarwindow.h"

#include "calendar/agenda.h"
#include "calendar/datetexts.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/calendarwidgets.h"
#include "calendar/service/widgets/eventdetailspopup.h"
#include "calendar/service/widgets/localeventdialog.h"
#include "calendar/service/widgets/minimonth.h"
#include "calendar/service/widgets/pickers.h"
#include "calendar/window/calendarpreferences.h"
#include "document/zones.h"
#include "store/core/library.h"
#include "store/tasks/daytasks.h"
#include "tasks/center/taskcenter.h"
#include "tasks/taskrecord.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>
#include <cmath>

namespace velm::app {

namespace {

const QString geometrySetting = QStringLiteral("calendar/geometry");
const QString neutralColor = QStringLiteral("#8E8E93");
constexpr int compactBelow = 760;
constexpr qint64 dayMs = 86400000;

// A row that answers a left press with the pointer's global position; other buttons are left to
// the context menu.
class ClickableRow : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(const QPoint &)> click;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && click) {
            const QPointF global = event->globalPosition();
            click(QPoint(int(std::lround(global.x())), int(std::lround(global.y()))));
            return;
        }
        QWidget::mousePressEvent(event);
    }
};

QToolButton *navButton(const QString &text, const QString &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setFixedSize(32, 28);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    button->setFont(font);
    return button;
}

QCheckBox *calendarCheck(const QString &text, const std::optional<QString> &color, bool checked, QWidget *parent)
{
    auto *box = new QCheckBox(mnemonicSafe(text), parent);
    box->setChecked(checked);
    box->setIcon(calendarSwatch(color, 12));
    box->setToolTip((checked ? QCoreApplication::translate("velm::app::CalendarWindow", "Hide %1")
                             : QCoreApplication::translate("velm::app::CalendarWindow", "Show %1"))
                        .arg(text.toHtmlEscaped()));
    return box;
}

QLabel *placeholderLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// Hides and later deletes every widget of the layout, and deletes its items now.
void emptyLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            emptyLayout(inner);
        }
        delete item;
    }
}

QDate toQDate(const tasks::LocalDate &day)
{
    return QDate(day.year, day.month, day.day);
}

// A calendar's colour as the bar shows it. Colours come from the calendar's account, so only a
// colour Qt reads is used; anything else shows the neutral grey.
QColor barColorOf(const std::optional<calendar::CalendarInfo> &info)
{
    if (info && info->color) {
        const QColor color = QColor::fromString(*info->color);
        if (color.isValid())
            return color;
    }
    return QColor::fromString(neutralColor);
}

// An event row's calendar colour: a bar with corners rounded by 2 px, drawn as a style sheet's
// "background: ...; border-radius: 2px;" draws it. A style sheet anywhere on the day list would
// hand every widget of every row to the style sheet style, whose polishing and per-widget rule
// matching were the largest part of a rebuild.
class ColorBar : public QWidget {
public:
    ColorBar(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 2, 2);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, m_color);
    }

private:
    QColor m_color;
};

// A task's title: a flat push button whose text sits at the left, as a style sheet's
// "text-align: left;" places it. Its own sheet would give each title a style sheet style of its
// own, built and polished on every rebuild.
class TitleButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
        const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        painter.drawItemText(contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, option.palette,
                             isEnabled(), text(), QPalette::ButtonText);
    }
};

// Gives the widget's text the colour in every state, as a style sheet's "color:" would.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

} // namespace

QLabel *scheduleSectionLabel(const QString &text, QWidget *parent)
{
    QLabel *label = sectionLabel(text, parent);
    label->setContentsMargins(0, 10, 0, 2);
    return label;
}

CalendarWindow::CalendarWindow(CalendarService *service, TaskCenter *taskCenter, QWidget *parent,
                               CalendarPreferences *preferences)
    : QMainWindow(parent), m_service(service), m_taskCenter(taskCenter),
      m_preferences(preferences ? preferences : new CalendarPreferences(this))
{
    setWindowTitle(tr("Calendar"));
    m_selectedDay = today();
    buildToolBar();

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    auto *leftScroll = new QScrollArea(splitter);
    leftScroll->setWidgetResizable(true);
    leftScroll->setFrameShape(QFrame::NoFrame);
    leftScroll->setMinimumWidth(272);
    leftScroll->setMaximumWidth(320);
    auto *left = new QWidget(leftScroll);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(12, 8, 12, 12);
    m_miniMonth = new MiniMonth(left);
    leftLayout->addWidget(m_miniMonth);
    m_sidePanel = new QWidget(left);
    m_sideLayout = new QVBoxLayout(m_sidePanel);
    m_sideLayout->setContentsMargins(0, 0, 0, 0);
    m_sideLayout->setSpacing(4);
    leftLayout->addWidget(m_sidePanel);
    leftLayout->addStretch(1);
    leftScroll->setWidget(left);

    auto *right = new QWidget(splitter);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(16, 8, 16, 8);
    auto *header = new QHBoxLayout;
    m_dateTitle = new QLabel(right);
    m_dateTitle->setTextFormat(Qt::PlainText);
    QFont titleFont = m_dateTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setWeight(QFont::DemiBold);
    m_dateTitle->setFont(titleFont);
    header->addWidget(m_dateTitle, 1);
    auto *todayButton = new QPushButton(tr("Today"), right);
    todayButton->setToolTip(tr("Go to today"));
    header->addWidget(todayButton);
    QToolButton *previous = navButton(QStringLiteral("\u2039"), tr("Previous Day"), right);
    QToolButton *next = navButton(QStringLiteral("\u203A"), tr("Next Day"), right);
    header->addWidget(previous);
    header->addWidget(next);
    rightLayout->addLayout(header);
    m_status = placeholderLabel(QString(), right);
    m_status->setObjectName(QStringLiteral("calendarStatus"));
    m_status->hide();
    rightLayout->addWidget(m_status);
    m_dayScroll = new QScrollArea(right);
    m_dayScroll->setWidgetResizable(true);
    m_dayScroll->setFrameShape(QFrame::NoFrame);
    m_dayScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_dayWidget = new QWidget(m_dayScroll);
    m_dayWidget->setObjectName(QStringLiteral("dayList"));
    m_dayLayout = new QVBoxLayout(m_dayWidget);
    m_dayLayout->setContentsMargins(0, 0, 0, 0);
    m_dayLayout->setSpacing(2);
    m_dayScroll->setWidget(m_dayWidget);
    rightLayout->addWidget(m_dayScroll, 1);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    connect(m_miniMonth, &MiniMonth::daySelected, this, &CalendarWindow::showDay);
    connect(m_service, &CalendarService::changed, this, &CalendarWindow::reload);
    connect(m_service, &CalendarService::refreshingChanged, this, &CalendarWindow::reload);
    if (m_taskCenter)
        connect(m_taskCenter, &TaskCenter::tasksChanged, this, &CalendarWindow::reload);
    connect(m_preferences, &CalendarPreferences::changed, this, [this](const QString &key) {
        if (key == calendar::kEventsPreference || key == calendar::kTasksPreference)
            reload();
    });
    connect(todayButton, &QPushButton::clicked, this, [this] { moveTo(today()); });
    connect(previous, &QToolButton::clicked, this, [this] { moveTo(tasks::addDays(m_selectedDay, -1)); });
    connect(next, &QToolButton::clicked, this, [this] { moveTo(tasks::addDays(m_selectedDay, 1)); });

    QUndoStack *stack = m_service->undoStack();
    QAction *undo = stack->createUndoAction(this, tr("&Undo"));
    undo->setShortcuts(QKeySequence::Undo);
    QAction *redo = stack->createRedoAction(this, tr("&Redo"));
    redo->setShortcuts(QKeySequence::Redo);
    addAction(undo);
    addAction(redo);

    m_timer = new QTimer(this);
    m_timer->setInterval(60000);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (isVisible() && m_selectedDay == today())
            rebuildDay();
    });
    m_timer->start();

    resize(1000, 680);
    m_service->ensureRange(m_selectedDay);
    reload();
}

CalendarWindow::~CalendarWindow() = default;

tasks::LocalDate CalendarWindow::today() const
{
    return tasks::localDayAt(m_service->now(), m_service->timeZone());
}

bool CalendarWindow::preference(const QString &key) const
{
    return m_preferences->value(key);
}

void CalendarWindow::moveTo(const tasks::LocalDate &day)
{
    m_selectedDay = day;
    m_service->ensureRange(day);
    reload();
}

void CalendarWindow::showDay(const tasks::LocalDate &day)
{
    moveTo(day);
}

void CalendarWindow::buildToolBar()
{
    auto *bar = addToolBar(tr("Calendar"));
    bar->setObjectName(QStringLiteral("calendarToolBar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);

    QAction *recording = bar->addAction(tr("New Recording"));
    recording->setObjectName(QStringLiteral("newRecording"));
    recording->setEnabled(false);
    recording->setToolTip(tr("Recording not available yet"));

    QAction *newEventAction = bar->addAction(tr("New Event"));
    newEventAction->setObjectName(QStringLiteral("newEvent"));
    newEventAction->setToolTip(tr("New Event in the Velmora calendar"));
    newEventAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    connect(newEventAction, &QAction::triggered, this, &CalendarWindow::newEvent);

    QAction *newTask = bar->addAction(tr("New Task"));
    newTask->setObjectName(QStringLiteral("newTask"));
    newTask->setToolTip(tr("New Task due on the selected day"));
    connect(newTask, &QAction::triggered, this, [this] { emit newTaskRequested(toQDate(m_selectedDay)); });

    auto *show = new QToolButton(bar);
    show->setObjectName(QStringLiteral("showButton"));
    show->setText(tr("Show"));
    show->setToolTip(tr("Choose what the calendar shows"));
    show->setPopupMode(QToolButton::InstantPopup);
    auto *showMenu = new QMenu(show);
    showMenu->setObjectName(QStringLiteral("showMenu"));
    QAction *events = showMenu->addAction(tr("Events"));
    events->setCheckable(true);
    QAction *tasksEntry = showMenu->addAction(tr("Tasks"));
    tasksEntry->setCheckable(true);
    showMenu->addSeparator();
    QAction *settings = showMenu->addAction(tr("Calendar Settings…"));
    connect(showMenu, &QMenu::aboutToShow, this, [this, events, tasksEntry] {
        const QSignalBlocker blockEvents(events);
        const QSignalBlocker blockTasks(tasksEntry);
        events->setChecked(preference(calendar::kEventsPreference));
        tasksEntry->setChecked(preference(calendar::kTasksPreference));
    });
    connect(events, &QAction::toggled, this,
            [this](bool on) { m_preferences->setValue(calendar::kEventsPreference, on); });
    connect(tasksEntry, &QAction::toggled, this,
            [this](bool on) { m_preferences->setValue(calendar::kTasksPreference, on); });
    connect(settings, &QAction::triggered, this, &CalendarWindow::settingsRequested);
    show->setMenu(showMenu);
    bar->addWidget(show);

    auto *view = new QToolButton(bar);
    view->setObjectName(QStringLiteral("viewButton"));
    view->setText(tr("Schedule"));
    view->setToolTip(tr("View"));
    view->setAccessibleName(tr("View: Schedule"));
    view->setPopupMode(QToolButton::InstantPopup);
    auto *viewMenu = new QMenu(view);
    QAction *schedule = viewMenu->addAction(tr("Schedule"));
    schedule->setCheckable(true);
    schedule->setChecked(true);
    view->setMenu(viewMenu);
    bar->addWidget(view);
}

void CalendarWindow::reload()
{
    const tasks::LocalDate now = today();
    m_miniMonth->setDays(m_selectedDay, now);
    m_dateTitle->setText(QLocale().toString(toQDate(m_selectedDay), QLocale::LongFormat));

    QStringList lines;
    const QList<calendar::Connection> connections = m_service->connections();
    for (const calendar::Connection &connection : connections) {
        if (connection.state == calendar::ConnectionState::needsReconnect)
            lines.append(tr("%1 needs you to sign in again. Showing its saved events.").arg(connection.account));
        else if (connection.state == calendar::ConnectionState::failing)
            lines.append(tr("Couldn't refresh %1; showing saved events").arg(connection.account));
    }
    if (m_service->refreshing())
        lines.append(tr("Refreshing calendars…"));
    m_status->setText(lines.join(u'\n'));
    m_status->setVisible(!lines.isEmpty());

    rebuildSidebar();
    rebuildDay();
}

void CalendarWindow::rebuildSidebar()
{
    emptyLayout(m_sideLayout);
    m_sideLayout->addWidget(scheduleSectionLabel(calendar::kLocalCalendarName, m_sidePanel));
    QCheckBox *events = calendarCheck(tr("Events"), calendar::kLocalCalendarColor,
                                      preference(calendar::kEventsPreference), m_sidePanel);
    connect(events, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences->setValue(calendar::kEventsPreference, on); });
    m_sideLayout->addWidget(events);
    QCheckBox *tasksBox =
        calendarCheck(tr("Tasks"), calendar::kTaskColor, preference(calendar::kTasksPreference), m_sidePanel);
    connect(tasksBox, &QCheckBox::toggled, this,
            [this](bool on) { m_preferences->setValue(calendar::kTasksPreference, on); });
    m_sideLayout->addWidget(tasksBox);

    const bool refreshing = m_service->refreshing();
    const QList<calendar::CalendarInfo> calendars = m_service->calendars();
    for (const calendar::Connection &connection : m_service->connections()) {
        m_sideLayout->addWidget(scheduleSectionLabel(connection.account, m_sidePanel));
        QString state;
        switch (connection.state) {
        case calendar::ConnectionState::connected:
            if (refreshing)
                state = tr("Refreshing…");
            else if (connection.lastSuccess)
                state = tr("Updated %1").arg(QLocale().toString(QDateTime::fromMSecsSinceEpoch(*connection.lastSuccess),
                                                                 QLocale::ShortFormat));
            else
                state = tr("Connected");
            break;
        case calendar::ConnectionState::needsReconnect:
            state = tr("Sign in again to update · showing saved events");
            break;
        case calendar::ConnectionState::failing:
            state = tr("Couldn't refresh (offline?) · showing saved events");
            break;
        }
        m_sideLayout->addWidget(placeholderLabel(
            calendar::providerDisplayName(connection.provider) + QStringLiteral(" · ") + state, m_sidePanel));
        for (const calendar::CalendarInfo &info : calendars) {
            if (info.connectionId != connection.id)
                continue;
            QCheckBox *box = calendarCheck(info.name, info.color, info.selected, m_sidePanel);
            connect(box, &QCheckBox::toggled, this,
                    [this, info](bool on) { m_service->setCalendarShown(info, on); });
            m_sideLayout->addWidget(box);
        }
    }

    m_sideLayout->addWidget(scheduleSectionLabel(tr("Connect calendar"), m_sidePanel));
    for (calendar::Provider provider : {calendar::Provider::google, calendar::Provider::microsoft}) {
        const QString name = calendar::providerDisplayName(provider);
        const bool available = CalendarService::isProviderAvailable(provider);
        auto *row = new QWidget(m_sidePanel);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(name, row);
        label->setTextFormat(Qt::PlainText);
        rowLayout->addWidget(label, 1);
        auto *plus = new QToolButton(row);
        plus->setText(QStringLiteral("+"));
        plus->setEnabled(available && !m_service->signingIn());
        plus->setToolTip(available ? tr("Connect %1").arg(name) : tr("Coming soon"));
        plus->setAccessibleName(tr("Connect %1").arg(name));
        connect(plus, &QToolButton::clicked, this, [this, provider] { connectProvider(provider); });
        rowLayout->addWidget(plus);
        if (!available)
            rowLayout->addWidget(placeholderLabel(tr("Coming soon"), row));
        m_sideLayout->addWidget(row);
    }
}

void CalendarWindow::connectProvider(calendar::Provider provider)
{
    QPointer<CalendarWindow> self(this);
    m_service->connectAccount(provider, [self](const QString &text) {
        if (!self || text.isEmpty())
            return;
        QMessageBox box(QMessageBox::Warning, tr("Calendar"), text, QMessageBox::Ok, self);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    reload();
}

void CalendarWindow::newEvent()
{
    LocalEventDialog dialog(m_service, m_selectedDay, this);
    dialog.exec();
    const std::optional<calendar::Event> saved = dialog.savedEvent();
    if (!saved)
        return;
    m_selectedDay = saved->time.allDay ? saved->time.startDate
                                       : tasks::localDayAt(saved->time.startAt, m_service->timeZone());
    m_service->ensureRange(m_selectedDay);
    reload();
}

void CalendarWindow::addSection(const QString &title)
{
    m_dayLayout->addWidget(scheduleSectionLabel(title, m_dayWidget));
}

void CalendarWindow::addNowMarker()
{
    const QString time = calendar::timeText(m_service->now(), m_service->timeZone(), QLocale());
    auto *marker = new QLabel(tr("Now %1").arg(time), m_dayWidget);
    marker->setObjectName(QStringLiteral("nowMarker"));
    marker->setAccessibleName(tr("Current time, %1").arg(time));
    marker->setStyleSheet(
        QStringLiteral("color: #D70015; border-top: 1px solid #D70015; padding-top: 2px; font-weight: 600;"));
    m_dayLayout->addWidget(marker);
}

void CalendarWindow::rebuildDay()
{
    emptyLayout(m_dayLayout);
    m_compact = width() < compactBelow;

    const std::optional<QList<calendar::Event>> events = m_service->eventsOn(m_selectedDay);
    if (!events) {
        auto *row = new QWidget(m_dayWidget);
        row->setObjectName(QStringLiteral("dayError"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->addWidget(new QLabel(tr("Couldn't Read Events"), row));
        auto *retry = new QPushButton(tr("Try Again"), row);
        connect(retry, &QPushButton::clicked, this, &CalendarWindow::reload);
        rowLayout->addWidget(retry);
        rowLayout->addStretch(1);
        m_dayLayout->addWidget(row);
        m_dayLayout->addStretch(1);
        return;
    }

    const bool showEvents = preference(calendar::kEventsPreference);
    const bool showTasks = preference(calendar::kTasksPreference);
    const QTimeZone zone = m_service->timeZone();
    QList<payload::Task> allTasks;
    if (showTasks && m_taskCenter && m_taskCenter->library()) {
        // Only the tasks that can fall on the day are read; dayItems keeps those that do.
        try {
            const qint64 from = tasks::localTimeToMs(m_selectedDay, 0, 0, zone) - dayMs;
            const qint64 to = tasks::localTimeToMs(tasks::addDays(m_selectedDay, 1), 0, 0, zone) + dayMs;
            allTasks = store::tasksDueAround(*m_taskCenter->library(), m_selectedDay.toString(), from, to);
        } catch (const std::exception &) {
            allTasks.clear();
        }
    }
    const calendar::DayItems items = calendar::dayItems(m_selectedDay, *events, allTasks, showEvents, showTasks, zone);

    fitTimeColumns(items);
    readNoteTitles(items);

    QStringList keys;
    for (const calendar::Event &event : *events)
        keys.append(event.key);
    const QHash<QString, int> counts = keys.isEmpty() ? QHash<QString, int>() : m_service->linkedNoteCounts(keys);

    const bool isToday = m_selectedDay == today();
    if (items.allDayEvents.isEmpty() && items.timedItems.isEmpty() && items.dayTasks.isEmpty()) {
        QLabel *empty = placeholderLabel(calendar::emptyDayText(showEvents, showTasks, isToday), m_dayWidget);
        empty->setObjectName(QStringLiteral("dayEmpty"));
        empty->setContentsMargins(10, 12, 0, 12);
        empty->setStyleSheet(QStringLiteral("border-left: 3px solid palette(mid); padding-left: 8px;"));
        m_dayLayout->addWidget(empty);
    }
    if (!items.allDayEvents.isEmpty()) {
        addSection(tr("All Day"));
        for (const calendar::Event &event : items.allDayEvents)
            m_dayLayout->addWidget(eventRow(event, counts.value(event.key, 0)));
    }
    if (!items.timedItems.isEmpty()) {
        if (!items.allDayEvents.isEmpty() || !items.dayTasks.isEmpty())
            addSection(tr("Scheduled"));
        const qsizetype marker =
            isToday ? calendar::firstTimedItemAfter(items.timedItems, m_service->now(), zone) : -1;
        for (qsizetype i = 0; i < items.timedItems.size(); ++i) {
            if (i == marker)
                addNowMarker();
            const calendar::AgendaItem &item = items.timedItems.at(i);
            if (const auto *event = std::get_if<calendar::Event>(&item))
                m_dayLayout->addWidget(eventRow(*event, counts.value(event->key, 0)));
            else
                m_dayLayout->addWidget(taskRow(std::get<payload::Task>(item)));
        }
        if (marker == items.timedItems.size())
            addNowMarker();
    }
    if (!items.dayTasks.isEmpty()) {
        addSection(tr("Tasks Due"));
        for (const payload::Task &task : items.dayTasks)
            m_dayLayout->addWidget(taskRow(task));
    }
    m_dayLayout->addStretch(1);
}

QString CalendarWindow::eventTimeText(const calendar::Event &event) const
{
    const QTimeZone zone = m_service->timeZone();
    return m_compact ? calendar::stackedTimeText(event.time, zone, QLocale())
                     : calendar::shortTimeRangeText(event.time, zone, QLocale());
}

QString CalendarWindow::taskTimeText(const payload::Task &task) const
{
    return task.due && !task.due->dateOnly ? calendar::timeText(task.due->at, m_service->timeZone(), QLocale())
                                           : QString();
}

void CalendarWindow::fitTimeColumns(const calendar::DayItems &items)
{
    // The columns keep their set widths unless a time of the day needs more: "11:00 AM–11:30 AM"
    // is wider than 112 px in some fonts, and a cut time reads as another time. All rows of a
    // kind share one width so that their titles still line up.
    const QFontMetrics metrics(m_dayWidget->font());
    const auto needed = [&metrics](const QString &text) {
        return text.isEmpty() ? 0 : metrics.boundingRect(QRect(), Qt::AlignLeft, text).width() + 2;
    };
    m_eventTimeWidth = m_compact ? 76 : 112;
    m_taskTimeWidth = m_compact ? 52 : 88;
    for (const calendar::Event &event : items.allDayEvents)
        m_eventTimeWidth = std::max(m_eventTimeWidth, needed(eventTimeText(event)));
    for (const calendar::AgendaItem &item : items.timedItems) {
        if (const auto *event = std::get_if<calendar::Event>(&item))
            m_eventTimeWidth = std::max(m_eventTimeWidth, needed(eventTimeText(*event)));
        else
            m_taskTimeWidth = std::max(m_taskTimeWidth, needed(taskTimeText(std::get<payload::Task>(item))));
    }
    for (const payload::Task &task : items.dayTasks)
        m_taskTimeWidth = std::max(m_taskTimeWidth, needed(taskTimeText(task)));
}

void CalendarWindow::readNoteTitles(const calendar::DayItems &items)
{
    // One reading for the notes of all the day's tasks: asking per row cost a query each, the
    // largest part of a busy day's rebuild. A note the library lost, like a failed reading,
    // leaves its tasks without a title, as asking one by one did.
    m_noteTitles.clear();
    if (!m_taskCenter)
        return;
    QStringList noteIds;
    for (const calendar::AgendaItem &item : items.timedItems) {
        if (const auto *task = std::get_if<payload::Task>(&item))
            noteIds.append(task->noteId);
    }
    for (const payload::Task &task : items.dayTasks)
        noteIds.append(task.noteId);
    noteIds.removeDuplicates();
    if (!noteIds.isEmpty())
        m_noteTitles = m_taskCenter->noteTitles(noteIds);
}

QWidget *CalendarWindow::eventRow(const calendar::Event &event, int linkedNotes)
{
    auto *row = new ClickableRow(m_dayWidget);
    row->setObjectName(QStringLiteral("eventRow"));
    row->setCursor(Qt::PointingHandCursor);
    row->setToolTip(tr("Shows the event's details"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);

    const bool local = calendar::isLocalEvent(event);
    const std::optional<calendar::CalendarInfo> info = m_service->calendarOf(event);
    auto *bar = new ColorBar(barColorOf(info), row);
    bar->setObjectName(QStringLiteral("colorBar"));
    bar->setFixedWidth(4);
    bar->setMinimumHeight(34);
    layout->addWidget(bar);

    const QTimeZone zone = m_service->timeZone();
    const QLocale locale;
    QLabel *time = placeholderLabel(eventTimeText(event), row);
    time->setObjectName(QStringLiteral("rowTime"));
    time->setWordWrap(false);
    time->setFixedWidth(m_eventTimeWidth);
    layout->addWidget(time);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    const QString title = event.title.isEmpty() ? tr("Untitled event") : event.title;
    auto *titleLabel = new QLabel(title, row);
    titleLabel->setObjectName(QStringLiteral("rowTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    QFont titleFont = titleLabel->font();
    titleFont.setWeight(QFont::Medium);
    titleFont.setStrikeOut(event.status == calendar::EventStatus::cancelled);
    titleLabel->setFont(titleFont);
    texts->addWidget(titleLabel);

    QStringList parts;
    if (info)
        parts.append(info->name);
    if (event.location && !event.location->isEmpty())
        parts.append(*event.location);
    if (event.status == calendar::EventStatus::cancelled)
        parts.append(tr("Canceled"));
    else if (event.removedAt)
        parts.append(local ? tr("Deleted") : tr("No longer in the calendar"));
    if (linkedNotes == 1)
        parts.append(tr("1 note"));
    else if (linkedNotes > 1)
        parts.append(tr("%1 notes").arg(linkedNotes));
    QLabel *details = placeholderLabel(parts.join(QStringLiteral(" · ")), row);
    details->setObjectName(QStringLiteral("rowDetails"));
    texts->addWidget(details);
    layout->addLayout(texts, 1);

    row->setAccessibleName(tr("%1, %2").arg(title, calendar::timeRangeText(event.time, zone, locale)));
    row->click = [this, event](const QPoint &) { showEventDetails(event); };
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row, &QWidget::customContextMenuRequested, this,
            [this, row, event](const QPoint &position) { showEventMenu(row, event, position); });
    return row;
}

QWidget *CalendarWindow::taskRow(const payload::Task &task)
{
    auto *row = new QWidget(m_dayWidget);
    row->setObjectName(QStringLiteral("taskRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 0, 2);
    const bool completed = task.status == u"completed";

    auto *check = new QCheckBox(row);
    check->setChecked(completed);
    check->setAccessibleName(completed ? tr("Reopen %1").arg(task.title) : tr("Complete %1").arg(task.title));
    connect(check, &QCheckBox::clicked, this, [this, task, completed] { toggleTask(task, completed); });
    layout->addWidget(check);

    if (task.due && !task.due->dateOnly) {
        QLabel *time = placeholderLabel(taskTimeText(task), row);
        time->setObjectName(QStringLiteral("rowTime"));
        time->setWordWrap(false);
        time->setFixedWidth(m_taskTimeWidth);
        layout->addWidget(time);
    }

    auto *title = new TitleButton(mnemonicSafe(task.title.isEmpty() ? tr("Untitled task") : task.title), row);
    title->setObjectName(QStringLiteral("taskTitle"));
    title->setFlat(true);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (completed)
        setTextColor(title, QGuiApplication::palette().color(QPalette::Mid));
    title->setMinimumWidth(80);
    title->setToolTip(tr("Show the task's details"));
    connect(title, &QPushButton::clicked, this, [this, id = task.id] { emit taskDetailsRequested(id); });
    layout->addWidget(title, 1);

    if (task.due && !completed && task.due->isBefore(m_service->now())) {
        auto *overdue = new QLabel(tr("Overdue"), row);
        overdue->setObjectName(QStringLiteral("overdue"));
        setTextColor(overdue, QColor(0xD7, 0x00, 0x15));
        layout->addWidget(overdue);
    }
    if (task.priority)
        layout->addWidget(placeholderLabel(tasks::priorityLabel(*task.priority), row));
    if (task.flagged) {
        auto *flag = new QLabel(QStringLiteral("\u2691"), row);
        flag->setObjectName(QStringLiteral("taskFlag"));
        setTextColor(flag, QColor(0xF0, 0x9A, 0x37));
        flag->setAccessibleName(tr("Flagged"));
        layout->addWidget(flag);
    }

    QString noteTitle = m_noteTitles.value(task.noteId);
    if (noteTitle.isEmpty())
        noteTitle = tr("Untitled");
    const QString elided = QFontMetrics(font()).elidedText(noteTitle, Qt::ElideRight, m_compact ? 110 : 200);
    auto *note = new QPushButton(mnemonicSafe(elided), row);
    note->setObjectName(QStringLiteral("taskNote"));
    note->setFlat(true);
    // "palette(link)" in a style sheet is the application's link colour.
    setTextColor(note, QGuiApplication::palette().color(QPalette::Link));
    note->setToolTip(tr("Open “%1” at this task").arg(noteTitle.toHtmlEscaped()));
    note->setAccessibleName(tr("Open note %1").arg(noteTitle));
    connect(note, &QPushButton::clicked, this,
            [this, noteId = task.noteId, id = task.id] { emit openTaskRequested(noteId, id); });
    layout->addWidget(note);
    return row;
}

void CalendarWindow::toggleTask(const payload::Task &task, bool completed)
{
    if (!m_taskCenter)
        return;
    m_taskCenter->execute(completed ? tasks::TaskCommand::reopen(task.id) : tasks::TaskCommand::complete(task.id));
}

void CalendarWindow::editEvent(const calendar::Event &event)
{
    LocalEventDialog dialog(m_service, event, this);
    dialog.exec();
}

void CalendarWindow::showEventDetails(const calendar::Event &event)
{
    auto *popup = new EventDetailsPopup(m_service, event, this);
    connect(popup, &EventDetailsPopup::createNoteRequested, this, &CalendarWindow::createNoteFor);
    connect(popup, &EventDetailsPopup::linkNoteRequested, this, &CalendarWindow::linkExistingNote);
    connect(popup, &EventDetailsPopup::editRequested, this, &CalendarWindow::editEvent);
    connect(popup, &EventDetailsPopup::deleteRequested, this,
            [this](const calendar::Event &chosen) { m_service->deleteLocalEvent(chosen); });
    connect(popup, &EventDetailsPopup::openNoteRequested, this, &CalendarWindow::openNoteRequested);
    placePopup(popup, QCursor::pos());
}

void CalendarWindow::showEventMenu(QWidget *row, const calendar::Event &event, const QPoint &position)
{
    QMenu menu(row);
    menu.setObjectName(QStringLiteral("eventMenu"));
    connect(menu.addAction(tr("Create Note")), &QAction::triggered, this, [this, event] { createNoteFor(event); });
    connect(menu.addAction(tr("Link Existing Note…")), &QAction::triggered, this,
            [this, event] { linkExistingNote(event); });
    if (calendar::isLocalEvent(event) && !event.removedAt) {
        menu.addSeparator();
        connect(menu.addAction(tr("Edit Event…")), &QAction::triggered, this, [this, event] { editEvent(event); });
        connect(menu.addAction(tr("Delete Event")), &QAction::triggered, this,
                [this, event] { m_service->deleteLocalEvent(event); });
    }
    menu.exec(row->mapToGlobal(position));
}

void CalendarWindow::createNoteFor(const calendar::Event &event)
{
    if (const std::optional<store::NoteSummary> note = m_service->createMeetingNote(event.key, QString()))
        emit openNoteRequested(note->id);
}

void CalendarWindow::linkExistingNote(const calendar::Event &event)
{
    NotePickerDialog dialog(m_service->library(), tr("Link “%1” to a Note").arg(event.title), this);
    if (dialog.exec() == QDialog::Accepted && !dialog.chosenNoteId().isEmpty())
        m_service->linkNote(event.key, dialog.chosenNoteId());
}

void CalendarWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The rows' link, grey and warning colours are copied from the palette when they are built;
    // a new palette (the light or dark look) builds them again.
    if (event->type() == QEvent::PaletteChange && m_dayWidget)
        rebuildDay();
}

void CalendarWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_dayWidget && (width() < compactBelow) != m_compact)
        rebuildDay();
}

void CalendarWindow::closeEvent(QCloseEvent *event)
{
    QSettings().setValue(geometrySetting, saveGeometry());
    QMainWindow::closeEvent(event);
}

} // namespace velm::app
