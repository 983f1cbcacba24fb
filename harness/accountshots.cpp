/*
 * Takes the same set of pictures once per colour scheme, from real dialogs over an offline account
 * and keys made in memory. accountScreenshots() sets the scheme and runs a Pass, which goes
 * through the pairing, gate and signed-in pictures and adds each failed save to one counter shared
 * by both passes. A dialog is first handed to the look function, then shown, then given event
 * cycles to settle, and only then saved. The services build on one another, so they are taken down
 * in the reverse order.
 */
#include "harness/accountshots.h"

#include "account/accountgate.h"
#include "account/accountservice.h"
#include "account/client/accountsettingssync.h"
#include "apps/windows/settingsdialog.h"
#include "document/output.h"
#include "harness/accountsamples.h"
#include "harness/picturesteps.h"
#include "harness/schemesteps.h"
#include "sealing/app/sealingdevice.h"
#include "sealing/app/sealingservice.h"
#include "sealing/sealedfile.h"
#include "sealing/sealingkeypublisher.h"
#include "sealing/sealingtext.h"
#include "sealing/ui/opensealednotedialog.h"
#include "sealing/ui/pinboxes.h"
#include "sealing/ui/sealednotessection.h"
#include "sealing/ui/sendencrypteddialog.h"
#include "storage/librarysetting.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "vault/crypto/primitives.h"
#include "vault/crypto/vaultkeys.h"
#include "vault/session/pairdevicedialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QKeyEvent>
#include <QSettings>
#include <QSize>
#include <QThread>

#include <optional>

namespace velm::app {

// Named inside the unnamed namespace: the harness is built in unity batches with other sequences.
namespace {
namespace accountshots {

// The made-up people and devices of the pictures.
const QString thisPcName = QStringLiteral("MAREN-THINKPAD");
const QString holderPhone = QStringLiteral("Maren's iPhone");
const QString holderTablet = QStringLiteral("Maren's iPad");
const QString recipientEmail = QStringLiteral("tobias.lindqvist@example.com");
const QString recipientName = QStringLiteral("Tobias Lindqvist");
const QString recipientPhone = QStringLiteral("Tobias's Pixel");
const QString recipientLaptop = QStringLiteral("TOBIAS-LAPTOP");

// The PIN of the sample sealed note; it opens nothing but that note.
const QString samplePin = QStringLiteral("29360718");
const QString noteTitle = QStringLiteral("Harbour crane inspection");

// One day in milliseconds, 24 * 60 * 60 * 1000, the unit of the timestamps in these samples.
constexpr qint64 day = 86400000;
// No upload of the account's settings falls due while the pictures are taken.
constexpr int quietUploadMs = 3600000;
// Both the longest time one cycle spends on events and the sleep that follows it, in milliseconds.
constexpr int cycleMs = 10;

// The product divides evenly again in pumpEvents(), so the count is exact: cycles(20) asks for 200
// ms, which is 20 rounds.
void cycles(int count)
{
    pumpEvents(count * cycleMs);
}

// The gate pictures and the signed-in pictures share this one file, and each clears it before use.
// With the variable unset, the path is relative to the working directory.
QString settingsPath()
{
    return QDir(qEnvironmentVariable("VELMORA_DATA_DIR")).filePath(QStringLiteral("account-shot.ini"));
}

PairDeviceDialog::Hooks pairingHooks()
{
    PairDeviceDialog::Hooks hooks;
    // Only shown: no key slot is written for it.
    hooks.newKey = [] { return crypto::RecoveryKey(crypto::keymanager::newKey()); };
    // Ten minutes counted from the moment the dialog asks, not from when the hooks were made.
    hooks.expiresAt = [] { return std::optional<qint64>(QDateTime::currentMSecsSinceEpoch() + 600000); };
    hooks.serviceName = QStringLiteral("Dropbox");
    return hooks;
}

storage::LibraryLocation sampleLibraryLocation()
{
    return storage::LibraryLocation(storage::LibraryProvider::dropbox, QStringLiteral("Notes"),
                                    QStringLiteral("shot-repository"), false);
}

// Gives the public side of the identity as a device list entry. sealedSample() describes the same
// identity the same way, so the listed device and the one the note is sealed for have equal ids
// and keys.
seal::PublishedSealingKey entryOf(const seal::SealingIdentity &identity, const QString &name, qint64 added)
{
    const storage::SealingKeyPublisher::DeviceKey key = seal::describeIdentity(identity);
    return seal::PublishedSealingKey{key.id, key.agreement, key.signing, name, added, std::nullopt};
}

// Stands in for a directory's answer: a found person with two devices, 90 and 20 days old. The
// keys are generated anew on each call, so they differ between the two schemes.
RecipientLookup sampleRecipient(qint64 now)
{
    storage::SealingDirectory::Recipient person;
    person.email = recipientEmail;
    person.name = recipientName;
    person.keys = {sampleSealingKey(seal::generateSoftwareKeys(), recipientPhone, now - 90 * day),
                   sampleSealingKey(seal::generateSoftwareKeys(), recipientLaptop, now - 20 * day)};
    RecipientLookup lookup;
    lookup.kind = RecipientLookup::found;
    lookup.person = std::move(person);
    return lookup;
}

// One run through the pictures in the scheme that is set when it starts. It refers to the caller's
// library, folder, functions and counter, so it must not outlive them; the suffix is a copy,
// because callers pass a temporary.
class Pass {
public:
    Pass(store::Library &library, const QString &folder, const LookFunction &look, const ShotWatch &watch,
         const QString &suffix, int &failures)
        : library(library), folder(folder), look(look), watch(watch), suffix(suffix), failures(failures)
    {}

