// The Storage & Sync page over a real started sync service: what it shows for each kind of place,
// every button's path through the service and the dialogs it opens, names from elsewhere shown as
// plain text, and a change that alters nothing leaving the page as it is.

#include "sync/service/ui/storagesettingspage.h"

#include "platform/clocktime.h"
#include "storage/credentials.h"
#include "storage/oauth.h"
#include "store/core/library.h"
#include "sync/providers/folderprovider.h"
#include "sync/service/providerfactory.h"
#include "sync/service/icloudsession.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/changestoragedialog.h"
#include "sync/service/ui/signinpanel.h"
#include "sync/service/ui/syncconflictsdialog.h"
#include "sync/service/ui/syncstatus.h"
#include "tests/testmain.h"
#include "storagefixture.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

namespace tst_storagesettingspage {

using namespace velm;
using namespace velm::app;

namespace {

// A rebuild hides the old widgets at once, deletes them later and shows the new ones on a queued
// call: what a user sees once the events ran.
void settle()
{
    // Twice: a change the service hands over in the first round rebuilds the page, whose shows are
    // queued for the next.
    for (int round = 0; round < 2; ++round) {
        // processEvents() alone leaves deletions posted with deleteLater() at the same loop level
        // pending. Sent explicitly, they are done before a test searches, and findChildren() no
        // longer meets the widgets of the last build.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Like the other lookups below, it settles first, and that may delete widgets. A pointer from an
// earlier lookup can be dangling after a change to the page, so tests look a widget up again
// instead of keeping it.
QStringList labelTexts(QWidget *widget)
{
    settle();
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>()) {
        if (!label->text().isEmpty() && label->isVisibleTo(widget))
            texts.append(label->text());
    }
    return texts;
}

// Finds visible buttons only. Null therefore means the page doesn't offer the action, which tests
// keep apart from a button that is there but disabled.
QPushButton *button(QWidget *widget, const QString &text)
{
    settle();
    for (QPushButton *found : widget->findChildren<QPushButton *>()) {
        if (found->isVisibleTo(widget) && found->text() == text)
            return found;
    }
    return nullptr;
}

// The add button has a menu and is a QToolButton, which findChildren<QPushButton *>() doesn't
// find, so it needs a lookup of its own.
QToolButton *addButton(QWidget *widget)
{
    settle();
    for (QToolButton *found : widget->findChildren<QToolButton *>()) {
        if (found->isVisibleTo(widget) && found->text() == QStringLiteral("Add Redundant Storage"))
            return found;
    }
    return nullptr;
}

// Fields are found by their accessible name, as a line edit has no caption of its own. The same
// name is thereby checked as what a screen reader is given.
QLineEdit *edit(QWidget *widget, const QString &name)
{
    settle();
    for (QLineEdit *found : widget->findChildren<QLineEdit *>()) {
        if (found->isVisibleTo(widget) && found->accessibleName() == name)
            return found;
    }
    return nullptr;
}

// The value shown beside a form label of that text.
QString formValue(QWidget *widget, const QString &labelText)
{
    settle();
    for (QFormLayout *form : widget->findChildren<QFormLayout *>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *label = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
            // Either item can be null, for instance in a row that spans both columns, and an item
            // can hold a layout instead of a widget. Such rows are passed over before anything is
            // read from them.
            auto *labelWidget = label ? qobject_cast<QLabel *>(label->widget()) : nullptr;
            if (!labelWidget || labelWidget->text() != labelText || !field)
                continue;
            if (auto *value = qobject_cast<QLabel *>(field->widget()))
                return value->text();
            // A field that isn't a plain label is answered with its accessible name, and one made
            // of a nested layout with a fixed marker, so that a row which exists isn't mistaken
            // for one that doesn't.
            if (field->widget())
                return field->widget()->accessibleName();
            return QStringLiteral("(layout)");
        }
    }
    // No such row gives an empty string. cloudRows() uses that: an empty expected value stands for
    // a page without the "Connected as" row.
    return {};
}

// The states shown beside each provider of the "Storage Providers" section, as "name: state".
QStringList providerStates(QWidget *widget)
{
    settle();
    QStringList states;
    for (QFormLayout *form : widget->findChildren<QFormLayout *>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem *label = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
            // The reverse of formValue(): rows captioned by a plain QLabel are skipped, and what
            // remains are rows whose caption is a widget with an accessible name, as the
            // providers' are.
            if (!label || !label->widget() || qobject_cast<QLabel *>(label->widget()) || !field)
                continue;
            auto *state = qobject_cast<QLabel *>(field->widget());
            // A disabled caption adds the suffix, so one string checks name, state and look, for
            // example "Dropbox: Needs an app key (greyed)".
            if (state)
                states.append(label->widget()->accessibleName() + QStringLiteral(": ") + state->text() +
                              (label->widget()->isEnabled() ? QString() : QStringLiteral(" (greyed)")));
        }
    }
    return states;
}

// Answers the next modal window with the step once it shows; the window it saw is kept.
struct ModalAnswer {
    // Has to exist before the click that opens the window. A modal window runs its own event loop
    // inside that click, so the test's next line is reached only after the window was answered;
    // the timer fires within that loop.
    explicit ModalAnswer(std::function<void(QWidget *)> step) : act(std::move(step))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            // No modal window yet, so the timer looks again 20 ms later.
            if (!modal || modal == seen)
                return;
            seen = modal;
            // Title and text are copied now, because the window may be gone by the time the test
            // compares them.
            title = modal->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                text = box->text();
            // Stopped before the step runs. The step may open a further modal window, whose loop
            // would otherwise fire this timer again and answer that one too.
            timer.stop();
            act(modal);
        });
        timer.start();
    }
    std::function<void(QWidget *)> act;
    QTimer timer;
    QPointer<QWidget> seen;
    QString title;
    QString text;
};

// The returned step compares the text without its mnemonic ampersands, so "&Cancel" matches
// "Cancel". text() returns a copy, so the button keeps its own.
std::function<void(QWidget *)> clickText(const QString &text)
{
    return [text](QWidget *dialog) {
        for (QAbstractButton *found : dialog->findChildren<QAbstractButton *>()) {
            if (found->text().remove(QLatin1Char('&')) == text) {
                found->click();
                return;
            }
        }
        // With no button of that text the dialog is rejected. Otherwise its loop would go on and
        // the test would hang instead of failing at its next check.
        if (auto *asDialog = qobject_cast<QDialog *>(dialog))
            asDialog->reject();
    };
}

// Every kind usable: a key for each.
void allKeys(storage::SyncService &service)
{
    // Replaces the lookup of the build's own keys, so the result doesn't depend on which keys this
    // build carries.
    service.builtInKey = [](sync::ProviderKind) { return QStringLiteral("key"); };
}

} // namespace

// A test usually builds a StorageRig, starts its service and puts a page over it. The page follows
// the service's changed() signal, so a test either lets the service work or writes its public
// fields and emits the signal itself.
class TestStorageSettingsPage : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir;

