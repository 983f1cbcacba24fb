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
#include "platform/clocktime.h"
#include "platform/tooltips.h"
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
#include <optional>
#include <tuple>

namespace velm::app {

namespace {

const QString geometrySetting = QStringLiteral("calendar/geometry");
const QString neutralColor = QStringLiteral("#8E8E93");
constexpr int compactBelow = 760;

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
    box->setToolTip(plainToolTip((checked ? QCoreApplication::translate("velm::app::CalendarWindow", "Hide %1")
                                          : QCoreApplication::translate("velm::app::CalendarWindow", "Show %1"))
                                     .arg(text)));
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
    using QWidget::QWidget;

    void setColor(const QColor &color)
    {
        if (color == m_color)
            return;
        m_color = color;
        update();
    }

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

constexpr QPalette::ColorRole textRoles[] = {QPalette::WindowText, QPalette::ButtonText, QPalette::Text};

// Gives the widget's text the colour in every state, as a style sheet's "color:" would. A widget
// that already has it is left alone: setting a palette repolishes and repaints it.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    bool same = widget->testAttribute(Qt::WA_SetPalette);
    for (QPalette::ColorRole role : textRoles) {
        for (int group = 0; same && group < QPalette::NColorGroups; ++group) {
            const auto colorGroup = QPalette::ColorGroup(group);
            same = palette.isBrushSet(colorGroup, role) && palette.color(colorGroup, role) == color;
        }
    }
    if (same)
        return;
    for (QPalette::ColorRole role : textRoles)
        palette.setColor(role, color);
    widget->setPalette(palette);
}

// Takes a colour set by setTextColor away again: the widget inherits its palette, as a new one does.
void clearTextColor(QWidget *widget)
{
    if (widget->testAttribute(Qt::WA_SetPalette))
        widget->setPalette(QPalette());
}

void setLabelText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

void setButtonText(QAbstractButton *button, const QString &text)
{
    if (button->text() != text)
        button->setText(text);
}

void setToolTipText(QWidget *widget, const QString &text)
{
    if (widget->toolTip() != text)
        widget->setToolTip(text);
}

void setAccessibleText(QWidget *widget, const QString &text)
{
    if (widget->accessibleName() != text)
        widget->setAccessibleName(text);
}

// An event row and the parts a fill sets, with the event it shows now. Its click and menu act on
// that event, so the row's connections outlive the events it shows.
class EventRow : public ClickableRow {
public:
    using ClickableRow::ClickableRow;
    calendar::Event event;
    ColorBar *bar = nullptr;
    QLabel *time = nullptr;
    QLabel *title = nullptr;
    QLabel *details = nullptr;
};

// A task row and its parts, with the task it shows now and whether that task was completed when
// the row was filled. The time, "Overdue", priority and flag are there only for a task that has
// them, as in a row built for that task alone.
class TaskRow : public QWidget {
public:
    using QWidget::QWidget;
    payload::Task task;
    bool completed = false;
    QHBoxLayout *layout = nullptr;
    QCheckBox *check = nullptr;
    QLabel *time = nullptr;
    QPushButton *title = nullptr;
    QLabel *overdue = nullptr;
    QLabel *priority = nullptr;
    QLabel *flag = nullptr;
    QPushButton *note = nullptr;
    // What the note button's text was elided from, and at which width and font.
    QString elidedTitle;
    int elidedWidth = -1;
    QFont elidedFont;
    // The titles and state the row's spoken texts and tool tip were last written for.
    std::optional<std::tuple<QString, QString, bool>> namedFor;

