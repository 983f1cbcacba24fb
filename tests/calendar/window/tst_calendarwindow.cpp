// The calendar window as a user works it: the day list's sections, marker and empty texts, event
// and task rows with their popup and menu, paging days, the side panel and the Show menu, the
// status line, undo, resizing and the saved geometry.

#include "calendarfixture.h"

#include "calendar/service/widgets/calendarwidgets.h"
#include "calendar/service/widgets/eventdetailspopup.h"
#include "calendar/service/widgets/localeventdialog.h"
#include "calendar/service/widgets/minimonth.h"
#include "calendar/window/calendarpreferences.h"
#include "calendar/window/calendarwindow.h"
#include "document/ids.h"
#include "document/zones.h"
#include "store/core/library.h"
#include "store/tasks/daytasks.h"
#include "calendar/agenda.h"
#include "calendar/localevents.h"
#include "tasks/center/taskcenter.h"
#include "document/timecodec.h"
#include "store/core/keptstatements.h"
#include "store/core/nativerows.h"
#include "store/core/statements.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "platform/tooltips.h"
#include "tests/tooltips.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QImage>
#include <QPointer>
#include <QTimeZone>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QSqlQuery>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace tst_calendarwindow {

using namespace velm;
using testing::berlinTime;
using testing::CalendarFixture;
using testing::fixtureDay;

namespace {

// The zone in which these tests give most task dues and connected events. The Python oracle gets
// the same name as its zone argument, so both sides cut days at the same midnights.
const QString berlin = QStringLiteral("Europe/Berlin");

// Finds the list by object name on each call, so the layout is the window's current one. The
// result of findChild is used unchecked: the window must have built its day list before any helper
// is called.
QLayout *dayLayout(app::CalendarWindow &window)
{
    return window.findChild<QWidget *>(QStringLiteral("dayList"))->layout();
}

// The day list as words: headers as they show, "now" for the marker, "event:" or "task:" and
// the title of a row, the text of any other label.
QStringList outline(app::CalendarWindow &window)
{
    // Walks the layout rather than the child list, because the layout holds the order the user
    // sees and leaves out widgets that were taken off the list. With a clock at 10:00, Breakfast
    // at 8:00 and Lunch at 12:30 the result is event:Breakfast, now, event:Lunch.
    QStringList out;
    QLayout *layout = dayLayout(window);
    for (int i = 0; i < layout->count(); ++i) {
        // An item without a widget is a spacer or a stretch. It has no words, so it is passed over
        // here, while describedDay records it.
        QWidget *w = layout->itemAt(i)->widget();
        if (!w)
            continue;
        // The object names are asked first and the plain QLabel comes last, so a named part that
        // happens to be a label is still reported by its role and not by its text.
        if (w->objectName() == u"nowMarker")
            out.append(QStringLiteral("now"));
        else if (w->objectName() == u"eventRow")
            out.append(QStringLiteral("event:") + w->findChild<QLabel *>(QStringLiteral("rowTitle"))->text());
        else if (w->objectName() == u"taskRow")
            out.append(QStringLiteral("task:") + w->findChild<QPushButton *>(QStringLiteral("taskTitle"))->text());
        else if (w->objectName() == u"dayError")
            out.append(QStringLiteral("error"));
        else if (auto *label = qobject_cast<QLabel *>(w))
            out.append(label->text());
    }
    return out;
}

// Finds a row by its kind and its title as shown, so an event without a title is found as Untitled
// event. The first match in list order wins when titles repeat, and null means that no such row is
// listed; several tests count on that null to show that a row has gone.
QWidget *row(app::CalendarWindow &window, const QString &name, const QString &title)
{
    QLayout *layout = dayLayout(window);
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        // The name is compared before the title child is looked up. Headers, the marker and the
        // other kind of row have no such child, and the short circuit keeps the null result of
        // findChild from being used.
        if (w && w->objectName() == name &&
            ((name == u"eventRow" && w->findChild<QLabel *>(QStringLiteral("rowTitle"))->text() == title) ||
             (name == u"taskRow" && w->findChild<QPushButton *>(QStringLiteral("taskTitle"))->text() == title)))
            return w;
    }
    return nullptr;
}

// Searches all descendants, hidden ones included, for an exact match of either the text or the
// accessible name, which also finds buttons that show only an icon. The first match is returned,
// or null, and callers use that null to check that a button is absent.
QAbstractButton *buttonNamed(QWidget *parent, const QString &text)
{
    for (QAbstractButton *b : parent->findChildren<QAbstractButton *>()) {
        if (b->text() == text || b->accessibleName() == text)
            return b;
    }
    return nullptr;
}

// Searches the whole window, task rows included, so the text has to be one that only the side
// panel's box carries. Call it again after each click or change instead of keeping the pointer,
// since the panel may have been rebuilt with new boxes.
QCheckBox *sideCheck(app::CalendarWindow &window, const QString &text)
{
    // A rebuilt panel's boxes show once the event loop has run.
    QCoreApplication::processEvents();
    // isHidden is true for a box that was hidden by hand and for one that has not been shown yet.
    // Skipping both leaves the box the user can click, even if an older one with the same text
    // still exists.
    for (QCheckBox *box : window.findChildren<QCheckBox *>()) {
        if (!box->isHidden() && box->text() == text)
            return box;
    }
    return nullptr;
}

payload::Task task(const QString &noteId, const QString &title, const tasks::TaskDate &due)
{
    // The task gets a new id and the fixture's noon as its time, and is only built here: the
    // caller inserts it or hands it to a command. The note id is not checked, which lets tests
    // pass the id of a note that does not exist.
    payload::Task t(noteId, ids::newId(), title, testing::fixtureNoon());
    t.due = due;
    return t;
}

// Runs the function on the next modal window or popup that opens.
void whenOpened(std::function<void(QWidget *)> act)
{
    // Call this before the step that opens the window. Menus and dialogs run their own event loop,
    // so the opening call does not return until they close; the timer keeps firing inside that
    // loop and gives the function its chance. Whatever the function captures by reference must
    // live until then, and something must really open, since the timer polls until it finds a
    // window.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        // The popup is asked for first, because a popup that opens over a modal dialog is the one
        // that takes the input.
        QWidget *w = QApplication::activePopupWidget();
        if (!w)
            w = QApplication::activeModalWidget();
        if (!w)
            return;
        // Stopped before the function runs, since the function may itself spin the event loop and
        // a second tick would act on the same window again. The deletion is deferred because this
        // code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}


// Reads the library file with Python's sqlite3 and zoneinfo and lists, for each "YYYY-MM-DD" line
// of input, what falls on that day in the zone: "allday|title", "timed|event|title" or
// "timed|task|title", and "due|title", in the order a day shows them, then "end".
const char dayOracle[] = R"PY(
import sqlite3, sys, datetime
from zoneinfo import ZoneInfo
path, zone = sys.argv[1], ZoneInfo(sys.argv[2])
db = sqlite3.connect('file:' + path + '?mode=ro', uri=True)
def ms(text):
    return int(datetime.datetime.fromisoformat(text.replace('Z', '+00:00')).timestamp() * 1000)
def midnight(day):
    d = datetime.datetime(day.year, day.month, day.day, tzinfo=zone)
    return int(d.timestamp() * 1000)
events = []
for row in db.execute("SELECT 'local/velmora/' || id, title, all_day, start_at, end_at, start_date, end_date "
                      "FROM local_events WHERE deleted_at IS NULL"):
    events.append(row)
for row in db.execute("SELECT e.key, e.title, e.all_day, e.start_at, e.end_at, e.start_date, e.end_date "
                      "FROM calendar_events e JOIN calendars c ON c.connection_id = e.connection_id "
                      "AND c.calendar_id = e.calendar_id WHERE c.selected = 1"):
    events.append(row)
tasks = list(db.execute("SELECT id, title, status, priority, due_kind, due_date, due_at FROM tasks "
                        "WHERE deleted_at IS NULL AND status <> 'canceled' AND due_kind IS NOT NULL"))
rank = {'high': 2, 'medium': 1, 'low': 0}
for line in sys.stdin:
    day = datetime.date.fromisoformat(line.strip())
    start, end = midnight(day), midnight(day + datetime.timedelta(days=1))
    allday, timed, due = [], [], []
    for key, title, all_day, s_at, e_at, s_date, e_date in events:
        if all_day:
            first = datetime.date.fromisoformat(s_date)
            last = max(datetime.date.fromisoformat(e_date), first + datetime.timedelta(days=1))
            if midnight(first) < end and start < midnight(last):
                allday.append((title, key))
        else:
            s, e = ms(s_at), ms(e_at)
            if s < end and start < max(e, s + 1000):
                timed.append((s, 0, title, 'event:' + key))
    for tid, title, status, priority, kind, due_date, due_at in tasks:
        if kind == 'date':
            if due_date == day.isoformat():
                due.append((status == 'completed', -rank.get(priority, -1), title, tid))
        else:
            at = ms(due_at)
            local = datetime.datetime.fromtimestamp(at / 1000, tz=zone).date()
            if local == day:
                timed.append((at, 1, title, 'task:' + tid))
    for title, key in sorted(allday):
        print('allday|' + title)
    for at, kind, title, key in sorted(timed):
        print('timed|' + ('event' if kind == 0 else 'task') + '|' + title)
    for item in sorted(due):
        print('due|' + item[2])
    print('end')
)PY";

// What the day list shows of its rows, in order: an event row as "event:" and its title; a task
// row as "task:" and the ids its title and note buttons hand on when clicked, then its check
// state and its note button's text, tooltip and accessible name.
QStringList shownRows(app::CalendarWindow &window)
{
    // Clicks the real buttons and reads what the window's signals carry, so a row wired to the
    // wrong task shows up even when its texts are right. The clicks move the focus, so drawing
    // comparisons have to come before this call.
    QStringList out;
    QSignalSpy details(&window, &app::CalendarWindow::taskDetailsRequested);
    QSignalSpy open(&window, &app::CalendarWindow::openTaskRequested);
    QLayout *layout = dayLayout(window);
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        if (w && w->objectName() == u"eventRow") {
            out.append(QStringLiteral("event:") + w->findChild<QLabel *>(QStringLiteral("rowTitle"))->text());
        } else if (w && w->objectName() == u"taskRow") {
            auto *note = w->findChild<QPushButton *>(QStringLiteral("taskNote"));
            QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("taskTitle")), Qt::LeftButton);
            QTest::mouseClick(note, Qt::LeftButton);
            // Exactly one signal of each kind must have arrived. None means the button is not
            // connected, and two mean that a row used again was connected a second time. The
            // returned sentence then fails the caller's comparison and names the reason.
            if (details.size() != 1 || open.size() != 1)
                return {QStringLiteral("a task row's buttons did not answer")};
            // Elements in a braced list are evaluated from left to right, so open.first() reads
            // the note id while the entry is still there and open.takeFirst() then reads the task
            // id and empties the spy for the next row. In a plain function call the order would
            // not be fixed.
            out.append(QStringList{QStringLiteral("task:") + details.takeFirst().at(0).toString(),
                                   open.first().at(0).toString(), open.takeFirst().at(1).toString(),
                                   w->findChild<QCheckBox *>()->isChecked() ? QStringLiteral("done")
                                                                            : QStringLiteral("open"),
                                   note->text(), note->toolTip(), note->accessibleName()}
                           .join(u'|'));
        }
    }
    return out;
}

// The same rows read the plain way: every task of the library sorted onto the day, and each
// task's note title asked of the task center on its own.
QStringList plainRows(CalendarFixture &f, app::TaskCenter &center, const tasks::LocalDate &day, bool compact,
                      const QFont &font)
{
    // The zone is asked of the service and not taken as Berlin, because one test changes it after
    // the day was shown and the plain reading must cut the day at the same midnights.
    const QTimeZone zone = f.service().timeZone();
    const calendar::DayItems items =
        calendar::dayItems(day, *f.service().eventsOn(day), f.library().tasks(), true, true, zone);
    // Builds the same seven fields in the same order as shownRows: the id from the title button,
    // the note id and task id from the note button, the check state, then text, tool tip and
    // accessible name. Change one of the two helpers and the other has to follow.
    const auto taskLine = [&](const payload::Task &t) {
        QString title = center.noteTitle(t.noteId).value_or(QString());
        // A note that is lost and a note with an empty title both end up here with an empty
        // string, so both read as Untitled in the button, the tool tip and the accessible name.
        if (title.isEmpty())
            title = QStringLiteral("Untitled");
        // The text is cut to 110 pixels in a compact window and 200 in a wide one, measured in the
        // font given. The ampersand is doubled only afterwards: measured before, the extra sign
        // would take up width that the button never shows. So a cut title of Plans & ideas becomes
        // Plans && ideas as button text, while tool tip and accessible name keep the whole title.
        const QString elided = QFontMetrics(font).elidedText(title, Qt::ElideRight, compact ? 110 : 200);
        return QStringList{QStringLiteral("task:") + t.id, t.noteId, t.id,
                           t.status == u"completed" ? QStringLiteral("done") : QStringLiteral("open"),
                           QString(elided).replace(u'&', QStringLiteral("&&")),
                           velm::app::plainToolTip(QStringLiteral("Open \u201C%1\u201D at this task").arg(title)),
                           QStringLiteral("Open note %1").arg(title)}
            .join(u'|');
    };
    const auto eventLine = [](const calendar::Event &e) {
        return QStringLiteral("event:") + (e.title.isEmpty() ? QStringLiteral("Untitled event") : e.title);
    };
    // The three loops run in the order of the day's sections: all-day events, timed items with
    // events and tasks mixed, then tasks due on the date. The lists are compared whole, so the
    // order counts as much as the words.
    QStringList out;
    for (const calendar::Event &e : items.allDayEvents)
        out.append(eventLine(e));
    for (const calendar::AgendaItem &item : items.timedItems) {
        // An agenda item holds either an event or a task, so whatever is not an event is read as a
        // task.
        if (const auto *e = std::get_if<calendar::Event>(&item))
            out.append(eventLine(*e));
        else
            out.append(taskLine(std::get<payload::Task>(item)));
    }
    for (const payload::Task &t : items.dayTasks)
        out.append(taskLine(t));
    return out;
}

