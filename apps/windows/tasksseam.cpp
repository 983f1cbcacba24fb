/*
 * Shows fixed messages in place of task lists: the window counts each reload and stores its
 * geometry on closing, while selecting or making a task does nothing.
 */
#include "apps/windows/tasksseam.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

namespace velm::app {

TasksWindow::TasksWindow(TaskCenter *center, QWidget *parent)
    : QWidget(parent, Qt::Window), taskCenter(center)
{
    setWindowTitle(tr("Tasks"));
    auto *layout = new QVBoxLayout(this);
    emptyLabel = new QLabel(tr("Task lists aren't available yet."), this);
    emptyLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(emptyLabel);
}

void TasksWindow::reload()
{
    ++reloadCount;
}

void TasksWindow::selectTask(const QString &) {}

// Also counts as a reload, even when the Reminders view is already shown.
void TasksWindow::showRecovery()
{
    remindersShown = true;
    reload();
}

void TasksWindow::newTask() {}

void TasksWindow::closeEvent(QCloseEvent *event)
{
    // Saved before the base class handles the close, while the window still has its on-screen
    // geometry.
    QSettings().setValue(QStringLiteral("tasks/geometry"), saveGeometry());
    QWidget::closeEvent(event);
}

} // namespace velm::app

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace velm::app {

TaskDialog::TaskDialog(TaskCenter *center, QWidget *parent) : QDialog(parent), taskCenter(center)
{
    setWindowTitle(tr("New Task"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Tasks can't be made here yet. Nothing was changed."), this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so this connection is what makes it end the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace velm::app