    // Makes the optional part exist or not: a new one goes into the layout and among the row's
    // children right before `before`, where a row built anew would have it (screen readers list
    // a row's parts in the order of its children); one no longer needed is hidden and deleted.
    template <typename Make>
    QLabel *ensurePart(QLabel *&part, bool wanted, QWidget *before, Make make)
    {
        if (wanted && !part) {
            part = make();
            layout->insertWidget(layout->indexOf(before), part);
            part->stackUnder(before);
        } else if (!wanted && part) {
            layout->removeWidget(part);
            part->setObjectName(QString());
            part->hide();
            part->deleteLater();
            part = nullptr;
        }
        return part;
    }
};

// The widgets of one kind that the day list keeps between rebuilds: a rebuild takes them in
// order and fills them again; those it did not take are hidden and deleted.
template <typename W>
class RowPool {
public:
    // The next kept widget, or null when every one is taken.
    W *next() { return m_used < m_widgets.size() ? m_widgets.at(m_used++) : nullptr; }
    W *keep(W *widget)
    {
        m_widgets.append(widget);
        ++m_used;
        return widget;
    }
    // Lets go of the widgets this rebuild did not take, and starts the next rebuild.
    void release()
    {
        for (qsizetype i = m_used; i < m_widgets.size(); ++i) {
            m_widgets.at(i)->hide();
            m_widgets.at(i)->deleteLater();
        }
        m_widgets.resize(m_used);
        m_used = 0;
    }
    // Lets go of every widget: the next rebuild makes new ones.
    void discard()
    {
        m_used = 0;
        release();
    }
    bool taken(const QWidget *widget) const
    {
        for (qsizetype i = 0; i < m_used; ++i) {
            if (m_widgets.at(i) == widget)
                return true;
        }
        return false;
    }

private:
    QList<W *> m_widgets;
    qsizetype m_used = 0;
};

} // namespace

// A rebuild fills the kept widgets of each kind in list order and notes the order they show in;
// the error row alone is made anew each time it shows.
struct CalendarWindow::DayRows {
    RowPool<EventRow> events;
    RowPool<TaskRow> tasks;
    RowPool<QLabel> headers;
    RowPool<QLabel> markers;
    RowPool<QLabel> empty;
    QPointer<QWidget> error;
    // The list's font when the kept widgets were made: headers size their font from it.
    QFont font;
    QList<QWidget *> order;
    // The task rows' buttons and boxes in list order, the order Tab takes them in.
    QList<QWidget *> focusOrder;

    void discard()
    {
        events.discard();
        tasks.discard();
        headers.discard();
        markers.discard();
        empty.discard();
    }
};

QLabel *scheduleSectionLabel(const QString &text, QWidget *parent)
{
    QLabel *label = sectionLabel(text, parent);
    label->setContentsMargins(0, 10, 0, 2);
    return label;
}

CalendarWindow::CalendarWindow(CalendarService *service, TaskCenter *taskCenter, QWidget *parent,
                               CalendarPreferences *preferences)
    : QMainWindow(parent), m_service(service), m_taskCenter(taskCenter),
      m_preferences(preferences ? preferences : new CalendarPreferences(this)), m_rows(std::make_unique<DayRows>())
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
                state = tr("Updated %1").arg(
                    platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(*connection.lastSuccess)));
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
        // Said as Settings says it: a provider without a client isn't coming, it needs one.
        plus->setToolTip(available ? tr("Connect %1").arg(name)
                                   : CalendarService::unavailableReason(provider, false));
        plus->setAccessibleName(tr("Connect %1").arg(name));
        connect(plus, &QToolButton::clicked, this, [this, provider] { connectProvider(provider); });
        rowLayout->addWidget(plus);
        if (!available)
            rowLayout->addWidget(placeholderLabel(CalendarService::unavailableText(), row));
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
    QLabel *header = m_rows->headers.next();
    if (header)
        setLabelText(header, title.toUpper());
    else
        header = m_rows->headers.keep(scheduleSectionLabel(title, m_dayWidget));
    m_rows->order.append(header);
}

void CalendarWindow::addNowMarker()
{
    const QString time = calendar::timeText(m_service->now(), m_service->timeZone(), QLocale());
    QLabel *marker = m_rows->markers.next();
    if (!marker) {
        marker = m_rows->markers.keep(new QLabel(m_dayWidget));
        marker->setObjectName(QStringLiteral("nowMarker"));
        marker->setStyleSheet(
            QStringLiteral("color: #D70015; border-top: 1px solid #D70015; padding-top: 2px; font-weight: 600;"));
    }
    setLabelText(marker, tr("Now %1").arg(time));
    setAccessibleText(marker, tr("Current time, %1").arg(time));
    m_rows->order.append(marker);
}

