// The sync status in the sidebar's bottom row, read whole at the window's narrowest.
#include "windowtestbed.h"

#include "apps/windows/appearance.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/syncstatus.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitter>
#include <QTest>

namespace tst_sidebarsync {

using namespace velm;
using namespace velm::app;

class TestSidebarSync : public testbed::WindowTestCase {
    Q_OBJECT

private slots:
    void statusIsNeverCut_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("count");
        QTest::newRow("one conflict") << int(storage::SyncStatus::Kind::conflictsToReview) << 1;
        QTest::newRow("many changes waiting") << int(storage::SyncStatus::Kind::changesWaiting) << 1234;
        QTest::newRow("sign in again") << int(storage::SyncStatus::Kind::signInAgain) << 0;
    }

    // The window asked for 695 px, which its minimum width holds it above, the sidebar as it
    // opens and then dragged to its narrowest: the status shows its whole text, inside the
    // sidebar.
    void statusIsNeverCut()
    {
        QFETCH(int, kind);
        QFETCH(int, count);
        QTemporaryDir data;
        storage::ProviderConfiguration dropbox;
        dropbox.kind = sync::ProviderKind::dropbox;
        storage::saveStorageSettings(storage::storageSettingsPath(data.path()), storage::makeStorageSettings(dropbox));
        storage::SyncService service(data.path());
        window = std::make_unique<MainWindow>(*library);
        applyLook(window.get());
        window->setSyncService(&service, {});
        window->resize(695, 600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        service.status.kind = storage::SyncStatus::Kind(kind);
        service.status.count = count;
        emit service.changed();
        auto *splitter = window->findChild<QSplitter *>();
        QVERIFY(splitter);
        QApplication::processEvents();
        check(service, splitter);
        // Dragged with the mouse as far left as the handle goes.
        QSplitterHandle *handle = splitter->handle(1);
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
        QMouseEvent move(QEvent::MouseMove, QPointF(grip.x() - 400, grip.y()), handle->mapToGlobal(QPointF(grip.x() - 400, grip.y())),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(grip.x() - 400, grip.y()));
        QApplication::processEvents();
        QVERIFY(splitter->sizes().at(0) < 230);
        check(service, splitter);
    }

private:
    void check(const storage::SyncService &service, QSplitter *splitter)
    {
        SyncStatusButton *status = window->syncStatus();
        QVERIFY(status && status->isVisible());
        // Whole, on one line or broken onto two.
        QCOMPARE(QString(status->text()).replace(u'\n', u' '), service.status.text());
        // The layout settles once the window has handled what the new text asked of it.
        QTRY_VERIFY_WITH_TIMEOUT(status->width() >= status->sizeHint().width(), 1000);
        QVERIFY2(status->width() >= status->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 px for the %2 \"%3\" needs")
                                .arg(status->width())
                                .arg(status->sizeHint().width())
                                .arg(status->text())));
        QWidget *sidebar = splitter->widget(0);
        const QRect inSidebar(status->mapTo(sidebar, QPoint(0, 0)), status->size());
        QVERIFY(sidebar->rect().contains(inSidebar));
        QVERIFY(window->rect().contains(QRect(status->mapTo(window.get(), QPoint(0, 0)), status->size())));
    }
};

} // namespace tst_sidebarsync

VELM_TEST_MAIN(tst_sidebarsync::TestSidebarSync)
#include "tst_sidebarsync.moc"
