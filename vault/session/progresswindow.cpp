/*
 * Keeps a modal window with an endless progress bar open while work runs elsewhere, and refuses to
 * be closed until finish() has set the finished flag. onWindowThread() lets that work run a step
 * on the window's thread and wait for it.
 */
#include "vault/session/progresswindow.h"

#include "vault/session/securitydialogs.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

namespace velm::app {

ProgressWindow::ProgressWindow(const QString &title, const QString &text, QWidget *parent) : QDialog(parent)
{
    // Tests and the modal-window helpers know it by this: it answers no button.
    setProperty("velmoraProgress", true);
    setWindowTitle(title);
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint &
                   ~Qt::WindowContextHelpButtonHint);
    setMinimumWidth(420);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(richLabel(text, this));
    auto *bar = new QProgressBar(this);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setAccessibleName(text);
    layout->addWidget(bar);
}

void ProgressWindow::finish()
{
    finished = true;
    done(QDialog::Accepted);
}

void ProgressWindow::reject()
{
    // Escape and the window manager's close would leave the work half done.
    if (finished)
        QDialog::reject();
}

void ProgressWindow::closeEvent(QCloseEvent *event)
{
    if (!finished)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void onWindowThread(QObject *context, const std::function<void()> &what)
{
    // A blocking queued call to the caller's own thread would wait for itself forever, so there
    // the function runs directly. Across threads the caller waits, which keeps the captured
    // reference valid.
    if (QThread::currentThread() == context->thread()) {
        what();
        return;
    }
    QMetaObject::invokeMethod(context, [&what] { what(); }, Qt::BlockingQueuedConnection);
}

} // namespace velm::app