void CalendarWindow::rebuildDay()
{
    // The rows of the last rebuild are filled again in list order: the list is rebuilt on every
    // reload and every minute for today, mostly with the same rows, and making a row's widgets
    // costs far more than setting their texts.
    DayRows &rows = *m_rows;
    rows.order.clear();
    rows.focusOrder.clear();
    if (rows.error) {
        rows.error->hide();
        rows.error->deleteLater();
    }
    if (m_dayWidget->font() != rows.font) {
        rows.discard();
        rows.font = m_dayWidget->font();
    }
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
        rows.error = row;
        rows.order.append(row);
        placeRows();
        return;
    }

    const bool showEvents = preference(calendar::kEventsPreference);
    const bool showTasks = preference(calendar::kTasksPreference);
    const QTimeZone zone = m_service->timeZone();
    QList<payload::Task> allTasks;
    // The titles of the tasks' notes are read with the tasks: a note the library lost, like a
    // failed reading, leaves its tasks without a title.
    m_noteTitles.clear();
    if (showTasks && m_taskCenter && m_taskCenter->library()) {
        // Only the tasks that can fall on the day are read; dayItems keeps those that do. Each
        // task read costs about as much as the rest of its row, so the timed dues are read for
        // the day itself, widened only where the zone's clock changes nearby.
        try {
            // The range stays while the day and the zone do: the minute timer rebuilds the same day.
            if (!m_dueRange || m_dueRange->day != m_selectedDay || m_dueRange->zone != zone)
                m_dueRange = DueRange{m_selectedDay, zone, store::dayDueRange(m_selectedDay, zone)};
            const auto [from, to] = m_dueRange->instants;
            allTasks = store::tasksDueAround(*m_taskCenter->library(), m_selectedDay.toString(), from, to,
                                             &m_noteTitles);
        } catch (const std::exception &) {
            allTasks.clear();
            m_noteTitles.clear();
        }
    }
    const calendar::DayItems items = calendar::dayItems(m_selectedDay, *events, allTasks, showEvents, showTasks, zone);

    fitTimeColumns(items);

    QStringList keys;
    for (const calendar::Event &event : *events)
        keys.append(event.key);
    const QHash<QString, int> counts = keys.isEmpty() ? QHash<QString, int>() : m_service->linkedNoteCounts(keys);

    const bool isToday = m_selectedDay == today();
    if (items.allDayEvents.isEmpty() && items.timedItems.isEmpty() && items.dayTasks.isEmpty()) {
        QLabel *empty = rows.empty.next();
        if (!empty) {
            empty = rows.empty.keep(placeholderLabel(QString(), m_dayWidget));
            empty->setObjectName(QStringLiteral("dayEmpty"));
            empty->setContentsMargins(10, 12, 0, 12);
            empty->setStyleSheet(QStringLiteral("border-left: 3px solid palette(mid); padding-left: 8px;"));
        }
        setLabelText(empty, calendar::emptyDayText(showEvents, showTasks, isToday));
        rows.order.append(empty);
    }
    if (!items.allDayEvents.isEmpty()) {
        addSection(tr("All Day"));
        for (const calendar::Event &event : items.allDayEvents)
            rows.order.append(eventRow(event, counts.value(event.key, 0)));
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
                rows.order.append(eventRow(*event, counts.value(event->key, 0)));
            else
                rows.order.append(taskRow(std::get<payload::Task>(item)));
        }
        if (marker == items.timedItems.size())
            addNowMarker();
    }
    if (!items.dayTasks.isEmpty()) {
        addSection(tr("Tasks Due"));
        for (const payload::Task &task : items.dayTasks)
            rows.order.append(taskRow(task));
    }
    placeRows();
}

