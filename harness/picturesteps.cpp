/*
 * Builds the steps that the screenshot sequences call to let a widget settle, grab it and save it
 * as PNG. Each builder returns a closure that makes the file name, runs its event passes and hands
 * over to one shared routine, which counts a failed save and carries on. The closures copy their
 * strings but hold widgets and the counter by reference, so those must outlive them.
 */
#include "harness/picturesteps.h"

#include "notes/noteview.h"
#include "paper/ui/pane.h"
#include "vim/editor/vimcontroller.h"
#include "vim/editor/vimstatusline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QPixmap>
#include <QWidget>

namespace velm::app {

namespace {

// One pass may post further events, such as a new layout; a second pass gives those a chance to
// run before the grab.
void eventPasses(int count)
{
    for (int i = 0; i < count; ++i)
        QCoreApplication::processEvents();
}

void takePicture(QWidget &widget, const QString &folder, const QString &fileName, int &failures)
{
    if (!savePicture(widget, folder, fileName))
        ++failures;
}

} // namespace

bool savePicture(QWidget &widget, const QString &folder, const QString &fileName)
{
    // A size of (-1, -1) makes QWidget::grab take everything from the origin to the bottom right
    // corner.
    const QPixmap grab = widget.grab(QRect(QPoint(0, 0), QSize(-1, -1)));
    return !grab.isNull() && grab.save(QDir(folder).filePath(fileName), "PNG");
}

WidgetShot paperShot(const QString &folder, int &failures)
{
    return [folder, &failures](QWidget &widget, const char *name) {
        eventPasses(1);
        takePicture(widget, folder, QStringLiteral("paper-") + QString::fromLatin1(name) + QStringLiteral(".png"),
                    failures);
    };
}

WindowShot tablesShot(QWidget &window, const QString &folder, int &failures)
{
    return [&window, folder, &failures](const char *name) {
        eventPasses(2);
        takePicture(window, folder, QStringLiteral("tables-") + QString::fromLatin1(name) + QStringLiteral(".png"),
                    failures);
    };
}

WindowShot vimShot(QWidget &window, NoteView &view, const QString &lookSuffix, const QString &folder,
                   int &failures)
{
    return [&window, &view, lookSuffix, folder, &failures](const char *name) {
        editor::VimController *controller = view.vimModeController();
        editor::VimStatusLine *statusLine = view.vimStatusLine();
        // Without both objects the step counts a failure but still takes the picture, so one call
        // can add two: one here and one for a failed save.
        if (controller && statusLine) {
            // The refresh comes before the status is read, so the line shows the refreshed state.
            controller->refresh();
            statusLine->setStatus(controller->status());
        } else {
            ++failures;
        }
        eventPasses(2);
        takePicture(window, folder,
                    QStringLiteral("vim-") + QString::fromLatin1(name) + lookSuffix + QStringLiteral(".png"),
                    failures);
    };
}

void awaitPaperPanes(QWidget &widget)
{
    // Looks the panes up afresh on each call, so ones created while events run are waited for too.
    // Only descendants are found, not the widget itself.
    const auto opening = [&widget] {
        for (const paperui::PaperPaneWidget *pane : widget.findChildren<paperui::PaperPaneWidget *>()) {
            if (pane->loading())
                return true;
        }
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    // Reaching the limit is not reported; the caller simply goes on. With no pane loading, the
    // loop ends before its first event pass.
    while (opening() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep keeps the wait from taking a whole processor core.
        QThread::msleep(2);
    }
}

LookShot lookShot(const QString &folder, int &failures)
{
    return [folder, &failures](QWidget &widget, const QString &name) {
        // Waiting comes first, so the two event passes that follow work on the opened pages.
        awaitPaperPanes(widget);
        eventPasses(2);
        takePicture(widget, folder, name + QStringLiteral(".png"), failures);
    };
}

} // namespace velm::app
