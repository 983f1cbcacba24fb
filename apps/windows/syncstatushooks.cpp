// The sync status button in the sidebar's bottom row and what its details open.

#include "apps/windows/mainwindow.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/syncstatus.h"

#include <QBoxLayout>
#include <QEvent>

#include <functional>

namespace velm::app {

namespace {

// Runs its function whenever the widget it watches is resized.
class OnResize : public QObject {
public:
    OnResize(QWidget *watched, std::function<void()> run, QObject *parent) : QObject(parent), run(std::move(run))
    {
        watched->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            run();
        return false;
    }

private:
    std::function<void()> run;
};

} // namespace

void MainWindow::placeSyncStatus()
{
    delete syncStatusButton;
    syncStatusButton = nullptr;
    if (!syncService || !sidebarFooter)
        return;
    syncStatusButton = new SyncStatusButton(syncService, sidebarFooter);
    // Never narrower than its text: the column keeps room for the whole status, and where the
    // column is too narrow for it on one line ("1 conflict to review" beside a wide note), the
    // text breaks onto a second line instead of being cut.
    syncStatusButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    sidebarFooter->layout()->addWidget(syncStatusButton);
    sidebarFooter->layout()->setAlignment(syncStatusButton, Qt::AlignLeft);
    const auto fit = [this] {
        if (!syncStatusButton || !syncService)
            return;
        QString text = syncService->status.text();
        const bool blocked = syncStatusButton->blockSignals(true);
        syncStatusButton->setText(text);
        const int room = sidebarFooter->contentsRect().width() - sidebarFooter->layout()->contentsMargins().left() -
                         sidebarFooter->layout()->contentsMargins().right();
        if (syncStatusButton->sizeHint().width() > room) {
            // The break nearest the middle gives the narrowest two lines.
            qsizetype best = -1;
            for (qsizetype at = text.indexOf(u' '); at >= 0; at = text.indexOf(u' ', at + 1))
                if (best < 0 || qAbs(at - text.size() / 2) < qAbs(best - text.size() / 2))
                    best = at;
            if (best > 0) {
                text[best] = u'\n';
                syncStatusButton->setText(text);
            }
        }
        syncStatusButton->blockSignals(blocked);
    };
    // After the button's own refresh, which sets the one-line text.
    connect(syncService, &storage::SyncService::changed, syncStatusButton, fit);
    new OnResize(sidebarFooter, fit, syncStatusButton);
    fit();
    connect(syncStatusButton, &SyncStatusButton::reviewConflicts, this, &MainWindow::reviewConflicts);
    connect(syncStatusButton, &SyncStatusButton::openSettings, this, [this] { showSettings(true); });
}

} // namespace velm::app