// Takes the day list's shared styling away and gives its widgets the style sheets that each row
// once carried on its own, so that the list can be drawn both ways and compared. barColors are
// the event rows' calendar colours in list order.
void styleRowsOneByOne(app::CalendarWindow &window, const QStringList &barColors)
{
    // This changes the window's rows for good, so it must be the last thing done to their look:
    // later rebuilds of the same list would meet widgets that the window did not make.
    QWidget *list = window.findChild<QWidget *>(QStringLiteral("dayList"));
    list->setStyleSheet(QString());
    QLayout *layout = list->layout();
    // Counts event rows only, so barColors must hold one colour per event row, all-day events
    // first and then timed ones, with nothing for task rows. An index past its end gives an empty
    // text from value().
    qsizetype bar = 0;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        if (!w)
            continue;
        // A default palette has no role set of its own, so the children fall back to what they
        // inherit. Without this the colours given by the shared styling would remain and hide a
        // difference from the sheets set below.
        for (QWidget *child : w->findChildren<QWidget *>())
            child->setPalette(QPalette());
        if (w->objectName() == u"eventRow") {
            // The bar as a plain widget that its own sheet colours, in the drawn bar's place.
            QWidget *drawn = w->findChild<QWidget *>(QStringLiteral("colorBar"));
            // Given the fixed width of 4 and the least height of 34 so that the layout places the
            // new bar where the drawn one was. A pixel more or less would move the rest of the row
            // and fail the image comparison.
            auto *plain = new QWidget(w);
            plain->setFixedWidth(4);
            plain->setMinimumHeight(34);
            plain->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(barColors.value(bar++)));
            // replaceWidget hands back the layout item of the old widget, which now belongs to the
            // caller and is deleted here. It does not delete the old widget itself, so the next
            // line does.
            delete w->layout()->replaceWidget(drawn, plain);
            delete drawn;
        } else if (w->objectName() == u"taskRow") {
            // Read from the check box, because the grey of a finished task's title has to be
            // written into the new button's own sheet.
            const bool completed = w->findChild<QCheckBox *>()->isChecked();
            // The title as a plain push button that its own sheet aligns, in the drawn title's
            // place; a click on it clicks the drawn one, which the row connected.
            auto *drawn = w->findChild<QPushButton *>(QStringLiteral("taskTitle"));
            auto *plain = new QPushButton(drawn->text(), w);
            plain->setFlat(true);
            // With an ignored horizontal size and a least width of 80 the title takes the room
            // that is left and does not ask for the width of its text, so long titles do not push
            // the note button aside.
            plain->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            plain->setMinimumWidth(80);
            plain->setToolTip(drawn->toolTip());
            plain->setStyleSheet(QStringLiteral("text-align: left;") +
                                 (completed ? QStringLiteral("color: palette(mid);") : QString()));
            QObject::connect(plain, &QPushButton::clicked, drawn, &QPushButton::click);
            delete w->layout()->replaceWidget(drawn, plain);
            // Hidden and not deleted, since the row's connection hangs on this button and the new
            // one only forwards its click. Its name is cleared before the new button takes it;
            // with two buttons of one name findChild could return the hidden one and a mouse click
            // would go nowhere.
            drawn->hide();
            drawn->setObjectName(QString());
            plain->setObjectName(QStringLiteral("taskTitle"));
            w->findChild<QPushButton *>(QStringLiteral("taskNote"))
                ->setStyleSheet(QStringLiteral("color: palette(link);"));
            // These labels are told apart by their text. They are present only on rows that are
            // overdue or flagged, so a row may pass through here without a match.
            for (QLabel *label : w->findChildren<QLabel *>()) {
                if (label->text() == u"Overdue")
                    label->setStyleSheet(QStringLiteral("color: #D70015;"));
                else if (label->text() == QStringLiteral("\u2691"))
                    label->setStyleSheet(QStringLiteral("color: #F09A37;"));
            }
        }
    }
    // Lets the new widgets be shown, polished and laid out before the caller draws the list.
    QCoreApplication::processEvents();
}

// Lets resizes, layouts and the scroll bar that follows them come to rest.
void settle()
{
    // One pass is not enough: deleting old rows posts a layout, the layout may show or hide the
    // scroll bar, and that changes the width and posts another layout. Five rounds of 10 ms give
    // these steps time to follow each other. The deferred deletions are sent by hand, so old rows
    // are gone before the list is drawn or described.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(10);
    }
}

// Holds a shown window together with the objects it is given as plain pointers. The fixture is
// only referred to and must outlive this object.
struct Window {
    explicit Window(CalendarFixture &f, bool withTasks = true)
    {
        // Without tasks the center stays null and the window is built with a null pointer, which
        // is the case withoutTaskCenter looks at.
        if (withTasks) {
            center = std::make_unique<app::TaskCenter>(&f.library());
            // The clock is read through the reference on every call, so a later change of f.clock
            // reaches the task center at once. freshWindow depends on that when it sets the clock
            // back after opening.
            center->setClock([&f] { return f.clock; });
        }
        window = std::make_unique<app::CalendarWindow>(&f.service(), center.get(), nullptr, &preferences);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Members are destroyed in reverse order: the window first, then the task center, then the
    // preferences. The window holds pointers to the other two, so this order of declaration must
    // stay.
    app::CalendarPreferences preferences;
    std::unique_ptr<app::TaskCenter> center;
    std::unique_ptr<app::CalendarWindow> window;
};

// A window that makes every row of the day anew: it opens years after the fixture's day, where
// nothing is listed, and is then turned to the day. Opening there asks the service for nothing
// (the day lies in its window), so no other window hears of it.
std::unique_ptr<Window> freshWindow(CalendarFixture &f, const tasks::LocalDate &day, int width, const QString &sheet)
{
    // The clock moves only while the window is being built. 3650 days further on there is nothing
    // to list, so no row is made; the clock is back before the day is shown, and texts such as
    // Overdue and the now marker come from the same time as in the window compared with.
    const qint64 clock = f.clock;
    f.clock += 3650LL * 86400000;
    auto w = std::make_unique<Window>(f);
    f.clock = clock;
    // The sheet goes on before the day is shown, so the new rows are made and measured under it,
    // as the rows of the other window were.
    if (!sheet.isEmpty())
        w->window->setStyleSheet(sheet);
    w->window->resize(width, 680);
    // The layout follows a resize only through the event loop. Showing the day before compact()
    // has settled would build rows for one width and then turn them into the other, and the window
    // would no longer be one that made each row once. 760 pixels is the border: 700 is compact,
    // 1000 is wide.
    if (!QTest::qWaitFor([&] { return w->window->compact() == (width < 760); }, 2000))
        qWarning("the fresh window kept its width");
    // The first showing of a day that has items, so each row comes into being here for the item it
    // shows.
    w->window->showDay(day);
    return w;
}

// What the widget and each of its shown children show, a line each and in the order of the
// children (the order screen readers read): class and name, texts, tool tip, accessible name,
// check and enabled state, font, text colour, place and size.
void describe(QWidget *widget, int depth, QStringList &out)
{
    // Goes down the tree depth first and writes a parent before its children, each level indented
    // by one more space. Comparing two such lists therefore compares structure and order as well
    // as contents, and the first line that differs names the widget.
    QString text;
    if (auto *label = qobject_cast<QLabel *>(widget))
        text = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        text = button->text() + (button->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"));
    // The colour is the one the widget's own foreground role gives, so a row that kept the grey or
    // the link colour of an earlier item differs even if its text is right. Position is relative
    // to the parent, so one shifted row does not change the lines of its children.
    out.append(QStringList{QString(depth, u' ') + QString::fromLatin1(widget->metaObject()->className()),
                           widget->objectName(), text, widget->toolTip(), widget->accessibleName(),
                           widget->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                           widget->font().toString(), widget->palette().color(widget->foregroundRole()).name(),
                           QStringLiteral("%1,%2 %3x%4")
                               .arg(widget->x())
                               .arg(widget->y())
                               .arg(widget->width())
                               .arg(widget->height())}
                   .join(u'|'));
    for (QObject *child : widget->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        // Hidden children count as absent. A row that keeps a part but hides it for this item
        // therefore matches a row that never made the part.
        if (w && !w->isHidden())
            describe(w, depth + 1, out);
    }
}

QStringList describedDay(app::CalendarWindow &window)
{
    // Items without a widget are written as stretch, so a spacer that was lost, doubled or left
    // between rows after a rebuild is noticed too.
    QStringList out;
    QLayout *layout = dayLayout(window);
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget *w = layout->itemAt(i)->widget())
            describe(w, 0, out);
        else
            out.append(QStringLiteral("stretch"));
    }
    return out;
}

