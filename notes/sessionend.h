#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QWidget>

#include <functional>

class QSessionManager;

namespace velm::app {

// Gives the program its chance to store the open note when the user's session ends. On Windows the
// end-of-session messages drive it; here the session manager's commit-data request stands in for the
// question whether the session may end.
class SessionEnd : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit SessionEnd(QObject *parent = nullptr);
    ~SessionEnd() override;

    // True when every pending change is stored.
    std::function<bool()> save;
    // Runs at most once, when the session really ends.
    std::function<void()> sessionEnded;
    // The main window's native handle, or 0.
    std::function<WId()> windowId;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // The session asks whether it may end: false refuses it because the save failed.
    bool sessionMayEnd();
    // The session ends (true) or its end was cancelled (false).
    void sessionEnds(bool ending);
    void blockShutdown(bool on);
    bool isBlocked() const { return blocked; }

signals:
    void unsaved();

private:
    void commitDataRequested(QSessionManager &manager);
    void applicationQuits();

    bool blocked = false;
    bool ended = false;
};

// Whether the user's session is ending right now.
bool sessionEnding();

// Asks the system to restart the program after a system restart, not after a crash or a hang.
void registerRestart();

} // namespace velm::app
