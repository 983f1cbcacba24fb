#pragma once

#include "highrisk/offguithread.h"

#include <QColor>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <thread>
#include <utility>

class QWidget;

namespace velm::app {

// Runs work on a thread of its own and hands its result to done on the GUI thread, unless the
// context was destroyed meanwhile: a dialog closed during a slow unlock never hears of it, and its
// result (which may hold keys that wipe themselves) is dropped there. The work must not throw.
// Throws std::system_error to the caller when no thread can be started.
template <typename R>
void runInBackground(QObject *context, std::function<R()> work, std::function<void(R)> done)
{
    runOffGuiThread<R>(context, false, std::move(work), std::move(done));
}

// Gives a label (or any widget) a text colour of its own in every colour group, moved until it
// reads on the grounds of the look of the time.
void setTextColor(QWidget *widget, const QColor &colour);

// The red of error sentences and the orange of warnings in the security dialogs.
inline constexpr QRgb errorColor = 0xC42B1C;
inline constexpr QRgb warningColor = 0xC25E00;

} // namespace velm::app
