// The first-run storage setup over a real sync service whose places are folders and whose browser
// sign-in the test answers.

#include "sync/service/ui/storagesetupdialog.h"

#include "platform/contrast.h"
#include "platform/labels.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/signinpanel.h"
#include "tests/sync/service/storagefixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace tst_storagesetupdialog {

using namespace velm;
using namespace velm::app;
using Page = StorageSetupDialog::Page;
using testing::StorageDevice;

namespace {

QStringList shownTexts(QWidget *dialog)
{
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->text().isEmpty() && label->isVisibleTo(dialog))
            texts.append(label->text());
    }
    return texts;
}

QPushButton *shownButton(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisibleTo(dialog))
            return button;
    }
    return nullptr;
}

QList<QFrame *> shownCards(QWidget *dialog)
{
    QList<QFrame *> cards;
    for (QFrame *card : dialog->findChildren<QFrame *>(QStringLiteral("providerCard"))) {
        if (card->isVisibleTo(dialog))
            cards.append(card);
    }
    return cards;
}

QFrame *cardNamed(QWidget *dialog, const QString &name)
{
    for (QFrame *card : shownCards(dialog)) {
        if (card->accessibleName() == name)
            return card;
    }
    return nullptr;
}

bool click(QWidget *dialog, const QString &text)
{
    QPushButton *button = shownButton(dialog, text);
    if (!button)
        return false;
    button->click();
    return true;
}

const storage::LibraryLocation dropboxLibrary(storage::LibraryProvider::dropbox, QStringLiteral("Notes/Velmora"),
                                              QStringLiteral("repo-1"), false);

// A device whose Box has neither a client secret nor the account's relay, so it can't be used.
struct Device : StorageDevice {
    explicit Device(int notes = 0, const std::optional<storage::StorageSettings> &chosen = std::nullopt)
        : StorageDevice(notes, chosen)
    {
        service->clientSecret = [](sync::ProviderKind) { return std::optional<QString>(); };
    }
};

// Presses the kind's button and lets the browser grant access; waits for the connected page.
bool connectThrough(StorageSetupDialog &dialog, Device &device, const QString &button, int signIn = 0)
{
    if (!click(&dialog, button))
        return false;
    if (dialog.page() != Page::signIn)
        return false;
    device.browser.release(signIn);
    return QTest::qWaitFor([&] { return dialog.page() == Page::connected; }, 20000);
}

} // namespace

