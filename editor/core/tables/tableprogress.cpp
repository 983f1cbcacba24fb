#include "editor/core/tables/tableprogress.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QWidget>

namespace velm::editor {

namespace {

// Keeps the progress window up until the command ends: it has no Cancel, and Escape or a close
// from the window system would only hide it while the command goes on.
class KeptOpen : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

TableProgress::TableProgress(QWidget *over, const QString &title, const QString &label, bool *working)
    : over(over), working(working), title(title), label(label)
{
    if (working)
        wasWorking = std::exchange(*working, true);
    clock.start();
}

TableProgress::~TableProgress()
{
    if (dialog)
        dialog->close();
    if (working)
        *working = wasWorking;
}

bool TableProgress::due() const
{
    const qint64 now = clock.elapsed();
    if (now < tableProgressDelayMs)
        return false;
    return lastPause < 0 || now - lastPause >= tableProgressSliceMs;
}

void TableProgress::stopIfDue()
{
    if (due())
        pause();
}

void TableProgress::pause()
{
    if (!dialog) {
        // No Cancel: the command ends as one undo step. No count: the bar shows work going on.
        dialog = std::make_unique<QProgressDialog>(label, QString(), 0, 0, over ? over->window() : nullptr);
        dialog->setWindowTitle(title);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setMinimumDuration(0);
        dialog->setAutoReset(false);
        dialog->setAutoClose(false);
        keeper = std::make_unique<KeptOpen>();
        dialog->installEventFilter(keeper.get());
        dialog->show();
    }
    // The windows paint what the command has done so far; keys and clicks wait for its end.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    lastPause = clock.elapsed();
}

} // namespace velm::editor
