#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <vector>

class QWidget;

namespace velm::app::clipnote {

// Ctrl+Alt+Shift+V anywhere on the desktop makes a note of the clipboard. On X11 the combination is
// grabbed on the root window; where there is no X11 (Wayland, offscreen), or another client holds
// it, the hotkey stays unregistered, installs no event filter and never signals.
class GlobalHotkey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit GlobalHotkey(QWidget *window);
    ~GlobalHotkey() override;

    bool registered() const { return hotkeyRegistered; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    void pressed();

private:
    void ungrab();

    QWidget *window = nullptr;
    bool hotkeyRegistered = false;
    void *connection = nullptr; // the application's xcb connection, not owned
    quint32 root = 0;
    quint8 keycode = 0;
    std::vector<quint16> grabbed; // modifier sets grabbed
    bool held = false;
    quint32 lastRelease = 0;
    bool released = false;
};

} // namespace velm::app::clipnote