    void run()
    {
        pairPicture();
        gatePictures();
        signedInPictures();
    }

private:
    // The common end of each picture. The watcher, if there is one, sees the window while it is
    // still shown and before the save, and gets the full file name, such as
    // "account-pair-light.png". Hiding comes last, also after a failed save.
    void picture(QWidget &window, const QString &name)
    {
        const QString fileName = name + suffix;
        if (watch.seen)
            watch.seen(window, fileName);
        if (!savePicture(window, folder, fileName))
            ++failures;
        window.hide();
    }

    void pairPicture()
    {
        PairDeviceDialog dialog(pairingHooks(), nullptr);
        look(dialog);
        dialog.show();
        dialog.showCode();
        pumpEvents(200);
        picture(dialog, QStringLiteral("account-pair"));
    }

    // Waits for the account's reachability answer, which the offline transport gives at once.
    std::unique_ptr<AccountGateDialog> gatePicture(AccountService &service, const QString &name)
    {
        auto gate = std::make_unique<AccountGateDialog>(&service, nullptr);
        look(*gate);
        gate->resize(900, 680);
        gate->show();
        // Gives up after 200 rounds, at least two seconds, and takes the picture with whatever
        // page is shown. The six rounds after it let the dialog react to the answer and paint.
        for (int i = 0; i < 200 && !service.reachability(); ++i)
            cycles(1);
        cycles(6);
        picture(*gate, name);
        // The gate is handed back alive, so the caller decides when it goes and can keep the
        // service alive for longer.
        return gate;
    }

    void gatePictures()
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        // Removes what an earlier run or the other scheme's pass left behind, which could
        // otherwise change which page the gate shows.
        settings.clear();
        // An empty library: the welcome page.
        std::unique_ptr<AccountService> welcome = AccountService::offline(settings, std::nullopt);
        welcome->askAtLaunch(false);
        std::unique_ptr<AccountGateDialog> first = gatePicture(*welcome, QStringLiteral("account-welcome"));
        // A library with notes, never asked before: the page that links this PC.
        std::unique_ptr<AccountService> linking = AccountService::offline(settings, std::nullopt);
        linking->askAtLaunch(true);
        std::unique_ptr<AccountGateDialog> second = gatePicture(*linking, QStringLiteral("account-offline"));
        // Each gate holds a pointer to its service, and both services use the settings object
        // above. So a gate goes before its service, and both services go before the settings leave
        // scope.
        second.reset();
        linking.reset();
        first.reset();
        welcome.reset();
    }