// The widgets Tab reaches, in the order it reaches them.
QStringList tabOrder(app::CalendarWindow &window)
{
    // The focus chain is kept apart from the layout: a widget moved in the layout keeps its old
    // place in the chain. Rows used again can therefore look right and still be reached in a wrong
    // order, which this list shows.
    QStringList out;
    QWidget *list = window.findChild<QWidget *>(QStringLiteral("dayList"));
    // The chain is a ring, so the walk ends when it is back at the window. The null check only
    // guards a chain that is broken.
    for (QWidget *w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain()) {
        // Keeps what the Tab key would stop at: shown within the window, enabled, and with the Tab
        // bit in its focus policy. Hidden old rows are still in the chain and are dropped here.
        if (!w->isVisibleTo(&window) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        auto *button = qobject_cast<QAbstractButton *>(w);
        // The last field marks widgets inside the day list, so a button there is not taken for one
        // of the same class and text elsewhere in the window.
        out.append(QStringList{QString::fromLatin1(w->metaObject()->className()), w->objectName(),
                               button ? button->text() : QString(), w->accessibleName(),
                               list->isAncestorOf(w) ? QStringLiteral("day") : QString()}
                       .join(u'|'));
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name and
// _data. Every test builds its own fixture, so no library contents pass from one to the next. The
// application palette and the default locale belong to the whole process, so tests that change
// them put them back with a scope guard.
class TestCalendarWindow : public QObject {
    Q_OBJECT

private slots:
    // The setup is a text searched for words, so timed+due adds the items of both parts and an
    // empty text adds none. Clock times are of the fixture's day; dayOffset moves the clock away
    // from that day, not the day shown.
    void dayListSections_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<qint64>("clock");
        QTest::addColumn<int>("dayOffset");
        QTest::addColumn<QStringList>("expected");
        const qint64 late = berlinTime(23, 0);
        const qint64 early = berlinTime(6, 0);
        QTest::newRow("all past: marker last") << "timed" << late << 0
                                               << QStringList{"event:Breakfast", "event:Lunch", "now"};
        // The marker stands before the first timed item that is still ahead. At 6:00 that is
        // Breakfast at 8:00, at 10:00 it is Lunch at 12:30, and at 23:00 nothing is left, so it
        // comes last.
        QTest::newRow("all ahead: marker first") << "timed" << early << 0
                                                 << QStringList{"now", "event:Breakfast", "event:Lunch"};
        QTest::newRow("between") << "timed" << berlinTime(10, 0) << 0
                                 << QStringList{"event:Breakfast", "now", "event:Lunch"};
        QTest::newRow("another day: no marker") << "timed" << early << -1
                                                << QStringList{"event:Breakfast", "event:Lunch"};
        // The Scheduled header appears only when another section stands beside the timed items; a
        // day with timed items alone has no header. The marker belongs to the timed section and so
        // comes under its header.
        QTest::newRow("all day ahead: marker under Scheduled")
            << "allday+timed" << early << 0
            << QStringList{"ALL DAY", "event:Holiday", "SCHEDULED", "now", "event:Breakfast", "event:Lunch"};
        // The marker needs timed items to stand between, so a day that holds only an all-day event
        // and a dated task has none, even though it is today.
        QTest::newRow("no timed items: no marker") << "allday+due" << late << 0
                                                   << QStringList{"ALL DAY", "event:Holiday", "TASKS DUE", "task:Pay rent"};
        QTest::newRow("timed and due, no all day")
            << "timed+due" << late << 0
            << QStringList{"SCHEDULED", "event:Breakfast", "event:Lunch", "now", "TASKS DUE", "task:Pay rent"};
        // At the same minute the kind decides before the title: sorted by title alone, Aardvark
        // call would come first.
        QTest::newRow("event before task at one minute")
            << "same minute" << late << 0 << QStringList{"event:Zebra talk", "task:Aardvark call", "now"};
        QTest::newRow("empty today") << "" << late << 0 << QStringList{"No events or tasks for today"};
        QTest::newRow("empty other day") << "" << late << 1 << QStringList{"No events or tasks on this day"};
    }
    void dayListSections()
    {
        QFETCH(QString, setup);
        QFETCH(qint64, clock);
        QFETCH(int, dayOffset);
        QFETCH(QStringList, expected);
        CalendarFixture f;
        const tasks::LocalDate day = tasks::addDays(fixtureDay(), dayOffset);
        // The window always shows the fixture's day and the clock moves instead. With an offset of
        // -1 and 6:00 it is 14 June while 15 June is shown, so that day is not today: no marker,
        // and the other empty text.
        f.clock = clock + dayOffset * 86400000LL;
        const QString note = f.addNote(QStringLiteral("Home"));
        if (setup.contains(u"timed")) {
            // Lunch is added before Breakfast, and one is a local event while the other is
            // fetched, so the expected order can come only from sorting both kinds together by
            // start.
            f.addLocal(QStringLiteral("Lunch"), berlinTime(12, 30, fixtureDay()));
            f.addFetched(f.addAccount(), QStringLiteral("Breakfast"), berlinTime(8, 0, fixtureDay()), 1800000);
        }
        if (setup.contains(u"allday"))
            f.addLocalAllDay(QStringLiteral("Holiday"), fixtureDay());
        if (setup.contains(u"due"))
            f.library().insertTask(task(note, QStringLiteral("Pay rent"), tasks::TaskDate::forDay(fixtureDay(), berlin)));
        if (setup == u"same minute") {
            // The task is inserted first and its title sorts first, so neither can be the reason
            // why the event is listed before it.
            f.library().insertTask(
                task(note, QStringLiteral("Aardvark call"), tasks::TaskDate::timed(berlinTime(14, 0), berlin)));
            f.addLocal(QStringLiteral("Zebra talk"), berlinTime(14, 0));
        }
        f.service().reloadConnections();
        Window w(f);
        // Needed for the rows with an offset, whose window opens on the day of the moved clock.
        w.window->showDay(fixtureDay());
        QCOMPARE(outline(*w.window), expected);
        Q_UNUSED(day);
    }

    void dayTasksReadTheSameAsTheWholeList()
    {
        CalendarFixture f;
        const QString note = f.addNote(QStringLiteral("Home"));
        const QTimeZone zone = tasks::timeZone(berlin);
        // Around the autumn change of 2025-10-26 and a plain day; every hour of three days, a few
        // date-only dues, a deleted one, and dues in other zones.
        const tasks::LocalDate change{2025, 10, 26};
        int n = 0;
        // Five days with one dated task and five timed ones each. The timed dues are at 0:30,
        // 5:30, 10:30, 15:30 and 20:30 Berlin time.
        for (int d = -2; d <= 2; ++d) {
            const tasks::LocalDate day = tasks::addDays(change, d);
            f.library().insertTask(task(note, QStringLiteral("day %1").arg(d), tasks::TaskDate::forDay(day, berlin)));
            for (int hour = 0; hour < 24; hour += 5) {
                ++n;
                // The instant is worked out in Berlin time even where Tokyo is recorded, which is
                // the case for each third task. The recorded zone must not change the day on which
                // a task is listed here, since the day is cut in the zone given to dayItems.
                payload::Task t = task(note, QStringLiteral("t%1").arg(n),
                                       tasks::TaskDate::timed(tasks::localTimeToMs(day, hour, 30, zone),
                                                              n % 3 ? berlin : QStringLiteral("Asia/Tokyo")));
                // Hits the 7th, 14th and 21st of the 25 timed tasks, so deleted tasks lie among
                // the others and not only at one end.
                if (n % 7 == 0)
                    t.deletedAt = testing::fixtureNoon();
                f.library().insertTask(t);
            }
        }
        // A task whose note the library lost.
        f.library().insertTask(task(ids::newId(), QStringLiteral("lost note"), tasks::TaskDate::forDay(change, berlin)));
        // The due is taken away after building because the helper always sets one. A task without
        // a due must not come back for any day.
        payload::Task undated = task(note, QStringLiteral("no due"), tasks::TaskDate());
        undated.due.reset();
        f.library().insertTask(undated);
        // Tasks of every status, and of owners other than this PC's (shared notes), fall on the
        // day as well.
        store::execute(f.library().database(),
                       QStringLiteral("UPDATE tasks SET status = CASE rowid % 4 WHEN 0 THEN 'open' WHEN 1 THEN "
                                      "'waiting' WHEN 2 THEN 'completed' ELSE 'canceled' END, owner_id = CASE "
                                      "rowid % 3 WHEN 0 THEN 'local' WHEN 1 THEN 'account-a' ELSE 'account-b' END"));
        // Read after the statuses and owners were rewritten in the database, so the long way and
        // the short way look at the same rows.
        const QList<payload::Task> all = f.library().tasks();
        // Goes one day beyond the tasks on either side, so days without tasks of their own are
        // asked for as well.
        for (int d = -3; d <= 3; ++d) {
            const tasks::LocalDate day = tasks::addDays(change, d);
            // The range is widened by 24 hours, 86400000 ms, at both ends. The reading may return
            // more than the day holds, and dayItems then picks out the day; what it must never do
            // is miss a task. Date-only tasks are found by the day's text and not by this range.
            const qint64 from = tasks::localTimeToMs(day, 0, 0, zone) - 86400000;
            const qint64 to = tasks::localTimeToMs(tasks::addDays(day, 1), 0, 0, zone) + 86400000;
            QHash<QString, QString> titles;
            const QList<payload::Task> near = store::tasksDueAround(f.library(), day.toString(), from, to, &titles);
            QVERIFY(near.size() < all.size());
            // In the order of their ids.
            for (qsizetype i = 1; i < near.size(); ++i)
                QVERIFY(near.at(i - 1).id < near.at(i).id);
            // The kept statements read what statements compiled for the one reading read, and
            // reading straight from SQLite what QSqlQuery reads, kept or not.
            const auto readAgain = [&](bool keep, bool direct) {
                // Both switches reach beyond this one call, so the guard turns them on again
                // however the lambda is left. Without it a later reading in the loop would run in
                // the mode of the last one.
                store::setStatementsKept(f.library(), keep);
                store::allowDirectReads(direct);
                const auto restore = qScopeGuard([&] {
                    store::setStatementsKept(f.library(), true);
                    store::allowDirectReads(true);
                });
                QHash<QString, QString> readTitles;
                const QList<payload::Task> read =
                    store::tasksDueAround(f.library(), day.toString(), from, to, &readTitles);
                return std::make_pair(read, readTitles);
            };
            // Kept statements are read twice in a row, so the second reading uses a statement that
            // has already run once and must have been reset and bound anew. The pairs around them
            // switch keeping off and on again, and cover all four combinations of the two
            // settings.
            for (const auto &[keep, direct] : {std::pair(false, true), std::pair(true, false), std::pair(true, false),
                                               std::pair(false, false), std::pair(true, true)}) {
                const auto [read, readTitles] = readAgain(keep, direct);
                QCOMPARE(read, near);
                QCOMPARE(readTitles, titles);
            }
            // The notes' titles are what asking for each note gives; a lost note has none.
            QHash<QString, QString> asked;
            for (const payload::Task &t : near) {
                // The lost note gives an invalid value and so no entry, which is told apart from a
                // note that exists with an empty title.
                const QVariant title = store::queryValue(f.library().database(),
                                                         QStringLiteral("SELECT title FROM notes WHERE id = ?"), {t.noteId});
                if (title.isValid())
                    asked.insert(t.noteId, title.toString());
            }
            QCOMPARE(titles, asked);
            // Makes sure the comparison above was not one of two empty maps. It holds for the
            // outer days too, because the 24 extra hours reach into the neighbouring day that has
            // tasks.
            QCOMPARE(titles.value(note), QStringLiteral("Home"));
            // The same function sorts the full list and the short one, both without events. Any
            // difference must therefore come from a task that the short reading left out.
            const calendar::DayItems whole = calendar::dayItems(day, {}, all, true, true, zone);
            const calendar::DayItems read = calendar::dayItems(day, {}, near, true, true, zone);
            QCOMPARE(read.dayTasks, whole.dayTasks);
            // The sizes are compared first, since the loop below uses the positions of one list to
            // read the other.
            QCOMPARE(read.timedItems.size(), whole.timedItems.size());
            for (qsizetype i = 0; i < whole.timedItems.size(); ++i)
                QCOMPARE(calendar::itemKey(read.timedItems.at(i)), calendar::itemKey(whole.timedItems.at(i)));
        }
    }

    // The window reads the timed dues of the day's own range, widened only near a clock change:
    // every day around changes at midnight, of half an hour, and of a whole skipped day lists
    // what the whole list of tasks gives.
    void dayDueRangeAcrossClockChanges_data()
    {
        // Each date is the middle of the five days tested, so the days before and after the change
        // are looked at along with the day itself.
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("date");
        QTest::newRow("Berlin, autumn") << "Europe/Berlin" << "2025-10-26";
        QTest::newRow("Berlin, spring") << "Europe/Berlin" << "2025-03-30";
        QTest::newRow("Havana, midnight skipped") << "America/Havana" << "2025-03-09";
        QTest::newRow("Havana, midnight twice") << "America/Havana" << "2025-11-02";
        QTest::newRow("Santiago, midnight") << "America/Santiago" << "2025-09-07";
        QTest::newRow("Lord Howe, half an hour") << "Australia/Lord_Howe" << "2025-04-06";
        QTest::newRow("Apia, a day skipped") << "Pacific/Apia" << "2011-12-30";
        // A zone without clock changes, for which the test can demand more: exactly the day's dues
        // and nothing around them.
        QTest::newRow("Kolkata, no change") << "Asia/Kolkata" << "2025-06-15";
    }
    void dayDueRangeAcrossClockChanges()
    {
        QFETCH(QString, zone);
        QFETCH(QString, date);
        CalendarFixture f;
        const QString note = f.addNote(QStringLiteral("Home"));
        const QTimeZone tz = tasks::timeZone(zone);
        QVERIFY(tz.isValid());
        const tasks::LocalDate change = *tasks::parseLocalDate(date);
        // A due every 20 minutes from three days before to three days after, in UTC.
        const qint64 first = tasks::localTimeToMs(tasks::addDays(change, -3), 0, 0, QTimeZone::utc());
        for (qint64 at = first; at < first + 7 * 86400000LL; at += 20 * 60000)
            f.library().insertTask(task(note, QStringLiteral("at %1").arg(at), tasks::TaskDate::timed(at, zone)));
        const QList<payload::Task> all = f.library().tasks();
        // Only days -2 to 2 are asked for, while the dues also cover a day on either side. The UTC
        // midnights do not match the zone's, and this margin keeps the outer days filled from end
        // to end.
        for (int d = -2; d <= 2; ++d) {
            const tasks::LocalDate day = tasks::addDays(change, d);
            // The range under test is worked out by the store from the day and the zone. Too
            // narrow, and readKeys misses dues; too wide, and the size checks below fail.
            const auto [from, to] = store::dayDueRange(day, tz);
            const QList<payload::Task> near = store::tasksDueAround(f.library(), day.toString(), from, to);
            const calendar::DayItems whole = calendar::dayItems(day, {}, all, true, true, tz);
            const calendar::DayItems read = calendar::dayItems(day, {}, near, true, true, tz);
            QStringList wholeKeys;
            QStringList readKeys;
            for (const calendar::AgendaItem &item : whole.timedItems)
                wholeKeys.append(calendar::itemKey(item));
            for (const calendar::AgendaItem &item : read.timedItems)
                readKeys.append(calendar::itemKey(item));
            // Keys in order are compared, so a wrong day, a missing due and a different order all
            // fail. A day of 24 hours holds 72 of them, one of 23 hours 69 and one of 25 hours 75.
            QCOMPARE(readKeys, wholeKeys);
            // A skipped day has nothing; every other day has its hours.
            QVERIFY(wholeKeys.isEmpty() || wholeKeys.size() >= 3 * 20);
            // Away from a change only the day is read; near one, not every task.
            QVERIFY(near.size() < all.size() / 2);
            // With no change near, the short reading has to return the 72 dues of the day and not
            // one more.
            if (zone == u"Asia/Kolkata")
                QCOMPARE(near.size(), wholeKeys.size());
        }
    }

    void hiddenEventsAndTasks()
    {
        CalendarFixture f;
        const QString note = f.addNote(QStringLiteral("Home"));
        f.addLocal(QStringLiteral("Mine"), berlinTime(9, 0));
        f.library().insertTask(task(note, QStringLiteral("Call"), tasks::TaskDate::forDay(fixtureDay(), berlin)));
        Window w(f);
        QVERIFY(outline(*w.window).contains(QStringLiteral("event:Mine")));
        QVERIFY(outline(*w.window).contains(QStringLiteral("task:Call")));
        // No reload follows: the window listens to the preferences and must rebuild its list by
        // itself before the next line reads it.
        w.preferences.setValue(calendar::kEventsPreference, false);
        QCOMPARE(outline(*w.window), (QStringList{"TASKS DUE", "task:Call"}));
        w.preferences.setValue(calendar::kTasksPreference, false);
        // With both kinds hidden the list says so, instead of claiming that the day is empty. The
        // event and the task are still in the library.
        QCOMPARE(outline(*w.window), (QStringList{"Events and tasks are hidden"}));
        // A connected calendar's events stay whatever the choice says.
        f.addFetched(f.addAccount(), QStringLiteral("Theirs"), berlinTime(10, 0), 1800000);
        f.service().reloadConnections();
        // The events choice is still off, yet the fetched event is listed, because the choice
        // concerns only the program's own events. It is the one section, so it has no header, and
        // the marker follows as 10:00 has passed.
        QCOMPARE(outline(*w.window), (QStringList{"event:Theirs", "now"}));
    }

    void storeFailureShowsOnlyTheErrorRow()
    {
        CalendarFixture f;
        const QString note = f.addNote(QStringLiteral("Home"));
        f.library().insertTask(task(note, QStringLiteral("Call"), tasks::TaskDate::forDay(fixtureDay(), berlin)));
        Window w(f);
        {
            // A second connection takes the events table away under the window's feet, so the next
            // reading fails inside SQLite as a damaged store would. The block closes this
            // connection before the window reads.
            std::unique_ptr<store::Library> other = f.openAgain();
            QSqlQuery query(other->database());
            QVERIFY(query.exec(QStringLiteral("ALTER TABLE calendar_events RENAME TO calendar_events_away")));
        }
        w.window->reload();
        // The tasks could still be read, but a list with tasks and no events would look complete.
        // The window shows the error row alone.
        QCOMPARE(outline(*w.window), (QStringList{"error"}));
        QAbstractButton *retry = buttonNamed(dayLayout(*w.window)->itemAt(0)->widget(), QStringLiteral("Try Again"));
        QVERIFY(retry);
        {
            std::unique_ptr<store::Library> other = f.openAgain();
            QSqlQuery query(other->database());
            QVERIFY(query.exec(QStringLiteral("ALTER TABLE calendar_events_away RENAME TO calendar_events")));
        }
        // The table is back under its old name by now, so the button's click must read everything
        // again and replace the error row with the day's contents.
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(outline(*w.window), (QStringList{"TASKS DUE", "task:Call"}));
    }

    void eventRowTexts_data()
    {
        // Kinds are matched by their beginning: local makes an event of the program's own
        // calendar, the others a fetched one without a title, either confirmed or cancelled.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("notes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("details");
        QTest::addColumn<bool>("struck");
        QTest::newRow("untitled") << "fetched" << 0 << "Untitled event" << "Work" << false;
        // One note and several notes take different words, and no note at all leaves that part of
        // the line out, as the row for the untitled event shows.
        QTest::newRow("one note") << "local" << 1 << "Plan" << "Velmora calendar · 1 note" << false;
        QTest::newRow("three notes") << "local" << 3 << "Plan" << "Velmora calendar · 3 notes" << false;
        QTest::newRow("cancelled") << "cancelled" << 0 << "Untitled event" << "Work · Canceled" << true;
    }
    void eventRowTexts()
    {
        QFETCH(QString, kind);
        QFETCH(int, notes);
        QFETCH(QString, title);
        QFETCH(QString, details);
        QFETCH(bool, struck);
        CalendarFixture f;
        calendar::Event event;
        if (kind.startsWith(u"local")) {
            event = f.addLocal(QStringLiteral("Plan"), berlinTime(9, 0));
        } else {
            const QString account = f.addAccount();
            event = f.addFetched(account, QString(), berlinTime(9, 0), 1800000, std::nullopt,
                                 kind.startsWith(u"cancelled") ? calendar::EventStatus::cancelled
                                                               : calendar::EventStatus::confirmed);
        }
        // The links are made before the window opens, so the count is read while the row is built.
        // Each linked note is a new one, which makes the count equal to the number of links.
        for (int i = 0; i < notes; ++i)
            f.service().linkNote(event.key, f.addNote(QStringLiteral("Minutes %1").arg(i)));
        Window w(f);
        QWidget *r = row(*w.window, QStringLiteral("eventRow"), title);
        QVERIFY2(r, qPrintable(outline(*w.window).join(u'|')));
        QCOMPARE(r->findChild<QLabel *>(QStringLiteral("rowDetails"))->text(), details);
        // A cancelled event stays in the list with its title struck through and the word added to
        // its details. The font is checked because the title text alone does not change.
        QCOMPARE(r->findChild<QLabel *>(QStringLiteral("rowTitle"))->font().strikeOut(), struck);
        QVERIFY(r->accessibleName().startsWith(title + QStringLiteral(", ")));
    }

    void rightButtonMenuLeftButtonPopup_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("entries");
        // The empty entry is a separator, which is an action without text. A connected calendar's
        // event offers only the two note entries, since its contents belong to the other side.
        QTest::newRow("local") << false
                               << QStringList{"Create Note", "Link Existing Note…", "", "Edit Event…", "Delete Event"};
        QTest::newRow("connected") << true << QStringList{"Create Note", "Link Existing Note…"};
    }
    void rightButtonMenuLeftButtonPopup()
    {
        QFETCH(bool, connected);
        QFETCH(QStringList, entries);
        CalendarFixture f;
        if (connected)
            f.addFetched(f.addAccount(), QStringLiteral("Review"), berlinTime(15, 0), 1800000);
        else
            f.addLocal(QStringLiteral("Review"), berlinTime(15, 0));
        Window w(f);
        QWidget *r = row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Review"));
        QVERIFY(r);
        QStringList seen;
        bool popupSeen = false;
        // Notes both kinds of window, so the test can tell an opened menu from a details popup. It
        // closes whatever came up, because the event sent below does not return before the menu is
        // closed.
        whenOpened([&](QWidget *opened) {
            popupSeen = qobject_cast<app::EventDetailsPopup *>(opened) != nullptr;
            if (auto *menu = qobject_cast<QMenu *>(opened)) {
                for (QAction *a : menu->actions())
                    seen.append(a->text());
            }
            opened->close();
        });
        QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(20, 10), r->mapToGlobal(QPoint(20, 10)));
        // Press and context event are sent in the order in which a right click brings them. The
        // press alone must not open the details popup, which only the left button may do.
        QTest::mousePress(r, Qt::RightButton, {}, QPoint(20, 10));
        QApplication::sendEvent(r, &context);
        QCOMPARE(seen, entries);
        QVERIFY(!popupSeen);
        QTest::mouseRelease(r, Qt::RightButton, {}, QPoint(20, 10));

        QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(20, 10));
        // The popup does not block, so it can be read right after the click, unlike the menu
        // above.
        auto *popup = qobject_cast<app::EventDetailsPopup *>(QApplication::activePopupWidget());
        QVERIFY(popup);
        // Delete is offered exactly for local events, the same rule as in the menu.
        QCOMPARE(buttonNamed(popup, QStringLiteral("Delete")) != nullptr, !connected);
        popup->close();
    }

    void deleteFromTheMenuThenCtrlZ()
    {
        CalendarFixture f;
        const calendar::Event event = f.addLocal(QStringLiteral("Review"), berlinTime(15, 0));
        Window w(f);
        QWidget *r = row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Review"));
        // Makes the entry current and presses Return, as a user with the keyboard would. The
        // action runs as the menu's own choice, and the menu closes by itself.
        whenOpened([](QWidget *opened) {
            auto *menu = qobject_cast<QMenu *>(opened);
            for (QAction *a : menu->actions()) {
                if (a->text() == u"Delete Event")
                    menu->setActiveAction(a);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(20, 10), r->mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(r, &context);
        // The row goes with the rebuild that follows the deletion, so the check is repeated for a
        // while and not made once.
        QTRY_VERIFY(!row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Review")));
        w.window->activateWindow();
        // The key goes to the window itself. Undo must work there without a focused row, since the
        // row the user acted on is gone.
        QTest::keyClick(w.window.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Review")));
        // A deleted event keeps its record and only gets a removal time. Finding it by its key
        // would therefore succeed without the undo as well; the next line, which asks for no
        // removal time, is the one that proves it.
        QVERIFY(f.library().eventByKey(event.key));
        QVERIFY(!f.library().eventByKey(event.key)->removedAt);
    }

    void ctrlZUndoesAChangeMadeElsewhere()
    {
        CalendarFixture f;
        Window w(f);
        payload::LocalEvent draft;
        draft.title = QStringLiteral("From the agenda");
        draft.startAt = berlinTime(16, 0);
        draft.endAt = berlinTime(17, 0);
        draft.timeZone = berlin;
        // The event is made through the service without touching the window, as another part of
        // the program would do it. The window must both show it and be able to undo it.
        QVERIFY(f.service().createLocalEvent(draft, ids::newId()));
        QVERIFY(outline(*w.window).contains(QStringLiteral("event:From the agenda")));
        QTest::keyClick(w.window.get(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!outline(*w.window).contains(QStringLiteral("event:From the agenda")));
        // Shift turns the same key into redo, which must bring back the very change that was
        // undone.
        QTest::keyClick(w.window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(outline(*w.window).contains(QStringLiteral("event:From the agenda")));
    }

    void anotherConnectionsChangeShowsAfterTheSignal()
    {
        CalendarFixture f;
        const calendar::Event event = f.addLocal(QStringLiteral("Before"), berlinTime(15, 0));
        Window w(f);
        std::unique_ptr<store::Library> other = f.openAgain();
        payload::LocalEvent changed = calendar::toLocalEvent(event);
        changed.title = QStringLiteral("After");
        // Written through another connection, so neither the service nor the window learns of it
        // from the write. The signal sent next is the only thing that can make the window read
        // again.
        other->updateLocalEvent(event.providerEventId, changed, std::nullopt, QString());
        emit f.service().changed();
        QVERIFY(outline(*w.window).contains(QStringLiteral("event:After")));
    }

    void taskRows_data()
    {
        // The columns separate finished from late: a completed task is never overdue, and a
        // date-only task is not overdue while its day lasts, but a task with a time is as soon as
        // that time has passed.
        QTest::addColumn<QString>("due");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("overdue");
        QTest::newRow("yesterday open") << "yesterday" << false << true;
        QTest::newRow("yesterday done") << "yesterday" << true << false;
        QTest::newRow("today date only") << "today" << false << false;
        QTest::newRow("an hour ago") << "hour ago" << false << true;
    }
    void taskRows()
    {
        QFETCH(QString, due);
        QFETCH(bool, completed);
        QFETCH(bool, overdue);
        CalendarFixture f;
        // Longer than the 200 pixels a wide row gives the note button, so the button has to cut
        // it.
        const QString longTitle = QStringLiteral("A very long note title that goes on and on about the quarterly plans");
        const QString note = f.addNote(longTitle);
        tasks::TaskDate date = due == u"today" ? tasks::TaskDate::forDay(fixtureDay(), berlin)
                               : due == u"yesterday" ? tasks::TaskDate::forDay(tasks::addDays(fixtureDay(), -1), berlin)
                                                     : tasks::TaskDate::timed(berlinTime(11, 0), berlin);
        payload::Task t = task(note, QStringLiteral("File taxes"), date);
        f.library().runTaskCommand(tasks::TaskCommand::create(t), QString());
        if (completed)
            f.library().runTaskCommand(tasks::TaskCommand::complete(t.id), QString());
        f.library().resumePendingOperations();
        Window w(f);
        // Yesterday's task is looked up on its own day, since a day lists only what is due on it.
        w.window->showDay(due == u"yesterday" ? tasks::addDays(fixtureDay(), -1) : fixtureDay());
        QWidget *r = row(*w.window, QStringLiteral("taskRow"), QStringLiteral("File taxes"));
        QVERIFY2(r, qPrintable(outline(*w.window).join(u'|')));
        QCOMPARE(r->findChild<QLabel *>(QStringLiteral("overdue")) != nullptr, overdue);
        // A completed task's title is grey (the palette's mid colour), an open one's is not.
        auto *titleButton = r->findChild<QPushButton *>(QStringLiteral("taskTitle"));
        // Colours that come from a style sheet reach the palette when the widget is polished.
        // Without this call the comparison could read the colour from before.
        titleButton->ensurePolished();
        QCOMPARE(titleButton->palette().color(titleButton->foregroundRole()) == QApplication::palette().color(QPalette::Mid),
                 completed);
        QPushButton *noteButton = r->findChild<QPushButton *>(QStringLiteral("taskNote"));
        // 0x2026 is the single ellipsis character that Qt puts in when it cuts a text. The whole
        // title must still be found in the tool tip.
        QVERIFY(noteButton->text().endsWith(QChar(0x2026)));
        QVERIFY(noteButton->text().size() < longTitle.size());
        QVERIFY(noteButton->toolTip().contains(longTitle));
        QSignalSpy open(w.window.get(), &app::CalendarWindow::openTaskRequested);
        QTest::mouseClick(noteButton, Qt::LeftButton);
        QCOMPARE(open.size(), 1);
        // The note button hands on two values, the note and then the task, so the opened note can
        // go to this task.
        QCOMPARE(open.at(0).at(1).toString(), t.id);
        // The check box completes or reopens through the task center.
        QStringList boxes;
        // Stands in for the task center's message box. A failing command would otherwise open a
        // modal box and stop the test until someone closed it; here its text is collected and
        // shown as the reason for the failure.
        app::TaskCenter::boxFunction() = [&](QWidget *, QMessageBox::Icon, const QString &, const QString &text) {
            boxes.append(text);
        };
        QCheckBox *check = r->findChild<QCheckBox *>();
        QStyleOptionButton option;
        option.initFrom(check);
        // Asks the style where it draws the box and clicks its middle. A click in the middle of
        // the widget could land beside it, because the layout may make the check box wider than
        // its indicator.
        const QPoint indicator = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check).center();
        QTest::mouseClick(check, Qt::LeftButton, {}, indicator);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));
        // The stored task is read, not the box on the screen: a completed task must be open again,
        // and an open one completed.
        QCOMPARE(f.library().task(t.id)->status, completed ? QStringLiteral("open") : QStringLiteral("completed"));
    }

    // The rows of a day read with one query for the notes' titles and drawn with the list's
    // shared styling show what the plain reading gives: every task read, each note's title
    // asked on its own, and each widget styled by a sheet of its own.
    void rowsMatchThePlainReading_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("dayOffset");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("windowSheet");
        // What the same window showed before: "busy day" (the next day's many rows of every
        // kind), "wide" or "compact" (the other width), "complete" (the day's open tasks
        // completed through the task center), "remove" (the local event deleted), "dark" (the
        // application's palette changed after the day was shown), "zone" or "locale" (the service's
        // zone or the default locale changed after the day was shown).
        QTest::addColumn<QString>("history");
        // Each word switches on one block of the setup, and the blocks add up. All of them
        // together give a day in which every kind of row meets every other.
        const QString everything = QStringLiteral("timed date completed deleted notes read-only");
        QTest::newRow("timed") << "timed" << 0 << 1000 << false << "";
        QTest::newRow("timed, compact") << "timed" << 0 << 700 << false << "";
        QTest::newRow("date only") << "date" << 0 << 1000 << false << "";
        QTest::newRow("overdue yesterday") << "date" << -1 << 1000 << false << "";
        QTest::newRow("completed") << "completed" << 0 << 1000 << false << "";
        QTest::newRow("deleted notes") << "deleted notes" << 0 << 1000 << false << "";
        QTest::newRow("read-only calendar") << "read-only" << 0 << 1000 << false << "";
        QTest::newRow("everything, compact") << everything << 0 << 700 << false << "";
        // In the program the main window's sheet reaches every row, which puts each of their
        // widgets under the style sheet style.
        QTest::newRow("everything, under a sheet") << everything << 0 << 1000 << true << "";
        QTest::newRow("everything, compact, under a sheet") << everything << 0 << 700 << true << "";
        // Rows kept from earlier rebuilds of the same window show what new ones show.
        QTest::newRow("many rows, then few") << "date" << 0 << 1000 << false << "busy day";
        QTest::newRow("few rows, then many") << everything << 0 << 1000 << false << "busy day";
        QTest::newRow("tasks completed") << everything << 0 << 1000 << false << "complete";
        QTest::newRow("an event removed") << everything << 0 << 1000 << false << "remove";
        QTest::newRow("wide, then compact") << everything << 0 << 700 << false << "busy day wide";
        QTest::newRow("compact, then wide") << everything << 0 << 1000 << false << "busy day compact";
        QTest::newRow("light, then dark") << everything << 0 << 1000 << false << "busy day dark";
        // The zone or the locale changed after the day was shown: every time is written anew.
        QTest::newRow("another zone") << everything << 0 << 1000 << false << "busy day zone";
        QTest::newRow("another locale") << everything << 0 << 700 << false << "busy day locale";
        QTest::newRow("all of it, under a sheet") << everything << 0 << 700 << true
                                                 << "busy day wide complete remove dark";
    }
    void rowsMatchThePlainReading()
    {
        QFETCH(QString, setup);
        QFETCH(int, dayOffset);
        QFETCH(int, width);
        QFETCH(bool, windowSheet);
        QFETCH(QString, history);
        CalendarFixture f;
        const tasks::LocalDate day = tasks::addDays(fixtureDay(), dayOffset);
        // The palette and the default locale outlast the window and would change the tests that
        // follow. The guards put them back on every way out, a failed comparison included.
        const QPalette lightPalette = QApplication::palette();
        const auto restorePalette = qScopeGuard([&] { QApplication::setPalette(lightPalette); });
        const QLocale defaultLocale;
        const auto restoreLocale = qScopeGuard([&] { QLocale::setDefault(defaultLocale); });
        // Filled only by the read-only block. A history that removes the event therefore needs a
        // setup with that block, which is checked again before the deletion.
        std::optional<calendar::Event> lunch;
        const QString home = f.addNote(QStringLiteral("Home"));
        // The ampersand tests the doubled sign on the button, the angle brackets test the tool
        // tip, and the length makes both widths cut the title.
        const QString longNote =
            f.addNote(QStringLiteral("Plans & <ideas> for the quarter, with a title long enough to be cut short"));
        // Writes the task straight into the library and past the task center. That gives states
        // which commands would not set in one step, such as a flagged and already completed task.
        const auto add = [&](const QString &note, const QString &title, const tasks::TaskDate &due,
                             const QString &status = QStringLiteral("open"), bool flagged = false,
                             const std::optional<QString> &priority = std::nullopt) {
            payload::Task t = task(note, title, due);
            t.status = status;
            t.flagged = flagged;
            t.priority = priority;
            f.library().insertTask(t);
        };
        if (setup.contains(u"timed")) {
            add(home, QStringLiteral("Standup notes"), tasks::TaskDate::timed(berlinTime(9, 0, day), berlin));
            add(longNote, QStringLiteral("Call the bank"), tasks::TaskDate::timed(berlinTime(11, 0, day), berlin),
                QStringLiteral("open"), true, QStringLiteral("high"));
            // A task without a title and with the waiting status. It is not completed, so its box
            // must be unchecked.
            add(home, QString(), tasks::TaskDate::timed(berlinTime(15, 30, day), berlin), QStringLiteral("waiting"));
            // Due in another zone, still on the day in Berlin.
            add(longNote, QStringLiteral("Tokyo review"),
                tasks::TaskDate::timed(berlinTime(17, 0, day), QStringLiteral("Asia/Tokyo")));
        }
        if (setup.contains(u"date")) {
            add(home, QStringLiteral("Pay rent"), tasks::TaskDate::forDay(day, berlin), QStringLiteral("open"), false,
                QStringLiteral("low"));
            add(longNote, QStringLiteral("File taxes"), tasks::TaskDate::forDay(day, berlin), QStringLiteral("open"),
                true, QStringLiteral("medium"));
        }
        if (setup.contains(u"completed")) {
            add(home, QStringLiteral("Done early"), tasks::TaskDate::timed(berlinTime(8, 0, day), berlin),
                QStringLiteral("completed"), true);
            add(longNote, QStringLiteral("Sent"), tasks::TaskDate::forDay(day, berlin), QStringLiteral("completed"));
        }
        if (setup.contains(u"deleted notes")) {
            // Three ways for a note's title to be out of the ordinary: a note in the Trash, an id
            // without any note, and a note with an empty title. The single query for all titles
            // must agree with the task center on each.
            const QString trashed = f.addNote(QStringLiteral("In the Trash"));
            f.library().trashNote(trashed);
            const QString untitled = f.addNote(QString());
            add(trashed, QStringLiteral("Of a trashed note"), tasks::TaskDate::timed(berlinTime(10, 0, day), berlin));
            add(ids::newId(), QStringLiteral("Of a lost note"), tasks::TaskDate::forDay(day, berlin));
            add(untitled, QStringLiteral("Of an untitled note"), tasks::TaskDate::forDay(day, berlin));
            // A deleted task stays out, whatever its note.
            payload::Task gone = task(home, QStringLiteral("Deleted"), tasks::TaskDate::forDay(day, berlin));
            gone.deletedAt = testing::fixtureNoon();
            f.library().insertTask(gone);
        }
        if (setup.contains(u"read-only")) {
            const QString account = f.addAccount();
            // Starts at 11:00, the same minute as two of the tasks, so the order between events
            // and tasks at one time is part of the comparison.
            f.addFetched(account, QStringLiteral("Board meeting"), berlinTime(11, 0, day), 3600000);
            f.addFetched(account, QStringLiteral("Dropped"), berlinTime(13, 0, day), 1800000, std::nullopt,
                         calendar::EventStatus::cancelled);
            f.addFetchedAllDay(account, QStringLiteral("Conference"), day);
            lunch = f.addLocal(QStringLiteral("Lunch"), berlinTime(12, 30, day));
            add(home, QStringLiteral("Prepare slides"), tasks::TaskDate::timed(berlinTime(11, 0, day), berlin));
        }
        if (history.contains(u"busy day")) {
            // The next day: more rows than the day, of every kind and in every state.
            const tasks::LocalDate next = tasks::addDays(day, 1);
            const QString account = f.addAccount(QStringLiteral("b@example.com"));
            f.addFetchedAllDay(account, QStringLiteral("Offsite"), next);
            f.addFetched(account, QStringLiteral("Called off"), berlinTime(7, 0, next), 1800000, std::nullopt,
                         calendar::EventStatus::cancelled);
            // 14 tasks, of which numbers 0, 3, 6, 9 and 12 are date-only and the other nine timed.
            // Numbers 1, 5, 9 and 13 are completed, and numbers 2, 6 and 10 bring a local event
            // with them. The remainders by 2, 3, 4 and 5 mix note, due, status and priority, so
            // few rows are alike.
            for (int i = 0; i < 14; ++i) {
                const tasks::TaskDate due = i % 3 ? tasks::TaskDate::timed(berlinTime(6 + i, 15, next), berlin)
                                                  : tasks::TaskDate::forDay(next, berlin);
                add(i % 2 ? longNote : home, QStringLiteral("Busy %1").arg(i), due,
                    i % 4 == 1 ? QStringLiteral("completed") : QStringLiteral("open"), i % 3 == 1,
                    i % 5 == 0 ? std::optional<QString>(QStringLiteral("high")) : std::nullopt);
                if (i % 4 == 2)
                    f.addLocal(QStringLiteral("Busy event %1").arg(i), berlinTime(6 + i, 45, next));
            }
        }
        f.service().reloadConnections();
        Window w(f);
        const QString sheet = windowSheet ? QStringLiteral("QSplitter::handle { background: #E5E5E5; } "
                                                           "QLabel[secondary=\"true\"] { color: #616161; } "
                                                           "QTextEdit { background: #FFFFFF; }")
                                          : QString();
        if (windowSheet)
            w.window->setStyleSheet(sheet);
        // The width before the history. Where it differs from the final one, the window crosses
        // the compact border only after everything else has happened, with rows already made.
        const int firstWidth = history.contains(u"wide") ? 1000 : history.contains(u"compact") ? 700 : width;
        w.window->resize(firstWidth, 680);
        QTRY_COMPARE(w.window->compact(), firstWidth < 760);
        if (history.contains(u"busy day")) {
            // Fills the list with the other day's rows first. When the wanted day is shown next,
            // the window has rows at hand that carry other titles, colours, flags and strike-outs,
            // and none of these may remain.
            w.window->showDay(tasks::addDays(day, 1));
            // 14 tasks, 3 local and 2 fetched events and 3 headers make 22 entries. The check
            // makes sure that the busy day really was busier than the day compared.
            QVERIFY(outline(*w.window).size() > 20);
            settle();
        }
        w.window->showDay(day);
        settle();
        if (history.contains(u"complete")) {
            // Worked out without events, so every timed item is a task and std::get below cannot
            // meet anything else.
            const calendar::DayItems shown =
                calendar::dayItems(day, {}, f.library().tasks(), true, true, f.service().timeZone());
            QList<payload::Task> open = shown.dayTasks;
            for (const calendar::AgendaItem &item : shown.timedItems)
                open.append(std::get<payload::Task>(item));
            int completed = 0;
            for (const payload::Task &t : open) {
                // One task is left open on purpose, so the day has open and completed rows next to
                // each other afterwards.
                if (t.status != u"completed" && t.title != u"Call the bank") {
                    // Goes through the window's own task center, so the shown rows change while
                    // they are on the screen and are not simply built for finished tasks.
                    QVERIFY(w.center->execute(tasks::TaskCommand::complete(t.id)));
                    ++completed;
                }
            }
            QVERIFY(completed > 2);
            settle();
        }
        if (history.contains(u"remove")) {
            QVERIFY(lunch);
            // Takes one row out of the middle of the list. The rows after it must move up or take
            // over other items without keeping anything of the removed one.
            QVERIFY(f.service().deleteLocalEvent(*lunch));
            QVERIFY(!outline(*w.window).contains(QStringLiteral("event:Lunch")));
            settle();
        }
        if (history.contains(u"dark")) {
            // Starts from the light palette and changes the roles that the rows draw with, Link
            // and Mid among them, so a colour kept from before the change would differ from a new
            // window's.
            QPalette dark = lightPalette;
            dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
            dark.setColor(QPalette::Base, QColor(0x25, 0x25, 0x25));
            dark.setColor(QPalette::Button, QColor(0x2D, 0x2D, 0x2D));
            for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                dark.setColor(role, QColor(0xEE, 0xEE, 0xEE));
            dark.setColor(QPalette::PlaceholderText, QColor(0x9A, 0x9A, 0x9A));
            dark.setColor(QPalette::Link, QColor(0x64, 0xB5, 0xF6));
            dark.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x50));
            QApplication::setPalette(dark);
            // The program changes its look with its sheet, which polishes every widget anew.
            if (windowSheet) {
                w.window->setStyleSheet(QString());
                w.window->setStyleSheet(sheet);
            }
            settle();
        }
        if (history.contains(u"zone")) {
            // The library is untouched and only the reading of the times changes. A row that is
            // kept because its item is the same must still write its time again.
            f.service().setTimeZone(tasks::timeZone(QStringLiteral("Asia/Kolkata")));
            w.window->reload();
            settle();
        }
        if (history.contains(u"locale")) {
            // German times are written differently from the default locale's, so a kept time text
            // shows up as a difference in the description and in the drawing.
            QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
            w.window->reload();
            settle();
        }
        if (firstWidth != width) {
            // The crossing happens with the final contents in place, so rows built for one width
            // are turned into the other.
            w.window->resize(width, 680);
            QTRY_COMPARE(w.window->compact(), width < 760);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The look: drawn as built, and again with each widget styled on its own (before any
        // click gives a button the focus).
        QWidget *list = w.window->findChild<QWidget *>(QStringLiteral("dayList"));
        settle();
        // Drawn now, because styleRowsOneByOne alters the rows later and shownRows clicks them.
        // This image is the first half of the comparison near the end.
        const QImage built = list->grab().toImage();

        // The same day in a window that made each of its rows for it: the same widgets with the
        // same texts, names, states and colours, drawn alike and reached by Tab in one order.
        {
            std::unique_ptr<Window> fresh = freshWindow(f, day, width, sheet);
            // How narrow a window can go and where its splitter rests depend on what it held
            // while it was resized; the day list gets the same width in both.
            fresh->window->resize(w.window->size() + QSize(1, 0));
            settle();
            fresh->window->resize(w.window->size());
            settle();
            // The splitter's place depends on earlier sizes, so it is copied over. A list even one
            // pixel wider would move every right-hand button in the description.
            fresh->window->findChild<QSplitter *>()->setSizes(w.window->findChild<QSplitter *>()->sizes());
            settle();
            // Sizes are checked before the contents. The descriptions hold positions and widths,
            // and a difference in the windows would otherwise look like a difference in the rows.
            QCOMPARE(fresh->window->size(), w.window->size());
            QCOMPARE(fresh->window->findChild<QSplitter *>()->sizes(), w.window->findChild<QSplitter *>()->sizes());
            // Fails with the first differing line, which makes it the check to read first: the
            // images further down only say that something differs.
            QCOMPARE(describedDay(*w.window), describedDay(*fresh->window));
            QCOMPARE(tabOrder(*w.window), tabOrder(*fresh->window));
            // Each drawn as the active window, as the user sees it.
            const auto drawnActive = [](app::CalendarWindow &window) {
                // Only one window can be active at a time, and an inactive one may be drawn with
                // other colours, so each is brought forward before its own drawing. An empty image
                // tells the caller that this did not work.
                window.activateWindow();
                if (!QTest::qWaitForWindowActive(&window))
                    return QImage();
                settle();
                return window.findChild<QWidget *>(QStringLiteral("dayList"))->grab().toImage();
            };
            const QImage keptImage = drawnActive(*w.window);
            const QImage freshImage = drawnActive(*fresh->window);
            QVERIFY(!keptImage.isNull());
            QCOMPARE(keptImage.size(), freshImage.size());
            // Every pixel must match. The sizes were compared just before, so a failure here is
            // about the drawing and not about the layout.
            QVERIFY(keptImage == freshImage);
        }
        QStringList barColors;
        // Asked for without tasks, so each timed item is an event. All-day events come first and
        // then timed ones, the order in which styleRowsOneByOne meets the event rows.
        const calendar::DayItems items =
            calendar::dayItems(day, *f.service().eventsOn(day), {}, true, false, f.service().timeZone());
        const auto colorOf = [&](const calendar::Event &e) {
            const std::optional<calendar::CalendarInfo> info = f.service().calendarOf(e);
            // An event whose calendar is unknown or has no colour gets the neutral grey.
            return info && info->color ? *info->color : QStringLiteral("#8E8E93");
        };
        for (const calendar::Event &e : items.allDayEvents)
            barColors.append(colorOf(e));
        for (const calendar::AgendaItem &item : items.timedItems)
            barColors.append(colorOf(std::get<calendar::Event>(item)));
        styleRowsOneByOne(*w.window, barColors);
        settle();
        const QImage oneByOne = list->grab().toImage();
        QCOMPARE(built.size(), oneByOne.size());
        // The shared styling and the separate sheets must give the same pixels. The window is no
        // longer as the program built it from here on, though its buttons still work through the
        // forwarded clicks.
        QVERIFY(built == oneByOne);

        const QStringList shown = shownRows(*w.window);
        // Two readings that both found nothing would be equal, so a least number of rows is asked
        // for first.
        QVERIFY(shown.size() >= 2);
        QCOMPARE(shown, plainRows(f, *w.center, day, width < 760, w.window->font()));
    }

    // A calendar's colour comes from its account: the bar shows it when Qt reads it as a colour,
    // and the neutral grey otherwise, without the text reaching any other row's look.
    void colorBarsFromTheAccount_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QColor>("shown");
        QTest::newRow("hex") << "#3366CC" << QColor(0x33, 0x66, 0xCC);
        QTest::newRow("lower-case hex") << "#d70015" << QColor(0xD7, 0x00, 0x15);
        // The empty text is turned into no colour at all further down, so this row is about a
        // calendar whose account gave none.
        QTest::newRow("none") << "" << QColor(0x8E, 0x8E, 0x93);
        QTest::newRow("not a colour") << "blueish" << QColor(0x8E, 0x8E, 0x93);
        // Pasted into a style sheet, this text would close the bar's rule and add one that turns
        // labels green. Taken as a colour name it is not valid, so the bar must be grey and no
        // label may turn green.
        QTest::newRow("sheet text") << "#3366CC; } QLabel { color: #00FF00; } QWidget { x: 1"
                                    << QColor(0x8E, 0x8E, 0x93);
    }
    void colorBarsFromTheAccount()
    {
        QFETCH(QString, color);
        QFETCH(QColor, shown);
        CalendarFixture f;
        const QString account = f.addAccount();
        f.library().replaceCalendars(
            account, {calendar::CalendarInfo(account, QStringLiteral("work"), QStringLiteral("Work"),
                                             color.isEmpty() ? std::nullopt : std::optional<QString>(color))});
        f.addFetched(account, QStringLiteral("Board meeting"), berlinTime(11, 0), 3600000);
        f.addLocal(QStringLiteral("Lunch"), berlinTime(12, 30));
        f.service().reloadConnections();
        Window w(f);
        QCoreApplication::processEvents();
        // Draws the bar alone and reads the pixel in its middle, away from the rounded corners,
        // where the edge is blended with the background.
        const auto barCentre = [&](const QString &title) {
            QWidget *bar = row(*w.window, QStringLiteral("eventRow"), title)->findChild<QWidget *>(QStringLiteral("colorBar"));
            const QImage image = bar->grab().toImage();
            return image.pixelColor(image.width() / 2, image.height() / 2);
        };
        QCOMPARE(barCentre(QStringLiteral("Board meeting")), shown);
        // The local calendar's bar keeps its own colour whatever the account's text says, so one
        // row's colour does not reach another row.
        QCOMPARE(barCentre(QStringLiteral("Lunch")), QColor(0x2E, 0x9E, 0x5B));
        for (QLabel *label : w.window->findChild<QWidget *>(QStringLiteral("dayList"))->findChildren<QLabel *>())
            QVERIFY2(label->palette().color(label->foregroundRole()) != QColor(0, 255, 0), qPrintable(label->text()));
    }

    // A new application palette (the dark look) reaches the task rows' link and grey texts, as
    // the style sheet's palette colours did.
    void rowColorsFollowThePalette()
    {
        CalendarFixture f;
        const QString note = f.addNote(QStringLiteral("Home"));
        // A completed task, since only its row uses both colours under test: Link for the note
        // button and Mid for the title.
        payload::Task done = task(note, QStringLiteral("Done"), tasks::TaskDate::forDay(fixtureDay(), berlin));
        done.status = QStringLiteral("completed");
        f.library().insertTask(done);
        Window w(f);
        const QPalette before = QApplication::palette();
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        // The shown button: a rebuilt list's old rows are hidden until they are deleted.
        const auto colorOf = [&](const QString &name) {
            // Both the button and its row are asked. In a row that was hidden as a whole, the
            // button itself does not count as hidden. With nothing found the colour is invalid and
            // matches none of those expected.
            for (QPushButton *b : w.window->findChild<QWidget *>(QStringLiteral("dayList"))->findChildren<QPushButton *>(name)) {
                if (!b->isHidden() && !b->parentWidget()->isHidden())
                    return b->palette().color(QPalette::ButtonText);
            }
            return QColor();
        };
        QCOMPARE(colorOf(QStringLiteral("taskNote")), before.color(QPalette::Link));
        QCOMPARE(colorOf(QStringLiteral("taskTitle")), before.color(QPalette::Mid));
        QPalette dark = before;
        dark.setColor(QPalette::Link, QColor(0x64, 0xB5, 0xF6));
        dark.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x50));
        QApplication::setPalette(dark);
        // The new palette reaches the rows through events, so the first check is repeated until it
        // holds. The second one can then look at once, as both colours are set together.
        QTRY_COMPARE(colorOf(QStringLiteral("taskNote")), QColor(0x64, 0xB5, 0xF6));
        QCOMPARE(colorOf(QStringLiteral("taskTitle")), QColor(0x50, 0x50, 0x50));
    }

    void withoutTaskCenter()
    {
        CalendarFixture f;
        const QString note = f.addNote(QStringLiteral("Home"));
        f.library().insertTask(task(note, QStringLiteral("Call"), tasks::TaskDate::forDay(fixtureDay(), berlin)));
        Window w(f, false);
        // The library does hold a task for the day, but without a task center there is nobody to
        // complete or open it, so the day counts as empty.
        QCOMPARE(outline(*w.window), (QStringList{"No events or tasks for today"}));
    }

    void pagingDays()
    {
        CalendarFixture f;
        // The last day of a month, so a single step forward leaves June and shows whether the
        // small month follows.
        f.clock = berlinTime(12, 0, {2025, 6, 30});
        Window w(f);
        QCOMPARE(w.window->selectedDay(), (tasks::LocalDate{2025, 6, 30}));
        QTest::mouseClick(buttonNamed(w.window.get(), QStringLiteral("Next Day")), Qt::LeftButton);
        QCOMPARE(w.window->selectedDay(), (tasks::LocalDate{2025, 7, 1}));
        QCOMPARE(w.window->miniMonth()->grid().month, (tasks::LocalDate{2025, 7, 1}));
        app::MiniMonth *month = w.window->miniMonth();
        // The arrow is drawn by the widget and is no button of its own, so its place is worked out
        // from the width by the same function that the widget offers.
        const QPoint next = app::MiniMonth::nextRect(month->width()).center().toPoint();
        QTest::mouseClick(month, Qt::LeftButton, {}, next);
        QTest::mouseClick(month, Qt::LeftButton, {}, next);
        QCOMPARE(month->grid().month, (tasks::LocalDate{2025, 9, 1}));
        // Today has two things to undo: the selected day, which moved by one, and the small month,
        // which was paged on to September without a day being picked.
        QTest::mouseClick(buttonNamed(w.window.get(), QStringLiteral("Today")), Qt::LeftButton);
        QCOMPARE(w.window->selectedDay(), (tasks::LocalDate{2025, 6, 30}));
        QCOMPARE(month->grid().month, (tasks::LocalDate{2025, 6, 1}));
        // A greyed day of the next month is shown in its own month.
        const int index = int(month->grid().days.indexOf(tasks::LocalDate{2025, 7, 3}));
        QTest::mouseClick(month, Qt::LeftButton, {}, app::MiniMonth::cellRect(month->width(), index).center().toPoint());
        QCOMPARE(w.window->selectedDay(), (tasks::LocalDate{2025, 7, 3}));
        QCOMPARE(month->grid().month, (tasks::LocalDate{2025, 7, 1}));
    }

    void newTaskUsesTheSelectedDay()
    {
        CalendarFixture f;
        Window w(f);
        QTest::mouseClick(buttonNamed(w.window.get(), QStringLiteral("Previous Day")), Qt::LeftButton);
        QSignalSpy asked(w.window.get(), &app::CalendarWindow::newTaskRequested);
        QToolBar *bar = w.window->findChild<QToolBar *>();
        // A tool bar makes its own button for an action, so the click goes to that widget and not
        // to the action. This also shows that the action really is in the bar.
        QTest::mouseClick(bar->widgetForAction(w.window->findChild<QAction *>(QStringLiteral("newTask"))),
                          Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        // The fixture's day is 15 June and one step back gives the 14th. The request carries the
        // selected day, not today.
        QCOMPARE(asked.at(0).at(0).toDate(), QDate(2025, 6, 14));
    }

    void ctrlNSavesOnAnotherDay()
    {
        CalendarFixture f;
        Window w(f);
        // Runs while the dialog is open. The key press further down returns only after this
        // function has accepted the dialog, so the checks behind it see the finished state.
        whenOpened([](QWidget *opened) {
            auto *dialog = qobject_cast<app::LocalEventDialog *>(opened);
            QVERIFY(dialog);
            QTest::keyClicks(dialog->findChild<QLineEdit *>(), QStringLiteral("Trip"));
            QDateTimeEdit *starts = nullptr;
            for (QDateTimeEdit *edit : dialog->findChildren<QDateTimeEdit *>()) {
                // QDateEdit is derived from QDateTimeEdit, so findChildren returns both kinds. The
                // first one that is not a plain date field is the start.
                if (!qobject_cast<QDateEdit *>(edit) && !starts)
                    starts = edit;
            }
            starts->setDateTime(QDateTime(QDate(2025, 8, 2), QTime(10, 0), Qt::UTC));
            QTest::keyClick(dialog->findChild<QLineEdit *>(), Qt::Key_Return);
        });
        QTest::keyClick(w.window.get(), Qt::Key_N, Qt::ControlModifier);
        // The saved event lies seven weeks away from the day shown. The window has to turn to 2
        // August, and the small month with it, or the user would not see what was just saved.
        QCOMPARE(w.window->selectedDay(), (tasks::LocalDate{2025, 8, 2}));
        QCOMPARE(w.window->miniMonth()->grid().month, (tasks::LocalDate{2025, 8, 1}));
        QVERIFY(outline(*w.window).contains(QStringLiteral("event:Trip")));
    }

    void statusLines_data()
    {
        // The number works as a switch: zero leaves both accounts connected, and anything else
        // makes both of them ask for a new sign-in.
        QTest::addColumn<int>("needsReconnect");
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("all connected") << 0 << false << QStringList{};
        QTest::newRow("two and a refresh")
            << 2 << true
            << QStringList{"a@example.com needs you to sign in again. Showing its saved events.",
                           "b@example.com needs you to sign in again. Showing its saved events.",
                           "Refreshing calendars…"};
    }
    void statusLines()
    {
        QFETCH(int, needsReconnect);
        QFETCH(bool, refreshing);
        QFETCH(QStringList, lines);
        CalendarFixture f;
        const calendar::ConnectionState state =
            needsReconnect ? calendar::ConnectionState::needsReconnect : calendar::ConnectionState::connected;
        f.addAccount(QStringLiteral("a@example.com"), state);
        f.addAccount(QStringLiteral("b@example.com"), state);
        Window w(f);
        auto *status = w.window->findChild<QLabel *>(QStringLiteral("calendarStatus"));
        if (refreshing) {
            // A refresh with nothing to reach runs on the worker until it fails.
            f.service().setLibraryPath(f.path);
            // The refresh runs beside the test, so the label has to be read while it is still
            // under way; the check after this line makes sure that it is.
            f.service().refreshAll(true);
            QVERIFY(f.service().refreshing());
        }
        w.window->reload();
        // The order of the accounts is the service's to choose, so the expected lines are built
        // again from its list. The refresh line is added here as well, so a row with accounts to
        // reconnect must also set refreshing.
        if (needsReconnect) {
            // One line per account, in the service's order of connections.
            lines = QStringList{};
            for (const calendar::Connection &c : f.service().connections())
                lines.append(c.account + QStringLiteral(" needs you to sign in again. Showing its saved events."));
            lines.append(QStringLiteral("Refreshing calendars…"));
        }
        // Without a message the label is hidden and takes no room. isVisible needs the window to
        // be shown, which the helper has seen to.
        QCOMPARE(status->isVisible(), !lines.isEmpty());
        QCOMPARE(status->text(), lines.join(u'\n'));
        // Account names come from outside, and one that looks like markup must be shown as text.
        QCOMPARE(status->textFormat(), Qt::PlainText);
        // The worker uses the fixture's service and library, so the test waits for its end before
        // they are destroyed.
        if (refreshing)
            QTRY_VERIFY_WITH_TIMEOUT(!f.service().refreshing(), 20000);
    }

    void sidePanel()
    {
        CalendarFixture f;
        // An account name with an ampersand and angle brackets, so the side panel is built with a
        // text that would change if it were read as markup or as a shortcut.
        const QString id = f.addAccount(QStringLiteral("R&D <team>@example.com"));
        Window w(f);
        QVERIFY(w.window->findChildren<QLabel *>().size() > 0);
        bool connectedShown = false;
        for (QLabel *label : w.window->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text() == u"Google Calendar · Connected")
                connectedShown = true;
        }
        QVERIFY(connectedShown);
        QVERIFY(sideCheck(*w.window, QStringLiteral("Work")));
        // After a successful refresh the line reads "Updated".
        calendar::Connection c = *f.service().connections().begin();
        c.lastSuccess = testing::fixtureNoon();
        f.library().setCalendarConnectionStatus(c);
        f.service().reloadConnections();
        // The lambda is called again on each try and looks up the labels afresh, since the panel
        // may be rebuilt in between and old pointers would be of no use.
        QTRY_VERIFY([&] {
            for (QLabel *label : w.window->findChildren<QLabel *>()) {
                if (label->isVisible() && label->text().startsWith(u"Google Calendar · Updated "))
                    return true;
            }
            return false;
        }());
        // Providers without a client: a disabled "+", said as Settings › Calendar says it.
        QAbstractButton *plus = buttonNamed(w.window.get(), QStringLiteral("Connect Microsoft Outlook"));
        QVERIFY(plus);
        // Depends on how the program was built. Where a client exists the button is free to be
        // enabled, and the texts inside are not expected.
        if (!app::CalendarService::isProviderAvailable(calendar::Provider::microsoft)) {
            QVERIFY(!plus->isEnabled());
            QCOMPARE(plus->toolTip(), QStringLiteral("This build has no Microsoft client."));
            QLabel *beside = nullptr;
            for (QLabel *label : plus->parentWidget()->findChildren<QLabel *>())
                if (label->text() == u"Not available in this copy")
                    beside = label;
            QVERIFY(beside && beside->isVisible());
        }
        for (QLabel *label : w.window->findChildren<QLabel *>())
            QVERIFY2(!label->text().contains(u"Coming soon", Qt::CaseInsensitive), qPrintable(label->text()));
        // Hiding a calendar from the side panel goes through the service.
        QTest::mouseClick(sideCheck(*w.window, QStringLiteral("Work")), Qt::LeftButton, {}, QPoint(4, 8));
        QCOMPARE(f.service().calendars(id).first().selected, false);
        // The box is looked up anew, because the change goes to the service and comes back as a
        // rebuilt panel.
        QVERIFY(!sideCheck(*w.window, QStringLiteral("Work"))->isChecked());
    }

    // Names from accounts and notes show in tooltips as they were written, whether or not they
    // look like markup.
    void toolTipsShowNamesAsWritten_data()
    {
        // The cases differ in how they could go wrong: a bare ampersand can vanish as a shortcut,
        // an entity can be turned into its sign, and tags can be dropped or make text bold.
        QTest::addColumn<QString>("name");
        QTest::newRow("ampersand") << "Tom & Jerry";
        QTest::newRow("entity") << "Tom &amp; Jerry";
        QTest::newRow("less-than entity") << "a &lt; b";
        QTest::newRow("markup") << "<b>Bold</b> plans";
        QTest::newRow("address") << "R&D <team>@example.com";
        QTest::newRow("plain") << "Work";
    }
    void toolTipsShowNamesAsWritten()
    {
        QFETCH(QString, name);
        CalendarFixture f;
        const QString id = f.addAccount();
        // The same name serves as the calendar's and as the note's, so one row of data tests the
        // side panel's tool tip and the task row's.
        f.library().replaceCalendars(id, {calendar::CalendarInfo(id, QStringLiteral("work"), name, QStringLiteral("#3366CC"))});
        f.service().reloadConnections();
        const QString note = f.addNote(name);
        payload::Task t = task(note, QStringLiteral("File taxes"), tasks::TaskDate::forDay(fixtureDay(), berlin));
        f.library().runTaskCommand(tasks::TaskCommand::create(t), QString());
        f.library().resumePendingOperations();
        Window w(f);
        w.window->showDay(fixtureDay());
        // A check box reads an ampersand as a shortcut mark, so its text holds the prepared form
        // of the name, and the lookup must use the same form.
        QCheckBox *box = sideCheck(*w.window, app::mnemonicSafe(name));
        QVERIFY(box);
        // Compares what a reader would see and not the stored text, which may carry escapes that
        // only the tool tip's drawing resolves.
        QCOMPARE(testing::shownToolTip(box->toolTip()), QStringLiteral("Hide ") + name);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, 8));
        // After the click the panel may hold a new box, and its tool tip must offer the opposite
        // action while the name stays as written.
        box = sideCheck(*w.window, app::mnemonicSafe(name));
        QVERIFY(box && !box->isChecked());
        QCOMPARE(testing::shownToolTip(box->toolTip()), QStringLiteral("Show ") + name);
        QWidget *r = row(*w.window, QStringLiteral("taskRow"), QStringLiteral("File taxes"));
        QVERIFY2(r, qPrintable(outline(*w.window).join(u'|')));
        QCOMPARE(testing::shownToolTip(r->findChild<QPushButton *>(QStringLiteral("taskNote"))->toolTip()),
                 QStringLiteral("Open “%1” at this task").arg(name));
    }

    void showMenuAndSidePanelAgree()
    {
        CalendarFixture f;
        Window w(f);
        auto *show = w.window->findChild<QToolButton *>(QStringLiteral("showButton"));
        // The first entry of the menu is the one for events. It starts out checked, and choosing
        // it switches the events off.
        whenOpened([](QWidget *opened) {
            auto *menu = qobject_cast<QMenu *>(opened);
            QVERIFY(menu->actions().at(0)->isChecked());
            menu->setActiveAction(menu->actions().at(0));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mouseClick(show, Qt::LeftButton);
        QTRY_VERIFY(!w.preferences.value(calendar::kEventsPreference));
        // The menu and the side panel both work on the one preference, so the box has to follow a
        // choice made in the menu. The next lines go the other way round.
        QVERIFY(!sideCheck(*w.window, QStringLiteral("Events"))->isChecked());
        QTest::mouseClick(sideCheck(*w.window, QStringLiteral("Events")), Qt::LeftButton, {}, QPoint(4, 8));
        QVERIFY(w.preferences.value(calendar::kEventsPreference));
        bool checkedInMenu = false;
        // This time the menu is only read. Choosing the entry again would switch the events off
        // once more.
        whenOpened([&](QWidget *opened) {
            auto *menu = qobject_cast<QMenu *>(opened);
            checkedInMenu = menu->actions().at(0)->isChecked();
            menu->close();
        });
        QTest::mouseClick(show, Qt::LeftButton);
        QVERIFY(checkedInMenu);
    }


    void dayListsAgainstZoneinfo()
    {
        // A library whose events and tasks sit around Berlin's two changes of 2025: events over
        // midnight and over the repeated hour, several-day all-day events, date-only and timed
        // dues, and what must never show (a hidden calendar, a deleted event, deleted and
        // cancelled tasks). Python reads the same file with zoneinfo and says what each day holds.
        CalendarFixture f;
        // The result is used unchecked, so the texts must be valid ISO times in UTC. Writing them
        // in UTC keeps the repeated hour apart, which Berlin wall time could not do.
        const auto utc = [](const char *text) { return *time::parseIsoUtc(QString::fromLatin1(text)); };
        const QString account = f.addAccount();
        // The last argument says whether the calendar is selected. The second calendar is not, and
        // the oracle asks only for selected ones, so its event must be on neither side.
        f.library().replaceCalendars(account, {calendar::CalendarInfo(account, QStringLiteral("work"), QStringLiteral("Work"),
                                                                      QStringLiteral("#3366CC"), true),
                                               calendar::CalendarInfo(account, QStringLiteral("hidden"),
                                                                      QStringLiteral("Hidden"), std::nullopt, false)});
        // Writes an event as a fetch would bring it, with its own key made from account, calendar
        // and event id. Two events with the same title or time therefore remain two.
        const auto fetched = [&](const QString &calendarId, const QString &title, const calendar::EventTime &when,
                                 calendar::EventStatus status = calendar::EventStatus::confirmed) {
            calendar::Event e;
            e.connectionId = account;
            e.calendarId = calendarId;
            e.providerEventId = ids::newId();
            e.key = calendar::eventKey(account, calendarId, e.providerEventId);
            e.title = title;
            e.time = when;
            e.status = status;
            e.fetchedAt = testing::fixtureNoon();
            calendar::EventChanges changes;
            changes.events = {e};
            f.library().applyCalendarChanges(changes, account, calendarId, std::nullopt, true, std::nullopt);
        };
        const auto day = [](const char *text) { return *tasks::parseLocalDate(QString::fromLatin1(text)); };
        const QString work = QStringLiteral("work");
        // 20:00 UTC is 22:00 in Berlin, and six and a half hours later it is 3:30 on the wall
        // clock, since one hour comes twice. The event belongs to both the 25th and the 26th.
        f.addLocal(QStringLiteral("Overnight"), utc("2025-10-25T20:00:00Z"), 6 * 3600000 + 1800000);
        // 1:30 UTC is the second 2:30 of that night and 0:30 UTC, in the next line, the first. The
        // later one is inserted first and both show the same wall time, so only the instant can
        // put them in order.
        fetched(work, QStringLiteral("Second 02:30"), calendar::EventTime::timed(utc("2025-10-26T01:30:00Z"), utc("2025-10-26T02:00:00Z"), berlin));
        fetched(work, QStringLiteral("First 02:30"), calendar::EventTime::timed(utc("2025-10-26T00:30:00Z"), utc("2025-10-26T01:00:00Z"), berlin));
        // Runs from 23:00 to 24:00 in Berlin. The end does not count as part of the event, so the
        // 27th must not list it.
        f.addLocal(QStringLiteral("Ends at midnight"), utc("2025-10-26T22:00:00Z"), 3600000);
        // The second date is the first day after the event, so this one covers 25, 26 and 27
        // October.
        fetched(work, QStringLiteral("Three days"), calendar::EventTime::forDays(day("2025-10-25"), day("2025-10-28")));
        fetched(work, QStringLiteral("Called off"), calendar::EventTime::timed(utc("2025-10-26T09:00:00Z"), utc("2025-10-26T10:00:00Z"), berlin),
                calendar::EventStatus::cancelled);
        fetched(QStringLiteral("hidden"), QStringLiteral("Not shown"),
                calendar::EventTime::timed(utc("2025-10-26T09:00:00Z"), utc("2025-10-26T10:00:00Z"), berlin));
        f.addLocalAllDay(QStringLiteral("Spring day"), day("2025-03-30"));
        // From 1:30 to 3:30 on the wall clock, though only one hour passes, because the hour from
        // 2 to 3 does not exist on that day.
        fetched(work, QStringLiteral("Over the gap"), calendar::EventTime::timed(utc("2025-03-30T00:30:00Z"), utc("2025-03-30T01:30:00Z"), berlin));
        fetched(work, QStringLiteral("Week away"), calendar::EventTime::forDays(day("2025-03-28"), day("2025-04-01")));
        // Deleted in the library after it was added, so the record is in the file for Python to
        // skip as well.
        const calendar::Event gone = f.addLocal(QStringLiteral("Deleted"), utc("2025-10-26T12:00:00Z"));
        f.library().deleteLocalEvent(*calendar::localEventId(gone.key), ids::newId());

        const QString note = f.addNote(QStringLiteral("Home"));
        // Returns the id, which only the task that is deleted afterwards needs.
        const auto addTask = [&](const QString &title, const tasks::TaskDate &due, const QString &status = QStringLiteral("open"),
                                 const std::optional<QString> &priority = std::nullopt) {
            payload::Task t = task(note, title, due);
            t.status = status;
            t.priority = priority;
            f.library().insertTask(t);
            return t.id;
        };
        addTask(QStringLiteral("Pay rent"), tasks::TaskDate::forDay(day("2025-10-26"), berlin));
        // The dated tasks of the 26th must come as Urgent form, Pay rent, Already done: completed
        // tasks go last even with a high priority, and among open ones the priority comes before
        // the title.
        addTask(QStringLiteral("Urgent form"), tasks::TaskDate::forDay(day("2025-10-26"), berlin), QStringLiteral("open"),
                QStringLiteral("high"));
        addTask(QStringLiteral("Already done"), tasks::TaskDate::forDay(day("2025-10-26"), berlin), QStringLiteral("completed"),
                QStringLiteral("high"));
        addTask(QStringLiteral("Dropped"), tasks::TaskDate::forDay(day("2025-10-26"), berlin), QStringLiteral("canceled"));
        // The same instant as the first 2:30, so an event and a task meet in the repeated hour and
        // the event must come first.
        addTask(QStringLiteral("Call back"), tasks::TaskDate::timed(utc("2025-10-26T00:30:00Z"), berlin));
        // 22:59 UTC is 23:59 in Berlin, the last minute of the day, which is 25 hours long. The
        // next task, at 0:15, already belongs to the 27th.
        addTask(QStringLiteral("Late task"), tasks::TaskDate::timed(utc("2025-10-26T22:59:00Z"), berlin));
        addTask(QStringLiteral("After midnight"), tasks::TaskDate::timed(utc("2025-10-26T23:15:00Z"), berlin));
        // 1:00 UTC is 3:00 in Berlin, the first moment after the skipped hour.
        addTask(QStringLiteral("Spring task"), tasks::TaskDate::timed(utc("2025-03-30T01:00:00Z"), berlin));
        const QString removed = addTask(QStringLiteral("Removed"), tasks::TaskDate::timed(utc("2025-10-26T08:00:00Z"), berlin));
        // Set straight in the table, so the task keeps its due and everything else and differs
        // from the others only by its deletion.
        store::execute(f.library().database(),
                       QStringLiteral("UPDATE tasks SET deleted_at = ?, deleted_with = 'user' WHERE id = ?"),
                       {time::isoUtc(testing::fixtureNoon()), removed});
        f.service().reloadConnections();

        const QStringList days{"2025-03-29", "2025-03-30", "2025-03-31", "2025-10-25", "2025-10-26", "2025-10-27"};
        // Python opens the file the fixture is using, read-only, and answers for the days in the
        // order in which they are sent. The last line needs its newline like the others.
        const testing::PythonRun run =
            testing::runPython(QString::fromLatin1(dayOracle), {f.path, berlin}, days.join(u'\n').toUtf8() + '\n');
        QVERIFY2(run.ok, qPrintable(run.error));
        // Starts with one empty list, and each end line opens the next one. Six days therefore
        // leave seven lists, the last of them empty; a day without any rows still has its place.
        QList<QStringList> expected{{}};
        for (const QString &line : QString::fromUtf8(run.output).split(u'\n', Qt::SkipEmptyParts)) {
            if (line == u"end")
                expected.append(QStringList());
            else
                expected.last().append(line);
        }
        QCOMPARE(expected.size(), days.size() + 1);

        Window w(f);
        for (qsizetype i = 0; i < days.size(); ++i) {
            // The day's rows as Python names them, headers as the day list shows them.
            const QStringList answer = expected.at(i);
            // The oracle marks each line with its section, and filter keeps the order within it.
            // The sections are put together below in the order of the day list.
            const QStringList allDay = answer.filter(QRegularExpression(QStringLiteral("^allday\\|")));
            const QStringList timed = answer.filter(QRegularExpression(QStringLiteral("^timed\\|")));
            const QStringList due = answer.filter(QRegularExpression(QStringLiteral("^due\\|")));
            QStringList want;
            if (!allDay.isEmpty())
                want.append(QStringLiteral("ALL DAY"));
            // Takes all that follows the first bar, so a title that had a bar in it would stay
            // whole.
            for (const QString &line : allDay)
                want.append(QStringLiteral("event:") + line.section(u'|', 1));
            // The header for timed items is expected only beside another section, the same rule
            // that dayListSections checks.
            if (!timed.isEmpty() && (!allDay.isEmpty() || !due.isEmpty()))
                want.append(QStringLiteral("SCHEDULED"));
            // A line such as timed|task|Call back becomes task:Call back, which is how outline
            // names the row.
            for (const QString &line : timed)
                want.append(line.section(u'|', 1, 1) + u':' + line.section(u'|', 2));
            if (!due.isEmpty())
                want.append(QStringLiteral("TASKS DUE"));
            for (const QString &line : due)
                want.append(QStringLiteral("task:") + line.section(u'|', 1));
            // The text for a day other than today, and no marker is expected anywhere: the
            // fixture's clock stands in June, and all the days asked for are in March or October.
            if (want.isEmpty())
                want.append(QStringLiteral("No events or tasks on this day"));
            w.window->showDay(*tasks::parseLocalDate(days.at(i)));
            QCOMPARE(outline(*w.window), want);
        }
        // The file holds what the test meant: the day of the change has all three sections.
        QVERIFY(expected.at(4).size() > 8);
    }

    void timesAreNeverCut_data()
    {
        // Two ways of writing the time in two widths. A text with AM or PM needs more room than a
        // 24-hour one, so a column that fits one locale need not fit the other.
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<int>("width");
        QTest::newRow("en_US wide") << "en_US" << 1000;
        QTest::newRow("en_US compact") << "en_US" << 700;
        QTest::newRow("de_DE wide") << "de_DE" << 1000;
        QTest::newRow("de_DE compact") << "de_DE" << 700;
    }

    void timesAreNeverCut()
    {
        QFETCH(QString, localeName);
        QFETCH(int, width);
        const QLocale before;
        // Set before the window is made, so its column widths and its texts both come from this
        // locale.
        QLocale::setDefault(QLocale(localeName));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        CalendarFixture f;
        f.addLocal(QStringLiteral("Standup"), berlinTime(9, 0), 15 * 60000);
        f.addLocal(QStringLiteral("Review"), berlinTime(11, 0), 30 * 60000);
        // Ends at 23:45 and has two-digit hours in both ways of writing, so it is among the widest
        // times a row has to hold.
        f.addLocal(QStringLiteral("Late"), berlinTime(22, 45), 60 * 60000);
        const QString note = f.addNote(QStringLiteral("Home"));
        f.library().insertTask(task(note, QStringLiteral("Call"), tasks::TaskDate::timed(berlinTime(12, 30), berlin)));
        f.service().reloadConnections();
        Window w(f);
        w.window->resize(width, 680);
        QTRY_COMPARE(w.window->compact(), width < 760);
        w.window->reload();
        // Collects the widths of the time column. One entry at the end means that all rows agree,
        // so the titles start at the same place.
        QSet<int> eventColumns;
        for (const QString &title : {QStringLiteral("Standup"), QStringLiteral("Review"), QStringLiteral("Late")}) {
            QWidget *r = row(*w.window, QStringLiteral("eventRow"), title);
            QVERIFY2(r, qPrintable(title));
            auto *time = r->findChild<QLabel *>(QStringLiteral("rowTime"));
            // A label that has not been laid out yet has no useful width, and the measurement
            // below would compare with it.
            QTRY_VERIFY(time->width() > 0);
            // Every line of the text fits the label as it is laid out.
            for (const QString &line : time->text().split(u'\n'))
                QVERIFY2(time->fontMetrics().horizontalAdvance(line) <= time->contentsRect().width(),
                         qPrintable(QStringLiteral("%1 in %2 px").arg(line).arg(time->contentsRect().width())));
            // 76 and 112 pixels are the least widths, compact and wide. A longer text may make the
            // column wider, but a short one must not make it narrower.
            QVERIFY(time->width() >= (width < 760 ? 76 : 112));
            eventColumns.insert(time->width());
        }
        QCOMPARE(eventColumns.size(), 1);
        auto *taskTime = row(*w.window, QStringLiteral("taskRow"), QStringLiteral("Call"))
                             ->findChild<QLabel *>(QStringLiteral("rowTime"));
        // A task has a single time and not a range, so its text is measured as one line and its
        // column may start from 52 or 88 pixels.
        QVERIFY(taskTime->fontMetrics().horizontalAdvance(taskTime->text()) <= taskTime->contentsRect().width());
        QVERIFY(taskTime->width() >= (width < 760 ? 52 : 88));
    }

    void compactRowsOnlyWhenCrossing()
    {
        CalendarFixture f;
        const calendar::Event event = f.addLocal(QStringLiteral("Review"), berlinTime(15, 0));
        Window w(f);
        QVERIFY(!w.window->compact());
        // Held by a guarded pointer, since the rebuild at the crossing may delete the row.
        QPointer<QWidget> first = row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Review"));
        QCOMPARE(first->findChild<QLabel *>(QStringLiteral("rowTime"))->width(), 112);
        w.window->resize(700, 680);
        QTRY_VERIFY(w.window->compact());
        QWidget *narrow = row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Review"));
        QVERIFY(narrow);
        // The maximum is read here because it is set with the row, while the actual width follows
        // only with the next layout.
        QCOMPARE(narrow->findChild<QLabel *>(QStringLiteral("rowTime"))->maximumWidth(), 76);
        // In the narrow column the start and the end of the event stand on two lines.
        QVERIFY(narrow->findChild<QLabel *>(QStringLiteral("rowTime"))->text().contains(u'\n'));
        // A change the window is not told of shows only when the list is rebuilt: not after a
        // resize that stays compact, and after one back to wide.
        std::unique_ptr<store::Library> other = f.openAgain();
        payload::LocalEvent changed = calendar::toLocalEvent(event);
        changed.title = QStringLiteral("Retitled");
        other->updateLocalEvent(event.providerEventId, changed, std::nullopt, QString());
        w.window->resize(650, 680);
        // Nothing can be waited for when nothing should happen, so the loop runs for a short while
        // to give a wrongly started rebuild the time to show itself.
        QTest::qWait(50);
        QVERIFY(w.window->compact());
        QVERIFY(row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Review")));
        QVERIFY(!row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Retitled")));
        w.window->resize(1000, 680);
        QTRY_VERIFY(!w.window->compact());
        // Coming back to wide rebuilds the list from the library, so the changed title appears now
        // although no signal was ever sent.
        QVERIFY(!row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Review")));
        QCOMPARE(row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Retitled"))
                     ->findChild<QLabel *>(QStringLiteral("rowTime"))
                     ->maximumWidth(),
                 112);
    }

    // A kept row acts on the item it shows now: its title and note buttons, its check box by
    // the keyboard, the click that opens the popup and the menu's entries, each once. Rows are
    // filled with another day's items back and forth before they are used.
    void keptRowsActOnTheirCurrentItem()
    {
        CalendarFixture f;
        const QString home = f.addNote(QStringLiteral("Home"));
        const QString work = f.addNote(QStringLiteral("Work"));
        const tasks::LocalDate other = tasks::addDays(fixtureDay(), 1);
        QStringList firstTasks;
        QStringList otherTasks;
        // Both days have tasks at 9, 10 and 11 o'clock, so the rows of one day stand at the same
        // places as those of the other and can be used for them.
        for (int i = 0; i < 3; ++i) {
            payload::Task a = task(home, QStringLiteral("First %1").arg(i), tasks::TaskDate::timed(berlinTime(9 + i, 0), berlin));
            payload::Task b = task(work, QStringLiteral("Other %1").arg(i),
                                   tasks::TaskDate::timed(berlinTime(9 + i, 0, other), berlin));
            f.library().insertTask(a);
            f.library().insertTask(b);
            firstTasks.append(a.id);
            otherTasks.append(b.id);
        }
        const calendar::Event firstEvent = f.addLocal(QStringLiteral("First meeting"), berlinTime(8, 0));
        const calendar::Event otherEvent = f.addLocal(QStringLiteral("Other meeting"), berlinTime(8, 0, other));
        // The other day has one event more than the first, so switching between the days also
        // needs an additional row and then leaves one over.
        f.addLocal(QStringLiteral("Other meeting 2"), berlinTime(8, 30, other));
        Window w(f);
        // Going back and forth more than once would pile up connections if a row were connected
        // anew with each filling. The counts of signals below would then be above one.
        for (int i = 0; i < 2; ++i) {
            w.window->showDay(other);
            w.window->showDay(fixtureDay());
        }
        // Guarded pointers turn null when the row is deleted. A plain pointer could compare equal
        // to a new row that happened to get the same address.
        QPointer<QWidget> keptEventRow = row(*w.window, QStringLiteral("eventRow"), QStringLiteral("First meeting"));
        QPointer<QWidget> keptTaskRow = row(*w.window, QStringLiteral("taskRow"), QStringLiteral("First 0"));
        w.window->showDay(other);
        QWidget *eventRow = row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Other meeting"));
        QVERIFY(eventRow);
        // The same widget now shows the other day's event. Without this check the test could pass
        // with rows made anew and say nothing about kept ones.
        QCOMPARE(eventRow, keptEventRow.data());
        QCOMPARE(row(*w.window, QStringLiteral("taskRow"), QStringLiteral("Other 0")), keptTaskRow.data());

        QSignalSpy details(w.window.get(), &app::CalendarWindow::taskDetailsRequested);
        QSignalSpy open(w.window.get(), &app::CalendarWindow::openTaskRequested);
        for (int i = 0; i < 3; ++i) {
            QWidget *r = row(*w.window, QStringLiteral("taskRow"), QStringLiteral("Other %1").arg(i));
            QVERIFY(r);
            QTest::mouseClick(r->findChild<QPushButton *>(QStringLiteral("taskTitle")), Qt::LeftButton);
            QTest::mouseClick(r->findChild<QPushButton *>(QStringLiteral("taskNote")), Qt::LeftButton);
            QCOMPARE(details.size(), 1);
            // A button that still held the task it was first made for would hand on an id from the
            // first day.
            QCOMPARE(details.takeFirst().at(0).toString(), otherTasks.at(i));
            QCOMPARE(open.size(), 1);
            const QList<QVariant> opened = open.takeFirst();
            QCOMPARE(opened.at(0).toString(), work);
            QCOMPARE(opened.at(1).toString(), otherTasks.at(i));
        }

        // Space on the check box completes the task the row shows, and only that one.
        QStringList boxes;
        app::TaskCenter::boxFunction() = [&](QWidget *, QMessageBox::Icon, const QString &, const QString &text) {
            boxes.append(text);
        };
        w.window->activateWindow();
        // Keyboard focus is given only in the active window, so the key press needs this wait.
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        QCheckBox *check = row(*w.window, QStringLiteral("taskRow"), QStringLiteral("Other 1"))->findChild<QCheckBox *>();
        check->setFocus(Qt::TabFocusReason);
        QTest::keyClick(check, Qt::Key_Space);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));
        QCOMPARE(f.library().task(otherTasks.at(1))->status, QStringLiteral("completed"));
        // Looks at every other task, above all the first day's task that the same row showed
        // before. A leftover connection would have completed that one too.
        for (const QString &id : firstTasks + QStringList{otherTasks.at(0), otherTasks.at(2)})
            QCOMPARE(f.library().task(id)->status, QStringLiteral("open"));
        // The completed task's row reopens it.
        check = row(*w.window, QStringLiteral("taskRow"), QStringLiteral("Other 1"))->findChild<QCheckBox *>();
        QVERIFY(check->isChecked());
        QCOMPARE(check->accessibleName(), QStringLiteral("Reopen Other 1"));
        check->setFocus(Qt::TabFocusReason);
        QTest::keyClick(check, Qt::Key_Space);
        QCOMPARE(f.library().task(otherTasks.at(1))->status, QStringLiteral("open"));

        // Its menu's Delete Event deletes that event, once.
        eventRow = row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Other meeting"));
        int menus = 0;
        // Counts how often a menu comes up. A row connected twice could open a second one after
        // the first is closed.
        whenOpened([&](QWidget *opened) {
            auto *menu = qobject_cast<QMenu *>(opened);
            ++menus;
            for (QAction *a : menu->actions()) {
                if (a->text() == u"Delete Event")
                    menu->setActiveAction(a);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(20, 10), eventRow->mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(eventRow, &context);
        QTRY_VERIFY(!row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Other meeting")));
        QCOMPARE(menus, 1);
        // Records are looked up by key, so it is clear which event was deleted: the one shown and
        // not the one the row had shown on the first day.
        QVERIFY(f.library().eventByKey(otherEvent.key)->removedAt);
        QVERIFY(!f.library().eventByKey(firstEvent.key)->removedAt);
        // A left press opens the popup of the event the row shows now: the row that showed the
        // deleted event shows the next one.
        eventRow = row(*w.window, QStringLiteral("eventRow"), QStringLiteral("Other meeting 2"));
        QVERIFY(eventRow);
        // The list became shorter by one event, and the first event row is filled with what is now
        // the first event instead of being thrown away.
        QCOMPARE(eventRow, keptEventRow.data());
        QTest::mouseClick(eventRow, Qt::LeftButton, {}, QPoint(20, 10));
        auto *popup = qobject_cast<app::EventDetailsPopup *>(QApplication::activePopupWidget());
        QVERIFY(popup);
        QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("popupTitle"))->text(), QStringLiteral("Other meeting 2"));
        // Counts the popups the window owns, so two popups opened by one click are noticed even if
        // one covers the other.
        QCOMPARE(w.window->findChildren<app::EventDetailsPopup *>().size(), 1);
        popup->close();
        // The popup is deleted at once and not left to the end of the test, so it is gone before
        // the window and the fixture are taken down.
        popup->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void geometrySurvivesClosing()
    {
        CalendarFixture f;
        QByteArray saved;
        {
            Window w(f);
            w.window->resize(820, 610);
            // Closing is what writes the geometry to the settings, so the value is read only after
            // this line.
            w.window->close();
            saved = QSettings().value(QStringLiteral("calendar/geometry")).toByteArray();
            QVERIFY(!saved.isEmpty());
        }
        // A second window made after the first is gone, as at the next start. The saved bytes are
        // applied to it by hand, so the check is about what they hold: the size of 820 by 610.
        Window again(f);
        QVERIFY(again.window->restoreGeometry(saved));
        QCOMPARE(again.window->size(), QSize(820, 610));
    }
};

// The test class is declared in a source file and not in a header, so the output of moc has to be
// included here, after the class and inside the same namespace.
VELM_TEST_MAIN(TestCalendarWindow)

#include "tst_calendarwindow.moc"

} // namespace tst_calendarwindow