private slots:
    void initTestCase()
    {
        // Has to come before the first QSettings object. The INI format is chosen because
        // setPath() has no effect on the native Windows registry; this way the tests write to the
        // temporary folder and not to the user's settings.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        // QSettings() without arguments builds its place from these two names.
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("storagepage"));
    }

    void init()
    {
        // Runs before each test. A client ID typed in keyEntered() would otherwise still be stored
        // and make the provider usable in later tests; the credential store is new each time for
        // the same reason.
        QSettings().clear();
        storage::setCredentialBackend(std::make_shared<storage::MemoryCredentialBackend>());
    }

    // Runs after each test, also after a failed one, so a store that refuses every write doesn't
    // stay in place.
    void cleanup() { storage::setCredentialBackend(nullptr); }

    // On this PC: no location, sync times, Sync Now or Disconnect…, and the note that nothing syncs.
    void localStorage()
    {
        testing::StorageRig rig(sync::ProviderKind::local);
        // Started before the page is built, so the page's first build already has the service's
        // state.
        rig.start();
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        const QStringList labels = labelTexts(&page);
        QVERIFY(labels.contains(QStringLiteral("Your notes are stored only on this PC, in Velmora's data folder. "
                                               "They aren't synchronized.")));
        // Drawn muted: marked secondary for the style sheet, in the placeholder colour when painted.
        for (QLabel *label : page.findChildren<QLabel *>()) {
            // The loop checks nothing if no label matches; that there is one was established by
            // the comparison of the full text above.
            if (label->text().startsWith(QStringLiteral("Your notes are stored only on this PC"))) {
                QCOMPARE(label->property("secondary").toBool(), true);
                QCOMPARE(label->foregroundRole(), QPalette::PlaceholderText);
                QCOMPARE(label->textFormat(), Qt::PlainText);
                QVERIFY(label->wordWrap());
            }
        }
        // These captions belong to synced storage. The Provider row, checked next, is there for
        // both.
        for (const char *absent : {"Storage location", "Last successful sync", "Pending changes", "Connected as"})
            QVERIFY2(!labels.contains(QString::fromLatin1(absent)), absent);
        QCOMPARE(formValue(&page, QStringLiteral("Provider")), storage::providerDisplayName(sync::ProviderKind::local));
        QVERIFY(!button(&page, QStringLiteral("Sync Now")));
        QVERIFY(!button(&page, QStringLiteral("Disconnect…")));
        QVERIFY(button(&page, QStringLiteral("Start Over…")));
        QVERIFY(button(&page, QStringLiteral("Change Storage…")));
        QVERIFY(labels.contains(QStringLiteral("On this PC")));
    }

    // High-Risk Security Mode keeps the notes on this PC, and the service refuses every storage
    // change: the page offers none of them and says why where they were.
    void highRiskOffersNoStorageChange()
    {
        // Local storage, as the mode allows no other. Every provider gets a key, so the add button
        // can't be off for want of a usable provider and the mode is the reason left.
        testing::StorageRig rig(sync::ProviderKind::local);
        allKeys(*rig.service);
        // The flag the page takes for the mode. It is set before the page is built, as the page
        // reads it then.
        rig.service->storageBusy = true;
        rig.start();
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        const QString why = QStringLiteral(
            "Storage can't be changed while High-Risk Security Mode is on: it keeps your notes on this PC only.");
        QVERIFY(labelTexts(&page).contains(why));
        QToolButton *add = addButton(&page);
        QVERIFY(add);
        QVERIFY(!add->isEnabled());
        // The status tip carries the sentence as it is; of the tool tip only a part is compared,
        // as it may hold more than the sentence.
        QCOMPARE(add->statusTip(), why);
        QVERIFY(add->toolTip().contains(QStringLiteral("High-Risk Security Mode is on")));
        for (const char *text : {"Start Over…", "Change Storage…"}) {
            QPushButton *found = button(&page, QString::fromUtf8(text));
            QVERIFY2(found && !found->isEnabled(), text);
            QCOMPARE(found->statusTip(), why);
        }
        // The reason is a note and not a failed action, so it must not appear as the page's error.
        QCOMPARE(page.errorText(), QString());

        // Without the mode the same page offers them.
        rig.service->storageBusy = false;
        // A second page is built instead of emitting changed() for the first, so it starts from
        // the cleared flag with nothing of the earlier build in it.
        StorageSettingsPage plain(rig.service.get(), rig.library.get());
        QVERIFY(!labelTexts(&plain).contains(why));
        QVERIFY(addButton(&plain)->isEnabled());
        QVERIFY(button(&plain, QStringLiteral("Change Storage…"))->isEnabled());
    }

    void cloudRows_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("connectedAs");
        // An empty second column stands for no "Connected as" row. The next row has an account
        // label that merely repeats the provider's name and would tell the user nothing, so it is
        // treated like no account.
        QTest::newRow("no account") << "" << "";
        QTest::newRow("label equal to the name") << "Dropbox" << "";
        QTest::newRow("a person") << "Maren Holt" << "Maren Holt";
        // An account's name comes from the provider. It has to appear letter by letter, tags
        // included, and not as a bold x.
        QTest::newRow("markup from elsewhere") << "<b>x</b>" << "<b>x</b>";
    }

    void cloudRows()
    {
        QFETCH(QString, account);
        QFETCH(QString, connectedAs);
        testing::StorageRig rig(sync::ProviderKind::dropbox, account);
        allKeys(*rig.service);
        rig.start();
        // The first pass runs in the background, so its end is waited for. lastSynced is read
        // without a check further down and needs a finished pass to have a value.
        QTRY_COMPARE(rig.service->status.kind, storage::SyncStatus::Kind::synced);
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        QCOMPARE(formValue(&page, QStringLiteral("Connected as")), connectedAs);
        if (!connectedAs.isEmpty()) {
            for (QLabel *label : page.findChildren<QLabel *>()) {
                if (label->text() == connectedAs)
                    QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        }
        // The location is compared with the service's own settings rather than with a literal,
        // since it depends on the rig.
        const std::optional<storage::StorageSettings> chosen = rig.service->storage();
        QCOMPARE(formValue(&page, QStringLiteral("Storage location")), chosen->primary.locationText());
        QCOMPARE(formValue(&page, QStringLiteral("Pending changes")), QStringLiteral("0"));
        // Goes through the same formatter as the page, so the test holds in any locale and time
        // zone.
        QCOMPARE(formValue(&page, QStringLiteral("Last successful sync")),
                 velm::platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(*rig.service->lastSynced).toLocalTime()));
        QVERIFY(labelTexts(&page).contains(QStringLiteral("Synced")));
        QVERIFY(button(&page, QStringLiteral("Sync Now"))->isEnabled());
        QVERIFY(button(&page, QStringLiteral("Disconnect…")));
        QVERIFY(!button(&page, QStringLiteral("Reconnect…")));
        QVERIFY(!button(&page, QStringLiteral("Review…")));
        QVERIFY(!labelTexts(&page).contains(QStringLiteral("Your notes are stored only on this PC, in Velmora's data "
                                                           "folder. They aren't synchronized.")));
        // The filter has to leave exactly one entry: a second row for the same provider would fail
        // as well as a wrong state.
        QCOMPARE(providerStates(&page).filter(QStringLiteral("Dropbox:")), QStringList{"Dropbox: Primary"});
    }

    // Sync Now starts a pass; while it runs (its reads held), Sync Now, Start Over… and Change
    // Storage… are off, and they come back when it ends. Moving notes keeps the last two off.
    void buttonsDuringAPass()
    {
        testing::StorageRig rig;
        rig.start();
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        // Taken before the clock moves, so that the end of the test can tell the new pass from the
        // one at the start.
        const qint64 before = rig.service->lastSynced.value_or(0);
        // The provider holds its reads until it is opened again. The pass can't finish meanwhile,
        // so the checks on the disabled buttons don't race against it.
        rig.provider->setOpen(false);
        // The rig's clock moves only by hand. The 5000 added here must come back in lastSynced as
        // exactly before + 5000.
        rig.now += 5000;
        QTest::mouseClick(button(&page, QStringLiteral("Sync Now")), Qt::LeftButton);
        QTRY_VERIFY(rig.service->isSyncing());
        // isSyncing() can turn true before the page has handled the news, hence another wait. The
        // buttons checked after it belong to the same build of the page.
        QTRY_VERIFY(!button(&page, QStringLiteral("Sync Now"))->isEnabled());
        QVERIFY(!button(&page, QStringLiteral("Start Over…"))->isEnabled());
        QVERIFY(!button(&page, QStringLiteral("Change Storage…"))->isEnabled());
        // Disconnect… stays on during a pass because it changes nothing itself: it leads to a
        // question and from there to Change Storage.
        QVERIFY(button(&page, QStringLiteral("Disconnect…"))->isEnabled());
        // Opened before settling; with its reads still held the pass couldn't come to an end.
        rig.provider->setOpen(true);
        QVERIFY(rig.settle());
        QTRY_VERIFY(button(&page, QStringLiteral("Sync Now"))->isEnabled());
        QVERIFY(button(&page, QStringLiteral("Start Over…"))->isEnabled());
        QCOMPARE(rig.service->lastSynced.value_or(0), before + 5000);

        // Set by hand with no move behind it. Sync Now stays on since no pass runs, while the two
        // actions that would change the storage during a move are off.
        rig.service->status.kind = storage::SyncStatus::Kind::movingNotes;
        emit rig.service->changed();
        QVERIFY(button(&page, QStringLiteral("Sync Now"))->isEnabled());
        QVERIFY(!button(&page, QStringLiteral("Start Over…"))->isEnabled());
        QVERIFY(!button(&page, QStringLiteral("Change Storage…"))->isEnabled());
    }

    // Start Over… asks first; Cancel leaves everything, Start Over forgets the storage and closes
    // the window that holds the page. During a pass the service refuses, and the page says so.
    void startOver()
    {
        testing::StorageRig rig;
        rig.start();
        // The page sits inside a dialog, because a successful start over also closes the window
        // around it and that needs a window to be seen.
        QDialog window;
        auto *page = new StorageSettingsPage(rig.service.get(), rig.library.get(), &window);
        (new QVBoxLayout(&window))->addWidget(page);
        window.show();

        {
            // The scope ends the answer's timer before the next modal window is opened, so an old
            // answer can't reach it.
            ModalAnswer answer(clickText(QStringLiteral("Cancel")));
            button(page, QStringLiteral("Start Over…"))->click();
            // click() has returned by now, so the message box is closed and its texts are read
            // from the copies in the answer.
            QCOMPARE(answer.title, QStringLiteral("Start over?"));
            QCOMPARE(answer.text, QStringLiteral("Velmora forgets where your notes are stored and shows the storage "
                                                 "setup again. Your notes stay on this PC, and nothing is deleted from "
                                                 "Dropbox."));
        }
        QVERIFY(rig.service->storage());
        QVERIFY(window.isVisible());

        // Refused while a pass runs: the button is off then, so the action is asked for directly.
        rig.provider->setOpen(false);
        // Starts a pass that can't end while the provider is closed, which keeps the service in
        // the state where it refuses.
        rig.service->syncNow(true);
        QTRY_VERIFY(rig.service->isSyncing());
        {
            ModalAnswer answer(clickText(QStringLiteral("Start Over")));
            // The user can still confirm after a pass has begun behind the question. This takes
            // the same path: the answer is yes, and the refusal comes from the service.
            page->startOver();
        }
        // The sentence is compared through errorText() and then looked for among the visible
        // labels, so an error that is kept but not shown fails too.
        QTRY_COMPARE(page->errorText(),
                     QStringLiteral("Velmora couldn't start over. Wait for the current sync to finish and try again."));
        QVERIFY(labelTexts(page).contains(page->errorText()));
        QVERIFY(rig.service->storage());
        rig.provider->setOpen(true);
        QVERIFY(rig.settle());

        {
            ModalAnswer answer(clickText(QStringLiteral("Start Over")));
            button(page, QStringLiteral("Start Over…"))->click();
        }
        // Two results are awaited one after the other: the service has no storage any more, and
        // then the window closes.
        QTRY_VERIFY(!rig.service->storage());
        QTRY_VERIFY(!window.isVisible());
    }

    // Disconnect… never disconnects: it leads to Change Storage, or nowhere on Cancel.
    void disconnectLeadsToChangeStorage()
    {
        testing::StorageRig rig;
        rig.start();
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        page.show();
        {
            ModalAnswer answer(clickText(QStringLiteral("Cancel")));
            button(&page, QStringLiteral("Disconnect…"))->click();
            QCOMPARE(answer.title, QStringLiteral("Change storage before disconnecting"));
            QCOMPARE(answer.text, QStringLiteral("Dropbox is where Velmora stores your notes now. Before disconnecting, "
                                                 "choose where they should go."));
        }
        // The second half meets two modal windows in a row, and ModalAnswer stops after one. A
        // repeating timer answers each as it comes and notes their titles in order.
        QStringList seen;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                // The timer may meet the same window on more than one tick, so a title is noted
                // once.
                if (!seen.contains(modal->windowTitle()))
                    seen.append(modal->windowTitle());
                // The Change Storage dialog is turned down at once; the question before it is
                // answered with the button that leads there.
                if (auto *change = qobject_cast<ChangeStorageDialog *>(modal))
                    change->reject();
                else
                    clickText(QStringLiteral("Change Storage…"))(modal);
            }
        });
        watch.start(20);
        button(&page, QStringLiteral("Disconnect…"))->click();
        watch.stop();
        QCOMPARE(seen, (QStringList{"Change storage before disconnecting", "Change Storage"}));
        // Neither way out of Disconnect… has touched the storage: the primary is still the one the
        // rig began with.
        QCOMPARE(rig.service->primaryKind(), sync::ProviderKind::dropbox);
    }

    // A redundant copy at another place is added through its sign-in; the page shows it with its
    // status and the Remove button, and removing it brings Add back.
    void addAndRemoveRedundantCopy()
    {
        testing::StorageRig rig;
        allKeys(*rig.service);
        const QString copyFolder = rig.dir.filePath(QStringLiteral("onedrive"));
        QDir().mkpath(copyFolder);
        // The rig's own override is kept and wrapped. Only OneDrive gets the second folder; other
        // kinds go on to the rig's provider, so the primary and its copy stay two separate places.
        const auto folderOf = rig.service->providerOverride;
        rig.service->providerOverride = [folderOf, copyFolder](const storage::ProviderConfiguration &place)
            -> std::shared_ptr<sync::StorageProvider> {
            if (place.kind == sync::ProviderKind::oneDrive)
                return std::make_shared<sync::FolderStorageProvider>(copyFolder, place.kind);
            return folderOf(place);
        };
        // Atomic, because the sign-in runs on another thread than the test, which sets the flag
        // while the sign-in polls it.
        std::atomic<bool> release = false;
        // Stands in for the browser sign-in and blocks until release is set. In that time the test
        // can look at the busy page and its dialog, which a sign-in that ends at once wouldn't
        // allow.
        rig.service->oauthSignIn = [&release](const storage::OAuthConfig &, const storage::SignInContext &) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            storage::OAuthTokens tokens;
            tokens.accessToken = QStringLiteral("access");
            tokens.expiresAt = 4'000'000'000'000;
            return tokens;
        };
        rig.start();
        QWidget window;
        auto *page = new StorageSettingsPage(rig.service.get(), rig.library.get(), &window);
        (new QVBoxLayout(&window))->addWidget(page);
        window.show();
        QToolButton *add = addButton(page);
        QVERIFY(add && add->isEnabled());
        // With an instant popup a press on any part of the button opens the menu; there is no
        // default action to start by accident.
        QCOMPARE(add->popupMode(), QToolButton::InstantPopup);
        QStringList offered;
        for (QAction *action : add->menu()->actions())
            offered.append(action->text());
        // Dropbox is offered although it is the primary here. Which account it would be shows only
        // after the sign-in, so the same place is refused then, as in addRedundantFailures().
        QCOMPARE(offered, (QStringList{"Dropbox", "Microsoft OneDrive"}));
        // Box also needs a client secret or the account's relay, which this service has neither of.
        QVERIFY(!rig.service->canUse(sync::ProviderKind::box));

        // Index 1 is Microsoft OneDrive, as the comparison of the offered texts has just fixed.
        add->menu()->actions().at(1)->trigger();
        // Busy as soon as the action returns, without waiting for the sign-in to begin, so a
        // second request can't slip in between.
        QVERIFY(page->busy());
        QTRY_VERIFY(window.findChild<SignInDialog *>());
        // Window modality blocks the settings window and leaves the application's other windows
        // usable.
        QCOMPARE(window.findChild<SignInDialog *>()->windowModality(), Qt::WindowModal);
        QVERIFY(!addButton(page)->isEnabled());
        release = true;
        QTRY_VERIFY(!page->busy());
        // A closed dialog is deleted a little later, so its disappearance is waited for and not
        // expected together with the end of the work.
        QTRY_VERIFY(!window.findChild<SignInDialog *>());
        QVERIFY2(page->errorText().isEmpty(), qPrintable(page->errorText()));
        QCOMPARE(rig.service->storage()->secondary->kind, sync::ProviderKind::oneDrive);
        QVERIFY(button(page, QStringLiteral("Remove Redundant Storage")));
        QVERIFY(!addButton(page));
        // The value goes on after the provider's name, so its first 18 characters are compared,
        // which is the length of "Microsoft OneDrive".
        QCOMPARE(formValue(page, QStringLiteral("Redundant copy")).left(18), QStringLiteral("Microsoft OneDrive"));
        QVERIFY(providerStates(page).contains(QStringLiteral("Microsoft OneDrive: Redundant copy")));
        rig.service->syncNow(true);
        QVERIFY(rig.settle());
        QTRY_VERIFY(rig.service->lastRedundantSync);
        // "Not yet" stands there until a copy was made. The time itself isn't compared, just that
        // the page has moved on from that text.
        QTRY_VERIFY(formValue(page, QStringLiteral("Last copied")) != QStringLiteral("Not yet"));

        button(page, QStringLiteral("Remove Redundant Storage"))->click();
        // Checked without waiting: the setting is gone when click() returns, even though the pass
        // it sets off still runs.
        QVERIFY(!rig.service->storage()->secondary);
        // The removal starts a pass whose reports rebuild the page as they come, so the button is
        // looked for once that pass is over: meanwhile each rebuild shows it a moment later.
        QVERIFY(rig.settle());
        QTRY_VERIFY2(addButton(page), qPrintable(labelTexts(page).join(u'|')));
        QVERIFY(!button(page, QStringLiteral("Remove Redundant Storage")));
    }

    // The primary's own place as the copy: the page says so; a cancelled sign-in says nothing;
    // another failure shows the service's sentence.
    void addRedundantFailures_data()
    {
        // The outcome tells the sign-in hook what to do: 0 signs in, 1 cancels, 2 is denied. In
        // the last row the second column is a marker and not a text to compare, as the sentence
        // comes from the service.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the primary place") << 0 << "That's your primary storage. Choose another place for the copy.";
        QTest::newRow("cancelled") << 1 << "";
        QTest::newRow("denied") << 2 << "(the service's)";
    }

    void addRedundantFailures()
    {
        QFETCH(int, outcome);
        QFETCH(QString, shown);
        testing::StorageRig rig(sync::ProviderKind::dropbox);
        allKeys(*rig.service);
        // The hook answers at once, so each row is over quickly. That the cancelled and denied
        // outcomes are seen for the primary's own kind shows that the sign-in comes before the
        // check for the same place.
        rig.service->oauthSignIn = [outcome](const storage::OAuthConfig &, const storage::SignInContext &) {
            if (outcome == 1)
                throw storage::OAuthError(storage::OAuthError::cancelled);
            if (outcome == 2)
                throw storage::OAuthError(storage::OAuthError::denied, QStringLiteral("access_denied"));
            storage::OAuthTokens tokens;
            tokens.accessToken = QStringLiteral("access");
            tokens.expiresAt = 4'000'000'000'000;
            return tokens;
        };
        rig.start();
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        // Called directly with the primary's kind; the menu leads here too but isn't what this
        // test is about.
        page.addRedundant(sync::ProviderKind::dropbox);
        QTRY_VERIFY(!page.busy());
        if (shown == QStringLiteral("(the service's)")) {
            QVERIFY(!page.errorText().isEmpty());
            QVERIFY(page.errorText() != QStringLiteral("That's your primary storage. Choose another place for the copy."));
        } else {
            QCOMPARE(page.errorText(), shown);
        }
        if (!page.errorText().isEmpty()) {
            QLabel *error = page.findChild<QLabel *>(QStringLiteral("storageError"));
            QVERIFY(error && error->isVisibleTo(&page));
            QCOMPARE(error->text(), page.errorText());
            // The error's red is a fixed colour set in the label's own palette, independent of the
            // look.
            QCOMPARE(error->palette().color(QPalette::WindowText), QColor(196, 43, 28));
        } else {
            // Both are fine for an empty error: no label was made, or there is one and it is
            // hidden.
            QVERIFY(!page.findChild<QLabel *>(QStringLiteral("storageError")) ||
                    !page.findChild<QLabel *>(QStringLiteral("storageError"))->isVisibleTo(&page));
        }
        // Holds for all three rows: whatever went wrong, the settings have no second place.
        QVERIFY(!rig.service->storage()->secondary);
    }

    // "storage.json" can't be written: the copy stays and the page says why.
    void removeRedundantFailure()
    {
        testing::StorageRig rig(sync::ProviderKind::dropbox, {}, sync::ProviderKind::box);
        rig.start();
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        // The file is removed and a folder that isn't empty is put in its place. No write or
        // rename can put a file there, so saving fails on any system and whatever rights the user
        // has.
        const QString file = storage::storageSettingsPath(rig.dir.path()).file;
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file + QStringLiteral("/blocked")));
        button(&page, QStringLiteral("Remove Redundant Storage"))->click();
        // Compared without waiting, so the save has to be tried, and its failure reported, within
        // the click.
        QCOMPARE(page.errorText(),
                 QStringLiteral("Velmora couldn't save this change. Check that it can write its data folder."));
        QVERIFY(labelTexts(&page).contains(page.errorText()));
        // The setting in memory must not run ahead of the file: the copy would be back at the next
        // start after the page had shown it as removed.
        QVERIFY(rig.service->storage()->secondary);
        QVERIFY(button(&page, QStringLiteral("Remove Redundant Storage")));
    }

    // Reconnect… shows only while the service asks to sign in again; during its sign-in it reads
    // Signing In… and is off, the sign-in dialog shows, and a cancelled sign-in leaves no text.
    void reconnect()
    {
        testing::StorageRig rig;
        allKeys(*rig.service);
        // Three states: -1 lets the sign-in wait, 0 cancels it, anything else denies it. It is
        // atomic since the test sets it while the sign-in polls it.
        std::atomic<int> answer = -1;
        rig.service->oauthSignIn = [&answer](const storage::OAuthConfig &,
                                             const storage::SignInContext &) -> storage::OAuthTokens {
            while (answer < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (answer == 0)
                throw storage::OAuthError(storage::OAuthError::cancelled);
            throw storage::OAuthError(storage::OAuthError::denied, QStringLiteral("access_denied"));
        };
        rig.start();
        QWidget window;
        auto *page = new StorageSettingsPage(rig.service.get(), rig.library.get(), &window);
        (new QVBoxLayout(&window))->addWidget(page);
        window.show();
        QVERIFY(!button(page, QStringLiteral("Reconnect…")));
        // Put into this state by hand, since the rig's provider has no reason to ask for a new
        // sign-in.
        rig.service->status.kind = storage::SyncStatus::Kind::signInAgain;
        emit rig.service->changed();
        QVERIFY(button(page, QStringLiteral("Reconnect…")));

        // Cancelled comes first, with no error from before, so an empty text there shows that the
        // cancel itself said nothing.
        for (int outcome : {0, 1}) {
            // Set back before the click. With the last round's answer still in place the second
            // sign-in would end at once, maybe before the dialog could be seen.
            answer = -1;
            button(page, QStringLiteral("Reconnect…"))->click();
            QVERIFY(page->busy());
            // The same action under another text: while it waits, a search for "Reconnect…" finds
            // nothing, and the button can't start a second sign-in.
            QPushButton *waiting = button(page, QStringLiteral("Signing In…"));
            QVERIFY(waiting && !waiting->isEnabled());
            QTRY_VERIFY(window.findChild<SignInDialog *>());
            answer = outcome;
            QTRY_VERIFY(!page->busy());
            // The status still asks for a sign-in after either outcome, so the button has to come
            // back for another try.
            QVERIFY(button(page, QStringLiteral("Reconnect…")));
            QTRY_VERIFY(!window.findChild<SignInDialog *>());
            if (outcome == 0)
                QCOMPARE(page->errorText(), QString());
            else
                QVERIFY(!page->errorText().isEmpty() && labelTexts(page).contains(page->errorText()));
        }
    }

    // A failed move shows what happened and where the notes are; Dismiss forgets it.
    void failedMoveBanner()
    {
        testing::StorageRig rig;
        rig.start();
        storage::ProviderConfiguration to;
        to.kind = sync::ProviderKind::box;
        // A move from the current primary to Box that is already in its failed phase. No notes are
        // moved in this test.
        storage::MigrationState move(rig.service->storage()->primary, to, sync::MigrationPhase::failed);
        move.failure = QStringLiteral("<i>Box</i> refused. Nothing was switched.");
        storage::StorageSettings withMove = *rig.service->storage();
        withMove.migration = move;
        // The failed move is put in two places, the stored settings and the service's own field,
        // so that both agree when the page reads them.
        rig.service->applySettings(withMove);
        rig.service->migration = move;
        emit rig.service->changed();
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        // The failure's sentence stands between the page's own two. Its tags have to come through
        // as written, which shows that the banner isn't read as markup.
        const QString banner = QStringLiteral("Moving to Box didn't finish. <i>Box</i> refused. Nothing was switched. "
                                              "Your notes are still stored in Dropbox.");
        QVERIFY2(labelTexts(&page).contains(banner), qPrintable(labelTexts(&page).join(u'\n')));
        button(&page, QStringLiteral("Dismiss"))->click();
        // Dismissing clears the service's state at once; the banner goes when the page is rebuilt,
        // hence the wait after it.
        QVERIFY(!rig.service->migration);
        QTRY_VERIFY(!labelTexts(&page).contains(banner));
        QVERIFY(!button(&page, QStringLiteral("Dismiss")));
    }

    // Review… opens the conflicts; Open Note there reaches the page's openNote.
    void reviewOpensConflicts()
    {
        testing::StorageRig rig;
        const QString noteId = rig.library->createNote({}, QStringLiteral("Mine")).id;
        // Records the note's own payload as another device's version. That makes a conflict with a
        // single library, without a second device that syncs.
        rig.library->recordConflict(rig.library->itemPayload(sync::Kind::note, noteId), QStringLiteral("Laptop"));
        rig.start();
        QTRY_COMPARE(rig.service->conflicts().size(), 1);
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        QString opened;
        // The page leaves opening a note to its owner; here the hook just keeps the ID so that it
        // can be compared.
        page.openNote = [&opened](const QString &id) { opened = id; };
        QTRY_VERIFY(button(&page, QStringLiteral("Review…")));
        QString title;
        {
            // The step is a lambda of its own, since it has to note the title and press a button
            // in the dialog. The answer ends with its scope, so the title is kept outside it.
            ModalAnswer answer([&title](QWidget *dialog) {
                title = dialog->windowTitle();
                clickText(QStringLiteral("Open Note"))(dialog);
            });
            button(&page, QStringLiteral("Review…"))->click();
        }
        QCOMPARE(title, QStringLiteral("Sync Conflicts"));
        QCOMPARE(opened, noteId);
    }

    void noStorageChosen()
    {
        // Without a storage there is nothing to start, so the page is built over a service that
        // was never started.
        testing::StorageRig rig(std::nullopt);
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        QVERIFY(labelTexts(&page).contains(QStringLiteral("Not chosen yet")));
        QVERIFY(!button(&page, QStringLiteral("Start Over…")));
        // The add button is there but off, while Start Over… isn't shown: with nothing chosen
        // there is nothing to forget.
        QVERIFY(!addButton(&page)->isEnabled());
        QVERIFY(providerStates(&page).contains(QStringLiteral("Local: Available")));
        // Without its app key Dropbox says what it needs, as every kind without its key does.
        QVERIFY2(providerStates(&page).contains(QStringLiteral("Dropbox: Needs an app key (greyed)")),
                 qPrintable(providerStates(&page).join(u'\n')));
    }

    // Add Redundant Storage, when it can't be used, says why where the user points at it; when it
    // can, it carries no such note.
    void addRedundantSaysWhyItIsOff_data()
    {
        // The first two columns set up the situation, the last two say what the button must show.
        // An empty reason goes with an enabled button.
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("keys");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("why");
        // The keys are present in this row, so the missing choice is the one thing in the way. The
        // next row turns it round: a storage is chosen and no provider has a key.
        QTest::newRow("nothing chosen") << false << true << false
                                        << QStringLiteral("Choose where your notes are kept first.");
        QTest::newRow("no provider that keeps a copy")
            << true << false << false
            << QStringLiteral("None of the storage providers this copy of Velmora can use keeps a redundant copy. "
                              "See Storage Providers below.");
        QTest::newRow("usable") << true << true << true << QString();
    }

    void addRedundantSaysWhyItIsOff()
    {
        QFETCH(bool, chosen);
        QFETCH(bool, keys);
        QFETCH(bool, enabled);
        QFETCH(QString, why);
        // An optional lets the rig be built in place in one of two ways, with its default storage
        // or with none, and still live until the end of the test.
        std::optional<testing::StorageRig> rig;
        if (chosen)
            rig.emplace();
        else
            rig.emplace(std::nullopt);
        if (keys)
            allKeys(*rig->service);
        // Started only with a storage chosen, as in noStorageChosen().
        if (chosen)
            rig->start();
        StorageSettingsPage page(rig->service.get(), rig->library.get());
        QToolButton *add = addButton(&page);
        QVERIFY(add);
        QCOMPARE(add->isEnabled(), enabled);
        QCOMPARE(add->statusTip(), why);
        // With a reason, its first 30 characters are looked for in the tool tip, so the tip may
        // break or go on after them. Without one the tip has to be empty, not merely different.
        if (why.isEmpty())
            QVERIFY(add->toolTip().isEmpty());
        else
            QVERIFY2(add->toolTip().contains(why.left(30)), qPrintable(add->toolTip()));
    }

    // The kinds without a key in this build get rows for the user's own; every key built in shows
    // no Advanced section.
    void advancedRows_data()
    {
        QTest::addColumn<QStringList>("builtIn");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("states");
        // Box takes two rows, since it needs a secret beside its client ID; the others take one
        // each. With no key at all that makes four.
        QTest::newRow("none built in") << QStringList{}
                                       << QStringList{"Dropbox app key", "OneDrive client ID", "Box client ID",
                                                      "Box client secret"}
                                       << QStringList{"Dropbox: Needs an app key (greyed)",
                                                      "Microsoft OneDrive: Needs a client ID (greyed)",
                                                      "Box: Needs a client ID (greyed)"};
        QTest::newRow("Box missing") << QStringList{"dropbox", "oneDrive"}
                                     << QStringList{"Box client ID", "Box client secret"}
                                     << QStringList{"Microsoft OneDrive: Available", "Box: Needs a client ID (greyed)"};
        QTest::newRow("OneDrive missing") << QStringList{"dropbox", "box"} << QStringList{"OneDrive client ID"}
                                          << QStringList{"Microsoft OneDrive: Needs a client ID (greyed)"};
        // Box isn't among the states here: a key alone doesn't make it usable, because it also
        // needs its secret.
        QTest::newRow("all built in") << QStringList{"dropbox", "oneDrive", "box"} << QStringList{}
                                      << QStringList{"Microsoft OneDrive: Available"};
    }

    void advancedRows()
    {
        QFETCH(QStringList, builtIn);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, states);
        testing::StorageRig rig(sync::ProviderKind::local);
        // The row's list names the kinds by the text providerKindText() gives them. Any other kind
        // gets an empty key, which counts as none.
        rig.service->builtInKey = [builtIn](sync::ProviderKind kind) {
            return builtIn.contains(sync::providerKindText(kind)) ? QStringLiteral("key") : QString();
        };
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        QStringList shown;
        // Taken in the order the fields are found and compared as a list, so their order on the
        // page counts too.
        for (QLineEdit *line : page.findChildren<QLineEdit *>())
            shown.append(line->accessibleName());
        QCOMPARE(shown, rows);
        bool advanced = false;
        for (QGroupBox *box : page.findChildren<QGroupBox *>())
            advanced = advanced || box->title() == QStringLiteral("Advanced");
        // The section appears exactly when it has a row: an empty "Advanced" box fails, and so do
        // rows without the box.
        QCOMPARE(advanced, !rows.isEmpty());
        for (const QString &state : states)
            QVERIFY2(providerStates(&page).contains(state), qPrintable(providerStates(&page).join(u'\n')));
    }

    // A key typed in is kept trimmed, the providers are made again, and the kind becomes usable.
    void keyEntered()
    {
        testing::StorageRig rig(sync::ProviderKind::local);
        rig.service->builtInKey = [](sync::ProviderKind) { return QString(); };
        // The page writes what is typed to QSettings, and the service asks for it through this
        // hook. Without the connection the key would be stored and the provider would still not be
        // usable.
        rig.service->settingValue = [](const QString &key) { return QSettings().value(key).toString(); };
        QWidget window;
        auto *page = new StorageSettingsPage(rig.service.get(), rig.library.get(), &window);
        (new QVBoxLayout(&window))->addWidget(page);
        window.show();
        // setFocus() takes effect only in an active window, and the keys below are meant for the
        // focused field.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(providerStates(page).contains(QStringLiteral("Microsoft OneDrive: Needs a client ID (greyed)")));
        QLineEdit *line = edit(page, QStringLiteral("OneDrive client ID"));
        line->setFocus();
        // Two spaces before and one after: "  my-client-id " has to be stored as "my-client-id",
        // as a pasted key often brings blanks with it.
        QTest::keyClicks(line, QStringLiteral("  my-client-id "));
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(QSettings().value(QStringLiteral("storageOneDriveClientID")).toString(), QStringLiteral("my-client-id"));
        QVERIFY(rig.service->canUse(sync::ProviderKind::oneDrive));
        QVERIFY(providerStates(page).contains(QStringLiteral("Microsoft OneDrive: Available")));
        // Looked up again, because the new key has rebuilt the page and the field typed into may
        // be deleted.
        QCOMPARE(edit(page, QStringLiteral("OneDrive client ID"))->text(), QStringLiteral("my-client-id"));
    }

    // The secret goes to the keyring and is never shown again; an empty one changes nothing; a
    // keyring that refuses it is named.
    void boxSecret()
    {
        auto memory = std::make_shared<storage::MemoryCredentialBackend>();
        // Kept in a variable of its own and set before the page is built, so that the page's first
        // question about a stored secret goes to this empty store.
        storage::setCredentialBackend(memory);
        testing::StorageRig rig(sync::ProviderKind::local);
        rig.service->builtInKey = [](sync::ProviderKind) { return QString(); };
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        QLineEdit *secret = edit(&page, QStringLiteral("Box client secret"));
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        QCOMPARE(secret->placeholderText(), QStringLiteral("OAuth 2.0 client secret"));
        // The signal is emitted directly, which needs no shown window and no focus. The field is
        // empty, so nothing may be written, not even an empty secret.
        emit secret->editingFinished();
        QVERIFY(!storage::readCredential(storage::boxClientSecretTarget()));

        secret->setText(QStringLiteral("s3cret"));
        emit secret->editingFinished();
        QCOMPARE(storage::readCredential(storage::boxClientSecretTarget()), QByteArray("s3cret"));
        // A new lookup, since saving rebuilds the page. The field comes back empty, and its
        // placeholder is the only sign that a secret is kept.
        secret = edit(&page, QStringLiteral("Box client secret"));
        QCOMPARE(secret->text(), QString());
        QCOMPARE(secret->placeholderText(), QStringLiteral("Saved in the system keyring"));
        QVERIFY(page.errorText().isEmpty());
        // The secret must not turn up in a message or a caption either.
        for (QLabel *label : page.findChildren<QLabel *>())
            QVERIFY(!label->text().contains(QStringLiteral("s3cret")));

        // An empty text leaves the stored one.
        emit secret->editingFinished();
        QCOMPARE(storage::readCredential(storage::boxClientSecretTarget()), QByteArray("s3cret"));
    }

    // The keyring is asked once whether the secret is kept, however often the page is rebuilt.
    void boxSecretAskedOnce()
    {
        storage::setCredentialBackend(std::make_shared<storage::MemoryCredentialBackend>());
        testing::StorageRig rig(sync::ProviderKind::local);
        rig.service->builtInKey = [](sync::ProviderKind) { return QString(); };
        int asked = 0;
        // Takes the place of the keyring lookup and counts the calls. Asking a real keyring can be
        // slow or bring up a prompt, so the answer has to be remembered.
        rig.service->clientSecret = [&asked](sync::ProviderKind) {
            ++asked;
            return std::optional<QString>(QStringLiteral("kept"));
        };
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        // With the constructor's build that makes four in all, and still one question. The
        // placeholder below shows that the later builds used the remembered answer.
        for (int i = 0; i < 3; ++i)
            page.rebuild(true);
        QCOMPARE(asked, 1);
        QCOMPARE(edit(&page, QStringLiteral("Box client secret"))->placeholderText(),
                 QStringLiteral("Saved in the system keyring"));
    }

    void boxSecretRefused()
    {
        // No keyring at all: every write fails.
        class Refusing : public storage::MemoryCredentialBackend {
        public:
            bool write(const QString &, const QByteArray &) override { return false; }
        };
        // Set before the page is built. Reading still works as in the base class; only writing is
        // refused.
        storage::setCredentialBackend(std::make_shared<Refusing>());
        testing::StorageRig rig(sync::ProviderKind::local);
        rig.service->builtInKey = [](sync::ProviderKind) { return QString(); };
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        QLineEdit *secret = edit(&page, QStringLiteral("Box client secret"));
        secret->setText(QStringLiteral("s3cret"));
        emit secret->editingFinished();
        QCOMPARE(page.errorText(), QStringLiteral("Velmora couldn't save the Box client secret. Check that the "
                                                  "system keyring is unlocked and available."));
        QVERIFY(labelTexts(&page).contains(page.errorText()));
        // The typed secret is cleared after a refusal as well, so it doesn't stay behind in a
        // field that looks saved.
        secret = edit(&page, QStringLiteral("Box client secret"));
        QCOMPARE(secret->text(), QString());
        // The field itself says the secret typed there isn't kept, not what to type.
        QCOMPARE(secret->placeholderText(), QStringLiteral("Not saved: the system keyring is locked or unavailable"));
    }

    // Return in an Advanced field finishes that field; it never presses the window's Close button.
    void returnFinishesTheAdvancedField_data()
    {
        // keyringOpen chooses between a store that takes the secret and one that refuses it. For
        // the client ID it makes no difference, as that goes to the settings.
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("keyringOpen");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("secret, keyring open") << "Box client secret" << true << "Saved in the system keyring";
        QTest::newRow("secret, keyring locked")
            << "Box client secret" << false << "Not saved: the system keyring is locked or unavailable";
        QTest::newRow("client ID") << "Box client ID" << true << "";
    }
    void returnFinishesTheAdvancedField()
    {
        QFETCH(QString, field);
        QFETCH(bool, keyringOpen);
        QFETCH(QString, placeholder);
        // A locked keyring whose unlock prompt nobody answers refuses every write.
        class Locked : public storage::MemoryCredentialBackend {
        public:
            bool write(const QString &, const QByteArray &) override { return false; }
        };
        storage::setCredentialBackend(keyringOpen ? std::make_shared<storage::MemoryCredentialBackend>()
                                                  : std::make_shared<Locked>());
        testing::StorageRig rig(sync::ProviderKind::local);
        rig.service->builtInKey = [](sync::ProviderKind) { return QString(); };
        // A real dialog is needed: QLineEdit lets Return pass on to its parents, and a QDialog
        // answers it by pressing its default button. The page has to stop the key before it gets
        // there.
        QDialog window;
        auto *page = new StorageSettingsPage(rig.service.get(), rig.library.get(), &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(page);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &window);
        // Close has the reject role, so pressing it emits rejected(). Without this connection the
        // button would do nothing and the test couldn't fail.
        connect(buttons, &QDialogButtonBox::rejected, &window, &QDialog::reject);
        layout->addWidget(buttons);
        // Counts each way of closing, so a window that was closed and shown again would be noticed
        // too.
        QSignalSpy closed(&window, &QDialog::finished);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QLineEdit *line = edit(page, field);
        line->setFocus();
        QTest::keyClicks(line, QStringLiteral("abc123"));
        QTest::keyClick(line, Qt::Key_Return);
        // Lets anything queued by Return run before the window is checked.
        QCoreApplication::processEvents();
        QVERIFY(window.isVisible());
        QCOMPARE(closed.size(), 0);
        if (field == QStringLiteral("Box client secret")) {
            // The stored state follows the keyring: a secret exists when the store was open and
            // none when it refused, while the window stays open in both cases.
            QCOMPARE(storage::readCredential(storage::boxClientSecretTarget()).has_value(), keyringOpen);
            QCOMPARE(edit(page, field)->placeholderText(), placeholder);
        } else {
            QCOMPARE(edit(page, field)->text(), QStringLiteral("abc123"));
        }
    }

    // The service says changed after every pass: when nothing shown changed, the widgets stay, with
    // the focus and the scroll position.
    void unchangedKeepsFocusAndScroll()
    {
        testing::StorageRig rig;
        // Without keys the Advanced fields are there, which gives the test something on the page
        // that can hold the focus.
        rig.service->builtInKey = [](sync::ProviderKind) { return QString(); };
        rig.start();
        QWidget window;
        auto *page = new StorageSettingsPage(rig.service.get(), rig.library.get(), &window);
        (new QVBoxLayout(&window))->addWidget(page);
        // Smaller than the content, so there is something to scroll. The check on the bar's
        // maximum below makes sure of it, as a position of 0 would prove nothing.
        window.resize(420, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // A QPointer turns null when its widget is deleted. That is how the end of the test sees
        // the rebuild without touching a deleted field.
        QPointer<QLineEdit> line = edit(page, QStringLiteral("Box client ID"));
        line->setFocus();
        QScrollBar *bar = page->findChild<QScrollArea *>()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        const int scrolled = bar->value();
        emit rig.service->changed();
        // The counts read again on the worker, with nothing new in them.
        rig.service->conflictsChanged();
        // The counts come back from another thread with no signal to wait for when nothing
        // changed, so the test gives them a fixed time.
        QTest::qWait(300);
        emit rig.service->changed();
        QCoreApplication::processEvents();
        // The same address means the same widget: a page built again would have a field that looks
        // alike but isn't this one.
        QCOMPARE(edit(page, QStringLiteral("Box client ID")), line.data());
        QCOMPARE(QApplication::focusWidget(), line.data());
        QCOMPARE(bar->value(), scrolled);

        // Something shown changes: the page is built again.
        rig.service->pendingChanges = 3;
        emit rig.service->changed();
        // formValue() settles first, which carries out the deletion of the old widgets. The check
        // on the pointer below depends on that and has to come after it.
        QCOMPARE(formValue(page, QStringLiteral("Pending changes")), QStringLiteral("3"));
        QVERIFY(!line);
    }

    // The provider glyphs take the palette's text colour and the status its window-text colour,
    // so the page reads in the light look and in the dark one.
    void bothLooks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void bothLooks()
    {
        QFETCH(bool, dark);
        // The application's palette is changed for this test and put back as soon as the page is
        // drawn, before the first check that could leave the function.
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(32, 32, 32));
            palette.setColor(QPalette::Base, QColor(43, 43, 43));
            palette.setColor(QPalette::Text, QColor(240, 240, 240));
            palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
            palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
            palette.setColor(QPalette::Button, QColor(55, 55, 55));
            palette.setColor(QPalette::ButtonText, QColor(235, 235, 235));
            // setColor() without a group sets the role for all groups, so the disabled colours
            // have to come after the general ones or they would be overwritten.
            palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
            palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
            palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
        }
        QApplication::setPalette(palette);
        testing::StorageRig rig(sync::ProviderKind::dropbox, QStringLiteral("Maren Holt"));
        allKeys(*rig.service);
        rig.start();
        StorageSettingsPage page(rig.service.get(), rig.library.get());
        page.resize(640, 900);
        // grab() renders the page without showing it, and makes it lay itself out and take its
        // colours while the look is still set.
        const QImage shot = page.grab().toImage();
        QApplication::setPalette(saved);
        QVERIFY(!shot.isNull());
        // The picture is for looking at; whether it could be saved isn't checked and decides
        // nothing.
        shot.save(QDir::temp().filePath(QStringLiteral("storagepage-%1.png").arg(dark ? "dark" : "light")));

        // Every provider glyph is drawn in the text colour of the look.
        int checked = 0;
        for (QLabel *label : page.findChildren<QLabel *>()) {
            // Leaves out labels without a picture and the status line's icon, whose colour depends
            // on the state and not on the text.
            if (label->pixmap().isNull() || qobject_cast<SyncStatusLabel *>(label->parentWidget()))
                continue;
            const QImage glyph = label->pixmap().toImage();
            bool found = false;
            for (int y = 0; y < glyph.height() && !found; ++y) {
                for (int x = 0; x < glyph.width() && !found; ++x) {
                    const QColor pixel = glyph.pixelColor(x, y);
                    const QColor text = palette.color(QPalette::Text);
                    // Pixels at least half opaque count, within 40 on each channel, which allows
                    // for blended edges. For the dark look's text of 240 that means a red of 201
                    // to 255, far from the light look's dark text.
                    found = pixel.alpha() >= 128 && std::abs(pixel.red() - text.red()) < 40 &&
                            std::abs(pixel.green() - text.green()) < 40 && std::abs(pixel.blue() - text.blue()) < 40;
                }
            }
            QVERIFY2(found, qPrintable(label->parentWidget()->accessibleName()));
            ++checked;
        }
        // Without a minimum the loop would also pass on a page that draws no glyph at all.
        QVERIFY(checked >= 5);
        // The status line keeps the look's window-text colour; muted notes take its placeholder colour.
        auto *status = page.findChild<SyncStatusLabel *>();
        QLabel *statusText = nullptr;
        // Keeps the last label that has a text, which skips the one that holds the icon.
        for (QLabel *label : status->findChildren<QLabel *>())
            statusText = label->text().isEmpty() ? statusText : label;
        // Compared with the test's own palette, since the application's has been put back by now.
        QCOMPARE(statusText->palette().color(QPalette::WindowText), palette.color(QPalette::WindowText));
    }
};

} // namespace tst_storagesettingspage

VELM_TEST_MAIN(tst_storagesettingspage::TestStorageSettingsPage)
#include "tst_storagesettingspage.moc"
