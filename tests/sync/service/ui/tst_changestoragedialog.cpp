// Change Storage over a real sync service whose places are folders and whose browser sign-in the
// test answers: the places offered, the confirmation, the move's phases and how it ends.

#include "sync/service/ui/changestoragedialog.h"

#include "store/core/library.h"
#include "sync/migration/migrationengine.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/signinpanel.h"
#include "tests/sync/service/storagefixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace tst_changestoragedialog {

using namespace velm;
using namespace velm::app;
using Page = ChangeStorageDialog::Page;

namespace {

// Labels and buttons as the user reads them, top to bottom.
QStringList shownTexts(QWidget *dialog)
{
    QStringList texts;
    for (QWidget *widget : dialog->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(dialog))
            continue;
        QString text;
        if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (auto *button = qobject_cast<QPushButton *>(widget))
            text = button->text();
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

QPushButton *shownButton(QWidget *dialog, const QString &text, int index = 0)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisibleTo(dialog) && index-- == 0)
            return button;
    }
    return nullptr;
}

bool click(QWidget *dialog, const QString &text, int index = 0)
{
    QPushButton *button = shownButton(dialog, text, index);
    if (!button)
        return false;
    button->click();
    return true;
}

// A device whose Box can't be used, its library kept where the test says.
struct Device : testing::StorageDevice {
    explicit Device(int notes = 0, const std::optional<storage::StorageSettings> &chosen = std::nullopt)
        : StorageDevice(notes, chosen)
    {
        service->clientSecret = [](sync::ProviderKind) { return std::optional<QString>(); };
    }
    // Makes a place of that kind the primary, as a choice made earlier.
    storage::ProviderConfiguration keepIn(sync::ProviderKind kind)
    {
        const storage::ProviderConfiguration place = connected(kind, sync::providerKindText(kind) + QStringLiteral(".a"));
        service->applySettings(storage::makeStorageSettings(place));
        settle();
        return place;
    }
};

storage::StorageSettings thisPc()
{
    return storage::makeStorageSettings(storage::ProviderConfiguration{});
}

const QString connectText = QStringLiteral("Connect…");

// Where a label's lines show less than the label would draw with the room it needs: the rows of its
// text, laid out as the label lays them out, whose ink the window doesn't show. Empty when every
// line shows whole, descenders included. A label squeezed below its height for its width draws its
// lines moved up and cut off at its bottom edge.
QString cutRows(QLabel *label)
{
    QWidget *window = label->window();
    const int needed = label->heightForWidth(label->width());
    const int height = std::max(label->height(), needed);
    const QRect area(label->mapTo(window, QPoint(0, 0)), QSize(label->width(), height));
    const QImage shown = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    // The label's own ground is the colour most of it has; its ink the colour farthest from that.
    QHash<QRgb, int> counts;
    for (int y = 0; y < std::min(label->height(), shown.height()); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ++counts[shown.pixel(x, y)];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    };
    int inkDistance = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        inkDistance = std::max(inkDistance, distance(it.key(), ground));
    if (inkDistance == 0)
        return QStringLiteral("no text shown");

    QImage drawn(area.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.setFont(label->font());
        painter.setPen(Qt::black);
        QRect text = label->contentsRect();
        text.setHeight(text.height() + height - label->height());
        painter.drawText(text, int(label->alignment()) | Qt::TextWordWrap, label->text());
    }
    QStringList cut;
    for (int y = 0; y < drawn.height(); ++y) {
        int ink = 0;
        int seen = 0;
        for (int x = 0; x < drawn.width(); ++x) {
            if (qAlpha(drawn.pixel(x, y)) < 160)
                continue;
            ++ink;
            if (y < shown.height() && distance(shown.pixel(x, y), ground) * 10 >= inkDistance * 4)
                ++seen;
        }
        if (ink > 0 && seen * 10 < ink * 8)
            cut << QStringLiteral("row %1: %2 of %3").arg(y).arg(seen).arg(ink);
    }
    if (cut.isEmpty())
        return {};
    return QStringLiteral("\"%1\" (%2 px high, needs %3): %4")
        .arg(label->text().left(40))
        .arg(label->height())
        .arg(needed)
        .arg(cut.mid(0, 4).join(QStringLiteral(", ")));
}

} // namespace

