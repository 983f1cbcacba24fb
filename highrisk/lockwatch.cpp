/*
 * Notices when the user may have left and asks once for a lock, and separately keeps window
 * titles, captures and copies private. After watch, input events and application state changes
 * update the activity times, a timer compares them with the limits, and desktop notices go
 * straight to request, where all reasons meet. The privacy functions each go through install,
 * which puts one guard on the application and protects the windows that already exist.
 */
#include "highrisk/lockwatch.h"

#include "editor/core/clipboard/appclipboard.h"
#include "platform/shellrequests.h"
#include "platform/systemsleep.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace velm::app {

HighRiskLockWatch::HighRiskLockWatch(QObject *parent)
    : QObject(parent), now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    // The clock must be in place before this first reading. The timer is only prepared here; watch
    // starts it.
    lastActivity = now();
    timer.setInterval(checkInterval);
    connect(&timer, &QTimer::timeout, this, &HighRiskLockWatch::checkIdle);
}

HighRiskLockWatch::~HighRiskLockWatch()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void HighRiskLockWatch::watch(QWidget *mainWindow)
{
    window = mainWindow;
    lastActivity = now();
    if (QCoreApplication *application = QCoreApplication::instance()) {
        application->installEventFilter(this);
        if (auto *gui = qobject_cast<QGuiApplication *>(application))
            connect(gui, &QGuiApplication::applicationStateChanged, this,
                    &HighRiskLockWatch::applicationStateChanged, Qt::UniqueConnection);
    }
    if (!sessionNotices)
        sessionNotices = platform::sessionLock();
    if (!sleepNotices)
        sleepNotices = platform::systemSleep();
    // Queued: the notices arrive inside the bus's callback; the request is made from the watch's
    // own turn of the event loop.
    if (sessionNotices) {
        connect(sessionNotices.get(), &platform::SessionLock::locked, this,
                [this] { request(QStringLiteral("session")); }, Qt::QueuedConnection);
        connect(sessionNotices.get(), &platform::SessionLock::left, this,
                [this] { request(QStringLiteral("session")); }, Qt::QueuedConnection);
    }
    if (sleepNotices)
        connect(sleepNotices.get(), &platform::SystemSleep::sleeping, this,
                [this] { request(QStringLiteral("sleep")); }, Qt::QueuedConnection);
    timer.start();
}

// While away, only the away limit counts, and the idle limit is not looked at. With checks every
// 15 seconds, a limit of 60 seconds is noticed up to about 15 seconds late.
void HighRiskLockWatch::checkIdle()
{
    const qint64 t = now();
    if (away) {
        if (t - awaySince >= awayLimit)
            request(QStringLiteral("away"));
        return;
    }
    if (t - lastActivity >= idleLimit)
        request(QStringLiteral("idle"));
}

void HighRiskLockWatch::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        // A return after a minute or more away locks at once, before it counts as activity.
        checkIdle();
        away = false;
        lastActivity = now();
        return;
    }
    // Only the first step out of the active state sets the time. A later change, such as from
    // inactive to hidden, must not restart the minute.
    if (!away) {
        awaySince = now();
        away = true;
    }
}

// Installed on the application, so it sees the events of its objects and passes them on unhandled.
// Mouse movement alone doesn't count as activity.
bool HighRiskLockWatch::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::TabletPress:
        lastActivity = now();
        break;
    case QEvent::WindowStateChange:
        if (window && watched == window.data() && window->isMinimized())
            request(QStringLiteral("minimized"));
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void HighRiskLockWatch::request(const QString &reason)
{
    if (requested)
        return;
    // Set before the signal, so a slot that causes another request finds it already made. It is
    // not reset, so one watch asks for one lock.
    requested = true;
    emit lockRequested(reason);
}

void clearJumpList()
{
    if (!qEnvironmentVariable("VELMORA_DATA_DIR").isEmpty())
        return;
    platform::removeJumpListEntries();
}

QString appDisplayName()
{
    return QStringLiteral("Velmora");
}

} // namespace velm::app

namespace velm::app::highriskprivacy {

namespace {

void protect(QWidget *widget)
{
    // Note titles never reach the taskbar, the task switcher or a window list.
    if (widget->windowTitle() != appDisplayName())
        widget->setWindowTitle(appDisplayName());
    // Calling winId on a widget without a native window would create one. Such a widget is
    // protected later, when WindowGuard sees its Show or WinIdChange event.
    if (widget->testAttribute(Qt::WA_WState_Created)) {
        const quint64 id = widget->winId();
        platform::excludeFromCapture(id);
        platform::hideLivePreview(id);
    }
}

// Protects a window again whenever it is shown, retitled or given a new native window.
class WindowGuard : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // A title set by protect comes back here as WindowTitleChange; the second pass finds the
        // right title and stops there. A new native window has a new id, so the capture and
        // preview settings must be applied again.
        if (type == QEvent::Show || type == QEvent::WindowTitleChange || type == QEvent::WinIdChange) {
            if (watched->isWidgetType()) {
                auto *widget = static_cast<QWidget *>(watched);
                if (widget->isWindow())
                    protect(widget);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void install()
{
    static bool installed = false;
    QCoreApplication *application = QCoreApplication::instance();
    // Without an application nothing is marked as installed, so a later call can still do the
    // work.
    if (installed || !application)
        return;
    installed = true;
    // The clipboard's guard comes with the first policy that restricts copies (apply); under the
    // open policy it would let everything pass anyway.
    application->installEventFilter(new WindowGuard(application));
    if (qobject_cast<QApplication *>(application)) {
        // Windows already on screen may send none of the guarded events, so they are protected
        // directly.
        for (QWidget *widget : QApplication::topLevelWidgets())
            protect(widget);
    }
}

void lockDown()
{
    install();
    editor::AppClipboard::clear();
}

void apply(bool otherNotesOpen, bool exportsAllowed)
{
    install();
    // Tested first, so exportsAllowed has no effect while the other notes are open: (true, true)
    // sets (2, false), whereas (false, true) sets (2, true).
    if (otherNotesOpen)
        editor::AppClipboard::setPolicy(2, false);
    else if (exportsAllowed)
        editor::AppClipboard::setPolicy(2, true);
    else
        editor::AppClipboard::setPolicy(1, false);
}

} // namespace velm::app::highriskprivacy