void CalendarWindow::placeRows()
{
    DayRows &rows = *m_rows;
    rows.events.release();
    rows.tasks.release();
    rows.headers.release();
    rows.markers.release();
    rows.empty.release();

    // The layout is laid anew only when the list's widgets or their order changed.
    bool same = m_dayLayout->count() == rows.order.size() + 1;
    for (qsizetype i = 0; same && i < rows.order.size(); ++i)
        same = m_dayLayout->itemAt(int(i))->widget() == rows.order.at(i);
    if (!same) {
        while (QLayoutItem *item = m_dayLayout->takeAt(0))
            delete item;
        for (QWidget *widget : std::as_const(rows.order))
            m_dayLayout->addWidget(widget);
        m_dayLayout->addStretch(1);
    }

    // Rows made anew come last in the window's focus chain, after the side panel that a reload
    // rebuilds first, in list order; kept rows are moved there so that Tab walks the window as
    // it did when every rebuild made new rows.
    if (rows.focusOrder.isEmpty())
        return;
    QWidget *anchor = previousInFocusChain();
    while (anchor != this && (!(anchor->focusPolicy() & Qt::TabFocus) ||
                              rows.tasks.taken(anchor->parentWidget())))
        anchor = anchor->previousInFocusChain();
    if (anchor != this)
        QWidget::setTabOrder(anchor, rows.focusOrder.first());
    for (qsizetype i = 1; i < rows.focusOrder.size(); ++i)
        QWidget::setTabOrder(rows.focusOrder.at(i - 1), rows.focusOrder.at(i));
}

QString CalendarWindow::eventTimeText(const calendar::Event &event) const
{
    const QTimeZone zone = m_service->timeZone();
    return m_compact ? calendar::stackedTimeText(event.time, zone, QLocale())
                     : calendar::shortTimeRangeText(event.time, zone, QLocale());
}

QString CalendarWindow::taskTimeText(const payload::Task &task) const
{
    if (!task.due || task.due->dateOnly)
        return QString();
    // The day's dues are mostly the ones the last rebuild wrote; fitTimeColumns forgets them when
    // the zone or the locale changes.
    auto known = m_taskTimeTexts.constFind(task.due->at);
    if (known == m_taskTimeTexts.cend()) {
        if (m_taskTimeTexts.size() > 1000)
            m_taskTimeTexts.clear();
        known = m_taskTimeTexts.insert(task.due->at, calendar::timeText(task.due->at, m_service->timeZone(), QLocale()));
    }
    return *known;
}

void CalendarWindow::fitTimeColumns(const calendar::DayItems &items)
{
    // The columns keep their set widths unless a time of the day needs more: "11:00 AM–11:30 AM"
    // is wider than 112 px in some fonts, and a cut time reads as another time. All rows of a
    // kind share one width so that their titles still line up.
    const QFont listFont = m_dayWidget->font();
    if (listFont != m_timeTextFont) {
        m_timeTextWidths.clear();
        m_timeTextFont = listFont;
    }
    const QLocale locale;
    const QTimeZone zone = m_service->timeZone();
    if (locale != m_taskTimeLocale || zone != m_taskTimeZone) {
        m_taskTimeTexts.clear();
        m_taskTimeLocale = locale;
        m_taskTimeZone = zone;
    }
    const QFontMetrics metrics(listFont);
    m_eventTimeTexts.clear();
    // Most of a day's times are the ones the last rebuild measured.
    const auto needed = [&](const QString &text) {
        if (text.isEmpty())
            return 0;
        auto known = m_timeTextWidths.constFind(text);
        if (known == m_timeTextWidths.cend()) {
            if (m_timeTextWidths.size() > 1000)
                m_timeTextWidths.clear();
            known = m_timeTextWidths.insert(text, metrics.boundingRect(QRect(), Qt::AlignLeft, text).width() + 2);
        }
        return *known;
    };
    const auto fitEvent = [&](const calendar::Event &event) {
        const QString text = eventTimeText(event);
        m_eventTimeTexts.insert(event.key, text);
        m_eventTimeWidth = std::max(m_eventTimeWidth, needed(text));
    };
    m_eventTimeWidth = m_compact ? 76 : 112;
    m_taskTimeWidth = m_compact ? 52 : 88;
    for (const calendar::Event &event : items.allDayEvents)
        fitEvent(event);
    // The tasks due on the day without a time have no time text.
    for (const calendar::AgendaItem &item : items.timedItems) {
        if (const auto *event = std::get_if<calendar::Event>(&item))
            fitEvent(*event);
        else
            m_taskTimeWidth = std::max(m_taskTimeWidth, needed(taskTimeText(std::get<payload::Task>(item))));
    }
}

