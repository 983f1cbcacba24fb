#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

namespace velm::platform {
class SessionLock;
class SystemSleep;
}

namespace velm::app {

// Asks for a lock whenever the user may have walked away from an open High-Risk library: five
// minutes without input, a minute with another program in front, the main window minimised, the
// desktop session locked or left, the machine about to sleep. It asks once; the vault session
// locks, which ends the process. GUI thread only.
class HighRiskLockWatch : public QObject {
    Q_OBJECT
public:
    explicit HighRiskLockWatch(QObject *parent = nullptr);
    ~HighRiskLockWatch() override;

    void watch(QWidget *mainWindow);

    // The idle and away rules, run every 15 seconds; public so that a test with its own clock can
    // step them.
    void checkIdle();
    // What the application's state change does; QGuiApplication's signal calls it.
    void applicationStateChanged(Qt::ApplicationState state);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // The clock in ms since 1970, replaceable by tests.
    std::function<qint64()> now;
    // Where session locks and sleep are heard; watch() takes the desktop's unless set before.
    std::shared_ptr<platform::SessionLock> sessionNotices;
    std::shared_ptr<platform::SystemSleep> sleepNotices;

    static constexpr qint64 idleLimit = 300000;
    static constexpr qint64 awayLimit = 60000;
    static constexpr int checkInterval = 15000;

signals:
    void lockRequested(const QString &reason);

private:
    void request(const QString &reason);

    QPointer<QWidget> window;
    qint64 lastActivity = 0;
    qint64 awaySince = 0;
    bool away = false;
    bool requested = false;
    QTimer timer;
};

// Removes the program's recent and frequent entries from the desktop's jump list, unless a data
// folder of its own was named for this run.
void clearJumpList();
// The product name, the only title a window of a High-Risk library shows.
QString appDisplayName();

} // namespace velm::app

// Keeps the windows of a High-Risk library out of titles, captures and previews, and decides where
// copies go.
namespace velm::app::highriskprivacy {

// Once per process: guards every window, now and later, and routes the plain text fields' copies
// through the program's clipboard.
void install();
// install, then forgets whatever the program's clipboard holds; before the credential screen.
void lockDown();
// install, then the clipboard's rule for the notes that are open: the other notes copy to the
// system clipboard kept out of its history; private notes do so only with exports allowed, and
// withdraw each copy two minutes later; otherwise copies stay inside the program.
void apply(bool otherNotesOpen, bool exportsAllowed);

} // namespace velm::app::highriskprivacy
