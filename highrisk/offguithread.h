#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace velm::app {

// Runs work on a detached thread of its own and hands its result to done on the GUI thread, unless
// the context was destroyed meanwhile: a window closed during a slow unlock never hears of it, and
// its result (which may hold keys that wipe themselves) is dropped there. Inline, both run on the
// calling thread before this returns (scripted runs). The work must not throw: nothing on its
// thread would catch it. Throws std::system_error to the caller when no thread can be started.
template <typename R>
void runOffGuiThread(QObject *context, bool runInline, std::function<R()> work, std::function<void(R)> done)
{
    if (runInline) {
        done(work());
        return;
    }
    struct Record {
        QPointer<QObject> context;
        std::function<R()> work;
        std::function<void(R)> done;
    };
    auto record = std::make_shared<Record>(Record{QPointer<QObject>(context), std::move(work), std::move(done)});
    std::thread([record]() mutable {
        auto result = std::make_shared<R>(record->work());
        if (QCoreApplication *application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [context = record->context, done = std::move(record->done), result]() {
                    if (context)
                        done(std::move(*result));
                },
                Qt::QueuedConnection);
        }
        record.reset();
    }).detach();
}

} // namespace velm::app