class TestStorageSetupDialog : public QObject {
    Q_OBJECT

private slots:
    // A storage.json that can't be used is named above the places, in orange; a missing one isn't.
    void loadProblemLine_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("damaged") << QByteArray("{\"configurationVersion\": 1, \"primary\": ");
    }
    void loadProblemLine()
    {
        QFETCH(QByteArray, file);
        QTemporaryDir data;
        if (!file.isEmpty()) {
            QFile out(storage::storageSettingsPath(data.path()).file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        storage::SyncService service(data.path());
        service.clientSecret = [](sync::ProviderKind) { return std::optional<QString>(); };
        StorageSetupDialog dialog(&service, nullptr);
        auto *line = dialog.findChild<QLabel *>(QStringLiteral("storageLoadProblem"));
        QCOMPARE(line != nullptr, !file.isEmpty());
        if (line) {
            QVERIFY(!service.storageLoad().message.isEmpty());
            QCOMPARE(line->text(), service.storageLoad().message + QStringLiteral(" Choose again; the old file is kept."));
            QCOMPARE(line->textFormat(), Qt::PlainText);
            QCOMPARE(line->palette().color(QPalette::Disabled, QPalette::WindowText),
                     platform::readableOn(warningOrange(), line->palette()));
        }
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Welcome to Velmora"));
    }

    // Every offered kind has its card in order; one that can't be used is greyed, says "Coming
    // Soon", has no button and is named as coming soon.
    void cards()
    {
        Device device;
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        QStringList names;
        for (QFrame *card : shownCards(&dialog))
            names.append(card->accessibleName());
        QCOMPARE(names, (QStringList{"Local", "Dropbox", "Microsoft OneDrive", "Box, needs a client secret",
                                     "iCloud, not in this copy", "Orrindale Cloud, coming soon"}));
        const QList<QFrame *> cards = shownCards(&dialog);
        // Box would sign in through an account this device's service has none of: the card says what
        // it needs and where it goes, and offers nothing to click.
        QFrame *box = cards.at(3);
        QVERIFY(box->findChildren<QPushButton *>().isEmpty());
        QVERIFY(shownTexts(box).contains(QStringLiteral("Needs a client secret")));
        QVERIFY2(shownTexts(box).join(u' ').contains(QStringLiteral("Settings › Storage & Sync › Advanced")),
                 qPrintable(shownTexts(box).join(u'|')));
        QFrame *later = cards.at(5);
        QVERIFY(later->findChildren<QPushButton *>().isEmpty());
        QVERIFY(shownTexts(later).contains(QStringLiteral("Coming Soon")));
        // Greyed or muted but for what it lacks, which is to be read.
        for (QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text().isEmpty())
                continue;
            if (label->objectName() == QStringLiteral("providerMissingKey"))
                QVERIFY2(label->isEnabled(), qPrintable(label->text()));
            else
                QVERIFY2(label->property("secondary").toBool() || !label->isEnabled(), qPrintable(label->text()));
        }
        QCOMPARE(cards.at(1)->findChild<QPushButton *>()->text(), QStringLiteral("Connect Dropbox"));
        QCOMPARE(cards.at(0)->findChild<QPushButton *>()->text(), QStringLiteral("Use Local Storage"));
        QVERIFY(shownTexts(cards.at(0)).contains(QStringLiteral("No cross-device synchronization.")));
        // Nothing happens for a kind that can't be used.
        QVERIFY(!shownButton(&dialog, QStringLiteral("Connect Box")));
        QCOMPARE(dialog.page(), Page::choose);
    }

    // The account's library: a card above the others with its own button when the kind can be
    // used, else the sentence that it can't be opened yet; names from elsewhere stay plain text.
    void accountCard_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("button");
        QTest::newRow("dropbox") << int(storage::LibraryProvider::dropbox) << QStringLiteral("Notes/<b>x</b>") << false
                                 << QStringList{"Your notes are in Dropbox › Notes/<b>x</b>.",
                                                "Sign in to Dropbox to open them here."}
                                 << QStringLiteral("Connect Dropbox");
        QTest::newRow("box, encrypted")
            << int(storage::LibraryProvider::box) << QString() << true
            << QStringList{"Your notes are in Box.",
                           "This version of Velmora can't open Box yet. Choose another place below.",
                           "They're encrypted: you'll need your vault passphrase (Settings › Privacy & Security)."}
            << QString();
    }
    void accountCard()
    {
        QFETCH(int, provider);
        QFETCH(QString, path);
        QFETCH(bool, encrypted);
        QFETCH(QStringList, texts);
        QFETCH(QString, button);
        Device device;
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        QCOMPARE(shownCards(&dialog).size(), 6);
        dialog.setAccountLibrary(storage::LibraryLocation(storage::LibraryProvider(provider),
                                                          path.isEmpty() ? std::nullopt : std::optional(path),
                                                          std::nullopt, encrypted));
        const QList<QFrame *> cards = shownCards(&dialog);
        QCOMPARE(cards.size(), 7);
        QCOMPARE(shownTexts(cards.first()), texts);
        QCOMPARE(cards.first()->accessibleName(), texts.first());
        for (QLabel *label : cards.first()->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        auto *connectIt = cards.first()->findChild<QPushButton *>(QStringLiteral("accountLibraryConnect"));
        QCOMPARE(connectIt ? connectIt->text() : QString(), button);

        // The same record again builds nothing new; none takes the card away.
        QPointer<QFrame> first = cards.first();
        dialog.setAccountLibrary(dialog.accountLibrary());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first);
        dialog.setAccountLibrary(std::nullopt);
        QCOMPARE(shownCards(&dialog).size(), 6);
    }

    // The account's path becomes the root only through the account's card, for the same kind, and
    // only when the providers accept it as a path.
    void preferredRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("throughCard");
        QTest::addColumn<bool>("accountChangesKind");
        QTest::addColumn<QString>("root");
        QTest::newRow("through the card") << QStringLiteral("Notes/Velmora") << true << false
                                          << QStringLiteral("Notes/Velmora");
        QTest::newRow("through the kind's own card") << QStringLiteral("Notes/Velmora") << false << false << QString();
        QTest::newRow("account moved to another kind meanwhile")
            << QStringLiteral("Notes/Velmora") << true << true << QString();
        QTest::newRow("a path leaving the folder") << QStringLiteral("../x") << true << false << QString();
    }
    void preferredRoot()
    {
        QFETCH(QString, path);
        QFETCH(bool, throughCard);
        QFETCH(bool, accountChangesKind);
        QFETCH(QString, root);
        Device device;
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        dialog.setAccountLibrary(
            storage::LibraryLocation(storage::LibraryProvider::dropbox, path, QStringLiteral("repo-1"), false));
        if (throughCard)
            dialog.findChild<QPushButton *>(QStringLiteral("accountLibraryConnect"))->click();
        else
            cardNamed(&dialog, QStringLiteral("Dropbox"))->findChild<QPushButton *>()->click();
        QCOMPARE(dialog.page(), Page::signIn);
        if (accountChangesKind)
            dialog.setAccountLibrary(storage::LibraryLocation(storage::LibraryProvider::oneDrive, path, {}, false));
        device.browser.release(0);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::connected, 20000);
        QVERIFY(dialog.connectedPlace());
        QCOMPARE(dialog.connectedPlace()->storageRoot, std::optional(root));
        QVERIFY(shownTexts(&dialog).contains(QStringLiteral("Notes are kept in")));
    }

    void summaries_data()
    {
        QTest::addColumn<bool>("holds");
        QTest::addColumn<int>("notes");
        QTest::addColumn<QString>("text");
        QTest::newRow("found, one note")
            << true << 1 << "Velmora found your notes in Dropbox. The note on this PC are added to them; nothing is replaced.";
        QTest::newRow("found, twelve notes") << true << 12
                                             << "Velmora found your notes in Dropbox. The 12 notes on this PC are added "
                                                "to them; nothing is replaced.";
        QTest::newRow("found, no notes")
            << true << 0 << "Velmora found your notes in Dropbox. They appear on this PC as soon as they've synced.";
        QTest::newRow("new, twelve notes") << false << 12
                                           << "Velmora copies the 12 notes on this PC to Dropbox and checks the copy. "
                                              "They also stay on this PC, so they work offline.";
        QTest::newRow("new, one note") << false << 1
                                       << "Velmora copies the note on this PC to Dropbox and checks the copy. They also "
                                          "stay on this PC, so they work offline.";
        QTest::newRow("new, no notes") << false << 0
                                       << "Your notes also stay on this PC, so they work offline. Changes sync by themselves.";
    }
    void summaries()
    {
        QFETCH(bool, holds);
        QFETCH(int, notes);
        QFETCH(QString, text);
        QCOMPARE(StorageSetupDialog::connectedSummary(QStringLiteral("Dropbox"), holds, notes), text);
    }

    // The connected page as a user reaches it: the place, the account when it says more than the
    // kind's name, and the summary for this PC's notes.
    void connectedPage()
    {
        Device device(12);
        device.places.account = {QStringLiteral("<i>franz</i>@example.com"), QStringLiteral("id-franz")};
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        QVERIFY(connectThrough(dialog, device, QStringLiteral("Connect Dropbox")));
        const QStringList texts = shownTexts(&dialog);
        QVERIFY2(texts.contains(QStringLiteral("Dropbox is connected")), qPrintable(texts.join('|')));
        QVERIFY(texts.contains(QStringLiteral("<i>franz</i>@example.com")));
        QVERIFY(texts.contains(QStringLiteral("Dropbox › ") + dialog.connectedPlace()->locationText()));
        QVERIFY(texts.contains(StorageSetupDialog::connectedSummary(QStringLiteral("Dropbox"), false, 12)));
        QVERIFY(shownButton(&dialog, QStringLiteral("Start Using Velmora"))->isDefault());
    }

    // With no notes the connected page stays while the adoption runs; a second press adopts
    // nothing, and the choice is saved once it ends.
    void noNotesKeepsConnected()
    {
        Device device(0);
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QVERIFY(connectThrough(dialog, device, QStringLiteral("Connect Dropbox")));
        QPushButton *start = shownButton(&dialog, QStringLiteral("Start Using Velmora"));
        start->click();
        QCOMPARE(dialog.page(), Page::connected);
        QVERIFY(!start->isEnabled());
        start->click();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        device.settle();
        QCOMPARE(accepted.size(), 1);
        QVERIFY(device.service->storage());
        QCOMPARE(device.service->storage()->primary, *dialog.connectedPlace());
        // The adopted place keeps its token.
        QVERIFY(device.vault->load(*dialog.connectedPlace()->credentialID));
    }

    // With notes the copying page shows; its bar follows the adoption's count.
    void copyingPage()
    {
        Device device(3);
        auto *dialog = new StorageSetupDialog(device.service.get(), device.library.get());
        QVERIFY(connectThrough(*dialog, device, QStringLiteral("Connect Dropbox")));
        QSignalSpy accepted(dialog, &QDialog::accepted);
        shownButton(dialog, QStringLiteral("Start Using Velmora"))->click();
        QCOMPARE(dialog->page(), Page::copying);
        QVERIFY(shownTexts(dialog).contains(QStringLiteral("Copying your notes to Dropbox…")));
        auto *bar = dialog->findChild<QProgressBar *>();
        QVERIFY(bar);
        QCOMPARE(bar->maximum(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        device.settle();
        delete dialog;
        QVERIFY(device.service->storage());
        QCOMPARE(device.service->storage()->primary.kind, sync::ProviderKind::dropbox);
        QCOMPARE(device.vault->keys().size(), 1);
    }

    void progressFollowsTheAdoption()
    {
        Device device(3);
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        QVERIFY(connectThrough(dialog, device, QStringLiteral("Connect Dropbox")));
        // Holds the copy at its start, so the test sees the page while it runs.
        device.places.provider(*dialog.connectedPlace())->offline = true;
        shownButton(&dialog, QStringLiteral("Start Using Velmora"))->click();
        auto *bar = dialog.findChild<QProgressBar *>();
        storage::MigrationState state;
        state.itemsTotal = 0;
        device.service->adoption = state;
        emit device.service->changed();
        QCOMPARE(bar->maximum(), 0);
        state.itemsTotal = 8;
        state.itemsDone = 3;
        device.service->adoption = state;
        emit device.service->changed();
        QCOMPARE(bar->maximum(), 8);
        QCOMPARE(bar->value(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::failed, 20000);
        device.settle();
    }

    // Closing on the connected page forgets the connection's token; closing once the copy runs
    // doesn't, and the adoption finishes.
    void closingForgetsOnlyAnUnusedConnection_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("connected") << false;
        QTest::newRow("copying") << true;
    }
    void closingForgetsOnlyAnUnusedConnection()
    {
        QFETCH(bool, started);
        Device device(2);
        auto *dialog = new StorageSetupDialog(device.service.get(), device.library.get());
        dialog->show();
        QVERIFY(connectThrough(*dialog, device, QStringLiteral("Connect Dropbox")));
        const storage::ProviderConfiguration place = *dialog->connectedPlace();
        QVERIFY(device.vault->load(*place.credentialID));
        if (started) {
            QPushButton *start = shownButton(dialog, QStringLiteral("Start Using Velmora"));
            QVERIFY2(start, qPrintable(shownTexts(dialog).join(u'|')));
            start->click();
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        delete dialog;
        device.settle();
        QCOMPARE(device.vault->load(*place.credentialID).has_value(), started);
        QCOMPARE(device.service->storage().has_value(), started);
    }

    // The panel's Cancel, or a sign-in that ends cancelled, goes back to the places without a word.
    void cancelReturnsSilently_data()
    {
        QTest::addColumn<bool>("throughPanel");
        QTest::newRow("panel") << true;
        QTest::newRow("service") << false;
    }
    void cancelReturnsSilently()
    {
        QFETCH(bool, throughPanel);
        Device device;
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        QVERIFY(click(&dialog, QStringLiteral("Connect Dropbox")));
        QCOMPARE(dialog.page(), Page::signIn);
        QVERIFY(dialog.findChild<ProviderSignInPanel *>());
        if (throughPanel)
            QVERIFY(click(&dialog, QStringLiteral("Cancel")));
        else
            device.service->cancelSignIn();
        QTRY_VERIFY_WITH_TIMEOUT(!device.service->signInState, 20000);
        QCoreApplication::processEvents();
        QCOMPARE(dialog.page(), Page::choose);
        QCOMPARE(shownCards(&dialog).size(), 6);
        QVERIFY(device.vault->keys().isEmpty());
    }

    // Escape during the sign-in closes the setup; its end cancels the sign-in.
    void escapeDuringSignIn()
    {
        Device device;
        auto *dialog = new StorageSetupDialog(device.service.get(), device.library.get());
        dialog->show();
        QVERIFY(click(dialog, QStringLiteral("Connect Dropbox")));
        QTRY_COMPARE(device.browser.started.load(), 1);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        delete dialog;
        QTRY_VERIFY_WITH_TIMEOUT(!device.service->signInState, 20000);
        QVERIFY(device.vault->keys().isEmpty());
        QVERIFY(!device.service->storage());
    }

    // A place that can't be made fails with the service's sentence. Where this copy can't serve the
    // place, trying again can't help: no Try Again, and Choose Another is the default. After any
    // other failure Try Again signs in again; Choose Another goes back to the places.
    void failedPage()
    {
        Device device(1);
        device.places.unmakeable.append(sync::ProviderKind::dropbox);
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        QVERIFY(click(&dialog, QStringLiteral("Connect Dropbox")));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::failed, 20000);
        QStringList texts = shownTexts(&dialog);
        QVERIFY(texts.contains(QStringLiteral("Dropbox isn't connected")));
        QVERIFY2(texts.contains(QStringLiteral("Nothing was changed. Choose another place for your notes.")),
                 qPrintable(texts.join(u'|')));
        QVERIFY(!shownButton(&dialog, QStringLiteral("Try Again")));
        QVERIFY(shownButton(&dialog, QStringLiteral("Choose Another"))->isDefault());
        device.places.unmakeableError = sync::StorageError::unavailable;
        QVERIFY(click(&dialog, QStringLiteral("Choose Another")));
        QCOMPARE(dialog.page(), Page::choose);
        QVERIFY(click(&dialog, QStringLiteral("Connect Dropbox")));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::failed, 20000);
        texts = shownTexts(&dialog);
        QCOMPARE(texts.first(), QStringLiteral("Where should Velmora store your notes?"));
        QVERIFY(texts.contains(QStringLiteral("Dropbox isn't connected")));
        QVERIFY(texts.contains(QStringLiteral("Nothing was changed. Try again, or choose another place for your notes.")));
        QCOMPARE(texts.size(), 5);
        QVERIFY(!texts.at(3).isEmpty());
        QVERIFY(shownButton(&dialog, QStringLiteral("Try Again"))->isDefault());
        QVERIFY(click(&dialog, QStringLiteral("Choose Another")));
        QCOMPARE(dialog.page(), Page::choose);
        QVERIFY(click(&dialog, QStringLiteral("Connect Dropbox")));
        QCOMPARE(dialog.page(), Page::failed);
        // Try Again takes the same kind once more, now that the place can be made.
        device.places.unmakeable.clear();
        QVERIFY(connectThrough(dialog, device, QStringLiteral("Try Again"), 0));
        // An adoption that fails shows its sentence and releases the connection's token.
        const storage::ProviderConfiguration place = *dialog.connectedPlace();
        device.places.provider(place)->offline = true;
        QVERIFY(click(&dialog, QStringLiteral("Start Using Velmora")));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.page(), Page::failed, 20000);
        QVERIFY(!device.vault->load(*place.credentialID));
        QVERIFY(!device.service->storage());
        QVERIFY(click(&dialog, QStringLiteral("Choose Another")));
        QCOMPARE(dialog.page(), Page::choose);
        QCOMPARE(device.browser.started.load(), 1);
    }

    // This PC only: Back returns, Return on the page saves the choice and accepts.
    void localOnly()
    {
        Device device;
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        dialog.show();
        QVERIFY(click(&dialog, QStringLiteral("Use Local Storage")));
        QCOMPARE(dialog.page(), Page::localOnly);
        QVERIFY(shownTexts(&dialog).contains(QStringLiteral("Store notes on this PC only")));
        QVERIFY(click(&dialog, QStringLiteral("Back")));
        QCOMPARE(dialog.page(), Page::choose);
        QVERIFY(click(&dialog, QStringLiteral("Use Local Storage")));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::keyClick(&dialog, Qt::Key_Return);
        QCOMPARE(accepted.size(), 1);
        QVERIFY(device.service->storage());
        QCOMPARE(device.service->storage()->primary.kind, sync::ProviderKind::local);
        QVERIFY(QFile::exists(device.location().file));
    }

    // A choice that can't be saved says so on the failed page, naming this PC's storage.
    void localChoiceNotSaved()
    {
        Device device;
        QVERIFY(QDir().mkpath(device.location().file));
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QVERIFY(click(&dialog, QStringLiteral("Use Local Storage")));
        QVERIFY(click(&dialog, QStringLiteral("Use Local Storage")));
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(dialog.page(), Page::failed);
        const QStringList texts = shownTexts(&dialog);
        QVERIFY(texts.contains(QStringLiteral("Local isn't connected")));
        QVERIFY(texts.contains(
            QStringLiteral("Velmora couldn't save this choice. Check that it can write its data folder.")));
        QVERIFY(click(&dialog, QStringLiteral("Try Again")));
        QCOMPARE(dialog.page(), Page::localOnly);
    }

    // An account change rebuilds the list of places while it shows, and waits otherwise.
    void accountChangeRebuildsChoose()
    {
        Device device;
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        QVERIFY(click(&dialog, QStringLiteral("Use Local Storage")));
        dialog.setAccountLibrary(dropboxLibrary);
        QCOMPARE(dialog.page(), Page::localOnly);
        QVERIFY(shownCards(&dialog).isEmpty());
        QVERIFY(click(&dialog, QStringLiteral("Back")));
        QCOMPARE(shownCards(&dialog).size(), 7);
        QCOMPARE(shownCards(&dialog).first()->accessibleName(),
                 QStringLiteral("Your notes are in Dropbox › Notes/Velmora."));
    }
    // Qt opens a new window at most two thirds of the screen high; on a laptop's 900 pixels that cut
    // the last row of cards and the bottom margin off. Where the screen has room, every card is whole.
    void everyCardIsWhole_data()
    {
        QTest::addColumn<bool>("accountLibrary");
        QTest::newRow("the six kinds") << false;
        QTest::newRow("with the account's library above them") << true;
    }
    void everyCardIsWhole()
    {
        QFETCH(bool, accountLibrary);
        Device device;
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        if (accountLibrary)
            dialog.setAccountLibrary(dropboxLibrary);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize room = dialog.screen()->availableGeometry().size();
        const int needed = dialog.layout()->totalHeightForWidth(dialog.width());
        QVERIFY2(dialog.height() >= qMin(needed, room.height()),
                 qPrintable(QStringLiteral("%1 high of %2 needed on a screen %3 high")
                                .arg(dialog.height())
                                .arg(needed)
                                .arg(room.height())));
        QVERIFY(dialog.width() <= room.width() && dialog.height() <= room.height());
        if (needed > room.height())
            return;
        const QList<QFrame *> cards = shownCards(&dialog);
        QCOMPARE(cards.size(), accountLibrary ? 7 : 6);
        for (QFrame *card : cards) {
            const QRect where(card->mapTo(&dialog, QPoint()), card->size());
            QVERIFY2(dialog.rect().contains(where) && card->height() >= card->minimumHeight(),
                     qPrintable(card->accessibleName()));
        }
    }
    // The keyboard alone: Tab walks from Back to the page's own button, and Space presses it.
    void tabReachesTheChoice()
    {
        Device device;
        StorageSetupDialog dialog(device.service.get(), device.library.get());
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QVERIFY(click(&dialog, QStringLiteral("Use Local Storage")));
        QPushButton *back = shownButton(&dialog, QStringLiteral("Back"));
        back->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(back->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), shownButton(&dialog, QStringLiteral("Use Local Storage")));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(device.service->primaryKind(), std::optional(sync::ProviderKind::local));
    }
};

} // namespace tst_storagesetupdialog

VELM_TEST_MAIN(tst_storagesetupdialog::TestStorageSetupDialog)
#include "tst_storagesetupdialog.moc"
