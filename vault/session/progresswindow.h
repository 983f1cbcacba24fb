#pragma once

#include <QDialog>
#include <QMetaObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

class QLabel;

namespace velm::app {

// The window a long action of the Encryption page shows while its work runs on a thread of its
// own: it says what is being done, keeps painting, and can't be closed until the work is over.
class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    ProgressWindow(const QString &title, const QString &text, QWidget *parent);

    // Closes the window; only the work's end calls it.
    void finish();
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool finished = false;
};

// Runs work on a thread of its own behind a ProgressWindow and returns its result, or rethrows
// what it threw, once it is over; the window's thread keeps handling events meanwhile. Work that
// needs the window's thread (a question to the user) asks through onWindowThread. Throws
// std::system_error when no thread can be started.
template <typename R>
R runWithProgress(QWidget *parent, const QString &title, const QString &text, std::function<R()> work)
{
    ProgressWindow window(title, text, parent);
    struct Outcome {
        std::optional<R> result;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // What the action frees is handed back at the session's next idle check, not here: handing
    // memory back takes the allocator's and the address space's locks, and the window, painting
    // its progress meanwhile, waited up to 70 ms for them.
    std::thread worker([&window, outcome, work = std::move(work)] {
        try {
            outcome->result.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        QMetaObject::invokeMethod(&window, &ProgressWindow::finish, Qt::QueuedConnection);
    });
    window.exec();
    worker.join();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->result);
}

// Calls what on the thread of context and waits for it: for work behind a ProgressWindow that
// must ask the user something.
void onWindowThread(QObject *context, const std::function<void()> &what);

} // namespace velm::app
