#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

namespace velm::app::clipnote {

// Ctrl+Alt+Shift+V anywhere on the desktop makes a note of the clipboard. A system-wide key is not
// available on this platform: the hotkey is never registered, installs no event filter and never
// signals, as when another program holds the combination.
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
    QWidget *window = nullptr;
    bool hotkeyRegistered = false;
};

} // namespace velm::app::clipnote