    // The Settings window on its Account tab, which owns the section when one is given.
    void accountTabPicture(AccountService &account, QWidget *sealedNotes, const QSize &size,
                           const QString &name)
    {
        // A new window for each picture, so the tab without the sealed notes and the tab with them
        // don't affect each other. The page has to be added before it can be shown.
        SettingsDialog dialog(nullptr, nullptr, nullptr);
        dialog.addAccountPage(&account, sealedNotes);
        dialog.showAccountPage();
        look(dialog);
        dialog.resize(size);
        dialog.show();
        cycles(20);
        picture(dialog, name);
    }

    void signedInPictures()
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.clear();
        std::unique_ptr<AccountService> account = AccountService::offline(settings, sampleAccountTokens());
        account->askAtLaunch(true);
        // The delay of one hour is set before the value is changed, so that the upload this change
        // calls for already falls under it.
        account->settingsSync().writeDelay = quietUploadMs;
        account->settingsSync().setValue(QStringLiteral("library"), sampleLibraryLocation().toJson());

        accountTabPicture(*account, nullptr, QSize(720, 760), QStringLiteral("account-settings"));

        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::shared_ptr<SealingDevice> device = makeMemoryIdentity(thisPcName);
        // This one identity goes into both the device list and the sealed note, so the note opened
        // further down is addressed to the device that the pictures show as this PC.
        const seal::SealingIdentity identity = device->loadIdentity();
        auto sealing = std::make_unique<SealingService>(*account, device);
        sealing->showForScreenshots(sampleStatus(identity, now), 0, seal::toBase64Url(identity.id));

        // The section uses the sealing service and is freed with the dialog inside this call, well
        // before the service is reset.
        accountTabPicture(*account, new SealedNotesSection(sealing.get()), QSize(720, 900),
                          QStringLiteral("account-sealed"));

        // The send dialog is given the note by its id, so the note has to be in the library first.
        const QString noteId =
            library.createNote(QString(), noteTitle, store::prepareNote(doc::emptyDocument())).id;
        {
            SendEncryptedDialog dialog(*sealing, &library, noteId, noteTitle, {}, nullptr);
            look(dialog);
            dialog.resize(640, 760);
            // Adding the address creates row 0, which the next two calls refer to by index, so it
            // has to come first.
            dialog.addAddress(recipientEmail);
            dialog.setLookup(0, sampleRecipient(now));
            dialog.selectRow(0);
            dialog.setPinText(samplePin);
            dialog.show();
            cycles(20);
            picture(dialog, QStringLiteral("account-send"));
        }

