// The sidebar's sync status over a real sync service: the button, its details popup and the status
// line, the glyphs they draw and the last sync's time.

#include "sync/service/ui/syncstatus.h"

#include "platform/clocktime.h"
#include "platform/contrast.h"
#include "platform/iconfont.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/storageglyphs.h"
#include "tests/testmain.h"
#include "storagefixture.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace tst_syncstatus {

using namespace velm;
using namespace velm::app;
using Kind = storage::SyncStatus::Kind;

namespace {

QStringList labelTexts(QWidget *widget)
{
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>()) {
        if (!label->text().isEmpty() && label->isVisibleTo(widget))
            texts.append(label->text());
    }
    return texts;
}

QPushButton *button(QWidget *widget, const QString &text)
{
    for (QPushButton *found : widget->findChildren<QPushButton *>()) {
        if (found->isVisibleTo(widget) && found->text() == text)
            return found;
    }
    return nullptr;
}

// How many pixels of the icon are close to the colour.
int pixelsOf(const QIcon &icon, const QColor &colour)
{
    const QImage image = icon.pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > colour.alpha() / 2 && std::abs(pixel.red() - colour.red()) < 8 &&
                std::abs(pixel.green() - colour.green()) < 8 && std::abs(pixel.blue() - colour.blue()) < 8)
                ++count;
        }
    }
    return count;
}

QString shownToolTip(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// The status button in a window, as the sidebar holds it.
struct Sidebar {
    explicit Sidebar(storage::SyncService *service)
    {
        auto *layout = new QHBoxLayout(&window);
        status = new SyncStatusButton(service, &window);
        layout->addWidget(status);
        window.resize(240, 60);
        window.show();
    }
    QWidget window;
    SyncStatusButton *status = nullptr;
};

} // namespace

