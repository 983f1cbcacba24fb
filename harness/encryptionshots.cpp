/*
 * Shows the encryption windows one at a time with sample data and saves their pictures, first in
 * the light scheme and then in the dark. A Pass does one scheme: the wizard, the lock screen, then
 * the settings page, driven through fields and buttons that are looked up by accessible name or
 * text. Where a window finishes its work later, waitFor runs the event loop until it is done.
 * Failed saves of both passes add to one count.
 */
#include "harness/encryptionshots.h"

#include "harness/picturesteps.h"
#include "harness/schemesteps.h"
#include "sync/service/syncservice.h"
#include "vault/crypto/keymanager.h"
#include "vault/manifeststore.h"
#include "vault/session/encryptionwizard.h"
#include "vault/session/lockscreen.h"
#include "vault/session/securitydialogs.h"
#include "vault/session/securitysettingspage.h"
#include "vault/session/vaultsession.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include <functional>
#include <memory>

namespace velm::app {

namespace {

// Made up for the pictures; they open nothing.
const QString samplePassphrase = QStringLiteral("copper lantern whistle grape");
const QString wrongPassphrase = QStringLiteral("but so");
const QString sampleRecoveryKey =
    QStringLiteral("K2R8-PX4Q-T7VB-H3ZD-M9WC-5FJN-QE6Y-A1GS-R4TK-8HXP-W2DM-C7VZ-N5QB-J3F9");

const QString refusal = QStringLiteral("That isn't the vault passphrase.");

EncryptionEstimate sampleEstimate()
{
    EncryptionEstimate estimate;
    estimate.libraryBytes = 4400000;
    estimate.attachmentCount = 12;
    estimate.attachmentBytes = 38000000;
    estimate.enoughSpace = true;
    estimate.tooLarge = false;
    estimate.neededBytes = 0;
    return estimate;
}

// The cost of the page's keys: the least memory the vault accepts.
constexpr crypto::Argon2Parameters settingsKeyCost{65536, 3, 1, 0x13};

// Keeps the event loop running while it polls, so results from background work can arrive. It
// gives up after 3000 tries, at least 15 seconds of sleeping, without telling the caller, which
// then pictures whatever is shown.
void waitFor(const std::function<bool()> &done)
{
    for (int tries = 0; tries < 3000; ++tries) {
        if (done())
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// Accessible names are translated, so callers pass the text through the tr of the class that owns
// the field.
QLineEdit *namedField(QWidget &widget, const QString &name)
{
    for (QLineEdit *field : widget.findChildren<QLineEdit *>()) {
        if (field->accessibleName() == name)
            return field;
    }
    return nullptr;
}

// The index counts only the group fields, from 0; past the last one the result is null.
QLineEdit *groupField(QWidget &widget, int index)
{
    QList<QLineEdit *> found;
    for (QLineEdit *field : widget.findChildren<QLineEdit *>()) {
        if (field->accessibleName().startsWith(QStringLiteral("Group ")))
            found.append(field);
    }
    return found.value(index);
}

// A null field is passed over, so a lookup that finds nothing leaves a gap in the picture and the
// run goes on.
void setText(QLineEdit *field, const QString &text)
{
    if (field)
        field->setText(text);
}

// The groups the wizard's recovery-key grid shows, in order: numbers and groups alternate in its rows.
QStringList shownGroups(QWidget &widget)
{
    QStringList groups;
    auto *grid = widget.findChild<RecoveryKeyGrid *>();
    auto *layout = grid ? qobject_cast<QGridLayout *>(grid->layout()) : nullptr;
    if (!layout)
        return groups;
    for (int row = 0; row < layout->rowCount(); ++row) {
        // Groups sit in the odd columns, so the walk starts at 1 and steps by 2. Cells without a
        // label, as in a last row that isn't full, add nothing.
        for (int column = 1; column < layout->columnCount(); column += 2) {
            QLayoutItem *item = layout->itemAtPosition(row, column);
            if (auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr)
                groups.append(label->text());
        }
    }
    return groups;
}

QPushButton *buttonWithText(QWidget &widget, const QString &text)
{
    for (QPushButton *button : widget.findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// One scheme's round of pictures. Apart from suffix and light, the members are references, so what
// is passed in must outlive the object.
class Pass {
public:
    Pass(const QString &prefix, const QString &folder, const QString &suffix, bool light, const ShotWatch &watch,
         int &failures)
        : prefix(prefix), folder(folder), suffix(suffix), light(light), watch(watch), failures(failures)
    {
    }

    void run()
    {
        wizardPictures();
        lockPictures();
        settingsPictures();
    }

private:
    void shot(QWidget &widget, const QString &name)
    {
        widget.show();
        // Showing, laying out and painting can each post further events, hence several passes
        // before the picture.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        const QString fileName = prefix + name + QStringLiteral(".png");
        if (watch.seen)
            watch.seen(widget, fileName);
        if (!savePicture(widget, folder, fileName))
            ++failures;
    }

    void wizardPictures()
    {
        // An empty optional means success here; the lock screen's callback below returns a message
        // instead, which means refusal.
        EncryptionWizard wizard(
            sampleEstimate(), [](const crypto::keymanager::Created &) { return std::optional<QString>(); }, false,
            nullptr);
        shot(wizard, QStringLiteral("-wizard") + suffix);

        wizard.next();
        setText(namedField(wizard, EncryptionWizard::tr("Vault passphrase")), samplePassphrase);
        setText(namedField(wizard, EncryptionWizard::tr("Type the passphrase again")), samplePassphrase);
        shot(wizard, QStringLiteral("-passphrase") + suffix);

        wizard.next();
        // Making the keys takes a while, and the wizard moves on only afterwards. Pages count from
        // 0, so 2 is the recovery key's page.
        waitFor([&wizard] { return wizard.currentPage() == 2; });
        if (auto *saved = wizard.findChild<QCheckBox *>())
            saved->setChecked(true);
        shot(wizard, QStringLiteral("-recovery") + suffix);

        wizard.next();
        // The key is made anew in each run, so the answers are read from the grid, which can still
        // be found after its page was left.
        const QStringList groups = shownGroups(wizard);
        const std::vector<int> asked = wizard.confirmGroups();
        // The wizard names two positions, counted from 0: for 3 and 9, the first field gets
        // groups[3] and the second groups[9]. The first is typed in lower case, and the picture is
        // taken while the second is still empty.
        if (asked.size() == 2) {
            setText(groupField(wizard, 0), groups.value(asked[0]).toLower());
            shot(wizard, QStringLiteral("-confirm") + suffix);
            setText(groupField(wizard, 1), groups.value(asked[1]));
        } else {
            shot(wizard, QStringLiteral("-confirm") + suffix);
        }
        wizard.next();
        shot(wizard, QStringLiteral("-preview") + suffix);
    }

    void lockPictures()
    {
        LockScreen lock([](const LockScreen::Secret &) { return std::optional<QString>(refusal); }, false, nullptr);
        lock.resize(760, 560);
        shot(lock, QStringLiteral("-lock") + suffix);
        if (!light)
            return;

        setText(namedField(lock, LockScreen::tr("Vault passphrase")), wrongPassphrase);
        lock.submit();
        // The answer arrives after submit() has returned, so the refusal is pictured only once the
        // screen is no longer busy.
        waitFor([&lock] { return !lock.isBusy(); });
        shot(lock, QStringLiteral("-lock-wrong"));

        // The click switches the screen to its recovery key form, so it comes before that field is
        // filled.
        if (QPushButton *toRecovery = buttonWithText(lock, LockScreen::tr("Forgot the passphrase? Use the recovery key")))
            toRecovery->click();
        setText(namedField(lock, LockScreen::tr("Recovery key")), sampleRecoveryKey);
        shot(lock, QStringLiteral("-lock-recovery"));
    }

    void settingsPictures()
    {
        // Declared before the page, which gets a pointer to it, so the service is destroyed last.
        storage::SyncService sync(std::nullopt);
        SecuritySettingsPage::Options options;
        options.encryptionAvailable = true;
        options.helloAvailable = false;
        options.dataFolder = folder;
        SecuritySettingsPage page(&sync, options, nullptr);
        page.resize(640, 520);
        shot(page, QStringLiteral("-settings") + suffix);
        if (!light)
            return;

        std::shared_ptr<vault::VaultManifestStore> store;
        {
            // The block ends the life of this copy of the keys as soon as the store has been made
            // from it.
            const crypto::keymanager::Created created =
                crypto::keymanager::create(samplePassphrase, crypto::randomUuid(), settingsKeyCost);
            store = vault::VaultManifestStore::inMemory(created.keys, created.manifest);
        }
        attachVault(sync, store);
        // The page was built without a vault; the refresh makes it show the one just attached.
        page.refresh();
        shot(page, QStringLiteral("-settings-on"));
        {
            NewRecoveryKeyDialog dialog(store, nullptr);
            setText(namedField(dialog, NewRecoveryKeyDialog::tr("Vault passphrase")), samplePassphrase);
            dialog.makeKey();
            shot(dialog, QStringLiteral("-new-recovery-key"));
            // The service lets go of the vault before the local reference is dropped below.
            attachVault(sync, nullptr);
        }
        store.reset();
    }

    const QString &prefix;
    const QString &folder;
    const QString suffix;
    const bool light;
    const ShotWatch &watch;
    int &failures;
};

} // namespace

int encryptionScreenshots(const QString &prefix, const QString &folder, const ShotWatch &watch)
{
    int failures = 0;
    useColorScheme(platform::ColorScheme::Light);
    Pass(prefix, folder, QString(), true, watch, failures).run();
    useColorScheme(platform::ColorScheme::Dark);
    Pass(prefix, folder, QStringLiteral("-dark"), false, watch, failures).run();
    useColorScheme(platform::ColorScheme::Unknown);
    return failures;
}

} // namespace velm::app