        const QByteArray sealed = sealedSample(identity, now);
        {
            OpenSealedNoteDialog dialog(*sealing, &library, QStringLiteral("Sealed note.velmseal"), sealed,
                                        nullptr);
            look(dialog);
            dialog.show();
            // Waits for the dialog to leave its reading stage, for at most 300 rounds or at least
            // three seconds; the boxes are asked for only after that.
            for (int i = 0; i < 300 && dialog.stage() == OpenSealedNoteDialog::reading; ++i)
                cycles(1);
            if (PinBoxes *boxes = dialog.pinBoxes()) {
                // Types just "2" and "9" of the eight digits, so the picture shows a PIN under way
                // and the entry isn't completed. The key code is counted up from Key_0, so the
                // digit 2 gives Key_2. Without boxes, the picture is taken with nothing typed.
                for (const QChar digit : samplePin.left(2)) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit.digitValue(), Qt::NoModifier,
                                    QString(digit), false, 1);
                    // sendEvent() delivers at once and doesn't take ownership, so an event on the
                    // stack is fine; a posted one would have to live on the heap.
                    QCoreApplication::sendEvent(boxes, &press);
                }
            }
            cycles(20);
            picture(dialog, QStringLiteral("account-pin"));
        }
        // The sealing service was built over the account and the device, so it goes first, and the
        // account goes before the settings it was given.
        sealing.reset();
        device.reset();
        account.reset();
    }

    // The account's list: the holder's phone and this PC, signed by this PC; the tablet waits.
    static SealingService::Status sampleStatus(const seal::SealingIdentity &identity, qint64 now)
    {
        const seal::PublishedSealingKey thisPc = entryOf(identity, thisPcName, now - 3 * day);
        const seal::PublishedSealingKey phone =
            sampleSealingKey(seal::generateSoftwareKeys(), holderPhone, now - 40 * day);
        const seal::PublishedSealingKey tablet =
            sampleSealingKey(seal::generateSoftwareKeys(), holderTablet, now - 600000);
        // The callback holds its own share of the signing key. It has to be the private half of
        // thisPc.signing, the key that the list names as its signer.
        const std::shared_ptr<seal::SigningKey> signer = identity.signingKey;
        SealingService::Status status;
        status.publication = 1;
        status.listed = 0;
        // The list is dated three days back, the same moment this PC was added, and the phone is
        // older, so the dates in the picture agree with each other.
        status.list =
            seal::signDeviceList(sampleAccountTokens().account.email, 2, QByteArray(32, 'x'), now - 3 * day,
                                 thisPc.id, thisPc.signing, {phone, thisPc},
                                 [signer](QByteArrayView message) { return signer->sign(message); });
        // The tablet, added ten minutes ago, is left out of the signed list above and appears only
        // here.
        status.pending = {tablet};
        return status;
    }

    // The note sealed for this PC alone, as if the recipient had sent it.
    static QByteArray sealedSample(const seal::SealingIdentity &identity, qint64 now)
    {
        seal::sealednote::Note note;
        note.title = noteTitle;
        note.document = doc::compactText(doc::emptyDocument());
        note.created = now;
        note.updated = now;
        // Only the name and address are the recipient's; the keys are this PC's own. Sender and
        // sole receiver are thus one identity, and no second device is needed to open the note.
        const seal::SealingSender sender{recipientEmail, recipientName, identity};
        const storage::SealingKeyPublisher::DeviceKey key = seal::describeIdentity(identity);
        return seal::sealNote(note, {}, sender, {seal::RecipientKey{key.id, key.agreement, key.signing}},
                              samplePin);
    }

    store::Library &library;
    const QString &folder;
    const LookFunction &look;
    const ShotWatch &watch;
    const QString suffix;
    int &failures;
};

} // namespace accountshots
} // namespace

// 25 ms gives two cycles, while 9, 0 and negative values give none. A call lasts at least the
// sleeps of its cycles and up to about twice that when events fill their share.
int pumpEvents(int milliseconds)
{
    constexpr int cycleMs = accountshots::cycleMs;
    const int count = milliseconds > 0 ? milliseconds / cycleMs : 0;
    for (int i = 0; i < count; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, cycleMs);
        QThread::msleep(cycleMs);
    }
    return count;
}

seal::PublishedSealingKey sampleSealingKey(
    const std::pair<std::shared_ptr<seal::AgreementKey>, std::shared_ptr<seal::SigningKey>> &keys,
    const QString &name, qint64 added)
{
    // The pair's order matters: the agreement key comes first and the signing key second. The id
    // is 16 random bytes written as base64url text, so it isn't derived from the keys.
    return seal::PublishedSealingKey{seal::toBase64UrlView(crypto::randomBytes(16)),
                                     keys.first->publicKey(),
                                     keys.second->publicKey(),
                                     name,
                                     added,
                                     std::nullopt};
}

int accountScreenshots(store::Library &library, const QString &folder, const LookFunction &look,
                       const ShotWatch &watch)
{
    int failures = 0;
    // The scheme is set before the pass builds its windows, so they are created in it. Both passes
    // add to the same counter, and a failure in the light one doesn't stop the dark one.
    useColorScheme(platform::ColorScheme::Light);
    accountshots::Pass(library, folder, look, watch, QStringLiteral("-light.png"), failures).run();
    useColorScheme(platform::ColorScheme::Dark);
    accountshots::Pass(library, folder, look, watch, QStringLiteral("-dark.png"), failures).run();
    useColorScheme(platform::ColorScheme::Light);
    return failures;
}

} // namespace velm::app