QWidget *CalendarWindow::eventRow(const calendar::Event &event, int linkedNotes)
{
    EventRow *row = m_rows->events.next();
    if (!row) {
        row = m_rows->events.keep(new EventRow(m_dayWidget));
        row->setObjectName(QStringLiteral("eventRow"));
        row->setCursor(Qt::PointingHandCursor);
        row->setToolTip(tr("Shows the event's details"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        row->bar = new ColorBar(row);
        row->bar->setObjectName(QStringLiteral("colorBar"));
        row->bar->setFixedWidth(4);
        row->bar->setMinimumHeight(34);
        layout->addWidget(row->bar);
        row->time = placeholderLabel(QString(), row);
        row->time->setObjectName(QStringLiteral("rowTime"));
        row->time->setWordWrap(false);
        layout->addWidget(row->time);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        row->title = new QLabel(row);
        row->title->setObjectName(QStringLiteral("rowTitle"));
        row->title->setTextFormat(Qt::PlainText);
        row->title->setWordWrap(true);
        QFont titleFont = row->title->font();
        titleFont.setWeight(QFont::Medium);
        titleFont.setStrikeOut(false);
        row->title->setFont(titleFont);
        texts->addWidget(row->title);
        row->details = placeholderLabel(QString(), row);
        row->details->setObjectName(QStringLiteral("rowDetails"));
        texts->addWidget(row->details);
        layout->addLayout(texts, 1);
        // Made once per row: they act on the event the row shows when they fire.
        row->click = [this, row](const QPoint &) {
            const calendar::Event shown = row->event;
            showEventDetails(shown);
        };
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QWidget::customContextMenuRequested, this, [this, row](const QPoint &position) {
            const calendar::Event shown = row->event;
            showEventMenu(row, shown, position);
        });
    }
    row->event = event;

    const bool local = calendar::isLocalEvent(event);
    const std::optional<calendar::CalendarInfo> info = m_service->calendarOf(event);
    row->bar->setColor(barColorOf(info));

    const QTimeZone zone = m_service->timeZone();
    const QLocale locale;
    const auto time = m_eventTimeTexts.constFind(event.key);
    setLabelText(row->time, time != m_eventTimeTexts.cend() ? *time : eventTimeText(event));
    row->time->setFixedWidth(m_eventTimeWidth);

    const QString title = event.title.isEmpty() ? tr("Untitled event") : event.title;
    setLabelText(row->title, title);
    const bool struck = event.status == calendar::EventStatus::cancelled;
    if (row->title->font().strikeOut() != struck) {
        QFont titleFont = row->title->font();
        titleFont.setStrikeOut(struck);
        row->title->setFont(titleFont);
    }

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
    setLabelText(row->details, parts.join(QStringLiteral(" · ")));

    setAccessibleText(row, tr("%1, %2").arg(title, calendar::timeRangeText(event.time, zone, locale)));
    return row;
}

QWidget *CalendarWindow::taskRow(const payload::Task &task)
{
    TaskRow *row = m_rows->tasks.next();
    if (!row) {
        row = m_rows->tasks.keep(new TaskRow(m_dayWidget));
        row->setObjectName(QStringLiteral("taskRow"));
        row->layout = new QHBoxLayout(row);
        row->layout->setContentsMargins(4, 2, 0, 2);
        row->check = new QCheckBox(row);
        row->layout->addWidget(row->check);
        row->title = new TitleButton(row);
        row->title->setObjectName(QStringLiteral("taskTitle"));
        row->title->setFlat(true);
        row->title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->title->setMinimumWidth(80);
        row->title->setToolTip(tr("Show the task's details"));
        row->layout->addWidget(row->title, 1);
        row->note = new QPushButton(row);
        row->note->setObjectName(QStringLiteral("taskNote"));
        row->note->setFlat(true);
        row->layout->addWidget(row->note);
        // Made once per row: they act on the task the row shows when they fire.
        connect(row->check, &QCheckBox::clicked, this, [this, row] {
            const payload::Task shown = row->task;
            toggleTask(shown, row->completed);
        });
        connect(row->title, &QPushButton::clicked, this, [this, row] {
            const QString id = row->task.id;
            emit taskDetailsRequested(id);
        });
        connect(row->note, &QPushButton::clicked, this, [this, row] {
            const QString noteId = row->task.noteId;
            const QString id = row->task.id;
            emit openTaskRequested(noteId, id);
        });
    }
    const bool completed = task.status == u"completed";
    row->task = task;
    row->completed = completed;

    row->check->setChecked(completed);

    // The optional parts from the right, so that each goes in before one already in place.
    if (QLabel *flag = row->ensurePart(row->flag, task.flagged, row->note, [row] {
            auto *label = new QLabel(QStringLiteral("\u2691"), row);
            label->setObjectName(QStringLiteral("taskFlag"));
            setTextColor(label, QColor(0xF0, 0x9A, 0x37));
            return label;
        }))
        setAccessibleText(flag, tr("Flagged"));
    QWidget *afterPriority = row->flag ? static_cast<QWidget *>(row->flag) : row->note;
    if (QLabel *priority = row->ensurePart(row->priority, task.priority.has_value(), afterPriority,
                                           [row] { return placeholderLabel(QString(), row); }))
        setLabelText(priority, tasks::priorityLabel(*task.priority));
    QWidget *afterOverdue = row->priority ? static_cast<QWidget *>(row->priority) : afterPriority;
    const bool overdue = task.due && !completed && task.due->isBefore(m_service->now());
    if (QLabel *label = row->ensurePart(row->overdue, overdue, afterOverdue, [this, row] {
            auto *made = new QLabel(tr("Overdue"), row);
            made->setObjectName(QStringLiteral("overdue"));
            setTextColor(made, QColor(0xD7, 0x00, 0x15));
            return made;
        }))
        setLabelText(label, tr("Overdue"));
    if (QLabel *time = row->ensurePart(row->time, task.due && !task.due->dateOnly, row->title, [row] {
            QLabel *made = placeholderLabel(QString(), row);
            made->setObjectName(QStringLiteral("rowTime"));
            made->setWordWrap(false);
            return made;
        })) {
        setLabelText(time, taskTimeText(task));
        time->setFixedWidth(m_taskTimeWidth);
    }

    setButtonText(row->title, mnemonicSafe(task.title.isEmpty() ? tr("Untitled task") : task.title));
    if (completed)
        setTextColor(row->title, QGuiApplication::palette().color(QPalette::Mid));
    else
        clearTextColor(row->title);

    QString noteTitle = m_noteTitles.value(task.noteId);
    if (noteTitle.isEmpty())
        noteTitle = tr("Untitled");
    // Eliding shapes the whole title; a row that shows the same title at the same width keeps
    // the text it has.
    const QFont windowFont = font();
    const int elideWidth = m_compact ? 110 : 200;
    if (row->elidedTitle != noteTitle || row->elidedWidth != elideWidth || row->elidedFont != windowFont) {
        const QString elided = QFontMetrics(windowFont).elidedText(noteTitle, Qt::ElideRight, elideWidth);
        setButtonText(row->note, mnemonicSafe(elided));
        row->elidedTitle = noteTitle;
        row->elidedWidth = elideWidth;
        row->elidedFont = windowFont;
    }
    // "palette(link)" in a style sheet is the application's link colour.
    setTextColor(row->note, QGuiApplication::palette().color(QPalette::Link));
    // Most rebuilds show a row the same task as before: its texts are only made when they change.
    auto namedFor = std::make_tuple(task.title, noteTitle, completed);
    if (row->namedFor != namedFor) {
        setAccessibleText(row->check,
                          completed ? tr("Reopen %1").arg(task.title) : tr("Complete %1").arg(task.title));
        setToolTipText(row->note, plainToolTip(tr("Open “%1” at this task").arg(noteTitle)));
        setAccessibleText(row->note, tr("Open note %1").arg(noteTitle));
        row->namedFor = std::move(namedFor);
    }

    m_rows->focusOrder << row->check << row->title << row->note;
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
    // a new palette (the light or dark look) builds them again, as new widgets: under a style
    // sheet a kept widget would go on showing the colours its sheet gave it under the old one.
    if (event->type() == QEvent::PaletteChange && m_dayWidget) {
        m_rows->discard();
        rebuildDay();
    }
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