class TestChangeStorageDialog : public QObject {
    Q_OBJECT

private slots:
    // One row per offered kind: the current one says so, usable ones have their button, the rest
    // are coming.
    void rows_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QStringList>("rows");
        const QStringList rest{"Box",    "Needs a client secret", "iCloud", "Not in this copy", "Orrindale Cloud",
                               "Coming Soon", "Cancel"};
        QTest::newRow("this PC") << "local"
                                 << QStringList{"Local", "Current", "Dropbox", connectText, "Microsoft OneDrive",
                                                connectText} + rest;
        QTest::newRow("Dropbox") << "dropbox"
                                 << QStringList{"Local", "Choose", "Dropbox", "Current", "Microsoft OneDrive",
                                                connectText} + rest;
        QTest::newRow("nothing chosen") << "none"
                                        << QStringList{"Local", "Choose", "Dropbox", connectText, "Microsoft OneDrive",
                                                       connectText} + rest;
    }
    void rows()
    {
        QFETCH(QString, library);
        QFETCH(QStringList, rows);
        Device device(0, library == QLatin1String("local") ? std::optional(thisPc()) : std::nullopt);
        if (library == QLatin1String("dropbox"))
            device.keepIn(sync::ProviderKind::dropbox);
        ChangeStorageDialog dialog(device.service.get(), device.library.get());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Change Storage"));
        QCOMPARE(shownTexts(&dialog),
                 QStringList({"Change Storage", "Choose where Velmora should store your notes from now on."}) + rows);
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (label->text() == QLatin1String("Box"))
                QVERIFY(!label->isEnabled());
        }
    }

    // The dialog opens on its list, shorter than the sign-in that follows, and the sign-in page's
    // address arrives after the panel shows: every line of the panel still shows whole, as the
    // window draws it.
    void signInShowsItsLinesWhole()
    {
        Device device(0, thisPc());
        ChangeStorageDialog dialog(device.service.get(), device.library.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPushButton *connect = shownButton(&dialog, connectText);
        QVERIFY(connect);
        QTest::mouseClick(connect, Qt::LeftButton);
        QCOMPARE(dialog.page(), Page::signIn);
        auto *panel = dialog.findChild<ProviderSignInPanel *>();
        QVERIFY(panel);
        auto *address = panel->findChild<QLineEdit *>(QStringLiteral("signInAddress"));
        QVERIFY(address);
        QTRY_VERIFY_WITH_TIMEOUT(address->isVisible(), 10000);
        QTRY_VERIFY(!address->text().isEmpty());
        // The window settles what the address asked of it.
        QTest::qWait(50);
        QApplication::processEvents();
        QStringList cut;
        int labels = 0;
        for (QLabel *label : panel->findChildren<QLabel *>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            ++labels;
            if (const QString rows = cutRows(label); !rows.isEmpty())
                cut << rows;
        }
        QVERIFY(labels >= 7);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        device.browser.ignoreCancel = false;
        QTest::mouseClick(shownButton(&dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        QTRY_COMPARE(dialog.page(), Page::choose);
    }

    // Without a primary the confirmation names "the current storage" and says its data stays;
    // choosing this PC signs in nowhere.
    void confirmWithoutPrimary()
    {
        Device device(2);
        ChangeStorageDialog dialog(device.service.get(), device.library.get());
        QVERIFY(click(&dialog, QStringLiteral("Choose")));
        QCOMPARE(dialog.page(), Page::confirm);
        QCOMPARE(device.browser.started.load(), 0);
        const store::LibraryStats stats = device.library->libraryStats();
        QCOMPARE(shownTexts(&dialog),
                 (QStringList{"Change Storage", "Move Velmora to Local?", "Current storage", "the current storage",
                              "New storage", "Local",
                              QStringLiteral("2 notes · %1 notebooks · 0 attachments · %2")
                                  .arg(stats.notebooks)
                                  .arg(QLocale().formattedDataSize(0, 2, QLocale::DataSizeIecFormat)),
                              "Your existing the current storage data will not be deleted automatically.", "Cancel",
                              "Start Migration"}));
        QVERIFY(shownButton(&dialog, QStringLiteral("Start Migration"))->isDefault());
        QSignalSpy rejected(&dialog, &QDialog::rejected);
        QVERIFY(click(&dialog, QStringLiteral("Cancel")));
        QCOMPARE(rejected.size(), 1);
    }

    // A provider is signed in to first; the new storage line names its account, which stays plain
    // text, and a place holding the redundant copy says it takes over.
    void confirmAfterSignIn_data()
    {
        QTest::addColumn<bool>("redundant");
        QTest::newRow("plain") << false;
        QTest::newRow("redundant copy there") << true;
    }
    void confirmAfterSignIn()
    {
        QFETCH(bool, redundant);
        Device device(1);
        const storage::ProviderConfiguration old = device.keepIn(sync::ProviderKind::oneDrive);
        if (redundant) {
            const storage::ProviderConfiguration copy =
                device.connected(sync::ProviderKind::dropbox, QStringLiteral("dropbox.copy"));
            device.service->applySettings(storage::makeStorageSettings(old, copy));
            device.settle();
        }
        device.places.account = {QStringLiteral("<b>franz</b>"), QStringLiteral("id-franz")};
        ChangeStorageDialog dialog(device.service.get(), device.library.get());
        QVERIFY(click(&dialog, connectText));
        QCOMPARE(dialog.page(), Page::signIn);
        QVERIFY(dialog.findChild<ProviderSignInPanel *>());
        device.browser.release(0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::confirm, 20000);
        const QStringList texts = shownTexts(&dialog);
        QVERIFY2(texts.contains(QStringLiteral("Dropbox (<b>franz</b>)")), qPrintable(texts.join(u'|')));
        QVERIFY(texts.contains(QStringLiteral("Microsoft OneDrive")));
        QVERIFY(texts.contains(QStringLiteral("Your existing Microsoft OneDrive data will not be deleted automatically.")));
        QCOMPARE(texts.contains(QStringLiteral("Dropbox holds your redundant copy now. It becomes your primary storage, "
                                               "and the redundant copy is turned off.")),
                 redundant);
        // The redundant copy is a library already.
        QCOMPARE(texts.contains(QStringLiteral(
                     "Dropbox already holds Velmora notes. Your notes are added to them; nothing is replaced.")),
                 redundant);
    }

    // Connecting to the place the library already uses fails once signed in, and the new token goes.
    void samePlace()
    {
        Device device(1, thisPc());
        ChangeStorageDialog dialog(device.service.get(), device.library.get());
        QVERIFY(click(&dialog, connectText));
        QTRY_COMPARE(device.browser.started.load(), 1);
        // The primary became that very Dropbox meanwhile.
        device.keepIn(sync::ProviderKind::dropbox);
        device.browser.release(0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::failed, 20000);
        QCOMPARE(shownTexts(&dialog), (QStringList{"Change Storage", "That's the storage Velmora uses now.",
                                                   "Your notes are still stored in Dropbox.", "Close", "Try Again"}));
        QCOMPARE(device.vault->keys(), QStringList{QStringLiteral("dropbox.a")});
        QVERIFY(click(&dialog, QStringLiteral("Try Again")));
        QCOMPARE(dialog.page(), Page::choose);
    }

    // A place this copy can't serve fails with nothing to try again: the way back is Choose Another.
    void placeThisCopyCantServe()
    {
        Device device(1, thisPc());
        device.places.unmakeable.append(sync::ProviderKind::dropbox);
        ChangeStorageDialog dialog(device.service.get(), device.library.get());
        QVERIFY(click(&dialog, connectText));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::failed, 20000);
        const QStringList texts = shownTexts(&dialog);
        QVERIFY2(!texts.contains(QStringLiteral("Try Again")), qPrintable(texts.join(u'|')));
        QCOMPARE(texts.constLast(), QStringLiteral("Choose Another"));
        QVERIFY(click(&dialog, QStringLiteral("Choose Another")));
        QCOMPARE(dialog.page(), Page::choose);
    }

    // The move as the user follows it: the heading names each phase, the bar counts, and the end
    // names the old storage as it was.
    void movesAndNamesTheOldPlace()
    {
        Device device(4);
        device.keepIn(sync::ProviderKind::dropbox);
        ChangeStorageDialog dialog(device.service.get(), device.library.get());
        dialog.show();
        QVERIFY(click(&dialog, QStringLiteral("Choose")));
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(dialog.page(), Page::moving);
        auto *bar = dialog.findChild<QProgressBar *>();
        QVERIFY(bar);
        const std::optional<storage::MigrationState> running = device.service->migration;
        const std::pair<sync::MigrationPhase, QString> headings[] = {
            {sync::MigrationPhase::pulling, "Bringing this PC up to date…"},
            {sync::MigrationPhase::copying, "Copying your notes…"},
            {sync::MigrationPhase::verifying, "Checking the copy…"},
            {sync::MigrationPhase::committing, "Switching…"},
            {sync::MigrationPhase::failed, "Moving your notes…"},
        };
        for (const auto &[phase, heading] : headings) {
            storage::MigrationState state;
            state.phase = phase;
            state.itemsDone = 2;
            state.itemsTotal = 9;
            device.service->migration = state;
            emit device.service->changed();
            QVERIFY2(shownTexts(&dialog).contains(heading), qPrintable(heading));
            QCOMPARE(bar->maximum(), 9);
            QCOMPARE(bar->value(), 2);
        }
        device.service->migration = running;
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::done, 30000);
        QCOMPARE(shownTexts(&dialog), (QStringList{"Change Storage", "Velmora now stores your notes in Local.",
                                                   "Your notes in Dropbox are still there; nothing was deleted.", "Done"}));
        QCOMPARE(device.service->primaryKind(), std::optional(sync::ProviderKind::local));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(device.notes(), 4);
    }

    // A move failing half-way shows the service's sentence and where the notes still are; Try
    // Again goes back to the list.
    void moveFailsHalfWay()
    {
        Device device(10, thisPc());
        ChangeStorageDialog dialog(device.service.get(), device.library.get());
        QVERIFY(click(&dialog, connectText));
        device.browser.release(0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::confirm, 20000);
        device.places.provider(*dialog.targetPlace())->dropItemWrites = 3;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^MIGRATION_FAILED ")));
        QVERIFY(click(&dialog, QStringLiteral("Start Migration")));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::failed, 30000);
        QVERIFY(device.service->migration);
        const QString sentence = *device.service->migration->failure;
        QVERIFY(!sentence.isEmpty());
        QCOMPARE(shownTexts(&dialog), (QStringList{"Change Storage", sentence, "Your notes are still stored in Local.",
                                                   "Close", "Try Again"}));
        QCOMPARE(device.service->primaryKind(), std::optional(sync::ProviderKind::local));
        QVERIFY(click(&dialog, QStringLiteral("Try Again")));
        QCOMPARE(dialog.page(), Page::choose);
    }

    // Leaving on the confirmation forgets the connection made for it; leaving during the sign-in
    // cancels it; Escape on the list closes the dialog.
    void leaving()
    {
        Device device(1, thisPc());
        auto *dialog = new ChangeStorageDialog(device.service.get(), device.library.get());
        dialog->show();
        QVERIFY(click(dialog, connectText));
        device.browser.release(0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->page(), Page::confirm, 20000);
        QCOMPARE(device.vault->keys().size(), 1);
        delete dialog;
        QVERIFY(device.vault->keys().isEmpty());

        dialog = new ChangeStorageDialog(device.service.get(), device.library.get());
        dialog->show();
        QVERIFY(click(dialog, connectText, 1));
        QTRY_COMPARE(device.browser.started.load(), 2);
        delete dialog;
        QTRY_VERIFY_WITH_TIMEOUT(!device.service->signInState, 20000);
        QVERIFY(device.vault->keys().isEmpty());

        ChangeStorageDialog list(device.service.get(), device.library.get());
        list.show();
        QSignalSpy rejected(&list, &QDialog::rejected);
        QTest::keyClick(&list, Qt::Key_Escape);
        QCOMPARE(rejected.size(), 1);
    }

    // A program killed while the dialog shows the move: the next start keeps the old choice,
    // records the interruption, and every note is there.
    void killedWhileMoving()
    {
        Device device(6);
        device.keepIn(sync::ProviderKind::dropbox);
        device.service->stop();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORA_DIALOG_MOVE_DATA"), device.data.path());
        environment.insert(QStringLiteral("VELMORA_DIALOG_MOVE_PLACES"), device.places.dir.path());
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("sync/service/ui/tst_changestoragedialog"), QStringLiteral("moveChild")});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        storage::SyncService next(device.data.path());
        next.tokenVault = device.vault;
        QCOMPARE(next.primaryKind(), std::optional(sync::ProviderKind::dropbox));
        QVERIFY(next.migration);
        QCOMPARE(next.migration->phase, sync::MigrationPhase::failed);
        QCOMPARE(next.migration->failure, std::optional<QString>(QStringLiteral("The change of storage was interrupted.")));
        ChangeStorageDialog dialog(&next, device.library.get());
        const QStringList texts = shownTexts(&dialog);
        QCOMPARE(texts.mid(4, 2), (QStringList{"Dropbox", "Current"}));
        QCOMPARE(device.notes(), 6);
    }

    // The child of killedWhileMoving: starts the move to this PC from the dialog and dies once
    // the move is under way. Skipped when run on its own.
    void moveChild()
    {
        const QString data = qEnvironmentVariable("VELMORA_DIALOG_MOVE_DATA");
        if (data.isEmpty())
            QSKIP("run by killedWhileMoving");
        const QString places = qEnvironmentVariable("VELMORA_DIALOG_MOVE_PLACES");
        testing::SyncTestHost host(data + QStringLiteral("/velmora.sqlite3"));
        auto library = store::Library::open(host.path);
        storage::SyncService service(data);
        service.tokenVault = std::make_shared<storage::MemoryVault>();
        service.providerOverride =
            [places](const storage::ProviderConfiguration &place) -> std::shared_ptr<sync::StorageProvider> {
            if (place.kind == sync::ProviderKind::local)
                return nullptr;
            const QString root = place.storageRoot.value_or(QString());
            return std::make_shared<sync::FolderStorageProvider>(
                places + u'/' + sync::providerKindText(place.kind) + u'-' +
                    (root.isEmpty() ? QStringLiteral("default") : root),
                place.kind);
        };
        service.start(&host);
        QTRY_VERIFY_WITH_TIMEOUT(!service.syncing && !storage::SyncServiceJobs::jobRunning(service), 30000);
        ChangeStorageDialog dialog(&service, library.get());
        dialog.show();
        const storage::StorageSettingsLocation file = storage::storageSettingsPath(data);
        QObject::connect(&service, &storage::SyncService::changed, [&] {
            // Once the move is on record, so that the next start has something to find.
            if (service.migration && dialog.page() == Page::moving &&
                storage::loadStorageSettings(file).settings.migration)
                std::raise(SIGKILL);
        });
        QVERIFY(click(&dialog, QStringLiteral("Choose")));
        QVERIFY(click(&dialog, QStringLiteral("Start Migration")));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.page() != Page::moving, 60000);
        QFAIL("the move ended before the dialog showed it");
    }
};

} // namespace tst_changestoragedialog

VELM_TEST_MAIN(tst_changestoragedialog::TestChangeStorageDialog)
#include "tst_changestoragedialog.moc"