class TestSyncStatus : public QObject {
    Q_OBJECT

private slots:
    void statusGlyphs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("glyph");
        QTest::newRow("on this PC") << int(Kind::onThisPc) << 0xE977;
        QTest::newRow("ready to sync") << int(Kind::readyToSync) << 0xE753;
        QTest::newRow("syncing") << int(Kind::syncing) << 0xE895;
        QTest::newRow("synced") << int(Kind::synced) << 0xE73E;
        QTest::newRow("changes waiting") << int(Kind::changesWaiting) << 0xE898;
        QTest::newRow("offline") << int(Kind::offline) << 0xE8CD;
        QTest::newRow("sign in again") << int(Kind::signInAgain) << 0xE77B;
        QTest::newRow("conflicts") << int(Kind::conflictsToReview) << 0xE7BA;
        QTest::newRow("problem") << int(Kind::syncProblem) << 0xE783;
        QTest::newRow("moving") << int(Kind::movingNotes) << 0xE72A;
        QTest::newRow("unknown") << 42 << 0xE753;
    }

    // Each status has its glyph, and each glyph a stand-in where the icon font is missing.
    void statusGlyphs()
    {
        QFETCH(int, kind);
        QFETCH(int, glyph);
        QCOMPARE(int(statusGlyph(Kind(kind))), glyph);
        QVERIFY(!platform::iconGlyphFallback(char16_t(glyph)).isEmpty());
    }

    void providerGlyphs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("glyph");
        QTest::newRow("local") << int(sync::ProviderKind::local) << 0xE977;
        QTest::newRow("dropbox") << int(sync::ProviderKind::dropbox) << 0xE7B8;
        QTest::newRow("box") << int(sync::ProviderKind::box) << 0xE8B7;
        QTest::newRow("folder") << int(sync::ProviderKind::folder) << 0xE8B7;
        QTest::newRow("orrindale") << int(sync::ProviderKind::orrindaleCloud) << 0xE72E;
        QTest::newRow("onedrive") << int(sync::ProviderKind::oneDrive) << 0xE753;
        QTest::newRow("icloud") << int(sync::ProviderKind::iCloud) << 0xE753;
    }

    void providerGlyphs()
    {
        QFETCH(int, kind);
        QFETCH(int, glyph);
        QCOMPARE(int(providerGlyph(sync::ProviderKind(kind))), glyph);
        QVERIFY(!platform::iconGlyphFallback(char16_t(glyph)).isEmpty());
    }

    void relativeTimes_data()
    {
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << qint64(0) << "just now";
        QTest::newRow("59999") << qint64(59999) << "just now";
        QTest::newRow("60000") << qint64(60000) << "1 minute ago";
        QTest::newRow("119999") << qint64(119999) << "1 minute ago";
        QTest::newRow("120000") << qint64(120000) << "2 minutes ago";
        QTest::newRow("3599999") << qint64(3599999) << "59 minutes ago";
        QTest::newRow("3600000") << qint64(3600000) << "1 hour ago";
        QTest::newRow("7199999") << qint64(7199999) << "1 hour ago";
        QTest::newRow("7200000") << qint64(7200000) << "2 hours ago";
        QTest::newRow("86399999") << qint64(86399999) << "23 hours ago";
        QTest::newRow("86400000") << qint64(86400000) << "";
        QTest::newRow("a year") << qint64(365) * 86400000 << "";
        QTest::newRow("a second ahead") << qint64(-1000) << "just now";
        QTest::newRow("a day ahead") << qint64(-86400000) << "just now";
    }

    // From a day on, the time itself in the short format: never "yesterday".
    void relativeTimes()
    {
        QFETCH(qint64, ago);
        QFETCH(QString, text);
        const qint64 now = QDateTime(QDate(2026, 3, 9), QTime(8, 30)).toMSecsSinceEpoch();
        const qint64 time = now - ago;
        if (text.isEmpty())
            text = velm::platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(time).toLocalTime());
        QCOMPARE(relativeTimeTextAt(time, now), text);
        if (ago < 60000)
            QCOMPARE(relativeTimeText(QDateTime::currentMSecsSinceEpoch() - ago), QStringLiteral("just now"));
    }

    // The button shows only while the notes sync across devices.
    void shownOnlyWhereNotesSync_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no storage chosen") << -1 << false;
        QTest::newRow("this PC") << int(sync::ProviderKind::local) << false;
        QTest::newRow("dropbox") << int(sync::ProviderKind::dropbox) << true;
        QTest::newRow("shared folder") << int(sync::ProviderKind::folder) << true;
    }

    void shownOnlyWhereNotesSync()
    {
        QFETCH(int, kind);
        QFETCH(bool, shown);
        testing::StorageRig rig(kind < 0 ? std::nullopt : std::optional(sync::ProviderKind(kind)));
        Sidebar sidebar(rig.service.get());
        QCOMPARE(sidebar.status->isVisibleTo(&sidebar.window), shown);
    }

    // After a pass the button reads "Synced", its tooltip and name say so; a problem shows its
    // message as the tooltip, as it stands.
    void buttonFollowsTheStatus()
    {
        testing::StorageRig rig;
        Sidebar sidebar(rig.service.get());
        rig.start();
        QTRY_COMPARE(rig.service->status.kind, Kind::synced);
        QCOMPARE(sidebar.status->text(), QStringLiteral("Synced"));
        QCOMPARE(sidebar.status->accessibleName(), QStringLiteral("Sync: Synced"));
        QCOMPARE(shownToolTip(sidebar.status->toolTip()), QStringLiteral("Synced"));
        QCOMPARE(sidebar.status->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QVERIFY(sidebar.status->autoRaise());
        const QColor muted = sidebar.status->palette().color(QPalette::PlaceholderText);
        QVERIFY(pixelsOf(sidebar.status->icon(), muted) > 0);
        QCOMPARE(pixelsOf(sidebar.status->icon(),
                          platform::readableOn(warningOrange(), sidebar.status->palette())),
                 0);

        rig.service->status = storage::SyncStatus{Kind::syncProblem, 0, 0, QStringLiteral("<b>Disk</b> & full")};
        emit rig.service->changed();
        QCOMPARE(sidebar.status->text(), QStringLiteral("Sync problem"));
        QCOMPARE(sidebar.status->accessibleName(), QStringLiteral("Sync: Sync problem"));
        QCOMPARE(shownToolTip(sidebar.status->toolTip()), QStringLiteral("<b>Disk</b> & full"));
        QVERIFY(pixelsOf(sidebar.status->icon(),
                         platform::readableOn(warningOrange(), sidebar.status->palette())) > 0);
    }

    // The status line: orange text and icon when the status needs the user, else the usual text.
    void statusLine()
    {
        SyncStatusLabel line;
        line.setStatus(storage::SyncStatus{Kind::conflictsToReview, 2, 0, {}});
        auto *text = line.findChildren<QLabel *>().value(1);
        QVERIFY(text);
        QCOMPARE(text->text(), QStringLiteral("2 conflicts to review"));
        QCOMPARE(line.accessibleName(), QStringLiteral("2 conflicts to review"));
        // The orange as the look shows it.
        const QColor orange = platform::readableOn(warningOrange(), line.palette());
        QCOMPARE(text->palette().color(QPalette::Disabled, QPalette::WindowText), orange);
        QCOMPARE(text->palette().color(QPalette::Active, QPalette::WindowText), orange);
        line.setStatus(storage::SyncStatus{Kind::synced, 0, 0, {}});
        QCOMPARE(text->text(), QStringLiteral("Synced"));
        QCOMPARE(text->palette().color(QPalette::Disabled, QPalette::WindowText),
                 line.palette().color(QPalette::Active, QPalette::WindowText));
        QCOMPARE(text->textFormat(), Qt::PlainText);
    }

    // Everything the popup shows, texts from outside as they stand.
    void popupContents()
    {
        testing::StorageRig rig(sync::ProviderKind::dropbox, QStringLiteral("<b>me</b>@example.com"),
                                sync::ProviderKind::folder);
        Sidebar sidebar(rig.service.get());
        rig.start();
        QTRY_COMPARE(rig.service->status.kind, Kind::synced);
        QVERIFY(rig.service->lastSynced);
        rig.now = *rig.service->lastSynced + 5 * 60000;
        rig.service->arrivingChanges = 3;
        rig.service->redundantStatus = storage::SyncStatus{Kind::syncProblem, 0, 0, QStringLiteral("Copy folder gone")};
        store::SyncConflict conflict;
        conflict.id = QStringLiteral("c1");
        QList<store::SyncConflict> conflicts{conflict, conflict};
        rig.service->conflictSource = [&] { return conflicts; };
        emit rig.service->changed();

        QTest::mouseClick(sidebar.status, Qt::LeftButton);
        SyncDetailsPopup *popup = sidebar.status->popup();
        QVERIFY(popup);
        QVERIFY(popup->isVisible());
        QVERIFY(popup->windowFlags().testFlag(Qt::Popup));
        QVERIFY(popup->width() >= 320 && popup->width() <= 360);
        // Its bottom edge sits 4 pixels above the button.
        const QPoint corner = sidebar.status->mapToGlobal(QPoint(0, 0));
        // The offscreen platform puts a window 2 pixels further in than asked, as if for a frame.
        const QPoint wanted(corner.x(), corner.y() - popup->height() - 4);
        QVERIFY2((popup->pos() - wanted).manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(popup->x()).arg(popup->y())));

        QCOMPARE(labelTexts(popup), (QStringList{"Dropbox", "<b>me</b>@example.com", "Synced",
                                                 "3 changes from other devices are still arriving.",
                                                 "Last synced 5 minutes ago", "Redundant copy: Folder",
                                                 "Sync problem", "Copy folder gone"}));
        for (QLabel *label : popup->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(button(popup, QStringLiteral("Review 2 Conflicts…")));
        QVERIFY(button(popup, QStringLiteral("Sync Now"))->isEnabled());
        QVERIFY(button(popup, QStringLiteral("Settings…")));

        // One of each reads in the singular; no last sync reads "Not synced yet".
        conflicts.removeLast();
        rig.service->arrivingChanges = 1;
        rig.service->lastSynced.reset();
        emit rig.service->changed();
        // The rebuilt content shows once the event loop runs.
        QTRY_VERIFY(button(popup, QStringLiteral("Review 1 Conflict…")));
        QVERIFY(labelTexts(popup).contains(QStringLiteral("1 change from another device is still arriving.")));
        QVERIFY(labelTexts(popup).contains(QStringLiteral("Not synced yet")));

        // A second click closes it; the next opens a new one.
        QTest::mouseClick(sidebar.status, Qt::LeftButton);
        QTRY_VERIFY(!sidebar.status->popup());
        QTest::mouseClick(sidebar.status, Qt::LeftButton);
        QVERIFY(sidebar.status->popup());
        sidebar.status->popup()->close();
    }

    // A problem's message under the status; no storage, no title row.
    void popupOfAProblem()
    {
        testing::StorageRig rig(sync::ProviderKind::dropbox, QStringLiteral("Dropbox"));
        Sidebar sidebar(rig.service.get());
        rig.service->status = storage::SyncStatus{Kind::syncProblem, 0, 0, QStringLiteral("Dropbox is full.")};
        emit rig.service->changed();
        sidebar.status->togglePopup();
        SyncDetailsPopup *popup = sidebar.status->popup();
        // The account's label equal to the name isn't said twice.
        QCOMPARE(labelTexts(popup), (QStringList{"Dropbox", "Sync problem", "Dropbox is full.", "Not synced yet"}));
        popup->close();
    }

    // Review and Settings… close the popup and reach the button's owner.
    void popupActions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("review") << "Review 1 Conflict…";
        QTest::newRow("settings") << "Settings…";
    }

    void popupActions()
    {
        QFETCH(QString, text);
        testing::StorageRig rig;
        store::SyncConflict conflict;
        conflict.id = QStringLiteral("c1");
        rig.service->conflictSource = [&] { return QList<store::SyncConflict>{conflict}; };
        Sidebar sidebar(rig.service.get());
        QSignalSpy review(sidebar.status, &SyncStatusButton::reviewConflicts);
        QSignalSpy settings(sidebar.status, &SyncStatusButton::openSettings);
        sidebar.status->togglePopup();
        QPushButton *action = button(sidebar.status->popup(), text);
        QVERIFY(action);
        QTest::mouseClick(action, Qt::LeftButton);
        QTRY_VERIFY(!sidebar.status->popup());
        QCOMPARE(review.size(), text.startsWith(QLatin1String("Review")) ? 1 : 0);
        QCOMPARE(settings.size(), text.startsWith(QLatin1String("Settings")) ? 1 : 0);
    }

    // While a pass runs Sync Now is off; the pass's end turns it on, and pressing it starts one.
    void syncNowWaitsForThePass()
    {
        testing::StorageRig rig;
        Sidebar sidebar(rig.service.get());
        rig.start();
        rig.provider->setOpen(false);
        rig.service->syncNow(true);
        QVERIFY(rig.service->isSyncing());
        sidebar.status->togglePopup();
        SyncDetailsPopup *popup = sidebar.status->popup();
        QVERIFY(!button(popup, QStringLiteral("Sync Now"))->isEnabled());
        QCOMPARE(sidebar.status->text(), QStringLiteral("Syncing…"));
        rig.provider->setOpen(true);
        QVERIFY(rig.settle());
        // The rebuilt row shows once the event loop runs.
        QTRY_VERIFY(button(popup, QStringLiteral("Sync Now")) && button(popup, QStringLiteral("Sync Now"))->isEnabled());
        const qint64 before = rig.service->lastSynced.value_or(0);
        rig.now += 60000;
        QTest::mouseClick(button(popup, QStringLiteral("Sync Now")), Qt::LeftButton);
        QVERIFY(rig.service->isSyncing());
        QVERIFY(rig.settle());
        QTRY_VERIFY(rig.service->lastSynced.value_or(0) > before);
        popup->close();
    }

    // The service says changed after every pass and status change: a popup whose content would
    // stay the same keeps its widgets, so the button under the pointer stays.
    void unchangedContentKeepsThePopup()
    {
        testing::StorageRig rig;
        Sidebar sidebar(rig.service.get());
        sidebar.status->togglePopup();
        SyncDetailsPopup *popup = sidebar.status->popup();
        QPushButton *syncNow = button(popup, QStringLiteral("Sync Now"));
        emit rig.service->changed();
        QCoreApplication::processEvents();
        QCOMPARE(button(popup, QStringLiteral("Sync Now")), syncNow);
        // Each value it shows rebuilds it, also where two values' digits would run together.
        rig.service->arrivingChanges = 12;
        emit rig.service->changed();
        QVERIFY(button(popup, QStringLiteral("Sync Now")) != syncNow);
        popup->close();
    }
};

} // namespace tst_syncstatus

VELM_TEST_MAIN(tst_syncstatus::TestSyncStatus)
#include "tst_syncstatus.moc"
